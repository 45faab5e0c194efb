#include "base/shipped.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace bexlune {
namespace {

namespace fs = std::filesystem;

ShippedLayout layout() {
  ShippedLayout l;
  l.Libexec = "../libexec/bexlune";
  l.Lib = "../lib/bexlune";
  l.BuildDir = "/src/bexlune/build/release";
  l.BuiltDir = "/src/bexlune/build/release/src/cmd/bexlune";
  return l;
}

TEST(ShippedTest, Candidates) {
  struct Case {
    const char* exe;
    ShippedDir dir;
    std::vector<fs::path> want;
  };
  const Case cases[] = {
      // An installed program looks beside itself and in its prefix, never
      // in a build tree.
      {"/usr/bin/bexlune", ShippedDir::Libexec, {"/usr/bin/f", "/usr/libexec/bexlune/f"}},
      {"/usr/bin/bexlune", ShippedDir::Lib, {"/usr/bin/f", "/usr/lib/bexlune/f"}},
      {"/home/ann/.local/bin/bexlune", ShippedDir::Lib, {"/home/ann/.local/bin/f", "/home/ann/.local/lib/bexlune/f"}},
      // The program in its build tree has everything beside it.
      {"/src/bexlune/build/release/src/cmd/bexlune/bexlune",
       ShippedDir::Libexec,
       {"/src/bexlune/build/release/src/cmd/bexlune/f", "/src/bexlune/build/release/src/cmd/libexec/bexlune/f"}},
      // A test of the build finds them where the build put them.
      {"/src/bexlune/build/release/src/ui/shell/bexlune_ui_shell_test",
       ShippedDir::Lib,
       {"/src/bexlune/build/release/src/ui/shell/f", "/src/bexlune/build/release/src/ui/lib/bexlune/f",
        "/src/bexlune/build/release/src/cmd/bexlune/f"}},
      // A folder whose name only begins like the build tree's is not in it.
      {"/src/bexlune/build/release2/bexlune", ShippedDir::Lib,
       {"/src/bexlune/build/release2/f", "/src/bexlune/build/lib/bexlune/f"}},
      // Without the executable's path, only a test's build is left.
      {"", ShippedDir::Lib, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ShippedCandidates("f", c.dir, c.exe, layout()), c.want) << c.exe;
}

TEST(ShippedTest, InstalledProgramHasItsRunnerUnderLibexec) {
  fs::path root = fs::path(::testing::TempDir()) / ("shipped-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "libexec" / "bexlune");
  std::ofstream(root / "bin" / "bexlune") << "";
  fs::path exe = root / "bin" / "bexlune";
  EXPECT_FALSE(InstalledProgram(exe, "bexlune-jsrun", layout()));
  std::ofstream(root / "libexec" / "bexlune" / "bexlune-jsrun") << "";
  EXPECT_TRUE(InstalledProgram(exe, "bexlune-jsrun", layout()));
  EXPECT_FALSE(InstalledProgram("", "bexlune-jsrun", layout()));
  fs::remove_all(root);
}

TEST(ShippedTest, ThisTestFindsWhatItsBuildShips) {
  // The test runs from the build tree, away from the program: the runner
  // is found where the build put it.
  fs::path runner = FindShipped("bexlune-jsrun", ShippedDir::Libexec);
  ASSERT_FALSE(runner.empty());
  EXPECT_EQ(runner.filename(), "bexlune-jsrun");
  EXPECT_TRUE(FindShipped("no-such-file", ShippedDir::Lib).empty());
}

}  // namespace
}  // namespace bexlune
