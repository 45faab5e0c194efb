/*
 * Checks the JSON indenter and the validator against each other on the same inputs. A table pins
 * the exact output or the refusal, and the other tests press on nesting depth and output size,
 * where the two functions may answer differently.
 */
#include "ui/kit/jsontext.h"

#include <gtest/gtest.h>

namespace bexlune::ui::kit {
namespace {

TEST(IndentJSON, KeepsTheStoredTokensAndLaysThemOut) {
  struct Case {
    std::string_view in;
    // Empty means that the text is refused.
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      // Key order, duplicate keys and number spellings stay as stored.
      {R"({"b":1.50,"a":2,"b":1e400,"n":-0.0E+2})", "{\n  \"b\": 1.50,\n  \"a\": 2,\n  \"b\": 1e400,\n  \"n\": -0.0E+2\n}"},
      {"  [1, [2, {}], {\"x\": [ ]}]\n", "[\n  1,\n  [\n    2,\n    {}\n  ],\n  {\n    \"x\": []\n  }\n]"},
      {R"(["\u00e9\"x\\", true, false, null])", "[\n  \"\\u00e9\\\"x\\\\\",\n  true,\n  false,\n  null\n]"},
      {"\"a b\"", "\"a b\""},
      {"12345678901234567890123", "12345678901234567890123"},
      {"[1,]", std::nullopt},
      {"{\"a\"}", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"01", std::nullopt},
      {"1.", std::nullopt},
      {"-", std::nullopt},
      {"tru", std::nullopt},
      {"\"open", std::nullopt},
      {"{\"a\":1}}", std::nullopt},
      {"[1] [2]", std::nullopt},
      {"[", std::nullopt},
      {"\"tab\there\"", std::nullopt},
      {"\"\\x\"", std::nullopt},
      {"\"\\u12\"", std::nullopt},
      {"", std::nullopt},
      {"{1:2}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = IndentJSON(c.in);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.in;
    // Both are checked, so a mismatch reported above does not go on to read an empty optional.
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.in;
    }
    EXPECT_EQ(ValidJSON(c.in), c.want.has_value()) << c.in;
  }
}

TEST(IndentJSON, DeepNestingCostsNoStack) {
  // The depth limit applies to indenting alone, so 200000 levels must still validate.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  EXPECT_TRUE(ValidJSON(deep));
  // One closing bracket short, the text ends with a container still open.
  deep.pop_back();
  EXPECT_FALSE(ValidJSON(deep));
}

// Indenting costs time and memory linear in the text: past the depth limit
// or the growth bound the text is left as it is (and still valid).
TEST(IndentJSON, BoundedByTheText) {
  auto nested = [](size_t depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  // Becomes 200001 bytes. Indented at the top level an element takes about 5 bytes, some 500000 in
  // all, under the bound of 8 * 200001 + 65536 = 1665544.
  std::string wide = "[";
  for (int i = 0; i < 100000; i++) wide += i ? ",1" : "1";
  wide += "]";
  struct Case {
    std::string text;
    bool indented;
  } cases[] = {
      {nested(IndentDepthLimit, "1"), true},
      {nested(IndentDepthLimit + 1, "1"), false},
      {nested(3000, "{\"a\": [1, 2, \"x\"]}"), false},
      {nested(IndentDepthLimit - 2, wide), false},  // each "1," would take a line of ~120 blanks
      {wide, true},
  };
  for (const auto& c : cases) {
    auto got = IndentJSON(c.text);
    EXPECT_EQ(got.has_value(), c.indented) << c.text.substr(0, 80);
    EXPECT_TRUE(ValidJSON(c.text));
    // The bound holds for the finished text too, including the closing brackets.
    if (got) EXPECT_LE(got->size(), c.text.size() * IndentGrowth + IndentSlack);
  }
}

}  // namespace
}  // namespace bexlune::ui::kit
