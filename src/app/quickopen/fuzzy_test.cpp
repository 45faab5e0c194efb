#include "app/quickopen/fuzzy.h"

#include <gtest/gtest.h>

#include <string>

namespace bexlune::app {
namespace {

struct scoreCase {
  std::string pattern, name;
  bool ok;
  int score;
  std::vector<int> positions;
};

TEST(Fuzzy, ScoresAndPositions) {
  std::string long300(300, 'x');
  const scoreCase cases[] = {
      // The scoring rules worked by hand.
      {"usr", "users", true, 59, {0, 1, 3}},
      {"user", "users", true, 107, {0, 1, 2, 3}},
      {"users", "users", true, 154, {0, 1, 2, 3, 4}},
      {"ord", "customer_orders", true, 50, {9, 10, 11}},
      {"ur", "UserRoles", true, 37, {0, 4}},
      {"oi", "orders", false, 0, {}},
      // Case is ignored on both sides.
      {"USR", "Users", true, 59, {0, 1, 3}},
      // Spaces inside the pattern are dropped.
      {"u r", "users", true, 26 - 3 - 1 + 0 + 16 - 3, {0, 3}},
      // Only spaces: everything matches with score 0.
      {"   ", "anything", true, 0, {}},
      {"", "", true, 0, {}},
      // The only match lies past the 256th character: the quick test passes
      // but the scored text does not hold it.
      {"q", long300 + "q", false, 0, {}},
      // A match after a separator scores the word-start bonus; in the first
      // six characters the distance penalty is the index.
      {"b", "a_b", true, 16 + 8 - 2 - 2, {2}},
      // Letters beyond ASCII lower-case by code point, and the position is
      // a character index, not a byte offset.
      {"ÉT", "café_été", true, 16 + 8 - 5 + 6 + 16 - 6, {5, 6}},
      {"straße", "STRASSE", false, 0, {}},
      // Non-ASCII letters are word characters: no separator bonus after é.
      {"x", "éx", true, 16 + 0 - 1 - 1, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.name);
    auto got = fuzzy(c.pattern, c.name, true);
    EXPECT_EQ(got.Ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got.Score, c.score);
    EXPECT_EQ(got.Positions, c.positions);
    // Without positions the score is the same and no list is made.
    auto bare = fuzzy(c.pattern, c.name, false);
    EXPECT_EQ(bare.Score, c.score);
    EXPECT_TRUE(bare.Positions.empty());
    EXPECT_EQ(fuzzyPositions(c.pattern, c.name), c.positions);
  }
}

TEST(Fuzzy, TiesTakeTheLeftmostEndAndTheConsecutiveRun) {
  // "a" at 7 and at 10 score alike (distance penalty capped at 6, no
  // bonus): the leftmost end wins.
  auto m = fuzzy("a", "xxxxxxxa_xa", true);
  ASSERT_TRUE(m.Ok);
  EXPECT_EQ(m.Positions, std::vector<int>{7});
  EXPECT_EQ(m.Score, 16 - 6 - 10);

  // "ab" in "ab_b": b at 1 consecutive (26 + 6 + 16 = 48) beats b at 3
  // through the gap (26 - 3 - 1 + 8 + 16 = 46); a prefix scores 16 more.
  auto t = fuzzy("ab", "ab_b", true);
  EXPECT_EQ(t.Positions, (std::vector<int>{0, 1}));
  EXPECT_EQ(t.Score, 48 + 16 - 2);

  // "ab" in "aab": b at 2 after a at 1 gives 15 + 6 = 21, after a at 0
  // through a gap of one 26 - 3 = 23: the larger, the gap, wins.
  auto g = fuzzy("ab", "aab", true);
  EXPECT_EQ(g.Positions, (std::vector<int>{0, 2}));
  EXPECT_EQ(g.Score, 23 + 16 - 1);

  // "ab" in "axxxxxxxab": b at 9 after a at 8 gives 10 + 6 = 16, after a
  // at 0 through seven skipped 26 - 2 - 8 = 16: on a tie the consecutive
  // run is taken.
  auto e = fuzzy("ab", "axxxxxxxab", true);
  EXPECT_EQ(e.Positions, (std::vector<int>{8, 9}));
  EXPECT_EQ(e.Score, 32 - 8);
}

TEST(Fuzzy, PatternIsCutAt64Characters) {
  std::string pat(70, 'a');
  std::string name(64, 'a');
  auto m = fuzzy(pat, name, true);
  ASSERT_TRUE(m.Ok);  // the six characters past the 64th are ignored
  EXPECT_EQ(m.Positions.size(), 64u);
  FuzzyPattern p(" a b " + pat);
  EXPECT_EQ(p.Len(), 64);
}

TEST(Fuzzy, PositionBonus) {
  std::u32string t = U"aB_c d-EfG9";
  std::span<const char32_t> s(t.data(), t.size());
  const int want[] = {10, 7, 0, 8, 0, 8, 0, 8, 0, 7, 0};
  for (size_t i = 0; i < t.size(); i++) EXPECT_EQ(positionBonus(s, static_cast<int>(i)), want[i]) << i;
}

}  // namespace
}  // namespace bexlune::app

namespace bexlune::app {
namespace {

// The score alone (quick open's ranking) equals the score of the full
// tables (the highlighted positions), one character or more: names read in
// place (ASCII) or decoded, characters repeated before, inside and after
// the places a match can take, and names longer than the scored text.
TEST(Fuzzy, ScoreAloneMatchesTheFullTables) {
  const std::string names[] = {"orders", "Orders", "order_items", "audit.orders", "o", "xo", "customerOrders",
                               "invoice_payment_77", "ÖRDERS", "a-b-o", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzo", "",
                               "o_r_d_ord_rd", "oorrdd", "ab_abab_ba", "aB_c d-EfG9", "ordOrdORD", "café_ord_été",
                               "\xff" "ord\xfe", std::string(250, 'x') + "orders", std::string(254, 'o') + "rd",
                               std::string(300, 'r') + "ord"};
  const char* patterns[] = {"o", "O", "d", "s", "_", "ö", "or", "oi", "ord", "cO", "rd", "ordrd", "ab", "abba", "ors", "éo", "xo"};
  for (const char* p : patterns) {
    for (const auto& n : names) {
      FuzzyMatch alone = fuzzy(p, n, false), full = fuzzy(p, n, true);
      EXPECT_EQ(alone.Ok, full.Ok) << p << " in " << n;
      EXPECT_EQ(alone.Score, full.Score) << p << " in " << n;
    }
  }
}

}  // namespace
}  // namespace bexlune::app
