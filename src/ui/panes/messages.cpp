/*
 * Draws the server's messages as a table with an optional details panel beside it, and the tools
 * that filter and clear them. Presses in the table, the cell menu, the panel and the tools end up
 * in one MessagesResult; the caller carries them out. MessagesState links the parts: its list
 * holds the cursor that selects the panel's message, and its pending fields hold requests until
 * ServerMessages turns them into results and resets them. Row numbers in a result are indexes into
 * the vector of that call.
 */
#include "ui/panes/messages.h"

#include "ui/kit/controls.h"
#include "ui/kit/sql.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::MenuItem;
using platform::Role;

std::string messageLabel(const MessageRow& r) { return r.Severity + ": " + r.Text; }

std::string messageText(const MessageRow& r) { return r.Channel.empty() ? r.Text : r.Channel + ": " + r.Text; }

// ServerMessages compares the chosen item with these very words, so a renamed item must be changed
// there too or its choice does nothing.
std::vector<MenuItem> messageMenu(const MessageRow& r) {
  std::vector<MenuItem> items{MenuItem::Action("Copy", "Ctrl+C")};
  if (!r.SQL.empty()) items.push_back(MenuItem::Action("Show statement"));
  items.push_back(MenuItem::Separator());
  items.push_back(MenuItem::Action("Show details"));
  return items;
}

Element SeverityTag(Frame& f, std::string_view severity) {
  // Only these two spellings get the heavier weight; any other severity or casing gets 500.
  return Tag(f, severity, severity == "WARNING" || severity == "Warning" ? 700 : 500);
}

namespace {

void labelled(Frame& f, Element& into, std::string_view heading, std::string_view value) {
  // An empty value drops its heading too, so the panel shows only the fields that the message has.
  if (value.empty()) return;
  into.Add(Heading(f, heading));
  into.Add(f.Text(value).FontSize(12.5f).Wrap().Selectable());
}

void details(Frame& f, const theme::Tokens& tk, Element& into, MessagesState& st, const MessageRow& r,
             MessagesResult& res) {
  // The coloured statement is kept between frames and rebuilt only for another message or another
  // theme, as the spans carry theme colours. The statement itself is not compared, so a Seq must
  // keep the same SQL for good. The null theme pointer at the start forces the first build.
  if (st.spansOf != r.Seq || st.spansTk != &tk) {
    st.spans.clear();
    kit::sqlSpans(tk, r.SQL, st.spans);
    st.spansOf = r.Seq;
    st.spansTk = &tk;
  }
  Details d = DetailsPanel(f, tk, "Message details");
  d.Head.Add(SeverityTag(f, r.Severity));
  if (!r.Code.empty()) d.Head.Add(MonoCell(f, r.Code).TextColor(tk.Muted));
  d.Head.Add(f.Spacer());
  auto close = CloseButton(f);
  // Takes effect in the next frame, since the panel is already being drawn in this one.
  if (close.Clicked()) st.Detail = false;
  d.Head.Add(close);

  auto col = f.Column().Padding(12, 8, 12, 12).Gap(4);
  col.Add(kit::Mono(f, r.When).FontSize(11.5f).TextColor(tk.Muted).Selectable());
  if (!r.Session.empty()) col.Add(f.Text(r.Session + " session").FontSize(12).TextColor(tk.Muted));
  labelled(f, col, "Channel", r.Channel);
  labelled(f, col, "Message", r.Text);
  labelled(f, col, "Detail", r.Detail);
  labelled(f, col, "Hint", r.Hint);
  if (!r.Where.empty()) {
    col.Add(Heading(f, "Where"));
    col.Add(kit::Mono(f, r.Where).FontSize(11.5f).Wrap().Selectable());
  }
  if (!r.SQL.empty()) {
    col.Add(Heading(f, "Statement"));
    col.Add(StatementBox(f, tk, st.spans));
  }
  d.Body.Add(col);

  // Copies just the message under the cursor and replaces any rows the table reported for copying
  // in the same frame.
  if (CopyInFoot(f, d)) res.Copy = {st.List.Cursor};
  if (!r.SQL.empty()) {
    auto show = kit::Button(f, "Show statement", {.Small = true, .Icon = "log"});
    show.Key("show");
    if (show.Clicked()) res.Show = st.List.Cursor;
    d.Foot.Add(show);
  }
  d.Panel.Add({d.Head, d.Body, d.Foot});
  into.Add(d.Panel);
}

}  // namespace

