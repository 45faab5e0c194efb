/*
 * Holds the SQL vocabulary of the package as compile-time arrays of views into string literals, so
 * there is nothing to build, free or lock, and a view taken from them stays valid for the whole
 * run. Highlighting, completion and the described built-ins each have a common list and one list
 * per dialect with that dialect's additions, while the two reserved lists each stand alone.
 * Keywords are upper case and function names lower case; comparing string views is case sensitive,
 * so a word has to be folded to the case of its list before it is looked up.
 */
#pragma once
// The word lists behind quoting, highlighting and completion, each in its
// order. Every word is upper case. Internal to the package; callers use the
// functions of classify.h.

#include <array>
#include <string_view>

namespace bexlune::sqltext::words {

// A function offered with a short hint beside its name. Both members are views, so an entry has to
// be made from string literals or other text that outlives it.
struct BuiltinEntry {
  // Lower case, unlike the keyword lists, and without parentheses. A name can therefore match a
  // keyword in all but case, as replace does with REPLACE.
  std::string_view name;
  // Text to show, with no fixed grammar: it may be a kind ("aggregate"), a result type
  // ("timestamptz"), an argument list ("(field, source)") or a remark ("NULL when equal"). Code
  // should not parse it or draw conclusions from it.
  std::string_view detail;
};

// The words run in alphabetical order up to WITH and then go on with TRUNCATE, DESCRIBE, EXPLAIN,
// ANALYZE and RECURSIVE, so a binary search over the list as it stands would miss words; it needs
// a scan, a set or a sorted copy. The size is written by hand here and in the lists below. An 86th
// word without raising 85 does not compile, but raising the number without adding a word does
// compile and leaves an empty view at the end.
inline constexpr std::array<std::string_view, 85> kReserved = {
    "ALL", "AND", "ANY", "ARRAY", "AS", "ASC", "BETWEEN", "BY", "CASE", "CAST", "CHECK", "COLLATE",
    "COLUMN", "CONSTRAINT", "CREATE", "CROSS", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DO", "DROP", "ELSE", "END", "EXCEPT",
    "EXISTS", "FALSE", "FETCH", "FOR", "FOREIGN", "FROM", "FULL", "GRANT", "GROUP", "HAVING",
    "ILIKE", "IN", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "LATERAL", "LEFT", "LIKE",
    "LIMIT", "NATURAL", "NOT", "NULL", "OFFSET", "ON", "ONLY", "OR", "ORDER", "OUTER", "PRIMARY",
    "REFERENCES", "RETURNING", "RIGHT", "SELECT", "SET", "SOME", "TABLE", "THEN", "TO", "TRUE",
    "UNION", "UNIQUE", "UPDATE", "USING", "VALUES", "WHEN", "WHERE", "WINDOW", "WITH", "TRUNCATE",
    "DESCRIBE", "EXPLAIN", "ANALYZE", "RECURSIVE",
};

// A complete list and not an addition to kReserved: it repeats words such as SELECT and FROM, and
// the two differ both ways. KEY and RANK are only here, ILIKE and ONLY only in kReserved, so a
// column named rank is reserved by this list and not by the other. The words are in byte order,
// where an underscore comes after the upper-case letters: READS stands before READ_WRITE and ROWS
// before ROW_NUMBER. A new word belongs at its place in that order.
inline constexpr std::array<std::string_view, 265> kMySQLReserved = {
    "ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ASENSITIVE", "BEFORE",
    "BETWEEN", "BIGINT", "BINARY", "BLOB", "BOTH", "BY", "CALL", "CASCADE", "CASE", "CHANGE",
    "CHAR", "CHARACTER", "CHECK", "COLLATE", "COLUMN", "CONDITION", "CONSTRAINT", "CONTINUE",
    "CONVERT", "CREATE", "CROSS", "CUBE", "CUME_DIST", "CURRENT_DATE", "CURRENT_ROLE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE", "DATABASES",
    "DAY_HOUR", "DAY_MICROSECOND", "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL", "DECLARE",
    "DEFAULT", "DELAYED", "DELETE", "DENSE_RANK", "DESC", "DESCRIBE", "DETERMINISTIC", "DISTINCT",
    "DISTINCTROW", "DIV", "DOUBLE", "DROP", "DUAL", "EACH", "ELSE", "ELSEIF", "EMPTY", "ENCLOSED",
    "ESCAPED", "EXCEPT", "EXISTS", "EXIT", "EXPLAIN", "FALSE", "FETCH", "FIRST_VALUE", "FLOAT",
    "FLOAT4", "FLOAT8", "FOR", "FORCE", "FOREIGN", "FROM", "FULLTEXT", "FUNCTION", "GENERATED",
    "GET", "GRANT", "GROUP", "GROUPING", "GROUPS", "HAVING", "HIGH_PRIORITY", "HOUR_MICROSECOND",
    "HOUR_MINUTE", "HOUR_SECOND", "IF", "IGNORE", "IN", "INDEX", "INFILE", "INNER", "INOUT",
    "INSENSITIVE", "INSERT", "INT", "INT1", "INT2", "INT3", "INT4", "INT8", "INTEGER", "INTERSECT",
    "INTERVAL", "INTO", "IO_AFTER_GTIDS", "IO_BEFORE_GTIDS", "IS", "ITERATE", "JOIN", "JSON_TABLE",
    "KEY", "KEYS", "KILL", "LAG", "LAST_VALUE", "LATERAL", "LEAD", "LEADING", "LEAVE", "LEFT",
    "LIKE", "LIMIT", "LINEAR", "LINES", "LOAD", "LOCALTIME", "LOCALTIMESTAMP", "LOCK", "LONG",
    "LONGBLOB", "LONGTEXT", "LOOP", "LOW_PRIORITY", "MASTER_BIND", "MASTER_SSL_VERIFY_SERVER_CERT",
    "MATCH", "MAXVALUE", "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT", "MIDDLEINT", "MINUTE_MICROSECOND",
    "MINUTE_SECOND", "MOD", "MODIFIES", "NATURAL", "NOT", "NO_WRITE_TO_BINLOG", "NTH_VALUE",
    "NTILE", "NULL", "NUMERIC", "OF", "OFFSET", "ON", "OPTIMIZE", "OPTIMIZER_COSTS", "OPTION",
    "OPTIONALLY", "OR", "ORDER", "OUT", "OUTER", "OUTFILE", "OVER", "PARTITION", "PERCENT_RANK",
    "PRECISION", "PRIMARY", "PROCEDURE", "PURGE", "RANGE", "RANK", "READ", "READS", "READ_WRITE",
    "REAL", "RECURSIVE", "REFERENCES", "REGEXP", "RELEASE", "RENAME", "REPEAT", "REPLACE",
    "REQUIRE", "RESIGNAL", "RESTRICT", "RETURN", "RETURNING", "REVOKE", "RIGHT", "RLIKE", "ROW",
    "ROWS", "ROW_NUMBER", "SCHEMA", "SCHEMAS", "SECOND_MICROSECOND", "SELECT", "SENSITIVE",
    "SEPARATOR", "SET", "SHOW", "SIGNAL", "SMALLINT", "SPATIAL", "SPECIFIC", "SQL", "SQLEXCEPTION",
    "SQLSTATE", "SQLWARNING", "SQL_BIG_RESULT", "SQL_CALC_FOUND_ROWS", "SQL_SMALL_RESULT", "SSL",
    "STARTING", "STORED", "STRAIGHT_JOIN", "SYSTEM", "TABLE", "TERMINATED", "THEN", "TINYBLOB",
    "TINYINT", "TINYTEXT", "TO", "TRAILING", "TRIGGER", "TRUE", "UNDO", "UNION", "UNIQUE", "UNLOCK",
    "UNSIGNED", "UPDATE", "USAGE", "USE", "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP",
    "VALUES", "VARBINARY", "VARCHAR", "VARCHARACTER", "VARYING", "VIRTUAL", "WHEN", "WHERE",
    "WHILE", "WINDOW", "WITH", "WRITE", "XOR", "YEAR_MONTH", "ZEROFILL",
};

// Keywords to colour in every dialect; a word that only some dialects know belongs in their own
// lists below, or it would be coloured in all of them. This is wider than the reserved words:
// BEGIN, COMMIT, VIEW and FIRST are here though kReserved does not have them, so being in this
// list says nothing about whether a name needs quotes. The order is only roughly alphabetical,
// with ANALYZE after AND and ADD at the end, so it does not suit a binary search.
inline constexpr std::array<std::string_view, 105> kHighlightCommon = {
    "ALL", "ALTER", "AND", "ANALYZE", "ANALYSE", "ANY", "ARRAY", "AS", "ASC", "BEGIN", "BETWEEN",
    "BY", "CASCADE", "CASE", "CAST", "CHECK", "COLLATE", "COLUMN", "COMMIT", "CONSTRAINT", "CREATE",
    "CROSS", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DEFAULT",
    "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXCEPT", "EXISTS", "EXPLAIN", "FALSE",
    "FETCH", "FIRST", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GRANT", "GROUP", "HAVING",
    "IF", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "LAST", "LEFT",
    "LIKE", "LIMIT", "NATURAL", "NOT", "NULL", "NULLS", "OFFSET", "ON", "OR", "ORDER", "OUTER",
    "OVER", "PARTITION", "PRIMARY", "PROCEDURE", "RECURSIVE", "REFERENCES", "RENAME", "REPLACE",
    "RESTRICT", "RETURNING", "REVOKE", "RIGHT", "ROLLBACK", "SAVEPOINT", "SELECT", "SET", "SHOW",
    "START", "TABLE", "THEN", "TO", "TRANSACTION", "TRIGGER", "TRUE", "TRUNCATE", "UNION", "UNIQUE",
    "UPDATE", "USING", "VALUES", "VIEW", "WHEN", "WHERE", "WINDOW", "WITH", "ADD",
};

// PostgreSQL's additions to kHighlightCommon, none of which repeats a word from there. They are
// single words grouped loosely by the clause they appear in: ON CONFLICT DO NOTHING is coloured in
// full only because CONFLICT, DO and NOTHING are here and ON is in the common list. INTERVAL is
// also in kTypeNames, so whether it shows as a keyword or as a type depends on which list is asked
// first.
inline constexpr std::array<std::string_view, 51> kHighlightPostgres = {
    "ILIKE", "SIMILAR", "LATERAL", "ONLY", "MATERIALIZED", "CONFLICT", "DO", "NOTHING", "SCHEMA",
    "SEQUENCE", "INTERVAL", "SOME", "FILTER", "VACUUM", "RELEASE", "ABORT", "LISTEN", "NOTIFY",
    "COPY", "CALL", "MERGE", "MATCHED", "READ", "WRITE", "ISOLATION", "LEVEL", "COMMITTED",
    "REPEATABLE", "SERIALIZABLE", "EXTENSION", "TEMPORARY", "TEMP", "UNLOGGED", "IDENTITY",
    "GENERATED", "ALWAYS", "STORED", "CONCURRENTLY", "LOCAL", "SESSION", "EXECUTE", "PREPARE",
    "DEALLOCATE", "DECLARE", "CURSOR", "CLOSE", "OWNER", "ROLE", "COMMENT", "VERBOSE", "BUFFERS",
};

// MySQL's additions to kHighlightCommon. SHOW is in both lists, so code that joins the two has to
// cope with a duplicate; a set does, a plain count of the words does not. INTERVAL is a type name
// as well, as it is for PostgreSQL.
inline constexpr std::array<std::string_view, 20> kHighlightMySQL = {
    "SHOW", "DESCRIBE", "DATABASES", "TABLES", "COLUMNS", "REGEXP", "DUPLICATE", "IGNORE",
    "STRAIGHT_JOIN", "INTERVAL", "DATABASE", "AUTO_INCREMENT", "ENGINE", "MODIFY", "CHANGE",
    "AFTER", "LOCK", "UNLOCK", "USE", "CALL",
};

// SQLite's additions to kHighlightCommon. CONFLICT, DO, NOTHING, VACUUM and TEMP are also in the
// PostgreSQL list; they are repeated here and not moved to the common one, because MySQL's list
// goes without them.
inline constexpr std::array<std::string_view, 13> kHighlightSQLite = {
    "PRAGMA", "GLOB", "REGEXP", "CONFLICT", "DO", "NOTHING", "VACUUM", "ATTACH", "DETACH",
    "AUTOINCREMENT", "ROWID", "WITHOUT", "TEMP",
};

// One list of types for all dialects, so JSONB and TINYINT stand side by side and a type may be
// recognised in a dialect that does not have it. Every entry is a single word: DOUBLE PRECISION
// and CHARACTER VARYING are matched as two words each, which is why PRECISION and VARYING are here
// although neither is a type alone. The order is not alphabetical throughout, as BLOB and the
// names after it follow XML.
inline constexpr std::array<std::string_view, 53> kTypeNames = {
    "BIGINT", "BIGSERIAL", "BIT", "BOOL", "BOOLEAN", "BYTEA", "CHAR", "CHARACTER", "CIDR",
    "DECIMAL", "DOUBLE", "FLOAT", "FLOAT4", "FLOAT8", "INET", "INT", "INT2", "INT4", "INT8",
    "INTEGER", "INTERVAL", "JSON", "JSONB", "MONEY", "NUMERIC", "REAL", "SERIAL", "SMALLINT",
    "SMALLSERIAL", "TEXT", "TIMESTAMP", "TIMESTAMPTZ", "TIMETZ", "TSQUERY", "TSVECTOR", "UUID",
    "VARCHAR", "VARYING", "XML", "BLOB", "DATETIME", "TINYINT", "MEDIUMINT", "LONGTEXT",
    "MEDIUMTEXT", "TINYTEXT", "VARBINARY", "BINARY", "ENUM", "REGCLASS", "OID", "PRECISION", "ZONE",
};

// Keywords to suggest in every dialect. The order follows the writing of a statement and not the
// alphabet, with SELECT, FROM and WHERE first and the words for changing tables later, so sorting
// the list would lose information. It is shorter than the highlighting list and not a part of it:
// KEY is suggested here but is not in kHighlightCommon, while SHOW and REPLACE are left to the
// dialect lists.
inline constexpr std::array<std::string_view, 79> kCompleteCommon = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "NULL", "IS", "IN", "LIKE", "BETWEEN", "EXISTS",
    "AS", "ON", "JOIN", "LEFT", "RIGHT", "INNER", "OUTER", "FULL", "CROSS", "GROUP", "BY", "ORDER",
    "ASC", "DESC", "HAVING", "LIMIT", "OFFSET", "DISTINCT", "UNION", "ALL", "INTERSECT", "EXCEPT",
    "CASE", "WHEN", "THEN", "ELSE", "END", "INSERT", "INTO", "VALUES", "UPDATE", "SET", "DELETE",
    "RETURNING", "WITH", "CREATE", "TABLE", "VIEW", "INDEX", "ALTER", "ADD", "COLUMN", "DROP",
    "TRUNCATE", "PRIMARY", "KEY", "FOREIGN", "REFERENCES", "DEFAULT", "UNIQUE", "CHECK",
    "CONSTRAINT", "BEGIN", "COMMIT", "ROLLBACK", "TRANSACTION", "EXPLAIN", "TRUE", "FALSE", "CAST",
    "USING", "NULLS", "FIRST", "LAST", "OVER", "PARTITION", "WINDOW",
};

