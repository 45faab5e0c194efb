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

// Rows break at line feeds and every cols bytes, never inside a character.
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
      // é is two bytes: a row ends before it rather than inside it (the
      // next row holds as many characters, one byte more).
      {"abc\xc3\xa9" "def", 4, {"abc", "\xc3\xa9" "def"}},
      {"ab\nabcdefgh\nx", 4, {"ab\n", "abcd", "efgh\n", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(c.text, c.cols), c.want) << c.text;
}

}  // namespace
}  // namespace bexlune::ui::kit
