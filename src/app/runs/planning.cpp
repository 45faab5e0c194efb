// What a run runs: the statement at the caret, the statements of a
// selection or of the whole text, the refusals, and the confirmation of
// writes that would commit at once.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "app/hub/hub.h"
#include "app/hub/connection.h"
#include "app/runs/runs.h"
#include "base/text.h"
#include "sqltext/classify.h"

namespace bexlune::app {

namespace {

// Shared by plan, PlanRun and PlanExplain, so a tab that can't run and a text of blanks and
// comments get the same refusal.
const char* const kNothing = "Nothing to run: write a statement in the editor first.";

// One span of a split with its trimmed statement (empty when none).
struct span {
  // The raw range between separators, in offsets into the whole text; its end is where the ";"
  // stands, which pickAt and endsLine rely on. start and end below hold the trimmed statement
  // inside it.
  sqltext::Statement split;
  int64_t start = 0;
  int64_t end = 0;
  bool has() const { return end > start; }
};

// The spans of text[from, to) split on their own, each trimmed, with
// offsets into text. One lex of the range serves every span.
std::vector<span> spansIn(sqltext::Flavor f, std::string_view text, int64_t from, int64_t to) {
  // The caller must pass from <= to, both within text: the casts would turn a negative length into
  // a huge one, and substr throws when from lies past the end.
  std::string_view part = text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  auto splits = sqltext::Split(f, part);
  // Split and Lex both see only the part, so their offsets compare directly; from is added only
  // when a result is stored.
  auto toks = sqltext::Lex(f, part);
  std::vector<span> out;
  out.reserve(splits.size());
  size_t t = 0;
  for (const auto& s : splits) {
    // Starts out empty at the split's own end, so a span of blanks and comments keeps has() false
    // and still holds its place for pickAt.
    span sp{{s.start + from, s.end + from}, s.end + from, s.end + from};
    while (t < toks.size() && toks[t].end <= s.start) ++t;
    // t only moves forward, as the splits come in text order, so the tokens are walked about once
    // for the whole range. The search for the first significant token uses its own index, because
    // an empty span must not consume tokens of the next one.
    size_t first = t;
    while (first < toks.size() && toks[first].start < s.end && !sqltext::Significant(toks[first].kind)) ++first;
    if (first < toks.size() && toks[first].start < s.end) {
      size_t last = first;
      while (last + 1 < toks.size() && toks[last + 1].end <= s.end) ++last;
      // Trailing whitespace goes; a trailing comment stays.
      int64_t end = s.end;
      // Only the last token is looked at: blanks at the very end are cut, while a comment before
      // them stays in the statement.
      if (toks[last].kind == sqltext::KindSpace && toks[last].end == s.end) end = toks[last].start;
      sp.start = toks[first].start + from;
      sp.end = end + from;
    }
    out.push_back(sp);
  }
  return out;
}

// Expects an already trimmed range. The statement is copied byte for byte and keeps its start, so
// an offset in sql plus start is an offset in the text. Transaction verbs don't count as writes,
// whatever Classify says of them, which keeps BEGIN and COMMIT out of the count confirmWrites
// shows.
planned plannedFrom(sqltext::Flavor f, std::string_view text, int64_t start, int64_t end) {
  planned p;
  p.start = start;
  p.sql = std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  p.writes = sqltext::Classify(f, p.sql) == sqltext::ClassWrite && !txVerb(sqltext::Verb(f, p.sql));
  return p;
}

// Whether the line around offset holds only whitespace. pickAt uses it to send a caret resting on
// an empty line back to the statement before.
bool blankLine(std::string_view text, int64_t offset) {
  size_t at = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(text.size())));
  size_t b = 0;
  // At offset 0, at - 1 would wrap round and search the whole text. Elsewhere the search starts
  // one before the caret, so a caret in front of a newline belongs to the line it ends: in "a\nb",
  // offset 1 is on the line "a" and offset 2 on "b".
  if (at > 0) {
    size_t nl = text.rfind('\n', at - 1);
    b = nl == std::string_view::npos ? 0 : nl + 1;
  }
  size_t e = text.find('\n', at);
  if (e == std::string_view::npos) e = text.size();
  for (size_t i = b; i < e; ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Whether a caret at offset, before the statement of span idx, sits after
// the ";" of the span before on the same line, with nothing but blanks or
// comments from there to the line's end: the caret where typing a statement
// leaves it, which points at that statement and not at the next line's.
template <typename End>
bool endsLine(End splitEnd, int idx, int64_t nextStart, std::string_view text, int64_t offset) {
  // The first span has no ";" before it to sit behind.
  if (idx == 0) return false;
  const auto semi = static_cast<size_t>(splitEnd(static_cast<size_t>(idx - 1)));
  const auto at = static_cast<size_t>(offset);
  // A newline between that ";" and the caret means the caret has already left the line.
  if (semi >= at || text.substr(semi, at - semi).find('\n') != std::string_view::npos) return false;
  // pickAt calls this only with the caret before nextStart, so the length is positive. In "SELECT
  // 1;\nSELECT 2;" with the caret at 9, the ";" is at 8 and the next statement at 10; the newline
  // between 9 and 10 makes the caret belong to SELECT 1. A newline inside a comment counts as
  // well.
  return text.substr(at, static_cast<size_t>(nextStart) - at).find('\n') != std::string_view::npos;
}

// The index, among n split spans, of the statement a caret at offset runs;
// -1 for none. splitEnd(i) is where span i ends, has(i) whether it holds a
// statement and start(i) where that statement starts.
template <typename End, typename Has, typename Start>
int pickAt(size_t n, End splitEnd, Has has, Start start, std::string_view text, int64_t offset) {
  if (n == 0) return -1;
  // The last span stands when the caret is past the end of the last split.
  int idx = static_cast<int>(n) - 1;
  // Ends ascend, so the first one not before the caret is the caret's span. A caret directly in
  // front of a ";" equals that end and stays with the statement it closes.
  for (size_t i = 0; i < n; ++i)
    if (splitEnd(i) >= offset) {
      idx = static_cast<int>(i);
      break;
    }
  const auto at = static_cast<size_t>(idx);
  // The order matters: start is asked only after has, since RunTarget trims a span on that call. A
  // caret before the statement still picks it, unless it rests on a blank line or trails the
  // statement before.
  if (has(at) && (offset >= start(at) || (!blankLine(text, offset) && !endsLine(splitEnd, idx, start(at), text, offset))))
    return idx;
  // The nearest statement before wins, then the caret's own span, then the first one after. With a
  // caret on the blank line above the only statement, nothing lies before, so the second choice
  // runs it.
  for (int i = idx - 1; i >= 0; --i)
    if (has(static_cast<size_t>(i))) return i;
  if (has(at)) return idx;
  for (size_t i = at + 1; i < n; ++i)
    if (has(i)) return static_cast<int>(i);
  return -1;
}

// Feeds planning's spans to the shared rule; RunTarget feeds its cached ones to the same template,
// so the hint and the run choose alike.
int pickAt(const std::vector<span>& spans, std::string_view text, int64_t offset) {
  return pickAt(
      spans.size(), [&](size_t i) { return spans[i].split.end; }, [&](size_t i) { return spans[i].has(); },
      [&](size_t i) { return spans[i].start; }, text, offset);
}

// Counts the newlines before offset, so lines are zero-based. Offsets outside the text are
// clamped, and a search of length zero ends the loop.
int lineOf(std::string_view text, int64_t offset) {
  const char* p = text.data();
  const char* end = p + std::clamp<int64_t>(offset, 0, static_cast<int64_t>(text.size()));
  int n = 0;
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
    ++n;
    ++p;
  }
  return n;
}

std::string countPhrase(size_t w) { return w == 1 ? "1 write" : fmt::format("{} writes", w); }

// No value means the run may start without asking. It asks only when there are writes, the
// connection is tagged production or in safe mode, and no transaction would hold them.
std::optional<Confirm> confirmWrites(const OpenConn& oc, const std::vector<planned>& stmts) {
  size_t w = std::count_if(stmts.begin(), stmts.end(), [](const planned& p) { return p.writes; });
  if (w == 0) return std::nullopt;
  const bool prod = oc.Profile.Env == conn::EnvProduction;
  if (!prod && !oc.Profile.SafeMode) return std::nullopt;
  // With manual commit on, or a transaction already open or failed, the statements don't commit
  // one by one, so the warning below would be untrue.
  if (oc.ManualCommit() || Runs::Of(oc).tx.Status != driver::TxStatus::Idle) return std::nullopt;
  const std::string& name = oc.Profile.Name;
  const std::string writes = countPhrase(w);
  Confirm c;
  c.Title = "Run " + writes + " on " + name + " without a transaction?";
  c.Message = (prod ? name + " is tagged production." : name + " is in safe mode.") +
              " Manual commit is off, so each statement is committed as it runs and cannot be rolled back. "
              "Turn manual commit on to run them in a transaction you commit yourself.";
  c.Button = "Run " + writes;
  return c;
}

// The refusal of a plan whose statements hold a NUL character, which a
// server or its client library would take for the statement's end: what
// ran would be less than what the editor shows. Named by the place in the
// editor's text; the session refuses such a text too, whatever road it
// came by.
std::optional<std::string> nulRefusal(const RunPlan& p) {
  for (const planned& st : p.stmts) {
    const size_t in = st.sql.find('\0');
    if (in == std::string::npos) continue;
    // Adding the two offsets works because sql is a verbatim copy starting at st.start in p.text;
    // a plan must therefore carry the text its statements were cut from.
    const auto at = static_cast<size_t>(st.start) + in;
    std::string_view head = std::string_view(p.text).substr(0, std::min(at, p.text.size()));
    const auto nl = head.rfind('\n');
    const size_t line = 1 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    const size_t column = 1 + CountCodePoints(nl == std::string_view::npos ? head : head.substr(nl + 1));
    return fmt::format("Not run: the statement holds a NUL character (U+0000) at line {}, column {} (byte offset {}), "
                       "where the server would cut it short. Remove it and run again.",
                       line, column, at);
  }
  return std::nullopt;
}

}  // namespace

