/*
 * Turns chosen cells of a result into text in one of the copy formats. CopyRows picks the cells by
 * row and column index and passes them to writeBlock, which selects the writer. CopyRows has no
 * table or dialect to give, so the Insert and Update formats fail when asked for through it.
 */
#include "app/copyrows.h"

#include "app/rows.h"

namespace bexlune::app {

// Only Insert and Update need the dialect, and a null d makes them fail. Any number without a case
// fails too.
Result<std::string> writeBlock(const driver::Dialect* d, int format, const std::string& schema,
                               const std::string& table, std::vector<copyfmt::Column> cols,
                               std::vector<driver::Row> rows, std::vector<copyfmt::Column> keyCols,
                               std::vector<driver::Row> keyRows) {
  copyfmt::Input in{.Table = driver::TableRef{.Schema = schema, .Name = table},
                    .Columns = std::move(cols),
                    .Rows = std::move(rows),
                    .Key = std::move(keyCols),
                    .Keys = std::move(keyRows)};
  switch (static_cast<copyfmt::Format>(format)) {
    case copyfmt::Format::CSV: return copyfmt::CSV(in);
    case copyfmt::Format::JSON: return copyfmt::JSON(in);
    case copyfmt::Format::Insert:
      if (!d) return Fail(std::string(copyfmt::NoTable));
      return copyfmt::Insert(in, *d);
    case copyfmt::Format::Update:
      if (!d) return Fail(std::string(copyfmt::NoTable));
      return copyfmt::Update(in, *d);
    default: return Fail("that is not a format to copy as here");
  }
}

// The order of the indices is the order of the output, and a repeated index repeats its row or
// column.
Result<Copied> CopyRows(const app::Rows* rows, int format, const std::vector<int>& rowIdx,
                        const std::vector<int>& colIdx) {
  std::vector<copyfmt::Column> cols;
  std::vector<int> take;
  if (rows) {
    const auto& rc = rows->Columns();
    for (int c : colIdx) {
      if (c < 0 || c >= static_cast<int>(rc.size())) continue;
      const auto& col = rc[static_cast<size_t>(c)];
      cols.push_back(copyfmt::Column{.Name = col.Name, .Kind = col.Kind, .Type = col.DBType});
      take.push_back(c);
    }
  }
  // Also catches null rows, which leave cols empty, before the loop below uses the pointer.
  if (cols.empty() || rowIdx.empty()) return Fail("choose some cells to copy");
  std::vector<driver::Row> out;
  for (int r : rowIdx) {
    // Skipped without an error: if every row index is out of range, the copy succeeds with no
    // rows.
    if (r < 0 || r >= rows->Len()) continue;
    driver::Row row;
    row.reserve(take.size());
    for (int c : take) row.push_back(rows->Cell(r, c));
    out.push_back(std::move(row));
  }
  // The counts are taken here because the next statement moves both vectors away.
  Copied c{.Rows = static_cast<int>(out.size()), .Cols = static_cast<int>(cols.size())};
  auto text = writeBlock(nullptr, format, "", "", std::move(cols), std::move(out), {}, {});
  if (!text) return Fail(text.error());
  c.Text = std::move(*text);
  return c;
}

}  // namespace bexlune::app
