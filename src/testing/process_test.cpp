#include "testing/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/override.h"
#include "testing/signal.h"

namespace bexlune::testing {
namespace {

TEST(RunCommand, ExitCodesOutputAndEnvironment) {
  setenv("BEXLUNE_PROCESS_TEST_KEPT", "kept", 1);
  setenv("BEXLUNE_PROCESS_TEST_REPLACED", "old", 1);
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"sh", "-c", "printf out; printf err >&2; exit 3"}, 3, "outerr"},
      {{"sh", "-c", "echo \"$BEXLUNE_PROCESS_TEST_KEPT $BEXLUNE_PROCESS_TEST_REPLACED $BEXLUNE_PROCESS_TEST_NEW\""},
       0, "kept new added\n"},
      {{"sh", "-c", "cat; echo end"}, 0, "end\n"},  // stdin is empty
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
      {{"sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", ";"}, 0, "a b|$HOME|;|"},  // no shell in between
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto r = RunCommand(c.argv, {{"BEXLUNE_PROCESS_TEST_REPLACED", "new"}, {"BEXLUNE_PROCESS_TEST_NEW", "added"}});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output, c.output);
  }

  auto missing = RunCommand({"bexlune-no-such-program"});
  EXPECT_EQ(missing.exitCode, 127);
  EXPECT_THAT(missing.output, ::testing::HasSubstr("bexlune-no-such-program"));
}

// A program that does not end is killed with what it started, and says so.
TEST(RunCommand, AProgramStillRunningAtTheLimitIsKilledWithItsChildren) {
  Override limit(CommandLimit, std::chrono::milliseconds(200));
  auto r = RunCommand({"sh", "-c", "printf started; sleep 600 & wait"});
  EXPECT_EQ(r.exitCode, 128 + 9);
  EXPECT_EQ(r.output, "started\n[killed: still running after 200 ms]\n");
}

// A program that closes its output and goes on running is still bounded
// by the limit: its output's end is not its end.
TEST(RunCommand, AProgramThatClosedItsOutputIsKilledAtTheLimit) {
  Override limit(CommandLimit, std::chrono::milliseconds(200));
  auto r = RunCommand({"sh", "-c", "printf started; exec >/dev/null 2>&1; exec sleep 600"});
  EXPECT_EQ(r.exitCode, 128 + 9);
  EXPECT_EQ(r.output, "started\n[killed: still running after 200 ms]\n");
}

// A child that ends in time is reaped with its status; one that does not
// is killed at the limit and reaped all the same.
TEST(EndChild, ReapsInTimeOrKillsAtTheLimit) {
  struct Case {
    std::string script;
    bool inTime;
    int signal, exitCode;  // what the wait status says
  };
  const std::vector<Case> cases = {
      {"exit 3", true, 0, 3},
      {"kill -TERM $$", true, SIGTERM, 0},
      {"exec sleep 600", false, SIGKILL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", c.script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto t0 = std::chrono::steady_clock::now();
    ChildEnd end = EndChild(pid, c.inTime ? std::chrono::milliseconds(kWaitLimit) : std::chrono::milliseconds(200));
    EXPECT_EQ(end.inTime, c.inTime);
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(end.status));
      EXPECT_EQ(WTERMSIG(end.status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(end.status));
      EXPECT_EQ(WEXITSTATUS(end.status), c.exitCode);
    }
    EXPECT_EQ(kill(pid, 0), -1) << "reaped";
    if (!c.inTime) EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST(TempDir, WritesFilesAndIsRemoved) {
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    std::string file = dir.WriteFile("script", "#!/bin/sh\necho hi\n", 0700);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(RunCommand({file}).output, "hi\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace bexlune::testing
