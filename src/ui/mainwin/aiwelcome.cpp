// The welcome of an empty chat: a title naming the database, a subtitle,
// and up to five starters fitted to what the user is doing.

#include "app/assistant/ai.h"
#include "app/hub/openconn.h"
#include "base/text.h"
#include "ui/mainwin/aipanel.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

namespace {

// These numbers are handed to RunAIAction as they are, so they must stay in step with the actions
// it knows.
constexpr int kExplain = 0, kFix = 1, kOptimise = 2, kDescribe = 3, kExplore = 4;
constexpr std::string_view kWriteSQL = "Write SQL from a description";

std::string lower(std::string_view s) { return ToLowerASCII(s); }

}  // namespace

// Picks the column for a chart over time: the first date or time column whose name speaks of
// creation, else the first date or time column, else an empty string, also for a null table. With
// updated_at and then created_at, both timestamps, the answer is created_at.
std::string aiTimeColumn(const driver::Table* t) {
  if (!t) return {};
  const driver::TableColumn* first = nullptr;
  for (const auto& c : t->Columns) {
    std::string type = lower(c.Type);
    // Types are matched by substring, so "timestamp" and "datetime" both pass. The interval test
    // only matters for a type whose text also holds "date" or "time", since a plain "interval" has
    // already failed the first part.
    if ((type.find("date") == std::string::npos && type.find("time") == std::string::npos) ||
        type.find("interval") != std::string::npos)
      continue;
    std::string name = lower(c.Name);
    for (std::string_view w : {"creat", "insert", "added"}) {
      if (name.find(w) != std::string::npos) return c.Name;
    }
    // Only a fallback: the loop goes on, as a later column may still have a creation name.
    if (!first) first = &c;
  }
  return first ? first->Name : std::string();
}

// Without a newline, find gives npos and substr returns the whole text.
std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// True only when the rules are known to be blank. Rules still loading, or whose loading failed,
// give false, so the welcome does not offer to write rules in place of ones it has not read.
bool noRules(const app::OpenConn& oc, const app::Assistant& as) {
  return oc.State == app::ConnOpen && oc.Conn && as.RulesLoaded() && !as.RulesErr() &&
         TrimSpace(as.Rules()).empty();
}

// Gathers what the starters depend on. `seen` is kept by the caller between frames and is updated
// here.
starterFacts starterFactsOf(const app::OpenConn& oc, const app::Assistant& as, aiView::statementSeen& seen) {
  starterFacts f;
  f.label = databaseLabel(oc);
  f.open = oc.State == app::ConnOpen && oc.Conn != nullptr;
  f.noRules = noRules(oc, as);
  f.tab = oc.ContextTab();
  if (f.tab && f.tab->Kind == app::TabQuery) {
    f.lastError = oc.LastError();
    const app::EditorState& ed = f.tab->Editor;
    // ActiveStatement is asked again only when the tab, the text's version or size, or the
    // selection has changed; otherwise the last answer is reused, because this runs whenever the
    // welcome is drawn.
    if (seen.tab != f.tab->ID || seen.version != ed.Version || seen.size != ed.Text.size() ||
        seen.from != ed.SelStart || seen.to != ed.SelEnd) {
      seen = {f.tab->ID, ed.Version, ed.Text.size(), ed.SelStart, ed.SelEnd, !oc.ActiveStatement().empty()};
    }
    f.statement = seen.has;
  }
  if (f.tab && f.tab->Kind == app::TabTable && oc.schema) f.table = oc.schema->Table(f.tab->Table);
  return f;
}