// Compares exactly, so the verb must come in upper case, as sqltext::Verb gives it. TRUNCATE isn't
// listed: it empties a table and leaves its structure.
bool ChangesStructure(std::string_view verb) {
  static const char* const verbs[] = {"CREATE", "ALTER", "DROP", "RENAME", "COMMENT"};
  for (const char* t : verbs)
    if (verb == t) return true;
  return false;
}

// Looks at the verb alone, in upper case. The savepoint verbs are here too, so plannedFrom leaves
// them out of the writes.
bool txVerb(std::string_view v) {
  static const char* const verbs[] = {"END", "ABORT", "BEGIN", "START", "COMMIT", "RELEASE", "ROLLBACK", "SAVEPOINT"};
  for (const char* t : verbs)
    if (v == t) return true;
  return false;
}

// Whether a split span holds a statement, as Trim would tell, without
// lexing it unless it opens with a block comment: whitespace and line
// comments are skipped by hand.
bool holdsStatement(sqltext::Flavor f, std::string_view text, sqltext::Statement sp) {
  // Only ASCII blanks; the bytes of a no-break space count as statement text.
  const auto space = [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); };
  const auto e = static_cast<size_t>(sp.end);
  size_t i = static_cast<size_t>(sp.start);
  for (;;) {
    while (i < e && space(static_cast<unsigned char>(text[i]))) ++i;
    if (i == e) return false;
    const char c = text[i];
    size_t body = 0;  // where a line comment's text starts, 0 when none
    // MySQL takes "--" as a comment only before whitespace or the end, so "--x" is statement text
    // there and a comment in the other flavors.
    if (c == '-' && i + 1 < e && text[i + 1] == '-' &&
        (f != sqltext::FlavorMySQL || i + 2 == e || space(static_cast<unsigned char>(text[i + 2]))))
      body = i + 2;
    else if (c == '#' && f == sqltext::FlavorMySQL)
      body = i + 1;
    else if (c == '/' && i + 1 < e && text[i + 1] == '*') {
      // Where a block comment ends is the lexer's matter, so Trim decides for the whole span.
      const auto t = sqltext::Trim(f, text, sp);
      return t.end > t.start;
    } else
      return true;
    const size_t nl = text.find('\n', body);
    // The search may run past the span, hence the second test: a comment reaching the span's end
    // leaves no statement.
    if (nl == std::string_view::npos || nl >= e) return false;
    i = nl;
  }
}