MessagesResult ServerMessages(Frame& f, Element& into, MessagesState& st, const std::vector<MessageRow>& rows,
                              uint64_t version, std::string_view empty, bool filtered) {
  const auto& tk = theme::Of(f);
  MessagesResult res;
  st.List.prepare(rows.size(), version, [&](size_t i) { return rows[i].Seq; });
  int cur = st.List.Cursor;
  // Detail may stay set while there is no row to show, as with an empty list or a cursor of -1;
  // the range check keeps the access to rows below within bounds.
  bool shown = st.Detail && cur >= 0 && size_t(cur) < rows.size();

  auto box = f.Row().Key("messages").Grow().MinHeight(0).AlignItems(Align::Stretch).Background(tk.Sunken)
                 .SetRole(Role::Group).Label("Server messages");
  auto left = f.Column().Grow().MinWidth(0).MinHeight(0);
  // The open panel takes width from the table, so the narrow columns are used. Cells are chosen by
  // position, so both sets must agree on the order of their columns.
  auto cols = shown ? kit::ServerMessageColumnsNarrow() : kit::ServerMessageColumns();
  TableSpec spec{
      .Key = "table",
      .Label = "Messages",
      .Columns = cols,
      .Rows = rows.size(),
      .Empty = filtered ? std::string_view("No messages match this filter.") : empty,
      .Cell = [&](Frame& f, size_t r, size_t c) -> Element {
        const MessageRow& m = rows[r];
        switch (c) {
          case 0: return MonoCell(f, m.At).TextColor(tk.Muted);
          case 1: return SeverityTag(f, m.Severity);
          case 2: return MonoCell(f, m.Code).TextColor(tk.Muted);
          case 3: return MonoCell(f, messageText(m));
          default: return MonoCell(f, m.Statement).TextColor(tk.Muted);
        }
      },
      .RowLabel = [&](size_t r) { return messageLabel(rows[r]); },
      .Menu = [&](size_t r) { return messageMenu(rows[r]); },
  };
  TableResult t = Table(f, st.List, spec);
  left.Add(t.El);
  box.Add(left);
  if (t.Copy) res.Copy = st.List.copyRows();
  // `shown` was settled above, so a panel opened here or from the menu appears with the next
  // frame.
  if (t.Submit) st.Detail = true;
  if (t.MenuRow >= 0) {
    // Copy and Show statement are only noted here and settled further down in the same call, after
    // the panel has had its turn, so a menu choice overrides what the panel put in the result.
    if (t.MenuChoice == "Copy") st.pendingCopy = t.MenuRow;
    else if (t.MenuChoice == "Show statement") st.pendingShow = t.MenuRow;
    else if (t.MenuChoice == "Show details") st.List.Cursor = t.MenuRow, st.Detail = true;
  }
  if (shown) details(f, tk, box, st, rows[size_t(cur)], res);
  into.Add(box);

  if (st.pendingCopy >= 0) {
    // The list state decides which rows a copy from this row covers, so the answer may differ from
    // the one row clicked.
    res.Copy = st.List.rows(st.pendingCopy);
    st.pendingCopy = -1;
  }
  if (st.pendingShow >= 0) {
    res.Show = st.pendingShow;
    st.pendingShow = -1;
  }
  // Only reports the wish to clear and drops what refers to the old rows: the selection and the
  // open panel. Removing the messages is left to the caller.
  if (st.pendingClear) {
    res.Clear = true;
    st.pendingClear = false;
    st.List.Chosen.clear();
    st.Detail = false;
  }
  return res;
}

void MessagesTools(Frame& f, Element& into, MessagesState& st, std::string* severity,
                   const std::vector<kit::Option<std::string>>& options) {
  // With a null pointer or a single option there is nothing to choose, so only Clear is drawn.
  if (severity && options.size() > 1) {
    auto sel = kit::Select(f, "Severity", severity, options);
    sel.Key("severity").Width(132).Shrink(0);
    into.Add(sel);
  }
  auto clear = kit::Button(f, "Clear", {.Style = kit::ButtonBorderless, .AccessibleLabel = "Clear messages"});
  clear.Key("clear");
  // Leaves the request in the state for ServerMessages; the redraw brings the frame that handles
  // it if the list was drawn before these tools.
  if (clear.Clicked()) {
    st.pendingClear = true;
    f.Redraw();
  }
  into.Add(clear);
}

}  // namespace bexlune::ui::panes
