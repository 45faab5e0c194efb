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

#include "app/tabledata/overlay.h"
#include "app/hub/rows.h"
#include "app/runs/records.h"
#include "store/store.h"
#include "ui/editor/editor.h"
#include "ui/grid/grid.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/results.h"
#include "ui/mainwin/part.h"
#include "ui/platform/controls.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::app {
class Connecting;
class Runs;
class TableData;
class Workspace;
struct OpenConn;
struct RunPlan;
struct Tab;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

// An incremental search of a result's loaded rows for a text, letter
// case aside (Unicode's simple case folding, in every script).
// Each frame scans within a time budget and the next frame goes on, so
// no keystroke holds a frame for the whole result; rows that arrive while
// the statement still reads are scanned as they come.
class rowFind {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // A new text restarts the scan; the same text keeps it. White space at
  // either end is no part of the text; a blank text is no find.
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
  std::string raw_;      // trimmed
  std::u32string text_;  // folded
  const app::Rows* of_ = nullptr;
  int next_ = 0;
  std::vector<int> found_;
};

// Whether text holds needle, letter case aside (Unicode simple case
// folding); an empty needle is in every text.
bool containsFold(std::string_view text, std::string_view needle);
// A text's code points, each folded.
std::u32string folded(std::string_view s);
// Whether a text holds an already folded needle.
bool foldedHas(std::string_view hay, std::u32string_view needle);

// A result's rows as the grid's row source; with a find, the rows found.
class resultRows final : public grid::GridRows {
 public:
  app::Rows* rows = nullptr;
  const std::vector<int>* only = nullptr;
  grid::CellView Cell(int row, int col) const override {
    app::CellView c = rows->Display(only ? (*only)[size_t(row)] : row, col, room_);
    return {c.Null, c.Text};
  }
  bool Changed(int, int) const override { return false; }
  int Len() const override { return only ? int(only->size()) : rows ? rows->Len() : 0; }
  grid::RowState State(int) const override { return grid::RowState::Plain; }

 private:
  mutable app::NumberRoom room_;  // the text of the number read last
};

// An editable result as the grid's row source: the table's overlay over
// the loaded rows; with a find, only the rows found, each shown index
// turned into the table's row by `at`.
class resultEditRows final : public grid::GridRows, public grid::GridEditable {
 public:
  std::shared_ptr<app::EditableTable> e;
  const std::vector<int>* only = nullptr;

  int at(int row) const { return only && row >= 0 && size_t(row) < only->size() ? (*only)[size_t(row)] : row; }
  grid::CellView Cell(int row, int col) const override;
  bool Changed(int row, int col) const override { return e->Changed(at(row), col); }
  int Len() const override { return only ? int(only->size()) : e->Len(); }
  grid::RowState State(int row) const override;
  bool Default(int row, int col) const override { return e->Default(at(row), col); }
  grid::GridValue Value(int row, int col) const override;

 private:
  mutable driver::Cell value_;  // the last Value, which the grid reads by view
};

// The view state of one result of a run.
struct resultGrid {
  resultRows src;
  resultEditRows edit;
  rowFind find;
  std::string findText;  // the find field
  grid::DataGridState grid;
  std::vector<grid::GridColumn> cols;
  const void* colsOf = nullptr;
  size_t colsN = 0;
  std::vector<kit::PlanFinding> findings;  // a plan's, as shown
  const app::RunResult* findingsOf = nullptr;
};

// The editor's marks of a query tab: the band behind the statement the
// run keys would run, and a mark at the first line of each statement of
// the last run in its state's colour. Remade only when what they were
// made from changes.
struct editorMarks {
  struct Band {
    size_t First = 0, Last = 0;
    platform::Color Colour{};
    friend bool operator==(const Band&, const Band&) = default;
  };
  struct Gutter {
    size_t Line = 0;
    platform::Color Colour{};
    friend bool operator==(const Gutter&, const Gutter&) = default;
  };
  std::vector<Band> band;  // none or one
  std::vector<Gutter> gutter;
  const app::Run* of = nullptr;
  uint64_t sig = 0;
  uint64_t ver = ~0ull;
  const theme::Tokens* tk = nullptr;
  uint64_t errsOf = ~0ull;  // the model's error marks last copied in (their version)
  bool set = false;         // gutter made at least once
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
  kit::LongTextState errView;  // the failed result's message, when it is huge
  bool discardAsk = false;  // the changes button's discard question is open
  editorMarks marks;
  // The snippet dialogs.
  kit::PromptDialogState snippet;
  std::string snippetErr;
  std::string replace;  // a name the next save may overwrite
  bool saving = false;
  store::Snippet deleting;
  bool deleteAsk = false;
  // An action chosen in a menu or the result strip: runs once, at the end
  // of the tab's frame, after the dialogs.
  std::function<void()> pending;
  // Answers of background work check this before touching the view.
  std::shared_ptr<int> life = std::make_shared<int>(0);

