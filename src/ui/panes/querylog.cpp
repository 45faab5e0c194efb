/*
 * Draws the query log as a table with a details panel beside it and reports commands as row
 * indices and flags, which the caller carries out. Selection, cursor, cached texts and pending
 * commands live in the QueryLogState, so the same one must be passed in each frame. The filter
 * controls write to the caller's variables through pointers; the entries are shown as they come,
 * with no filtering here. An export chosen in the tools waits in the state until QueryLog hands it
 * over, whether its own bar or QueryLogTools drew them.
 */
#include "ui/panes/querylog.h"

#include "ui/kit/ago.h"
#include "ui/kit/choice.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/longtext.h"
#include "ui/kit/sql.h"
#include "ui/kit/status.h"
#include "ui/platform/marks.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::MenuItem;
using platform::Role;
using platform::Span;

// Empty parts are skipped along with their separator, and none is put in front when the connection
// is empty. Rows is text, so "0" gives "0 rows" while an empty string leaves the row count out.
std::string logMeta(std::string_view connection, const LogEntry& e) {
  std::string out(connection);
  const std::string rows = e.Rows.empty() ? "" : e.Rows == "1" ? "1 row" : e.Rows + " rows";
  for (const std::string* part : {&e.Database, &e.Duration, &rows}) {
    if (part->empty()) continue;
    if (!out.empty()) out += " · ";
    out += *part;
  }
  return out;
}

std::vector<std::string> paramMarks(size_t n, bool unnumbered, std::string_view prefix) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= n; i++)
    out.push_back(unnumbered ? "?" : std::string(prefix.empty() ? "$" : prefix) + std::to_string(i));
  return out;
}

// The order matters: while entries are being read, an empty list says nothing about the filters
// yet.
std::string logEmpty(const QueryLogProps& p) {
  if (p.Loading) return "Reading the query log…";
  if (p.Filtered) return "No statements match these filters.";
  return "No statements logged for " + p.Connection + " yet. Everything the app runs on it shows here.";
}

// Spans are kept by entry ID, so a row keeps the ones made when it was first drawn. They hold
// colours, so another set of tokens, told by its address, empties the cache. So does growing past
// 4 * listed + 256, which still leaves room for every listed row. The returned reference is good
// only until the cache is next emptied.
const std::vector<Span>& rowSpans(QueryLogState& st, const theme::Tokens& tk, const LogEntry& e, size_t listed) {
  if (st.rowSpansTk != &tk || st.rowSpans.size() > 4 * listed + 256) {
    st.rowSpans.clear();
    st.rowSpansTk = &tk;
  }
  auto it = st.rowSpans.find(e.ID);
  if (it != st.rowSpans.end()) return it->second;
  std::vector<Span> spans;
  // Characters that reorder or hide text are drawn as their marks, as
  // wherever a value is shown.
  kit::sqlSpans(tk, platform::VisibleMarks(e.line(), true), spans);
  // Only the first line of the error goes into the row, cut to a bound of 512; without a line
  // break find gives npos and substr takes the whole text.
  if (e.Status == querylog::EntryStatus::Error && !e.Error.empty())
    spans.push_back({.Text = " — " + kit::BoundedText(std::string_view(e.Error).substr(0, e.Error.find('\n')), 512),
                     .Color = tk.Danger});
  return st.rowSpans.emplace(e.ID, std::move(spans)).first->second;
}

// QueryLog compares the chosen label with these texts, so a label changed here must be changed
// there as well.
std::vector<MenuItem> logMenu() {
  return {MenuItem::Action("Copy SQL", "Ctrl+C"), MenuItem::Action("Open in new query tab"), MenuItem::Separator(),
          MenuItem::Action("Show details")};
}

Element SourceTag(Frame& f, querylog::Source source) { return Tag(f, querylog::String(source), 600); }