// PostgreSQL's additions to kCompleteCommon. No word here is in the common list, so the two can be
// joined without offering a word twice; check that list before adding one. ANALYZE and RECURSIVE
// are common words for highlighting but are suggested only through this list.
inline constexpr std::array<std::string_view, 20> kCompletePostgres = {
    "ILIKE", "ANALYZE", "SIMILAR", "LATERAL", "RECURSIVE", "MATERIALIZED", "FETCH", "ONLY",
    "FILTER", "CONFLICT", "DO", "NOTHING", "SCHEMA", "SEQUENCE", "INTERVAL", "ARRAY", "ANY", "SOME",
    "VACUUM", "SHOW",
};

// MySQL's additions to kCompleteCommon, again without repeating a word from there. REPLACE is the
// keyword; the text function of the same name is in kBuiltinsCommon as replace, so a prefix such
// as "rep" matches both if case is ignored.
inline constexpr std::array<std::string_view, 12> kCompleteMySQL = {
    "SHOW", "DESCRIBE", "DATABASES", "TABLES", "COLUMNS", "REGEXP", "DUPLICATE", "IGNORE",
    "REPLACE", "STRAIGHT_JOIN", "INTERVAL", "DATABASE",
};

// SQLite's additions to kCompleteCommon, also free of repeats. REGEXP and REPLACE are shared with
// MySQL, and CONFLICT, DO, NOTHING and VACUUM with PostgreSQL; a word that two of the three
// dialects use is written in both lists.
inline constexpr std::array<std::string_view, 9> kCompleteSQLite = {
    "PRAGMA", "GLOB", "REGEXP", "REPLACE", "CONFLICT", "DO", "NOTHING", "VACUUM", "ATTACH",
};

