#pragma once
// The main window's side of staged changes: the review state of one
// connection with its cached cards, the kit's cards made from the
// application's review items, and the texts of commits, discards and
// saves. Pure parts, tested as tables without a window; view.cpp and
// review.cpp draw them.

#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hub/review.h"
#include "base/error.h"
#include "ui/kit/review.h"
#include "ui/mainwin/part.h"
#include "ui/platform/frame.h"

namespace bexlune::app {
class Rows;
class TableData;
struct Run;
struct RunResult;
enum class ResultFormat : uint8_t;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

// The review state of one connection: the sheet, its cards and what they
// were made from.
struct reviewView {
  kit::ReviewSheetState sheet;
  std::vector<kit::ReviewChange> items;
  uint64_t itemsOf[2] = {0, 0};  // the change set's version and the concurrency flag
  std::optional<Error> planErr;
  bool made = false;
  uint64_t builds = 0;  // how many times items were made (the kit's version)

  reviewView() { sheet.DetectConcurrent = true; }
};

// The kit's kind of a staged change.
uint8_t changeKind(changeset::ChangeKind k);
// The kit's card of one review item (value diffs for updates only).
kit::ReviewChange reviewCard(const app::ReviewItem& it);

// "Committed 3 changes to Shop · 1.5 s".
std::string committedToast(int n, std::string_view name, std::chrono::nanoseconds took);
// "Saved the row to Shop · 12 ms".
std::string savedRowToast(std::string_view name, std::chrono::nanoseconds took);

// The discard question for n changes: title, message and first button.
struct DiscardText {
  std::string Title, Message, Button, Toast;
};
DiscardText discardText(int64_t n, std::string_view name);

// The review's title: the name, and " · " and the database when known.
std::string reviewTitle(std::string_view name, std::string_view database);
// The structure-change warning and the note on statements after the
// transaction, for MySQL and MariaDB only (empty otherwise).
std::string structureNote(std::string_view engine);
std::string outsideNote(std::string_view engine);
// The sheet's error line: the commit's failure, else the planning's.
std::string reviewError(const std::optional<Error>& commitErr, const std::optional<Error>& planErr);

// The number a result's file name carries: none (0) when its run has fewer
// than two results with rows, else the result's own number.
inline int resultNumber(size_t grids, int n) { return grids < 2 ? 0 : n; }

// "Saved 1 row to rows.csv", with why rows may be missing.
std::string savedToast(int rows, bool cut, bool more, std::string_view path);
// "Could not save x.csv: the rows are still loading: wait for them, or
// stop them with Ctrl+." (one full stop at the end, never two).
std::string saveFailed(std::string_view path, std::string_view err);


struct connView;
struct queryView;

// The review's part of the main window: staged changes, the review sheet,
// commits (with the production question) and saving rows to files, drawn
// from the table data's model.
class ReviewPart : Part {
 public:
  ReviewPart(app::Hub& hub, app::TableData& tableData, Services& sv) : Part(hub, sv), tableData_(tableData) {}

  void reviewSheet(platform::Frame& f, const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  const std::vector<kit::ReviewChange>& reviewItems(reviewView& rv, app::OpenConn& oc);
  void changesButton(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                     bool* discardAsk);
  void saveResult(queryView& qv, const app::Run& run, const app::RunResult& r, app::ResultFormat format);
  void commitNow(const std::shared_ptr<app::OpenConn>& oc);
  // Toasts why a commit outside the review cannot start now (not connected,
  // the editor holds the connection); false when it can.
  bool commitRefused(const app::OpenConn& oc, std::string_view what);
  void discardAlert(platform::Frame& f, const std::shared_ptr<app::OpenConn>& oc, bool* ask);
  void productionAsk(platform::Frame& f);
  // Commits every staged change (or one row's) in the background; from the
  // review, its "Detect concurrent edits" box decides and a success closes it.
  void commit(const std::shared_ptr<app::OpenConn>& oc, std::optional<std::string> row, bool review);
  void saveRows(std::string title, std::string suggested, std::shared_ptr<app::Rows> rows, app::ResultFormat format,
                std::function<void(std::string)> errSink);
  // A commit asked outside the review on a production connection waits
  // for the typed database name.
  struct prodAsk {
    bool open = false;
    std::string typed;
    std::string conn;
    std::optional<std::string> row;  // the change of one row, or every change
    std::string title, action;
  } prod;
 private:
  void OpenReview() { sv_.Run("review-changes"); }
  std::chrono::system_clock::time_point Now() const { return sv_.clockNow(); }
  app::TableData& tableData() { return tableData_; }

  app::TableData& tableData_;
};

}  // namespace bexlune::ui::mainwin
