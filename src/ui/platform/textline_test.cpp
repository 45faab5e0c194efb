#include "ui/platform/textline.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/text.h"
#include "ui/platform/field.h"
#include "ui/platform/marks.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::platform {
namespace {

// Text read from the right, written here in reading order: its code points
// reversed, as they stand on the screen from left to right.
std::string R(std::string_view s) {
  std::vector<std::string> cps;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    NextUTF8(s, &i);
    cps.emplace_back(s.substr(at, i - at));
  }
  std::string out;
  for (size_t k = cps.size(); k-- > 0;) out += cps[k];
  return out;
}

// One cluster as drawn: its bytes in the line and where it stands.
struct Drawn {
  size_t from, to;
  float x0, x1;
  bool rtl;
};

std::vector<Drawn> drawnClusters(const LineLayout& l) {
  std::vector<Drawn> out;
  for (const VisualRun& r : l.Runs()) {
    const auto& gs = r.Run->Glyphs;
    float pen = r.X;
    for (size_t i = 0; i < gs.size();) {
      size_t j = i;
      float w = 0;
      while (j < gs.size() && gs[j].Cluster == gs[i].Cluster) w += gs[j++].Advance;
      size_t start = r.Start + gs[i].Cluster, end = r.End;
      for (const Glyph& h : gs) {
        if (r.Start + h.Cluster > start && r.Start + h.Cluster < end) end = r.Start + h.Cluster;
      }
      out.push_back({start, end, pen, pen + w, r.RightToLeft()});
      pen += w;
      i = j;
    }
  }
  return out;
}

// The line as drawn, left to right, with "|" where the caret stands, "¦"
// where its second half stands, and "[…]" around what is selected.
std::string Shown(const LineLayout& l, std::string_view text, std::optional<CaretPlace> caret = std::nullopt,
                  std::pair<size_t, size_t> sel = {0, 0}) {
  auto spans = l.Selection(sel.first, sel.second);
  auto selected = [&](float mid) {
    for (auto [a, z] : spans) {
      if (mid > a && mid < z) return true;
    }
    return false;
  };
  auto at = [&](float x, float edge) { return std::fabs(x - edge) < 0.5f; };
  std::string out;
  bool inSel = false;
  auto marks = [&](float edge) {
    if (caret && at(caret->X, edge)) out += "|";
    if (caret && caret->Other && at(*caret->Other, edge)) out += "\u00a6";
  };
  for (const Drawn& d : drawnClusters(l)) {
    marks(d.x0);
    bool s = selected((d.x0 + d.x1) / 2);
    if (s && !inSel) out += "[";
    if (!s && inSel) out += "]";
    inSel = s;
    out += text.substr(d.from, d.to - d.from);
  }
  if (inSel) out += "]";
  marks(l.Width());
  return out;
}

class TextLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(theme::RegisterFonts());
    style.Family = theme::kInterfaceFamily;
    style.Size = 14;
  }
  FontStyle style;
};

