#include "ui/platform/linebreak.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "ui/platform/frame.h"
#include "ui/platform/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::platform {
namespace {

std::vector<std::string> rows(std::string_view text, int cols) {
  std::vector<size_t> at = WrapColumns(text, cols);
  std::vector<std::string> out;
  for (size_t k = 0; k < at.size(); k++) {
    size_t end = k + 1 < at.size() ? at[k + 1] : text.size();
    std::string row(text.substr(at[k], end - at[k]));
    if (!row.empty() && row.back() == '\n') row.pop_back();
    out.push_back(row);
  }
  return out;
}

// (text, width in columns) -> rows; blanks hang at a row's end. A CJK
// character or an emoji is two columns wide.
TEST(LineBreak, RowsBreakWhereTheWorldsScriptsAllow) {
  struct Case {
    std::string name, text;
    int cols;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"words", "the quick brown fox", 10, {"the quick ", "brown fox"}},
      {"a word never splits when it fits a row", "The quick brown fox", 12, {"The quick ", "brown fox"}},
      {"CJK prose breaks between ideographs", "東京都は日本の首都です。", 8, {"東京都は", "日本の首", "都です。"}},
      {"no line starts with a closing mark", "日本語の文章です。", 8, {"日本語の", "文章で", "す。"}},
      {"Japanese kana and a Latin word", "これはtestです", 6, {"これは", "testで", "す"}},
      {"a URL breaks after its slashes", "https://example.org/a/very/long/path", 16,
       {"https://", "example.org/a/", "very/long/path"}},
      {"a path", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20,
       {"/usr/share/fonts/", "truetype/dejavu/", "DejaVuSans.ttf"}},
      {"a hyphenated word breaks after its hyphen", "a well-known fact", 8, {"a well-", "known ", "fact"}},
      {"a no-break space holds", "page 12\u00a0345 end", 10, {"page ", "12\u00a0345 end"}},
      {"a word longer than the row breaks by clusters", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"an emoji sequence stays whole", "👩‍👩‍👧👩‍👩‍👧👩‍👩‍👧", 12, {"👩‍👩‍👧👩‍👩‍👧", "👩‍👩‍👧"}},
      {"even in a row narrower than itself", "👩‍👩‍👧👩‍👩‍👧", 4, {"👩‍👩‍👧", "👩‍👩‍👧"}},
      {"a flag stays whole", "🇩🇪🇫🇷🇯🇵", 8, {"🇩🇪🇫🇷", "🇯🇵"}},
      {"a skin tone stays on its hand", "👍🏽👍🏽", 5, {"👍🏽", "👍🏽"}},
      {"combining marks stay on their letter", "Tiếng Việt", 3, {"Tiế", "ng ", "Việ", "t"}},
      {"Hebrew inside Latin", "see שלום עולם now", 9, {"see שלום ", "עולם now"}},
      {"line feeds", "a\n\nbb", 4, {"a", "", "bb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.text, c.cols), c.want) << c.name;
}

TEST(LineBreak, CharacterColumns) {
  struct Case {
    char32_t c;
    int cols;
  };
  const Case cases[] = {{U'a', 1},      {U'\u00e9', 1}, {U'\u0416', 1}, {U'\u6771', 2}, {U'\uac00', 2},
                        {U'\U0001F600', 2}, {U'\u0301', 0}, {U'\u200d', 0}, {U'\u05d0', 1}, {U'\uff21', 2}};
  for (const Case& c : cases) EXPECT_EQ(CharColumns(c.c), c.cols) << uint32_t(c.c);
}

TEST(LineBreak, LevelsOnlyForRightToLeftText) {
  EXPECT_FALSE(HasRightToLeft("plain ascii, é, Ж, 東京"));
  EXPECT_TRUE(HasRightToLeft("x שלום"));
  EXPECT_TRUE(HasRightToLeft("مرحبا"));
  // One character among plain ASCII, at every offset across its words.
  for (size_t at = 0; at <= 17; at++) {
    for (auto [c, rtl] : {std::pair{"\u05d0", true}, std::pair{"\u0627", true}, std::pair{"\u200f", true},
                          std::pair{"\u00e9", false}, std::pair{"\u6771", false}}) {
      std::string text = std::string(at, 'a') + c + std::string(9, 'b');
      EXPECT_EQ(HasRightToLeft(text), rtl) << at << " " << c;
      EXPECT_EQ(HasRightToLeft(std::string_view(text).substr(0, at)), false) << at;
    }
  }
  EXPECT_TRUE(BreaksOf("plain é")->Levels.empty());
  auto b = BreaksOf("ab אב");
  ASSERT_EQ(b->Levels.size(), 7u);
  EXPECT_EQ(b->Levels[0], 0);
  EXPECT_EQ(b->Levels[3], 1);
  EXPECT_EQ(b->Levels[5], 1);
}

class LineLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(theme::RegisterFonts()); }

  // The clusters of each line, left to right as drawn.
  static std::vector<std::vector<uint32_t>> drawn(std::string_view text, float width) {
    Span span{std::string(text)};
    TextLayout t = LayoutText(FontStyle{}, std::span<const Span>(&span, 1), width);
    std::vector<std::vector<uint32_t>> out;
    for (const TextLine& l : t.Lines) {
      std::vector<uint32_t> line;
      float x = -1;
      for (const Glyph& g : l.Glyphs) {
        EXPECT_GE(g.X, x) << text;
        x = g.X;
        if (line.empty() || line.back() != g.Cluster) line.push_back(g.Cluster);
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(LineLayoutTest, RightToLeftRunsAreDrawnInVisualOrder) {
  // "ab " then Hebrew alef bet gimel (two bytes each), " cd".
  EXPECT_EQ(drawn("ab אבג cd", -1), (std::vector<std::vector<uint32_t>>{{0, 1, 2, 7, 5, 3, 9, 10, 11}}));
  // A Hebrew line with a Latin word: the paragraph reads from the right.
  EXPECT_EQ(drawn("אב cd", -1), (std::vector<std::vector<uint32_t>>{{5, 6, 4, 2, 0}}));
  // Left to right text keeps its order.
  EXPECT_EQ(drawn("abc", -1), (std::vector<std::vector<uint32_t>>{{0, 1, 2}}));
}

TEST_F(LineLayoutTest, WrappedLinesBreakAtOpportunitiesThenByCluster) {
  FontStyle style;
  float w = MeasureWidth(style, "brown fox");
  Span span{"quick brown fox"};
  TextLayout t = LayoutText(style, std::span<const Span>(&span, 1), w);
  ASSERT_EQ(t.Lines.size(), 2u);
  EXPECT_FLOAT_EQ(t.Lines[0].Width, MeasureWidth(style, "quick"));
  EXPECT_FLOAT_EQ(t.Lines[1].Width, MeasureWidth(style, "brown fox"));
  // A CJK sentence wraps instead of running on.
  Span cjk{"東京都は日本の首都です。"};
  float four = MeasureWidth(style, "東京都は");
  TextLayout c = LayoutText(style, std::span<const Span>(&cjk, 1), four + 1);
  EXPECT_EQ(c.Lines.size(), 3u);
  for (const TextLine& l : c.Lines) EXPECT_LE(l.Width, four + 1);
}

// An ellipsis cuts mixed text at the end of what is read first, though a
// right-to-left line is drawn from the right.
TEST_F(LineLayoutTest, AnEllipsisKeepsTheStartOfMixedText) {
  const std::string text = "שלום עולם and a few more words";
  FontStyle style;
  float width = MeasureWidth(style, "שלום עולם and a\u2026");
  WindowState st;
  Frame f(st, {}, {400, 300}, {});
  auto t = f.Text(text, style).Ellipsis();
  f.Finish(f.Row().AlignItems(Align::Start).Add(f.Column().Width(width + 1).AlignItems(Align::Start).Add(t)));
  std::string label = f.ShownText(t);
  ASSERT_TRUE(label.ends_with("\u2026")) << label;
  EXPECT_TRUE(text.starts_with(label.substr(0, label.size() - 3))) << label;
  EXPECT_TRUE(label.starts_with("שלום עולם and")) << label;
  EXPECT_LE(MeasureWidth(style, label), width + 1) << label;
}

// What an ellipsis keeps of a text in one line is the same whether the
// text ends soon after the cut or runs on for megabytes: a long text is
// laid out only from its head, and its clusters, right-to-left runs and
// spans are cut as the whole would be.
TEST_F(LineLayoutTest, AnEllipsisCutsALongTextAsItsHead) {
  struct Case {
    const char* name;
    std::vector<Span> spans;
    float width;
  };
  Span bold{"key: "};
  bold.Weight = 700;
  const Case cases[] = {
      {"Latin words", {{"the quick brown fox jumps over the lazy dog"}}, 90},
      {"combining marks stay on their letter", {{"e\u0301te\u0301 cafe\u0301 ne\u0301e au\u0308 bord"}}, 61},
      {"an emoji sequence is one cluster", {{"team \U0001F469\u200D\U0001F4BB\U0001F469\u200D\U0001F4BB works late"}}, 70},
      {"Hebrew read from the right", {{"שלום עולם and a few more words"}}, 95},
      {"Arabic joined letters", {{"مرحبا بالعالم الكبير جدا"}}, 80},
      {"CJK ideographs", {{"東京都は日本の首都です。大阪は"}}, 75},
      {"two spans, cut in the second", {bold, {"a comment on the column"}}, 100},
      {"too narrow for one letter", {{"wide"}}, 3},
  };
  FontStyle style;
  auto shown = [&](const std::vector<Span>& spans, float width) {
    WindowState st;
    Frame f(st, {}, {400, 300}, {});
    auto t = f.Rich(spans).Ellipsis();
    f.Finish(f.Row().AlignItems(Align::Start).Add(f.Column().Width(width).AlignItems(Align::Start).Add(t)));
    return f.ShownText(t);
  };
  for (const Case& c : cases) {
    std::string whole;
    for (const Span& sp : c.spans) whole += sp.Text;
    std::string cut = shown(c.spans, c.width);
    ASSERT_TRUE(cut.ends_with("\u2026")) << c.name << ": " << cut;
    EXPECT_TRUE(whole.starts_with(cut.substr(0, cut.size() - 3))) << c.name << ": " << cut;
    if (cut != "\u2026") EXPECT_LE(MeasureWidth(style, cut), c.width + 0.5f) << c.name << ": " << cut;
    std::vector<Span> longer = c.spans;
    while (longer.back().Text.size() < 300000) longer.back().Text += " " + std::string(c.spans.back().Text);
    EXPECT_EQ(shown(longer, c.width), cut) << c.name;
  }
}

}  // namespace
// Wide characters take the columns given: two in a terminal's grid, or
// their face's real width (a CJK face's em is 5/3 of a monospaced digit),
// so that rows of ideographs hold as many as really fit.
TEST(WrapColumns, WideCharactersTakeTheColumnsGiven) {
  std::string text;
  for (int i = 0; i < 30; i++) text += "\u6c34";
  struct Case {
    float wide;
    std::vector<size_t> rows;
  } cases[] = {
      {2, {0, 30, 60}},          // 10 a row of 20 columns
      {5.0f / 3, {0, 36, 72}},   // 12 a row
      {1, {0, 60}},              // 20 a row
  };
  for (const Case& c : cases) EXPECT_EQ(WrapColumns(text, 20, c.wide), c.rows) << c.wide;
}

}  // namespace bexlune::ui::platform
