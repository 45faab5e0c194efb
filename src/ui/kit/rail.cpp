/*
 * Draws the row of open connections and reports what the user did with it. ConnectionRail cuts the
 * list into runs, measures each run, lets railFit decide which stay visible, draws those as chips
 * or groups, and hands the rest to the overflow button. Clicks and menu choices land in one
 * RailResult that the caller acts on; the connections themselves are only read. The width
 * functions repeat the font sizes, gaps and paddings of the drawing functions, so the two have to
 * change together. A card about pending work hangs off chips and group items, its timing kept in a
 * railHover stored on the element between frames.
 */
#include "ui/kit/rail.h"
#include "ui/kit/names.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/logos.h"
#include "ui/kit/status.h"
#include "ui/platform/controls.h"
#include "ui/platform/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using namespace std::chrono_literals;
using platform::Align;
using platform::Color;
using platform::MenuItem;
using platform::Role;
using platform::Span;

// Every count except 1 takes the plural, so 0 would read "0 pending changes"; both callers here
// ask only when there are changes.
std::string pendingChanges(int n) { return n == 1 ? "1 pending change" : fmt::format("{} pending changes", n); }

// Changes come before the transaction, and the result is empty when neither is pending. railSpoken
// and the overflow menu join these phrases with commas, so each has to read well on its own.
std::vector<std::string> RailPending::words() const {
  std::vector<std::string> w;
  if (Changes > 0) w.push_back(pendingChanges(Changes));
  if (Tx == 1) w.push_back("1 open transaction");
  if (Tx == 2) w.push_back("1 failed transaction");
  return w;
}

// More counts only as an addition to listed names: with Tables empty the result is empty whatever
// More says, and the card then leaves out its " in ..." part.
std::string tablesIn(const RailPending& p) {
  if (p.Tables.empty()) return {};
  std::string s;
  for (const auto& t : p.Tables) {
    if (!s.empty()) s += ", ";
    s += t;
  }
  if (p.More > 0) s += fmt::format(" and {} more", p.More);
  return s;
}

// The runs cover the list in order without gaps or overlaps, since each starts where the last
// ended. Only neighbours are joined: the groups A, A, none, A give {0,2}, {2,3}, {3,4}. An empty
// list gives no runs.
std::vector<std::pair<size_t, size_t>> railRuns(const std::vector<RailConnection>& cs) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < cs.size();) {
    size_t j = i + 1;
    // Two ungrouped neighbours also have equal Group strings, both empty; without this test they
    // would be merged into one group chip.
    if (!cs[i].Group.empty()) {
      while (j < cs.size() && cs[j].Group == cs[i].Group) j++;
    }
    runs.push_back({i, j});
    i = j;
  }
  return runs;
}

