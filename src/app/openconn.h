#pragma once
// The records of the workspace: one OpenConn per connection, one Tab per
// tab, and the query editor's state. Read and changed on the UI thread
// only (see app.h for the threading and task rules).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/aikeys.h"
#include "app/changes.h"
#include "app/complete.h"
#include "app/copyrows.h"
#include "app/debugpane.h"
#include "app/do.h"
#include "app/export.h"
#include "app/logdock.h"
#include "app/logexport.h"
#include "app/overlay.h"
#include "app/poster.h"
#include "app/quickopen.h"
#include "app/resultedit.h"
#include "app/rows.h"
#include "app/run.h"
#include "app/saver.h"
#include "app/settings.h"
#include "app/structure.h"
#include "app/table.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/changeset/changeset.h"
#include "core/ai/blocks.h"
#include "core/ai/context.h"
#include "core/ai/persona.h"
#include "core/conn/profile.h"
#include "core/driver/driver.h"
#include "core/querylog/writer.h"
#include "sqltext/lex.h"

namespace bexlune::app {

class Connection;
class Assistant;    // the assistant of a connection
class ChatMessage;  // one message of its chat
struct RulesOffer;
struct Handover;
class Picker;   // the connection picker's model
class Secrets;  // the credential store
struct TabWorkspace;   // a tab's snippet (workspace.h)
struct ConnWorkspace;  // a connection's snippets and pinned tables (workspace.h)

using TimePoint = std::chrono::system_clock::time_point;

// The most rows one query run keeps, over all its statements, and the rows
// after which a reading statement pauses until the user goes on.
inline int RunRowLimit = 200000;
inline int PauseRows = 10000;

// How old a schema read may grow before the connection's activation or
// the window's focus reads it again.
inline Clock::duration SchemaStale = std::chrono::seconds(60);
// How long after the first change of a burst the debug pane's state is saved.
inline Clock::duration PaneSaveDelay = std::chrono::milliseconds(400);
// How often the query log is pruned after the pruning at start.
inline Clock::duration PruneEvery = std::chrono::hours(24);

// The SQL flavour of an engine.
sqltext::Flavor flavorOf(const conn::Engine& engine);

// Engines whose server holds other databases to switch to or open beside.
bool serverEngine(const conn::Engine& e);

// ConnKey (profile id, database): the id alone, or id + "/" + database.
std::string ConnKey(std::string_view profileID, std::string_view database);

// ---------------------------------------------------------------------------
// A query tab's editor as the model sees it: the text with its version, the
// primary selection as two byte offsets (equal for a caret), and the error
// marks of one text version.

struct EditorMark {
  int64_t Start = 0;
  int64_t End = 0;
  std::string Message;
};

struct EditorState {
  std::string Text;
  uint64_t Version = 0;
  int64_t SelStart = 0;  // anchor
  int64_t SelEnd = 0;    // caret
  uint64_t MarksVersion = 0;
  std::vector<EditorMark> Marks;

  // Replaces the text; the version goes up and marks of older versions go.
  void SetText(std::string text);
  void SetCaret(int64_t at) { SelStart = SelEnd = at; }
  void Select(int64_t from, int64_t to) {
    SelStart = from;
    SelEnd = to;
  }
  // Drops the marks of the given text version.
  void ClearMarks(uint64_t version);
  // Adds a mark for a text version (ignored when the text has moved on).
  void AddMark(uint64_t version, EditorMark m);

  // The text as an immutable shared copy, made once per version, so that a
  // workspace snapshot taken on every key press copies no text.
  SharedText Shared() const;

