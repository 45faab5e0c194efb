/*
 * Turns MySQL and MariaDB specifics into what a generic driver layer needs: quoted SQL text, bound
 * values, a schema read from information_schema, CREATE scripts and session ending. Small text
 * helpers (quoting, type names, literal tests) feed the dialect's methods, which branch on the
 * stored server info and backslash mode. Introspect runs the queries of IntrospectSQL through
 * QueryEach; the table list must come first, because later rows are attached to tables already
 * found, and definitions are built once their parts are complete. The DDL readers ask the server
 * through SHOW CREATE, while planning an AUTO_INCREMENT change only builds text.
 */
#include "core/driver/mysql/dialect.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <regex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "sqltext/lex.h"

namespace bexlune::driver::mysql {

namespace {

// Lower-case names as BaseType yields them. Values of these types may stand unquoted if
// PlainNumber accepts them. "bit" is missing on purpose of the lookups: QuoteLiteral, Bind and
// ColumnDefault test for it by name, since its forms differ.
const std::set<std::string, std::less<>> kNumericTypes = {
    "tinyint", "smallint", "mediumint", "int",  "integer", "bigint", "decimal", "numeric",
    "dec",     "fixed",    "float",     "double", "real",  "year",   "int1",    "int2",
    "int3",    "int4",     "int8",      "bool", "boolean", "serial"};
// Types whose cells may arrive as \x hex text. The spatial types are repeated here and in
// kGeometryTypes, so a new one has to go into both lists.
const std::set<std::string, std::less<>> kBinaryTypes = {
    "binary",     "varbinary",       "tinyblob",     "blob",         "mediumblob",         "longblob",
    "geometry",   "point",           "linestring",   "polygon",      "multipoint",         "multilinestring",
    "multipolygon", "geometrycollection", "geomcollection", "vector"};
const std::set<std::string, std::less<>> kGeometryTypes = {
    "geometry",   "point",        "linestring",         "polygon",       "multipoint",
    "multilinestring", "multipolygon", "geometrycollection", "geomcollection"};
// "national" is listed because BaseType cuts "national varchar(20)" at the first space, which
// leaves just that word.
const std::set<std::string, std::less<>> kTextTypes = {"char",     "varchar", "tinytext", "text",
                                                       "mediumtext", "longtext", "enum",   "set",
                                                       "national", "nchar",   "nvarchar"};

// Already parenthesised, as IntrospectSQL pastes it straight after NOT IN.
constexpr std::string_view kSystemSchemas = "('mysql', 'information_schema', 'performance_schema', 'sys')";


// A column beyond the end of a short row reads as empty text instead of reading out of bounds. The
// result refers into the row or to the static string, so it must not be kept longer than the row.
// Use IsNull where NULL and empty text differ.
const std::string& At(const Row& row, size_t i) {
  static const std::string empty;
  return i < row.size() ? row[i].Text : empty;
}
bool IsNull(const Row& row, size_t i) { return i >= row.size() || row[i].Null; }

std::string TrimRightOf(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers.

std::string QuoteIdentifier(std::string_view name) {
  // A backtick inside the name is doubled, so it cannot end the quoted name early: a`b becomes
  // `a``b`. UnquoteIdent reverses this.
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += "``";
    else out.push_back(c);
  }
  out.push_back('`');
  return out;
}

// Without a schema the name stays unqualified, and the server resolves it in the session's current
// database.
std::string Relation(std::string_view schema, std::string_view name) {
  if (schema.empty()) return QuoteIdentifier(name);
  return QuoteIdentifier(schema) + "." + QuoteIdentifier(name);
}

// Reduces a full column type to the word the type sets are keyed by: " INT(10) unsigned" gives
// "int" and "double precision" gives "double".
std::string BaseType(std::string_view type) {
  std::string t = ToLowerASCII(TrimSpace(type));
  size_t cut = t.find_first_of("( ");
  if (cut != std::string::npos) t.resize(cut);
  return t;
}

// Decides whether text can go into SQL without quotes, so it is strict: optional sign, digits with
// at most one point, optional exponent, and nothing after it. "-1.5e3", ".5" and "1." pass; "",
// ".", "1e" and "1 " fail.
bool PlainNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits before and after the point share one count, so a lone sign or point is turned down
  // here.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// Decodes the \x text form of binary cells: \x4A6f gives the two bytes "Jo". An odd digit count or
// a non-hex character gives nullopt, while a bare \x is a valid empty value; callers must test the
// optional, not the string.
std::optional<std::string> HexBytes(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return std::nullopt;
  std::string_view hex = text.substr(2);
  if (hex.size() % 2 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4A" this is 4 << 4 | 10 = 74, the letter J.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// Removes one outer pair of parentheses, and only if the two belong together. "(a + b)" becomes "a
// + b", while "(a) + (b)" comes back whole. "((a))" loses a single level.
std::string UnwrapParens(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return std::string(t);
  // Counting over tokens instead of characters keeps a parenthesis inside a string literal from
  // upsetting the depth.
  auto toks = sqltext::Lex(sqltext::FlavorMySQL, t);
  int depth = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind != sqltext::KindPunct) continue;
    std::string_view p = toks[i].Text(t);
    if (p == "(") ++depth;
    else if (p == ")") {
      --depth;
      // Depth back at zero with tokens still to come means the first parenthesis closed early, as
      // after "(a)" in "(a) + (b)", so the outer two are not a pair.
      if (depth == 0 && i + 1 < toks.size()) return std::string(t);
    }
  }
  return std::string(TrimSpace(t.substr(1, t.size() - 2)));
}

// Text that is not wrapped in backticks is returned as it is, which lets callers pass index parts
// without checking them first.
std::string UnquoteIdent(std::string_view text) {
  if (text.size() < 2 || text.front() != '`' || text.back() != '`') return std::string(text);
  std::string out;
  std::string_view in = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    // Skips the second backtick of a doubled one; the first has just been copied.
    if (in[i] == '`' && i + 1 < in.size() && in[i + 1] == '`') ++i;
  }
  return out;
}

// Ignores case and accepts the bare word or the word followed at once by a parenthesis, so now(6)
// matches.
bool IsCurrentTimestamp(std::string_view text) {
  std::string u = ToUpperASCII(text);
  for (std::string_view w : {"CURRENT_TIMESTAMP", "NOW", "LOCALTIME", "LOCALTIMESTAMP"}) {
    if (u == w) return true;
    // The parenthesis test stops a mere prefix from matching: NOWHERE fails against NOW, and
    // LOCALTIMESTAMP(6) fails against LOCALTIME but then matches its own entry.
    if (u.size() > w.size() && u.compare(0, w.size(), w) == 0 && u[w.size()] == '(') return true;
  }
  return false;
}

// True for a single string or number, for NULL, TRUE or FALSE, and for a number with one sign.
// Whitespace and other insignificant tokens are dropped first, so "- 5" counts as well.
bool IsLiteral(std::string_view text) {
  auto toks = sqltext::Lex(sqltext::FlavorMySQL, text);
  std::vector<sqltext::Token> sig;
  for (const auto& t : toks)
    if (sqltext::Significant(t.kind)) sig.push_back(t);
  if (sig.size() == 1) {
    const auto& t = sig[0];
    // An open token is one whose end the lexer did not find; such text must not pass as a finished
    // literal.
    if (t.kind == sqltext::KindString || t.kind == sqltext::KindNumber) return !t.open;
    if (t.kind == sqltext::KindWord) {
      std::string u = ToUpperASCII(t.Text(text));
      return u == "NULL" || u == "TRUE" || u == "FALSE";
    }
    return false;
  }
  if (sig.size() == 2 && sig[0].kind == sqltext::KindPunct && sig[1].kind == sqltext::KindNumber) {
    std::string_view p = sig[0].Text(text);
    return p == "-" || p == "+";
  }
  return false;
}

// Gives an expression that can stand where the grammar wants a literal or a parenthesised
// expression: 5 stays 5, (a) stays (a), a + 1 becomes (a + 1), and (a) + (b) becomes ((a) + (b)).
std::string LiteralOrParens(std::string_view text) {
  if (IsLiteral(text)) return std::string(text);
  // UnwrapParens changes the text only when one pair encloses the whole of it, so a difference
  // here means that no further pair is needed.
  if (!text.empty() && text.front() == '(' && UnwrapParens(text) != TrimSpace(text)) return std::string(text);
  return "(" + std::string(text) + ")";
}

// Maps a result column's type name, in either case and without a length, to the generic kind. A
// name missing from the table gives Kind::Other.
Kind KindOf(std::string_view name) {
  std::string t = ToUpperASCII(name);
  // The marker stands in front here, unlike in COLUMN_TYPE: "UNSIGNED BIGINT" loses 9 characters
  // and is looked up as BIGINT.
  if (t.rfind("UNSIGNED ", 0) == 0) t = t.substr(9);
  static const std::unordered_map<std::string, Kind> kinds = {
      {"BIT", Kind::Int},         {"TINYINT", Kind::Int},      {"SMALLINT", Kind::Int},
      {"MEDIUMINT", Kind::Int},   {"INT", Kind::Int},          {"BIGINT", Kind::Int},
      {"YEAR", Kind::Int},        {"FLOAT", Kind::Float},      {"DOUBLE", Kind::Float},
      {"DECIMAL", Kind::Decimal}, {"CHAR", Kind::Text},        {"VARCHAR", Kind::Text},
      {"TINYTEXT", Kind::Text},   {"TEXT", Kind::Text},        {"MEDIUMTEXT", Kind::Text},
      {"LONGTEXT", Kind::Text},   {"ENUM", Kind::Text},        {"SET", Kind::Text},
      {"DATE", Kind::Time},       {"TIME", Kind::Time},        {"DATETIME", Kind::Time},
      {"TIMESTAMP", Kind::Time},  {"JSON", Kind::JSON},        {"BINARY", Kind::Bytes},
      {"VARBINARY", Kind::Bytes}, {"TINYBLOB", Kind::Bytes},   {"BLOB", Kind::Bytes},
      {"MEDIUMBLOB", Kind::Bytes}, {"LONGBLOB", Kind::Bytes},  {"GEOMETRY", Kind::Bytes},
      {"VECTOR", Kind::Bytes},
  };
  auto it = kinds.find(t);
  return it == kinds.end() ? Kind::Other : it->second;
}

// Runs a query and hands its rows to fn one by one until the rows end or fn fails. Once the query
// has opened, the result is closed on either path, so the session can take the next statement.
Status QueryEach(const Context& ctx, RawSession& raw, std::string_view sql, const Args& args,
                 const std::function<Status(const Row&)>& fn) {
  auto rows = raw.Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  std::optional<bexlune::Error> failure;
  for (;;) {
    auto batch = (*rows)->Next(ctx, 1000);
    if (!batch) {
      // ErrEOF is the normal end of the rows; another error is kept until the result has been
      // closed.
      if (!Is(batch.error(), ErrEOF)) failure = batch.error();
      break;
    }
    for (const Row& r : *batch) {
      if (auto st = fn(r); !st) {
        failure = st.error();
        break;
      }
    }
    // The break inside the row loop leaves just that batch; this one stops the fetching.
    if (failure) break;
  }
  auto closed = (*rows)->Close();
  // The error from reading or from fn is the cause, so it goes before an error from Close.
  if (failure) return Fail(*failure);
  if (!closed) return Fail(closed.error());
  return Ok();
}

// Ends a CREATE text so that the mysql client can run it as a script. Text that Split sees as
// several statements, such as a body with inner semicolons, is put between DELIMITER lines;
// otherwise the client would send it off at the first inner semicolon.
std::string Script(std::string_view text) {
  // Old terminators are stripped first, so that exactly one is added back. The offsets from Split
  // refer to this trimmed copy and not to the argument.
  std::string t = TrimRightOf(text, "; \t\n");
  auto stmts = sqltext::Split(sqltext::FlavorMySQL, t);
  int n = 0;
  for (const auto& s : stmts) {
    std::string_view part = std::string_view(t).substr(static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start));
    if (!TrimSpace(part).empty()) ++n;
  }
  if (n > 1) return "DELIMITER ;;\n" + t + ";;\nDELIMITER ;";
  return t + ";";
}

