// A real window on a virtual X server (Xvfb), drawn on the processor (and,
// run as OpenGL.WindowTest.*, through Mesa's software OpenGL): draws a sample of the interface vocabulary, presses a button through the
// accessibility record, types into a text field, and saves a screenshot
// (ui_platform_window.png in the build folder) whose pixels are checked.

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/datadir.h"
#include "testing/display.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "ui/platform/paint.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"



namespace bexlune::ui::platform {
namespace {

using namespace std::chrono_literals;

// Turns the loop until every window is drawn and idle.
void Settle(Host& host) {
  for (int i = 0; i < 50; i++) {
    host.Turn(0ms);
    bool busy = false;
    for (const char* id : {"gallery", "second"}) {
      if (Window* w = host.Find(id); w && w->NeedsDraw(std::chrono::steady_clock::now())) busy = true;
    }
    if (!busy) return;
  }
}

struct Gallery {
  std::shared_ptr<const VectorPath> playIcon = std::make_shared<const VectorPath>(*ParsePath("M5 3.5v9l7-4.5z"));
  int clicks = 0;
  int plainS = 0, ctrlS = 0;
  std::string query;
  std::string cellValue = "1,024.50";
  int submitted = 0;

  Element Swatches(Frame& f, const theme::Tokens& tk, const char* name) {
    auto row = f.Row().Gap(4).Padding(8).Background(tk.Chrome).Radius(6);
    row.Add(f.Text(name).TextColor(tk.Muted).Width(40));
    struct Named {
      const char* label;
      Color c;
    };
    for (Named n : {Named{"Select", tk.Select}, Named{"Butter", tk.Butter}, Named{"Ok", tk.Ok},
                    Named{"Danger", tk.Danger}, Named{"EnvStaging", tk.EnvStaging}, Named{"Chart2", tk.Chart2}}) {
      row.Add(f.Column().Size(36, 24).Radius(4).Background(n.c).Label(std::string("swatch ") + n.label + " " + name));
    }
    return row;
  }

  Element operator()(Frame& f) {
    const theme::Tokens& tk = theme::Apply(f);
    if (f.Shortcut(KeyChar('s'))) plainS++;
    if (f.Shortcut(KeyChar('s'), Primary)) ctrlS++;
    auto left = f.Column().Gap(10).Padding(16).Width(560).AlignItems(Align::Start);
    left.Add(Swatches(f, theme::Light(), "light"));
    left.Add(Swatches(f, theme::Dark(), "dark"));
    // Text in the three faces, several weights, with the key symbols.
    for (float weight : {400.0f, 500.0f, 700.0f}) {
      FontStyle s;
      s.Weight = weight;
      left.Add(f.Text("Instrument Sans " + std::to_string(int(weight)) + "  Ctrl+Shift+P  Run \u21b5  a \u2192 b", s));
    }
    FontStyle mono = theme::CellText().Font();
    mono.Features = "liga=0,calt=0,tnum";
    left.Add(f.Text("JetBrains Mono 0123456789  != -> 1,024.50", mono));
    FontStyle italic = mono;
    italic.Italic = true;
    left.Add(f.Text("JetBrains Mono italic NULL", italic).TextColor(tk.Muted));
    left.Add(f.Rich({{"Rich: "}, {"staged ", tk.ButterInk, 600.0f}, {"error", tk.Danger, 700.0f}}));
    // A rounded card with the dialog shadow and a button inside.
    auto button = f.Row()
                      .Padding(6, 12)
                      .Radius(5)
                      .Background(tk.Select)
                      .TextColor(tk.OnSelect)
                      .SetRole(Role::Button)
                      .Label("Run query")
                      .Gap(6)
                      .Add({f.Icon(playIcon).FontSize(14), f.Text("Run query").FontWeight(500)});
    if (button.Clicked()) clicks++;
    auto field = f.TextInput("query", query, "SQL to run");
    auto cell = f.TextInput("cell", cellValue);
    if (field.Submitted) submitted++;
    auto card = f.Column()
                    .Clip()
                    .Padding(16, 0, 16, 16)
                    .Gap(8)
                    .Radius(8)
                    .Background(tk.Raised)
                    .Label("card")
                    .AlignItems(Align::Start)
                    .Add({f.Row().Height(6).Background(tk.Select).Absolute(0, 0, 0).Label("strip"),
                          f.Spacer().Height(8),
                          f.Text("A card with the dialog shadow").FontWeight(600), button,
                          f.Text("Clicked " + std::to_string(clicks) + " times"),
                          field.El.Width(300).Background(tk.Milk).Border(1, tk.LineStrong).Radius(4),
                          f.Text("Submitted " + std::to_string(submitted) + ": " + query),
                          cell.El.Width(160).Font(theme::CellText().Font()).Background(tk.Milk).Border(1, tk.Select)});
    tk.ShadowDialog.On(card);
    left.Add(f.Column().Padding(24).Add(card));
    // A million-row list: only the visible rows are built.
    auto list = f.VirtualList("rows", 1'000'000, 22, [&](Frame& f, size_t i) {
      auto row = f.Row().Padding(0, 8).Gap(8).Label("Row " + std::to_string(i));
      if (i % 2 == 1) row.Background(tk.Stripe());
      FontStyle cell = theme::CellText().Font();
      cell.Features = "liga=0,calt=0,tnum";
      row.Add({f.Text(std::to_string(i), cell).Width(80), f.Text("value " + std::to_string(i * 7), cell)});
      return row;
    });
    auto right = f.Column().Grow().Background(tk.Milk).Border(1, tk.Line).Add(list.Grow());
    return f.Row().AlignItems(Align::Stretch).Background(tk.Sunken).Add({left, right});
  }
};

// Reads a PNG file as RGBA rows.
std::vector<unsigned char> ReadPng(const std::string& path, int* width, int* height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  *width = int(img.width);
  *height = int(img.height);
  return px;
}

Color PixelAt(const std::vector<unsigned char>& img, int width, Vec2 p) {
  size_t at = (size_t(int(p.Y)) * size_t(width) + size_t(int(p.X))) * 4;
  if (p.X < 0 || p.Y < 0 || p.X >= float(width) || at + 4 > img.size()) {
    ADD_FAILURE() << "pixel outside the image";
    return Color{};
  }
  const unsigned char* px = img.data();
  const unsigned char* q = px + (size_t(int(p.Y)) * size_t(width) + size_t(int(p.X))) * 4;
  return Color{q[0], q[1], q[2], q[3]};
}

TEST(WindowTest, GalleryClickTypeAndScreenshot) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  (*host)->SetThemeSource(ThemeSource::Light);
  Gallery gallery;
  auto win = (*host)->Open(WindowOptions{.Id = "gallery", .Title = "Bexlune gallery", .Width = 900, .Height = 640},
                           std::ref(gallery));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  Settle(**host);
  ASSERT_GE(w.FramesDrawn(), 1u);
  ASSERT_NE(w.Find("Row 0"), nullptr);
  EXPECT_EQ(w.Find("Row 40"), nullptr) << "rows below the fold are not built";

