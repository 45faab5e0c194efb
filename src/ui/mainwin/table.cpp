// The table tab: its frame (toolbar, filter line, banners, grid, footer),
// the grid's edit requests as calls on the overlay, following foreign
// keys, automatic loading, and the filters and sort it sends to the model.

#include "ui/mainwin/table.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "app/hub/openconn.h"
#include "app/hub/settings.h"
#include "app/hub/connection.h"
#include "app/tabledata/overlay.h"
#include "app/hub/rows.h"
#include "app/structures/structures.h"
#include "app/tabledata/table.h"
#include "app/tabledata/tabledata.h"
#include "ui/kit/copy.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/status.h"
#include "ui/mainwin/texts.h"
#include "ui/mainwin/view.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Justify;

// ---------------------------------------------------------------------------
// The row source.

grid::CellView editableRows::Cell(int row, int col) const {
  app::CellView c = t->Cell(row, col);
  return {c.Null, c.Text};
}
bool editableRows::Changed(int row, int col) const { return t->Changed(row, col); }
// The only method here that accepts a null t: it answers 0 rows. The others go straight through t,
// so a caller must not ask for a cell, state or link unless Len says the row is there.
int editableRows::Len() const { return t ? t->Len() : 0; }
grid::RowState editableRows::State(int row) const {
  switch (t->State(row)) {
    case app::RowInserted: return grid::RowState::New;
    case app::RowDeleted: return grid::RowState::Deleted;
    default: return grid::RowState::Plain;
  }
}
bool editableRows::Default(int row, int col) const { return t->Default(row, col); }
grid::GridValue editableRows::Value(int row, int col) const {
  auto [cell, ok] = t->Value(row, col);
  // The cell is parked in held_, which FilterCell uses too. Each call of either replaces what the
  // last one left, so finish with one result's text before asking for the next.
  held_ = std::move(cell);
  return {{held_.Null, held_.Text}, ok};
}
grid::GridValue editableRows::FilterCell(int row, int col) const {
  auto [cell, ok] = t->FilterCell(row, col);
  held_ = std::move(cell);
  return {{held_.Null, held_.Text}, ok};
}
bool editableRows::LinkAt(int row, int col) const { return t->LinkAt(row, col); }
bool editableRows::LinkColumn(int col) const { return t->LinkColumn(col); }
std::vector<std::string> editableRows::Links(int row, int col) const {
  std::vector<std::string> out;
  for (const app::RowLink& l : t->Links(row, col)) out.push_back(l.Label);
  return out;
}

// ---------------------------------------------------------------------------
// Pure helpers.

int loadAhead(int pageSize) {
  // A page size of zero or less counts as 500. The answer is a fifth of the page, kept between 10
  // and 100: a page of 200 gives 40, a page of 20 gives 4 and so 10, a page of 1000 gives 200 and
  // so 100.
  if (pageSize <= 0) pageSize = 500;
  return std::clamp(pageSize / 5, 10, 100);
}

std::string loaded(const app::Rows* rows, bool filtered) {
  if (!rows) return "";
  const int n = rows->Len();
  // The order of the tests decides the wording: an error wins over loading, and loading over an
  // empty result, so "No rows" is said only once a read has ended without an error.
  if (n == 0) {
    if (rows->Err()) return Cancelled(rows->Err()) ? "Stopped" : "Failed";
    if (rows->Loading()) return "Loading\u2026";
    return filtered ? "No rows match the filters" : "No rows";
  }
  // With rows present an error is not mentioned here; tableBanners reports it. 40 rows with a read
  // under way give "Rows 1–40 loaded · loading more…".
  std::string s = "Rows 1\u2013" + group(n) + " loaded";
  if (rows->Loading()) s += " \u00b7 loading more\u2026";
  return s;
}

