#pragma once
// How a connection stands: the round-trip text shared by the route line,
// the connection test card and the assistant panel.

#include <chrono>
#include <string>

namespace bexlune::ui::kit {

// "<1 ms" below one millisecond (zero and negative spans included),
// otherwise the whole number of milliseconds, truncated, as "%d ms".
std::string RoundTrip(std::chrono::nanoseconds d);
std::string rtt(std::chrono::nanoseconds d);

}  // namespace bexlune::ui::kit