  // An idle window draws nothing.
  uint64_t frames = w.FramesDrawn();
  for (int i = 0; i < 3; i++) (*host)->Turn(5ms);
  EXPECT_EQ(w.FramesDrawn(), frames);

  // Press the button through the accessibility record.
  ASSERT_TRUE(w.Press("Run query", Role::Button));
  Settle(**host);
  EXPECT_EQ(gallery.clicks, 1);
  EXPECT_NE(w.Find("Clicked 1 times"), nullptr);

  // Type into the text field and submit with Enter.
  ASSERT_TRUE(w.Press("SQL to run", Role::TextField));
  Settle(**host);
  w.Inject(Event::Typed("select 1"));
  Settle(**host);
  // Plain keys belong to the active field; shortcuts with Ctrl still work.
  w.Inject(Event::KeyPress(KeyChar('s')));
  w.Inject(Event::KeyPress(KeyChar('s'), Primary));
  Settle(**host);
  EXPECT_EQ(gallery.plainS, 0);
  EXPECT_EQ(gallery.ctrlS, 1);
  w.Inject(Event::KeyPress(Key::Enter));
  Settle(**host);
  EXPECT_EQ(gallery.query, "select 1");
  EXPECT_EQ(gallery.submitted, 1);
  EXPECT_NE(w.Find("Submitted 1: select 1"), nullptr);

  // Work posted from another thread runs on this one and redraws.
  std::atomic<bool> ran{false};
  std::thread poster([&] { (*host)->Post([&] { gallery.clicks = 41; ran = true; }); });
  poster.join();
  Settle(**host);
  EXPECT_TRUE(ran);
  EXPECT_NE(w.Find("Clicked 41 times"), nullptr);

  // The screenshot, kept in the build folder.
  const std::string png = "ui_platform_window.png";
  ASSERT_TRUE(w.Draw(png));
  int width = 0, height = 0;
  auto px = ReadPng(png, &width, &height);
  ASSERT_FALSE(px.empty());
  ASSERT_EQ(width, 900);
  ASSERT_EQ(height, 640);
  struct Swatch {
    const char* label;
    Color want;
  };
  for (Swatch s : {Swatch{"swatch Select light", theme::Light().Select}, Swatch{"swatch Select dark", theme::Dark().Select},
                   Swatch{"swatch Danger light", theme::Light().Danger},
                   Swatch{"swatch EnvStaging dark", theme::Dark().EnvStaging}}) {
    const AccessNode* a = w.Find(s.label);
    ASSERT_NE(a, nullptr) << s.label;
    EXPECT_EQ(PixelAt(px, width, a->Bounds.Center()), s.want) << s.label;
  }
  // The card: its face is Raised, and its shadow darkens the well below it.
  const AccessNode* card = w.Find("card");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(PixelAt(px, width, {card->Bounds.X + 4, card->Bounds.Bottom() - 5}), theme::Light().Raised);
  // Its accent strip runs across the top and is clipped to the round corners.
  EXPECT_EQ(PixelAt(px, width, {card->Bounds.Center().X, card->Bounds.Y + 3}), theme::Light().Select);
  Color corner = PixelAt(px, width, {card->Bounds.X, card->Bounds.Y});
  Color outside = PixelAt(px, width, {card->Bounds.X - 1, card->Bounds.Y - 1});
  EXPECT_NE(corner, theme::Light().Select) << "the strip pokes out of the round corner";
  EXPECT_NEAR(corner.G, outside.G, 12) << "the corner does not match what is around it";
  Color below = PixelAt(px, width, {card->Bounds.Center().X, card->Bounds.Bottom() + 12});
  Color sunken = theme::Light().Sunken;
  EXPECT_LT(below.G, sunken.G) << "no shadow under the card";
  // Text was drawn: the button's label puts light ink on the accent.
  const AccessNode* run = w.Find("Run query", Role::Button);
  ASSERT_NE(run, nullptr);
  int inked = 0;
  for (float x = run->Bounds.X; x < run->Bounds.Right(); x++) {
    for (float y = run->Bounds.Y; y < run->Bounds.Bottom(); y++) {
      if (PixelAt(px, width, {x, y}).R > 200) inked++;
    }
  }
  EXPECT_GT(inked, 20);