std::string ranAt(const app::Rows* rows) {
  // A default time point means that no start time was set, so there is no time to show.
  if (!rows || rows->Started == std::chrono::steady_clock::time_point{}) return "";
  if (rows->Loading() && rows->Len() == 0) return "";
  // Started is on the steady clock, which has no calendar time. Its age is therefore subtracted
  // from the wall clock's present time: a start 90 seconds ago, seen at 14:30:00, gives 14:28:30.
  // The result depends on the wall clock at the moment of the call, which is one reason to call
  // this once and keep the text, as tableFooter does.
  auto wall = std::chrono::system_clock::now() -
              std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::steady_clock::now() -
                                                                               rows->Started);
  std::time_t tt = std::chrono::system_clock::to_time_t(wall);
  std::tm tm{};
  // localtime_r fills the caller's own tm, where localtime would use a buffer shared by the whole
  // process.
  localtime_r(&tt, &tm);
  return fmt::format("Ran at {:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Works out the banners from the tab's present state, in the order they are shown, and changes
// nothing. Each kind appears at most once, which tableBannerViews relies on when it uses the kind
// as an identity. An empty action means a banner without a button.
std::vector<TableBanner> tableBanners(const app::Tab& tab, bool profileReadOnly, const std::string& notice,
                                      bool local) {
  std::vector<TableBanner> out;
  auto add = [&](BannerKind k, uint8_t tone, std::string text, std::string action = {}) {
    out.push_back({k, tone, std::move(text), std::move(action)});
  };
  if (tab.Err()) add(BannerKind::TabError, kit::BannerDanger, tab.Err()->Message() + ".");
  const app::Rows* rows = tab.rows.get();
  // Read-only, loading, limit and count banners need both the rows and the editable table. The
  // tab's own error above and the notice below are shown without them.
  if (rows && app::TableData::Of(tab).edit) {
    // Left out while the columns are unknown, and when the whole connection is read-only, where
    // every table would repeat it. The footer's lock still gives the reason.
    if (!app::TableData::Of(tab).edit->ReadOnly().empty() && !rows->Columns().empty() && !profileReadOnly)
      add(BannerKind::ReadOnly, kit::BannerQuiet, app::TableData::Of(tab).edit->ReadOnly());
    // One failed read gives one of three banners: stopped by the user, failed with nothing loaded,
    // or failed after some rows had arrived. Only the first and the last offer "Load again".
    if (rows->Err()) {
      if (Cancelled(rows->Err()))
        add(BannerKind::Stopped, kit::BannerInfo,
            local ? "Stopped: the statement was cancelled." : "Stopped: the statement was cancelled on the server.",
            "Load again");
      else if (rows->Len() == 0)
        add(BannerKind::LoadFailed, kit::BannerDanger, rows->Err()->Message());
      else
        add(BannerKind::MoreFailed, kit::BannerDanger, "Could not load more rows: " + rows->Err()->Message(),
            "Load again");
    }
    if (rows->Truncated())
      add(BannerKind::Limit, kit::BannerInfo,
          group(app::TabRowLimit) + " rows loaded, the most one tab keeps. Add a filter to see the rest.",
          "Add filter");
    // A cancelled count is no failure: the footer says "Count stopped" and offers the count again.
    if (auto ce = app::TableData::Of(tab).CountErr(); ce && !Cancelled(ce))
      add(BannerKind::CountFailed, kit::BannerDanger, "Could not count the rows: " + ce->Message());
  }
  if (!notice.empty()) add(BannerKind::Notice, kit::BannerQuiet, notice, "Dismiss");
  return out;
}

// Builds the grid's columns from the table's, marking the key columns and widening those that can
// hold links. A null pins skips the pin list; otherwise the list is emptied first and filled with
// the ids of the key columns that should start pinned.
std::vector<grid::GridColumn> tableColumns(app::EditableTable& t, std::vector<std::string>* pins,
                                           std::string_view pinKeys) {
  std::vector<grid::GridColumn> cols = GridColumns(t.Columns());
  const std::vector<std::string> key = t.Key();
  for (size_t i = 0; i < cols.size(); i++) {
    if (std::find(key.begin(), key.end(), cols[i].Name) != key.end()) cols[i].Key = true;
    // A link column gets 24 more than its width, and a column without a width is taken as 120: no
    // width becomes 144, and 200 becomes 224.
    if (t.LinkColumn(int(i))) cols[i].Width = (cols[i].Width > 0 ? cols[i].Width : 120) + 24;
  }
  if (pins) {
    pins->clear();
    // "none" pins nothing, an empty setting pins the key only when it is a single column, and any
    // other value pins every key column. With a key of two columns, the empty setting therefore
    // pins neither.
    bool seed = pinKeys == "none" ? false : pinKeys.empty() ? key.size() == 1 : true;
    if (seed)
      for (const auto& c : cols)
        if (c.Key) pins->push_back(c.id());
  }
  return cols;
}

// This and the three functions below copy the same two fields between the sort types of the model,
// the grid and the chips. They keep the order of the list, so a sort that goes out and comes back
// is unchanged.
std::vector<grid::SortOrder> sortOrders(const std::vector<browse::Sort>& s) {
  std::vector<grid::SortOrder> out;
  for (const auto& k : s) out.push_back({k.Column, k.Desc});
  return out;
}
std::vector<browse::Sort> sortBys(const std::vector<grid::SortOrder>& s) {
  std::vector<browse::Sort> out;
  for (const auto& k : s) out.push_back({k.Column, k.Desc});
  return out;
}
std::vector<kit::SortKey> sortKeys(const std::vector<browse::Sort>& s) {
  std::vector<kit::SortKey> out;
  for (const auto& k : s) out.push_back({k.Column, k.Desc});
  return out;
}
std::vector<browse::Sort> fromSortKeys(const std::vector<kit::SortKey>& s) {
  std::vector<browse::Sort> out;
  for (const auto& k : s) out.push_back({k.Column, k.Desc});
  return out;
}

// An empty answer means that filtering by a cell is allowed. Raw mode alone does not block it; a
// raw condition must also be in force. View::FilterByCell tests the same pair for the command.
std::string filterOff(const app::TableQuery& q) {
  return q.Raw && q.Filtered() ? "Not with a raw WHERE: switch to row filters first" : "";
}

// ---------------------------------------------------------------------------
// The view's table tab.

void tabView::focusRow(int row) {
  // The selection is emptied first, so that the row is the only thing selected afterwards. Used
  // for rows just inserted or duplicated, which may lie outside the visible part.
  grid.Selection.Clear();
  grid.Selection.Add(row);
  grid.Cursor = row;
  grid.ScrollIntoView(row);
}

namespace {

// Adds the button and returns whether it was clicked, so the caller builds it and acts on it in
// the same pass.
bool link(Frame& f, const theme::Tokens& tk, Element& into, std::string_view key, std::string_view text) {
  auto b = f.Row().Key(key).SetRole(platform::Role::Button).Label(text).PointerCursor(platform::Cursor::Hand)
               .Focusable().TextColor(tk.Select).FontWeight(500);
  b.Add(f.Text(text));
  into.Add(b);
  return b.Clicked();
}

Element divider(Frame& f, const theme::Tokens& tk) { return f.Row().Size(1, 18).Shrink(0).Background(tk.Line); }

}  // namespace

void TablePart::tableTab(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                    const std::shared_ptr<app::Tab>& t, tabView& tv) {
  app::Tab& tab = *t;
  // The model owns the query; the grid's sort and the strip's filters are copies. They are
  // refreshed only when the version moves, as copying on each pass would overwrite what is being
  // typed into the strip. This has to come before the toolbar and the grid, which read the copies,
  // and before stripProps, which uses queryOf to tell whether its preview is old.
  if (app::TableData::Of(tab).QueryVersion() != tv.queryOf) {
    tv.queryOf = app::TableData::Of(tab).QueryVersion();
    tv.grid.SortBy = sortOrders(app::TableData::Of(tab).query.Sort);
    tv.stripFilters = app::TableData::Of(tab).query.Filters;
    tv.strip.Raw = app::TableData::Of(tab).query.Raw;
    tv.strip.RawWhere = app::TableData::Of(tab).query.RawWhere;
    tv.strip.Close();
  }
  review_->discardAlert(f, oc, &tv.discardAsk);
  auto col = f.Column().Key("table-tab").Grow().MinHeight(0).MinWidth(0);
  tableToolbar(f, tk, col, oc, t, tv);
  if (app::TableData::Of(tab).TableDef()) {
    auto strip = kit::FilterStripLines(f, col, tv.strip, tv.colNames, tv.stripFilters, tv.preview.where, tv.preview.err);
    if (strip.Copied) Toast("Copied the WHERE clause");
    if (!strip.CopyFailed.empty()) Toast(strip.CopyFailed);
  }
  tableBannerViews(f, col, oc, t, tv);
  app::Rows* rows = tab.rows.get();
  if (rows && app::TableData::Of(tab).edit) {
    // The grid appears as soon as the columns are known, even with no rows yet. Without columns
    // there is either the loading line or, when nothing is being read, no body at all.
    if (!rows->Columns().empty()) {
      auto body = f.Row().Key("body").Grow().MinHeight(0).MinWidth(0).AlignItems(Align::Stretch);
      tableGrid(f, tk, body, oc, t, tv);
      // The pane opens by itself once per tab, on the first chosen cell,
      // when the setting asks for it.
      auto cur = tv.grid.CursorCell();
      int64_t selected = tv.grid.SelectedCells();
      if (cur.Row != tv.choice.row || cur.Col != tv.choice.col || selected != tv.choice.selected) {
        // The choice is noted before the setting is tested, so switching the setting on does not
        // open the pane until the cursor or the selection next moves. A pane the user has already
        // decided about is left alone.
        tv.choice = {cur.Row, cur.Col, selected};
        if (selected > 0 && !tv.detailChosen && settings().DetailAutoOpen) tv.showDetail(true);
      }
      if (tv.detail) detailPane(f, body, oc, tab, tv);
      col.Add(body);
      tableFooter(f, tk, col, oc, t, tv);
    } else if (rows->Loading()) {
      const auto& r = tab.Table;
      std::string name = r.Schema.empty() ? r.Name : r.Schema + "." + r.Name;
      col.Add(f.Column().Key("loading").Grow().AlignItems(Align::Center).JustifyContent(Justify::Center)
                  .Add(f.Text("Loading " + name + "\u2026 Ctrl+. cancels.").FontSize(12.5f).TextColor(tk.Muted)));
    }
  }
  into.Add(col);
}

void TablePart::tableToolbar(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                        const std::shared_ptr<app::Tab>& t, tabView& tv) {
  app::Tab& tab = *t;
  auto bar = f.Row().Key("toolbar").Height(38).Shrink(0).Padding(8, 0, 10, 0).Gap(6).AlignItems(Align::Center)
                 .Background(tk.Chrome);
  kit::EdgeLine(bar, kit::Edge::Bottom, 1, tk.Line);
  auto scope = f.Scope(bar.Id());
  auto reload = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Icon = "refresh",
                                    .Disabled = oc->State != app::ConnOpen, .AccessibleLabel = "Reload rows"});
  reload.Key("reload");
  kit::Tip(f, reload, "Reload rows (Ctrl+R)");
  if (reload.Clicked()) reloadTab();
  // Adding is off until there are rows and an editable table, while a read is running, and when
  // the table is read-only. The menu command does not pass through this test: addRow takes
  // Insert's answer and shows a refusal as the notice.
  bool addOff = !app::TableData::Of(tab).edit || !app::TableData::Of(tab).edit->ReadOnly().empty() || !tab.rows || tab.rows->Loading();
  auto add = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Icon = "plus", .Disabled = addOff,
                                 .AccessibleLabel = "Add row"});
  add.Key("add-row");
  kit::Tip(f, add, "Add row (Ctrl+Shift+N)");
  if (add.Clicked()) addRow(tab, tv);
  bar.Add({reload, add});
  // The staged changes: counted here; reviewing and discarding are the
  // review sheet's.
  review_->changesButton(f, bar, oc, &tv.discardAsk);
  bar.Add(divider(f, tk));
  // Filters and sort chips need the table's definition for their column names. Until it is there,
  // a spacer takes their place.
  if (app::TableData::Of(tab).TableDef()) {
    filterStrip(f, bar, oc, t, tv);
    bar.Add(divider(f, tk));
    sortChips(f, bar, t, tv);
  } else {
    bar.Add(f.Spacer());
  }
  into.Add(bar);
}

