// The program itself on a virtual X server, in a scratch HOME with its own
// XDG folders and no session bus of the user: a first start opens the
// picker and SIGTERM, SIGHUP or SIGINT ends it cleanly (exit status 0, its
// window bounds kept); a restored workspace is kept through each of them; a
// store that cannot be opened is told in a message box, no other window
// opens, and the exit status is 1; the start maps neither GTK nor WebKit,
// nor anything of assistive technology while the session's accessibility
// is off; switched on, a client of the accessibility bus reads and drives
// the picker.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

#include "app/app_test_util.h"
#include "store/store.h"
#include "testing/a11y_bus.h"
#include "testing/display.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "ui/shell/main_test_util.h"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace bexlune::ui::shell {
namespace {

namespace fs = std::filesystem;

struct Program {
  pid_t pid = -1;
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Waits for the program to end; its exit status, or 128 + signal.
  int wait() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// A scratch home for one run of the program.
struct Home {
  testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> env() const {
    const std::string& h = dir.Path();
    return {{"HOME", h},
            {"XDG_DATA_HOME", h + "/data"},
            {"XDG_STATE_HOME", h + "/state"},
            {"XDG_CONFIG_HOME", h + "/config"},
            {"XDG_CACHE_HOME", h + "/cache"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + h + "/no-bus"},
            {"NO_AT_BRIDGE", "1"},
            // The system's X11 and GL libraries, unloaded by SDL at its
            // end, keep allocations the leak checker cannot name: the
            // program's own leaks are the in-process tests' to find.
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
};

Program start(const std::vector<std::pair<std::string, std::string>>& env) {
  Program p;
  p.pid = fork();
  if (p.pid == 0) {
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(BEXLUNE_PROGRAM, BEXLUNE_PROGRAM, nullptr);
    _exit(127);
  }
  return p;
}

// Windows of the virtual display, found by their title as they appear.
class XWatch {
 public:
  XWatch() : d_(XOpenDisplay(nullptr)) {
    // A window listed a moment ago may be gone when its name is read (an
    // earlier run's windows closing): Xlib's default handler would end the
    // test process for that; a gone window simply has no name.
    was_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (d_) XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
  }
  ~XWatch() {
    if (d_) XCloseDisplay(d_);
    XSetErrorHandler(was_);
  }
  // The top-level window titled `title`, once it is there; 0 when the
  // program ended first (or the guard of a broken test ran out).
  ::Window wait(const std::string& title, pid_t pid) {
    return wait([&](const std::string& t) { return t == title; }, pid);
  }
  ::Window wait(const std::function<bool(const std::string&)>& titled, pid_t pid) {
    if (!d_) return 0;
    for (int turn = 0; turn < 600; turn++) {
      if (::Window w = find(titled)) return w;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) return 0;
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      poll(&fd, 1, 100);  // a window's creation or naming wakes it
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
      }
    }
    return 0;
  }
  ::Window find(const std::string& title) {
    return find([&](const std::string& t) { return t == title; });
  }
  ::Window find(const std::function<bool(const std::string&)>& titled) {
    ::Window root = DefaultRootWindow(d_), parent = 0, *kids = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (!XQueryTree(d_, root, &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
      if (titled(name(kids[i]))) found = kids[i];
    }
    if (kids) XFree(kids);
    return found;
  }
  // Asks a window to close, as a window manager's close button does.
  void close(::Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }
  // The window's icon once it is set (a change of its properties wakes
  // the wait); empty when it never is.
  std::vector<unsigned long> waitIcon(::Window w) {
    XSelectInput(d_, w, PropertyChangeMask);
    for (int turn = 0; turn < 600; turn++) {
      if (auto i = icon(w); !i.empty()) return i;
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      poll(&fd, 1, 100);
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
      }
    }
    return {};
  }
  // The window's _NET_WM_ICON: width, height, then ARGB pixels.
  std::vector<unsigned long> icon(::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
      auto* v = reinterpret_cast<unsigned long*>(data);
      out.assign(v, v + count);
    }
    if (data) XFree(data);
    return out;
  }