 private:
  mutable SharedText shared_;
  mutable uint64_t sharedVersion_ = 0;
};

// Marks a server error's position on the result and, when the error has
// one, on the editor (for the text version the run was planned on).
void markError(EditorState* ed, RunResult& r, const Error& err, const RunPlan& plan);

// ---------------------------------------------------------------------------
// Tabs.

enum class TabKind : uint8_t { Table = 0, Query = 1, Function = 2, Assistant = 3 };
inline constexpr TabKind TabTable = TabKind::Table;
inline constexpr TabKind TabQuery = TabKind::Query;
inline constexpr TabKind TabFunction = TabKind::Function;
inline constexpr TabKind TabAssistant = TabKind::Assistant;

struct Tab {
  Tab();
  int ID = 0;
  TabKind Kind = TabKind::Query;
  driver::TableRef Table;
  std::string Mode;  // "data" or "structure" for a table tab
  std::string Title;
  EditorState Editor;
  bool preview = false;
  bool pinned = false;
  std::shared_ptr<app::Rows> rows;
  std::optional<Error> err;
  runTarget target;
  uint64_t savedText = 0;
  std::string key;  // kept-result key
  bool resultLoaded = false;
  uint64_t used = 0;
  std::shared_ptr<app::Run> run;
  std::shared_ptr<TabWorkspace> workspace;  // the snippet it shows; never null
  driver::Function fn;  // the routine of a function tab

  // ---- table data: rows under a query, the overlay, counts, structure ----
  std::shared_ptr<const driver::Table> table;  // the definition the rows were loaded for
  TableQuery query;
  int64_t queryVersion = 0;
  browse::Cursor cursor;
  std::shared_ptr<EditableTable> edit;
  std::shared_ptr<tabCount> count;
  std::shared_ptr<app::Structure> structure;
  std::shared_ptr<app::Definition> def;

  const driver::Table* TableDef() const { return table.get(); }
  const std::shared_ptr<EditableTable>& Editable() const { return edit; }
  TableQuery Query() const { return query; }
  int64_t QueryVersion() const { return queryVersion; }
  // The order in effect: the user's sort followed by the edit-key columns.
  std::vector<browse::Sort> Order() const;
  std::pair<int64_t, bool> Count() const { return count ? std::pair{count->n, count->done} : std::pair{int64_t{0}, false}; }
  bool Counting() const { return count && count->running; }
  std::optional<Error> CountErr() const { return count ? count->err : std::nullopt; }
  const std::shared_ptr<app::Structure>& Structure() const { return structure; }
  driver::Function Function() const { return fn; }
  const std::shared_ptr<app::Definition>& Definition() const { return def; }
  // Cancels the page read, the count and the run, each when there is one.
  void stop();

  std::string Name() const;
  bool Preview() const { return preview; }
  bool Pinned() const { return pinned; }
  const std::shared_ptr<app::Rows>& Rows() const { return rows; }
  const std::optional<Error>& Err() const { return err; }
  const std::shared_ptr<app::Run>& Run() const { return run; }
  // True while the tab's rows are loading or its run is running.
  bool Running() const;

  // Whether a query tab's text was edited since it was its snippet's.
  bool Unsaved() const;
};

// What a connection holds that is not on the server yet.
struct Pending {
  int Changes = 0;
  std::vector<driver::TableRef> Tables;
  driver::TxStatus Tx = driver::TxStatus::Idle;
  TimePoint TxSince{};
  int TxWrites = 0;