// (text, direction, piece length) -> the pieces left to right (their
// levels), the line as it reads on the screen, and caret and selection
// places drawn into it.
TEST_F(TextLineTest, RunsAndCaretsStandInVisualOrder) {
  const std::string heb = "\u05d0 \u05d1\u05d1\u05d1\u05d1\u05d1\u05d1";  // "א בבבבבב"
  const std::string shalom = "\u05e9\u05dc\u05d5\u05dd", olam = "\u05e2\u05d5\u05dc\u05dd";
  const std::string marhaba = "\u0645\u0631\u062d\u0628\u0627";  // "مرحبا"
  struct Caret {
    size_t offset;
    std::string shown;
  };
  struct Sel {
    size_t from, to;
    std::string shown;
  };
  struct Case {
    std::string name, text;
    TextDirection dir;
    std::vector<int> levels;  // of the pieces, left to right
    std::string shown;
    std::vector<Caret> carets;
    std::vector<Sel> sels;
  };
  const std::string quoted = "x = '" + heb + "' and 1";
  const size_t afterAlef = 5 + 2, afterHeb = 5 + heb.size();
  const std::string mixed = "abc " + shalom + " def";
  const std::string numbers = shalom + " 123 " + olam;
  const std::string arabicNum = "id " + marhaba + " 42 ok";
  std::vector<Case> cases = {
      {"Hebrew words inside a quoted SQL string read from the right",
       quoted,
       TextDirection::Auto,
       {0, 1, 0},
       "x = '" + R(heb) + "' and 1",
       {
           {afterAlef, "x = '" + R(heb.substr(2)) + "|" + R(heb.substr(0, 2)) + "' and 1"},
           // At the end of the Hebrew: where Latin typed goes (right of the
           // Hebrew) and where Hebrew typed goes (left of it).
           {afterHeb, "x = '\u00a6" + R(heb) + "|' and 1"},
           {5, "x = '|" + R(heb) + "\u00a6' and 1"},
       },
       {{2, afterAlef, "x [= ']" + R(heb.substr(2)) + "[" + R(heb.substr(0, 2)) + "]' and 1"}}},
      {"a Hebrew word alone reads from the right; its logical end is its left edge",
       shalom,
       TextDirection::Auto,
       {1},
       R(shalom),
       {{shalom.size(), "|" + R(shalom)}, {0, R(shalom) + "|"}},
       {}},
      {"the end of a left-to-right line after a Hebrew word: split caret",
       mixed,
       TextDirection::Auto,
       {0, 1, 0},
       "abc " + R(shalom) + " def",
       {{4 + shalom.size(), "abc \u00a6" + R(shalom) + "| def"}, {mixed.size(), "abc " + R(shalom) + " def|"}},
       // "c ש" selected: two spans on the screen.
       {{2, 6, "ab[c ]" + R(shalom.substr(2)) + "[" + R(shalom.substr(0, 2)) + "] def"}}},
      {"numbers inside a right-to-left line keep their own order",
       numbers,
       TextDirection::Auto,
       {1, 2, 1},
       R(olam) + " 123 " + R(shalom),
       // Where Hebrew typed goes: right of the number; the other half left of it.
       {{shalom.size() + 1, R(olam) + " \u00a6123| " + R(shalom)}},
       {}},
      {"Arabic with a number in a left-to-right line",
       arabicNum,
       TextDirection::Auto,
       {0, 2, 1, 0},
       "id 42" + R(marhaba + " ") + " ok",
       {},
       {}},
      {"a line set right to left by its direction",
       "abc def",
       TextDirection::RightToLeft,
       {2},
       "abc def",
       // The line's start is on the right: Hebrew typed at either end goes
       // to that end of the line, Latin beside the Latin.
       {{0, "\u00a6abc def|"}, {7, "|abc def\u00a6"}},
       {}},
      // The controls obey the bidi algorithm in the layout itself; where a
      // value is shown they are drawn as marks (below).
      {"a right-to-left override reverses what follows it",
       "ab\u202ecdefgh",
       TextDirection::Auto,
       {0, 1},
       "ab" + R("cdefgh") + "\u202e",
       {},
       {}},
      {"the same drawn with its mark reads as it is stored",
       VisibleMarks("ab\u202ecdefgh"),
       TextDirection::Auto,
       {0},
       VisibleMarks("ab\u202ecdefgh"),
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineLayout l(style, c.text, c.dir);
    std::vector<int> levels;
    for (const VisualRun& r : l.Runs()) levels.push_back(r.Level);
    // The override itself takes no room: where its glyph stands is the
    // shaper's to say, and it is left out of what is compared.
    bool control = c.text.find("\u202e") != std::string::npos;
    auto strip = [&](std::string v) {
      for (size_t at; control && (at = v.find("\u202e")) != std::string::npos;) v.erase(at, 3);
      return v;
    };
    if (!control) EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(strip(Shown(l, c.text)), strip(c.shown));
    for (const Caret& k : c.carets) EXPECT_EQ(Shown(l, c.text, l.Caret(k.offset)), k.shown) << "caret at " << k.offset;
    for (const Sel& s : c.sels) EXPECT_EQ(Shown(l, c.text, std::nullopt, {s.from, s.to}), s.shown);
    // Pieces touch, and the line's width is theirs.
    float x = 0;
    for (const VisualRun& r : l.Runs()) {
      EXPECT_FLOAT_EQ(r.X, x);
      x += r.Width();
    }
    EXPECT_FLOAT_EQ(l.Width(), x);
    // A click on the left quarter of a cluster puts the caret on its left
    // edge: its start when it reads from the left, its end when from the
    // right; on the right quarter, the other edge.
    for (const Drawn& d : drawnClusters(l)) {
      float q = (d.x1 - d.x0) / 4;
      if (q <= 0) continue;
      EXPECT_EQ(l.OffsetAt(d.x0 + q), d.rtl ? d.to : d.from) << "left of " << d.from;
      EXPECT_EQ(l.OffsetAt(d.x1 - q), d.rtl ? d.from : d.to) << "right of " << d.from;
    }
  }
}

// A long Arabic sentence is cut into pieces, each shaped on its own and
// joined as one: the pieces stand right to left, the first on the right,
// and the line reads as it would shaped whole.
TEST_F(TextLineTest, ALongArabicSentenceIsPlacedPieceByPieceFromTheRight) {
  std::string sentence;
  for (int k = 0; k < 6; k++) {
    sentence += "\u0643\u062a\u0628 \u0627\u0644\u0637\u0627\u0644\u0628 \u0631\u0633\u0627\u0644\u0629 ";
    sentence += "\u0637\u0648\u064a\u0644\u0629 ";
  }
  sentence += "\u062c\u062f\u0627";
  LineLayout pieces(style, sentence, TextDirection::Auto, 64);
  LineLayout whole(style, sentence, TextDirection::Auto, size_t(1) << 40);
  ASSERT_GE(pieces.Runs().size(), 3u);
  ASSERT_EQ(whole.Runs().size(), 1u);
  for (size_t k = 1; k < pieces.Runs().size(); k++) {
    EXPECT_LT(pieces.Runs()[k].Start, pieces.Runs()[k - 1].Start) << "piece " << k;
    EXPECT_EQ(pieces.Runs()[k].End, pieces.Runs()[k - 1].Start) << "piece " << k;
  }
  EXPECT_EQ(pieces.Runs().front().End, sentence.size());
  EXPECT_EQ(pieces.Runs().back().Start, 0u);
  // Every cut is after a blank: the letters join as in the whole line.
  for (const VisualRun& r : pieces.Runs()) {
    if (r.Start > 0) EXPECT_EQ(sentence[r.Start - 1], ' ');
  }
  EXPECT_EQ(Shown(pieces, sentence), Shown(whole, sentence));
  EXPECT_NEAR(pieces.Width(), whole.Width(), 0.5f);
  for (size_t o : {size_t(0), size_t(64), size_t(129), sentence.size()}) {
    while (o < sentence.size() && (static_cast<unsigned char>(sentence[o]) & 0xc0) == 0x80) o++;
    EXPECT_NEAR(pieces.Caret(o).X, whole.Caret(o).X, 0.5f) << o;
  }
  // The logical start is on the right, the end on the left.
  EXPECT_NEAR(pieces.Caret(0).X, pieces.Width(), 0.5f);
  EXPECT_NEAR(pieces.Caret(sentence.size()).X, 0, 0.5f);
}

// Text all left to right is laid out as Shape sets it: the same pieces the
// field always cut, the same glyphs.
TEST_F(TextLineTest, LeftToRightTextIsShapedAsBefore) {
  std::string text;
  for (int k = 0; k < 30; k++) text += "orders book_42 ";
  LineLayout l(style, text);
  ASSERT_GT(l.Runs().size(), 1u);
  EXPECT_NEAR(l.Width(), MeasureWidth(style, text), 1.0f);
  auto line = ShapeLine(style, text);
  EXPECT_EQ(line, Shape(style, text));  // the cached run itself
  for (size_t o = 0; o <= text.size(); o += 7) EXPECT_FALSE(l.Caret(o).Other) << o;
}

// A long line of mixed scripts, numbers and directions: its levels, found
// a piece at a time, are those of the whole line analysed at once; and a
// line edited anywhere and laid out from the one before is laid out as a
// fresh one.
TEST_F(TextLineTest, PiecesOfALongLineAreAnalysedAndReusedAsTheWholeLine) {
  const char* const words[] = {"orders", "\u05e9\u05dc\u05d5\u05dd", "12.5", "\u0645\u0631\u062d\u0628\u0627", "(x)",
                               "\u0661\u0662", "\u6771\u4eac", "-", "\u05d0\u05d1", "42%", "book_42", "\U0001F600"};
  for (int start : {0, 1}) {
    // Led by Hebrew, the line reads from the right.
    std::string line = start ? "\u05e9 " : "";
    for (int k = 0; line.size() < 3000; k++) line += std::string(words[size_t(k * 7) % std::size(words)]) + " ";
    std::vector<uint8_t> levels;
    uint8_t para = LineLevels(line, TextDirection::Auto, levels);
    auto whole = BreaksOf(line);
    ASSERT_EQ(levels.size(), whole->Levels.size());
    EXPECT_EQ(levels, whole->Levels) << "led by Hebrew: " << start;
    EXPECT_EQ(para, start);
    LineLayout before(style, line);
    for (size_t at : {size_t(0), size_t(700), line.size() / 2, line.size()}) {
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xc0) == 0x80) at++;
      for (std::string typed : {"x", "\u05d2", " 7 "}) {
        std::string now = line.substr(0, at) + typed + line.substr(at);
        LineEdit edit{&before, at, line.size() - at, long(typed.size())};
        LineLayout fresh(style, now), edited(style, now, TextDirection::Auto, 64, &edit);
        ASSERT_EQ(fresh.Runs().size(), edited.Runs().size()) << at << " " << typed;
        for (size_t k = 0; k < fresh.Runs().size(); k++) {
          const VisualRun &a = fresh.Runs()[k], &b = edited.Runs()[k];
          EXPECT_TRUE(a.Start == b.Start && a.End == b.End && a.Level == b.Level && a.X == b.X &&
                      a.Run->Glyphs.size() == b.Run->Glyphs.size())
              << "piece " << k << " after typing at " << at;
        }
      }
    }
  }
}

