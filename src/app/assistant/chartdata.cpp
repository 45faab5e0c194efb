// Chart data: a chart block's request and a result become series.

#include "app/assistant/chartdata.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "core/ai/fold.h"

namespace bexlune::app {

namespace {

using namespace std::chrono;

// Turns the result of a query into labelled series and keeps the finished chart for reuse. A chart
// request enters through the cache, which parses it, finds the result it draws from and hands both
// to the builder. The builder groups rows by label and series, then reads the labels of a time
// column back as times to find their step, shorten them and mark the period still running. That
// mark depends on the clock, so a cached chart is rebuilt once it is this old.
constexpr auto kChartTTL = seconds(60);
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A value as a chart error names it: on one line, within 24 characters.
std::string DisplayCut(std::string_view v) {
  std::string s;
  s.reserve(v.size());
  for (char c : v) {
    if (c == '\n') s += "\u21b5";
    else if (c == '\t') s += ' ';
    else s += c;
  }
  return ai::cutRunes(s, 24);
}

bool ParseDouble(std::string_view s, double* out) {
  // from_chars takes a minus but no plus, so one plus is dropped. "+5" reads as 5, while "+-5"
  // keeps its plus and fails.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be a number: "12abc", an empty text and a value out of range all fail,
  // leaving out untouched.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  *out = d;
  return true;
}

// Reads exactly n digits at s[i], advancing i.
bool Digits(std::string_view s, size_t& i, int n, int* out) {
  // On failure neither i nor out changes.
  if (i + static_cast<size_t>(n) > s.size()) return false;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    char c = s[i + static_cast<size_t>(k)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += static_cast<size_t>(n);
  *out = v;
  return true;
}

// A wall-clock date and time without its offset. AddStep may push mo or d past the calendar's
// range; FromCivil brings them back.
struct Civil {
  int y = 1970, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  nanoseconds frac{0};
};

ServerTime FromCivil(const Civil& c, seconds offset) {
  // Day and month overflow normalise the way calendar arithmetic does.
  int y = c.y, mo = c.mo;
  // Month 13 of 2024 becomes month 1 of 2025; the branch below handles zero and negative months.
  y += (mo - 1) / 12;
  mo = (mo - 1) % 12 + 1;
  if (mo <= 0) {
    mo += 12;
    y -= 1;
  }
  // Days are counted on from the first of the month, so an overlong day spills over: 31 January
  // plus one month is 31 February, which becomes 3 March 2025.
  sys_days day = sys_days{year{y} / month{static_cast<unsigned>(mo)} / 1} + days{c.d - 1};
  auto local = day + hours{c.h} + minutes{c.mi} + seconds{c.s} + c.frac;
  // The offset is taken off to get the instant: 12:00 at +02:00 is stored as 10:00 UTC.
  return ServerTime{time_point_cast<nanoseconds>(local) - offset, offset};
}

Civil ToCivil(const ServerTime& t) {
  auto local = t.At + t.Offset;
  // floor rounds down before 1970 too, which keeps the time of day from going negative.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss tod{local - day};
  Civil c;
  c.y = static_cast<int>(ymd.year());
  c.mo = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.d = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.h = static_cast<int>(tod.hours().count());
  c.mi = static_cast<int>(tod.minutes().count());
  c.s = static_cast<int>(tod.seconds().count());
  c.frac = tod.subseconds();
  return c;
}

}  // namespace

// Reads a date, optionally followed by a time, a fraction and a zone. A date alone means midnight,
// and a missing zone means offset zero.
Result<ServerTime> ParseServerTime(std::string_view text) {
  std::string_view s = TrimSpace(text);
  auto bad = [&] { return Fail(fmt::format("not a time: {}", Quote(s))); };
  Civil c;
  size_t i = 0;
  if (!Digits(s, i, 4, &c.y) || i >= s.size() || s[i++] != '-' || !Digits(s, i, 2, &c.mo) || i >= s.size() ||
      s[i++] != '-' || !Digits(s, i, 2, &c.d))
    return bad();
  if (c.mo < 1 || c.mo > 12) return bad();
  // Rejects days the month lacks, such as 30 February, which FromCivil would silently move into
  // March.
  if (!year_month_day{year{c.y}, month{static_cast<unsigned>(c.mo)}, day{static_cast<unsigned>(c.d)}}.ok()) return bad();
  seconds offset{0};
  if (i < s.size()) {
    char sep = s[i++];
    if (sep != ' ' && sep != 'T') return bad();
    if (!Digits(s, i, 2, &c.h) || i >= s.size() || s[i++] != ':' || !Digits(s, i, 2, &c.mi) || i >= s.size() ||
        s[i++] != ':' || !Digits(s, i, 2, &c.s))
      return bad();
    if (c.h > 23 || c.mi > 59 || c.s > 59) return bad();
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      long long ns = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) ns = ns * 10 + (s[i++] - '0');
      if (i == start) return bad();
      // Scales the fraction to nanoseconds: ".5" gives 5, then eight more zeros make 500000000.
      for (size_t k = i - start; k < 9; ++k) ns *= 10;
      c.frac = nanoseconds{ns};
    }
    if (i < s.size()) {
      char z = s[i++];
      if (z == 'Z') {
      } else if (z == '+' || z == '-') {
        int oh = 0, om = 0;
        if (!Digits(s, i, 2, &oh)) return bad();
        if (i < s.size()) {
          if (s[i++] != ':' || !Digits(s, i, 2, &om)) return bad();
        } else if (sep == 'T') {
          return bad();  // hours alone only after a space
        }
        if (oh > 23 || om > 59) return bad();
        offset = hours{oh} + minutes{om};
        // The sign covers hours and minutes together: "-03:30" is minus 210 minutes.
        if (z == '-') offset = -offset;
      } else {
        return bad();
      }
    }
    if (i != s.size()) return bad();
  }
  return FromCivil(c, offset);
}

