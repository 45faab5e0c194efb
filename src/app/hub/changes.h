#pragma once
// The staged changes of one open connection: the change set with a change
// counter that every writer raises, the last commit's error, and caches
// rebuilt lazily when the counter moved (the tables with changes, the
// staged structure statements per table). UI thread only; no lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/hub/review.h"
#include "base/context.h"
#include "base/error.h"
#include "core/changeset/changeset.h"
#include "core/driver/driver.h"
#include "sqltext/lex.h"

namespace bexlune::app {

// One staged structure statement of a table, as the structure view lists it.
struct StagedDDL {
  std::string ID;
  std::string SQL;  // the statement followed by ";"
  bool Destructive = false;
  std::optional<changeset::OpCopy> Op;  // none for DDL staged by other means
};

struct Changes {
  changeset::Set Set;
  sqltext::Flavor flavor = sqltext::FlavorPostgres;
  uint64_t version = 0;  // raised by every writer of Set
  bool committing = false;
  std::optional<Error> err;  // the last commit's error
  std::vector<driver::TableRef> tables;
  uint64_t tablesVer = 0;
  std::map<std::pair<std::string, std::string>, std::vector<app::StagedDDL>> staged;
  uint64_t stagedVer = 0;  // version + 1 when staged was built; 0: never

  size_t Len() const { return Set.Len(); }
  uint64_t Version() const { return version; }
  bool Committing() const { return committing; }
  const std::optional<Error>& Err() const { return err; }

  // The distinct tables of the staged changes in staging order.
  const std::vector<driver::TableRef>& Tables();
  // The staged structure statements of a table, in staging order. The
  // assistant's statements are listed under the empty table reference.
  const std::vector<app::StagedDDL>& StagedDDL(const driver::TableRef& table);

  // Stages a structure statement of a table; the new change's ID.
  std::string StageDDL(const driver::TableRef& table, std::string sql);
  // Stages a statement the assistant wrote; the new change's ID.
  std::string StageAI(std::string sql);
  // Drops one change; the counter moves only when one was dropped.
  void Discard(std::string_view id);
  // Drops every staged change, unless a commit runs or nothing is staged.
  // The ID sequence goes on.
  void DiscardAll();

  // ---- review and commit ----
  std::vector<ReviewItem> review;
  bool reviewBuilt = false;
  uint64_t reviewVer = 0;
  bool reviewFlag = false;
  std::optional<Error> reviewErr;
  // The IDs of the changes a running commit sends.
  std::vector<std::string> inFlight;
  // Stops the running commit (its session is given up).
  CancelFunc cancel;
  // The changes of a commit that got no answer: still staged, never sent
  // again before they have been looked up on the server.
  std::vector<std::string> unknown;
  // The IDs of the changes a commit wrote (IDs are never used again), so
  // that what staged them can tell a committed change from a waiting one.
  std::set<std::string> written;
  // The changes of a commit that got no answer and that the lookup by key
  // could not place, and the tables of them not reloaded since: while both
  // hold something, committing is refused (it may apply them twice).
  std::vector<std::string> undecided;
  std::vector<driver::TableRef> undecidedTables;
  bool Undecided() const;
  // "orders" or "orders and items": the tables still to reload.
  std::string UndecidedNames() const;
  // The user reloaded the rows of a table.
  void Reloaded(const driver::TableRef& table);

  struct ReviewList {
    const std::vector<ReviewItem>& Items;
    const std::optional<Error>& Err;
  };
  // The review list, planned again only when the counter or the flag moved.
  ReviewList Review(const driver::Dialect& d, const driver::Schema* schema, bool detectConcurrent);
  // The change is being committed now: the row it stands for must not
  // change until the commit ends, or the edit would leave with it unsent.
  bool InFlight(std::string_view id) const;

  // Every writer of Set calls this after writing: the counter moves and the
  // last commit's error is forgotten.
  void changed() {
    ++version;
    err.reset();
  }
};

}  // namespace bexlune::app