// Functions offered in every dialect, with hints general enough to hold in all of them. A function
// whose result or arguments differ goes into the dialect lists instead, as now does with
// timestamptz for PostgreSQL and datetime for MySQL. The outer braces belong to std::array and the
// inner ones to the plain array inside it.
inline constexpr std::array<BuiltinEntry, 22> kBuiltinsCommon = {{
    BuiltinEntry{"count", "aggregate"},
    BuiltinEntry{"sum", "aggregate"},
    BuiltinEntry{"avg", "aggregate"},
    BuiltinEntry{"min", "aggregate"},
    BuiltinEntry{"max", "aggregate"},
    BuiltinEntry{"coalesce", "first non-NULL argument"},
    BuiltinEntry{"nullif", "NULL when equal"},
    BuiltinEntry{"lower", "text"},
    BuiltinEntry{"upper", "text"},
    BuiltinEntry{"length", "text"},
    BuiltinEntry{"substr", "text"},
    BuiltinEntry{"trim", "text"},
    BuiltinEntry{"replace", "text"},
    BuiltinEntry{"abs", "number"},
    BuiltinEntry{"round", "number"},
    BuiltinEntry{"row_number", "window"},
    BuiltinEntry{"rank", "window"},
    BuiltinEntry{"dense_rank", "window"},
    BuiltinEntry{"lag", "window"},
    BuiltinEntry{"lead", "window"},
    BuiltinEntry{"first_value", "window"},
    BuiltinEntry{"last_value", "window"},
}};