void TablePart::tableBannerViews(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                            const std::shared_ptr<app::Tab>& t, tabView& tv) {
  // The list is complete before the loop starts, so a click may clear tv.notice or start a read
  // without disturbing the banners still to be drawn.
  for (const TableBanner& b : tableBanners(*t, oc->Profile.ReadOnly, tv.notice, oc->Profile.Engine == conn::EngineSQLite)) {
    // The scope follows the kind and not the position, so a banner keeps its identity when one
    // above it appears or goes.
    auto s = f.Scope(uint64_t(b.Kind) + 1);
    if (!kit::Banner(f, into, b.Tone, b.Text, b.Action)) continue;
    switch (b.Kind) {
      case BannerKind::Stopped:
      case BannerKind::MoreFailed: tableData().LoadAgain(t); break;
      case BannerKind::Limit:
        // An editor that is already open is left as it is, with whatever has been typed into it.
        if (!tv.strip.Editing()) openFilterEditor(tv, "");
        break;
      case BannerKind::Notice: tv.notice.clear(); break;
      default: break;
    }
    // The banner was laid out before its click was handled, so another pass is needed to show the
    // new state.
    f.Redraw();
  }
}

void TablePart::tableGrid(Frame& f, const theme::Tokens&, Element& into, const std::shared_ptr<app::OpenConn>&,
                     const std::shared_ptr<app::Tab>& t, tabView& tv) {
  app::Tab& tab = *t;
  app::EditableTable& et = *app::TableData::Of(tab).edit;
  // A different rows object means a new result, so the old selection, cursor and scroll position
  // no longer fit. Loading more into the same object keeps them. toTop holds automatic loading
  // back until the grid has shown the first row again; otherwise the old scroll position could ask
  // for more rows at once.
  if (tv.gridOf.lock() != tab.rows) {
    tv.gridOf = tab.rows;
    tv.toTop = true;
    tv.grid.Selection.Clear();
    tv.grid.Cursor = 0;
    tv.grid.List = {};
  }
  tv.grid.Editable = et.ReadOnly().empty();
  // Rebuilt only when the definition is another object. Before there is one, both sides are null,
  // so the list stays as it was. CopyUpdateBlock's text goes with the UPDATE entry alone.
  if (tv.copyOf.lock() != app::TableData::Of(tab).table) {
    tv.copyOf = app::TableData::Of(tab).table;
    tv.grid.CopyAs = {{grid::GridCopyKind::CSV, ""},
                      {grid::GridCopyKind::JSON, ""},
                      {grid::GridCopyKind::Insert, ""},
                      {grid::GridCopyKind::Update, tableData().CopyUpdateBlock(t)}};
  }
  tv.grid.FilterOff = filterOff(app::TableData::Of(tab).query);
  // The columns, rebuilt when the rows' columns or the pin setting moved.
  const std::string pinKeys = settings().PinKeys;
  const auto& dcols = et.Columns();
  // The number of columns is compared too, because one rows object can exist before its columns
  // do. colsMade covers the first pass, when the other values may already agree.
  if (tv.colsOf.lock() != tab.rows || tv.colsN != dcols.size() || tv.pinOf != pinKeys || !tv.colsMade) {
    tv.colsOf = tab.rows;
    tv.colsN = dcols.size();
    tv.pinOf = pinKeys;
    tv.colsMade = true;
    std::vector<std::string> pins;
    tv.cols = tableColumns(et, &pins, pinKeys);
    // Done on a rebuild only, not on each pass, so the default pins are not handed to the grid
    // again while nothing has changed.
    tv.grid.DefaultPins(pins);
  }
  // Set on each pass before the grid reads through it, so that it follows the tab's present
  // editable table.
  tv.src.t = app::TableData::Of(tab).edit;
  grid::DataGridResult r = grid::DataGrid(f, tv.grid, tv.cols, &tv.src);
  r.El.Grow().MinHeight(0).MinWidth(0).FocusHome();
  into.Add(r.El);
  // The requests are carried out after the banners and the grid have been laid out, so a notice
  // set from here on is shown by the next pass.
  if (r.Edit.Kind != grid::GridEditKind::None) apply(tab, tv, r.Edit);
  if (r.Follow.On) follow(tab, tv, r.Follow);
  if (r.Filter.On) filterByCell(t, tv, r.Filter.Row, r.Filter.Col, r.Filter.Exclude);
  if (r.SortChanged) {
    // Starts from a copy of the query in force and replaces the sort alone, so the filters survive
    // a click on a column header.
    app::TableQuery q = app::TableData::Of(tab).Query();
    q.Sort = sortBys(tv.grid.SortBy);
    if (Status st = tableData().SetQuery(t, q); !st) tv.notice = st.error().Message();
  }
  if (r.Copied > 0) Toast("Copied " + plural(r.Copied, "cell", "cells") + " as TSV");
  if (!r.CopyFailed.empty()) Toast(r.CopyFailed);
  // A copy can be asked for by a command, through copyNow, or by the grid itself. Zero means none;
  // if both ask in one pass, the larger value wins and one copy is made. copyNow is cleared first,
  // so that the request is not carried out again on the next pass.
  int kind = std::max(tv.copyNow, int(r.CopyAs));
  if (kind != 0) {
    tv.copyNow = 0;
    copyTableAs(t, tv, kind);
  }
  if (r.Detail) tv.showDetail(true);
  loadMoreIfDue(t, tv);
}

