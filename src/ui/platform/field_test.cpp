#include "ui/platform/field.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <SDL.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "base/override.h"
#include "base/text.h"
#include "testing/display.h"
#include "testing/sdl_input.h"
#include "testing/worldtext.h"
#include "ui/platform/frame.h"
#include "ui/platform/linebreak.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::platform {
namespace {

using namespace std::chrono_literals;

std::vector<size_t> Forward(std::string_view s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size();) {
    out.push_back(i);
    i = NextGrapheme(s, i);
  }
  out.push_back(s.size());
  return out;
}

std::vector<size_t> Backward(std::string_view s) {
  std::vector<size_t> out{s.size()};
  for (size_t i = s.size(); i > 0;) {
    i = PrevGrapheme(s, i);
    out.insert(out.begin(), i);
  }
  return out;
}

TEST(FieldTest, StepsByWholeClustersBothWays) {
  struct Case {
    std::string_view text;
    std::vector<size_t> stops;
  };
  const Case cases[] = {
      {"abc", {0, 1, 2, 3}},
      {"e\u0301x", {0, 3, 4}},                                               // a combining accent
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467!", {0, 18, 19}},          // a family (ZWJ sequence)
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", {0, 8, 16}},              // two flags
      {"\U0001F44D\U0001F3FD", {0, 8}},                                       // a skin tone
      {"1\uFE0F\u20E3", {0, 7}},                                              // a keycap
      {"\u1100\u1161\u11A8\ud55c", {0, 9, 12}},                               // Hangul jamo, a syllable
      {"\u0915\u094d\u0937\u093f\u0924", {0, 12, 15}},                        // a Devanagari conjunct
      {"a\r\nb", {0, 1, 3, 4}},
      {"\xff\xfe" "a\xc3", {0, 1, 2, 3, 4}},                                  // invalid bytes, each its own
      {"\u6771\u4eac", {0, 3, 6}},
      {"x\n\u0301", {0, 1, 2, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Forward(c.text), c.stops) << c.text;
    EXPECT_EQ(Backward(c.text), c.stops) << c.text;
  }
}

TEST(FieldTest, WordMoves) {
  struct Case {
    std::string_view text;
    size_t at, left, right;
  };
  const Case cases[] = {
      {"select name from users", 9, 7, 11},
      {"select name from users", 11, 7, 16},
      {"  orders_book", 0, 0, 13},
      {"\u0418\u0432\u0430\u043d \u041f\u0435\u0442", 11, 9, 15},
      {"a.b", 3, 0, 3},  // one word, as UAX #29 has it
      {"a, b", 4, 3, 4},
      {"a, b", 1, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldWordLeft(c.text, c.at), c.left) << c.text << " @" << c.at;
    EXPECT_EQ(FieldWordRight(c.text, c.at), c.right) << c.text << " @" << c.at;
  }
  EXPECT_EQ(FieldWordAt("select name from", 8), (std::pair<size_t, size_t>{7, 11}));
}

// Texts of the scripts whose clusters a hand-made table gets wrong, and
// the sequences that are one character to the eye.
const std::pair<std::string_view, std::string_view> kClusterTexts[] = {
    {"Thai", "\u0e19\u0e49\u0e33\u0e43\u0e08 \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"},
    {"Lao", "\u0e99\u0ec9\u0eb3 \u0e9e\u0eb2\u0eaa\u0eb2\u0ea5\u0eb2\u0ea7"},
    {"Khmer", "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a \u179f\u17d2\u178f\u17d2\u179a\u17b8"},
    {"Myanmar", "\u1019\u103c\u1014\u103a\u1019\u102c\u1005\u102c \u1000\u103b\u1031\u102c\u1004\u103a\u1038"},
    {"Sinhala", "\u0dc1\u0dca\u200d\u0dbb\u0dd3 \u0dbd\u0d82\u0d9a\u0dcf"},
    {"Tibetan", "\u0f56\u0f7c\u0f51\u0f0b\u0f61\u0f72\u0f42 \u0f66\u0f92\u0fb2"},
    {"Javanese", "\ua9b2\ua98f\ua9c0\ua9b1\ua9ab \ua9a7\ua9b1\ua997\ua9ae"},
    {"Thaana", "\u078b\u07a8\u0788\u07ac\u0780\u07a8 \u0784\u07a6\u0790\u07b0"},
    {"Devanagari", "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f \u0939\u093f\u0928\u094d\u0926\u0940"},
    {"Hangul jamo", "\u1100\u1161\u11a8 \u1112\u1161\u11ab\u1100\u1173\u11af \ud55c"},
    {"emoji ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \U0001F469\U0001F3FD\u200D\U0001F4BB"},
    {"flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5"},
    {"keycaps", "1\uFE0F\u20E3#\uFE0F\u20E3*\uFE0F\u20E3"},
};

// UTF-8 offsets of the boundaries ICU's iterator finds in text (read
// as UTF-16, as a program of its own would), with the words' starts and
// ends for a word iterator.
struct IcuBounds {
  std::vector<size_t> all, wordStarts, wordEnds;
};
IcuBounds Icu(std::string_view text, bool words) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  std::vector<size_t> byteAt(size_t(u.length()) + 1, text.size());
  for (int32_t i = 0, b = 0; i < u.length(); i++) {
    byteAt[size_t(i)] = size_t(b);
    UChar c = u.charAt(i);
    if (U16_IS_LEAD(c)) {
      byteAt[size_t(i) + 1] = size_t(b);
      i++;
      b += 4;
    } else {
      b += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), err)
                                               : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  EXPECT_TRUE(U_SUCCESS(err));
  it->setText(u);
  IcuBounds out;
  int32_t prev = 0;
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
    out.all.push_back(byteAt[size_t(p)]);
    if (p > 0 && it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) {
      out.wordStarts.push_back(byteAt[size_t(prev)]);
      out.wordEnds.push_back(byteAt[size_t(p)]);
    }
    prev = p;
  }
  return out;
}