namespace {

// Sizes shared by the drawing and the widths the rail fits its runs by.
constexpr float kRailGap = 4, kAddW = 38, kChipMin = 96, kChipMax = 200, kGroupMax = 360;
// A chip's padding at both ends (its border lies within), its engine box and
// the gap after it.
constexpr float kChipPad = 12.5f, kChipFixed = 2 * kChipPad + 24 + 10;

// Falls back to the engine's name so that the second line of a chip has text even without a
// database. The view can point into c.Database, so it must not outlive c.
std::string_view shownDatabase(const RailConnection& c) {
  return c.Database.empty() ? EngineName(c.Engine) : std::string_view(c.Database);
}

// What the children of a framed chip need to match it: the background for the discs behind the
// ring and dot, the ink for the logo, and the border width for placing the dot.
struct Frame3 {
  float border;
  Color background, ink;
};

// The frame shared by chips and group chips.
Frame3 railFrame(Element& e, const theme::Tokens& tk, theme::Env env, bool active, bool hovered) {
  Frame3 fr;
  if (active) {
    fr = {1.5f, tk.Milk, tk.Hide};
    e.Border(1.5f, tk.EnvColor(env));
  } else {
    fr = {1, hovered ? tk.Line : tk.Chrome, tk.Muted};
    e.BorderDashed(1, tk.LineStrong);
  }
  e.Background(fr.background).TextColor(tk.Hide);
  // The padding shrinks as the border grows: 12.5 beside the dashed border of 1, 12 beside the
  // active border of 1.5. Their sum stays 13.5, so the content does not shift when a chip becomes
  // active.
  float pad = 13.5f - fr.border;
  e.Padding(pad, 0, pad, 0);
  return fr;
}

// The engine logo with the "not connected" ring over its corner.
Element engineBox(Frame& f, const theme::Tokens& tk, Engine engine, bool down, Color ink, Color bg) {
  auto box = f.Row().Size(24, 24).Shrink(0).Add(EngineIcon(f, engine, 24).TextColor(ink));
  if (down) {
    // The disc has the chip's own background and leaves a margin of (10 - 6) / 2 = 2 around the
    // ring, which keeps the ring distinct from the logo it overlaps.
    auto disc = f.Row().Size(10, 10).Radius(5).Background(bg).JustifyContent(platform::Justify::Center)
                    .Absolute(std::nullopt, std::nullopt, -3, -3);
    disc.Add(f.Row().Size(6, 6).Radius(3).Border(1.5f, tk.Muted));
    box.Add(disc);
  }
  return box;
}

// These labels are also what railInput compares the choice with, so a change of wording has to be
// made in both places.
std::vector<MenuItem> connectionMenu(const RailConnection& c) {
  std::vector<MenuItem> items;
  if (c.Down) items.push_back(MenuItem::Action("Reconnect"));
  items.push_back(MenuItem::Action("Edit connection\u2026"));
  items.push_back(MenuItem::Separator());
  items.push_back(MenuItem::Action("Disconnect"));
  return items;
}

// What a chip or a database item does with the pointer: its menu, the
// pick, and its hover card (given the connection as the card names it).
void railInput(Frame& f, Element el, const RailConnection& c, const RailConnection& shown, bool active,
               RailResult& r) {
  // Results carry the ID of c, while shown only feeds the card; for a group's item the two differ
  // in Name alone.
  auto items = connectionMenu(c);
  std::string chosen = ContextMenu(f, el, "menu", items);
  if (chosen == "Reconnect") r.Reconnect = c.ID;
  if (chosen == "Edit connection\u2026") r.Edit = c.ID;
  if (chosen == "Disconnect") r.Disconnect = c.ID;
  bool clicked = el.Clicked();
  if (clicked) r.Pick = c.ID;
  bool right = el.SecondaryClicked();
  // Runs on every call, clicked or not, because it also advances the card's timer. Either mouse
  // button counts as a press that closes the card, and the card's own button ends in the same Pick
  // as a click on the chip.
  if (railHoverCard(f, el, active, clicked || right, shown)) r.Pick = c.ID;
}

// The size of 13 and weight of 600 are the ones nameLineWidth measures with. A minimum width of 0
// lets the name shrink to an ellipsis instead of pushing its neighbours out.
Element nameText(Frame& f, std::string_view name) {
  return f.Text(ShownName(name)).FontSize(13).FontWeight(600).LineHeight(13 * 1.2f).Ellipsis().MinWidth(0);
}

void chip(Frame& f, Element& rail, const theme::Tokens& tk, const RailConnection& c, std::string_view active,
          RailResult& res) {
  bool isActive = c.ID == active;
  auto b = f.Row().Key(c.ID).Gap(10).Height(38).MinWidth(kChipMin).MaxWidth(kChipMax).Radius(8).SetRole(Role::Button)
               .PointerCursor(platform::Cursor::Hand).Focusable();
  // The active chip never counts as hovered, so it keeps its own background under the pointer.
  bool hovered = !isActive && b.Hovered();
  Frame3 fr = railFrame(b, tk, c.Env, isActive, hovered);
  if (isActive) b.Selected();
  bool pending = c.Pending.Any();
  b.Label(pending ? railSpoken(c) : c.Name);
  // A chip with pending work gets no tooltip, because railHoverCard shows its card on the same
  // hover.
  if (!pending) Tip(f, b, railDescription(c));
  b.Add(engineBox(f, tk, c.Engine, c.Down, fr.ink, fr.background));
  auto text = f.Column().Shrink(1).MinWidth(0).Grow();
  text.Add(f.Row().Gap(6).MinWidth(0).Add({nameText(f, c.Name), EnvDot(f, c.Env)}));
  text.Add(f.Text(ShownName(shownDatabase(c))).FontSize(11).LineHeight(11 * 1.2f).TextColor(tk.Muted).Ellipsis().MinWidth(0));
  b.Add(text);
  if (pending) {
    // The offsets grow with the border: -3 and -5 at a border of 1, the same as on the overflow
    // button, and -3.5 and -5.5 on the active chip with its border of 1.5.
    auto disc = f.Row().Size(12, 12).Radius(6).Background(fr.background).JustifyContent(platform::Justify::Center)
                    .Absolute(std::nullopt, -(2 + fr.border), -(4 + fr.border));
    disc.Add(f.Row().Size(8, 8).Radius(4).Background(tk.Butter));
    b.Add(disc);
  }
  railInput(f, b, c, c, isActive, res);
  rail.Add(b);
}

// Expects [from, to) to be a non-empty run from railRuns. Name, engine and environment are taken
// from the first member and stand for the whole group.
void group(Frame& f, Element& rail, const theme::Tokens& tk, const std::vector<RailConnection>& cs, size_t from,
           size_t to, std::string_view active, RailResult& res) {
  const RailConnection& first = cs[from];
  auto g = f.Row().Key("group-" + first.Group).Gap(10).Height(38).MinWidth(kChipMin).MaxWidth(kGroupMax).Radius(8)
               .SetRole(Role::Group);
  // An index into cs, not into the run; it stays -1 when the active connection is elsewhere.
  int activeAt = -1;
  // The ring on the logo needs every member to be down. A group with only some down shows it on
  // those items instead.
  bool allDown = true;
  for (size_t i = from; i < to; i++) {
    if (cs[i].ID == active) activeAt = int(i);
    allDown = allDown && cs[i].Down;
  }
  bool isActive = activeAt >= 0;
  bool hovered = !isActive && g.Hovered();
  Frame3 fr = railFrame(g, tk, first.Env, isActive, hovered);
  g.Label(fmt::format("{}, {} databases", first.Name, to - from));
  g.Add(engineBox(f, tk, first.Engine, allDown, fr.ink, fr.background));
  auto col = f.Column().Shrink(1).MinWidth(0).AlignItems(Align::Start).Grow();
  auto name = f.Row().Key("name").Gap(6).MinWidth(0).SetRole(Role::Button).Label(first.Name)
                  .PointerCursor(platform::Cursor::Hand).Focusable();
  name.Add({nameText(f, first.Name), EnvDot(f, first.Env)});
  Tip(f, name, fmt::format("{} \u00b7 {} \u00b7 {}", ShownName(first.Name), EngineName(first.Engine), EnvLabel(first.Env)));
  // A click on the group's name keeps the active database if it is one of this group's, and
  // otherwise picks the first member.
  if (name.Clicked()) res.Pick = cs[size_t(activeAt >= 0 ? activeAt : int(from))].ID;
  col.Add(name);
  auto dbs = f.Row().Gap(2).MinWidth(0).Shrink(1);
  for (size_t i = from; i < to; i++) {
    const RailConnection& m = cs[i];
    if (i > from) dbs.Add(f.Text("\u00b7").FontSize(11).LineHeight(11 * 1.2f).TextColor(tk.Muted).Shrink(0));
    std::string label = std::string(shownDatabase(m));
    // A copy, so the label and the card can name the database as well: "Sales" with "orders"
    // becomes "Sales orders". The ID is unchanged, so the card's state and keys still belong to
    // this member.
    RailConnection spoken = m;
    spoken.Name = m.Name + " " + label;
    auto item = f.Row().Key(m.ID).Gap(3).Padding(3, 0, 3, 0).Radius(3).MinWidth(0).Shrink(1)
                    .SetRole(Role::Button).PointerCursor(platform::Cursor::Hand).Focusable();
    bool mine = m.ID == active;
    bool pending = m.Pending.Any();
    item.Label(pending ? railSpoken(spoken) : spoken.Name);
    if (!pending) Tip(f, item, railDescription(m));
    if (mine) {
      item.Selected().Background(fr.background).TextColor(tk.Hide);
    } else {
      item.TextColor(tk.Muted);
      if (item.Hovered()) item.Background(tk.Line);
    }
    if (m.Down) item.Add(f.Row().Size(6, 6).Radius(3).Border(1.5f, tk.Muted).Shrink(0));
    auto t = f.Text(ShownName(label)).FontSize(11).LineHeight(11 * 1.2f).Ellipsis().MinWidth(0);
    if (mine) t.FontWeight(600);
    item.Add(t);
    if (pending) item.Add(f.Row().Size(6, 6).Radius(3).Background(tk.Butter).Shrink(0));
    railInput(f, item, m, spoken, mine, res);
    dbs.Add(item);
  }
  col.Add(dbs);
  g.Add(col);
  rail.Add(g);
}

float textWidth(std::string_view text, float size, float weight) {
  return platform::MeasureWidth({.Family = theme::kInterfaceFamily, .Size = size, .Weight = weight}, text);
}

// The name line: the name, the gap and the environment dot.
float nameLineWidth(const RailConnection& c) { return textWidth(ShownName(c.Name), 13, 600) + 6 + 8; }

// Used both for the button's text and for the width reserved for it, so the two agree on the
// format.
std::string moreText(size_t hidden) { return fmt::format("+{}", hidden); }

std::string moreLabel(size_t hidden) {
  return hidden == 1 ? "1 more connection" : fmt::format("{} more connections", hidden);
}

// The overflow button: the connections not shown, listed in its menu.
void moreButton(Frame& f, Element& rail, const theme::Tokens& tk, const std::vector<const RailConnection*>& hidden,
                RailResult& res) {
  auto b = f.Row().Key("more").Height(38).Padding(kChipPad, 0, kChipPad, 0).Radius(8).Shrink(0)
               .JustifyContent(platform::Justify::Center).SetRole(Role::Button).Label(moreLabel(hidden.size()))
               .PointerCursor(platform::Cursor::Hand).Focusable();
  b.BorderDashed(1, tk.LineStrong).TextColor(tk.Hide).Background(b.Hovered() ? tk.Line : tk.Chrome);
  b.Add(f.Text(moreText(hidden.size())).FontSize(13).FontWeight(600).LineHeight(13 * 1.2f).Shrink(0));
  Tip(f, b, moreLabel(hidden.size()));
  // Pending work on a hidden connection: the chip's dot on the button, and
  // the words under its entry.
  std::vector<MenuItem> items;
  bool pending = false;
  for (const RailConnection* c : hidden) {
    items.push_back(MenuItem::Action(railMenuLabel(*c)));
    // With the ID set, the menu's answer can go straight into Pick, and entries that read the same
    // still lead to different connections.
    items.back().Id = c->ID;
    for (const auto& w : c->Pending.words())
      items.back().Subtitle += (items.back().Subtitle.empty() ? "" : ", ") + w;
    pending = pending || c->Pending.Any();
  }
  if (pending) {
    auto disc = f.Row().Size(12, 12).Radius(6).Background(tk.Chrome).JustifyContent(platform::Justify::Center)
                    .Absolute(std::nullopt, -3, -5);
    disc.Add(f.Row().Size(8, 8).Radius(4).Background(tk.Butter));
    b.Add(disc);
  }
  // The test for an empty choice matters: the chips were drawn earlier, and assigning
  // unconditionally would wipe a Pick that one of them made in this frame.
  if (std::string chosen = DropMenu(f, b, "menu", items); !chosen.empty()) res.Pick = chosen;
  rail.Add(b);
}

}  // namespace

