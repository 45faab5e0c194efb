#pragma once
// Shared pieces of the SQLite catalog reading and structure plans.

#include <functional>
#include <string>
#include <string_view>

#include "core/driver/sqlite/sqlite.h"

namespace bexlune::driver::sqlite {

// Runs a query through raw and calls fn for every row; the first error of
// the query, of reading or of fn ends it. The rows are always closed.
bexlune::Status QueryEach(const Context& ctx, RawSession& raw, std::string_view sql, const Args& args,
                          const std::function<bexlune::Status(const Row&)>& fn);

// A text as an SQL string literal.
std::string QuoteString(std::string_view s);

std::string ForeignKeyDef(const Dialect& d, const ForeignKey& fk);

}  // namespace bexlune::driver::sqlite
