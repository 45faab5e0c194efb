// The shell for real on a virtual X server, over a fake model: posting
// from many threads before and after windows, the first window after the
// restore, the quit held for an open transaction (asked through SIGINT),
// a log-out never held, the main window's close held for pending work, and
// window bounds kept across a restart. Screenshots (shell_*.png in the
// build folder) in both themes.

#include <gtest/gtest.h>
#include <SDL.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "testing/display.h"
#include "ui/shell/shell.h"

namespace bexlune::ui::shell {
namespace {

using namespace std::chrono_literals;
using platform::Host;
using platform::Role;
using platform::ThemeSource;
using platform::Window;

struct FakeModel final : Model {
  app::Poster* poster = nullptr;
  std::string theme;
  bool restoreAny = false;
  std::vector<PendingConn> pending;
  std::vector<std::string> keys = {"p1", "p2/other"};
  std::vector<std::string> names = {"orders", "shop"};
  std::vector<std::string> calls;
  std::optional<Clock::duration> closeLimit;

  std::string Theme() const override { return theme; }
  void Restore(std::function<void(bool)> done) override {
    // Answered from another thread, as the real read is.
    std::jthread([this, done, any = restoreAny] { poster->Update([done, any] { done(any); }); }).join();
  }
  void LoadPicker() override { calls.push_back("LoadPicker"); }
  std::vector<PendingConn> PendingWork() const override { return pending; }
  std::vector<std::string> ConnectionKeys() const override { return keys; }
  std::vector<std::string> ConnectionNames() const override { return names; }
  void Disconnect(const std::string& key) override { calls.push_back("Disconnect " + key); }
  void Open(std::shared_ptr<app::Connection>) override { calls.push_back("Open"); }
  void BeginQuit() override { calls.push_back("BeginQuit"); }
  void CancelQuit() override { calls.push_back("CancelQuit"); }
  Status Close(const Context& ctx) override {
    calls.push_back("Close");
    closeLimit = ctx.Remaining();
    return Ok();
  }
  void WindowFocused() override { calls.push_back("WindowFocused"); }

  int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }
};

std::filesystem::path scratch(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("bexlune-shell-" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// Turns the loop until pred holds; the bound only guards a broken test.
bool turnUntil(Host& host, const std::function<bool()>& pred) {
  for (int i = 0; i < 3000; i++) {
    if (pred()) return true;
    host.Turn(20ms);
  }
  return pred();
}

void settle(Host& host) {
  for (int i = 0; i < 10; i++) host.Turn(0ms);
}

// Lets the window system's expose of a new window arrive and be drawn.
void quiet(Host& host, Window& w) {
  host.Settle(w);
  for (int i = 0; i < 5; i++) host.Turn(20ms);
  host.Settle(w);
}

void shoot(Host& host, Window* w, const std::string& name) {
  for (auto [source, suffix] : {std::pair{ThemeSource::Light, "light"}, std::pair{ThemeSource::Dark, "dark"}}) {
    host.SetThemeSource(source);
    settle(host);
    ASSERT_TRUE(w->Draw("shell_" + name + "_" + suffix + ".png"));
  }
  host.SetThemeSource(ThemeSource::Light);
  settle(host);
}

struct Fixture {
  std::unique_ptr<Host> host;
  FakeModel* model = nullptr;
  std::unique_ptr<Shell> shell;

  explicit Fixture(const std::function<void(FakeModel&)>& setup, std::filesystem::path bounds = {}) {
    if (Status st = RegisterFonts(); !st) throw std::runtime_error(st.error().Message());
    auto h = Host::Create();
    if (!h) throw std::runtime_error(h.error().Message());
    host = std::move(*h);
    ShellOptions o;
    o.BoundsPath = bounds.empty() ? scratch("bounds") / "windows.json" : bounds;
    shell = std::make_unique<Shell>(
        *host,
        [&](app::Poster& p) {
          auto m = std::make_unique<FakeModel>();
          m->poster = &p;
          setup(*m);
          model = m.get();
          return m;
        },
        o);
  }
  void signal(int sig) const { ASSERT_EQ(syscall(SYS_tgkill, getpid(), shell->SignalThread(), sig), 0); }
};

TEST(ShellWindowTest, UpdateFromEightThreads) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(RegisterFonts());
  auto h = Host::Create();
  ASSERT_TRUE(h);
  Host& host = **h;
  Windows windows(host);
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::vector<int>> seen(kThreads);
  auto burst = [&] {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; i++) windows.Update([&seen, t, i] { seen[t].push_back(i); });
      });
    }
    // The loop is not turning: every caller returns without waiting for it.
  };
  auto check = [&](int rounds) {
    ASSERT_TRUE(turnUntil(host, [&] {
      for (auto& s : seen)
        if (int(s.size()) < kEach * rounds) return false;
      return true;
    }));
    for (int t = 0; t < kThreads; t++) {
      ASSERT_EQ(int(seen[t].size()), kEach * rounds);
      for (int i = 0; i < kEach * rounds; i++) ASSERT_EQ(seen[t][i], i % kEach) << "thread " << t;
    }
  };
  // Before any window.
  burst();
  check(1);
  // After the first window (the carrier) closed, with another still open.
  auto first = host.Open(pickerOptions(), [](platform::Frame& f) { return pickerFrame(f); });
  auto second = host.Open(settingsOptions(), [](platform::Frame& f) { return settingsFrame(f); });
  ASSERT_TRUE(first && second);
  windows.add(*first);
  windows.add(*second);
  EXPECT_EQ(windows.carrier(), *first);
  settle(host);
  host.Close(*first);
  windows.remove(*first);
  settle(host);
  uint64_t frames = (*second)->FramesDrawn();
  burst();
  check(2);
  EXPECT_GT((*second)->FramesDrawn(), frames) << "the open window is redrawn after the jobs";
  EXPECT_EQ(windows.carrier(), *first);
  // Once the loop has stopped, posts are dropped.
  windows.Stop();
  windows.Update([&] { seen[0].push_back(-1); });
  settle(host);
  EXPECT_EQ(int(seen[0].size()), 2 * kEach);
}