// Example: widths {100, 100, 100}, room 300, active 2, more 50. The total is 38 + 3 * 104 = 350,
// too much. The buttons and the active run use 92 + 104 = 196, run 0 brings that to 300 and fits,
// run 1 would make 404. The result is {true, false, true}.
std::vector<bool> railFit(const std::vector<float>& widths, float room, int active, float more) {
  const size_t n = widths.size();
  std::vector<bool> shown(n, true);
  float total = kAddW;
  for (float w : widths) total += w + kRailGap;
  // The half pixel of tolerance keeps a fractional difference from hiding a run; a room of 0 or
  // less means no limit.
  if (room <= 0 || total <= room + 0.5f) return shown;
  std::fill(shown.begin(), shown.end(), false);
  float used = kAddW + kRailGap + more;
  // The active run is charged first and without a test, so it is shown even when it alone is wider
  // than the room.
  if (active >= 0 && size_t(active) < n) {
    shown[size_t(active)] = true;
    used += widths[size_t(active)] + kRailGap;
  }
  for (size_t i = 0; i < n; i++) {
    if (int(i) == active) continue;
    // Stops at the first run that does not fit rather than trying narrower ones after it, so the
    // visible runs keep to the front of the list.
    if (used + widths[i] + kRailGap > room + 0.5f) break;
    shown[i] = true;
    used += widths[i] + kRailGap;
  }
  return shown;
}