// A field draws the characters that reorder or hide text as their marks:
// what follows an override reads as it is stored, the caret stands only on
// the edges of a mark, and a click on a mark puts it on the nearer edge.
TEST_F(TextLineTest, AFieldDrawsHiddenCharactersAsMarks) {
  for (bool multi : {false, true}) {
    const std::string text = "ab\u202ecd\u200bef";  // U+202E at 2..5, U+200B at 7..10
    FieldText t;
    t.Update(text, style, false, multi);
    std::vector<size_t> edges = {0, 1, 2, 5, 6, 7, 10, 11, 12};
    for (size_t k = 1; k < edges.size(); k++) {
      EXPECT_LT(t.X(edges[k - 1]), t.X(edges[k])) << "between " << edges[k - 1] << " and " << edges[k];
    }
    float mark = MeasureWidth(style, VisibleMarks("\u202e"));
    EXPECT_NEAR(t.X(5) - t.X(2), mark, 1.0f);
    EXPECT_NEAR(t.LineWidth(0), MeasureWidth(style, VisibleMarks(text)), 1.0f);
    EXPECT_EQ(t.OffsetAt(0, t.X(2) + mark * 0.2f), 2u);
    EXPECT_EQ(t.OffsetAt(0, t.X(2) + mark * 0.8f), 5u);
    for (size_t o = 0; o <= text.size(); o++) {
      size_t at = t.OffsetAt(0, t.X(o));
      EXPECT_TRUE(std::find(edges.begin(), edges.end(), at) != edges.end()) << o << " -> " << at;
    }
    auto sel = t.Selection(0, 2, 5);
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_NEAR(sel[0].second - sel[0].first, mark, 1.0f);
    // Typing after the mark keeps it drawn; deleting it draws the text plain.
    t.Update("ab\u202ecdX\u200bef", style, false, multi);
    EXPECT_NEAR(t.X(5) - t.X(2), mark, 1.0f);
    t.Update("abcdXef", style, false, multi);
    EXPECT_NEAR(t.LineWidth(0), MeasureWidth(style, "abcdXef"), 1.0f);
    t.Update("abcdX\ufeffef", style, false, multi);
    EXPECT_NEAR(t.LineWidth(0), MeasureWidth(style, VisibleMarks("abcdX\ufeffef")), 1.0f);
  }
}