// The field steps by ICU's clusters and words, the same clusters the text
// layer draws by, both ways.
TEST(FieldTest, StepsAreICUsCharactersAndWords) {
  for (const auto& [name, text] : kClusterTexts) {
    SCOPED_TRACE(name);
    IcuBounds chars = Icu(text, false), words = Icu(text, true);
    EXPECT_EQ(Forward(text), chars.all);
    EXPECT_EQ(Backward(text), chars.all);
    auto breaks = BreaksOf(text);
    std::vector<size_t> drawn;
    for (size_t i = 0; i < text.size(); i++) {
      if (breaks->Flags[i] & kClusterBefore) drawn.push_back(i);
    }
    drawn.push_back(text.size());
    EXPECT_EQ(drawn, chars.all) << "the text layer's clusters";
    // Ctrl+Right stops at each word's end, Ctrl+Left at each word's start.
    std::vector<size_t> rights, lefts;
    for (size_t i = 0; i < text.size();) rights.push_back(i = FieldWordRight(text, i));
    for (size_t i = text.size(); i > 0;) lefts.insert(lefts.begin(), i = FieldWordLeft(text, i));
    std::vector<size_t> ends = words.wordEnds, starts = words.wordStarts;
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
    EXPECT_EQ(rights, ends);
    EXPECT_EQ(lefts, starts);
    // A double click takes the word under it.
    if (!words.wordStarts.empty()) {
      EXPECT_EQ(FieldWordAt(text, words.wordStarts[0]), std::make_pair(words.wordStarts[0], words.wordEnds[0]));
    }
  }
}

// A 600-character line of words, CJK prose, and a word wider than the
// field: each wrapped within the width, at line-break opportunities,
// every line filled as far as it goes.
std::string LongLine() {
  const char* words[] = {"select", "orders", "\u0418\u0432\u0430\u043d", "total_cents", "from", "\u03b1\u03b8\u03ae\u03bd\u03b1"};
  std::string out;
  for (int i = 0; CountCodePoints(out) < 600; i++) out += std::string(words[i % 6]) + " ";
  return out;
}
const std::string kCJK =
    "\u6771\u4eac\u90fd\u306e\u4eba\u53e3\u306f\u7d04\u5343\u56db\u767e\u4e07\u4eba\u3067\u3001"
    "\u65e5\u672c\u306e\u9996\u90fd\u3067\u3059\u3002\u6bce\u65e5\u591a\u304f\u306e\u4eba\u304c"
    "\u96fb\u8eca\u3067\u901a\u52e4\u3057\u3066\u3044\u307e\u3059\u3002\n\ud55c\uad6d\uc5b4 "
    "\ubb38\uc7a5\ub3c4 \uc904\uc744 \ubc14\uafc9\ub2c8\ub2e4. \u6771\u4eac\u90fd\u306e\u4eba\u53e3"
    "\u306f\u7d04\u5343\u56db\u767e\u4e07\u4eba\u3067\u3059\u3002";

TEST(FieldTest, MultiLineFieldsWrapWithinTheirWidth) {
  ASSERT_TRUE(theme::RegisterFonts());
  FontStyle style;
  style.Family = "JetBrains Mono";
  style.Size = 12;
  const float wrap = 260;
  for (const std::string& text : {LongLine(), kCJK, "see https://example.com/" + std::string(120, 'x') + " ok"}) {
    SCOPED_TRACE(text.substr(0, 24));
    FieldText t;
    t.Update(text, style, false, true, wrap);
    ASSERT_GT(t.LineCount(), 2u);
    auto breaks = BreaksOf(text);
    EXPECT_EQ(t.LineStart(0), 0u);
    EXPECT_EQ(t.LineEnd(t.LineCount() - 1), text.size());
    for (size_t i = 0; i < t.LineCount(); i++) {
      size_t a = t.LineStart(i), z = t.LineEnd(i);
      std::string_view line = std::string_view(text).substr(a, z - a);
      std::string_view ink = line.substr(0, line.find_last_not_of(' ') + 1);
      EXPECT_LE(MeasureWidth(style, ink), wrap + 0.5f) << i << ": " << line;
      if (i + 1 == t.LineCount()) break;
      EXPECT_EQ(t.LineStart(i + 1), t.Soft(i) ? z : z + 1) << i;
      if (!t.Soft(i)) continue;
      // The line ends where a line may break (or, in a word wider than the
      // field, between characters), and the next piece would not fit.
      EXPECT_TRUE(breaks->Flags[z] & (kBreakBefore | kClusterBefore)) << i;
      size_t next = z + 1;
      while (next < text.size() && !(breaks->Flags[next] & kBreakBefore) && text[next] != '\n') next++;
      if (!(breaks->Flags[z] & kBreakBefore)) next = NextGrapheme(text, z);
      std::string_view more = std::string_view(text).substr(a, next - a);
      more = more.substr(0, more.find_last_not_of(' ') + 1);
      EXPECT_GT(MeasureWidth(style, more), wrap) << i << ": the line could hold more: " << line;
    }
    // An edit anywhere wraps as the whole text wrapped afresh does.
    for (size_t at : {size_t(0), text.size() / 2, text.size()}) {
      at = PrevGrapheme(text, NextGrapheme(text, at));
      std::string edited = text;
      edited.insert(at, "\u6771\u4eac words ");
      FieldText inc, fresh;
      inc.Update(text, style, false, true, wrap);
      inc.Update(edited, style, false, true, wrap);
      fresh.Update(edited, style, false, true, wrap);
      ASSERT_EQ(inc.LineCount(), fresh.LineCount()) << at;
      for (size_t i = 0; i < fresh.LineCount(); i++) {
        EXPECT_EQ(inc.LineStart(i), fresh.LineStart(i)) << at << " line " << i;
        EXPECT_EQ(inc.LineEnd(i), fresh.LineEnd(i)) << at << " line " << i;
        EXPECT_EQ(inc.Soft(i), fresh.Soft(i)) << at << " line " << i;
      }
    }
  }
}

