/*
 * Pins the token colours, the framework theme derived from them, the per-frame theme cache, the
 * type sizes and the way text finds its font file. Most cases are tables walked by one loop. Fonts
 * and sizes are process-wide, so the tests that need fonts register them first, the size test
 * steps back to the defaults, and the test of unregistered text runs in a child process. The
 * registrar's failure is tried on a local object, which leaves the program's own registration
 * alone.
 */
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include <set>

#include "ui/platform/text.h"

namespace bexlune::ui::theme {
namespace {

using platform::Color;

// The parse result is dereferenced without a check, so pass only literals that parse.
Color Hex(const char* h) { return *platform::ParseHex(h); }

TEST(TokensTest, BothSetsMatchTheTable) {
  struct Case {
    const char* name;
    // A pointer to member lets one row check the same field in both the light and the dark set.
    Color Tokens::*field;
    const char* light;
    const char* dark;
  };
  const Case cases[] = {
      {"Milk", &Tokens::Milk, "#ffffff", "#18191b"},
      {"Chrome", &Tokens::Chrome, "#f5f6f7", "#1e2023"},
      {"Sunken", &Tokens::Sunken, "#eef0f2", "#141517"},
      {"Rail", &Tokens::Rail, "#e4e7ea", "#0e0f10"},
      {"Raised", &Tokens::Raised, "#ffffff", "#232528"},
      {"Line", &Tokens::Line, "#e3e5e8", "#2b2e32"},
      {"LineStrong", &Tokens::LineStrong, "#7f8790", "#6b727b"},
      {"Hide", &Tokens::Hide, "#17191c", "#e6e8eb"},
      {"Muted", &Tokens::Muted, "#5b626b", "#9ba2ab"},
      {"Faint", &Tokens::Faint, "#a3a9b0", "#5d636b"},
      {"Select", &Tokens::Select, "#1f5fd1", "#6b9fff"},
      {"OnSelect", &Tokens::OnSelect, "#ffffff", "#0b1220"},
      {"SelectSoft", &Tokens::SelectSoft, "#e2ecfd", "#1c2c4a"},
      {"Focus", &Tokens::Focus, "#1f5fd1", "#6b9fff"},
      {"Butter", &Tokens::Butter, "#f0ae1c", "#f3bb3d"},
      {"OnButter", &Tokens::OnButter, "#2b1d00", "#2b1d00"},
      {"ButterSoft", &Tokens::ButterSoft, "#fff1c9", "#3b2c08"},
      {"ButterInk", &Tokens::ButterInk, "#8a5700", "#f3bb3d"},
      {"Ok", &Tokens::Ok, "#1b7a46", "#4cc28a"},
      {"OkSoft", &Tokens::OkSoft, "#e2f5ea", "#14301f"},
      {"Danger", &Tokens::Danger, "#c4262b", "#ff6b66"},
      {"DangerSoft", &Tokens::DangerSoft, "#fde7e7", "#3c1818"},
      {"Warn", &Tokens::Warn, "#c2410c", "#fb8a3c"},
      {"OnWarn", &Tokens::OnWarn, "#ffffff", "#1f0e02"},
      {"WarnSoft", &Tokens::WarnSoft, "#fdeadf", "#3a2213"},
      {"EnvLocal", &Tokens::EnvLocal, "#5d6773", "#8d96a1"},
      {"EnvDev", &Tokens::EnvDev, "#0c7568", "#35bfae"},
      {"EnvStaging", &Tokens::EnvStaging, "#7044c4", "#a88af2"},
      {"EnvProduction", &Tokens::EnvProduction, "#c8231c", "#ff5a4f"},
      {"OnEnv", &Tokens::OnEnv, "#ffffff", "#111214"},
      {"SynKeyword", &Tokens::SynKeyword, "#1f4fb5", "#79a6ff"},
      {"SynString", &Tokens::SynString, "#2a7a3b", "#86d196"},
      {"SynNumber", &Tokens::SynNumber, "#8b3aa8", "#d49bf0"},
      {"SynComment", &Tokens::SynComment, "#646b75", "#858d97"},
      {"SynFunction", &Tokens::SynFunction, "#0c7568", "#3cc4b3"},
      {"Chart1", &Tokens::Chart1, "#2a78d6", "#3987e5"},
      {"Chart2", &Tokens::Chart2, "#eb6834", "#d95926"},
      {"Chart3", &Tokens::Chart3, "#1baf7a", "#199e70"},
      {"Chart4", &Tokens::Chart4, "#6250d6", "#9085e9"},
      {"Chart5", &Tokens::Chart5, "#e87ba4", "#d55181"},
  };
  // Guards against a row being dropped from the table; a new colour needs its row and a higher
  // count here.
  ASSERT_EQ(std::size(cases), 40u);
  for (const Case& c : cases) {
    EXPECT_EQ(Light().*c.field, Hex(c.light)) << c.name << " (light)";
    EXPECT_EQ(Dark().*c.field, Hex(c.dark)) << c.name << " (dark)";
    EXPECT_EQ((Light().*c.field).A, 255) << c.name;
  }
  // Both ramps start near their own page background and move away from it: the light one goes from
  // pale to deep, the dark one from deep to pale. Index 0 is therefore the faintest step in either
  // set.
  const char* lightSeq[] = {"#eef4fc", "#d3e3f8", "#b0cdf2", "#86b1ea", "#5a92df", "#2a78d6", "#1c5aad"};
  const char* darkSeq[] = {"#1b2433", "#1d3352", "#22467a", "#2a5ea6", "#3987e5", "#6aa6ee", "#a5c9f6"};
  for (size_t i = 0; i < 7; i++) {
    EXPECT_EQ(Light().Sequential[i], Hex(lightSeq[i])) << i;
    EXPECT_EQ(Dark().Sequential[i], Hex(darkSeq[i])) << i;
  }
  EXPECT_FALSE(Light().Dark);
  EXPECT_TRUE(Dark().Dark);
  // Charts is indexed from zero, so entry 4 is the colour listed above as Chart5.
  EXPECT_EQ(Light().Charts()[4], Hex("#e87ba4"));
}

TEST(TokensTest, Shadows) {
  struct Case {
    // Refers to the shadow inside the set instead of copying it, which works because Light and
    // Dark return references to sets that outlive the table.
    const Shadow& s;
    float y, blur;
    Color color, ring;
  };
  // Alpha is out of 255: 31 is about 12 %, 56 about 22 %, 140 about 55 % and 179 about 70 %. The
  // dark set uses a white ring where the light one uses a near-black ring.
  const Case cases[] = {
      {Light().ShadowPopover, 4, 14, {0x10, 0x12, 0x16, 31}, {0x10, 0x12, 0x16, 20}},
      {Light().ShadowDialog, 18, 48, {0x10, 0x12, 0x16, 56}, {0x10, 0x12, 0x16, 20}},
      {Dark().ShadowPopover, 6, 18, {0, 0, 0, 140}, {0xff, 0xff, 0xff, 20}},
      {Dark().ShadowDialog, 22, 56, {0, 0, 0, 179}, {0xff, 0xff, 0xff, 26}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.s.Y, c.y);
    EXPECT_EQ(c.s.Blur, c.blur);
    EXPECT_EQ(c.s.Color, c.color);
    EXPECT_EQ(c.s.Ring, c.ring);
  }
}

TEST(TokensTest, AlphaRule) {
  struct Case {
    uint8_t alpha;
    float fraction;
    uint8_t want;
  };
  // The fraction scales the alpha the colour already has, rounded to nearest: 255 * 0.035 = 8.9
  // gives 9, and 128 * 0.5 gives 64, not 128. Fractions below 0 or above 1 end at 0 and 255
  // instead of wrapping round in the byte.
  const Case cases[] = {{255, 0.035f, 9}, {255, 0.5f, 128}, {255, 0.06f, 15}, {255, 0, 0},
                        {255, -0.2f, 0},  {255, 1.5f, 255}, {128, 0.5f, 64},  {20, 1, 20}};
  for (const Case& c : cases) {
    Color got = platform::WithAlpha(Color{1, 2, 3, c.alpha}, c.fraction);
    EXPECT_EQ(got.A, c.want) << int(c.alpha) << " at " << c.fraction;
    EXPECT_EQ(got.R, 1);
  }
  for (const Tokens* tk : {&Light(), &Dark()}) {
    // A stripe is the text colour at 3.5 %, which is alpha 9 by the rule above, and it stays
    // translucent so that it tints whatever lies under it.
    Color want = tk->Hide;
    want.A = 9;
    EXPECT_EQ(tk->Stripe(), want);
  }
}

TEST(TokensTest, EnvColor) {
  struct Case {
    const char* env;
    Color Tokens::*want;
  };
  // Names match exactly and by case: "Production" and "prod" both get the local colour, not the
  // production one. Any change that loosens the match has to change these rows.
  const Case cases[] = {{"dev", &Tokens::EnvDev},           {"staging", &Tokens::EnvStaging},
                        {"production", &Tokens::EnvProduction}, {"local", &Tokens::EnvLocal},
                        {"Production", &Tokens::EnvLocal},   {"", &Tokens::EnvLocal},
                        {"prod", &Tokens::EnvLocal}};
  for (const Case& c : cases) {
    EXPECT_EQ(Light().EnvColor(c.env), Light().*c.want) << c.env;
    EXPECT_EQ(Dark().EnvColor(c.env), Dark().*c.want) << c.env;
  }
}

TEST(ThemeTest, FrameworkThemeFromTokens) {
  platform::Preferences prefs;
  platform::Theme t = UITheme(Light(), prefs);
  EXPECT_FALSE(t.Dark);
  EXPECT_EQ(t.Background, Light().Milk);
  EXPECT_EQ(t.Surface, Light().Chrome);
  EXPECT_EQ(t.SurfaceHover, (Color{232, 233, 234, 255}));  // Hide at 6 % over Chrome
  EXPECT_EQ(t.AccentHover, (Color{30, 89, 195, 255}));     // Select 8 % towards Hide
  EXPECT_EQ(t.Warning, Light().ButterInk);
  EXPECT_EQ(t.InverseSurface, Light().Raised);
  // Unlike the hover surfaces, the scrollbar keeps its transparency: Muted at half of 255 is
  // 127.5, which rounds to 128.
  EXPECT_EQ(t.Scrollbar, (Color{0x5b, 0x62, 0x6b, 128}));
  EXPECT_EQ(t.CornerRadius, 5);
  EXPECT_EQ(t.SpacingUnit, 4);
  EXPECT_EQ(t.FontFamily, "Instrument Sans");
  EXPECT_EQ(t.TooltipDelayMs, 400);
  EXPECT_TRUE(UITheme(Dark(), prefs).Dark);

  struct Scale {
    float scale, size;
  };
  // 13 * 1.25 = 16.25, while 0 and -1 are taken as a scale of 1 and give the plain 13.
  for (Scale s : {Scale{1.25f, 16.25f}, Scale{0, 13}, Scale{-1, 13}, Scale{1, 13}}) {
    prefs.TextScale = s.scale;
    EXPECT_FLOAT_EQ(UITheme(Light(), prefs).FontSize, s.size) << s.scale;
  }
}

TEST(ThemeTest, ApplyFollowsTheAppearanceAndCaches) {
  platform::WindowState st;
  for (bool dark : {false, true}) {
    platform::Preferences prefs;
    prefs.Dark = dark;
    // Starts again at null for each appearance, because the light and dark themes are separate
    // cache entries.
    const platform::Theme* first = nullptr;
    for (int frame = 0; frame < 2; frame++) {
      platform::Frame f(st, {}, {400, 300}, prefs);
      const Tokens& tk = Apply(f);
      EXPECT_EQ(&tk, dark ? &Dark() : &Light());
      EXPECT_EQ(&Of(f), &tk);
      ASSERT_NE(f.CurrentTheme(), nullptr);
      EXPECT_EQ(f.CurrentTheme()->Dark, dark);
      // Compares addresses, not contents: a theme rebuilt with equal values would still fail. The
      // second frame is a new object, so the shared pointer can only come from the process-wide
      // cache.
      if (first) {
        EXPECT_EQ(f.CurrentTheme(), first) << "rebuilt the framework theme";
      }
      first = f.CurrentTheme();
    }
  }
  platform::Preferences scaled;
  // The scale is part of the cache key, so this frame gets a theme of its own instead of the one
  // built for the default scale.
  scaled.TextScale = 1.25f;
  platform::Frame f(st, {}, {400, 300}, scaled);
  Apply(f);
  EXPECT_FLOAT_EQ(f.CurrentTheme()->FontSize, 16.25f);
}

TEST(ThemeTest, FontSizesAndRowHeight) {
  struct Step {
    float grid, editor;
    float cellLine, sqlLine, rowHeight;
  };
  // The steps build on each other, since the sizes are globals: each row starts from what the last
  // one left, and the first expects the defaults of 12 and 13. In the second row the editor line
  // is 20 * 14 / 13 = 21.5, so 22, and the row height is 8 + 17 = 25. The final row puts the
  // defaults back for the tests that run after this one in the same process.
  const Step steps[] = {
      {0, 0, 16, 20, 24},    // unset: defaults stay
      {13, 14, 17, 22, 25},  //
      {13, 14, 17, 22, 25},  // same again: nothing recomputed
      {14, 15, 19, 23, 27},  //
      {-1, 0, 19, 23, 27},   // not above zero: left alone
      {12, 13, 16, 20, 24},  // back to the defaults
  };
  for (const Step& s : steps) {
    SetFontSizes(s.grid, s.editor);
    EXPECT_EQ(CellLineHeight, s.cellLine) << s.grid;
    EXPECT_EQ(SQLLineHeight, s.sqlLine) << s.editor;
    EXPECT_EQ(GridRowHeight(), s.rowHeight) << s.grid;
  }
  EXPECT_EQ(CellText().Size, 12);
  SetGridStripes(false);
  EXPECT_FALSE(ZebraRows);
  // The flag is global as well, so it goes back to its default.
  SetGridStripes(true);
}

TEST(FontsTest, RegistersTheThreeFacesOnce) {
  ASSERT_TRUE(RegisterFonts());
  ASSERT_TRUE(RegisterFonts());
  // The list names each family once, although many files are registered under it, and leaves out
  // the fallback faces. A second run that added anything would show up here.
  auto families = platform::RegisteredFamilies();
  EXPECT_EQ(families, (std::vector<std::string>{"Instrument Sans", "JetBrains Mono"}));
}

// Text shaped before the faces are registered (a view laid out before a
// window's start registers them) takes no room; once they are, the same
// text is set in them, never the empty shape kept from before. In a fresh
// process of its own, where nothing is registered yet.
TEST(FontsTest, TextShapedBeforeTheFacesIsShapedAgainAfter) {
  // In this style the child starts the test binary anew instead of only forking, so it does not
  // inherit fonts that earlier tests registered in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells what went wrong: 2 means fonts were there from the start, 3 that
  // registering failed, 1 that a width was wrong. Both ways of measuring are tried before and
  // after, since either could hold on to an empty result. A plain _exit ends the child without
  // running static destructors.
  EXPECT_EXIT(
      {
        if (!platform::RegisteredFamilies().empty()) _exit(2);
        platform::FontStyle style;
        style.Family = kInterfaceFamily;
        const platform::Span span{.Text = "Cancel"};
        const bool none = platform::MeasureWidth(style, "Cancel") == 0 &&
                          platform::LayoutText(style, std::span(&span, 1), -1).Width == 0;
        if (!RegisterFonts()) _exit(3);
        const float w = platform::MeasureWidth(style, "Cancel");
        const float laid = platform::LayoutText(style, std::span(&span, 1), -1).Width;
        _exit(none && w > 20 && laid == w ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FontsTest, FailureIsKeptAndNotRetried) {
  // Four bytes that are no font, so the very first file fails.
  const uint8_t junk[] = {1, 2, 3, 4};
  FontRegistrar reg;
  FontFile bad[] = {{"Broken Sans", junk}};
  Status first = reg.Register(bad);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Message().starts_with("register Broken Sans: ")) << first.error().Message();
  // The second list is not even looked at, since the once flag is spent. Its family name is there
  // only so that the check at the end can show it was not registered.
  FontFile good[] = {{"Never Registered", std::span<const uint8_t>()}};
  Status second = reg.Register(good);
  ASSERT_FALSE(second);
  // The kept error itself comes back, not a new one made for the second list.
  EXPECT_TRUE(second.error().SameAs(first.error()));
  auto families = platform::RegisteredFamilies();
  EXPECT_EQ(std::count(families.begin(), families.end(), "Never Registered"), 0);
}

TEST(FontsTest, TabularDigitsHaveEqualAdvances) {
  ASSERT_TRUE(RegisterFonts());
  for (const char* family : {kInterfaceFamily, kMonoFamily}) {
    for (float weight : {400.0f, 500.0f, 700.0f}) {
      platform::FontStyle style;
      style.Family = family;
      style.Size = 13;
      style.Weight = weight;
      style.Features = "tnum";
      // A set of exact widths: one entry left after ten digits means they are all equally wide, so
      // columns of numbers line up.
      std::set<float> advances;
      for (char d = '0'; d <= '9'; d++) advances.insert(platform::MeasureWidth(style, std::string(1, d)));
      EXPECT_EQ(advances.size(), 1u) << family << " " << weight;
      EXPECT_GT(*advances.begin(), 4.0f);
    }
  }
  // Without the feature the interface face's digits are proportional, and a
  // heavier weight sets wider text: the weight axis is applied.
  platform::FontStyle plain;
  // The opposite check shows that the feature does the work: were the digits equally wide without
  // it, the loop above would prove nothing.
  std::set<float> advances;
  for (char d = '0'; d <= '9'; d++) advances.insert(platform::MeasureWidth(plain, std::string(1, d)));
  EXPECT_GT(advances.size(), 1u);
  platform::FontStyle bold = plain;
  bold.Weight = 700;
  EXPECT_GT(platform::MeasureWidth(bold, "Bexlune query"), platform::MeasureWidth(plain, "Bexlune query"));
}

TEST(FontsTest, SymbolsComeFromTheFallbackFace) {
  ASSERT_TRUE(RegisterFonts());
  platform::FontStyle style;
  auto letters = platform::Shape(style, "ab");
  ASSERT_EQ(letters->Glyphs.size(), 2u);
  // The face index of plain letters stands for the interface face; each symbol has to come from a
  // different one.
  uint16_t primary = letters->Glyphs[0].Face;
  auto symbols = platform::Shape(style, "\u2318\u21e7\u21b5\u2192");
  ASSERT_EQ(symbols->Glyphs.size(), 4u);
  for (const auto& g : symbols->Glyphs) {
    EXPECT_NE(g.Face, primary);
    // Glyph 0 is the box a font draws for a character it lacks, so a fallback that was picked but
    // has no such glyph fails here.
    EXPECT_NE(g.Id, 0u) << "missing glyph";
    EXPECT_GT(g.Advance, 0);
  }
  // Asks the family alone, without fallbacks. Should the interface face gain this symbol, the test
  // would need another character.
  EXPECT_FALSE(platform::HasGlyph(kInterfaceFamily, U'\u2318'));
}

// The member of a family's chain that holds a file.
int MemberOf(std::string_view stem, bool italic) {
  int member = -1;
  for (const FontFile& f : fontdata::Faces) {
    // Counts only monospaced files of the wanted slant, so the result is a position within that
    // chain, not an index into Faces.
    if (std::string_view(f.Family) != kMonoFamily || f.Italic != italic) continue;
    member++;
    // The stems end in "-wght" for a reason: "jetbrains-mono-latin" alone would also match the
    // latin-ext file, whichever came first. A stem that matches nothing gives -1.
    if (std::string_view(f.Name).starts_with(stem)) return member;
  }
  return -1;
}

TEST(FontsTest, EachScriptComesFromItsFileOfTheFamily) {
  ASSERT_TRUE(RegisterFonts());
  struct Case {
    char32_t cp;
    const char* family;  // nullptr: no face has it
    const char* file;    // a file of the chain, or nullptr for a fallback
  };
  const Case cases[] = {
      {U'A', kMonoFamily, "jetbrains-mono-latin-wght"},
      {U'\u0150', kMonoFamily, "jetbrains-mono-latin-ext-wght"},     // Ő
      {U'\u0416', kMonoFamily, "jetbrains-mono-cyrillic-wght"},      // Ж
      {U'\u04ae', kMonoFamily, "jetbrains-mono-cyrillic-ext-wght"},  // Ү
      {U'\u03bb', kMonoFamily, "jetbrains-mono-greek-wght"},         // λ
      {U'\u1ebf', kMonoFamily, "jetbrains-mono-vietnamese-wght"},    // ế
      {U'\u2318', "DejaVu Sans Mono", nullptr},                     // ⌘: a symbol, monospaced first
      {U'\u0378', nullptr, nullptr},                                // unassigned
  };
  // Upright and italic are separate chains, so every script is looked up in both.
  for (bool italic : {false, true}) {
    platform::FontStyle style = CellText().Font();
    style.Italic = italic;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "U+" << std::hex << uint32_t(c.cp) << (italic ? " italic" : ""));
      auto face = platform::FaceFor(style, c.cp);
      if (!c.family) {
        EXPECT_FALSE(face) << face->Family;
        continue;
      }
      ASSERT_TRUE(face);
      EXPECT_EQ(face->Family, c.family);
      // A row without a file expects a fallback face, a row with one expects a member of the
      // family's own chain.
      EXPECT_EQ(face->Fallback, c.file == nullptr);
      // None of these may come from the fonts installed on the machine, or the result would differ
      // from one system to the next.
      EXPECT_FALSE(face->System);
      if (c.file) EXPECT_EQ(face->Member, MemberOf(c.file, italic));
    }
  }
  // The interface face has extended Latin too; Cyrillic falls back.
  platform::FontStyle ui;
  auto ext = platform::FaceFor(ui, U'\u0150');
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->Family, kInterfaceFamily);
  // Members count from 0, so 1 is the second file of the interface family.
  EXPECT_EQ(ext->Member, 1);
  auto symbol = platform::FaceFor(ui, U'\u2318');
  ASSERT_TRUE(symbol);
  // Proportional text gets the proportional symbol face, where the monospaced style above got
  // "DejaVu Sans Mono" for the same character.
  EXPECT_EQ(symbol->Family, "DejaVu Sans");
  EXPECT_TRUE(symbol->Fallback);
}

TEST(FontsTest, MonospacedScriptsShareOneAdvance) {
  ASSERT_TRUE(RegisterFonts());
  for (bool italic : {false, true}) {
    platform::FontStyle style = CellText().Font();
    style.Italic = italic;
    float a = platform::MeasureWidth(style, "A");
    ASSERT_GT(a, 5.0f);
    // These characters come from different files of the chain, yet must be as wide as a Latin A,
    // or grid and editor columns would drift.
    for (const char* text : {"\u0416", "\u03bb", "\u1ebf", "\u0150", "\u04ae", "0"}) {
      EXPECT_FLOAT_EQ(platform::MeasureWidth(style, text), a) << text << (italic ? " italic" : "");
    }
    // Four letters and three spaces make seven advances, even though the run changes files along
    // the way.
    EXPECT_FLOAT_EQ(platform::MeasureWidth(style, "Ж λ ế A"), 7 * a);
  }
}

TEST(FontsTest, PagesGetEveryFileWithItsRanges) {
  std::string css = FontFaceRules("bexlune-artifact://fonts/");
  size_t rules = 0;
  // Searching on from one past the last hit counts each rule once and ends when find returns npos.
  for (size_t at = css.find("@font-face"); at != std::string::npos; at = css.find("@font-face", at + 1)) rules++;
  EXPECT_EQ(rules, fontdata::Faces.size());
  // Pins the number of embedded files, so one that is added or lost is noticed even though the
  // rule count follows the list.
  EXPECT_EQ(fontdata::Faces.size(), 14u);
  // The prefix ends in a slash and the file name follows it directly, with nothing put in between.
  EXPECT_NE(css.find("src: url(bexlune-artifact://fonts/jetbrains-mono-greek-wght-italic.ttf)"), std::string::npos);
  EXPECT_NE(css.find("font-style: italic"), std::string::npos);
  for (const FontFile& f : fontdata::Faces) EXPECT_TRUE(std::string_view(f.Ranges).starts_with("U+")) << f.Name;
}

}  // namespace
}  // namespace bexlune::ui::theme