// For a single span of a split; no value when trimming leaves nothing.
std::optional<planned> plannedOf(sqltext::Flavor f, std::string_view text, sqltext::Statement s) {
  auto t = sqltext::Trim(f, text, s);
  if (t.end <= t.start) return std::nullopt;
  return plannedFrom(f, text, t.start, t.end);
}

// Splits the range on its own, so a selection cut through a statement yields just the selected
// part. Spans without a statement are dropped.
std::vector<planned> statementsIn(sqltext::Flavor f, std::string_view text, int64_t from, int64_t to) {
  std::vector<planned> out;
  for (const auto& s : spansIn(f, text, from, to))
    if (s.has()) out.push_back(plannedFrom(f, text, s.start, s.end));
  return out;
}

// Takes an offset as it comes and clamps it before picking.
std::optional<planned> statementAt(sqltext::Flavor f, std::string_view text, int64_t offset) {
  auto spans = spansIn(f, text, 0, static_cast<int64_t>(text.size()));
  int i = pickAt(spans, text, std::clamp<int64_t>(offset, 0, static_cast<int64_t>(text.size())));
  if (i < 0) return std::nullopt;
  return plannedFrom(f, text, spans[static_cast<size_t>(i)].start, spans[static_cast<size_t>(i)].end);
}

