#pragma once
// A table tab's data side: the query a tab shows its rows under (sort, row
// filters or a raw WHERE), reading a page or a count on the "Browse"
// session, adding a page to the tab's buffer within the per-tab row limit,
// and the count record. The TableData methods that drive them are in table.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hub/rows.h"
#include "base/context.h"
#include "base/error.h"
#include "core/browse/browse.h"
#include "core/driver/driver.h"
#include "core/session/session.h"

namespace bexlune::app {

// The most rows one table tab holds. Tests shrink it.
inline int TabRowLimit = 200000;

struct TableQuery {
  std::vector<browse::Sort> Sort;
  std::vector<browse::Filter> Filters;
  bool Raw = false;
  std::string RawWhere;

  // Whether the query filters anything.
  bool Filtered() const;
  // Whether two queries give the same rows in the same order.
  bool Same(const TableQuery& o) const;
  // The query with a filter on one cell's value added: "=" (or "!=" when
  // excluding) for a value, "IS NULL" (or "IS NOT NULL") for NULL.
  Result<TableQuery> FilterBy(const std::string& column, const driver::Cell& cell, bool exclude) const;
  // The browse query of this query for a table; page size 0 when only
  // planning, validating or counting.
  browse::Query of(const driver::Table& t, int64_t pageSize) const;
};

// The last or running count of a tab's rows.
struct tabCount {
  int64_t n = 0;
  bool done = false;
  bool running = false;
  std::optional<Error> err;
  CancelFunc cancel;
};

// One page as read: more is set when rows follow it.
struct page {
  std::vector<driver::Column> cols;
  std::vector<driver::Row> rows;
  bool more = false;
};

// The error of a table that the loaded schema lacks.
Error missingTable(const driver::TableRef& t);

// Reads one page on a session: asks for at most pageSize + 1 rows and keeps
// pageSize, the extra row only telling that more follow.
Result<page> readPage(const Context& ctx, session::Session& s, int pageSize, session::Statement st);
// Reads a count statement's one number.
Result<int64_t> readCount(const Context& ctx, session::Session& s, session::Statement st);
// Appends a page to a tab's buffer within TabRowLimit. A page cut at the
// limit counts as followed by more rows, so the buffer ends truncated.
Status addPage(Rows& r, const std::vector<driver::Column>& cols, std::vector<driver::Row> rows, bool more);

}  // namespace bexlune::app