std::shared_ptr<const MySQLDialect> NewDialect(ServerInfo info, std::string_view engine, bool noBackslash) {
  // Major version 0 stands for an unknown server. The engine name then picks a baseline, 10.6 for
  // "mariadb" and 8.0 for the rest, so that the version tests below have something to compare
  // with.
  if (info.major == 0) {
    if (engine == "mariadb") {
      info.mariadb = true;
      info.major = 10;
      info.minor = 6;
    } else {
      info.major = 8;
      info.minor = 0;
    }
  }
  return std::make_shared<MySQLDialect>(std::move(info), noBackslash);
}

// ---------------------------------------------------------------------------
// The dialect's simple answers.

bool MySQLDialect::CastsToFloat() const {
  // CAST(... AS FLOAT) came with MySQL 8.0.17 and MariaDB 10.4.5. The two number their versions
  // independently, so each test here needs its own limit per product.
  return info_.mariadb ? info_.AtLeast(10, 4, 5) : info_.AtLeast(8, 0, 17);
}
bool MySQLDialect::RenamesColumns() const {
  // ALTER TABLE ... RENAME COLUMN is known from MySQL 8.0 and MariaDB 10.5.2 on.
  return info_.mariadb ? info_.AtLeast(10, 5, 2) : info_.AtLeast(8, 0, 0);
}
bool MySQLDialect::TreeExplain() const { return !info_.mariadb && info_.AtLeast(8, 0, 16); }