TEST(ShellWindowTest, RedrawDeadlines) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(RegisterFonts());
  auto h = Host::Create();
  ASSERT_TRUE(h);
  Host& host = **h;
  // A window whose frames ask for another after a delay the test sets (a
  // caret's blink, a toast's end), on a clock the test moves.
  auto now = std::chrono::steady_clock::now();
  std::optional<int> ask;
  auto w = host.Open(settingsOptions(), [&](platform::Frame& f) {
    if (ask) f.RedrawAfter(std::chrono::milliseconds(*ask));
    return settingsFrame(f);
  });
  ASSERT_TRUE(w);
  (*w)->State().Clock = [&] { return now; };
  quiet(host, **w);
  const uint64_t base = (*w)->FramesDrawn();
  struct Step {
    std::optional<int> ask;  // what the next frame asks for
    bool redraw;             // a redraw asked for now
    int advanceMs;
    uint64_t frames;  // frames drawn since the start, after the step
  };
  const Step steps[] = {
      {250, true, 0, 1},              // drawn at once; it asks for another in 250 ms
      {std::nullopt, false, 249, 1},  // not yet due
      {std::nullopt, false, 1, 2},    // due: drawn; it asks for nothing
      {std::nullopt, false, 5000, 2}, // an idle window draws nothing
      {40, true, 0, 3},               // a redraw comes at once and asks for 40 ms
      {1000, true, 0, 4},             // an earlier redraw replaces the 40 ms, asking for 1 s
      {std::nullopt, false, 999, 4},
      {std::nullopt, false, 1, 5},
  };
  for (const Step& s : steps) {
    ask = s.ask;
    if (s.redraw) (*w)->Redraw();
    now += std::chrono::milliseconds(s.advanceMs);
    host.Turn(0ms);
    EXPECT_EQ((*w)->FramesDrawn() - base, s.frames) << "after +" << s.advanceMs << " ms";
  }
}

