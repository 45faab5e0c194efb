#include "app/assistant/airesult.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/hub/hub.h"
#include "app/hub/connection.h"
#include "app/assistant/aicatalog.h"
#include "app/runs/cancelwatch.h"
#include "app/runs/runs.h"
#include "base/text.h"
#include "core/jsrun/jsrun.h"
#include "core/querylog/entry.h"
#include "core/session/session.h"
#include "sqltext/gate.h"

namespace bexlune::app {

namespace {

// The length in bytes of the code point at the start of s (an invalid byte
// counts as one).
size_t pointLen(std::string_view s) {
  char32_t cp = 0;
  size_t n = DecodeUTF8(s, &cp);
  return n == 0 ? 1 : n;
}

// The byte offset after the first n code points of s, and how many code
// points s has in all (counted only as far as needed to tell whether it
// has more than n).
struct Points {
  size_t prefix = 0;  // bytes of the first n points (all of s when shorter)
  int64_t total = 0;  // code points of s
};

Points points(std::string_view s, int64_t n) {
  Points p;
  size_t i = 0;
  while (i < s.size()) {
    if (p.total == n) p.prefix = i;
    i += pointLen(s.substr(i));
    ++p.total;
  }
  if (p.total <= n) p.prefix = s.size();
  return p;
}

std::string escapeBars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == '|') out += "\\|";
    else out += ch;
  }
  return out;
}

// How long a rollback after a read may take: it must not be cut short by the
// user's cancel, and must not hang on a frozen network either.
constexpr auto rollbackLimit = std::chrono::seconds(10);

// The statement that releases the locks a session holds beyond its
// transaction: PostgreSQL's advisory locks, MariaDB's and MySQL's user
// locks (GET_LOCK). SQLite has none.
std::string releaseLocks(const conn::Engine& engine) {
  if (engine == conn::EngineSQLite) return "";
  if (engine == conn::EngineMySQL || engine == conn::EngineMariaDB) return "DO RELEASE_ALL_LOCKS()";
  return "SELECT pg_advisory_unlock_all()";
}

}  // namespace

std::string AIResult::ErrText() const {
  if (!Err) return "";
  if (const auto* se = As<jsrun::ScriptError>(*Err); se && !TrimSpace(se->SQL).empty())
    return Err->Message() + "\n\n" + cutText(TrimSpace(se->SQL), 2000);
  return Err->Message();
}

std::shared_ptr<const ChartResult> AIResult::chartInput() {
  if (Running) return nullptr;
  if (!chart_) chart_ = std::make_shared<const ChartResult>(ChartResult{Columns, Rows, Err});
  return chart_;
}

bool AIBlockReads(const conn::Engine& engine, std::string_view text) {
  return sqltext::ReadsOnly(flavorOf(engine), text);
}

