#pragma once
// Small readings of SQL text that the SQLite driver needs, in the SQLite
// flavour.

#include <string>
#include <string_view>

#include "base/error.h"
#include "sqltext/classify.h"

namespace bexlune::driver::sqlite {

// The statement's verb, upper-cased: the first word after any leading "(".
inline std::string VerbOf(std::string_view sql) { return sqltext::Verb(sqltext::FlavorSQLite, sql); }

// Whether text is one expression that may go into a DEFAULT, CHECK or WHERE;
// sqltext::ErrEmptyExpression when there is nothing to check.
inline bexlune::Status CheckExpression(std::string_view text) {
  return sqltext::CheckExpression(sqltext::FlavorSQLite, text);
}
using sqltext::ErrEmptyExpression;

}  // namespace bexlune::driver::sqlite