  // Dark appearance: the same window redraws with the dark set.
  (*host)->SetThemeSource(ThemeSource::Dark);
  Settle(**host);
  ASSERT_TRUE(w.Draw("ui_platform_window_dark.png"));
  px = ReadPng("ui_platform_window_dark.png", &width, &height);
  ASSERT_FALSE(px.empty());
  card = w.Find("card");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(PixelAt(px, width, {card->Bounds.X + 4, card->Bounds.Bottom() - 5}), theme::Dark().Raised);
}

// Counts the pixels of a rectangle darker than mid-grey.
int DarkPixels(const std::vector<unsigned char>& img, int width, Rect r) {
  int n = 0;
  for (float y = r.Y; y < r.Bottom(); y++) {
    for (float x = r.X; x < r.Right(); x++) {
      if (PixelAt(img, width, {x, y}).G < 128) n++;
    }
  }
  return n;
}

TEST(WindowTest, InputMethodCompositionShownAtCaretUntilCommitted) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  (*host)->SetThemeSource(ThemeSource::Light);
  std::string value = "abcd", composing;
  int changes = 0;
  auto win = (*host)->Open({.Id = "gallery", .Width = 400, .Height = 120}, [&](Frame& f) {
    const auto& tk = theme::Apply(f);
    auto field = f.TextInput("name", value, "type here");
    composing = field.Composing;
    if (field.Changed) changes++;
    return f.Column().Padding(20).AlignItems(Align::Start).Background(tk.Milk).Add(
        field.El.Width(300).Height(30).Background(tk.Milk));
  });
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  Settle(**host);
  EXPECT_EQ(w.Caret(), Rect{}) << "no field is active yet";
  ASSERT_TRUE(w.Press("type here", Role::TextField));
  Settle(**host);
  ASSERT_GT(w.Caret().H, 0) << "the field did not take the keyboard";
  // The caret goes back between "ab" and "cd".
  w.Inject(Event::KeyPress(Key::Left));
  Settle(**host);
  w.Inject(Event::KeyPress(Key::Left));
  Settle(**host);
  Rect idle = w.Caret();
  ASSERT_TRUE(w.Draw("ui_platform_ime_idle.png"));

  // Compositions as the input method delivers them, short and extended.
  struct Step {
    const char* text;
    bool extended;
  };
  for (Step st : {Step{"kan", false}, Step{"kanji henkan no tochuu de aru mojiretsu", true}}) {
    SDL_Event ev{};
    if (st.extended) {
      ev.type = SDL_TEXTEDITING_EXT;
      ev.editExt.windowID = w.SystemId();
      ev.editExt.text = SDL_strdup(st.text);
      ev.editExt.start = 2;
    } else {
      ev.type = SDL_TEXTEDITING;
      ev.edit.windowID = w.SystemId();
      SDL_strlcpy(ev.edit.text, st.text, sizeof ev.edit.text);
      ev.edit.start = 2;
    }
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
    Settle(**host);
    EXPECT_EQ(composing, st.text);
    EXPECT_EQ(value, "abcd") << "a composition is not part of the value";
    // The candidate window is placed at the caret, spanning the composition.
    Rect caret = w.Caret();
    EXPECT_EQ(caret.X, idle.X);
    EXPECT_EQ(caret.Y, idle.Y);
    EXPECT_GT(caret.W, 8.0f * float(std::strlen(st.text)) / 2) << st.text;
    // The text after the caret moves along past the composition.
    ASSERT_TRUE(w.Draw("ui_platform_ime.png"));
    int width = 0, height = 0;
    auto shot = ReadPng("ui_platform_ime.png", &width, &height);
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(DarkPixels(shot, width, Rect{caret.Right() + 1, caret.Y, 14, caret.H}), 10) << st.text;
  }

  // Drawn inline: ink after the caret where the field was empty, and an
  // underline all along it.
  int width = 0, height = 0;
  auto before = ReadPng("ui_platform_ime_idle.png", &width, &height);
  auto during = ReadPng("ui_platform_ime.png", &width, &height);
  ASSERT_FALSE(before.empty() || during.empty());
  Rect comp = w.Caret();
  Rect inside{comp.X + 2, comp.Y, std::min(comp.W - 4, 200.0f), comp.H};
  Rect beyondCd{comp.X + 30, comp.Y, 150, comp.H};
  EXPECT_LT(DarkPixels(before, width, beyondCd), 5);
  EXPECT_GT(DarkPixels(during, width, beyondCd), 100);
  bool underlined = false;
  for (float y = comp.Y; y < comp.Bottom() && !underlined; y++) {
    underlined = DarkPixels(during, width, Rect{inside.X, y, inside.W, 1}) >= int(inside.W * 0.95f);
  }
  EXPECT_TRUE(underlined);

  // The commit replaces the composition with the text typed at the caret.
  SDL_Event commit{};
  commit.type = SDL_TEXTINPUT;
  commit.text.windowID = w.SystemId();
  SDL_strlcpy(commit.text.text, "kanji", sizeof commit.text.text);
  ASSERT_EQ(SDL_PushEvent(&commit), 1);
  Settle(**host);
  EXPECT_EQ(composing, "");
  EXPECT_EQ(value, "abkanjicd");
  EXPECT_GE(changes, 1);
  EXPECT_EQ(w.Caret().W, 1.0f);
  EXPECT_GT(w.Caret().X, idle.X) << "the caret follows the committed text";
}

// How far the centre of pixel (x, y) lies beyond the outline of r with
// round corners of the given radius (negative inside).
float BeyondOutline(float x, float y, Rect r, float radius) {
  float cx = std::clamp(x + 0.5f, r.X + radius, r.Right() - radius);
  float cy = std::clamp(y + 0.5f, r.Y + radius, r.Bottom() - radius);
  return std::hypot(x + 0.5f - cx, y + 0.5f - cy) - radius;
}