// ---------------------------------------------------------------------------

Result<RunPlan> Runs::plan(const std::shared_ptr<Tab>& tab, std::shared_ptr<OpenConn>& oc) {
  // oc is handed back for the callers' confirmWrites, and is set even when the plan is refused.
  oc = app_.connOf(tab);
  if (!oc || tab->Kind != TabKind::Query) return Fail(kNothing);
  if (oc->State != ConnOpen || !oc->Conn) return Fail("Not connected: reconnect to run statements.");
  if (auto busy = oc->WorkBusy(); !busy.empty()) return Fail(busy);
  RunPlan p;
  p.tab = tab;
  p.flavor = flavorOf(oc->Profile.Engine);
  p.prefix = oc->Conn->Dialect()->ExplainPrefix();
  // Text and version are taken together, so the plan keeps the exact text its offsets refer to
  // when the editor moves on.
  p.text = tab->Editor.Text;
  p.version = tab->Editor.Version;
  return p;
}

Result<RunPlan> Runs::PlanRun(const std::shared_ptr<Tab>& tab, bool all) {
  std::shared_ptr<OpenConn> oc;
  auto p = plan(tab, oc);
  if (!p) return p;
  const auto len = static_cast<int64_t>(p->text.size());
  if (all) {
    p->stmts = statementsIn(p->flavor, p->text, 0, len);
  } else {
    // The ends may be stale or reversed: clamping keeps them inside the text, and min and max
    // below put them in order. Equal ends mean a plain caret.
    int64_t a = std::clamp<int64_t>(tab->Editor.SelStart, 0, len);
    int64_t b = std::clamp<int64_t>(tab->Editor.SelEnd, 0, len);
    if (a == b) {
      if (auto s = statementAt(p->flavor, p->text, a)) p->stmts.push_back(std::move(*s));
    } else {
      p->stmts = statementsIn(p->flavor, p->text, std::min(a, b), std::max(a, b));
    }
  }
  if (p->stmts.empty()) return Fail(kNothing);
  if (auto nul = nulRefusal(*p)) return Fail(*nul);
  p->Confirm = confirmWrites(*oc, p->stmts);
  return p;
}