namespace {
// The source, status and search values repeat the widths set in filters and search below; if one
// changes there, change it here, or the fit is worked out for the wrong size.
constexpr float kGap = 8, kSource = 124, kStatus = 116, kInternal = 118, kSearchLeast = 120, kExport = 70;
}  // namespace

// Tries the filters in a fixed order and adds the width of each one that fits. A control that was
// not given takes no room, and one that does not fit leaves the sum alone. Without a search field
// the sum starts at 70 and grows to 202, 326 and 452, so a room of 330 shows the source and the
// status but not the internal box. With no width known yet the default stands, which shows
// everything.
LogToolsFit fitLogTools(float room, const QueryLogProps& p) {
  LogToolsFit fit;
  if (room <= 0) return fit;
  float need = kExport + (p.Text ? kSearchLeast + kGap : 0);
  auto take = [&](bool given, float w) {
    if (!given) return false;
    if (need + w + kGap > room) return false;
    need += w + kGap;
    return true;
  };
  fit.Source = take(p.Source != nullptr, kSource);
  fit.Status = take(p.Status != nullptr, kStatus);
  fit.Internal = take(p.Internal != nullptr, kInternal);
  return fit;
}

namespace {

platform::Color statusColor(const theme::Tokens& tk, querylog::EntryStatus status) {
  if (status == querylog::EntryStatus::Error) return tk.Danger;
  if (status == querylog::EntryStatus::Cancelled) return tk.Muted;
  return tk.Ok;
}

platform::FontStyle sqlLine() {
  platform::FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = 11.5f;
  // Ligatures and contextual alternates are off, so operators such as != stay separate characters.
  s.Features = "liga=0,calt=0";
  return s;
}

// Draws the panel for one entry. The spans, the meta line and the parameter marks are cached in
// the state and made again when the entry ID, the tokens or the connection change. The caller has
// to make sure that the cursor is on a listed row, because copy and open report it as it is.
void details(Frame& f, const theme::Tokens& tk, Element& into, QueryLogState& st, const QueryLogProps& p,
             const LogEntry& e, QueryLogResult& res) {
  if (st.detailOf != e.ID || st.detailTk != &tk || st.detailConn != p.Connection) {
    st.detailSpans.clear();
    kit::sqlSpans(tk, platform::VisibleMarks(e.SQL, true), st.detailSpans);
    st.meta = logMeta(p.Connection, e);
    st.marks = paramMarks(e.Args.size(), p.Unnumbered, p.ParamPrefix);
    st.detailOf = e.ID;
    st.detailTk = &tk;
    st.detailConn = p.Connection;
  }
  Details d = DetailsPanel(f, tk, "Entry details");
  d.Head.Add(kit::Mono(f, querylog::String(e.Status)).FontSize(12).FontWeight(600).TextColor(statusColor(tk, e.Status)));
  d.Head.Add(SourceTag(f, e.Source));
  d.Head.Add(f.Spacer());
  auto close = CloseButton(f);
  // Takes effect in the next frame; this one still draws the whole panel.
  if (close.Clicked()) st.Detail = false;
  d.Head.Add(close);

  auto col = f.Column().Padding(12, 8, 12, 12).Gap(4);
  auto when = f.Row().Gap(8).AlignItems(Align::End);
  when.Add(kit::Mono(f, e.When).FontSize(11.5f).TextColor(tk.Muted).Selectable().Shrink(1).MinWidth(0));
  // A default time point stands for no time, both here and in p.Now. Without e.Time there is no
  // age to show; without p.Now the system clock is used, so a caller can fix the time by setting
  // it.
  if (e.Time != std::chrono::system_clock::time_point{}) {
    auto now = p.Now == std::chrono::system_clock::time_point{} ? std::chrono::system_clock::now() : p.Now;
    std::string ago = kit::Ago(now, e.Time);
    if (!ago.empty()) {
      when.Add(f.Text(ago).FontSize(12).TextColor(tk.Muted).Shrink(0));
      // Asks for a redraw when the age text is due to change. Rounding down could wake too early
      // and show the old text again, so 0.4 ms becomes 1 ms, and the lower limit of 1 ms keeps a
      // zero from asking for frames without a pause.
      auto next = std::chrono::ceil<std::chrono::milliseconds>(kit::AgoNext(now, e.Time));
      f.RedrawAfter(std::max(next, std::chrono::milliseconds(1)));
    }
  }
  col.Add(when);
  col.Add(f.Text(st.meta).FontSize(12).TextColor(tk.Muted).Wrap());
  col.Add(Heading(f, "SQL"));
  col.Add(StatementBox(f, tk, st.detailSpans, platform::ExactText));
  if (!e.Error.empty()) {
    col.Add(Heading(f, "Error"));
    auto err = f.Column().Padding(8, 6, 8, 6).Radius(5).Background(tk.DangerSoft).SetRole(Role::Group)
                   .Label("Error");
    err.Add(kit::Mono(f, kit::BoundedText(e.Error)).FontSize(11.5f).TextColor(tk.Hide).Wrap().Selectable());
    col.Add(err);
  }
  col.Add(Heading(f, "Parameters"));
  if (e.Args.empty()) {
    col.Add(f.Text(p.NoArgs.empty() ? "None." : p.NoArgs).FontSize(12).TextColor(tk.Muted).Wrap());
  } else {
    for (size_t i = 0; i < e.Args.size(); i++) {
      auto row = f.Row().Key(std::to_string(i)).Gap(8).AlignItems(Align::Start);
      // The marks come from the cache, so the index is checked against their own count and not
      // taken to match Args.
      row.Add(kit::Mono(f, i < st.marks.size() ? st.marks[i] : "?").FontSize(11.5f).TextColor(tk.Muted).Width(28)
                  .Shrink(0));
      row.Add(kit::Mono(f, e.Args[i]).FontSize(11.5f).Selectable().Shrink(1).MinWidth(0).Wrap());
      col.Add(row);
    }
  }
  d.Body.Add(col);

  if (CopyInFoot(f, d)) res.Copy = {st.List.Cursor};
  auto open = kit::Button(f, "Open in query tab", {.Small = true, .Icon = "query"});
  open.Key("open");
  if (open.Clicked()) res.Open = {st.List.Cursor};
  d.Foot.Add(open);
  d.Panel.Add({d.Head, d.Body, d.Foot});
  into.Add(d.Panel);
}

// A control appears only if the caller gave a variable for it and fit allows it. The log's own
// toolbar leaves fit at its default and clips instead; only QueryLogTools measures the room.
void filters(Frame& f, Element& into, const QueryLogProps& p, LogToolsFit fit = {}) {
  if (p.Source && fit.Source) {
    using S = querylog::Source;
    // The empty optional is the choice that filters nothing, which keeps it apart from each real
    // source.
    static const std::vector<kit::Option<std::optional<S>>> opts{
        {std::nullopt, "All sources"}, {S::Editor, "Editor"}, {S::Grid, "Grid"},
        {S::Structure, "Structure"},   {S::AI, "AI"},         {S::Internal, "Internal"}};
    auto s = kit::Select(f, "Source", p.Source, opts);
    s.Key("source").Width(124).Shrink(0);
    into.Add(s);
  }
  if (p.Status && fit.Status) {
    static const std::vector<kit::Option<std::optional<querylog::EntryStatus>>> opts = [] {
      std::vector<kit::Option<std::optional<querylog::EntryStatus>>> v{{std::nullopt, "Any status"}};
      for (auto s : {querylog::EntryStatus::OK, querylog::EntryStatus::Error, querylog::EntryStatus::Cancelled})
        v.push_back({s, std::string(querylog::String(s))});
      return v;
    }();
    auto s = kit::Select(f, "Status", p.Status, opts);
    s.Key("status").Width(116).Shrink(0);
    into.Add(s);
  }
  if (p.Internal && fit.Internal) {
    auto c = platform::CheckBox(f, "Show internal", p.Internal);
    c.Key("internal").FontSize(12.5f).Shrink(0);
    into.Add(c);
  }
}

void search(Frame& f, Element& into, QueryLogState& st, const QueryLogProps& p) {
  if (p.Text) {
    auto field = f.TextInput("search", *p.Text, "Search SQL");
    field.El.Label("Search SQL").Width(240).MinWidth(120).Shrink(1).FontSize(12.5f);
    kit::styleInput(f, field.El, field.El.Focused()).Height(26);
    into.Add(field.El);
  }
  auto exp = kit::Button(f, "Export", {.Style = kit::ButtonBorderless});
  exp.Key("export");
  static const std::vector<MenuItem> items{MenuItem::Action("Export as SQL…"), MenuItem::Action("Export as JSONL…")};
  std::string chosen = kit::DropMenu(f, exp, "export-menu", items, platform::Placement::BelowEnd);
  // Kept in the state because this function has no result to return; QueryLog passes it on. The
  // redraw below makes sure another frame comes if QueryLog has already run in this one.
  if (chosen == "Export as SQL…") st.pendingExport = LogExport::SQL;
  if (chosen == "Export as JSONL…") st.pendingExport = LogExport::JSONLines;
  if (!chosen.empty()) f.Redraw();
  into.Add(exp);
}

}  // namespace

