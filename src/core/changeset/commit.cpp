#include <fmt/format.h>

#include <set>

#include "core/changeset/changeset.h"
#include "base/text.h"
#include "sqltext/classify.h"
#include "sqltext/lex.h"

namespace bexlune::changeset {

namespace {

Error withPayload(std::string msg, auto payload, const Error& cause) {
  return Error::Joining({Error::WithPayload(msg, std::move(payload)), cause}, msg);
}

Error commitError(CommitError ce) {
  std::string msg = ce.Text();
  Error cause = ce.Err;
  return withPayload(std::move(msg), std::move(ce), cause);
}

int wantRows(ChangeKind k) { return k == ChangeKind::DDL ? -1 : 1; }

// The first words of a MySQL statement as the server reads them: the text
// of an executable comment (/*!50000 ... */, MariaDB's /*M!100100 ... */)
// is statement text, as dumps write their structure changes.
std::vector<std::string> mysqlWords(std::string_view sql, size_t want) {
  std::string text(sql);
  std::vector<std::string> words;
  auto toks = sqltext::Lex(sqltext::FlavorMySQL, text);
  for (const auto& t : toks) {
    std::string_view tt = t.Text(text);
    if (t.kind == sqltext::KindComment) {
      size_t open = tt.starts_with("/*!") ? 3 : tt.starts_with("/*M!") ? 4 : 0;
      if (open == 0) continue;
      std::string_view inner = tt.substr(open);
      while (!inner.empty() && inner.front() >= '0' && inner.front() <= '9') inner.remove_prefix(1);
      if (inner.ends_with("*/")) inner.remove_suffix(2);
      for (auto& w : mysqlWords(inner, want - words.size())) words.push_back(std::move(w));
      if (words.size() >= want) break;
      continue;
    }
    if (t.kind == sqltext::KindSpace) continue;
    if (t.kind != sqltext::KindWord) break;
    words.push_back(ToUpperASCII(tt));
    if (words.size() >= want) break;
  }
  return words;
}

// Statements after which MySQL and MariaDB have committed on their own.
bool implicitCommit(const driver::Dialect& d, const Change& c) {
  if (d.Flavor() != sqltext::FlavorMySQL || c.Kind != ChangeKind::DDL) return false;
  static const std::set<std::string> verbs = {"ALTER",   "CREATE",    "DROP",    "RENAME",  "TRUNCATE", "GRANT",
                                              "REVOKE",  "LOCK",      "UNLOCK",  "ANALYZE", "OPTIMIZE", "REPAIR",
                                              "CHECK",   "FLUSH",     "INSTALL", "UNINSTALL", "BEGIN",  "START",
                                              "COMMIT",  "RESET",     "CACHE",   "LOAD"};
  auto commits = [&](std::string_view sql) {
    auto words = mysqlWords(sql, 2);
    if (words.empty() || !verbs.contains(words[0])) return false;
    // Temporary tables come and go inside a transaction.
    if ((words[0] == "CREATE" || words[0] == "DROP") && words.size() > 1 && words[1] == "TEMPORARY") return false;
    return true;
  };
  if (!c.FromAI) return commits(c.DDL);
  for (const auto& sp : sqltext::Split(sqltext::FlavorMySQL, c.DDL))
    if (commits(std::string_view(c.DDL).substr(static_cast<size_t>(sp.start), static_cast<size_t>(sp.end - sp.start))))
      return true;
  return false;
}

// The statements a change sends: one, or for an assistant change each
// statement of its text in order.
std::vector<session::Statement> statementsOf(const driver::Dialect& d, const Change& c, const session::Statement& st) {
  if (!c.FromAI) return {st};
  std::vector<session::Statement> out;
  for (const auto& sp : sqltext::Split(d.Flavor(), st.SQL)) {
    std::string_view one = std::string_view(st.SQL).substr(static_cast<size_t>(sp.start),
                                                           static_cast<size_t>(sp.end - sp.start));
    if (sqltext::Classify(d.Flavor(), one) == sqltext::ClassEmpty) continue;
    session::Statement s = st;
    s.SQL = std::string(TrimSpace(one));
    out.push_back(std::move(s));
  }
  if (out.empty()) out.push_back(st);
  return out;
}

// A statement's context: the caller's (or none) limited to EndLimit. When it
// ends before the statement has its answer, the session is given up, so a
// statement stuck on a network that stopped answering fails at once and
// the connection is never used again.
class Limited {
 public:
  Limited(const Context& parent, session::Session& s) : endedBefore_(parent.Done()) {
    auto [c, cancel] = WithTimeout(parent, EndLimit);
    ctx_ = c;
    cancel_ = cancel;
    if (!endedBefore_) reg_ = ctx_.OnDone([&s] { s.Break(); });
  }
  ~Limited() {
    reg_.Reset();
    cancel_();
  }
  Limited(const Limited&) = delete;
  Limited& operator=(const Limited&) = delete;
  const Context& ctx() const { return ctx_; }
  // The statement's error, said as what ended it when the limit passed or
  // the caller cancelled before the answer came.
  Error failed(const Error& err) const {
    auto why = ctx_.Err();
    // A context that had ended before the statement: nothing was sent.
    if (!why || endedBefore_) return err;
    if (Is(*why, ErrDeadlineExceeded))
      return Error::Wrapping(err, NoAnswerWithin(EndLimit));
    return Error::Wrapping(err, "cancelled before the server answered");
  }

