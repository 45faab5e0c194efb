#include "core/drivers/drivers.h"

#include <memory>

#include "core/driver/mysql/mysql.h"
#include "core/driver/postgres/postgres.h"
#include "core/driver/sqlite/sqlite.h"
#include "core/session/session.h"

namespace bexlune::drivers {

void RegisterAll() {
  driver::postgres::ClearLibpqEnvironment();
  // MySQL and MariaDB are one driver type with two entries, each carrying
  // its engine name.
  session::RegisterDriver(conn::EnginePostgres, std::make_shared<driver::postgres::Driver>());
  session::RegisterDriver(conn::EngineMySQL, std::shared_ptr<driver::Driver>(driver::mysql::New(conn::EngineMySQL)));
  session::RegisterDriver(conn::EngineMariaDB,
                          std::shared_ptr<driver::Driver>(driver::mysql::New(conn::EngineMariaDB)));
  session::RegisterDriver(conn::EngineSQLite, std::make_shared<driver::sqlite::Driver>());
}

}  // namespace bexlune::drivers
