/*
 * Answers a quick open query with a ranked list of entries. The query is first split into a scope
 * and a search text; candidates of that scope are gathered from the commands, the open connections
 * or one connection's tabs, saved queries and schema. Each passes through the fuzzy matcher, which
 * drops it or gives it a score and the positions to mark. The rest is sorted within its groups and
 * cut to the limit.
 */
#include "ui/mainwin/quick.h"

#include <algorithm>
#include <cctype>

namespace bexlune::ui::mainwin {

namespace {

// The cast matters: tolower is undefined for a negative char. Working byte by byte keeps the
// length, so offsets in the lowered text fit the original.
char low(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }
bool wordStart(std::string_view s, size_t i) {
  if (i == 0) return true;
  char p = s[i - 1];
  return p == '_' || p == '.' || p == ' ' || p == '-' || p == '(' ||
         (std::islower(static_cast<unsigned char>(p)) && std::isupper(static_cast<unsigned char>(s[i])));
}

}  // namespace

bool fuzzyMatch(std::string_view search, std::string_view name, std::vector<int>& positions, int& score) {
  positions.clear();
  score = 0;
  if (search.empty()) return true;
  // A contiguous match is preferred where there is one.
  std::string ls, ln;
  for (char c : search) ls += low(c);
  for (char c : name) ln += low(c);
  size_t at = ln.find(ls);
  std::vector<size_t> bytes;
  if (at != std::string::npos) {
    for (size_t i = 0; i < ls.size(); i++) bytes.push_back(at + i);
    // For "ord", "orders" gets 1000 - 6 + 3000 = 3994, "my_orders" 2991 and "records" 1493: place
    // outweighs length, and the shorter name wins among equals.
    score = 1000 - int(name.size()) + (at == 0 ? 3000 : wordStart(name, at) ? 2000 : 500);
  } else {
    size_t j = 0;
    int runs = 0;
    // Takes the earliest byte for each search character in turn and counts the unbroken runs.
    for (size_t i = 0; i < ln.size() && j < ls.size(); i++) {
      if (ln[i] != ls[j]) continue;
      if (bytes.empty() || bytes.back() + 1 != i) runs++;
      if (wordStart(name, i)) score += 20;
      bytes.push_back(i);
      j++;
    }
    if (j < ls.size()) return false;
    // "oi" in "order_items" has two word starts and two runs: 40 + 500 - 60 - 11 = 469.
    score += 500 - 30 * runs - int(name.size());
  }
  // Byte offsets to code-point positions.
  int cp = 0;
  size_t next = 0;
  for (size_t i = 0; i < name.size() && next < bytes.size(); i++) {
    if (cont(static_cast<unsigned char>(name[i]))) continue;
    if (i == bytes[next]) {
      positions.push_back(cp);
      next++;
    }
    cp++;
  }
  return true;
}

QuickResult quickOpenItems(const app::App& a, std::string_view connKey, std::string_view query, QuickScope scope,
                           const std::vector<QuickCommand>& commands) {
  QuickResult out;
  auto [eff, search] = parseQuick(query, scope);
  out.Scope = eff;
  std::vector<QuickItem> all;
  auto add = [&](QuickItem it) {
    if (!fuzzyMatch(search, it.Name, it.Matched, it.score)) return;
    all.push_back(std::move(it));
  };
  // Without a connection, only the command and connection scopes can yield entries.
  auto oc = connKey.empty() ? nullptr : a.Conn(connKey);
  if (eff == QuickScope::Commands) {
    for (const QuickCommand& c : commands)
      add({.Kind = QuickKind::Command, .Group = "Commands", .Name = c.Label, .Action = c.ID});
  } else if (eff == QuickScope::Connections) {
    for (const auto& c : a.Conns()) {
      std::string name = c->Profile.Name;
      if (!c->OtherDatabase().empty()) name += " / " + c->OtherDatabase();
      add({.Kind = QuickKind::Connection, .Group = "Connections", .Name = name, .ConnKey = c->ID()});
    }
  } else if (oc) {
    if (eff == QuickScope::All || eff == QuickScope::Tabs) {
      for (size_t i = 0; i < oc->Tabs.size(); i++)
        add({.Kind = QuickKind::Tab, .Group = "Tabs", .Name = oc->Tabs[i]->Name(), .TabIndex = int(i)});
    }
    if (eff == QuickScope::All || eff == QuickScope::Queries) {
      for (const store::Snippet& sn : oc->Snippets())
        add({.Kind = QuickKind::Snippet, .Group = "Saved queries", .Name = sn.Name, .Detail = sn.ID});
    }
    // The schema may not be there yet; tables and functions are then left out.
    if ((eff == QuickScope::All || eff == QuickScope::Tables) && oc->schema) {
      for (const driver::Table& t : oc->schema->Tables) {
        bool view = t.Kind == driver::TableKindView || t.Kind == driver::TableKindMaterializedView;
        add({.Kind = QuickKind::Table, .Group = view ? "Views" : "Tables", .Name = t.Ref.Name, .Schema = t.Ref.Schema,
             .Object = t.Ref.Name, .View = view});
      }
      for (const driver::Function& fn : oc->schema->Functions)
        add({.Kind = QuickKind::Function, .Group = "Functions", .Name = fn.Name + "(" + fn.Args + ")",
             .Schema = fn.Schema, .Object = fn.Name, .Fn = fn});
    }
  }
  if (!search.empty()) {
    // Best first within each group; groups keep their order.
    std::vector<std::string> groups;
    for (const QuickItem& it : all)
      if (std::find(groups.begin(), groups.end(), it.Group) == groups.end()) groups.push_back(it.Group);
    // A group ranks by its first entry that matched, so the order of gathering decides the order
    // of groups.
    auto rank = [&](const QuickItem& it) { return std::find(groups.begin(), groups.end(), it.Group) - groups.begin(); };
    std::stable_sort(all.begin(), all.end(), [&](const QuickItem& x, const QuickItem& y) {
      auto rx = rank(x), ry = rank(y);
      return rx != ry ? rx < ry : x.score > y.score;
    });
  }
  // Cutting after the sort keeps the best of the leading groups; later groups lose entries first.
  if (all.size() > QuickLimit) {
    out.More = int(all.size() - QuickLimit);
    all.resize(QuickLimit);
  }
  out.Items = std::move(all);
  return out;
}

}  // namespace bexlune::ui::mainwin
