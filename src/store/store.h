#pragma once
// The program's own SQLite database: opening with owner-only permissions,
// the numbered migrations, and the readers and writers of every table.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/conn/profile.h"
#include "store/migrations.h"

namespace bexlune::store {

using Time = std::chrono::system_clock::time_point;

inline const Error ErrNewerSchema =
    Error::Sentinel("store: bexlune.db was written by a newer version of Bexlune");
inline const Error ErrNotFound = Error::Sentinel("store: not found");
inline const Error ErrSnippetExists = Error::Sentinel("store: a snippet with that name exists");

// The time budget of the busy retry around the migration step. Tests may
// shorten it.
inline std::chrono::milliseconds migrateBusyBudget{5000};
// Called before each wait of that retry, on the opening thread: how a test
// acts once the store is known to be waiting for a lock. Empty otherwise.
inline std::function<void()> onMigrateBusy;

class Pool;
class Conn;
class QueryLog;

// ---- Workspace ----

struct WorkspaceTab {
  std::string Kind;  // "table", "query", "function" or "assistant"
  std::string Schema;
  std::string Table;
  std::string Args;
  std::string Mode;  // "data" or "structure"
  std::string Title;
  std::string Text;
  std::string Snippet;
  std::string ID;
  bool Preview = false;
  bool Pinned = false;
  bool operator==(const WorkspaceTab&) const = default;
};

struct WorkspaceConn {
  std::string ProfileID;
  std::string Database;
  std::string Chosen;
  bool Active = false;
  int ActiveTab = 0;
  std::vector<WorkspaceTab> Tabs;
  bool operator==(const WorkspaceConn&) const = default;
};

// ---- Snippets and pins ----

struct Snippet {
  std::string ID;
  std::string ProfileID;
  std::string Name;
  std::string SQL;
  Time Created{};
  Time Updated{};
  bool operator==(const Snippet&) const = default;
};

struct PinnedTable {
  std::string Schema;
  std::string Name;
  bool operator==(const PinnedTable&) const = default;
};

// ---- Kept results ----

struct ResultKey {
  std::string ProfileID;
  std::string TabKey;
};

struct SavedColumn {
  std::string Name;
  std::string Type;
  int Kind = 0;
  bool operator==(const SavedColumn&) const = default;
};

using SavedCell = std::optional<std::string>;  // nullopt for SQL NULL

struct SavedResult {
  int N = 0;
  std::string SQL;
  std::string Verb;
  std::string Tag;
  int64_t Affected = 0;
  bool Writes = false;
  int64_t Took = 0;  // nanoseconds
  std::vector<SavedColumn> Columns;
  std::vector<std::vector<SavedCell>> Rows;
  int RowCount = 0;
  bool InTx = false;  // it ran inside a transaction
  bool RolledBack = false;  // and that transaction was rolled back
  bool operator==(const SavedResult&) const = default;
};

struct ResultSnapshot {
  Time SavedAt{};
  int Dropped = 0;
  std::vector<SavedResult> Results;
  bool operator==(const ResultSnapshot&) const = default;
};

// ---- Assistant ----

struct AIChat {
  std::string ID;
  std::string ProfileID;
  std::string Title;
  std::string Persona;
  Time Created{};
  Time Updated{};
  bool operator==(const AIChat&) const = default;
};

struct AIMessage {
  int Seq = 0;
  std::string Role;  // "user" or "assistant"
  std::string Text;
  std::string Err;
  std::string PromptVersion;
  Time Created{};
  bool operator==(const AIMessage&) const = default;
};

// JSON forms of the records the store keeps as JSON (keys in their fixed
// order, empty optional keys left out; invalid UTF-8 replaced).
std::string EncodeWorkspaceState(const WorkspaceConn& c);
Status DecodeWorkspaceState(std::string_view text, WorkspaceConn& c);
std::string EncodeResultSnapshot(const ResultSnapshot& r);
Result<ResultSnapshot> DecodeResultSnapshot(std::string_view text);

// The open local store. A cheap handle: copies share one pool of
// connections, and it is safe to use from several tasks at once. After
// Close every call fails with ErrClosed.
class Store {
 public:
  Store() = default;

