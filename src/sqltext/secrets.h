#pragma once
// Passwords written into statements (CREATE USER … IDENTIFIED BY '…', ALTER
// ROLE … PASSWORD '…', SET PASSWORD = …, connection strings in literals,
// and the same inside DO and function bodies), found so that the copy of a
// statement the program keeps or hands on (the query log and its exports,
// the SQL the assistant sends to the model) never holds one. The statement
// sent to the server is not changed.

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
// not CREATE, ALTER, SET, GRANT, CHANGE or DO (rows loaded into a table
// with a password column). PostgreSQL's U&'…' string counts as a literal.
// Inside any other string literal, a connection string's password is
// replaced: a literal that is a keyword/value string gives its password=
// and sslpassword= values (bare or quoted), and a URI anywhere in one its
// "user:secret@" and the same query parameters; a literal that only
// mentions "password=" (a LIKE pattern, an UPDATE in a body) is kept. A
// string that continues a password literal is hidden with it,
// and a literal that holds statements (a DO or function body, dollar-quoted
// or not, and strings inside it) has their passwords replaced in turn; one
// whose backslashes escape (MySQL's, PostgreSQL's E'…') is hidden whole
// when it holds one. A literal that leaves the password to the values after it
// (format('ALTER ROLE %I PASSWORD %L', …), 'ALTER ROLE r PASSWORD ' || …)
// has the string literals of the rest of its call hidden.
Hidden HidePasswords(Flavor flavor, std::string_view statement);

// Replaces in a text that may quote the statement (a server's message, a
// plan) each of the secrets HidePasswords gave, once it is long enough (4
// bytes) not to be mistaken for other text.
void HideSecretsIn(std::string& text, const Hidden& hidden);

// A whole script (an editor's text) with the passwords of each of its
// statements hidden as HidePasswords hides them.
std::string HidePasswordsIn(Flavor flavor, std::string_view script);

}  // namespace bexlune::sqltext