TEST(ShellWindowTest, EmptyWorkspaceOpensThePickerAndIdles) {
  BEXLUNE_REQUIRE_DISPLAY();
  Fixture fx([](FakeModel& m) { m.theme = "dark"; });
  ASSERT_TRUE(fx.shell->Start());
  // The theme is set before the first window opens.
  EXPECT_EQ(fx.host->GetThemeSource(), ThemeSource::Dark);
  EXPECT_EQ(fx.shell->picker(), nullptr);
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() != nullptr; }));
  EXPECT_EQ(fx.shell->main(), nullptr);
  EXPECT_EQ(fx.model->count("LoadPicker"), 1);
  Window* w = fx.shell->picker();
  quiet(*fx.host, *w);
  EXPECT_EQ(w->Size().X, 1120);
  ASSERT_TRUE(w->Find("Connections", Role::Heading));
  // Idle: no frame without a reason.
  uint64_t frames = w->FramesDrawn();
  for (int i = 0; i < 5; i++) fx.host->Turn(30ms);
  EXPECT_EQ(w->FramesDrawn(), frames);
  // Opening it again only raises it.
  fx.shell->OpenPicker();
  EXPECT_EQ(fx.model->count("LoadPicker"), 1);
  shoot(*fx.host, w, "picker");
  // Closing the last window quits.
  fx.shell->CloseRequest(w);
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
  EXPECT_EQ(fx.model->count("BeginQuit"), 1);
  EXPECT_EQ(fx.model->count("Close"), 1);
  ASSERT_TRUE(fx.model->closeLimit);
  EXPECT_GT(*fx.model->closeLimit, 4s);
  EXPECT_LE(*fx.model->closeLimit, 5s);
  EXPECT_EQ(fx.host->WindowCount(), 0u);
}

TEST(ShellWindowTest, SigintWithAnOpenTransactionAsksInTheMainWindow) {
  BEXLUNE_REQUIRE_DISPLAY();
  Fixture fx([](FakeModel& m) {
    m.restoreAny = true;
    m.pending = {{"orders", 0, true, false, 3}};
  });
  ASSERT_TRUE(fx.shell->Start());
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->main() != nullptr; }));
  EXPECT_EQ(fx.shell->picker(), nullptr);
  Window* w = fx.shell->main();
  settle(*fx.host);
  shoot(*fx.host, w, "main");

  fx.signal(SIGINT);
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->mainView().quitAsk; }));
  settle(*fx.host);
  ASSERT_TRUE(w->Find("Quit and roll back the transaction on orders?", Role::Dialog));
  EXPECT_FALSE(fx.shell->quitState().quitting);
  EXPECT_EQ(fx.model->count("BeginQuit"), 0);
  EXPECT_EQ(fx.model->count("CancelQuit"), 1);
  shoot(*fx.host, w, "quit_dialog");

  // "Cancel" keeps everything as it was.
  ASSERT_TRUE(w->Press("Cancel", Role::Button));
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return !fx.shell->mainView().quitAsk; }));
  settle(*fx.host);
  EXPECT_FALSE(w->Find("Quit and roll back the transaction on orders?", Role::Dialog));
  EXPECT_EQ(fx.shell->main(), w);
  EXPECT_FALSE(fx.shell->Finished());

  // Asked again, with a fresh list; "Roll back and quit" quits without asking again.
  fx.model->pending = {{"orders", 0, true, false, 3}, {"shop", 0, true, false, 0}};
  fx.signal(SIGINT);
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->mainView().quitAsk; }));
  settle(*fx.host);
  ASSERT_TRUE(w->Find("Quit and roll back 2 open transactions?", Role::Dialog));
  ASSERT_TRUE(w->Press("Roll back and quit", Role::Button));
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
  EXPECT_EQ(fx.model->count("BeginQuit"), 1);
  EXPECT_EQ(fx.model->count("Close"), 1);
  // Quitting keeps the workspace's connections for the next start.
  EXPECT_EQ(fx.model->count("Disconnect p1"), 0);
}

TEST(ShellWindowTest, SessionEndIsNeverHeld) {
  BEXLUNE_REQUIRE_DISPLAY();
  for (int sig : {SIGTERM, SIGHUP}) {
    Fixture fx([](FakeModel& m) {
      m.restoreAny = true;
      m.pending = {{"orders", 1, true, false, 1}};
    });
    ASSERT_TRUE(fx.shell->Start());
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->main() != nullptr; }));
    fx.signal(sig);
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); })) << sig;
    EXPECT_FALSE(fx.shell->mainView().quitAsk);
    EXPECT_EQ(fx.model->count("Close"), 1);
    EXPECT_EQ(fx.model->count("Disconnect p1"), 0);
    EXPECT_EQ(fx.host->WindowCount(), 0u);
  }
}

