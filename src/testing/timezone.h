#pragma once
// A test's own time zone: TZ set (and read again) for the guard's life,
// then put back as it was, so that no later test runs in it.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace bexlune::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (was_) {
      setenv("TZ", was_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> was_;
};

}  // namespace bexlune::testing