Result<AIResult> readAI(Connection& c, const Context& parent, const std::string& sql, int max) {
  max = std::max(max, 0);
  auto [ctx, endLimit] = WithTimeout(parent, AIReadLimit);
  Defer stopLimit([&] { endLimit(); });
  // The limit is the read's own: past it the read fails in words.
  auto failed = [&](const Error& e) -> Error {
    if (!parent.Done() && ctx.Done()) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(AIReadLimit).count();
      return Error::Wrapping(e, ms % 1000 == 0 ? fmt::format("the read was stopped at its time limit of {} s", ms / 1000)
                                               : fmt::format("the read was stopped at its time limit of {} ms", ms));
    }
    return e;
  };
  auto s = c.aiSession(ctx);
  if (!s) return std::unexpected(failed(s.error()));
  // A cancel, or the limit, that the server does not answer in time gives
  // the session up, as a query tab's run does.
  CancelWatch watch(ctx, *s, CancelAnswerLimit);
  const conn::Engine engine = (*s)->Engine();
  auto start = Clock::now();
  auto tx = (*s)->Begin(ctx, session::TxOptions{.ReadOnly = true, .Source = querylog::Source::AI});
  if (!tx) return std::unexpected(failed(tx.error()));
  // Ended on every way out, with a context the caller cannot cancel: what
  // a read may hold beyond its transaction (advisory or user locks) is
  // released before it rolls back, and again on the session when the
  // transaction could not run it.
  Defer rollback([&] {
    watch.Disarm();
    if ((*s)->Broken()) return;
    auto [rc, stop] = WithTimeout(Context::Background(), rollbackLimit);
    const std::string release = releaseLocks(engine);
    bool released = release.empty();
    if (!released) {
      auto r = (*tx)->Exec(rc, session::Statement{.SQL = release, .Source = querylog::Source::AI});
      released = r.has_value();
    }
    (void)(*tx)->Rollback(rc);  // a failed rollback ends with the session; the read's outcome is what counts
    if (!released && !(*s)->Broken())
      (void)(*s)->Exec(rc, session::Statement{.SQL = release, .Source = querylog::Source::AI});  // the lock, if any, ends with the session otherwise
    stop();
  });
  // What the text cannot show (functions of users, views) the catalog
  // must vouch for before the read runs.
  {
    auto catalog = readCatalog(engine, **tx, ctx);
    sqltext::ReadVerdict v = sqltext::CheckRead(flavorOf(engine), sql, catalog.get());
    if (!v.read) {
      if (ctx.Done()) return std::unexpected(failed(*ctx.Err()));
      return std::unexpected(Error::WithPayload(
          "not run as a read: " + v.why + ". A change goes in a sql block, for the person to review",
          NotRead{v.why}));
    }
  }
  session::Statement st;
  st.SQL = sql;
  st.Source = querylog::Source::AI;
  auto rs = (*tx)->Query(ctx, std::move(st));
  if (!rs) return std::unexpected(failed(rs.error()));
  // A batch may hold fewer rows than asked: read until one row past the
  // limit or the end. The rows are kept as texts, so one batch is read into
  // again and again.
  AIResult out;
  std::vector<driver::Row> batch;
  std::optional<Error> fetchErr;
  while (static_cast<int64_t>(out.Rows.size()) <= max) {
    if (Status st = (*rs)->NextInto(ctx, max + 1 - static_cast<int>(out.Rows.size()), batch); !st) {
      if (!Is(st.error(), driver::ErrEOF)) fetchErr = st.error();
      break;
    }
    if (batch.empty()) break;
    for (auto& r : batch) {
      std::vector<std::optional<std::string>> cells;
      cells.reserve(r.size());
      for (auto& cell : r) {
        if (cell.Null) cells.emplace_back(std::nullopt);
        else cells.emplace_back(std::move(cell.Text));
      }
      out.Rows.push_back(std::move(cells));
    }
  }
  out.Columns = (*rs)->Columns();
  Status closed = (*rs)->Close();
  if (fetchErr) return std::unexpected(failed(*fetchErr));
  bool more = static_cast<int64_t>(out.Rows.size()) > max;
  if (!closed && !more && !Is(closed.error(), ErrCanceled) && !Is(closed.error(), driver::ErrStatementCanceled))
    return std::unexpected(failed(closed.error()));
  out.Took = Clock::now() - start;
  if (more) {
    out.Truncated = true;
    out.Rows.resize(static_cast<size_t>(max));
  }
  return out;
}

std::string cutText(std::string_view text, int n) {
  Points p = points(text, n);
  if (p.total <= n) return std::string(text);
  return std::string(text.substr(0, p.prefix)) + fmt::format("\n… ({} more characters)", p.total - n);
}

std::string cut(std::string_view text, int n) {
  std::string s;
  s.reserve(text.size());
  for (char ch : text) {
    if (ch == '\n') s += "↵";
    else if (ch == '\t') s += ' ';
    else s += ch;
  }
  Points p = points(s, std::max(n - 1, 0));
  if (p.total <= n) return s;
  s.resize(p.prefix);
  s += "…";
  return s;
}

std::string rowsTable(const AIResult& r) {
  int64_t cells = static_cast<int64_t>(r.Rows.size()) * static_cast<int64_t>(r.Columns.size());
  int n = static_cast<int>(24000 / std::max<int64_t>(1, cells));
  n = std::clamp(n, 120, 2000);
  std::string out = "|";
  for (const auto& c : r.Columns) out += " " + escapeBars(c.Name) + " |";
  out += "\n|";
  for (size_t i = 0; i < r.Columns.size(); ++i) out += " --- |";
  out += "\n";
  for (size_t i = 0; i < r.Rows.size(); ++i) {
    if (out.size() > 40000) {
      out += fmt::format("\n({} more rows left out)\n", r.Rows.size() - i);
      break;
    }
    out += "|";
    for (const auto& cell : r.Rows[i]) {
      if (!cell) out += " NULL |";
      else out += " " + escapeBars(cut(*cell, n)) + " |";
    }
    out += "\n";
  }
  return out;
}

}  // namespace bexlune::app
