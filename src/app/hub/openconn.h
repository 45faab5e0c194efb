#pragma once
// The records of the workspace: one OpenConn per connection, one Tab per
// tab, and the query editor's state. Read and changed on the UI thread
// only (see app.h for the threading and task rules).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/hub/editortx.h"
#include "app/hub/parts.h"
#include "base/error.h"
#include "core/conn/profile.h"
#include "core/driver/driver.h"
#include "sqltext/lex.h"

namespace bexlune::app {

struct Changes;
class Connection;
class Rows;
class Assistant;  // the assistant of a connection
struct Run;
struct Tab;

using TimePoint = std::chrono::system_clock::time_point;
// An immutable shared copy of a text.
using SharedText = std::shared_ptr<const std::string>;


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
  // Replaces bytes [from, from + removed) of the text with `text` in place
  // (an editor's keystroke), as SetText of the text so edited does; false
  // (and nothing changed) when the span is not inside the text.
  bool Replace(int64_t from, int64_t removed, std::string_view text);
  // What the last SetText changed: bytes [From, From + Removed) of the
  // text before version Version became [From, From + Added) of it.
  struct Edit {
    uint64_t Version = 0;
    int64_t From = 0;
    int64_t Removed = 0;
    int64_t Added = 0;
  };
  Edit LastEdit;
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

// ---------------------------------------------------------------------------
// Tabs.

enum class TabKind : uint8_t { Table = 0, Query = 1, Function = 2, Assistant = 3 };
inline constexpr TabKind TabTable = TabKind::Table;
inline constexpr TabKind TabQuery = TabKind::Query;
inline constexpr TabKind TabFunction = TabKind::Function;
inline constexpr TabKind TabAssistant = TabKind::Assistant;

// Each feature's own record of the tab hangs off it (Parts), reached
// through that feature.
struct Tab : Parts {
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
  uint64_t savedText = 0;
  std::string key;  // kept-result key
  uint64_t used = 0;
  std::shared_ptr<app::Run> run;
  driver::Function fn;  // the routine of a function tab

  driver::Function Function() const { return fn; }
  // Cancels the page read, the features' work (TabWork) and the run, each
  // when there is one.
  void stop();

  std::string Name() const;
  bool Preview() const { return preview; }
  bool Pinned() const { return pinned; }
  const std::shared_ptr<app::Rows>& Rows() const { return rows; }
  const std::optional<Error>& Err() const { return err; }
  const std::shared_ptr<app::Run>& Run() const { return run; }
  // True while the tab's rows are loading or its run is running.
  bool Running() const;

  // Whether a query tab's text was edited since it was its snippet's (as
  // the features' TabText tell).
  bool Unsaved() const;
};

// What a connection holds that is not on the server yet.
struct Pending {
  int Changes = 0;
  std::vector<driver::TableRef> Tables;
  driver::TxStatus Tx = driver::TxStatus::Idle;
  TimePoint TxSince{};
  int TxWrites = 0;
  // A COMMIT is on its way to the server and may still be written.
  bool CommitInFlight = false;

  // Staged changes or a transaction (not a commit on its way alone).
  bool Any() const { return Changes > 0 || Tx != driver::TxStatus::Idle; }
  // Up to max display names, and how many tables were left out.
  std::pair<std::vector<std::string>, int> TableNames(int max) const;
};

// ---------------------------------------------------------------------------
// Open connections.

// What holds a connection's "Work" session: nothing, a statement of the SQL
// editor, the end of the editor's transaction, or a commit of the review.
enum class WorkHolder : uint8_t { None = 0, Editor = 1, Tx = 2, Review = 3 };

enum class ConnState : uint8_t { Connecting = 0, Open = 1, Failed = 2, Held = 3, Idle = 4 };
inline constexpr ConnState ConnConnecting = ConnState::Connecting;
inline constexpr ConnState ConnOpen = ConnState::Open;
inline constexpr ConnState ConnFailed = ConnState::Failed;
inline constexpr ConnState ConnHeld = ConnState::Held;
inline constexpr ConnState ConnIdle = ConnState::Idle;

// Each feature's own record of the connection hangs off it (Parts),
// reached through that feature.
struct OpenConn : Parts {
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
  std::shared_ptr<const driver::Schema> schema;
  std::optional<Error> schemaErr;
  int queries = 0;
  WorkHolder work = WorkHolder::None;  // what holds the "Work" session
  std::weak_ptr<app::Tab> workTab;
  // A COMMIT went out on a session that was given up before its answer,
  // and that session has not been ended at the server yet: the server may
  // still write it. Cleared once a new session has ended the old one.
  bool commitAdrift = false;
  // The assistant, made on first use (AI::Assistant).
  std::shared_ptr<app::Assistant> ai;

  std::string ID() const { return ConnKey(Profile.ID, other); }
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

  // The editor transaction's commit mode and the holder of the "Work" session.
  bool ManualCommit() const;
  std::string WorkBusy() const;
  std::string ReviewBlocked() const;
  // A COMMIT is on its way to the server: a staged commit or the editor's
  // COMMIT runs, or one went out on a session given up before its answer
  // that has not been ended at the server. It may still be written.
  bool CommitInFlight() const;
  // Why committing is refused after a commit that got no answer and that
  // the lookup by key could not place, or empty.
  std::string Undecided() const;
  // Clears the holder and the transaction; runs whenever Conn is replaced.
  void resetWork();
  // The editor's transaction (none until the editor ran one).
  EditorTxView EditorTx() const;
  // Shows err as what ended the editor's transaction.
  void ShowTxErr(Error err);

  app::Pending Pending() const;
  bool Staged(const app::Tab& tab) const;
  // The connection as a question names it among all: its name, and its
  // database when another database of the same saved connection is open.
  std::string SpokenName(const std::vector<std::shared_ptr<OpenConn>>& all) const;

  // ---- structure tabs ----
  // Why the structure of a table can't be edited here, or empty.
  std::string StructureBlock(const driver::Table* t) const;
  // Why no table of the connection can be changed, or empty.
  std::string RelationBlock() const;

  // ---- the schema ----
  const std::shared_ptr<const driver::Schema>& Schema() const { return schema; }
  const std::optional<Error>& SchemaErr() const { return schemaErr; }
  // A read is due: open, none running, not reopening, the last read of
  // this Connection older than SchemaStale.
  bool schemaDue(TimePoint now) const;
  // The databases the sidebar offers (server engines with a schema read).
  std::vector<std::string> Databases() const;

};

// A connection of the workspace for a profile (its database password
// dropped): no tabs, no active tab, empty staged changes of its flavour.
std::shared_ptr<OpenConn> newOpenConn(const conn::Profile& p);

}  // namespace bexlune::app
