// The main window in a real window on a virtual X server, drawn on the
// processor (what a display without a GPU driver gets), over a real
// application model: what the other frame benchmarks measure headless,
// here with the raster, the present and every thread of the process.
//
// - A query tab holding a finished result of 1,000,000 rows × 50 columns,
//   and a table tab over the same rows, each scrolled by the wheel at 30
//   steps a second for 20 s: the process's processor time per wheel step
//   (all threads, idle time between the steps included), the frames drawn,
//   and the area presented per frame beside the grid's box and the window.
// - The query tab's SQL editor holding 10,000 lines: a key typed (a
//   character, then Backspace) every 100 ms, 120 keys: the processor per
//   key and the time from the key to its picture presented, and the area
//   presented per key.
// - Beside them, where Debian's sqlitebrowser is installed (and not in the
//   short mode), DB Browser for SQLite as a black box on a SQLite file of
//   the same 1,000,000 × 50 rows (made once in the temporary folder), its
//   window as large, the wheel turned over its grid through the X server
//   at the same pace: its process's processor per step, before and after
//   ours, and the ratios.
// Targets: at most half the anchor's processor per wheel step with the
// grid's box presented; 3 ms of processor per key. BEXLUNE_RENDERER=gl
// measures the same through OpenGL.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tabledata/overlay.h"
#include "app/tabledata/tabledata.h"
#include "main_bench.h"
#include "sql_script.h"
#include "testing/display.h"
#include "timing.h"
#include "ui/platform/window.h"
#include "ui/platform/window_gpu.h"

// Xlib's macros (Status, None, Bool) after every header of ours.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include "xwindow.h"
#include <X11/keysym.h>
#undef KeyPress
#undef KeyRelease

namespace {

using namespace bexlune;
using namespace bexlune::ui;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1400, kHeight = 900;
constexpr int kRows = 1'000'000, kCols = 50;

// BEXLUNE_RENDERER=gl: the window drawn through OpenGL (Mesa's software
// renderer on the virtual display) instead.
bool ThroughOpenGL() {
  const char* r = std::getenv("BEXLUNE_RENDERER");
  return r && std::string(r) == "gl";
}

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double P90(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

// 1,000,000 rows × 50 columns from ten packed pages used again and again
// (the pages are immutable and shared), so the result costs little memory.
std::shared_ptr<app::Rows> BigRows() {
  std::vector<driver::Column> cols;
  for (int c = 0; c < kCols; c++)
    cols.push_back({c == 0 ? "id" : "col_" + std::to_string(c), c == 0 ? "integer" : "text",
                    c == 0 ? driver::Kind::Int : driver::Kind::Text});
  auto seed = app::Rows::NewRows(cols, {});
  constexpr int kSeedPages = 10;
  std::vector<driver::Row> rows;
  for (int r = 0; r < kSeedPages * app::PageRows; r++) {
    driver::Row row;
    row.push_back({false, std::to_string(r + 1)});
    for (int c = 1; c < kCols; c++) row.push_back({false, "value " + std::to_string(r * kCols + c)});
    rows.push_back(std::move(row));
  }
  (void)seed->append(std::move(rows));
  seed->seal();
  auto big = app::Rows::NewRows(cols, {});
  for (int p = 0; p < kRows / app::PageRows; p++) big->pages.push_back(seed->pages[size_t(p % kSeedPages)]);
  big->n = kRows;
  big->disp.resize(big->pages.size());
  return big;
}


// ---- the anchor: DB Browser for SQLite over the same rows, as a black box ----

// The rows of BigRows in a SQLite file, made once and kept in the temporary
// folder (about 700 MB); empty when it cannot be made.
std::string AnchorFile() {
  const auto path = std::filesystem::temp_directory_path() / "bexlune-window-bench-events.db";
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) > 0 && !ec) return path.string();
  const auto part = path.string() + ".part";
  std::filesystem::remove(part, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(part.c_str(), &db) != SQLITE_OK) return {};
  std::string create = "CREATE TABLE events (id INTEGER PRIMARY KEY", insert = "INSERT INTO events VALUES (?";
  for (int c = 1; c < kCols; c++) {
    create += ", col_" + std::to_string(c) + " TEXT";
    insert += ", ?";
  }
  create += ")";
  insert += ")";
  bool ok = sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
  for (int r = 0; ok && r < kRows; r++) {
    sqlite3_bind_int64(st, 1, r + 1);
    for (int c = 1; c < kCols; c++) {
      const std::string v = "value " + std::to_string(int64_t(r) * kCols + c);
      sqlite3_bind_text(st, c + 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!ok) return {};
  std::filesystem::rename(part, path, ec);
  return ec ? std::string() : path.string();
}

// The processor a process has spent, in ms, from /proc (clock ticks).
double ProcCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream f(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 (utime, stime), counted from the state (field 3).
  for (int i = 3; i <= 15 && f >> field; i++)
    if (i >= 14) ticks += std::atof(field.c_str());
  return ticks * 1e3 / double(sysconf(_SC_CLK_TCK));
}

// A window's picture into a PNG file, to look at.
void SavePicture(Display* d, ::Window w, int width, int height, const std::string& path) {
  XImage* img = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!img) return;
  std::vector<uint8_t> rgba;
  rgba.reserve(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const unsigned long p = XGetPixel(img, x, y);
      for (uint8_t c : {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(255)}) rgba.push_back(c);
    }
  XDestroyImage(img);
  if (auto st = platform::window_internal::WritePng(path, width, height, rgba); !st)
    std::printf("%s: %s\n", path.c_str(), st.error().Message().c_str());
}

// DB Browser for SQLite started with `args`, its window mapped, what it asks
// while it opens answered No (Escape), resized to kWidth × kHeight and its
// picture settled; closed (and its settings folder removed) with it.
struct Anchor {
  Display* d = nullptr;
  ::Window root = 0, win = 0;
  pid_t pid = -1;
  int sw = 0, sh = 0;  // what of it lies on the screen
  std::filesystem::path config;

