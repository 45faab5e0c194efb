#pragma once
// Saving loaded rows to a file as CSV or JSON: the two file formats byte
// by byte, the file name the save dialog proposes, and the writer that
// streams rows through one growing buffer.
//
// CSV: a header line of the column names, then one line per row, fields
// separated by "," and every line ended by CRLF; NULL is an empty field,
// the empty text a quoted "". JSON: an array with one object per row on a
// line of its own; numbers bare only when they read back exactly.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hub/rows.h"
#include "base/context.h"
#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::app {

enum class ResultFormat : uint8_t { CSV = 0, JSON = 1 };
inline constexpr ResultFormat FormatCSV = ResultFormat::CSV;
inline constexpr ResultFormat FormatJSON = ResultFormat::JSON;
// "json" for JSON, "csv" for anything else.
std::string_view Ext(ResultFormat f);
// "JSON" for JSON, "CSV" for anything else.
std::string_view String(ResultFormat f);

// What can be saved: cells by row and column, the columns and the row count.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  // Valid while the source lives and is not appended to, and until the
  // next Cell.
  virtual CellView Cell(int row, int col) const = 0;
  virtual const std::vector<driver::Column>& Columns() const = 0;
  virtual int Len() const = 0;
};

// A Rows buffer as an export source.
class RowsSource final : public ExportSource {
 public:
  explicit RowsSource(const app::Rows& r) : r_(r) {}
  CellView Cell(int row, int col) const override { return r_.View(row, col, room_); }
  const std::vector<driver::Column>& Columns() const override { return r_.Columns(); }
  int Len() const override { return r_.Len(); }

 private:
  const app::Rows& r_;
  mutable NumberRoom room_;
};

// The outcome of a save.
struct Saved {
  int Rows = 0;      // rows written
  bool Cut = false;  // the result was cut at the row limit when fetched
  bool More = false; // the table has more rows than were loaded
};

// Where the bytes go: called with pieces of about 32 KiB or more.
using ByteSink = std::function<Status(std::string_view)>;

// Writes every row of src as JSON (FormatJSON) or CSV (anything else).
// Cancellation and an earlier write failure are checked every 1,024 rows;
// the count is the rows written before the stop, or all of them.
struct RowsWritten {
  int Rows = 0;
  Status Written;
};
RowsWritten WriteRows(const Context& ctx, const ByteSink& w, ResultFormat f, const ExportSource& src);

// A name made safe for a file system: the characters no file name may
// hold (slashes, colons, wildcards, quotes, control characters) become "_",
// blanks and full stops go from either end, at most 80 characters;
// fallback when nothing is left.
std::string SafeFileName(std::string_view name, std::string_view fallback);
// The proposed file name: name made safe for a file system (at most 80
// characters, "result" when nothing is left), "-" number when above 0,
// "-" YYYYMMDD "-" HHMMSS of the local time given, "." and the extension.
std::string ResultFileName(std::string_view name, int number, const std::tm& local, ResultFormat f);
std::string ResultFileName(std::string_view name, int number, std::chrono::system_clock::time_point t,
                           ResultFormat f);

// Pieces of the encoders, for tests and the benchmarks.
// A CSV field: quoted when empty, with a blank or tab at either end, or
// holding a comma, a double quote, CR or LF.
void appendCSVField(std::string& out, std::string_view text);
// A JSON string: control bytes escaped, each invalid byte as U+FFFD, and
// U+2028 and U+2029 escaped; everything else as it is.
void appendJSONString(std::string& out, std::string_view text);
// The text reads as a 64-bit float whose shortest form has the same decimal
// value, so a JSON reader gets the number the text says.
bool exactNumber(std::string_view text);
// Distinct JSON keys for the columns, already encoded, each with ": ".
std::vector<std::string> jsonKeys(const std::vector<driver::Column>& cols);

}  // namespace bexlune::app