// Home, End, Up and Down go by the lines as shown; End stays at the end
// of its wrapped line, where a character typed joins that line.
TEST(FieldTest, CaretMovesOverWrappedLines) {
  ASSERT_TRUE(theme::RegisterFonts());
  FontStyle style;
  style.Family = "JetBrains Mono";
  style.Size = 12;
  for (const std::string& text : {LongLine(), kCJK + kCJK}) {
    SCOPED_TRACE(text.substr(0, 24));
    InputState s;
    s.Buffer = text;
    FieldText t;
    t.Update(text, style, false, true, 260);
    ASSERT_GT(t.LineCount(), 3u);
    FieldEditor ed(s, t, true, {});
    size_t l1 = 1;  // a wrapped line with two lines after it
    while (l1 + 3 < t.LineCount() && !t.Soft(l1)) l1++;
    s.Caret = s.Anchor = NextGrapheme(text, NextGrapheme(text, t.LineStart(l1)));
    float x = t.X(s.Caret, l1);
    ed.Key(Key::Down, Mods::None);
    EXPECT_EQ(t.CaretLine(s.Caret, s.CaretEnd), l1 + 1);
    EXPECT_NEAR(t.X(s.Caret, l1 + 1), x, 13) << "the column kept";
    ed.Key(Key::Down, Mods::None);
    EXPECT_EQ(t.CaretLine(s.Caret, s.CaretEnd), l1 + 2);
    ed.Key(Key::Up, Mods::None);
    ed.Key(Key::Up, Mods::None);
    EXPECT_EQ(t.CaretLine(s.Caret, s.CaretEnd), l1);
    ed.Key(Key::Home, Mods::None);
    EXPECT_EQ(s.Caret, t.LineStart(l1));
    ed.Key(Key::End, Mods::None);
    ASSERT_TRUE(t.Soft(l1));
    EXPECT_EQ(s.Caret, t.LineEnd(l1));
    EXPECT_EQ(t.CaretLine(s.Caret, s.CaretEnd), l1) << "the caret stays at the wrapped line's end";
    ed.Key(Key::Home, Mods::None);
    EXPECT_EQ(s.Caret, t.LineStart(l1)) << "Home from a wrapped line's end goes to its own start";
    ed.Key(Key::End, Mods::None);
    size_t end = s.Caret;
    ed.Type("Z");
    EXPECT_EQ(s.Buffer, text.substr(0, end) + "Z" + text.substr(end));
    t.Update(s.Buffer, style, false, true, 260);
    size_t zl = t.LineOf(end);
    EXPECT_LE(MeasureWidth(style, std::string_view(s.Buffer).substr(t.LineStart(zl), t.LineEnd(zl) - t.LineStart(zl))),
              260 + MeasureWidth(style, " ") * 2)
        << "the typed character is wrapped within the width";
    // Ctrl+End and Down past the last line go to the end of the text.
    ed.Key(Key::End, Mods::Ctrl);
    EXPECT_EQ(s.Caret, s.Buffer.size());
  }
}

