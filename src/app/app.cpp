#include "app/app.h"

#include <algorithm>

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/diagnostics/diagnostics.h"
#include "app/picker/picker.h"
#include "app/quickopen/quickopen.h"
#include "app/runs/runs.h"
#include "app/hub/saver.h"
#include "app/structures/structures.h"
#include "app/tabledata/tabledata.h"
#include "app/workspace/workspace.h"
#include "base/log.h"
#include "core/querylog/writer.h"
#include "store/querylog.h"

namespace bexlune::app {

App::App(store::Store st, std::shared_ptr<Secrets> secrets, Poster& win, const Context& root)
    : Hub(std::move(st), std::move(secrets), win, root) {
  Poster* w = win_;
  diagnostics_ = std::make_unique<app::Diagnostics>(*this);
  startSettings();
  querylog::WriterOptions wo;
  wo.OnError = [w](const Error& e) {
    log::Error("query log", {log::Err(e)});
    w->Update([] {});
  };
  wo.OnStored = [w, news = diagnostics_->News()](const std::vector<querylog::Entry>& batch) {
    if (news->add(batch)) w->Update([] {});
  };
  log_ = std::make_shared<querylog::Writer>(std::make_shared<store::QueryLog>(st_), std::move(wo));
  picker_ = std::make_unique<app::Picker>(*this, st_, secrets_ ? *secrets_ : Secrets(), log_);
  picker_->defaults = [this] { return settings_; };
  picker_->diag = diagnostics_->Diag();
  picker_->warnings = [w = warnings_] { return w->load(); };
  // A deleted profile's connections leave the workspace.
  picker_->onDeleted = [this](const std::string& id) {
    auto conns = Conns();
    for (const auto& oc : conns)
      if (oc->Profile.ID == id) Disconnect(oc->ID());
  };
  connecting_ = std::make_unique<app::Connecting>(*this, *diagnostics_, *picker_);
  runs_ = std::make_unique<app::Runs>(*this, *connecting_);
  tableData_ = std::make_unique<app::TableData>(*this, *connecting_, *runs_);
  structures_ = std::make_unique<app::Structures>(*this, *connecting_, *tableData_);
  workspace_ = std::make_unique<app::Workspace>(*this, *connecting_);
  quickOpen_ = std::make_unique<app::QuickOpen>(*this, *connecting_, *picker_, *tableData_, *workspace_);
  // A restored query tab reads its kept result back when first shown.
  workspace_->WhenKeptResult = [r = runs_.get()](const Tab& t) { r->readBack(t); };
  aiAccount_ = std::make_unique<app::AIAccount>(*this);
  ai_ = std::make_unique<app::AI>(*this, *aiAccount_, *tableData_, *picker_);
  startBackground();
  picker_->New();
}

// Whoever needs Close's failures calls it first; the destructor has nobody to tell.
App::~App() { (void)Close(Context::Background()); }

Status App::Close(const Context& ctx) {
  if (closed_) return Ok();
  closed_ = true;
  if (!workspace_->Quitting()) workspace_->BeginQuit();
  // Root-derived work ends: the pruning task, connects, reopens, schema
  // reads, timers, runs and fetches. Registered work runs on against the
  // open store and is waited for without a limit: once the sessions are
  // given up below, none of it waits on the network.
  tasks_.Cancel();
  // A session end is never held by the network: every session is given up
  // at once, so a statement waiting for an answer (a commit among them)
  // fails now, and nothing more is sent on the user's behalf.
  for (auto& oc : Conns())
    if (oc->Conn) oc->Conn->Break();
  diagnostics_->flushPane(ctx);
  bg_.Wait();
  bg_.Stop();
  // Every other task (background closes of a Connection among them) is
  // joined before the connections close here.
  tasks_.Stop();
  pruner_.Wait();
  std::vector<Error> errs;
  // Closing rolls back the editors' open transactions: their kept results
  // say so.
  for (auto& oc : Conns())
    if (runs_->TxOpen(*oc)) runs_->txEnded(oc, false);
  // The saver writes what it holds at once.
  if (saver_)
    if (auto s = saver_->close(); !s) errs.push_back(s.error());
  for (auto& oc : leaveAll()) {
    if (!oc->Conn) continue;
    if (auto s = oc->Conn->Close(); !s) errs.push_back(s.error());
  }
  if (picker_)
    if (auto s = picker_->closeNode(); !s) errs.push_back(s.error());
  if (log_)
    if (auto s = log_->Close(ctx); !s) errs.push_back(s.error());
  if (auto s = st_.Close(); !s) errs.push_back(s.error());
  alive_.reset();
  if (errs.empty()) return Ok();
  std::string text;
  for (const auto& e : errs) text += (text.empty() ? "" : "\n") + e.Message();
  Error joined = Error::Joining({errs[0]}, text);
  for (size_t i = 1; i < errs.size(); ++i) joined = Error::Joining({joined, errs[i]}, text);
  return Fail(joined);
}

// ---- joining and leaving the workspace ----

std::shared_ptr<OpenConn> App::Open(std::shared_ptr<app::Connection> c, std::string other, std::string home) {
  conn::Profile p = c->Profile();
  if (!other.empty()) p.Database = other;
  auto oc = Conn(ConnKey(p.ID, other));
  if (oc && oc->State == ConnOpen) {
    closeInBackground(std::move(c));
    connecting_->SetActive(oc->ID());
    return oc;
  }
  if (!oc) {
    oc = newOpenConn(p);
    oc->other = std::move(other);
    oc->home = std::move(home);
  }
  oc->Profile = p;
  oc->Profile.Password = Secret();
  if (oc->Conn != c) oc->resetWork();
  oc->Conn = std::move(c);
  oc->State = ConnOpen;
  oc->Err.reset();
  oc->Notice.clear();
  connecting_->StopWaiting(*oc);
  Join(oc);
  connecting_->watchTransport(oc, oc->Conn);
  connecting_->loadSchema(oc);
  connecting_->wakeSiblings(oc);
  return oc;
}

std::shared_ptr<OpenConn> App::AddIdle(const conn::Profile& p, std::string other, std::string home) {
  auto oc = newOpenConn(p);
  oc->other = std::move(other);
  oc->home = std::move(home);
  oc->State = ConnIdle;
  return Join(oc, {.activate = Joining::Activating::WhenNone, .read = false});
}

void App::Disconnect(std::string_view key) {
  auto [oc, next] = Leave(key);
  if (!oc) return;
  for (auto& t : oc->Tabs) t->stop();
  if (saver_) {
    if (!Siblings(*oc).empty()) {
      for (const auto& t : oc->Tabs)
        if (t->Kind == TabKind::Query && !t->key.empty()) saver_->keepResult(oc->Profile.ID, t->key, std::nullopt);
    } else {
      saver_->forgetResultsOf(oc->Profile.ID);
    }
  }
  if (oc->Conn) {
    closeInBackground(std::exchange(oc->Conn, nullptr));
    diagnostics_->event(oc->ID(), diag::EventKind::Close, "Disconnected");
  }
  connecting_->wakeSiblings(oc);
  if (next) connecting_->wake(next);
  saveWorkspace();
}

void App::EndFrame() {
  for (auto& oc : Conns()) {
    for (auto& t : oc->Tabs) {
      if (t->rows) t->rows->EndFrame();
      if (t->run)
        for (auto& r : t->run->Results)
          if (r->Rows) r->Rows->EndFrame();
    }
  }
}

void App::ReloadTab() {
  auto oc = ActiveConn();
  if (!oc) return;
  auto t = oc->ActiveTab();
  if (!t) return;
  switch (t->Kind) {
    case TabKind::Query:
    case TabKind::Assistant:
      return;
    case TabKind::Function:
      structures_->unload(*t);
      break;
    case TabKind::Table:
      if (t->Mode == "structure") {
        structures_->unload(*t);
      } else {
        t->stop();
        t->rows.reset();
        tableData_->Reloaded(oc, t->Table);
      }
      break;
  }
  ensureRows(oc);
}

// ---- what the Hub announces ----

void App::saveWorkspace() { workspace_->persist(); }

void App::shown(const std::shared_ptr<Tab>& tab) { runs_->wantResult(tab); }

void App::dropped(const std::shared_ptr<Tab>& tab) { runs_->dropKeptResult(tab); }

void App::load(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& t) {
  if (t->Kind == TabKind::Function) {
    structures_->ensureFunction(oc, t);
  } else if (t->Mode == "structure") {
    structures_->ensureStructure(oc, t);
  } else if (!t->rows) {
    tableData_->loadTable(oc, t);
  }
}

void App::joined(const std::shared_ptr<OpenConn>& oc, const Joining& how) {
  if (how.read) {
    workspace_->loadSnippets(oc);
    workspace_->loadPins(oc);
  }
  switch (how.start) {
    case Joining::Starting::None:
      break;
    case Joining::Starting::Wake:
      connecting_->wake(oc);
      break;
    case Joining::Starting::Connect:
      connecting_->connect(oc);
      break;
  }
}

void App::settingsChanged(const app::Settings& old) {
  if (settings_.AIChatDays != old.AIChatDays) ai_->pruneAIChats();
}

// ---- start ----

void App::startSettings() {
  auto [ctx, cancel] = WithTimeout(tasks_.Ctx(), std::chrono::seconds(5));
  LoadedSettings got = LoadSettings(ctx, st_);
  diagnostics_->loadDebugPane(ctx);
  cancel();
  settings_ = got.Value;
  if (!got.Loaded) {
    log::Error("reading the settings", {log::Err(got.Loaded.error())});
    settingsErr_ = got.Loaded.error();
  }
  warnings_->store(settings_.ServerWarnings);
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
  pruner_.Go([this, ql, ctx = tasks_.Ctx()](const Context&) {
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
  std::weak_ptr<bool> alive = alive_;
  Poster* w = win_;
  so.OnErr = [this, alive, w](std::optional<Error> e) {
    w->Update([this, alive, e = std::move(e)] {
      if (alive.lock()) workspace_->saveFailed(e);
    });
  };
  so.WantsSnapshot = [this, alive, w] {
    w->Quietly([this, alive] {
      if (alive.lock()) workspace_->owedSnapshot();
    });
  };
  saver_ = std::make_unique<Saver>(SaverStoreOf(st_), std::move(so));
  if (!settings_.RememberResults) saver_->forgetAllResults();
  ai_->pruneAIChats();
}

}  // namespace bexlune::app
