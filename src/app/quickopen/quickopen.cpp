/*
 * Turns the text typed in the palette into a ranked, grouped list of tabs, tables, functions,
 * snippets, connections or commands, and opens a chosen saved connection. A leading character may
 * switch the scope; then a byte stamp of what the search would read decides whether the last
 * answer still holds. If not, a search collects scored candidates, puts the best in order and
 * builds full items for those alone. Table and function names come from a flat index built once
 * per schema object, and the hits of the last query are kept so that typing on scans fewer names.
 */
#include "app/hub/changes.h"
#include "app/quickopen/quickopen.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/hub/hub.h"
#include "app/workspace/workspace.h"
#include "app/connecting/connecting.h"
#include "app/quickopen/fuzzy.h"
#include "app/picker/picker.h"
#include "app/tabledata/tabledata.h"
#include "base/text.h"

namespace bexlune::app {

// The prefix counts only as the very first byte, before trimming: ">  run all " gives the actions
// scope and "run all", while " >run" keeps def and searches for ">run".
std::pair<QuickScope, std::string> ParseQuick(std::string_view text, QuickScope def) {
  if (!text.empty() && text[0] == '>') return {ScopeActions, std::string(TrimUnicodeSpace(text.substr(1)))};
  if (!text.empty() && text[0] == '@') return {ScopeConnections, std::string(TrimUnicodeSpace(text.substr(1)))};
  return {def, std::string(TrimUnicodeSpace(text))};
}

namespace {

// One scored candidate before ranking.
struct quickCand {
  QuickKind kind;
  int at;  // index of the source object in its list
  int score;
  int kindRank;
  int order;
  int prio;
  // A view, not a copy: the string it points into must live until quickSearch has built its items.
  std::string_view name;
};

// Reads one character at *i and moves *i past it. ASCII is folded by hand ('A' is 65, 65 + 32 = 97
// is 'a'), which spares the ICU call for the common case.
char32_t nextLower(std::string_view s, size_t* i) {
  const char32_t c = NextUTF8(s, i);
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// The names lower-cased, compared in byte order (code point order is the
// byte order of UTF-8).
int compareFolded(std::string_view a, std::string_view b) {
  // Each string has its own position, since characters that fold alike can differ in byte length.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = nextLower(a, &i), y = nextLower(b, &j);
    if (x != y) return x < y ? -1 : 1;
  }
  // One name is a prefix of the other here, and the shorter sorts first: "user" before "users".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Keys are tried in turn: higher score, then lower kindRank, order, folded name and prio. With an
// empty query all scores are 0, so kindRank alone puts tabs (0) before tables (1), snippets (2)
// and functions (3). The indexes come last so that no two candidates tie, because partial_sort
// does not keep the order of equals.
bool before(const quickCand& a, const quickCand& b, size_t ia, size_t ib) {
  if (a.score != b.score) return a.score > b.score;
  if (a.kindRank != b.kindRank) return a.kindRank < b.kindRank;
  if (a.order != b.order) return a.order < b.order;
  if (int c = compareFolded(a.name, b.name); c != 0) return c < 0;
  if (a.prio != b.prio) return a.prio < b.prio;
  return ia < ib;  // stable
}

const char* groupOf(QuickKind k) {
  switch (k) {
    case QuickKind::Tab: return "Tabs";
    case QuickKind::Table: return "Tables";
    case QuickKind::Function: return "Functions";
    case QuickKind::Snippet: return "Saved queries";
    case QuickKind::Action: return "Actions";
    case QuickKind::Connection: return "Connections";
  }
  return "";
}

bool isView(const driver::Table& t) {
  return t.Kind == driver::TableKindView || t.Kind == driver::TableKindMaterializedView;
}

// The text a tab is matched against and shown with. A table tab gives its bare name, without the
// schema, even when the query is dotted.
std::string tabName(const Tab& t) {
  switch (t.Kind) {
    case TabKind::Query: return t.Title;
    case TabKind::Function: return t.fn.Name + "(" + t.fn.Args + ")";
    case TabKind::Assistant: return "Assistant";
    case TabKind::Table: return t.Table.Name;
  }
  return t.Title;
}

// Appends the raw bytes of v, so it suits numbers, enums and pointers. A std::string passed
// directly would pick this overload and stamp the string object instead of its text, hence the
// string_view wrapping at the calls.
template <typename T>
void stamp(std::string& s, const T& v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// The length goes first so that neighbouring strings cannot run together: "ab", "c" and "a", "bc"
// give different bytes.
void stamp(std::string& s, std::string_view v) {
  stamp(s, v.size());
  s.append(v);
}

}  // namespace

// Lays all names end to end in text, tables first and then functions. Entry i is therefore table
// i, or function i minus the number of tables; quickSearch relies on this numbering.
void quickNames::build(std::shared_ptr<const driver::Schema> s, bool qualified) {
  // The address tells quickSearch whether the index is current. Holding the shared pointer in keep
  // stops that address from being reused by another schema. It is read before s is moved from.
  of = s.get();
  keep = std::move(s);
  text.clear();
  off.clear();
  mask.clear();
  prio.clear();
  // Schemas of the search path rank 0, 1, 2 ... in its order, the other
  // schemas of the list follow in theirs; a schema in neither ranks 0.
  std::map<std::string, int, std::less<>> rank;
  // next grows even when the schema is already ranked, so ranks can have gaps; only their order
  // matters. A path of app, public and a list of public, app, audit give app 0, public 1, audit 4.
  int next = 0;
  for (const auto& sp : keep->SearchPath) rank.try_emplace(sp, next++);
  for (const auto& sc : keep->Schemas) rank.try_emplace(sc, next++);
  // Remembers the last schema looked up, so a run of tables of one schema costs one map lookup.
  // The pointer stays valid because the strings belong to keep.
  const std::string* lastSchema = nullptr;
  int lastRank = 0;
  auto add = [&](const std::string& schema, const std::string& name) {
    if (!lastSchema || *lastSchema != schema) {
      auto it = rank.find(schema);
      lastRank = it == rank.end() ? 0 : it->second;
      lastSchema = &schema;
    }
    prio.push_back(lastRank);
    off.push_back(static_cast<uint32_t>(text.size()));
    // The mask covers the entry just appended, including "schema." when qualified, so it agrees
    // with the text that is matched later.
    size_t from = text.size();
    if (qualified && !schema.empty()) {
      text += schema;
      text += '.';
    }
    text += name;
    mask.push_back(fuzzyMask(std::string_view(text).substr(from)));
  };
  for (const auto& t : keep->Tables) add(t.Ref.Schema, t.Ref.Name);
  for (const auto& f : keep->Functions) add(f.Schema, f.Name);
  // One offset more than there are names, marking the end of the last: "users" and "log" give 0,
  // 5, 8.
  off.push_back(static_cast<uint32_t>(text.size()));
}

const std::vector<conn::Profile>& QuickOpen::SavedConnections() const {
  return picker_.Loaded() ? picker_.Profiles() : saved_;
}

void QuickOpen::LoadSaved() {
  if (picker_.Loaded()) return;
  using Profiles = std::vector<conn::Profile>;
  // The store handle is captured by value, so the background read does not go through this object.
  app_.Do<Profiles>([st = app_.Store()](const Context& ctx) -> Outcome<Profiles> { return st.Profiles(ctx); },
                    [this](Profiles ps, std::optional<Error> err) {
                      if (err) return;  // the list stays as it was
                      saved_ = std::move(ps);
                      // Makes older stamps differ even when IDs and names are unchanged, since a
                      // stamp leaves out the other profile fields shown, such as Env.
                      ++savedVer_;
                    });
}

bool QuickOpen::OpenSaved(const std::string& id) {
  // Looks for a connection under exactly this key. The same profile open on another database has a
  // different key, such as id/other, and does not count, so a second connection is then opened.
  if (app_.Conn(id)) {
    connecting_.SetActive(id);  // wakes an idle one and reads its schema when due
    return true;
  }
  const auto& saved = SavedConnections();
  auto p = std::find_if(saved.begin(), saved.end(), [&](const conn::Profile& x) { return x.ID == id; });
  if (p == saved.end()) return false;
  auto oc = newOpenConn(*p);
  oc->State = ConnIdle;
  // Connects it, or holds it when it is tagged production.
  app_.Join(oc, {.start = Joining::Starting::Wake});
  return true;
}

// Builds the list afresh from the active connection and its active tab; either may be null, and
// each condition tests them before use.
std::vector<app::Action> QuickOpen::Actions() const {
  std::vector<app::Action> out;
  auto oc = app_.ActiveConn();
  std::shared_ptr<Tab> tab = oc ? oc->ActiveTab() : nullptr;
  const bool open = oc && oc->State == ConnOpen;
  const bool tableTab = tab && tab->Kind == TabKind::Table;
  auto add = [&](std::string_view id, std::string title, bool when) {
    if (when) out.push_back({std::string(id), std::move(title)});
  };
  // Running needs a query tab on an open connection with no work under way. The order matters:
  // open is true only if oc is not null.
  const bool runnable = tab && tab->Kind == TabKind::Query && open && oc->WorkBusy().empty();
  add(ActionNewQuery, "New Query Tab", oc != nullptr);
  add(ActionOpenConnection, "Open Connection…", true);
  add(ActionCloseTab, "Close Tab", oc && !oc->Tabs.empty());
  add(ActionRunStatement, "Run Statement", runnable);
  add(ActionRunAll, "Run All", runnable);
  add(ActionExplainStatement, "Explain Statement", runnable);
  add(ActionCancelStatement, "Cancel Running Statement", tab && (tab->Running() || tableData_.Counting(*tab)));
  add(ActionShowData, "Show Data", tableTab && tab->Mode == "structure");
  add(ActionShowStructure, "Show Structure", tableTab && tab->Mode != "structure");
  add(ActionFilterRows, "Filter Rows", tableTab && tab->Mode != "structure" && tableData_.TableDef(*tab));
  add(ActionShowDetail, "Show Cell Detail", tableTab && tab->Mode != "structure");
  add(ActionReloadRows, "Reload Rows", open && tab && tab->Kind != TabKind::Query);
  add(ActionRefreshSchema, "Refresh Schema", open);
  add(ActionDebugPane, "Toggle Debug Pane", oc != nullptr);
  add(ActionAssistant, "Toggle Assistant", oc != nullptr);
  add(ActionAssistantTab, "Open Assistant in a Tab", oc != nullptr);
  add(ActionQueryLog, "Toggle Query Log", oc != nullptr);
  add(ActionReviewChanges, "Review Changes…", open && oc->Changes && oc->Changes->Len() > 0);
  const bool down = oc && (oc->State == ConnFailed || oc->State == ConnHeld || oc->State == ConnIdle);
  // The title is built before add looks at the condition, so it must cope with a null oc itself.
  add(ActionReconnect, oc ? "Reconnect " + oc->Profile.Name : "", down);
  add(ActionDisconnect, oc ? "Disconnect " + oc->Profile.Name : "", oc != nullptr);
  add(ActionSettings, "Settings…", true);
  add(ActionKeyboardShortcuts, "Keyboard Shortcuts", true);
  return out;
}

// What a search reads, as bytes: equal stamps give equal answers.
std::string QuickOpen::quickStamp(const std::shared_ptr<OpenConn>& oc, QuickScope scope) const {
  // Anything a search comes to read must be added here too, or QuickOpenItems will return an
  // outdated answer. The active key is included because it decides which connection is marked
  // current.
  std::string s;
  stamp(s, scope);
  stamp(s, std::string_view(app_.ActiveKey()));
  if (scope == ScopeConnections) {
    stamp(s, picker_.Loaded());
    stamp(s, savedVer_);
    for (const auto& p : SavedConnections()) {
      stamp(s, std::string_view(p.ID));
      stamp(s, std::string_view(p.Name));
    }
    for (const auto& c : app_.Conns()) {
      stamp(s, c.get());
      stamp(s, c->State);
      stamp(s, std::string_view(c->Profile.Name));
      stamp(s, std::string_view(c->Profile.Database));
    }
    return s;
  }
  if (scope == ScopeActions) {
    // Titles are enough here: they change with the commands on offer, and two of them contain the
    // connection's name.
    for (const auto& a : Actions()) stamp(s, std::string_view(a.Title));
    return s;
  }
  stamp(s, oc.get());
  if (!oc) return s;
  // The schema is compared by address alone, so a changed schema has to arrive as a new object; an
  // edit in place would go unnoticed.
  stamp(s, oc->schema.get());
  stamp(s, oc->Active);
  for (const auto& t : oc->Tabs) {
    stamp(s, t.get());
    // used sets the order of the tabs, Mode is copied into the items, and a tab's snippet hides
    // the saved query of the same ID.
    stamp(s, t->used);
    stamp(s, t->Kind);
    stamp(s, std::string_view(t->Title));
    stamp(s, std::string_view(t->Mode));
    stamp(s, std::string_view(t->Table.Schema));
    stamp(s, std::string_view(t->Table.Name));
    stamp(s, std::string_view(workspace_.SnippetOf(*t)));
  }
  for (const auto& x : workspace_.Snippets(*oc)) {
    stamp(s, std::string_view(x.ID));
    stamp(s, std::string_view(x.Name));
  }
  return s;
}

const QuickResult& QuickOpen::QuickOpenItems(const std::string& key, std::string_view text, QuickScope def) {
  auto [scope, query] = ParseQuick(text, def);
  auto oc = app_.Conn(key);
  std::string st = quickStamp(oc, scope);
  const bool same = quick_.done && st == quick_.stamp;
  // The query is compared apart from the stamp, because a changed query with an equal stamp may
  // still reuse the last hits.
  if (same && query == quick_.query) return quick_.result;
  // Typing on: a name that does not match the query typed so far cannot
  // match a longer one, so only the last hits are scored again.
  const std::vector<uint32_t>* narrow = nullptr;
  // Both queries must agree on having a dot, since a dot switches from bare to qualified names.
  // "pub" misses the bare name users, yet "pub." matches public.users, so the hits of the first
  // would be too few.
  if (same && (quick_.query.find('.') != std::string::npos) == (query.find('.') != std::string::npos)) {
    FuzzyPattern was(quick_.query), now(query);
    auto a = was.Chars(), b = now.Chars();
    // The old pattern must be a prefix of the new one: "us" then "use" narrows, "users" then
    // "user" scans all names again. An empty old query is a prefix of anything.
    if (a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin())) narrow = &quick_.hits;
  }
  // Collected in a separate list, because narrow may point at quick_.hits while the search is
  // still reading it.
  std::vector<uint32_t> hits;
  quick_.result = quickSearch(oc, scope, query, narrow, &hits);
  quick_.hits = std::move(hits);
  quick_.stamp = std::move(st);
  quick_.query = std::move(query);
  quick_.done = true;
  return quick_.result;
}

// Works in three steps: collect matching candidates as small records, order the best of them, then
// build the items. A candidate's at is an index into the list its kind came from, so those lists
// must not change during the call.
QuickResult QuickOpen::quickSearch(const std::shared_ptr<OpenConn>& oc, QuickScope scope, const std::string& query,
                                   const std::vector<uint32_t>* narrow, std::vector<uint32_t>* hits) {
  QuickResult res{.Scope = scope};
  const FuzzyPattern pat(query);
  const bool dotted = query.find('.') != std::string::npos;
  std::vector<quickCand> cands;
  // prio is asked only of candidates that match.
  auto add = [&](QuickKind kind, int at, std::string_view name, int kindRank, int order, auto prio) {
    int score = 0;
    // An empty query lets everything through with score 0, leaving the order to the other keys.
    if (!pat.Empty()) {
      // Positions are not asked for here; they are worked out at the end, for the items that are
      // kept.
      FuzzyMatch m = fuzzy(pat, name, false);
      if (!m.Ok) return;
      score = m.Score;
    }
    cands.push_back({kind, at, score, kindRank, order, prio(), name});
  };
  auto none = [] { return 0; };

  const driver::Schema* schema = oc && oc->schema ? oc->schema.get() : nullptr;
  // Tabs, most recently used first, the active one last.
  std::vector<int> tabOrder;
  // Filled completely before any candidate is added, since candidates hold views into these
  // strings and a growing vector could move them.
  std::vector<std::string> tabNames;
  if (oc) {
    for (int i = 0; i < static_cast<int>(oc->Tabs.size()); i++) tabOrder.push_back(i);
    std::stable_sort(tabOrder.begin(), tabOrder.end(), [&](int a, int b) {
      return oc->Tabs[static_cast<size_t>(a)]->used > oc->Tabs[static_cast<size_t>(b)]->used;
    });
    // Moves the active tab to the end and keeps the others in order. With used values 5, 9, 7 and
    // tab 1 active, 1, 2, 0 becomes 2, 0, 1. If Active names no tab, nothing moves.
    auto act = std::find(tabOrder.begin(), tabOrder.end(), oc->Active);
    if (act != tabOrder.end()) std::rotate(act, act + 1, tabOrder.end());
    tabNames.reserve(oc->Tabs.size());
    for (const auto& t : oc->Tabs) tabNames.push_back(tabName(*t));
  }
  if (oc && (scope == ScopeAll || scope == ScopeTabs)) {
    for (size_t k = 0; k < tabOrder.size(); k++)
      add(QuickTab, tabOrder[k], tabNames[static_cast<size_t>(tabOrder[k])], 0, static_cast<int>(k), none);
  }
  if (oc && schema && (scope == ScopeAll || scope == ScopeTables)) {
    std::set<std::pair<std::string_view, std::string_view>> openTables;
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> openFns;
    // Only the scope of everything drops tables and functions that are already open, since their
    // tabs stand for them there. In the tables scope the sets stay empty and nothing is dropped.
    if (scope == ScopeAll) {
      for (const auto& t : oc->Tabs) {
        if (t->Kind == TabKind::Table) openTables.insert({t->Table.Schema, t->Table.Name});
        if (t->Kind == TabKind::Function) openFns.insert({t->fn.Schema, t->fn.Name, t->fn.Args});
      }
    }
    cands.reserve(schema->Tables.size() + schema->Functions.size() + oc->Tabs.size());
    // Bare and qualified names have an index each, so switching between dotted and plain queries
    // does not rebuild them; a new schema object does.
    quickNames& qn = quickNames_[dotted ? 1 : 0];
    if (qn.of != schema) qn.build(oc->schema, dotted);
    const uint64_t want = pat.Mask();
    const size_t nTables = schema->Tables.size();
    auto one = [&](size_t i) {
      // A cheap first cut on bits, before any text is compared. Passing it does not mean a match;
      // add still decides.
      if ((qn.mask[i] & want) != want) return;  // lacks a character of the query
      const size_t before = cands.size();
      if (i < nTables) {
        const auto& t = schema->Tables[i];
        if (!openTables.empty() && openTables.contains({t.Ref.Schema, t.Ref.Name})) return;
        add(QuickTable, static_cast<int>(i), qn.name(i), 1, 0, [&] { return qn.prio[i]; });
      } else {
        const auto& fn = schema->Functions[i - nTables];
        if (!openFns.empty() && openFns.contains({fn.Schema, fn.Name, fn.Args})) return;
        add(QuickFunction, static_cast<int>(i - nTables), qn.name(i), 3, 0, [&] { return qn.prio[i]; });
      }
      // add may have refused the name, so the growth of cands shows whether it matched. Indexes
      // are stored in rising order, so a narrowed search visits names in the same order as a full
      // one.
      if (cands.size() > before) hits->push_back(static_cast<uint32_t>(i));
    };
    if (narrow) {
      for (uint32_t i : *narrow) one(i);
    } else {
      for (size_t i = 0; i < qn.mask.size(); i++) one(i);
    }
  }
  const std::vector<store::Snippet>* snippets = oc ? &workspace_.Snippets(*oc) : nullptr;
  if (oc && snippets && (scope == ScopeAll || scope == ScopeSnippets)) {
    std::set<std::string_view> openSnippets;
    if (scope == ScopeAll)
      for (const auto& t : oc->Tabs)
        if (t->Kind == TabKind::Query && !workspace_.SnippetOf(*t).empty()) openSnippets.insert(workspace_.SnippetOf(*t));
    for (int i = 0; i < static_cast<int>(snippets->size()); i++) {
      const auto& sn = (*snippets)[static_cast<size_t>(i)];
      // The query tab that holds this snippet is already listed in this scope.
      if (openSnippets.contains(sn.ID)) continue;
      add(QuickSnippet, i, sn.Name, 2, i, none);
    }
  }
  // Connections: the open ones in workspace order, then saved profiles
  // not open under their own ID.
  std::vector<const conn::Profile*> connProfiles;
  std::vector<std::shared_ptr<OpenConn>> connOpen;
  if (scope == ScopeConnections) {
    for (const auto& c : app_.Conns()) {
      connProfiles.push_back(&c->Profile);
      connOpen.push_back(c);
    }
    for (const auto& p : SavedConnections()) {
      // Compares whole IDs: a profile open only on another database is still listed as a saved
      // entry, beside its open connection.
      bool isOpen =
          std::any_of(app_.Conns().begin(), app_.Conns().end(), [&](const auto& c) { return c->ID() == p.ID; });
      if (isOpen) continue;
      connProfiles.push_back(&p);
      // The null keeps connOpen in step with connProfiles, and later marks the entry as not open.
      connOpen.push_back(nullptr);
    }
    for (int i = 0; i < static_cast<int>(connProfiles.size()); i++)
      add(QuickConnection, i, connProfiles[static_cast<size_t>(i)]->Name, 0, i, none);
  }
  std::vector<app::Action> actions;
  if (scope == ScopeActions) {
    // Kept in a local that outlives the ranking, because candidates view the titles and the items
    // read the IDs.
    actions = Actions();
    for (int i = 0; i < static_cast<int>(actions.size()); i++)
      add(QuickAction, i, actions[static_cast<size_t>(i)].Title, 0, i, none);
  }

  // Rank: only the best QuickMax need to be in order.
  std::vector<size_t> idx(cands.size());
  for (size_t i = 0; i < idx.size(); i++) idx[i] = i;
  // With a limit of 50, 60 matches give 50 items and More = 10. The cut comes before the grouping,
  // so a group can lose its weaker entries.
  const size_t keep = std::min(idx.size(), static_cast<size_t>(QuickMax));
  std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(keep), idx.end(),
                    [&](size_t a, size_t b) { return before(cands[a], cands[b], a, b); });
  res.More = static_cast<int>(idx.size() - keep);

