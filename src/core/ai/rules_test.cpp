/*
 * Tests the rules text operations, mostly as tables of input and expected result. Blocks supplies
 * the parsed input for RulesBlock, so those cases also depend on how fences and info strings are
 * read. The other functions get plain strings, and the chosen cases sit at the edges of each one's
 * matching.
 */
#include "core/ai/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bexlune::ai {
namespace {

using ::testing::ElementsAre;

// The language matches in any case, but the word "replace" only in lower case. An unclosed block
// reports neither flag, so a proposal that is still streaming is not taken as finished.
TEST(RulesBlock, Flags) {
  struct Case {
    const char* text;
    bool rules, replace;
  } cases[] = {
      {"```rules\n- a\n```\n", true, false},
      {"```rules replace\n- a\n```\n", true, true},
      {"```RULES  replace  \n- a\n```\n", true, true},
      {"```rules Replace\n- a\n```\n", true, false},
      {"```rules\n- still streaming", false, false},
      {"```rules replace\n- still streaming", false, false},
      {"```sql replace\nx\n```\n", false, false},
  };
  for (const auto& c : cases) {
    auto bs = Blocks(c.text);
    // Has to be an ASSERT: the next line reads bs[0], which must exist.
    ASSERT_EQ(bs.size(), 1u) << c.text;
    auto k = RulesBlock(bs[0]);
    EXPECT_EQ(k.Rules, c.rules) << c.text;
    EXPECT_EQ(k.Replace, c.replace) << c.text;
  }
}

// A proposal already contained in the kept text adds nothing, and both sides are trimmed before
// they are compared or joined with a blank line.
TEST(MergeRules, Cases) {
  struct Case {
    const char* kept;
    const char* proposed;
    bool replace;
    const char* want;
  } cases[] = {
      {"A", "A", false, "A"},
      {"", "B", false, "B"},
      {"A", "", true, ""},
      {"A", "  ", false, "A"},
      {"\n- a\n- b\n", " - b ", false, "- a\n- b"},
      {" A \n", "\nB\n", false, "A\n\nB"},
      {"A", "B", true, "B"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MergeRules(c.kept, c.proposed, c.replace), c.want) << c.kept << " + " << c.proposed;
}

TEST(RuleLines, MarksAndNumbers) {
  EXPECT_THAT(RuleLines("1. First\n- Second\n\n• Third"), ElementsAre("First", "Second", "Third"));
  EXPECT_THAT(RuleLines("- * x\n* - x\n+ y\r\n  12. Orders  \n1234. Orders\ne.g. Orders\n# Heading\n   \n"),
              ElementsAre("x", "- x", "y", "Orders", "1234. Orders", "e.g. Orders", "# Heading"));
  EXPECT_TRUE(RuleLines("").empty());
  // Trimming comes before the mark check, so "-  " is already "-" and "3. " is "3."; neither has
  // the blank that a mark needs, and both stay as lines.
  EXPECT_THAT(RuleLines("-  \n3. "), ElementsAre("-", "3."));
}

TEST(RuleKey, HasRuleAndAddRules) {
  EXPECT_EQ(RuleKey("Money is  in cents."), "money is in cents");
  // One final dot is removed, not a run of them: "Ends.." keeps the first.
  EXPECT_EQ(RuleKey("  Ends..  "), "ends.");
  // Lowering does not fold ß to ss, so the two spellings remain different rules.
  EXPECT_EQ(RuleKey("STRASSE heißt Straße"), "strasse heißt straße");
  EXPECT_TRUE(HasRule("# Money\n- money is in CENTS.", "Money is in cents"));
  EXPECT_FALSE(HasRule("- money is in cents", "Money is in euros"));
  EXPECT_TRUE(HasRule("", "  "));
  // The second line has the same key as the first, and the first spelling wins.
  EXPECT_EQ(AddRules("", {"Money is in cents", "money is in cents."}), "- Money is in cents");
  EXPECT_EQ(AddRules("# Notes\n- Times are UTC", {"times are utc.", "  Money is in cents  "}),
            "# Notes\n- Times are UTC\n\n- Money is in cents");
  // Even when nothing is added, the kept rules come back trimmed.
  EXPECT_EQ(AddRules("  kept  \n", {"kept"}), "kept");
  EXPECT_EQ(AddRules("kept", {}), "kept");
}

// The false rows guard the limits of the long-number pattern: 2345 in 1.2345 follows a dot, 2024
// in created_at2024 follows a letter, and 9 is too short.
TEST(RuleLooksSpecific, EachPattern) {
  struct Case {
    const char* line;
    bool want;
  } cases[] = {
      {"About 30% of orders are pending", true},      // a percentage
      {"Shares near 12.5 % are rounded", true},
      {"There are 1,234 customers", true},            // thousands separators
      {"Order 48213 was a test", true},               // four or more digits alone
      {"Version 1.2345 of the app", false},
      {"Data starts 2024-03", true},                  // a year and month
      {"Revenue peaked in March 2024", true},         // a month and a year
      {"Customer id 42 is a reseller", true},         // a particular id
      {"Use ID: 7 for tests", true},
      {"The top 3 channels drive sales", true},       // a ranking
      {"Widgets are best-selling", true},
      {"This is probably the invoice date", true},    // an unconfirmed statement
      {"Status is not yet confirmed", true},
      {"Amounts are in cents", false},
      {"orders.status 9 means cancelled", false},
      {"Join orders.customer_id to customers.id", false},
      {"Times are UTC in column created_at2024", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RuleLooksSpecific(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace bexlune::ai
