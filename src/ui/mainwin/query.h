#pragma once
// The query tab: its view state (the code editor over the tab's text, the
// result grids of the last run, the notice and the questions it asks) and
// the pure text helpers its toolbar, result strip and commit bar use.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "ui/editor/editor.h"
#include "ui/grid/grid.h"

namespace bexlune::ui::mainwin {

// An incremental search of a result's loaded rows for a text, letter
// case aside (ASCII letters fold; other characters match as they are).
// Each frame scans within a time budget and the next frame goes on, so
// no keystroke holds a frame for the whole result; rows that arrive while
// the statement still reads are scanned as they come.
class rowFind {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // A new text restarts the scan; the same text keeps it.
  void Set(std::string_view text);
  // Scans on until the budget is spent; true when every loaded row was
  // examined. A different rows record restarts the scan.
  bool Step(const app::Rows& rows, std::chrono::nanoseconds budget, const Now& now);
  // Scans to the end, whatever it takes (an action reads the found rows).
  void Finish(const app::Rows& rows);
  bool Active() const { return !text_.empty(); }
  bool Done(const app::Rows& rows) const { return of_ == &rows && next_ >= rows.Len(); }
  const std::string& Text() const { return raw_; }
  // The rows found so far, in order.
  const std::vector<int>& Found() const { return found_; }

 private:
  std::string raw_, text_;  // as typed, and folded
  const app::Rows* of_ = nullptr;
  int next_ = 0;
  std::vector<int> found_;
};

// Whether a cell's text holds the folded needle, letter case aside.
bool foldedHas(std::string_view hay, std::string_view foldedNeedle);

// A result's rows as the grid's row source; with a find, the rows found.
class resultRows final : public grid::GridRows {
 public:
  app::Rows* rows = nullptr;
  const std::vector<int>* only = nullptr;
  grid::CellView Cell(int row, int col) const override {
    app::CellView c = rows->Display(only ? (*only)[size_t(row)] : row, col);
    return {c.Null, c.Text};
  }
  bool Changed(int, int) const override { return false; }
  int Len() const override { return only ? int(only->size()) : rows ? rows->Len() : 0; }
  grid::RowState State(int) const override { return grid::RowState::Plain; }
};

// The view state of one result of a run.
struct resultGrid {
  resultRows src;
  rowFind find;
  std::string findText;  // the find field
  grid::DataGridState grid;
  std::vector<grid::GridColumn> cols;
  const void* colsOf = nullptr;
  size_t colsN = 0;
};

// The view state of a query tab.
struct queryView {
  editor::EditorState ed;
  std::shared_ptr<editorlang::CompletionSource> completer;
  uint64_t bufVersion = ~0ull;    // the buffer version last handed to the model
  uint64_t modelVersion = ~0ull;  // the model's text version last put in the buffer
  float split = 0;                // the editor's share of the height, in per cent
  std::vector<std::unique_ptr<resultGrid>> grids;
  std::shared_ptr<const app::Run> gridsOf;  // the run the grids were made for
  int pick = 0;
  bool picked = false;
  std::string notice;
  std::optional<app::RunPlan> ask;
  bool asking = false;
  bool commitAsk = false;
  std::string saveErr;      // the last failed save of a result, until dismissed
  bool discardAsk = false;  // the changes button's discard question is open

  resultGrid& gridAt(size_t i);
};

// How long a frame may spend on a find before it goes on in the next.
inline std::chrono::nanoseconds FindBudget = std::chrono::milliseconds(4);

// The toolbar's running text and when it is due to change.
struct RunningText {
  std::string Text;
  std::chrono::milliseconds Delay{};
  friend bool operator==(const RunningText&, const RunningText&) = default;
};
RunningText runningText(const app::Run* run, std::chrono::steady_clock::time_point now);

// A span as a clock whose minutes are not padded: 1:05, 59:59, 1:00:00.
std::string kitClock(std::chrono::nanoseconds d);
// The writes of a transaction for the commit question: "statements" for
// none, "1 write", "3 writes".
std::string writesText(int n);
// Whether a tab title is one the program gives new query tabs ("Query 3").
bool defaultTitle(std::string_view title);
// A short time taken: "<1 ms", "12 ms", "1.24 s", "1:05".
std::string duration(std::chrono::nanoseconds d);

// Whether a statement's error is its cancellation.
bool cancelledErr(const Error& err);

// Which of the run's results is shown: the user's pick when valid; else
// the first failed; else the first with columns; else the first running;
// else the last. -1 for a run without results.
int shownResult(const std::vector<std::shared_ptr<app::RunResult>>& results, int pick, bool picked);

// A result's tab in the strip: its head and meta texts.
struct ResultTabText {
  std::string Head;
  std::string Meta;
  bool Failed = false;
  friend bool operator==(const ResultTabText&, const ResultTabText&) = default;
};
ResultTabText resultTab(const app::RunResult& r);

// "not run: statement N failed" or "not run: the run was cancelled".
std::string notRun(const app::Run& run);

// Whether two runs ran the same statements (a re-run keeps the grids).
bool sameStatements(const app::Run* a, const app::Run* b);

}  // namespace bexlune::ui::mainwin
