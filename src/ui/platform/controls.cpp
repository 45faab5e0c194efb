/*
 * Runs toggles, the select's list and popup menus frame by frame: input is read from the elements,
 * a small record that outlives the frame is updated, and the elements are built again from it. For
 * a select, the constructor handles opening and keys, Item the pointer and scrolling, and Show the
 * popup, so they run in that order. Both menu functions go through RunMenu, where MenuBuilder
 * applies the keys, builds the rows level by level and notes a choice. Open flags are handed to
 * the popovers by pointer, so the code reads them again after those calls.
 */
#include "ui/platform/controls.h"

#include <algorithm>

#include "ui/platform/paint.h"

namespace bexlune::ui::platform {

namespace {

// Colours of the stock controls when a frame has no theme (tests).
Theme Fallback() {
  Theme t;
  t.Background = {255, 255, 255, 255};
  t.Surface = {246, 246, 246, 255};
  t.Border = {190, 190, 190, 255};
  t.Text = {20, 20, 20, 255};
  t.MutedText = {110, 110, 110, 255};
  t.Accent = {40, 100, 220, 255};
  t.OnAccent = {255, 255, 255, 255};
  t.Danger = {200, 40, 40, 255};
  t.Selection = {210, 225, 250, 255};
  t.Focus = {40, 100, 220, 160};
  t.InverseSurface = {255, 255, 255, 255};
  return t;
}

const Theme& ThemeOf(const Frame& f) {
  static const Theme fallback = Fallback();
  return f.CurrentTheme() ? *f.CurrentTheme() : fallback;
}

// A tick drawn in a w-wide square box.
void PaintCheck(Painter& p, Rect r, Color c) {
  // The tick is laid out on a 16-unit grid, centred and scaled to the shorter side: in a menu's 14
  // by 14 mark s is 0.875 and the stroke about 1.53 wide.
  float s = std::min(r.W, r.H) / 16.0f;
  float x = r.X + (r.W - 16 * s) / 2, y = r.Y + (r.H - 16 * s) / 2;
  Vec2 pts[] = {{x + 4 * s, y + 8.5f * s}, {x + 7 * s, y + 11.5f * s}, {x + 12.5f * s, y + 5 * s}};
  p.Polyline(pts, c, 1.75f * s);
}

}  // namespace

// ---- toggles ----

bool Toggle(Element e, bool* value, Role role) {
  e.SetRole(role).Selected(value && *value).Focusable().PointerCursor(Cursor::Hand);
  bool flip = e.Clicked();
  if (e.KeyPressed(Key::Space)) flip = true;
  // A null value or a disabled element swallows the flip. Since flip is one bool, a click and
  // Space in the same frame turn the value over once.
  if (!flip || !value || e.IsDisabled()) return false;
  *value = !*value;
  // Selected was set from the old value above; setting it again makes this frame's record show the
  // new one.
  e.Selected(*value);
  return true;
}

Element CheckBox(Frame& f, std::string_view label, bool* value, bool* changed) {
  const Theme& th = ThemeOf(f);
  auto row = f.Row().Gap(10).Label(label);
  bool flipped = Toggle(row, value, Role::CheckBox);
  if (changed) *changed = flipped;
  bool on = value && *value;
  bool focused = row.Focused();
  auto box = f.Row().Size(16, 16).Radius(4).Shrink(0);
  if (on) {
    box.Background(th.Accent).Paint([c = th.OnAccent](Painter& p, Rect r) { PaintCheck(p, r, c); });
  } else {
    box.Background(th.Background).Border(1, th.Border);
  }
  if (focused) {
    // The ring lies 2 outside the box, 20 by 20 round 16 by 16. The tick is drawn here too, so it
    // shows even if this painter takes the place of the one set above.
    box.Paint([on, c = th.OnAccent, ring = th.Focus](Painter& p, Rect r) {
      p.StrokeRect(Rect{r.X - 2, r.Y - 2, r.W + 4, r.H + 4}, ring, 6, 2);
      if (on) PaintCheck(p, r, c);
    });
  }
  row.Add({box, f.Text(label)});
  return row;
}

// ---- select ----

SelectBase::SelectBase(Frame& f, Element trigger, int count, int current, const std::function<bool(int)>& disabled)
    : f_(f), trigger_(trigger), count_(count), current_(current), disabled_(disabled) {
  st_ = &trigger.State<State>("select");
  trigger.Focusable();
  auto enabled = [&](int i) { return i >= 0 && i < count_ && !(disabled_ && disabled_(i)); };
  State& s = *st_;
  // While open the keys move the highlight and pick (before the trigger's
  // own Enter and Space, which would close the list).
  // Tab or a click elsewhere that moves the focus on closes the list.
  if (s.open && s.wasOpen && f.FocusedId() != 0 && !trigger.Focused()) s.open = false;
  // True when the list was already open before this frame; a click on the trigger is then left to
  // the branch below, after the keys have had their turn.
  bool keysTaken = s.open && s.wasOpen;
  if (!keysTaken && !s.open && (trigger.KeyPressed(Key::Down) || trigger.KeyPressed(Key::Up))) s.open = true;
  Vec2 pointer = f.Pointer();
  pointerMoved_ = pointer != s.pointer;
  s.pointer = pointer;
  if (!keysTaken && trigger.Clicked()) s.open = !s.open;
  if (s.open && !s.wasOpen) {
    s.highlight = enabled(current) ? current : -1;
    s.reveal = true;
    pointerMoved_ = false;  // a pointer resting where the list opens takes nothing
  } else if (s.open) {
    // Gives -1 when no enabled item lies that way, and the callers then keep h, which is why the
    // list does not wrap. Starting from -1 or count_ lets Home and End use the same search.
    auto step = [&](int from, int dir) {
      for (int i = from + dir; i >= 0 && i < count_; i += dir) {
        if (enabled(i)) return i;
      }
      return -1;
    };
    int h = s.highlight;
    if (trigger.KeyPressed(Key::Down)) {
      if (int n = step(h, 1); n >= 0) h = n;
    }
    if (trigger.KeyPressed(Key::Up) && h >= 0) {
      if (int n = step(h, -1); n >= 0) h = n;
    }
    if (trigger.KeyPressed(Key::Home)) {
      if (int n = step(-1, 1); n >= 0) h = n;
    }
    if (trigger.KeyPressed(Key::End)) {
      if (int n = step(count_, -1); n >= 0) h = n;
    }
    if (h != s.highlight) {
      s.highlight = h;
      s.reveal = true;
    }
    // The highlight is tested again because the count and the disabled items come from the caller
    // with each new SelectBase and may have changed since it was set.
    if ((trigger.KeyPressed(Key::Enter) || trigger.KeyPressed(Key::Space)) && enabled(s.highlight)) {
      picked_ = s.highlight;
      s.open = false;
    }
    if (s.open && trigger.Clicked()) s.open = false;
  }
  s.wasOpen = s.open;
  trigger.Expanded(s.open);
  if (s.open) {
    auto scope = f.Scope(trigger.Id());
    list_ = f.ScrollY("select-list");
    list_.SetRole(Role::List);
    scroll_ = &f.ScrollOffset("select-list");
  }
}

Element SelectBase::Item(int i, Element row) {
  bool off = disabled_ && disabled_(i);
  row.SetRole(Role::ListItem).Selected(i == current_).Disabled(off).Current(i == st_->highlight);
  if (!off && row.Hovered() && pointerMoved_) st_->highlight = i;
  if (!off && row.Clicked() && st_->open) {
    picked_ = i;
    st_->open = false;
    // Without this, a key that reopens the list in the very next frame would find wasOpen true and
    // skip the constructor's opening branch.
    st_->wasOpen = false;
  }
  if (st_->reveal && i == st_->highlight) {
    Rect r = row.LastRect(), l = list_.LastRect();
    // The rectangles come from an earlier layout, and a height of 0 means there is none yet;
    // reveal then stays set for another try. A row ending at 436 in a list ending at 420 adds 16
    // to the offset.
    if (r.H > 0 && l.H > 0 && scroll_) {
      float& off = *scroll_;
      if (r.Y < l.Y) off -= l.Y - r.Y;
      if (r.Bottom() > l.Bottom()) off += r.Bottom() - l.Bottom();
      st_->reveal = false;
    } else {
      f_.Redraw();  // placed in the next frame
    }
  }
  if (list_.Valid()) list_.Add(row);
  return row;
}

void SelectBase::Show(Element box, float gap, float maxHeight) {
  if (!st_->open) return;
  // No row will match a highlight of -1 and clear reveal; left set, it would scroll the list as
  // soon as the pointer highlighted a row.
  if (st_->highlight < 0) st_->reveal = false;
  box.Add(list_.MaxHeight(maxHeight));
  f_.Popover(trigger_, &st_->open, box, Placement::Below, gap);
  st_->wasOpen = st_->open;
}

// ---- menus ----

MenuItem MenuItem::Action(std::string label, std::string shortcut) {
  MenuItem m;
  m.Label = std::move(label);
  m.Shortcut = std::move(shortcut);
  return m;
}

MenuItem MenuItem::Separator() {
  MenuItem m;
  m.Type = Kind::Separator;
  return m;
}

MenuItem MenuItem::Title(std::string label) {
  MenuItem m;
  m.Type = Kind::Title;
  m.Label = std::move(label);
  return m;
}

MenuItem MenuItem::Check(std::string label, bool on, std::string subtitle) {
  MenuItem m;
  m.Type = Kind::Check;
  m.Label = std::move(label);
  m.Checked = on;
  m.Subtitle = std::move(subtitle);
  return m;
}

MenuItem MenuItem::Radio(std::string label, bool on, std::string subtitle) {
  MenuItem m = Check(std::move(label), on, std::move(subtitle));
  m.Type = Kind::Radio;
  return m;
}

MenuItem MenuItem::Sub(std::string label, std::vector<MenuItem> items) {
  MenuItem m;
  m.Type = Kind::Submenu;
  m.Label = std::move(label);
  m.Items = std::move(items);
  return m;
}

namespace {

bool Selectable(const MenuItem& m) {
  return !m.Disabled && m.Type != MenuItem::Kind::Separator && m.Type != MenuItem::Kind::Title;
}

// The next selectable item from `from` in direction `dir`, going round.
int Round(std::span<const MenuItem> items, int from, int dir) {
  int n = int(items.size());
  if (n == 0) return -1;
  // With nothing highlighted the search starts just outside the list, so the first step lands on
  // item 0 going down or n - 1 going up.
  int start = from < 0 ? (dir > 0 ? -1 : n) : from;
  // k runs to n, so the last item tried is the starting one: a lone selectable item keeps the
  // highlight.
  for (int k = 1; k <= n; k++) {
    // The remainder of a negative number is negative in C++, hence the second one: from 0 going up
    // with n = 7, (-1 % 7 + 7) % 7 = 6.
    int i = ((start + dir * k) % n + n) % n;
    if (Selectable(items[size_t(i)])) return i;
  }
  return -1;
}

int Edge(std::span<const MenuItem> items, bool first) { return Round(items, -1, first ? 1 : -1); }

// Applies one frame's input to a MenuState and builds its rows. At level k, highlight[k] is the
// highlighted row, sub[k] tells whether a submenu is open there and subItem[k] which item it
// belongs to.
class MenuBuilder {
 public:
  MenuBuilder(Frame& f, MenuState& st) : f_(f), st_(st), th_(ThemeOf(f)) {}

