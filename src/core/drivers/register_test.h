#pragma once
// Test set-up: a test binary that includes this header has every driver
// registered (and the PG* environment cleared) before its first test runs.

#include <gtest/gtest.h>

#include "core/drivers/drivers.h"

namespace bexlune::drivers {

class RegisterAllEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { RegisterAll(); }
};

// One environment per binary, however many test files include this.
inline ::testing::Environment* const registeredForTests =
    ::testing::AddGlobalTestEnvironment(new RegisterAllEnvironment);

}  // namespace bexlune::drivers
