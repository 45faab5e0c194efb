/*
 * Draws the main window frame by frame and carries out its commands. A frame applies the settings,
 * loads what the active connection lacks, takes the keys, then builds the title bar, the body, the
 * dialogs and the toast, in that order. The hub behind a decides which connection and tab are
 * active, while conns holds what the window itself remembers for them, looked up by connection key
 * and tab ID. Use fills in the model and the parts that draw the tabs; until then a is null and a
 * reduced window is drawn. Presses, keys and palette choices mostly end in Run, which works by
 * command ID.
 */
#include "ui/mainwin/view.h"

#include <algorithm>
#include <tuple>

#include "app/connecting/connecting.h"
#include "app/assistant/ai.h"
#include "app/hub/hub.h"
#include "app/assistant/assistant.h"
#include "app/hub/connection.h"
#include "app/tabledata/copyrows.h"
#include "app/tabledata/tabledata.h"
#include "app/diagnostics/diagnostics.h"
#include "app/structures/structures.h"
#include "app/workspace/workspace.h"
#include "app/quickopen/quickopen.h"
#include "base/log.h"
#include "core/querylog/writer.h"
#include "ui/kit/copy.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/names.h"
#include "ui/kit/icons.h"
#include "ui/kit/rail.h"
#include "ui/kit/longtext.h"
#include "ui/kit/status.h"
#include "ui/kit/tabbar.h"
#include "ui/mainwin/commands.h"
#include "ui/mainwin/query.h"
#include "ui/mainwin/quick.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Justify;
using platform::Role;

View::View() = default;
View::~View() = default;

tabView::tabView() = default;
tabView::~tabView() = default;

// Takes over the models and builds the parts on top of them. The models are stored first because a
// and the references passed to the parts point into models_, so it must stay in place for as long
// as they are used.
void View::Use(Models m) {
  models_.emplace(std::move(m));
  a = &models_->hub;
  Models& ms = *models_;
  Services& sv = *this;
  assistant_ = std::make_unique<AssistantPart>(ms.hub, ms.ai, ms.aiAccount, ms.diagnostics, sv,
                                               static_cast<AssistantWindow&>(*this));
  debug_ = std::make_unique<DebugPart>(ms.hub, ms.diagnostics, sv, static_cast<DebugWindow&>(*this));
  structure_ = std::make_unique<StructurePart>(ms.hub, ms.structures, ms.connecting, ms.workspace, sv);
  review_ = std::make_unique<ReviewPart>(ms.hub, ms.tableData, sv);
  // The table part is given both structure_ and review_, and the query part review_, by
  // dereferencing them here. Those two therefore have to be built before this line.
  table_ = std::make_unique<TablePart>(ms.hub, ms.tableData, ms.structures, sv, *structure_, *review_);
  query_ = std::make_unique<QueryPart>(ms.hub, ms.runs, ms.tableData, ms.connecting, ms.workspace, sv,
                                       static_cast<DebugWindow&>(*this), *review_);
}

// The accessors below go straight through models_ or a with no test, so they need Use to have run.
// Code that can also run without a model tests a before calling them.
app::Runs& View::runs() { return models_->runs; }
app::TableData& View::tableData() { return models_->tableData; }
app::Structures& View::structures() { return models_->structures; }
app::Workspace& View::workspace() { return models_->workspace; }
app::Connecting& View::connecting() { return models_->connecting; }
app::AI& View::ai() { return models_->ai; }
app::AIAccount& View::aiAccount() { return models_->aiAccount; }
app::Diagnostics& View::diagnostics() { return models_->diagnostics; }
app::QuickOpen& View::quickOpen() { return models_->quickOpen; }
std::shared_ptr<app::OpenConn> View::activeConn() const { return a->ActiveConn(); }
std::shared_ptr<app::OpenConn> View::openConn(std::string_view key) const { return a->Conn(key); }
app::Settings View::settings() const { return a->Settings(); }
int View::pageSize() const { return a->TablePageSize(); }
bool View::serverWarnings() const { return a->ServerWarnings(); }
void View::openTable(const std::string& schema, const std::string& name) { a->OpenTable(schema, name); }
void View::openTablePreview(const std::string& schema, const std::string& name) { a->OpenTablePreview(schema, name); }
void View::openAssistantTab() { a->OpenAssistantTab(); }
void View::reloadTab() { models_->reloadTab(); }
bool View::cancelActive() { return a->CancelActive(); }
void View::editorChanged(const std::shared_ptr<app::Tab>& t) { a->EditorChanged(t); }

// With a model, its debug pane state decides; the view's own debugOpen counts only while there is
// none.
bool View::DebugOpen() const { return a ? models_->diagnostics.DebugPane().Open : debugOpen; }

// Makes the tab's view state on first request. The state sits behind a pointer, so a returned
// reference stays good when other tabs are added, but it ends once tabStrip finds that the tab is
// gone.
tabView& connView::tab(int id) {
  auto& p = tabViews[id];
  if (!p) p = std::make_unique<tabView>();
  return *p;
}

// Creates the entry when the key is new, so a mere question whether the window knows a connection
// belongs in findConn, which leaves the map as it is.
connView& View::conn(const std::string& key) {
  auto& p = conns[key];
  if (!p) p = std::make_unique<connView>();
  return *p;
}

connView* View::findConn(const std::string& key) {
  auto it = conns.find(key);
  return it == conns.end() ? nullptr : it->second.get();
}

// Stores the question for questions to draw, and returns at once; resume runs later if the user
// confirms. A second call before the answer replaces the first list and its callback, and the
// earlier callback is then not run.
void View::AskQuit(std::vector<PendingConn> work, std::function<void()> resume) {
  quitAsk = true;
  quitWork = std::move(work);
  quitFn = std::move(resume);
}

// Works like AskQuit, with the connections to be closed named beside the pending work. While a
// quit question is also waiting, that one is shown first.
void View::AskClose(std::vector<PendingConn> pending, std::vector<std::string> connections,
                    std::function<void()> close) {
  closeAsk = true;
  closePending = std::move(pending);
  closeConns = std::move(connections);
  closeFn = std::move(close);
}

std::string View::Title() const {
  if (!a) return title;  // without a model, what the shell set
  auto oc = a->ActiveConn();
  return windowTitle(oc.get());
}

// Gives the parts of the title bar that must take clicks instead of moving the window: what
// titleBar gathered, plus the three window buttons at the right end. With a button width of 40 and
// a window width of 1000, that last strip would run from 880 to 1000.
std::vector<platform::Rect> View::NoDrag(float width) const {
  std::vector<platform::Rect> out = noDrag_;
  if (!Win || Win->Borderless()) out.push_back({width - 3 * WindowButtonWidth, 0, 3 * WindowButtonWidth, TitleBarHeight});
  return out;
}

// ---------------------------------------------------------------------------
// One frame.

