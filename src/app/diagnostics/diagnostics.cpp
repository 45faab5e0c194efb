// The debug pane: the events reported to the diagnostics hub, the pane's
// view of the active connection, and the pane's own state (open, tab,
// split), read with the settings and saved a moment after a burst of
// changes as registered background work, which Close waits for before the
// store closes. Pane writes carry sequence numbers checked under a lock, so
// an older write never replaces a newer one.

#include "app/diagnostics/diagnostics.h"

#include "app/hub/hub.h"
#include "base/log.h"

namespace bexlune::app {

namespace {

constexpr std::string_view kPaneKey = "debugPane";

}  // namespace

Diagnostics::Diagnostics(Hub& app)
    : app_(app), diag_(std::make_shared<diagHub>([w = &app.Win()] { w->Update([] {}); })) {}

// ---- the connection's docks ----

LogDock& DiagnosticsConn::Log() {
  if (!log) log = std::make_shared<LogDock>();
  return *log;
}

DebugDock& DiagnosticsConn::Debug() {
  if (!debug) debug = std::make_shared<DebugDock>();
  return *debug;
}

void Diagnostics::event(const std::string& id, diag::EventKind kind, std::string text, std::chrono::nanoseconds took,
                        bool failed) {
  diag_->Event(diag::Event{.At = std::chrono::system_clock::now(),
                           .ConnectionID = id,
                           .Kind = kind,
                           .Text = std::move(text),
                           .Took = took,
                           .Failed = failed});
}

// ---- the debug pane ----

void Diagnostics::SyncDebug(const std::shared_ptr<OpenConn>& oc) {
  std::string id = oc ? oc->ID() : std::string();
  if (id != diagWatch_) {
    diagWatch_ = id;
    diag_->setWatch(id);
  }
  if (!oc) return;
  Diagnostics::Of(*oc).Debug().sync(*diag_, id, oc->Profile.Engine.String(), std::chrono::system_clock::now());
}

void Diagnostics::loadDebugPane(const Context& ctx) {
  DebugPaneState s;
  auto text = app_.Store().Setting(ctx, kPaneKey);
  if (text) {
    auto got = DecodeDebugPane(*text);
    if (got) {
      s = *got;
    } else {
      log::Error("reading the debug pane's state", {log::Err(got.error())});
    }
  } else if (!Is(text.error(), store::ErrNotFound)) {
    log::Error("reading the debug pane's state", {log::Err(text.error())});
  }
  pane_ = s.Normalize();
}

void Diagnostics::SetDebugPane(DebugPaneState s) {
  s = s.Normalize();
  if (s == pane_) return;
  pane_ = std::move(s);
  if (paneTimer_) return;
  const uint64_t timer = ++paneTimers_;
  paneTimer_ = timer;
  std::weak_ptr<bool> alive = app_.Alive();
  Poster* win = &app_.Win();
  // The timer is a task of the root group: Close cancels it (and flushes);
  // once Close has begun the group refuses it, and the flush saves the state.
  (void)app_.Tasks().Go([this, alive, win, timer](const Context& ctx) {
    if (ctx.WaitFor(PaneSaveDelay)) return;
    win->Update([this, alive, timer] {
      if (!alive.lock() || paneTimer_ != timer) return;
      paneTimer_ = 0;
      savePane();
    });
  });
}

void Diagnostics::savePane() {
  std::string text = EncodeDebugPane(pane_);
  const uint64_t seq = ++panes_->seq;
  app_.DoRegistered<None>(
      [st = app_.Store(), saves = panes_, seq, text](const Context& ctx) -> Outcome<None> {
        std::lock_guard lk(saves->mu);
        if (seq < saves->saved) return None{};
        saves->saved = seq;
        return st.SetSetting(ctx, kPaneKey, text);
      },
      [](None, std::optional<Error> err) {
        if (err) log::Error("saving the debug pane's state", {log::Err(*err)});
      });
}

void Diagnostics::flushPane(const Context& ctx) {
  if (!paneTimer_) return;
  paneTimer_ = 0;
  std::string text = EncodeDebugPane(pane_);
  std::lock_guard lk(panes_->mu);
  panes_->saved = ++panes_->seq;
  if (auto s = app_.Store().SetSetting(ctx, kPaneKey, text); !s)
    log::Error("saving the debug pane's state", {log::Err(s.error())});
}

DiagnosticsConn& Diagnostics::Of(const OpenConn& oc) { return oc.Part<DiagnosticsConn>(); }
std::shared_ptr<DiagnosticsConn> Diagnostics::SharedOf(const OpenConn& oc) { return oc.SharedPart<DiagnosticsConn>(); }

}  // namespace bexlune::app