// A long line of Hebrew and Latin words, in a field that wraps it: every
// line as shown is laid out on its own in the whole line's direction, so
// two Hebrew words read from the right, two Latin words from the left, and
// a Hebrew word beside a Latin one stands as the line's direction has it,
// also on a line that starts with Hebrew in a left-to-right text. The caret
// goes down and up over the lines shown, and End stops at a line's end.
TEST(FieldTest, AWrappedLineOfBothDirectionsReadsInBidiOrderOnEveryLine) {
  ASSERT_TRUE(theme::RegisterFonts());
  FontStyle style;
  style.Size = 13;
  const std::vector<std::string> latin = {"orders", "ship", "today", "and", "refunds", "take", "three", "days"};
  const std::vector<std::string> hebrew = {"\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd",
                                           "\u05d4\u05d6\u05de\u05e0\u05d4", "\u05e0\u05e9\u05dc\u05d7\u05ea"};
  auto words = [&](bool hebrewFirst) {
    std::vector<std::string> out;
    for (size_t i = 0; out.size() < 120; i++) {
      // Runs of one to three words of each script.
      size_t n = 1 + (i * 7) % 3;
      bool heb = (i % 2 == 0) == hebrewFirst;
      for (size_t k = 0; k < n; k++) out.push_back(heb ? hebrew[(i + k) % hebrew.size()] : latin[(i + k) % latin.size()]);
    }
    return out;
  };
  struct Case {
    const char* name;
    bool hebrewFirst;  // the text's direction: that of its first word
    float wrap;
  };
  for (const Case& c : {Case{"left to right", false, 300}, Case{"right to left", true, 300},
                        Case{"narrow", false, 140}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ws = words(c.hebrewFirst);
    std::string text;
    std::vector<std::pair<size_t, bool>> at;  // each word's start, and whether it is Hebrew
    for (const std::string& w : ws) {
      if (!text.empty()) text += ' ';
      at.emplace_back(text.size(), HasRightToLeft(w));
      text += w;
    }
    FieldText t;
    t.Update(text, style, false, true, c.wrap);
    ASSERT_GT(t.LineCount(), 4u);
    bool rtl = c.hebrewFirst;
    int pairs = 0, hebrewStarts = 0;
    for (size_t li = 0; li < t.LineCount(); li++) {
      size_t a = t.LineStart(li), z = t.LineEnd(li);
      EXPECT_EQ(t.Layout(li).RightToLeft(), rtl) << "line " << li << " is set in the text's direction";
      std::string_view line = std::string_view(text).substr(a, z - a);
      std::string_view ink = line.substr(0, line.find_last_not_of(' ') + 1);
      EXPECT_LE(MeasureWidth(style, ink), c.wrap + 0.5f) << li << ": " << line;
      // The words on this line, each with the one span of x it takes.
      struct Seen {
        bool heb;
        float x0, x1;
      };
      std::vector<Seen> seen;
      for (size_t k = 0; k < at.size(); k++) {
        size_t wa = at[k].first, wz = wa + ws[k].size();
        if (wa < a || wz > z) continue;
        auto spans = t.Selection(li, wa, wz);
        ASSERT_EQ(spans.size(), 1u) << "a word is drawn in one piece: " << ws[k];
        seen.push_back({at[k].second, spans[0].first, spans[0].second});
        EXPECT_LE(spans[0].second, t.LineWidth(li) + 0.5f);
      }
      if (li > 0 && !seen.empty() && seen[0].heb) hebrewStarts++;
      for (size_t k = 0; k + 1 < seen.size(); k++) {
        const Seen &p = seen[k], &q = seen[k + 1];
        // Of one script: in its direction; of both: in the line's.
        bool leftToRight = p.heb == q.heb ? !p.heb : !rtl;
        if (leftToRight) {
          EXPECT_LE(p.x1, q.x0 + 0.5f) << "line " << li << " word " << k;
        } else {
          EXPECT_LE(q.x1, p.x0 + 0.5f) << "line " << li << " word " << k;
        }
        pairs++;
      }
    }
    EXPECT_GT(pairs, 40);
    if (!rtl) {
      EXPECT_GT(hebrewStarts, 0) << "a wrapped line starting with Hebrew in a left-to-right text";
    }
    // Down and Up go over the lines shown; End stops at a wrapped line's end.
    InputState s;
    s.Buffer = text;
    FieldEditor ed(s, t, true, {});
    for (size_t li = 0; li + 1 < t.LineCount(); li++) {
      ed.Key(Key::Down, Mods::None);
      EXPECT_EQ(t.CaretLine(s.Caret, s.CaretEnd), li + 1);
    }
    for (size_t li = t.LineCount() - 1; li-- > 0;) {
      ed.Key(Key::Up, Mods::None);
      EXPECT_EQ(t.CaretLine(s.Caret, s.CaretEnd), li);
    }
    ed.Key(Key::Down, Mods::None);
    ed.Key(Key::End, Mods::None);
    ASSERT_TRUE(t.Soft(1));
    EXPECT_EQ(s.Caret, t.LineEnd(1));
    EXPECT_EQ(t.CaretLine(s.Caret, s.CaretEnd), 1u) << "the caret stays at the wrapped line's end";
    // At its end the caret stands at the end of the line's direction.
    CaretPlace end = t.Caret(s.Caret, 1);
    std::string_view l1 = std::string_view(text).substr(t.LineStart(1), t.LineEnd(1) - t.LineStart(1));
    float inkW = MeasureWidth(style, l1.substr(0, l1.find_last_not_of(' ') + 1));
    if (rtl) {
      EXPECT_LE(end.X, t.LineWidth(1) - inkW + 0.5f);
    } else {
      EXPECT_GE(end.X, inkW - 0.5f);
    }
  }
}

// A field's state with an editor over it, as the frame makes them.
struct Edit {
  InputState s;
  FieldText text;
  std::string board;
  bool multi = false;
  FieldEditor ed() {
    text.Update(s.Buffer, FontStyle{}, s.Password, multi);
    return FieldEditor(s, text, multi,
                       {[this](std::string_view v) {
                          board = v;
                          return Ok();
                        },
                        [this] { return board; }});
  }
  FieldOutcome key(Key k, Mods m = Mods::None) { return ed().Key(k, m); }
};

// A single-line field's line is placed by its direction (its first strong
// character): read from the right, it ends at the field's right edge; too
// long for the field, it scrolls so the caret stays in view, and Home shows
// its start (at the right for right-to-left text), End its end. A line read
// from the left stands at 0 and scrolls as it always has.
TEST(FieldTest, ALineReadFromTheRightStandsAtTheRightEdgeAndScrollsFromThere) {
  ASSERT_TRUE(theme::RegisterFonts());
  FontStyle style;
  style.Size = 13;
  const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
  const std::string arabic =
      "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0642\u0627\u0639\u062f\u0629 "
      "\u0627\u0644\u0628\u064a\u0627\u0646\u0627\u062a";
  auto times = [](const std::string& t, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? " " : "") + t;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    float width;
    bool rtl, fits;
  };
  const Case cases[] = {
      {"Hebrew", hebrew, 300, true, true},
      {"long Hebrew", times(hebrew, 8), 300, true, false},
      {"Arabic", arabic, 300, true, true},
      {"long Arabic", times(arabic, 6), 240, true, false},
      {"Hebrew first, then Latin and digits", hebrew + " orders 2024 " + hebrew, 400, true, true},
      {"long Arabic with Latin and digits", times(arabic + " SELECT 42 ", 5), 300, true, false},
      {"Latin first, then Hebrew", "orders " + hebrew + " today", 400, false, true},
      {"digits, then Arabic", "2024 " + arabic, 400, true, true},
      {"Latin", "select * from orders", 300, false, true},
      {"long Latin with Hebrew", times("select * from orders " + hebrew, 6), 300, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputState s;
    s.Buffer = c.text;
    FieldText t;
    t.Update(c.text, style, false, false);
    FieldEditor ed(s, t, false, {});
    FieldBox box{.View = Rect{0, 0, c.width, 20}};
    float alignW = FieldAlignWidth(t, box), w = t.LineWidth(0), left = t.LineLeft(0, alignW);
    EXPECT_EQ(t.Layout(0).RightToLeft(), c.rtl);
    EXPECT_EQ(w <= alignW, c.fits) << w;
    if (c.rtl) {
      EXPECT_FLOAT_EQ(left + w, c.width - 2) << "the line ends at the right edge";
    } else {
      EXPECT_EQ(left, 0) << "the line starts at the left edge";
    }
    float scroll = 0;
    auto key = [&](Key k) {
      ed.Key(k, Mods::None);
      scroll = FieldScrollX(scroll, t.X(s.Caret, 0), left, w, c.width);
    };
    auto caretSeen = [&] { return left + t.X(s.Caret, 0) - scroll; };  // the caret's x in the view
    auto shownAt = [&](float x) { return t.OffsetAt(0, scroll + x - left); };  // the text under x in the view
    key(Key::End);
    ASSERT_EQ(s.Caret, c.text.size());
    if (c.fits) {
      EXPECT_EQ(scroll, 0);
    } else if (c.rtl) {
      EXPECT_NEAR(caretSeen(), 0, 0.01) << "the end is shown at the left edge";
      EXPECT_GT(shownAt(c.width - 2), 0u) << "the start is scrolled out on the right";
    } else {
      EXPECT_EQ(scroll, t.X(s.Caret, 0) - c.width + 2) << "scrolled as before";
      EXPECT_GT(shownAt(0), 0u) << "the start is scrolled out on the left";
    }
    EXPECT_GE(caretSeen(), 0);
    EXPECT_LE(caretSeen(), c.width - 2);
    EXPECT_EQ(FieldScrollHeld(t, box, scroll), scroll) << "a scroll the caret made is one the line can show";
    {
      // The program sets a shorter text while the field is not edited: the
      // scroll kept from before does not push it out of view.
      FieldText shorter;
      shorter.Update(std::string_view(c.text).substr(0, c.text.find(' ')), style, false, false);
      EXPECT_EQ(FieldScrollHeld(shorter, box, scroll), 0);
    }
    key(Key::Home);
    ASSERT_EQ(s.Caret, 0u);
    EXPECT_EQ(scroll, 0) << "the start is shown";
    EXPECT_NEAR(caretSeen(), c.rtl ? c.width - 2 : 0, 0.01);
    // The first word stands at the edge the line is read from (digits
    // before Arabic read from the left within their run).
    EXPECT_LE(shownAt(c.rtl ? c.width - 2 : 0), c.text.find(' ')) << "the text's start stands at the edge it is read from";
    if (!c.fits) {
      EXPECT_LT(shownAt(c.rtl ? 0 : c.width - 2), c.text.size()) << "the end is scrolled out";
    }
  }
}

TEST(FieldTest, EveryTextTypedPastedAndUndoneComesBackByteForByte) {
  ASSERT_TRUE(theme::RegisterFonts());
  for (const auto& w : testing::kWorldTexts) {
    SCOPED_TRACE(w.Name);
    // Typed a character at a time, as the input method commits them.
    Edit e;
    for (size_t i = 0; i < w.Text.size();) {
      size_t j = NextGrapheme(w.Text, i);
      EXPECT_TRUE(e.ed().Type(w.Text.substr(i, j - i)).Edited);
      i = j;
    }
    EXPECT_EQ(e.s.Buffer, w.Text);
    // Walking over it and selecting it changes nothing; copying it copies
    // it whole; pasting it twice gives it twice.
    e.key(Key::Home);
    for (int i = 0; i < 80; i++) e.key(Key::Right, Mods::Shift);
    for (int i = 0; i < 20; i++) e.key(Key::Left, Mods::Ctrl);
    e.key(KeyChar('a'), Mods::Ctrl);
    e.key(KeyChar('c'), Mods::Ctrl);
    EXPECT_EQ(e.board, w.Text);
    EXPECT_EQ(e.s.Buffer, w.Text);
    e.key(Key::End);
    e.key(KeyChar('v'), Mods::Ctrl);
    EXPECT_EQ(e.s.Buffer, std::string(w.Text) + std::string(w.Text));
    e.key(KeyChar('z'), Mods::Ctrl);
    EXPECT_EQ(e.s.Buffer, w.Text);
    e.key(KeyChar('z'), Mods::Ctrl | Mods::Shift);
    EXPECT_EQ(e.s.Buffer, std::string(w.Text) + std::string(w.Text));
    // A loaded value is kept as it is, invalid bytes too, while only the
    // caret moves; an edit at its end leaves the rest untouched.
    Edit loaded;
    loaded.s.Buffer = w.Text;
    loaded.s.Caret = loaded.s.Anchor = 0;
    for (int i = 0; i < 60; i++) loaded.key(Key::Right);
    loaded.key(Key::End);
    loaded.ed().Type(" X");
    EXPECT_EQ(loaded.s.Buffer, std::string(w.Text) + " X");
    // Backspace takes a whole character: the last one of the text.
    loaded.key(Key::Backspace);
    loaded.key(Key::Backspace);
    loaded.key(Key::Backspace);
    std::string_view t = w.Text;
    EXPECT_EQ(loaded.s.Buffer, t.substr(0, PrevGrapheme(t, t.size())));
  }
}

TEST(FieldTest, KeysEditAsPeopleExpect) {
  ASSERT_TRUE(theme::RegisterFonts());
  Edit e;
  e.s.Buffer = "orders_book";
  e.s.Caret = e.s.Anchor = 11;
  e.key(Key::Backspace, Mods::Ctrl);
  EXPECT_EQ(e.s.Buffer, "");
  e.ed().Type("select ");
  e.ed().Type("name");
  e.key(KeyChar('z'), Mods::Ctrl);
  EXPECT_EQ(e.s.Buffer, "select ") << "a word typed is one undo step";
  e.key(Key::Left);
  e.key(Key::Left, Mods::Ctrl | Mods::Shift);
  e.key(KeyChar('x'), Mods::Ctrl);
  EXPECT_EQ(e.s.Buffer, " ");
  EXPECT_EQ(e.board, "select");
  EXPECT_TRUE(e.key(Key::Enter).Submitted);
  EXPECT_FALSE(e.key(KeyChar('s'), Mods::Ctrl).Handled) << "a chord the field has no use for stays the window's";
  EXPECT_FALSE(e.key(Key::Up).Handled);
  // A masked field shows bullets and gives nothing away.
  Edit pw;
  pw.s.Password = true;
  pw.ed().Type("s3cr\u00e9t");
  pw.key(KeyChar('a'), Mods::Ctrl);
  pw.key(KeyChar('c'), Mods::Ctrl);
  pw.key(KeyChar('x'), Mods::Ctrl);
  EXPECT_EQ(pw.board, "");
  EXPECT_EQ(pw.s.Buffer, "s3cr\u00e9t");
  // Multi-line: Enter breaks the line, Ctrl+Enter submits, Up and Down
  // keep the column.
  Edit m;
  m.multi = true;
  m.ed().Type("abcdef");
  m.key(Key::Enter);
  m.ed().Type("ab");
  EXPECT_TRUE(m.key(Key::Enter, Mods::Ctrl).Submitted);
  EXPECT_EQ(m.s.Buffer, "abcdef\nab");
  m.key(Key::Up);
  EXPECT_EQ(m.s.Caret, 2u);
  m.key(Key::End);
  m.key(Key::Down);
  EXPECT_EQ(m.s.Caret, m.s.Buffer.size());
}

TEST(FieldTest, TheCharacterOfACommandChordIsNotText) {
  struct Case {
    Key key;
    Mods mods;
    std::string_view text;
    bool chord;
  };
  const Case cases[] = {
      {KeyChar(','), Mods::Ctrl, ",", true},
      {KeyChar('t'), Mods::Ctrl, "t", true},
      {KeyChar('/'), Mods::Ctrl | Mods::Shift, "?", true},
      {KeyChar('x'), Mods::Super, "x", true},
      {KeyChar('1'), Mods::Alt, "1", true},
      {KeyChar('e'), Mods::Alt, "\u20ac", false},  // Alt Gr's own character
      {KeyChar('k'), Mods::Ctrl, "ord", false},     // typed after the chord
      {Key::End, Mods::Ctrl, "S", false},
      {KeyChar('a'), Mods::None, "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ChordText(c.key, c.mods, c.text), c.chord) << c.text;
}

// Frames over a field, with the events of each.
struct FieldFrames {
  WindowState st;
  std::string value;
  std::string board;
  int shortcuts = 0;
  bool multi = false;
  Status answer = Ok();              // what the clipboard answers a copy
  std::optional<Error> failed;       // the failed copy the frame reported
  Override<ClipboardWriter> copies{WriteClipboard, [this](std::string_view v) -> Status {
                                     if (answer) board = v;
                                     return answer;
                                   }};
  FieldFrames() { st.GetClipboard = [this] { return board; }; }
  void frame(std::vector<Event> events) {
    Frame f(st, events, {400, 300}, {});
    if (auto e = f.TakeCopyFailure()) failed = e;
    auto field = multi ? f.TextArea("v", value, 2, 6) : f.TextInput("v", value);
    field.El.Width(300);
    if (f.Shortcut(KeyChar(','), Mods::Ctrl)) shortcuts++;
    if (f.Shortcut(KeyChar('t'), Mods::Ctrl)) shortcuts++;
    f.Finish(f.Column().AlignItems(Align::Start).Add(field.El));
  }
};

// A copy the clipboard refuses reaches the window's view in the next
// frame, and a cut that could not copy keeps its text.
TEST(FieldTest, AFailedCopyIsToldAndACutKeepsItsText) {
  // The world's text: combining marks, CJK, Cyrillic, right-to-left and a ZWJ emoji.
  const std::string kWorld = "Tie\u0302\u0301ng Vi\u1EC7t 東京 Иван שלום 👨‍👩‍👧";
  struct Case {
    const char* name;
    bool refuse;
    char key;
    std::string value;  // afterwards
    std::string board;
  } cases[] = {
      {"copy refused", true, 'c', kWorld, ""},
      {"cut refused", true, 'x', kWorld, ""},
      {"copy", false, 'c', kWorld, kWorld},
      {"cut", false, 'x', "", kWorld},
      {"Shift+Delete refused", true, 0, kWorld, ""},  // key 0: Shift+Delete
      {"Shift+Delete", false, 0, "", kWorld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldFrames ff;
    if (c.refuse) ff.answer = Fail(Errorf("clipboard: no owner answered"));
    ff.value = kWorld;
    ff.frame({});
    ff.frame({Event::KeyPress(Key::Tab)});
    ff.frame({Event::KeyPress(KeyChar('a'), Mods::Ctrl)});
    ff.frame({c.key ? Event::KeyPress(KeyChar(c.key), Mods::Ctrl) : Event::KeyPress(Key::Delete, Mods::Shift)});
    ff.frame({});
    ff.frame({});
    EXPECT_EQ(ff.value, c.value);
    EXPECT_EQ(ff.board, c.board);
    ASSERT_EQ(ff.failed.has_value(), c.refuse);
    if (c.refuse) {
      EXPECT_EQ(ff.failed->Message(), "clipboard: no owner answered");
    }
  }
}

TEST(FieldTest, AFieldTakesTheKeysNoShortcutTook) {
  FieldFrames ff;
  ff.frame({});
  ff.frame({Event::KeyPress(Key::Tab)});
  ff.frame({Event::Typed("ab"), Event::KeyPress(Key::Left), Event::Typed("\U0001F680"),
            Event::KeyPress(KeyChar(','), Mods::Ctrl), Event::KeyPress(KeyChar('t'), Mods::Ctrl)});
  ff.frame({});
  EXPECT_EQ(ff.value, "a\U0001F680b");
  EXPECT_EQ(ff.shortcuts, 2);
  ff.board = "\u6771\u4eac";
  ff.frame({Event::KeyPress(Key::End), Event::KeyPress(KeyChar('v'), Mods::Ctrl)});
  ff.frame({});
  EXPECT_EQ(ff.value, "a\U0001F680b\u6771\u4eac");
}

// Every text of the world typed through the window system's events (a
// character each 10 ms on the window's clock, two to a frame as a busy
// window sees them), pasted, and loaded, in single-line and multi-line
// fields; command chords type nothing; screenshots in both themes at both
// scales.
TEST(WindowTest, FieldsKeepEveryCharacterTypedPastedAndDrawn) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  const size_t n = std::size(testing::kWorldTexts);
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    auto host = Host::Create();
    ASSERT_TRUE(host) << host.error().Message();
    (*host)->SetDeviceScale(scale);
    (*host)->SetThemeSource(ThemeSource::Light);
    std::vector<std::string> values(n + 1), shown(n + 1);
    int settings = 0;
    bool area = false;
    auto win = (*host)->Open({.Id = "fields", .Width = 760, .Height = 600}, [&](Frame& f) {
      const auto& tk = theme::Apply(f);
      if (f.Shortcut(KeyChar(','), Mods::Ctrl)) settings++;
      // Taken by the window, as the program's own shortcuts are: a field must
      // not see them.
      (void)f.Shortcut(KeyChar('t'), Mods::Ctrl);
      // Whether the chords are taken is not under test: only that they type nothing.
      (void)f.Shortcut(KeyChar('p'), Mods::Ctrl);
      (void)f.Shortcut(KeyChar('s'), Mods::Ctrl);
      auto col = f.Column().Padding(12).Gap(4).AlignItems(Align::Start).Background(tk.Milk);
      for (size_t i = 0; i <= n; i++) {
        std::string label = i < n ? std::string(testing::kWorldTexts[i].Name) : "notes";
        auto field = i < n && !area ? f.TextInput(label, values[i], label)
                                    : f.TextArea(label, values[i], 1, 3, label);
        field.El.Width(340).Label(label).Background(tk.Milk).Border(1, tk.Line).Radius(4);
        auto row = f.Row().Gap(8);
        row.Add(field.El);
        row.Add(f.Text(values[i]).Width(380).Ellipsis());
        col.Add(row);
      }
      return col;
    });
    ASSERT_TRUE(win) << win.error().Message();
    Window& w = **win;
    auto clock = std::chrono::steady_clock::now();
    uint32_t ms = 1000;
    w.State().Clock = [&] { return clock; };
    auto settle = [&] {
      for (int i = 0; i < 40; i++) {
        (*host)->Turn(0ms);
        if (!w.NeedsDraw(clock)) break;
      }
    };
    auto tick = [&] {
      clock += 10ms;
      ms += 10;
    };
    settle();
    auto fieldAt = [&](std::string_view label) {
      const AccessNode* a = w.Find(label, Role::TextField);
      EXPECT_NE(a, nullptr) << label;
      return a ? a->Bounds.Center() : Vec2{};
    };
    for (bool multi : {false, true}) {
      area = multi;
      std::fill(values.begin(), values.end(), std::string());
      settle();
      for (size_t i = 0; i < n; i++) {
        const auto& t = testing::kWorldTexts[i];
        SCOPED_TRACE(t.Name);
        if (!t.Valid) {
          values[i] = t.Text;  // loaded
          (*host)->RedrawAll();
          settle();
        }
        ASSERT_TRUE(testing::PushSdlClick(w.SystemId(), int(fieldAt(t.Name).X * scale), int(fieldAt(t.Name).Y * scale)));
        settle();
        if (t.Valid) {
          // Typed, a character at a time, two keys to a frame.
          int queued = 0;
          for (size_t a = 0; a < t.Text.size();) {
            size_t b = NextGrapheme(t.Text, a);
            ASSERT_TRUE(testing::PushSdlText(w.SystemId(), t.Text.substr(a, b - a), ms));
            tick();
            if (++queued % 2 == 0) (*host)->Turn(0ms);
            a = b;
          }
          // Ctrl+, and the other chords: the command runs, nothing is typed.
          int before = settings;
          ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_COMMA, KMOD_LCTRL, ",", ms));
                    for (SDL_Keycode k : {SDLK_t, SDLK_p, SDLK_s}) {
            ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), k, KMOD_LCTRL, std::string(1, char(k)), ms));
          }
          tick();
          settle();
          EXPECT_EQ(settings, before + 1);
          EXPECT_EQ(values[i], t.Text);
          // Pasted over everything: the same bytes.
          ASSERT_TRUE(SetClipboardText(std::string(t.Text) + "|" + std::string(t.Text)));
          ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_a, KMOD_LCTRL, {}, ms));
          ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_v, KMOD_LCTRL, {}, ms));
          tick();
          settle();
          EXPECT_EQ(values[i], std::string(t.Text) + "|" + std::string(t.Text));
          ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_z, KMOD_LCTRL, {}, ms));
          tick();
          settle();
          EXPECT_EQ(values[i], t.Text);
        } else {
          // Loaded: kept while the caret walks over it; an edit at its end
          // keeps every byte before.
          for (int k = 0; k < 30; k++) ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_LEFT, 0, {}, ms));
          ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_END, KMOD_LCTRL, {}, ms));
          settle();
          EXPECT_EQ(values[i], t.Text);
          ASSERT_TRUE(testing::PushSdlText(w.SystemId(), " X", ms));
          settle();
          EXPECT_EQ(values[i], std::string(t.Text) + " X");
          ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_BACKSPACE, 0, {}, ms));
          ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_BACKSPACE, 0, {}, ms));
          settle();
          EXPECT_EQ(values[i], t.Text);
        }
      }
    }
    // The last round's fields, in both themes.
    for (bool dark : {false, true}) {
      (*host)->SetThemeSource(dark ? ThemeSource::Dark : ThemeSource::Light);
      settle();
      std::string png = std::string("ui_platform_fields_scale") + std::to_string(int(scale)) +
                        (dark ? "_dark" : "_light") + ".png";
      ASSERT_TRUE(w.Draw(png));
      auto shot = ReadScreenshot(png);
      ASSERT_TRUE(shot) << shot.error().Message();
      EXPECT_EQ(shot->Width, int(760 * scale));
    }
  }
}