Element View::operator()(Frame& f) {
  const auto& tk = theme::Apply(f);
  if (a) {
    // The previous frame has painted: cell views into retired pages may go.
    models_->endFrame();
    app::Settings s = a->Settings();
    // Settings are read anew in each frame, so a changed font size or row striping shows with the
    // next one and nothing has to be told of the change.
    theme::SetFontSizes(s.GridFontSize, s.EditorFontSize);
    theme::SetGridStripes(s.StripedRows);
  }
  // The shell hears of the title only when it differs from the last one. Without a model Title
  // returns this same field, so nothing is reported.
  if (std::string t = Title(); t != title) {
    title = t;
    if (OnTitle) OnTitle(t);
  }
  // This shared pointer keeps the connection alive to the end of the frame, even when a click
  // during the drawing disconnects it.
  auto oc = a ? a->ActiveConn() : nullptr;
  if (oc) ensureLoaded(oc);
  keys(f);

  auto root = f.Column().Grow().Background(tk.Milk).TextColor(tk.Hide);
  // titleBar and the menu bar fill this list again below. Without the clearing, it would grow by
  // the same rectangles in each frame.
  noDrag_.clear();
  lastWidth = f.Size().X;
  // The title bar is built before the body: when the body changes what the
  // bar shows (another tab, its mode, a panel), the next frame shows it.
  auto shown = [&] {
    auto c = a ? a->ActiveConn() : nullptr;
    auto t = c ? c->ActiveTab() : nullptr;
    return std::tuple(c.get(), t.get(), t ? t->Mode : std::string(), aiOpen, DebugOpen());
  };
  // The pointers in the tuple are compared for identity and not followed. If a click in the strip
  // moves from one tab to another, the second pointer differs after the body and one more frame is
  // asked for, in which the title bar catches up.
  auto before = shown();
  titleBar(f, tk, root, oc);
  auto row = f.Row().Grow().MinHeight(0).AlignItems(Align::Stretch);
  body(f, tk, row, oc);
  root.Add(row);
  afterBody(f, oc);
  if (shown() != before) f.Redraw();
  // Picked up before showToast, so a failed copy is reported in this frame and does not wait for
  // the next.
  if (auto failed = f.TakeCopyFailure()) toast = kit::CopyFailedToast(*failed, "the text");
  showToast(f);
  return root;
}

// Runs in each frame with an active connection, so its tests are what keep one read from becoming
// many. A read under way blocks a second one, and a stored error blocks a repeat, which leaves a
// failed read to the Retry button in the sidebar or to the refresh command.
void View::ensureLoaded(const std::shared_ptr<app::OpenConn>& oc) {
  if (oc->State != app::ConnOpen || !oc->Conn) return;
  // The model reads the catalog when a connection opens; one that came in
  // by another road is read on first sight.
  if (!oc->schema && !app::Connecting::Of(*oc).schemaLoading && !oc->schemaErr) connecting().RefreshSchema();
  // The active tab's rows, structure or routine, when not loaded yet.
  if (oc->schema && oc->ActiveTab()) a->ensureRows(oc);
}

// Hands the work to Defer, or runs it on the spot when no Defer is set, so a callback given here
// must also cope with running while the frame is being built. An empty function is dropped, which
// lets callers pass hooks such as OpenPicker without testing them.
void View::later(std::function<void()> fn) {
  if (!fn) return;
  if (Defer) Defer(std::move(fn));
  else fn();
}

// Names the active tab by connection key and tab ID, so the answer can be kept after the tab is
// gone. Tab 0 means that the connection has no tab open, or that there is no connection.
View::PressedTab View::activeTabNow() const {
  auto oc = a ? a->ActiveConn() : nullptr;
  if (!oc) return {};
  auto t = oc->ActiveTab();
  return {oc->ID(), t ? t->ID : 0};
}

// Notes the active tab when the wrapper is made, and puts it in pressedOn_ while fn runs. If
// close-tab is pressed on tab 7 and tab 8 is in front by the time the deferred call runs, Run
// still closes tab 7. The previous value is put back afterwards, so nested calls each see their
// own press.
std::function<void()> View::asPressedNow(std::function<void()> fn) {
  return [this, at = activeTabNow(), fn = std::move(fn)] {
    auto outer = std::exchange(pressedOn_, at);
    fn();
    pressedOn_ = std::move(outer);
  };
}

// Inside a wrapped press the answer is about the tab of that press, otherwise about the tab in
// front now. That is the same choice Run makes for close-tab, so the two agree.
bool View::HasTabToClose() const { return (pressedOn_ ? *pressedOn_ : activeTabNow()).tab > 0; }

// ---------------------------------------------------------------------------
// Keys: the menu's accelerators, matched on key codes and modifiers.

void View::keys(Frame& f) {
  // A question on screen takes the keys: nothing acts behind it.
  if (!Menu || quitAsk || closeAsk) return;
  // The wrapper has to be made inside the call to later, which records the tab at the moment of
  // the press. Wrapped the other way round, the tab would be read when the deferred work runs.
  MenuKeys(f, *Menu, Win, [this](std::function<void()> fn) { later(asPressedNow(std::move(fn))); });
}

// ---------------------------------------------------------------------------
// Title bar.

void View::titleBar(Frame& f, const theme::Tokens& tk, Element& root, const std::shared_ptr<app::OpenConn>& oc) {
  (void)oc;
  // The window draws its own buttons when it is borderless or when there is no window object.
  // NoDrag makes the same test and the two must stay alike, or the buttons and the area kept for
  // them would part ways. The right padding is dropped so the buttons reach the window's edge.
  bool own = !Win || Win->Borderless();
  auto bar = f.Row().Key("titlebar").Height(TitleBarHeight).Shrink(0).Background(tk.Chrome).AlignItems(Align::Center)
                 .Padding(12, 0, own ? 0 : 12, 0).Gap(10).TextColor(tk.Muted).SetRole(Role::Group).Label("Title bar");
  kit::EdgeLine(bar, kit::Edge::Bottom, 1, tk.Line);
  if (Menu) {
    // The press is deferred with the current tab noted. The entry is captured as a bare pointer,
    // so the menu it belongs to must still exist when the deferred call runs.
    if (MenuEntry* m = MenuBar(f, bar, *Menu, menus, &noDrag_))
      later(asPressedNow([m, w = Win] { m->Click(*m, w); }));
  }
  if (a) {
    // The box takes the bar's free room, which the rail is given to fit its
    // chips whole in; what the rail draws is kept from dragging the window.
    auto box = f.Row().Key("rail-box").AlignItems(Align::Center).Grow().Shrink(1).MinWidth(0);
    // The width the rail may fill is known only from the last layout, so it is kept between frames
    // and starts at 0. When the box goes from 700 to 500 wide, this frame notes 500, uses it for
    // the rail and asks for another frame. The test for a difference stops the redraws once the
    // width has settled.
    float& room = box.State<float>("room");
    if (float w = box.LastRect().W; w > 0 && w != room) {
      room = w;
      f.Redraw();
    }
    auto held = f.Row().Key("rail-held").AlignItems(Align::Center).Shrink(1).MinWidth(0);
    rail(f, held, oc, room);
    // This rectangle is from the previous layout, so on the first frame it is still empty and is
    // left out.
    if (auto r = held.LastRect(); r.W > 0) noDrag_.push_back(r);
    box.Add(held);
    bar.Add(box);
  } else {
    bar.Add(f.Spacer());
  }
  auto toggles = f.Row().Key("toggles").AlignItems(Align::Center).Gap(4).Shrink(0);
  // The detail toggle, for a table tab.
  if (oc) {
    auto t = oc->ActiveTab();
    if (t && t->Kind == app::TabTable) {
      tabView& tv = conn(oc->ID()).tab(t->ID);
      bool structure = t->Mode == "structure";
      // The two modes keep opposite flags: the structure tab stores that its inspector is hidden,
      // the data tab that its detail is shown. The first is turned round here so that both arrive
      // as "panel is open".
      DetailToggle d = detailToggle(structure, structure ? !tv.hideInspector : tv.detail);
      auto s = f.Scope("detail-toggle");
      auto el = kit::PanelToggleMarked(f, "panel", d.Label, d.Marked, false);
      el.Key("detail-toggle");
      kit::Tip(f, el, d.Label + " (Ctrl+Shift+I)");
      if (el.Clicked()) ToggleDetail();
      toggles.Add(el);
    }
  }
  debugToggle(f, toggles, oc);
  {
    auto s = f.Scope("ai-toggle");
    std::string label = aiOpen ? "Hide assistant" : "Show assistant";
    auto el = kit::PanelToggle(f, "sparkle", label, aiOpen);
    kit::Tip(f, el, label + " (Ctrl+Shift+A)");
    // Goes through Run, not straight to ToggleAssistant, because Run also tells OnAssistant about
    // the new state.
    if (el.Clicked()) Run("assistant");
    toggles.Add(el);
  }
  if (auto r = toggles.LastRect(); r.W > 0) noDrag_.push_back(r);
  bar.Add(toggles);

  if (own) {
    struct Btn {
      const char* key;
      const char* icon;
      const char* label;
    };
    bool maximized = Win && Win->Maximized();
    const Btn buttons[] = {{"minimize", "minus", "Minimise"},
                           {"maximize", "", maximized ? "Restore" : "Maximise"},
                           {"close", "close", "Close"}};
    auto group = f.Row().Key("window-buttons").Shrink(0).Height(TitleBarHeight);
    for (const Btn& b : buttons) {
      auto s = f.Scope(b.key);
      std::string_view key = b.key;
      auto el = f.Row().Key(b.key).Width(WindowButtonWidth).Height(TitleBarHeight).AlignItems(Align::Center)
                    .JustifyContent(Justify::Center).SetRole(Role::Button).Label(b.label);
      bool close = key == "close";
      el.TextColor(tk.Muted);
      if (el.Hovered()) el.Background(close ? tk.Danger : tk.Sunken).TextColor(close ? tk.OnSelect : tk.Hide);
      // The maximise button has no icon name; a bordered square of 10 by 10 is drawn in its place.
      // Its border needs its own ink colour, which follows the hover state as the text colour does
      // for the others.
      if (key == "maximize") {
        platform::Color ink = el.Hovered() ? tk.Hide : tk.Muted;
        el.Add(f.Row().Width(10).Height(10).Radius(1.5f).Border(1.2f, ink));
      } else {
        el.Add(kit::Icon(f, b.icon).FontSize(14));
      }
      // Minimise and maximise act at once and do nothing without a window. Close goes through
      // later, so that with Defer set the window is not closed from within its own frame.
      if (el.Clicked()) {
        if (key == "minimize" && Win) Win->Minimize();
        else if (key == "maximize" && Win) Win->ToggleMaximize();
        else if (close) later(OnClose);
      }
      group.Add(el);
    }
    bar.Add(group);
  }
  root.Add(bar);
}

