#pragma once
// The schema tree: a connection's sidebar with the database and schema in
// its header (with choosers when there are several), a filter field with a
// sort-and-show menu, and a scrolling list of groups of schema objects. It
// reports one request per frame; the caller owns the state and acts.

#include <chrono>
#include <string>
#include <vector>

#include "ui/kit/status.h"
#include "ui/platform/controls.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

enum class ItemKind : uint8_t { Table = 0, View = 1, Function = 2 };

struct SchemaItem {
  std::string Name;
  ItemKind Kind = ItemKind::Table;
  std::string Meta;
  int64_t Rows = 0;
  bool Pinned = false;
};

struct SchemaGroup {
  std::string Label;
  std::vector<SchemaItem> Items;
  bool KindIcons = false;
};

struct SchemaTreeProps {
  std::string Database;
  std::string Schema;
  std::vector<std::string> Schemas;
  std::vector<SchemaGroup> Groups;
  std::string Active;
  float Width = 0;
  std::string ReadOnly;
  std::string SchemaLabel;
  std::vector<std::string> Databases;
  bool KeepDatabase = false;
  const ConnectionLineProps* Line = nullptr;
};

struct schemaRow {
  bool head = false;
  int group = 0;
  const SchemaItem* item = nullptr;
};

struct SchemaTreeState {
  std::string Filter;
  std::string Schema;
  bool SortByRows = false;
  bool HideCounts = false;
  std::vector<schemaRow> rows;
  std::chrono::steady_clock::time_point pinnedAt{};
  // The keyboard's item while the list has the focus (its name; the
  // active item, or else the first, when it names none), and the list's
  // height in the last frame.
  std::string cursor;
  float listH = 0;
  bool focused = false;
  bool follow = false;  // scroll the current item into view
};

enum class SchemaAction : uint8_t {
  None = 0,
  Preview = 1,
  Open = 2,
  Structure = 3,
  CopyName = 4,
  CopyDDL = 5,
  Truncate = 6,
  Drop = 7,
  Pin = 8,
  Unpin = 9,
  OpenDatabase = 10,
};

struct SchemaResult {
  SchemaAction Action = SchemaAction::None;
  SchemaItem Item;
  std::string Database;
};

// The tree is added to `into`.
SchemaResult SchemaTree(Frame& f, Element& into, SchemaTreeState* state, const SchemaTreeProps& props);

// Sorts each group's items by Rows, largest first (stable), when byRows.
void SortSchemaGroups(std::vector<SchemaGroup>& groups, bool byRows);

// The rows of this frame for a filter (trimmed, lower-cased inside).
void schemaRows(std::vector<schemaRow>& rows, const std::vector<SchemaGroup>& groups, std::string_view filter);
// The header's tooltip: "db / schema", or whichever exists.
std::string schemaPath(std::string_view database, std::string_view schema);
// Whether a pin click at `now` is accepted (and then remembered).
bool pinAccepted(SchemaTreeState& st, std::chrono::steady_clock::time_point now);
// The row menu's items for an item.
std::vector<platform::MenuItem> schemaMenu(const SchemaItem& item, std::string_view readOnly);

}  // namespace bexlune::ui::kit
