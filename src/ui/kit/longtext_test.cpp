#include "ui/kit/longtext.h"

#include <gtest/gtest.h>

namespace bexlune::ui::kit {
namespace {

std::vector<std::string> rowsOf(std::string_view text, int cols) {
  std::vector<size_t> at;
  LongTextRows(text, cols, at);
  std::vector<std::string> out;
  for (size_t i = 0; i < at.size() && !text.empty(); i++) {
    size_t end = i + 1 < at.size() ? at[i + 1] : text.size();
    out.emplace_back(text.substr(at[i], end - at[i]));
  }
  return out;
}

// Rows break at line feeds and, past cols columns, where words allow (or
// between characters in a word wider than the row).
TEST(LongTextRows, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    int cols;
    V want;
  } cases[] = {
      {"", 8, {}},
      {"short", 8, {"short"}},
      {"a\nb\n", 8, {"a\n", "b\n"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"abcd\nefgh", 4, {"abcd\n", "efgh"}},
      {"\n\n", 4, {"\n", "\n"}},
      // é is two bytes and one column.
      {"abc\xc3\xa9" "def", 4, {"abc\xc3\xa9", "def"}},
      {"ab\nabcdefgh\nx", 4, {"ab\n", "abcd", "efgh\n", "x"}},
      // Words stay whole: never "brown f" / "ox".
      {"the quick brown fox jumps", 10, {"the quick ", "brown fox ", "jumps"}},
      {"https://example.org/some/path", 12, {"https://", "example.org/", "some/path"}},
      {"日本語の文章です。", 8, {"日本語の", "文章で", "す。"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(c.text, c.cols), c.want) << c.text;
}

// A text too long to read for its words breaks every cols bytes, never
// inside a character.
TEST(LongTextRows, AVeryLongTextBreaksByBytes) {
  std::string text = "x\xc3\xa9";
  while (text.size() <= LongTextWordBytes) text += "abc def ";
  std::vector<size_t> at;
  LongTextRows(text, 8, at);
  ASSERT_GT(at.size(), 2u);
  EXPECT_EQ(at[1], 8u);  // "xé" and five more characters: 8 bytes
  EXPECT_EQ(at[2], 16u);
  EXPECT_EQ(at.size(), (text.size() + 7) / 8);
}

}  // namespace
}  // namespace bexlune::ui::kit
