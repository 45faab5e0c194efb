#include "app/app.h"

#include <algorithm>

#include "app/ai.h"
#include "app/aiaccount.h"
#include "app/connecting.h"
#include "app/connection.h"
#include "app/diagnostics.h"
#include "app/picker.h"
#include "app/quick.h"
#include "app/runs.h"
#include "app/saver.h"
#include "app/structures.h"
#include "app/tabledata.h"
#include "app/workspace.h"
#include "base/log.h"
#include "core/querylog/writer.h"
#include "store/querylog.h"

namespace bexlune::app {

sqltext::Flavor flavorOf(const conn::Engine& engine) {
  if (engine == conn::EngineMySQL || engine == conn::EngineMariaDB) return sqltext::FlavorMySQL;
  if (engine == conn::EngineSQLite) return sqltext::FlavorSQLite;
  return sqltext::FlavorPostgres;
}

bool serverEngine(const conn::Engine& e) {
  return e == conn::EnginePostgres || e == conn::EngineMySQL || e == conn::EngineMariaDB;
}

std::string ConnKey(std::string_view profileID, std::string_view database) {
  if (database.empty()) return std::string(profileID);
  return std::string(profileID) + "/" + std::string(database);
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

App::App(store::Store st, std::shared_ptr<Secrets> secrets, Poster& win, const Context& root)
    : st_(std::move(st)), secrets_(std::move(secrets)), win_(&win), postSelf_(win), bg_(), tasks_(root) {
  // The models first: they only keep the App, and everything below may use them.
  runs_ = std::make_unique<app::Runs>(*this);
  tableData_ = std::make_unique<app::TableData>(*this);
  structures_ = std::make_unique<app::Structures>(*this);
  workspace_ = std::make_unique<app::Workspace>(*this);
  connecting_ = std::make_unique<app::Connecting>(*this);
  ai_ = std::make_unique<app::AI>(*this);
  quickOpen_ = std::make_unique<app::QuickOpen>(*this);
  diagnostics_ = std::make_unique<app::Diagnostics>(*this);
  aiAccount_ = std::make_unique<app::AIAccount>(*this);
  Poster* w = win_;
  Diagnostics().diag_ = std::make_shared<diagHub>([w] { w->Update([] {}); });
  startSettings();
  querylog::WriterOptions wo;
  wo.OnError = [w](const Error& e) {
    log::Error("query log", {log::Err(e)});
    w->Update([] {});
  };
  wo.OnStored = [w, news = Diagnostics().news_](const std::vector<querylog::Entry>& batch) {
    if (news->add(batch)) w->Update([] {});
  };
  log_ = std::make_shared<querylog::Writer>(std::make_shared<store::QueryLog>(st_), std::move(wo));
  startBackground();
  picker_ = std::make_unique<app::Picker>(*this, st_, secrets_ ? *secrets_ : Secrets(), log_);
  picker_->defaults = [this] { return settings_; };
  picker_->diag = Diagnostics().diag_;
  picker_->warnings = [w = warnings_] { return w->load(); };
  picker_->onDeleted = [this](const std::string& id) { Connecting().profileDeleted(id); };
  picker_->New();
}

App::~App() { (void)Close(Context::Background()); }

void App::Post(std::function<void()> f) {
  std::weak_ptr<bool> alive = alive_;
  win_->Update([alive, f = std::move(f)] {
    if (alive.lock()) f();
  });
}

Status App::Close(const Context& ctx) {
  if (closed_) return Ok();
  closed_ = true;
  if (!Workspace().Quitting()) Workspace().BeginQuit();
  // Root-derived work ends: the pruning task, connects, reopens, schema
  // reads, timers, runs and fetches. Registered work runs on against the
  // open store and is waited for without a limit: once the sessions are
  // given up below, none of it waits on the network.
  tasks_.Cancel();
  // A session end is never held by the network: every session is given up
  // at once, so a statement waiting for an answer (a commit among them)
  // fails now, and nothing more is sent on the user's behalf.
  for (auto& oc : conns_)
    if (oc->Conn) oc->Conn->Break();
  Diagnostics().flushPane(ctx);
  bg_.Wait();
  bg_.Stop();
  // Every other task (background closes of a Connection among them) is
  // joined before the connections close here.
  tasks_.Stop();
  if (pruner_.joinable()) pruner_.join();
  std::vector<Error> errs;
  // Closing rolls back the editors' open transactions: their kept results
  // say so.
  for (auto& oc : conns_)
    if (oc->runs->tx.Status != driver::TxStatus::Idle) runs_->txEnded(oc, false);
  // The saver writes what it holds at once.
  if (saver_)
    if (auto s = saver_->close(); !s) errs.push_back(s.error());
  for (auto& oc : conns_) {
    if (!oc->Conn) continue;
    if (auto s = oc->Conn->Close(); !s) errs.push_back(s.error());
  }
  conns_.clear();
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

std::shared_ptr<OpenConn> App::Conn(std::string_view key) const {
  if (key.empty()) return nullptr;
  for (const auto& c : conns_)
    if (c->ID() == key) return c;
  return nullptr;
}

std::shared_ptr<OpenConn> App::connOf(const std::shared_ptr<Tab>& tab) const {
  if (!tab) return nullptr;
  for (const auto& c : conns_)
    for (const auto& t : c->Tabs)
      if (t == tab) return c;
  return nullptr;
}

std::vector<std::shared_ptr<OpenConn>> App::Siblings(const OpenConn& oc) const {
  std::vector<std::shared_ptr<OpenConn>> out;
  for (const auto& c : conns_)
    if (c.get() != &oc && c->Profile.ID == oc.Profile.ID) out.push_back(c);
  return out;
}

void App::EndFrame() {
  for (auto& oc : conns_) {
    for (auto& t : oc->Tabs) {
      if (t->rows) t->rows->EndFrame();
      if (t->run)
        for (auto& r : t->run->Results)
          if (r->Rows) r->Rows->EndFrame();
    }
  }
}

// ---- Settings ----

void App::startSettings() {
  auto [ctx, cancel] = WithTimeout(tasks_.Ctx(), std::chrono::seconds(5));
  LoadedSettings got = LoadSettings(ctx, st_);
  Diagnostics().loadDebugPane(ctx);
  cancel();
  settings_ = got.Value;
  if (!got.Err) {
    log::Error("reading the settings", {log::Err(got.Err.error())});
    settingsErr_ = got.Err.error();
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
  std::weak_ptr<bool> alive = alive_;
  Poster* w = win_;
  so.OnErr = [this, alive, w](std::optional<Error> e) {
    w->Update([this, alive, e = std::move(e)] {
      if (alive.lock()) workspace_->saveErr_ = e;
    });
  };
  saver_ = std::make_unique<Saver>(SaverStoreOf(st_), std::move(so));
  if (!settings_.RememberResults) saver_->forgetAllResults();
  AI().pruneAIChats();
}

store::Retention App::currentRetention() const {
  std::lock_guard lk(retentionMu_);
  return retention_.value_or(store::DefaultRetention);
}

app::Settings App::SetSettings(app::Settings next) {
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

}  // namespace bexlune::app
