#include <mutex>

#include "core/driver/mysql/mysql.h"
#include "core/driver/postgres/postgres.h"
#include "core/driver/sqlite/sqlite.h"
#include "core/session/session.h"

namespace bexlune::session {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<driver::Driver>> drivers;

  // Filled once. MySQL and MariaDB are one driver type with two entries,
  // each carrying its engine name.
  Registry() {
    drivers[conn::EnginePostgres.String()] = std::make_shared<driver::postgres::Driver>();
    drivers[conn::EngineMySQL.String()] = std::shared_ptr<driver::Driver>(driver::mysql::New(conn::EngineMySQL));
    drivers[conn::EngineMariaDB.String()] = std::shared_ptr<driver::Driver>(driver::mysql::New(conn::EngineMariaDB));
    drivers[conn::EngineSQLite.String()] = std::make_shared<driver::sqlite::Driver>();
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<driver::Driver> DriverFor(const conn::Engine& engine) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  auto it = r.drivers.find(engine.String());
  return it == r.drivers.end() ? nullptr : it->second;
}

void RegisterDriver(const conn::Engine& engine, std::shared_ptr<driver::Driver> d) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.drivers[engine.String()] = std::move(d);
}

}  // namespace bexlune::session