std::string MySQLDialect::QuoteIdent(std::string_view name) const { return QuoteIdentifier(name); }
std::string MySQLDialect::Placeholder(int) const { return "?"; }
std::string MySQLDialect::TxBegin() const { return "START TRANSACTION"; }
std::string MySQLDialect::ReadOnlyTxBegin() const { return "START TRANSACTION READ ONLY"; }
sqltext::Flavor MySQLDialect::Flavor() const { return sqltext::FlavorMySQL; }
std::string MySQLDialect::TextOf(std::string_view expr) const { return "CAST(" + std::string(expr) + " AS CHAR)"; }
std::string MySQLDialect::InsertDefaults(std::string_view table) const {
  // MySQL has no INSERT ... DEFAULT VALUES; empty column and value lists do the same.
  return "INSERT INTO " + std::string(table) + " () VALUES ()";
}
std::string MySQLDialect::ExplainPrefix() const {
  return TreeExplain() ? "EXPLAIN FORMAT=TREE " : "EXPLAIN FORMAT=JSON ";
}

// Builds a string literal for the session's escape mode. Doubling the quote works in both modes,
// so it's gives 'it''s' either way, but a backslash is an ordinary character under
// NO_BACKSLASH_ESCAPES and doubling it there would change the value.
std::string MySQLDialect::QuoteString(std::string_view text) const {
  std::string out = "'";
  for (char c : text) {
    switch (c) {
      case '\'': out += "''"; break;
      case '\\': out += noBackslash_ ? "\\" : "\\\\"; break;
      case '\0':
        // push_back is needed: appending "\0" as a C string would add nothing and lose the byte.
        if (noBackslash_) out.push_back('\0');
        else out += "\\0";
        break;
      case '\x1a': out += noBackslash_ ? "\x1a" : "\\Z"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Picks the literal form by column type and content: NULL, a bare number, hexadecimal, or a quoted
// string as the last resort. The type decides first, so a varchar holding 007 is quoted and keeps
// its zeros.
std::string MySQLDialect::QuoteLiteral(const Cell& cell, std::string_view dbType) const {
  if (cell.Null) return "NULL";
  std::string b = BaseType(dbType);
  if ((kNumericTypes.count(b) || b == "bit") && PlainNumber(cell.Text)) return cell.Text;
  if (kBinaryTypes.count(b)) {
    // Text that is not in the \x form goes on to the string rules, as happens with a geometry cell
    // read as "POINT(1 2)".
    if (auto bytes = HexBytes(cell.Text)) {
      std::string out = "X'";
      // The loop variable is unsigned so that bytes from 0x80 up print as two digits and not as
      // negative numbers.
      for (unsigned char c : *bytes) out += fmt::format("{:02X}", c);
      return out + "'";
    }
  }
  // A NUL byte that would stand raw inside the quotes (no backslash
  // escapes), or bytes that are not UTF-8, go as a hexadecimal literal,
  // which every client passes on unchanged.
  if ((noBackslash_ && cell.Text.find('\0') != std::string::npos) || !ValidUTF8(cell.Text)) {
    std::string out = "X'";
    for (unsigned char c : cell.Text) out += fmt::format("{:02X}", c);
    return out + "'";
  }
  return QuoteString(cell.Text);
}

// The counterpart of QuoteLiteral for placeholders. Binary text is decoded to real bytes, because
// binding the \x form would store its characters.
Value MySQLDialect::Bind(const Cell& cell, std::string_view dbType) const {
  if (cell.Null) return std::monostate{};
  std::string b = BaseType(dbType);
  if (kBinaryTypes.count(b)) {
    if (auto bytes = HexBytes(cell.Text)) return driver::Bytes{*bytes};
  }
  // A BIT column takes a string as raw bytes, so the text "5" would be stored as 0x35, which is
  // 53. Binding an integer keeps it 5; 64 unsigned bits cover the widest BIT. Text that is not
  // wholly a number is bound as it stands.
  if (b == "bit") {
    uint64_t v = 0;
    const std::string& t = cell.Text;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && p == t.data() + t.size() && !t.empty()) return v;
  }
  return cell.Text;
}

// Builds a comparison with <=>, under which two NULLs are equal, so a row that held NULL can be
// matched again. left is the column and right the value or its placeholder.
std::string MySQLDialect::NullSafeEqual(std::string_view left, std::string_view dbType, std::string_view right) const {
  std::string b = BaseType(dbType);
  // A FLOAT column holds the single-precision neighbour of 0.1, which differs from the double 0.1;
  // the cast rounds the value the same way before comparing.
  if (b == "float" && CastsToFloat()) return fmt::format("{} <=> CAST({} AS FLOAT)", left, right);
  // MySQL would compare a JSON column with a plain string as a JSON string, so the value is parsed
  // first. MariaDB keeps JSON as text and has no such cast, hence the text comparison below.
  if (b == "json" && !info_.mariadb) return fmt::format("{} <=> CAST({} AS JSON)", left, right);
  // Texts compare under the column's collation, where 'a' equals 'A' and
  // 'é' may equal 'e': another session's change the user cannot see is still
  // a change, so both sides compare as bytes (in one character set, so that
  // a latin1 column and the utf8mb4 value read from it stay equal).
  if (kTextTypes.count(b) || b == "json")
    return fmt::format("CAST(CONVERT({} USING utf8mb4) AS BINARY) <=> CAST(CONVERT({} USING utf8mb4) AS BINARY)", left,
                       right);
  return fmt::format("{} <=> {}", left, right);
}

// ---------------------------------------------------------------------------
// Catalog reading.

std::string MySQLDialect::IntrospectSQL(std::string_view name) const {
  const std::string sys(kSystemSchemas);
  if (name == "schemas")
    return "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA\nWHERE SCHEMA_NAME NOT IN " + sys +
           "\nORDER BY SCHEMA_NAME";
  if (name == "current") return "SELECT DATABASE()";
  // Views of the system itself are left out, and TABLE_ROWS is an estimate for engines such as
  // InnoDB.
  if (name == "tables")
    return "SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE, TABLE_ROWS, TABLE_COMMENT, COALESCE(CREATE_OPTIONS, '')\n"
           "FROM information_schema.TABLES\n"
           "WHERE TABLE_SCHEMA NOT IN " + sys + " AND TABLE_TYPE <> 'SYSTEM VIEW'\n"
           "ORDER BY TABLE_SCHEMA, TABLE_NAME";
  if (name == "columns")
    return "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA,\n"
           "  COALESCE(GENERATION_EXPRESSION, ''), COLUMN_COMMENT, COALESCE(CHARACTER_SET_NAME, ''), "
           "COALESCE(COLLATION_NAME, ''), DATA_TYPE\n"
           "FROM information_schema.COLUMNS\n"
           "WHERE TABLE_SCHEMA NOT IN " + sys + "\n"
           "ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION";
  if (name == "srids") {
    // Servers too old to list SRIDs give no query; their geometry columns keep the default SRID.
    if (info_.mariadb && !info_.AtLeast(10, 1, 2)) return "";
    if (info_.mariadb)
      return "SELECT G_TABLE_SCHEMA, G_TABLE_NAME, G_GEOMETRY_COLUMN, SRID\n"
             "FROM information_schema.GEOMETRY_COLUMNS\n"
             "WHERE G_TABLE_SCHEMA NOT IN " + sys + " AND SRID <> 0";
    if (!info_.AtLeast(8, 0, 3)) return "";
    return "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, SRS_ID\n"
           "FROM information_schema.COLUMNS\n"
           "WHERE TABLE_SCHEMA NOT IN " + sys + " AND SRS_ID IS NOT NULL";
  }
  if (name == "indexes") {
    std::string e = "NULL", v = "'YES'";
    if (!info_.mariadb && info_.major >= 8) {
      e = "EXPRESSION";
      v = "IS_VISIBLE";
    } else if (info_.mariadb && info_.AtLeast(10, 6, 0)) {
      // MariaDB says "ignored" where MySQL says "visible", so the answer is turned round to let
      // Introspect treat "NO" as invisible on both.
      v = "IF(IGNORED = 'YES', 'NO', 'YES')";
    }
    return "SELECT TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, NON_UNIQUE, INDEX_TYPE, SEQ_IN_INDEX,\n"
           "  COLUMN_NAME, SUB_PART, COLLATION, " + e + ", " + v + "\n"
           "FROM information_schema.STATISTICS\n"
           "WHERE TABLE_SCHEMA NOT IN " + sys + "\n"
           "ORDER BY TABLE_SCHEMA, TABLE_NAME, INDEX_NAME <> 'PRIMARY', INDEX_NAME, SEQ_IN_INDEX";
  }
  // Sorted by constraint and column position: Introspect starts a new key whenever the name
  // changes, and pairs local with referenced columns in row order.
  if (name == "foreign keys")
    return "SELECT k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.COLUMN_NAME,\n"
           "  k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME,\n"
           "  r.UPDATE_RULE, r.DELETE_RULE, r.MATCH_OPTION\n"
           "FROM information_schema.KEY_COLUMN_USAGE k\n"
           "JOIN information_schema.REFERENTIAL_CONSTRAINTS r\n"
           "  ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.TABLE_NAME = k.TABLE_NAME\n"
           "  AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME\n"
           "WHERE k.REFERENCED_TABLE_NAME IS NOT NULL AND k.TABLE_SCHEMA NOT IN " + sys + "\n"
           "ORDER BY k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION";
  if (name == "checks") {
    // MariaDB lists the table name beside the check clause, so no join is needed, and a constant
    // 'YES' fills the enforced column.
    if (info_.mariadb)
      return "SELECT CONSTRAINT_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CHECK_CLAUSE, 'YES'\n"
             "FROM information_schema.CHECK_CONSTRAINTS\n"
             "WHERE CONSTRAINT_SCHEMA NOT IN " + sys + "\n"
             "ORDER BY CONSTRAINT_SCHEMA, TABLE_NAME, CONSTRAINT_NAME";
    if (!info_.AtLeast(8, 0, 16)) return "";
    return "SELECT tc.TABLE_SCHEMA, tc.TABLE_NAME, tc.CONSTRAINT_NAME, cc.CHECK_CLAUSE, tc.ENFORCED\n"
           "FROM information_schema.TABLE_CONSTRAINTS tc\n"
           "JOIN information_schema.CHECK_CONSTRAINTS cc\n"
           "  ON cc.CONSTRAINT_SCHEMA = tc.CONSTRAINT_SCHEMA AND cc.CONSTRAINT_NAME = tc.CONSTRAINT_NAME\n"
           "WHERE tc.CONSTRAINT_TYPE = 'CHECK' AND tc.TABLE_SCHEMA NOT IN " + sys + "\n"
           "ORDER BY tc.TABLE_SCHEMA, tc.TABLE_NAME, tc.CONSTRAINT_NAME";
  }
  if (name == "triggers")
    return "SELECT EVENT_OBJECT_SCHEMA, EVENT_OBJECT_TABLE, TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION,\n"
           "  ACTION_ORIENTATION, ACTION_STATEMENT\n"
           "FROM information_schema.TRIGGERS\n"
           "WHERE EVENT_OBJECT_SCHEMA NOT IN " + sys + "\n"
           "ORDER BY EVENT_OBJECT_SCHEMA, EVENT_OBJECT_TABLE, TRIGGER_NAME";
  if (name == "functions")
    return "SELECT ROUTINE_SCHEMA, ROUTINE_NAME, ROUTINE_TYPE, COALESCE(DTD_IDENTIFIER, '')\n"
           "FROM information_schema.ROUTINES\n"
           "WHERE ROUTINE_SCHEMA NOT IN " + sys + " AND ROUTINE_TYPE IN ('FUNCTION', 'PROCEDURE')\n"
           "ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME";
  // Position 0 is a function's return value, which the "functions" query already delivers, so it
  // is filtered out.
  if (name == "parameters")
    return "SELECT SPECIFIC_SCHEMA, SPECIFIC_NAME, ROUTINE_TYPE, COALESCE(PARAMETER_MODE, ''),\n"
           "  COALESCE(PARAMETER_NAME, ''), COALESCE(DTD_IDENTIFIER, '')\n"
           "FROM information_schema.PARAMETERS\n"
           "WHERE SPECIFIC_SCHEMA NOT IN " + sys + " AND ORDINAL_POSITION > 0\n"
           "ORDER BY SPECIFIC_SCHEMA, SPECIFIC_NAME, ROUTINE_TYPE, ORDINAL_POSITION";
  return "";
}

// Turns the catalog's default into text that can follow DEFAULT, or "" for none. MySQL reports the
// bare value, so abc on a varchar becomes 'abc' and 5 on an int stays 5, whereas MariaDB's text is
// taken as SQL already. dataType must be in lower case.
std::string MySQLDialect::ColumnDefault(const Cell& def, std::string_view extra, std::string_view dataType) const {
  if (def.Null) return "";
  const std::string& t = def.Text;
  // For MariaDB the word NULL means the default is NULL, which is treated like having none.
  if (info_.mariadb) return EqualFoldASCII(t, "NULL") ? "" : t;
  if (std::string_view(extra).find("DEFAULT_GENERATED") != std::string_view::npos) {
    if (IsCurrentTimestamp(t)) return t;
    // MySQL wants an expression default in parentheses, as in DEFAULT (uuid()); the current
    // timestamp is the exception handled above.
    return "(" + t + ")";
  }
  // Limited to the time types, because on a varchar the same word is an ordinary string and has to
  // be quoted.
  if ((dataType == "timestamp" || dataType == "datetime") && IsCurrentTimestamp(t)) return t;
  if (dataType == "bit" && t.rfind("b'", 0) == 0) return t;
  if (kNumericTypes.count(std::string(dataType)) && PlainNumber(t)) return t;
  return QuoteString(t);
}

namespace {

// Lets TableRef key an unordered_map. The factor 31 makes the two parts count differently, so
// swapping schema and name changes the hash.
struct TableRefHash {
  size_t operator()(const TableRef& r) const {
    return std::hash<std::string>()(r.Schema) * 31 + std::hash<std::string>()(r.Name);
  }
};

// Expects ix.Columns to hold finished SQL parts, quoted and with prefix length or DESC, so it
// joins them without quoting again.
std::string IndexDef(const Index& ix, const TableRef& table, bool mariadb) {
  std::string cols = "(" + Join(ix.Columns, ", ") + ")";
  std::string rel = Relation(table.Schema, table.Name);
  // A primary key can't be made with CREATE INDEX, so it leaves before a kind is chosen.
  if (ix.Primary) return "ALTER TABLE " + rel + " ADD PRIMARY KEY " + cols;
  std::string kind = "INDEX";
  // FULLTEXT and SPATIAL take the place of UNIQUE in the grammar, so the method is looked at
  // before uniqueness.
  if (ix.Method == "fulltext") kind = "FULLTEXT INDEX";
  else if (ix.Method == "spatial") kind = "SPATIAL INDEX";
  else if (ix.Unique) kind = "UNIQUE INDEX";
  std::string out = "CREATE " + kind + " " + QuoteIdentifier(ix.Name) + " ON " + rel + " " + cols;
  if (ix.Method == "hash") out += " USING HASH";
  if (ix.Invisible) out += mariadb ? " IGNORED" : " INVISIBLE";
  return out;
}

// Column pairs correspond by position, so both lists must have the same order. The result has no
// constraint name.
std::string ForeignKeyDef(const ForeignKey& fk) {
  std::vector<std::string> cols, refs;
  for (const auto& c : fk.Columns) cols.push_back(QuoteIdentifier(c));
  for (const auto& c : fk.RefColumns) refs.push_back(QuoteIdentifier(c));
  std::string out = "FOREIGN KEY (" + Join(cols, ", ") + ") REFERENCES " + Relation(fk.Ref.Schema, fk.Ref.Name) +
                    " (" + Join(refs, ", ") + ")";
  // NO ACTION is what the server assumes without a clause, so it is not written out.
  if (!fk.OnDelete.empty() && fk.OnDelete != "NO ACTION") out += " ON DELETE " + fk.OnDelete;
  if (!fk.OnUpdate.empty() && fk.OnUpdate != "NO ACTION") out += " ON UPDATE " + fk.OnUpdate;
  return out;
}

}  // namespace

// Reads the whole catalog into one Schema. A failing query ends the run with its error, so the
// caller does not get a half-filled result.
Result<Schema> MySQLDialect::Introspect(const Context& ctx, RawSession& raw) const {
  auto run = [&](std::string_view name, const std::function<Status(const Row&)>& fn) -> Status {
    // The name is passed on as part of the error, giving for example "mysql: introspect columns".
    std::string sql = IntrospectSQL(name);
    if (sql.empty()) return Ok();
    if (auto st = QueryEach(ctx, raw, sql, {}, fn); !st) return Fail(Wrapf(st.error(), "mysql: introspect {}", name));
    return Ok();
  };
  Schema s;
  s.Database = raw.Database();
  if (auto st = run("schemas", [&](const Row& r) { s.Schemas.push_back(At(r, 0)); return Ok(); }); !st)
    return Fail(st.error());
  if (auto st = run("current", [&](const Row& r) {
        // DATABASE() is NULL when no database is selected; the search path then stays empty.
        if (!IsNull(r, 0) && !At(r, 0).empty()) s.SearchPath = {At(r, 0)};
        return Ok();
      });
      !st)
    return Fail(st.error());
  s.Databases = s.Schemas;
  if (s.Database.empty() && !s.SearchPath.empty()) s.Database = s.SearchPath[0];

  // Holds positions, not pointers, because s.Tables moves its elements while it grows. Once the
  // "tables" query is done nothing is added, and the pointers find returns stay good for the rest
  // of the method.
  std::unordered_map<TableRef, size_t, TableRefHash> pos;
  auto find = [&](const Row& r) -> Table* {
    auto it = pos.find(TableRef{At(r, 0), At(r, 1)});
    return it == pos.end() ? nullptr : &s.Tables[it->second];
  };
  if (auto st = run("tables", [&](const Row& r) {
        Table t;
        t.Ref = {At(r, 0), At(r, 1)};
        t.Kind = std::string(TableKindTable);
        // -1 means unknown. It remains for views and for a row count that is NULL or not wholly a
        // number.
        t.EstimatedRows = -1;
        t.Comment = At(r, 4);
        if (At(r, 2) == "VIEW") {
          t.Kind = std::string(TableKindView);
          // For a view the server puts the word VIEW, not a user's comment, into this field.
          t.Comment.clear();
        } else {
          if (ToLowerASCII(At(r, 5)).find("partitioned") != std::string::npos)
            t.Kind = std::string(TableKindPartitionedTable);
          if (!IsNull(r, 3)) {
            int64_t n = 0;
            const std::string& txt = At(r, 3);
            auto [p, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), n);
            if (ec == std::errc() && p == txt.data() + txt.size() && !txt.empty()) t.EstimatedRows = n;
          }
        }
        pos[t.Ref] = s.Tables.size();
        s.Tables.push_back(std::move(t));
        return Ok();
      });
      !st)
    return Fail(st.error());

  bool spatial = false;
  if (auto st = run("columns", [&](const Row& r) {
        Table* t = find(r);
        // Rows of a table that the "tables" query did not list are passed over, here and in the
        // callbacks below.
        if (!t) return Ok();
        TableColumn c;
        const std::string extraRaw = At(r, 6);
        // Searches use the lower-case copy, while the raw text is kept because ColumnDefault looks
        // for DEFAULT_GENERATED in capitals. ASCII lowering keeps the length, so an offset found
        // in one fits the other.
        std::string extra = ToLowerASCII(extraRaw);
        c.Name = At(r, 2);
        c.Type = At(r, 3);
        c.Nullable = At(r, 4) == "YES";
        c.Comment = At(r, 8);
        c.Charset = At(r, 9);
        c.Collation = At(r, 10);
        c.Invisible = extra.find("invisible") != std::string::npos;
        if (kGeometryTypes.contains(BaseType(c.Type))) {
          // Geometry travels as text: these functions convert it on reading and writing. Key
          // columns lose them again once the indexes are known.
          c.ReadAs = "ST_AsText";
          c.WriteAs = "ST_GeomFromText";
          c.Spatial = true;
          spatial = true;
        }
        if (extra.find("auto_increment") != std::string::npos) {
          c.Identity = true;
          c.IdentityKind = "auto increment";
        }
        if (extra.find("virtual generated") != std::string::npos) {
          c.Computed = true;
          c.Generated = "virtual";
          // For a generated column, Default carries the generating expression and not a default
          // value.
          c.Default = At(r, 7);
        } else if (extra.find("stored generated") != std::string::npos ||
                   extra.find("persistent generated") != std::string::npos) {
          c.Computed = true;
          c.Generated = "stored";
          c.Default = At(r, 7);
        } else {
          // Keeps a missing default apart from an empty one: on MySQL, NULL gives "" while an
          // empty string gives ''.
          Cell def = IsNull(r, 5) ? Cell::NullCell() : Cell::Of(At(r, 5));
          c.Default = ColumnDefault(def, extraRaw, ToLowerASCII(At(r, 11)));
        }
        size_t on = extra.find("on update ");
        if (on != std::string::npos) {
          // Skips the 10 characters of "on update " and keeps the text up to the next space:
          // "DEFAULT_GENERATED on update CURRENT_TIMESTAMP(3) INVISIBLE" yields
          // CURRENT_TIMESTAMP(3).
          std::string rest(TrimSpace(std::string_view(extraRaw).substr(on + 10)));
          size_t sp = rest.find(' ');
          if (sp != std::string::npos) rest.resize(sp);
          c.OnUpdate = rest;
        }
        t->Columns.push_back(std::move(c));
        return Ok();
      });
      !st)
    return Fail(st.error());

  // The SRIDs geometry columns declare (MySQL enforces its SRID attribute;
  // MariaDB keeps REF_SYSTEM_ID as a note and takes any SRID).
  if (spatial) {
    if (auto st = run("srids", [&](const Row& r) {
          Table* t = find(r);
          std::uint32_t srid = 0;
          const std::string& txt = At(r, 3);
          auto [p, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), srid);
          // An SRID that is not a whole unsigned 32-bit number is left out without failing the
          // introspection.
          if (!t || ec != std::errc() || p != txt.data() + txt.size()) return Ok();
          for (auto& c : t->Columns)
            if (c.Name == At(r, 2) && c.Spatial) c.SRID = srid;
          return Ok();
        });
        !st)
      return Fail(st.error());
  }

  // Indexes: rows of one index are consecutive; prefix and expression
  // parts keep an index from being a candidate key.
  {
    std::set<std::pair<std::string, std::string>> marked;  // "schema\0table", index
    Table* cur = nullptr;
    Index* ix = nullptr;
    // The NUL keeps the two names apart: without it, schema "a" with table "bc" and schema "ab"
    // with table "c" would share a key. The table is part of it because index names are unique
    // only within one table.
    auto key = [](const Table* t) { return t->Ref.Schema + std::string(1, '\0') + t->Ref.Name; };
    if (auto st = run("indexes", [&](const Row& r) {
          Table* t = find(r);
          if (!t) return Ok();
          // Comparing the name alone would not do: two tables in a row may both have an index
          // called PRIMARY.
          if (t != cur || !ix || ix->Name != At(r, 2)) {
            Index n;
            n.Name = At(r, 2);
            n.Method = ToLowerASCII(At(r, 4));
            n.Unique = At(r, 3) == "0";
            n.Primary = n.Name == "PRIMARY";
            n.Invisible = At(r, 10) == "NO";
            n.Constraint = n.Primary ? "primary key" : (n.Unique ? "unique" : "");
            t->Indexes.push_back(std::move(n));
            cur = t;
            // Taken anew after each push_back, which may move the indexes added before.
            ix = &t->Indexes.back();
          }
          std::string col;
          // COLUMN_NAME is NULL for an expression part, whose text then stands in column 9, giving
          // for instance (lower(`name`)).
          if (IsNull(r, 6)) {
            col = IsNull(r, 9) ? "" : "(" + At(r, 9) + ")";
            marked.insert({key(t), ix->Name});
          } else {
            col = QuoteIdentifier(At(r, 6));
            if (!IsNull(r, 7)) {
              // SUB_PART is the prefix length, as in `name`(10). Two rows may agree in the first
              // 10 characters and still differ, so uniqueness of the prefix does not identify a
              // value.
              col += "(" + At(r, 7) + ")";
              marked.insert({key(t), ix->Name});
            }
          }
          if (At(r, 8) == "D") col += " DESC";
          ix->Columns.push_back(col);
          // Takes the plain column name, unlike ix->Columns, which holds quoted SQL.
          if (ix->Primary) t->PrimaryKey.push_back(At(r, 6));
          return Ok();
        });
        !st)
      return Fail(st.error());
    for (auto& t : s.Tables) {
      std::vector<std::pair<std::vector<std::string>, std::string>> cands;
      for (auto& i : t.Indexes) {
        // Built after the last row, because an index gains its columns row by row.
        i.Def = IndexDef(i, t.Ref, info_.mariadb);
        if (!i.Unique || i.Primary || marked.count({key(&t), i.Name})) continue;
        std::vector<std::string> cols;
        for (std::string c : i.Columns) {
          // Turns the SQL part back into a name: `a` DESC loses 5 characters, then its backticks.
          // A column really named "x DESC" is not hit, since its quoted form ends in a backtick.
          if (c.size() >= 5 && c.compare(c.size() - 5, 5, " DESC") == 0) c.resize(c.size() - 5);
          cols.push_back(UnquoteIdent(c));
        }
        cands.emplace_back(std::move(cols), i.Name);
      }
      // Shorter keys come first, and the index name settles ties, so the order does not depend on
      // the catalog: a key on (email) goes before one on (tenant, code).
      std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
        return a.second < b.second;
      });
      for (auto& c : cands) t.UniqueKeys.push_back(std::move(c.first));
      // The rows are found by their key's values as stored: a key column is
      // read as it is, never in a text form that may not give the value back.
      for (const std::string& k : t.EditKey())
        for (auto& c : t.Columns)
          if (c.Name == k) c.ReadAs.clear(), c.WriteAs.clear(), c.Spatial = false;
    }
  }

  {
    Table* cur = nullptr;
    ForeignKey* fk = nullptr;
    if (auto st = run("foreign keys", [&](const Row& r) {
          Table* t = find(r);
          if (!t) return Ok();
          // Grouping works as for the indexes, with one row per column pair.
          if (t != cur || !fk || fk->Name != At(r, 2)) {
            ForeignKey n;
            n.Name = At(r, 2);
            n.Ref = {At(r, 4), At(r, 5)};
            n.OnUpdate = At(r, 7);
            n.OnDelete = At(r, 8);
            const std::string& m = At(r, 9);
            // A match option other than FULL or PARTIAL, such as the NONE that MySQL reports, is
            // shown as SIMPLE.
            n.Match = (m == "FULL" || m == "PARTIAL") ? m : "SIMPLE";
            t->ForeignKeys.push_back(std::move(n));
            cur = t;
            fk = &t->ForeignKeys.back();
          }
          fk->Columns.push_back(At(r, 3));
          fk->RefColumns.push_back(At(r, 6));
          return Ok();
        });
        !st)
      return Fail(st.error());
    for (auto& t : s.Tables)
      for (auto& f : t.ForeignKeys) f.Def = ForeignKeyDef(f);
  }

  if (auto st = run("checks", [&](const Row& r) {
        Table* t = find(r);
        if (!t) return Ok();
        driver::Check c;
        c.Name = At(r, 2);
        // The clause may come with its own outer parentheses; removing them keeps Def from
        // doubling them: (`a` > 0) gives CHECK (`a` > 0).
        c.Expr = UnwrapParens(At(r, 3));
        c.NotValid = At(r, 4) == "NO";
        c.Def = "CHECK (" + c.Expr + ")" + (c.NotValid ? " NOT ENFORCED" : "");
        t->Checks.push_back(std::move(c));
        return Ok();
      });
      !st)
    return Fail(st.error());

  if (auto st = run("triggers", [&](const Row& r) {
        Table* t = find(r);
        if (!t) return Ok();
        driver::Trigger tr;
        tr.Name = At(r, 2);
        tr.Timing = At(r, 3);
        // The catalog has one event per trigger row, so the list gets a single entry.
        tr.Events = {At(r, 4)};
        tr.Row = At(r, 5) == "ROW";
        // Put together from catalog columns for display in the schema; TableDDL asks the server
        // for its own trigger text instead.
        tr.Def = "CREATE TRIGGER " + QuoteIdentifier(tr.Name) + " " + tr.Timing + " " + At(r, 4) + " ON " +
                 Relation(t->Ref.Schema, t->Ref.Name) + " FOR EACH ROW " + At(r, 6);
        t->Triggers.push_back(std::move(tr));
        return Ok();
      });
      !st)
    return Fail(st.error());

  if (auto st = run("functions", [&](const Row& r) {
        driver::Function f;
        f.Schema = At(r, 0);
        f.Name = At(r, 1);
        f.Procedure = At(r, 2) == "PROCEDURE";
        f.Result = f.Procedure ? "" : At(r, 3);
        s.Functions.push_back(std::move(f));
        return Ok();
      });
      !st)
    return Fail(st.error());

  // The flag belongs to the key because a function and a procedure may share one name in a schema.
  std::map<std::tuple<std::string, std::string, bool>, std::vector<std::string>> params;
  if (auto st = run("parameters", [&](const Row& r) {
        bool proc = At(r, 2) == "PROCEDURE";
        std::string text = At(r, 4) + " " + At(r, 5);
        const std::string& mode = At(r, 3);
        // IN is the default mode and is not written: a procedure's parameter reads "id int" or
        // "INOUT total int". Functions get no mode at all.
        if (proc && !mode.empty() && mode != "IN") text = mode + " " + text;
        params[{At(r, 0), At(r, 1), proc}].push_back(std::string(TrimSpace(text)));
        return Ok();
      });
      !st)
    return Fail(st.error());
  for (auto& f : s.Functions) {
    auto it = params.find({f.Schema, f.Name, f.Procedure});
    // The query sorts by position, so joining the collected texts gives the declared argument
    // order. A routine without parameters has no entry and keeps its Args.
    if (it != params.end()) f.Args = Join(it->second, ", ");
  }
  return s;
}

