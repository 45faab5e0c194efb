#include "testing/a11y_bus.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "testing/servers.h"

namespace bexlune::testing {
namespace {

int subreaper() {
  int on = -1;
  if (prctl(PR_GET_CHILD_SUBREAPER, &on) != 0) return -1;
  return on;
}

// The session adopts its daemons' orphans while it runs; once it has
// ended, the process is as before, so a later test's orphans go where
// they would have gone.
TEST(AccessibilityBusTest, TheProcessAdoptsOrphansOnlyWhileTheSessionRuns) {
  ASSERT_EQ(subreaper(), 0);
  {
    AccessibilityBus bus(false);
    BEXLUNE_REQUIRE_A11Y_BUS(bus);
    EXPECT_EQ(subreaper(), 1) << "the session's orphans come here";
    EXPECT_TRUE(bus.Stop());
    EXPECT_EQ(subreaper(), 0) << "after its end, no longer";
  }
  EXPECT_EQ(subreaper(), 0);
}

}  // namespace
}  // namespace bexlune::testing