void QueryLogTools(Frame& f, Element& into, QueryLogState& st, const QueryLogProps& p) {
  // The width comes from the last layout, so a change of size reaches the filters one frame later.
  filters(f, into, p, fitLogTools(into.LastRect().W, p));
  search(f, into, st, p);
}

QueryLogResult QueryLog(Frame& f, Element& into, QueryLogState& st, const QueryLogProps& p) {
  const auto& tk = theme::Of(f);
  static const std::vector<LogEntry> none;
  const std::vector<LogEntry>& entries = p.Entries ? *p.Entries : none;
  QueryLogResult res;
  // This comes first, as it brings the cursor and the selection in line with the new list before
  // either is read. Rows are recognised by p.Version, so the caller must change it whenever the
  // entries change.
  st.List.prepare(entries.size(), p.Version, [&](size_t i) { return entries[i].ID; });
  int cur = st.List.Cursor;
  // Fixed for the whole frame: the column set, the cell mapping and the panel must agree even if
  // the table or its menu changes st.Detail further down.
  bool shown = st.Detail && cur >= 0 && size_t(cur) < entries.size();

  auto dock = f.Column().Key("log").Grow().MinHeight(0).Background(tk.Sunken).SetRole(Role::Group)
                  .Label("Query log dock");
  if (!p.Embedded) {
    auto bar = f.Row().Key("toolbar").Height(34).Shrink(0).Clip().Padding(12, 0, 8, 0).Gap(8)
                   .AlignItems(Align::Center).Background(tk.Chrome);
    kit::EdgeLine(bar, kit::Edge::Top, 1, tk.Line);
    kit::EdgeLine(bar, kit::Edge::Bottom, 1, tk.Line);
    bar.Add(kit::Icon(f, "log").FontSize(14).TextColor(tk.Muted));
    bar.Add(f.Text("Query log").FontSize(13).FontWeight(600).Shrink(0));
    filters(f, bar, p);
    bar.Add(f.Spacer());
    search(f, bar, st, p);
    auto hide = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Keys = {"Ctrl", "Shift", "L"},
                                    .AccessibleLabel = "Hide query log"});
    hide.Key("hide");
    kit::Tip(f, hide, "Hide the query log");
    if (hide.Clicked()) res.Hide = true;
    bar.Add(hide);
    dock.Add(bar);
  }
  if (!p.Error.empty()) {
    auto err = f.Row().Key("error").Shrink(0).Padding(12, 6, 12, 6).Gap(6).AlignItems(Align::Start)
                   .Background(tk.DangerSoft).SetRole(Role::Status).Label(kit::BoundedText(p.Error, kit::BannerBytes));
    err.Add(kit::Icon(f, "alert").FontSize(13).TextColor(tk.Danger).Shrink(0));
    err.Add(f.Text(kit::BoundedText(p.Error, kit::BannerBytes)).FontSize(12).TextColor(tk.Hide).Grow().Shrink(1).MinWidth(0).Wrap());
    dock.Add(err);
  }
  auto main = f.Row().Grow().MinHeight(0).AlignItems(Align::Stretch);
  auto left = f.Column().Grow().MinWidth(0).MinHeight(0);
  std::string empty = logEmpty(p);
  platform::FontStyle sqlStyle = sqlLine();
  TableSpec spec{
      .Key = "table",
      .Label = "Query log",
      .Columns = shown ? kit::QueryLogColumnsNarrow() : kit::QueryLogColumns(),
      .Rows = entries.size(),
      .Empty = empty,
      .Cell = [&](Frame& f, size_t r, size_t c) -> Element {
        const LogEntry& e = entries[r];
        // The narrow set leaves out "Database": shown columns map onto the full set.
        size_t logical = shown && c >= 3 ? c + 1 : c;
        switch (logical) {
          case 0: return MonoCell(f, e.At).TextColor(tk.Muted);
          case 1: return SourceTag(f, e.Source);
          case 2:
            return f.Rich(rowSpans(st, tk, e, entries.size())).Font(sqlStyle).TextColor(tk.Hide).Ellipsis()
                .MinWidth(0);
          case 3: return MonoCell(f, e.Database).TextColor(tk.Muted);
          case 4: return MonoCell(f, e.Duration).TextColor(tk.Muted);
          case 5: return MonoCell(f, e.Rows).TextColor(tk.Muted);
          default: return MonoCell(f, querylog::String(e.Status)).TextColor(statusColor(tk, e.Status));
        }
      },
      .RowLabel = [&](size_t r) { return entries[r].line(); },
      .Failed = [&](size_t r) { return entries[r].Status == querylog::EntryStatus::Error; },
      .Menu = [&](size_t) { return logMenu(); },
  };
  TableResult t = Table(f, st.List, spec);
  left.Add(t.El);
  main.Add(left);
  if (t.Copy) res.Copy = st.List.copyRows();
  if (t.Submit) st.Detail = true;
  if (t.MenuRow >= 0) {
    // Copy and open wait until the end of the function, so that they replace whatever the table or
    // the panel put into the result.
    if (t.MenuChoice == "Copy SQL") st.pendingCopy = t.MenuRow;
    else if (t.MenuChoice == "Open in new query tab") st.pendingOpen = t.MenuRow;
    else if (t.MenuChoice == "Show details") st.List.Cursor = t.MenuRow, st.Detail = true;
  }
  // Asks again in every frame while the last visible row is within 50 of the end, so the caller
  // has to cope with repeated requests. With 500 entries that starts at row 450. The check for
  // entries matters because the limit would be -50 for an empty list.
  if (!entries.empty() && p.More && st.List.lastShown >= int(entries.size()) - 50) res.More = true;
  // Uses cur, which was checked against the list above, because the table or its menu may have
  // moved the cursor since.
  if (shown) details(f, tk, main, st, p, entries[size_t(cur)], res);
  dock.Add(main);
  into.Add(dock);

  if (st.pendingCopy >= 0) {
    // rows turns the clicked row into the whole selection if that row is part of it, and into the
    // row alone otherwise.
    res.Copy = st.List.rows(st.pendingCopy);
    st.pendingCopy = -1;
  }
  if (st.pendingOpen >= 0) {
    res.Open = st.List.rows(st.pendingOpen);
    st.pendingOpen = -1;
  }
  // Handed over once and then reset, so a single choice does not start an export in every frame.
  if (st.pendingExport != LogExport::None) {
    res.Export = st.pendingExport;
    st.pendingExport = LogExport::None;
  }
  return res;
}

}  // namespace bexlune::ui::panes
