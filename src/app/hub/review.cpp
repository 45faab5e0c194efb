/*
 * Turns staged changes into review lines, commits a copy of them in a background task, and words a
 * failed commit. The list is planned from the set and cached against a version counter and the
 * detect flag. A commit takes its copy on the caller's thread, and the live Changes is touched
 * again in the completion callback, where written ids leave the set and the counter moves so that
 * the list is rebuilt. The committing flag, the ids in flight and the cancel function are set
 * before the task starts and cleared when it ends or fails to start.
 */
#include "app/hub/review.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/hub/changes.h"
#include "app/hub/connection.h"
#include "app/hub/do.h"
#include "app/hub/poster.h"
#include "sqltext/classify.h"
#include "sqltext/gate.h"

namespace bexlune::app {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

// Only 1 takes the singular, so 0 gives "0 columns".
std::string count(size_t n, std::string_view one, std::string_view many) {
  return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
}

// The names of a map of values in the table's column order, or in byte
// order when the table is unknown or does not hold them all.
std::vector<std::string> columnOrder(const changeset::Values& v, const driver::Table* t) {
  std::vector<std::string> out;
  if (t) {
    for (const auto& c : t->Columns)
      if (v.contains(c.Name)) out.push_back(c.Name);
    // Equal sizes mean that every name in v was found in the table. A shorter list would hide a
    // staged value from the review, so it is dropped for the map's order.
    if (out.size() == v.size()) return out;
    out.clear();
  }
  for (const auto& [name, _] : v) out.push_back(name);  // std::map: byte order
  return out;
}

// Gives "id = 7", or "k = 2, z = 1" for two columns. EditKey's order is used only when it names
// the columns of key and no others; the membership test also keeps key.at from throwing.
std::string keyText(const changeset::Values& key, const driver::Table* t) {
  std::vector<std::string> names;
  if (t) {
    names = t->EditKey();
    if (names.size() != key.size() ||
        !std::all_of(names.begin(), names.end(), [&](const std::string& n) { return key.contains(n); }))
      names.clear();
  }
  if (names.empty())
    for (const auto& [name, _] : key) names.push_back(name);
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    const driver::Cell& c = key.at(n);
    // Values are neither quoted nor escaped: this text is for reading, not for SQL.
    out += n + " = " + (c.Null ? std::string("NULL") : c.Text);
  }
  return out;
}

}  // namespace

