#pragma once
// Chosen rows and columns of a result or a table written as text for the
// clipboard: CSV, JSON, INSERT statements and UPDATE statements. Pure
// functions over cells; SQL pieces come from the engine's dialect.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::copyfmt {

// The copy formats the user can pick. TSV is written by the data grid.
enum class Format : int { TSV = 0, CSV = 1, JSON = 2, Insert = 3, Update = 4 };
// "TSV", "CSV", "JSON", "INSERT statements", "UPDATE statements", or
// "Format(n)".
std::string String(Format f);

struct Column {
  std::string Name;
  driver::Kind Kind = driver::Kind::Other;
  std::string Type;
  bool Generated = false;       // computed by the server: never written
  bool IdentityAlways = false;  // an INSERT writing it overrides the identity
  std::string WriteAs;          // the values are a text form: the function that makes the column's value from it
  bool Spatial = false;         // that text form is a geometry's, naming its SRID when not the column's
  std::uint32_t SRID = 0;       // the SRID the geometry column declares
};

// One block of inputs shared by every writer.
struct Input {
  driver::TableRef Table;  // empty name: the rows are not one table's rows
  std::vector<Column> Columns;
  std::vector<driver::Row> Rows;  // one cell per column
  std::vector<Column> Key;        // the key columns
  std::vector<driver::Row> Keys;  // per row, its key values in key order
};

// The refusal of statements for rows that are not one table's.
inline constexpr std::string_view NoTable =
    "this result is not one table's rows, so there is no table to write statements for";

std::string CSV(const Input& in);
std::string JSON(const Input& in);
Result<std::string> Insert(const Input& in, const driver::Dialect& d);
Result<std::string> Update(const Input& in, const driver::Dialect& d);

// Helpers also used by tests and other writers.
// A CSV field: bare when safe, otherwise double-quoted with quotes doubled.
std::string CSVField(std::string_view text);
// The standard JSON string encoding without HTML escaping.
std::string JSONString(std::string_view text);
// Valid JSON text with its insignificant white space removed, keeping
// every token (key order, number spelling) as written; nullopt when the
// text is not valid JSON.
std::optional<std::string> CompactJSON(std::string_view text);
// Appends JSON text already known to be valid, its insignificant white
// space removed.
void AppendCompactJSON(std::string& out, std::string_view valid);
// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool NumberSyntax(std::string_view s);

}  // namespace bexlune::copyfmt