  void Close() {
    st_.Open = false;
    for (bool& s : st_.sub) s = false;
    for (int& i : st_.subItem) i = -1;
    for (int& h : st_.highlight) h = -1;
  }

  void Choose(const MenuItem& m) {
    chosen_ = m.Key();
    Close();
  }

  void OpenSub(int level, int i, std::span<const MenuItem> items, bool highlightFirst) {
    // The arrays hold kDepth levels, 0 to 5, so level 5 cannot open another; highlight[level + 1]
    // below depends on this.
    if (level + 1 >= MenuState::kDepth) return;
    st_.sub[level] = true;
    st_.subItem[level] = i;
    for (int k = level + 1; k < MenuState::kDepth; k++) {
      st_.sub[k] = false;
      st_.subItem[k] = -1;
      st_.highlight[k] = -1;
    }
    st_.highlight[level + 1] = highlightFirst ? Edge(items[size_t(i)].Items, true) : -1;
  }

  void CloseSub(int level) {
    for (int k = level; k < MenuState::kDepth; k++) {
      st_.sub[k] = false;
      st_.subItem[k] = -1;
      // The row at this level keeps its highlight, so after Left the keys go on from the submenu's
      // parent item.
      if (k > level) st_.highlight[k] = -1;
    }
  }

  // Keys act on the deepest open level.
  void Keys(Element box, std::span<const MenuItem> root) {
    int level = 0;
    std::span<const MenuItem> items = root;
    // The caller passes the items afresh, so a stored index is checked against the present size
    // before it is followed.
    while (level + 1 < MenuState::kDepth && st_.sub[level] && st_.subItem[level] >= 0 &&
           st_.subItem[level] < int(items.size())) {
      items = items[size_t(st_.subItem[level])].Items;
      level++;
    }
    int& h = st_.highlight[level];
    if (box.KeyPressed(Key::Down)) h = Round(items, h, 1);
    if (box.KeyPressed(Key::Up)) h = Round(items, h, -1);
    if (box.KeyPressed(Key::Home)) h = Edge(items, true);
    if (box.KeyPressed(Key::End)) h = Edge(items, false);
    bool valid = h >= 0 && h < int(items.size()) && Selectable(items[size_t(h)]);
    bool isSub = valid && items[size_t(h)].Type == MenuItem::Kind::Submenu;
    if (box.KeyPressed(Key::Right) && isSub) OpenSub(level, h, items, true);
    // The submenu the keys are in was opened by the level above: from level 1 this is CloseSub(0).
    if (box.KeyPressed(Key::Left) && level > 0) CloseSub(level - 1);
    if (box.KeyPressed(Key::Enter) || box.KeyPressed(Key::Space)) {
      if (isSub) {
        OpenSub(level, h, items, true);
      } else if (valid) {
        Choose(items[size_t(h)]);
      }
    }
  }

