#include "ui/kit/status.h"

#include <fmt/format.h>

namespace bexlune::ui::kit {

std::string rtt(std::chrono::nanoseconds d) {
  if (d < std::chrono::milliseconds(1)) return "<1 ms";
  return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string RoundTrip(std::chrono::nanoseconds d) { return rtt(d); }

}  // namespace bexlune::ui::kit