 private:
  std::string name(::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d_, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return out;
  }
  Display* d_;
  XErrorHandler was_ = nullptr;
};

TEST(ProgramTest, FirstStartOpensThePickerAndEachQuitSignalEndsIt) {
  BEXLUNE_REQUIRE_DISPLAY();
  // A log-out's SIGTERM and SIGHUP and a terminal's SIGINT: each is a quit
  // (exit status 0, the window bounds written), whichever of the program's
  // threads the kernel hands it to.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Home home;
    XWatch x;
    Program p = start(home.env());
    ::Window w = x.wait("Connections", p.pid);
    ASSERT_NE(w, 0u) << sig;
    // The program's mark as its icon for the window system, drawn (some
    // pixels opaque), for desktops that do not match it to its entry.
    // (Set right after the window is made: the title can reach the server
    // first, so it is waited for.)
    std::vector<unsigned long> icon = x.waitIcon(w);
    ASSERT_EQ(icon.size(), 2u + 64 * 64) << sig;
    EXPECT_EQ(icon[0], 64u);
    EXPECT_EQ(icon[1], 64u);
    EXPECT_TRUE(std::any_of(icon.begin() + 2, icon.end(), [](unsigned long p) { return ((p >> 24) & 0xff) == 0xff; }));
    EXPECT_TRUE(std::any_of(icon.begin() + 2, icon.end(), [](unsigned long p) { return ((p >> 24) & 0xff) == 0; }));
    // The data folder of a development build.
    EXPECT_TRUE(fs::exists(fs::path(home.dir.Path()) / "data" / "Bexlune Dev" / "bexlune.db"));
    ASSERT_EQ(kill(p.pid, sig), 0);
    EXPECT_EQ(p.wait(), 0) << sig;
    std::ifstream bounds(fs::path(home.dir.Path()) / "state" / "bexlune" / "windows.json");
    std::string text((std::istreambuf_iterator<char>(bounds)), {});
    EXPECT_NE(text.find("\"picker\""), std::string::npos) << sig << ": " << text;
  }
}

// A saved SQLite connection with a query tab, as the last run left it.
store::WorkspaceTab kTab{.Kind = "query", .Title = "Notes", .Text = "SELECT 'kept for tomorrow'"};

TEST(ProgramTest, TheWorkspaceIsKeptThroughEachQuitSignal) {
  BEXLUNE_REQUIRE_DISPLAY();
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Home home;
    fs::path data = fs::path(home.dir.Path()) / "data" / "Bexlune Dev";
    fs::create_directories(data);
    conn::Profile profile = app::testutil::SQLiteProfile(
        testutil::sqliteFile(home.dir.Path() + "/shop.db", "CREATE TABLE t (id INTEGER PRIMARY KEY);"));
    auto ctx = Context::Background();
    {
      auto st = store::Store::Open(ctx, (data / "bexlune.db").string());
      ASSERT_TRUE(st) << st.error().Message();
      ASSERT_TRUE(st->SaveProfile(ctx, profile));
      ASSERT_TRUE(st->SaveWorkspace(ctx, {{.ProfileID = profile.ID, .Active = true, .Tabs = {kTab}}}));
    }
    XWatch x;
    Program p = start(home.env());
    // The main window, restored with the connection and its tab.
    ASSERT_NE(x.wait([&](const std::string& t) { return t.starts_with(profile.Name); }, p.pid), 0u) << sig;
    ASSERT_EQ(kill(p.pid, sig), 0);
    EXPECT_EQ(p.wait(), 0) << sig;
    auto st = store::Store::Open(ctx, (data / "bexlune.db").string());
    ASSERT_TRUE(st) << st.error().Message();
    auto ws = st->Workspace(ctx);
    ASSERT_TRUE(ws) << ws.error().Message();
    ASSERT_EQ(ws->size(), 1u) << sig;
    EXPECT_EQ((*ws)[0].ProfileID, profile.ID);
    ASSERT_EQ((*ws)[0].Tabs.size(), 1u) << sig;
    EXPECT_EQ((*ws)[0].Tabs[0].Text, kTab.Text);
    std::ifstream bounds(fs::path(home.dir.Path()) / "state" / "bexlune" / "windows.json");
    std::string text((std::istreambuf_iterator<char>(bounds)), {});
    EXPECT_NE(text.find("\"main\""), std::string::npos) << sig << ": " << text;
  }
}

