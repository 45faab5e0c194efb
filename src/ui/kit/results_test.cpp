// The plan view's findings without a window: the title, the gutter markers
// grouped by line, and where a finding's click scrolls.

#include "ui/kit/results.h"

#include <gtest/gtest.h>

namespace bexlune::ui::kit {
namespace {

TEST(PlanFindings, TitleMarkersAndScroll) {
  EXPECT_EQ(findingsTitle(1), "1 thing to look at");
  EXPECT_EQ(findingsTitle(3), "3 things to look at");
  std::vector<PlanFinding> found = {
      {4, "Seq Scan on orders."}, {0, "About the whole plan."}, {2, "Sort spills to disk."}, {4, "No index on id."}};
  EXPECT_EQ(planMarkers(found),
            (std::vector<PlanFinding>{{4, "Seq Scan on orders. No index on id."}, {2, "Sort spills to disk."}}));
  EXPECT_TRUE(planMarkers({{0, "x"}, {-2, "y"}}).empty());
  for (auto [line, want] : {std::pair{1, 0.0f}, {3, 0.0f}, {4, 18.0f}, {10, 126.0f}, {0, 0.0f}})
    EXPECT_EQ(planScrollTo(line), want) << line;
}

// A tab without Meta must end after its command word, with no comma left over.
TEST(ResultTabs, AccessibleLabels) {
  struct {
    ResultTab tab;
    const char* want;
  } cases[] = {
      {{.N = 1, .Head = "SELECT", .Meta = "3,201 rows"}, "Result 1: SELECT, 3,201 rows"},
      {{.N = 2, .Head = "UPDATE", .Meta = "12 affected", .Pending = true}, "Result 2: UPDATE, 12 affected, in the open transaction"},
      {{.N = 3, .Head = "VACUUM"}, "Result 3: VACUUM"},
  };
  for (const auto& c : cases) EXPECT_EQ(resultTabLabel(c.tab), c.want);
  EXPECT_EQ(messagesText(1), "1 server message");
  EXPECT_EQ(messagesText(12), "12 server messages");
}

}  // namespace
}  // namespace bexlune::ui::kit