// Loads the next page when the visible part comes near the end of the loaded rows. It must run
// after the grid has been drawn, since it goes by what the grid reports as visible.
void TablePart::loadMoreIfDue(const std::shared_ptr<app::Tab>& t, tabView& tv) {
  app::Tab& tab = *t;
  auto [first, last] = tv.grid.Visible();
  int firstRow = std::max(0, first - 1), lastRow = std::max(0, last - 1);
  if (tv.toTop && firstRow == 0) tv.toTop = false;
  const app::Rows* rows = tab.rows.get();
  // An error stops automatic loading, or each pass would start the same failing read again; the
  // banner's "Load again" is the way on.
  if (tv.toTop || !rows || !app::TableData::Of(tab).edit || !rows->More() || rows->Loading() || rows->Err()) return;
  // With inserted rows in the table, loading goes on only by hand, through the footer's "Load
  // more" link.
  if (app::TableData::Of(tab).edit->Inserted() > 0) return;
  // With 500 rows loaded and a page of 100, loadAhead gives 20, so the next page is asked for once
  // the last visible row reaches index 479.
  if (lastRow >= rows->Len() - loadAhead(pageSize()) - 1) tableData().LoadMore(t);
}

void TablePart::tableFooter(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                       const std::shared_ptr<app::Tab>& t, tabView& tv) {
  app::Tab& tab = *t;
  const app::Rows* rows = tab.rows.get();
  auto foot = f.Row().Key("footer").Height(32).Shrink(0).Padding(12, 0, 12, 0).Gap(16).AlignItems(Align::Center)
                  .Background(tk.Chrome).FontSize(12).TextColor(tk.Muted);
  kit::EdgeLine(foot, kit::Edge::Top, 1, tk.Line);
  auto scope = f.Scope(foot.Id());
  structure_->modeToggle(f, foot, t);
  foot.Add(divider(f, tk));
  auto texts = f.Row().Key("texts").Gap(6).AlignItems(Align::Center).Shrink(1).MinWidth(0);
  texts.Add(f.Text(loaded(rows, app::TableData::Of(tab).query.Filtered())).Ellipsis().Shrink(1).MinWidth(0));
  texts.Add(f.Text("\u00b7").TextColor(tk.Faint));
  // One of three is shown: a count under way, a finished count, or the link that starts one. After
  // a cancelled or failed count the link is there again.
  if (app::TableData::Of(tab).Counting()) {
    texts.Add(f.Text("Counting\u2026 Ctrl+. cancels"));
  } else if (auto [n, done] = app::TableData::Of(tab).Count(); done) {
    texts.Add(f.Text(plural(n, "row", "rows") + " in all"));
  } else {
    if (Cancelled(app::TableData::Of(tab).CountErr())) texts.Add(f.Text("Count stopped"));
    if (link(f, tk, texts, "count", "Count rows")) tableData().CountRows(t);
  }
  // The counterpart of loadMoreIfDue: the same conditions, but for tables with inserted rows,
  // which that method leaves alone.
  if (rows && rows->More() && !rows->Loading() && !rows->Err() && app::TableData::Of(tab).edit && app::TableData::Of(tab).edit->Inserted() > 0) {
    if (link(f, tk, texts, "load-more", "Load " + group(pageSize()) + " more")) tableData().LoadMore(t);
  }
  foot.Add(texts);
  if (int64_t n = tv.grid.SelectedCells(); n > 0) {
    foot.Add(divider(f, tk));
    foot.Add(f.Text(plural(n, "cell", "cells") + " selected").Shrink(0));
  }
  foot.Add(f.Spacer());
  if (app::TableData::Of(tab).edit && !app::TableData::Of(tab).edit->ReadOnly().empty()) {
    auto ro = f.Row().Key("read-only").Gap(4).AlignItems(Align::Center).Shrink(0);
    ro.Add(kit::Icon(f, "lock").FontSize(13));
    ro.Add(f.Text("Read-only").FontWeight(600));
    kit::Tip(f, ro, app::TableData::Of(tab).edit->ReadOnly());
    foot.Add(ro);
  }
  // The text is worked out once for each rows object and then kept. While it is empty, as during
  // the first read, it is tried again on each pass.
  if (tv.ranOf.lock() != tab.rows || tv.ranText.empty()) {
    tv.ranOf = tab.rows;
    tv.ranText = ranAt(rows);
  }
  std::string rt = oc->Conn ? roundTrip(oc->State, oc->Conn->Transport()) : std::string();
  platform::FontStyle tnum;
  tnum.Size = 12;
  // Digits of equal width, so that the text does not shift sideways as the numbers change.
  tnum.Features = "tnum";
  if (!tv.ranText.empty() && !rt.empty()) {
    auto e = f.Text(tv.ranText + " \u00b7 " + rt, tnum).Shrink(0);
    kit::Tip(f, e, "Round trip to the server: " + rt);
    foot.Add(e);
  } else if (!tv.ranText.empty()) {
    foot.Add(f.Text(tv.ranText, tnum).Shrink(0));
  } else if (!rt.empty()) {
    foot.Add(f.Text(rt, tnum).Shrink(0).Label("Round trip " + rt));
  }
  into.Add(foot);
}

