// Start-up, in two parts on one virtual display.
//
// Side by side: the program itself (its first window, the picker titled
// "Connections"), DB Browser for SQLite (Debian's sqlitebrowser, a Qt
// desktop database tool; skipped, saying so, when it is not installed; it
// is also started without OpenGL, like for like with the program, which
// draws on the processor here without loading the GL driver), a
// bare SDL + OpenGL program (start_floor, the floor) and a bare Dear ImGui
// window that draws (start_floor_imgui: what drawing through the GL driver
// costs before any of the program's own work), each started afresh
// in turn over several rounds: the time from exec to the window's map and
// to its first complete frame on screen ("fully drawn", read back from the
// display), and the resident memory one second after the map, with the program's resident memory
// by mapping (from its /proc/<pid>/smaps) so the large parts show. On this
// virtual display the program draws on the processor; it is also started
// drawing through OpenGL (Mesa's llvmpipe), as the floors do.
//
// In process: from process start to the first frame on screen of the picker and
// of the main window (each in a fresh process, median of 10); then the
// frames an idle window draws in a second after its first frame. Each run
// execs this binary again in a child mode that does what the program's main
// does (fonts, data folder, local store, window host, shell over the
// application model) and reports the monotonic time its first frame was
// on screen through a pipe.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "timing.h"
#include "app/app.h"
#include "app/hub/secrets.h"
#include "base/datadir.h"
#include "core/drivers/drivers.h"
#include "testing/display.h"
#include "ui/platform/window.h"
#include "ui/shell/shell.h"

// After the program's headers, and without Xlib's Status macro, which
// would rename the program's Status.
#include "xwindow.h"
#undef Status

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

// A model that restores a workspace with connections (for the main window).
struct Restoring final : ui::shell::Model {
  std::unique_ptr<ui::shell::Model> inner;
  app::Poster* poster = nullptr;
  std::string Theme() const override { return inner->Theme(); }
  void Restore(std::function<void(bool)> done) override {
    poster->Update([done] { done(true); });
  }
  void LoadPicker() override { inner->LoadPicker(); }
  std::vector<ui::shell::PendingConn> PendingWork() const override { return inner->PendingWork(); }
  std::vector<std::string> ConnectionKeys() const override { return inner->ConnectionKeys(); }
  std::vector<std::string> ConnectionNames() const override { return inner->ConnectionNames(); }
  void Disconnect(const std::string& key) override { inner->Disconnect(key); }
  void Open(std::shared_ptr<app::Connection> c) override { inner->Open(std::move(c)); }
  void BeginQuit() override { inner->BeginQuit(); }
  void CancelQuit() override { inner->CancelQuit(); }
  Status Close(const Context& ctx) override { return inner->Close(ctx); }
  void WindowFocused() override {}
};

int program(int fd, bool main, bool idle) {
  drivers::RegisterAll();
  if (!ui::shell::catchQuitSignals()) return 1;
  if (!ui::shell::RegisterFonts()) return 1;
  auto st = app::OpenStore(Context::Background(), DataDir("Bexlune Bench"));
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
  // Its first frame on screen (frames drawn before it was complete were
  // not shown).
  while (!window() || window()->FramesDrawn() == 0 || !window()->OnScreen()) (*host)->Turn(std::chrono::milliseconds(50));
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


// ---- side by side: the program, the anchor and the floor as black boxes ----

// Top-level windows of the display as they map, found by title.
class MapWatch {
 public:
  MapWatch() : d_(XOpenDisplay(nullptr)) {
    if (d_) XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    // A window can go before its name is read; Xlib's own handler would exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~MapWatch() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void drain() {
    // The pointer out of the way of the windows to come (they open in the
    // middle), so that no hover changes a first frame after it is drawn.
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, 0, 0);
    XSync(d_, False);
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
    }
    mapped_.clear();
  }
  // The monotonic time a viewable window whose title holds `title` mapped,
  // or 0 when pid ended first or 30 s went by; the window in *win.
  int64_t wait(const std::string& title, pid_t pid, ::Window* win) {
    int64_t until = monoNs() + int64_t(30e9);
    while (monoNs() < until) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MapNotify) mapped_[e.xmap.window] = monoNs();
      }
      for (auto& [w, at] : mapped_) {
        if (name(w).find(title) != std::string::npos) {
          *win = w;
          return at;
        }
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) return 0;
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      poll(&fd, 1, 2);
    }
    return 0;
  }
  // When the window's pixels became what they stay (its first complete
  // frame on screen): read back again and again from its map (without a
  // pause for the first 300 ms, every 2 ms after) until they have not
  // changed for 400 ms, or 3 s went by; 0 when they cannot be read.
  int64_t drawn(::Window w, int64_t mapped) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || a.width <= 0 || a.height <= 0) return 0;
    uint64_t last = 0;
    int64_t since = 0;
    for (int64_t now = monoNs(); now < mapped + int64_t(3e9); now = monoNs()) {
      const uint64_t h = bench::PictureHash(d_, w, a.width, a.height);
      if (!h) return since;
      if (h != last || since == 0) {
        last = h;
        since = now;
      } else if (now - since > int64_t(400e6)) {
        break;
      }
      if (now > mapped + int64_t(300e6)) usleep(2000);
    }
    return since;
  }

 private:
  std::string name(::Window w) { return bench::WindowName(d_, w); }

  Display* d_;
  std::map<::Window, int64_t> mapped_;
};

