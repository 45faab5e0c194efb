/*
 * Keeps the list of open connections and the active key, and runs the settings, pruning and file
 * writes that belong to no single feature. Join, Activate and Leave change the workspace and
 * announce it through the virtual hooks joined, shown and saveWorkspace, which the App carries
 * out. Slow work goes to the registered group with copies of what it needs, and its completion
 * comes back through the poster, where it is dropped if the App is gone.
 */
#include "app/hub/hub.h"

#include <algorithm>

#include "app/hub/connection.h"
#include "app/hub/saver.h"
#include "base/atomic_file.h"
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

// Profile "p1" with database "sales" gives "p1/sales"; without a database the key is the profile's
// ID alone.
std::string ConnKey(std::string_view profileID, std::string_view database) {
  if (database.empty()) return std::string(profileID);
  return std::string(profileID) + "/" + std::string(database);
}

// bg_ gets no parent context, which keeps registered work out of reach of a cancelled root; tasks_
// derives from root and ends with it.
Hub::Hub(store::Store st, std::shared_ptr<Secrets> secrets, Poster& win, const Context& root)
    : st_(std::move(st)), secrets_(std::move(secrets)), win_(&win), postSelf_(win), bg_(), tasks_(root) {}

Hub::~Hub() = default;

void Hub::Post(std::function<void()> f) {
  std::weak_ptr<bool> alive = alive_;
  win_->Update([alive, f = std::move(f)] {
    if (alive.lock()) f();
  });
}

void Hub::closeInBackground(std::shared_ptr<app::Connection> c) {
  if (!c) return;
  // Close of the App closes connections on its own thread; after it, and
  // only then, the group refuses and the caller's thread closes.
  // Nobody waits for a background close: its failures are the session's own, logged there.
  if (!tasks_.Go([c](const Context&) { (void)c->Close(); })) (void)c->Close();
}

std::shared_ptr<OpenConn> Hub::Conn(std::string_view key) const {
  if (key.empty()) return nullptr;
  for (const auto& c : conns_)
    if (c->ID() == key) return c;
  return nullptr;
}

std::shared_ptr<OpenConn> Hub::connOf(const std::shared_ptr<Tab>& tab) const {
  if (!tab) return nullptr;
  for (const auto& c : conns_)
    for (const auto& t : c->Tabs)
      if (t == tab) return c;
  return nullptr;
}

std::vector<std::shared_ptr<OpenConn>> Hub::Siblings(const OpenConn& oc) const {
  std::vector<std::shared_ptr<OpenConn>> out;
  for (const auto& c : conns_)
    if (c.get() != &oc && c->Profile.ID == oc.Profile.ID) out.push_back(c);
  return out;
}

// ---- the workspace's invariants ----

std::shared_ptr<OpenConn> Hub::Join(std::shared_ptr<OpenConn> oc, const Joining& how) {
  if (!oc) return nullptr;
  // Another connection already holds this key: it is returned as it is, with no activation, no
  // joined call and no save.
  if (auto same = Conn(oc->ID()); same && same != oc) return same;
  if (std::find(conns_.begin(), conns_.end(), oc) == conns_.end()) {
    auto at = conns_.end();
    if (how.place == Joining::Place::AfterSiblings) {
      // end() stands for no sibling found. With profiles A, B, A, C a new A goes in at index 3,
      // before C.
      auto last = conns_.end();
      for (auto i = conns_.begin(); i != conns_.end(); ++i)
        if ((*i)->Profile.ID == oc->Profile.ID) last = i;
      if (last != conns_.end()) at = last + 1;
    }
    conns_.insert(at, oc);
  }
  // The first connection becomes active even with WhenNone, so a workspace with connections is not
  // left without an active one.
  if (how.activate == Joining::Activating::Always || active_.empty()) Activate(oc->ID());
  joined(oc, how);
  if (how.save) saveWorkspace();
  return oc;
}

// Does not save the workspace; a caller that wants the change kept calls WorkspaceChanged.
bool Hub::Activate(std::string_view key) {
  auto oc = Conn(key);
  if (!oc) return false;
  active_ = oc->ID();
  if (auto t = oc->ActiveTab()) shownTab(t);
  return true;
}

