/*
 * Draws a searchable, sectioned list of connections each frame and hands clicks back as item IDs.
 * connectionSections first turns the items into sections of indexes, by folder and filter or by a
 * match callback, and ConnectionList then walks those sections once from top to bottom. On a long
 * list that walk builds the rows near the view and puts blank space in place of the others. It
 * relies on sizes from the last layout, so a list drawn for the first time works from estimates.
 */
#include "ui/kit/connlist.h"

#include <cctype>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/choice.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Role;

namespace {

// The needle must already be lower-case, as only the item's fields are lowered here. A NUL between
// the fields keeps a match from running from one into the next: Name "shop" with Folder "eu" does
// not match "shopeu".
bool matches(const ConnectionItem& it, std::string_view needle) {
  if (needle.empty()) return true;
  std::string hay;
  for (const std::string* part : {&it.Name, &it.Folder, &it.Meta, &it.Where, &it.Search}) {
    if (!hay.empty() || part != &it.Name) hay += '\0';
    hay += ToLowerASCII(*part);
  }
  return hay.find(needle) != std::string::npos;
}

}  // namespace

std::vector<connectionSection> connectionSections(const std::vector<ConnectionItem>& items, std::string_view filter,
                                                  const ConnectionMatch& match, std::string_view matchTitle) {
  std::vector<connectionSection> out;
  // A match callback replaces both the folders and the filter. Its single section keeps the items'
  // order, has no count and is left out when nothing matches.
  if (match) {
    connectionSection s{"matches", std::string(matchTitle), {}, {}};
    for (size_t i = 0; i < items.size(); i++) {
      if (match(items[i])) s.items.push_back(i);
    }
    if (!s.items.empty()) out.push_back(std::move(s));
    return out;
  }
  std::string needle = ToLowerASCII(TrimSpace(filter));
  // A folder is a run of neighbouring items, so the caller has to keep each folder's items
  // together. Folders A, A, B, A give three sections, two of them with the key "folder:A".
  for (size_t i = 0; i < items.size();) {
    size_t j = i;
    connectionSection s;
    s.key = "folder:" + items[i].Folder;
    s.title = items[i].Folder.empty() ? "No folder" : items[i].Folder;
    while (j < items.size() && items[j].Folder == items[i].Folder) {
      if (matches(items[j], needle)) s.items.push_back(j);
      j++;
    }
    if (!s.items.empty()) {
      // Counts the rows that passed the filter, not the whole folder.
      s.count = std::to_string(s.items.size());
      out.push_back(std::move(s));
    }
    i = j;
  }
  return out;
}

// An action row counts as content, so it holds the text back just as a row does. The filter is
// quoted trimmed but in the case it was typed, and one of spaces alone counts as empty.
std::string connectionEmptyText(std::string_view filter, bool anyRow, bool action) {
  if (anyRow || action) return {};
  std::string t(TrimSpace(filter));
  if (t.empty()) return "No saved connections yet.";
  return "No connection matches \u201c" + t + "\u201d.";
}

namespace {

// Above this many rows the list leaves out the rows far from view.
constexpr size_t kCullAbove = 80;

// The heights of the list's rows as last drawn (estimates until then).
struct RowHeights {
  float action = 60, head = 30, oneLine = 34, twoLines = 48;
};

}  // namespace

