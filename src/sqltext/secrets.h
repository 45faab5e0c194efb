#pragma once
// Passwords written into statements (CREATE USER … IDENTIFIED BY '…', ALTER
// ROLE … PASSWORD '…', SET PASSWORD = …), found so that the copy of a
// statement the program keeps (the query log and its exports) never holds
// one. The statement sent to the server is not changed.

#include <string>
#include <string_view>
#include <vector>

#include "sqltext/lex.h"

namespace bexlune::sqltext {

// What stands in a kept statement where a password literal was.
inline constexpr std::string_view HiddenPassword = "/* password not logged */";

struct Hidden {
  std::string Text;                  // the statement with every password literal replaced
  std::vector<std::string> Secrets;  // the literals replaced, as written, and their values
};

// The statement with each string literal that gives a password replaced by
// HiddenPassword: the literal after PASSWORD (also written PASSWORD('…'),
// OLD_PASSWORD, MASTER_PASSWORD = and PostgreSQL's option password '…'),
// after IDENTIFIED BY, IDENTIFIED WITH plugin BY, AS or USING, and after
// the REPLACE of a password change. A literal whose end depends on the
// server's settings (a backslash before a quote) hides the rest of the
// statement. A statement without the words PASSWORD or IDENTIFIED comes
// back as it is, without lexing, and so does one over 64 KiB whose verb is
// not CREATE, ALTER, SET, GRANT or CHANGE (rows loaded into a table with a
// password column).
Hidden HidePasswords(Flavor flavor, std::string_view statement);

}  // namespace bexlune::sqltext
