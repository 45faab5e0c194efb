#pragma once
// Small readings of SQL text that the SQLite driver needs.

#include <string>
#include <string_view>

#include "base/error.h"

namespace bexlune::driver::sqlite {

// The statement's verb, upper-cased: the first word after any leading "(".
std::string VerbOf(std::string_view sql);

// Whether text is one expression that may go into a DEFAULT, CHECK or WHERE.
// ErrEmptyExpression when there is nothing to check.
bexlune::Status CheckExpression(std::string_view text);
inline const bexlune::Error ErrEmptyExpression = bexlune::Error::Sentinel("nothing to check: the expression is empty");

}  // namespace bexlune::driver::sqlite