// Turns the open connections into chips and carries out what was pressed on them. Both clocks are
// read once before the loop, so the pending times on the chips are measured against one moment.
// Connections made from the same profile carry the same Group.
void View::rail(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& active, float room) {
  std::vector<kit::RailConnection> list;
  auto now = f.Now();
  auto wall = std::chrono::system_clock::now();
  for (const auto& c : a->Conns()) {
    kit::RailConnection r;
    r.ID = c->ID();
    r.Name = c->Profile.Name;
    r.Engine = kitEngine(c->Profile.Engine);
    r.Database = railDatabase(*c);
    r.Env = themeEnv(c->Profile.Env);
    r.Down = c->State != app::ConnOpen;
    r.Pending = RailPendingOf(c->Pending(), now, wall);
    r.Group = c->Profile.ID;
    list.push_back(std::move(r));
  }
  kit::RailResult res = kit::ConnectionRail(f, into, list, active ? active->ID() : "", room);
  if (!res.Pick.empty()) connecting().SetActive(res.Pick);
  if (res.Open) later(OpenPicker);
  if (!res.Reconnect.empty()) connecting().Reconnect(res.Reconnect);
  if (!res.Edit.empty() && EditConnection) {
    // The rail reports a connection key, but the editor is opened by profile ID. The ID is copied
    // into the deferred call, which therefore still works if the connection has been closed in the
    // meantime.
    if (auto c = a->Conn(res.Edit)) later([this, id = c->Profile.ID] { EditConnection(id); });
  }
  if (!res.Disconnect.empty()) Disconnect(res.Disconnect);
}

// The rail, the sidebar and the disconnect command come through here, so the check for work that
// blocks closing is made for each of them. It returns true only when the disconnect was passed on;
// a blocked one leaves its reason as a toast, while an unknown key fails silently.
bool View::Disconnect(const std::string& key) {
  if (!a) return false;
  auto oc = a->Conn(key);
  if (!oc) return false;
  if (std::string why = closeBlocked(*oc); !why.empty()) {
    toast = sentence(why);
    if (Win) Win->Redraw();
    return false;
  }
  models_->disconnect(key);
  shownToast.clear();  // an earlier refusal no longer holds
  return true;
}

// ---------------------------------------------------------------------------
// Body.

void View::body(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc) {
  // Reset before anything is drawn, and set by work when an assistant tab is in front. The test
  // for the side panel at the end relies on work having run in between.
  aiTabBuilt = false;
  if (!oc) {
    auto col = f.Column().Grow().AlignItems(Align::Center).JustifyContent(Justify::Center);
    auto es = kit::EmptyState(f, "No connection open", "Open one from the connection picker.", [&](Element& row) {
      auto b = kit::Button(f, "Open a connection", {.Style = kit::ButtonPrimary});
      b.Key("open");
      if (b.Clicked()) later(OpenPicker);
      row.Add(b);
    });
    es.Key("empty");
    col.Add(es);
    into.Add(col);
    return;
  }
  connView& cv = conn(oc->ID());
  sidebar(f, tk, into, oc, cv);
  // In a narrow window the assistant's panel gives way before the work.
  // Nothing of the work runs over the panel beside it.
  auto centre = f.Column().Grow().MinWidth(aiOpen && !aiTabBuilt ? WorkMinWidth : 0).Clip();
  // Comes before the work area, which asks the connection for its active tab again. A tab picked
  // in the strip can thus already be drawn below in the same frame.
  tabStrip(f, centre, oc, cv);
  // The banners keep their height: the work area below gives way.
  auto notes = f.Column().Key("banners").Shrink(0);
  banners(f, notes, oc, cv);
  centre.Add(notes);
  if (!DebugOpen()) {
    auto w = f.Column().Grow().MinHeight(0);
    work(f, tk, w, oc, cv);
    centre.Add(w);
  } else {
    // Kept at 1 or more because the drag below may divide by it before the two panes have a
    // height.
    float total = std::max(1.0f, centre.LastRect().H);
    // The split follows the model's while the user does not drag; a drag
    // is kept within bounds and written back.
    app::DebugPaneState pane = diagnostics().DebugPane();
    // A split of 0 means that none has been taken from the model yet. After that, a difference
    // from the model's value is handled as a drag or double click from the previous frame: split
    // is clamped and stored, and the two agree again.
    if (split == 0) split = pane.Split;
    if (split != pane.Split) {
      split = clampSplit(split);
      diagnostics().SetDebugPane({true, pane.Tab, split});
    }
    // The work area takes its share of the height of the two panes
    // together, as laid out in the last frame, whatever its content asks
    // for (the first frame shares by growth alone).
    auto top = f.Column().Key("log-split").MinHeight(0).Shrink(1).Clip();
    auto bottom = f.Column().Key("debug").MinHeight(0).Grow().Shrink(1).Clip();
    float both = top.LastRect().H + bottom.LastRect().H;
    if (both > 0) {
      // With 600 for both panes and a split of 68, the top gets 408 and the lower pane grows into
      // the rest. For a height of 80 the share would be 54.4, so the floor of 60 applies.
      top.Height(std::max(60.0f, both * split / 100)).Shrink(0);
    } else {
      // No heights are known yet, so a split of 68 becomes growth shares of 68 and 32. If the
      // centre itself was laid out before, the pane has just been opened, and another frame is
      // requested to set the real height.
      top.Grow(split), bottom.Grow(100 - split);
      if (centre.LastRect().H > 0) f.Redraw();
    }
    work(f, tk, top, oc, cv);
    centre.Add(top);
    // A one-pixel line with a five-pixel grip.
    auto divider = f.Column().Key("log-divider").Height(5).Shrink(0).JustifyContent(Justify::Center)
                       .SetRole(Role::Group).Label("Resize the debug pane").PointerCursor(platform::Cursor::ResizeV);
    divider.Add(f.Row().Height(1).Background(divider.Hovered() || divider.Pressed() ? tk.Select : tk.Line));
    if (divider.DoubleClicked()) split = 68;
    // Turns pixels into percent of the shared height: 30 pixels down on 600 adds 5 to the split.
    // The top pane has its height for this frame already, so the change is seen in the next one.
    if (auto d = divider.DragDelta(); d.Y != 0) split = clampSplit(split + d.Y / (both > 0 ? both : total) * 100);
    centre.Add(divider);
    debug_->debugPane(f, bottom, oc, cv);
    centre.Add(bottom);
  }
  into.Add(centre);
  // The assistant's side panel, unless the assistant has a tab in front.
  if (aiOpen && !aiTabBuilt) assistant_->assistant(f, tk, into, oc, cv);
}