// Plans one statement, the caret's or the first of the selection, and sets no confirmation.
Result<RunPlan> Runs::PlanExplain(const std::shared_ptr<Tab>& tab) {
  std::shared_ptr<OpenConn> oc;
  auto p = plan(tab, oc);
  if (!p) return p;
  const auto len = static_cast<int64_t>(p->text.size());
  int64_t a = std::clamp<int64_t>(tab->Editor.SelStart, 0, len);
  int64_t b = std::clamp<int64_t>(tab->Editor.SelEnd, 0, len);
  std::optional<planned> s;
  if (a == b) {
    s = statementAt(p->flavor, p->text, a);
  } else {
    auto in = statementsIn(p->flavor, p->text, std::min(a, b), std::max(a, b));
    if (!in.empty()) s = std::move(in.front());
  }
  if (!s) return Fail(kNothing);
  // The prefix would be put before a statement that has its own.
  if (sqltext::Verb(p->flavor, s->sql) == "EXPLAIN")
    return Fail("This statement is already an EXPLAIN: run it with Ctrl+\xE2\x86\xB5.");
  p->stmts.push_back(std::move(*s));
  p->explain = true;
  if (auto nul = nulRefusal(*p)) return Fail(*nul);
  return p;
}

Result<RunPlan> Runs::PlanRerun(const std::shared_ptr<Tab>& tab) {
  if (tab && tab->run && !tab->run->Restored && !tab->run->plan.stmts.empty()) {
    std::shared_ptr<OpenConn> oc;
    auto p = plan(tab, oc);
    if (!p) return p;
    const RunPlan& last = tab->run->plan;
    // plan gave the connection's current flavor and prefix but the editor's present text. Text and
    // version go back to the last run's, because the copied statements' starts point into that
    // text.
    p->stmts = last.stmts;
    p->explain = last.explain;
    p->text = last.text;
    p->version = last.version;
    if (auto nul = nulRefusal(*p)) return Fail(*nul);
    if (!p->explain) p->Confirm = confirmWrites(*oc, p->stmts);
    return p;
  }
  return PlanRun(tab, false);
}

