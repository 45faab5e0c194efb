/*
 * Draws a connection's events as a table below a line of its present facts, and the tools that
 * belong to it. The two halves meet in EventsState: the Copy tool only sets a flag there and asks
 * for another frame, and the table's next draw turns the flag into a list of rows. What comes back
 * are indexes into the vector passed in that call, so the caller must resolve them against the
 * same vector. The failures filter changes only the empty text here; the caller passes rows that
 * are filtered already.
 */
#include "ui/panes/events.h"

#include "ui/kit/choice.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Role;
using platform::Span;

std::vector<Span> nowSpans(const theme::Tokens& tk, const Pairs& now) {
  std::vector<Span> out;
  for (size_t i = 0; i < now.size(); i++) {
    // The gap goes before every pair but the first, so the line has no trailing space: three pairs
    // give eight spans, and no pairs give none.
    if (i > 0) out.push_back({.Text = "   ", .Color = tk.Muted});
    out.push_back({.Text = now[i].first + " ", .Color = tk.Muted});
    out.push_back({.Text = now[i].second, .Color = tk.Hide});
  }
  return out;
}

std::string eventsEmpty(std::string_view connection, bool failuresOnly) {
  if (failuresOnly) return "No step of " + std::string(connection) + " failed.";
  return "Nothing has happened to " + std::string(connection) + " yet in this run.";
}

namespace {

// The table's cell callback picks its field by position in this list, so a column moved or
// inserted here needs the same change in that switch; "Took" is its default case.
const kit::DiagColumn kEventColumns[] = {
    {"Time", 100}, {"Event", 92}, {"Session", 72}, {"What happened", 240, false, true}, {"Took", 72, true}};

}  // namespace

std::vector<int> ConnectionEvents(Frame& f, Element& into, EventsState& st, std::string_view connection,
                                  const std::vector<EventRow>& rows, uint64_t version, const Pairs& now,
                                  bool failuresOnly) {
  const auto& tk = theme::Of(f);
  std::vector<int> copy;
  // Rows are identified by Seq and not by index, since new events arrive at the top and shift the
  // indexes. This has to come before Table and copyRows, which work on the same list state.
  st.List.prepare(rows.size(), version, [&](size_t i) { return rows[i].Seq; });
  auto col = f.Column().Key("events").Grow().MinHeight(0).Background(tk.Sunken).SetRole(Role::Group)
                 .Label("Connection events");
  if (!now.empty()) {
    auto line = f.Row().Key("now").Shrink(0).Clip().Padding(12, 5, 12, 5).Background(tk.Milk)
                    .AlignItems(Align::Center);
    kit::EdgeLine(line, kit::Edge::Bottom, 1, tk.Line);
    line.Add(f.Text("Now").FontSize(12).FontWeight(600).TextColor(tk.Muted).Shrink(0).Padding(0, 0, 8, 0));
    platform::FontStyle s;
    s.Size = 12;
    s.Features = "tnum";
    line.Add(f.Rich(nowSpans(tk, now)).Font(s).Ellipsis().MinWidth(0).Shrink(1).Label("Now"));
    col.Add(line);
  }
  std::string empty = eventsEmpty(connection, failuresOnly);
  // The callbacks capture locals and parameters by reference, so the spec must not be kept beyond
  // this call.
  TableSpec spec{
      .Key = "table",
      .Label = "Events",
      .Columns = kEventColumns,
      .Rows = rows.size(),
      .Empty = empty,
      .Cell = [&](Frame& f, size_t r, size_t c) -> Element {
        const EventRow& e = rows[r];
        switch (c) {
          case 0: return MonoCell(f, e.At).TextColor(tk.Muted);
          case 1: return Tag(f, e.Kind, 500);
          case 2: return f.Text(e.Session).FontSize(12).TextColor(tk.Muted).Ellipsis();
          case 3:
            // A failed step needs two weights in one cell, so it is built as rich text with the
            // monospaced font set by hand.
            if (e.Failed) {
              platform::FontStyle s;
              s.Family = theme::kMonoFamily;
              s.Size = 11.5f;
              s.Features = "liga=0,calt=0";
              return f.Rich({{.Text = "failed · ", .Color = tk.Danger, .Weight = 600},
                             {.Text = e.Text, .Color = tk.Danger}})
                  .Font(s).Ellipsis().MinWidth(0);
            }
            return MonoCell(f, e.Text);
          default: return MonoCell(f, e.Took).TextColor(tk.Muted);
        }
      },
      .RowLabel = [&](size_t r) { return rows[r].Kind + ": " + rows[r].Text; },
      .Failed = [&](size_t r) { return rows[r].Failed; },
  };
  TableResult t = Table(f, st.List, spec);
  col.Add(t.El);
  into.Add(col);
  if (t.Copy) copy = st.List.copyRows();
  // Handled after the table's own copy, so copying everything wins if both come in one frame;
  // clearing first keeps rows from appearing twice. The flag is reset at once, so one press copies
  // once. With no rows the result is empty, the same as no request.
  if (st.pendingCopyAll) {
    st.pendingCopyAll = false;
    copy.clear();
    for (size_t i = 0; i < rows.size(); i++) copy.push_back(int(i));
  }
  return copy;
}

// A null `failuresOnly` leaves the filter out and keeps Copy.
void EventsTools(Frame& f, Element& into, EventsState& st, bool* failuresOnly) {
  if (failuresOnly) {
    static const std::vector<kit::Option<bool>> opts{{false, "All events"}, {true, "Failures only"}};
    auto sel = kit::Select(f, "Events", failuresOnly, opts);
    sel.Key("failures").Width(124).Shrink(0);
    into.Add(sel);
  }
  auto copy = kit::Button(f, "Copy", {.Style = kit::ButtonBorderless, .AccessibleLabel = "Copy events"});
  copy.Key("copy-events");
  // The tools do not know the rows, so the press is left for ConnectionEvents. The redraw makes
  // sure that a frame follows to pick it up, even if the table was already drawn in this one.
  if (copy.Clicked()) {
    st.pendingCopyAll = true;
    f.Redraw();
  }
  into.Add(copy);
}

}  // namespace bexlune::ui::panes
