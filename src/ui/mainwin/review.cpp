// The main window's staged changes: the changes button and its menu, the
// commit without review, the discard question, the review sheet with its
// cached cards, the typed confirmation of a production commit asked
// outside the sheet, and saving rows to files.

#include "ui/mainwin/review.h"

#include "app/hub/openconn.h"
#include "app/hub/connection.h"
#include "app/tabledata/export.h"
#include "app/runs/records.h"
#include "app/tabledata/tabledata.h"
#include "ui/kit/copy.h"
#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/names.h"
#include "ui/kit/tabbar.h"
#include "ui/mainwin/query.h"
#include "ui/mainwin/texts.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

namespace {

// Decides whether a commit outside the review has to pass the typed question, and how the changes
// button is drawn.
bool production(const app::OpenConn& oc) { return oc.Profile.Env == conn::EnvProduction; }

// The exact text a production commit asks to be typed.
std::string confirmName(const app::OpenConn& oc) {
  // A profile without a database label falls back to its own name, so the question has a text to
  // compare with.
  std::string label = app::DatabaseLabel(oc.Profile);
  return label.empty() ? oc.Profile.Name : label;
}

}  // namespace

void View::OpenReview() {
  if (!a) return;
  auto oc = activeConn();
  if (!oc) return;
  // Tested before the connection's state, so a closed connection without changes is told that
  // nothing is staged, not to reconnect.
  if (!oc->Changes || oc->Changes->Len() == 0) {
    toast = "No changes are staged: there is nothing to review.";
    return;
  }
  if (oc->State == app::ConnOpen) {
    // Only raises the flag; the sheet itself is drawn by reviewSheet in the next frame.
    conn(oc->ID()).review.sheet.Open = true;
  } else {
    toast = oc->Profile.Name + " is not connected: reconnect to review and commit its changes.";
  }
  if (Win) Win->Redraw();
}

// Returns the cached cards while the change set's version and the concurrency flag are those they
// were made from, since planning the SQL again in each frame would be wasted work. The reference
// points into rv and its contents change with the next rebuild.
const std::vector<kit::ReviewChange>& ReviewPart::reviewItems(reviewView& rv, app::OpenConn& oc) {
  app::Changes& ch = *oc.Changes;
  uint64_t flag = rv.sheet.DetectConcurrent ? 1 : 0;
  // The made flag tells a cache that was never filled from one whose key is really 0 and 0, as the
  // key starts with these values.
  if (rv.made && rv.itemsOf[0] == ch.Version() && rv.itemsOf[1] == flag) return rv.items;
  rv.made = true;
  // The key is stored before planning, so a planning error is kept like a good list until the
  // version or the flag moves.
  rv.itemsOf[0] = ch.Version();
  rv.itemsOf[1] = flag;
  rv.builds++;
  // Any other list has to be acknowledged again.
  rv.sheet.Outside = false;
  rv.items.clear();
  rv.planErr.reset();
  auto dialect = oc.Conn ? oc.Conn->Dialect() : nullptr;
  if (!dialect) return rv.items;
  auto list = ch.Review(*dialect, oc.Schema().get(), flag != 0);
  rv.planErr = list.Err;
  rv.items.reserve(list.Items.size());
  for (const auto& it : list.Items) rv.items.push_back(reviewCard(it));
  return rv.items;
}

// Draws the sheet for one frame and then carries out what the user did in it. The branches after
// drawing exclude each other, so one frame leads to at most one action.
void ReviewPart::reviewSheet(Frame& f, const std::shared_ptr<app::OpenConn>& oc, connView& cv) {
  reviewView& rv = cv.review;
  if (!rv.sheet.Open) return;
  // A connection that leaves the open state closes the sheet, but the typed name and the check
  // boxes are left as they are.
  if (oc->State != app::ConnOpen || !oc->Changes) {
    rv.sheet.Open = false;
    return;
  }
  const auto& items = reviewItems(rv, *oc);
  kit::ReviewSheetProps p;
  p.Changes = &items;
  p.Env = themeEnv(oc->Profile.Env);
  p.Title = reviewTitle(oc->Profile.Name, oc->Conn ? oc->Conn->Database() : "");
  p.Connection = oc->Profile.Name;
  p.Database = confirmName(*oc);
  std::string engine = oc->Conn ? std::string(oc->Conn->Engine().String()) : oc->Profile.Engine.String();
  p.StructureNote = structureNote(engine);
  p.OutsideNote = outsideNote(engine);
  p.Committing = oc->Changes->Committing();
  p.Error = reviewError(oc->Changes->Err(), rv.planErr);
  p.Unplanned = rv.planErr.has_value();
  p.Blocked = oc->ReviewBlocked();
  if (oc->CommitInFlight()) p.InFlight = "A commit is on its way to " + oc->Profile.Name + ": it may still be written.";
  p.InFlightGivenUp = oc->commitAdrift;
  // The build count and not the change set's version, because the cards also change when only the
  // concurrency flag does.
  p.Version = rv.builds;
  kit::ReviewSheetResult r = kit::ReviewSheet(f, rv.sheet, p);

  // The result is an index into the cards just drawn, so the id is read from items. The cards are
  // stale once the change is discarded, and the next frame makes them again.
  if (r.Discard >= 0 && r.Discard < int(items.size())) {
    oc->Changes->Discard(items[size_t(r.Discard)].ID);
    // With the last change gone the typed name is forgotten too, so that it cannot confirm a
    // later, different list.
    if (oc->Changes->Len() == 0) {
      rv.sheet.Open = false;
      rv.sheet.Confirm.clear();
    }
  } else if (r.Cancel) {
    tableData().CancelCommit(oc);
  } else if (!r.CopyFailed.empty()) {
    Toast(r.CopyFailed);
  } else if (r.Copied) {
    Toast("Copied the SQL of " + plural(int64_t(items.size()), "change", "changes"));
  } else if (r.Commit && !rv.planErr && p.Blocked.empty()) {
    commit(oc, std::nullopt, true);
  }
}

