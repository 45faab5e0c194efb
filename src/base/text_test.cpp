#include "base/text.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace bexlune {
namespace {

TEST(Text, CodePointsAndTheirOffsets) {
  struct Case {
    std::string s;
    size_t count;
    size_t k, offset;
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"abc", 3, 1, 1},
      {"aé€😀b", 5, 3, 6},
      {"aé€😀b", 5, 4, 10},
      {"aé", 2, 5, 3},  // past the end: the length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountCodePoints(c.s), c.count) << c.s;
    EXPECT_EQ(CodePointOffset(c.s, c.k), c.offset) << c.s << " " << c.k;
  }
}

// Every reader steps through UTF-8 with NextUTF8: each invalid byte is one
// U+FFFD and the next byte is read afresh.
TEST(Text, NextUTF8ReadsEachInvalidByteAsOneReplacement) {
  struct Case {
    std::string s;
    std::u32string read;
  };
  const Case cases[] = {
      {"", U""},
      {"az\x7f", U"az\x7f"},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"é€😀", U"é€😀"},
      {"\xEF\xBF\xBD", U"\uFFFD"},                          // U+FFFD itself
      {"\x80z", U"\uFFFDz"},                                  // stray continuation
      {"\xC3", U"\uFFFD"},                                    // cut at the end
      {"\xE2\x82z", U"\uFFFD\uFFFDz"},                        // cut short: each byte
      {"\xF0\x9F\x98", U"\uFFFD\uFFFD\uFFFD"},                // 4-byte lead at the end
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                          // overlong
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},                // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},                // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},      // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},                   // the last scalar
      {"\xFF\xFE" "a", U"\uFFFD\uFFFDa"},                    // never UTF-8
      {"\xC3\xA9\xC3", U"é\uFFFD"},
      // Runs of ASCII longer than a word between the others.
      {"abcdefghijklmnop\xC3\xA9qrstuvwxyz012345\x80yz", U"abcdefghijklmnopéqrstuvwxyz012345\uFFFDyz"},
  };
  for (const auto& c : cases) {
    std::u32string got;
    for (size_t i = 0; i < c.s.size();) {
      size_t before = i;
      got += NextUTF8(c.s, &i);
      ASSERT_GT(i, before);
    }
    EXPECT_EQ(got, c.read) << c.s;
    EXPECT_EQ(CountCodePoints(c.s), c.read.size()) << c.s;
    std::string again;
    for (char32_t cp : c.read) AppendUTF8(again, cp);
    EXPECT_EQ(again, ToValidUTF8(c.s)) << c.s;
  }
  EXPECT_EQ(CodePointOffset("\x80\x80é", 2), 2u);
  EXPECT_EQ(CodePointOffset("\x80\x80é", 3), 4u);
}

TEST(Text, TruncateUTF8AtEveryBoundaryKind) {
  // "a" (1 byte), "é" (2), "€" (3), "𝄞" (4).
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
  const size_t want[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t max = 0; max <= s.size() + 1; ++max) {
    auto got = TruncateUTF8(s, max);
    EXPECT_EQ(got.size(), want[max]) << "max=" << max;
    EXPECT_TRUE(ValidUTF8(got));
  }
  // Invalid bytes are cut like any byte, never grown past the limit.
  EXPECT_EQ(TruncateUTF8("ab\xff\xfe", 3), "ab\xff");
  EXPECT_EQ(TruncateUTF8(std::string("\x80\x80\x80\x80\x80", 5), 3).size(), 3u);
}

TEST(Text, DecodeRejectsMalformed) {
  char32_t cp;
  EXPECT_EQ(DecodeUTF8("\xC0\x80", &cp), 0u);        // overlong
  EXPECT_EQ(DecodeUTF8("\xED\xA0\x80", &cp), 0u);    // surrogate
  EXPECT_EQ(DecodeUTF8("\xF4\x90\x80\x80", &cp), 0u);  // > U+10FFFF
  EXPECT_EQ(DecodeUTF8("\xE2\x82", &cp), 0u);        // short
  EXPECT_EQ(DecodeUTF8("\xE2\x82\xAC", &cp), 3u);
  EXPECT_EQ(cp, U'€');
  EXPECT_EQ(ToValidUTF8("a\xffz"), "a\xEF\xBF\xBDz");
}