std::vector<aiStarter> aiStarterList(const starterFacts& f, const starterActions& act) {
  std::vector<aiStarter> out;
  // Both helpers copy the callback and its argument into the closure, so a starter does not depend
  // on `f` or `act` staying alive.
  auto asking = [&](std::string q) { return [ask = act.ask, q = std::move(q)] { ask(q); }; };
  auto running = [&](int n) { return [run = act.action, n] { run(n); }; };
  const app::Tab* t = f.tab.get();
  bool query = t && t->Kind == app::TabQuery;
  bool fix = false;
  if (query && f.lastError) {
    out.push_back({{"Fix the last error", firstLine(f.lastError->second), "alert", true}, running(kFix)});
    fix = true;
  }
  if (query && f.statement) {
    out.push_back({{"Explain the query in " + t->Name(), "Step by step, in plain words", "info"}, running(kExplain)});
    // Explaining works from the text alone, but a plan needs an open connection.
    if (f.open) {
      out.push_back(
          {{"Optimise with EXPLAIN", "Read the plan, suggest indexes or rewrites", "chart"}, running(kOptimise)});
    }
  }
  if (t && t->Kind == app::TabTable) {
    const std::string& n = t->Table.Name;
    std::string q = t->Table.String();
    out.push_back({{"Describe " + n, "What it holds, its keys and joins", "table"}, running(kDescribe)});
    // Without a loaded table the column name is empty, and the chart starter is left out.
    if (std::string c = aiTimeColumn(f.table); f.table && !c.empty()) {
      out.push_back({{"Chart " + n + " over time", "Rows per month by " + c, "chart"},
                     asking("Chart the number of rows in " + q + " per month by " + c + ", over the last 12 months.")});
    }
    out.push_back({{"Check data quality", "NULLs, duplicates and odd values", "check"},
                   asking("Check " + q +
                          " for data quality problems: NULLs in columns that should have values, duplicate keys or "
                          "rows, and values out of the usual range. Write the queries that find them.")});
    out.push_back({{"Find related tables", "What " + n + " joins to, and how", "link"},
                   asking("Which tables does " + q + " relate to, and how do I join them? Write an example query.")});
  }
  out.push_back({{"Tour the database", "Its main tables and how they connect", "db"},
                 asking("Give me a tour of " + f.label + ": the main tables, what each holds, and how they connect.")});
  aiStarter write{{std::string(kWriteSQL), "Say what you want in plain words", "edit"}, act.focus};
  // Leaves room for the writing starter within four. A table with a time column has five by now,
  // so Describe, Chart and Check data quality stay; three starters would fit as they are.
  if (out.size() + 1 > 4) {
    out.resize(3);
  }
  out.push_back(std::move(write));
  if (f.noRules) {
    aiStarter explore{{"Explore " + f.label + " and write its rules",
                       "It reads the schema and the data, then proposes them", "book"},
                      act.explore};
    // Added after the cut so that it cannot be dropped, which makes five the most. It leads the
    // list, except that fixing an error stays first.
    out.insert(out.begin() + (fix ? 1 : 0), std::move(explore));
  }
  return out;
}

void AssistantPart::aiStarters(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, aiView& av, bool wide) {
  if (!a) return;
  auto& as = ai().Assistant(oc);
  starterFacts facts = starterFactsOf(*oc, as, av.statement);
  const std::string& label = facts.label;
  std::string title = "What do you want to know about " + label + "?";
  std::string subtitle = facts.noRules ? "It knows the schema, not yet what the data means. Let it learn " + label +
                                             " first, or ask in plain words."
                                       : "Ask in plain words, or start with one of these.";
  starterActions act{
      .ask = [this, oc](std::string q) { ai().AskAI(oc, q); },
      .action = [this, oc](int n) { ai().RunAIAction(oc, n); },
      .focus = [&av] { av.prompt.Focus(); },
      .explore = [this, oc] { exploreForRules(oc); },
  };
  auto list = aiStarterList(facts, act);
  std::vector<panes::AIStarter> items;
  items.reserve(list.size());
  for (const auto& s : list) items.push_back(s.item);
  auto box = f.Column().Key("starters");
  int chosen = panes::AIStarters(f, box, title, subtitle, items, wide);
  into.Add(box);
  // `items` was filled in the order of `list`, so the index fits both. A negative index means
  // nothing was chosen.
  if (chosen >= 0 && list[size_t(chosen)].do_) list[size_t(chosen)].do_();
}

void AssistantPart::exploreForRules(const std::shared_ptr<app::OpenConn>& oc) {
  if (!a) return;
  ai().RunAIAction(oc, kExplore);
  // Mode 0 is the manual one, where the queries of a reply wait for the user, so exploring would
  // seem to stall without this hint.
  if (runModeIndex(ai().AIRunMode()) == 0) {
    Toast("Run queries is Manual: press Run the queries and continue under each reply, or choose Auto: reads.");
  }
}

}  // namespace bexlune::ui::mainwin