// Needs to > from. For a single chip the fixed part is 59: a text of 60.2 gives 120 after rounding
// up, a text of 20 is raised to the minimum of 96, and one of 180 is held at 200.
float railRunWidth(const std::vector<RailConnection>& cs, size_t from, size_t to) {
  if (to - from == 1) {
    const RailConnection& c = cs[from];
    float text = std::max(nameLineWidth(c), textWidth(ShownName(shownDatabase(c)), 11, 400));
    return std::clamp(std::ceil(kChipFixed + text), kChipMin, kChipMax);
  }
  float dbs = 0;
  for (size_t i = from; i < to; i++) {
    const RailConnection& m = cs[i];
    // The dot between two databases, with the row's gap of 2 on either side of it.
    if (i > from) dbs += textWidth("\u00b7", 11, 400) + 2 * 2;
    // Measured at the bold weight of the active item for every member, so the group's width does
    // not change when another of its databases becomes active.
    float item = 2 * 3 + textWidth(ShownName(shownDatabase(m)), 11, 600);
    // The ring here and the dot below are 6 wide, each with the item's gap of 3.
    if (m.Down) item += 6 + 3;
    if (m.Pending.Any()) item += 3 + 6;
    dbs += item;
  }
  return std::clamp(std::ceil(kChipFixed + std::max(nameLineWidth(cs[from]), dbs)), kChipMin, kGroupMax);
}

