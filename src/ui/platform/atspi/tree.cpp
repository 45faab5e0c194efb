/*
 * Turns one frame's record of a window into an indexed tree, maps its entries to AT-SPI roles,
 * states and text, and works out the events that lead from one frame to the next. WindowTree::From
 * must run first, as the lookups, table searches and Diff all read the index it builds. Diff takes
 * the previous and the new tree and returns signals in the order they are to be told; Gone does
 * the same for a window that closes. In signals and lookups, node id 0 stands for the window
 * itself, so entries with that id get no object.
 */
#include "ui/platform/atspi/tree.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <cstring>

namespace bexlune::ui::platform::atspi {

// Maps by role alone, with password mattering just for text fields. Several roles share a result:
// None, Group and Popover all become panels, so the original role can't be recovered from the
// number.
uint32_t RoleOf(Role role, bool password) {
  switch (role) {
    case Role::None:
    case Role::Group:
      return ATSPI_ROLE_PANEL;
    case Role::Text:
      return ATSPI_ROLE_LABEL;
    case Role::Button:
      return ATSPI_ROLE_PUSH_BUTTON;
    case Role::Link:
      return ATSPI_ROLE_LINK;
    case Role::CheckBox:
      return ATSPI_ROLE_CHECK_BOX;
    case Role::Radio:
      return ATSPI_ROLE_RADIO_BUTTON;
    case Role::Switch:
      return ATSPI_ROLE_TOGGLE_BUTTON;
    case Role::Tab:
      return ATSPI_ROLE_PAGE_TAB;
    case Role::ListItem:
      return ATSPI_ROLE_LIST_ITEM;
    case Role::MenuItem:
      return ATSPI_ROLE_MENU_ITEM;
    case Role::Menu:
      return ATSPI_ROLE_MENU;
    case Role::TextField:
      return password ? ATSPI_ROLE_PASSWORD_TEXT : ATSPI_ROLE_TEXT;
    case Role::Dialog:
      return ATSPI_ROLE_DIALOG;
    case Role::Popover:
      return ATSPI_ROLE_PANEL;
    case Role::Image:
      return ATSPI_ROLE_IMAGE;
    case Role::List:
      return ATSPI_ROLE_LIST;
    case Role::Tree:
      return ATSPI_ROLE_TREE;
    case Role::TreeItem:
      return ATSPI_ROLE_TREE_ITEM;
    case Role::Status:
      return ATSPI_ROLE_STATUS_BAR;
    case Role::Heading:
      return ATSPI_ROLE_HEADING;
    case Role::Grid:
      return ATSPI_ROLE_TABLE;
    case Role::GridRow:
      return ATSPI_ROLE_TABLE_ROW;
    case Role::GridCell:
      return ATSPI_ROLE_TABLE_CELL;
    case Role::ColumnHeader:
      return ATSPI_ROLE_TABLE_COLUMN_HEADER;
    case Role::RowHeader:
      return ATSPI_ROLE_TABLE_ROW_HEADER;
    case Role::Timer:
      return ATSPI_ROLE_TIMER;
    case Role::ComboBox:
      return ATSPI_ROLE_COMBO_BOX;
  }
  // Reached by a value that matches none of the cases, since the switch has no default.
  return ATSPI_ROLE_UNKNOWN;
}

// An alert dialog gets the alert role in place of dialog; the Alert flag on an entry of another
// role changes nothing here.
uint32_t RoleOf(const AccessNode& n) {
  if (n.Role == Role::Dialog && n.Alert) return ATSPI_ROLE_ALERT;
  return RoleOf(n.Role, n.Password);
}

// Takes the AT-SPI number rather than a Role, so it also names roles that RoleOf doesn't give,
// such as application, frame and the page tab list of RoleAt. The views point at literals and stay
// valid for the whole run.
std::string_view RoleName(uint32_t role) {
  switch (role) {
    case ATSPI_ROLE_APPLICATION: return "application";
    case ATSPI_ROLE_FRAME: return "frame";
    case ATSPI_ROLE_PANEL: return "panel";
    case ATSPI_ROLE_LABEL: return "label";
    case ATSPI_ROLE_PUSH_BUTTON: return "push button";
    case ATSPI_ROLE_LINK: return "link";
    case ATSPI_ROLE_CHECK_BOX: return "check box";
    case ATSPI_ROLE_RADIO_BUTTON: return "radio button";
    case ATSPI_ROLE_TOGGLE_BUTTON: return "toggle button";
    case ATSPI_ROLE_PAGE_TAB: return "page tab";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "page tab list";
    case ATSPI_ROLE_LIST_ITEM: return "list item";
    case ATSPI_ROLE_MENU_ITEM: return "menu item";
    case ATSPI_ROLE_POPUP_MENU: return "popup menu";
    case ATSPI_ROLE_MENU: return "menu";
    case ATSPI_ROLE_COMBO_BOX: return "combo box";
    case ATSPI_ROLE_NOTIFICATION: return "notification";
    case ATSPI_ROLE_TEXT: return "text";
    case ATSPI_ROLE_PASSWORD_TEXT: return "password text";
    case ATSPI_ROLE_DIALOG: return "dialog";
    case ATSPI_ROLE_IMAGE: return "image";
    case ATSPI_ROLE_LIST: return "list";
    case ATSPI_ROLE_TREE: return "tree";
    case ATSPI_ROLE_TREE_ITEM: return "tree item";
    case ATSPI_ROLE_STATUS_BAR: return "status bar";
    case ATSPI_ROLE_HEADING: return "heading";
    case ATSPI_ROLE_TABLE: return "table";
    case ATSPI_ROLE_TABLE_ROW: return "table row";
    case ATSPI_ROLE_TABLE_CELL: return "table cell";
    case ATSPI_ROLE_TABLE_COLUMN_HEADER: return "table column header";
    case ATSPI_ROLE_TABLE_ROW_HEADER: return "table row header";
    case ATSPI_ROLE_ALERT: return "alert";
    case ATSPI_ROLE_TIMER: return "timer";
    default: return "unknown";
  }
}

namespace {

// States are bit numbers spread over 32-bit words: state 33 is bit 1 of word 1. There is no range
// check as in Has, so pass just constants below 64.
void set(StateSet& s, uint32_t state) { s[state / 32] |= 1u << (state % 32); }

// For these roles Selected is told as checked; for the others it is told as selected. StatesOf
// keeps the two apart.
bool checkable(Role r) { return r == Role::CheckBox || r == Role::Radio || r == Role::Switch; }
bool selectable(Role r) {
  return r == Role::Tab || r == Role::ListItem || r == Role::TreeItem || r == Role::GridRow || r == Role::GridCell ||
         r == Role::MenuItem;
}

}  // namespace

// The range test comes first so that a state of 64 or more answers false and doesn't index past
// the two words.
bool Has(const StateSet& s, uint32_t state) { return state < 64 && (s[state / 32] >> (state % 32)) & 1u; }

// Derives the whole set afresh from the entry, keeping nothing between calls. Diff relies on this:
// it compares the sets of the old and the new entry to find the state changes.
StateSet StatesOf(const AccessNode& n) {
  StateSet s{};
  if (!n.Disabled) {
    set(s, ATSPI_STATE_ENABLED);
    set(s, ATSPI_STATE_SENSITIVE);
  }
  // An entry with no area, such as one of width 120 and height 0, is neither visible nor showing.
  if (n.Bounds.W > 0 && n.Bounds.H > 0) {
    set(s, ATSPI_STATE_VISIBLE);
    set(s, ATSPI_STATE_SHOWING);
  }
  // A focused entry counts as focusable even if its flag is off, but a disabled one doesn't.
  if ((n.Focusable || n.Focused) && !n.Disabled) set(s, ATSPI_STATE_FOCUSABLE);
  if (n.Focused) set(s, ATSPI_STATE_FOCUSED);
  if (checkable(n.Role)) {
    set(s, ATSPI_STATE_CHECKABLE);
    if (n.Selected) set(s, ATSPI_STATE_CHECKED);
  } else {
    if (selectable(n.Role)) set(s, ATSPI_STATE_SELECTABLE);
    // Set for roles outside selectable() too: a selected Button reads as selected without being
    // selectable.
    if (n.Selected) set(s, ATSPI_STATE_SELECTED);
  }
  // Expanded has three values: unset means the entry can't be expanded and gets none of these
  // states, while true and false both make it expandable.
  if (n.Expanded) {
    set(s, ATSPI_STATE_EXPANDABLE);
    set(s, *n.Expanded ? ATSPI_STATE_EXPANDED : ATSPI_STATE_COLLAPSED);
  }
  if (n.Role == Role::TextField) {
    set(s, n.Editable ? ATSPI_STATE_EDITABLE : ATSPI_STATE_READ_ONLY);
  }
  if (n.Modal) set(s, ATSPI_STATE_MODAL);
  return s;
}

// Just the active bit depends on the argument, so comparing the sets for true and false, as Diff
// does, yields a single state change.
StateSet WindowStates(bool active) {
  StateSet s{};
  for (uint32_t st : {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE, ATSPI_STATE_SHOWING,
                      ATSPI_STATE_RESIZABLE}) {
    set(s, st);
  }
  if (active) set(s, ATSPI_STATE_ACTIVE);
  return s;
}

// The names double as the detail of StateChanged signals. A state without a name here gives an
// empty view, and stateChanges then skips it, so a newly used state needs a line here to be told.
std::string_view StateName(uint32_t state) {
  switch (state) {
    case ATSPI_STATE_ACTIVE: return "active";
    case ATSPI_STATE_CHECKED: return "checked";
    case ATSPI_STATE_CHECKABLE: return "checkable";
    case ATSPI_STATE_COLLAPSED: return "collapsed";
    case ATSPI_STATE_EDITABLE: return "editable";
    case ATSPI_STATE_ENABLED: return "enabled";
    case ATSPI_STATE_EXPANDABLE: return "expandable";
    case ATSPI_STATE_EXPANDED: return "expanded";
    case ATSPI_STATE_FOCUSABLE: return "focusable";
    case ATSPI_STATE_FOCUSED: return "focused";
    case ATSPI_STATE_MODAL: return "modal";
    case ATSPI_STATE_READ_ONLY: return "read-only";
    case ATSPI_STATE_RESIZABLE: return "resizable";
    case ATSPI_STATE_SELECTABLE: return "selectable";
    case ATSPI_STATE_SELECTED: return "selected";
    case ATSPI_STATE_SENSITIVE: return "sensitive";
    case ATSPI_STATE_SHOWING: return "showing";
    case ATSPI_STATE_VISIBLE: return "visible";
    default: return "";
  }
}

// Builds all the indexes in one go and hands the tree out as const. Entries with id 0 and later
// repeats of an id are dropped from the tree but stay in Nodes, so entry numbers remain positions
// in the record.
std::shared_ptr<const WindowTree> WindowTree::From(AccessWindow w) {
  auto t = std::make_shared<WindowTree>();
  t->W = std::move(w);
  const auto& nodes = t->W.Nodes;
  size_t n = nodes.size();
  t->Kids.resize(n);
  // -1 means no parent entry, which holds both for top entries and for dropped ones; Kept tells
  // these apart.
  t->Up.assign(n, -1);
  t->Index.assign(n, 0);
  std::vector<uint8_t> kept(n, 0);
  t->ById.reserve(n);
  for (size_t i = 0; i < n; i++) {
    if (nodes[i].Id != 0) t->ById.emplace_back(nodes[i].Id, int32_t(i));
  }
  // Sorted by id, then by entry: an id's first entry comes first and stays.
  std::sort(t->ById.begin(), t->ById.end());
  // With id 7 at entries 2 and 5, the sorted pairs are (7,2) and (7,5); unique keeps (7,2), so
  // entry 5 isn't kept.
  t->ById.erase(std::unique(t->ById.begin(), t->ById.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                t->ById.end());
  for (const auto& [id, e] : t->ById) kept[size_t(e)] = 1;
  t->Kept = kept;
  for (size_t i = 0; i < n; i++) {
    if (!kept[i]) continue;
    // The nearest kept entry above it (parents come before their children).
    int32_t p = nodes[i].Parent;
    while (p >= 0 && size_t(p) < i && !kept[size_t(p)]) p = nodes[size_t(p)].Parent;
    // A parent at or after the entry itself breaks the parents-first order, so the entry is put at
    // the top. Up therefore points to a smaller number each time, which is what ends the upward
    // walks in Under and TableOf.
    if (p >= int32_t(i)) p = -1;
    t->Up[i] = p;
    if (p >= 0) continue;
    t->Index[i] = int32_t(t->Top.size());
    t->Top.push_back(int32_t(i));
  }
  // Each entry's children, counted first so that each list is made once.
  std::vector<int32_t> count(n, 0);
  for (size_t i = 0; i < n; i++) {
    if (kept[i] && t->Up[i] >= 0) count[size_t(t->Up[i])]++;
  }
  for (size_t i = 0; i < n; i++) {
    if (count[i] > 0) t->Kids[i].reserve(size_t(count[i]));
  }
  // Walking in record order keeps siblings in that order. Index is taken before the push, so it is
  // the entry's zero-based place in its parent's list, as the ChildrenChanged signals report it.
  for (size_t i = 0; i < n; i++) {
    if (!kept[i] || t->Up[i] < 0) continue;
    auto& list = t->Kids[size_t(t->Up[i])];
    t->Index[i] = int32_t(list.size());
    list.push_back(int32_t(i));
  }
  return t;
}

// Binary search in ById, which From leaves sorted and free of repeats. Gives -1 for an unknown id
// and for 0, which is not stored.
int32_t WindowTree::EntryOf(uint64_t id) const {
  auto it = std::lower_bound(ById.begin(), ById.end(), id, [](const auto& p, uint64_t v) { return p.first < v; });
  return it == ById.end() || it->first != id ? -1 : it->second;
}

const AccessNode* WindowTree::Find(uint64_t id) const {
  int32_t e = EntryOf(id);
  return e < 0 ? nullptr : &W.Nodes[size_t(e)];
}

// The entry must be a valid index. An answer of 0 means the window is the parent, which can't be
// mistaken for an entry since none with id 0 is kept.
uint64_t WindowTree::ParentId(int32_t entry) const {
  int32_t p = Up[size_t(entry)];
  return p < 0 ? 0 : W.Nodes[size_t(p)].Id;
}

// Id 0 asks for the window's own children. An unknown id gets a shared empty list, so the
// reference is valid in that case too; the other lists belong to the tree and last as long as it
// does.
const std::vector<int32_t>& WindowTree::ChildrenOf(uint64_t id) const {
  static const std::vector<int32_t> none;
  if (id == 0) return Top;
  int32_t e = EntryOf(id);
  return e < 0 ? none : Kids[size_t(e)];
}

// Looks at the children as well, which RoleOf can't: a List or Group with at least one Tab
// directly below it is told as a page tab list.
uint32_t WindowTree::RoleAt(int32_t entry) const {
  const AccessNode& n = W.Nodes[size_t(entry)];
  if (n.Role == Role::List || n.Role == Role::Group) {
    for (int32_t k : Kids[size_t(entry)]) {
      if (W.Nodes[size_t(k)].Role == Role::Tab) return ATSPI_ROLE_PAGE_TAB_LIST;
    }
  }
  return RoleOf(n);
}

// Negative counts mean the entry is no table; a table with 0 rows still is one.
bool IsTable(const AccessNode& n) { return n.Rows >= 0 && n.Columns >= 0; }

// One known coordinate is enough, so a column header with a column but no row still counts.
bool IsTableCell(const AccessNode& n) {
  bool cell = n.Role == Role::GridCell || n.Role == Role::RowHeader || n.Role == Role::ColumnHeader;
  return cell && (n.Row >= 0 || n.Column >= 0);
}

// Strictly below: an entry is not under itself. Negative arguments, as failed lookups return them,
// answer false.
bool WindowTree::Under(int32_t entry, int32_t above) const {
  if (entry < 0 || above < 0) return false;
  for (int32_t p = Up[size_t(entry)]; p >= 0; p = Up[size_t(p)]) {
    if (p == above) return true;
  }
  return false;
}

// Returns the first match in record order, or -1. The callers check that above isn't negative
// before they call.
template <typename F>
int32_t WindowTree::findUnder(int32_t above, F&& want) const {
  // The record lists an entry's descendants right after it.
  const auto& nodes = W.Nodes;
  for (size_t i = size_t(above) + 1; i < nodes.size(); i++) {
    // Dropped entries have no parent in Up, so Under would answer false for them and end the
    // search too early; they must be skipped before that test.
    if (!Kept[i]) continue;
    if (!Under(int32_t(i), above)) break;
    if (want(nodes[i])) return int32_t(i);
  }
  return -1;
}

// Starts from the parent, so for a table nested in another one this gives the outer table.
int32_t WindowTree::TableOf(int32_t entry) const {
  if (entry < 0) return -1;
  for (int32_t p = Up[size_t(entry)]; p >= 0; p = Up[size_t(p)]) {
    if (IsTable(W.Nodes[size_t(p)])) return p;
  }
  return -1;
}

// A row header can stand in a cell's place and so is accepted; a column header is left to
// ColumnHeaderOf.
int32_t WindowTree::CellAt(int32_t table, int32_t row, int32_t col) const {
  if (table < 0 || row < 0 || col < 0) return -1;
  return findUnder(table, [&](const AccessNode& n) {
    return n.Row == row && n.Column == col && (n.Role == Role::GridCell || n.Role == Role::RowHeader);
  });
}

int32_t WindowTree::ColumnHeaderOf(int32_t table, int32_t col) const {
  if (table < 0 || col < 0) return -1;
  auto want = [&](const AccessNode& n) { return n.Role == Role::ColumnHeader && n.Column == col; };
  int32_t h = findUnder(table, want);
  int32_t up = Up[size_t(table)];
  // The header row may sit beside the table rather than in it, so a failed search is repeated
  // below the table's parent. A table at the top has no parent entry and gets no second search.
  if (h < 0 && up >= 0) h = findUnder(up, want);
  return h;
}

int32_t WindowTree::RowHeaderOf(int32_t table, int32_t row) const {
  if (table < 0 || row < 0) return -1;
  return findUnder(table, [&](const AccessNode& n) { return n.Role == Role::RowHeader && n.Row == row; });
}

bool HasText(const AccessNode& n) { return n.Role == Role::TextField || n.Role == Role::Text || !n.Value.empty(); }

// A static text without a value reads as its label. The view refers to the entry's own data and
// must not outlive it.
std::string_view TextOf(const AccessNode& n) {
  if (n.Role == Role::Text && n.Value.empty()) return n.Label;
  return n.Value.Held().value_or(std::string_view());
}

bool HasAction(const AccessNode& n) { return n.Clickable; }

bool IsEditable(const AccessNode& n) { return n.Role == Role::TextField && n.Editable; }

namespace {

// Without further changes the signal carries no text or reference; childSignal and textSignal set
// Kind along with the matching fields.
Signal sig(uint64_t win, uint64_t node, const char* iface, std::string member, std::string detail = {},
           int32_t d1 = 0, int32_t d2 = 0) {
  Signal s;
  s.Window = win;
  s.Node = node;
  s.Interface = iface;
  s.Member = std::move(member);
  s.Detail = std::move(detail);
  s.Detail1 = d1;
  s.Detail2 = d2;
  return s;
}

// Assumes parent and child share a window. When a whole window comes or goes, the source is window
// 0 and the caller then sets RefWindow to the window's key.
Signal childSignal(uint64_t win, uint64_t parent, const char* how, int32_t index, uint64_t child) {
  Signal s = sig(win, parent, EventObject, "ChildrenChanged", how, index);
  s.Kind = Signal::Data::Ref;
  s.RefWindow = win;
  s.RefNode = child;
  return s;
}

Signal textSignal(uint64_t win, uint64_t node, const char* iface, std::string member, std::string detail,
                  int32_t d1, int32_t d2, std::string text) {
  Signal s = sig(win, node, iface, std::move(member), std::move(detail), d1, d2);
  s.Kind = Signal::Data::Text;
  s.Text = std::move(text);
  return s;
}

// Sends one signal for each named state that differs, with 1 for gained and 0 for lost, in
// ascending order of state number.
void stateChanges(std::vector<Signal>& out, uint64_t win, uint64_t node, const StateSet& was, const StateSet& now) {
  if (was == now) return;
  for (uint32_t st = 0; st < 64; st++) {
    if (Has(was, st) == Has(now, st)) continue;
    std::string_view name = StateName(st);
    if (name.empty()) continue;
    out.push_back(sig(win, node, EventObject, "StateChanged", std::string(name), Has(now, st) ? 1 : 0));
  }
}

}  // namespace

// The order of the signals matters: window changes, removals, then additions and changes per
// entry, then focus, current item and announcements. A null prev means the window is new.
std::vector<Signal> Diff(const WindowTree* prev, const WindowTree& next) {
  std::vector<Signal> out;
  uint64_t win = next.W.Key;
  const auto& nodes = next.W.Nodes;
  // A new window is told as a whole. Its entries get no add signals; the loop below just looks
  // among them for the focused one.
  if (!prev) {
    Signal add = childSignal(0, 0, "add", -1, 0);
    add.RefWindow = win;
    out.push_back(add);
    out.push_back(textSignal(win, 0, EventWindow, "Create", "", 0, 0, next.W.Title));
    if (next.W.Active) out.push_back(textSignal(win, 0, EventWindow, "Activate", "", 0, 0, next.W.Title));
  } else {
    if (prev->W.Title != next.W.Title) {
      out.push_back(textSignal(win, 0, EventObject, "PropertyChange", "accessible-name", 0, 0, next.W.Title));
    }
    if (prev->W.Active != next.W.Active) {
      out.push_back(textSignal(win, 0, EventWindow, next.W.Active ? "Activate" : "Deactivate", "", 0, 0,
                               next.W.Title));
      stateChanges(out, win, 0, WindowStates(prev->W.Active), WindowStates(next.W.Active));
    }
    // Objects gone, or moved to another parent.
    // Both lists ascend by id: walked side by side.
    auto at = next.ById.begin();
    for (const auto& [id, e] : prev->ById) {
      while (at != next.ById.end() && at->first < id) ++at;
      int32_t ne = at != next.ById.end() && at->first == id ? at->second : -1;
      uint64_t was = prev->ParentId(e);
      // A move counts as a removal from the old parent here and as an addition to the new one in
      // the loop below. If panel 5 and its child 6 both go, 6 is skipped because its old parent is
      // gone too.
      if (ne < 0 || next.ParentId(ne) != was) {
        // A subtree that goes is told by its root.
        if (was != 0 && next.EntryOf(was) < 0) continue;
        // The index is the place in the previous tree, since the new one no longer has the child
        // there.
        out.push_back(childSignal(win, was, "remove", prev->Index[size_t(e)], id));
      }
    }
  }
  // A window that becomes active tells its focused entry again, as a
  // toolkit does on focus-in: a screen reader ignores the focus of a window
  // that is not active, and a new window is often drawn before the desktop
  // activates it. The focus is told before the entry's caret: a caret moved
  // first takes the screen reader's focus there without a word.
  const bool activated = prev && !prev->W.Active && next.W.Active;
  uint64_t focused = 0;
  bool focusedArrived = false;  // the focused entry is new here: no state change told of its focus
  std::vector<std::string> statuses;  // live statuses that appeared or changed
  for (size_t i = 0; i < nodes.size(); i++) {
    const AccessNode& n = nodes[i];
    if (!next.Kept[i]) continue;
    if (n.Focused) focused = n.Id;
    if (!prev) continue;
    int32_t pe = prev->EntryOf(n.Id);
    uint64_t parent = next.ParentId(int32_t(i));
    if (pe < 0 || prev->ParentId(pe) != parent) {
      // A subtree that comes is told by its root.
      if (parent == 0 || prev->EntryOf(parent) >= 0) out.push_back(childSignal(win, parent, "add", next.Index[i], n.Id));
      // Also set for an entry that moved: the continue below skips the state comparison, so its
      // focus would otherwise go untold.
      if (n.Focused) focusedArrived = true;
      // A status that merely moved isn't announced again.
      if (pe < 0 && n.Role == Role::Status && !n.Label.empty()) statuses.push_back(n.Label);
      continue;
    }
    const AccessNode& o = prev->W.Nodes[size_t(pe)];
    if (o.Label != n.Label) {
      out.push_back(textSignal(win, n.Id, EventObject, "PropertyChange", "accessible-name", 0, 0, n.Label));
    }
    if (o.Description != n.Description) {
      out.push_back(
          textSignal(win, n.Id, EventObject, "PropertyChange", "accessible-description", 0, 0, n.Description));
    }
    if (RoleOf(o) != RoleOf(n)) {
      Signal s = sig(win, n.Id, EventObject, "PropertyChange", "accessible-role");
      out.push_back(s);
    }
    stateChanges(out, win, n.Id, StatesOf(o), StatesOf(n));
    // Focused in both frames means stateChanges found no difference, so the signal is sent by
    // hand. If the focus arrived in this same frame, it has been told already.
    if (activated && n.Focused && o.Focused) out.push_back(sig(win, n.Id, EventObject, "StateChanged", "focused", 1));
    // Values that share one copy are equal unread (an editor's text of one
    // version, frame after frame).
    bool sameText = o.Value.SameAs(n.Value) || TextOf(o) == TextOf(n);
    if (HasText(n) && !sameText) {
      // Only the span that changed, as an editor reports a keystroke.
      TextChange c = ChangeBetween(TextOf(o), TextOf(n));
      // Deletion goes before insertion, both at the same offset. From "cat" to "cut" this tells
      // delete "a" at 1, then insert "u" at 1.
      if (!c.Deleted.empty()) {
        out.push_back(textSignal(win, n.Id, EventObject, "TextChanged", "delete", c.At, CharCount(c.Deleted),
                                 c.Deleted));
      }
      if (!c.Inserted.empty()) {
        out.push_back(textSignal(win, n.Id, EventObject, "TextChanged", "insert", c.At, CharCount(c.Inserted),
                                 c.Inserted));
      }
    }
    if (n.Role == Role::Status && !n.Label.empty() && o.Label != n.Label) statuses.push_back(n.Label);
    // Caret is a byte offset while the signal carries characters, so a text change alone can move
    // it: at byte 2 the caret is at character 2 in "ab" but at character 1 in "é".
    if (n.Caret && (o.Caret != n.Caret || !sameText)) {
      out.push_back(sig(win, n.Id, EventObject, "TextCaretMoved", "", CharsBefore(TextOf(n), *n.Caret)));
    }
  }
  uint64_t wasFocused = 0;
  if (prev) {
    for (const auto& [id, e] : prev->ById) {
      if (prev->W.Nodes[size_t(e)].Focused) wasFocused = id;
    }
  }
  if (focused != 0 && (focused != wasFocused || !prev || activated)) {
    // Screen readers follow the focused state; an entry that arrives
    // focused (a dialog's first control, a new tab's editor) has had no
    // change of state to tell it.
    if (!prev || focusedArrived) out.push_back(sig(win, focused, EventObject, "StateChanged", "focused", 1));
    out.push_back(sig(win, focused, EventFocus, "Focus"));
  }
  // A focused element's current item: on each change, and as the element
  // takes the focus.
  for (size_t i = 0; i < nodes.size(); i++) {
    const AccessNode& n = nodes[i];
    if (n.ActiveDescendant == 0 || !n.Focused || !next.Kept[i]) continue;
    // The item must be a kept entry, or the reference would lead to no object.
    if (next.EntryOf(n.ActiveDescendant) < 0) continue;
    const AccessNode* o = prev ? prev->Find(n.Id) : nullptr;
    // Already told: the element had the focus before with the same current item.
    if (o && o->Focused && o->ActiveDescendant == n.ActiveDescendant) continue;
    // A text field that takes the focus is told as the field (its list's
    // item once the user moves it), as GTK tells an entry with its
    // completions.
    if (n.Role == Role::TextField && (!o || o->ActiveDescendant == n.ActiveDescendant)) continue;
    Signal s = sig(win, n.Id, EventObject, "ActiveDescendantChanged");
    s.Kind = Signal::Data::Ref;
    s.RefWindow = win;
    s.RefNode = n.ActiveDescendant;
    out.push_back(s);
  }
  // A live status is announced politely when it appears or changes, with
  // the frame's own announcements; each text once a frame.
  std::vector<std::string> said;
  using Texts = const std::vector<std::string>*;
  // Statuses come first, then the frame's own list, and said spans both, so a text found in each
  // is told once. In a new window's first frame statuses is empty, as the loop above leaves before
  // filling it.
  for (Texts list : std::initializer_list<Texts>{&statuses, &next.W.Announced}) {
    for (const std::string& a : *list) {
      if (std::find(said.begin(), said.end(), a) != said.end()) continue;
      said.push_back(a);
      // Polite: read after what is being read now.
      out.push_back(textSignal(win, 0, EventObject, "Announcement", "", 1, 0, a));
    }
  }
  return out;
}

// Mirrors the signals of a new window in reverse: deactivation if it was active, destruction, then
// removal from the application. The entries aren't told one by one.
std::vector<Signal> Gone(const WindowTree& last) {
  std::vector<Signal> out;
  if (last.W.Active) out.push_back(textSignal(last.W.Key, 0, EventWindow, "Deactivate", "", 0, 0, last.W.Title));
  out.push_back(textSignal(last.W.Key, 0, EventWindow, "Destroy", "", 0, 0, last.W.Title));
  Signal rm = childSignal(0, 0, "remove", -1, 0);
  rm.RefWindow = last.W.Key;
  out.push_back(rm);
  return out;
}

// Trims the common start and the common end, and reports what lies between as one deletion and one
// insertion. Either may be empty, and equal texts leave both empty.
TextChange ChangeBetween(std::string_view was, std::string_view now) {
  auto continuation = [](char c) { return (uint8_t(c) & 0xC0) == 0x80; };
  // Blocks first: an editor's text is large and a keystroke changes little.
  constexpr size_t kBlock = 256;
  const size_t common = std::min(was.size(), now.size());
  // The block loop stops at the first differing block and the byte loop finds the exact spot in
  // it. "é" (C3 A9) and "è" (C3 A8) share their first byte, so head reaches 1 and is then moved
  // back to 0 to keep the character whole.
  size_t head = 0;
  while (head + kBlock <= common && std::memcmp(was.data() + head, now.data() + head, kBlock) == 0) head += kBlock;
  while (head < common && was[head] == now[head]) head++;
  // Back to the start of a character in both texts.
  while (head > 0 && ((head < was.size() && continuation(was[head])) || (head < now.size() && continuation(now[head])))) {
    head--;
  }
  size_t tail = 0;
  // The tail may use just what the head left. From "aa" to "aaa" the head is 2 and rest is 0,
  // giving an insert of "a" at 2; without the limit the tail would overlap the head and the
  // lengths below would wrap around.
  const size_t rest = std::min(was.size(), now.size()) - head;
  while (tail + kBlock <= rest &&
         std::memcmp(was.data() + was.size() - tail - kBlock, now.data() + now.size() - tail - kBlock, kBlock) == 0) {
    tail += kBlock;
  }
  while (tail < rest && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) tail++;
  while (tail > 0 && continuation(was[was.size() - tail])) tail--;
  TextChange c;
  // Offsets are told in characters, not bytes. The text before head is the same in both, so either
  // would give this count.
  c.At = CharsBefore(was, head);
  c.Deleted = std::string(was.substr(head, was.size() - tail - head));
  c.Inserted = std::string(now.substr(head, now.size() - tail - head));
  return c;
}

int32_t CharCount(std::string_view text) { return CharsBefore(text, text.size()); }

// Counts the bytes that start a UTF-8 character, those not of the form 10xxxxxx. In "aé" byte 3
// gives 2. An offset past the end counts the whole text, and one inside a character includes that
// character.
int32_t CharsBefore(std::string_view text, size_t byte) {
  int32_t n = 0;
  for (size_t i = 0; i < byte && i < text.size(); i++) {
    if ((uint8_t(text[i]) & 0xC0) != 0x80) n++;
  }
  return n;
}

// The inverse of CharsBefore: in "aéb" character 2 starts at byte 3. Zero or negative counts give
// 0, and counts past the end give the text's size, so the result is a valid position for substr.
size_t ByteOfChar(std::string_view text, int32_t chars) {
  if (chars <= 0) return 0;
  int32_t n = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if ((uint8_t(text[i]) & 0xC0) != 0x80) {
      if (n == chars) return i;
      n++;
    }
  }
  return text.size();
}

}  // namespace bexlune::ui::platform::atspi
