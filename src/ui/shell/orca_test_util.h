#pragma once
// Orca, the screen reader (Debian's package), beside the program on the
// virtual display, on the test's own session and accessibility bus
// (testing/a11y_bus.h): its speech goes to speech-dispatcher's dummy module
// (no sound) and, line by line, to Orca's debug file, from which the test
// reads what Orca said. The test presses keys on the virtual display
// (testing/xkeys.h), so that they reach the program as a keyboard's do.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/a11y_bus.h"
#include "testing/display.h"
#include "testing/process.h"
#include "testing/servers.h"

namespace bexlune::ui::shell::testutil {

// The session the host reads at its start: the test's own bus, with
// accessibility on.
class SessionEnv {
 public:
  explicit SessionEnv(const testing::AccessibilityBus& bus) {
    for (auto& [k, v] : bus.env()) {
      const char* was = std::getenv(k.c_str());
      saved_.emplace_back(k, was ? std::optional<std::string>(was) : std::nullopt);
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~SessionEnv() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ScreenReader {
 public:
  // `keepAs`: where Orca's debug output is copied when it ends (in the
  // test's folder), for a failure's reading.
  explicit ScreenReader(const testing::AccessibilityBus& bus, std::string keepAs = "orca_debug.txt")
      : keepAs_(std::move(keepAs)) {
    speech_ = dir_.Path() + "/orca-debug.txt";
    std::string sock = dir_.Path() + "/speechd.sock";
    std::string conf = dir_.Path() + "/speechd";
    mkdir(conf.c_str(), 0700);
    // No sound device: the dummy module, playing through libao's null driver.
    dir_.WriteFile("speechd/speechd.conf",
                   "AudioOutputMethod \"libao\"\nAddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule dummy\n");
    dir_.WriteFile(".libao", "default_driver=null\n");
    std::string prefs = dir_.Path() + "/orca";
    mkdir(prefs.c_str(), 0700);
    env_ = bus.env();
    env_.push_back({"HOME", dir_.Path()});
    env_.push_back({"XDG_RUNTIME_DIR", dir_.Path()});
    env_.push_back({"XDG_CONFIG_HOME", dir_.Path() + "/config"});
    env_.push_back({"XDG_DATA_HOME", dir_.Path() + "/data"});
    env_.push_back({"XDG_CACHE_HOME", dir_.Path() + "/cache"});
    env_.push_back({"SPEECHD_ADDRESS", "unix_socket:" + sock});
    env_.push_back({"DISPLAY", testing::VirtualDisplay::Get().name()});
    // Found before anything starts (a missing test data folder throws).
    std::string run = testing::TestData("orca_run.py");
    speechd_ = spawn({"speech-dispatcher", "-s", "-t", "0", "-c", "unix_socket", "-S", sock, "-C", conf, "-P",
                      dir_.Path() + "/speechd.pid", "-L", dir_.Path(), "-l", "2"});
    orca_ = spawn({"/usr/bin/python3", run, speech_, prefs});
    if (speechd_ <= 0 || orca_ <= 0) error_ = "cannot start speech-dispatcher and Orca";
  }
  ~ScreenReader() { Stop(); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Turns `turn` (the program's loop) until Orca has said something
  // holding `text` since the last Mark; false when it did not within the
  // bound, which only guards a broken test.
  bool Said(std::string_view text, const std::function<void()>& turn) {
    for (int i = 0; i < 3000; i++) {
      read();
      for (size_t k = mark_; k < lines_.size(); k++) {
        if (lines_[k].find(text) != std::string::npos) return true;
      }
      turn();
    }
    return false;
  }
  // What was said until now is passed over by the next Said.
  void Mark() {
    read();
    mark_ = lines_.size();
  }
  // What Orca said since the mark, one utterance a line (for a failure's message).
  std::string Heard() {
    read();
    std::string out;
    for (size_t k = mark_; k < lines_.size(); k++) out += "  " + lines_[k] + "\n";
    return out;
  }

  // Ends Orca, then speech-dispatcher; true when both ended by themselves.
  // On its way out Orca may still call into the program over the bus: with
  // `turn` (the program's loop) given, the program answers while Orca ends.
  // Orca bounds its own shutdown by its hang guard (settings.timeoutTime,
  // 10 s, then it aborts itself), so it is given longer than that.
  bool Stop(const std::function<void()>& turn = {}) {
    // Orca's own account of the run stays beside the test's screenshots.
    if (!keepAs_.empty()) {
      std::error_code ec;
      std::filesystem::copy_file(speech_, keepAs_, std::filesystem::copy_options::overwrite_existing, ec);
    }
    bool inTime = true;
    for (pid_t* p : {&orca_, &speechd_}) {
      if (*p <= 0) continue;
      kill(-*p, SIGTERM);
      if (turn && p == &orca_) {
        bool ended = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !ended && std::chrono::steady_clock::now() < until;) {
          ended = waitpid(*p, nullptr, WNOHANG) == *p;
          if (!ended) turn();
        }
        inTime = ended && inTime;
      } else {
        inTime = testing::EndChild(*p, std::chrono::seconds(10)).inTime && inTime;
      }
      kill(-*p, SIGKILL);  // what it left behind in its group
      *p = -1;
    }
    return inTime;
  }

 private:
  pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<std::string> keep;
    for (auto& [k, v] : env_) keep.push_back(k + "=" + v);
    for (char** e = environ; *e; e++) {
      std::string_view s(*e);
      std::string_view name = s.substr(0, s.find('='));
      bool replaced = false;
      for (auto& [k, v] : env_) replaced = replaced || name == k;
      if (!replaced) keep.emplace_back(s);
    }
    std::vector<char*> envp, args;
    for (auto& s : keep) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = argv;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    std::string log = dir_.Path() + "/" + std::string(argv[0].substr(argv[0].rfind('/') + 1)) + ".log";
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      if (in >= 0) dup2(in, 0);
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);
    return pid;
  }

  // The speech lines written since the last read.
  void read() {
    std::string text = testing::FileText(speech_);
    if (text.size() <= readTo_) return;
    size_t end = text.rfind('\n');
    if (end == std::string::npos || end < readTo_) return;
    std::string_view fresh(text.data() + readTo_, end + 1 - readTo_);
    readTo_ = end + 1;
    for (size_t at = 0; at < fresh.size();) {
      size_t nl = fresh.find('\n', at);
      std::string_view line = fresh.substr(at, nl - at);
      at = nl + 1;
      size_t said = line.find("SPEECH OUTPUT: '");
      if (said != std::string_view::npos) lines_.emplace_back(line.substr(said + 16));
    }
  }

  testing::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::string keepAs_, speech_, error_;
  pid_t speechd_ = -1, orca_ = -1;
  size_t readTo_ = 0, mark_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace bexlune::ui::shell::testutil

// Skips the test (fails it under CI) when Orca is not installed.
#define BEXLUNE_REQUIRE_ORCA()                                                         \
  do {                                                                                 \
    if (access("/usr/lib/python3/dist-packages/orca/orca.py", R_OK) != 0 ||            \
        access("/usr/bin/speech-dispatcher", X_OK) != 0) {                             \
      if (::bexlune::testing::UnderCI()) FAIL() << "Orca or speech-dispatcher missing"; \
      GTEST_SKIP() << "Orca or speech-dispatcher missing";                             \
    }                                                                                  \
  } while (0)
