#pragma once
// The workspace: the saved workspace and its restore, snippets and pinned
// tables. The tabs themselves are the Hub's (hub/hub.h): every feature opens them.
//
// Relies on the Hub's rules (hub/hub.h): UI thread; identity (restored connections
// and tabs are checked again); registered work (snippets, pins and the saved
// workspace reach the store before Close); root-derived work (reads at
// restore).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/hub/parts.h"
#include "app/hub/saver.h"
#include "base/error.h"
#include "core/conn/profile.h"
#include "store/store.h"

namespace bexlune {
class Context;
}  // namespace bexlune

namespace bexlune::app {

class Hub;
class Connecting;
struct OpenConn;
struct Tab;
struct SnapshotConn;
enum class TabKind : uint8_t;
using WorkspaceSnapshot = std::vector<SnapshotConn>;

// A connection's snippets (of its profile) and pinned tables (of its
// profile and database).
struct WorkspaceConn : FeaturePart {
  std::vector<store::Snippet> snippets;  // by name in lower case, then id
  bool snippetsLoaded = false;
  std::optional<Error> snippetsErr;
  // Pinned tables by (schema, name); false: unpinned in this run.
  std::map<std::pair<std::string, std::string>, bool> pins;
  uint64_t pinGen = 0;
  std::optional<Error> pinErr;
  bool pinsLoaded = false;

  const std::vector<store::Snippet>& Snippets() const { return snippets; }
  const std::optional<Error>& SnippetsErr() const { return snippetsErr; }
  const store::Snippet* Snippet(std::string_view id) const;
  // The first snippet of that name, letter case aside.
  const store::Snippet* SnippetNamed(std::string_view name) const;
  void putSnippet(store::Snippet s);

  bool Pinned(const std::string& schema, const std::string& name) const;
  uint64_t PinGen() const { return pinGen; }
  // The last pin failure, once.
  std::optional<Error> TakePinErr() { return std::exchange(pinErr, std::nullopt); }
};

// The snippet a query tab shows, and its editor's version when it was
// last the snippet's text.
struct WorkspaceTab : FeaturePart, TabText {
  std::string snippet;
  uint64_t snippetVer = 0;

  const std::string& SnippetID() const { return snippet; }
  // Edited since it was its snippet's text.
  bool Unsaved(const Tab& tab) const override;
};

// The store's key of the work the last session's end cut.
inline constexpr std::string_view kCutWorkKey = "cutWork";
// What the next start says of it: which connection, how many changes, and
// that nothing was written, or that whether it was is unknown.
std::string CutWorkText(const std::string& name, size_t changes, bool unknown);

class Workspace {
 public:
  Workspace(Hub& app, Connecting& connecting);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The connection's and the tab's part in the workspace.
  static WorkspaceConn& Of(const OpenConn& oc);
  static std::shared_ptr<WorkspaceConn> SharedOf(const OpenConn& oc);
  static WorkspaceTab& Of(const Tab& tab);
  // The snippet a query tab shows ("" for none), and a connection's snippets.
  const std::string& SnippetOf(const Tab& tab) const { return Of(tab).snippet; }
  const std::vector<store::Snippet>& Snippets(const OpenConn& oc) const { return Of(oc).snippets; }
  // A query tab restored with a kept result: the result is to be read back
  // when the tab is first shown (set by the owner of the kept results).
  std::function<void(const Tab&)> WhenKeptResult;

  // ---- the workspace ----
  // The last failure of the workspace saver, or of reading the last workspace.
  const std::optional<Error>& SaveErr() const { return saveErr_; }
  // The saver's last write failed (e), or succeeded again (nullopt).
  void saveFailed(std::optional<Error> e) { saveErr_ = std::move(e); }
  // Hands a snapshot of the workspace to the saver, unless quitting.
  void persist();
  // The snapshot the saver asked for (a persist owed it).
  void owedSnapshot();
  WorkspaceSnapshot snapshot() const;
  // The last snapshot before quitting; no more are saved until CancelQuit.
  void BeginQuit();
  void CancelQuit() { quitting_ = false; }
  bool Quitting() const { return quitting_; }
  // The program ends without the user's word (the session ends, a signal):
  // the staged changes of each connection, and a commit on its way, are
  // noted in the store, so that the next start tells what was not committed.
  void NoteCutWork();

  // ---- restore ----
  // Reads the last workspace in the background and rebuilds its
  // connections and tabs (all idle; the active one is woken); done runs
  // once on the UI thread with whether any connection is in the workspace.
  void Restore(const Context& ctx, std::function<void(bool)> done);

  // Snippets (per profile) and pinned tables (per profile and database).
  void SaveSnippet(const std::shared_ptr<Tab>& tab, std::string name, bool overwrite,
                   std::function<void(std::optional<Error>)> done = nullptr);
  void OpenSnippet(const std::string& id);
  void DeleteSnippet(const std::shared_ptr<OpenConn>& oc, const std::string& id,
                     std::function<void(std::optional<Error>)> done = nullptr);
  void SetPinned(const std::string& schema, const std::string& name, bool pinned);

  // ---- steps the other features share ----
  void loadSnippets(const std::shared_ptr<OpenConn>& oc);
  void loadPins(const std::shared_ptr<OpenConn>& oc);

 private:
  Hub& app_;
  Connecting& connecting_;
  std::optional<Error> saveErr_;
  bool quitting_ = false;
  // What the last session's end cut, by connection: told when it opens.
  std::map<std::string, std::string> cut_;
  void tellCut(const std::shared_ptr<OpenConn>& oc);

 public:
  // Takes the last session's note of cut work (as NoteCutWork wrote it).
  void noteCut(const std::string& json);
  struct pinSaves {
    std::mutex mu;
    uint64_t seq = 0;  // UI thread
    std::map<std::string, uint64_t> saved;  // under mu
  };
  std::shared_ptr<pinSaves> pins_ = std::make_shared<pinSaves>();
};

}  // namespace bexlune::app
