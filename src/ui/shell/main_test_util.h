#pragma once
// The main window for real inside the shell over the real application
// model, for window tests: a shell on a host of its own that connects
// from the picker, turns its loop until something holds, presses by
// label and saves screenshots in both themes.

#include <SDL.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_test_util.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_test_util.h"

namespace bexlune::ui::shell::testutil {

using namespace std::chrono_literals;
using platform::Event;
using platform::Key;
using platform::Mods;
using platform::Role;
using platform::ThemeSource;
using platform::Window;

// A shell over the real model, its store and scratch files in a folder.
struct Main : RealShellParts {
  Model* model = nullptr;

  Main() { start(); }
  // A new start over the same store and window bounds, after a quit.
  void restart() {
    shell.reset();
    host.reset();
    start();
  }
  void start() {
    ShellOptions o;
    o.WatchSignals = false;
    build(o, [&](std::unique_ptr<Model> m) {
      model = m.get();
      return m;
    });
  }
  app::App& app() { return *model->App(); }
  Window* win() { return shell->main(); }

  // Turns the loop until pred holds; the bound only guards a broken test.
  bool until(const std::function<bool()>& pred) {
    for (int i = 0; i < 3000; i++) {
      if (pred()) return true;
      host->Turn(20ms);
    }
    return pred();
  }
  void settle() {
    for (int i = 0; i < 10; i++) host->Turn(0ms);
  }
  void press(std::string_view label, Role role = Role::None) {
    ASSERT_TRUE(win()->Press(label, role)) << label;
    settle();
  }
  // The rail's overflow button ("N more connections"), and a connection's
  // entry in its menu (its name, " · " and its database); none when not shown.
  const platform::AccessNode* railMore() {
    for (const auto& n : win()->Accessibility())
      if (n.Role == Role::Button && (n.Label == "1 more connection" || n.Label.ends_with(" more connections")))
        return &n;
    return nullptr;
  }
  const platform::AccessNode* railItem(const std::string& name) {
    for (const auto& n : win()->Accessibility())
      if (n.Role == Role::MenuItem && n.Label.starts_with(name + " \u00b7 ")) return &n;
    return nullptr;
  }
  // Makes a connection active from the rail: by its chip, or by its entry
  // in the overflow menu when its chip did not fit.
  void pickInRail(const std::string& name) {
    if (win()->Find(name, Role::Button)) return press(name, Role::Button);
    const platform::AccessNode* more = railMore();
    ASSERT_NE(more, nullptr) << name << " has no chip and the rail no overflow button";
    press(std::string(more->Label), Role::Button);
    const platform::AccessNode* item = railItem(name);
    ASSERT_NE(item, nullptr) << name << " is not in the rail's overflow menu";
    press(std::string(item->Label), Role::MenuItem);
  }
  void key(Window* w, Key k, Mods m) {
    w->Inject(Event::KeyPress(k, m));
    settle();
  }
  void rightClick(std::string_view label, Role role = Role::None) {
    const auto* n = win()->Find(label, role);
    ASSERT_NE(n, nullptr) << label << " among " << labels();
    auto c = n->Bounds.Center();
    win()->Inject(Event::Move(c.X, c.Y));
    win()->Inject(Event::Down(c.X, c.Y, 1));
    win()->Inject(Event::Up(c.X, c.Y, 1));
    settle();
  }
  std::string labels() {
    std::string out;
    for (const auto& n : win()->Accessibility())
      if (n.Role == Role::Button) out += "[" + n.Label + "] ";
    return out;
  }
  void shot(const std::string& name) {
    for (auto [source, suffix] : {std::pair{ThemeSource::Light, "light"}, std::pair{ThemeSource::Dark, "dark"}}) {
      host->SetThemeSource(source);
      settle();
      ASSERT_TRUE(win()->Draw("main_" + name + "_" + suffix + ".png"));
    }
    host->SetThemeSource(ThemeSource::Light);
    settle();
  }
  // The window at its narrowest with the assistant beside the work, in
  // both themes, and again at device scale 2; then as it was.
  void narrowShots(const std::string& name) {
    SDL_Window* sw = SDL_GetWindowFromID(win()->SystemId());
    ASSERT_NE(sw, nullptr);
    int w0 = 0, h0 = 0;
    SDL_GetWindowSize(sw, &w0, &h0);
    bool had = shell->mainView().AssistantOpen();
    if (!had) shell->mainView().ToggleAssistant();
    SDL_SetWindowSize(sw, 720, h0);
    win()->Redraw();
    settle();
    host->Settle(*win());
    shot(name + "_narrow");
    host->SetDeviceScale(2);
    win()->Redraw();
    settle();
    host->Settle(*win());
    shot(name + "_x2");
    host->SetDeviceScale(1);
    if (!had) shell->mainView().ToggleAssistant();
    SDL_SetWindowSize(sw, w0, h0);
    win()->Redraw();
    settle();
    host->Settle(*win());
    int w1 = 0, h1 = 0;
    SDL_GetWindowSize(sw, &w1, &h1);
    EXPECT_EQ(w1, w0) << "the window is as wide as before the round trip";
    EXPECT_EQ(h1, h0);
  }
  // Saves the profile (the assistant keeps chats and rules for saved
  // connections only), after the App's own start-up writes so that they
  // cannot outrun it, then connects as connect does.
  std::shared_ptr<app::OpenConn> connectSaved(const conn::Profile& p) {
    app().WaitRegistered();
    auto saved = app().Store().SaveProfile(Context::Background(), p);
    EXPECT_TRUE(saved) << saved.error().Message();
    if (!saved) return nullptr;
    return connect(p);
  }
  // Starts on the picker, connects, and waits for the main window and the catalog.
  std::shared_ptr<app::OpenConn> connect(const conn::Profile& p) {
    EXPECT_TRUE(shell->Start());
    EXPECT_TRUE(until([&] { return shell->picker() != nullptr; }));
    auto c = app::testutil::Connect(app(), p);
    if (!c) return nullptr;
    shell->connected(c);
    EXPECT_NE(win(), nullptr);
    auto oc = app().ActiveConn();
    EXPECT_TRUE(until([&] { return oc->schema != nullptr || oc->schemaErr; }));
    EXPECT_TRUE(oc->schema) << (oc->schemaErr ? oc->schemaErr->Message() : "");
    host->Settle(*win());
    settle();
    return oc;
  }
  void quit() {
    shell->RequestQuit(true);
    ASSERT_TRUE(until([&] { return shell->Finished(); }));
  }
};

// Runs SQL on a connection of its own (set-up and clean-up of a test).
inline void exec(const conn::Profile& p, const std::string& sql) {
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, p);
  ASSERT_TRUE(c);
  auto r = c->Work()->Exec(Context::Background(), {.SQL = sql, .Source = querylog::Source::Internal});
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Message());
  (void)c->Close();  // clean-up: a failed close does not change what the test checked
}

// A SQLite file at path made by sql; the path.
inline std::string sqliteFile(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return path;
}

inline ::testing::AssertionResult hasCell(Window* w, std::string_view text) {
  std::string seen;
  for (const auto& n : w->Accessibility()) {
    if (n.Role != Role::GridCell) continue;
    if (n.Label == text) return ::testing::AssertionSuccess();
    seen += "[" + n.Label + "] ";
  }
  return ::testing::AssertionFailure() << "no cell " << text << " among " << seen;
}

}  // namespace bexlune::ui::shell::testutil