 private:
  bool endedBefore_;
  Context ctx_;
  CancelFunc cancel_;
  DoneRegistration reg_;
};

}  // namespace

std::string NoAnswerWithin(std::chrono::nanoseconds limit) {
  if (limit < std::chrono::seconds(1))
    return fmt::format("no answer from the server within {} ms",
                       std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  return fmt::format("no answer from the server within {} s",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

Status CommitFailure(CommitError ce) { return Fail(commitError(std::move(ce))); }

std::string RowCountError::Text() const {
  if (Rows == 0) return String(Kind) + " matched no row: it was changed or deleted since it was loaded";
  return fmt::format("{} matched {} rows, not 1: its key does not pick out one row", String(Kind), Rows);
}

std::string CommitError::Text() const {
  std::string where = Index >= 0 ? fmt::format("statement {} of {}", Index + 1, Of) : SQL;
  return "commit failed at " + where + ": " + Err.Message();
}

bool isServerError(const Error& err) {
  return As<driver::ServerError>(err) != nullptr || Is(err, session::ErrTxFailed);
}

Status Set::Commit(const Context& ctx, session::Session& s, const PlanOptions& o) const {
  auto dialect = s.Dialect();
  auto plan = Plan(*dialect, o);
  if (!plan) return Fail(plan.error());
  auto preview = Preview(*dialect, o);
  if (!preview) return Fail(preview.error());
  const int of = static_cast<int>(Changes.size());

  // On MySQL and MariaDB a structure change commits whatever the
  // transaction holds and cannot itself be rolled back: it runs on its own,
  // and a commit that would also need a transaction for other changes is
  // refused before anything is sent.
  std::vector<size_t> outside, inTx;
  bool implicit = false;
  for (size_t i = 0; i < Changes.size(); i++) {
    bool alone = implicitCommit(*dialect, Changes[i]);
    implicit = implicit || alone;
    (Changes[i].Outside || alone ? outside : inTx).push_back(i);
  }
  if (implicit && !inTx.empty()) return Fail(ErrImplicitCommit);

  bool allAI = !Changes.empty(), allDDL = !Changes.empty();
  for (const auto& c : Changes) {
    allAI = allAI && c.FromAI;
    allDDL = allDDL && c.Kind == ChangeKind::DDL;
  }
  querylog::Source source = allAI ? querylog::Source::AI : allDDL ? querylog::Source::Structure : querylog::Source::Grid;

  std::vector<std::string> applied;
  const bool mysql = dialect->Flavor() == sqltext::FlavorMySQL;
  if (!inTx.empty() || outside.empty()) {
    auto tx = [&]() -> Result<std::unique_ptr<session::Tx>> {
      Limited begin(ctx, s);
      auto t = s.Begin(begin.ctx(), {.ReadOnly = false, .Source = source});
      if (!t) return Fail(begin.failed(t.error()));
      return t;
    }();
    if (!tx) return Fail(commitError({.Index = -1, .Of = of, .SQL = "BEGIN", .Err = tx.error()}));
    for (size_t i : inTx) {
      const Change& c = Changes[i];
      std::optional<Error> failed;
      // An assistant change may hold several statements: they run one at a
      // time, in order, inside the same transaction.
      Result<driver::ExecResult> r = Fail("changeset: nothing to run");
      for (auto& one : statementsOf(*dialect, c, (*plan)[i])) {
        // A structure change may take long on a big table: it ends with the
        // caller's cancel, not at a limit.
        if (wantRows(c.Kind) == 1) {
          Limited row(ctx, s);
          r = (*tx)->Exec(row.ctx(), one);
          if (!r) r = Fail(row.failed(r.error()));
        } else {
          r = (*tx)->Exec(ctx, one);
        }
        if (!r) break;
      }
      if (!r) {
        failed = r.error();
      } else if (wantRows(c.Kind) == 1 && r->RowsAffected != 1) {
        RowCountError rc{c.Kind, r->RowsAffected};
        failed = Error::WithPayload(rc.Text(), rc);
      }
      if (!failed) {
        // Something the guard above did not know (a procedure that changes
        // structure, say) may have made MySQL commit on its own: the
        // changes so far are then committed, and what follows would run
        // outside any transaction. Stop and say so.
        if (mysql && s.TxStatus() == driver::TxStatus::Idle && i != inTx.back()) {
          for (size_t j : inTx) {
            applied.push_back(Changes[j].ID);
            if (j == i) break;
          }
          Limited end(Context::Background(), s);
          (void)(*tx)->Rollback(end.ctx());  // nothing left to roll back; ends the session's transaction
          return Fail(commitError({.Index = static_cast<int>(i), .Of = of, .SQL = (*preview)[i],
                                   .Err = ErrCommittedEarly, .Applied = applied}));
        }
        continue;
      }
      Limited end(Context::Background(), s);
      auto rb = (*tx)->Rollback(end.ctx());
      Error cause = *failed;
      if (!rb) {
        Error second = Error::Wrapping(rb.error(), "and ROLLBACK failed: " + rb.error().Message());
        cause = Error::Joining({*failed, second}, failed->Message() + "\n" + second.Message());
      }
      return Fail(commitError({.Index = static_cast<int>(i), .Of = of, .SQL = (*preview)[i], .Err = cause}));
    }
    Limited end(Context::Background(), s);
    if (auto st = (*tx)->Commit(end.ctx()); !st) {
      CommitError ce{.Index = -1, .Of = of, .SQL = "COMMIT", .Err = end.failed(st.error())};
      if (s.TxStatus() != driver::TxStatus::Idle) {
        auto rb = s.Exec(end.ctx(), {"ROLLBACK", {}, source, nullptr});
        ce.Unknown = !rb.has_value();
      } else {
        ce.Unknown = end.ctx().Done() || !isServerError(st.error());
      }
      return Fail(commitError(std::move(ce)));
    }
    for (size_t i : inTx) applied.push_back(Changes[i].ID);
  }
  for (size_t i : outside) {
    auto r = s.Exec(ctx, (*plan)[i]);
    if (!r)
      return Fail(commitError(
          {.Index = static_cast<int>(i), .Of = of, .SQL = (*preview)[i], .Err = r.error(), .Applied = applied}));
    applied.push_back(Changes[i].ID);
  }
  return Ok();
}

}  // namespace bexlune::changeset
