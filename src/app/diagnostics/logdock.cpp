/*
 * Decides when a dock reads its log, applies what comes back, and formats entries as text. ShowJob
 * and MoreJob pick a read, Start packs it into a self-contained LogReadJob, RunLogRead searches
 * and formats without touching the dock, and Finish merges the page into the lines. A dock has one
 * current read at a time, and its generation number lets Finish drop the outcome of a read that
 * was replaced. LogNews, guarded by its own mutex, supplies the counts that tell a dock its lines
 * are behind.
 */
#include "app/diagnostics/logdock.h"

#include <ctime>

#include <fmt/format.h>

#include "app/hub/hub.h"
#include "base/text.h"
#include "sqltext/lex.h"

namespace bexlune::app {

// With no source chosen, Sources stays empty and Internal decides whether internal entries are
// included. Cursors and the limit are left for Start to set.
store::LogQuery LogQueryOf(const LogFilter& f, std::string_view connectionID) {
  store::LogQuery q;
  q.ConnectionID = std::string(connectionID);
  if (f.Source) q.Sources.push_back(*f.Source);
  q.Internal = f.Internal;
  q.Status = f.Status;
  q.Text = f.Text;
  return q;
}

// ---- News ----

bool LogNews::add(const std::vector<querylog::Entry>& entries) {
  std::lock_guard lk(mu_);
  bool news = false;
  for (const querylog::Entry& e : entries) {
    auto it = stored_.find(e.ConnectionID);
    if (it == stored_.end()) it = stored_.emplace(e.ConnectionID, 0).first;
    ++it->second;
    // An empty watch matches nothing, even an entry whose connection ID is empty.
    if (!watch_.empty() && e.ConnectionID == watch_) news = true;
  }
  return news;
}

uint64_t LogNews::count(const std::string& connectionID) const {
  std::lock_guard lk(mu_);
  auto it = stored_.find(connectionID);
  return it == stored_.end() ? 0 : it->second;
}

void LogNews::setWatch(std::string connectionID) {
  std::lock_guard lk(mu_);
  watch_ = std::move(connectionID);
}

// ---- Dock ----

std::optional<LogReadJob> LogDock::ShowJob(const std::string& connectionID, std::string_view engine,
                                           const LogNews& news) {
  // The filter has moved on from the one being read. Clearing busy_ lets a new read start below,
  // and its higher generation makes Finish ignore the old outcome even if cancelling came too
  // late.
  if (busy_ && Filter != running_) {
    if (cancel_) std::exchange(cancel_, nullptr)();
    busy_ = false;
  }
  if (busy_) return std::nullopt;
  // Checked before the news count: a changed filter needs a whole new list, since a Newer read
  // would put lines of the new filter on top of lines of the old one.
  if (Loading()) return Start(connectionID, engine, LogRead::Fresh, news);
  if (news.count(connectionID) != seen_) return Start(connectionID, engine, LogRead::Newer, news);
  return std::nullopt;
}

std::optional<LogReadJob> LogDock::MoreJob(const std::string& connectionID, std::string_view engine,
                                           const LogNews& news) {
  // While Loading, the last line may belong to another filter, so it can't serve as the cursor for
  // older entries.
  if (busy_ || Loading() || !more_) return std::nullopt;
  return Start(connectionID, engine, LogRead::Older, news);
}

LogReadJob LogDock::Start(const std::string& connectionID, std::string_view engine, LogRead kind,
                          const LogNews& news) {
  LogReadJob job;
  job.Kind = kind;
  job.Filter = Filter;
  job.Engine = std::string(engine);
  job.Query = LogQueryOf(Filter, connectionID);
  // The extra entry only reveals that more exist: 501 found means 500 are kept and more_ is set.
  job.Query.Limit = LogPage + 1;
  // Without lines there is no cursor, and the read simply asks for the newest page.
  if (kind == LogRead::Older && !lines_.empty()) job.Query.After = store::CursorAfter(lines_.back().Entry.ID);
  if (kind == LogRead::Newer && !lines_.empty()) job.Query.Newer = store::CursorAfter(lines_.front().Entry.ID);
  // Taken before the search runs, so entries stored meanwhile still count as news afterwards. If
  // the search already caught them, the next Newer read comes back empty, which Finish accepts.
  job.Seen = news.count(connectionID);
  job.Gen = ++gen_;
  running_ = Filter;
  // Drops the previous read's canceller. Whoever runs this job calls SetCancel after Start, not
  // before.
  cancel_ = nullptr;
  busy_ = true;
  return job;
}

void LogDock::Finish(const LogReadJob& job, Result<std::vector<LogLine>> got) {
  // Must come before busy_ is cleared, because the newer read is still running.
  if (job.Gen != gen_) return;  // superseded by a newer read
  busy_ = false;
  cancel_ = nullptr;
  if (Filter != job.Filter) return;  // stale: the next frame reads afresh
  seen_ = job.Seen;
  if (!got) {
    err_ = Error::Wrapping(got.error(), "could not read the query log: " + got.error().Message());
    // Only a failed Fresh read empties the list; after a failed Older or Newer read the lines
    // shown still fit the filter.
    if (job.Kind == LogRead::Fresh) {
      lines_.clear();
      more_ = false;
      ++version_;
    }
    // Marks the filter as read despite the failure, so Loading turns false and ShowJob does not
    // repeat a failing read every frame. It tries again when the count moves or the filter
    // changes.
    shown_ = job.Filter;
    read_ = true;
    return;
  }
  err_.reset();
  std::vector<LogLine>& page = *got;
  bool over = page.size() > static_cast<size_t>(LogPage);
  if (over) page.resize(LogPage);
  switch (job.Kind) {
    case LogRead::Fresh:
      lines_ = std::move(page);
      more_ = over;
      break;
    case LogRead::Older:
      for (LogLine& l : page) lines_.push_back(std::move(l));
      more_ = over;
      break;
    case LogRead::Newer:
      // More than a page of news leaves a gap between the new page and the old lines, so the old
      // ones are dropped and come back through Older reads.
      if (over || lines_.empty()) {
        lines_ = std::move(page);
        more_ = over;
      } else if (page.empty()) {
        return;  // nothing new: the list and its version stay
      } else {
        // Old lines go behind the new ones. more_ stays as it was, because the bottom of the list
        // has not moved.
        page.insert(page.end(), std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
        lines_ = std::move(page);
      }
      break;
  }
  shown_ = job.Filter;
  read_ = true;
  ++version_;
}

Result<std::vector<LogLine>> RunLogRead(const Context& ctx, const store::QueryLog& log, const LogReadJob& job,
                                        SysTime now) {
  auto entries = log.Search(ctx, job.Query);
  if (!entries) return Fail(entries.error());
  return FormatLog(job.Engine, *entries, now);
}

// ---- Texts ----

std::vector<LogLine> FormatLog(std::string_view engine, const std::vector<querylog::Entry>& entries, SysTime now) {
  std::vector<LogLine> out;
  out.reserve(entries.size());
  // The texts are fixed here, so a line keeps the short time form chosen against this now until it
  // is read again.
  for (const querylog::Entry& e : entries) {
    LogLine l;
    l.Time = LogTime(e.At, now);
    l.When = LogWhen(e.At);
    l.Line = OneLine(engine, e.SQL, 300);
    l.Duration = LogDuration(e.Duration);
    l.Rows = Group(e.Rows);
    l.Entry = e;
    out.push_back(std::move(l));
  }
  return out;
}

namespace {

struct Local {
  std::tm tm{};
  int ms = 0;
};

Local local(SysTime t) {
  using namespace std::chrono;
  // floor keeps the milliseconds within 0 to 999 before 1970 too: -1.25 s becomes -2 s and 750 ms,
  // where truncation would give -250 ms.
  auto secs = floor<seconds>(t);
  Local l;
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  localtime_r(&tt, &l.tm);
  l.ms = static_cast<int>(duration_cast<milliseconds>(t - secs).count());
  return l;
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string LogTime(SysTime t, SysTime now) {
  Local a = local(t), b = local(now);
  if (a.tm.tm_year == b.tm.tm_year && a.tm.tm_yday == b.tm.tm_yday)
    return fmt::format("{:02}:{:02}:{:02}.{:03}", a.tm.tm_hour, a.tm.tm_min, a.tm.tm_sec, a.ms);
  return fmt::format("{} {:>2} {:02}:{:02}", kMonths[a.tm.tm_mon], a.tm.tm_mday, a.tm.tm_hour, a.tm.tm_min);
}

std::string LogWhen(SysTime t) {
  Local a = local(t);
  long off = a.tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first so that neither part prints as negative: -12600 s gives "-03:30".
  if (off < 0) off = -off;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {}{:02}:{:02}", a.tm.tm_year + 1900, a.tm.tm_mon + 1,
                     a.tm.tm_mday, a.tm.tm_hour, a.tm.tm_min, a.tm.tm_sec, a.ms, sign, off / 3600, off % 3600 / 60);
}

std::string LogDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < milliseconds(1)) return "<1 ms";
  if (d < seconds(1)) return fmt::format("{} ms", duration_cast<milliseconds>(d).count());
  if (d < seconds(60)) {
    // Rounds to the nearest tenth: 1049 ms gives 10 tenths, "1.0 s". Below a second the value is
    // truncated instead, so 999.999 ms stays "999 ms".
    int64_t tenths = (d.count() + 50'000'000) / 100'000'000;
    return fmt::format("{}.{} s", tenths / 10, tenths % 10);
  }
  int64_t s = duration_cast<seconds>(d).count();
  return fmt::format("{} min {} s", s / 60, s % 60);
}

std::string Group(int64_t n) {
  // Negates in unsigned arithmetic, because -INT64_MIN overflows int64_t.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(u);
  std::string out;
  if (n < 0) out += '-';
  size_t lead = digits.size() % 3;
  // A full first group avoids a leading comma: "999" stays whole, while "1234567" starts with "1".
  if (lead == 0) lead = 3;
  out.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

std::string OneLine(std::string_view engine, std::string_view sql, size_t limit) {
  using namespace sqltext;
  std::vector<Token> toks;
  LexAppend(flavorOf(engine), sql, toks);
  std::string out;
  out.reserve(std::min(sql.size(), 4 * limit) + 8);
  bool afterSpace = false;
  for (const Token& t : toks) {
    if (t.kind == KindSpace) {
      afterSpace = true;
      continue;
    }
    // The space is written only ahead of a following token, so leading and trailing whitespace
    // vanish.
    if (afterSpace && !out.empty()) out += ' ';
    afterSpace = false;
    std::string_view text = t.Text(sql);
    bool comment = t.kind == KindComment;
    std::string rewritten;
    // A line comment would swallow everything after it once the line breaks are gone, so it
    // becomes a block comment.
    if (comment && (text.starts_with("--") || text.starts_with("#"))) {
      if (text.starts_with("--")) text.remove_prefix(2);
      if (text.starts_with("#")) text.remove_prefix(1);
      std::string body;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
          body += "* /";
          ++i;
        } else {
          body += text[i];
        }
      }
      size_t b = body.find_first_not_of(" \t\r\n\f\v");
      size_t e = body.find_last_not_of(" \t\r\n\f\v");
      body = b == std::string::npos ? "" : body.substr(b, e - b + 1);
      rewritten = "/* " + body + " */";
      text = rewritten;
    }
    for (char c : text) {
      if (c == '\t') {
        out += ' ';
      } else if (c == '\n') {
        // In a comment a line break is mere layout; elsewhere, as in a string literal, it belongs
        // to the value and is shown as a visible mark.
        out += comment ? " " : "\u21b5";
      } else if (c != '\r') {
        out += c;
      }
    }
    // A code point takes at most four bytes, so beyond this size the text surely exceeds limit
    // characters and will be cut anyway.
    if (out.size() > 4 * limit) break;
  }
  // Cut to limit characters (code points).
  if (CountCodePoints(out) <= limit) return out;
  // Leaves one character for the ellipsis: 301 characters at a limit of 300 become 299 plus the
  // mark. The test for 0 keeps the subtraction from wrapping.
  out.resize(CodePointOffset(out, limit == 0 ? 0 : limit - 1));
  out += "\u2026";
  return out;
}

}  // namespace bexlune::app