  bool Any() const { return Changes > 0 || Tx != driver::TxStatus::Idle; }
  // Up to max display names, and how many tables were left out.
  std::pair<std::vector<std::string>, int> TableNames(int max) const;
};

// ---------------------------------------------------------------------------
// Open connections.

enum class ConnState : uint8_t { Connecting = 0, Open = 1, Failed = 2, Held = 3, Idle = 4 };
inline constexpr ConnState ConnConnecting = ConnState::Connecting;
inline constexpr ConnState ConnOpen = ConnState::Open;
inline constexpr ConnState ConnFailed = ConnState::Failed;
inline constexpr ConnState ConnHeld = ConnState::Held;
inline constexpr ConnState ConnIdle = ConnState::Idle;

struct OpenConn {
  OpenConn();
  conn::Profile Profile;  // without its database password
  std::shared_ptr<Connection> Conn;
  ConnState State = ConnState::Connecting;
  std::optional<Error> Err;
  std::string Notice;
  std::string Progress;
  std::vector<std::shared_ptr<app::Tab>> Tabs;
  int Active = -1;
  std::shared_ptr<app::Changes> Changes;
  std::string other;  // the database of a second-database connection
  std::string home;   // its opener's database
  std::string chosen;
  bool choosing = false;
  bool waiting = false;
  std::shared_ptr<const driver::Schema> schema;
  std::optional<Error> schemaErr;
  bool schemaLoading = false;
  bool schemaAgain = false;
  TimePoint schemaAt{};
  int queries = 0;
  bool reopening = false;
  std::string work;  // holder of "Work": "editor", "tx", "review" or empty
  std::weak_ptr<app::Tab> workTab;
  TxState tx;
  std::optional<Error> txErr;
  bool manual = false;
  bool manualSet = false;
  std::shared_ptr<LogDock> log;  // the query-log dock, made on first use
  // The SQL editor's completer for the schema it was built from.
  std::shared_ptr<const Completer> completer;
  std::shared_ptr<const driver::Schema> completerOf;
  bool completerBuilding = false;
  // The assistant, made on first use (App::Assistant).
  std::shared_ptr<app::Assistant> ai;
  // Tables by object id, for tracing result columns, and the schema it
  // was built from.
  OIDIndex oids;
  std::shared_ptr<const driver::Schema> oidsOf;

  std::string ID() const { return ConnKey(Profile.ID, other); }
  // The connection's query-log dock, made on first use.
  LogDock& Log();
  // Tagged "production" or in safe mode: never keeps a result.
  bool Guarded() const;
  const std::string& OtherDatabase() const { return other; }
  std::string ownDatabase() const { return other.empty() ? Profile.Database : home; }
  std::string CurrentDatabase() const;

  std::shared_ptr<app::Tab> ActiveTab() const;
  // The tab the assistant works with: the active tab unless that is the
  // assistant's; then the most recently used other tab.
  std::shared_ptr<app::Tab> ContextTab() const;

  // The statement the user means in the context tab, or "".
  std::string ActiveStatement() const;
  // The first failed statement of the context tab's last run: its SQL and
  // the server's text.
  std::optional<std::pair<std::string, std::string>> LastError() const;

  // The editor transaction and the holder of the "Work" session.
  const TxState& Tx() const { return tx; }
  const std::optional<Error>& TxErr() const { return txErr; }
  bool ManualCommit() const;
  std::string WorkBusy() const;
  std::string ReviewBlocked() const;
  void noteTx(driver::TxStatus status, bool counted, bool writes);
  // Clears the holder and the transaction; runs whenever Conn is replaced.
  void resetWork();

  app::Pending Pending() const;
  bool Staged(const app::Tab& tab) const;

  // ---- structure tabs and the clipboard fetch ----
  std::shared_ptr<app::Clip> clip;
  const std::shared_ptr<app::Clip>& Clip() const { return clip; }
  // The finished clip, taken from the connection; null while loading.
  std::shared_ptr<app::Clip> TakeClip();
  // Why the structure of a table can't be edited here, or empty.
  std::string StructureBlock(const driver::Table* t) const;
  // Why no table of the connection can be changed, or empty.
  std::string RelationBlock() const;

  // ---- workspace life: schema, snippets, pins, diagnostics ----
  std::shared_ptr<ConnWorkspace> workspace;  // snippets and pinned tables; never null
  std::shared_ptr<DebugDock> debug;

  const std::shared_ptr<const driver::Schema>& Schema() const { return schema; }
  const std::optional<Error>& SchemaErr() const { return schemaErr; }
  bool SchemaLoading() const { return schemaLoading; }
  // A read is due: open, none running, not reopening, the last read of
  // this Connection older than SchemaStale.
  bool schemaDue(TimePoint now) const;
  // The databases the sidebar offers (server engines with a schema read).
  std::vector<std::string> Databases() const;

  DebugDock& Debug();
};

// A connection of the workspace for a profile (its database password
// dropped): no tabs, no active tab, empty staged changes of its flavour.
std::shared_ptr<OpenConn> newOpenConn(const conn::Profile& p);

}  // namespace bexlune::app
