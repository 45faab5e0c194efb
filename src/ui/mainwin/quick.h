#pragma once
// Quick open's search over what the main window can reach: the active
// connection's tabs, tables, views and functions, the workspace's
// connections and the commands. Entries match by a fuzzy subsequence of
// the search text (case-insensitive), best first: a match at the start,
// then one at a word's start, then a run of letters, then the shorter name.

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "ui/kit/palette.h"
#include "ui/mainwin/texts.h"

namespace bexlune::ui::mainwin {

enum class QuickKind : uint8_t { Tab = 0, Table = 1, Function = 2, Snippet = 3, Command = 4, Connection = 5 };

struct QuickItem {
  QuickKind Kind = QuickKind::Tab;
  std::string Group;
  std::string Name;
  std::vector<int> Matched;  // code-point positions in Name
  int score = 0;
  // What the entry names.
  int TabIndex = -1;
  std::string Schema;
  std::string Object;  // table, view or function name
  bool View = false;
  driver::Function Fn;
  std::string Action;   // a command id
  std::string ConnKey;  // a connection key
  std::string Detail;
};

// A command offered by the palette.
struct QuickCommand {
  std::string ID;
  std::string Label;
};

// The match of a search text in a name: positions and a score, or false.
bool fuzzyMatch(std::string_view search, std::string_view name, std::vector<int>& positions, int& score);

struct QuickResult {
  QuickScope Scope = QuickScope::All;
  std::vector<QuickItem> Items;  // at most 50
  int More = 0;
};

inline constexpr size_t QuickLimit = 50;

// The entries for a query in a scope (the prefixes ">" and "@" choose the
// commands and the connections).
QuickResult quickOpenItems(const app::App& a, std::string_view connKey, std::string_view query, QuickScope scope,
                           const std::vector<QuickCommand>& commands);

}  // namespace bexlune::ui::mainwin