// Starts the commit and returns; the result comes through the callback. The name and the key are
// copied because the callback may run after the caller's frame has ended.
void ReviewPart::commit(const std::shared_ptr<app::OpenConn>& oc, std::optional<std::string> row, bool review) {
  std::string name = oc->Profile.Name;
  std::string key = oc->ID();
  std::weak_ptr<bool> alive = alive_;
  // Outside the review the check is always on; the review has its box.
  bool detect = !review || conn(key).review.sheet.DetectConcurrent;
  // A null list stands for every staged change, so the one id is passed only when a row was given.
  std::vector<std::string> ids;
  if (row) ids.push_back(*row);
  tableData().CommitOnly(
      oc, row ? &ids : nullptr, detect,
      [this, alive, name, key, row, review](int n, std::chrono::nanoseconds took, std::optional<Error> err) {
        if (!alive.lock() || err) return;  // a failure stays with the change set
        if (row) {
          Toast(savedRowToast(name, took));
        } else {
          Toast(committedToast(n, name, took));
          // The view is looked up again by key, since it may have gone while the commit ran. A
          // commit started outside the review leaves the sheet alone.
          if (connView* cv = sv_.findConn(key); review && cv) {
            auto& sheet = cv->review.sheet;
            sheet.Open = false;
            sheet.Confirm.clear();
            sheet.Outside = false;
          }
        }
        if (auto* w = sv_.window()) w->Redraw();
      });
}

void ReviewPart::changesButton(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, bool* discardAsk) {
  int n = oc->Changes ? int(oc->Changes->Len()) : 0;
  bool busy = oc->Changes && oc->Changes->Committing();
  kit::ChangesResult r = kit::ChangesButton(f, into, n, production(*oc), busy);
  if (r.Review) OpenReview();
  else if (r.Commit) commitNow(oc);
  else if (r.Discard) *discardAsk = true;
}

bool ReviewPart::commitRefused(const app::OpenConn& oc, std::string_view what) {
  if (oc.State != app::ConnOpen) {
    Toast(oc.Profile.Name + " is not connected: reconnect to " + std::string(what) + ".");
    return true;
  }
  if (std::string why = oc.ReviewBlocked(); !why.empty()) {
    Toast(why);
    return true;
  }
  return false;
}

// Commits all staged changes without the sheet. Refusals come before the production question, so
// nobody types a name for a commit that cannot start.
void ReviewPart::commitNow(const std::shared_ptr<app::OpenConn>& oc) {
  if (!oc->Changes || oc->Changes->Len() == 0) return;
  if (commitRefused(*oc, "commit its changes")) return;
  if (production(*oc)) {
    int64_t n = int64_t(oc->Changes->Len());
    // The members not named here start afresh: typed is empty, and row has no value, which makes
    // the later commit take every change.
    prod = {.open = true,
            .conn = oc->ID(),
            .title = "Commit " + plural(n, "change", "changes") + " to " + oc->Profile.Name + "?",
            .action = "Commit " + plural(n, "change", "changes")};
    return;
  }
  commit(oc, std::nullopt, false);
}

void ReviewPart::productionAsk(Frame& f) {
  if (!prod.open) return;
  auto oc = a ? openConn(prod.conn) : nullptr;
  // Runs in each frame while the question is open, and withdraws it as soon as the connection or
  // its last staged change is gone.
  if (!oc || oc->State != app::ConnOpen || !oc->Changes || oc->Changes->Len() == 0) {
    prod = {};
    return;
  }
  bool ok = kit::ProductionConfirm(f, "production-commit", &prod.open, &prod.typed, prod.title, oc->Profile.Name,
                                   confirmName(*oc), prod.action);
  if (!ok) {
    // Without a confirmation the question is either still open, and the typed text must stay, or
    // was cancelled, and everything is cleared.
    if (!prod.open) prod = {};
    return;
  }
  // The row is taken out before the reset wipes it.
  std::optional<std::string> row = prod.row;
  prod = {};
  // What held the connection may have come since the question opened.
  if (std::string why = oc->ReviewBlocked(); !why.empty()) {
    Toast(why);
    return;
  }
  commit(oc, row, false);
}