// Answers from two caches on the tab: the finished target, good for one version, selection and
// engine, and the split, good for one version and engine. Moving the caret redoes only the first.
std::optional<RunTarget> Runs::RunTarget(const std::shared_ptr<Tab>& tab) {
  auto oc = app_.connOf(tab);
  if (!oc || tab->Kind != TabKind::Query || tab->Editor.Text.empty()) return std::nullopt;
  const EditorState& ed = tab->Editor;
  const std::string engine = oc->Profile.Engine.String();
  const int64_t len = static_cast<int64_t>(ed.Text.size());
  const int64_t a = std::clamp<int64_t>(std::min(ed.SelStart, ed.SelEnd), 0, len);
  const int64_t b = std::clamp<int64_t>(std::max(ed.SelStart, ed.SelEnd), 0, len);
  runTarget& c = Runs::Of(*tab).target;
  if (c.set && c.version == ed.Version && c.selFrom == a && c.selTo == b && c.engine == engine)
    return c.ok ? std::optional(c.t) : std::nullopt;
  c.set = true;
  c.version = ed.Version;
  c.selFrom = a;
  c.selTo = b;
  c.engine = engine;
  // Set before the work, so an early return below is remembered as no target too.
  c.ok = false;
  const auto f = flavorOf(oc->Profile.Engine);
  if (!c.stmtsSet || c.stmtsVersion != ed.Version || c.stmtsEngine != engine) {
    // One split, or after one edit the spans around it split again; which
    // spans hold statements is told without lexing them, and the few
    // spans a target names are trimmed when asked for.
    const bool step = c.stmtsSet && c.stmtsEngine == engine && c.spans.flavor() == f &&
                      ed.LastEdit.Version == ed.Version && c.stmtsVersion + 1 == ed.Version;
    // ch tells which spans were replaced: Removed old ones at Index became Added new ones, and the
    // later ones moved by Delta bytes.
    const auto ch = step ? c.spans.Edit(ed.Text, ed.LastEdit.From, ed.LastEdit.Removed, ed.LastEdit.Added)
                         : c.spans.Reset(f, ed.Text);
    const auto& spans = c.spans.Spans();
    if (!step) {
      c.has.assign(spans.size(), 0);
      c.trimmed.assign(spans.size(), sqltext::Statement{-1, -1});
      c.of = 0;
    } else {
      const auto at = static_cast<ptrdiff_t>(ch.Index);
      const auto gone = static_cast<ptrdiff_t>(ch.Removed);
      // The old marks must be counted out before they are overwritten; the loop further down
      // counts the new ones in. With five statements and two of them replaced, of drops to 3
      // first.
      c.of -= static_cast<int>(std::count(c.has.begin() + at, c.has.begin() + at + gone, 1));
      if (ch.Removed == ch.Added) {
        std::fill(c.trimmed.begin() + at, c.trimmed.begin() + at + gone, sqltext::Statement{-1, -1});
      } else {
        c.has.erase(c.has.begin() + at, c.has.begin() + at + gone);
        c.has.insert(c.has.begin() + at, ch.Added, 0);
        c.trimmed.erase(c.trimmed.begin() + at, c.trimmed.begin() + at + gone);
        c.trimmed.insert(c.trimmed.begin() + at, ch.Added, sqltext::Statement{-1, -1});
      }
      // Trimmed ranges behind the edit stay valid once shifted. A start of -1 marks one not
      // trimmed yet and must stay as it is.
      if (ch.Delta != 0)
        for (size_t k = ch.Index + ch.Added; k < c.trimmed.size(); ++k)
          if (c.trimmed[k].start >= 0) {
            c.trimmed[k].start += ch.Delta;
            c.trimmed[k].end += ch.Delta;
          }
    }
    for (size_t k = ch.Index; k < ch.Index + ch.Added; ++k) {
      c.has[k] = holdsStatement(f, ed.Text, spans[k]);
      c.of += c.has[k];
    }
    c.stmtsSet = true;
    c.stmtsVersion = ed.Version;
    c.stmtsEngine = engine;
  }
  const auto& splits = c.spans.Spans();
  if (c.of == 0) return std::nullopt;
  const auto trimmed = [&](size_t k) {
    if (c.trimmed[k].start < 0) c.trimmed[k] = sqltext::Trim(f, ed.Text, splits[k]);
    return c.trimmed[k];
  };
  app::RunTarget t;
  t.Of = c.of;
  if (a == b) {
    int i = pickAt(
        splits.size(), [&](size_t k) { return splits[k].end; }, [&](size_t k) { return c.has[k] != 0; },
        [&](size_t k) { return trimmed(k).start; }, ed.Text, a);
    if (i < 0) return std::nullopt;
    const auto at = static_cast<size_t>(i);
    // N counts statements from 1, not spans: with marks 1, 0, 1 and i = 2 it is 2.
    t.N = static_cast<int>(std::count(c.has.begin(), c.has.begin() + i + 1, 1));
    t.Count = 1;
    const sqltext::Statement st = trimmed(at);
    t.FirstLine = lineOf(ed.Text, st.start);
    // Counts only the newlines inside the statement. The last character, at end - 1, decides the
    // last line.
    t.LastLine = t.FirstLine + lineOf(std::string_view(ed.Text).substr(static_cast<size_t>(st.start)), st.end - 1 - st.start);
  } else {
    // A selection can cut statements apart, so the cached split of the whole text doesn't fit and
    // the range is split afresh.
    auto in = spansIn(f, ed.Text, a, b);
    const span* first = nullptr;
    const span* last = nullptr;
    int count = 0;
    for (const auto& s : in)
      if (s.has()) {
        if (!first) first = &s;
        last = &s;
        ++count;
      }
    if (count == 0) return std::nullopt;
    t.N = 0;
    t.Count = count;
    t.FirstLine = lineOf(ed.Text, first->start);
    t.LastLine = lineOf(ed.Text, last->end - 1);
  }
  c.t = t;
  c.ok = true;
  return t;
}

}  // namespace bexlune::app