TEST(ShellWindowTest, ClosingTheMainWindowIsHeldByPendingWork) {
  BEXLUNE_REQUIRE_DISPLAY();
  Fixture fx([](FakeModel& m) {
    m.restoreAny = true;
    m.pending = {{"orders", 2, false, false, 0}};
  });
  ASSERT_TRUE(fx.shell->Start());
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->main() != nullptr; }));
  Window* w = fx.shell->main();
  settle(*fx.host);
  // The bar's own close button.
  ASSERT_TRUE(w->Press("Close", Role::Button));
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->mainView().closeAsk; }));
  settle(*fx.host);
  ASSERT_TRUE(w->Find("Close the window and disconnect 2 connections?", Role::Dialog));
  shoot(*fx.host, w, "close_dialog");
  ASSERT_TRUE(w->Press("Cancel", Role::Button));
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return !fx.shell->mainView().closeAsk; }));
  settle(*fx.host);
  EXPECT_EQ(fx.shell->main(), w);
  EXPECT_EQ(fx.model->count("Disconnect p1"), 0);

  // Asked again and confirmed: every connection is disconnected, in order;
  // the last window closed, so the program quits.
  fx.shell->CloseRequest(w);
  settle(*fx.host);
  ASSERT_TRUE(w->Press("Disconnect and close", Role::Button));
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
  std::vector<std::string> disconnects;
  for (auto& c : fx.model->calls)
    if (c.starts_with("Disconnect")) disconnects.push_back(c);
  EXPECT_EQ(disconnects, (std::vector<std::string>{"Disconnect p1", "Disconnect p2/other"}));
}

TEST(ShellWindowTest, NothingPendingClosesAndOtherWindowsStay) {
  BEXLUNE_REQUIRE_DISPLAY();
  Fixture fx([](FakeModel& m) { m.restoreAny = true; });
  ASSERT_TRUE(fx.shell->Start());
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->main() != nullptr; }));
  fx.shell->OpenShortcuts();
  ASSERT_NE(fx.shell->settings(), nullptr);
  fx.shell->CloseRequest(fx.shell->main());
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->main() == nullptr; }));
  EXPECT_EQ(fx.model->count("Disconnect p1"), 1);
  EXPECT_FALSE(fx.shell->Finished());
  EXPECT_EQ(fx.shell->windows().open().size(), 1u);
  fx.shell->CloseRequest(fx.shell->settings());
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
}

TEST(ShellWindowTest, ConnectingOpensTheMainWindowAndClosesThePicker) {
  BEXLUNE_REQUIRE_DISPLAY();
  Fixture fx([](FakeModel&) {});
  ASSERT_TRUE(fx.shell->Start());
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() != nullptr; }));
  fx.shell->SetMainTitle("orders");
  fx.shell->connected(nullptr);
  EXPECT_EQ(fx.model->count("Open"), 1);
  ASSERT_NE(fx.shell->main(), nullptr);
  EXPECT_EQ(fx.shell->main()->Title(), "orders");
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() == nullptr; }));
  settle(*fx.host);
  EXPECT_FALSE(fx.shell->Finished());
  EXPECT_EQ(fx.model->count("BeginQuit"), 0);
  fx.shell->SetMainTitle("orders — shop");
  EXPECT_EQ(fx.shell->main()->Title(), "orders — shop");
}

