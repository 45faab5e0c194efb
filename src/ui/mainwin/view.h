#pragma once
// The main window: the View record the shell owns and draws once per
// frame. It lays out the title bar (menus, the connection rail, the panel
// toggles and the window's own buttons), the schema sidebar with the
// connection line, the tab strip, the banners of the active connection
// and the active tab's work area, and draws on top the palette, the
// reconnect, quit and close questions and one toast. It reads the models
// it is given (models.h), keeps small view-state records per connection
// and per tab, and turns what the kit's widgets report into calls on the
// models. One dispatcher (Run) serves the menus, the shortcuts and the
// command palette. The View keeps the frame and the dispatch; each
// feature's part of the window (the assistant, the debug pane, structure,
// table and query tabs, the review) is a class of its own that draws its
// feature's models and reaches the View only through its services (part.h).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/ai/blocks.h"
#include "core/driver/driver.h"
#include "ui/grid/grid.h"
#include "ui/kit/ddl_pane.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/detail.h"
#include "ui/kit/palette.h"
#include "ui/kit/schematree.h"
#include "ui/kit/tabstrip.h"
#include "ui/mainwin/assistant.h"
#include "ui/mainwin/debug.h"
#include "ui/mainwin/menu.h"
#include "ui/mainwin/models.h"
#include "ui/mainwin/quit.h"
#include "ui/mainwin/review.h"
#include "ui/mainwin/structedit.h"
#include "ui/mainwin/structure.h"
#include "ui/mainwin/table.h"
#include "ui/mainwin/texts.h"
#include "ui/platform/frame.h"
#include "ui/platform/window.h"
#include "ui/structure/model.h"
#include "ui/theme/tokens.h"

namespace bexlune::app {
class Hub;
class AI;
class AIAccount;
class Assistant;
class Connecting;
class Diagnostics;
class QuickOpen;
class Runs;
class Structures;
class TableData;
class Workspace;
class ChatMessage;
class DebugDock;
class EditableTable;
class LogDock;
class Rows;
struct OpenConn;
struct QuickItem;
struct Run;
struct RunPlan;
struct RunResult;
struct Settings;
struct ShareAsk;
struct Tab;
enum class LogFormat : uint8_t;
enum class ResultFormat : uint8_t;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

struct queryView;     // a query tab's (query.h)
class QueryPart;      // query.h
struct QuickCommand;  // quick.h

inline constexpr float TitleBarHeight = 48;
inline constexpr float WindowButtonWidth = 46;
inline constexpr float SidebarWidth = 240;
// Beside the assistant's panel in a narrow window: the least the work area
// and the panel keep.
inline constexpr float WorkMinWidth = 240;
inline constexpr float AssistantMinWidth = 240;
// How long a toast stays.
inline std::chrono::milliseconds ToastFor{3200};

// The view state of one tab.
struct tabView {
  tabView();  // out of line, where queryView is complete
  ~tabView();

  editableRows src;
  grid::DataGridState grid;
  std::vector<grid::GridColumn> cols;
  std::weak_ptr<app::Rows> colsOf;  // the rows the columns were made for
  size_t colsN = 0;
  std::string pinOf;  // the pin-keys setting they were made with
  bool colsMade = false;
  std::weak_ptr<app::Rows> gridOf;  // the rows the grid last showed
  bool toTop = false;               // new rows not yet seen from their top: no loading ahead
  int64_t queryOf = -1;             // the query version the strip and header sort were taken from
  kit::FilterStripState strip;
  std::vector<kit::Filter> stripFilters;
  std::vector<std::string> colNames;
  std::weak_ptr<const driver::Table> colNamesOf;
  bool colNamesMade = false;
  struct {
    int64_t ver = -1;
    std::weak_ptr<const driver::Table> table;
    bool up = false;
    bool made = false;
    std::string where, err;
  } preview;  // the strip's WHERE text
  std::weak_ptr<app::Rows> ranOf;
  std::string ranText;
  std::weak_ptr<const driver::Table> copyOf;  // the table the "Copy as" entries were made for
  std::string notice;  // the tab's last refusal, until dismissed or replaced
  int copyNow = 0;
  bool detail = false;         // the row detail pane is shown
  bool detailChosen = false;   // shown or hidden once: no more automatic opening
  struct cellChoice {
    int row = -1, col = -1;
    int64_t selected = -1;
  } choice;
  kit::DetailPaneState pane;
  bool discardAsk = false;  // the discard question is open
  bool renameAsk = false;   // the structure view opens its rename dialog
  void showDetail(bool on) {
    detail = on;
    detailChosen = true;
  }
  bool hideInspector = false;  // structure mode: the column inspector is hidden
  std::unique_ptr<queryView> query;  // a query tab's