  bool Open(const std::string& exe, const std::vector<std::string>& args, std::string* why) {
    d = XOpenDisplay(nullptr);
    if (!d) return *why = "no display", false;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    config = std::filesystem::temp_directory_path() / ("bexlune-window-bench-anchor-" + std::to_string(getpid()));
    std::filesystem::create_directories(config);
    pid = fork();
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    std::vector<::Window> mapped;
    for (auto until = Clock::now() + std::chrono::seconds(60); !win && Clock::now() < until;) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) mapped.push_back(e.xmap.window);
      }
      for (::Window m : mapped)
        if (bench::WindowName(d, m).find("DB Browser for SQLite") != std::string::npos) win = m;
      if (!win) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!win) return *why = "its window did not map", false;
    // Opened on a large table it may ask, while it reads the rows, whether
    // to abort that: answered No (Escape), as a user would, until it asks
    // no more, then resized.
    const int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
    for (int asked = 0; asked < 5; asked++) {
      Settle(screenW, screenH);
      bool other = false;
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) mapped.push_back(e.xmap.window);
      }
      for (::Window m : mapped) {
        XWindowAttributes a{};
        if (m != win && XGetWindowAttributes(d, m, &a) && a.map_state == IsViewable) other = true;
      }
      if (!other) break;
      Press(XK_Escape);
    }
    XMoveResizeWindow(d, win, 0, 0, kWidth, kHeight);
    XWindowAttributes at{};
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until; ) {
      XSync(d, False);
      if (XGetWindowAttributes(d, win, &at) && at.width == kWidth && at.height == kHeight) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sw = std::min(at.width, screenW - at.x);
    sh = std::min(at.height, screenH - at.y);
    std::printf("DB Browser for SQLite's window: %d × %d\n", at.width, at.height);
    return true;
  }

  // Waits until the picture holds still (a blinking caret aside): the same
  // one or two pictures in each of the last two spans of `still` seconds.
  // Its last hash.
  uint64_t Settle(int width = 0, int height = 0, int still = 3) {
    if (!width) width = sw, height = sh;
    std::vector<std::pair<Clock::time_point, uint64_t>> seen;
    const auto span = std::chrono::seconds(still);
    const auto start = Clock::now();
    uint64_t last = 0;
    for (auto until = start + std::chrono::seconds(60); Clock::now() < until;) {
      const auto now = Clock::now();
      last = bench::PictureHash(d, root, width, height);
      seen.push_back({now, last});
      if (now - start >= 2 * span) {
        std::vector<uint64_t> late, early;
        for (const auto& [at, h] : seen) {
          auto& in = now - at < span ? late : early;
          if (now - at < 2 * span && std::find(in.begin(), in.end(), h) == in.end()) in.push_back(h);
        }
        std::sort(late.begin(), late.end());
        std::sort(early.begin(), early.end());
        if (late.size() <= 2 && late == early) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
  }

  void Press(KeySym k) {
    const KeyCode c = XKeysymToKeycode(d, k);
    XTestFakeKeyEvent(d, c, True, CurrentTime);
    XTestFakeKeyEvent(d, c, False, CurrentTime);
    XFlush(d);
  }

  // Types a path: letters, digits and / . - _ (Shift where the key needs it).
  void Type(const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (char c : text) {
      KeySym k = c == '/' ? XK_slash : c == '.' ? XK_period : c == '-' ? XK_minus : c == '_' ? XK_underscore : KeySym(c);
      const bool up = (c >= 'A' && c <= 'Z') || c == '_';
      if (up) XTestFakeKeyEvent(d, shift, True, CurrentTime);
      Press(k);
      if (up) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    XFlush(d);
  }

  void Click(int x, int y) {
    XWarpPointer(d, None, win, 0, 0, 0, 0, x, y);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  }

  void Shot(const char* name) {
    if (const char* dirOut = std::getenv("BEXLUNE_BENCH_SHOTS"))
      SavePicture(d, root, sw, sh, std::string(dirOut) + "/" + name + ".png");
  }

  ~Anchor() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (d) XCloseDisplay(d);
    std::error_code ec;
    if (!config.empty()) std::filesystem::remove_all(config, ec);
  }
};

// DB Browser opened on the file's table, the wheel turned over its grid
// through the X server as `wheel` turns it over ours: its processor per
// step, or a negative figure with why.
double AnchorWheel(const std::string& exe, const std::string& file, std::string* why) {
  Anchor a;
  if (!a.Open(exe, {"-t", "events", file}, why)) return -1;
  const uint64_t last = a.Settle();
  a.Shot("window_bench_anchor_before");
  // The pointer over its grid (left of the docks, below the toolbars).
  XWarpPointer(a.d, None, a.win, 0, 0, 0, 0, kWidth / 3, kHeight / 2);
  XSync(a.d, False);
  const int steps = 600;
  const double c0 = ProcCpuMs(a.pid);
  const auto t0 = Clock::now();
  for (int i = 0; i < steps; i++) {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(33'333) * i);
    const unsigned button = (i / 200) % 2 == 0 ? 5 : 4;  // down, up, down: as ours
    XTestFakeButtonEvent(a.d, button, True, CurrentTime);
    XTestFakeButtonEvent(a.d, button, False, CurrentTime);
    XFlush(a.d);
  }
  std::this_thread::sleep_until(t0 + std::chrono::microseconds(33'333) * steps);
  const double c1 = ProcCpuMs(a.pid);
  a.Shot("window_bench_anchor");
  // The wheel reached its grid: the picture after it is not the settled one.
  if (bench::PictureHash(a.d, a.root, a.sw, a.sh) == last) return *why = "its picture did not change under the wheel", -1;
  if (c0 < 0 || c1 < c0) return *why = "its processor time could not be read", -1;
  return (c1 - c0) / steps;
}

// The 10,000 lines of SQL both editors hold.
std::string EditorText() { return bench::Script(10'000); }

// Keys pressed through the X server as a user's keystroke travels (XTest),
// and the time until the server reports the window's pixels changed
// (XDamage): what a user waits for, the same way for both programs.
// The keys come from a process of their own (this program started again
// with --key-sender), as a user's keys come from outside the program: the
// X work of pressing them and of hearing of the damage is then no part of
// the processor measured for the program typed into.
struct KeysThroughX {
  Display* d = nullptr;
  Damage damage = 0;
  int base = 0;

  bool Open(::Window w) {
    d = XOpenDisplay(nullptr);
    int err = 0;
    if (!d || !XDamageQueryExtension(d, &base, &err)) return false;
    damage = XDamageCreate(d, w, XDamageReportNonEmpty);
    XSync(d, False);
    return true;
  }
  ~KeysThroughX() {
    if (d && damage) XDamageDestroy(d, damage);
    if (d) XCloseDisplay(d);
  }
  // Whether the window was drawn on since the last call (re-armed).
  bool Damaged() {
    bool any = false;
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == base + XDamageNotify) any = true;
    }
    if (any) XDamageSubtract(d, damage, None, None);
    XFlush(d);
    return any;
  }
  // The i-th key of a round: a character, then Backspace. It is let go
  // kHeld after it is pressed, as a typist's key is.
  static constexpr auto kHeld = std::chrono::milliseconds(50);
  void Key(int i, Bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, i % 2 == 0 ? XK_x : XK_BackSpace), down, CurrentTime);
    XFlush(d);
  }
  // Presses key i and waits up to 90 ms for the damage it makes: the time
  // from the press to the damage.
  double Press(int i) {
    Damaged();
    const auto k0 = Clock::now();
    Key(i, True);
    while (!Damaged() && Clock::now() - k0 < std::chrono::milliseconds(90)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 1);
    }
    return bench::ms(Clock::now() - k0);
  }
};

// The sender's side (main with --key-sender): a key's number read from
// standard input, pressed, the time to its damage written back, the key
// let go kHeld after the press; until the input ends.
int SendKeys(::Window w) {
  KeysThroughX k;
  const bool ok = k.Open(w);
  if (std::fwrite(&ok, 1, 1, stdout) != 1 || std::fflush(stdout) != 0 || !ok) return 1;
  int i = 0;
  while (std::fread(&i, sizeof i, 1, stdin) == 1) {
    const auto k0 = Clock::now();
    const double ms = k.Press(i);
    if (std::fwrite(&ms, sizeof ms, 1, stdout) != 1 || std::fflush(stdout) != 0) return 1;
    std::this_thread::sleep_until(k0 + KeysThroughX::kHeld);
    k.Key(i, False);
  }
  return 0;
}

// The program's side: the sender started over pipes.
class KeySender {
 public:
  ~KeySender() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Open(::Window w) {
    signal(SIGPIPE, SIG_IGN);  // a sender that ended is told by the writes' errors
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]), close(in[1]);
      return false;
    }
    const std::string id = std::to_string(w);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>("window_bench"), const_cast<char*>("--key-sender"), const_cast<char*>(id.c_str()),
                    nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    bool ok = false;
    return pid_ > 0 && ReadAll(&ok, 1) && ok;
  }
  // Key i pressed by the sender (and let go kHeld later); Done tells
  // whether the time to its damage is back, Time reads it.
  bool Send(int i) { return write(to_, &i, sizeof i) == ssize_t(sizeof i); }
  bool Done(int waitMs = 0) {
    pollfd p{from_, POLLIN, 0};
    return poll(&p, 1, waitMs) > 0;
  }
  double Time() {
    double ms = -1;
    return ReadAll(&ms, sizeof ms) ? ms : -1;
  }

 private:
  bool ReadAll(void* to, size_t n) {
    auto* at = static_cast<char*>(to);
    while (n > 0) {
      const ssize_t r = read(from_, at, n);
      if (r <= 0) return false;
      at += r, n -= size_t(r);
    }
    return true;
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

struct KeyFigures {
  double toPicture = -1, cpuMean = -1;
};

// DB Browser with the same 10,000 lines in its Execute SQL editor (opened
// from a file as a user opens one), keys typed into it every 100 ms: the
// median time from a key to its picture and its processor per key over the
// round.
KeyFigures AnchorKeys(const std::string& exe, std::string* why) {
  KeyFigures out;
  const auto dir = std::filesystem::temp_directory_path() / ("bexlune-window-bench-keys-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string db = (dir / "empty.db").string(), sqlFile = (dir / "lines.sql").string();
  {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, "CREATE TABLE t (id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    std::ofstream(sqlFile) << EditorText();
  }
  {
    Anchor a;
    if (a.Open(exe, {db}, why)) {
      a.Settle();
      // Its Execute SQL tab shown (it opens on the structure), and a click
      // into its editor, the upper part of that tab, gives it the keyboard
      // (at the end of a line of the top).
      a.Click(403, 82);
      a.Settle(0, 0, 1);
      // Its "Open SQL file" button, the file's path typed into the dialog.
      a.Click(61, 119);
      a.Settle(0, 0, 1);
      a.Type(sqlFile);
      a.Press(XK_Return);
      a.Settle();
      a.Shot("window_bench_anchor_keys_opened");
      a.Click(kWidth / 4, 200);
      a.Press(XK_End);
      const uint64_t before = a.Settle();
      a.Shot("window_bench_anchor_keys_before");
      KeySender k;
      if (!k.Open(a.win)) {
        *why = "no XDamage, or the keys' sender did not start";
      } else {
        const int n = 120;
        std::vector<double> toPicture;
        const double c0 = ProcCpuMs(a.pid);
        const auto t0 = Clock::now();
        for (int i = 0; i < n; i++) {
          std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100) * i);
          const double ms = k.Send(i) ? k.Time() : -1;
          if (ms < 0) break;
          toPicture.push_back(ms);
        }
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100) * n);
        const double c1 = ProcCpuMs(a.pid);
        a.Press(XK_x);  // one more, left in, so that the picture shows a key landed
        a.Settle();
        a.Shot("window_bench_anchor_keys");
        const auto late = std::count_if(toPicture.begin(), toPicture.end(), [](double v) { return v >= 90; });
        if (int(toPicture.size()) < n) {
          *why = "the keys' sender ended";
        } else if (bench::PictureHash(a.d, a.root, a.sw, a.sh) == before || late > n / 2) {
          *why = "its picture did not change under the keys";
        } else {
          out.toPicture = Median(toPicture);
          out.cpuMean = (c1 - c0) / n;
        }
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

struct Main : bench::MainWindow {
  std::unique_ptr<platform::Host> host;
  platform::Window* w = nullptr;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::Tab> query, table;

  Main() : MainWindow("window-bench", kWidth, kHeight) {
    std::string file = (dir / "big.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE events (id INTEGER PRIMARY KEY, col_1 TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    oc = OpenSQLite("abcdefabcdefabcf", "big", file);
    auto schema = std::make_shared<driver::Schema>();
    driver::Table t;
    t.Ref = {"main", "events"};
    t.Kind = driver::TableKindTable;
    t.PrimaryKey = {"id"};
    for (int c = 0; c < kCols; c++)
      t.Columns.push_back({.Name = c == 0 ? "id" : "col_" + std::to_string(c), .Type = c == 0 ? "integer" : "text"});
    schema->Tables.push_back(t);
    oc->schema = schema;
    auto rows = BigRows();

    a->OpenTable("main", "events");
    table = oc->ActiveTab();
    table->stop();
    app::TableData::Of(*table).table = std::shared_ptr<const driver::Table>(schema, &schema->Tables[0]);
    table->rows = rows;
    app::TableData::Of(*table).edit = std::make_shared<app::EditableTable>(app::TableData::Of(*table).table, rows, oc->Changes, false);

    a->NewQueryTab();
    query = oc->ActiveTab();
    query->Editor.SetText(EditorText());
    auto run = std::make_shared<app::Run>();
    auto res = std::make_shared<app::RunResult>();
    res->N = 1;
    res->SQL = "SELECT * FROM events";
    res->Verb = "SELECT";
    res->Tag = "SELECT 1000000";
    res->State = app::ResultDone;
    res->Rows = rows;
    run->Results = {res};
    query->run = run;

    auto h = platform::Host::Create();
    if (!h) throw std::runtime_error(h.error().Message());
    host = std::move(*h);
    host->SetSoftwareDrawing(!ThroughOpenGL());
    host->SetThemeSource(platform::ThemeSource::Light);
    auto win = host->Open(platform::WindowOptions{.Id = "main", .Title = "Bexlune", .Width = kWidth, .Height = kHeight},
                          [this](platform::Frame& f) { return v(f); });
    if (!win) throw std::runtime_error(win.error().Message());
    w = *win;
    settle();
  }

  // Draws while the window asks for frames now (a bounded number).
  int settle() {
    int n = 0;
    for (; n < 20 && w->NeedsDraw(Clock::now()); n++) (void)w->Draw();
    return n;
  }

  platform::Rect gridBox() const {
    for (const auto& n : w->Accessibility())
      if (n.Role == platform::Role::Grid) return n.Bounds;
    return {};
  }

  void show(const std::shared_ptr<app::Tab>& t) {
    for (size_t i = 0; i < oc->Tabs.size(); i++)
      if (oc->Tabs[i] == t) oc->Active = int(i);
    for (int i = 0; i < 5; i++) {
      (void)w->Draw();
      settle();
    }
  }

  // The wheel over the grid at 30 steps a second.
  double wheel(const char* name) {
    const int steps = bench::Short() ? 10 : 600;
    platform::Rect g = gridBox();
    float x = g.X + g.W / 2, y = g.Y + g.H / 2;
    std::vector<double> presented;
    int frames = 0;
    double c0 = ProcessCpuMs();
    auto t0 = Clock::now();
    for (int i = 0; i < steps; i++) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(33'333) * i);
      w->Inject(platform::Event::Move(x, y));
      w->Inject(platform::Event::WheelBy(0, (i / 200) % 2 == 0 ? -1 : 1));
      (void)w->Draw();
      frames++;
      presented.push_back(double(w->PresentedPixels()));
      frames += settle();
    }
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(33'333) * steps);
    double cpu = ProcessCpuMs() - c0;
    // The picture the partial frames left, to look at (BEXLUNE_BENCH_SHOTS:
    // a folder): drawn over them, as the scroll drew.
    if (const char* dirOut = std::getenv("BEXLUNE_BENCH_SHOTS")) {
      w->Inject(platform::Event::Move(x, y));
      w->Inject(platform::Event::WheelBy(0, -1));
      (void)w->Draw(std::string(dirOut) + "/window_bench_" + std::string(name).substr(0, 5) + ".png");
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-34s %5d steps in %4.1f s, %4d frames: processor %.2f ms a step; presented a step: median %.0f px"
                " (grid's box %.0f px, window %d px)\n",
                name, steps, s, frames, cpu / steps, Median(presented), double(g.W * g.H), kWidth * kHeight);
    return cpu / steps;
  }

  // A key injected and its frame drawn: apart, so that a profiler can
  // count it alone (valgrind --toggle-collect='*KeyFrame*').
  [[gnu::noinline]] void KeyFrame(int i) {
    w->Inject(i % 2 == 0 ? platform::Event::Typed("x") : platform::Event::KeyPress(platform::Key::Backspace));
    (void)w->Draw();
  }

  // Keys typed into the SQL editor every 100 ms.
  void keys() {
    const int n = bench::Short() ? 4 : 120;
    for (const auto& node : w->Accessibility()) {
      if (node.Label == "SQL editor") {
        float x = node.Bounds.X + node.Bounds.W / 2, y = node.Bounds.Y + node.Bounds.H / 2;
        w->Inject(platform::Event::Move(x, y));
        w->Inject(platform::Event::Down(x, y));
        w->Inject(platform::Event::Up(x, y));
      }
    }
    for (int i = 0; i < 5; i++) {
      (void)w->Draw();
      settle();
    }
    std::vector<double> toPicture, cpuKey, presented;
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100) * i);
      double c0 = ProcessCpuMs();
      auto k0 = Clock::now();
      KeyFrame(i);
      toPicture.push_back(bench::ms(Clock::now() - k0));
      int64_t px = w->PresentedPixels();
      // What the key asks for after its own frame (its caret in view).
      while (w->NeedsDraw(Clock::now())) {
        (void)w->Draw();
        px += std::max<int64_t>(0, w->PresentedPixels());
      }
      cpuKey.push_back(ProcessCpuMs() - c0);
      presented.push_back(double(px));
    }
    std::printf("%-34s %5d keys: key to picture median %.2f ms (p90 %.2f); processor a key median %.2f ms (p90 %.2f);"
                " presented a key: median %.0f px\n",
                "SQL editor, 10,000 lines", n, Median(toPicture), P90(toPicture), Median(cpuKey), P90(cpuKey),
                Median(presented));
  }

  // The same keys pressed through the X server, with the window's own
  // loop taking them, timed to the server's report of its pixels changed:
  // as AnchorKeys times the anchor. The editor holds the keyboard (keys()).
  KeyFigures keysThroughX() {
    KeyFigures out;
    SDL_Window* sdl = SDL_GetWindowFromID(w->SystemId());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return out;
    SDL_RaiseWindow(sdl);
    SDL_SetWindowInputFocus(sdl);
    for (int i = 0; i < 100 && host->Focused() != w; i++) host->Turn(std::chrono::milliseconds(20));
    KeySender k;
    if (!k.Open(info.info.x11.window)) return out;
    for (int i = 0; i < 20; i++) host->Turn(std::chrono::milliseconds(5));
    const int n = bench::Short() ? 4 : 120;
    std::vector<double> toPicture;
    const double c0 = ProcessCpuMs();
    const uint64_t f0 = w->FramesDrawn();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
      // Idle between keys as the program's loop idles: waiting for what
      // comes (a due caret blink, the key let go), up to the next key.
      for (auto next = t0 + std::chrono::milliseconds(100) * i; Clock::now() < next;)
        host->Turn(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
      const uint64_t f = w->FramesDrawn();
      if (!k.Send(i)) return out;
      // The key taken and drawn, the loop waiting for it as the program's
      // does (woken by its arrival, not turning on a short clock); once
      // nothing is left to draw, the program idles until the server has
      // told the sender of the damage.
      while (!k.Done()) {
        if (w->FramesDrawn() > f && !w->NeedsDraw(Clock::now())) {
          (void)k.Done(100);
          break;
        }
        host->Turn(std::chrono::milliseconds(100));
      }
      const double ms = k.Time();
      if (ms < 0) return out;
      toPicture.push_back(ms);
    }
    for (auto end = t0 + std::chrono::milliseconds(100) * n; Clock::now() < end;)
      host->Turn(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()));
    const double cpu = ProcessCpuMs() - c0;
    const auto late = std::count_if(toPicture.begin(), toPicture.end(), [](double v) { return v >= 90; });
    if (late > n / 2) return out;
    out.toPicture = Median(toPicture);
    out.cpuMean = cpu / n;
    std::printf("%-34s %5d keys through the X server: key to picture median %.2f ms (p90 %.2f); processor a key"
                " (the round's, idle time included) %.2f ms; %.1f frames a key\n",
                "SQL editor, 10,000 lines", n, out.toPicture, P90(toPicture), out.cpuMean,
                double(w->FramesDrawn() - f0) / n);
    return out;
  }
};

}  // namespace