Result<std::vector<ReviewItem>> reviewItems(const changeset::Set& set, const driver::Dialect& d,
                                            const driver::Schema* schema, bool detectConcurrent) {
  changeset::PlanOptions o{.DetectConcurrentEdits = detectConcurrent, .Schema = schema, .ShortLiterals = 0};
  // Planned twice, differing only in ShortLiterals: 0 gives the full statement for Copy, 80 the
  // cut one for SQL. If either plan fails there is no list at all.
  auto full = set.Preview(d, o);
  if (!full) return Fail(full.error());
  o.ShortLiterals = 80;
  auto shortened = set.Preview(d, o);
  if (!shortened) return Fail(shortened.error());

  std::vector<ReviewItem> items;
  items.reserve(set.Changes.size());
  // Statements are matched to changes by index, so Preview has to give one per change, in the
  // order of set.Changes.
  for (size_t i = 0; i < set.Changes.size(); i++) {
    const changeset::Change& c = set.Changes[i];
    ReviewItem it{.ID = c.ID, .Kind = c.Kind, .SQL = (*shortened)[i], .Copy = (*full)[i]};
    const std::string name = c.Table.String();
    const driver::Table* t = schema ? schema->Table(c.Table) : nullptr;
    switch (c.Kind) {
      case changeset::ChangeKind::Insert: {
        it.Target = name + std::string(kDot) + "new row";
        if (c.After.empty()) {
          it.Detail = "all default";
        } else {
          it.Detail = count(c.After.size(), "column", "columns");
          // One value for a three-column table reads "1 column, rest default". Without a table the
          // number of columns left out is unknown and nothing is said.
          if (t && c.After.size() < t->Columns.size()) it.Detail += ", rest default";
        }
        for (const auto& col : columnOrder(c.After, t))
          it.Diff.push_back(ReviewDiff{.Column = col, .After = c.After.at(col), .Insert = true});
        break;
      }
      case changeset::ChangeKind::Update: {
        it.Target = name + std::string(kDot) + keyText(c.Key, t);
        it.Detail = count(c.After.size(), "column", "columns");
        for (const auto& col : columnOrder(c.After, t)) {
          auto b = c.Before.find(col);
          // After decides which columns are listed; one without an entry in Before gets a default
          // Cell.
          it.Diff.push_back(ReviewDiff{
              .Column = col, .Before = b == c.Before.end() ? driver::Cell{} : b->second, .After = c.After.at(col)});
        }
        break;
      }
      case changeset::ChangeKind::Delete:
        it.Target = name + std::string(kDot) + keyText(c.Key, t);
        it.Detail = "1 row";
        break;
      case changeset::ChangeKind::DDL:
        // Without a table this is the assistant's SQL, which need not be a structure change, so
        // its verb and reach are read from the text. With a table, Verb stays empty and EveryRow
        // false.
        if (c.Table.Schema.empty() && c.Table.Name.empty()) {
          it.Target = "From the assistant";
          it.Detail = "SQL";
          it.Verb = sqltext::Verb(d.Flavor(), c.DDL);
          it.EveryRow = sqltext::EveryRow(d.Flavor(), c.DDL);
        } else {
          it.Target = name;
          it.Detail = "DDL";
        }
        it.Destructive = sqltext::Destructive(d.Flavor(), c.DDL);
        it.Notes = c.Notes;
        // Must follow the copy of c.Notes, which would overwrite it.
        if (it.EveryRow) it.Notes.push_back("It has no WHERE: it changes every row of the table.");
        it.Outside = c.Outside;
        break;
    }
    items.push_back(std::move(it));
  }
  return items;
}

Changes::ReviewList Changes::Review(const driver::Dialect& d, const driver::Schema* schema, bool detect) {
  // The dialect and the schema are not compared: a different schema shows in the list only after
  // version or the flag moves.
  if (!reviewBuilt || reviewVer != version || reviewFlag != detect) {
    auto r = reviewItems(Set, d, schema, detect);
    // A failure is cached like a list, so a refused plan is not run again on each call.
    review = r ? std::move(*r) : std::vector<ReviewItem>{};
    reviewErr = r ? std::nullopt : std::optional<Error>(r.error());
    reviewBuilt = true;
    reviewVer = version;
    reviewFlag = detect;
  }
  return {review, reviewErr};
}

bool Changes::InFlight(std::string_view id) const {
  return committing && std::find(inFlight.begin(), inFlight.end(), id) != inFlight.end();
}