  // Structure mode (structure.cpp).
  structure::StructureState structure;
  std::shared_ptr<const driver::Table> structOf;  // the definition structProps was built from
  structure::StructureProps structProps;
  std::vector<driver::TableRef> refTables;  // each "Referenced by" row's table
  std::vector<driver::TableRef> keyTables;  // each "References" row's table
  kit::StructureEdit structEdit;            // asked from outside the view, done at its next frame
  kit::DDLPaneState definition;             // a function tab's
  kit::EditDialogState edit;                // the open edit dialog; Edit holds an editTag
  std::string editErr;
  // The values and boxes editErr was about: the error goes once they change.
  std::pair<std::vector<std::string>, std::vector<bool>> editErrOf;
  std::vector<structure::StructureStaged> staged;
  uint64_t stagedOf = 0;
  driver::TableRef stagedFor;
  bool stagedMade = false;

  // Selects the row alone, puts the cursor on it and scrolls to it.
  void focusRow(int row);
};

// The view state of one connection.
struct connView {
  kit::SchemaTreeState tree;
  TabPick tabs;
  std::vector<kit::Tab> strip;
  std::map<int, std::unique_ptr<tabView>> tabViews;
  std::shared_ptr<const driver::Schema> schemaOf;
  std::string groupsOf;
  uint64_t pinsOf = ~0ull;
  bool byRows = false;
  bool groupsMade = false;
  std::vector<kit::SchemaGroup> groups;
  std::vector<std::string> schemas;
  std::string dflt;
  reviewView review;
  std::unique_ptr<debugView> debug;  // the Messages and Connection tabs
  std::shared_ptr<logView> log;      // the query log
  aiView ai;                         // the assistant

  tabView& tab(int id);
};

// Quick open's state.
struct paletteView {
  kit::PaletteState state;
  QuickScope scope = QuickScope::All;
  std::string conn;
  std::vector<app::QuickItem> items;
  std::vector<kit::PaletteItem> rows;
};

class View : Services, AssistantWindow, DebugWindow {
 public:
  View();  // out of line, where the palette's items are complete
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The models to draw, given once before the window first draws; without
  // them the window draws its frame alone.
  void Use(Models m);

  // Set by the shell before the window first draws; any may be empty.
  std::function<void()> OpenPicker;
  std::function<void(const std::string&)> EditConnection;
  std::function<void()> OpenSettings;
  std::function<void()> OpenShortcuts;
  std::function<void()> OpenAssistantSettings;
  std::function<std::vector<std::string>(std::string_view)> Keys;
  std::function<void(const std::string&)> OnTitle;
  std::function<void(bool)> OnDebug;
  std::function<void(bool)> OnAssistant;
  std::function<void()> OnClose;  // the title bar's close button
  // Runs work after the frame being built (opening or closing a window
  // must not happen inside another window's frame); at once when empty.
  std::function<void(std::function<void()>)> Defer;
  platform::Window* Win = nullptr;
  MenuBarDef* Menu = nullptr;  // the installed menu bar, drawn in the title bar

  // The quit question, over the connections with an open transaction or
  // staged changes: "Roll back and quit" ("Discard and quit" with staged
  // changes) runs quitFn; "Cancel" keeps everything as it was. Asking
  // again refreshes the list.
  bool quitAsk = false;
  // The reconnect question's open flag (a modal's flag lives across
  // frames: it names the modal that owns the keys).
  bool reconnectOpen = true;
  std::vector<PendingConn> quitWork;
  std::function<void()> quitFn;
  void AskQuit(std::vector<PendingConn> work, std::function<void()> resume);
  // The close question, in the same form: "Disconnect and close" runs
  // closeFn. It names every connection the close disconnects.
  bool closeAsk = false;
  std::vector<PendingConn> closePending;
  std::vector<std::string> closeConns;
  std::function<void()> closeFn;
  void AskClose(std::vector<PendingConn> pending, std::vector<std::string> connections, std::function<void()> close);

  // The window title.
  std::string Title() const;
  std::string title = "Bexlune";  // the title last handed to OnTitle