TEST(ShellWindowTest, BoundsKeptAcrossARestart) {
  BEXLUNE_REQUIRE_DISPLAY();
  auto file = scratch("restart") / "bexlune" / "windows.json";
  {
    Fixture fx([](FakeModel&) {}, file);
    ASSERT_TRUE(fx.shell->Start());
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() != nullptr; }));
    SDL_Window* sw = SDL_GetWindowFromID(fx.shell->picker()->SystemId());
    SDL_SetWindowPosition(sw, 123, 77);
    SDL_SetWindowSize(sw, 1000, 640);
    settle(*fx.host);
    fx.shell->RequestQuit(false);
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
  }
  {
    Fixture fx([](FakeModel&) {}, file);
    ASSERT_TRUE(fx.shell->Start());
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() != nullptr; }));
    auto b = fx.shell->picker()->Bounds();
    EXPECT_EQ(b.X, 123);
    EXPECT_EQ(b.Y, 77);
    EXPECT_EQ(b.Width, 1000);
    EXPECT_EQ(b.Height, 640);
    fx.shell->RequestQuit(false);
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
  }
}

// A thread of a library that never blocked the quit signals (as the
// JavaScript engine's, started while WebKit loads), parked until released.
struct UnmaskedThread {
  int fds[2] = {-1, -1};
  std::atomic<pid_t> tid{0};
  std::jthread thread;
  UnmaskedThread() {
    EXPECT_EQ(pipe(fds), 0);
    std::latch up(1);
    thread = std::jthread([this, &up] {
      sigset_t none;
      sigemptyset(&none);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      tid = pid_t(syscall(SYS_gettid));
      up.count_down();
      char c;
      while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
      }
    });
    up.wait();
  }
  ~UnmaskedThread() {
    (void)!write(fds[1], "x", 1);  // a full pipe already holds a wake-up
    thread.join();
    close(fds[0]);
    close(fds[1]);
  }
};

TEST(ShellWindowTest, AQuitSignalOnAnyThreadQuitsWithAPageWindowOpen) {
  BEXLUNE_REQUIRE_DISPLAY();
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    auto bounds = scratch("signal-" + std::to_string(sig)) / "windows.json";
    // The main window open over an open transaction and a staged change.
    Fixture fx(
        [](FakeModel& m) {
          m.restoreAny = true;
          m.pending = {{"orders", 1, true, false, 1}};
        },
        bounds);
    ASSERT_TRUE(fx.shell->Start());
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->main() != nullptr; }));
    // WebKit loaded now, after the start: a page in a window of its own.
    fx.shell->openArtifactWindow("orders · Page", "<!doctype html><p>page</p>", "<p>page</p>");
    ASSERT_EQ(fx.shell->artifactWindows().size(), 1u);
    settle(*fx.host);
    UnmaskedThread lib;
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), lib.tid.load(), sig), 0);
    if (sig == SIGINT) {
      // An ordinary quit asks first; a log-out (SIGTERM, SIGHUP) never waits.
      ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->mainView().quitAsk; }));
      settle(*fx.host);
      ASSERT_TRUE(fx.shell->main()->Press("Discard and quit", Role::Button));
    }
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); })) << sig;
    // Through the quit: the model saved and closed, the workspace kept, the
    // window bounds written.
    EXPECT_EQ(fx.model->count("BeginQuit"), 1) << sig;
    EXPECT_EQ(fx.model->count("Close"), 1) << sig;
    EXPECT_EQ(fx.model->count("Disconnect p1"), 0) << sig;
    std::ifstream in(bounds);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"main\""), std::string::npos) << sig << ": " << text;
  }
}

TEST(ShellWindowTest, MenuKeysInThePickerAndTheSettingsWindow) {
  BEXLUNE_REQUIRE_DISPLAY();
  struct Case {
    platform::Key key;
    platform::Mods mods;
  };
  using platform::KeyChar;
  using platform::Mods;
  const Case closeKeys[] = {{KeyChar('w'), Mods::Ctrl}, {KeyChar('w'), Mods::Ctrl | Mods::Shift}};
  // With only the settings window left, Close Tab and Close Window close
  // it, and with it the program.
  for (const Case& c : closeKeys) {
    Fixture fx([](FakeModel&) {});
    ASSERT_TRUE(fx.shell->Start());
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() != nullptr; }));
    // Settings… from the picker's keys.
    fx.shell->picker()->Inject(platform::Event::KeyPress(KeyChar(','), Mods::Ctrl));
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->settings() != nullptr; }));
    fx.shell->CloseRequest(fx.shell->picker());
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() == nullptr; }));
    ASSERT_FALSE(fx.shell->Finished());
    Window* w = fx.shell->settings();
    quiet(*fx.host, *w);
    w->Inject(platform::Event::KeyPress(c.key, c.mods));
    ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
    EXPECT_EQ(fx.model->count("Close"), 1);
  }
  // Quit from the picker's keys, with no main window open: nothing holds it.
  Fixture fx([](FakeModel&) {});
  ASSERT_TRUE(fx.shell->Start());
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->picker() != nullptr; }));
  fx.shell->picker()->Inject(platform::Event::KeyPress(KeyChar('q'), Mods::Ctrl));
  ASSERT_TRUE(turnUntil(*fx.host, [&] { return fx.shell->Finished(); }));
  EXPECT_EQ(fx.model->count("BeginQuit"), 1);
}

}  // namespace
}  // namespace bexlune::ui::shell

