/*
 * Checks that an override is undone at a normal scope end, during an exception and when two
 * overrides of one variable are nested.
 */
#include "base/override.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace bexlune {
namespace {

std::chrono::milliseconds tunable{5000};

TEST(Override, RestoresWhateverEndsTheScope) {
  {
    Override shorter(tunable, std::chrono::milliseconds(30));
    EXPECT_EQ(tunable.count(), 30);
  }
  EXPECT_EQ(tunable.count(), 5000);
  try {
    Override shorter(tunable, std::chrono::milliseconds(1));
    throw std::runtime_error("leaves early");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(tunable.count(), 5000);
  std::string name = "outer";
  {
    Override a(name, "inner");
    // Destroyed first, b puts back "inner"; then a puts back "outer".
    Override b(name, std::string("innermost"));
    EXPECT_EQ(name, "innermost");
  }
  EXPECT_EQ(name, "outer");
}

}  // namespace
}  // namespace bexlune
