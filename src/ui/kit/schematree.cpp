/*
 * Draws a sidebar of schema objects and turns clicks, menu choices and keys on it into one request
 * for the caller. SchemaTree flattens the filtered groups into st->rows, builds the header, the
 * filter line and the list, then handles the list's keys. Later handlers overwrite the local
 * result, so the last to fire in a frame is the one returned. The rows point into the caller's
 * groups and are rebuilt at the start of each call, while SchemaTreeState carries the filter, sort
 * choice, cursor and focus from frame to frame.
 */
#include "ui/kit/schematree.h"
#include "ui/kit/names.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/choice.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using namespace std::chrono_literals;
using platform::Align;
using platform::Color;
using platform::MenuItem;
using platform::Role;

namespace {

// Folds name byte by byte but takes needle as it is, so needle has to be lower case already;
// schemaRows sees to that. A needle of "US" would miss "users".
bool containsLower(std::string_view name, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > name.size()) return false;
  for (size_t i = 0; i + needle.size() <= name.size(); i++) {
    size_t k = 0;
    while (k < needle.size() &&
           char(std::tolower(static_cast<unsigned char>(name[i + k]))) == needle[k]) {
      k++;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

constexpr float kRowHeight = 26;

}  // namespace

// Without byRows the caller's order stands, and ties keep it too. SchemaTree merely flips
// SortByRows and draws the groups as given, so the caller sorts before passing them in; sorting
// later would put other items under the pointers held in the rows.
void SortSchemaGroups(std::vector<SchemaGroup>& groups, bool byRows) {
  if (!byRows) return;
  for (auto& g : groups) {
    std::stable_sort(g.Items.begin(), g.Items.end(),
                     [](const SchemaItem& a, const SchemaItem& b) { return a.Rows > b.Rows; });
  }
}

// The rows keep pointers into groups, so they go stale when an Items vector is changed or
// destroyed. With the filter " Us " the needle is "us": a group of users and orders yields its
// heading and users, and a group without a match yields nothing.
void schemaRows(std::vector<schemaRow>& rows, const std::vector<SchemaGroup>& groups, std::string_view filter) {
  rows.clear();
  std::string needle = ToLowerASCII(TrimSpace(filter));
  for (size_t g = 0; g < groups.size(); g++) {
    size_t head = rows.size();
    rows.push_back({true, int(g), nullptr});
    bool any = false;
    for (const auto& it : groups[g].Items) {
      if (containsLower(it.Name, needle)) {
        rows.push_back({false, int(g), &it});
        any = true;
      }
    }
    // With no match the heading is still the last row, so this removes just that one. An empty
    // filter leaves even an empty group its heading.
    if (!needle.empty() && !any) rows.erase(rows.begin() + long(head));
  }
}

std::string schemaPath(std::string_view database, std::string_view schema) {
  if (!database.empty() && !schema.empty()) return std::string(database) + " / " + std::string(schema);
  return std::string(database.empty() ? schema : database);
}

// The default time_point means no click was accepted yet. A rejected click leaves pinnedAt alone,
// so the 400 ms run from the last accepted one: after a click at 0 ms, one at 300 ms is dropped
// and one at 450 ms passes.
bool pinAccepted(SchemaTreeState& st, std::chrono::steady_clock::time_point now) {
  if (st.pinnedAt != std::chrono::steady_clock::time_point{} && now - st.pinnedAt < 400ms) return false;
  st.pinnedAt = now;
  return true;
}

// The labels double as identifiers: menuAction compares the chosen text with them, so a label
// changed here has to change there too. Functions get no pin, truncate or drop entry, and views no
// truncate.
std::vector<MenuItem> schemaMenu(const SchemaItem& item, std::string_view readOnly) {
  std::vector<MenuItem> m;
  bool fn = item.Kind == ItemKind::Function;
  m.push_back(MenuItem::Action(fn ? "Open definition" : "Open structure"));
  if (!fn) m.push_back(MenuItem::Action(item.Pinned ? "Unpin" : "Pin to top"));
  m.push_back(MenuItem::Separator());
  m.push_back(MenuItem::Action("Copy name"));
  m.push_back(MenuItem::Action("Copy DDL"));
  if (!fn) {
    m.push_back(MenuItem::Separator());
    if (item.Kind == ItemKind::Table) {
      m.push_back(MenuItem::Action("Truncate table"));
      m.back().Danger = true;
      m.back().Disabled = !readOnly.empty();
    }
    m.push_back(MenuItem::Action(item.Kind == ItemKind::View ? "Drop view" : "Drop table"));
    m.back().Danger = true;
    m.back().Disabled = !readOnly.empty();
    if (!readOnly.empty()) {
      m.push_back(MenuItem::Action(std::string(readOnly)));
      m.back().Disabled = true;
    }
  }
  return m;
}

namespace {

SchemaAction menuAction(std::string_view chosen) {
  if (chosen == "Open definition") return SchemaAction::Open;
  if (chosen == "Open structure") return SchemaAction::Structure;
  if (chosen == "Unpin") return SchemaAction::Unpin;
  if (chosen == "Pin to top") return SchemaAction::Pin;
  if (chosen == "Copy name") return SchemaAction::CopyName;
  if (chosen == "Copy DDL") return SchemaAction::CopyDDL;
  if (chosen == "Truncate table") return SchemaAction::Truncate;
  if (chosen == "Drop view" || chosen == "Drop table") return SchemaAction::Drop;
  return SchemaAction::None;
}

// The small mark of an item's kind, 8 wide and a row high.
Element kindMark(Frame& f, ItemKind kind, Color ink) {
  auto box = f.Row().Size(8, kRowHeight).Shrink(0).JustifyContent(platform::Justify::Center);
  switch (kind) {
    case ItemKind::View:
      box.Add(f.Row().Size(6, 6).Radius(3).Border(1.25f, ink));
      break;
    case ItemKind::Function:
      box.Add(f.Row().Size(6, 6).Radius(1).Border(1.25f, ink));
      break;
    default:
      box.Add(f.Row().Size(5, 5).Radius(2).Background(ink));
      break;
  }
  return box;
}

Element chooser(Frame& f, const theme::Tokens& tk, std::string_view text, Color ink) {
  auto b = f.Row().Key("database").Gap(4).Padding(4, 0, 4, 0).Radius(3).MinWidth(0).SetRole(Role::Button)
               .PointerCursor(platform::Cursor::Hand).Focusable();
  if (b.Hovered()) b.Background(tk.Line);
  b.Add(f.Text(text).Ellipsis().MinWidth(0).Shrink(1).TextColor(ink));
  b.Add(Icon(f, "chevron-down").FontSize(11).TextColor(tk.Muted).Shrink(0));
  return b;
}

}  // namespace

SchemaResult SchemaTree(Frame& f, Element& into, SchemaTreeState* st, const SchemaTreeProps& p) {
  const auto& tk = theme::Of(f);
  SchemaResult res;
  // The props seed the schema while the state has none. After that the state's choice wins, and a
  // changed p.Schema has no effect.
  if (st->Schema.empty()) st->Schema = p.Schema;
  schemaRows(st->rows, p.Groups, st->Filter);
  float width = p.Width > 0 ? p.Width : 240;
  auto col = f.Column().Width(width).Shrink(0).AlignSelf(Align::Stretch).Background(tk.Sunken).MinHeight(0);

  // Header.
  auto head = f.Column().Shrink(0);
  auto hrow = f.Row().Height(p.Line ? 30 : 38).Padding(12, 0, 12, 0).Gap(6).FontWeight(600).Shrink(0);
  if (p.Line) hrow.FontSize(14);
  hrow.Add(Icon(f, "db").Shrink(0));
  float room = width - (p.Database.empty() ? 46 : 52);
  if (p.Database.empty() && !p.Databases.empty()) {
    auto b = chooser(f, tk, "Choose a database", tk.Muted);
    b.Label("Choose a database").Shrink(1);
    std::vector<MenuItem> items;
    for (const auto& d : p.Databases) items.push_back(MenuItem::Action(d));
    std::string chosen = DropMenu(f, b, "menu", items);
    if (!chosen.empty()) res = {SchemaAction::OpenDatabase, {}, chosen};
    hrow.Add(b);
  } else if (!p.Database.empty() && p.Databases.size() > 1) {
    auto b = chooser(f, tk, p.Database, tk.Hide);
    // KeepDatabase decides which name gives way in a narrow header: when set, the database keeps
    // its width and the schema shrinks, otherwise the reverse.
    b.Label("Database " + p.Database + ": open another").Shrink(p.KeepDatabase ? 0 : 1);
    Tip(f, b, "Open another database of this server");
    std::vector<MenuItem> items = {MenuItem::Title("Open database beside this one"), MenuItem::Separator()};
    for (const auto& d : p.Databases) {
      items.push_back(MenuItem::Check(d, d == p.Database));
      items.back().Disabled = d == p.Database;
    }
    std::string chosen = DropMenu(f, b, "menu", items);
    if (!chosen.empty() && chosen != p.Database) res = {SchemaAction::OpenDatabase, {}, chosen};
    hrow.Add(b);
  } else if (!p.Database.empty()) {
    auto t = f.Text(ShownName(p.Database)).Ellipsis().MinWidth(0).Shrink(p.KeepDatabase ? 0 : 1);
    if (p.KeepDatabase) t.MaxWidth(room);
    hrow.Add(t);
  }
  std::string shownSchema;
  if (p.Schemas.size() >= 2) {
    std::vector<Option<std::string>> opts;
    for (const auto& s : p.Schemas) opts.push_back({s, s});
    // Select is given st->Schema to write to, and no SchemaAction reports a new choice, so the
    // caller has to watch the state. shownSchema is read afterwards to pick up a change from this
    // call.
    auto sel = Select(f, p.SchemaLabel.empty() ? "Schema" : p.SchemaLabel, &st->Schema, opts);
    sel.Key("schema").Grow().MinWidth(96).MaxWidth(room).FontWeight(400).Shrink(p.KeepDatabase ? 1 : 0);
    hrow.Add(sel);
    shownSchema = st->Schema;
  } else if (!st->Schema.empty()) {
    shownSchema = st->Schema;
    if (!p.Database.empty()) {
      hrow.Add(f.Text("/ " + ShownName(st->Schema)).FontWeight(400).TextColor(tk.Muted).Ellipsis().MinWidth(0).MaxWidth(room)
                   .Shrink(p.KeepDatabase ? 1 : 0));
    } else {
      hrow.Add(f.Text(ShownName(st->Schema)).Ellipsis().MinWidth(0).MaxWidth(room));
    }
  }
  Tip(f, hrow, schemaPath(p.Database, shownSchema));
  head.Add(hrow);
  if (p.Line) {
    ConnectionLineProps line = *p.Line;
    line.Sub = true;
    head.Add(ConnectionLine(f, line).Key("conn-line"));
    head.Padding(0, 4, 0, 4);
  } else {
    hrow.Height(38);
  }
  EdgeLine(head, Edge::Bottom, 1, tk.Line);
  col.Add(head);

  // Filter and sort.
  auto frow = f.Row().Padding(8).Gap(6).Shrink(0);
  auto field = f.TextInput("filter", st->Filter, "Filter tables");
  field.El.Label("Filter tables").Grow().MinWidth(0).FontSize(12);
  styleInput(f, field.El, field.El.Focused()).Height(26);
  frow.Add(field.El);
  bool custom = st->SortByRows || st->HideCounts;
  auto sort = f.Row().Key("sort").Size(26, 26).Radius(5).Shrink(0).JustifyContent(platform::Justify::Center)
                  .SetRole(Role::Button).Label("Sort and show").PointerCursor(platform::Cursor::Hand).Focusable();
  bool sortHover = sort.Hovered();
  sort.TextColor(custom ? tk.Select : (sortHover ? tk.Hide : tk.Muted));
  if (sortHover) sort.Background(tk.Line);
  sort.Add(Icon(f, "sort").FontSize(15));
  Tip(f, sort, "Sort and show");
  std::vector<MenuItem> sortItems = {MenuItem::Radio("Sort by name", !st->SortByRows),
                                     MenuItem::Radio("Sort by row count", st->SortByRows, "Largest first"),
                                     MenuItem::Separator(), MenuItem::Check("Show row counts", !st->HideCounts)};
  std::string sortChosen = DropMenu(f, sort, "menu", sortItems, platform::Placement::BelowEnd);
  // The menu above was built from the old values. SortByRows acts through the order of the groups
  // the caller passes next time, so a redraw is needed to show it.
  if (sortChosen == "Sort by name") st->SortByRows = false;
  if (sortChosen == "Sort by row count") st->SortByRows = true;
  if (sortChosen == "Show row counts") st->HideCounts = !st->HideCounts;
  if (!sortChosen.empty()) f.Redraw();
  frow.Add(sort);
  col.Add(frow);

  // The list takes the focus as one stop; arrows move its current item,
  // Return opens it and Space previews it, as a click does.
  int current = -1;
  // current counts items alone, while the values in items are row numbers that include headings.
  // For the rows heading, users, orders, heading, v1, items holds 1, 2, 4, and a current of 2
  // means row 4.
  std::vector<int> items;
  for (size_t i = 0; i < st->rows.size(); i++) {
    if (st->rows[i].head) continue;
    const std::string& name = st->rows[i].item->Name;
    if (name == st->cursor) current = int(items.size());
    items.push_back(int(i));
  }
  if (current < 0) {
    for (size_t k = 0; k < items.size(); k++) {
      if (st->rows[size_t(items[k])].item->Name == p.Active) current = int(k);
    }
  }
  if (current < 0 && !items.empty()) current = 0;
  int currentRow = current < 0 ? -1 : items[size_t(current)];
  // Keeping the name, not the index, holds the cursor on its item when filtering or sorting moves
  // the rows. It also makes a fallback stick: once a filter hides the cursor's item, clearing the
  // filter does not bring the cursor back.
  if (currentRow >= 0) st->cursor = st->rows[size_t(currentRow)].item->Name;
  uint64_t currentId = 0;
  // exchange clears the flag even when the list is empty, so the scroll happens once and does not
  // fight later scrolling by the user. With row 20, an offset of 200 and a list 260 high, the row
  // spans 520 to 546, past 460, so the offset becomes 286. While listH is 0 the height is not
  // known, and the lower edge is not tested.
  if (std::exchange(st->follow, false) && currentRow >= 0) {
    float& off = f.ScrollOffset("list");
    float top = float(currentRow) * kRowHeight;
    if (top < off) off = top;
    else if (st->listH > 0 && top + kRowHeight > off + st->listH) off = top + kRowHeight - st->listH;
  }

  // The list.
  const auto now = f.Now();
  auto list = f.VirtualList("list", st->rows.size(), kRowHeight, [&](Frame& f, size_t i) -> Element {
    const schemaRow& r = st->rows[i];
    const SchemaGroup& g = p.Groups[size_t(r.group)];
    if (r.head) {
      auto h = f.Row().Padding(12, 8, 12, 4).Background(tk.Sunken).SetRole(Role::Heading).Label(g.Label);
      h.Add(Overline(f, g.Label).Grow());
      h.Add(Overline(f, std::to_string(g.Items.size())));
      return h;
    }
    const SchemaItem& it = *r.item;
    bool on = it.Name == p.Active;
    auto row = f.Row().Height(kRowHeight).Padding(8, 0, 8, 0).Gap(6).Radius(3).FontSize(13.5f)
                   .SetRole(Role::TreeItem).Label(it.Name).PointerCursor(platform::Cursor::Hand);
    bool hovered = row.Hovered();
    if (int(i) == currentRow) {
      currentId = row.Id();
      // st->focused is last frame's value, because the list's own focus is read only after the
      // list is built.
      if (st->focused) row.Border(1, platform::WithAlpha(tk.Focus, 0.8f));
    }
    Color ink = on ? tk.Select : tk.Muted;
    if (on) {
      row.Background(tk.SelectSoft).Selected();
    } else if (hovered) {
      row.Background(platform::WithAlpha(tk.Line, 0.6f));
    }
    if (g.KindIcons) {
      std::string_view icon = it.Kind == ItemKind::View ? "view" : it.Kind == ItemKind::Function ? "func" : "table";
      row.Add(Icon(f, icon).FontSize(15).TextColor(ink).Shrink(0));
    } else {
      row.Add(kindMark(f, it.Kind, ink));
    }
    row.Add(f.Text(ShownName(OneLineText(it.Name).first)).Ellipsis().Grow().Shrink(1).MinWidth(0));
    if (it.Kind == ItemKind::Function) {
      if (!it.Meta.empty()) row.Add(Mono(f, it.Meta).TextColor(tk.Muted).Shrink(0));
    } else {
      auto box = f.Row().MinWidth(20).Height(20).Shrink(0).JustifyContent(platform::Justify::End);
      if (!it.Meta.empty() && !st->HideCounts) {
        auto meta = Mono(f, it.Meta).TextColor(tk.Muted);
        // Hiding by opacity keeps the text's width in the layout, so the name does not shift when
        // the pin covers the box.
        if (hovered) meta.Opacity(0);
        box.Add(meta);
      }
      auto pin = f.Row().Key("pin").Absolute(0, 0, 0, 0).Radius(3).JustifyContent(platform::Justify::Center)
                     .TextColor(tk.Muted).SetRole(Role::Button).Label((it.Pinned ? "Unpin " : "Pin ") + it.Name);
      pin.Add(Icon(f, it.Pinned ? "pin-off" : "pin").FontSize(15));
      if (!hovered) {
        pin.Opacity(0);
      } else {
        Tip(f, pin, it.Pinned ? "Unpin" : "Pin to top");
        if (pin.Hovered()) pin.Background(tk.Line).TextColor(tk.Hide);
        // pinAccepted records the time as it answers, so Clicked has to be tested first; the other
        // way round, mere hovering would use up the 400 ms.
        if (pin.Clicked() && pinAccepted(*st, now)) {
          res = {it.Pinned ? SchemaAction::Unpin : SchemaAction::Pin, it, {}};
          f.Redraw();
        }
      }
      box.Add(pin);
      row.Add(box);
    }
    auto items = schemaMenu(it, p.ReadOnly);
    if (auto a = menuAction(ContextMenu(f, row, "menu", items)); a != SchemaAction::None) res = {a, it, {}};
    // The double click is tested first so that it opens the item rather than previewing it. A
    // click on a function just moves the cursor.
    if (row.DoubleClicked()) {
      res = {SchemaAction::Open, it, {}};
    } else if (row.Clicked() && it.Kind != ItemKind::Function) {
      res = {SchemaAction::Preview, it, {}};
    }
    if (row.Clicked()) st->cursor = it.Name;
    // Rows sit 4 in from the sidebar's sides.
    return f.Row().Padding(4, 0, 4, 0).Add(row.Grow());
  });
  list.Grow().MinHeight(0).SetRole(Role::Tree).Label("Schema").Focusable().ActiveDescendant(currentId);
  st->listH = list.LastRect().H;
  st->focused = list.Focused();
  if (st->focused && current >= 0) {
    // The steps run over items, not rows, which skips the headings. Down on the last of three
    // gives min(3, 2) = 2, so nothing moves.
    int to = current;
    if (list.KeyPressed(platform::Key::Down)) to = std::min(current + 1, int(items.size()) - 1);
    if (list.KeyPressed(platform::Key::Up)) to = std::max(current - 1, 0);
    if (list.KeyPressed(platform::Key::Home)) to = 0;
    if (list.KeyPressed(platform::Key::End)) to = int(items.size()) - 1;
    // The rows of this frame are built already, so the move shows in the next one, where follow
    // scrolls to it.
    if (to != current) {
      st->cursor = st->rows[size_t(items[size_t(to)])].item->Name;
      st->follow = true;
      f.Redraw();
    }
    // Return and Space act on current, the item marked in this frame, even if an arrow key moved
    // the cursor just now. Coming last, they override a mouse request.
    const SchemaItem& it = *st->rows[size_t(items[size_t(current)])].item;
    if (list.KeyPressed(platform::Key::Enter)) res = {SchemaAction::Open, it, {}};
    else if (list.KeyPressed(platform::Key::Space) && it.Kind != ItemKind::Function) res = {SchemaAction::Preview, it, {}};
  }
  col.Add(list);
  into.Add(col);
  return res;
}

}  // namespace bexlune::ui::kit
