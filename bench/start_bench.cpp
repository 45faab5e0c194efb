// Start-up: from process start to the first swap of the picker window and
// of the main window (each in a fresh process, median of 10), beside a bare
// SDL + OpenGL window's first frame on the same display (the floor); then
// the frames an idle window draws in a second after its first frame.
//
// Each run execs this binary again in a child mode that does what the
// program's main does (fonts, data folder, local store, window host, shell
// over the application model) and reports the monotonic time of its first
// swap through a pipe.

#include <GL/gl.h>
#include <SDL.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/secrets.h"
#include "core/drivers/drivers.h"
#include "testing/display.h"
#include "ui/platform/window.h"
#include "ui/shell/shell.h"

using namespace bexlune;

namespace {

int64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void report(int fd, int64_t first, int64_t idleFrames, int64_t settled = 0) {
  std::string s = std::to_string(first) + " " + std::to_string(idleFrames) + " " + std::to_string(settled) + "\n";
  (void)!write(fd, s.data(), s.size());
}

int bare(int fd) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_Window* w = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1120, 760,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  SDL_GLContext gl = SDL_GL_CreateContext(w);
  SDL_GL_MakeCurrent(w, gl);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(w);
  report(fd, monoNs(), 0);
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}

// A model that restores a workspace with connections (for the main window).
struct Restoring final : ui::shell::Model {
  std::unique_ptr<ui::shell::Model> inner;
  app::Poster* poster = nullptr;
  std::string Theme() const override { return inner->Theme(); }
  void Restore(std::function<void(bool)> done) override {
    poster->Update([done] { done(true); });
  }
  void LoadPicker() override { inner->LoadPicker(); }
  std::vector<ui::shell::OpenTx> OpenTransactions() const override { return inner->OpenTransactions(); }
  std::vector<ui::shell::PendingConn> PendingWork() const override { return inner->PendingWork(); }
  std::vector<std::string> ConnectionKeys() const override { return inner->ConnectionKeys(); }
  void Disconnect(const std::string& key) override { inner->Disconnect(key); }
  void Open(std::shared_ptr<app::Connection> c) override { inner->Open(std::move(c)); }
  void BeginQuit() override { inner->BeginQuit(); }
  void CancelQuit() override { inner->CancelQuit(); }
  Status Close(const Context& ctx) override { return inner->Close(ctx); }
  void WindowFocused() override {}
};

int program(int fd, bool main, bool idle) {
  drivers::RegisterAll();
  ui::shell::blockQuitSignals();
  if (!ui::shell::RegisterFonts()) return 1;
  auto st = app::OpenStore(Context::Background(), ui::platform::DataDir("Bexlune Bench"));
  if (!st) return 1;
  auto host = ui::platform::Host::Create();
  if (!host) return 1;
  auto store = std::make_shared<store::Store>(std::move(*st));
  ui::shell::ShellOptions opts;
  opts.WatchSignals = false;
  ui::shell::Shell shell(
      **host,
      [&](app::Poster& poster) -> std::unique_ptr<ui::shell::Model> {
        auto secrets = std::make_shared<app::Secrets>(std::make_shared<app::MemorySecrets>());
        auto m = ui::shell::AppModel(std::make_unique<app::App>(std::move(*store), secrets, poster));
        if (!main) return m;
        auto r = std::make_unique<Restoring>();
        r->inner = std::move(m);
        r->poster = &poster;
        return r;
      },
      opts);
  if (!shell.Start()) return 1;
  auto window = [&] { return main ? shell.main() : shell.picker(); };
  while (!window() || window()->FramesDrawn() == 0) (*host)->Turn(std::chrono::milliseconds(50));
  int64_t first = monoNs();
  int64_t frames = 0;
  int64_t settled = 0;
  if (idle) {
    // Two seconds: the first takes the window system's expose of the newly
    // mapped window; the second is the idle state.
    auto turnFor = [&](std::chrono::seconds d) {
      uint64_t before = window()->FramesDrawn();
      auto end = std::chrono::steady_clock::now() + d;
      while (std::chrono::steady_clock::now() < end) {
        (*host)->Turn(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      }
      return int64_t(window()->FramesDrawn() - before);
    };
    frames = turnFor(std::chrono::seconds(1));
    settled = turnFor(std::chrono::seconds(1));
  }
  report(fd, first, frames, settled);
  shell.RequestQuit(true);
  while (!shell.Finished()) (*host)->Turn(std::chrono::milliseconds(50));
  return 0;
}

struct Run {
  double ms = 0;
  int64_t idleFrames = 0, settled = 0;
};

Run once(const char* self, const std::string& mode) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  int64_t t0 = monoNs();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execl(self, self, "--child", mode.c_str(), fd.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[128];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  Run r;
  long long first = 0, frames = 0, settled = 0;
  if (std::sscanf(out.c_str(), "%lld %lld %lld", &first, &frames, &settled) == 3) {
    r.ms = double(first - t0) / 1e6;
    r.idleFrames = frames;
    r.settled = settled;
  } else {
    r.ms = -1;
  }
  return r;
}

double median(const char* self, const std::string& mode, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; i++) v.push_back(once(self, mode).ms);
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    int fd = std::atoi(argv[3]);
    std::string mode = argv[2];
    if (mode == "bare") return bare(fd);
    return program(fd, mode.starts_with("main"), mode.ends_with("idle"));
  }
  auto& display = bexlune::testing::VirtualDisplay::Get();
  if (!display.ok()) {
    std::printf("start_bench: no virtual display: %s\n", display.error().c_str());
    return 0;
  }
  setenv("XDG_STATE_HOME", (display.home() / "state").c_str(), 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  const char* self = "/proc/self/exe";
  std::string exe = std::filesystem::read_symlink(self).string();
  once(exe.c_str(), "picker");  // the first run makes the store and warms the caches
  double floor = median(exe.c_str(), "bare", 10);
  double picker = median(exe.c_str(), "picker", 10);
  double mainWin = median(exe.c_str(), "main", 10);
  Run idle = once(exe.c_str(), "picker-idle");
  std::printf("%-58s %10s %12s\n", "start-up (process start to first swap, median of 10)", "ms", "target");
  std::printf("%-58s %10.1f %12s\n", "bare SDL + OpenGL window (the floor)", floor, "-");
  std::printf("%-58s %10.1f %12s\n", "picker window", picker, "< 200");
  std::printf("%-58s %10.1f %12s\n", "main window (empty frame; no restored workspace yet)", mainWin, "< 400");
  std::printf("%-58s %10lld %12s\n", "frames of the idle picker, first second (the map's expose)",
              (long long)idle.idleFrames, "-");
  std::printf("%-58s %10lld %12s\n", "frames of the idle picker per second after that", (long long)idle.settled, "0");
  return 0;
}
