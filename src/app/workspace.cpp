// The App's settings, the query-log retention and its pruning, and the
// workspace snapshots handed to the saver.

#include "app/ai.h"
#include "app/app.h"
#include "app/connecting.h"
#include "app/diagnostics.h"
#include "app/saver.h"
#include "app/workspace.h"
#include "base/log.h"
#include "store/querylog.h"

namespace bexlune::app {

// Loads, applies and saves the settings, prunes the query log, and turns the open connections and
// their tabs into snapshots for the saver. startSettings comes before startBackground, which acts
// on the loaded values; SetSettings later changes memory at once and writes to the store in the
// background. The retention is shared with the pruning thread and is guarded by retentionMu_.
// Shared gives snapshots a query tab's text, copying it again only after the editor's Version has
// changed.
SharedText EditorState::Shared() const {
  if (!shared_ || sharedVersion_ != Version) {
    shared_ = std::make_shared<const std::string>(Text);
    sharedVersion_ = Version;
  }
  return shared_;
}

bool OpenConn::Guarded() const { return Profile.Env == conn::EnvProduction || Profile.SafeMode; }

// ---- Settings ----

void App::startSettings() {
  // The five seconds cover both reads below, which run on the calling thread and would otherwise
  // hold up the start for as long as the store does.
  auto [ctx, cancel] = WithTimeout(tasks_.Ctx(), std::chrono::seconds(5));
  LoadedSettings got = LoadSettings(ctx, st_);
  Diagnostics().loadDebugPane(ctx);
  cancel();
  // Taken even when the read failed: the error is kept in settingsErr_ and the start goes on.
  settings_ = got.Value;
  if (!got.Err) {
    log::Error("reading the settings", {log::Err(got.Err.error())});
    settingsErr_ = got.Err.error();
  }
  warnings_->store(settings_.ServerWarnings);
  // Keeps the page size within 100 to 10000: a setting of 50 gives 100, and 50000 gives 10000.
  pageSize_ = static_cast<int>(std::clamp<int64_t>(settings_.PageSize, 100, 10000));
  {
    std::lock_guard lk(retentionMu_);
    retention_ = settings_.Retention();
  }
}

void App::startBackground() {
  // The query log is pruned at once and then daily with the retention in
  // force at each pass, until Close.
  store::QueryLog ql = st_.QueryLog();
  pruner_ = std::jthread([this, ql, ctx = tasks_.Ctx()] {
    ql.PruneWith(
        ctx, [this] { return currentRetention(); }, PruneEvery,
        [](int64_t n, const Status& s) {
          if (!s) {
            log::Error("query log pruning", {log::Err(s.error())});
          } else if (n > 0) {
            log::Info("query log pruned", {log::F("entries", n)});
          }
        });
  });
  Saver::Options so;
  // The posted update may run after the App is gone, so it checks this weak pointer before it
  // touches workspace_.
  std::weak_ptr<bool> alive = alive_;
  Poster* w = win_;
  so.OnErr = [this, alive, w](std::optional<Error> e) {
    w->Update([this, alive, e = std::move(e)] {
      if (alive.lock()) workspace_->saveErr_ = e;
    });
  };
  saver_ = std::make_unique<Saver>(SaverStoreOf(st_), std::move(so));
  // With the setting off, results kept from an earlier session are dropped at the start too, not
  // just when the user switches it off.
  if (!settings_.RememberResults) saver_->forgetAllResults();
  AI().pruneAIChats();
}

store::Retention App::currentRetention() const {
  std::lock_guard lk(retentionMu_);
  // The default applies until startSettings has stored a retention.
  return retention_.value_or(store::DefaultRetention);
}

app::Settings App::SetSettings(app::Settings next) {
  // Normalized before the comparison, so a change that normalizes away causes no save and no
  // pruning.
  next = next.Normalize();
  if (next == settings_) return next;
  const app::Settings old = settings_;
  settings_ = next;
  warnings_->store(next.ServerWarnings);
  pageSize_ = static_cast<int>(std::clamp<int64_t>(next.PageSize, 100, 10000));
  {
    std::lock_guard lk(retentionMu_);
    retention_ = next.Retention();
  }
  if (next.LogDays != old.LogDays || next.LogEntries != old.LogEntries) pruneNow();
  if (old.RememberResults && !next.RememberResults && saver_) saver_->forgetAllResults();
  if (next.AIChatDays != old.AIChatDays) AI().pruneAIChats();
  std::string text = EncodeSettings(next);
  // Numbered here, in the order of the calls, because the background saves may not run in that
  // order.
  uint64_t n = settingsSaves_->Next();
  DoRegistered<None>(
      [saves = settingsSaves_, st = st_, n, text = std::move(text)](const Context& ctx) -> Outcome<None> {
        return saves->Write(ctx, st, n, text);
      },
      [this](None, std::optional<Error> err) {
        settingsErr_ = err;
        if (err) log::Error("saving the settings", {log::Err(*err)});
      });
  return next;
}

void App::pruneNow() {
  // Copied now, so this pass uses the limits in force at the call even if the settings change
  // before it runs.
  store::Retention r = currentRetention();
  DoRegistered<int64_t>(
      [ql = st_.QueryLog(), r](const Context& ctx) -> Outcome<int64_t> {
        store::PruneOutcome o = ql.Prune(ctx, r, std::chrono::system_clock::now());
        if (!o.Result) return Outcome<int64_t>(o.Deleted, o.Result.error());
        return o.Deleted;
      },
      [](int64_t n, std::optional<Error> err) {
        if (err) {
          log::Error("query log pruning", {log::Err(*err)});
        } else if (n > 0) {
          log::Info("query log pruned", {log::F("entries", n)});
        }
      });
}

// ---- The workspace ----

namespace {

std::string kindName(TabKind k) {
  switch (k) {
    case TabKind::Table: return "table";
    case TabKind::Query: return "query";
    case TabKind::Function: return "function";
    case TabKind::Assistant: return "assistant";
  }
  return "query";
}

}  // namespace

WorkspaceSnapshot Workspace::snapshot() const {
  WorkspaceSnapshot out;
  out.reserve(app_.conns_.size());
  for (const auto& oc : app_.conns_) {
    SnapshotConn c;
    c.ProfileID = oc->Profile.ID;
    c.Database = oc->other;
    c.Chosen = oc->connecting->chosen;
    c.Active = oc->ID() == app_.active_;
    c.ActiveTab = oc->Active;
    c.Tabs.reserve(oc->Tabs.size());
    for (const auto& t : oc->Tabs) {
      SnapshotTab st;
      st.Tab.Kind = kindName(t->Kind);
      st.Tab.Pinned = t->pinned;
      switch (t->Kind) {
        case TabKind::Table:
          st.Tab.Schema = t->Table.Schema;
          st.Tab.Table = t->Table.Name;
          st.Tab.Mode = t->Mode;
          st.Tab.Preview = t->preview;
          break;
        case TabKind::Query:
          st.Tab.Title = t->Title;
          // The snapshot shares the text instead of copying it. Later edits don't alter it, since
          // Shared builds a new string for a new Version.
          st.Text = t->Editor.Shared();
          st.Tab.Snippet = t->workspace->snippet;
          st.Tab.ID = t->key;
          break;
        case TabKind::Function:
          st.Tab.Schema = t->fn.Schema;
          st.Tab.Table = t->fn.Name;
          st.Tab.Args = t->fn.Args;
          break;
        case TabKind::Assistant:
          break;
      }
      c.Tabs.push_back(std::move(st));
    }
    out.push_back(std::move(c));
  }
  return out;
}

void Workspace::persist() {
  // After BeginQuit this does nothing, so tabs closed while quitting don't replace the last saved
  // workspace.
  if (quitting_ || !app_.saver_) return;
  app_.saver_->save(snapshot());
}

void Workspace::BeginQuit() {
  // Saves directly and before the flag is set, because persist would refuse afterwards.
  if (app_.saver_) app_.saver_->save(snapshot());
  quitting_ = true;
}

}  // namespace bexlune::app
