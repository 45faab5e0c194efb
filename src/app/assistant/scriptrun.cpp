/*
 * Runs the assistant's scripts and puts their outcome into words. A run stores a result marked as
 * running under the block's query number, hands the code to the script engine on a task, and fills
 * in that same result at the end. Statements the script sends pass a check for one reading
 * statement before they reach the connection. Progress and completion find the result again
 * through weak references and are dropped once another result has taken its number. The text
 * functions turn a finished result into a short label or a report for the model.
 */
#include "app/assistant/scriptrun.h"

#include <fmt/format.h>

#include "app/assistant/ai.h"
#include "app/hub/hub.h"
#include "app/assistant/assistant.h"
#include "app/hub/connection.h"
#include "app/diagnostics/logdock.h"
#include "base/text.h"
#include "sqltext/classify.h"
#include "sqltext/lex.h"

namespace bexlune::app {

namespace {

// Just 1 takes the singular, so zero reads "0 queries".
std::string phrase(int64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return "1 " + std::string(one);
  return Group(n) + " " + std::string(many);
}

std::string fenced(std::string_view lang, std::string_view text) {
  return "```" + std::string(lang) + "\n" + std::string(text) + "\n```";
}

}  // namespace

std::string queriesPhrase(int64_t n) { return phrase(n, "query", "queries"); }
std::string callsPhrase(int64_t n) { return phrase(n, "call", "calls"); }
std::string rowsPhrase(int64_t n) { return phrase(n, "row", "rows"); }
std::string columnsPhrase(int64_t n) { return phrase(n, "column", "columns"); }

// A script passes whatever its code says, because its statements are checked one by one in
// scriptStatement while it runs. A sql block has no such later check here, so its code is judged
// now.
bool readsOnly(const conn::Engine& engine, const ai::Block& block) {
  if (block.IsScript()) return true;
  if (block.Lang == "sql") return AIBlockReads(engine, block.Code);
  return false;
}

Result<std::string> scriptStatement(const conn::Engine& engine, std::string_view text) {
  sqltext::Flavor fl = flavorOf(engine);
  std::string_view sql = TrimSpace(text);
  int count = 0;
  for (const auto& st : sqltext::Split(fl, sql)) {
    std::string_view one = sql.substr(static_cast<size_t>(st.start), static_cast<size_t>(st.end - st.start));
    // Pieces without a statement, such as those left by ";;" or a trailing comment, don't count:
    // "SELECT 1; -- done" is one statement.
    if (sqltext::Classify(fl, one) != sqltext::ClassEmpty) ++count;
  }
  if (count == 0) return std::unexpected(Error("query_select was given no statement"));
  if (count > 1) return std::unexpected(Errorf("query_select runs one statement at a time; it was given {}", count));
  // Checked after the count, so two statements get the message about their number even when one of
  // them also writes.
  if (!AIBlockReads(engine, sql))
    return std::unexpected(
        Error("query_select only runs statements that read (SELECT, WITH, SHOW, EXPLAIN without ANALYZE); a change "
              "goes in a sql block, for the person to review"));
  size_t end = sql.size();
  // Stops at the first other character from the end, so "SELECT 1;;" becomes "SELECT 1" but
  // "SELECT 1; -- done" keeps its semicolon.
  while (end > 0 && (sql[end - 1] == ';' || sql[end - 1] == ' ' || sql[end - 1] == '\t' || sql[end - 1] == '\n'))
    --end;
  return std::string(sql.substr(0, end));
}

jsrun::QueryFunc scriptQuery(std::shared_ptr<Connection> c, const conn::Engine& engine) {
  // The function owns a share of the connection and its own copy of the engine, since it is called
  // long after scriptQuery has returned.
  return [c = std::move(c), engine](const Context& ctx, const std::string& text) -> Result<jsrun::QueryRows> {
    auto sql = scriptStatement(engine, text);
    if (!sql) return std::unexpected(sql.error());
    // Reads up to ScriptQueryRows rows, far more than the ScriptRows a script may return, so that
    // a script can condense a large result.
    auto r = readAI(*c, ctx, *sql, ScriptQueryRows);
    if (!r) return std::unexpected(r.error());
    return jsrun::QueryRows{std::move(r->Columns), std::move(r->Rows), r->Truncated};
  };
}

// The error is looked at first, then None: without these checks a failed or empty run would be
// labelled as "0 rows".
std::string scriptPart(const AIResult& r) {
  if (r.Err) return fmt::format("{} failed", r.Query);
  if (r.None) return fmt::format("{}: a script that returned nothing", r.Query);
  std::string s = fmt::format("{}: {}, {} from a script", r.Query, rowsPhrase(static_cast<int64_t>(r.Rows.size())),
                              columnsPhrase(static_cast<int64_t>(r.Columns.size())));
  if (r.Truncated) s += fmt::format(" (the first {})", ScriptRows);
  return s;
}

std::string scriptShare(const AIResult& r) {
  if (r.Err) return scriptFailure(r);
  if (r.None) return fmt::format("Script {} ran ({}) and returned nothing.", r.Query, queriesPhrase(r.Queries));
  return fmt::format("Output of script {} (it ran {}):\n{}", r.Query, queriesPhrase(r.Queries), rowsTable(r));
}

std::string scriptFailure(const AIResult& r) {
  std::string msg = r.Err ? r.Err->Message() : std::string();
  // Null for errors that don't come from the script itself, such as a cancel; those get the short
  // text without advice to correct the script.
  const jsrun::ScriptError* se = r.Err ? As<jsrun::ScriptError>(*r.Err) : nullptr;
  std::vector<std::string> lines;
  if (!se) {
    lines = {fmt::format("Script {} failed.", r.Query), "It said:", fenced("", msg)};
    return Join(lines, "\n");
  }
  // Query is the number of the failing query_select call, counted from 1; 0 means that the script
  // failed outside a call.
  if (se->Query > 0) {
    std::string first = fmt::format("Script {} failed", r.Query);
    if (se->Line > 0) first += fmt::format(" at line {}", se->Line);
    first += fmt::format(": the statement of query_select call {} failed", se->Query);
    // With call 3 failing this says "the 2 calls before it ran"; for the first call there is
    // nothing to say.
    if (se->Query > 1) first += fmt::format(" (the {} before it ran)", callsPhrase(se->Query - 1));
    first += ".";
    lines = {first,
             "The statement, as it was sent:",
             fenced("sql", cutText(TrimSpace(se->SQL), 4000)),
             "It failed with:",
             fenced("", se->Message),
             "The rest of the script did not run. Correct this statement (or catch its error in the script) and "
             "send the whole script again."};
    return Join(lines, "\n");
  }
  std::string last;
  if (se->Queries > 0) last = callsPhrase(se->Queries) + " of query_select had run by then. ";
  last += "Correct the script and send the whole script again.";
  // Text() already carries the error's name and line, so the first line leaves the line out.
  lines = {fmt::format("Script {} failed.", r.Query), "It said:", fenced("", se->Text()), last};
  return Join(lines, "\n");
}

// ---- Running a script ----

void AI::runAIScript(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m,
                      const ai::Block& block, std::function<void(std::optional<Error>)> done) {
  if (!oc || !m) return;
  // One run at a time per query number: a second start leaves the running result alone, and its
  // done is not called.
  if (auto old = m->Result(block.Query); old && old->Running) return;
  if (!oc->Conn) return;
  // Derived from the root, so Close ends a script still running.
  auto [ctx, cancel] = WithCancel(app_.BackgroundCtx());
  auto r = std::make_shared<AIResult>();
  r->Query = block.Query;
  r->SQL = block.Code;
  r->Script = true;
  r->Running = true;
  r->cancel = cancel;
  r->At = std::chrono::system_clock::now();
  // Takes the place of an earlier finished result. From here on, callbacks tied to the replaced
  // one no longer match and do nothing.
  m->results[block.Query] = r;
  if (oc->ai) oc->ai->changed();

  // Weak, so that a run in progress doesn't keep a closed connection's state or a removed message
  // alive.
  std::weak_ptr<OpenConn> woc = oc;
  std::weak_ptr<ChatMessage> wm = m;
  std::weak_ptr<AIResult> wr = r;
  int n = block.Query;
  // The result still under its number and still running, and the assistant
  // to bump; nulls otherwise.
  auto current = [woc, wm, wr, n]() -> std::pair<std::shared_ptr<AIResult>, std::shared_ptr<OpenConn>> {
    auto oc = woc.lock();
    auto m = wm.lock();
    auto r = wr.lock();
    if (!oc || !m || !r) return {};
    if (m->Result(n) != r) return {};
    return {r, oc};
  };
  jsrun::Options opt;
  // Unlike the weak references above, this holds the connection itself for as long as the engine
  // may still call it.
  opt.Query = scriptQuery(oc->Conn, oc->Profile.Engine);
  opt.MaxRows = ScriptRows;
  // Called on the script's task: only the Poster is touched there.
  opt.OnProgress = [win = &app_.Win(), alive = std::weak_ptr<bool>(app_.Alive()), current](const jsrun::Progress& p) {
    win->Update([alive, current, p] {
      // Tested before the rest, as the update may arrive after the application object has gone.
      if (!alive.lock()) return;
      auto [r, oc] = current();
      // A late update must not put a statement back into Current after the run has ended.
      if (!r || !r->Running) return;
      r->Queries = p.Queries;
      r->Current = p.SQL;
      if (oc->ai) oc->ai->changed();
    });
  };
  app_.Do<jsrun::Output>(
      ctx,
      [code = block.Code, opt = std::move(opt)](const Context& c) -> Outcome<jsrun::Output> {
        return jsrun::Run(c, code, opt);
      },
      [current, cancel, done = std::move(done)](jsrun::Output out, std::optional<Error> err) {
        // Releases the context however the run ended, even when its result is no longer wanted.
        cancel();
        auto [r, oc] = current();
        // When the result was replaced or its owners are gone, done is not called either.
        if (!r) return;
        r->Running = false;
        r->Current.clear();
        r->Err = err;
        if (err) {
          // The script's error knows the final count. Other errors, such as a cancel, leave the
          // count from the last progress update.
          if (const auto* se = As<jsrun::ScriptError>(*err)) r->Queries = se->Queries;
        } else {
          r->Columns = std::move(out.Columns);
          r->Rows = std::move(out.Rows);
          r->Truncated = out.Truncated;
          r->Took = out.Took;
          r->Queries = out.Queries;
          r->None = out.None;
        }
        if (oc->ai) oc->ai->changed();
        // Last, so that the caller finds the result complete and no longer running.
        if (done) done(err);
      });
}

}  // namespace bexlune::app
