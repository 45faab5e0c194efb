/*
 * Draws a modal search palette and turns typing, keys and clicks into a result that the caller
 * acts on. State that outlives a frame sits in PaletteState, while the caller supplies fresh
 * entries on each call. A frame rebuilds the row tables from those entries, applies the key action
 * left by an earlier frame, then draws the field, chips, list and footer. The key handler only
 * moves the selection or stores an action, so a choice made by keyboard surfaces one call later,
 * whereas a click is reported in the same call.
 */
#include "ui/kit/palette.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Color;
using platform::Key;
using platform::Mods;
using platform::Role;
using platform::Span;

namespace {
constexpr float kRowHeight = 32;
// The list's rows are all one height: a heading takes the height of an entry.
constexpr size_t kPageStep = 8;

// C++ remainder keeps the sign of the dividend, hence the second step: wrap(-1, 5) gives 4 and
// wrap(5, 5) gives 0. n must not be zero.
int wrap(int v, int n) { return ((v % n) + n) % n; }

}  // namespace

// Selection returns to the first entry because the old index meant a place in the previous
// results. The scroll and caret moves are only flagged here; Palette carries them out while
// drawing.
void PaletteState::SetQuery(std::string_view q) {
  Query = std::string(q);
  Selected = 0;
  reveal = true;
  caret = true;
}

// On a palette that is already open this only replaces the query, leaving scroll reset and focus
// alone. Dropping the pending action on opening keeps a key from an earlier session from choosing
// something in this one.
void PaletteState::Show(std::string_view q) {
  if (!Open) {
    Open = true;
    was = false;  // the field takes the keyboard again, however the last opening ended
    pending = {};
    resetScroll = true;
  }
  SetQuery(q);
}

// Works on the ids and scope values stored by the latest Palette call. Single steps wrap around
// the ends, page steps stop at them. The arrow and Enter keys count as taken even with no entries.
bool PaletteState::key(Key k, Mods m) {
  int n = int(ids.size());
  if (m == Mods::None && (k == Key::Down || k == Key::Up || k == Key::PageDown || k == Key::PageUp)) {
    if (n > 0) {
      if (k == Key::Down) Selected = wrap(Selected + 1, n);
      if (k == Key::Up) Selected = wrap(Selected - 1, n);
      if (k == Key::PageDown) Selected = std::min(n - 1, Selected + int(kPageStep));
      if (k == Key::PageUp) Selected = std::max(0, Selected - int(kPageStep));
      reveal = true;
    }
    return true;
  }
  if (k == Key::Enter && (m == Mods::None || m == Mods::Ctrl)) {
    // Stored by ID and not by index, since the entries may differ by the time the action is
    // applied.
    if (Selected >= 0 && Selected < n) pending = {ids[size_t(Selected)], m == Mods::Ctrl, 0};
    return true;
  }
  if (k == Key::Tab && (m == Mods::None || m == Mods::Shift) && scopes > 0) {
    int next;
    if (m == Mods::None) {
      next = wrap(scope + 1, scopes);
    } else {
      // A negative scope means no chip is selected, and Shift+Tab then goes to the last one. Plain
      // wrapping would miss it: with 3 scopes, wrap(-2, 3) is 1, not 2. Tab needs no such case, as
      // -1 + 1 is already the first.
      next = scope < 0 ? scopes - 1 : wrap(scope - 1, scopes);
    }
    // Scope is stored one higher because 0 means no scope change in paletteKey; Palette subtracts
    // it again.
    pending = {{}, false, next + 1};
    return true;
  }
  return false;
}

std::string countText(int count, int more) {
  if (count == 0) return "No results";
  if (count == 1) return "1 result";
  if (more <= 0) return fmt::format("{} results", count);
  return fmt::format("{} results, {} more", count, more);
}