void ReviewPart::discardAlert(Frame& f, const std::shared_ptr<app::OpenConn>& oc, bool* ask) {
  if (!*ask) return;
  int64_t n = oc->Changes ? int64_t(oc->Changes->Len()) : 0;
  // The changes may have been committed or dropped since the question was asked; then it closes
  // without a word.
  if (n == 0) {
    *ask = false;
    return;
  }
  DiscardText t = discardText(n, kit::ShownName(oc->Profile.Name));
  auto answer = kit::AlertDialog(f, "discard", ask, t.Title, t.Message,
                                 {{t.Button, kit::ButtonWarn}, {"Keep changes", kit::ButtonDefault}});
  // Answer 0 is the discard button, the first in the list above; "Keep changes" is 1 and changes
  // nothing.
  if (answer && *answer == 0) {
    oc->Changes->DiscardAll();
    // The toast reports success only if the set is really empty afterwards.
    if (oc->Changes->Len() == 0) Toast(t.Toast);
  }
}

// ---------------------------------------------------------------------------
// Saving rows to files.

void View::SaveTableRows(app::ResultFormat format) {
  std::shared_ptr<app::Tab> tab;
  if (a)
    if (auto oc = activeConn()) tab = oc->ActiveTab();
  // The tab must show its data: a table in structure mode is refused even if its rows are still
  // loaded.
  if (!tab || tab->Kind != app::TabTable || tab->Mode != "data" || !tab->rows || tab->rows->Columns().empty()) {
    toast = "Open a table with rows to save from.";
    return;
  }
  bool json = format == app::FormatJSON;
  std::string name = tab->Table.Name;
  std::string suggested = app::ResultFileName(name, 0, Now(), format);
  auto oc = activeConn();
  // The callback gets the connection's key and the tab's id rather than pointers, as either may be
  // closed before the file is written.
  std::string key = oc->ID();
  int id = tab->ID;
  std::weak_ptr<bool> alive = alive_;
  review_->saveRows("Save the loaded rows of " + name + " as " + (json ? "JSON" : "CSV"), suggested, tab->rows,
                    format, [this, alive, key, id](std::string err) {
                      if (!alive.lock()) return;
                      if (auto it = conns.find(key); it != conns.end()) it->second->tab(id).notice = std::move(err);
                    });
}

void ReviewPart::saveResult(queryView& qv, const app::Run& run, const app::RunResult& r, app::ResultFormat format) {
  auto oc = a ? activeConn() : nullptr;
  auto tab = oc ? oc->ActiveTab() : nullptr;
  if (!tab || !r.Rows) return;
  // A run with one grid gives 0 and so no number in the file name; the third of three gives 3.
  int number = resultNumber(run.Grids().size(), r.N);
  bool json = format == app::FormatJSON;
  std::string suggested = app::ResultFileName(tab->Title, number, Now(), format);
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<app::Tab> wt = tab;
  queryView* q = &qv;
  saveRows("Save the result of " + tab->Title + " as " + (json ? "JSON" : "CSV"), suggested, r.Rows, format,
           [this, alive, wt, key = oc->ID(), q](std::string err) {
             // The query view lives as long as its tab's record.
             auto t = wt.lock();
             // Both checks come before any member is used: the callback may outlive this object as
             // well as the tab.
             if (!alive.lock() || !t) return;
             connView* cv = sv_.findConn(key);
             if (!cv || !cv->tabViews.contains(t->ID)) return;
             // The raw pointer is compared with the tab's current query view before it is used, so
             // a view that was replaced meanwhile is not written to.
             if (cv->tab(t->ID).query.get() != q) return;
             q->saveErr = std::move(err);
           });
}

// Works in two steps that each end in a callback: first the file dialog, then the writing. Each
// callback checks alive on its own, since the window may close during either. The rows are held by
// shared pointer until the second step has started.
void ReviewPart::saveRows(std::string title, std::string suggested, std::shared_ptr<app::Rows> rows,
                    app::ResultFormat format, std::function<void(std::string)> errSink) {
  bool json = format == app::FormatJSON;
  std::weak_ptr<bool> alive = alive_;
  chooseSave({std::move(title), std::move(suggested), json ? "JSON" : "CSV", json ? "json" : "csv"},
             [this, alive, rows, format, errSink](std::string path) {
               if (!alive.lock()) return;
               tableData().SaveRows(
                   rows, format, path,
                   [this, alive, path, errSink](int n, bool cut, bool more, std::optional<Error> err) {
                     if (!alive.lock()) return;
                     if (err) {
                       errSink(saveFailed(path, err->Message()));
                       return;
                     }
                     // An empty message clears the error an earlier save left behind.
                     errSink("");
                     Toast(savedToast(n, cut, more, path));
                     if (auto* w = sv_.window()) w->Redraw();
                   });
             });
}

}  // namespace bexlune::ui::mainwin