// A rounded box that clips its children (boxes, text and a rounded clip of
// their own), over a checkered
// backdrop that no single colour could stand in for, and a rounded popover
// over that box: outside their round corners every pixel stays as it was
// drawn without them.
TEST(WindowTest, RoundedClipLeavesWhatIsBelowTheCorners) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  const Color checkA{250, 250, 250, 255}, checkB{30, 120, 200, 255};
  int stage = 0;  // 0: the backdrop; 1: and the card; 2: and the popover
  bool open = true;
  auto win = (*host)->Open({.Id = "gallery", .Width = 260, .Height = 220}, [&](Frame& f) {
    theme::Apply(f);
    auto root = f.Column().Padding(40).AlignItems(Align::Start).Paint([&](Painter& p, Rect r) {
      for (float y = r.Y; y < r.Bottom(); y += 4) {
        for (float x = r.X; x < r.Right(); x += 4) {
          p.FillRect(Rect{x, y, 4, 4}, (int(x) / 4 + int(y) / 4) % 2 == 0 ? checkA : checkB);
        }
      }
    });
    if (stage >= 1) {
      // Inside it a box with smaller round corners clips too: the inner
      // clip keeps within the outer one.
      root.Add(f.Column().Size(160, 120).Radius(16).Clip().Label("card").Add(
          f.Column().Grow().Radius(4).Clip().Add(f.Column().Grow().Background(Color{220, 40, 40, 255}).Add(
              f.Text("MMMMMMMMMM").FontSize(40).TextColor(Color{0, 0, 0, 255}).Absolute(-6, -12)))));
    }
    if (stage >= 2) {
      f.PopoverAt("pop", {170, 130}, &open,
                  f.Column().Size(60, 40).Radius(12).Clip().Label("popover").Add(
                      f.Column().Grow().Background(Color{20, 160, 60, 255})));
    }
    return root;
  });
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  std::vector<std::vector<unsigned char>> shots;
  int width = 0, height = 0;
  for (stage = 0; stage <= 2; stage++) {
    w.Redraw();
    Settle(**host);
    std::string png = "ui_platform_round_clip_" + std::to_string(stage) + ".png";
    ASSERT_TRUE(w.Draw(png));
    shots.push_back(ReadPng(png, &width, &height));
    ASSERT_FALSE(shots.back().empty());
  }
  struct Case {
    const char* label;
    float radius;
    int before, after;  // the screenshots without and with it
  };
  for (Case c : {Case{"card", 16, 0, 1}, Case{"popover", 12, 1, 2}}) {
    const AccessNode* a = w.Find(c.label);
    ASSERT_NE(a, nullptr) << c.label;
    Rect r = a->Bounds;
    int outside = 0, inside = 0, changed = 0, wrong = 0;
    for (float y = r.Y; y < r.Bottom(); y++) {
      for (float x = r.X; x < r.Right(); x++) {
        float beyond = BeyondOutline(x, y, r, c.radius);
        bool same = PixelAt(shots[size_t(c.before)], width, {x, y}) == PixelAt(shots[size_t(c.after)], width, {x, y});
        if (beyond > 1) {
          outside++;
          if (!same && wrong++ < 5) ADD_FAILURE() << c.label << ": pixel " << x << "," << y << " outside the corner changed";
        } else if (beyond < -1) {
          inside++;
          if (!same) changed++;
        }
      }
    }
    EXPECT_GT(outside, 4 * 10) << c.label;
    EXPECT_EQ(changed, inside) << c.label << ": the content does not fill the box";
  }
}

// A rounded clip drawn after a sibling one that it overlaps: beyond its own
// round corners nothing of it shows, not even over the sibling, and its text
// is clipped like its boxes.
TEST(WindowTest, SiblingRoundedClipsKeepToTheirOwnCorners) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  bool second = false;
  const float radius = 40;
  auto win = (*host)->Open({.Id = "siblings", .Width = 240, .Height = 240}, [&](Frame& f) {
    theme::Apply(f);
    auto root = f.Column().Padding(20).AlignItems(Align::Start).Background(Color{250, 250, 250, 255});
    root.Add(f.Column().Size(130, 130).Radius(10).Clip().Label("first").Add(
        f.Column().Grow().Background(Color{20, 160, 60, 255}).Add(
            f.Text("WWWW").FontSize(60).TextColor(Color{255, 255, 255, 255}))));
    if (second) {
      root.Add(f.Column().Size(100, 100).Radius(radius).Clip().Label("second").Absolute(100, 100).Add(
          f.Column().Grow().Background(Color{220, 40, 40, 255}).Add(
              f.Text("MMMMMM").FontSize(60).TextColor(Color{0, 0, 0, 255}).Absolute(-10, -10))));
    }
    return root;
  });
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  std::vector<std::vector<unsigned char>> shots;
  int width = 0, height = 0;
  for (bool with : {false, true}) {
    second = with;
    w.Redraw();
    Settle(**host);
    std::string png = std::string("ui_platform_round_siblings_") + (with ? "1" : "0") + ".png";
    ASSERT_TRUE(w.Draw(png));
    shots.push_back(ReadPng(png, &width, &height));
    ASSERT_FALSE(shots.back().empty());
  }
  const AccessNode* first = w.Find("first");
  const AccessNode* a = w.Find("second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(a, nullptr);
  Rect r = a->Bounds;
  ASSERT_LT(r.X, first->Bounds.Right() - 20) << "the boxes must overlap for the test to mean anything";
  int outside = 0, overFirst = 0, inside = 0, changed = 0, wrong = 0;
  for (float y = r.Y; y < r.Bottom(); y++) {
    for (float x = r.X; x < r.Right(); x++) {
      float beyond = BeyondOutline(x, y, r, radius);
      bool same = PixelAt(shots[0], width, {x, y}) == PixelAt(shots[1], width, {x, y});
      if (beyond > 1) {
        outside++;
        if (first->Bounds.Contains({x + 0.5f, y + 0.5f})) overFirst++;
        if (!same && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " beyond the corner changed";
      } else if (beyond < -1) {
        inside++;
        if (!same) changed++;
      }
    }
  }
  EXPECT_GT(overFirst, 100) << "part of the corner lies over the first box";
  EXPECT_GT(outside, overFirst);
  EXPECT_EQ(changed, inside) << "the content does not fill the box";
}

TEST(WindowTest, EventsAreRoutedByWindow) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  std::map<std::string, int> clicks;
  auto panel = [&clicks](std::string name) {
    return [&clicks, name](Frame& f) {
      const auto& tk = theme::Apply(f);
      auto b = f.Row().Size(200, 100).Background(tk.Select).Label(name);
      if (b.Clicked()) clicks[name]++;
      return f.Column().AlignItems(Align::Start).Add(b);
    };
  };
  auto a = (*host)->Open({.Id = "gallery", .Width = 300, .Height = 200}, panel("first"));
  auto b = (*host)->Open({.Id = "second", .Width = 300, .Height = 200}, panel("second"));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE((*host)->Open({.Id = "second"}, panel("again"))) << "ids are unique";
  Settle(**host);
  // System events as the window system delivers them, for the second window.
  auto push = [](uint32_t type, uint32_t window, int x, int y) {
    SDL_Event ev{};
    ev.type = type;
    if (type == SDL_MOUSEMOTION) {
      ev.motion.windowID = window;
      ev.motion.x = x;
      ev.motion.y = y;
    } else {
      ev.button.windowID = window;
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.x = x;
      ev.button.y = y;
    }
    SDL_PushEvent(&ev);
  };
  uint32_t id = (*b)->SystemId();
  push(SDL_MOUSEMOTION, id, 50, 50);
  push(SDL_MOUSEBUTTONDOWN, id, 50, 50);
  push(SDL_MOUSEBUTTONUP, id, 50, 50);
  Settle(**host);
  EXPECT_EQ(clicks, (std::map<std::string, int>{{"second", 1}}));
  (*host)->Close(*b);
  Settle(**host);
  EXPECT_EQ((*host)->WindowCount(), 1u);
  EXPECT_EQ((*host)->First(), *a);
}