// Backspace through the window system's keys takes one whole character
// (ICU's cluster) at a time, in every script of the table, to the empty
// field; Delete from the start does the same forwards.
TEST(WindowTest, BackspaceTakesOneWholeCluster) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  std::string value;
  auto win = (*host)->Open({.Id = "fields", .Width = 420, .Height = 120}, [&](Frame& f) {
    const auto& tk = theme::Apply(f);
    auto field = f.TextInput("v", value);
    field.El.Width(380).Label("Text").Background(tk.Milk).Border(1, tk.Line);
    return f.Column().Padding(12).Background(tk.Milk).Add(field.El);
  });
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  auto settle = [&] {
    for (int i = 0; i < 40; i++) {
      (*host)->Turn(0ms);
      if (!w.NeedsDraw(std::chrono::steady_clock::now())) break;
    }
  };
  settle();
  const AccessNode* a = w.Find("Text", Role::TextField);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(testing::PushSdlClick(w.SystemId(), int(a->Bounds.Center().X), int(a->Bounds.Center().Y)));
  settle();
  for (const auto& [name, text] : kClusterTexts) {
    SCOPED_TRACE(name);
    std::vector<size_t> stops = Icu(text, false).all;
    for (bool back : {true, false}) {
      // The text pasted over everything, the caret at one end.
      ASSERT_TRUE(SetClipboardText(text));
      ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_a, KMOD_LCTRL, {}, 0));
      ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_v, KMOD_LCTRL, {}, 0));
      ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), back ? SDLK_END : SDLK_HOME, 0, {}, 0));
      settle();
      ASSERT_EQ(value, text);
      for (size_t k = 1; k < stops.size(); k++) {
        ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), back ? SDLK_BACKSPACE : SDLK_DELETE, 0, {}, 0));
        settle();
        std::string_view want = back ? text.substr(0, stops[stops.size() - 1 - k]) : text.substr(stops[k]);
        ASSERT_EQ(value, want) << (back ? "Backspace " : "Delete ") << k;
      }
    }
  }
}