  platform::Element operator()(platform::Frame& f);

  // The command dispatcher: true for every id it knows.
  bool Run(std::string_view id) override;
  // Whether "close-tab" has a tab to close: the one that was active when
  // its key or menu item was pressed (while that command runs), else the
  // active one. False only when no tab was active then.
  bool HasTabToClose() const;
  // The commands the palette offers (every id Run knows that has a menu label).
  std::vector<QuickCommand> commands() const;

  void OpenPalette(bool commands);
  bool PaletteOpen() const { return pal.state.Open; }
  const std::string& paletteQuery() const { return pal.state.Query; }
  kit::PaletteItem paletteRow(const app::QuickItem& it) const { return paletteItem(it); }
  void ToggleAssistant();
  bool AssistantOpen() const { return aiOpen; }
  bool DebugOpen() const;
  // Opens the debug pane on a tab ("queries", "messages", "connection").
  void ShowDebugTab(std::string_view id) override;
  // Exports the active connection's query log (asks for the file first).
  void ExportLog(app::LogFormat format);
  // Shows the statement behind a server message in the query log: the pane
  // opens on the log, which selects the statement once it lists it.
  void showStatement(app::OpenConn& oc, foundStatement s, std::chrono::steady_clock::time_point now) override;
  void ToggleDetail();
  void CopyAsCSV() { copyActive(1); }
  void CopyAsJSON() { copyActive(2); }
  void CopyAsInsert() { copyActive(3); }
  void CopyAsUpdate() { copyActive(4); }

  // The table tab's commands, on the active table tab (nothing without one).
  // Filters by the cursor cell's value, or excludes it.
  void FilterByCell(bool exclude);
  // Opens the filter editor on the cursor cell's column, or closes it.
  void ToggleFilters();
  void AddRow();
  void CountRows();
  // Duplicates the selected rows of the active table tab as new rows.
  void DuplicateRows();
  // Asks the active table tab's structure view to rename the table, unless
  // its structure can't be changed here (then the toast says why).
  void RenameTable();
  void ShowMode(const std::string& mode);
  // The active table tab and its view state, or none.
  std::pair<std::shared_ptr<app::Tab>, tabView*> activeTable();

  // Runs the statement under the caret (or the selection, or every
  // statement with all) of the active query tab, and explains it; nothing
  // when the active tab is not a query tab.
  void RunStatement(bool all);
  void ExplainStatement();
  // Stages a truncate (Truncate) or drop (DropTable) of the active table
  // tab's table; the outcome is the next toast.
  void stageActive(driver::DDLKind kind);
  // The Table menu's truncate and drop of the active table tab's table:
  // staged, the outcome toasted.
  void TruncateTable() { stageActive(driver::DDLKind::Truncate); }
  void DropTable() { stageActive(driver::DDLKind::DropTable); }
  // The structure part (structure.cpp); only with models.
  StructurePart& structurePart() { return *structure_; }

  // The active connection's active query tab and its view state.
  std::pair<std::shared_ptr<app::Tab>, queryView*> activeQuery();

  // Closes a connection unless it holds pending work; then the toast says
  // why and false is returned.
  bool Disconnect(const std::string& key);

  // Opens the review sheet of the active connection, or toasts why not.
  void OpenReview();
  // Saves the loaded rows of the active table tab (the Table menu).
  void SaveTableRows(app::ResultFormat format);
  // What a save asks of the file dialog (part.h).
  using SaveAsk = mainwin::SaveAsk;
  std::function<void(SaveAsk, std::function<void(std::string, std::optional<Error>)>)> ChooseSave;
  // The clock of default file names; tests fix it.
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };

  // The title bar's regions that are not for dragging, as last laid out
  // (menus, rail, toggles, the window's buttons), for a window of `width`.
  std::vector<platform::Rect> NoDrag(float width) const;

  // Shows a toast at the next frame.
  void Toast(std::string text) override { toast = std::move(text); }
  // For tests: the toast shown last, and the view state of a connection.
  const std::string& lastToast() const { return shownToast; }
  const std::string& waitingToast() const { return toast; }
  connView& conn(const std::string& key) override;
  connView* findConn(const std::string& key) override;
  float split = 0;  // work area's share of the height while the debug pane is open