// Positions count code points, not bytes, and must be strictly ascending: one that is never met
// holds back those after it. For "orders" with 0, 1, 4 the spans are bold "or", plain "de", bold
// "r", plain "s".
std::vector<Span> matchSpans(std::string_view text, const std::vector<int>& positions) {
  std::vector<Span> out;
  if (positions.empty()) {
    out.push_back(Span{.Text = std::string(text)});
    return out;
  }
  size_t next = 0;
  int index = 0;
  std::string run;
  bool runBold = false;
  auto flush = [&] {
    if (run.empty()) return;
    Span s{.Text = std::move(run)};
    if (runBold) s.Weight = 700;
    out.push_back(std::move(s));
    // A moved-from string has an unspecified value, so it is emptied before the next run is
    // gathered.
    run.clear();
  };
  for (size_t i = 0; i < text.size(); index++) {
    char32_t cp = 0;
    size_t len = std::max<size_t>(1, DecodeUTF8(text.substr(i), &cp));  // a stray byte counts as one
    bool bold = next < positions.size() && positions[next] == index;
    if (bold) next++;
    if (bold != runBold) {
      flush();
      runBold = bold;
    }
    run.append(text.substr(i, len));
    i += len;
  }
  flush();
  return out;
}

// Headings depend on neighbouring entries only, so the caller must keep a group's entries together
// or its heading repeats. Two entries in A and one in B give the rows A, 0, 1, B, 2 and rowOf 1,
// 2, 4.
void paletteRows(PaletteState& st, const PaletteProps& p) {
  st.rows.clear();
  st.rowOf.clear();
  st.ids.clear();
  for (size_t i = 0; i < p.Items.size(); i++) {
    const auto& it = p.Items[i];
    if (i == 0 || it.Group != p.Items[i - 1].Group) st.rows.push_back({it.Group, -1});
    st.rowOf.push_back(int(st.rows.size()));
    st.rows.push_back({{}, int(i)});
    st.ids.push_back(it.ID);
  }
  if (p.More > 0) st.rows.push_back({{}, -1});
}

