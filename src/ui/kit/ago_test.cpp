/*
 * Checks the wording of Ago and the waits of AgoNext with tables of distances, each subtracted
 * from a fixed `now`, so the results don't depend on the real clock.
 */
#include "ui/kit/ago.h"

#include <gtest/gtest.h>

namespace bexlune::ui::kit {
namespace {

using namespace std::chrono;

TEST(AgoTest, PhrasesFollowTheEnglishLongStyle) {
  // Fifty years past the epoch keeps even the 400-day case clear of the zero time, which has a
  // meaning of its own.
  TimePoint now = TimePoint{} + hours(24 * 365 * 50);
  struct Case {
    // Distance back from `now`; a negative one puts `then` in the future.
    nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {seconds(0), "now"},
      {seconds(59), "now"},
      {seconds(-30), "now"},
      {seconds(90), "1 minute ago"},
      {minutes(59), "59 minutes ago"},
      {minutes(61), "1 hour ago"},
      {hours(3) + minutes(20), "3 hours ago"},
      {hours(36), "yesterday"},
      {hours(24 * 3), "3 days ago"},
      {hours(24 * 7), "last week"},
      {hours(24 * 20), "2 weeks ago"},
      {hours(24 * 364), "52 weeks ago"},
      {hours(24 * 400), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ago(now, now - duration_cast<system_clock::duration>(c.d)), c.want)
        << duration_cast<seconds>(c.d).count();
  }
  EXPECT_EQ(Ago(now, TimePoint{}), "");
}

TEST(AgoTest, NextChangeIsTheRestOfTheStep) {
  TimePoint now = TimePoint{} + hours(24 * 365 * 50);
  struct Case {
    nanoseconds d, want;
  };
  // For 30 hours the step is a day: 30 % 24 = 6, which leaves 18.
  const Case cases[] = {
      {seconds(90), seconds(30)},
      {hours(3) + minutes(20), minutes(40)},
      {seconds(0), minutes(1)},
      {hours(30), hours(18)},
      {hours(24 * 8), hours(24 * 6)},
      {seconds(-10), minutes(1) + seconds(10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AgoNext(now, now - duration_cast<system_clock::duration>(c.d)), c.want)
        << duration_cast<seconds>(c.d).count();
  }
}

}  // namespace
}  // namespace bexlune::ui::kit
