/*
 * Builds the block under a query that the assistant ran: AIResultTable stacks a summary line and
 * then one body, chosen in the order running, failed, table. For a table it works out the column
 * widths once and passes them to aiRow for the header and each shown row, which keeps the cells
 * aligned. aiRow shortens values with cut, and moreRows words the footer's count of rows left out.
 * Nothing is remembered between frames here; presses on the footer's buttons go back in the
 * returned struct for the caller to act on.
 */
#include "ui/panes/airesult.h"

#include <algorithm>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::FontStyle;
using platform::Justify;

namespace {

constexpr float RowHeight = 24;

}  // namespace

// Line feeds are replaced before measuring, so the limit applies to the text as displayed. Going
// byte by byte suits UTF-8, where a line feed byte never occurs inside a longer character.
std::string cut(std::string_view text, int n) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c == '\n') s += "↵";
    else s += c;
  }
  // Must come before the casts below: a negative n would turn into a huge size, and n - 1 would
  // wrap for 0.
  if (n <= 0) return "";
  if (CountCodePoints(s) <= size_t(n)) return s;
  // Room is left for the ellipsis: "abcdef" with n = 4 keeps "abc" and becomes "abc…", four code
  // points. The offset is in bytes, so no character is split.
  s.resize(CodePointOffset(s, size_t(n - 1)));
  return s + "…";
}

std::string moreRows(int64_t rows) {
  if (rows <= int64_t(AIResultShown)) return "";
  // At least 1 here, as smaller counts have returned: 9 rows give "1 more row", 10 give "2 more
  // rows".
  int64_t more = rows - int64_t(AIResultShown);
  return std::to_string(more) + " more " + (more == 1 ? "row" : "rows");
}

std::vector<float> aiColumnWidths(const std::vector<std::string>& columns,
                                  const std::vector<std::vector<std::optional<std::string>>>& rows) {
  std::vector<float> w;
  w.reserve(columns.size());
  // Rows beyond the shown ones are not measured, so a long value there cannot widen a column for
  // no visible reason.
  const size_t shown = std::min(rows.size(), AIResultShown);
  for (size_t c = 0; c < columns.size(); ++c) {
    size_t n = CountCodePoints(columns[c]) + 2;
    for (size_t r = 0; r < shown; ++r) {
      // Short rows and NULLs add nothing, and one long value counts as 32 at most.
      if (c < rows[r].size() && rows[r][c]) n = std::max(n, std::min<size_t>(CountCodePoints(*rows[r][c]), 32));
    }
    // Ten characters give 7.4 x 10 + 16 = 90. Six give 60.4, raised to 64, and a value at the cap
    // of 32 gives 252.8, lowered to 240.
    w.push_back(std::clamp(7.4f * float(n) + 16, 64.0f, 240.0f));
  }
  return w;
}

Element aiRow(Frame& f, const theme::Tokens& tk, int index, const std::vector<std::string>& columns,
              const std::vector<std::optional<std::string>>& cells, const std::vector<bool>& numeric,
              const std::vector<float>& widths) {
  const bool header = index < 0;
  platform::Color bg = tk.Milk;
  if (header) bg = tk.Chrome;
  else if (index % 2 == 1 && theme::ZebraRows) bg = tk.Stripe();
  auto row = f.Row().Height(RowHeight).Background(bg).Shrink(0).SetRole(platform::Role::GridRow);
  kit::EdgeLine(row, kit::Edge::Bottom, 1, header ? tk.LineStrong : tk.Line);
  float total = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    // Identity comes from the position, not the name, because a query may return two columns with
    // the same name.
    auto _ = f.Scope(uint64_t(c));
    // A column without a width gets 64, the least that aiColumnWidths hands out.
    const float w = c < widths.size() ? widths[c] : 64;
    total += w;
    const bool num = c < numeric.size() && numeric[c];
    auto cell = f.Row()
                    .Key(std::to_string(c))
                    .Width(w)
                    .Height(RowHeight)
                    .Padding(8, 0, 8, 0)
                    .AlignItems(Align::Center)
                    .JustifyContent(num ? Justify::End : Justify::Start)
                    .Shrink(0);
    kit::EdgeLine(cell, kit::Edge::Right, 1, tk.Line);
    if (header) {
      cell.SetRole(platform::Role::ColumnHeader).Label(columns[c]);
      cell.Add(f.Text(columns[c]).FontWeight(600).FontSize(12).Ellipsis());
    } else if (c < cells.size() && cells[c]) {
      // The accessible label gets this shortened text too; Ellipsis may trim the drawn text
      // further to fit the column.
      std::string shown = cut(*cells[c], 80);
      cell.SetRole(platform::Role::GridCell).Label(shown);
      cell.Add(f.Text(shown, kit::MonoFont(12)).Ellipsis());
    } else {
      // Reached for a real NULL and also for a row with fewer cells than there are columns, so
      // each row keeps its full width.
      cell.SetRole(platform::Role::GridCell).Label("NULL");
      cell.Add(kit::Null(f));
    }
    row.Add(cell);
  }
  row.Width(total);
  return row;
}

