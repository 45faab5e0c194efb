// The bus's view of a record: every role of the record has an AT-SPI role,
// states follow the entry, and the events between two frames tell exactly
// what changed (nothing for an unchanged frame).

#include "ui/platform/atspi/tree.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

namespace bexlune::ui::platform::atspi {
namespace {

// Each row goes through RoleOf(role, password) and is compared with AT-SPI's own constant, so the
// numbers tree.h hands out are held to the library's header. The row's role number is printed on
// failure, since the loop has no case names.
TEST(AtspiRoles, EveryRoleOfTheRecordHasAnAtspiRole) {
  struct Case {
    Role role;
    bool password;
    uint32_t want;
  };
  // One row per role plus a second TextField row, where the password flag turns ATSPI_ROLE_TEXT
  // into ATSPI_ROLE_PASSWORD_TEXT. The size check below rests on that: the 28 rows match a Timer
  // numbered 26, plus one for counting from zero and one for the extra row. A role put in before
  // Timer raises that number and fails the check until it has a row here.
  const Case cases[] = {
      {Role::None, false, ATSPI_ROLE_PANEL},
      {Role::Group, false, ATSPI_ROLE_PANEL},
      {Role::Text, false, ATSPI_ROLE_LABEL},
      {Role::Button, false, ATSPI_ROLE_PUSH_BUTTON},
      {Role::Link, false, ATSPI_ROLE_LINK},
      {Role::CheckBox, false, ATSPI_ROLE_CHECK_BOX},
      {Role::Radio, false, ATSPI_ROLE_RADIO_BUTTON},
      {Role::Switch, false, ATSPI_ROLE_TOGGLE_BUTTON},
      {Role::Tab, false, ATSPI_ROLE_PAGE_TAB},
      {Role::ListItem, false, ATSPI_ROLE_LIST_ITEM},
      {Role::MenuItem, false, ATSPI_ROLE_MENU_ITEM},
      {Role::Menu, false, ATSPI_ROLE_MENU},
      {Role::TextField, false, ATSPI_ROLE_TEXT},
      {Role::TextField, true, ATSPI_ROLE_PASSWORD_TEXT},
      {Role::Dialog, false, ATSPI_ROLE_DIALOG},
      {Role::Popover, false, ATSPI_ROLE_PANEL},
      {Role::Image, false, ATSPI_ROLE_IMAGE},
      {Role::List, false, ATSPI_ROLE_LIST},
      {Role::Tree, false, ATSPI_ROLE_TREE},
      {Role::TreeItem, false, ATSPI_ROLE_TREE_ITEM},
      {Role::Status, false, ATSPI_ROLE_STATUS_BAR},
      {Role::Heading, false, ATSPI_ROLE_HEADING},
      {Role::Grid, false, ATSPI_ROLE_TABLE},
      {Role::GridRow, false, ATSPI_ROLE_TABLE_ROW},
      {Role::GridCell, false, ATSPI_ROLE_TABLE_CELL},
      {Role::ColumnHeader, false, ATSPI_ROLE_TABLE_COLUMN_HEADER},
      {Role::RowHeader, false, ATSPI_ROLE_TABLE_ROW_HEADER},
      {Role::Timer, false, ATSPI_ROLE_TIMER},
  };
  // The table covers the whole enumeration, in order.
  ASSERT_EQ(int(Role::Timer) + 2, int(std::size(cases)));
  for (const Case& c : cases) {
    EXPECT_EQ(RoleOf(c.role, c.password), c.want) << int(c.role);
    // A role that maps to a number must also have a name, so a new mapping in RoleOf needs its
    // entry in RoleName too.
    EXPECT_NE(RoleName(c.want), "unknown") << int(c.role);
  }
  // A dialog that asks before anything else goes on is an alert.
  AccessNode alert;
  alert.Role = Role::Dialog;
  alert.Alert = true;
  // This needs the overload that takes the whole entry: Alert is a field of the node, and by role
  // alone a Dialog gives ATSPI_ROLE_DIALOG, as in the table above.
  EXPECT_EQ(RoleOf(alert), uint32_t(ATSPI_ROLE_ALERT));
}

// Builds an entry for the records below. `parent` is the place of the parent in the record's
// vector, not its id, and -1 puts the entry directly under the window.
AccessNode node(uint64_t id, Role role, std::string label, int32_t parent = -1) {
  AccessNode n;
  n.Id = id;
  n.Role = role;
  n.Label = std::move(label);
  n.Parent = parent;
  // An area that isn't empty, so that the entry counts as showing and visible. The "hidden" case
  // below clears it to lose both states.
  n.Bounds = Rect{10, 10, 80, 20};
  return n;
}

// Each case lists states that must be set and states that must not be. A state in neither list
// isn't checked, so a case with an empty `off` says nothing about surplus states.
TEST(AtspiStates, FollowTheEntry) {
  struct Case {
    const char* name;
    AccessNode n;
    std::vector<uint32_t> on, off;
  };
  AccessNode button = node(1, Role::Button, "Continue");
  button.Focusable = button.Clickable = true;
  // Copied from the button, so Focusable is still true here. The case wants ATSPI_STATE_FOCUSABLE
  // gone all the same: Disabled outweighs it, and takes enabled and sensitive away as well.
  AccessNode disabled = button;
  disabled.Disabled = true;
  AccessNode focused = button;
  focused.Focused = true;
  // The check box and the tab below set the same field, Selected, and the role decides how it is
  // told: checkable and checked for the box, selectable and selected for the tab, and neither may
  // show the other's state.
  AccessNode check = node(2, Role::CheckBox, "Remember");
  check.Selected = true;
  AccessNode tab = node(3, Role::Tab, "Notes");
  tab.Selected = true;
  AccessNode open = node(4, Role::Button, "Route");
  open.Expanded = true;
  AccessNode field = node(5, Role::TextField, "Paste a connection URL");
  field.Editable = true;
  // Editable stays at its default here, and a text field in that condition has to report read-only
  // instead of editable.
  AccessNode readOnly = node(6, Role::TextField, "Host");
  AccessNode dialog = node(7, Role::Dialog, "Quit?");
  dialog.Modal = true;
  AccessNode hidden = node(8, Role::Text, "cut off");
  // An empty area takes away showing and visible but leaves the entry enabled, so being out of
  // sight isn't the same as being disabled.
  hidden.Bounds = Rect{};
  const Case cases[] = {
      {"button", button, {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_FOCUSABLE, ATSPI_STATE_SHOWING,
                          ATSPI_STATE_VISIBLE}, {ATSPI_STATE_FOCUSED, ATSPI_STATE_CHECKED}},
      {"disabled", disabled, {ATSPI_STATE_SHOWING}, {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_FOCUSABLE}},
      {"focused", focused, {ATSPI_STATE_FOCUSED}, {}},
      {"check box", check, {ATSPI_STATE_CHECKABLE, ATSPI_STATE_CHECKED}, {ATSPI_STATE_SELECTED}},
      {"tab", tab, {ATSPI_STATE_SELECTABLE, ATSPI_STATE_SELECTED}, {ATSPI_STATE_CHECKED}},
      {"expanded", open, {ATSPI_STATE_EXPANDABLE, ATSPI_STATE_EXPANDED}, {ATSPI_STATE_COLLAPSED}},
      {"field", field, {ATSPI_STATE_EDITABLE}, {ATSPI_STATE_READ_ONLY}},
      {"read-only field", readOnly, {ATSPI_STATE_READ_ONLY}, {ATSPI_STATE_EDITABLE}},
      {"modal", dialog, {ATSPI_STATE_MODAL}, {}},
      {"hidden", hidden, {ATSPI_STATE_ENABLED}, {ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE}},
  };
  for (const Case& c : cases) {
    StateSet s = StatesOf(c.n);
    for (uint32_t st : c.on) EXPECT_TRUE(Has(s, st)) << c.name << " lacks " << StateName(st);
    for (uint32_t st : c.off) EXPECT_FALSE(Has(s, st)) << c.name << " has " << StateName(st);
  }
}

// Wraps entries in a window that is active and has the same key and title each time, so two calls
// stand for two frames of one window. Being active matters to the focus events: focus held in an
// inactive window is told again on activation, as the idle window further down shows.
AccessWindow window(std::vector<AccessNode> nodes) {
  AccessWindow w;
  w.Key = 7;
  w.Title = "Connections";
  w.Active = true;
  w.Nodes = std::move(nodes);
  return w;
}

// Writes each signal as a short string, in the order sent, so the tests compare order as well as
// content. A StateChanged with detail "focused" on node 3 and Detail1 0 becomes
// "StateChanged:focused@3=0". Node 0 gets no "@". The interface, the window, Detail2 and the
// reference are left out, and Detail1 appears just for StateChanged, so a wrong text offset or
// caret position would not show up in these strings.
std::vector<std::string> names(const std::vector<Signal>& signals) {
  std::vector<std::string> out;
  for (const Signal& s : signals) {
    std::string t = s.Member;
    if (!s.Detail.empty()) t += ":" + s.Detail;
    if (s.Node) t += "@" + std::to_string(s.Node);
    if (s.Member == "StateChanged") t += "=" + std::to_string(s.Detail1);
    if (s.Kind == Signal::Data::Text && !s.Text.empty()) t += " " + s.Text;
    out.push_back(t);
  }
  return out;
}

TEST(AtspiTree, ParentsAndChildrenFollowTheRecord) {
  // A duplicate id is one object: its children go to its parent.
  auto t = WindowTree::From(window({node(1, Role::Group, "Picker"), node(2, Role::Button, "Continue", 0),
                                    node(2, Role::Group, "dup", 0), node(3, Role::Text, "hint", 2),
                                    node(4, Role::Dialog, "Over")}));
  // Top and Kids hold places in the record, not ids. Entry 2 repeats id 2 and is dropped, so its
  // child, entry 3, moves up to entry 0 and stands beside entry 1.
  EXPECT_EQ(t->Top, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(t->Kids[0], (std::vector<int32_t>{1, 3}));
  // ParentId answers with an id: entry 3 names the dropped entry 2 as its parent in the record,
  // yet gets id 1, that of entry 0.
  EXPECT_EQ(t->ParentId(3), 1u);
  // The place among siblings is counted after duplicates are dropped: entry 3 comes second, at 1,
  // not third.
  EXPECT_EQ(t->Index[3], 1);
  // Looking up a repeated id gives the first entry that has it, not "dup".
  EXPECT_EQ(t->Find(2)->Label, "Continue");
  // A list of tabs is a tab list; a list of anything else stays a list.
  auto tabs = WindowTree::From(window({node(1, Role::List, "Tabs"), node(2, Role::Tab, "Query 1", 0),
                                       node(3, Role::List, "Saved connections"), node(4, Role::ListItem, "pg", 2)}));
  // RoleAt looks at the children, which RoleOf can't see from the role alone: entries 0 and 2 are
  // both Role::List, and their children, a Tab and a ListItem, make the difference.
  EXPECT_EQ(tabs->RoleAt(0), uint32_t(ATSPI_ROLE_PAGE_TAB_LIST));
  EXPECT_EQ(tabs->RoleAt(2), uint32_t(ATSPI_ROLE_LIST));
}

// The two trees are built separately from equal records, so Diff has to compare contents, not
// addresses. The field is focused and has a value and a caret at its end (11 bytes), so a focus,
// text or caret that merely persists must not be told again.
TEST(AtspiDiff, AnUnchangedFrameSendsNothing) {
  AccessNode field = node(2, Role::TextField, "Paste a connection URL", 0);
  field.Value = "postgres://";
  field.Caret = 11;
  field.Focused = true;
  auto a = WindowTree::From(window({node(1, Role::Group, "Picker"), field}));
  auto b = WindowTree::From(window({node(1, Role::Group, "Picker"), field}));
  EXPECT_TRUE(Diff(a.get(), *b).empty());
}

TEST(AtspiDiff, TellsWhatChanged) {
  // The shared starting frame: entry 1 is the button (id 2), entry 2 the focused field (id 3),
  // entry 3 the text (id 4). The cases below reach entries by place, while the expected strings
  // name ids, so w.Nodes[1] shows up as "@2".
  AccessNode cont = node(2, Role::Button, "Continue", 0);
  cont.Disabled = true;
  AccessNode field = node(3, Role::TextField, "Paste a connection URL", 0);
  field.Focused = true;
  field.Focusable = true;
  auto before = WindowTree::From(window({node(1, Role::Group, "Picker"), cont, field, node(4, Role::Text, "Old", 0)}));

  struct Case {
    const char* name;
    std::function<void(AccessWindow&)> change;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the focus moves to the button",
       [](AccessWindow& w) {
         w.Nodes[1].Disabled = false;
         w.Nodes[1].Focusable = true;
         w.Nodes[1].Focused = true;
         w.Nodes[2].Focused = false;
       },
       {"StateChanged:enabled@2=1", "StateChanged:focusable@2=1", "StateChanged:focused@2=1",
        "StateChanged:sensitive@2=1", "StateChanged:focused@3=0", "Focus@2"}},
      {"a name changes", [](AccessWindow& w) { w.Nodes[3].Label = "New"; },
       {"PropertyChange:accessible-name@4 New", "TextChanged:delete@4 Old", "TextChanged:insert@4 New"}},
      {"text is typed",
       [](AccessWindow& w) {
         // Two Cyrillic letters of two bytes each, so the caret at 4 is the end of the value
         // counted in bytes.
         w.Nodes[2].Value = "Да";
         w.Nodes[2].Caret = 4;
       },
       {"TextChanged:insert@3 Да", "TextCaretMoved@3"}},
      {"an element goes and another comes",
       [](AccessWindow& w) {
         // Removes id 4 and adds id 5 under the same parent. Both are told on the parent, the
         // removal first, and the new status is also announced by its label.
         w.Nodes.pop_back();
         w.Nodes.push_back(node(5, Role::Status, "No results", 0));
       },
       {"ChildrenChanged:remove@1", "ChildrenChanged:add@1", "Announcement No results"}},
      {"a letter is added to a text: only the letter", [](AccessWindow& w) { w.Nodes[3].Label = "Olds"; },
       {"PropertyChange:accessible-name@4 Olds", "TextChanged:insert@4 s"}},
      {"a dialog opens with its first control focused",
       [](AccessWindow& w) {
         // The old field's loss of focus is told before the new child is added, and the Focus
         // event closes the list. Of the new button's states the focus is told but not that it is
         // focusable: a new entry's states are not listed one by one.
         w.Nodes[2].Focused = false;
         AccessNode keep = node(5, Role::Button, "Keep editing", 0);
         keep.Focusable = keep.Focused = true;
         w.Nodes.push_back(keep);
       },
       {"StateChanged:focused@3=0", "ChildrenChanged:add@1", "StateChanged:focused@5=1", "Focus@5"}},
      {"a live status changes",
       [](AccessWindow& w) { w.Nodes.push_back(node(5, Role::Status, "Committed 1 change", 0)); },
       {"ChildrenChanged:add@1", "Announcement Committed 1 change"}},
      {"a status and an announcement of the same text are told once",
       [](AccessWindow& w) {
         // The label of the new status and the first announcement are the same text, which must be
         // sent once; "3 results" differs and follows it.
         w.Nodes.push_back(node(5, Role::Status, "No results", 0));
         w.Announced = {"No results", "3 results"};
       },
       {"ChildrenChanged:add@1", "Announcement No results", "Announcement 3 results"}},
      {"a subtree comes and one goes: each told by its root",
       [](AccessWindow& w) {
         // The starting frame has four entries, so the row lands at place 4, which the cell on the
         // next line names as its parent. One event on the row's parent covers both; the cell gets
         // none of its own.
         w.Nodes.push_back(node(6, Role::GridRow, "Row 2", 0));
         w.Nodes.push_back(node(7, Role::GridCell, "b", 4));
       },
       {"ChildrenChanged:add@1"}},
      {"an announcement", [](AccessWindow& w) { w.Announced = {"No results"}; }, {"Announcement No results"}},
      {"the window loses the focus", [](AccessWindow& w) { w.Active = false; },
       {"Deactivate Connections", "StateChanged:active=0"}},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy of the starting record, so cases don't build on one another
    // and can be reordered.
    AccessWindow w = before->W;
    c.change(w);
    auto after = WindowTree::From(w);
    EXPECT_EQ(names(Diff(before.get(), *after)), c.want) << c.name;
  }
  // A window drawn before the desktop activates it: its focused field is
  // told again once it is active (a screen reader ignored it before).
  // Its caret, shown only now, is told after the focus.
  AccessWindow idle = before->W;
  // The field is focused in both frames, so comparing its states alone would yield nothing. The
  // focus is told because the window goes from inactive to active.
  idle.Active = false;
  AccessWindow active = before->W;
  active.Nodes[2].Caret = 0;
  auto inactive = WindowTree::From(idle);
  auto activated = WindowTree::From(active);
  // The window's own events come first, so that it is active by the time the field's focus
  // arrives. The field follows with its state, then its caret, then the Focus event.
  EXPECT_EQ(names(Diff(inactive.get(), *activated)),
            (std::vector<std::string>{"Activate Connections", "StateChanged:active=1", "StateChanged:focused@3=1",
                                      "TextCaretMoved@3", "Focus@3"}));
}

// An entry with a place in a table. Rows and columns count from 0, so the row labelled "Row 12"
// holds cells of row 11; column headers are given row -1. `parent` is a place in the record, as in
// node().
AccessNode cell(uint64_t id, Role role, const char* label, int32_t parent, int32_t row, int32_t col) {
  AccessNode n = node(id, role, label, parent);
  n.Row = row;
  n.Column = col;
  return n;
}

// A grid holds its headers and rows; a table laid out as a header row
// beside its focusable list finds its headers beside it.
TEST(AtspiTable, CellsHeadersAndTheirTable) {
  AccessNode grid = node(1, Role::Grid, "Rows", -1);
  // The table's full size, though a single row of it is in the record: a lookup within the size
  // can still find nothing.
  grid.Rows = 10'000;
  grid.Columns = 3;
  AccessNode area = node(20, Role::Group, "Query log", -1);
  // Parent 6 is the place of `area` in the list below, whose trailing comments number the entries.
  // Putting an entry in ahead of it means renumbering the parents and the expected results.
  AccessNode log = node(22, Role::Grid, "Query log", 6);
  log.Rows = 2;
  log.Columns = 1;
  auto t = WindowTree::From(window({
      grid,                                                          // 0
      cell(2, Role::ColumnHeader, "All rows", 0, -1, 0),             // 1
      cell(3, Role::ColumnHeader, "Name", 0, -1, 1),                 // 2
      node(4, Role::GridRow, "Row 12", 0),                           // 3
      cell(5, Role::RowHeader, "12", 3, 11, 0),                      // 4
      cell(6, Role::GridCell, "Wherever You May Go", 3, 11, 1),      // 5
      area,                                                          // 6
      cell(21, Role::ColumnHeader, "Statement", 6, -1, 0),           // 7
      log,                                                           // 8
      node(23, Role::GridRow, "SELECT 1", 8),                        // 9
      cell(24, Role::GridCell, "SELECT 1", 9, 0, 0),                 // 10
  }));
  // A table is known by its size, which the row lacks. The header at entry 2 counts as a table
  // cell even with row -1, while a row as such does not.
  EXPECT_TRUE(IsTable(t->W.Nodes[0]));
  EXPECT_FALSE(IsTable(t->W.Nodes[3]));
  EXPECT_TRUE(IsTableCell(t->W.Nodes[5]));
  EXPECT_TRUE(IsTableCell(t->W.Nodes[2]));
  EXPECT_FALSE(IsTableCell(t->W.Nodes[3]));
  // Tables are named by their place, 0 for the grid and 8 for the log. The log has no header under
  // it, so ColumnHeaderOf(8, 0) turns to its parent, entry 6, and finds entry 7. CellAt(0, 0, 0)
  // is -1 although entry 10 has row 0 and column 0, because that entry lies under the log and not
  // under the grid.
  struct Case {
    const char* what;
    int32_t got, want;
  } cases[] = {
      {"a cell's table", t->TableOf(5), 0},
      {"a header's table", t->TableOf(2), 0},
      {"the table itself has none", t->TableOf(0), -1},
      {"the cell at row 11, column 1", t->CellAt(0, 11, 1), 5},
      {"the row header is the cell of column 0", t->CellAt(0, 11, 0), 4},
      {"a row not built", t->CellAt(0, 12, 1), -1},
      {"the header of column 1", t->ColumnHeaderOf(0, 1), 2},
      {"a column past the last", t->ColumnHeaderOf(0, 3), -1},
      {"the header of row 11", t->RowHeaderOf(0, 11), 4},
      {"the log's cell", t->CellAt(8, 0, 0), 10},
      {"the log's header beside its rows", t->ColumnHeaderOf(8, 0), 7},
      {"the log's cell is not the grid's", t->CellAt(0, 0, 0), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A focused element's current item is told as it moves and as the element
// takes the focus, not while it stays.
TEST(AtspiDiff, TheCurrentItemOfTheFocusedElement) {
  AccessNode grid = node(1, Role::Grid, "Rows", -1);
  grid.Focusable = true;
  // ActiveDescendant holds an id, unlike Parent: 3 is the cell labelled "a", which stands at place
  // 2.
  grid.ActiveDescendant = 3;
  std::vector<AccessNode> nodes{grid, node(2, Role::GridRow, "Row 1", 0), cell(3, Role::GridCell, "a", 1, 0, 1),
                                cell(4, Role::GridCell, "b", 1, 0, 2)};
  auto before = WindowTree::From(window(nodes));
  // An item is told when the element has the focus and the id is in the record. Id 9 in the last
  // case belongs to no entry, so the focus is told without an item.
  struct Case {
    const char* name;
    std::function<void(AccessWindow&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"the grid takes the focus", [](AccessWindow& w) { w.Nodes[0].Focused = true; },
       {"StateChanged:focused@1=1", "Focus@1", "ActiveDescendantChanged@1"}},
      {"the cursor moves while the grid lacks the focus", [](AccessWindow& w) { w.Nodes[0].ActiveDescendant = 4; },
       {}},
      {"the current item is not built", [](AccessWindow& w) {
         w.Nodes[0].Focused = true;
         w.Nodes[0].ActiveDescendant = 9;
       },
       {"StateChanged:focused@1=1", "Focus@1"}},
  };
  for (const Case& c : cases) {
    AccessWindow w = before->W;
    c.change(w);
    auto after = WindowTree::From(w);
    EXPECT_EQ(names(Diff(before.get(), *after)), c.want) << c.name;
  }
  // Focused, the cursor moves: the new cell is told, with the event's cell.
  nodes[0].Focused = true;
  // window() takes its entries by value, so the changes to `nodes` that follow leave the trees
  // already built as they were.
  auto focused = WindowTree::From(window(nodes));
  nodes[0].ActiveDescendant = 4;
  auto moved = WindowTree::From(window(nodes));
  auto signals = Diff(focused.get(), *moved);
  // Asserted rather than expected, because the next lines read signals[0], which must not happen
  // on an empty list.
  ASSERT_EQ(names(signals), std::vector<std::string>{"ActiveDescendantChanged@1"});
  // names() doesn't write out references, so the cell that the event points to is checked here: by
  // its id, 4, not its place.
  EXPECT_EQ(signals[0].Kind, Signal::Data::Ref);
  EXPECT_EQ(signals[0].RefNode, 4u);
  EXPECT_TRUE(Diff(moved.get(), *WindowTree::From(window(nodes))).empty());

  // A search field with a list of results: focused, it is told as the
  // field; its highlighted result once that moves.
  AccessNode field = node(1, Role::TextField, "Quick open", -1);
  field.Focusable = true;
  field.ActiveDescendant = 3;
  std::vector<AccessNode> palette{field, node(2, Role::List, "Results", -1), node(3, Role::ListItem, "customers", 1),
                                  node(4, Role::ListItem, "orders", 1)};
  auto open = WindowTree::From(window(palette));
  palette[0].Focused = true;
  auto typing = WindowTree::From(window(palette));
  // Unlike the grid above, the field doesn't tell its current item on taking the focus, although
  // item 3 is in the record; the move to 4 below does.
  EXPECT_EQ(names(Diff(open.get(), *typing)), (std::vector<std::string>{"StateChanged:focused@1=1", "Focus@1"}));
  palette[0].ActiveDescendant = 4;
  EXPECT_EQ(names(Diff(typing.get(), *WindowTree::From(window(palette)))),
            std::vector<std::string>{"ActiveDescendantChanged@1"});
}

// With no earlier frame, the window is added, created and activated before the focus inside it is
// told. Closing runs the other way: deactivated, destroyed, then removed. The added and removed
// events carry no "@" because their node is 0.
TEST(AtspiDiff, ANewWindowAndAClosedOne) {
  AccessNode field = node(3, Role::TextField, "Paste a connection URL");
  field.Focused = true;
  auto t = WindowTree::From(window({field}));
  EXPECT_EQ(names(Diff(nullptr, *t)), (std::vector<std::string>{"ChildrenChanged:add", "Create Connections",
                                                                 "Activate Connections", "StateChanged:focused@3=1",
                                                                 "Focus@3"}));
  EXPECT_EQ(names(Gone(*t)),
            (std::vector<std::string>{"Deactivate Connections", "Destroy Connections", "ChildrenChanged:remove"}));
}

// `at` counts characters while the comparison has to cope with bytes, so the cases mix one-, two-
// and four-byte characters.
TEST(AtspiText, AChangeIsTheSpanThatChanged) {
  struct Case {
    std::string was, now;
    int32_t at;
    std::string deleted, inserted;
  };
  // Large texts, changed across and beside the blocks compared at once:
  // 300 ASCII bytes, then 100 four-byte emoji (400 bytes).
  const std::string ascii(300, 'a');
  std::string emoji;
  for (int i = 0; i < 100; i++) emoji += "🙂";
  const std::string big = ascii + emoji;
  // Appending to `big` gives 400, not its 700 bytes. Where 🙂 becomes 🙃 the first three bytes
  // agree, so the common start must be drawn back to the beginning of the character, or half a
  // character would be reported. In "aaa" to "aaaa" the common start takes three letters and the
  // common end may not claim them again, which puts the insertion at 3.
  const Case cases[] = {
      {big, big + "x", 400, "", "x"},
      {big, "x" + big, 0, "", "x"},
      {big, ascii + "🙃" + emoji.substr(4), 300, "🙂", "🙃"},
      {big, ascii.substr(0, 256) + "b" + ascii.substr(257) + emoji, 256, "a", "b"},
      {big, big.substr(0, big.size() - 4) + "🙃", 399, "🙂", "🙃"},
      {big + big, big + "\n" + big, 400, "", "\n"},
      {"", "h", 0, "", "h"},
      {"Hell", "Hello", 4, "", "o"},
      {"Hello", "Hell", 4, "o", ""},
      {"Hllo", "Hello", 1, "", "e"},
      {"Hello", "Jello", 0, "H", "J"},
      {"aaa", "aaaa", 3, "", "a"},
      {"Дом", "Дым", 1, "о", "ы"},      // two-byte letters sharing a first byte
      {"a🙂b", "a🙃b", 1, "🙂", "🙃"},  // four-byte emoji differing in the last byte
      {"select 1", "", 0, "select 1", ""},
  };
  for (const Case& c : cases) {
    TextChange got = ChangeBetween(c.was, c.now);
    EXPECT_EQ(got.At, c.at) << c.was << " > " << c.now;
    EXPECT_EQ(got.Deleted, c.deleted) << c.was << " > " << c.now;
    EXPECT_EQ(got.Inserted, c.inserted) << c.was << " > " << c.now;
  }
}

TEST(AtspiText, CharacterOffsets) {
  struct Case {
    std::string text;
    int32_t chars;
    // The byte where character 2 begins: 4 in "Дом" (two letters of two bytes), 5 in "a🙂b" (one
    // plus four). "é" has a single character, so the offset is clamped to the text's end, 2.
    size_t byteOf2;
  };
  const Case cases[] = {
      {"abc", 3, 2},
      {"Дом", 3, 4},
      {"a🙂b", 3, 5},
      {"", 0, 0},
      {"é", 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharCount(c.text), c.chars) << c.text;
    EXPECT_EQ(ByteOfChar(c.text, 2), c.byteOf2) << c.text;
    // Turning the byte offset back into characters must give 2 again, or the text's length where
    // the offset was clamped: 1 for "é", 0 for the empty text.
    EXPECT_EQ(CharsBefore(c.text, ByteOfChar(c.text, 2)), std::min(2, c.chars)) << c.text;
  }
}

}  // namespace
}  // namespace bexlune::ui::platform::atspi
