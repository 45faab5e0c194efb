#include <map>
#include <mutex>

#include "core/session/session.h"

namespace bexlune::session {

namespace {

// Empty until the program's start-up (or a test's set-up) registers the
// drivers: this package links none of them.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<driver::Driver>> drivers;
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
