/*
 * Stores executed statements in the query_log table, searches them and prunes them. Append turns a
 * batch into a few multi-row INSERTs inside one transaction. Search builds its SQL and its
 * argument list side by side and turns rows back into entries, using the full-text table when the
 * text is long enough. Prune deletes by age and then by count for each connection, in small
 * statements that stand on their own, and PruneWith repeats it on a timer until its context ends.
 * Entry ids carry the order throughout: cursors, sorting and the count limit all compare ids, not
 * times.
 */
#include "store/querylog.h"

#include <algorithm>

#include "base/text.h"
#include "store/internal.h"

namespace bexlune::store {

using nlohmann::ordered_json;

// The class name needs its namespace here, because inside Store the member function of the same
// name hides it.
QueryLog Store::QueryLog() const { return store::QueryLog(*this); }

// Lets callers build a cursor from an id they have read, as id_ is private. An id of 0 gives the
// zero cursor, which Search treats as no position.
Cursor CursorAfter(int64_t id) {
  Cursor c;
  c.id_ = id;
  return c;
}

namespace {

// Makes %, _ and the escape character itself match literally in LIKE.
std::string EscapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // For example, 50% becomes 50\%, which no longer matches 500.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// No arguments are stored as NULL, so they stay distinct from a list of empty strings: {"", ""} is
// written as ["",""].
std::optional<std::string> EncodeArgs(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  ordered_json a = ordered_json::array();
  for (const std::string& s : args) a.push_back(s);
  return detail::Dump(a);
}

// Reads what EncodeArgs wrote. A JSON null leaves the list empty and a null element becomes an
// empty string. Any other shape throws inside Decoding, which turns the exception into an Error.
Status DecodeArgs(std::string_view text, std::vector<std::string>& out) {
  auto j = detail::Parse(text);
  if (!j) return Fail(j.error());
  return detail::Decoding([&] {
    if (j->is_null()) return;
    if (!j->is_array()) throw ordered_json::type_error::create(302, "the arguments must be an array", &*j);
    for (const auto& v : *j) out.push_back(v.is_null() ? std::string() : v.get<std::string>());
  });
}

// Repeats a DELETE of at most pruneChunkSize rows until a run deletes fewer.
Status DeleteInChunks(Conn& c, std::string_view sql, const std::string& conn, int64_t bound, int64_t& total) {
  for (;;) {
    auto n = c.Exec(sql, conn, bound, pruneChunkSize);
    if (!n) return Fail(n.error());
    // Added after every run, so the caller's total still counts the finished chunks when a later
    // one fails.
    total += *n;
    // A full chunk may have left more behind. With chunks of 5, ten matching rows take three runs:
    // 5, 5 and 0.
    if (*n < pruneChunkSize) return Ok();
  }
}

}  // namespace

// Rows per INSERT statement (at most; the engine's limit on parameters may
// lower it). Each statement that feeds the full-text index through its
// trigger makes the index write out a segment of its own, so a batch goes in
// as few multi-row statements as possible rather than one statement per
// entry, for several times the throughput.
constexpr size_t kRowsPerInsert = 1024;
// Must equal the number of columns and placeholders in InsertSQL and the number of bind calls for
// each entry in Append.
constexpr int kColumns = 10;

// An error is read by its head and its length in bytes: one stored whole
// by an older version may be many megabytes, and is cut as it is read.
constexpr std::string_view kErrorColumns =
    "CASE WHEN length(CAST(q.error AS BLOB)) > 8192 THEN substr(CAST(q.error AS BLOB), 1, 8192) ELSE q.error END, "
    "length(CAST(q.error AS BLOB))";

static std::string InsertSQL(size_t rows) {
  std::string sql =
      "INSERT INTO query_log (at, connection_id, database_name, source, sql, args, duration_ns, row_count, "
      "status, error) VALUES ";
  for (size_t i = 0; i < rows; ++i) sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  return sql;
}

Status QueryLog::Append(const Context& ctx, const std::vector<querylog::Entry>& batch) {
  if (batch.empty()) return Ok();
  auto lease = detail::Acquire(store_.Pool(), ctx);
  if (!lease) return Fail(lease.error());
  Conn& c = **lease;
  auto tx = Tx::Begin(c);
  if (!tx) return Fail(tx.error());
  // Passing -1 reads the limit without changing it. A limit of 999 parameters allows 99 rows, and
  // one of 32766 would allow 3276 but is held to 1024.
  size_t perInsert = std::clamp<size_t>(
      static_cast<size_t>(sqlite3_limit(c.Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) / kColumns), 1, kRowsPerInsert);
  Stmt full;  // prepared on first use, for every whole chunk
  for (size_t start = 0; start < batch.size(); start += perInsert) {
    size_t rows = std::min(perInsert, batch.size() - start);
    Stmt part;
    Stmt* st = &full;
    // Whole chunks share one prepared statement. Only a shorter last chunk needs SQL of its own,
    // held in part, which lives until the end of this round.
    if (rows == perInsert && full.Ready()) {
      full.Reset();
    } else {
      auto p = c.Prepare(InsertSQL(rows));
      if (!p) return Fail(p.error());
      if (rows == perInsert) {
        full = std::move(*p);
      } else {
        part = std::move(*p);
        st = &part;
      }
    }
    int param = 0;
    for (size_t i = start; i < start + rows; ++i) {
      const querylog::Entry& e = batch[i];
      Status b = Ok();
      // After the first failed bind the rest do nothing, so one check per entry is enough. The
      // parameter number runs on across rows: the second entry fills 11 to 20.
      auto bind = [&](const auto& v) {
        if (b) b = st->Bind(++param, v);
      };
      bind(UnixNano(e.At));
      bind(e.ConnectionID);
      bind(e.Database);
      bind(std::string(querylog::String(e.Source)));
      bind(e.SQL);
      bind(EncodeArgs(e.Args));
      bind(static_cast<int64_t>(e.Duration.count()));
      bind(e.Rows);
      bind(std::string(querylog::String(e.Status)));
      // Kept by its head, whoever hands the entry over.
      if (e.Error.size() > querylog::LoggedErrorBytes) bind(querylog::LoggedError(e.Error));
      else bind(e.Error);
      if (!b) return b;
    }
    if (auto d = st->Drain(); !d) return d;
  }
  return tx->Commit();
}

// Each condition adds its arguments in the order of its placeholders, so the two lists must grow
// together; an argument pushed out of turn would bind to the wrong condition.
Result<std::vector<querylog::Entry>> QueryLog::Search(const Context& ctx, const LogQuery& q) const {
  using Arg = std::variant<int64_t, std::string>;
  std::vector<std::string> conds;
  std::vector<Arg> args;
  std::string from = "query_log q";
  std::string key = "q.id";
  // The trigram index needs at least three characters, counted as code points and not bytes. CROSS
  // JOIN makes SQLite visit the full-text table first instead of choosing the order itself.
  if (CountCodePoints(q.Text) >= 3) {
    from = "query_log_fts f CROSS JOIN query_log q ON q.id = f.rowid";
    key = "f.rowid";
    // Here % and _ in the text still act as wildcards, so this may find too much: 50% also finds
    // 500. The escaped condition on q.sql below keeps only literal matches.
    conds.push_back("f.sql LIKE ?");
    args.emplace_back("%" + q.Text + "%");
  }
  std::string order = key + (q.Oldest ? " ASC" : " DESC");
  // The comparison follows the sort direction and is strict, so a page starts just past the
  // cursor's entry without repeating it.
  if (!q.After.IsZero()) {
    conds.push_back(key + (q.Oldest ? " > ?" : " < ?"));
    args.emplace_back(q.After.id_);
  }
  // Unlike After, this is a lower bound in both directions.
  if (!q.Newer.IsZero()) {
    conds.push_back(key + " > ?");
    args.emplace_back(q.Newer.id_);
  }
  if (!q.ConnectionID.empty()) {
    conds.push_back("q.connection_id = ?");
    args.emplace_back(q.ConnectionID);
  }
  // A list of sources decides alone; Internal counts only when the list is empty.
  if (!q.Sources.empty()) {
    std::string in = "q.source IN (";
    for (size_t i = 0; i < q.Sources.size(); ++i) {
      in += i ? ", ?" : "?";
      args.emplace_back(std::string(querylog::String(q.Sources[i])));
    }
    conds.push_back(in + ")");
  } else if (!q.Internal) {
    conds.push_back("q.source <> ?");
    args.emplace_back(std::string(querylog::String(querylog::Source::Internal)));
  }
  if (q.Status) {
    conds.push_back("q.status = ?");
    args.emplace_back(std::string(querylog::String(*q.Status)));
  }
  if (!q.Text.empty()) {
    conds.push_back("q.sql LIKE ? ESCAPE '\\'");
    args.emplace_back("%" + EscapeLike(q.Text) + "%");
  }
  std::string sql =
      "SELECT q.id, q.at, q.connection_id, q.database_name, q.source, q.sql, q.args, q.duration_ns, q.row_count, "
      "q.status, " + std::string(kErrorColumns) + " FROM " + from;
  for (size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : " WHERE ") + conds[i];
  sql += " ORDER BY " + order + " LIMIT ?";
  // LIMIT has the last placeholder, so its argument goes in last.
  args.emplace_back(static_cast<int64_t>(q.Limit < 1 ? 500 : q.Limit));

  auto fail = [](const Error& e) { return Fail(Wrap(e, "store: search the query log")); };
  auto lease = detail::Acquire(store_.Pool(), ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare(sql);
  if (!st) return fail(st.error());
  for (size_t i = 0; i < args.size(); ++i) {
    Status b = std::visit([&](const auto& v) { return st->Bind(static_cast<int>(i) + 1, v); }, args[i]);
    if (!b) return fail(b.error());
  }
  std::vector<querylog::Entry> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    querylog::Entry e;
    e.ID = st->Int(0);
    e.At = FromUnixNano(st->Int(1));
    e.ConnectionID = st->Text(2);
    e.Database = st->Text(3);
    e.Source = querylog::ParseSource(st->Text(4));
    e.SQL = st->Text(5);
    if (!st->IsNull(6)) {
      if (auto d = DecodeArgs(st->Text(6), e.Args); !d)
        return Fail(Wrapf(d.error(), "store: entry {}'s arguments", e.ID));
    }
    e.Duration = std::chrono::nanoseconds(st->Int(7));
    e.Rows = st->Int(8);
    e.Status = querylog::ParseStatus(st->Text(9));
    // Column 10 may already be cut by kErrorColumns, so the full length in bytes comes separately
    // from column 11.
    e.Error = querylog::LoggedError(st->Text(10), static_cast<size_t>(st->Int(11)));
    out.push_back(std::move(e));
  }
  return out;
}

PruneOutcome QueryLog::Prune(const Context& ctx, const Retention& r, Time now) const {
  PruneOutcome out;
  auto fail = [&](const Error& e) {
    out.Result = Fail(Wrap(e, "store: prune the query log"));
    return out;
  };
  auto lease = detail::Acquire(store_.Pool(), ctx);
  if (!lease) return fail(lease.error());
  Conn& c = **lease;
  std::vector<std::string> conns;
  {
    // The ids are collected first, and the block ends the reading statement before any delete
    // starts.
    auto st = c.Prepare("SELECT DISTINCT connection_id FROM query_log");
    if (!st) return fail(st.error());
    for (;;) {
      auto row = st->Step();
      if (!row) return fail(row.error());
      if (!*row) break;
      conns.push_back(st->Text(0));
    }
  }
  // An entry exactly MaxAge old stays, since the delete asks for times strictly below the cutoff.
  int64_t cutoff = UnixNano(now) - r.MaxAge.count();
  for (const std::string& id : conns) {
    if (r.MaxAge.count() > 0) {
      if (auto d = DeleteInChunks(c,
                                  "DELETE FROM query_log WHERE id IN ("
                                  "SELECT id FROM query_log WHERE connection_id = ? AND at < ? LIMIT ?)",
                                  id, cutoff, out.Deleted);
          !d)
        return fail(d.error());
    }
    if (r.MaxPerConnection > 0) {
      // Runs after the age limit and so counts only what that left. With a limit of 10, OFFSET 10
      // finds the 11th newest entry; it and everything with a lower id go. No such row means that
      // the connection is within its limit.
      auto last = c.QueryInt("SELECT id FROM query_log WHERE connection_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?",
                             id, r.MaxPerConnection);
      if (!last) return fail(last.error());
      if (!last->has_value()) continue;
      if (auto d = DeleteInChunks(c,
                                  "DELETE FROM query_log WHERE id IN ("
                                  "SELECT id FROM query_log WHERE connection_id = ? AND id <= ? LIMIT ?)",
                                  id, **last, out.Deleted);
          !d)
        return fail(d.error());
    }
  }
  return out;
}

// Blocks the calling thread until ctx ends. An interval of 0 or less is reported once, and nothing
// is pruned.
void QueryLog::PruneWith(const Context& ctx, const std::function<Retention()>& retention, Clock::duration interval,
                         const std::function<void(int64_t, const Status&)>& report) const {
  if (interval <= Clock::duration::zero()) {
    if (report) report(0, Fail("store: the pruning interval must be above 0"));
    return;
  }
  auto next = Clock::now() + interval;
  for (;;) {
    // The retention is asked for again on every pass, so a changed setting takes effect at the
    // next one.
    PruneOutcome o = Prune(ctx, retention ? retention() : DefaultRetention, std::chrono::system_clock::now());
    // A pass during which ctx ended is not reported, whatever it deleted.
    if (ctx.Done()) return;
    if (report) report(o.Deleted, o.Result);
    // A tick missed while pruning fires at once; later ones keep the beat.
    auto now = Clock::now();
    auto wait = next > now ? next - now : Clock::duration::zero();
    next += interval;
    // Skips ticks that have already passed. With an interval of 10, a first pass ending at 13 is
    // followed at once by another and the next tick is 20; one ending at 35 moves that tick to 45
    // instead of running a burst.
    if (next <= now) next = now + interval;
    if (ctx.WaitFor(wait)) return;
  }
}

void QueryLog::PruneEvery(const Context& ctx, const Retention& r, Clock::duration interval,
                          const std::function<void(int64_t, const Status&)>& report) const {
  PruneWith(ctx, [r] { return r; }, interval, report);
}

}  // namespace bexlune::store