// Prepares the sidebar's lists in two cached stages. A new catalog object resets the schema list
// and the selection; the groups are then rebuilt only if the catalog, the selected schema, the
// pins or the sort order changed. The caller must make sure that oc.schema is set.
void View::groups(const app::OpenConn& oc, connView& cv) {
  const driver::Schema& s = *oc.schema;
  bool mysql = oc.Profile.Engine == conn::EngineMySQL || oc.Profile.Engine == conn::EngineMariaDB;
  if (cv.schemaOf != oc.schema) {
    cv.schemaOf = oc.schema;
    cv.schemas = s.Schemas;
    cv.dflt = defaultSchema(s);
    auto has = [&](const std::string& x) { return std::find(s.Schemas.begin(), s.Schemas.end(), x) != s.Schemas.end(); };
    // For MySQL and MariaDB there is no schema to choose: the list is emptied and the tree is tied
    // to the current database, or to none when the catalog does not list it. For other engines, a
    // selected schema survives a refresh as long as it still exists and otherwise falls back to
    // the default.
    if (mysql) {
      cv.schemas.clear();
      bool db = !s.Database.empty() && has(s.Database);
      cv.dflt = db ? s.Database : "";
      cv.tree.Schema = cv.dflt;
    } else if (cv.tree.Schema.empty() || !has(cv.tree.Schema)) {
      cv.tree.Schema = cv.dflt;
    }
    cv.groupsMade = false;
  }
  const uint64_t pins = app::Workspace::Of(oc).PinGen();
  if (cv.groupsMade && cv.groupsOf == cv.tree.Schema && cv.pinsOf == pins && cv.byRows == cv.tree.SortByRows) return;
  cv.groupsMade = true;
  cv.groupsOf = cv.tree.Schema;
  cv.pinsOf = pins;
  cv.byRows = cv.tree.SortByRows;
  kit::SchemaGroup pinned{"Pinned", {}, true}, tables{"Tables", {}, false}, views{"Views", {}, false},
      funcs{"Functions", {}, false};
  for (const driver::Table& t : s.Tables) {
    if (t.Ref.Schema != cv.tree.Schema) continue;
    bool view = t.Kind == driver::TableKindView || t.Kind == driver::TableKindMaterializedView;
    bool pin = app::Workspace::Of(oc).Pinned(t.Ref.Schema, t.Ref.Name);
    kit::SchemaItem it = view ? kit::SchemaItem{t.Ref.Name, kit::ItemKind::View, "", -1, pin}
                              : kit::SchemaItem{t.Ref.Name, kit::ItemKind::Table, Estimate(t.EstimatedRows),
                                                t.EstimatedRows, pin};
    // A pinned table or view is listed twice, under Pinned and in its own group. The copy for
    // Pinned must be made first, since the next statement moves the item away.
    if (pin) pinned.Items.push_back(it);
    (view ? views : tables).Items.push_back(std::move(it));
  }
  for (const driver::Function& fn : s.Functions) {
    if (fn.Schema != cv.tree.Schema) continue;
    // A procedure is listed beside the functions, marked as what it is.
    funcs.Items.push_back(
        {fn.Name + "(" + fn.Args + ")", kit::ItemKind::Function, fn.Procedure ? "procedure" : "", 0, false});
  }
  cv.groups.clear();
  // The order of this list is the order in the sidebar before sorting, and groups without items
  // are left out.
  for (auto* g : {&pinned, &tables, &views, &funcs})
    if (!g->Items.empty()) cv.groups.push_back(std::move(*g));
  kit::SortSchemaGroups(cv.groups, cv.tree.SortByRows);
}

namespace {

// Collects the presses on the connection line. The line writes through pointers to these flags
// while it is drawn, and sidebar acts on them afterwards.
struct lineResult {
  bool closed = false;
  bool toggled = false;
  bool copied = false;
};

}  // namespace