// Neither closes the connection nor saves the workspace: both are left to the caller, who gets the
// connection in conn.
Hub::Left Hub::Leave(std::string_view key) {
  auto it = std::find_if(conns_.begin(), conns_.end(), [&](const auto& c) { return c->ID() == key; });
  if (it == conns_.end()) return {};
  // Taken before the erase, which invalidates the iterator.
  const size_t pos = static_cast<size_t>(it - conns_.begin());
  Left out{*it, nullptr};
  conns_.erase(it);
  if (active_ == out.conn->ID()) {
    active_.clear();
    if (!conns_.empty()) {
      // Of A, B, C, leaving C (pos 2) activates B at index 1, and leaving A (pos 0) activates B,
      // which is now at index 0.
      out.next = conns_[pos == 0 ? 0 : std::min(pos - 1, conns_.size() - 1)];
      Activate(out.next->ID());
    }
  }
  return out;
}

std::vector<std::shared_ptr<OpenConn>> Hub::leaveAll() {
  active_.clear();
  return std::exchange(conns_, {});
}

void Hub::shownTab(const std::shared_ptr<Tab>& tab) {
  if (!tab) return;
  // The counter only rises, so among tabs the higher value was shown more recently.
  tab->used = ++useSeq_;
  shown(tab);
}

// ---- settings ----

store::Retention Hub::currentRetention() const {
  // The lock is there because retention may be read off the UI thread; the caller gets a copy.
  std::lock_guard lk(retentionMu_);
  return retention_.value_or(store::DefaultRetention);
}

app::Settings Hub::SetSettings(app::Settings next) {
  next = next.Normalize();
  // Compared after normalising, so a request that comes out the same neither prunes nor writes.
  if (next == settings_) return next;
  const app::Settings old = settings_;
  settings_ = next;
  warnings_->store(next.ServerWarnings);
  // Kept within 100 to 10000: 50 becomes 100 and 20000 becomes 10000.
  pageSize_ = static_cast<int>(std::clamp<int64_t>(next.PageSize, 100, 10000));
  {
    std::lock_guard lk(retentionMu_);
    retention_ = next.Retention();
  }
  if (next.LogDays != old.LogDays || next.LogEntries != old.LogEntries) pruneNow();
  // Only switching the option off forgets the kept results; saver_ is null until the App has
  // started.
  if (old.RememberResults && !next.RememberResults && saver_) saver_->forgetAllResults();
  settingsChanged(old);
  std::string text = EncodeSettings(next);
  // Numbered here, in the order of the calls, because the background tasks may reach Write in
  // another order.
  uint64_t n = settingsSaves_->Next();
  DoRegistered<None>(
      [saves = settingsSaves_, st = st_, n, text = std::move(text)](const Context& ctx) -> Outcome<None> {
        return saves->Write(ctx, st, n, text);
      },
      [this](None, std::optional<Error> err) {
        // A successful save assigns an empty error, which clears an earlier failure.
        settingsErr_ = err;
        if (err) log::Error("saving the settings", {log::Err(*err)});
      });
  return next;
}

void Hub::pruneNow() {
  store::Retention r = currentRetention();
  DoRegistered<int64_t>(
      [ql = st_.QueryLog(), r](const Context& ctx) -> Outcome<int64_t> {
        store::PruneOutcome o = ql.Prune(ctx, r, std::chrono::system_clock::now());
        // Carries the count along with the error, since some entries may be gone before the
        // failure.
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

// ---- files ----

void Hub::SaveText(std::string path, std::string text, std::function<void(std::optional<Error>)> done) {
  DoRegistered<None>(
      [path = std::move(path), text = std::move(text)](const Context&) -> Outcome<None> {
        // Runs as registered work, so Close waits for the write to finish. The callback borrows
        // text from the task's own copy, which outlives the call.
        WriteOutcome out = WriteFileAtomic(Context::Background(), path, 0600, [&](FileWriter& w) -> WriteOutcome {
          Status st = w.Write(text);
          return {static_cast<int64_t>(text.size()), st};
        });
        return out.Written;
      },
      [done = std::move(done)](None, std::optional<Error> err) {
        if (done) done(std::move(err));
      });
}

}  // namespace bexlune::app
