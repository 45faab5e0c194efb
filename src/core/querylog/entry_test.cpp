/*
 * Checks that each source and status text converts both ways, that values and texts outside the
 * tables fall back to the empty text or None, and that long error texts are cut with the right
 * byte counts. The cases are tables of literal expectations, so a changed text or note format must
 * be changed here as well.
 */
#include "core/querylog/entry.h"

#include <gtest/gtest.h>

namespace bexlune::querylog {
namespace {

TEST(Sources, OneTextEachBothWays) {
  const std::pair<Source, std::string_view> cases[] = {
      {Source::Editor, "editor"}, {Source::Grid, "grid"},         {Source::Structure, "structure"},
      {Source::AI, "ai"},         {Source::Internal, "internal"},
  };
  for (const auto& [source, text] : cases) {
    EXPECT_EQ(String(source), text);
    EXPECT_EQ(ParseSource(text), source) << text;
    EXPECT_TRUE(Valid(source)) << text;
  }
  // No source, and texts of no source: nothing a session accepts.
  EXPECT_EQ(String(Source::None), "");
  // The enumeration has a fixed one-byte underlying type, so 200 is a legal value that simply has
  // no table row.
  EXPECT_EQ(String(Source(200)), "");
  EXPECT_FALSE(Valid(Source::None));
  EXPECT_FALSE(Valid(Source(200)));
  // Matching is exact: case and a trailing space both count.
  for (std::string_view other : {"", "Editor", "bogus", "editor ", "AI"})
    EXPECT_EQ(ParseSource(other), Source::None) << other;
}

TEST(Statuses, OneTextEachBothWays) {
  const std::pair<EntryStatus, std::string_view> cases[] = {
      {EntryStatus::OK, "ok"}, {EntryStatus::Error, "error"}, {EntryStatus::Cancelled, "cancelled"}};
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(String(status), text);
    EXPECT_EQ(ParseStatus(text), status) << text;
  }
  EXPECT_EQ(String(EntryStatus::None), "");
  EXPECT_EQ(String(EntryStatus(200)), "");
  for (std::string_view other : {"", "OK", "failed", "canceled"})
    EXPECT_EQ(ParseStatus(other), EntryStatus::None) << other;
}

struct CutCase {
  std::string text;
  std::string want;
};

TEST(LoggedError, KeepsTheHeadAndSaysWhatWasLeftOut) {
  // One byte short of the limit, so the two-byte character after it straddles the cut. 4095 + 2 +
  // 4 bytes make 4101, of which 6 are left out.
  const std::string e4 = std::string(LoggedErrorBytes - 1, 'E');
  const CutCase cases[] = {
      {"", ""},
      {"syntax error", "syntax error"},
      {std::string(LoggedErrorBytes, 'E'), std::string(LoggedErrorBytes, 'E')},
      {std::string(LoggedErrorBytes + 1, 'E'), std::string(LoggedErrorBytes, 'E') + " … (1 of 4097 bytes not logged)"},
      {std::string(5000000, 'x'), std::string(LoggedErrorBytes, 'x') + " … (4995904 of 5000000 bytes not logged)"},
      // a character across the limit is left out whole
      {e4 + "é" + "tail", e4 + " … (6 of 4101 bytes not logged)"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(LoggedError(c.text), c.want) << c.text.size();
  // A text cut once is not cut again.
  const std::string once = LoggedError(std::string(10000, 'E'));
  EXPECT_EQ(LoggedError(once), once);
}

}  // namespace
}  // namespace bexlune::querylog