  Element Box() {
    auto box = f_.Column()
                   .Padding(4)
                   .Radius(8)
                   .MinWidth(180)
                   .Background(th_.InverseSurface)
                   .Border(1, WithAlpha(th_.Border, 0.7f))
                   .SetRole(Role::Menu)
                   .TextColor(th_.Text);
    box.Shadow(ShadowSpec{{0, 8}, 24, 0, Color{0, 0, 0, uint8_t(th_.Dark ? 110 : 46)}});
    return box;
  }

  // Builds one level's rows into `box`; its open submenu after them.
  void Level(Element box, std::span<const MenuItem> items, int level, bool pointerMoved) {
    // A single check or radio item makes the other item rows leave the same 14-wide slot, so the
    // labels line up.
    bool marks = std::any_of(items.begin(), items.end(), [](const MenuItem& m) {
      return m.Type == MenuItem::Kind::Check || m.Type == MenuItem::Kind::Radio;
    });
    Element subAnchor;
    for (size_t i = 0; i < items.size(); i++) {
      const MenuItem& m = items[i];
      auto scope = f_.Scope(uint64_t(i));
      if (m.Type == MenuItem::Kind::Separator) {
        box.Add(f_.Column().Padding(0, 4, 0, 4).Add(f_.Row().Height(1).Background(WithAlpha(th_.Border, 0.6f))));
        continue;
      }
      if (m.Type == MenuItem::Kind::Title) {
        // Aligned with the items' labels.
        float left = marks ? 8 + 14 + 8 : 8;
        box.Add(f_.Text(m.Label).FontSize(11.5f).FontWeight(600).TextColor(th_.MutedText).Padding(left, 6, 8, 2));
        continue;
      }
      bool highlighted = st_.highlight[level] == int(i);
      Color ink = m.Disabled ? WithAlpha(th_.MutedText, 0.7f) : m.Danger ? th_.Danger : th_.Text;
      auto row = f_.Row()
                     .MinHeight(m.Subtitle.empty() ? 26 : 40)
                     .Padding(8, 3, 8, 3)
                     .Gap(8)
                     .Radius(5)
                     .SetRole(Role::MenuItem)
                     .Label(m.Label)
                     .Description(m.Subtitle)
                     .Disabled(m.Disabled)
                     .TextColor(ink);
      if (m.Type == MenuItem::Kind::Check || m.Type == MenuItem::Kind::Radio) row.Selected(m.Checked);
      if (m.Type == MenuItem::Kind::Submenu) row.Expanded(st_.sub[level] && st_.subItem[level] == int(i));
      row.Current(highlighted);
      if (highlighted && !m.Disabled) {
        row.Background(m.Danger ? WithAlpha(th_.Danger, 0.14f) : th_.Selection);
      }
      if (marks) {
        auto mark = f_.Row().Size(14, 14).Shrink(0).AlignSelf(m.Subtitle.empty() ? Align::Center : Align::Start);
        if (m.Checked && m.Type == MenuItem::Kind::Check) {
          mark.Paint([ink](Painter& p, Rect r) { PaintCheck(p, r, ink); });
        } else if (m.Checked) {
          mark.Paint([ink](Painter& p, Rect r) { p.Circle(r.Center(), 3.5f, ink); });
        }
        row.Add(mark);
      }
      auto text = f_.Column().Gap(1).Grow().Shrink(1).MinWidth(0);
      text.Add(f_.Text(m.Label).Ellipsis());
      if (!m.Subtitle.empty()) text.Add(f_.Text(m.Subtitle).FontSize(11.5f).TextColor(th_.MutedText).Ellipsis());
      row.Add(text);
      if (!m.Shortcut.empty()) {
        row.Add(f_.Text(m.Shortcut).FontSize(12).TextColor(th_.MutedText).Shrink(0).Padding(12, 0, 0, 0));
      }
      if (m.Type == MenuItem::Kind::Submenu) {
        row.Add(f_.Row().Size(12, 12).Shrink(0).Paint([c = th_.MutedText](Painter& p, Rect r) {
          Vec2 pts[] = {{r.X + 4, r.Y + 2.5f}, {r.X + 7.5f, r.Y + 6}, {r.X + 4, r.Y + 9.5f}};
          p.Polyline(pts, c, 1.5f);
        }));
      }
      bool selectable = Selectable(m);
      if (selectable && row.Hovered() && pointerMoved) {
        st_.highlight[level] = int(i);
        if (m.Type == MenuItem::Kind::Submenu) {
          // An open submenu is left alone, because OpenSub would clear the highlights and submenus
          // below it.
          if (!(st_.sub[level] && st_.subItem[level] == int(i))) OpenSub(level, int(i), items, false);
        } else if (st_.sub[level]) {
          CloseSub(level);
        }
      }
      if (selectable && row.Clicked()) {
        if (m.Type == MenuItem::Kind::Submenu) {
          OpenSub(level, int(i), items, false);
        } else {
          Choose(m);
        }
      }
      if (m.Type == MenuItem::Kind::Submenu && st_.sub[level] && st_.subItem[level] == int(i)) subAnchor = row;
      box.Add(row);
    }
    if (!st_.Open || !subAnchor.Valid() || level + 1 >= MenuState::kDepth) return;
    const MenuItem& parent = items[size_t(st_.subItem[level])];
    auto scope = f_.Scope("sub");
    auto sub = Box();
    Level(sub, parent.Items, level + 1, pointerMoved);
    if (!st_.Open) return;
    bool& open = st_.sub[level];
    f_.Popover(subAnchor, &open, sub, Placement::Right, 4);
    if (!open) CloseSub(level);
  }