// Draws one of two sidebars under the same connection line: a status text with Cancel or Retry
// while there is no catalog, and the schema tree once there is one. Presses on the line are acted
// on at the end for both, after the drawing that still uses the connection.
void View::sidebar(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                   connView& cv) {
  lineResult res;
  kit::ConnectionLineProps line = ConnectionLineOf(*oc);
  bool second = false;
  // With another open connection among the siblings, closing this one ends only its database, so
  // the label reads "Close" and the database name. When it is the last one open, the label reads
  // "Disconnect" and the profile name.
  for (const auto& c : a->Siblings(*oc)) second = second || c->State == app::ConnOpen;
  std::string db = oc->schema && !oc->schema->Database.empty() ? oc->schema->Database : oc->CurrentDatabase();
  line.Close = second ? "Close " + db : "Disconnect " + oc->Profile.Name;
  line.CloseBlocked = closeBlocked(*oc);
  line.Closed = &res.closed;
  line.PortToggled = &res.toggled;
  line.Copied = &res.copied;
  if (!oc->schema) {
    auto col = f.Column().Key("sidebar").Width(SidebarWidth).Shrink(0).Background(tk.Sunken).MinHeight(0)
                   .SetRole(Role::Group).Label("Schema");
    kit::EdgeLine(col, kit::Edge::Right, 1, tk.Line);
    col.Add(kit::ConnectionLine(f, line).Key("conn-line"));
    auto box = f.Column().Padding(12).Gap(8);
    // The order of the cases matters: a stored error is shown even while a new read is running,
    // and "Not connected." is what remains when neither applies.
    std::string text = oc->schemaErr ? "Could not read the schema: " + oc->schemaErr->Message()
                       : oc->State == app::ConnConnecting || app::Connecting::Of(*oc).schemaLoading ? "Reading the schema…"
                                                                               : "Not connected.";
    box.Add(f.Text(text).FontSize(12.5f).TextColor(tk.Muted).Wrap());
    if (oc->State == app::ConnOpen && app::Connecting::Of(*oc).schemaLoading) {
      // A read that the server does not answer can be stopped here.
      auto s = f.Scope("schema-cancel");
      auto cancel = kit::Button(f, "Cancel", {.Small = true});
      if (cancel.Clicked()) connecting().CancelSchema(oc->ID());
      box.Add(cancel.AlignSelf(Align::Start));
    } else if ((oc->schemaErr && oc->State == app::ConnOpen) || oc->State == app::ConnFailed) {
      // A read that failed or was cut, or sessions that did not open
      // again after it, are tried again from here as from the menu.
      auto s = f.Scope("schema-retry");
      auto retry = kit::Button(f, "Retry", {.Small = true, .Disabled = app::Connecting::Of(*oc).reopening});
      // The reopening test is repeated for the click, so a press cannot start a second attempt
      // beside one that is running. An open connection only reads its catalog again, while a
      // failed one has to reconnect.
      if (retry.Clicked() && !app::Connecting::Of(*oc).reopening) {
        if (oc->State == app::ConnOpen) connecting().RefreshSchema();
        else connecting().Reconnect(oc->ID());
      }
      box.Add(retry.AlignSelf(Align::Start));
    }
    col.Add(box);
    into.Add(col);
  } else {
    // Has to run before the tree's properties are filled in, as they are copied from the lists it
    // prepares.
    groups(*oc, cv);
    bool mysql = oc->Profile.Engine == conn::EngineMySQL || oc->Profile.Engine == conn::EngineMariaDB;
    bool sqlite = oc->Profile.Engine == conn::EngineSQLite;
    const driver::Schema& s = *oc->schema;
    kit::SchemaTreeProps p;
    bool dbListed = std::find(s.Schemas.begin(), s.Schemas.end(), s.Database) != s.Schemas.end();
    p.Database = mysql && !dbListed ? "" : s.Database;
    p.Schema = mysql ? "" : cv.dflt;
    p.Schemas = cv.schemas;
    p.Groups = cv.groups;
    // The schema is compared as well as the kind, so with "orders" open from one schema, a table
    // of the same name in the schema now listed is not marked as active.
    if (auto t = oc->ActiveTab(); t && t->Kind == app::TabTable && t->Table.Schema == cv.tree.Schema)
      p.Active = t->Table.Name;
    if (oc->Profile.ReadOnly) p.ReadOnly = "This connection is read-only, so its structure can't be changed.";
    p.SchemaLabel = mysql || sqlite ? "Database" : "Schema";
    if (!sqlite) p.Databases = s.Databases;
    p.KeepDatabase = sqlite;
    p.Line = &line;
    kit::SchemaResult r = kit::SchemaTree(f, into, &cv.tree, p);
    structure_->sidebarAction(oc, cv, r);
  }
  // The line's clicks.
  if (res.toggled) connecting().ToggleLocalPort(oc->ID());
  // A copy that worked is left to the line itself to show; only a failure becomes a toast.
  if (res.copied && !line.LocalPort.empty()) {
    if (kit::Copied c = kit::CopyText(line.LocalPort, "", "the port"); !c.Ok) toast = c.Toast;
  }
  if (res.closed) Disconnect(oc->ID());
}

void View::tabStrip(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, connView& cv) {
  // The user's pick is passed to the model before sync takes the model's index back. In the other
  // order, the old index could replace the pick.
  if (int pick = cv.tabs.pick(); pick >= 0) a->SetActiveTab(pick);
  cv.tabs.sync(oc->Active);
  cv.strip.clear();
  std::vector<int> ids;
  for (const auto& t : oc->Tabs) {
    kit::Tab k;
    k.ID = t->ID;
    k.Title = t->Name();
    // A plain cast, so the two enumerations must keep the same values for the same kinds of tab.
    k.Kind = static_cast<kit::TabKind>(t->Kind);
    k.Structure = t->Mode == "structure";
    k.Dirty = t->Unsaved();
    k.Running = t->Running();
    k.Paused = runPaused(t->Run().get());
    k.Preview = t->Preview();
    k.Pinned = t->Pinned();
    k.Staged = oc->Staged(*t);
    cv.strip.push_back(std::move(k));
    ids.push_back(t->ID);
  }
  // Drops the view state of tabs that have been closed, so the map does not grow with them. A
  // tabView reference kept from before this point may be dangling afterwards.
  std::erase_if(cv.tabViews, [&](const auto& kv) { return std::find(ids.begin(), ids.end(), kv.first) == ids.end(); });
  auto box = f.Column().Key("tabs").Shrink(0);
  kit::TabStripResult r = kit::TabStrip(f, box, cv.strip, &cv.tabs.idx);
  into.Add(box);
  // What the strip reports names this connection's tabs as drawn: a close
  // goes to that tab by its ID, and the rest only while this connection is
  // still the active one.
  const bool here = a->ActiveConn() == oc;
  // The index refers to the strip as drawn in this frame, and ids holds the matching tab IDs. With
  // IDs 4, 9 and 12 drawn, an index of 1 closes tab 9. The chain takes at most one of these
  // actions in a frame.
  if (r.Close >= 0 && r.Close < int(ids.size())) {
    a->CloseTabOf(oc->ID(), ids[size_t(r.Close)]);
    cv.tabs.stale();
  } else if (here && r.CloseOthers >= 0) {
    a->CloseOtherTabs(r.CloseOthers);
    cv.tabs.stale();
  } else if (here && r.CloseRight >= 0) {
    a->CloseTabsToRight(r.CloseRight);
    cv.tabs.stale();
  } else if (here && r.Pin >= 0) {
    a->SetTabPinned(r.Pin, true);
    cv.tabs.stale();
  } else if (here && r.Unpin >= 0) {
    a->SetTabPinned(r.Unpin, false);
    cv.tabs.stale();
  }
  // Turns a preview tab into a lasting one. The index is checked against the current list, because
  // a close above may have shortened it. The flag is set directly on the tab, so the workspace has
  // to be saved by hand here.
  if (r.Keep >= 0 && r.Keep < int(oc->Tabs.size()) && oc->Tabs[size_t(r.Keep)]->preview) {
    oc->Tabs[size_t(r.Keep)]->preview = false;
    workspace().persist();
  }
  if (r.New) {
    a->NewQueryTab();
    cv.tabs.stale();
  }
}

// Gathers the state into plain facts, lets bannersOf decide which banners they call for, and
// carries out the action of a pressed one. The match is made by key, so a key renamed in bannersOf
// must be renamed here too, or its button does nothing.
void View::banners(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, connView& cv) {
  BannerFacts facts;
  facts.Name = oc->Profile.Name;
  facts.State = oc->State;
  if (oc->State == app::ConnOpen && oc->Conn) facts.Tunnel = TunnelText(oc->Profile, oc->Conn->Transport());
  facts.Notice = oc->Notice;
  if (oc->Err) facts.Err = oc->Err->Message();
  // A host key is asked for only when the connection is neither open nor being opened.
  if (oc->State != app::ConnOpen && oc->State != app::ConnConnecting)
    if (auto hk = connecting().HostKey(oc->ID())) facts.HostKey = hk->Message();
  if (auto log = a->Log()) facts.LogFailing = log->Err().has_value();
  if (workspace().SaveErr()) facts.SaveErr = workspace().SaveErr()->Message();
  facts.ReviewOpen = cv.review.sheet.Open;
  if (oc->Changes && oc->Changes->Err()) facts.CommitErr = app::CommitMessage(*oc->Changes->Err());
  if (std::string why = oc->Undecided(); !why.empty()) facts.Undecided = why;
  for (const BannerSpec& b : bannersOf(facts)) {
    auto s = f.Scope(b.Key);
    if (!kit::Banner(f, into, b.Tone, b.Text, b.Action)) continue;
    if (b.Key == "notice") connecting().DismissNotice(oc->ID());
    else if (b.Key == "tunnel") connecting().RestartTransport(oc->ID());
    else if (b.Key == "hostkey") connecting().TrustHostKey(oc->ID());
    else if (b.Key == "down") connecting().Reconnect(oc->ID());
    else if (b.Key == "commit-err") OpenReview();
    else if (b.Key == "undecided") tableData().AllowCommitAgain(oc);
  }
}