  resultGrid& gridAt(size_t i);
};

// ---- snippets ----

// The "Snippets" menu: "Save as snippet…", then the profile's snippets by
// name and a "Delete snippet" submenu. Item keys: "save", "open:" + id,
// "delete:" + id.
std::vector<platform::MenuItem> snippetMenu(const std::vector<store::Snippet>& snippets, std::string_view profile,
                                            bool saving);
// The menu of the empty results area: the snippets by name ("open:" + id).
std::vector<platform::MenuItem> openSnippetMenu(const std::vector<store::Snippet>& snippets, std::string_view profile);
// Opens the "Save as snippet" dialog with the tab's title, or empty for a
// tab of a default title that no snippet is bound to.
void askSnippetName(const app::Tab& t, queryView& qv);
// Whether the dialog's answer overwrites the snippet it was told exists.
bool replacing(const queryView& qv);
// Whether two names are the same, letter case aside.
bool sameNameFold(std::string_view a, std::string_view b);

// ---- editor marks ----

// The colour a statement of the last run is marked in, or none.
std::optional<platform::Color> statementTone(const theme::Tokens& tk, const app::RunResult& r, bool txOpen);
// The signature of a run's statement states.
uint64_t marksSig(const app::Run* run, bool txOpen);
// Brings the band and gutter marks up to date; true when either changed.
bool markEditor(const theme::Tokens& tk, const app::Run* run, bool txOpen, uint64_t bufVersion,
                const std::optional<app::RunTarget>& target, editorMarks& m);
// The toolbar's hint of what the run keys run, or empty.
std::string targetHint(const std::optional<app::RunTarget>& target);
// A colour with its alpha scaled by a share (0 to 1), rounded.
platform::Color scaledAlpha(platform::Color c, double share);

// How long a frame may spend on a find before it goes on in the next.
inline std::chrono::nanoseconds FindBudget = std::chrono::milliseconds(4);

// The toolbar's running text and when it is due to change.
struct RunningText {
  std::string Text;
  std::chrono::milliseconds Delay{};
  friend bool operator==(const RunningText&, const RunningText&) = default;
};
RunningText runningText(const app::Run* run, std::chrono::steady_clock::time_point now);
// Whether the run waits for the user at a pause of its fetch: its spinners
// stand still and its clock asks for no frames meanwhile.
bool runPaused(const app::Run* run);
// The card of a cancelled statement; local: a SQLite file's.
std::string stoppedText(bool local, std::chrono::nanoseconds took);
// A cancelled statement's rows kept: "Cancelled after 1.2 s · 160,001 rows kept".
std::string cancelledKept(std::chrono::nanoseconds took, int64_t rows);

// The wall clock of the commit bar and the kept results' banner; tests
// put their own.
inline std::function<std::chrono::system_clock::time_point()> WallClock = [] {
  return std::chrono::system_clock::now();
};

// The commit bar's clock of a transaction open since `since`, and when it
// next changes (the next whole second it has been open).
struct TxClock {
  std::string Text;
  std::chrono::milliseconds Delay{};
  friend bool operator==(const TxClock&, const TxClock&) = default;
};
TxClock txClock(std::chrono::system_clock::time_point since, std::chrono::system_clock::time_point now);
// How long the end of a transaction waits before the bar says the server
// is not answering.
inline std::chrono::nanoseconds NoAnswerAfter = std::chrono::seconds(5);
// What the bar says beside its clock while the end waits: nothing before
// NoAnswerAfter, then "No answer from pg for 6 s." in whole seconds, and
// when that changes next.
TxClock noAnswer(std::string_view name, std::chrono::system_clock::time_point sent,
                 std::chrono::system_clock::time_point now);

// A span as a clock whose minutes are not padded: 1:05, 59:59, 1:00:00.
std::string kitClock(std::chrono::nanoseconds d);
// The writes of a transaction for the commit question: "statements" for
// none, "1 write", "3 writes".
std::string writesText(int n);
// Whether a tab title is one the program gives new query tabs ("Query 3").
bool defaultTitle(std::string_view title);
// A time taken: "<1 ms", "999 ms", "1.0 s", "75.3 s".
std::string duration(std::chrono::nanoseconds d);