// A key let go after its press was drawn draws nothing more, unless it
// changes the modifiers held (a Ctrl let go takes away what Ctrl shows).
TEST(WindowTest, AKeyLetGoDrawsAFrameOnlyWhenTheModifiersChange) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  Mods held = Mods::None;
  auto win = (*host)->Open({.Id = "gallery", .Width = 200, .Height = 100}, [&](Frame& f) {
    held = f.HeldMods();
    return f.Column().Add(f.Text(Has(held, Mods::Ctrl) ? "Ctrl held" : "nothing held"));
  });
  ASSERT_TRUE(win) << win.error().Message();
  Settle(**host);
  auto key = [&](uint32_t type, SDL_Keycode sym, uint16_t mod) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.windowID = (*win)->SystemId();
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
    const uint64_t before = (*win)->FramesDrawn();
    Settle(**host);
    return (*win)->FramesDrawn() - before;
  };
  EXPECT_GE(key(SDL_KEYDOWN, SDLK_x, KMOD_NONE), 1u) << "a key pressed is drawn";
  EXPECT_EQ(key(SDL_KEYUP, SDLK_x, KMOD_NONE), 0u) << "its release draws nothing";
  EXPECT_GE(key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL), 1u);
  EXPECT_EQ(held, Mods::Ctrl);
  EXPECT_EQ(key(SDL_KEYUP, SDLK_x, KMOD_LCTRL), 0u) << "a key let go while Ctrl stays held";
  EXPECT_GE(key(SDL_KEYUP, SDLK_LCTRL, KMOD_NONE), 1u) << "Ctrl let go is drawn";
  EXPECT_EQ(held, Mods::None);
}

// Work posted to the UI thread redraws every window, unless it says it
// changes nothing shown (the saver asking for what it writes).
TEST(WindowTest, QuietWorkPostedDrawsNoFrame) {
  BEXLUNE_REQUIRE_DISPLAY();
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  auto win = (*host)->Open({.Id = "gallery", .Width = 100, .Height = 60}, [](Frame& f) { return f.Column(); });
  ASSERT_TRUE(win) << win.error().Message();
  Settle(**host);
  auto post = [&](bool redraw) {
    int ran = 0;
    const uint64_t before = (*win)->FramesDrawn();
    (*host)->Post([&] { ran++; }, redraw);
    Settle(**host);
    EXPECT_EQ(ran, 1);
    return (*win)->FramesDrawn() - before;
  };
  EXPECT_EQ(post(false), 0u);
  EXPECT_EQ(post(true), 1u);
  EXPECT_EQ(post(false), 0u) << "a redraw asked for before is not carried over";
}