// With an argument, only that part: "query", "keys", "table" or "anchor"
// (the anchor's rounds alone).
int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--key-sender") return SendKeys(::Window(std::stoul(argv[2])));
  const std::string only = argc > 1 ? argv[1] : "";
  auto& d = bexlune::testing::VirtualDisplay::Get();
  if (!d.ok()) {
    std::printf("no virtual display: %s\n", d.error().c_str());
    return 1;
  }
  // The anchor, where it is installed, before and after ours.
  std::string exe, file, why;
  const bool wheels = only.empty() || only == "query" || only == "table" || only == "anchor";
  const bool typing = only.empty() || only == "keys" || only == "anchor";
  if ((wheels || typing) && !bexlune::bench::Short()) {
    for (const char* path : {"/usr/bin/sqlitebrowser", "/usr/local/bin/sqlitebrowser"})
      if (std::filesystem::exists(path)) exe = path;
    if (exe.empty()) std::printf("DB Browser for SQLite (sqlitebrowser) is not installed: the anchor is skipped\n");
    if (!exe.empty() && wheels && (file = AnchorFile()).empty())
      std::printf("the anchor's SQLite file could not be made\n");
  }
  std::vector<double> anchor;
  std::vector<KeyFigures> anchorKeys;
  auto turnAnchor = [&] {
    if (exe.empty() || file.empty()) return;
    const double ms = AnchorWheel(exe, file, &why);
    if (ms < 0) {
      std::printf("DB Browser for SQLite: no figure (%s)\n", why.c_str());
      return;
    }
    anchor.push_back(ms);
    std::printf("%-34s %5d steps over the same rows: processor %.2f ms a step\n", "DB Browser for SQLite 3.12", 600, ms);
  };
  auto typeAnchor = [&] {
    if (exe.empty() || !typing) return;
    const KeyFigures k = AnchorKeys(exe, &why);
    if (k.toPicture < 0) {
      std::printf("DB Browser for SQLite's editor: no figure (%s)\n", why.c_str());
      return;
    }
    anchorKeys.push_back(k);
    std::printf("%-34s %5d keys through the X server: key to picture median %.2f ms; processor a key (the round's,"
                " idle time included) %.2f ms\n",
                "DB Browser for SQLite 3.12, 10,000 lines", 120, k.toPicture, k.cpuMean);
  };
  turnAnchor();
  typeAnchor();
  if (only == "anchor") return 0;
  double q = 0, t = 0;
  KeyFigures ours;
  {
    Main m;
    std::printf("The main window, %d × %d, drawn %s; a result of %d rows × %d columns\n", kWidth, kHeight,
                ThroughOpenGL() ? "through OpenGL" : "on the processor", kRows, kCols);
    m.show(m.query);
    if (only.empty() || only == "query") q = m.wheel("query tab, wheel at 30 steps/s");
    if (typing) {
      m.keys();
      ours = m.keysThroughX();
    }
    m.show(m.table);
    if (only.empty() || only == "table") t = m.wheel("table tab, wheel at 30 steps/s");
  }
  turnAnchor();
  typeAnchor();
  if (!anchor.empty()) {
    double a = 0;
    for (double v : anchor) a += v;
    a /= double(anchor.size());
    std::printf("DB Browser for SQLite, the mean of its rounds: %.2f ms a step\n", a);
    for (auto [name, ms] : {std::pair{"query tab", q}, std::pair{"table tab", t}}) {
      if (ms <= 0) continue;
      std::printf("%-9s / DB Browser for SQLite, processor a wheel step: %.2fx (target at most 0.5x: %s)\n", name,
                  ms / a, ms / a <= 0.5 ? "met" : "MISSED");
    }
  }
  if (!anchorKeys.empty() && ours.toPicture > 0) {
    double pic = 0, cpu = 0;
    for (const auto& k : anchorKeys) pic += k.toPicture / double(anchorKeys.size()), cpu += k.cpuMean / double(anchorKeys.size());
    std::printf("DB Browser for SQLite's editor, the mean of its rounds: key to picture %.2f ms, processor %.2f ms a key\n",
                pic, cpu);
    std::printf("SQL editor / DB Browser for SQLite, key to picture through the X server: %.2fx (target at most 2x: %s);"
                " processor a key: %.2fx\n",
                ours.toPicture / pic, ours.toPicture / pic <= 2 ? "met" : "MISSED", ours.cpuMean / cpu);
  }
  return 0;
}