  Frame& f_;
  MenuState& st_;
  const Theme& th_;
  std::string chosen_;
};

// The frame-by-frame course of both menu functions; they differ in the scope id and in show, which
// places the finished box. A menu the caller closed by clearing Open itself is reset here without
// reporting Closed.
template <typename Show>
MenuResult RunMenu(Frame& f, uint64_t scopeId, MenuState& st, std::span<const MenuItem> items, Show show) {
  MenuResult res;
  MenuBuilder b(f, st);
  if (!st.Open) {
    if (st.was) b.Close();
    st.was = false;
    return res;
  }
  auto scope = f.Scope(scopeId);
  auto box = b.Box().Key("menu").Focusable();
  if (!st.was) {
    // Clears what an earlier showing left; Close also clears Open, so it is set again.
    b.Close();
    st.Open = true;
    box.Focus();
    // The place where the pointer rests on opening is recorded, so it does not count as a move.
    st.pointer = f.Pointer();
  }
  // The focus moved on (Tab): the menu closes.
  if (st.was && f.FocusedId() != 0 && !box.Focused()) {
    b.Close();
    res.Closed = true;
    st.was = false;
    return res;
  }
  Vec2 pointer = f.Pointer();
  bool moved = pointer != st.pointer;
  st.pointer = pointer;
  // Keys go first, so the rows show the new highlight, and a key that chooses leaves Open false
  // and no rows are built.
  b.Keys(box, items);
  if (st.Open) b.Level(box, items, 0, moved);
  if (st.Open) show(box);
  res.Chosen = b.chosen_;
  // Open may have been cleared by a choice or through the pointer given to the popover; either way
  // the levels are reset.
  if (!st.Open) {
    b.Close();
    res.Closed = true;
  }
  st.was = st.Open;
  return res;
}

}  // namespace

MenuResult Menu(Frame& f, Element anchor, MenuState& state, std::span<const MenuItem> items, Placement where) {
  return RunMenu(f, anchor.Id(), state, items,
                 [&](Element box) { f.Popover(anchor, &state.Open, box, where, 4); });
}

MenuResult MenuAt(Frame& f, std::string_view key, MenuState& state, std::span<const MenuItem> items) {
  std::string k(key);
  uint64_t id = std::hash<std::string>{}(k);
  // k is captured by reference, which holds because RunMenu calls show before it returns.
  return RunMenu(f, id, state, items, [&](Element box) { f.PopoverAt(k, state.At, &state.Open, box); });
}

}  // namespace bexlune::ui::platform