// The real application model with a statement running on PostgreSQL: a
// SIGTERM (a log-out) quits at once, the model closes well inside its
// limit and no background task is left.
#include "app/app_test_util.h"
#include "app/runs/runs.h"
#include "core/drivers/register_test.h"
#include "testing/servers.h"
#include "ui/shell/shell_test_util.h"

namespace bexlune::ui::shell {
namespace {

// The real model, recording how its Close went.
struct Recording final : Model {
  std::unique_ptr<Model> inner;
  std::optional<Status> closed;
  std::string Theme() const override { return inner->Theme(); }
  void Restore(std::function<void(bool)> done) override { inner->Restore(std::move(done)); }
  void LoadPicker() override {}
  std::vector<PendingConn> PendingWork() const override { return inner->PendingWork(); }
  std::vector<std::string> ConnectionKeys() const override { return inner->ConnectionKeys(); }
  std::vector<std::string> ConnectionNames() const override { return inner->ConnectionNames(); }
  void Disconnect(const std::string& key) override { inner->Disconnect(key); }
  void Open(std::shared_ptr<app::Connection> c) override { inner->Open(std::move(c)); }
  void BeginQuit() override { inner->BeginQuit(); }
  void CancelQuit() override { inner->CancelQuit(); }
  Status Close(const Context& ctx) override {
    closed = inner->Close(ctx);
    return *closed;
  }
  void WindowFocused() override {}
  app::App* App() override { return inner->App(); }
};

// A shell over the real application model with its store in a scratch folder.
struct RealShell : testutil::RealShellParts {
  Recording* model = nullptr;

  RealShell() {
    build({}, [&](std::unique_ptr<Model> inner) {
      auto r = std::make_unique<Recording>();
      r->inner = std::move(inner);
      model = r.get();
      return r;
    });
  }
  app::App& app() { return *model->App(); }
};

TEST(ShellServersTest, SigtermWhileAStatementRunsOnPostgres) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  RealShell rs;
  auto& host = rs.host;
  auto& shell = *rs.shell;
  auto* model = rs.model;
  ASSERT_TRUE(shell.Start());
  ASSERT_TRUE(turnUntil(*host, [&] { return shell.picker() != nullptr; }));
  app::App& a = *model->App();
  auto c = app::testutil::Connect(a, app::testutil::PgProfile());
  ASSERT_TRUE(c);
  auto oc = a.Open(c);
  auto tab = app::testutil::AddQueryTab(a, *oc, "SELECT pg_sleep(60)");
  auto plan = a.Runs().PlanRun(tab, true);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(a.Runs().StartRun(*plan));
  auto run = tab->run;
  ASSERT_TRUE(turnUntil(*host, [&] { return run->Results[0]->State == app::ResultRunning; }));

  ASSERT_EQ(syscall(SYS_tgkill, getpid(), shell.SignalThread(), SIGTERM), 0);
  ASSERT_TRUE(turnUntil(*host, [&] { return shell.Finished(); }));
  ASSERT_TRUE(model->closed);
  EXPECT_TRUE(*model->closed) << model->closed->error().Message();
  // Every task of the model, the run's among them, has ended (the run's
  // last state was posted after the loop stopped, so it is not applied).
  EXPECT_EQ(a.Running(), 0u);
  EXPECT_EQ(host->WindowCount(), 0u);
}

}  // namespace
}  // namespace bexlune::ui::shell