std::string railMenuLabel(const RailConnection& c) {
  return ShownName(c.Name) + " \u00b7 " + ShownName(shownDatabase(c));
}

// Unlike railMenuLabel this leaves out an empty database rather than naming the engine in its
// place, since the engine follows anyway and would appear twice.
std::string railDescription(const RailConnection& c) {
  std::string s = ShownName(c.Name);
  if (!c.Database.empty()) s += " \u00b7 " + ShownName(c.Database);
  s += " \u00b7 ";
  s += EngineName(c.Engine);
  s += " \u00b7 ";
  s += EnvLabel(c.Env);
  return s;
}

// Serves as the accessible label, so it takes the name as stored, not as ShownName draws it.
std::string railSpoken(const RailConnection& c) {
  std::string s = c.Name + ", " + ToLowerASCII(EnvLabel(c.Env));
  for (const auto& w : c.Pending.words()) s += ", " + w;
  return s;
}

RailResult ConnectionRail(Frame& f, Element& into, const std::vector<RailConnection>& cs, std::string_view active,
                          float room) {
  const auto& tk = theme::Of(f);
  RailResult res;
  auto rail = f.Row().Gap(kRailGap).Shrink(1).MinWidth(0).SetRole(Role::Group).Label("Open connections");
  const auto runs = railRuns(cs);
  // Without a room nothing is measured and every run stays shown.
  std::vector<bool> shown(runs.size(), true);
  if (room > 0) {
    std::vector<float> widths;
    int activeRun = -1;
    for (size_t r = 0; r < runs.size(); r++) {
      widths.push_back(railRunWidth(cs, runs[r].first, runs[r].second));
      for (size_t i = runs[r].first; i < runs[r].second; i++)
        if (cs[i].ID == active) activeRun = int(r);
    }
    // Room for the button at the widest count it can show.
    float more = 2 * kChipPad + std::ceil(textWidth(moreText(cs.size()), 13, 600));
    shown = railFit(widths, room, activeRun, more);
  }
  // The pointers refer to elements of cs and are used only within this call.
  std::vector<const RailConnection*> hidden;
  for (size_t r = 0; r < runs.size(); r++) {
    auto [from, to] = runs[r];
    if (!shown[r]) {
      for (size_t i = from; i < to; i++) hidden.push_back(&cs[i]);
      continue;
    }
    auto scope = f.Scope(uint64_t(from));
    if (to - from == 1) {
      chip(f, rail, tk, cs[from], active, res);
    } else {
      group(f, rail, tk, cs, from, to, active, res);
    }
  }
  // The overflow button stands between the runs and the add button, each with one gap, which is
  // the layout railFit adds up.
  if (!hidden.empty()) moreButton(f, rail, tk, hidden, res);
  auto add = f.Row().Key("add").Size(kAddW, kAddW).Radius(8).Shrink(0).JustifyContent(platform::Justify::Center)
                 .BorderDashed(1.5f, tk.LineStrong).TextColor(tk.Muted).SetRole(Role::Button)
                 .Label("Open a connection").PointerCursor(platform::Cursor::Hand).Focusable();
  if (add.Hovered()) add.Background(tk.Line).TextColor(tk.Hide);
  add.Add(Icon(f, "plus"));
  if (add.Clicked()) res.Open = true;
  rail.Add(add);
  into.Add(rail);
  return res;
}

