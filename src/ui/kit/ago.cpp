/*
 * Turns the distance between two times into an English phrase and tells how long until the next
 * whole unit is reached. Ago picks the unit and a signed count, and Phrase words them through one
 * ICU formatter, built on first use and shared under a mutex. AgoNext repeats Ago's limits for
 * minutes, hours, days and weeks, so change them together.
 */
#include "ui/kit/ago.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace bexlune::ui::kit {

namespace {

using namespace std::chrono;

struct Formatter {
  std::mutex mu;
  std::unique_ptr<icu::RelativeDateTimeFormatter> fmt;
};

Formatter& Shared() {
  static Formatter f;
  static std::once_flag once;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    auto fmt = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale::getEnglish(), nullptr, UDAT_STYLE_LONG,
                                                                UDISPCTX_CAPITALIZATION_NONE, status);
    // A failed build leaves the pointer null and is not retried, so Phrase then returns an empty
    // string.
    if (U_SUCCESS(status)) f.fmt = std::move(fmt);
  });
  return f;
}

// The automatic phrase ("yesterday", "now") where CLDR has one, else the
// plural past form.
std::string Phrase(double offset, URelativeDateTimeUnit unit) {
  Formatter& f = Shared();
  std::lock_guard lock(f.mu);
  if (!f.fmt) return {};
  icu::UnicodeString out;
  UErrorCode status = U_ZERO_ERROR;
  f.fmt->format(offset, unit, out, status);
  if (U_FAILURE(status)) return {};
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace

std::string Ago(TimePoint now, TimePoint then) {
  if (then == TimePoint{}) return {};
  auto d = now - then;
  // A future `then` makes d negative and also reads "now".
  if (d < minutes(1)) return Phrase(0, UDAT_REL_UNIT_SECOND);
  // Past offsets are negative, and the cast truncates: 90 seconds become -1, "1 minute ago".
  if (d < hours(1)) return Phrase(-double(duration_cast<minutes>(d).count()), UDAT_REL_UNIT_MINUTE);
  auto h = duration_cast<hours>(d).count();
  if (d < hours(24)) return Phrase(-double(h), UDAT_REL_UNIT_HOUR);
  if (d < hours(24 * 7)) return Phrase(-double(h / 24), UDAT_REL_UNIT_DAY);
  if (d < hours(24 * 365)) return Phrase(-double(h / 24 / 7), UDAT_REL_UNIT_WEEK);
  return {};
}

std::chrono::nanoseconds AgoNext(TimePoint now, TimePoint then) {
  nanoseconds d = duration_cast<nanoseconds>(now - then);
  nanoseconds step = d >= hours(24 * 7) ? nanoseconds(hours(24 * 7))
                     : d >= hours(24)   ? nanoseconds(hours(24))
                     : d < hours(1)     ? nanoseconds(minutes(1))
                                        : nanoseconds(hours(1));
  // With d = -10 s the wait is 60 + 10 = 70 s.
  if (d < nanoseconds(0)) return step - d;
  return step - d % step;
}

}  // namespace bexlune::ui::kit