// Resident memory of a process by mapping, in KiB, from its smaps: files
// by name, and the anonymous kinds ([heap], [stack], anonymous).
std::map<std::string, int64_t> residentByMapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, int64_t> out;
  std::string line, current = "anonymous";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode, path;
      f >> range >> perms >> offset >> dev >> inode;
      std::getline(f, path);
      path.erase(0, path.find_first_not_of(' '));
      current = path.empty() ? "anonymous" : std::filesystem::path(path).filename().string();
      if (!path.empty() && path[0] == '[') current = path;
    } else if (line.rfind("Rss:", 0) == 0) {
      out[current] += std::atoll(line.c_str() + 4);
    }
  }
  return out;
}

int64_t total(const std::map<std::string, int64_t>& m) {
  int64_t t = 0;
  for (const auto& [k, v] : m) t += v;
  return t;
}

struct Contender {
  std::string name, title;
  std::string label;  // in the ratio lines (the title when empty)
  std::vector<std::string> argv;
  std::vector<double> ms, drawnMs, rssMiB;
  std::map<std::string, int64_t> lastMaps;
  size_t libraries = 0;
};

// One start of c: exec to the window's map and to its first complete frame
// on screen, and the resident memory a second after the map; then SIGTERM
// (SIGKILL after two seconds).
void startOnce(Contender& c, MapWatch& x, const std::filesystem::path& home) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  x.drain();
  int64_t t0 = monoNs();
  pid_t pid = fork();
  if (pid == 0) {
    for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
             {"HOME", home.string()},
             {"XDG_DATA_HOME", (home / "data").string()},
             {"XDG_STATE_HOME", (home / "state").string()},
             {"XDG_CONFIG_HOME", (home / "config").string()},
             {"XDG_CACHE_HOME", (home / "cache").string()}})
      setenv(k, v.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : c.argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ::Window win = 0;
  int64_t at = x.wait(c.title, pid, &win);
  if (at > 0) {
    c.ms.push_back(double(at - t0) / 1e6);
    if (int64_t drawn = x.drawn(win, at); drawn > 0) c.drawnMs.push_back(double(drawn - t0) / 1e6);
    if (int64_t left = at + int64_t(1e9) - monoNs(); left > 0) usleep(useconds_t(left / 1000));
    c.lastMaps = residentByMapping(pid);
    c.rssMiB.push_back(double(total(c.lastMaps)) / 1024);
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libs;
    for (std::string l; std::getline(maps, l);)
      if (auto p = l.find(".so"); p != std::string::npos && l.find('/') != std::string::npos) libs.insert(l.substr(l.find('/')));
    c.libraries = libs.size();
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printMappings(const Contender& c, size_t top) {
  std::vector<std::pair<int64_t, std::string>> v;
  for (const auto& [k, kb] : c.lastMaps) v.push_back({kb, k});
  std::sort(v.rbegin(), v.rend());
  std::printf("  %s: %.1f MiB resident in %zu shared objects; the largest parts:\n", c.name.c_str(),
              double(total(c.lastMaps)) / 1024, c.libraries);
  for (size_t i = 0; i < v.size() && i < top; i++)
    std::printf("    %-44s %8.1f MiB\n", v[i].second.c_str(), double(v[i].first) / 1024);
}

void sideBySide(int rounds, const std::filesystem::path& scratch) {
  MapWatch x;
  if (!x.ok()) {
    std::printf("start_bench: cannot watch the display's windows\n");
    return;
  }
  std::vector<Contender> cs;
  cs.push_back({.name = "Bexlune (picker, \"Connections\")", .title = "Connections", .argv = {BEXLUNE_PROGRAM}});
  std::string anchor;
  for (const char* dir : {"/usr/bin/sqlitebrowser", "/usr/local/bin/sqlitebrowser"})
    if (std::filesystem::exists(dir)) anchor = dir;
  if (anchor.empty()) {
    std::printf("DB Browser for SQLite (sqlitebrowser) is not installed: the anchor is skipped\n");
  } else {
    cs.push_back({.name = "DB Browser for SQLite (the anchor)", .title = "DB Browser for SQLite", .argv = {anchor}});
    // Like for like with the program on this display, which draws on the
    // processor without loading the GL driver: Qt without its GLX
    // integration (it then loads no GL driver either).
    cs.push_back({.name = "DB Browser for SQLite without OpenGL", .title = "DB Browser for SQLite",
                  .label = "Anchor without OpenGL",
                  .argv = {"/usr/bin/env", "QT_XCB_GL_INTEGRATION=none", anchor}});
  }
  cs.push_back({.name = "bare SDL + OpenGL program (the floor)", .title = "Floor", .argv = {START_FLOOR}});
  cs.push_back({.name = "bare Dear ImGui window, drawn (drawing floor)", .title = "Drawing floor",
                .argv = {START_FLOOR_IMGUI}});
  // This display has no direct rendering, so the program draws on the
  // processor; made to draw through OpenGL (llvmpipe) for comparison.
  cs.push_back({.name = "Bexlune drawing through OpenGL", .title = "Connections", .label = "Through OpenGL",
                .argv = {"/usr/bin/env", "BEXLUNE_RENDERER=gl", BEXLUNE_PROGRAM}});
  // A first start of each warms the caches (and makes the program's store).
  for (auto& c : cs) {
    startOnce(c, x, scratch / "warm");
    c.ms.clear();
    c.drawnMs.clear();
    c.rssMiB.clear();
  }
  // Alternating rounds, the order turned each round.
  for (int r = 0; r < rounds; r++) {
    for (size_t i = 0; i < cs.size(); i++) {
      Contender& c = cs[r % 2 ? cs.size() - 1 - i : i];
      startOnce(c, x, scratch / ("run" + std::to_string(i)));
    }
  }
  // "Mapped" is the window system's map; "fully drawn" the moment its
  // first complete frame was on screen, the figure that counts.
  std::printf("%-46s %10s %13s %14s %6s\n", "first window (median of rounds)", "mapped ms", "fully drawn ms",
              "RSS 1 s later", "runs");
  for (auto& c : cs)
    std::printf("%-46s %10.1f %13.1f %10.1f MiB %6zu\n", c.name.c_str(), medianOf(c.ms), medianOf(c.drawnMs),
                medianOf(c.rssMiB), c.ms.size());
  for (auto& c : cs) {
    if (c.name.rfind("Bexlune", 0) != 0) continue;
    double gap = medianOf(c.drawnMs) - medianOf(c.ms);
    std::printf("%-46s %10.1f ms from mapped to fully drawn   target ≤ one frame (16.7 ms): %s\n", c.name.c_str(),
                gap, gap <= 16.7 ? "met" : "MISSED");
  }
  if (!anchor.empty()) {
    const Contender& a = cs[1];
    double tm = medianOf(cs[0].drawnMs) / medianOf(a.drawnMs), tr = medianOf(cs[0].rssMiB) / medianOf(a.rssMiB);
    std::printf("%-46s %11.2fx %13.2fx   fully drawn and RSS, targets ≤ 0.6x and ≤ 1.1x: %s, %s\n",
                "Bexlune / DB Browser for SQLite", tm, tr, tm <= 0.6 ? "met" : "MISSED", tr <= 1.1 ? "met" : "MISSED");
    // Like for like: neither loads OpenGL.
    const Contender& plain = cs[2];
    double pm = medianOf(cs[0].drawnMs) / medianOf(plain.drawnMs), pr = medianOf(cs[0].rssMiB) / medianOf(plain.rssMiB);
    std::printf("%-46s %11.2fx %13.2fx   like for like, targets ≤ 0.6x and ≤ 0.8x: %s, %s\n",
                "Bexlune / the anchor, neither loading OpenGL", pm, pr, pm <= 0.6 ? "met" : "MISSED",
                pr <= 0.8 ? "met" : "MISSED");
    for (size_t i = 2; i < cs.size(); i++)
      std::printf("%-46s %11.2fx %13.2fx\n", ((cs[i].label.empty() ? cs[i].title : cs[i].label) + " / DB Browser for SQLite").c_str(),
                  medianOf(cs[i].drawnMs) / medianOf(a.drawnMs), medianOf(cs[i].rssMiB) / medianOf(a.rssMiB));
  }
  for (auto& c : cs) printMappings(c, 12);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    int fd = std::atoi(argv[3]);
    std::string mode = argv[2];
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
  int rounds = bench::Rounds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
  sideBySide(rounds, display.home() / "side");
  std::printf("\n");
  once(exe.c_str(), "picker");  // the first run makes the store and warms the caches
  const int starts = bench::Rounds(10);
  double picker = median(exe.c_str(), "picker", starts);
  double mainWin = median(exe.c_str(), "main", starts);
  Run idle = once(exe.c_str(), "picker-idle");
  std::printf("%-58s %10s %12s\n",
              ("start-up (process start to frame on screen, median of " + std::to_string(starts) + ")").c_str(), "ms",
              "target");
  std::printf("%-58s %10.1f %12s\n", "picker window", picker, "< 200");
  std::printf("%-58s %10.1f %12s\n", "main window (empty frame; no restored workspace yet)", mainWin, "< 400");
  std::printf("%-58s %10lld %12s\n", "frames of the idle picker, first second (the map's expose)",
              (long long)idle.idleFrames, "-");
  std::printf("%-58s %10lld %12s\n", "frames of the idle picker per second after that", (long long)idle.settled, "0");
  return 0;
}
