#pragma once
// The workspace saver: the UI thread hands over the newest snapshot of the
// workspace (and the kept results of query tabs) and forgets it; one task
// writes at most once per interval, always the newest state, each write
// within its own time limit. The UI thread never waits for the store.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "store/store.h"

namespace bexlune::app {

// The least time between the end of one write and the start of the next,
// and the limit of one write. Tests may shorten them.
inline std::chrono::nanoseconds SaverInterval = std::chrono::seconds(2);
inline std::chrono::nanoseconds SaverWriteLimit = std::chrono::seconds(10);

// A query tab's text as the editor last handed it over: immutable and
// shared, so a snapshot copies no text.
// (also declared by openconn.h)
using SharedText = std::shared_ptr<const std::string>;

struct SnapshotTab {
  store::WorkspaceTab Tab;  // Text left empty: it is in Text below
  SharedText Text;
};

struct SnapshotConn {
  std::string ProfileID;
  std::string Database;
  std::string Chosen;
  bool Active = false;
  int ActiveTab = -1;
  std::vector<SnapshotTab> Tabs;
};

// The workspace as the saver takes it: built on the UI thread without
// copying any query text.
using WorkspaceSnapshot = std::vector<SnapshotConn>;

// The stored form (copies the texts; done in the saver's task).
std::vector<store::WorkspaceConn> ToStore(const WorkspaceSnapshot& s);

// What the saver writes to.
class SaverStore {
 public:
  virtual ~SaverStore() = default;
  virtual Status SaveWorkspace(const Context& ctx, const std::vector<store::WorkspaceConn>& conns) = 0;
  virtual Status SaveResultSnapshot(const Context& ctx, const store::ResultKey& key,
                                    const store::ResultSnapshot& r) = 0;
  virtual Status DeleteResultSnapshot(const Context& ctx, const store::ResultKey& key) = 0;
  virtual Status DeleteResultSnapshotsOf(const Context& ctx, const std::string& profileID) = 0;
  virtual Status DeleteAllResultSnapshots(const Context& ctx) = 0;
};

// The local store as the saver's target.
std::shared_ptr<SaverStore> SaverStoreOf(store::Store st);

// The saver's sense of time: the real clock, or a test's hand-moved one.
class SaverClock {
 public:
  virtual ~SaverClock() = default;
  virtual Clock::time_point Now() = 0;
  // Waits on cv (lk held) until pred holds or the clock passes deadline.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                         Clock::time_point deadline, const std::function<bool()>& pred) = 0;
};
SaverClock& SystemSaverClock();

class Saver {
 public:
  struct Options {
    std::chrono::nanoseconds Interval = SaverInterval;
    // Told the outcome of a workspace write when it failed, or when it
    // succeeded after a failure (with none). Runs on the saver's task.
    std::function<void(std::optional<Error>)> OnErr;
    SaverClock* Clock = nullptr;        // the system clock when null
    std::function<void()> AfterWrite;   // tests: after each write that wrote something
    // Called on the saver's task when its wait after a write ends with a
    // snapshot owed (see owe): the owner hands one over with save().
    std::function<void()> WantsSnapshot;
  };

  // Starts the saver's task.
  Saver(std::shared_ptr<SaverStore> st, Options opts);
  ~Saver();
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;

  // UI thread; each returns at once.
  // The newest snapshot replaces any not yet written.
  void save(WorkspaceSnapshot s);
  // While the saver waits out the interval after a write (a snapshot
  // handed over now would wait too), notes that one is owed and is true:
  // WantsSnapshot asks for it when the wait ends, so that a burst of
  // changes (keys typed into a long script) costs one snapshot an interval.
  // False when a snapshot handed over now would be written at once.
  bool owe();
  // A tab's kept result to write, or nullopt to delete it; a later call for
  // the same tab replaces an earlier one not yet written.
  void keepResult(const std::string& profileID, const std::string& tabKey, std::optional<store::ResultSnapshot> r);
  // Deletes every kept result of a profile (pending ones dropped).
  void forgetResultsOf(const std::string& profileID);
  // Deletes every kept result, and cuts the current wait short.
  void forgetAllResults();

  // Writes what it holds at once, ends the task and gives back the outcome
  // of the last workspace write. Nothing may be handed over afterwards.
  Status close();

 private:
  void loop();
  void write();

  std::shared_ptr<SaverStore> st_;
  Options opts_;
  SaverClock* clock_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<WorkspaceSnapshot> pending_;
  std::map<std::pair<std::string, std::string>, std::optional<store::ResultSnapshot>> results_;
  std::set<std::string> profiles_;
  bool clearAll_ = false;
  bool wake_ = false;
  bool expedite_ = false;
  bool resting_ = false;  // waiting out the interval after a write
  bool owed_ = false;
  bool stop_ = false;
  Status err_;
  bool failed_ = false;

  TaskGroup task_;
};

}  // namespace bexlune::app
