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
  // open store and is waited for without a limit: none of it waits on the
  // network.
  tasks_.Cancel();
  Diagnostics().flushPane(ctx);
  bg_.Wait();
  bg_.Stop();
  // Every other task (background closes of a Connection among them) is
  // joined before the connections close here.
  tasks_.Stop();
  if (pruner_.joinable()) pruner_.join();
  std::vector<Error> errs;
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

}  // namespace bexlune::app
