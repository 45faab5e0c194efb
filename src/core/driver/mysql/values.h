#pragma once
// How MySQL values, types and messages are read: the text of a FLOAT or
// DOUBLE as the server itself shows it, BIT values, type names, and the
// position of a syntax error.

#include <string>
#include <string_view>

namespace bexlune::driver::mysql {

// The server's own display of a FLOAT (bits 32) or DOUBLE (bits 64);
// places >= 0 gives that many decimals.
std::string FormatFloat(int bits, int places, double x);

// "3.14000e+00" -> "3.14e+00".
std::string TrimMantissa(std::string_view sci);

// A BIT value's bytes as a big-endian unsigned number in decimal.
std::string BitNumber(std::string_view bytes);

// "UNSIGNED INT" -> "int unsigned"; "VARCHAR" -> "varchar".
std::string TypeName(std::string_view libraryName);

// 1-based character position of the text a syntax-error message quotes
// ("... near 'x' at line 2"), or 0.
int SyntaxPosition(std::string_view message, std::string_view sql);

}  // namespace bexlune::driver::mysql