namespace bexlune::ui::shell {
namespace {

TEST(ShellServersTest, SigintWithATransactionOpenOnPostgres) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  RealShell rs;
  Shell& shell = *rs.shell;
  ASSERT_TRUE(shell.Start());
  ASSERT_TRUE(turnUntil(*rs.host, [&] { return shell.picker() != nullptr; }));
  app::App& a = rs.app();
  auto c = app::testutil::Connect(a, app::testutil::PgProfile());
  ASSERT_TRUE(c);
  auto oc = a.Open(c);
  shell.OpenMain();
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  auto tab = app::testutil::AddQueryTab(a, *oc, "SELECT 1");
  auto plan = a.Runs().PlanRun(tab, true);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(a.Runs().StartRun(*plan));
  ASSERT_TRUE(turnUntil(*rs.host, [&] { return !tab->run->Running(); }));
  ASSERT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Active);

  ASSERT_EQ(syscall(SYS_tgkill, getpid(), shell.SignalThread(), SIGINT), 0);
  ASSERT_TRUE(turnUntil(*rs.host, [&] { return shell.mainView().quitAsk; }));
  EXPECT_EQ(shell.mainView().quitWork, (std::vector<PendingConn>{{"pg", 0, true, false, 0}}));
  EXPECT_FALSE(shell.Finished());
  Window* w = shell.main();
  rs.host->Settle(*w);
  ASSERT_TRUE(w->Find("Quit and roll back the transaction on pg?", Role::Dialog));
  ASSERT_TRUE(w->Press("Roll back and quit", Role::Button));
  ASSERT_TRUE(turnUntil(*rs.host, [&] { return shell.Finished(); }));
  ASSERT_TRUE(rs.model->closed);
  EXPECT_TRUE(*rs.model->closed) << rs.model->closed->error().Message();
  EXPECT_EQ(a.Running(), 0u);
}

}  // namespace
}  // namespace bexlune::ui::shell

namespace bexlune::ui::shell {
namespace {

// The picker's first picture on screen is the page that stays: on a fresh
// start the welcome page, never the empty list ("No saved connections
// yet.") that it would show while the saved connections are still being
// read; with a saved connection, the list holding it (screenshots
// shell_first_{welcome,list}_{light,dark}.png). Caught in the turn
// that maps the window (a turn draws a window once, and the frame that maps
// it is the last drawn then).
TEST(ShellWindowTest, ThePickersFirstPictureIsThePageThatStays) {
  BEXLUNE_REQUIRE_DISPLAY();
  for (bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "a saved connection" : "a fresh start");
    testutil::RealShellParts rs;
    Model* model = nullptr;
    rs.build({}, [&](std::unique_ptr<Model> m) {
      model = m.get();
      return m;
    });
    if (saved) {
      conn::Profile p = app::testutil::SQLiteProfile(rs.dir.Path() + "/shop.db");
      p.Name = "shop";
      ASSERT_TRUE(model->App()->Store().SaveProfile(Context::Background(), p));
    }
    ASSERT_TRUE(rs.shell->Start());
    Window* w = nullptr;
    for (int i = 0; i < 3000 && !(w && w->OnScreen()); i++) {
      rs.host->Turn(2ms);
      w = rs.shell->picker();
    }
    ASSERT_TRUE(w && w->OnScreen());
    auto expectStays = [&](const char* when) {
      SCOPED_TRACE(when);
      EXPECT_EQ(w->Find("No saved connections yet."), nullptr);
      if (saved) {
        EXPECT_NE(w->Find("shop"), nullptr);
        EXPECT_EQ(w->Find("Paste URL", Role::TextField), nullptr);
      } else {
        EXPECT_NE(w->Find("Paste URL", Role::TextField), nullptr);
      }
    };
    expectStays("the first picture");
    quiet(*rs.host, *w);
    expectStays("once settled");
    shoot(*rs.host, w, saved ? "first_list" : "first_welcome");
    rs.shell->CloseRequest(w);
    ASSERT_TRUE(turnUntil(*rs.host, [&] { return rs.shell->Finished(); }));
  }
}

}  // namespace
}  // namespace bexlune::ui::shell
