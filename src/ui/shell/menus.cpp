// The menu bar: one fixed definition that every window can draw and whose
// keys work in every window; its items act on the main window (most do
// nothing while it is closed), open the picker and the settings window,
// close windows or quit.

#include "app/app.h"
#include "app/tabledata/export.h"
#include "app/diagnostics/logexport.h"
#include "ui/shell/shell.h"

namespace bexlune::ui::shell {

using mainwin::MenuBarDef;
using mainwin::MenuEntry;

namespace {

// Only the type is set, so a separator has no ID, label or handler and cannot be looked up by ID.
MenuEntry separator() { return MenuEntry{.Type = "separator"}; }

}  // namespace

// Wraps an action on the main window as a click handler. main_ is tested when the item is clicked,
// not when the menu is built, so one handler stays valid while the main window closes and opens
// again. The redraw comes after the action so that the new frame shows its result; actions passed
// in here need not redraw themselves.
MenuEntry::Click_t Shell::onMain(std::function<void()> action) {
  return [this, action = std::move(action)](MenuEntry&, void*) {
    if (!main_) return;
    action();
    main_->Redraw();
  };
}

// Builds the handler shared by Quick Open (commands false) and Command Palette (commands true). It
// does not use onMain because it must also look at which window the click belongs to.
MenuEntry::Click_t Shell::onPalette(bool commands) {
  return [this, commands](MenuEntry&, void* chosen) {
    platform::Window* w = windows_.front(static_cast<platform::Window*>(chosen));
    // With a settings window resolved as w, w differs from main_ and the click is dropped, so the
    // palette does not open in a window the user is not working in. A null w counts as the main
    // window.
    if (!main_ || (w && w != main_)) return;
    mainView_.OpenPalette(commands);
    main_->Redraw();
  };
}

// Returns a build function that runs the given one and then handles the menu's keys in the same
// frame. field is the address of the caller's window pointer, read anew on each frame, so the
// wrapper can be made before the window exists. The variable it points to must outlive the
// returned function. Handlers are run through windows_.Update rather than called directly.
platform::BuildFn Shell::withMenuKeys(platform::BuildFn build, platform::Window** field) {
  return [this, build = std::move(build), field](platform::Frame& f) {
    platform::Element e = build(f);
    // After the window's own keys: what it takes stays its own.
    mainwin::MenuKeys(
        f, menu_, *field, [this](std::function<void()> fn) { windows_.Update(std::move(fn)); }, true);
    return e;
  };
}

// Closes the smallest thing that fits. A window other than the main one is closed whole; in the
// main window a tab goes first, and the window itself is asked to close only when no tab is left
// to close. With no window resolved and no main window, nothing happens.
void Shell::closeTab(platform::Window* chosen) {
  platform::Window* w = windows_.front(chosen);
  if (w && w != main_) {
    CloseRequest(w);
    return;
  }
  if (!main_) return;
  // App() can be null, and then the tab question is skipped and the request goes on to close the
  // window.
  if (model_->App() && mainView_.HasTabToClose()) {
    mainView_.Run("close-tab");
    main_->Redraw();
    return;
  }
  CloseRequest(main_);
}

// Builds the whole definition by value. Labels and the Debug Pane's first tick are read once,
// here, while Click and Enabled are callbacks that look at the shell's state when they are called.
// They capture this, so the Shell must outlive each copy of the menu.
MenuBarDef Shell::menuItems() {
  // The lambda keeps the bare pointer id, not a copy of the text, so pass string literals or other
  // text that lives as long as the menu.
  auto run = [this](const char* id) { return onMain([this, id] { mainView_.Run(id); }); };
  auto mainOpen = [this] { return main_ != nullptr; };
  // One ID serves both as the entry's name in the menu and as the command given to mainView_.Run,
  // so renaming one here means renaming the command too.
  auto item = [&](const char* id, const char* label, const char* acc) {
    return MenuEntry{.ID = id, .Label = label, .Accelerator = acc, .Click = run(id), .Enabled = mainOpen};
  };
  app::App* a = model_->App();
  bool debugOn = mainView_.DebugOpen();
  (void)a;

  MenuBarDef m;
  m.push_back({.Role = "appMenu"});
  // Open Connection, Settings and Quit bypass onMain and set no Enabled callback, because they
  // must work with no main window open.
  m.push_back({.Label = "File",
               .Submenu = {
                   item("new-query", "New Query Tab", "CmdOrCtrl+T"),
                   {.ID = "open-connection", .Label = "Open Connection…", .Accelerator = "CmdOrCtrl+O",
                    .Click = [this](MenuEntry&, void*) { OpenPicker(); }},
                   {.ID = "quick-open", .Label = "Quick Open…", .Accelerator = "CmdOrCtrl+P", .Click = onPalette(false),
                    .Enabled = mainOpen},
                   {.ID = "command-palette", .Label = "Command Palette…", .Accelerator = "CmdOrCtrl+Shift+P",
                    .Click = onPalette(true), .Enabled = mainOpen},
                   separator(),
                   item("review-changes", "Review Changes…", "CmdOrCtrl+S"),
                   separator(),
                   {.Label = "Export Query Log",
                    .Submenu = {{.Label = "As SQL…",
                                 .Click = onMain([this] { mainView_.ExportLog(app::LogFormat::SQL); }),
                                 .Enabled = mainOpen},
                                {.Label = "As JSONL…",
                                 .Click = onMain([this] { mainView_.ExportLog(app::LogFormat::JSONLines); }),
                                 .Enabled = mainOpen}}},
                   separator(),
                   {.ID = "close-tab", .Label = "Close Tab", .Accelerator = "CmdOrCtrl+W",
                    .Click = [this](MenuEntry&, void* w) { closeTab(static_cast<platform::Window*>(w)); }},
                   {.Label = "Close Window", .Role = "close", .Accelerator = "CmdOrCtrl+Shift+W",
                    .Click =
                        [this](MenuEntry&, void* w) {
                          // Unlike closeTab, this closes the resolved window even if it is the
                          // main one with tabs still open.
                          if (platform::Window* f = windows_.front(static_cast<platform::Window*>(w))) CloseRequest(f);
                        }},
                   {.ID = "settings", .Label = "Settings…", .Accelerator = "CmdOrCtrl+,",
                    .Click = [this](MenuEntry&, void*) { openSettings(""); }},
                   separator(),
                   // The application menu's Quit, where Linux programs keep it.
                   {.ID = "quit", .Label = "Quit", .Accelerator = "CmdOrCtrl+Q",
                    .Click = [this](MenuEntry&, void*) { RequestQuit(false); }},
               }});
  m.push_back({.Role = "editMenu"});
  // Starts from item() for the ID, label, key and Enabled, then replaces Click, since a checkbox
  // must also write its own tick back.
  MenuEntry debug = item("debug-pane", "Debug Pane", "CmdOrCtrl+J");
  debug.Type = "checkbox";
  debug.Checked = debugOn;
  debug.Click = [this](MenuEntry& self, void*) {
    if (!main_) {
      // Without a main window there is no pane to show, so the tick is cleared.
      self.Checked = false;
      return;
    }
    mainView_.Run("debug-pane");
    // The tick is read back from the view instead of being flipped, so it stays right if the
    // command leaves the pane as it was.
    self.Checked = mainView_.DebugOpen();
    main_->Redraw();
  };
  MenuEntry log = item("query-log", "Query Log", "CmdOrCtrl+Shift+L");
  log.Click = [this](MenuEntry&, void*) {
    if (!main_) return;
    mainView_.Run("query-log");
    // This command also refreshes the Debug Pane's tick. The entry is found by ID in menu_ because
    // the local debug is only a source for the copy in the menu and is gone by the time of a
    // click.
    if (MenuEntry* d = mainwin::findItem(menu_, "debug-pane")) d->Checked = mainView_.DebugOpen();
    main_->Redraw();
  };
  MenuEntry ai = item("assistant", "Assistant", "CmdOrCtrl+Shift+A");
  ai.Type = "checkbox";
  ai.Click = [this](MenuEntry& self, void*) {
    if (!main_) {
      self.Checked = false;
      return;
    }
    // Calls the toggle directly rather than Run with the entry's ID, then takes the tick from the
    // view as the Debug Pane does.
    mainView_.ToggleAssistant();
    self.Checked = mainView_.AssistantOpen();
    main_->Redraw();
  };
  // debug, log and ai are copied into this list, so changes to them must be made above it.
  m.push_back({.Label = "View",
               .Submenu = {
                   {.Label = "Show Previous Tab", .Accelerator = "CmdOrCtrl+Shift+[",
                    .Click = onMain([this] {
                      // The step is relative: -1 goes to the previous tab and 1 to the next. The
                      // main window can be open while App() is null, hence the second check inside
                      // onMain.
                      if (app::App* a = model_->App()) a->NextTab(-1);
                    }),
                    .Enabled = mainOpen},
                   {.Label = "Show Next Tab", .Accelerator = "CmdOrCtrl+Shift+]",
                    .Click = onMain([this] {
                      if (app::App* a = model_->App()) a->NextTab(1);
                    }),
                    .Enabled = mainOpen},
                   separator(),
                   item("reload-rows", "Reload Rows", "CmdOrCtrl+R"),
                   item("refresh-schema", "Refresh Schema", "CmdOrCtrl+Shift+R"),
                   separator(),
                   item("filter-rows", "Filter Rows", "CmdOrCtrl+Shift+F"),
                   item("show-detail", "Show Cell Detail", "CmdOrCtrl+Shift+I"),
                   separator(),
                   debug,
                   log,
                   ai,
                   item("assistant-tab", "Assistant in a Tab", ""),
                   separator(),
                   {.Role = "togglefullscreen"},
               }});
  // Most entries here have no ID and call mainView_ directly, so findItem cannot reach them by ID.
  // The two "as" submenus carry no Enabled of their own; each leaf has it instead.
  m.push_back({.Label = "Table",
               .Submenu = {
                   item("show-data", "Show Data", "CmdOrCtrl+1"),
                   item("show-structure", "Show Structure", "CmdOrCtrl+2"),
                   separator(),
                   {.Label = "Add Row", .Accelerator = "CmdOrCtrl+Shift+N",
                    .Click = onMain([this] { mainView_.AddRow(); }), .Enabled = mainOpen},
                   {.Label = "Duplicate Rows", .Click = onMain([this] { mainView_.DuplicateRows(); }),
                    .Enabled = mainOpen},
                   separator(),
                   {.Label = "Count Rows", .Click = onMain([this] { mainView_.CountRows(); }), .Enabled = mainOpen},
                   {.Label = "Save Loaded Rows as",
                    .Submenu =
                        {
                            {.Label = "CSV…", .Click = onMain([this] { mainView_.SaveTableRows(app::FormatCSV); }),
                             .Enabled = mainOpen},
                            {.Label = "JSON…", .Click = onMain([this] { mainView_.SaveTableRows(app::FormatJSON); }),
                             .Enabled = mainOpen},
                        }},
                   separator(),
                   {.Label = "Filter by Cell Value", .Click = onMain([this] { mainView_.FilterByCell(false); }),
                    .Enabled = mainOpen},
                   {.Label = "Exclude Cell Value", .Click = onMain([this] { mainView_.FilterByCell(true); }),
                    .Enabled = mainOpen},
                   separator(),
                   {.Label = "Copy Selection as",
                    .Submenu =
                        {
                            {.Label = "CSV", .Click = onMain([this] { mainView_.CopyAsCSV(); }), .Enabled = mainOpen},
                            {.Label = "JSON", .Click = onMain([this] { mainView_.CopyAsJSON(); }), .Enabled = mainOpen},
                            {.Label = "INSERT Statements", .Click = onMain([this] { mainView_.CopyAsInsert(); }),
                             .Enabled = mainOpen},
                            {.Label = "UPDATE Statements", .Click = onMain([this] { mainView_.CopyAsUpdate(); }),
                             .Enabled = mainOpen},
                        }},
                   separator(),
                   {.Label = "Rename Table…", .Click = onMain([this] { mainView_.RenameTable(); }),
                    .Enabled = mainOpen},
                   {.Label = "Truncate Table", .Click = onMain([this] { mainView_.TruncateTable(); }),
                    .Enabled = mainOpen},
                   {.Label = "Drop Table", .Click = onMain([this] { mainView_.DropTable(); }), .Enabled = mainOpen},
               }});
  m.push_back({.Label = "Query",
               .Submenu = {
                   item("run-statement", "Run Statement", ""),
                   item("run-all", "Run All", ""),
                   item("explain-statement", "Explain Statement", ""),
                   separator(),
                   item("cancel-statement", "Cancel Running Statement", "CmdOrCtrl+."),
               }});
  m.push_back({.Role = "windowMenu"});
  // Read once per build, so a later change in the update state shows only after the menu is built
  // again. Its entry is always disabled and has no Click: it only displays text.
  UpdateItem up = updateItem();
  m.push_back({.Label = "Help",
               .Submenu = {
                   {.ID = "keyboard-shortcuts", .Label = "Keyboard Shortcuts", .Accelerator = "CmdOrCtrl+Shift+/",
                    .Click = [this](MenuEntry&, void*) { openSettings("shortcuts"); }},
                   {.Label = up.Label, .Enabled = [] { return false; }},
               }});
  return m;
}

}  // namespace bexlune::ui::shell
