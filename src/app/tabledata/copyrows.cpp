/*
 * Turns a chosen block of grid cells into CSV, JSON, INSERT or UPDATE text. CopyRows reads a plain
 * query result and copyOverlay a table with staged edits; both turn the caller's indices into a
 * column list and a matching list of grid positions, gather the cells row by row and pass the
 * block to writeBlock, which picks the format. Of the two, only copyOverlay supplies a dialect and
 * a key, so statements come from that path alone.
 */
#include "app/tabledata/copyrows.h"

#include "app/tabledata/overlay.h"
#include "app/hub/rows.h"

namespace bexlune::app {

// A null d means the rows belong to no table: CSV and JSON do not look at it, while Insert and
// Update fail with NoTable before it would be dereferenced. A number that names no format, such as
// 0 or 9, reaches default.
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

Result<Copied> CopyRows(const app::Rows* rows, int format, const std::vector<int>& rowIdx,
                        const std::vector<int>& colIdx) {
  std::vector<copyfmt::Column> cols;
  // Grows in step with cols and keeps the caller's order: colIdx {1, 9, 0} over two columns gives
  // take {1, 0}.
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
  // A null rows leaves cols empty and so ends here, before rows->Len() is called below.
  if (cols.empty() || rowIdx.empty()) return Fail("choose some cells to copy");
  std::vector<driver::Row> out;
  for (int r : rowIdx) {
    // Skipping comes after the emptiness check, so a list of nothing but bad indices still
    // succeeds, with zero rows.
    if (r < 0 || r >= rows->Len()) continue;
    driver::Row row;
    row.reserve(take.size());
    for (int c : take) row.push_back(rows->Cell(r, c));
    out.push_back(std::move(row));
  }
  // Both sizes are read before the vectors are moved into writeBlock.
  Copied c{.Rows = static_cast<int>(out.size()), .Cols = static_cast<int>(cols.size())};
  auto text = writeBlock(nullptr, format, "", "", std::move(cols), std::move(out), {}, {});
  if (!text) return Fail(text.error());
  c.Text = std::move(*text);
  return c;
}

Result<Copied> copyOverlay(EditableTable& e, const driver::Dialect& d, int format, const std::vector<int>& rowIdx,
                           const std::vector<int>& colIdx) {
  e.ensure();
  const auto& grid = e.Columns();
  const int nGrid = static_cast<int>(grid.size());
  std::vector<copyfmt::Column> cols;
  std::vector<int> take;
  for (int c : colIdx) {
    if (c < 0 || c >= nGrid) continue;
    const auto& gc = grid[static_cast<size_t>(c)];
    copyfmt::Column col{.Name = gc.Name, .Kind = gc.Kind, .Type = gc.DBType};
    if (const driver::TableColumn* tc = e.Column(c)) {
      col.Type = tc->Type;
      // Flagged columns stay in the block and still count in Cols; leaving them out of a statement
      // is up to the format.
      col.Generated = tc->Computed;
      col.IdentityAlways = tc->IdentityKind == "always";
      if (e.TextForm(c)) col.WriteAs = tc->WriteAs, col.Spatial = tc->Spatial, col.SRID = tc->SRID;
    }
    cols.push_back(std::move(col));
    take.push_back(c);
  }
  if (cols.empty() || rowIdx.empty()) return Fail("choose some cells to copy");

  // The key: every edit-key column must be a grid column (the last of its
  // name), or there is no key at all.
  std::vector<copyfmt::Column> keyCols;
  std::vector<int> keyAt;
  for (const auto& name : e.Key()) {
    int at = -1;
    // No break on a match, so a later column of the same name wins.
    for (int c = 0; c < nGrid; c++)
      if (grid[static_cast<size_t>(c)].Name == name) at = c;
    if (at < 0) {
      // A partial key could match more rows than the one copied, so one missing column drops the
      // whole key.
      keyCols.clear();
      keyAt.clear();
      break;
    }
    const auto& gc = grid[static_cast<size_t>(at)];
    const driver::TableColumn* tc = e.Column(at);
    keyCols.push_back(copyfmt::Column{.Name = gc.Name, .Kind = gc.Kind, .Type = tc ? tc->Type : gc.DBType});
    keyAt.push_back(at);
  }

  // Indices from loaded up to len are staged rows: with 2 loaded and a length of 3, index 2 is
  // counted in left.
  const int loaded = e.Rows()->Len();
  const int len = e.Len();
  std::vector<driver::Row> rows, keys;
  int left = 0;
  for (int r : rowIdx) {
    if (r < 0 || r >= len) continue;
    if (r >= loaded) {  // a staged new row: nothing of it is in the database
      left++;
      continue;
    }
    driver::Row row;
    row.reserve(take.size());
    for (int c : take) row.push_back(e.Value(r, c).first);
    rows.push_back(std::move(row));
    if (!keyAt.empty()) {
      driver::Row k;
      // Read from the loaded rows, not through Value as above: after a staged edit of id from 2 to
      // 99 the database still holds 2, and the WHERE must find that.
      for (int c : keyAt) k.push_back(e.Rows()->Cell(r, c));
      keys.push_back(std::move(k));
    }
  }
  if (rows.empty())
    return Fail("the rows chosen are new, not in the database yet: there is nothing of them to copy in this format");
  Copied out{.Rows = static_cast<int>(rows.size()), .Cols = static_cast<int>(cols.size()), .Left = left};
  auto text = writeBlock(&d, format, e.Ref.Schema, e.Ref.Name, std::move(cols), std::move(rows), std::move(keyCols),
                         std::move(keys));
  if (!text) return Fail(text.error());
  out.Text = std::move(*text);
  return out;
}

// Looks at the table alone, so an empty answer does not promise that the grid shows the key
// columns; copyOverlay finds that out itself.
std::string copyUpdateBlock(const driver::Table* t) {
  if (!t) return "there are no rows to copy";
  if (!t->EditKey().empty()) return "";
  return t->Ref.Name + " has no primary key or non-null unique key, so UPDATE cannot find its rows.";
}

}  // namespace bexlune::app
