/*
 * Cuts a finished run down to a snapshot for the store and builds a run from such a snapshot
 * again. The Runs methods decide when: keepResult hands a snapshot to the saver, txEnded does so
 * again once a transaction's outcome is known, and dropKeptResult and a guarded connection hand
 * over an empty one. wantResult reads the stored snapshot in the background and puts the rebuilt
 * run into the tab, provided that nothing has changed there in the meantime.
 */
#include "app/runs/kept.h"

#include "app/hub/hub.h"
#include "app/runs/runs.h"
#include "app/connecting/connecting.h"
#include "app/hub/saver.h"
#include "base/log.h"

namespace bexlune::app {

// All results are checked before any is copied, so one failed or unfinished result refuses the
// whole run, even if it lies beyond the first KeptResults.
std::optional<store::ResultSnapshot> snapshotOf(const Run* run, std::chrono::system_clock::time_point at) {
  if (!run || run->Running() || run->Explain || run->Results.empty()) return std::nullopt;
  store::ResultSnapshot out;
  out.SavedAt = at;
  for (const auto& r : run->Results)
    if (r->State != ResultDone || r->Err || r->IsPlan) return std::nullopt;
  for (size_t i = 0; i < run->Results.size(); ++i) {
    // Results past the limit are only counted: a run of four keeps three and has Dropped = 1.
    if (i >= static_cast<size_t>(KeptResults)) {
      ++out.Dropped;
      continue;
    }
    const RunResult& r = *run->Results[i];
    store::SavedResult s;
    s.N = r.N;
    s.SQL = r.SQL;
    s.Verb = r.Verb;
    s.Tag = r.Tag;
    s.Affected = r.Affected;
    s.Writes = r.Writes;
    s.InTx = r.InTx;
    s.RolledBack = r.InTx && r.Ended == TxEnd::RolledBack;
    s.Took = r.Took.count();
    if (r.Rows) {
      const Rows& rows = *r.Rows;
      for (const auto& c : rows.Columns()) s.Columns.push_back({c.Name, c.DBType, static_cast<int>(c.Kind)});
      // The full count is saved even when fewer rows are; restoredRun sees from the difference
      // that the result was cut.
      s.RowCount = rows.Len();
      int64_t text = 0;
      const int cols = static_cast<int>(rows.Columns().size());
      NumberRoom room;
      for (int row = 0; row < rows.Len() && row < KeptRows; ++row) {
        std::vector<store::SavedCell> cells;
        cells.reserve(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
          CellView v = rows.View(row, c, room);
          text += static_cast<int64_t>(v.Text.size());
          if (v.Null) {
            cells.emplace_back(std::nullopt);
          } else {
            cells.emplace_back(std::string(v.Text));
          }
        }
        // The row that takes the sum past the limit is left out whole, with all after it, so no
        // saved row is cut in the middle. If the first row is already too large, only columns and
        // count remain.
        if (text > KeptText) break;
        s.Rows.push_back(std::move(cells));
      }
    }
    out.Results.push_back(std::move(s));
  }
  return out;
}

std::shared_ptr<Run> restoredRun(std::chrono::system_clock::time_point at, int dropped,
                                 const std::vector<store::SavedResult>& results) {
  auto run = std::make_shared<Run>();
  run->Started = at;
  run->Restored = app::Restored{at, dropped, {}};
  for (const store::SavedResult& s : results) {
    auto r = std::make_shared<RunResult>();
    r->N = s.N;
    r->SQL = s.SQL;
    r->Verb = s.Verb;
    r->Tag = s.Tag;
    r->Affected = s.Affected;
    r->Writes = s.Writes;
    r->InTx = s.InTx;
    // The transaction of a kept result ended with the last session.
    if (s.InTx) r->Ended = s.RolledBack ? TxEnd::RolledBack : TxEnd::Committed;
    r->Took = std::chrono::nanoseconds(s.Took);
    r->State = ResultDone;
    r->ErrPos = -1;
    run->Took += r->Took;
    // No saved columns means the statement returned no rows, as with an UPDATE; Rows then stays
    // null.
    if (!s.Columns.empty()) {
      std::vector<driver::Column> cols;
      for (const auto& c : s.Columns)
        cols.push_back({.Name = c.Name, .DBType = c.Type, .Kind = static_cast<driver::Kind>(c.Kind), .Nullable = true});
      std::vector<driver::Row> rows;
      rows.reserve(s.Rows.size());
      for (const auto& saved : s.Rows) {
        // Starts with every cell NULL and fills in what was saved, so a shorter saved row is
        // padded with NULL and surplus cells are ignored.
        driver::Row row(cols.size(), driver::Cell{true, ""});
        for (size_t c = 0; c < cols.size() && c < saved.size(); ++c)
          if (saved[c]) row[c] = driver::Cell{false, *saved[c]};
        rows.push_back(std::move(row));
      }
      r->Rows = Rows::NewRows(std::move(cols), std::move(rows));
      // RowsOf and a cut are set only if rows were left out: 500 saved of 2000 in result 1 gives
      // the cut {1, 500, 2000}.
      if (s.RowCount > static_cast<int>(s.Rows.size())) {
        r->RowsOf = s.RowCount;
        run->Restored->Cuts.push_back({s.N, static_cast<int>(s.Rows.size()), s.RowCount});
      }
    }
    run->Results.push_back(std::move(r));
  }
  return run;
}

// ---- On the runs ----

void Runs::keepResult(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab,
                     const std::shared_ptr<app::Run>& run) {
  if (!oc || !tab || tab->Kind != TabKind::Query || tab->key.empty() || !app_.Settings().RememberResults) return;
  // The run must still be the tab's current one, and the connection must still be the tab's and
  // the one registered under its ID; otherwise a late call could store the result of a replaced
  // run.
  if (oc->Guarded() || tab->run != run || app_.connOf(tab) != oc || app_.Conn(oc->ID()) != oc || !app_.Saves()) return;
  auto kept = snapshotOf(run.get(), std::chrono::system_clock::now());
  // A run that cannot be kept leaves the stored result as it was.
  if (!kept) return;
  app_.Saves()->keepResult(oc->Profile.ID, tab->key, std::move(*kept));
}

// Marks the results of the transaction in all tabs of the connection, as several tabs may have run
// statements in it.
void Runs::txEnded(const std::shared_ptr<OpenConn>& oc, bool committed) {
  if (!oc) return;
  bool structure = false;
  for (const auto& tab : oc->Tabs) {
    if (!tab || !tab->run) continue;
    bool changed = false;
    for (const auto& r : tab->run->Results) {
      // Results that already have an outcome belong to an earlier transaction and keep it.
      if (!r->InTx || r->Ended != TxEnd::None) continue;
      r->Ended = committed ? TxEnd::Committed : TxEnd::RolledBack;
      changed = true;
      structure = structure || (committed && r->State == ResultDone && !r->IsPlan && ChangesStructure(r->Verb));
    }
    // Stored again so that the saved copy carries the outcome. A tab still running is passed over,
    // since snapshotOf would refuse it.
    if (changed && !tab->run->Running()) keepResult(oc, tab, tab->run);
  }
  // A structure change committed with the transaction is read again.
  if (structure) connecting_.loadSchema(oc);
}

void Runs::dropKeptResult(const std::shared_ptr<Tab>& tab) {
  if (!tab || tab->Kind != TabKind::Query || tab->key.empty() || !app_.Saves()) return;
  auto oc = app_.connOf(tab);
  if (!oc) return;
  app_.Saves()->keepResult(oc->Profile.ID, tab->key, std::nullopt);
}

void Runs::wantResult(const std::shared_ptr<Tab>& tab) {
  if (!tab || tab->Kind != TabKind::Query || tab->key.empty() || Runs::Of(*tab).resultLoaded) return;
  // Set before the remaining checks, so that a tab tries this once, whatever they decide.
  Runs::Of(*tab).resultLoaded = true;
  auto oc = app_.connOf(tab);
  if (!oc || tab->run || !app_.Settings().RememberResults) return;
  // On a guarded connection nothing is read, and what an earlier session stored is dropped.
  if (oc->Guarded()) {
    if (app_.Saves()) app_.Saves()->keepResult(oc->Profile.ID, tab->key, std::nullopt);
    return;
  }
  // Weak pointers, so that a pending read does not keep a closed tab or connection alive.
  std::weak_ptr<Tab> wtab = tab;
  std::weak_ptr<OpenConn> woc = oc;
  store::ResultKey key{oc->Profile.ID, tab->key};
  app_.DoRegistered<store::ResultSnapshot>(
      [st = app_.Store(), key](const Context& ctx) -> Outcome<store::ResultSnapshot> {
        return st.ResultSnapshot(ctx, key);
      },
      [this, wtab, woc](store::ResultSnapshot kept, std::optional<Error> err) {
        if (err) {
          // Nothing stored is an ordinary case and is not logged.
          if (!Is(*err, store::ErrNotFound)) log::Error("reading the last result of a query tab", {log::Err(*err)});
          return;
        }
        auto tab = wtab.lock();
        auto oc = woc.lock();
        // Checked anew because the user may have run the tab, closed it or changed the settings
        // during the read. A run already in the tab wins over the stored one.
        if (!tab || !oc || tab->run) return;
        if (app_.connOf(tab) != oc || !app_.Settings().RememberResults || oc->Guarded()) return;
        Runs::Of(*tab);  // the record that stops the run with the tab
        tab->run = restoredRun(kept.SavedAt, kept.Dropped, kept.Results);
      });
}

}  // namespace bexlune::app