// ---------------------------------------------------------------------------
// Work area.

void View::work(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                connView& cv) {
  // The shared pointer keeps the tab alive while it is drawn, even if something pressed inside it
  // closes it.
  auto t = oc->ActiveTab();
  if (!t) {
    auto col = f.Column().Grow().AlignItems(Align::Center).JustifyContent(Justify::Center);
    auto es = kit::EmptyState(f, "No tab open", "Double-click a table in the sidebar, or open a query tab with Ctrl+T.");
    es.Key("no-tab");
    col.Add(es);
    into.Add(col);
    return;
  }
  tabView& tv = cv.tab(t->ID);
  // The tab's ID scopes what is drawn inside, so two table tabs with the same element keys do not
  // share scroll positions or other element state.
  auto s = f.Scope(uint64_t(t->ID));
  auto box = f.Column().Key(std::to_string(t->ID)).Grow().MinHeight(0).MinWidth(0);
  switch (t->Kind) {
    case app::TabTable:
      if (t->Mode == "structure") {
        structure_->structureTab(f, tk, box, oc, t, tv);
      } else {
        table_->tableTab(f, tk, box, oc, t, tv);
      }
      break;
    case app::TabQuery:
      query_->queryTab(f, tk, box, oc, t, tv);
      break;
    case app::TabFunction:
      structure_->functionTab(f, tk, box, oc, t, tv);
      break;
    case app::TabAssistant:
      // Tells body to leave out the side panel, so the assistant is not drawn twice in one frame.
      aiTabBuilt = true;
      assistant_->assistantTab(f, tk, box, oc, cv);
      break;
  }
  into.Add(box);
}

// ---------------------------------------------------------------------------
// End of the frame.

void View::afterBody(Frame& f, const std::shared_ptr<app::OpenConn>& oc) {
  if (a) {
    // The log is watched only while it is drawn.
    if (!std::exchange(debug_->logShown, false)) {
      // Reached when the flag, which is read and cleared in one step, shows that no log was drawn
      // in this frame. The last drawn log is held weakly: if it still exists it is marked hidden,
      // and if not there is nothing to do.
      diagnostics().ShowLog(nullptr);
      if (auto l = debug_->drawnLog_.lock()) l->hidden = true;
      debug_->drawnLog_.reset();
    }
    diagnostics().SyncDebug(oc);
    if (oc) {
      // The pin error is taken, not just read, so it becomes a toast once. showToast runs later in
      // this same frame and displays it.
      if (auto e = app::Workspace::Of(*oc).TakePinErr()) toast = sentence(e->Message());
      structure_->clip(oc);
    }
    if (oc) review_->reviewSheet(f, oc, conn(oc->ID()));
    review_->productionAsk(f);
    palette(f);
    askReconnect(f);
  }
  // Stands outside the test for a model, so a quit or close question can be answered in a window
  // that has none.
  questions(f);
}

void View::askReconnect(Frame& f) {
  for (const auto& c : a->Conns()) {
    if (c->State != app::ConnHeld) continue;
    // Held connections are asked about one at a time. The first one found opens the dialog, and
    // the loop ends there; the next gets its turn once this one has left the held state.
    reconnectOpen = true;
    std::string name = kit::ShownName(c->Profile.Name);
    auto answer = kit::AlertDialog(f, "reconnect", &reconnectOpen, "Reconnect to " + name + "?",
                                   name +
                                       " is tagged production. Bexlune asks before reconnecting to it after a restart.",
                                   {{"Not now", kit::ButtonDefault}, {"Reconnect", kit::ButtonPrimary}});
    // Answer 1 is "Reconnect". "Not now" and closing the dialog without an answer both decline, so
    // the connection does not stay held and bring the question up again.
    if (answer && *answer == 1) connecting().Reconnect(c->ID());
    else if (answer || !reconnectOpen) connecting().Decline(c->ID());
    return;
  }
}

// Draws the waiting quit or close question and settles it. While it is open and unanswered,
// nothing changes; answer 0 runs the stored callback, and cancelling or dismissing drops it.
void View::questions(Frame& f) {
  auto ask = [&](std::string_view key, bool* open, std::pair<std::string, std::string> text, const std::string& act,
                 std::function<void()>& fn, auto& list) {
    auto answer = kit::AlertDialog(f, key, open, text.first, text.second,
                                   {{act, kit::ButtonProduction}, {"Cancel", kit::ButtonDefault}});
    if (!answer && *open) return;
    // The callback is taken out and the list emptied before it runs, because the callback may
    // itself ask a new question, whose function and list must not be wiped afterwards.
    auto run = std::exchange(fn, nullptr);
    list.clear();
    if (answer && *answer == 0 && run) run();
  };
  // The names as drawn; the lists keep them as they are.
  auto shown = [](std::vector<PendingConn> list) {
    for (PendingConn& p : list) p.Name = kit::ShownName(p.Name);
    return list;
  };
  if (quitAsk) {
    ask("ask-quit", &quitAsk, quitText(shown(quitWork)), quitAction(quitWork), quitFn, quitWork);
  } else if (closeAsk) {
    std::vector<std::string> names;
    for (const std::string& n : closeConns) names.push_back(kit::ShownName(n));
    ask("ask-close", &closeAsk, closeText(shown(closePending), names), "Disconnect and close", closeFn, closePending);
    if (closePending.empty()) closeConns.clear();
  }
}

// Works in two steps: any code may leave a text in toast, which is moved here to shownToast and
// drawn until its time is up. A new text replaces the one on screen and starts the time again. It
// is announced once, on arrival, not in each frame it is drawn.
void View::showToast(Frame& f) {
  if (!toast.empty()) {
    // A toast is a line or two: a huge text (an error of megabytes) is shown by its head.
    shownToast = kit::BoundedText(std::exchange(toast, {}), kit::BannerBytes);
    toastUntil = f.Now() + ToastFor;
    f.Announce(shownToast);
  }
  if (shownToast.empty() || f.Now() >= toastUntil) return;
  const auto& tk = theme::Of(f);
  // Above everything, dialogs included: a toast often answers a press in one.
  auto pill = f.Row().Key("toast").Padding(14, 8, 14, 8).Radius(8).Background(tk.Hide).TextColor(tk.Milk)
                  .SetRole(Role::Status).Label(shownToast).Shadow({{0, 4}, 16, 0, platform::Color{0, 0, 0, 60}});
  pill.Add(f.Text(shownToast).FontSize(12.5f));
  f.Notice(pill, 24);
  // Without this an idle window would keep the toast on screen. The cast cuts off fractions, so
  // 1500.6 ms left becomes 1500, and the added millisecond puts the redraw at 1501, after the end
  // and not just short of it.
  f.RedrawAfter(std::chrono::duration_cast<std::chrono::milliseconds>(toastUntil - f.Now()) +
                std::chrono::milliseconds(1));
}

// ---------------------------------------------------------------------------
// Commands.

std::vector<QuickCommand> View::commands() const {
  std::vector<QuickCommand> out;
  for (const Command& c : Commands()) out.push_back({std::string(c.ID), std::string(c.Label)});
  return out;
}