// What is drawn as a mark and where each mark stands for its character.
TEST(Marks, HiddenCharactersAreDrawnAsTheirMarks) {
  struct Case {
    std::string text;
    bool keepLines;
    std::string shown;
  };
  const std::string lri = "\u2066\u2039U+", pdi = "\u203a\u2069";
  std::vector<Case> cases = {
      {"plain text, \u05e9\u05dc\u05d5\u05dd", false, "plain text, \u05e9\u05dc\u05d5\u05dd"},
      {"ab\u202ecd", false, "ab" + lri + "202E" + pdi + "cd"},
      {"\ufeffid", false, lri + "FEFF" + pdi + "id"},
      {"a\u200bb\u200dc", false, "a" + lri + "200B" + pdi + "b" + lri + "200D" + pdi + "c"},
      {"x\u2067y\u2069", false, "x" + lri + "2067" + pdi + "y" + lri + "2069" + pdi},
      {"one\ntwo\t", true, "one\ntwo\t"},
      {"one\ntwo", false, "one" + lri + "000A" + pdi + "two"},
      {"bad \xff byte", false, "bad \xff byte"},
  };
  for (const Case& c : cases) {
    std::vector<ShownMark> marks;
    std::string shown = VisibleMarks(c.text, c.keepLines, marks);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_EQ(HasHiddenFormat(c.text, c.keepLines), shown != c.text) << c.text;
    EXPECT_EQ(ExactText(shown), c.text) << c.text;
    for (const ShownMark& m : marks) {
      EXPECT_EQ(ExactText(shown.substr(m.ShownFrom, m.ShownTo - m.ShownFrom)), c.text.substr(m.From, m.To - m.From));
    }
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
