#pragma once
// The review list of a connection's staged changes, and their commit on the
// "Work" session: one line per change with its statement (shortened and
// full), a target and a summary, and the values before and after.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/changeset/changeset.h"
#include "core/driver/driver.h"

namespace bexlune::app {

class Connection;
class Poster;
struct Changes;

struct ReviewDiff {
  std::string Column;
  driver::Cell Before;
  driver::Cell After;
  bool Insert = false;  // a new row's line: no before value
  friend bool operator==(const ReviewDiff&, const ReviewDiff&) = default;
};

struct ReviewItem {
  std::string ID;
  changeset::ChangeKind Kind = changeset::ChangeKind::Insert;
  std::string Target;  // "schema.table · key" and the like
  std::string Detail;  // "2 columns", "1 row", "DDL", "SQL"
  std::string SQL;     // literals past 80 characters cut, ending in ";"
  std::string Copy;    // the full statement, ending in ";"
  std::vector<ReviewDiff> Diff;
  bool Destructive = false;  // DDL only
  std::vector<std::string> Notes;
  bool Outside = false;
  std::string Verb;       // an assistant's write: its statement's verb
  bool EveryRow = false;  // an UPDATE or DELETE without WHERE
};

// The review list of a set (computed afresh; Changes caches it).
Result<std::vector<ReviewItem>> reviewItems(const changeset::Set& set, const driver::Dialect& d,
                                            const driver::Schema* schema, bool detectConcurrent);

// Commits a copy of the staged changes (or of those named) in a task of
// group, on c's "Work" session after reading its schema through "Browse".
// Back on the UI thread the committed changes (or those a failure reports
// as applied) leave the live set, err holds a failure, and done runs.
// Refused silently, without done, while a commit runs.
void CommitOnly(const std::shared_ptr<Changes>& ch, TaskGroup& group, const Context& ctx, Poster& win,
                std::shared_ptr<Connection> c, bool detectConcurrent, const std::vector<std::string>* ids,
                std::function<void(std::optional<Error>)> done);

// The sentence for a failed commit.
std::string CommitMessage(const Error& err);
// "1 <one>" or "<n> <many>".
std::string countText(size_t n, std::string_view one, std::string_view many);

}  // namespace bexlune::app
