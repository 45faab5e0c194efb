#pragma once
// Quick open: the one search box of the main window. Typed text finds open
// tabs, tables and views, routines and saved queries of the current
// connection, and behind a prefix ("@", ">") connections and commands;
// candidates are scored by the fuzzy matcher, ranked, cut to 50 and
// grouped. Also the command identifiers that the menu bar, the shortcut
// tables, the palette and the main window's dispatcher share.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/hub/connection.h"
#include "core/conn/profile.h"
#include "core/driver/driver.h"

namespace bexlune::app {

enum class TabKind : uint8_t;
enum class ConnState : uint8_t;

// A command identifier: a short lower-case string with hyphens.
using ActionID = std::string;
inline constexpr std::string_view ActionNewQuery = "new-query";
inline constexpr std::string_view ActionOpenConnection = "open-connection";
inline constexpr std::string_view ActionCloseTab = "close-tab";
inline constexpr std::string_view ActionRunStatement = "run-statement";
inline constexpr std::string_view ActionRunAll = "run-all";
inline constexpr std::string_view ActionExplainStatement = "explain-statement";
inline constexpr std::string_view ActionCancelStatement = "cancel-statement";
inline constexpr std::string_view ActionShowData = "show-data";
inline constexpr std::string_view ActionShowStructure = "show-structure";
inline constexpr std::string_view ActionFilterRows = "filter-rows";
inline constexpr std::string_view ActionShowDetail = "show-detail";
inline constexpr std::string_view ActionReloadRows = "reload-rows";
inline constexpr std::string_view ActionRefreshSchema = "refresh-schema";
inline constexpr std::string_view ActionDebugPane = "debug-pane";
inline constexpr std::string_view ActionAssistant = "assistant";
inline constexpr std::string_view ActionAssistantTab = "assistant-tab";
inline constexpr std::string_view ActionQueryLog = "query-log";
inline constexpr std::string_view ActionReviewChanges = "review-changes";
inline constexpr std::string_view ActionReconnect = "reconnect";
inline constexpr std::string_view ActionDisconnect = "disconnect";
inline constexpr std::string_view ActionSettings = "settings";
inline constexpr std::string_view ActionKeyboardShortcuts = "keyboard-shortcuts";

// One command as the palette offers it.
struct Action {
  ActionID ID;
  std::string Title;
  friend bool operator==(const Action&, const Action&) = default;
};

enum class QuickScope : uint8_t { All = 0, Tables = 1, Snippets = 2, Tabs = 3, Connections = 4, Actions = 5 };
inline constexpr QuickScope ScopeAll = QuickScope::All;
inline constexpr QuickScope ScopeTables = QuickScope::Tables;
inline constexpr QuickScope ScopeSnippets = QuickScope::Snippets;
inline constexpr QuickScope ScopeTabs = QuickScope::Tabs;
inline constexpr QuickScope ScopeConnections = QuickScope::Connections;
inline constexpr QuickScope ScopeActions = QuickScope::Actions;

enum class QuickKind : uint8_t { Tab = 0, Table = 1, Function = 2, Snippet = 3, Action = 4, Connection = 5 };
inline constexpr QuickKind QuickTab = QuickKind::Tab;
inline constexpr QuickKind QuickTable = QuickKind::Table;
inline constexpr QuickKind QuickFunction = QuickKind::Function;
inline constexpr QuickKind QuickSnippet = QuickKind::Snippet;
inline constexpr QuickKind QuickAction = QuickKind::Action;
inline constexpr QuickKind QuickConnection = QuickKind::Connection;

// The most entries a search returns.
inline constexpr int QuickMax = 50;

// One entry handed to the palette; fields a kind does not use stay empty.
struct QuickItem {
  QuickKind Kind = QuickKind::Tab;
  std::string Group;
  std::string Name;
  std::vector<int> Matched;  // character positions in Name
  int Score = 0;
  int Tab = -1;
  app::TabKind TabKind{};
  std::string Mode;
  bool Current = false;
  driver::TableRef Table;
  bool View = false;
  int64_t Rows = 0;
  driver::Function Function;
  std::string Snippet;
  ActionID Action;
  std::string Conn;
  conn::Env Env;
  std::string Detail;
  bool Open = false;
  app::ConnState State{};
};

// ">" gives the commands, "@" the connections, with the rest trimmed;
// any other text the default scope and the whole text trimmed. Only the
// very first character counts.
std::pair<QuickScope, std::string> ParseQuick(std::string_view text, QuickScope def);

// A schema's table and routine names packed once per schema object (and
// per qualified or bare form), with the characters each holds, so that a
// search walks one block of memory and passes over most names without
// decoding them.
struct quickNames {
  const driver::Schema* of = nullptr;
  std::shared_ptr<const driver::Schema> keep;
  std::string text;
  std::vector<uint32_t> off;  // tables, then routines; one past the last
  std::vector<uint64_t> mask;
  std::vector<int> prio;  // the rank of each one's schema in the search path

  std::string_view name(size_t i) const { return std::string_view(text).substr(off[i], off[i + 1] - off[i]); }
  void build(std::shared_ptr<const driver::Schema> s, bool qualified);
};

struct QuickResult {
  QuickScope Scope = QuickScope::All;
  std::vector<QuickItem> Items;  // at most QuickMax, grouped
  int More = 0;                  // further candidates that matched
};

}  // namespace bexlune::app