TEST(Text, FormatDurationLikeGo) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {1500ms, "1.5s"},
      {30s, "30s"},
      {150s, "2m30s"},
      {1h, "1h0m0s"},
      {-1500ms, "-1.5s"},
      {3h + 2min + 1s + 5ms, "3h2m1.005s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Text, FormatFloatLikeGo) {
  struct Case {
    double f;
    std::string want;
  } cases[] = {
      {0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {123456.789, "123456.789"},
      {3.0e100, "3e+100"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.f), c.want);
}

TEST(Text, JoinAndReplaceAll) {
  struct JoinCase {
    std::vector<std::string> parts;
    std::string want;
  } joins[] = {{{}, ""}, {{"a"}, "a"}, {{"a", "b", "c"}, "a, b, c"}, {{"", "b"}, ", b"}, {{"a", ""}, "a, "}};
  for (const auto& c : joins) EXPECT_EQ(Join(c.parts, ", "), c.want);
  struct ReplaceCase {
    std::string s, from, to, want;
  } replaces[] = {
      {"127.0.0.1:5 and 127.0.0.1:5", "127.0.0.1:5", "db:5432", "db:5432 and db:5432"},
      {"aaa", "a", "aa", "aaaaaa"},  // never inside a replacement
      {"abc", "", "x", "abc"},
      {"abc", "d", "x", "abc"},
      {"port 5", "port 5", "", ""},
  };
  for (auto c : replaces) {
    ReplaceAll(c.s, c.from, c.to);
    EXPECT_EQ(c.s, c.want) << c.from;
  }
}

}  // namespace
}  // namespace bexlune

namespace bexlune {
namespace {

TEST(Text, TrimUnicodeSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  db  ", "db"},
      {"\xc2\xa0" "db\xc2\xa0", "db"},                  // no-break space
      {"\xe2\x80\x83\xe3\x80\x80" "db\xe2\x80\xa8", "db"},  // em space, ideographic space, line separator
      {"\t\xe2\x80\xaf" "a b\xe2\x81\x9f\r\n", "a b"},      // narrow no-break and math spaces
      {"\xc2\xa0", ""},
      {"d\xc3\xa9j\xc3\xa0", "d\xc3\xa9j\xc3\xa0"},          // letters ending in a multi-byte character
      {"\xff\xc2\xa0", "\xff"},                        // invalid UTF-8 is kept
      {"\xe2\x80\x8b" "db", "\xe2\x80\x8b" "db"},        // a zero-width space is no white space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimUnicodeSpace(in), want) << in;
}

TEST(Text, Base64URL) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"}, {"{\"a\":1}", "eyJhIjoxfQ"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64URL(bytes), text);
    EXPECT_EQ(DecodeBase64URL(text), bytes) << text;
  }
  for (const char* bad : {"Zg=", "Z", "Zm9v+", "a/b", "Zm9vZ"}) EXPECT_EQ(DecodeBase64URL(bad), std::nullopt) << bad;
}

TEST(OneLineText, LineBreaksTabsAndControlsOnOneLine) {
  struct Case {
    std::string in;
    int max;
    std::string out;
    bool changed;
  } cases[] = {
      {"plain", 200, "plain", false},
      {"a\r\nb\rc\nd", 200, "a\u21b5b\u21b5c\u21b5d", true},
      {"t\tx\x01\x7f", 200, "t x\ufffd\ufffd", true},
      {"abcdef", 3, "abc\u2026", true},
      {"bad\xff", 200, "bad\xff", false},  // short and without controls: as it is
  };
  for (const auto& c : cases) {
    auto [out, changed] = OneLineText(c.in, c.max);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

}  // namespace
}  // namespace bexlune