  // ---- The assistant (assistant.cpp and the ai*.cpp files) ----
  // The assistant's part; only with models.
  AssistantPart& assistantPart() { return *assistant_; }
  bool aiTabBuilt = false;  // the assistant filled the work area in this frame
  // Set by the shell: the host whose loop runs the page previews' web views
  // (without it a card shows the page's title instead), and the page window.
  platform::Host* PageHost = nullptr;
  std::function<void(const std::string& title, const std::string& page, const std::string& exported)> OpenPageWindow;

 private:
  std::optional<Models> models_;
  app::Hub* a = nullptr;  // the models' hub, null without models
  // The feature parts, made with the models.
  std::unique_ptr<AssistantPart> assistant_;
  std::unique_ptr<DebugPart> debug_;
  std::unique_ptr<StructurePart> structure_;
  std::unique_ptr<ReviewPart> review_;
  std::unique_ptr<TablePart> table_;
  std::unique_ptr<QueryPart> query_;

  // What the feature parts draw, handed out by the frame from the models:
  // the feature models, and the few facts and tab operations of the
  // workspace they show or start. Each needs the models.
  app::Runs& runs();
  app::TableData& tableData();
  app::Structures& structures();
  app::Workspace& workspace();
  app::Connecting& connecting();
  app::AI& ai();
  app::AIAccount& aiAccount();
  app::Diagnostics& diagnostics();
  app::QuickOpen& quickOpen();
  std::shared_ptr<app::OpenConn> activeConn() const;
  std::shared_ptr<app::OpenConn> openConn(std::string_view key) const;
  app::Settings settings() const;
  int pageSize() const;
  bool serverWarnings() const;
  void openTable(const std::string& schema, const std::string& name);
  void openTablePreview(const std::string& schema, const std::string& name);
  void openAssistantTab();
  void reloadTab() override;
  bool cancelActive();
  void editorChanged(const std::shared_ptr<app::Tab>& t);

  void titleBar(platform::Frame& f, const theme::Tokens& tk, platform::Element& root,
                const std::shared_ptr<app::OpenConn>& oc);
  void rail(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc, float room);
  void body(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
            const std::shared_ptr<app::OpenConn>& oc);
  void sidebar(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
               const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void groups(const app::OpenConn& oc, connView& cv);
  void tabStrip(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void banners(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void work(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
            const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void afterBody(platform::Frame& f, const std::shared_ptr<app::OpenConn>& oc);
  void palette(platform::Frame& f);
  void choose(bool structure, const app::QuickItem& it);
  kit::PaletteItem paletteItem(const app::QuickItem& it) const;
  void setPaletteScope(QuickScope s);
  void askReconnect(platform::Frame& f);
  void questions(platform::Frame& f);
  void showToast(platform::Frame& f);
  void keys(platform::Frame& f);
  void copyActive(int kind);
  void later(std::function<void()> fn) override;
  platform::Window* window() const override { return Win; }
  std::chrono::system_clock::time_point clockNow() const override { return Now(); }
  bool assistantOpen() const override { return aiOpen; }
  void showAssistant(bool open) override;
  void openAssistantSettings() override;
  platform::Host* pageHost() const override { return PageHost; }
  void openArtifactWindow(const std::string& title, const std::string& page, const std::string& exported) override;
  // The tab a key or menu item was pressed on: its connection and its ID
  // (0 when the connection had no tab), kept for the command deferred
  // from the press, so that a close applies to it and to nothing else.
  struct PressedTab {
    std::string conn;
    int tab = 0;
  };
  std::optional<PressedTab> pressedOn_;
  PressedTab activeTabNow() const;
  // fn, to run later as pressed on the tab active now.
  std::function<void()> asPressedNow(std::function<void()> fn);
  // Opens or closes the debug pane (debug.cpp, with the pane's tabs).
  void setDebug(bool open) override;
  void debugToggle(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc);
  void chooseSave(SaveAsk ask, std::function<void(std::string)> done) override;
  // Loads what the active connection lacks: its catalog, the active table
  // tab's rows.
  void ensureLoaded(const std::shared_ptr<app::OpenConn>& oc);

  std::map<std::string, std::unique_ptr<connView>> conns;
  std::string toast;
  std::string shownToast;
  std::chrono::steady_clock::time_point toastUntil{};
  paletteView pal;
  MenuBarState menus;
  bool aiOpen = false;
  bool debugOpen = false;
  std::string debugTab = "queries";
  std::vector<platform::Rect> noDrag_;
  // Completions of background work check it before touching the view.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  float lastWidth = 0;
};

}  // namespace bexlune::ui::mainwin
