/*
 * Builds toolbar controls afresh for one frame and hands back either the element or what was
 * pressed on it; neither the sort order nor the change count is kept here. SortChips draws the
 * order it is given, turns a press into a whole new order through sortFlip, sortRemove or sortAdd,
 * and leaves it to the caller to pass that order in on a later frame. ChangesButton likewise only
 * reports which request was made. The sort helpers edit copies and need no Frame, so they give the
 * same answers without any drawing.
 */
#include "ui/kit/tabbar.h"

#include <algorithm>

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/platform/controls.h"
#include "ui/platform/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::MenuItem;
using platform::Role;

namespace {
constexpr float kKeywordSpacing = 0.66f;

// Shared by the drawing and the measuring of a keyword. Letter spacing is not set here:
// KeywordButton puts it on its own copy, and keywordWidth adds it as a separate term.
platform::FontStyle keywordStyle() {
  platform::FontStyle s;
  s.Size = 11;
  s.Weight = 600;
  return s;
}
}  // namespace

Element KeywordButton(Frame& f, std::string_view text) {
  const auto& tk = theme::Of(f);
  auto b = f.Row().Height(26).Padding(6, 0, 3, 0).Gap(2).Radius(5).Shrink(0).TextColor(tk.Muted)
               .SetRole(Role::Button).Label(text).PointerCursor(platform::Cursor::Hand).Focusable();
  if (b.Hovered()) b.TextColor(tk.Hide).Background(tk.Line);
  platform::FontStyle s = keywordStyle();
  s.LetterSpacing = kKeywordSpacing;
  b.Add(f.Text(text, s));
  b.Add(Icon(f, "chevron-down").FontSize(12));
  return b;
}

// Adds one letter spacing per byte of text, the paddings 6 and 3, the gap 2 and the chevron 12.
// "SORT BY" thus takes 7 * 0.66 + 23 = 27.62 more than its measured text. The numbers repeat those
// in KeywordButton and have to change together with them.
float keywordWidth(Frame&, std::string_view text) {
  return platform::MeasureWidth(keywordStyle(), text) + kKeywordSpacing * float(text.size()) + 6 + 3 + 2 + 12;
}

// Without an order of the caller's own, fallback key i is reversed and becomes the entire order:
// from a fallback of id and name, both ascending, i = 0 gives id descending alone. Otherwise only
// key i is reversed and keeps its place. An i past the end gives an empty order in the first case
// and an unchanged copy in the second.
std::vector<SortKey> sortFlip(const std::vector<SortKey>& sort, const std::vector<SortKey>& fallback, size_t i) {
  if (sort.empty()) {
    if (i >= fallback.size()) return {};
    return {{fallback[i].Column, !fallback[i].Desc}};
  }
  auto out = sort;
  if (i < out.size()) out[i].Desc = !out[i].Desc;
  return out;
}

std::vector<SortKey> sortRemove(const std::vector<SortKey>& sort, size_t i) {
  auto out = sort;
  if (i < out.size()) out.erase(out.begin() + long(i));
  return out;
}

// The new key goes last and ascending. A column already in the order is not looked for here; the
// menu avoids duplicates by offering only what sortOffers returns.
std::vector<SortKey> sortAdd(const std::vector<SortKey>& sort, std::string_view column) {
  auto out = sort;
  out.push_back({std::string(column), false});
  return out;
}

std::vector<std::string> sortOffers(const std::vector<SortKey>& sort, const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) {
    if (std::none_of(sort.begin(), sort.end(), [&](const SortKey& k) { return k.Column == c; })) out.push_back(c);
  }
  return out;
}

