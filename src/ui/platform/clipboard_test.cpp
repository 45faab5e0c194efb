// Large clipboard texts between two processes on a virtual X server: a
// hundred megabytes copied here and read by another program, and a hundred
// megabytes held by another program and pasted here. The other program is
// this test binary again, run as a peer (RunPeer).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/display.h"
#include "ui/platform/clipboard.h"
#include "ui/platform/window.h"

namespace bexlune::ui::platform {
namespace {

constexpr size_t kBig = 100u << 20;

// Tab-separated rows like a select-all copy of a grid, `n` bytes long:
// blocks of rows, each block numbered, so that a lost, repeated or swapped
// chunk changes the digest.
std::string GridText(size_t n, int seed) {
  std::string block;
  for (size_t row = 0; block.size() < 64 * 1024; row++) {
    block += std::to_string(row);
    for (int c = 1; c < 50; c++) block += "\tv" + std::to_string(row * 31 + size_t(c) * 7 + size_t(seed));
    block += '\n';
  }
  std::string out;
  out.reserve(n + block.size() + 32);
  for (size_t b = 0; out.size() < n; b++) {
    out += "block " + std::to_string(b) + "\n";
    out += block;
  }
  out.resize(n);
  return out;
}

uint64_t Digest(const std::string& s) { return std::hash<std::string>{}(s); }

std::string Summary(const std::string& s) { return std::to_string(s.size()) + " " + std::to_string(Digest(s)); }

// A peer: this binary run with BEXLUNE_CLIPBOARD_PEER set to "read" or
// "read-primary" (print what the clipboard or the primary selection holds) or "hold:<bytes>" (take it with a text that
// long, say "ready" and keep it until stdin closes).
struct Peer {
  pid_t pid = -1;
  FILE* out = nullptr;  // its stdout
  int in = -1;          // its stdin

  explicit Peer(const std::string& mode) {
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return;
    // Everything the child needs is made before it is forked: this process
    // runs other threads.
    std::vector<std::string> env{"BEXLUNE_CLIPBOARD_PEER=" + mode};
    for (char** e = environ; *e; e++) {
      if (!std::string_view(*e).starts_with("BEXLUNE_CLIPBOARD_PEER=")) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(toPeer[0], 0);
      dup2(fromPeer[1], 1);
      close(toPeer[1]);
      close(fromPeer[0]);
      execle("/proc/self/exe", "clipboard-peer", nullptr, envp.data());
      _exit(127);
    }
    close(toPeer[0]);
    close(fromPeer[1]);
    in = toPeer[1];
    out = fdopen(fromPeer[0], "r");
  }
  // The peer's next line that starts with "PEER ", without the prefix.
  std::string Line() {
    char buf[512];
    while (out && fgets(buf, sizeof buf, out)) {
      std::string line(buf);
      if (line.starts_with("PEER ")) {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line.substr(5);
      }
    }
    return "(the peer ended)";
  }
  int Wait() {
    if (in >= 0) close(in);
    in = -1;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    if (out) fclose(out);
    out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Peer() {
    if (pid > 0) kill(pid, SIGTERM);
    Wait();
  }
};

// The peer's work; its exit status.
int RunPeer(std::string_view mode) {
  auto clip = X11Clipboard::Open();
  if (!clip) {
    std::cout << "PEER " << clip.error().Message() << std::endl;
    return 1;
  }
  if (mode == "read" || mode == "read-primary") {
    auto text = (*clip)->Get(mode == "read" ? X11Clipboard::Selection::Clipboard : X11Clipboard::Selection::Primary);
    std::cout << "PEER " << (text ? Summary(*text) : text.error().Message()) << std::endl;
    return text ? 0 : 1;
  }
  if (!mode.starts_with("hold:")) return 2;
  if (Status st = (*clip)->Set(GridText(std::stoul(std::string(mode.substr(5))), 2)); !st) {
    std::cout << "PEER " << st.error().Message() << std::endl;
    return 1;
  }
  std::cout << "PEER ready" << std::endl;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

// Run as the peer, the binary does the peer's work and ends before any test
// starts.
[[maybe_unused]] const int peerRun = [] {
  if (const char* mode = std::getenv("BEXLUNE_CLIPBOARD_PEER")) {
    int status = RunPeer(mode);
    std::fflush(stdout);
    std::_Exit(status);
  }
  return 0;
}();

TEST(ClipboardTest, Latin1FormOfText) {
  EXPECT_EQ(Latin1FromUTF8("caf\u00e9 \u0416 \xff"), "caf\xe9 ? ?");
  EXPECT_EQ(UTF8FromLatin1("caf\xe9"), "caf\u00e9");
  EXPECT_EQ(UTF8FromLatin1(Latin1FromUTF8("id\tname\n")), "id\tname\n");
}

TEST(ClipboardTest, HundredMegabytesCopiedAreReadByAnotherProgram) {
  BEXLUNE_REQUIRE_DISPLAY();
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  std::string text = GridText(kBig, 1);
  ASSERT_TRUE(SetClipboardText(text));
  Peer peer("read");
  ASSERT_GT(peer.pid, 0);
  EXPECT_EQ(peer.Line(), Summary(text));
  EXPECT_EQ(peer.Wait(), 0);
  // And a small one, in one piece.
  ASSERT_TRUE(SetClipboardText("id\tname\n1\tада"));
  Peer small("read");
  EXPECT_EQ(small.Line(), Summary("id\tname\n1\tада"));
  EXPECT_EQ(small.Wait(), 0);
  auto back = ReadClipboard();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "id\tname\n1\tада");
  // The primary selection is held apart from the clipboard, in any size.
  ASSERT_TRUE(SetPrimarySelectionText(text));
  EXPECT_EQ(PrimarySelectionText().size(), text.size());
  Peer primary("read-primary");
  EXPECT_EQ(primary.Line(), Summary(text));
  EXPECT_EQ(primary.Wait(), 0);
  EXPECT_EQ(*ReadClipboard(), "id\tname\n1\tада");
}

TEST(ClipboardTest, HundredMegabytesHeldByAnotherProgramArePasted) {
  BEXLUNE_REQUIRE_DISPLAY();
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  Peer peer("hold:" + std::to_string(kBig));
  ASSERT_GT(peer.pid, 0);
  ASSERT_EQ(peer.Line(), "ready");
  auto text = ReadClipboard();
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(Summary(*text), Summary(GridText(kBig, 2)));
  EXPECT_EQ(peer.Wait(), 0);
}

TEST(ClipboardTest, AHolderThatDoesNotAnswerIsAMessage) {
  BEXLUNE_REQUIRE_DISPLAY();
  // A program takes the clipboard and then never answers requests.
  auto silent = X11Clipboard::Open();
  ASSERT_TRUE(silent);
  Peer peer("hold:1000");
  ASSERT_EQ(peer.Line(), "ready");
  kill(peer.pid, SIGSTOP);
  // A signal is delivered when the peer next runs: wait until it has stopped.
  int status = 0;
  ASSERT_EQ(waitpid(peer.pid, &status, WUNTRACED), peer.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  auto saved = X11Clipboard::AnswerTimeout;
  X11Clipboard::AnswerTimeout = std::chrono::milliseconds(200);
  auto text = (*silent)->Get();
  X11Clipboard::AnswerTimeout = saved;
  kill(peer.pid, SIGCONT);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "clipboard: the program holding the clipboard did not answer");
}

}  // namespace
}  // namespace bexlune::ui::platform
