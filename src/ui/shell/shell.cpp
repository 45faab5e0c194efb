/*
 * Runs the program's picker, main and settings windows from start to quit. Start restores the
 * workspace and opens the main window or the picker; each of these windows goes through open(),
 * which wires its close events back to CloseRequest and closed. When the last one has closed, the
 * quit ends in finish(), which sets finished_ and so ends Run's loop. Held quits and closes are
 * asked about in the main view, and work that must not run inside a callback is posted through
 * windows_.Update. Artifact pages live in a list of their own and don't count towards the last
 * window.
 */
#include "ui/shell/shell.h"

#include "app/assistant/aikeys.h"
#include "app/app.h"
#include "app/workspace/workspace.h"
#include "app/assistant/artifacts.h"
#include "base/log.h"
#include "ui/picker/picker.h"

namespace bexlune::ui::shell {

using platform::Window;

// The order of the members matters here: make(windows_) needs the window set built first, and
// bounds_ reads its path from opts_ because opts has been moved from by then.
Shell::Shell(platform::Host& host, const ModelFactory& make, ShellOptions opts)
    : host_(host), opts_(std::move(opts)), windows_(host), model_(make(windows_)), dialogs_(windows_),
      bounds_(opts_.BoundsPath) {
  if (app::App* a = model_->App()) mainView_.Use(mainwin::ModelsOf(*a));
  mainView_.OnClose = [this] { CloseRequest(main_); };
  mainView_.OpenPicker = [this] { OpenPicker(); };
  // The picker comes to the front on the profile once its list is read.
  mainView_.EditConnection = [this](const std::string& id) {
    OpenPicker();
    if (app::App* a = model_->App()) a->Picker().ShowWhenLoaded(id);
  };
  mainView_.OpenSettings = [this] { openSettings(""); };
  mainView_.OpenShortcuts = [this] { openSettings("shortcuts"); };
  mainView_.OpenAssistantSettings = [this] { openSettings("assistant"); };
  mainView_.Keys = [this](std::string_view id) { return actionKeys(id); };
  mainView_.OnTitle = [this](const std::string& t) { SetMainTitle(t); };
  // The item is looked up on each call because Start replaces the contents of menu_; a pointer
  // kept from earlier would dangle. An item that isn't found is skipped.
  mainView_.OnDebug = [this](bool on) {
    if (auto* d = mainwin::findItem(menu_, "debug-pane")) d->Checked = on;
  };
  mainView_.OnAssistant = [this](bool on) {
    if (auto* d = mainwin::findItem(menu_, "assistant")) d->Checked = on;
  };
  mainView_.Menu = &menu_;
  mainView_.Defer = [this](std::function<void()> fn) { windows_.Update(std::move(fn)); };
  mainView_.PageHost = &host_;
  mainView_.OpenPageWindow = [this](const std::string& title, const std::string& page, const std::string& exported) {
    openArtifactWindow(title, page, exported);
  };
  if (app::App* a = model_->App()) {
    pickerView_ = std::make_unique<picker::View>(a->Picker(), windows_,
                                                 [this](std::shared_ptr<app::Connection> c) { connected(std::move(c)); });
    pickerView_->Ctx = a->BackgroundCtx();
    pickerView_->Choose = [this](picker::FileAsk ask, auto done) {
      FileRequest r{.Save = ask.Save, .Title = ask.Title, .Suggested = ask.Suggested};
      if (!ask.FilterName.empty()) r.Filters.push_back({ask.FilterName, ask.FilterPatterns});
      dialogs_.Choose(std::move(r), [done = std::move(done)](FileAnswer a) { done(a.Path, a.Err); });
    };
  }
  mainView_.ChooseSave = [this](mainwin::View::SaveAsk ask, auto done) {
    FileRequest r{.Save = true, .Title = ask.Title, .Suggested = ask.Suggested};
    // The extension comes without its dot: "csv" becomes the pattern "*.csv".
    r.Filters.push_back({ask.FilterName, {"*." + ask.Extension}});
    dialogs_.Choose(std::move(r), [done = std::move(done)](FileAnswer a) { done(a.Path, a.Err); });
  };
  // A request from the system to quit (not a signal: those are ours, and
  // the last window's close is counted by the shell itself).
  host_.OnQuitRequest = [this] { RequestQuit(false); };
}

// The watcher goes first, since its callback posts into windows_. The host is only referenced and
// may outlive the shell, so the handler that captured this is cleared.
Shell::~Shell() {
  signals_.reset();
  windows_.Stop();
  host_.OnQuitRequest = nullptr;
}

Status Shell::Start() {
  host_.SetThemeSource(applyTheme(model_->Theme()));
  menu_ = menuItems();
  if (opts_.WatchSignals) {
    // The callback only classifies the signal and posts the quit, so RequestQuit runs with the
    // other posted work and not on the watcher's thread.
    auto w = SignalWatcher::Start([this](int sig) {
      bool ending = sessionEndSignal(sig);
      windows_.Update([this, ending] { RequestQuit(ending); });
    });
    if (!w) return Fail(w.error());
    signals_ = std::move(*w);
  }
  // The answer can arrive after a quit has begun; opening a window then would work against the
  // closing ones, so it is dropped.
  model_->Restore([this](bool any) {
    if (finished_ || quit_.quitting) return;
    if (any) {
      OpenMain();
    } else {
      OpenPicker();
    }
  });
  return Ok();
}

void Shell::Run() {
  while (!finished_) host_.Turn(std::chrono::milliseconds(1000));
}

// Opens a window at its remembered place and stores it in *field. The field must outlive the
// window, because closed() sets it back to null through the same pointer. On failure the field
// stays as it was and the result is null.
Window* Shell::open(platform::WindowOptions opts, platform::BuildFn build, Window** field) {
  // Copied before opts is moved. The saved bounds are looked up by this id, and closed() stores
  // them under the window's id.
  std::string key = opts.Id;
  opts = placeWindow(std::move(opts), bounds_.Get(key), host_.Screens());
  auto w = host_.Open(std::move(opts), std::move(build));
  if (!w) {
    log::Error("opening a window", {log::F("window", key), log::Err(w.error())});
    // With no window to show, the program would run unseen: quit.
    if (windows_.open().empty()) RequestQuit(false);
    return nullptr;
  }
  Window* win = *w;
  *field = win;
  windows_.add(win);
  win->OnCloseRequest = [this, win] { CloseRequest(win); };
  win->OnClosed = [this, win, field] { closed(win, field); };
  return win;
}

void Shell::OpenPicker() {
  if (picker_) {
    picker_->Raise();
    return;
  }
  // A second call while the list is still loading must not register a second callback, which would
  // ask for the window twice.
  if (pickerWaits_) return;
  model_->LoadPicker();
  app::App* a = model_->App();
  if (!pickerView_ || !a || a->Picker().Loaded()) return openPicker();
  pickerWaits_ = true;
  a->Picker().WhenLoaded([this] {
    pickerWaits_ = false;
    // Checked again because the state may have changed during the load: a quit may have started or
    // a picker may already be open.
    if (!finished_ && !quit_.quitting && !picker_) openPicker();
  });
}

void Shell::openPicker() {
  if (!pickerView_) {
    open(pickerOptions(), withMenuKeys([](platform::Frame& f) { return pickerFrame(f); }, &picker_), &picker_);
    return;
  }
  // picker_ is passed by address because it is still null while the build function is being made;
  // open() fills it in later.
  Window* w =
      open(pickerOptions(), withMenuKeys([this](platform::Frame& f) { return (*pickerView_)(f); }, &picker_), &picker_);
  if (w) pickerView_->Win = w;
}

void Shell::OpenMain() {
  if (main_) {
    main_->Raise();
    return;
  }
  auto opts = mainOptions(mainView_.Title(), opts_.SystemTitleBar);
  opts.HitTest = [this](platform::Vec2 p, platform::Vec2 size) {
    // main_ is tested because it is null until open() has stored the window. NoDrag is asked on
    // every hit test, with the current width.
    return hitTestMap(p, size, main_ && main_->Maximized(), TitleBarHeight, mainView_.NoDrag(size.X));
  };
  Window* w = open(std::move(opts), [this](platform::Frame& f) { return mainView_(f); }, &main_);
  if (!w) return;
  mainView_.Win = w;
  w->OnFocus = [this] { model_->WindowFocused(); };
}

void Shell::openSettings(const std::string& page) {
  // With the window already open, an empty page name only raises it and leaves the page shown as
  // it is; a name switches to that page first.
  if (settings_) {
    if (!page.empty()) {
      settingsPage_ = page;
      if (settingsView_) settingsView_->Show(page);
      settings_->Redraw();
    }
    settings_->Raise();
    return;
  }
  settingsPage_ = page;
  app::App* a = model_->App();
  if (!a) {
    open(settingsOptions(), withMenuKeys([](platform::Frame& f) { return settingsFrame(f); }, &settings_), &settings_);
    return;
  }
  // The view must exist before the window opens, since the frame function dereferences it. If
  // opening fails it is dropped again, as closed() won't run to do that.
  settingsView_ = std::make_unique<settings::View>(SettingsModel(*a), Shortcuts());
  settingsView_->OnTheme = [this](const std::string& mode) {
    host_.SetThemeSource(applyTheme(mode));
    for (Window* w : windows_.open()) w->Redraw();
  };
  settingsView_->OnClose = [this] {
    // Posted, because closing the window makes closed() destroy the view whose callback is running
    // here. By the time it runs the window may be gone, hence the test.
    windows_.Update([this] {
      if (settings_) host_.Close(settings_);
    });
  };
  settingsView_->OnChange = [this] {
    for (Window* w : windows_.open()) {
      if (w != settings_) w->Redraw();
    }
  };
  if (!page.empty()) settingsView_->Show(page);
  if (!open(settingsOptions(), withMenuKeys([this](platform::Frame& f) { return (*settingsView_)(f); }, &settings_),
            &settings_))
    settingsView_.reset();
}

void Shell::connected(std::shared_ptr<app::Connection> c) {
  model_->Open(std::move(c));
  OpenMain();
  // The picker goes only once the main window exists. If that failed to open, closing the picker
  // would leave no window, and closed() would take that for a quit.
  if (picker_ && main_) host_.Close(picker_);
}

void Shell::SetMainTitle(const std::string& title) {
  mainView_.title = title;
  if (main_) {
    main_->SetTitle(title);
    main_->Redraw();
  }
}

// Only the main window can be held back. The confirmed answer calls host_.Close directly, because
// coming through here again would repeat the check on pending work.
void Shell::CloseRequest(Window* w) {
  if (!w) return;
  if (w == main_) {
    auto pending = model_->PendingWork();
    if (closeHeld(quit_, pending)) {
      mainView_.AskClose(std::move(pending), model_->ConnectionNames(), [this] {
        if (main_) host_.Close(main_);
      });
      main_->Raise();
      main_->Redraw();
      return;
    }
  }
  host_.Close(w);
}

// Runs after a window has closed, whoever closed it. The bounds are saved and the window leaves
// the set before the test for the last window, so that test sees only the others.
void Shell::closed(Window* w, Window** field) {
  bounds_.Put(w->Id(), w->Bounds());
  windows_.remove(w);
  if (*field == w) *field = nullptr;
  if (w == mainView_.Win) {
    mainView_.Win = nullptr;
    // Questions still waiting in the view belong to the closed window; their stored callbacks are
    // dropped so that a new main window doesn't start with them.
    mainView_.quitAsk = mainView_.closeAsk = false;
    mainView_.quitFn = mainView_.closeFn = nullptr;
    if (!quit_.quitting) {
      // The next start opens the picker; while quitting the workspace keeps
      // its connections for the next start.
      for (const std::string& key : model_->ConnectionKeys()) model_->Disconnect(key);
    }
  }
  if (field == &settings_) {
    settingsPage_.clear();
    settingsView_.reset();
  }
  if (pickerView_ && pickerView_->Win == w) pickerView_->Win = nullptr;
  if (windows_.open().empty()) {
    if (quit_.quitting) {
      finish();
    } else {
      // The last window of the program closed: that is a quit.
      RequestQuit(false);
    }
  }
}

void Shell::RequestQuit(bool sessionEnding) {
  // Makes repeated requests harmless, such as a second signal or the last window closing during a
  // quit.
  if (finished_ || quit_.quitting) return;
  auto work = quitWork(model_->PendingWork());
  if (beforeQuit(quit_, main_ != nullptr, sessionEnding, work) == QuitStep::Held) {
    // The quit question replaces a close question that is still showing.
    mainView_.closeAsk = false;
    mainView_.closeFn = nullptr;
    mainView_.AskQuit(std::move(work), [this] {
      // The confirmation is recorded first, then the request is posted again, so the second pass
      // through beforeQuit sees it. Until then cancelled() below has withdrawn this attempt from
      // both the quit state and the model.
      quitConfirmed(quit_);
      windows_.Update([this] {
        RequestQuit(false);
        if (main_) main_->Redraw();
      });
    });
    main_->Raise();
    main_->Redraw();
    cancelled();
    return;
  }
  // Ending without the user's word: the next start tells what it cut.
  if (sessionEnding)
    if (app::App* a = model_->App()) a->Workspace().NoteCutWork();
  goAhead();
}

void Shell::cancelled() {
  quitCancelled(quit_);
  model_->CancelQuit();
}

void Shell::goAhead() {
  model_->BeginQuit();
  // With no window open, no closed() call will come to end the quit, so it ends here. Otherwise
  // the last window to close calls finish().
  if (windows_.open().empty()) {
    finish();
    return;
  }
  for (Window* w : windows_.open()) host_.Close(w);
}

void Shell::finish() {
  if (finished_) return;
  // The watcher stays while the model closes: a signal meanwhile asks
  // for the quit already under way, instead of ending the program.
  auto [ctx, cancel] = WithTimeout(Context::Background(), CloseLimit);
  // A failed close is only logged, and the quit still completes. finished_ is set last, after the
  // watcher and the window set have stopped.
  if (Status st = model_->Close(ctx); !st) log::Error("closing", {log::Err(st.error())});
  cancel();
  signals_.reset();
  windows_.Stop();
  finished_ = true;
}

}  // namespace bexlune::ui::shell