// ---------------------------------------------------------------------------
// Requests of the grid.

void TablePart::apply(app::Tab& tab, tabView& tv, const grid::GridEdit& e) {
  // The tab must have its editable table, which tableGrid makes sure of before it calls this.
  app::EditableTable& et = *app::TableData::Of(tab).edit;
  // A success clears the notice as well, so a refusal does not outlive the next edit that works.
  auto noted = [&](const Status& st) { tv.notice = st ? std::string() : sentence(st.error().Message()); };
  switch (e.Kind) {
    case grid::GridEditKind::None: break;
    case grid::GridEditKind::Set: noted(et.Set(e.Row, e.Col, driver::Cell{e.Value.Null, e.Value.Text})); break;
    case grid::GridEditKind::Null: noted(et.Set(e.Row, e.Col, driver::Cell::NullCell())); break;
    case grid::GridEditKind::Default: noted(et.SetDefault(e.Row, e.Col)); break;
    case grid::GridEditKind::Delete: noted(et.Delete(e.Rows)); break;
    case grid::GridEditKind::Restore:
      et.Restore(e.Row);
      tv.notice.clear();
      break;
    case grid::GridEditKind::Blocked:
      // If the cell cannot be set at all, the notice says why. If SetBlock has no objection, the
      // value just cannot be edited in place, so the detail pane is opened for it.
      if (std::string why = et.SetBlock(e.Row, e.Col); !why.empty()) tv.notice = et.EditBlock(e.Row, e.Col);
      else tv.showDetail(true);
      break;
    case grid::GridEditKind::Duplicate: {
      auto r = et.Duplicate(e.Rows);
      if (!r) {
        tv.notice = sentence(r.error().Message());
      } else {
        tv.notice.clear();
        tv.focusRow(*r);
      }
      break;
    }
  }
}