// ---------------------------------------------------------------------------
// The server's own CREATE texts.

Result<std::string> MySQLDialect::TableDDL(const Context& ctx, RawSession& raw, const TableRef& ref) const {
  std::optional<std::string> kept;
  auto st = QueryEach(ctx, raw, "SHOW CREATE TABLE " + Relation(ref.Schema, ref.Name), {}, [&](const Row& r) {
    // Column 0 is the object's name and column 1 its CREATE text, for views as well as tables.
    if (r.size() > 1) kept = r[1].Text;
    return Ok();
  });
  if (!st) return Fail(Wrap(st.error(), "mysql: table ddl"));
  if (!kept) return Fail(Errorf("mysql: table ddl: {} is not a table or view of this server", ref.String()));
  std::vector<std::string> parts{TrimRightOf(*kept, "; \n") + ";"};

  // Names are collected first and the triggers read afterwards, so no SHOW CREATE is sent while
  // the name list is still open on the same session.
  std::vector<std::string> triggers;
  st = QueryEach(ctx, raw,
                 "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS\n"
                 "WHERE EVENT_OBJECT_SCHEMA = ? AND EVENT_OBJECT_TABLE = ?\n"
                 "ORDER BY ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER",
                 Args{ref.Schema, ref.Name}, [&](const Row& r) {
                   if (!r.empty()) triggers.push_back(r[0].Text);
                   return Ok();
                 });
  if (!st) return Fail(Wrap(st.error(), "mysql: table ddl triggers"));
  for (const auto& name : triggers) {
    std::string text;
    // SHOW takes no placeholders, so the name goes in quoted. The statement itself is the third
    // column, after the name and the SQL mode.
    st = QueryEach(ctx, raw, "SHOW CREATE TRIGGER " + Relation(ref.Schema, name), {}, [&](const Row& r) {
      if (r.size() > 2) text = r[2].Text;
      return Ok();
    });
    if (!st) return Fail(Wrapf(st.error(), "mysql: table ddl trigger {}", name));
    if (!text.empty()) parts.push_back(Script(text));
  }
  return Join(parts, "\n\n") + "\n";
}