  // Opens or creates the store at path and brings its schema up to date.
  // ctx bounds only the migration step.
  static Result<Store> Open(const Context& ctx, std::string_view path);
  // As Open, with a given list of migrations (tests).
  static Result<Store> OpenWith(const Context& ctx, std::string_view path,
                                std::span<const EmbeddedFile> migrations);

  const std::string& Path() const { return path_; }
  Status Close();

  // Profiles.
  Result<std::vector<conn::Profile>> Profiles(const Context& ctx) const;
  Result<conn::Profile> Profile(const Context& ctx, std::string_view id) const;
  Status SaveProfiles(const Context& ctx, const std::vector<conn::Profile>& profiles) const;
  Status SaveProfile(const Context& ctx, const conn::Profile& p) const;
  Status DeleteProfile(const Context& ctx, std::string_view id) const;

  // Settings.
  Result<std::string> Setting(const Context& ctx, std::string_view key) const;
  Status SetSetting(const Context& ctx, std::string_view key, std::string_view value) const;
  Status DeleteSetting(const Context& ctx, std::string_view key) const;

  // Workspace.
  Status SaveWorkspace(const Context& ctx, const std::vector<WorkspaceConn>& conns) const;
  Result<std::vector<WorkspaceConn>> Workspace(const Context& ctx) const;

  // Snippets and pins.
  Result<std::vector<store::Snippet>> Snippets(const Context& ctx, std::string_view profileID) const;
  Result<store::Snippet> SaveSnippet(const Context& ctx, const store::Snippet& s) const;
  Status DeleteSnippet(const Context& ctx, std::string_view id) const;
  Result<std::vector<PinnedTable>> PinnedTables(const Context& ctx, std::string_view profileID,
                                                std::string_view database) const;
  Status SetPinned(const Context& ctx, std::string_view profileID, std::string_view database,
                   const PinnedTable& t, bool pinned) const;

  // Kept results.
  Status SaveResultSnapshot(const Context& ctx, const ResultKey& key, const store::ResultSnapshot& r) const;
  Result<store::ResultSnapshot> ResultSnapshot(const Context& ctx, const ResultKey& key) const;
  Status DeleteResultSnapshot(const Context& ctx, const ResultKey& key) const;
  Status DeleteResultSnapshotsOf(const Context& ctx, std::string_view profileID) const;
  Result<int64_t> DeleteAllResultSnapshots(const Context& ctx) const;
  Result<int64_t> PruneResultSnapshots(const Context& ctx) const;
  Result<int64_t> CountResultSnapshots(const Context& ctx) const;

  // Assistant chats and rules.
  Result<std::vector<AIChat>> AIChats(const Context& ctx, std::string_view profileID) const;
  Result<std::vector<AIMessage>> AIMessages(const Context& ctx, std::string_view chatID) const;
  Status SaveAIMessage(const Context& ctx, const AIChat& chat, const AIMessage& msg) const;
  Status SetAIChatPersona(const Context& ctx, std::string_view chatID, std::string_view persona) const;
  Status DeleteAIChat(const Context& ctx, std::string_view chatID) const;
  Result<int64_t> PruneAIChats(const Context& ctx, Time before) const;
  Result<std::string> AIRules(const Context& ctx, std::string_view profileID, std::string_view database) const;
  Status SetAIRules(const Context& ctx, std::string_view profileID, std::string_view database,
                    std::string_view text) const;

  // The query log kept in this store.
  store::QueryLog QueryLog() const;

  // The connection pool (the store's own code and its tests).
  const std::shared_ptr<store::Pool>& Pool() const { return pool_; }

  // Runs work on one connection with secure deletion on, then empties the
  // write-ahead log into the file; secure deletion is off again on every
  // way out.
  Status Secure(const Context& ctx, const std::function<Status(Conn&)>& work) const;

 private:
  Store(std::shared_ptr<store::Pool> pool, std::string path) : pool_(std::move(pool)), path_(std::move(path)) {}
  std::shared_ptr<store::Pool> pool_;
  std::string path_;
};

// Unix nanoseconds and back.
int64_t UnixNano(Time t);
Time FromUnixNano(int64_t ns);

}  // namespace bexlune::store