AIResultTableResult AIResultTable(Frame& f, Element& into, const AIResultTableProps& p) {
  const auto& tk = theme::Of(f);
  AIResultTableResult res;
  auto col = f.Column().Gap(4).Shrink(0);

  FontStyle line;
  line.Size = 12;
  // Figures of equal width, so the line does not jitter as its numbers change.
  line.Features = "tnum";
  auto summary = f.Row().Gap(6).AlignItems(Align::Center).FontSize(12).TextColor(tk.Muted);
  if (p.Running) summary.Add(kit::Spinner(f, 12, tk.Muted).Size(12, 12));
  summary.Add(f.Text(p.Line, line).Ellipsis().Shrink(1));
  summary.SetRole(platform::Role::Status).Label(p.Line);
  col.Add(summary);

  // Running comes first, so an error set at the same time is not drawn. Without the table there is
  // no footer either, and Share and Open stay false.
  if (p.Running) {
    if (!p.Current.empty()) {
      col.Add(f.Row().Padding(18, 0, 0, 0).Add(f.Text(p.Current, kit::MonoFont(11.5f)).TextColor(tk.Muted).Ellipsis()));
    }
  } else if (!p.Err.empty()) {
    col.Add(f.Column()
                .Padding(10, 6, 10, 6)
                .Radius(5)
                .Background(tk.DangerSoft)
                .Add(f.Text(p.Err, kit::MonoFont(11.5f)).TextColor(tk.Hide).Wrap().Selectable()));
  } else {
    auto card = f.Column().Radius(8).Border(1, tk.Line).Background(tk.Milk).Clip();
    // A result without columns skips the grid and shows the footer alone.
    if (!p.Columns.empty()) {
      const auto widths = aiColumnWidths(p.Columns, p.Rows);
      auto rows = f.Column().Shrink(0).SetRole(platform::Role::Grid).Label("Result " + std::to_string(p.Query));
      float total = 0;
      for (float w : widths) total += w;
      rows.Width(total);
      rows.Add(aiRow(f, tk, -1, p.Columns, {}, p.Numeric, widths));
      const size_t shown = std::min(p.Rows.size(), AIResultShown);
      for (size_t r = 0; r < shown; ++r) {
        auto _ = f.Scope(uint64_t(r));
        rows.Add(aiRow(f, tk, int(r), p.Columns, p.Rows[r], p.Numeric, widths));
      }
      auto area = f.ScrollY("rows");
      area.Add(rows);
      card.Add(area);
    }
    auto foot = f.Row().Height(28).Padding(8, 0, 8, 0).Gap(6).AlignItems(Align::Center).Background(tk.Chrome);
    kit::EdgeLine(foot, kit::Edge::Top, 1, tk.Line);
    // A given Count wins over the rows passed in: Count 120 with 8 rows reads "112 more rows".
    // With -1 and 9 rows it reads "1 more row".
    if (std::string more = moreRows(p.Count >= 0 ? p.Count : int64_t(p.Rows.size())); !more.empty()) {
      foot.Add(f.Text(more).FontSize(12).TextColor(tk.Muted).Shrink(0));
    }
    foot.Add(f.Spacer());
    const std::string q = std::to_string(p.Query);
    if (p.Shared) {
      foot.Add(f.Text("Shared with the assistant").FontSize(12).TextColor(tk.Muted).Ellipsis());
    } else {
      // The query number in the accessible name tells apart the buttons of several results on
      // screen.
      auto share = kit::Button(f, "Share result with AI", {.Small = true, .AccessibleLabel = "Share result " + q + " with AI"});
      share.Key("share");
      res.Share = share.Clicked();
      foot.Add(share);
    }
    if (!p.Script) {
      auto open = kit::Button(f, "Open in tab",
                              {.Style = kit::ButtonBorderless, .Small = true,
                               .AccessibleLabel = "Open query " + q + " in a query tab"});
      open.Key("open");
      res.Open = open.Clicked();
      foot.Add(open);
    }
    card.Add(foot);
    col.Add(card);
  }
  into.Add(col);
  return res;
}

}  // namespace bexlune::ui::panes
