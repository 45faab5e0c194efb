#pragma once
// The statements behind a table tab: one page of rows after a cursor, the
// count of the filtered rows, and the WHERE text the filter strip shows.
// Pure: builds statements and checks every input while building; values
// travel as bound arguments, literals appear only in the shown WHERE text.
//
// Paging is by keyset when the order is exactly the table's edit key in
// one direction, otherwise by OFFSET with the key columns as tie-breakers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/browse/filter.h"
#include "core/driver/driver.h"
#include "core/session/session.h"

namespace bexlune::browse {

struct Sort {
  std::string Column;
  bool Desc = false;
};

struct Cursor {
  std::vector<driver::Cell> After;  // key values of the last row read
  std::int64_t Offset = 0;          // rows read so far (offset paging)
};

struct Plan {
  std::vector<browse::Sort> By;
  bool Keyset = false;
  std::vector<std::string> Key;
};

// The error of one filter, carried as the payload of the returned error
// ("filter N: ..."), which also wraps Err.
struct FilterError {
  int Index = 0;  // 0-based
  bexlune::Error Err;
};

struct Query {
  driver::Table Table;
  std::vector<browse::Sort> Sort;
  std::vector<browse::Filter> Filters;
  bool Raw = false;
  std::string RawWhere;
  std::int64_t PageSize = 0;  // below 1 means 500

  browse::Plan Plan() const;
  bool Filtered() const;
  Result<session::Statement> Page(const driver::Dialect& d, const Cursor& c) const;
  Result<session::Statement> Count(const driver::Dialect& d) const;
  Result<std::string> Where(const driver::Dialect& d) const;
};

}  // namespace bexlune::browse