void TablePart::follow(app::Tab& tab, tabView& tv, const grid::GridFollow& fl) {
  // The links are read afresh, in the order in which editableRows::Links gave their labels to the
  // grid, so the chosen index fits both. The range test covers a list that has become shorter
  // since.
  auto links = app::TableData::Of(tab).edit->Links(fl.Row, fl.Col);
  if (fl.Index < 0 || fl.Index >= int(links.size())) return;
  auto r = tableData().OpenLink(links[size_t(fl.Index)]);
  tv.notice = r ? std::string() : sentence(r.error().Message());
  // The active connection is looked up after OpenLink, and its tabs are marked stale whether or
  // not the link could be opened.
  if (auto oc = activeConn()) conn(oc->ID()).tabs.stale();
}

void TablePart::addRow(app::Tab& tab, tabView& tv) {
  if (!app::TableData::Of(tab).edit) return;
  auto r = app::TableData::Of(tab).edit->Insert();
  if (!r) {
    tv.notice = sentence(r.error().Message());
    return;
  }
  tv.notice.clear();
  tv.focusRow(*r);
}

// ---------------------------------------------------------------------------
// Filters and sort.

void TablePart::columnNames(const app::Tab& tab, tabView& tv) {
  // A null definition equals an expired or empty colNamesOf, so colNamesMade is what tells "built
  // without a table" from "never built".
  if (tv.colNamesMade && tv.colNamesOf.lock() == app::TableData::Of(tab).table) return;
  tv.colNamesMade = true;
  tv.colNamesOf = app::TableData::Of(tab).table;
  tv.colNames.clear();
  if (app::TableData::Of(tab).table)
    for (const auto& c : app::TableData::Of(tab).table->Columns) tv.colNames.push_back(c.Name);
}