// PostgreSQL's additions to kBuiltinsCommon, with no name repeated from there. Not every entry is
// called with a plain argument list: current_date is written without parentheses and extract takes
// "field FROM source", so code that completes a name cannot simply append "()". The names left and
// right are also the keywords LEFT and RIGHT of kCompleteCommon, and only the letter case tells
// the two kinds of entry apart.
inline constexpr std::array<BuiltinEntry, 42> kBuiltinsPostgres = {{
    BuiltinEntry{"now", "timestamptz"},
    BuiltinEntry{"current_date", "date"},
    BuiltinEntry{"date_trunc", "(field, source)"},
    BuiltinEntry{"date_part", "(field, source)"},
    BuiltinEntry{"extract", "(field FROM source)"},
    BuiltinEntry{"age", "interval"},
    BuiltinEntry{"to_char", "(value, format)"},
    BuiltinEntry{"to_date", "(text, format)"},
    BuiltinEntry{"to_timestamp", "(text, format)"},
    BuiltinEntry{"make_date", "date"},
    BuiltinEntry{"greatest", "largest argument"},
    BuiltinEntry{"least", "smallest argument"},
    BuiltinEntry{"concat", "text"},
    BuiltinEntry{"concat_ws", "text"},
    BuiltinEntry{"string_agg", "aggregate"},
    BuiltinEntry{"array_agg", "aggregate"},
    BuiltinEntry{"json_agg", "aggregate"},
    BuiltinEntry{"jsonb_agg", "aggregate"},
    BuiltinEntry{"jsonb_build_object", "jsonb"},
    BuiltinEntry{"json_build_object", "json"},
    BuiltinEntry{"jsonb_array_elements", "set of jsonb"},
    BuiltinEntry{"jsonb_extract_path_text", "text"},
    BuiltinEntry{"array_length", "(array, dim)"},
    BuiltinEntry{"unnest", "set of elements"},
    BuiltinEntry{"generate_series", "set"},
    BuiltinEntry{"regexp_replace", "text"},
    BuiltinEntry{"regexp_match", "text[]"},
    BuiltinEntry{"split_part", "text"},
    BuiltinEntry{"left", "text"},
    BuiltinEntry{"right", "text"},
    BuiltinEntry{"position", "int"},
    BuiltinEntry{"md5", "text"},
    BuiltinEntry{"gen_random_uuid", "uuid"},
    BuiltinEntry{"floor", "number"},
    BuiltinEntry{"ceil", "number"},
    BuiltinEntry{"random", "double precision"},
    BuiltinEntry{"bool_and", "aggregate"},
    BuiltinEntry{"bool_or", "aggregate"},
    BuiltinEntry{"percentile_cont", "ordered-set aggregate"},
    BuiltinEntry{"pg_size_pretty", "text"},
    BuiltinEntry{"pg_total_relation_size", "bigint"},
    BuiltinEntry{"current_setting", "text"},
}};