// Work posted from another thread while the loop waits ends the wait at
// once. The work is posted as the loop is about to wait (its sources are
// asked first), so a wake that does not reach the wait keeps it waiting
// until the deadline.
TEST(WindowTest, WorkPostedWhileTheLoopWaitsEndsTheWait) {
  BEXLUNE_REQUIRE_DISPLAY();
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  auto win = (*host)->Open({.Id = "waiting", .Width = 100, .Height = 60}, [](Frame& f) { return f.Column(); });
  ASSERT_TRUE(win) << win.error().Message();
  Settle(**host);
  struct AboutToWait : LoopSource {
    std::function<void()> then;
    std::chrono::milliseconds Prepare(std::chrono::milliseconds wait) override {
      if (then) std::exchange(then, nullptr)();
      return wait;
    }
    void Dispatch() override {}
  };
  auto source = std::make_shared<AboutToWait>();
  (*host)->AddSource(source);
  std::atomic<bool> ran{false};
  std::thread poster;
  source->then = [&] {
    poster = std::thread([&] { (*host)->Post([&] { ran = true; }, false); });
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ran && std::chrono::steady_clock::now() < deadline)
    (*host)->Turn(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the wait ran to its end";
  EXPECT_TRUE(ran);
  poster.join();
}

// The test display's session is its own: a developer's desktop settings
// (a dark GTK theme, their own configuration and state folders) reach no
// window test, which draws as on any other machine. In a fresh process of
// its own, since the display is set up once a process.
TEST(WindowTest, TheTestDisplayKeepsTheUsersDesktopOut) {
  // The display is not set up here (the fresh process sets up its own,
  // after the user's settings below), unless it cannot be, to say why.
  if (access("/usr/bin/Xvfb", X_OK) != 0) BEXLUNE_REQUIRE_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir user;
  EXPECT_EXIT(
      {
        std::filesystem::create_directories(user.Path() + "/config/gtk-3.0");
        std::ofstream(user.Path() + "/config/gtk-3.0/settings.ini")
            << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
        setenv("GTK_THEME", "Adwaita:dark", 1);
        setenv("XDG_CONFIG_HOME", (user.Path() + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (user.Path() + "/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (user.Path() + "/cache").c_str(), 1);
        if (!testing::VirtualDisplay::Get().ok()) _exit(2);
        const std::string home = std::getenv("HOME");
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
          const char* at = std::getenv(v);
          if (!at || !std::string_view(at).starts_with(home + "/")) _exit(3);
        }
        if (std::getenv("GTK_THEME")) _exit(4);
        auto host = Host::Create();
        if (!host) _exit(5);
        _exit((*host)->Prefs().Dark ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WindowTest, SystemAppearanceFollowsTheDesktop) {
  BEXLUNE_REQUIRE_DISPLAY();
  struct Desktop : AppearanceSource {
    uint32_t scheme = 1;
    bool changed = false;
    std::optional<uint32_t> PortalColorScheme() override { return scheme; }
    std::string GtkThemeVariable() override { return ""; }
    std::vector<std::string> GtkSettingsFiles() override { return {}; }
    bool Changed() override { return std::exchange(changed, false); }
  };
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  auto owned = std::make_unique<Desktop>();
  Desktop* desktop = owned.get();
  (*host)->FollowSystemAppearance(std::move(owned));
  EXPECT_TRUE((*host)->Prefs().Dark);
  desktop->scheme = 2;
  (*host)->Turn(0ms);
  EXPECT_TRUE((*host)->Prefs().Dark) << "no change announced, none read";
  desktop->changed = true;
  (*host)->Turn(0ms);
  EXPECT_FALSE((*host)->Prefs().Dark);
  (*host)->SetThemeSource(ThemeSource::Dark);
  EXPECT_TRUE((*host)->Prefs().Dark) << "the user's choice wins over the desktop's";
}

TEST(WindowTest, DataDirAndClipboard) {
  BEXLUNE_REQUIRE_DISPLAY();
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  auto dir = DataDir("Bexlune");
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  EXPECT_EQ((std::filesystem::status(*dir).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(dir->filename(), "Bexlune");
  ASSERT_TRUE(SetClipboardText("id\tname\n1\tada"));
  EXPECT_EQ(ClipboardText(), "id\tname\n1\tada");
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

// A desktop whose preferences a test sets: the scale through Xft.dpi (as an
// X11 desktop gives it), the text scale and the rest through the portal.
struct InjectedDesktop : AppearanceSource {
  uint32_t scheme = 2;
  double xftDpi = 96;
  std::map<std::string, std::vector<double>> settings;
  bool changed = false;
  std::optional<uint32_t> PortalColorScheme() override { return scheme; }
  std::string GtkThemeVariable() override { return ""; }
  std::vector<std::string> GtkSettingsFiles() override { return {}; }
  bool Changed() override { return std::exchange(changed, false); }
  std::optional<std::vector<double>> PortalSetting(std::string_view ns, std::string_view key) override {
    auto it = settings.find(std::string(ns) + " " + std::string(key));
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
  std::optional<double> XftDpi() override { return xftDpi; }
};

// Rows of monospaced text in several scripts, each closed by a bar: in a
// grid their columns must line up whatever the script.
const char* const kScripts[] = {"ABCDEFGH|", "\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416|",
                                "\u03bb\u03bb\u03bb\u03bb\u03bb\u03bb\u03bb\u03bb|",
                                "\u1ebf\u1ebf\u1ebf\u1ebf\u1ebf\u1ebf\u1ebf\u1ebf|", "\u0150\u04ae\u0416\u03bbA\u1ebf1\u0430|"};

// The leftmost column of ink in a box of a screenshot (darker than the
// middle of the range), or -1.
int FirstInkColumn(const std::vector<unsigned char>& img, int width, Rect box, bool fromRight) {
  for (int i = 0; i < int(box.W); i++) {
    float x = fromRight ? box.Right() - 1 - float(i) : box.X + float(i);
    for (float y = box.Y; y < box.Bottom(); y++) {
      if (PixelAt(img, width, {x, y}).G < 100) return int(x);
    }
  }
  return -1;
}

TEST(WindowTest, DeviceScalesDrawCrispLinesAndLinedUpScripts) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  const Color ink{20, 20, 20, 255}, paper{255, 255, 255, 255};
  std::map<float, Rect> cardAt;
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    auto host = Host::Create();
    ASSERT_TRUE(host) << host.error().Message();
    auto owned = std::make_unique<InjectedDesktop>();
    InjectedDesktop* desktop = owned.get();
    desktop->xftDpi = 96 * scale;
    (*host)->FollowSystemAppearance(std::move(owned));
    ASSERT_FLOAT_EQ((*host)->DeviceScale(), scale);
    std::string tag = "scale" + std::to_string(int(scale));

    // The gallery, in both themes, the same size in logical pixels.
    {
      Gallery gallery;
      auto win = (*host)->Open({.Id = "gallery", .Width = 900, .Height = 640}, std::ref(gallery));
      ASSERT_TRUE(win) << win.error().Message();
      Settle(**host);
      for (bool dark : {false, true}) {
        (*host)->SetThemeSource(dark ? ThemeSource::Dark : ThemeSource::Light);
        Settle(**host);
        std::string png = "ui_platform_gallery_" + tag + (dark ? "_dark" : "_light") + ".png";
        ASSERT_TRUE((*win)->Draw(png));
        int width = 0, height = 0;
        ASSERT_FALSE(ReadPng(png, &width, &height).empty());
        EXPECT_EQ(width, int(900 * scale));
        EXPECT_EQ(height, int(640 * scale));
      }
      EXPECT_EQ((*win)->Size(), (Vec2{900, 640}));
      const AccessNode* card = (*win)->Find("card");
      ASSERT_NE(card, nullptr);
      cardAt[scale] = card->Bounds;
      // A click lands where the button is drawn, whatever the scale.
      ASSERT_TRUE((*win)->Press("Run query", Role::Button));
      Settle(**host);
      EXPECT_EQ(gallery.clicks, 1);
      (*host)->Close(*win);
      Settle(**host);
    }

    // A divider at a fractional position, and the scripts in grid cells.
    (*host)->SetThemeSource(ThemeSource::Light);
    const float dividerY = 20.4f;
    auto win = (*host)->Open({.Id = "gallery", .Width = 320, .Height = 200}, [&](Frame& f) {
      theme::Apply(f);
      auto root = f.Column().Background(paper).Padding(10.3f).AlignItems(Align::Start);
      root.Add(f.Row().Size(200, 20).Label("rule").Paint([&](Painter& p, Rect r) {
        p.Line({r.X, dividerY}, {r.Right(), dividerY}, ink, 1);
      }));
      FontStyle cell = theme::CellText().Font();
      for (size_t i = 0; i < std::size(kScripts); i++) {
        root.Add(f.Row().Height(20).Label("script " + std::to_string(i)).Add(
            f.Text(kScripts[i], cell).TextColor(ink)));
      }
      return root;
    });
    ASSERT_TRUE(win) << win.error().Message();
    Settle(**host);
    std::string png = "ui_platform_lines_" + tag + ".png";
    ASSERT_TRUE((*win)->Draw(png));
    int width = 0, height = 0;
    auto px = ReadPng(png, &width, &height);
    ASSERT_FALSE(px.empty());
    // Down a column through the divider: whole device pixels of ink,
    // nothing in between.
    int full = 0, partial = 0;
    for (int y = 0; y < int(40 * scale); y++) {
      Color c = PixelAt(px, width, {100 * scale, float(y)});
      if (c == ink) {
        full++;
      } else if (c != paper) {
        partial++;
      }
    }
    EXPECT_EQ(full, DevicePixels(1, scale));
    EXPECT_EQ(partial, 0);
    // The bars that close each row of scripts stand in one column.
    std::set<int> bars, starts;
    for (size_t i = 0; i < std::size(kScripts); i++) {
      const AccessNode* row = (*win)->Find("script " + std::to_string(i));
      ASSERT_NE(row, nullptr);
      Rect box{row->Bounds.X * scale, row->Bounds.Y * scale, 200 * scale, row->Bounds.H * scale};
      bars.insert(FirstInkColumn(px, width, box, true));
      starts.insert(FirstInkColumn(px, width, box, false) >= 0);
    }
    EXPECT_EQ(bars.size(), 1u) << "the scripts' columns do not line up";
    EXPECT_EQ(starts, std::set<int>{1}) << "a row drew nothing";

    // The desktop's text scale followed while running. GNOME puts it in
    // Xft.dpi too: it must not reach the device scale as well.
    uint64_t frames = (*win)->FramesDrawn();
    desktop->settings["org.gnome.desktop.interface text-scaling-factor"] = {1.5};
    desktop->xftDpi = 96 * scale * 1.5;
    desktop->settings["org.gnome.desktop.interface enable-animations"] = {0};
    desktop->changed = true;
    Settle(**host);
    EXPECT_GT((*win)->FramesDrawn(), frames);
    EXPECT_FLOAT_EQ((*host)->Prefs().TextScale, 1.5f);
    EXPECT_TRUE((*host)->Prefs().ReducedMotion);
    EXPECT_FLOAT_EQ((*host)->DeviceScale(), scale) << "the text scale is not applied to the device scale";

    // The device scale changed while running: the window keeps its size in
    // logical pixels and draws at the new scale.
    float other = scale == 1 ? 2 : 1;
    desktop->xftDpi = 96 * other * 1.5;
    desktop->changed = true;
    Settle(**host);
    std::string rescaled = "ui_platform_lines_" + tag + "_rescaled.png";
    ASSERT_TRUE((*win)->Draw(rescaled));
    EXPECT_EQ((*win)->Size(), (Vec2{320, 200}));
    ASSERT_FALSE(ReadPng(rescaled, &width, &height).empty());
    EXPECT_EQ(width, int(320 * other));
    EXPECT_EQ(height, int(200 * other));
  }
  EXPECT_EQ(cardAt[1], cardAt[2]) << "the layout differs between scales";
}

// A rounded box whose child fills it to the corners: along the round edge
// the pixels take the edge's coverage (between the child's colour and the
// backdrop's), as a filled rounded box's own edge does, at every scale.
TEST(WindowTest, RoundedClipEdgesAreAntialiased) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  const Color back{250, 250, 250, 255}, fill{200, 30, 40, 255};
  const float radius = 14;
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    auto host = Host::Create();
    ASSERT_TRUE(host) << host.error().Message();
    (*host)->SetDeviceScale(scale);
    auto win = (*host)->Open({.Id = "gallery", .Width = 120, .Height = 100}, [&](Frame& f) {
      theme::Apply(f);
      return f.Column().Background(back).Padding(20).AlignItems(Align::Start).Add(
          f.Column().Size(80, 60).Radius(radius).Clip().Label("box").Add(f.Column().Grow().Background(fill)));
    });
    ASSERT_TRUE(win) << win.error().Message();
    Settle(**host);
    std::string png = "ui_platform_clip_edge_" + std::to_string(int(scale * 10)) + ".png";
    ASSERT_TRUE((*win)->Draw(png));
    int width = 0, height = 0;
    auto px = ReadPng(png, &width, &height);
    ASSERT_FALSE(px.empty());
    const AccessNode* box = (*win)->Find("box");
    ASSERT_NE(box, nullptr);
    Rect r{box->Bounds.X * scale, box->Bounds.Y * scale, box->Bounds.W * scale, box->Bounds.H * scale};
    int onEdge = 0, between = 0, wrongInside = 0, wrongOutside = 0;
    for (float y = r.Y - 2; y < r.Bottom() + 2; y++) {
      for (float x = r.X - 2; x < r.Right() + 2; x++) {
        float beyond = BeyondOutline(x, y, r, radius * scale);
        Color c = PixelAt(px, width, {x, y});
        bool corner = (x < r.X + radius * scale || x > r.Right() - radius * scale) &&
                      (y < r.Y + radius * scale || y > r.Bottom() - radius * scale);
        if (beyond < -1 && c != fill) wrongInside++;
        if (beyond > 1 && c != back) wrongOutside++;
        if (corner && std::fabs(beyond) < 0.25f) {
          onEdge++;
          // Green runs from 30 (the fill) to 250 (the backdrop).
          if (c.G > 45 && c.G < 235) between++;
        }
      }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
    ASSERT_GT(onEdge, 8);
    EXPECT_GE(between * 10, onEdge * 8) << between << " of " << onEdge << " edge pixels are partly covered";
  }
}

// A window drawn on the processor shows what OpenGL shows: the gallery
// (text, shadows, rounded clips over pictures, fields, the scrolled list)
// in both themes at device scales 1 and 2, pixel by pixel.
// Drawn on the processor, a window maps with its first frame, and a frame
// where one box changes puts only that box on screen.
TEST(WindowTest, SoftwareDrawingPresentsOnlyWhatChanged) {
  BEXLUNE_REQUIRE_DISPLAY();
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  (*host)->SetSoftwareDrawing(true);
  int lit = -1;
  auto build = [&](Frame& f) {
    Element col = f.Column().Background(Color{240, 240, 240, 255});
    for (int i = 0; i < 10; i++) {
      col.Add(f.Column().Size(200, 20).Background(i == lit ? Color{40, 90, 200, 255} : Color{250, 250, 250, 255}));
    }
    return col;
  };
  auto win = (*host)->Open({.Id = "boxes", .Width = 300, .Height = 240}, build);
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  EXPECT_FALSE(w.OnScreen()) << "mapped before its first frame";
  (*host)->Settle(w);
  ASSERT_GE(w.FramesDrawn(), 1u);
  EXPECT_TRUE(w.OnScreen());
  struct Step {
    int lit;
    int64_t presented;
  } steps[] = {{3, 200 * 20}, {3, 0}, {-1, 200 * 20}, {9, 200 * 20}};
  for (const Step& st : steps) {
    lit = st.lit;
    ASSERT_TRUE(w.Draw());
    EXPECT_EQ(w.PresentedPixels(), st.presented) << "lit " << st.lit;
  }
}

TEST(WindowTest, SoftwareDrawingMatchesOpenGL) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  for (float scale : {1.0f, 2.0f}) {
    auto host = Host::Create();
    ASSERT_TRUE(host) << host.error().Message();
    // The desktop's scale, as the program gets it.
    auto desktop = std::make_unique<InjectedDesktop>();
    desktop->xftDpi = 96 * scale;
    (*host)->FollowSystemAppearance(std::move(desktop));
    ASSERT_FLOAT_EQ((*host)->DeviceScale(), scale);
    for (bool dark : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << (dark ? " dark" : " light"));
      (*host)->SetThemeSource(dark ? ThemeSource::Dark : ThemeSource::Light);
      std::vector<uint8_t> shots[2];
      int width = 0, height = 0;
      for (bool soft : {false, true}) {
        (*host)->SetSoftwareDrawing(soft);
        Gallery gallery;
        auto win = (*host)->Open({.Id = "gallery", .Width = 900, .Height = 640}, std::ref(gallery));
        ASSERT_TRUE(win) << win.error().Message();
        Settle(**host);
        std::string png = std::string("ui_platform_drawn_") + (soft ? "software" : "gl") + "_scale" +
                          std::to_string(int(scale)) + (dark ? "_dark" : "_light") + ".png";
        ASSERT_TRUE((*win)->Draw(png));
        shots[soft] = ReadPng(png, &width, &height);
        ASSERT_EQ(width, int(900 * scale));
        (*host)->Close(*win);
        Settle(**host);
      }
      ASSERT_EQ(shots[0].size(), shots[1].size());
      int worst = 0;
      double total = 0;
      for (size_t i = 0; i < shots[0].size(); i++) {
        if (i % 4 == 3) continue;
        int d = std::abs(int(shots[0][i]) - int(shots[1][i]));
        worst = std::max(worst, d);
        total += d;
      }
      // Rounding of blends and filtered texels differs by a step or two.
      EXPECT_LE(worst, 6);
      EXPECT_LT(total / double(shots[0].size() * 3 / 4), 0.25);
    }
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