// Carries out a command by its ID for keys, menus, palette and buttons. False means that the ID is
// unknown; a known command returns true even if there was nothing for it to act on. Commands
// placed above the test for a also work without a model.
bool View::Run(std::string_view id) {
  if (!KnownCommand(id)) return false;
  auto oc = a ? a->ActiveConn() : nullptr;
  auto stale = [&] {
    if (oc) conn(oc->ID()).tabs.stale();
  };
  if (id == "open-connection") {
    later(OpenPicker);
  } else if (id == "settings") {
    later(OpenSettings);
  } else if (id == "keyboard-shortcuts") {
    later(OpenShortcuts);
  } else if (id == "debug-pane") {
    setDebug(!DebugOpen());
  } else if (id == "query-log") {
    // A second press closes the pane only if it already shows the queries; with another tab in
    // front, the pane stays open and switches to them.
    std::string tab = a ? diagnostics().DebugPane().Tab : debugTab;
    if (DebugOpen() && tab == "queries") setDebug(false);
    else ShowDebugTab("queries");
  } else if (id == "assistant") {
    ToggleAssistant();
    if (OnAssistant) OnAssistant(aiOpen);
  } else if (!a) {
    // The rest acts on the model.
  } else if (id == "new-query") {
    a->NewQueryTab();
    stale();
  } else if (id == "close-tab") {
    // The tab that was active at the press, wherever the user went since;
    // gone already, nothing closes.
    const PressedTab at = pressedOn_ ? *pressedOn_ : activeTabNow();
    // The tab may belong to a connection that is no longer active, so it is closed by connection
    // key and ID, and that connection's strip is the one marked stale.
    if (at.tab > 0 && a->CloseTabOf(at.conn, at.tab)) conn(at.conn).tabs.stale();
  } else if (id == "cancel-statement") {
    // Nothing running in the tab: the assistant's reply being written, when
    // the assistant is on screen, is what stops.
    if (!a->CancelActive() && oc && oc->ai && oc->ai->Sending()) {
      auto t = oc->ActiveTab();
      if (aiOpen || (t && t->Kind == app::TabAssistant)) ai().StopAI(oc);
    }
  } else if (id == "show-data" || id == "show-structure") {
    ShowMode(id == "show-data" ? "data" : "structure");
  } else if (id == "filter-rows") {
    ToggleFilters();
  } else if (id == "show-detail") {
    ToggleDetail();
  } else if (id == "reload-rows") {
    reloadTab();
  } else if (id == "refresh-schema") {
    connecting().RefreshSchema();
  } else if (id == "reconnect") {
    if (oc) connecting().Reconnect(oc->ID());
  } else if (id == "disconnect") {
    if (oc) Disconnect(oc->ID());
  } else if (id == "assistant-tab") {
    a->OpenAssistantTab();
    stale();
  } else if (id == "run-statement" || id == "run-all") {
    RunStatement(id == "run-all");
  } else if (id == "explain-statement") {
    ExplainStatement();
  }
  else if (id == "review-changes") {
    OpenReview();
  }
  // A command may arrive from outside a frame, for example through Defer, and nothing else would
  // then bring its effect to the screen.
  if (Win) Win->Redraw();
  return true;
}

// Flips the same flags that the title bar's toggle reads: the inspector's for structure mode, the
// row detail's for data mode. Tabs that do not show a table are left alone.
void View::ToggleDetail() {
  if (!a) return;
  auto oc = a->ActiveConn();
  auto t = oc ? oc->ActiveTab() : nullptr;
  if (!t || t->Kind != app::TabTable) return;
  tabView& tv = conn(oc->ID()).tab(t->ID);
  if (t->Mode == "structure") tv.hideInspector = !tv.hideInspector;
  else tv.showDetail(!tv.detail);
}

// Copies the grid's selected block in the format that kind stands for. A failed conversion reports
// its reason and leaves the clipboard untouched; otherwise the toast comes from CopyText, which
// covers success and a clipboard failure alike, with the rows copied and those left out.
void TablePart::copyTableAs(const std::shared_ptr<app::Tab>& t, tabView& tv, int kind) {
  auto [rowIdx, colIdx] = tv.grid.Block();
  std::string format(copyFormatName(kind));
  auto out = tableData().CopyTable(t, kind, rowIdx, colIdx);
  if (!out) {
    Toast("Could not copy as " + format + ": " + sentence(out.error().Message()));
    return;
  }
  Toast(kit::CopyText(out->Text, copiedToast(out->Rows, out->Left, format), "as " + format).Toast);
}

// Does not copy here but leaves the format in the tab's copyNow, as the selected block belongs to
// the grid. A missing tab, structure mode, rows not loaded and an empty result all end in the same
// hint.
void View::copyActive(int kind) {
  auto oc = a ? a->ActiveConn() : nullptr;
  auto t = oc ? oc->ActiveTab() : nullptr;
  if (t && t->Kind == app::TabTable && t->Mode != "structure" && t->rows && t->rows->Len() > 0) {
    conn(oc->ID()).tab(t->ID).copyNow = kind;
    return;
  }
  toast = "Open a table with rows to copy from.";
}

// ---------------------------------------------------------------------------
// Quick open and the command palette.

void View::OpenPalette(bool commands) {
  // Does nothing while a held connection waits for its answer or the review sheet is open, so the
  // palette does not cover a pending decision.
  if (!a) return;
  for (const auto& c : a->Conns())
    if (c->State == app::ConnHeld) return;
  auto oc = a->ActiveConn();
  if (oc && conn(oc->ID()).review.sheet.Open) return;
  pal.scope = QuickScope::All;
  // Remembers which connection the palette was opened for; choose compares it before acting on an
  // item.
  pal.conn = oc ? oc->ID() : "";
  // The first character sets the list: ">" for commands, "@" for connections. With no active
  // connection there are no tables or tabs to search, so it starts with connections.
  std::string q = commands ? ">" : oc ? "" : "@";
  // A palette already open just gets the new query. The saved items are loaded on opening only,
  // not on each such switch.
  if (pal.state.Open) {
    pal.state.SetQuery(q);
  } else {
    quickOpen().LoadSaved();
    pal.state.Show(q);
  }
  if (Win) Win->Redraw();
}

// Keeps the typed words while changing the scope. Connections are expressed by a leading "@" in
// the query, so "ord" becomes "@ord" on the way in, and the mark is gone again when another scope
// is picked.
void View::setPaletteScope(QuickScope s) {
  auto [eff, search] = parseQuick(pal.state.Query, pal.scope);
  (void)eff;
  pal.scope = s;
  pal.state.SetQuery(s == QuickScope::Connections ? "@" + search : search);
}

