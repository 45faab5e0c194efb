#pragma once
// What has been staged on one connection and not yet sent: new values of
// loaded rows, new rows, deletions, structure changes and the assistant's
// writes; their planning into one statement each, and their commit in one
// transaction where every row statement must touch exactly one row.
//
// A Set has no lock: the UI thread stages; a commit runs on a Clone or
// Only copy that shares nothing with the live set.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/driver/driver.h"
#include "core/session/session.h"

namespace bexlune::changeset {

inline const Error ErrNoKey = Error::Sentinel("changeset: the row has no key to find it by");
inline const Error ErrRowDeleted = Error::Sentinel("changeset: the row is staged for deletion; restore it to edit it");
inline const Error ErrNoSuchChange = Error::Sentinel("changeset: no such change");
// MySQL and MariaDB commit at once before and after a structure change, so
// such a change cannot be rolled back with row changes.
inline const Error ErrImplicitCommit = Error::Sentinel(
    "changeset: MySQL and MariaDB commit a structure change at once, so it cannot be rolled back with row changes: "
    "commit the structure changes and the row changes separately");

// A statement of the transaction made MySQL or MariaDB commit on its own:
// it and the changes before it are committed, the rest were not sent.
inline const Error ErrCommittedEarly = Error::Sentinel(
    "the server committed the transaction on its own after this statement: it and the changes before it are "
    "committed, the changes after it were not sent");

enum class ChangeKind : std::uint8_t { Insert = 0, Update = 1, Delete = 2, DDL = 3 };
// "INSERT", "UPDATE", "DELETE", "DDL", or "ChangeKind(n)".
std::string String(ChangeKind k);

// Column name -> cell.
using Values = std::map<std::string, driver::Cell>;

// A structure edit as requested, owning the column record its Current
// points at, so copies never share it.
class OpCopy {
 public:
  explicit OpCopy(const driver::DDLOp& op);
  OpCopy(const OpCopy& o) : OpCopy(o.op_) {}
  OpCopy& operator=(const OpCopy& o);
  const driver::DDLOp& Op() const { return op_; }
  driver::DDLOp& Op() { return op_; }

 private:
  driver::DDLOp op_;
  std::unique_ptr<driver::TableColumn> current_;
};

struct Change {
  std::string ID;
  ChangeKind Kind = ChangeKind::Insert;
  driver::TableRef Table;
  Values Key;
  Values Before;
  Values After;
  std::string DDL;
  bool FromAI = false;
  std::vector<std::string> Notes;
  bool Outside = false;
  std::string RenameTo;
  std::optional<OpCopy> Op;
};

struct PlanOptions {
  bool DetectConcurrentEdits = false;
  const driver::Schema* Schema = nullptr;  // validate against it when given
  int ShortLiterals = 0;                   // Preview only: cut longer values
};

// A change that cannot be planned: the payload of the error
// "changeset: change <ID>: <cause>", which also wraps Err.
struct PlanError {
  std::string ID;
  bexlune::Error Err;
};

// A row statement that did not touch exactly one row.
struct RowCountError {
  ChangeKind Kind = ChangeKind::Insert;
  std::int64_t Rows = 0;
  std::string Text() const;
};

// Where a commit failed: the payload of the error
// "commit failed at statement i of n: <cause>" (or "at BEGIN", "at COMMIT"),
// which also wraps Err.
struct CommitError {
  int Index = -1;  // the failing change's position, -1 for BEGIN or COMMIT
  int Of = 0;
  std::string SQL;
  bexlune::Error Err;
  bool Unknown = false;              // the COMMIT's outcome is not known
  std::vector<std::string> Applied;  // committed although the commit failed
  std::string Text() const;
};

// The error of a failed commit: "commit failed at ...: <cause>", carrying
// ce and wrapping its cause.
Status CommitFailure(CommitError ce);

// How long ending a transaction may take, whatever the caller's context,
// and how long BEGIN or one row statement may wait for the server's answer.
// A statement that passes it gives the session up (Session::Break): a
// connection that stopped answering is never used again.
inline std::chrono::nanoseconds EndLimit = std::chrono::seconds(30);

// "no answer from the server within 30 s" (or "within 300 ms" below a
// second): the words for a statement whose limit passed.
std::string NoAnswerWithin(std::chrono::nanoseconds limit);

// What the server holds of a change whose commit ended without an answer.
enum class Landing : std::uint8_t { Unclear = 0, Landed = 1, NotLanded = 2 };

class Set {
 public:
  std::vector<Change> Changes;

  size_t Len() const { return Changes.size(); }
  std::vector<std::string> IDs() const;
  Change* Get(std::string_view id);
  Change* Find(const driver::TableRef& table, const Values& key);

  Result<std::string> Edit(const driver::TableRef& table, const Values& key, const std::string& column,
                           const driver::Cell& before, const driver::Cell& after);
  std::string Insert(const driver::TableRef& table, const Values* values = nullptr);
  Status SetInsert(std::string_view id, const std::string& column, const driver::Cell& value, bool toDefault);
  Result<std::string> Delete(const driver::TableRef& table, const Values& key);
  std::string AddDDL(const driver::TableRef& table, std::string sql);
  std::string AddAI(std::string sql);
  // The change's ID and whether it was added (false: already staged).
  Result<std::pair<std::string, bool>> AddEdit(const driver::Dialect& d, const driver::DDLOp& op);
  bool Discard(std::string_view id);
  void Remove(const std::vector<std::string>& ids);
  Set Clone() const { return *this; }
  Set Only(const std::vector<std::string>& ids) const;

  Result<std::vector<session::Statement>> Plan(const driver::Dialect& d, const PlanOptions& o) const;
  Result<std::vector<std::string>> Preview(const driver::Dialect& d, const PlanOptions& o) const;

  // Sends every change through s; never changes the set.
  Status Commit(const Context& ctx, session::Session& s, const PlanOptions& o) const;
  // Looks the rows of each change up by key through s (read only): whether
  // the server holds the change (an inserted row with its values, an
  // updated row with its new values, a deleted row gone), holds the row as
  // it was, or cannot tell (a structure change, a row without its key
  // values). One entry per change, in order.
  Result<std::vector<Landing>> Check(const Context& ctx, session::Session& s, const PlanOptions& o) const;

 private:
  std::string newID();
  int64_t seq_ = 0;
};

// Whether an error is the server's (or the session's failed-transaction
// error), as opposed to a broken connection or an expired limit.
bool isServerError(const bexlune::Error& err);

}  // namespace bexlune::changeset
