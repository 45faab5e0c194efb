#pragma once
// Whether a query result's rows are plainly rows of one table, so that its
// grid can be edited like a table tab: where each result column comes from
// (PostgreSQL and SQLite report it; on MySQL and MariaDB the statement text
// is read), and the short verdict with its explanation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/tabledata/overlay.h"
#include "app/runs/records.h"
#include "core/driver/driver.h"
#include "sqltext/lex.h"

namespace bexlune::app {

// Appended to several explanations.
inline constexpr std::string_view EditRule =
    "Rows of a result can be edited when every column is a column of one table and its key is in the result.";

// The verdict on one result: the overlay when its rows can be edited, the
// one table its columns come from, and the toolbar's label with the
// sentences that explain it.
struct ResultEdit {
  std::shared_ptr<EditableTable> Table;
  driver::TableRef Source;
  std::string Short;
  std::string Why;
};

// What a cached verdict depends on.
struct editKey {
  const driver::Schema* schema = nullptr;
  bool restored = false;
  ResultState state = ResultState::Waiting;
  bool loading = false;
  bool stale = false;
  bool readOnly = false;
  friend bool operator==(const editKey&, const editKey&) = default;
};

// A result's cache, owned by its RunResult.
struct resultEdit {
  std::shared_ptr<const driver::Schema> schema;  // the overlay was built against it
  const driver::Table* table = nullptr;
  std::shared_ptr<EditableTable> e;
  bool stale = false;  // a commit wrote the table since: read-only for good
  std::optional<editKey> of;
  ResultEdit last;
};

// The link that opens a result's rows in their table: an IN filter over
// the distinct non-NULL values of a one-column key, when the result has
// that column and 1 to 500 rows. Every value is quoted, so a value that
// holds a comma stays one value.
std::optional<RowLink> resultTableLink(const driver::Table& t, const Rows& rows);

// A schema's tables by their object id (ids of 0 are left out).
using OIDIndex = std::unordered_map<uint32_t, const driver::Table*>;
OIDIndex oidIndexOf(const driver::Schema& s);

// Where a result's columns come from: the one source table, or a verdict
// (Short, Why) that says why there is none or why it can't be edited.
struct [[nodiscard]] SourceVerdict {
  const driver::Table* Table = nullptr;
  std::string Short;
  std::string Why;
};
SourceVerdict resultSource(std::string_view engine, const driver::Schema& schema, const OIDIndex& oids,
                           const std::vector<driver::Column>& cols, std::string_view sql);

// A MySQL or MariaDB SELECT of plain columns from one table, with nothing
// after the table but WHERE, ORDER BY, LIMIT, FOR or LOCK: its schema
// (empty when not written) and table name.
struct PlainSelect {
  std::string Schema;
  std::string Table;
  bool Ok = false;
};
PlainSelect plainSelect(sqltext::Flavor f, std::string_view sql);

// The words of a select that are never a name.
bool isClause(std::string_view word);
// "a", "a and b", "a, b and c", "a, b and 2 more".
std::string andList(const std::vector<std::string>& names);

}  // namespace bexlune::app
