// The App's side of editable results, and of reviewing and committing
// staged changes: verdict caching, the commit's hold on the "Work" session,
// and what is reloaded or run again once a commit has ended.

#include <algorithm>
#include <set>

#include "app/hub/hub.h"
#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/tabledata/copyrows.h"
#include "app/runs/runs.h"
#include "app/tabledata/overlay.h"
#include "app/tabledata/resultedit.h"
#include "app/tabledata/tabledata.h"
#include "base/text.h"

namespace bexlune::app {

// The hook runs checkLanded when a connection has opened, which is how a COMMIT left without an
// answer gets settled after a reconnect. It captures this as a plain pointer, so this object must
// still exist whenever connecting_ calls it.
TableData::TableData(Hub& app, Connecting& connecting, Runs& runs) : app_(app), connecting_(connecting), runs_(runs) {
  connecting_.WhenOpened([this](const std::shared_ptr<OpenConn>& oc) { checkLanded(oc); });
}

namespace {

const char* const kEditableWhy = "Edits are staged like a table tab's and committed from the review sheet (Ctrl+S).";

// A table tab loads its rows again when it is next shown.
void stopAndDrop(Tab& t) {
  // The work is stopped before the rows and the overlay over them are let go. The staged changes
  // are held by the connection, so they survive this.
  t.stop();
  t.rows.reset();
  TableData::Of(t).edit.reset();
}

}  // namespace

// ---------------------------------------------------------------------------
// Editable results.

app::ResultEdit TableData::ResultEdit(const std::shared_ptr<Tab>& tab, const std::shared_ptr<RunResult>& r) {
  // Anything that is not a plain set of rows gets an empty verdict: no source, no label and no
  // reason.
  auto oc = app_.connOf(tab);
  if (!oc || !tab->run || !r || !r->Rows || r->IsPlan || r->Rows->Columns().empty()) return {};
  // This answer is not cached, so the question is asked afresh once the schema has been read.
  if (!oc->schema) return {{}, {}, "Read-only", "The schema is not read yet, so where the columns come from is not known."};
  // The key gathers state that can change the verdict while the result stays the same; a
  // difference in one field makes it be worked out again. The schema is compared by address, so a
  // newly read schema counts as a change even if its content is equal.
  editKey key{.schema = oc->schema.get(),
              .restored = tab->run->Restored.has_value(),
              .state = r->State,
              .loading = r->Rows->Loading(),
              .stale = r->editable && r->editable->stale,
              .readOnly = oc->Profile.ReadOnly};
  if (r->editable && r->editable->of == key) return r->editable->last;
  app::ResultEdit v = resultEdit(oc, *tab->run, *r);
  // resultEdit creates this record only when it gets as far as building an overlay. Creating it
  // here lets the earlier refusals be cached too.
  if (!r->editable) r->editable = std::make_shared<app::resultEdit>();
  r->editable->of = key;
  r->editable->last = v;
  return v;
}

// Works out the verdict in a fixed order: first which table the rows come from, then reasons lying
// in the run itself, then what the overlay says about the key and the connection. Once a table is
// known, Source is set on every path, even when the rows can't be edited, because OpenResultTable
// needs it.
app::ResultEdit TableData::resultEdit(const std::shared_ptr<OpenConn>& oc, const app::Run& run, RunResult& r) {
  // The index is built from one schema and is rebuilt only when the connection holds another one.
  if (TableData::Of(*oc).oidsOf != oc->schema) {
    TableData::Of(*oc).oids = oidIndexOf(*oc->schema);
    TableData::Of(*oc).oidsOf = oc->schema;
  }
  SourceVerdict src = resultSource(oc->Profile.Engine.String(), *oc->schema, TableData::Of(*oc).oids, r.Rows->Columns(), r.SQL);
  // With no table found Source stays empty, which OpenResultTable takes as "not from one table".
  if (!src.Table) return {{}, {}, std::move(src.Short), std::move(src.Why)};
  const driver::Table* t = src.Table;
  app::ResultEdit out{.Source = t->Ref};
  const std::string& name = t->Ref.Name;
  if (!src.Short.empty()) {
    out.Short = std::move(src.Short);
    out.Why = std::move(src.Why);
    return out;
  }
  if (run.Restored) {
    out.Short = "Read-only: kept from the last session";
    out.Why = "A result kept from the last session is read-only: run it again to edit its rows.";
    return out;
  }
  // While rows are still arriving only the source is reported, without label or reason. State and
  // loading are part of the cache key, so the full verdict follows once they change.
  if (r.State != ResultState::Done || r.Rows->Loading()) return out;
  if (r.InTx) {
    out.Short = "Read-only: read in a transaction";
    out.Why = "These rows were read inside a transaction, so they may not be what " + name +
              " holds once it ends: run the statement again outside it to edit them.";
    return out;
  }
  if (!r.editable) r.editable = std::make_shared<app::resultEdit>();
  auto& c = *r.editable;
  // The overlay is kept between calls and rebuilt only for another schema or table record, since
  // it refers to that record.
  if (c.schema != oc->schema || c.table != t || !c.e) {
    c.schema = oc->schema;
    c.table = t;
    // The overlay's table record lives as long as the schema it is part of.
    c.e = std::make_shared<EditableTable>(std::shared_ptr<const driver::Table>(oc->schema, t), r.Rows, oc->Changes,
                                          oc->Profile.ReadOnly);
    c.e->ensure();
  }
  // The flag is set by committed() on results that already have an overlay, and it wins over
  // whatever the overlay would allow.
  if (c.stale) {
    out.Short = "Read-only: committed since";
    out.Why = "Changes to " + name + " were committed after these rows were read: run the statement again to edit them.";
    return out;
  }
  // An empty reason from the overlay means the rows can be edited. For a table orders with the key
  // id the label reads "Editable · orders by id"; a key of two columns is listed with a comma.
  const std::string& reason = c.e->ReadOnly();
  if (reason.empty()) {
    out.Table = c.e;
    out.Short = "Editable \xC2\xB7 " + name + " by " + Join(t->EditKey(), ", ");
    out.Why = kEditableWhy;
    return out;
  }
  // The overlay's reason is the long text; the branches below mainly choose the matching short
  // label. Their order matters: a read-only connection is named first, then a relation that is not
  // a table, and only then the key.
  out.Why = reason;
  if (oc->Profile.ReadOnly) {
    out.Short = "Read-only connection";
  } else if (!t->Kind.empty() && t->Kind != driver::TableKindTable && t->Kind != driver::TableKindPartitionedTable) {
    out.Short = "Read-only: " + name + " is a " + t->Kind;
  } else if (!t->EditKey().empty()) {
    // The table does have a key, so what remains is that the result lacks some of its columns; the
    // general rule is added to the reason.
    out.Short = "Read-only: the key is not in the result";
    out.Why = reason + " " + std::string(EditRule);
  } else {
    out.Short = "Read-only: " + name + " has no key";
  }
  return out;
}

// Read-only results can be opened as well: only the verdict's Source counts here, not whether it
// offers an overlay. A tab without a connection gets an empty Source from ResultEdit and so fails
// at the first check.
Result<std::shared_ptr<Tab>> TableData::OpenResultTable(const std::shared_ptr<Tab>& tab,
                                                        const std::shared_ptr<RunResult>& r) {
  app::ResultEdit v = ResultEdit(tab, r);
  if (v.Source.Name.empty()) return Fail("these rows do not come from one table");
  auto oc = app_.connOf(tab);
  const driver::Table* t = oc && oc->schema ? oc->schema->Table(v.Source) : nullptr;
  if (t) {
    // When the result's rows can be turned into a link, the table opens through it; otherwise the
    // table is opened as a whole.
    if (auto link = resultTableLink(*t, *r->Rows)) return OpenLink(*link);
  }
  app_.OpenTable(v.Source.Schema, v.Source.Name);
  return oc ? oc->ActiveTab() : nullptr;
}

// ---------------------------------------------------------------------------
// Copying.

Result<Copied> TableData::CopyTable(const std::shared_ptr<Tab>& tab, int format, const std::vector<int>& rows,
                                    const std::vector<int>& cols) {
  if (!tab || tab->Kind != TabKind::Table || !TableData::Of(*tab).edit || !TableData::Of(*tab).table) return Fail("there are no rows to copy");
  auto oc = app_.connOf(tab);
  // The dialect used for the copied text comes from the live connection, so rows already on screen
  // can't be copied once it is gone.
  if (!oc || !oc->Conn) return Fail("the connection is closed");
  return copyOverlay(*TableData::Of(*tab).edit, *oc->Conn->Dialect(), format, rows, cols);
}

std::string TableData::CopyUpdateBlock(const std::shared_ptr<Tab>& tab) const {
  // A missing tab is passed on as a missing table, and copyUpdateBlock decides what to say about
  // it.
  return copyUpdateBlock(tab ? TableData::Of(*tab).table.get() : nullptr);
}

// ---------------------------------------------------------------------------
// Commit.

void TableData::CommitOnly(const std::shared_ptr<OpenConn>& oc, const std::vector<std::string>* ids, bool detect,
                           std::function<void(int, std::chrono::nanoseconds, std::optional<Error>)> done) {
  // Each of these cases returns silently and done is not called, so a caller must not wait for it.
  // The last test keeps the commit off the "Work" session while something else holds it.
  if (!oc || oc->State != ConnOpen || !oc->Conn || !oc->Changes || oc->Changes->committing ||
      oc->Changes->Len() == 0 || !oc->ReviewBlocked().empty() || oc->work != WorkHolder::None)
    return;
  // A null ids means all staged changes. They are copied now because the callback has to know what
  // was sent after the live list may have changed.
  std::vector<changeset::Change> taken = ids ? oc->Changes->Set.Only(*ids).Changes : oc->Changes->Set.Changes;
  if (taken.empty()) return;
  // Taken only after the check for an empty list, as the callback below is what gives the hold
  // back.
  oc->work = WorkHolder::Review;
  const auto start = std::chrono::steady_clock::now();
  // The callback may arrive after the app or the connection is gone, so it holds both weakly and
  // keeps neither alive.
  std::weak_ptr<bool> alive = app_.Alive();
  std::weak_ptr<OpenConn> woc = oc;
  // Registered work: the user's cancel and Close do not cut it short (the
  // change set gives COMMIT and ROLLBACK their own limit), and Close waits
  // for it, so the "Work" session is never closed under a COMMIT.
  app::CommitOnly(oc->Changes, app_.RegisteredTasks(), app_.RegisteredTasks().Ctx(), app_.TaskPoster(), oc->Conn, detect, ids,
                  [this, alive, woc, c = oc->Conn, taken = std::move(taken), start,
                   done = std::move(done)](std::optional<Error> err) {
                    // Must come first: without the app, this can't be used. done is not called in
                    // that case either.
                    if (!alive.lock()) return;
                    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
                    auto oc = woc.lock();
                    // Released only if it is still the review's own hold, and before committed()
                    // is reached, because rerunStale() starts nothing while the session is held.
                    if (oc && oc->work == WorkHolder::Review) oc->work = WorkHolder::None;
                    // Stays null on success and for errors of another kind, which carry no list of
                    // applied changes.
                    const auto* ce = err ? As<changeset::CommitError>(*err) : nullptr;
                    if (oc && ce && ce->Unknown && app_.Conn(oc->ID()) == oc) {
                      // The COMMIT went out on the session just given up: it
                      // is ended at the server before its rows are looked up,
                      // also when the sessions were opened again under it.
                      oc->commitAdrift = true;
                      connecting_.noteGivenUp(oc, *c->Work());
                      if (oc->Conn && oc->Conn != c) connecting_.EndGivenUp(oc);
                    }
                    // A statement without an answer gave the session up: the
                    // connection opens again (and looks the rows of a COMMIT
                    // without an answer up).
                    if (oc && oc->Conn && oc->Conn->Work()->Broken() && app_.Conn(oc->ID()) == oc)
                      connecting_.Reconnect(oc->ID());
                    // Checked again so that a connection closed or replaced under the same ID is
                    // left alone.
                    if (oc && app_.Conn(oc->ID()) == oc) {
                      std::vector<changeset::Change> applied;
                      if (!err) {
                        applied = taken;
                      } else if (ce) {
                        // A failed commit may still have written part of its changes. If three
                        // were taken and Applied names one of them, only that one is passed on.
                        // For an error that is no CommitError the list stays empty and committed()
                        // returns at once.
                        for (const auto& c : taken)
                          if (std::find(ce->Applied.begin(), ce->Applied.end(), c.ID) != ce->Applied.end())
                            applied.push_back(c);
                      }
                      committed(oc, applied);
                    }
                    // Called last, after the tabs were brought up to date, and also when the
                    // connection is gone. The count is of the changes sent, not of those applied.
                    if (done) done(static_cast<int>(taken.size()), took, std::move(err));
                  });
}

void TableData::AllowCommitAgain(const std::shared_ptr<OpenConn>& oc) {
  // Both lists are filled together by checkLanded() when it can't tell whether a commit was
  // written, so they are cleared together here.
  if (!oc || !oc->Changes || !oc->Changes->Undecided()) return;
  oc->Changes->undecided.clear();
  oc->Changes->undecidedTables.clear();
}

void TableData::Reloaded(const std::shared_ptr<OpenConn>& oc, const driver::TableRef& table) {
  if (oc && oc->Changes) oc->Changes->Reloaded(table);
}

void TableData::CancelCommit(const std::shared_ptr<OpenConn>& oc) {
  if (!oc || !oc->Changes || !oc->Changes->committing || !oc->Changes->cancel) return;
  // The function is taken out before it is called, so a second cancel finds nothing there and
  // returns.
  auto cancel = std::exchange(oc->Changes->cancel, nullptr);
  cancel();
}

// Settles changes whose COMMIT got no answer: it looks their rows up in the background, then takes
// the written ones off the list, keeps the others staged, or marks them undecided. It runs
// whenever a connection opens and returns at once if nothing is in doubt.
void TableData::checkLanded(const std::shared_ptr<OpenConn>& oc) {
  if (!oc || oc->State != ConnOpen || !oc->Conn || !oc->Changes || oc->Changes->unknown.empty()) return;
  auto ch = oc->Changes;
  // Only the changes still staged are looked up; the rest were discarded.
  std::vector<std::string> ids;
  for (const auto& id : ch->unknown)
    if (ch->Set.Get(id)) ids.push_back(id);
  // The user has discarded all of them, so the list is emptied and the next opening has nothing to
  // look up.
  if (ids.empty()) {
    ch->unknown.clear();
    return;
  }
  // The background task works on its own copy, so changes staged or removed meanwhile don't affect
  // it, and its results match this copy by index.
  auto copy = std::make_shared<changeset::Set>(ch->Set.Only(ids));
  auto c = oc->Conn;
  std::weak_ptr<OpenConn> woc = oc;
  auto [ctx, cancel] = WithTimeout(app_.BackgroundCtx(), LandedLookupLimit);
  app_.Do<std::vector<changeset::Landing>>(
      ctx,
      [copy, c, cancel](const Context& ctx) -> Outcome<std::vector<changeset::Landing>> {
        // Ends the time limit's context on every way out of the task, including the early return
        // on a schema error.
        Defer end([&] { cancel(); });
        auto schema = c->Schema(ctx, false);
        if (!schema) return schema.error();
        // The options point into the local schema, which must therefore stay in scope until Check
        // has returned.
        changeset::PlanOptions o{.Schema = &*schema};
        return copy->Check(ctx, *c->Browse(), o);
      },
      [this, woc, c, copy](std::vector<changeset::Landing> found, std::optional<Error> err) {
        auto oc = woc.lock();
        // An answer for a connection that was closed or opened again is dropped. The unknown list
        // is untouched at this point, so a later opening can ask again.
        if (!oc || app_.Conn(oc->ID()) != oc || oc->Conn != c) return;
        auto ch = oc->Changes;
        const std::string& name = oc->Profile.Name;
        // What became of the given-up session, said after the outcome.
        const std::string ended = connecting_.Ended(*oc).empty() ? "" : " " + connecting_.Ended(*oc);
        if (err) {
          // The unknown list is kept here, which makes the next opening try the lookup again.
          oc->Notice = "Bexlune could not look the rows of the last commit up on " + name + ": " + err->Message() +
                       ". Its changes are still staged and are not sent again; reconnect to try again." + ended;
          return;
        }
        ch->unknown.clear();
        // One transaction is written whole or not at all: a change found
        // written means all of it was, unless another change was found not
        // written (someone else changed the rows meanwhile).
        bool landed = false, notLanded = false;
        for (auto l : found) {
          landed = landed || l == changeset::Landing::Landed;
          notLanded = notLanded || l == changeset::Landing::NotLanded;
        }
        std::vector<changeset::Change> gone;
        // Takes changes found written, and also those without a clear finding when the evidence
        // points one way. For Landed plus an undetermined one both are taken; for Landed,
        // NotLanded and an undetermined one only the first is.
        for (size_t i = 0; i < found.size() && i < copy->Changes.size(); i++)
          if (found[i] == changeset::Landing::Landed || (landed && !notLanded)) gone.push_back(copy->Changes[i]);
        const size_t n = copy->Changes.size();
        if (!gone.empty()) {
          std::vector<std::string> goneIDs;
          for (const auto& g : gone) goneIDs.push_back(g.ID);
          // The written changes leave the staged set before committed() drops the rows and loads
          // them again; otherwise they would still be staged over rows that already contain them.
          ch->Set.Remove(goneIDs);
          ch->written.insert(goneIDs.begin(), goneIDs.end());
          ch->changed();
          committed(oc, gone);
        }
        // ids was not empty, so n is at least 1 and this can't be true for an empty lookup.
        if (gone.size() == n) {
          oc->Notice = "The last commit did reach " + name + ": " + countText(n, "change is", "changes are") +
                       " written and left the list.";
        } else if (!gone.empty()) {
          // With three changes of which one was found written, this reports one as gone and the
          // other two as still staged.
          oc->Notice = "Of the last commit's changes, " + countText(gone.size(), "is", "are") + " on " + name +
                       " and left the list; the other " + countText(n - gone.size(), "is", "are") + " still staged.";
        } else if (notLanded) {
          // Known now: the commit's "may or may not" is answered.
          ch->err.reset();
          oc->Notice = "The last commit did not reach " + name + ": nothing was written, and its " +
                       countText(n, "change is", "changes are") + " still staged.";
        } else {
          // Committing again may apply the changes twice: refused until
          // the user has reloaded their tables or allows it. The refusal's
          // banner says so, and what the commit's error said too.
          ch->err.reset();
          ch->undecided.clear();
          ch->undecidedTables.clear();
          for (const auto& c : copy->Changes) {
            ch->undecided.push_back(c.ID);
            // Each table is listed once, however many of its changes are undecided.
            if (std::find(ch->undecidedTables.begin(), ch->undecidedTables.end(), c.Table) == ch->undecidedTables.end())
              ch->undecidedTables.push_back(c.Table);
          }
          oc->Notice.clear();
        }
        // ended starts with a blank so that it can follow a sentence; the blank is cut off when it
        // stands alone.
        if (!ended.empty()) oc->Notice += oc->Notice.empty() ? ended.substr(1) : ended;
      });
}

// Brings the connection's tabs in line with what was written. Renames come first, so that the tabs
// already carry their new names when they are matched against the touched tables.
void TableData::committed(const std::shared_ptr<OpenConn>& oc, const std::vector<changeset::Change>& applied) {
  if (applied.empty()) return;
  auto key = [](const driver::TableRef& r) { return std::make_pair(r.Schema, r.Name); };
  std::set<std::pair<std::string, std::string>> touched;
  bool ddl = false;
  for (const auto& c : applied) {
    touched.insert(key(c.Table));
    ddl = ddl || c.Kind == changeset::ChangeKind::DDL;
  }
  for (const auto& c : applied) {
    if (c.RenameTo.empty()) continue;
    driver::TableRef to{.Schema = c.Table.Schema, .Name = c.RenameTo};
    // After renaming items to goods, a tab on items and the changes still staged for it point to
    // goods. Renames are followed in list order, so a second one from goods to wares moves them on
    // again.
    for (auto& t : oc->Tabs)
      if (t->Kind == TabKind::Table && t->Table == c.Table) t->Table = to;
    for (auto& s : oc->Changes->Set.Changes)
      if (s.Table == c.Table) s.Table = to;
    oc->Changes->changed();
    // The old name is already in the set, but the tabs now carry the new one and would be missed
    // without it.
    touched.insert(key(to));
  }
  // A change with an empty schema and an empty table name is not tied to one table, so it counts
  // as touching all of them.
  const bool all = touched.contains({"", ""});
  auto hit = [&](const driver::TableRef& r) { return all || touched.contains(key(r)); };
  for (auto& t : oc->Tabs) {
    if (t->Kind == TabKind::Table && hit(t->Table)) {
      // A table tab can simply load again, so its rows are dropped. A query result needs its
      // statement run again, so it keeps its rows and is only marked as stale.
      stopAndDrop(*t);
    } else if (t->Kind == TabKind::Query && t->run) {
      for (auto& r : t->run->Results)
        if (r->editable && r->editable->e && hit(r->editable->e->Ref)) r->editable->stale = true;
    }
  }
  rerunStale(oc);
  // A DDL change may have altered columns or keys, so the schema is read again instead of loading
  // rows against the old one.
  if (ddl) {
    connecting_.loadSchema(oc);
  } else {
    app_.ensureRows(oc);
  }
}

// Starts at most one run per call. It does nothing while the "Work" session is held or a
// transaction is open, as rows read inside a transaction would come back read-only.
void TableData::rerunStale(const std::shared_ptr<OpenConn>& oc) {
  if (oc->State != ConnOpen || oc->work != WorkHolder::None || runs_.TxOpen(*oc)) return;
  auto qualifies = [](const std::shared_ptr<Tab>& t) {
    if (!t || t->Kind != TabKind::Query || !t->run || t->run->Restored || t->run->running) return false;
    bool stale = false;
    for (const auto& r : t->run->Results) {
      // One result that writes rules out the whole run, because running it again would repeat the
      // write.
      if (r->Writes) return false;
      stale = stale || (r->editable && r->editable->e && r->editable->stale);
    }
    return stale;
  };
  // The tab in view is preferred; failing that, the first one in tab order that qualifies.
  std::shared_ptr<Tab> pick = oc->ActiveTab();
  if (!qualifies(pick)) {
    pick.reset();
    for (const auto& t : oc->Tabs)
      if (qualifies(t)) {
        pick = t;
        break;
      }
  }
  if (!pick) return;
  auto plan = runs_.PlanRerun(pick);
  // A run that needs the user's consent is not started unasked; its results stay marked as stale
  // and read-only.
  if (plan && !plan->Confirm) runs_.StartRun(*plan);
}

TableDataConn& TableData::Of(const OpenConn& oc) { return oc.Part<TableDataConn>(); }
std::shared_ptr<TableDataConn> TableData::SharedOf(const OpenConn& oc) { return oc.SharedPart<TableDataConn>(); }
TableDataTab& TableData::Of(const Tab& tab) { return tab.Part<TableDataTab>(); }

void TableDataTab::Stop(Tab&) {
  // A tab that has not been counted has no count record, and a finished count has nothing left to
  // cancel.
  if (count && count->running && count->cancel) count->cancel();
}

}  // namespace bexlune::app