Result<std::string> MySQLDialect::FunctionDDL(const Context& ctx, RawSession& raw, const driver::Function& fn) const {
  // Keeps the cell and not just its text, because three outcomes must stay distinct: no row (no
  // such routine), NULL (not readable by this user) and the text itself.
  std::optional<Cell> kept;
  std::string sql = std::string("SHOW CREATE ") + (fn.Procedure ? "PROCEDURE" : "FUNCTION") + " " +
                    Relation(fn.Schema, fn.Name);
  auto st = QueryEach(ctx, raw, sql, {}, [&](const Row& r) {
    if (r.size() > 2) kept = r[2];
    return Ok();
  });
  if (!st) return Fail(Wrap(st.error(), "mysql: function ddl"));
  if (kept && kept->Null)
    return Fail(bexlune::Error(
        "mysql: function ddl: the server does not show this routine's definition to this user: only its definer, "
        "or a user with SHOW_ROUTINE (MySQL) or SELECT on mysql.proc, may read it"));
  if (!kept || kept->Text.empty())
    return Fail(Errorf("mysql: function ddl: {}.{} is not a {} of this server", fn.Schema, fn.Name,
                       fn.Procedure ? "procedure" : "function"));
  return Script(kept->Text) + "\n";
}

// Works out the column's next value from two sources: the counter in the table's CREATE text and
// the largest value stored. A table without an identity column gives an empty optional, not an
// error.
Result<std::optional<driver::AutoIncrement>> MySQLDialect::AutoIncrement(const Context& ctx, RawSession& raw,
                                                                         const driver::Table& table) const {
  const TableColumn* col = nullptr;
  for (const auto& c : table.Columns)
    if (c.Identity) {
      col = &c;
      break;
    }
  if (!col) return std::optional<driver::AutoIncrement>();
  std::string rel = Relation(table.Ref.Schema, table.Ref.Name);
  std::string create;
  auto st = QueryEach(ctx, raw, "SHOW CREATE TABLE " + rel, {}, [&](const Row& r) {
    if (r.size() > 1) create = r[1].Text;
    return Ok();
  });
  if (!st) return Fail(Wrapf(st.error(), "mysql: the AUTO_INCREMENT of {}", table.Ref.String()));
  driver::AutoIncrement ai;
  ai.Column = col->Name;
  bool first = true;
  st = QueryEach(ctx, raw, "SELECT CAST(MAX(" + QuoteIdentifier(col->Name) + ") AS CHAR) FROM " + rel, {},
                 [&](const Row& r) {
                   if (!first || r.empty()) return Ok();
                   first = false;
                   // MAX over an empty table is NULL; HasMax then stays false and the counter
                   // alone decides.
                   if (r[0].Null) return Ok();
                   auto n = ParseCount(r[0].Text);
                   if (!n) return Status(Fail(n.error()));
                   if (*n) {
                     ai.Max = **n;
                     ai.HasMax = true;
                   }
                   return Ok();
                 });
  if (!st) return Fail(Wrapf(st.error(), "mysql: the largest {} of {}", col->Name, table.Ref.String()));
  // The CREATE text has no AUTO_INCREMENT clause while the counter is at its start, so 1 is
  // assumed until one is found.
  ai.Next = 1;
  // Looks only from the line that closes the column list, where the table options begin. A column
  // comment containing AUTO_INCREMENT=7 stands before it and is not taken for the counter.
  size_t close = create.rfind("\n)");
  std::string tail = close == std::string::npos ? "" : create.substr(close);
  static const std::regex re(R"(\bAUTO_INCREMENT=([0-9]+))");
  std::smatch m;
  if (std::regex_search(tail, m, re)) {
    int64_t v = 0;
    std::string g = m[1].str();
    auto [p, ec] = std::from_chars(g.data(), g.data() + g.size(), v);
    if (ec == std::errc()) ai.Next = v;
  }
  // The next value must exceed what is stored: with a maximum of 57 and a counter of 42 the result
  // is 58.
  if (ai.HasMax && ai.Max >= ai.Next) ai.Next = ai.Max + 1;
  return std::optional<driver::AutoIncrement>(ai);
}