// Judges by the last two times only, which must ascend: a negative gap matches no step. The ranges
// allow for months and years of different length and for days of 23 or 25 hours; 1 February to 1
// March 2024 is 29 days, a month.
TimeStep StepOf(const std::vector<ServerTime>& times) {
  if (times.size() < 2) return TimeStep::None;
  auto d = times.back().At - times[times.size() - 2].At;
  if (d >= days{360} && d <= days{367}) return TimeStep::Year;
  if (d >= days{28} && d <= days{31}) return TimeStep::Month;
  if (d == days{7}) return TimeStep::Week;
  if (d >= hours{23} && d <= hours{25}) return TimeStep::Day;
  if (d == hours{1}) return TimeStep::Hour;
  return TimeStep::None;
}

ServerTime AddStep(const ServerTime& t, TimeStep step) {
  if (step == TimeStep::None) return t;
  // An hour is added to the instant itself; longer steps go through the calendar, since months and
  // years vary in length.
  if (step == TimeStep::Hour) return ServerTime{t.At + hours{1}, t.Offset};
  Civil c = ToCivil(t);
  switch (step) {
    case TimeStep::Day: c.d += 1; break;
    case TimeStep::Week: c.d += 7; break;
    case TimeStep::Month: c.mo += 1; break;
    case TimeStep::Year: c.y += 1; break;
    default: break;
  }
  return FromCivil(c, t.Offset);
}

std::vector<std::string> TimeLabels(const std::vector<ServerTime>& times, TimeStep step) {
  std::vector<std::string> out;
  out.reserve(times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    Civil c = ToCivil(times[i]);
    switch (step) {
      case TimeStep::Hour: out.push_back(fmt::format("{:02}:{:02}", c.h, c.mi)); break;
      case TimeStep::Day:
      case TimeStep::Week: out.push_back(fmt::format("{} {}", kMonths[c.mo - 1], c.d)); break;
      case TimeStep::Month:
        // The year appears on the first label and on each January: "Nov 2024", "Dec", "Jan 2025".
        out.push_back(i == 0 || c.mo == 1 ? fmt::format("{} {}", kMonths[c.mo - 1], c.y) : kMonths[c.mo - 1]);
        break;
      case TimeStep::Year: out.push_back(fmt::format("{}", c.y)); break;
      case TimeStep::None: out.push_back(fmt::format("{:04}-{:02}-{:02}", c.y, c.mo, c.d)); break;
    }
  }
  return out;
}