// ---- hover card ----

std::chrono::milliseconds railHover::step(std::chrono::steady_clock::time_point now, bool over) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // A zero time point means "not running" for both since and left.
  const std::chrono::steady_clock::time_point zero{};
  // The pointer counts as away when it is off the chip, unless the card is open and the pointer
  // was on it when last drawn. A closed card ignores a leftover onCard.
  if (!over && (!open || !onCard)) {
    since = zero;
    // Leaving the chip lifts a dismissal, so the next visit can open the card again.
    dismissed = false;
    if (!open) return 0ms;
    // The countdown starts at the first frame away, which gives the pointer time to cross from the
    // chip to the card.
    if (left == zero) left = now;
    auto gone = now - left;
    // Adding 999us before the truncating cast rounds up: 149.6 ms left gives 150, so the next
    // frame does not come just short of the deadline. The minimum of 1 ms keeps the answer apart
    // from 0, which means no further change.
    if (gone < kRailCardClose) return std::max(1ms, duration_cast<milliseconds>(kRailCardClose - gone + 999us));
    open = false;
    left = zero;
    return 0ms;
  }
  // Coming back to the chip or card cancels a running close countdown.
  left = zero;
  if (open || dismissed) return 0ms;
  // Counts from the first frame over the chip; moving about within it does not restart the wait.
  if (since == zero) since = now;
  auto rested = now - since;
  if (rested < kRailCardOpen) return std::max(1ms, duration_cast<milliseconds>(kRailCardOpen - rested + 999us));
  open = true;
  return 0ms;
}