// MySQL's additions to kBuiltinsCommon, with no name repeated from there. Names that PostgreSQL's
// list has too, such as concat, greatest, floor and now, are written out again with their own
// hints, so changing a hint in one list leaves the other as it was. Here if is the function with
// three arguments and not the statement of a procedure body.
inline constexpr std::array<BuiltinEntry, 21> kBuiltinsMySQL = {{
    BuiltinEntry{"now", "datetime"},
    BuiltinEntry{"curdate", "date"},
    BuiltinEntry{"date_format", "(date, format)"},
    BuiltinEntry{"date_add", "(date, INTERVAL)"},
    BuiltinEntry{"datediff", "int"},
    BuiltinEntry{"from_unixtime", "datetime"},
    BuiltinEntry{"unix_timestamp", "int"},
    BuiltinEntry{"ifnull", "(expr, alt)"},
    BuiltinEntry{"if", "(cond, then, else)"},
    BuiltinEntry{"concat", "text"},
    BuiltinEntry{"concat_ws", "text"},
    BuiltinEntry{"group_concat", "aggregate"},
    BuiltinEntry{"json_extract", "json"},
    BuiltinEntry{"json_object", "json"},
    BuiltinEntry{"json_arrayagg", "aggregate"},
    BuiltinEntry{"greatest", "largest"},
    BuiltinEntry{"least", "smallest"},
    BuiltinEntry{"floor", "number"},
    BuiltinEntry{"ceil", "number"},
    BuiltinEntry{"uuid", "text"},
    BuiltinEntry{"last_insert_id", "int"},
}};