ChartData BuildChartData(const ChartResult& result, system_clock::time_point now, const ai::ChartSpec& spec) {
  ChartData data;
  data.Spec = spec;
  if (result.Err) {
    data.Err = Errorf("query {} failed: {}", spec.From, result.Err->Message());
    return data;
  }
  std::vector<std::string> names;
  names.reserve(result.Columns.size());
  for (const auto& c : result.Columns) names.push_back(c.Name);
  // Must come before the lookups below: xi indexes Columns with no test for -1.
  if (auto st = spec.Check(names); !st) {
    data.Err = st.error();
    return data;
  }
  auto index = [&](const std::string& name) -> int {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  };
  int xi = index(spec.X), yi = index(spec.Y), si = spec.Series.empty() ? -1 : index(spec.Series);
  driver::Kind xk = result.Columns[static_cast<size_t>(xi)].Kind;
  bool numeric = xk == driver::Kind::Int || xk == driver::Kind::Float || xk == driver::Kind::Decimal;
  bool timeAxis = xk == driver::Kind::Time;

  auto text = [](const std::vector<std::optional<std::string>>& row, int i) -> std::string_view {
    // A null or absent cell becomes the label "NULL", so such rows form a group of their own.
    if (i < 0 || static_cast<size_t>(i) >= row.size() || !row[static_cast<size_t>(i)]) return "NULL";
    return *row[static_cast<size_t>(i)];
  };

  std::unordered_map<std::string, size_t> labelAt;
  for (const auto& row : result.Rows) {
    std::string x(text(row, xi));
    // Labels keep the order of first appearance, and the map remembers each one's position; a
    // repeated label adds nothing.
    if (labelAt.emplace(x, data.Labels.size()).second) data.Labels.push_back(std::move(x));
  }
  std::vector<std::string> seriesNames;
  std::unordered_map<std::string, size_t> seriesAt;
  if (si < 0) {
    seriesNames.push_back("");
  } else {
    for (const auto& row : result.Rows) {
      std::string s(text(row, si));
      if (seriesAt.emplace(s, seriesNames.size()).second) seriesNames.push_back(std::move(s));
    }
  }
  // Five series are kept as they are. With seven, the first four stay and positions 4, 5 and 6 all
  // map to "Other".
  if (seriesNames.size() > 5) {
    for (auto& [name, at] : seriesAt)
      if (at >= 4) at = 4;
    seriesNames.resize(4);
    seriesNames.push_back("Other");
  }
  for (auto& name : seriesNames)
    data.Series.push_back({std::move(name), std::vector<double>(data.Labels.size(), std::nan(""))});

  for (const auto& row : result.Rows) {
    // A null value leaves its cell NaN, which keeps "no value" apart from zero.
    if (static_cast<size_t>(yi) >= row.size() || !row[static_cast<size_t>(yi)]) continue;
    const std::string& raw = *row[static_cast<size_t>(yi)];
    double v = 0;
    if (!ParseDouble(TrimSpace(raw), &v)) {
      data.Err = Errorf("can't draw {}: its value {} is not a number", spec.Y, Quote(DisplayCut(raw)));
      return data;
    }
    size_t s = si < 0 ? 0 : seriesAt.at(std::string(text(row, si)));
    double& cell = data.Series[s].Y[labelAt.at(std::string(text(row, xi)))];
    // Rows sharing a label and series add up: 3 and 4 give 7. The first value must replace the
    // NaN, because adding to NaN stays NaN.
    cell = std::isnan(cell) ? v : cell + v;
  }
  if (data.Labels.empty()) {
    data.Err = Error("the result has no rows");
    return data;
  }
  if (timeAxis) {
    std::vector<ServerTime> times;
    times.reserve(data.Labels.size());
    for (const auto& l : data.Labels) {
      auto t = ParseServerTime(l);
      if (!t) {
        // One label that is no time, "NULL" included, gives up the time axis, and the labels stay
        // as raw text.
        times.clear();
        break;
      }
      times.push_back(*t);
    }
    if (!times.empty()) {
      TimeStep step = StepOf(times);
      // Replacing the labels is possible only now, as the rows above were matched by their raw
      // text.
      data.Labels = TimeLabels(times, step);
      const ServerTime& last = times.back();
      auto at = time_point_cast<nanoseconds>(now);
      // The last period is current from its start up to, but not including, the next: with monthly
      // data ending 1 March, 15 March marks it and 1 April does not.
      if (step != TimeStep::None && !(at < last.At) && !(at >= AddStep(last, step).At))
        data.Current = static_cast<int>(times.size()) - 1;
      data.Times = std::move(times);
    }
  } else if (numeric) {
    data.Nums.reserve(data.Labels.size());
    for (const auto& l : data.Labels) {
      double v = 0;
      // A label that does not parse still takes a slot, as 0, so Nums stays parallel to Labels.
      data.Nums.push_back(ParseDouble(l, &v) ? v : 0);
    }
  }
  return data;
}

// The pointer returned leads into the cache, and a rebuild under the same key overwrites what it
// points to. Null means the query has no result yet.
const ChartData* ChartCache::Chart(std::string_view code, const std::vector<ai::Block>& blocks, const ResultOf& result,
                                   system_clock::time_point now) {
  // Failures are made anew on each call; storing them just gives the returned pointer something to
  // point to.
  auto failed = [&](std::string key, ChartData data) {
    Entry& e = entries_[std::move(key)];
    e = Entry{{}, now, std::move(data)};
    return &e.data;
  };
  ai::ParsedChart parsed = ai::ParseChart(code);
  if (!parsed.Parsed) {
    ChartData d;
    d.Err = parsed.Parsed.error();
    // The leading zero byte keeps failures apart from drawn charts, whose keys start with the
    // query number.
    return failed(std::string(1, '\0') + std::string(code), std::move(d));
  }
  const ai::ChartSpec& spec = parsed.Spec;
  bool named = false;
  for (const auto& b : blocks)
    if (b.Query == spec.From) named = true;
  if (!named) {
    ChartData d;
    d.Spec = spec;
    d.Err = Errorf("the reply has no query {}", spec.From);
    return failed(std::string(1, '\0') + std::string(code), std::move(d));
  }
  std::shared_ptr<const ChartResult> r = result ? result(spec.From) : nullptr;
  if (!r) return nullptr;
  std::string key = std::to_string(spec.From);
  key += '\0';
  key.append(code);
  auto it = entries_.find(key);
  // Reuse requires the very same result object, so running the query again rebuilds the chart. The
  // entry does not keep the result alive, and an expired one never matches.
  if (it != entries_.end() && it->second.from.lock() == r && now - it->second.made < kChartTTL) return &it->second.data;
  Entry& e = entries_[key];
  e = Entry{r, now, BuildChartData(*r, now, spec)};
  return &e.data;
}

}  // namespace bexlune::app