void TablePart::stripProps(const std::shared_ptr<app::OpenConn>& oc, const app::Tab& tab, tabView& tv) {
  // The WHERE text is worked out only while it is shown, and again only when the query, the
  // definition or the connection's state has changed. A failure is kept like a result, so it is
  // not tried again on each pass.
  if (tv.strip.ShowSQL) {
    bool up = oc->State == app::ConnOpen;
    if (tv.preview.ver != tv.queryOf || tv.preview.table.lock() != app::TableData::Of(tab).table || tv.preview.up != up ||
        !tv.preview.made) {
      tv.preview.made = true;
      tv.preview.ver = tv.queryOf;
      tv.preview.table = app::TableData::Of(tab).table;
      tv.preview.up = up;
      tv.preview.where.clear();
      tv.preview.err.clear();
      // Where takes the shared pointer, and only a reference is at hand, so the tab is looked up
      // by address. If the connection does not have it, both texts stay empty.
      for (const auto& t : oc->Tabs)
        if (t.get() == &tab) {
          auto w = tableData().Where(t, app::TableData::Of(tab).Query());
          if (w) tv.preview.where = *w;
          else tv.preview.err = w.error().Message();
        }
    }
  }
  columnNames(tab, tv);
}

void TablePart::filterStrip(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                       const std::shared_ptr<app::Tab>& t, tabView& tv) {
  stripProps(oc, *t, tv);
  // Read before FilterStrip, which can switch the mode, so the switch to raw can be noticed below.
  // An empty raw box is then filled without the leading keyword, which is six characters with its
  // space: "WHERE status = 'new'" becomes "status = 'new'". Text already in the box is kept.
  const bool wasRaw = tv.strip.Raw;
  kit::FilterStripResult r =
      kit::FilterStrip(f, into, tv.strip, tv.colNames, tv.stripFilters, tv.preview.where, tv.preview.err);
  // The raw condition starts from the chips in force when it holds nothing yet.
  if (tv.strip.Raw && !wasRaw && tv.strip.RawWhere.empty())
    if (auto w = tableData().Where(t, app::TableData::Of(*t).Query()); w && w->starts_with("WHERE ")) tv.strip.RawWhere = w->substr(6);
  if (r.CopyWhere) copyWhere(t, tv);
  if (r.Changed) applyFilters(t, tv, r.Filters);
}

void TablePart::copyWhere(const std::shared_ptr<app::Tab>& t, tabView& tv) {
  std::string text;
  if (tv.strip.Raw) {
    // Blanks at both ends are cut through a view, leaving the strip's own text alone. The casts
    // there matter because isspace is undefined for negative char values, which bytes outside
    // ASCII can be.
    std::string_view w = tv.strip.RawWhere;
    while (!w.empty() && std::isspace(static_cast<unsigned char>(w.front()))) w.remove_prefix(1);
    while (!w.empty() && std::isspace(static_cast<unsigned char>(w.back()))) w.remove_suffix(1);
    text = w;
  } else {
    auto w = tableData().Where(t, app::TableData::Of(*t).Query());
    if (!w) {
      tv.notice = sentence(w.error().Message());
      return;
    }
    text = *w;
  }
  // With no condition there is nothing to copy, and the clipboard keeps what it had.
  if (text.empty()) return;
  Toast(kit::CopyText(text, "Copied the WHERE clause", "the WHERE clause").Toast);
}

void TablePart::applyFilters(const std::shared_ptr<app::Tab>& t, tabView& tv, const std::vector<kit::Filter>& fs) {
  // Begins with the query in force, so the sort is carried over while the filters are replaced.
  app::TableQuery q = app::TableData::Of(*t).Query();
  q.Filters = fs;
  q.Raw = tv.strip.Raw;
  q.RawWhere = tv.strip.RawWhere;
  // An unchanged query is not sent, but the strip is still told that the edit is done.
  if (!q.Same(app::TableData::Of(*t).Query())) {
    if (Status st = tableData().SetQuery(t, q); !st) {
      // A refusal returns before Done, so what was typed stays to be corrected. An open editor or
      // the raw box shows the message itself; with neither of them open, it goes to the notice
      // banner too.
      tv.strip.Refuse(sentence(st.error().Message()));
      if (tv.strip.Editing() || tv.strip.Raw) return;
      tv.notice = sentence(st.error().Message());
      return;
    }
  }
  tv.strip.Done();
}

void TablePart::sortChips(Frame& f, Element& into, const std::shared_ptr<app::Tab>& t, tabView& tv) {
  app::TableQuery q = app::TableData::Of(*t).Query();
  std::vector<kit::SortKey> keys = sortKeys(q.Sort);
  columnNames(*t, tv);
  // Without a sort of the user's own, the chips get the order the table is read in, passed
  // separately so that it is not taken for a chosen sort.
  std::vector<kit::SortKey> implicit = q.Sort.empty() ? sortKeys(app::TableData::Of(*t).Order()) : std::vector<kit::SortKey>{};
  auto [changed, next] = kit::SortChips(f, into, keys, implicit, tv.colNames);
  if (!changed) return;
  q.Sort = fromSortKeys(next);
  if (Status st = tableData().SetQuery(t, q); !st) tv.notice = sentence(st.error().Message());
}