// SQLite's additions to kBuiltinsCommon, with no name repeated from there. The same name can carry
// another hint than elsewhere: random gives an int here and a double precision in PostgreSQL's
// list, which is why it cannot move to the common one. Dates come back as text, so date, time and
// datetime are described by that and not by a date type.
inline constexpr std::array<BuiltinEntry, 15> kBuiltinsSQLite = {{
    BuiltinEntry{"date", "text"},
    BuiltinEntry{"time", "text"},
    BuiltinEntry{"datetime", "text"},
    BuiltinEntry{"strftime", "(format, time)"},
    BuiltinEntry{"julianday", "real"},
    BuiltinEntry{"ifnull", "(expr, alt)"},
    BuiltinEntry{"iif", "(cond, then, else)"},
    BuiltinEntry{"group_concat", "aggregate"},
    BuiltinEntry{"instr", "int"},
    BuiltinEntry{"printf", "text"},
    BuiltinEntry{"json_extract", "json"},
    BuiltinEntry{"json_object", "json"},
    BuiltinEntry{"typeof", "text"},
    BuiltinEntry{"last_insert_rowid", "int"},
    BuiltinEntry{"random", "int"},
}};

// Built-in functions that only compute or read, in lower case and in
// order: what a read may call when the text is all there is to judge by.
inline constexpr std::array<std::string_view, 255> kHarmlessPostgres = {
    "abs", "acos", "acosd", "age", "array_agg", "array_append", "array_cat", "array_dims",
    "array_length", "array_lower", "array_ndims", "array_position", "array_positions",
    "array_prepend", "array_remove", "array_replace", "array_to_json", "array_to_string",
    "array_upper", "ascii", "asin", "asind", "atan", "atan2", "atand", "avg", "bit_and",
    "bit_length", "bit_or", "bit_xor", "bool_and", "bool_or", "btrim", "cardinality", "cbrt",
    "ceil", "ceiling", "char_length", "character_length", "chr", "clock_timestamp", "coalesce",
    "col_description", "concat", "concat_ws", "corr", "cos", "cosd", "cot", "count", "covar_pop",
    "covar_samp", "cume_dist", "current_database", "current_date", "current_schema",
    "current_schemas", "current_setting", "current_time", "current_timestamp", "date_bin",
    "date_part", "date_trunc", "decode", "degrees", "dense_rank", "div", "encode", "every", "exp",
    "extract", "factorial", "first_value", "floor", "format", "format_type", "gcd",
    "gen_random_uuid", "generate_series", "generate_subscripts", "greatest",
    "has_database_privilege", "has_schema_privilege", "has_table_privilege", "inet_server_addr",
    "inet_server_port", "initcap", "isfinite", "json_agg", "json_array_elements",
    "json_array_elements_text", "json_array_length", "json_build_array", "json_build_object",
    "json_each", "json_each_text", "json_extract_path", "json_extract_path_text", "json_object_agg",
    "json_object_keys", "json_strip_nulls", "json_typeof", "jsonb_agg", "jsonb_array_elements",
    "jsonb_array_elements_text", "jsonb_array_length", "jsonb_build_array", "jsonb_build_object",
    "jsonb_each", "jsonb_each_text", "jsonb_extract_path", "jsonb_extract_path_text",
    "jsonb_insert", "jsonb_object_agg", "jsonb_object_keys", "jsonb_path_exists",
    "jsonb_path_match", "jsonb_path_query", "jsonb_path_query_array", "jsonb_path_query_first",
    "jsonb_pretty", "jsonb_set", "jsonb_strip_nulls", "jsonb_typeof", "justify_days",
    "justify_hours", "justify_interval", "lag", "last_value", "lcm", "lead", "least", "left",
    "length", "ln", "localtime", "localtimestamp", "log", "log10", "lower", "lpad", "ltrim",
    "make_date", "make_interval", "make_time", "make_timestamp", "make_timestamptz", "max", "md5",
    "min", "mod", "mode", "now", "nth_value", "ntile", "nullif", "obj_description", "octet_length",
    "percent_rank", "percentile_cont", "percentile_disc", "pg_backend_pid", "pg_column_size",
    "pg_database_size", "pg_get_constraintdef", "pg_get_expr", "pg_get_functiondef",
    "pg_get_indexdef", "pg_get_userbyid", "pg_get_viewdef", "pg_has_role", "pg_indexes_size",
    "pg_is_in_recovery", "pg_postmaster_start_time", "pg_relation_filenode", "pg_relation_size",
    "pg_size_pretty", "pg_table_size", "pg_total_relation_size", "pg_typeof", "pi", "position",
    "power", "quote_ident", "quote_literal", "quote_nullable", "radians", "random", "rank",
    "regexp_count", "regexp_instr", "regexp_like", "regexp_match", "regexp_matches",
    "regexp_replace", "regexp_split_to_array", "regexp_split_to_table", "regexp_substr",
    "regr_intercept", "regr_slope", "repeat", "replace", "reverse", "right", "round", "row_number",
    "row_to_json", "rpad", "rtrim", "scale", "sha224", "sha256", "sha384", "sha512", "sign", "sin",
    "sind", "split_part", "sqrt", "starts_with", "statement_timestamp", "stddev", "stddev_pop",
    "stddev_samp", "string_agg", "string_to_array", "string_to_table", "strpos", "substr",
    "substring", "sum", "tan", "tand", "timeofday", "to_char", "to_date", "to_hex", "to_json",
    "to_jsonb", "to_number", "to_regclass", "to_regproc", "to_regtype", "to_timestamp",
    "transaction_timestamp", "translate", "trim", "trunc", "unnest", "upper", "var_pop", "var_samp",
    "variance", "version", "width_bucket",
};