namespace bexlune::ui::shell {

// ---- assistant pages ----

void Shell::openArtifact(const std::string& connName, app::ChatMessage& m, const ai::Block& b) {
  const theme::Tokens& tk = host_.Prefs().Dark ? theme::Dark() : theme::Light();
  auto page = app::ArtifactPage(m, b, webhost::artifactTheme(tk));
  // When the page failed, its error is carried over and no export is tried. The toast below then
  // shows the page's error, or the export's if only that one failed.
  auto exported = page ? app::ArtifactExport(m, b, webhost::artifactTheme(tk)) : page;
  if (!page || !exported) {
    mainView_.Toast("The artifact could not be opened: " + (page ? exported : page).error().Message());
    return;
  }
  openArtifactWindow(connName + " · " + b.Title(), *page, *exported);
}

void Shell::openArtifactWindow(const std::string& title, const std::string& page, const std::string& exported) {
  const theme::Tokens& tk = host_.Prefs().Dark ? theme::Dark() : theme::Light();
  // The close callback has to name its window, but it is built before the window exists. This
  // shared cell is captured empty and filled once the window has opened.
  auto opened = std::make_shared<webhost::PageWindow*>(nullptr);
  auto w = webhost::OpenPageWindow(
      host_, {.Title = title,
              .Page = page,
              .Exported = exported,
              .Tokens = &tk,
              .OnSave =
                  [this](const std::string& suggested, const std::string& text) {
                    FileRequest r{.Save = true, .Title = "Save artifact", .Suggested = suggested};
                    r.Filters.push_back({"HTML", {"*.html"}});
                    dialogs_.Choose(std::move(r), [this, text](FileAnswer a) {
                      // An empty path without an error means nothing was chosen, so no toast
                      // appears. The text is captured by value because the dialog answers after
                      // OnSave has returned.
                      if (a.Err) {
                        mainView_.Toast("Could not save: " + a.Err->Message());
                      } else if (!a.Path.empty()) {
                        app::App* app = model_->App();
                        if (app == nullptr) return;
                        app->SaveText(a.Path, text, [this, path = a.Path](std::optional<Error> err) {
                          mainView_.Toast(err ? "Could not save: " + err->Message() : "Saved " + path);
                          if (main_) main_->Redraw();
                        });
                      }
                      if (main_) main_->Redraw();
                    });
                  },
              .OpenExternal =
                  [](const std::string& uri) {
                    if (Status st = app::XdgOpen(uri); !st) log::Warn("open a page's link", {log::Err(st.error())});
                  },
              .OnClosed =
                  [this, opened] {
                    // The window is dropped after the GTK signal that closed it returns.
                    webhost::PageWindow* gone = *opened;
                    windows_.Update([this, gone] {
                      std::erase_if(artifactWindows_, [&](const auto& p) { return p.get() == gone; });
                    });
                  }});
  if (!w) {
    mainView_.Toast("The artifact could not be shown: " + w.error().Message());
    if (main_) main_->Redraw();
    return;
  }
  *opened = w->get();
  artifactWindows_.push_back(std::move(*w));
}

}  // namespace bexlune::ui::shell