// A long Arabic sentence typed through the window system's keys into a
// field reads from the right: its end shown at the left while typing, its
// start at the right edge after Home, clicks land where the text is drawn;
// in a multi-line field its wrapped lines stand at the right edge, and an
// Arabic placeholder too.
TEST(WindowTest, ALongArabicSentenceTypedIntoAFieldReadsFromTheRight) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  (*host)->SetThemeSource(ThemeSource::Light);
  const std::string sentence =
      "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0642\u0627\u0639\u062f\u0629 "
      "\u0627\u0644\u0628\u064a\u0627\u0646\u0627\u062a\u060c \u0647\u0630\u0647 \u062c\u0645\u0644\u0629 "
      "\u0637\u0648\u064a\u0644\u0629 \u062a\u0643\u062a\u0628 \u0645\u0646 \u0627\u0644\u064a\u0645\u064a\u0646 "
      "\u0625\u0644\u0649 \u0627\u0644\u064a\u0633\u0627\u0631 \u0641\u064a \u062d\u0642\u0644 \u0648\u0627\u062d\u062f";
  std::string filter, note, empty;
  auto win = (*host)->Open({.Id = "fields", .Width = 420, .Height = 240}, [&](Frame& f) {
    const auto& tk = theme::Apply(f);
    auto a = f.TextInput("filter", filter, "Filter");
    a.El.Width(320).Label("Filter").Background(tk.Milk).Border(1, tk.Line).Radius(4);
    auto b = f.TextArea("note", note, 1, 4, "Note");
    b.El.Width(320).Label("Note").Background(tk.Milk).Border(1, tk.Line).Radius(4);
    auto c = f.TextInput("search", empty, "\u0627\u0628\u062d\u062b \u0641\u064a \u0627\u0644\u062c\u062f\u0627\u0648\u0644");
    c.El.Width(320).Label("Search").Background(tk.Milk).Border(1, tk.Line).Radius(4);
    return f.Column().Padding(12).Gap(8).Background(tk.Milk).Add(a.El).Add(b.El).Add(c.El);
  });
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  uint32_t ms = 1000;
  auto settle = [&] {
    for (int i = 0; i < 40; i++) {
      (*host)->Turn(0ms);
      if (!w.NeedsDraw(std::chrono::steady_clock::now())) break;
    }
  };
  settle();
  auto node = [&](std::string_view label) {
    const AccessNode* a = w.Find(label, Role::TextField);
    EXPECT_NE(a, nullptr) << label;
    return a ? *a : AccessNode{};
  };
  auto key = [&](SDL_Keycode k, uint16_t mod = 0) {
    ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), k, mod, {}, ms += 10));
    settle();
  };
  auto type = [&](std::string_view label) {
    Rect r = node(label).Bounds;
    ASSERT_TRUE(testing::PushSdlClick(w.SystemId(), int(r.Center().X), int(r.Center().Y)));
    settle();
    for (size_t a = 0; a < sentence.size();) {
      size_t b = NextGrapheme(sentence, a);
      ASSERT_TRUE(testing::PushSdlText(w.SystemId(), sentence.substr(a, b - a), ms += 10));
      (*host)->Turn(0ms);
      a = b;
    }
    settle();
  };
  Rect fr = node("Filter").Bounds;
  type("Filter");
  ASSERT_EQ(filter, sentence);
  EXPECT_LT(w.Caret().X, fr.X + 14) << "typing, the caret at the end stands at the left";
  key(SDLK_HOME);
  EXPECT_EQ(node("Filter").Caret, 0u);
  EXPECT_GT(w.Caret().X, fr.Right() - 14) << "after Home the start is shown at the right";
  // A click lands on the text drawn under it: near the right edge, in the
  // sentence's first word; near the left, inside the sentence, its end not
  // in view.
  ASSERT_TRUE(testing::PushSdlClick(w.SystemId(), int(fr.Right() - 16), int(fr.Center().Y)));
  settle();
  ASSERT_TRUE(node("Filter").Caret);
  EXPECT_LE(*node("Filter").Caret, 10u) << "in the first word";
  ASSERT_TRUE(testing::PushSdlClick(w.SystemId(), int(fr.X + 12), int(fr.Center().Y)));
  settle();
  size_t atLeft = node("Filter").Caret.value_or(0);
  EXPECT_GT(atLeft, 20u);
  EXPECT_LT(atLeft, sentence.size()) << "the end is out of view";
  key(SDLK_END);
  EXPECT_LT(w.Caret().X, fr.X + 14);
  key(SDLK_HOME);
  // The multi-line field wraps the sentence, each line at the right edge.
  Rect nr = node("Note").Bounds;
  type("Note");
  ASSERT_EQ(note, sentence);
  key(SDLK_HOME, KMOD_LCTRL);
  EXPECT_EQ(node("Note").Caret, 0u);
  EXPECT_GT(w.Caret().X, nr.Right() - 24) << "the first line starts at the right edge";
  EXPECT_LT(w.Caret().Y, nr.Y + 16);
  nr = node("Note").Bounds;
  EXPECT_GT(nr.H, fr.H + 10) << "the note grew over its wrapped lines";
  for (bool dark : {false, true}) {
    (*host)->SetThemeSource(dark ? ThemeSource::Dark : ThemeSource::Light);
    settle();
    std::string png = std::string("ui_platform_fields_rtl_") + (dark ? "dark" : "light") + ".png";
    ASSERT_TRUE(w.Draw(png));
    auto shot = ReadScreenshot(png);
    ASSERT_TRUE(shot) << shot.error().Message();
    // The empty field's Arabic placeholder stands in its right half.
    Rect sr = node("Search").Bounds;
    Color face = shot->At(Vec2{sr.X + 4, sr.Center().Y});
    auto inked = [&](float x0, float x1) {
      for (float x = x0; x < x1; x++) {
        for (float y = sr.Y + 4; y < sr.Bottom() - 4; y++) {
          Color c = shot->At(Vec2{x, y});
          if (std::abs(int(c.R) - int(face.R)) + std::abs(int(c.G) - int(face.G)) + std::abs(int(c.B) - int(face.B)) > 60)
            return true;
        }
      }
      return false;
    };
    EXPECT_FALSE(inked(sr.X + 4, sr.Center().X)) << png;
    EXPECT_TRUE(inked(sr.Center().X, sr.Right() - 4)) << png;
  }
}

// Keys reach the focused field in every frame, also in one where the field
// is not drawn (scrolled or squeezed out of view while the layout settles):
// nothing typed then is lost.
TEST(WindowTest, AFieldOutOfViewForAFrameLosesNoKey) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  std::string value;
  bool hidden = false;
  auto win = (*host)->Open({.Id = "fields", .Width = 300, .Height = 120}, [&](Frame& f) {
    theme::Apply(f);
    auto field = f.TextInput("name", value, "Database name");
    field.El.Width(200).Label("Database name");
    auto box = f.Column().Clip().Height(hidden ? 0 : 40).Add(field.El);
    return f.Column().Padding(10).AlignItems(Align::Start).Add(box);
  });
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  (*host)->Settle(w);
  ASSERT_TRUE(w.Press("Database name", Role::TextField));
  (*host)->Settle(w);
  for (std::string_view key : {"b", "o", "o", "k"}) {
    hidden = key == "o";
    w.Inject(Event::KeyPress(KeyChar(key[0])));
    w.Inject(Event::Typed(std::string(key)));
    ASSERT_TRUE(w.Draw());
  }
  hidden = false;
  (*host)->Settle(w);
  EXPECT_EQ(value, "book");
}

}  // namespace
}  // namespace bexlune::ui::platform