// MySQL's counterpart of the list above, in the same lower case and byte order, where digits come
// before an underscore and an underscore before letters: inet6_ntoa, inet_aton, and add_months
// before adddate. The entries are functions, so insert, replace and truncate mean the calls that
// work on a string or a number and not the statements of the same name. What a function does
// decides whether it belongs: is_free_lock and is_used_lock report on a lock and are listed, while
// get_lock, which takes one, is not, and neither are sleep and load_file.
inline constexpr std::array<std::string_view, 281> kHarmlessMySQL = {
    "abs", "acos", "add_months", "adddate", "addtime", "aes_decrypt", "aes_encrypt", "any_value", "ascii",
    "asin", "atan", "atan2", "avg", "bin", "bit_and", "bit_count", "bit_length", "bit_or", "bit_xor", "cast",
    "ceil", "ceiling", "char", "char_length", "character_length", "charset", "chr", "coalesce",
    "coercibility", "collation", "column_check", "column_exists", "column_get", "column_json", "column_list",
    "compress", "concat", "concat_ws", "connection_id", "conv", "convert", "convert_tz", "cos", "cot",
    "count", "crc32", "cume_dist", "curdate", "current_date", "current_role", "current_time",
    "current_timestamp", "current_user", "curtime", "database", "date", "date_add", "date_format",
    "date_sub", "datediff", "day", "dayname", "dayofmonth", "dayofweek", "dayofyear", "degrees",
    "dense_rank", "elt", "exp", "export_set", "extract", "extractvalue", "field", "find_in_set",
    "first_value", "floor", "format", "found_rows", "from_base64", "from_days", "from_unixtime",
    "get_format", "greatest", "group_concat", "hex", "hour", "if", "ifnull", "inet6_aton", "inet6_ntoa",
    "inet_aton", "inet_ntoa", "insert", "instr", "is_free_lock", "is_ipv4", "is_ipv6", "is_used_lock",
    "isnull", "json_array", "json_array_append", "json_array_insert", "json_arrayagg", "json_compact",
    "json_contains", "json_contains_path", "json_depth", "json_detailed", "json_equals", "json_exists",
    "json_extract", "json_insert", "json_keys", "json_length", "json_loose", "json_merge",
    "json_merge_patch", "json_merge_preserve", "json_normalize", "json_object", "json_objectagg",
    "json_overlaps", "json_pretty", "json_query", "json_quote", "json_remove", "json_replace", "json_search",
    "json_set", "json_table", "json_type", "json_unquote", "json_valid", "json_value", "lag", "last_day",
    "last_insert_id", "last_value", "lastval", "lcase", "lead", "least", "left", "length", "lengthb", "ln",
    "localtime", "localtimestamp", "locate", "log", "log10", "log2", "lower", "lpad", "ltrim", "make_set",
    "makedate", "maketime", "max", "md5", "median", "microsecond", "mid", "min", "minute", "mod", "month",
    "monthname", "natural_sort_key", "now", "nth_value", "ntile", "nullif", "nvl", "nvl2", "oct",
    "octet_length", "ord", "percent_rank", "percentile_cont", "percentile_disc", "period_add", "period_diff",
    "pi", "point", "position", "pow", "power", "quarter", "quote", "radians", "rand", "random_bytes", "rank",
    "regexp_instr", "regexp_like", "regexp_replace", "regexp_substr", "repeat", "replace", "reverse",
    "right", "round", "row_count", "row_number", "rownum", "rpad", "rtrim", "schema", "sec_to_time",
    "second", "session_user", "sformat", "sha", "sha1", "sha2", "sign", "sin", "soundex", "space", "sqrt",
    "st_astext", "st_aswkt", "st_contains", "st_distance", "st_geomfromtext", "st_intersects", "st_srid",
    "st_within", "st_x", "st_y", "std", "stddev", "stddev_pop", "stddev_samp", "str_to_date", "strcmp",
    "subdate", "substr", "substring", "substring_index", "subtime", "sum", "sysdate", "system_user", "tan",
    "time", "time_format", "time_to_sec", "timediff", "timestampadd", "timestampdiff", "to_base64",
    "to_char", "to_days", "to_seconds", "trim", "truncate", "ucase", "uncompress", "uncompressed_length",
    "unhex", "unix_timestamp", "updatexml", "upper", "user", "utc_date", "utc_time", "utc_timestamp", "uuid",
    "uuid_short", "var_pop", "var_samp", "variance", "version", "week", "weekday", "weekofyear",
    "weight_string", "year", "yearweek",
};

// PostgreSQL's built-ins that are volatile only because what they read
// changes while a statement runs: a clock, a random source, sizes on disk,
// a sequence's current value, the locks and the write-ahead log's place.
inline constexpr std::array<std::string_view, 28> kVolatileReadsPostgres = {
    "clock_timestamp", "current_query", "currval", "gen_random_uuid", "lastval", "pg_blocking_pids",
    "pg_current_wal_flush_lsn", "pg_current_wal_insert_lsn", "pg_current_wal_lsn", "pg_database_size",
    "pg_get_wal_replay_pause_state", "pg_indexes_size", "pg_last_committed_xact", "pg_last_wal_receive_lsn",
    "pg_last_wal_replay_lsn", "pg_last_xact_replay_timestamp", "pg_lock_status", "pg_prepared_xact",
    "pg_relation_size", "pg_safe_snapshot_blocking_pids", "pg_table_size", "pg_tablespace_size",
    "pg_total_relation_size", "pg_xact_commit_timestamp", "pg_xact_status", "random", "timeofday",
    "txid_status",
};

}  // namespace bexlune::sqltext::words
