#pragma once
// The grid's "copy as" commands: the chosen block of a table tab or a query
// result handed to the copy formats as CSV, JSON, INSERT or UPDATE text.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/copyfmt/copyfmt.h"
#include "core/driver/driver.h"

namespace bexlune::app {

class Rows;
class EditableTable;

// What a copy wrote.
struct Copied {
  std::string Text;
  int Rows = 0;  // rows written
  int Cols = 0;  // columns written
  int Left = 0;  // chosen new rows left out (not in the database yet)
};

// The chosen rows and columns of a query result (indices in grid order;
// those out of range are skipped). CSV and JSON only: the rows are no
// table's as far as a result knows.
Result<Copied> CopyRows(const app::Rows* rows, int format, const std::vector<int>& rowIdx,
                        const std::vector<int>& colIdx);

// The chosen block of a table's rows through their overlay: the values the
// grid edits (staged over loaded), the key as read from the database, the
// table's declared types; staged new rows are left out and counted.
Result<Copied> copyOverlay(EditableTable& e, const driver::Dialect& d, int format, const std::vector<int>& rowIdx,
                           const std::vector<int>& colIdx);

// Why UPDATE statements can't be copied from a table's rows, or empty.
std::string copyUpdateBlock(const driver::Table* t);

// Hands one block to the copy formats by format number (1 CSV, 2 JSON,
// 3 INSERT, 4 UPDATE); statements need a dialect.
Result<std::string> writeBlock(const driver::Dialect* d, int format, const std::string& schema,
                               const std::string& table, std::vector<copyfmt::Column> cols,
                               std::vector<driver::Row> rows, std::vector<copyfmt::Column> keyCols,
                               std::vector<driver::Row> keyRows);

}  // namespace bexlune::app