ConnectionListResult ConnectionList(Frame& f, Element& into, ConnectionListState* st,
                                    const std::vector<ConnectionItem>& items, std::string_view selected,
                                    const ConnectionAction* action, const ConnectionMatch& match,
                                    std::string_view matchTitle, std::string_view placeholder) {
  const auto& tk = theme::Of(f);
  ConnectionListResult res;
  auto col = f.Column().Grow().MinHeight(0);
  auto field = f.TextInput("search", st->Filter, placeholder.empty() ? "Search connections" : placeholder);
  field.El.Label("Search connections").FontSize(12.5f).Grow().MinWidth(0);
  styleInput(f, field.El, field.El.Focused());
  // Submitting the search field runs the action, the same as clicking its row; without an action
  // it does nothing.
  if (field.Submitted && action) res.Action = true;
  col.Add(f.Row().Padding(12, 12, 12, 8).Shrink(0).Add(field.El));

  auto list = f.ScrollY("list").Grow().MinHeight(0).Padding(0, 0, 0, 8).SetRole(Role::List)
                  .Label("Saved connections");
  if (action) {
    auto row = f.Row().Key("action").Padding(8, 6, 8, 6).Gap(8).AlignItems(Align::Start).Radius(5)
                   .Background(tk.SelectSoft).Border(1, tk.Select).SetRole(Role::Button).Label(action->Title)
                   .PointerCursor(platform::Cursor::Hand);
    row.Add(Icon(f, "plus").TextColor(tk.Select).Padding(0, 1, 0, 0).Shrink(0));
    auto text = f.Column().Grow().Shrink(1).MinWidth(0).Gap(2);
    text.Add(f.Text(action->Title).FontSize(13).FontWeight(500).TextColor(tk.Hide).Ellipsis().MinWidth(0));
    if (!action->Detail.empty()) {
      text.Add(f.Text(action->Detail).FontSize(11.5f).TextColor(tk.Muted).Ellipsis().MinWidth(0));
    }
    row.Add(text);
    row.Add(Kbd(f, {"\u21b5"}).Shrink(0));
    if (row.Clicked()) res.Action = true;
    auto wrap = f.Row().Padding(4, 0, 4, 0).Add(row.Grow());
    list.Add(wrap);
    if (wrap.LastRect().H > 0) list.State<RowHeights>("heights").action = wrap.LastRect().H;
  }
  auto sections = connectionSections(items, st->Filter, match, matchTitle);
  // A long list builds only the rows near the visible part: the others
  // stand in as empty space of their height (measured from rows drawn).
  auto& heights = list.State<RowHeights>("heights");
  size_t total = 0;
  for (const auto& s : sections) total += s.items.size();
  const bool cull = total > kCullAbove;
  const float top = f.ScrollOffset("list");
  // Before the first layout the list has no height, so the frame's height stands in.
  const float view = list.LastRect().H > 0 ? list.LastRect().H : f.Size().Y;
  // y is the running top of the next heading or row in scroll coordinates, advanced for built and
  // skipped ones alike.
  float y = action ? heights.action : 0;
  float gap = 0;  // the height of the rows left out since the last one built
  // Keeps one view height of margin on both sides. With top 1000 and view 600, a row is built if
  // it ends at 400 or later and starts at 2200 or earlier.
  auto near = [&](float h) { return !cull || (y + h >= top - view && y <= top + 2 * view); };
  // Has to run before anything built is added, so that the blank space lands above it. Ten skipped
  // rows of 48 become one spacer of 480.
  auto flush = [&] {
    if (gap > 0) list.Add(f.Row().Height(gap).Shrink(0));
    gap = 0;
  };
  bool anyRow = false;
  for (const auto& s : sections) {
    // Looks at the section and not at built rows, so rows skipped for being far away still hold
    // back the empty text.
    anyRow = anyRow || !s.items.empty();
    if (!near(heights.head)) {
      gap += heights.head;
      y += heights.head;
    } else {
      flush();
      auto head = f.Row().Key(s.key).Padding(12, 12, 12, 4).SetRole(Role::Heading).Label(s.title);
      head.Add(Overline(f, s.title).Grow().MinWidth(0));
      if (!s.count.empty()) head.Add(Overline(f, s.count));
      list.Add(head);
      if (head.LastRect().H > 0) heights.head = head.LastRect().H;
      y += heights.head;
    }
    auto scope = f.Scope(s.key);
    for (size_t i : s.items) {
      const ConnectionItem& it = items[i];
      // A reference, so measuring one row below updates the height used for all rows of the same
      // kind.
      float& h = it.Where.empty() ? heights.oneLine : heights.twoLines;
      if (!near(h)) {
        gap += h;
        y += h;
        continue;
      }
      flush();
      y += h;
      auto row = f.Row().Key(it.ID).Padding(8, 5, 8, 5).Gap(8).AlignItems(Align::Start).Radius(5).FontSize(13)
                     .SetRole(Role::ListItem).Label(it.Name).PointerCursor(platform::Cursor::Hand);
      if (it.ID == selected) {
        row.Selected().Background(tk.SelectSoft);
      } else if (row.Hovered()) {
        row.Background(platform::WithAlpha(tk.Line, 0.6f));
      }
      row.Add(f.Row().Padding(0, 5, 0, 0).Shrink(0).Add(EnvDot(f, it.Env)));
      auto text = f.Column().Grow().Shrink(1).MinWidth(0).Gap(1);
      // Only the drawn text is reduced to one line; the row's label above keeps the name
      // unchanged.
      text.Add(f.Text(OneLineText(it.Name).first).FontWeight(500).TextColor(tk.Hide).Ellipsis().MinWidth(0));
      if (!it.Where.empty()) text.Add(Mono(f, it.Where).FontSize(11.5f).TextColor(tk.Muted).Ellipsis().MinWidth(0));
      row.Add(text);
      if (!it.Meta.empty()) row.Add(f.Text(it.Meta).FontSize(11.5f).LineHeight(18).TextColor(tk.Muted).Shrink(0));
      if (row.Clicked()) res.Pick = it.ID;
      if (row.DoubleClicked()) res.Open = it.ID;
      auto wrap = f.Row().Key("wrap:" + it.ID).Padding(4, 0, 4, 0).Add(row.Grow());
      // The wrapper is measured, not the row, so its padding is part of the height that a skipped
      // row leaves behind.
      if (wrap.LastRect().H > 0) h = wrap.LastRect().H;
      list.Add(wrap);
    }
  }
  // Rows skipped after the last built one still need their space, or the scroll range would end
  // too early.
  flush();
  if (auto empty = connectionEmptyText(st->Filter, anyRow, action != nullptr); !empty.empty()) {
    list.Add(f.Text(empty).FontSize(12.5f).TextColor(tk.Muted).Padding(12).Wrap());
  }
  col.Add(list);
  into.Add(col);
  return res;
}

}  // namespace bexlune::ui::kit