std::pair<bool, std::vector<SortKey>> SortChips(Frame& f, Element& into, const std::vector<SortKey>& sort,
                                                const std::vector<SortKey>& fallback,
                                                const std::vector<std::string>& columns) {
  const auto& tk = theme::Of(f);
  std::pair<bool, std::vector<SortKey>> res{false, {}};
  // The flag tells a cleared order (true, empty) from a frame without a press (false, empty). A
  // second report in the same frame replaces the first. The chips of this frame still show the old
  // order, hence the redraw.
  auto report = [&](std::vector<SortKey> v) {
    res = {true, std::move(v)};
    f.Redraw();
  };
  auto row = f.Row().Key("sort").Gap(6).Shrink(1).MinWidth(0);
  auto scope = f.Scope(row.Id());
  auto menu = KeywordButton(f, "SORT BY");
  menu.Key("menu");
  Tip(f, menu, "Add a column to sort by, or clear the order");
  std::vector<MenuItem> add;
  for (const auto& c : sortOffers(sort, columns)) {
    add.push_back(MenuItem::Action(c));
    // The prefix keeps a column that happens to be named "Clear sort" apart from the menu's own
    // action; substr(4) below cuts it off again.
    add.back().Id = "add:" + c;
  }
  std::vector<MenuItem> items = {MenuItem::Sub("Add column", add), MenuItem::Separator(),
                                 MenuItem::Action("Clear sort")};
  items.back().Disabled = sort.empty();
  std::string chosen = DropMenu(f, menu, "menu", items);
  if (chosen == "Clear sort") report({});
  if (chosen.starts_with("add:")) report(sortAdd(sort, chosen.substr(4)));
  row.Add(menu);
  bool fallbackChips = sort.empty();
  const auto& shown = fallbackChips ? fallback : sort;
  for (size_t i = 0; i < shown.size(); i++) {
    const SortKey& k = shown[i];
    // Every chip uses the same inner keys, "flip" and "x", so the position scopes them apart.
    auto scope = f.Scope(uint64_t(i));
    auto chip = f.Row().Key(std::to_string(i)).Height(26).Radius(5).Shrink(1).MinWidth(0);
    auto flip = f.Row().Key("flip").Height(26).Padding(8, 0, fallbackChips ? 8 : 4, 0).Radius(5).Shrink(1)
                    .MinWidth(0).SetRole(Role::Button).PointerCursor(platform::Cursor::Hand)
                    .Label("Sorted by " + k.Column + ", " + (k.Desc ? "descending" : "ascending") + ": reverse");
    flip.Add(Mono(f, k.Column + (k.Desc ? " \u2193" : " \u2191")).TextColor(tk.Hide).Ellipsis().MinWidth(0));
    // Fallback chips are only outlined and get no close button, because the caller's order holds
    // no key that could be removed.
    if (fallbackChips) {
      chip.Border(1, tk.LineStrong);
    } else {
      chip.Padding(0, 0, 2, 0).Border(1, platform::WithAlpha(tk.Select, 0));
      chip.Background(flip.Hovered() ? platform::Mix(tk.SelectSoft, tk.Select, 0.14f) : tk.SelectSoft);
    }
    if (flip.Clicked()) report(sortFlip(sort, fallback, i));
    chip.Add(flip);
    if (!fallbackChips) {
      auto x = Button(f, "", {.Style = ButtonBorderless, .Small = true, .Icon = "close",
                              .AccessibleLabel = "Stop sorting by " + k.Column});
      x.Key("x");
      if (x.Clicked()) report(sortRemove(sort, i));
      chip.Add(x);
    }
    row.Add(chip);
  }
  into.Add(row);
  return res;
}

std::string changesLabel(int count) {
  if (count <= 0) return "No changes";
  return count == 1 ? "1 change" : std::to_string(count) + " changes";
}

ChangesResult ChangesButton(Frame& f, Element& into, int count, bool production, bool busy) {
  ChangesResult r;
  std::string label = changesLabel(count);
  bool disabled = count <= 0 || busy;
  ButtonStyle style = production ? ButtonProduction : ButtonButter;
  // The two halves touch; the row rounds the outer corners.
  auto row = f.Row().Key("changes").Shrink(0).Radius(5).Clip();
  auto scope = f.Scope(row.Id());
  auto review = Button(f, label, {.Style = style, .Icon = "save", .Disabled = disabled,
                                  .AccessibleLabel = count > 0 ? "Review " + label : "No changes staged"});
  review.Key("review").Radius(0);
  Tip(f, review, "Review the staged changes (Ctrl+S)");
  r.Review = review.Clicked();
  auto more = Button(f, "", {.Style = style, .Icon = "chevron-down", .Disabled = disabled,
                             .AccessibleLabel = "More actions on the changes"});
  more.Key("more").Width(22).Radius(0).Padding(0);
  std::vector<MenuItem> items = {MenuItem::Action("Commit without review"),
                                 MenuItem::Action("Discard " + label + "\u2026")};
  items.back().Danger = true;
  // The menu is not run while disabled, so neither Commit nor Discard can be reported with nothing
  // staged or while busy.
  std::string chosen = disabled ? std::string() : DropMenu(f, more, "menu", items, platform::Placement::BelowEnd);
  r.Commit = chosen == "Commit without review";
  // Matched by its beginning because the item carries the count, as in "Discard 3 changes…".
  r.Discard = chosen.starts_with("Discard ");
  row.Add({review, more});
  into.Add(row);
  return r;
}

Element PanelToggleMarked(Frame& f, IconName icon, std::string_view label, bool on, bool marked) {
  const auto& tk = theme::Of(f);
  auto b = f.Row().Size(22, 22).Radius(3).Shrink(0).JustifyContent(platform::Justify::Center)
               .SetRole(Role::Button).Label(label).PointerCursor(platform::Cursor::Hand).Focusable();
  // Tested before the hover, so a toggle that is on keeps its selected colours under the pointer.
  if (on) {
    b.TextColor(tk.Select).Background(tk.SelectSoft).Selected();
  } else if (b.Hovered()) {
    b.TextColor(tk.Hide).Background(tk.Line);
  } else {
    b.TextColor(tk.Muted);
  }
  b.Add(Icon(f, icon).FontSize(14));
  // The dot is placed absolutely, and its chrome-coloured border sets it off from the icon below.
  if (marked) {
    b.Add(f.Row().Size(6, 6).Radius(3).Background(tk.Select).Border(1, tk.Chrome).Absolute(std::nullopt, 2, 2));
  }
  return b;
}

Element PanelToggle(Frame& f, IconName icon, std::string_view label, bool on) {
  return PanelToggleMarked(f, icon, label, on, false);
}

}  // namespace bexlune::ui::kit