RailCardResult RailCard(Frame& f, const std::function<void(Element)>& attach, std::string_view name,
                        theme::Env env, const RailPending& pending, std::chrono::nanoseconds held, bool offer) {
  const auto& tk = theme::Of(f);
  RailCardResult r;
  auto card = f.Column().Width(330).Shrink(0).Padding(12).Gap(8).Radius(8).Background(tk.Raised).FontSize(12.5f)
                  .TextColor(tk.Hide).SetRole(Role::Group).Label(std::string("Pending work on ") + std::string(name));
  tk.ShadowPopover.On(card);
  if (attach) attach(card);
  card.Add(f.Row().Gap(8).Add(
      {EnvBadge(f, env), f.Text(ShownName(name)).FontSize(13).FontWeight(500).Ellipsis().MinWidth(0).Shrink(1)}));
  // A function rather than one element, because each pending line needs a box of its own.
  auto soft = [&]() {
    return f.Row().Padding(6, 8).Gap(6).Radius(5).Background(tk.ButterSoft).AlignItems(Align::Start);
  };
  if (pending.Changes > 0) {
    std::vector<Span> spans;
    spans.push_back(Span{.Text = pendingChanges(pending.Changes), .Color = tk.ButterInk, .Weight = 600});
    if (auto t = tablesIn(pending); !t.empty()) spans.push_back(Span{.Text = " in " + t});
    card.Add(soft().Add(f.Rich(std::move(spans)).Wrap().Grow().Shrink(1).MinWidth(0)));
  }
  if (pending.Tx == 1) {
    // Tabular figures keep the line from shifting as the clock ticks.
    std::vector<Span> spans = {Span{.Text = "1 open transaction", .Color = tk.ButterInk, .Weight = 600},
                               Span{.Text = " \u00b7 "}, Span{.Text = clock(held), .Features = "tnum"},
                               Span{.Text = " \u00b7 holds locks"}};
    card.Add(soft().Add(f.Rich(std::move(spans)).Wrap().Grow().Shrink(1).MinWidth(0)));
  }
  if (pending.Tx == 2) {
    std::vector<Span> spans = {Span{.Text = "Transaction failed", .Color = tk.Danger, .Weight = 600},
                               Span{.Text = " \u00b7 can only be rolled back", .Color = tk.Danger}};
    card.Add(soft().Add({Icon(f, "alert").FontSize(14).TextColor(tk.Danger).Padding(0, 1, 0, 0).Shrink(0),
                         f.Rich(std::move(spans)).Wrap().Grow().Shrink(1).MinWidth(0)}));
  }
  if (offer) {
    auto go = Button(f, "Go to connection", {.Small = true});
    go.Key("go");
    r.Go = go.Clicked();
    card.Add(f.Row().JustifyContent(platform::Justify::End).Add(go));
  }
  r.Hovered = card.Hovered();
  return r;
}

bool railHoverCard(Frame& f, Element el, bool active, bool clicked, const RailConnection& c) {
  auto& h = el.State<railHover>("rail-card");
  // Once nothing is pending the whole state is reset, which closes an open card and forgets a
  // dismissal.
  if (!c.Pending.Any()) {
    h = railHover{};
    return false;
  }
  // Comes before step, so that a press in this frame keeps the card from opening or staying open
  // under the pointer.
  if (clicked) h.dismiss();
  auto now = f.Now();
  auto wait = h.step(now, el.Hovered());
  if (!h.open) {
    h.onCard = false;
    // A pointer at rest may bring no further frames, so the one that opens the card is requested
    // here.
    if (wait > 0ms) f.RedrawAfter(wait);
    return false;
  }
  std::chrono::nanoseconds held{0};
  if (c.Pending.Tx == 1) {
    // Held at 0 in case TxSince is later than this frame's time.
    held = std::max<std::chrono::nanoseconds>(0ns, now - c.Pending.TxSince);
    auto into = held % std::chrono::seconds(1);
    // Wakes just after the next full second: at 12.3 s held, 700 ms remain, so the redraw comes
    // after 701 ms and the clock shows 13.
    f.RedrawAfter(std::chrono::duration_cast<std::chrono::milliseconds>(1s - into) + 1ms);
  }
  bool shown = true;
  Element card;
  auto scope = f.Scope(el.Id());
  auto r = RailCard(
      f,
      [&](Element e) {
        e.Key("card-" + c.ID);
        // RailCard returns only its result, so this is how the card's element reaches the Popover
        // call below.
        card = e;
      },
      c.Name, c.Env, c.Pending, held, !active);
  f.Popover(el, &shown, card, platform::Placement::Below, 8);
  // The pointer may still be over the chip here; dismissing, rather than only closing, keeps the
  // card from opening again until it leaves.
  if (r.Go || !shown) {
    h.dismiss();
    f.Redraw();
    return r.Go;
  }
  h.onCard = r.Hovered;
  // The first step used the previous frame's onCard. Repeating it with the fresh value stops the
  // countdown as soon as the pointer reaches the card, and starts it when the pointer has just
  // left.
  wait = h.step(now, el.Hovered());
  if (wait > 0ms) f.RedrawAfter(wait);
  return false;
}

}  // namespace bexlune::ui::kit
