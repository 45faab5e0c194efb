#include "core/drivers/drivers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/session/session.h"

namespace bexlune::drivers {
namespace {

// MySQL and MariaDB share a driver type; each entry carries its own engine.
TEST(Drivers, RegisterAllPutsEveryEngineInPlace) {
  ASSERT_EQ(setenv("PGDATESTYLE", "German", 1), 0);
  RegisterAll();
  EXPECT_EQ(getenv("PGDATESTYLE"), nullptr);
  for (const conn::Engine& e : {conn::EnginePostgres, conn::EngineMySQL, conn::EngineMariaDB, conn::EngineSQLite}) {
    auto d = session::DriverFor(e);
    ASSERT_NE(d, nullptr) << e.String();
    EXPECT_EQ(d->Engine(), e) << e.String();
  }
  EXPECT_EQ(session::DriverFor(conn::Engine("oracle")), nullptr);
}

}  // namespace
}  // namespace bexlune::drivers