void CommitOnly(const std::shared_ptr<Changes>& ch, TaskGroup& group, const Context& ctx, Poster& win,
                std::shared_ptr<Connection> c, bool detect, const std::vector<std::string>* ids,
                std::function<void(std::optional<Error>)> done) {
  // A null ch or c is refused like a running commit: no state changes and done is not called.
  if (!ch || ch->committing || !c) return;
  // The task works on its own set, so edits made meanwhile do not reach the statements being sent.
  // Null ids means everything staged.
  auto copy = std::make_shared<changeset::Set>(ids ? ch->Set.Only(*ids) : ch->Set.Clone());
  std::vector<std::string> noted = copy->IDs();
  ch->committing = true;
  ch->inFlight = noted;
  ch->err.reset();
  // A cancel gives the "Work" session up at once, whatever statement waits.
  auto [cctx, cancel] = WithCancel(ctx);
  ch->cancel = cancel;
  bool started = Do<None>(
      group, cctx, win,
      [copy, c, detect](const Context& cx) -> Outcome<None> {
        auto work = c->Work();
        auto cut = cx.OnDone([work] { work->Break(); });
        // The time limit covers the schema read alone; the commit below runs under cx.
        auto [sctx, scancel] = WithTimeout(cx, changeset::EndLimit);
        auto schema = c->Schema(sctx, false);
        scancel();
        // This error is no CommitError, so CommitMessage reports that nothing was written.
        if (!schema) return schema.error();
        changeset::PlanOptions o{.DetectConcurrentEdits = detect, .Schema = &*schema, .ShortLiterals = 0};
        Status st = copy->Commit(cx, *work, o);
        cut.Reset();
        // A commit that succeeded stays a success even if a cancel came in late.
        if (st || !cx.Done()) return st;
        if (const auto* ce = As<changeset::CommitError>(st.error())) {
          // Only Err is reworded. Applied and Unknown must survive, because the callback uses them
          // to decide what leaves the set.
          changeset::CommitError said = *ce;
          said.Err = Error::Wrapping(ce->Err, "cancelled before the server answered");
          return changeset::CommitFailure(std::move(said));
        }
        return st;
      },
      [ch, noted = std::move(noted), done = std::move(done)](None, std::optional<Error> err) {
        // Cleared before done runs, so done may start the next commit.
        ch->committing = false;
        ch->inFlight.clear();
        ch->cancel = nullptr;
        if (!err) {
          // Removal goes by the ids that were sent; changes staged during the commit stay.
          ch->Set.Remove(noted);
          ch->written.insert(noted.begin(), noted.end());
          ch->changed();
        } else {
          const auto* ce = As<changeset::CommitError>(*err);
          if (ce && !ce->Applied.empty()) {
            // Left in the set, these would be written a second time by the next commit. If c1 of
            // c1, c2 and c3 was applied and Unknown is set, c2 and c3 go to unknown below.
            ch->Set.Remove(ce->Applied);
            ch->written.insert(ce->Applied.begin(), ce->Applied.end());
            ch->changed();
          }
          // No answer to COMMIT: these stay staged but are never sent
          // again before they have been looked up on the server.
          if (ce && ce->Unknown)
            for (const auto& id : noted)
              if (std::find(ce->Applied.begin(), ce->Applied.end(), id) == ce->Applied.end())
                ch->unknown.push_back(id);
          ch->err = err;
        }
        if (done) done(std::move(err));
      });
  if (!started) {  // the program is closing: nothing was sent
    // Otherwise committing would stay set and block every later commit. done is not called on this
    // path.
    ch->committing = false;
    ch->inFlight.clear();
    ch->cancel = nullptr;
  }
}

std::string countText(size_t n, std::string_view one, std::string_view many) { return count(n, one, many); }

std::string CommitMessage(const Error& err) {
  const auto* ce = As<changeset::CommitError>(err);
  if (!ce) return "Could not commit: " + err.Message() + ". Nothing was written; your changes are still staged.";
  // Tested first, since without an answer to COMMIT none of the sentences below would hold.
  if (ce->Unknown)
    return "The connection failed during COMMIT: " + ce->Err.Message() +
           ". The changes may or may not be written; reload the table to see. They are still staged.";
  // Index counts from 0: 1 of 3 reads "statement 2 of 3". A negative one names the SQL instead,
  // such as COMMIT.
  std::string where = ce->Index < 0 ? ce->SQL : fmt::format("statement {} of {}", ce->Index + 1, ce->Of);
  std::string head = "Commit failed at " + where + ": " + ce->Err.Message() + ". ";
  // The server may have committed part of the work on its own (MySQL and
  // MariaDB after a structure change): those changes are written.
  if (!ce->Applied.empty())
    return head + count(ce->Applied.size(), "change was", "changes were") +
           " written before it and left the list; the rest were not written and are still staged.";
  return head + "Nothing was written; your changes are still staged.";
}

}  // namespace bexlune::app
