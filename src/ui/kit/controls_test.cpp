/*
 * Checks the kit's widgets by building frames directly and reading back colours, rectangles,
 * accessibility nodes and pixels. Interaction tests run several frames over one WindowState, since
 * focus and hover carry over from frame to frame, and aim their clicks at bounds from an earlier
 * frame's accessibility record. A press or choice lands in a variable that the build lambda
 * captures by reference, so the test can inspect it between frames. Plain helpers behind the
 * widgets are compared with tables of cases and need no frame.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/logos.h"
#include "ui/kit/tables.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using platform::Event;
using platform::Key;
using platform::Rect;
using platform::Vec2;
using platform::WindowState;

// Runs one light-theme frame of `build`; returns the accessibility record.
template <typename Build>
std::vector<platform::AccessNode> RunFrame(WindowState& st, std::vector<Event> events, Build&& build) {
  // The order matters: the theme goes in before `build`, because widgets take their colours from
  // the frame, and Finish comes before the accessibility record is read.
  platform::Frame f(st, events, {600, 400}, {});
  theme::Apply(f);
  Element root = build(f);
  f.Finish(root);
  return f.Accessibility();
}

// Gives the first node with this label, or null. The result points into `a`, so it is dead once
// that vector is assigned the record of a later frame.
const platform::AccessNode* Find(const std::vector<platform::AccessNode>& a, std::string_view label) {
  for (const auto& n : a) {
    if (n.Label == label) return &n;
  }
  return nullptr;
}

// The pointer arrives before it presses, and the press and release share one point, all within the
// events of a single frame.
std::vector<Event> Click(Vec2 p) { return {Event::Move(p.X, p.Y), Event::Down(p.X, p.Y), Event::Up(p.X, p.Y)}; }

TEST(ButtonTest, ColoursByStyleAndState) {
  const auto& tk = theme::Light();
  using platform::Mix;
  using platform::WithAlpha;
  struct Case {
    const char* name;
    ButtonStyle style;
    bool disabled, hovered, pressed, focused;
    ButtonLook want;
  };
  // Pressed builds on hovered: the default face goes from Milk to Chrome, then to Chrome mixed
  // with 0.08 of Hide. Disabled beats the other states, so the primary case with all flags set
  // shows neither hover nor focus colours. Borderless parts are tokens at alpha 0, not one shared
  // clear colour. ButtonStyle(9) is a legal value of the uint8_t enum although no enumerator has
  // it.
  const Case cases[] = {
      {"default", ButtonDefault, false, false, false, false, {tk.Hide, tk.Milk, tk.LineStrong}},
      {"default hovered", ButtonDefault, false, true, false, false, {tk.Hide, tk.Chrome, tk.LineStrong}},
      {"default pressed", ButtonDefault, false, true, true, false,
       {tk.Hide, Mix(tk.Chrome, tk.Hide, 0.08f), tk.LineStrong}},
      {"default focused", ButtonDefault, false, false, false, true, {tk.Hide, tk.Milk, tk.Focus}},
      {"primary", ButtonPrimary, false, false, false, false, {tk.OnSelect, tk.Select, tk.Select}},
      {"primary hovered", ButtonPrimary, false, true, false, false,
       {tk.OnSelect, Mix(tk.Select, tk.Hide, 0.06f), tk.Select}},
      {"primary disabled and hovered", ButtonPrimary, true, true, true, true, {tk.Faint, tk.Milk, tk.Line}},
      {"butter", ButtonButter, false, false, false, false, {tk.OnButter, tk.Butter, tk.Butter}},
      {"production", ButtonProduction, false, false, false, false, {tk.OnEnv, tk.EnvProduction, tk.EnvProduction}},
      {"warn hovered", ButtonWarn, false, true, false, false, {tk.OnWarn, Mix(tk.Warn, tk.Hide, 0.06f), tk.Warn}},
      {"borderless", ButtonBorderless, false, false, false, false,
       {tk.Hide, WithAlpha(tk.Milk, 0), WithAlpha(tk.LineStrong, 0)}},
      {"borderless hovered", ButtonBorderless, false, true, false, false,
       {tk.Hide, tk.Line, WithAlpha(tk.LineStrong, 0)}},
      {"borderless disabled", ButtonBorderless, true, true, false, false,
       {tk.Faint, WithAlpha(tk.Milk, 0), tk.Line}},
      {"unknown style draws as default", ButtonStyle(9), false, true, false, false,
       {tk.Hide, tk.Chrome, tk.LineStrong}},
  };
  for (const Case& c : cases) {
    ButtonProps p;
    p.Style = c.style;
    p.Disabled = c.disabled;
    ButtonLook got = ButtonColors(tk, p, c.hovered, c.pressed, c.focused);
    EXPECT_EQ(got.Ink, c.want.Ink) << c.name;
    EXPECT_EQ(got.Face, c.want.Face) << c.name;
    EXPECT_EQ(got.Border, c.want.Border) << c.name;
  }
}

TEST(ButtonTest, SizesClicksKeysAndDisabled) {
  // Label widths are measured further down, so the test stops at once if the fonts are not there.
  ASSERT_TRUE(theme::RegisterFonts());
  struct Case {
    const char* name;
    std::string label;
    ButtonProps props;
    float wantW, wantH;  // < 0: not checked
  };
  const Case cases[] = {
      {"icon only", "", {ButtonDefault, false, "copy"}, 26, 26},
      {"icon only small", "", {ButtonDefault, true, "copy"}, 22, 22},
      {"label", "Run", {}, -1, 26},
      {"label small", "Run", {ButtonDefault, true}, -1, 22},
  };
  for (const Case& c : cases) {
    WindowState st;
    platform::Frame f(st, {}, {600, 400}, {});
    theme::Apply(f);
    auto b = Button(f, c.label, c.props);
    // Start alignment leaves the button at its own width, which the width checks depend on.
    f.Finish(f.Column().AlignItems(platform::Align::Start).Add(b));
    Rect r = f.RectOf(b);
    if (c.wantW >= 0) {
      EXPECT_EQ(r.W, c.wantW) << c.name;
    }
    EXPECT_EQ(r.H, c.wantH) << c.name;
    if (!c.label.empty()) {
      // Padding 10 (8 small) around the label.
      float pad = c.props.Small ? 8 : 10;
      platform::FontStyle s;
      s.Size = c.props.Small ? 12 : 13;
      s.Weight = 500;
      // The text width is rounded up before the padding is added: a "Run" measuring 24.3 at the
      // normal size would want 25 + 2 * 10 = 45, give or take 1.
      EXPECT_NEAR(r.W, std::ceil(platform::MeasureWidth(s, c.label)) + 2 * pad, 1.0) << c.name;
    }
  }

  // A click presses it; a disabled one ignores clicks; Enter on a focused
  // one presses it; the accessible label wins over the label.
  WindowState st;
  int pressed = 0;
  bool disabled = false;
  // Reads `disabled` by reference, so flipping it later changes the next frame built with the same
  // lambda.
  auto build = [&](Frame& f) {
    ButtonProps p;
    p.Disabled = disabled;
    p.AccessibleLabel = "Run the query";
    auto b = Button(f, "Run", p);
    // Asked while the frame is being built, so one RunFrame with the click's events is enough to
    // count it.
    if (b.Clicked()) pressed++;
    return f.Column().AlignItems(platform::Align::Start).Add(b);
  };
  auto a = RunFrame(st, {}, build);
  const auto* node = Find(a, "Run the query");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Role, platform::Role::Button);
  // Copied out of the node, because `node` dangles once `a` is assigned again for the disabled
  // frame.
  Vec2 mid = node->Bounds.Center();
  // This click also leaves the focus on the button, which the Enter and Space frames rely on;
  // nothing else in the test focuses it.
  RunFrame(st, Click(mid), build);
  EXPECT_EQ(pressed, 1);
  RunFrame(st, {Event::KeyPress(Key::Enter)}, build);
  EXPECT_EQ(pressed, 2) << "Enter on the focused button";
  RunFrame(st, {Event::KeyPress(Key::Space)}, build);
  EXPECT_EQ(pressed, 3) << "Space on the focused button";
  disabled = true;
  a = RunFrame(st, {}, build);
  EXPECT_TRUE(Find(a, "Run the query")->Disabled);
  // Neither the pointer nor the key may count now, so the total stays at the 3 reached while
  // enabled.
  RunFrame(st, Click(mid), build);
  RunFrame(st, {Event::KeyPress(Key::Enter)}, build);
  EXPECT_EQ(pressed, 3);
}

TEST(KbdTest, AccessibleLabelJoinsTheKeys) {
  WindowState st;
  auto a = RunFrame(st, {}, [](Frame& f) { return f.Column().Add(Kbd(f, {"Ctrl", "\u21b5"})); });
  EXPECT_NE(Find(a, "Ctrl \u21b5"), nullptr);
}

TEST(SegmentedTest, ChoiceMovesByClickAndKeysSkippingDisabled) {
  // Only 0 and 2 can be chosen. The disabled 1 sits between them and the disabled 3 sits at the
  // end, so both skipping over a segment and stopping short of the last one are covered.
  std::vector<Segment> segs = {{"Data", "table"}, {"Structure", "columns", true, "not for views"}, {"DDL", "db"},
                               {"Plan", "", true}};
  // Index 1 is passed over. The next step from 2 finds only the disabled 3, so it stays at 2 and
  // does not wrap round to 0.
  EXPECT_EQ(SegmentStep(segs, 0, +1), 2);
  EXPECT_EQ(SegmentStep(segs, 2, +1), 2);
  EXPECT_EQ(SegmentStep(segs, 2, -1), 0);
  // With `edge` the sign of the step picks the end: -1 the first enabled segment, +1 the last
  // enabled one, which is 2 and not 3.
  EXPECT_EQ(SegmentStep(segs, 2, -1, true), 0);
  EXPECT_EQ(SegmentStep(segs, 0, +1, true), 2);

  WindowState st;
  int chosen = 1;  // a disabled one: moves to the first enabled
  auto build = [&](Frame& f) {
    return f.Column().AlignItems(platform::Align::Start).Add(Segmented(f, "View", &chosen, segs));
  };
  auto a = RunFrame(st, {}, build);
  // Building the control is what corrects the choice, without any event, and the record of that
  // same frame already shows Data as selected.
  EXPECT_EQ(chosen, 0);
  EXPECT_TRUE(Find(a, "Data")->Selected);
  EXPECT_TRUE(Find(a, "Structure")->Disabled);
  // Clicking the disabled segment changes nothing; clicking DDL chooses it.
  RunFrame(st, Click(Find(a, "Structure")->Bounds.Center()), build);
  EXPECT_EQ(chosen, 0);
  // The bounds from the first record still serve, since the segments are the same in all these
  // frames.
  RunFrame(st, Click(Find(a, "DDL")->Bounds.Center()), build);
  EXPECT_EQ(chosen, 2);
  // Focus the control, then keys.
  RunFrame(st, Click(Find(a, "View")->Bounds.Center()), build);
  struct Step {
    Key key;
    int want;
  };
  // The focusing click may itself land on a segment, but from either enabled one the first Left
  // ends at 0. The repeated Left and Right show that the ends hold and do not wrap.
  for (Step s : {Step{Key::Left, 0}, Step{Key::Left, 0}, Step{Key::Right, 2}, Step{Key::Right, 2},
                 Step{Key::Home, 0}, Step{Key::End, 2}}) {
    RunFrame(st, {Event::KeyPress(s.key)}, build);
    EXPECT_EQ(chosen, s.want);
  }
  // An out-of-range choice is left alone.
  chosen = 7;
  // Unlike the disabled index 1 above, 7 names no segment at all, and building leaves the caller's
  // value untouched.
  RunFrame(st, {}, build);
  EXPECT_EQ(chosen, 7);
}

TEST(SegmentedTest, DisabledSegmentShowsItsNoteAsTooltip) {
  WindowState st;
  auto clock = std::chrono::steady_clock::now();
  // The window reads time from this variable, so the test can pass a second without sleeping.
  st.Clock = [&] { return clock; };
  std::vector<Segment> segs = {{"Data"}, {"Structure", "", true, "not for views"}, {"Plan", "", true}};
  int chosen = 0;
  auto build = [&](Frame& f) {
    return f.Column().AlignItems(platform::Align::Start).Add(Segmented(f, "View", &chosen, segs));
  };
  auto a = RunFrame(st, {}, build);
  // An empty second string means that no tooltip is expected, as for Plan, which is disabled
  // without a note.
  for (auto [label, tip] : {std::pair{"Structure", "Structure: not for views"}, std::pair{"Plan", ""}}) {
    Vec2 p = Find(a, label)->Bounds.Center();
    RunFrame(st, {Event::Move(p.X, p.Y)}, build);
    // The tooltip needs the pointer to rest: one frame moves it there, time advances, and an
    // eventless frame then shows the result.
    clock += std::chrono::seconds(1);
    auto b = RunFrame(st, {}, build);
    if (*tip) {
      EXPECT_NE(Find(b, tip), nullptr) << label;
    } else {
      // A tooltip joins label and note with ": ", so no label may contain that. This also catches
      // the tooltip of Structure staying up after the pointer has moved on to Plan.
      for (const auto& n : b) EXPECT_EQ(n.Label.find(": "), std::string::npos) << n.Label;
    }
  }
}

TEST(BadgeTest, EnvironmentBadgeDotAndNull) {
  const auto& tk = theme::Light();
  WindowState st;
  platform::Frame f(st, {}, {600, 400}, {});
  theme::Apply(f);
  auto badge = EnvBadge(f, "production");
  auto small = envBadge(f, "staging", 16, 10);
  auto dot = EnvDot(f, "dev");
  // An unknown environment still gets a dot, but its raw name must not reach the accessibility
  // record, as the loop below checks.
  auto odd = EnvDot(f, "nowhere");
  auto null = Null(f);
  f.Finish(f.Column().AlignItems(platform::Align::Start).Add({badge, small, dot, odd, null}));
  EXPECT_EQ(f.RectOf(badge).H, 18);
  EXPECT_EQ(f.RectOf(small).H, 16);
  EXPECT_EQ(f.RectOf(dot).W, 8);
  EXPECT_EQ(f.RectOf(dot).H, 8);
  bool sawProduction = false, sawDev = false;
  for (const auto& n : f.Accessibility()) {
    if (n.Label == "PRODUCTION") sawProduction = true;
    if (n.Label == "Dev") sawDev = true;
    EXPECT_NE(n.Label, "nowhere");
  }
  EXPECT_TRUE(sawProduction);
  EXPECT_TRUE(sawDev);
  // The fallback for an unknown name is the local colour with an empty label.
  EXPECT_EQ(tk.EnvColor("nowhere"), tk.EnvLocal);
  EXPECT_EQ(EnvLabel("nowhere"), "");
}

TEST(TablesTest, OneLineCellText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // "\r\n" counts as one break and gives one mark, while "\n\r" is two breaks and gives two. Each
  // tab becomes a single space, and multi-byte characters pass through unchanged.
  const Case cases[] = {
      {"a\r\nb\tc", "a\u21b5b c"},
      {"a\nb", "a\u21b5b"},
      {"a\rb", "a\u21b5b"},
      {"a\n\rb", "a\u21b5\u21b5b"},
      {"a\r\n\r\nb", "a\u21b5\u21b5b"},
      {"\t\t", "  "},
      {"plain", "plain"},
      {"", ""},
      {"\xc3\xa9t\xc3\xa9\n", "\xc3\xa9t\xc3\xa9\u21b5"},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLine(c.in), c.want) << c.in;
  std::string buf = "x";
  // Appends to what the buffer holds and does not clear it, hence the leading "x".
  AppendOneLine("y\nz", buf);
  EXPECT_EQ(buf, "xy\u21b5z");
}

TEST(TablesTest, EnginesOperatorsAndColumnSets) {
  EXPECT_EQ(EngineFile(Engine::MariaDB), "mariadb");
  EXPECT_EQ(EngineName(Engine::PostgreSQL), "PostgreSQL");
  EXPECT_EQ(EngineName(Engine(9)), "");
  ASSERT_EQ(ServerMessageColumnsNarrow().size(), 4u);
  EXPECT_EQ(ServerMessageColumns().back().Title, "Statement");
  std::vector<std::string_view> log;
  for (const auto& c : QueryLogColumnsNarrow()) log.push_back(c.Title);
  EXPECT_EQ(log, (std::vector<std::string_view>{"Time", "Source", "SQL", "Duration", "Rows", "Status"}));
  EXPECT_FALSE(gridAccessTree);
}

TEST(IconTest, EveryIconParsesAndStaysOnTheGrid) {
  // An exact count, so adding or removing an icon means changing this number too.
  ASSERT_EQ(IconNames().size(), 50u);
  for (std::string_view name : IconNames()) {
    auto doc = SVG(name);
    ASSERT_NE(doc, nullptr) << name;
    ASSERT_FALSE(doc->Parts.empty()) << name;
    for (const auto& part : doc->Parts) {
      // Points keep at least half a unit away from 0 and 16 on both axes.
      for (const auto& p : part.Points) {
        EXPECT_GE(p.X, 0.5f) << name;
        EXPECT_LE(p.X, 15.5f) << name;
        EXPECT_GE(p.Y, 0.5f) << name;
        EXPECT_LE(p.Y, 15.5f) << name;
      }
    }
  }
  // Compares pointers, not contents: the second call must return the same parsed document.
  EXPECT_EQ(SVG("link"), SVG("link")) << "parsed once";
  EXPECT_EQ(SVG("nope"), nullptr);
}

TEST(LogoTest, EngineMarksAndTheProgramsMarkRender) {
  for (Engine e : {Engine::PostgreSQL, Engine::MySQL, Engine::MariaDB, Engine::SQLite}) {
    auto img = engineSVG(e, 32);
    ASSERT_NE(img, nullptr) << EngineName(e);
    EXPECT_EQ(img->Width, 32);
    size_t covered = 0;
    // Alpha is in the top byte and colour in the low 24 bits. A mask keeps its colour white even
    // where it is transparent, so only alpha carries the shape.
    for (uint32_t px : img->Pixels) {
      EXPECT_EQ(px & 0xffffffu, 0xffffffu) << "a mask is white";
      if ((px >> 24) > 128) covered++;
    }
    // Integer division makes the limit 1024 / 20 = 51, so at least 52 pixels must be more than
    // half opaque; a blank render fails.
    EXPECT_GT(covered, 32u * 32u / 20) << EngineName(e);
    EXPECT_EQ(engineSVG(e, 32), img) << "rendered once per size";
  }
  EXPECT_EQ(engineSVG(Engine(7), 16), nullptr);
  auto mark = MarkImage(56);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->Height, 56);
  // Row 28, column 8 of a 56-wide image, index 1576: halfway down but near the left side.
  uint32_t centre = mark->Pixels[28 * 56 + 8];
  EXPECT_EQ(centre >> 24, 255u) << "the mark is opaque inside";
  EXPECT_NE(centre & 0xffffffu, 0xffffffu) << "and keeps its own colours";

  WindowState st;
  platform::Frame f(st, {}, {600, 400}, {});
  theme::Apply(f);
  auto m = Mark(f, 56);
  auto e = EngineIcon(f, Engine::SQLite);
  f.Finish(f.Column().AlignItems(platform::Align::Start).Add({m, e}));
  EXPECT_EQ(f.RectOf(m).W, 56);
  EXPECT_EQ(f.RectOf(m).H, 56);
  EXPECT_EQ(f.RectOf(e).W, 16);
  bool labelled = false;
  for (const auto& n : f.Accessibility()) labelled |= n.Label == "Bexlune";
  EXPECT_TRUE(labelled);
}

}  // namespace
}  // namespace bexlune::ui::kit