PaletteResult Palette(Frame& f, PaletteState& st, const PaletteProps& p) {
  PaletteResult res;
  if (!st.Open) {
    st.was = false;
    return res;
  }
  auto keys = f.ModalKeys(&st.Open);
  const auto& tk = theme::Of(f);
  int n = int(p.Items.size());
  // Entries can shrink between frames, and Selected indexes rowOf below. Zero entries are handled
  // apart because clamp requires its upper bound not to be under the lower.
  st.Selected = n == 0 ? 0 : std::clamp(st.Selected, 0, n - 1);
  paletteRows(st, p);
  st.scopes = int(p.Scopes.size());
  st.scope = p.Scope;
  if (!st.pending.zero()) {
    paletteKey k = std::exchange(st.pending, {});
    if (!k.choose.empty()) {
      // An ID that is no longer among the entries drops the choice silently; with duplicates the
      // first one wins.
      auto it = std::find(st.ids.begin(), st.ids.end(), k.choose);
      if (it != st.ids.end()) {
        res.Chosen = int(it - st.ids.begin());
        res.Structure = k.structure;
      }
    }
    if (k.scope > 0) res.Scope = k.scope - 1;
  }
  // The first frame after opening announces nothing; later only a changed count is spoken.
  if (st.was && n != st.count) f.Announce(countText(n, p.More));
  st.count = n;

  auto panel = f.Column().Width(580).MaxWidth(580).Radius(12).Background(tk.Raised).Clip().SetRole(Role::Dialog)
                   .Label(p.Label);
  tk.ShadowDialog.On(panel);

  // Search row.
  auto search = f.Row().Height(48).Padding(16, 0, 16, 0).Gap(12).Shrink(0);
  EdgeLine(search, Edge::Bottom, 1, tk.Line);
  search.Add(Icon(f, "search").TextColor(tk.Muted).Shrink(0));
  auto field = f.TextInput("query", st.Query, p.Placeholder);
  platform::FontStyle mono;
  mono.Family = theme::kMonoFamily;
  mono.Size = 15;
  mono.Features = "liga=0,calt=0";
  field.El.Font(mono).Label(p.Label).Grow().Shrink(1).MinWidth(0).Height(30).TextColor(tk.Hide).Bind(st.input);
  if (st.scopes > 0) field.El.ClaimTab();
  if (!f.Focused(st.input) && !st.was) field.El.Focus();
  int taken = f.KeyHook(field.El, {Key::Up, Key::Down, Key::PageUp, Key::PageDown, Key::Enter, Key::Tab},
                        [&](Key k, Mods m) { return st.key(k, m); });
  // The stored action is read near the top of this function, so another frame is needed to apply
  // it.
  if (taken > 0) f.Redraw();
  if (field.Changed) {
    st.Selected = 0;
    st.reveal = true;
    res.Changed = true;
  }
  if (st.caret) {
    st.caret = false;
    field.CaretToEnd();
  }
  search.Add(field.El);
  search.Add(Kbd(f, {"esc"}).Shrink(0));
  panel.Add(search);

  // Scope chips.
  if (!p.Scopes.empty()) {
    auto chips = f.Row().Padding(12, 8, 12, 8).Gap(4).Shrink(0).SetRole(Role::Group).Label("Search in");
    for (size_t i = 0; i < p.Scopes.size(); i++) {
      const auto& name = p.Scopes[i];
      auto chip = f.Row().Key("scope-" + name).Height(22).Padding(10, 0, 10, 0).Radius(5).FontSize(12)
                      .FontWeight(500).TextColor(tk.Muted).SetRole(Role::Button).Label(name)
                      .PointerCursor(platform::Cursor::Hand);
      if (int(i) == p.Scope) {
        chip.Selected().Background(tk.SelectSoft).TextColor(tk.Select);
      } else if (chip.Hovered()) {
        chip.Background(platform::WithAlpha(tk.Line, 0.6f));
      }
      chip.Add(f.Text(name));
      if (chip.Clicked()) {
        res.Scope = int(i);
        f.Focus(st.input);
      }
      chips.Add(chip);
    }
    panel.Add(chips);
  }

  // Results.
  if (n > 0) {
    float& off = f.ScrollOffset("results");
    // The flag waits here until there are results, so an opening without entries still starts at
    // the top later.
    if (st.resetScroll) {
      off = 0;
      st.resetScroll = false;
    }
    if (st.reveal) {
      st.reveal = false;
      int row = st.rowOf[size_t(st.Selected)];
      // Reveals the heading along with the first entry of its group, so scrolling up does not
      // leave it cut off.
      if (row > 0 && st.rows[size_t(row - 1)].item < 0 && !st.rows[size_t(row - 1)].head.empty()) row--;
      // The 4 is the list's bottom padding, so this must agree with the height set on the list
      // below. With many rows the view is 316: an entry in row 12 ends at 416, which moves an
      // offset of 0 to 100.
      float view = std::min(320.0f - 4, float(st.rows.size()) * kRowHeight);
      float top = float(row) * kRowHeight;
      float bottom = float(st.rowOf[size_t(st.Selected)] + 1) * kRowHeight;
      if (top < off) off = top;
      if (bottom > off + view) off = bottom - view;
    }
    // Filled in while the rows are built, so it is read only after the list; it stays 0 if the
    // selected row is not built.
    uint64_t highlighted = 0;  // the search field's current item
    auto list = f.VirtualList("results", st.rows.size(), kRowHeight, [&](Frame& f, size_t r) -> Element {
      const paletteRow& row = st.rows[r];
      if (row.item < 0 && !row.head.empty()) {
        return f.Row().Padding(16, 12, 16, 4).SetRole(Role::Heading).Label(row.head).Add(Overline(f, row.head));
      }
      if (row.item < 0) {
        return f.Row().Padding(16, 8, 16, 12).Add(
            f.Text(fmt::format("{} more. Keep typing to narrow the list.", p.More)).FontSize(12).TextColor(tk.Muted));
      }
      const PaletteItem& it = p.Items[size_t(row.item)];
      bool on = row.item == st.Selected;
      auto e = f.Row().Height(kRowHeight).Padding(8, 0, 8, 0).Gap(8).Radius(5).FontSize(13)
                   .SetRole(Role::ListItem).Label(it.Name).PointerCursor(platform::Cursor::Hand);
      if (!it.Meta.empty()) e.Description(it.Meta);
      bool hovered = e.Hovered();
      Color iconInk = tk.Muted;
      if (on) {
        e.Selected().Background(tk.SelectSoft).TextColor(tk.Hide);
        iconInk = tk.Select;
        highlighted = e.Id();
      } else if (hovered) {
        e.Background(platform::WithAlpha(tk.Line, 0.6f));
      }
      if (!it.Icon.empty()) e.Add(Icon(f, it.Icon).FontSize(14).TextColor(iconInk).Shrink(0));
      if (it.HasEnv) e.Add(EnvDot(f, it.Env));
      e.Add(f.Rich(matchSpans(it.Name, it.Matched)).Ellipsis().Grow().Shrink(1).MinWidth(0));
      if (!it.Meta.empty()) e.Add(f.Text(it.Meta).FontSize(12).TextColor(tk.Muted).Shrink(0));
      if (!it.Keys.empty()) e.Add(Kbd(f, it.Keys).Shrink(0));
      if (on) e.Add(Kbd(f, {"\u21b5"}).Shrink(0));
      if (e.Clicked()) {
        res.Chosen = row.item;
        res.Structure = false;
        // Ctrl held as the pointer is released asks for the structure, matching Ctrl+Enter.
        for (const auto& ev : f.Events()) {
          if (ev.Type == platform::EventType::PointerUp && platform::Has(ev.Mods, Mods::Ctrl)) res.Structure = true;
        }
      }
      return f.Row().Padding(8, 0, 8, 0).Add(e.Grow());
    });
    list.MaxHeight(320).Height(std::min(320.0f, float(st.rows.size()) * kRowHeight + 4)).Padding(0, 0, 0, 4)
        .SetRole(Role::List).Label("Results").Shrink(0);
    field.El.ActiveDescendant(highlighted);
    EdgeLine(list, Edge::Top, 1, tk.Line);
    panel.Add(list);
  } else if (!p.Empty.empty()) {
    auto note = f.Row().Padding(16, 24, 16, 24).JustifyContent(platform::Justify::Center).Shrink(0)
                    .SetRole(Role::Status).Label(p.Empty);
    EdgeLine(note, Edge::Top, 1, tk.Line);
    note.Add(f.Text(p.Empty).FontSize(13).TextColor(tk.Muted));
    panel.Add(note);
  }

  // Footer.
  if (!p.Hints.empty()) {
    auto foot = f.Row().Padding(16, 8, 16, 8).Gap(16).Background(tk.Chrome).Shrink(0);
    EdgeLine(foot, Edge::Top, 1, tk.Line);
    for (const auto& h : p.Hints) {
      foot.Add(f.Row().Gap(6).Add({Kbd(f, h.Keys), f.Text(h.Text).FontSize(12).TextColor(tk.Muted)}));
    }
    panel.Add(foot);
  }

  // The caller acts on a choice after this call: one more frame shows it.
  if (res.Chosen >= 0 || res.Scope >= 0) f.Redraw();
  bool wasOpen = st.Open;
  f.Modal(&st.Open, panel, Color{10, 12, 16, 89}, 72);
  // Compares the flag around f.Modal, which receives its address, so a close made during that call
  // is reported once.
  if (wasOpen && !st.Open) res.Closed = true;
  st.was = st.Open;
  return res;
}

}  // namespace bexlune::ui::kit