Result<driver::DDL> MySQLDialect::PlanNextValue(const DDLOp& op) const {
  // The value is checked before it is put into the statement. Nothing is run here; the caller gets
  // the SQL and a note to show.
  if (auto st = CheckNext(op.Next); !st) return Fail(st.error());
  driver::DDL d;
  d.SQL = "ALTER TABLE " + Relation(op.Table.Schema, op.Table.Name) + " AUTO_INCREMENT = " + std::to_string(op.Next);
  d.Notes = {Product() + " takes the column's largest value + 1 instead when the value is lower, so no insert fails for it."};
  return d;
}

// ---- ending a given-up session ---------------------------------------------

Status MySQLDialect::EndSession(const Context& ctx, RawSession& raw, std::string_view id,
                                std::chrono::nanoseconds opened) const {
  std::uint64_t conn = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), conn);
  // The whole text must be a nonzero decimal number, so "12ab" is refused. What goes into the SQL
  // below is the parsed number, not the caller's text.
  if (ec != std::errc() || end != id.data() + id.size() || conn == 0)
    return Fail(bexlune::Error(fmt::format("mysql: \"{}\" is not a connection ID", id)));
  auto fail = [](const bexlune::Error& e) { return Fail(Wrap(e, "mysql: ending the given-up session")); };
  // Connection IDs start again at a restart: a server up for less time
  // than the session is old ended it with the restart.
  auto up = [&]() -> Result<std::optional<std::string>> {
    auto rows = raw.Query(ctx, "SHOW GLOBAL STATUS LIKE 'Uptime'", {});
    if (!rows) return Fail(rows.error());
    std::optional<std::string> v;
    for (;;) {
      auto b = (*rows)->Next(ctx, 10);
      if (!b) {
        if (Is(b.error(), ErrEOF)) break;
        (void)(*rows)->Close();  // the read failed already; that error is the one reported
        return Fail(b.error());
      }
      // Keeps the first value but goes on reading to the end, so the result is drained before
      // Close.
      if (!v && !b->empty() && (*b)[0].size() > 1) v = (*b)[0][1].Text;
    }
    if (auto c = (*rows)->Close(); !c) return Fail(c.error());
    return v;
  }();
  if (!up) return fail(up.error());
  double uptime = 0;
  if (*up) std::from_chars(up->value().data(), up->value().data() + up->value().size(), uptime);
  // Two seconds of slack absorb rounding and delay. With a session age of 60 s, an uptime of 10
  // gives 12 < 60 and the session is gone; an uptime of 59 gives 61, so the kill goes ahead.
  // Without an uptime row this shortcut is skipped.
  if (*up && uptime + 2.0 < std::chrono::duration<double>(opened).count()) return Ok();
  // The user as the server lists this session's own: a user name may
  // hold an "@", which USER() does not set apart from the host.
  const std::string which = fmt::format(
      "SELECT ID FROM information_schema.PROCESSLIST WHERE ID = {} AND ID <> CONNECTION_ID() "
      "AND USER = (SELECT USER FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID())",
      conn);
  auto found = FirstText(ctx, raw, which);
  if (!found) return fail(found.error());
  if (!*found) return Ok();  // gone already
  if (auto k = raw.Exec(ctx, fmt::format("KILL CONNECTION {}", conn), {}); !k) {
    const auto* se = As<ServerError>(k.error());
    if (!se || se->Code != "1094") return fail(k.error());  // 1094: no such thread (it ended meanwhile)
  }
  // A killed session is listed until it has rolled back and left; until
  // then its locks are held.
  for (;;) {
    auto still = FirstText(ctx, raw, which);
    if (!still) return fail(still.error());
    if (!*still) return Ok();
    // Polls every 20 ms with no limit of its own; how long it waits is up to the context, whose
    // error is returned when it ends.
    if (ctx.WaitFor(std::chrono::milliseconds(20))) return Fail(*ctx.Err());
  }
}

}  // namespace bexlune::driver::mysql