// GTK and WebKit come with the first page shown, not with the start; nor
// do the client libraries bound on first use (the databases', SSH's,
// HTTP's, TLS's and the Secret Service's): a connection, a request or a
// secret loads them.
TEST(ProgramTest, TheFirstWindowLoadsNoWebView) {
  BEXLUNE_REQUIRE_DISPLAY();
  Home home;
  XWatch x;
  Program p = start(home.env());
  ASSERT_NE(x.wait("Connections", p.pid), 0u);
  std::ifstream in("/proc/" + std::to_string(p.pid) + "/maps");
  std::string maps((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(maps.empty());
  EXPECT_NE(maps.find("libSDL2"), std::string::npos);
  for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libbexlune-webview"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
#ifdef BEXLUNE_LAZY_LIBRARIES
  for (const char* lib : {"/libpq.so", "/libmariadb.so", "/libssh.so", "/libcurl.so", "/libcpp-httplib.so",
                          "/libssl.so", "/libcrypto.so", "/libsecret-1.so", "/libgio-2.0.so", "/libgobject-2.0.so",
                          "/libgnutls.so", "/libkrb5.so"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
#endif
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  EXPECT_EQ(p.wait(), 0);
}

std::string mapsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A session whose accessibility is off loads nothing of assistive
// technology; switched on while the picker shows, a client of the bus finds
// the picker by name with every focusable object named, reads back what it
// types into the URL field, hears the focus follow Tab, sees Continue
// disabled until there is a URL, and connects through the buttons'
// actions; the main window it opens names every focusable object too.
TEST(ProgramTest, AssistiveTechnologyReadsAndDrivesThePicker) {
  BEXLUNE_REQUIRE_DISPLAY();
  const std::string client = testing::TestData("atspi_client.py");
  testing::AccessibilityBus bus(false);
  BEXLUNE_REQUIRE_A11Y_BUS(bus);
  {
    Home home;
    std::string db = testutil::sqliteFile(home.dir.Path() + "/shop.db", "CREATE TABLE t (id INTEGER PRIMARY KEY);");
    auto env = home.env();
    for (auto& [k, v] : bus.env()) {
      std::erase_if(env, [&](const auto& kv) { return kv.first == k; });
      env.emplace_back(k, v);
    }
    XWatch x;
    Program p = start(env);
    ASSERT_NE(x.wait("Connections", p.pid), 0u);
    std::string maps = mapsOf(p.pid);
    ASSERT_NE(maps.find("libSDL2"), std::string::npos);
    for (const char* lib : {"libatspi", "libatk-bridge", "libatk-1.0", "libbexlune-atspi"})
      EXPECT_EQ(maps.find(lib), std::string::npos) << lib;

    ASSERT_TRUE(bus.Enable());
    auto r = testing::RunCommand({"/usr/bin/python3", client, "tree", "Connections"}, bus.env());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::cout << r.output;
    r = testing::RunCommand(
        {"/usr/bin/python3", client, "picker", "sqlite://" + db},
        bus.env());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::cout << r.output;
    // The main window it opened: every focusable object named, the schema
    // a focusable tree of the one table.
    r = testing::RunCommand({"/usr/bin/python3", client, "tree", "!Connections", "tree:Schema:1"}, bus.env());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::cout << r.output;
    EXPECT_NE(mapsOf(p.pid).find("libbexlune-atspi"), std::string::npos);
    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    EXPECT_EQ(p.wait(), 0);
  }
  EXPECT_TRUE(bus.Stop()) << "a daemon of the session outlived it";
}

TEST(ProgramTest, StoreThatCannotBeOpened) {
  BEXLUNE_REQUIRE_DISPLAY();
  Home home;
  // The data folder's parent is a file: no store can be made there.
  home.dir.WriteFile("data", "not a folder");
  XWatch x;
  Program p = start(home.env());
  ::Window box = x.wait("Bexlune can't open its database", p.pid);
  ASSERT_NE(box, 0u);
  // No window of its own beside the message.
  EXPECT_EQ(x.find("Connections"), 0u);
  x.close(box);
  EXPECT_EQ(p.wait(), 1);
}

}  // namespace
}  // namespace bexlune::ui::shell