  std::vector<QuickItem> ranked;
  ranked.reserve(keep);
  for (size_t k = 0; k < keep; k++) {
    const quickCand& c = cands[idx[k]];
    QuickItem it{.Kind = c.kind, .Group = groupOf(c.kind), .Name = std::string(c.name), .Score = c.score};
    switch (c.kind) {
      case QuickKind::Tab: {
        // oc needs no test here, since tab candidates are added only when it is set. The same
        // holds for schema in the table and function cases.
        const Tab& t = *oc->Tabs[static_cast<size_t>(c.at)];
        it.Tab = c.at;
        it.TabKind = t.Kind;
        it.Mode = t.Mode;
        it.Current = c.at == oc->Active;
        if (t.Kind == TabKind::Table) {
          it.Table = t.Table;
          const driver::Table* d = schema ? schema->Table(t.Table) : nullptr;
          it.View = d && isView(*d);
          // -1 marks a tab whose table the schema does not hold, or a schema not yet there.
          it.Rows = d ? d->EstimatedRows : -1;
        }
        break;
      }
      case QuickKind::Table: {
        const auto& t = schema->Tables[static_cast<size_t>(c.at)];
        it.Table = t.Ref;
        it.View = isView(t);
        it.Rows = t.EstimatedRows;
        break;
      }
      case QuickKind::Function: it.Function = schema->Functions[static_cast<size_t>(c.at)]; break;
      case QuickKind::Snippet: it.Snippet = (*snippets)[static_cast<size_t>(c.at)].ID; break;
      case QuickKind::Action: it.Action = actions[static_cast<size_t>(c.at)].ID; break;
      case QuickKind::Connection: {
        const conn::Profile& p = *connProfiles[static_cast<size_t>(c.at)];
        it.Conn = p.ID;
        it.Env = p.Env;
        it.Detail = DatabaseLabel(p);
        if (const auto& o = connOpen[static_cast<size_t>(c.at)]) {
          // An open connection's own ID replaces the profile's, as the two differ when it is on
          // another database.
          it.Conn = o->ID();
          it.Open = true;
          it.State = o->State;
          it.Current = o->ID() == app_.ActiveKey();
        }
        break;
      }
    }
    // A second matching pass, now with positions, over at most QuickMax names.
    if (!pat.Empty()) it.Matched = fuzzy(pat, it.Name, true).Positions;
    ranked.push_back(std::move(it));
  }
  // Groups in the order of their best item.
  std::vector<std::string> groups;
  for (const auto& it : ranked)
    if (std::find(groups.begin(), groups.end(), it.Group) == groups.end()) groups.push_back(it.Group);
  res.Items.reserve(ranked.size());
  // Gathers each group while keeping rank order inside it: ranked as tab A, snippet S, tab B, the
  // result is A, B, S.
  for (const auto& g : groups)
    for (auto& it : ranked)
      if (it.Group == g) res.Items.push_back(std::move(it));
  return res;
}

}  // namespace bexlune::app