// A row count: "1 row", "1,234 rows".
std::string rowsText(int64_t n);
// The command a result's statement ran ("SELECT", "INSERT"), else its verb.
std::string commandOf(const app::RunResult& r);

// Whether a statement's error is its cancellation.
bool cancelledErr(const Error& err);

// The rows of a copy: the grid's chosen rows, which while a find is on are
// places in the found list, as rows of the result (places past the list
// are dropped).
std::vector<int> resultRowsOf(const std::vector<int>& chosen, const std::vector<int>* found);

// What an edit of an editable result's grid does to its table: the
// refusal as a sentence for the tab's notice, or empty.
std::string applyResultEdit(app::EditableTable& e, const resultEditRows& rows, const grid::GridEdit& ed);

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
// The same as the kit's tab: its state, and the dot of a write in the open
// transaction.
kit::ResultTab stripTab(const app::RunResult& r, bool txOpen);

// "not run: statement N failed" or "not run: the run was cancelled".
std::string notRun(const app::Run& run);

// A time as the results show it, in the local zone: "14:03" on now's day,
// "Jan 2, 14:03" in now's year, else "Jan 2 2025, 14:03".
std::string clockOf(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now);
// The strip's summary of a run: when it ran and how long it took; empty
// for a run kept from the last session.
std::string runSummary(const app::Run& run);
// The detail of a finished statement without rows: rows affected, time
// taken, and whether it ran inside a transaction (still open or not).
std::string doneDetail(const app::RunResult& r, bool txOpen);
// The banner of a run kept from the last session: when it was saved, what
// was cut or dropped, and that it was not run again.
std::string restoredText(const app::Run& run, std::chrono::system_clock::time_point now);
// The footer's row count: kept of total for a cut kept result, found of
// loaded while a find is on, else the loaded rows.
std::string resultRowsText(const app::RunResult& r, const rowFind* find);
// Whether "Show in editor" can select a result's statement: the run is
// not a kept one and the editor still holds the text it ran.
bool showInEditor(const app::Run& run, uint64_t editorVersion);
// Whether a result can be saved to a file: finished, with columns, no rows
// still loading, and not kept from the last session.
bool resultComplete(const app::Run& run, const app::RunResult& r);

// Whether two runs ran the same statements (a re-run keeps the grids).
bool sameStatements(const app::Run* a, const app::Run* b);


struct tabView;
class DebugWindow;
class ReviewPart;

// The query tab's part of the main window: the editor, its toolbar, the
// results and the transaction bar, drawn from the runs' model; saving a
// result and the staged changes are the review's.
class QueryPart : Part {
 public:
  QueryPart(app::Hub& hub, app::Runs& runs, app::TableData& tableData, app::Connecting& connecting,
            app::Workspace& workspace, Services& sv, DebugWindow& debug, ReviewPart& review)
      : Part(hub, sv),
        runs_(runs),
        tableData_(tableData),
        connecting_(connecting),
        workspace_(workspace),
        debug_(debug),
        review_(&review) {}

  void queryTab(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv);
  std::optional<int> queryToolbar(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                                  const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t,
                                  queryView& qv, const std::string& hint);
  void results(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
               const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, queryView& qv);
  void resultBody(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                  const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, const app::Run& run,
                  size_t i, queryView& qv);
  void resultError(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                   const std::shared_ptr<app::OpenConn>& oc, const app::Run& run, const app::RunResult& r,
                   queryView& qv);
  void commitBar(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                 const std::shared_ptr<app::OpenConn>& oc, queryView& qv);
  void queryDialogs(platform::Frame& f, const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t,
                    queryView& qv);
  void snippetChosen(std::string_view key, const std::shared_ptr<app::OpenConn>& oc,
                     const std::shared_ptr<app::Tab>& t, queryView& qv);
  void saveSnippet(const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, queryView& qv);
  void runQuery(const std::shared_ptr<app::Tab>& t, queryView& qv, bool all);
  void explainQuery(const std::shared_ptr<app::Tab>& t, queryView& qv);
  void startPlan(Result<app::RunPlan> plan, queryView& qv);
  void endTx(const std::shared_ptr<app::OpenConn>& oc, bool commit);

 private:
  void ShowDebugTab(std::string_view id);
  app::Runs& runs() { return runs_; }
  app::TableData& tableData() { return tableData_; }
  app::Connecting& connecting() { return connecting_; }
  app::Workspace& workspace() { return workspace_; }

  app::Runs& runs_;
  app::TableData& tableData_;
  app::Connecting& connecting_;
  app::Workspace& workspace_;
  DebugWindow& debug_;
  ReviewPart* review_;
};

}  // namespace bexlune::ui::mainwin
