#pragma once
// Relative-time labels ("3 minutes ago", "yesterday") in English, following
// the Unicode CLDR data in the long style with automatic phrases.

#include <chrono>
#include <string>

namespace bexlune::ui::kit {

using TimePoint = std::chrono::system_clock::time_point;

// The label of `then` seen from `now`; empty for the zero time and for a
// year or more.
std::string Ago(TimePoint now, TimePoint then);

// How long until Ago(now, then) changes: the time to the next whole step
// (a minute, an hour, a day or a week) of the distance.
std::chrono::nanoseconds AgoNext(TimePoint now, TimePoint then);

}  // namespace bexlune::ui::kit