// Translates a search result into a palette row. The ID starts with the kind, so a snippet and an
// action with the same text stay distinct. Empty details are skipped when joining, so "current",
// "" and "Data" give "current · Data".
kit::PaletteItem View::paletteItem(const QuickItem& it) const {
  kit::PaletteItem p;
  p.Group = it.Group;
  p.Name = it.Name;
  p.Matched = it.Matched;
  auto oc = a ? a->ActiveConn() : nullptr;
  auto join = [](std::vector<std::string> parts) {
    std::string out;
    for (const std::string& s : parts) {
      if (s.empty()) continue;
      if (!out.empty()) out += " · ";
      out += s;
    }
    return out;
  };
  switch (it.Kind) {
    case QuickKind::Tab: {
      p.ID = "tab:" + std::to_string(it.Tab);
      std::shared_ptr<app::Tab> t;
      // The result holds a tab index, which is checked against the present list; when it no longer
      // fits, the row goes without an icon and tab details.
      if (oc && it.Tab >= 0 && it.Tab < int(oc->Tabs.size())) t = oc->Tabs[size_t(it.Tab)];
      std::vector<std::string> meta;
      if (oc && it.Tab == oc->Active) meta.push_back("current");
      if (t) {
        switch (t->Kind) {
          case app::TabQuery: p.Icon = "query"; meta.push_back("Query"); break;
          case app::TabFunction: p.Icon = "func"; meta.push_back("Function"); break;
          case app::TabAssistant: p.Icon = "sparkle"; meta.push_back("Assistant"); break;
          case app::TabTable: {
            bool view = false;
            if (oc->schema)
              if (const driver::Table* tb = oc->schema->Table(t->Table))
                view = tb->Kind == driver::TableKindView || tb->Kind == driver::TableKindMaterializedView;
            p.Icon = t->Mode == "structure" ? "columns" : view ? "view" : "table";
            meta.push_back(t->Table.Schema);
            meta.push_back(t->Mode == "structure" ? "Structure" : "Data");
            break;
          }
        }
      }
      p.Meta = join(meta);
      break;
    }
    case QuickKind::Table: {
      p.ID = "table:" + (it.Table.Schema.empty() ? it.Table.Name : it.Table.Schema + "." + it.Table.Name);
      p.Icon = it.View ? "view" : "table";
      std::vector<std::string> meta;
      // The schema is added only if the name has no dot, as "sales.orders" already shows it.
      if (!it.Table.Schema.empty() && it.Name.find('.') == std::string::npos) meta.push_back(it.Table.Schema);
      if (it.View) {
        meta.push_back("view");
      } else if (oc && oc->schema) {
        if (const driver::Table* tb = oc->schema->Table(it.Table)) meta.push_back(Estimate(tb->EstimatedRows));
      }
      p.Meta = join(meta);
      break;
    }
    case QuickKind::Function:
      p.ID = "function:" + it.Function.Schema + "." + it.Function.Name + "(" + it.Function.Args + ")";
      p.Icon = "func";
      p.Meta = it.Function.Schema;
      break;
    case QuickKind::Snippet:
      p.ID = "snippet:" + it.Snippet;
      p.Icon = "query";
      p.Meta = "snippet";
      break;
    case QuickKind::Action:
      p.ID = "action:" + it.Action;
      p.Icon = "terminal";
      if (Keys) p.Keys = Keys(it.Action);
      break;
    case QuickKind::Connection: {
      p.ID = "connection:" + it.Conn;
      p.Icon = "db";
      auto c = a ? a->Conn(it.Conn) : nullptr;
      std::vector<std::string> meta;
      if (c) {
        meta.push_back(c->Profile.Env.String());
        // The active connection reads "current" whatever its state is, because this test comes
        // first. An entry with no open connection behind it takes the else branch below and is
        // marked "saved".
        if (a->ActiveKey() == it.Conn) meta.push_back("current");
        else if (c->State == app::ConnConnecting) meta.push_back("connecting");
        else if (c->State == app::ConnOpen) meta.push_back("open");
        else meta.push_back("not connected");
        p.Env = themeEnv(c->Profile.Env);
      } else {
        meta.push_back("saved");
        p.Env = "local";
      }
      meta.push_back(it.Detail);
      p.Meta = join(meta);
      p.HasEnv = true;
      break;
    }
  }
  return p;
}

void View::palette(Frame& f) {
  if (!pal.state.Open) return;
  // Keeps the scope in step with the text: typing "@" at the start switches to connections, and
  // deleting it goes back to All.
  if (pal.state.Query.starts_with("@")) pal.scope = QuickScope::Connections;
  else if (pal.scope == QuickScope::Connections) pal.scope = QuickScope::All;
  const QuickResult& res = quickOpenItems(quickOpen(), pal.conn, pal.state.Query, pal.scope);
  // The items are copied and the rows built from that copy, so an index chosen in the palette
  // refers to the same item in both lists.
  pal.items = res.Items;
  pal.rows.clear();
  for (const QuickItem& it : pal.items) pal.rows.push_back(paletteItem(it));
  auto [eff, search] = parseQuick(pal.state.Query, pal.scope);
  // The scope that the search really used replaces the parsed one, so the placeholder, hints and
  // marked chip agree with the items listed. Only the search text is kept from the parse.
  eff = viewScope(res.Scope);
  PaletteFacts facts;
  if (auto oc = a->ActiveConn()) {
    facts.Active = true;
    facts.Name = oc->Profile.Name;
    facts.CatalogLoaded = oc->schema != nullptr;
    facts.State = oc->State;
    facts.CatalogFailed = oc->schemaErr.has_value();
  }
  kit::PaletteProps p;
  p.Label = "Quick open";
  p.Placeholder = palettePlaceholder(eff);
  p.Scopes = {"All", "Tables", "Queries", "Tabs", "Connections"};
  // The commands have no chip of their own, hence -1. For the others the value is used as an
  // index, so QuickScope must keep the order of the labels above.
  p.Scope = eff == QuickScope::Commands ? -1 : int(eff);
  p.Items = pal.rows;
  p.More = res.More;
  p.Empty = paletteEmpty(eff, search, facts);
  if (eff == QuickScope::Connections) p.Hints = {{{"↵"}, "open"}, {{">"}, "actions"}};
  else if (eff == QuickScope::Commands) p.Hints = {{{"↵"}, "run"}, {{"@"}, "connections"}};
  else p.Hints = {{{"↵"}, "open"}, {{"Ctrl", "↵"}, "open structure"}, {{">"}, "actions"}, {{"@"}, "connections"}};
  kit::PaletteResult r = kit::Palette(f, pal.state, p);
  if (r.Chosen < 0 && r.Scope >= 0) {
    setPaletteScope(static_cast<QuickScope>(r.Scope));
  } else if (r.Chosen >= 0 && r.Chosen < int(pal.items.size())) {
    // The item is copied and the palette closed before choose runs, since acting on it may change
    // the palette's own list and state.
    QuickItem it = pal.items[size_t(r.Chosen)];
    pal.state.Open = false;
    choose(r.Structure, it);
  }
}

// Carries out the chosen item. Actions and connections stand on their own; the other kinds refer
// to the tabs or catalog of the connection the palette was opened for, and are dropped if another
// one has become active.
void View::choose(bool structure, const QuickItem& it) {
  if (it.Kind == QuickKind::Action) {
    Run(it.Action);
    return;
  }
  if (it.Kind == QuickKind::Connection) {
    if (!quickOpen().OpenSaved(it.Conn)) toast = it.Name + " is no longer saved.";
    return;
  }
  auto oc = a->ActiveConn();
  if (!oc || oc->ID() != pal.conn) return;
  connView& cv = conn(oc->ID());
  switch (it.Kind) {
    case QuickKind::Tab:
      if (it.Tab < 0 || it.Tab >= int(oc->Tabs.size())) return;
      a->SetActiveTab(it.Tab);
      if (structure && oc->Tabs[size_t(it.Tab)]->Kind == app::TabTable) oc->Tabs[size_t(it.Tab)]->Mode = "structure";
      break;
    case QuickKind::Table:
      // Opening the table comes first, and the active tab is then taken to be the one it opened or
      // brought forward. Its kind is checked before the mode is changed to structure.
      a->OpenTable(it.Table.Schema, it.Table.Name);
      if (structure)
        if (auto t = oc->ActiveTab(); t && t->Kind == app::TabTable) t->Mode = "structure";
      break;
    case QuickKind::Snippet:
      workspace().OpenSnippet(it.Snippet);
      break;
    case QuickKind::Function:
      structures().OpenFunction(it.Function);
      break;
    default:
      break;
  }
  // The active tab may have changed without a click in the strip, so the strip's remembered index
  // is marked stale.
  cv.tabs.stale();
}

}  // namespace bexlune::ui::mainwin
