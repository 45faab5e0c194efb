// The shell's decisions as tables: the quit state, the close of the main
// window, the question texts, the hit-test map of a window without a
// system title bar, where a window opens, the program's name, the theme
// mapping, and the file-dialog service behind its test seam.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/hub/poster.h"
#include "ui/shell/filedialog.h"
#include "ui/shell/options.h"
#include "ui/shell/quit.h"

namespace bexlune::ui::shell {
namespace {

using platform::Rect;
using platform::Vec2;

TEST(QuitTest, StateTable) {
  const std::vector<PendingConn> tx = {{"orders", 0, true, false, 3}};
  const std::vector<PendingConn> staged = {{"orders", 1, false, false, 0}};
  struct Case {
    const char* name;
    bool mainOpen, sessionEnding, answered;
    std::vector<PendingConn> work;
    QuitStep want;
  };
  const Case cases[] = {
      {"open transaction, main window open: held", true, false, false, tx, QuitStep::Held},
      {"staged changes, main window open: held", true, false, false, staged, QuitStep::Held},
      {"nothing to lose", true, false, false, {}, QuitStep::GoAhead},
      {"main window closed", false, false, false, tx, QuitStep::GoAhead},
      {"session ending (log-out, shutdown) is never held", true, true, false, tx, QuitStep::GoAhead},
      {"session ending with staged changes is never held", true, true, false, staged, QuitStep::GoAhead},
      {"answered the question already", true, false, true, staged, QuitStep::GoAhead},
  };
  for (const Case& c : cases) {
    QuitState s;
    s.quitAnswered = c.answered;
    EXPECT_EQ(beforeQuit(s, c.mainOpen, c.sessionEnding, c.work), c.want) << c.name;
    EXPECT_EQ(s.quitting, c.want == QuitStep::GoAhead) << c.name;
  }
}

TEST(QuitTest, WorkAQuitWouldLose) {
  // Staged changes, active transactions and a commit on its way; a failed
  // transaction alone holds nothing more.
  const std::vector<PendingConn> pending = {{"a", 2, false, false, 0},
                                            {"b", 0, true, false, 1},
                                            {"c", 0, true, true, 0},
                                            {"d", 1, true, true, 0},
                                            {"e", 0, false, false, 0, true}};
  EXPECT_EQ(quitWork(pending), (std::vector<PendingConn>{pending[0], pending[1], pending[3], pending[4]}));
}

TEST(QuitTest, CancelClearsTheAnswer) {
  const std::vector<PendingConn> one = {{"orders", 0, true, false, 0}};
  QuitState s;
  ASSERT_EQ(beforeQuit(s, true, false, one), QuitStep::Held);
  quitConfirmed(s);
  ASSERT_EQ(beforeQuit(s, true, false, one), QuitStep::GoAhead);
  // The quit did not complete: the next one asks again.
  quitCancelled(s);
  EXPECT_FALSE(s.quitting);
  EXPECT_FALSE(s.quitAnswered);
  EXPECT_EQ(beforeQuit(s, true, false, one), QuitStep::Held);
}

TEST(QuitTest, MainWindowCloseHeld) {
  struct Case {
    const char* name;
    bool quitting;
    std::vector<PendingConn> pending;
    bool want;
  };
  const Case cases[] = {
      {"nothing pending closes", false, {}, false},
      {"staged changes hold", false, {{"orders", 2, false, false, 0}}, true},
      {"an open transaction holds", false, {{"orders", 0, true, false, 1}}, true},
      {"a failed transaction holds", false, {{"orders", 0, true, true, 0}}, true},
      {"while quitting nothing holds", true, {{"orders", 2, true, false, 1}}, false},
  };
  for (const Case& c : cases) {
    QuitState s;
    s.quitting = c.quitting;
    EXPECT_EQ(closeHeld(s, c.pending), c.want) << c.name;
  }
}

TEST(QuitTest, Texts) {
  struct Case {
    std::vector<PendingConn> work;
    const char* title;
    const char* message;
    const char* action;
  };
  const Case cases[] = {
      // Open transactions alone.
      {{{"orders", 0, true, false, 3}},
       "Quit and roll back the transaction on orders?",
       "The transaction open on orders holds 3 writes. Quitting closes the connection, and the server rolls it "
       "back: nothing in it reaches orders.",
       "Roll back and quit"},
      {{{"orders", 0, true, false, 0}},
       "Quit and roll back the transaction on orders?",
       "Quitting closes the connection, and the server rolls back the transaction open on orders.",
       "Roll back and quit"},
      {{{"A", 0, true, false, 1}, {"B", 0, true, false, 0}},
       "Quit and roll back 2 open transactions?",
       "Transactions are open on A (1 write) and B (no writes). Quitting closes the connections, and the servers "
       "roll them back: nothing in them reaches the databases.",
       "Roll back and quit"},
      {{{"A", 0, true, false, 2}, {"B", 0, true, false, 1}, {"C", 0, true, false, 0}},
       "Quit and roll back 3 open transactions?",
       "Transactions are open on A (2 writes), B (1 write) and C (no writes). Quitting closes the connections, and "
       "the servers roll them back: nothing in them reaches the databases.",
       "Roll back and quit"},
      // Staged changes, named as the close question names them.
      {{{"orders", 1, false, false, 0}},
       "Quit and discard 1 staged change on orders?",
       "Quitting closes every connection. Work not yet committed is lost: orders (1 staged change).",
       "Discard and quit"},
      {{{"orders", 1, true, false, 2}},
       "Quit and roll back the transaction on orders and discard 1 staged change?",
       "Quitting closes every connection. Work not yet committed is lost: orders (1 staged change and an open "
       "transaction with 2 writes). Open transactions are rolled back.",
       "Discard and quit"},
      {{{"orders", 0, true, false, 0}, {"shop", 3, false, false, 0}, {"crm", 0, true, false, 1}},
       "Quit and roll back 2 open transactions and discard 3 staged changes?",
       "Quitting closes every connection. Work not yet committed is lost: orders (an open transaction), shop "
       "(3 staged changes) and crm (an open transaction with 1 write). Open transactions are rolled back.",
       "Discard and quit"},
      {{{"orders", 1, false, false, 0}, {"shop", 2, false, false, 0}},
       "Quit and discard 3 staged changes?",
       "Quitting closes every connection. Work not yet committed is lost: orders (1 staged change) and shop (2 "
       "staged changes).",
       "Discard and quit"},
      // A COMMIT on its way: said after the rest, never as a roll-back.
      {{{"orders", 1, false, false, 0, true}},
       "Quit and discard 1 staged change on orders?",
       "Quitting closes every connection. Work not yet committed is lost: orders (1 staged change). A commit is on "
       "its way to orders: it may still be written.",
       "Discard and quit"},
      {{{"orders", 0, true, false, 2, true}},
       "Quit while a commit is on its way?",
       "A commit is on its way to orders: it may still be written. Quitting does not call it back.",
       "Quit"},
      {{{"orders", 0, false, false, 0, true}, {"shop", 0, true, false, 1}},
       "Quit and roll back the transaction on shop?",
       "The transaction open on shop holds 1 write. Quitting closes the connection, and the server rolls it back: "
       "nothing in it reaches shop. A commit is on its way to orders: it may still be written.",
       "Roll back and quit"},
  };
  for (const Case& c : cases) {
    auto [title, message] = quitText(c.work);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(quitAction(c.work), c.action) << c.title;
  }
}

TEST(QuitTest, CloseNamesEveryConnectionItDisconnects) {
  struct Case {
    std::vector<PendingConn> pending;
    std::vector<std::string> connections;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {{{"orders", 2, true, false, 1}, {"shop", 0, true, true, 0}},
       {"orders", "shop", "crm"},
       "Close the window and disconnect 3 connections?",
       "Closing the window disconnects orders, shop and crm. Work not yet committed is lost: orders (2 staged "
       "changes and an open transaction with 1 write) and shop (a failed transaction). Open transactions are rolled "
       "back."},
      {{{"orders", 1, false, false, 0}},
       {"orders"},
       "Close the window and disconnect orders?",
       "Closing the window disconnects orders. Work not yet committed is lost: orders (1 staged change)."},
      {{{"shop", 1, false, false, 0}},
       {"orders", "shop"},
       "Close the window and disconnect 2 connections?",
       "Closing the window disconnects orders and shop. Work not yet committed is lost: shop (1 staged change)."},
      {{{"orders", 0, false, false, 0, true}},
       {"orders", "shop"},
       "Close the window and disconnect 2 connections?",
       "Closing the window disconnects orders and shop. A commit is on its way to orders: it may still be written."},
  };
  for (const Case& c : cases) {
    auto [title, message] = closeText(c.pending, c.connections);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(message, c.message);
  }
}

TEST(HitTestTest, Map) {
  const Vec2 size{1000, 700};
  const std::vector<Rect> noDrag = {Rect{862, 0, 138, 48}};
  struct Case {
    Vec2 p;
    bool maximized;
    HitArea want;
  };
  const Case cases[] = {
      {{2, 2}, false, HitArea::ResizeTopLeft},
      {{10, 2}, false, HitArea::ResizeTopLeft},  // within the corner's reach along the top
      {{500, 2}, false, HitArea::ResizeTop},
      {{998, 2}, false, HitArea::ResizeTopRight},
      {{998, 350}, false, HitArea::ResizeRight},
      {{998, 698}, false, HitArea::ResizeBottomRight},
      {{500, 698}, false, HitArea::ResizeBottom},
      {{2, 698}, false, HitArea::ResizeBottomLeft},
      {{2, 350}, false, HitArea::ResizeLeft},
      {{500, 24}, false, HitArea::Drag},
      {{900, 24}, false, HitArea::Normal},  // the window buttons
      {{500, 48}, false, HitArea::Normal},  // below the bar
      {{500, 400}, false, HitArea::Normal},
      {{500, 2}, true, HitArea::Drag},  // maximised: no resize edges
      {{2, 350}, true, HitArea::Normal},
      {{-1, 10}, false, HitArea::Normal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hitTestMap(c.p, size, c.maximized, 48, noDrag), c.want) << c.p.X << "," << c.p.Y << " max " << c.maximized;
  }
}

TEST(PlaceWindowTest, Table) {
  const std::vector<WindowBounds> screens = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
  struct Case {
    const char* name;
    std::optional<WindowBounds> saved;
    int x, y, w, h;
    bool maximized;
  };
  const int C = platform::WindowCentered;
  const Case cases[] = {
      {"nothing saved: the default, centred", std::nullopt, C, C, 1120, 760, false},
      {"saved and visible", WindowBounds{100, 50, 1000, 600}, 100, 50, 1000, 600, false},
      {"on the second screen", WindowBounds{1400, 100, 1200, 900, true}, 1400, 100, 1200, 900, true},
      {"grown to the minimum size", WindowBounds{10, 10, 400, 300}, 10, 10, 960, 560, false},
      {"off every screen: the default", WindowBounds{5000, 3000, 1000, 600}, C, C, 1120, 760, false},
      {"only its bottom on a screen: the default", WindowBounds{100, -700, 1000, 720}, C, C, 1120, 760, false},
      {"an empty record: the default", WindowBounds{0, 0, 0, 0}, C, C, 1120, 760, false},
  };
  for (const Case& c : cases) {
    auto o = placeWindow(pickerOptions(), c.saved, screens);
    EXPECT_EQ(o.X, c.x) << c.name;
    EXPECT_EQ(o.Y, c.y) << c.name;
    EXPECT_EQ(o.Width, c.w) << c.name;
    EXPECT_EQ(o.Height, c.h) << c.name;
    EXPECT_EQ(o.Maximized, c.maximized) << c.name;
  }
}

TEST(BoundsFileTest, KeptPerKey) {
  auto dir = std::filesystem::temp_directory_path() / ("bexlune-bounds-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  BoundsFile f(dir / "bexlune" / "windows.json");
  EXPECT_FALSE(f.Get("main"));
  f.Put("main", WindowBounds{10, 20, 1300, 900, true});
  f.Put("picker", WindowBounds{30, 40, 1000, 700});
  BoundsFile again(dir / "bexlune" / "windows.json");
  EXPECT_EQ(again.Get("main"), (WindowBounds{10, 20, 1300, 900, true}));
  EXPECT_EQ(again.Get("picker"), (WindowBounds{30, 40, 1000, 700}));
  // A damaged file is as good as none.
  std::ofstream(dir / "bexlune" / "windows.json") << "{not json";
  EXPECT_FALSE(again.Get("main"));
  std::filesystem::remove_all(dir);
}

TEST(OptionsTest, WindowSets) {
  auto p = pickerOptions(), m = mainOptions("orders", false), s = settingsOptions();
  EXPECT_EQ(std::tie(p.Id, p.Title, p.Width, p.Height, p.MinWidth, p.MinHeight, p.Borderless),
            std::make_tuple(std::string("picker"), std::string("Connections"), 1120, 760, 960, 560, false));
  EXPECT_EQ(std::tie(m.Id, m.Title, m.Width, m.Height, m.MinWidth, m.MinHeight, m.Borderless),
            std::make_tuple(std::string("main"), std::string("orders"), 1240, 860, 720, 480, true));
  EXPECT_FALSE(mainOptions("orders", true).Borderless);
  EXPECT_EQ(std::tie(s.Id, s.Title, s.Width, s.Height, s.MinWidth, s.MinHeight, s.Borderless),
            std::make_tuple(std::string("settings"), std::string("Settings"), 880, 580, 760, 480, false));
}

TEST(OptionsTest, DevName) {
  struct Case {
    bool packaged;
    const char* release;
    const char* env;
    const char* want;
  };
  const Case cases[] = {
      {true, "", "", "Bexlune"},
      {false, "", "", "Bexlune Dev"},
      {false, "", "development", "Bexlune Dev"},
      {false, "1", "", "Bexlune"},
      {false, "", "production", "Bexlune"},
      {false, "0", "staging", "Bexlune Dev"},
  };
  for (const Case& c : cases) EXPECT_EQ(devName(c.packaged, c.release, c.env), c.want) << c.release << "/" << c.env;
}

TEST(OptionsTest, PackagedExecutable) {
  // A program installed by `make install` to a prefix of the user's: its
  // runner lies under the prefix's libexec folder.
  namespace fs = std::filesystem;
  fs::path prefix = fs::path(::testing::TempDir()) / ("prefix-" + std::to_string(::getpid()));
  fs::remove_all(prefix);
  fs::create_directories(prefix / "libexec" / "bexlune");
  std::ofstream(prefix / "libexec" / "bexlune" / "bexlune-jsrun") << "";
  ShippedLayout layout;
  layout.Libexec = "../libexec/bexlune";
  struct Case {
    fs::path exe;
    bool want;
  };
  const Case cases[] = {
      {"/usr/bin/bexlune", true},
      {"/usr/local/bin/bexlune", true},
      {"/opt/bexlune/bin/bexlune", true},
      {prefix / "bin" / "bexlune", true},
      {"/home/ann/src/bexlune/build/release/src/cmd/bexlune/bexlune", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(packagedExecutable(c.exe, layout), c.want) << c.exe;
  fs::remove_all(prefix);
}

TEST(OptionsTest, ApplyTheme) {
  using platform::ThemeSource;
  const std::pair<const char*, ThemeSource> cases[] = {
      {"dark", ThemeSource::Dark}, {"light", ThemeSource::Light}, {"", ThemeSource::System},
      {"system", ThemeSource::System}, {"Dark", ThemeSource::System}, {"blue", ThemeSource::System}};
  for (auto [mode, want] : cases) EXPECT_EQ(applyTheme(mode), want) << mode;
}

TEST(OptionsTest, UpdateItemNeedsNoNetwork) {
  UpdateItem u = updateItem();
  EXPECT_FALSE(u.Label.empty());
  EXPECT_NE(u.Detail.find("system's packages"), std::string::npos);
}

TEST(FileDialogTest, ZenityArguments) {
  FileRequest save{true, "Export the query log", "log.sql", "/home/me/My Files", {{"SQL scripts", {"*.sql"}}}};
  EXPECT_EQ(zenityArgs(save), (std::vector<std::string>{"--file-selection", "--title=Export the query log", "--save",
                                                         "--confirm-overwrite", "--filename=/home/me/My Files/log.sql",
                                                         "--file-filter=SQL scripts | *.sql",
                                                         "--file-filter=All files | *"}));
  // Text that looks like an option stays one argument's value.
  FileRequest open{false, "--help; rm -rf ~", "", "", {}};
  EXPECT_EQ(zenityArgs(open), (std::vector<std::string>{"--file-selection", "--title=--help; rm -rf ~"}));
}

TEST(FileDialogTest, AnswerComesThroughThePoster) {
  app::QueuePoster poster;
  std::atomic<int> asked{0};
  FileDialogs dialogs(poster, [&](const Context&, const FileRequest& r) {
    asked++;
    return r.Save ? FileAnswer{"/tmp/out.csv", std::nullopt} : FileAnswer{};
  });
  std::vector<FileAnswer> answers;
  dialogs.Choose(FileRequest{true, "Save rows", "rows.csv"}, [&](FileAnswer a) { answers.push_back(a); });
  dialogs.Choose(FileRequest{false, "Open"}, [&](FileAnswer a) { answers.push_back(a); });
  ASSERT_TRUE(poster.RunUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(asked.load(), 2);
  int paths = 0, cancelled = 0;
  for (auto& a : answers) {
    if (a.Path == "/tmp/out.csv") paths++;
    if (a.Cancelled()) cancelled++;
  }
  EXPECT_EQ(paths, 1);
  EXPECT_EQ(cancelled, 1);
}

TEST(FileDialogTest, NoZenityIsAnError) {
  const char* old = std::getenv("PATH");
  std::string keep = old ? old : "";
  setenv("PATH", "/nonexistent", 1);
  FileAnswer a = zenityChoose(Context::Background(), FileRequest{false, "Open"});
  setenv("PATH", keep.c_str(), 1);
  ASSERT_TRUE(a.Err);
  EXPECT_EQ(a.Err->Message(), "no file dialog is available: install zenity");
}

}  // namespace
}  // namespace bexlune::ui::shell