void TablePart::filterByCell(const std::shared_ptr<app::Tab>& t, tabView& tv, int row, int col, bool exclude) {
  if (!app::TableData::Of(*t).edit) return;
  app::EditableTable& et = *app::TableData::Of(*t).edit;
  // Not every cell can serve as a filter. When this one cannot, FilterBlock gives the reason and
  // the query stays as it is.
  auto [cell, ok] = et.FilterCell(row, col);
  if (!ok) {
    tv.notice = et.FilterBlock(row, col);
    return;
  }
  const auto& cols = et.Columns();
  if (col < 0 || col >= int(cols.size())) return;
  auto q = app::TableData::Of(*t).Query().FilterBy(cols[size_t(col)].Name, cell, exclude);
  // Either step can fail, making the new query or setting it, and both end in the same notice. A
  // query equal to the one in force is not sent and counts as a success.
  Status st = q ? Status{} : Status(std::unexpected(q.error()));
  if (q && !q->Same(app::TableData::Of(*t).Query())) st = tableData().SetQuery(t, *q);
  tv.notice = st ? std::string() : sentence(st.error().Message());
}

// Both results are null or neither is, so callers need to test only the tab. Query, function and
// other kinds of tab count as no table.
std::pair<std::shared_ptr<app::Tab>, tabView*> View::activeTable() {
  auto oc = a ? activeConn() : nullptr;
  auto t = oc ? oc->ActiveTab() : nullptr;
  if (!t || t->Kind != app::TabTable) return {nullptr, nullptr};
  return {t, &conn(oc->ID()).tab(t->ID)};
}

void View::FilterByCell(bool exclude) {
  auto [t, tv] = activeTable();
  if (!t || t->Mode == "structure" || !app::TableData::Of(*t).edit) return;
  // The command goes by the grid's cursor, while the grid's own request names its cell. Both end
  // in TablePart::filterByCell.
  auto at = tv->grid.CursorCell();
  if (!at.Ok) tv->notice = "Choose a cell first.";
  else if (app::TableData::Of(*t).query.Raw && app::TableData::Of(*t).query.Filtered())
    tv->notice = sentence("a raw WHERE is in force: switch back to row filters to filter by a value");
  else table_->filterByCell(t, *tv, at.Row, at.Col, exclude);
  // A view can run without a window, so Win may be null.
  if (Win) Win->Redraw();
}

void View::ToggleFilters() {
  auto [t, tv] = activeTable();
  if (!t || !app::TableData::Of(*t).TableDef()) return;
  std::string column;
  auto at = tv->grid.CursorCell();
  // The column index is checked against the present columns. Without a usable cursor cell the name
  // stays empty, and the editor opens without a column chosen.
  if (app::TableData::Of(*t).edit && at.Ok && at.Col >= 0 && at.Col < int(app::TableData::Of(*t).edit->Columns().size()))
    column = app::TableData::Of(*t).edit->Columns()[size_t(at.Col)].Name;
  if (tv->strip.Editing()) tv->strip.Close();
  else table_->openFilterEditor(*tv, column);
  if (Win) Win->Redraw();
}

void TablePart::openFilterEditor(tabView& tv, const std::string& column) {
  // The raw condition has a single box, so it only takes the focus; the column matters for row
  // filters alone.
  if (tv.strip.Raw) tv.strip.focusRaw = true;
  else tv.strip.Add(column);
}

void View::ShowMode(const std::string& mode) {
  auto [t, tv] = activeTable();
  if (t) structures().SetMode(t, mode);
}

void View::AddRow() {
  auto [t, tv] = activeTable();
  if (t) table_->addRow(*t, *tv);
}

void View::CountRows() {
  auto [t, tv] = activeTable();
  if (t) tableData().CountRows(t);
}

void View::DuplicateRows() {
  auto [t, tv] = activeTable();
  if (!t || t->Mode == "structure" || !app::TableData::Of(*t).edit) return;
  // Rows count here and columns do not: a single chosen cell is enough to duplicate its whole row.
  auto [rows, cols] = tv->grid.Block();
  (void)cols;
  if (rows.empty()) return;
  auto r = app::TableData::Of(*t).edit->Duplicate(rows);
  if (!r) {
    tv->notice = sentence(r.error().Message());
    return;
  }
  tv->focusRow(*r);
}

void View::RenameTable() {
  auto [t, tv] = activeTable();
  if (!t) return;
  // Not null here, since activeTable found the tab through this same connection.
  auto oc = activeConn();
  // Without the table's definition yet, the structure view decides once it
  // has read it.
  if (std::string why = oc->StructureBlock(app::TableData::Of(*t).TableDef()); !why.empty()) {
    toast = why;
    return;
  }
  // The dialog belongs to the structure view, so the tab switches to it first. renameAsk then
  // waits there as a request, even if the structure has yet to be read.
  structures().SetMode(t, "structure");
  tv->renameAsk = true;
}

}  // namespace bexlune::ui::mainwin
