#include "sqltext/gate.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "sqltext/classify.h"
#include "sqltext/words.h"

namespace bexlune::sqltext {

namespace {

// Functions that act when a read calls them, in lower case. What they do
// outlives the read's rolled-back transaction, reaches other sessions or
// the server's files, or runs SQL passed to them as text, which nothing
// here can look into, or they hold the session while they wait.
constexpr std::array kActingPostgres = std::to_array<std::string_view>({
    // sessions and the server
    "pg_cancel_backend", "pg_terminate_backend", "pg_reload_conf", "pg_rotate_logfile",
    "pg_log_backend_memory_contexts", "pg_promote", "pg_switch_wal", "pg_switch_xlog", "pg_create_restore_point",
    "pg_backup_start", "pg_backup_stop", "pg_start_backup", "pg_stop_backup", "pg_wal_replay_pause",
    "pg_wal_replay_resume", "pg_xlog_replay_pause", "pg_xlog_replay_resume", "pg_import_system_collations",
    // replication slots and origins
    "pg_create_physical_replication_slot", "pg_create_logical_replication_slot", "pg_drop_replication_slot",
    "pg_copy_physical_replication_slot", "pg_copy_logical_replication_slot", "pg_replication_slot_advance",
    "pg_logical_slot_get_changes", "pg_logical_slot_get_binary_changes", "pg_logical_emit_message",
    "pg_replication_origin_create", "pg_replication_origin_drop", "pg_replication_origin_advance",
    "pg_replication_origin_session_setup", "pg_replication_origin_session_reset",
    "pg_replication_origin_xact_setup", "pg_replication_origin_xact_reset",
    // statistics
    "pg_stat_reset", "pg_stat_reset_shared", "pg_stat_reset_single_table_counters",
    "pg_stat_reset_single_function_counters", "pg_stat_reset_slru", "pg_stat_reset_replication_slot",
    "pg_stat_reset_subscription_stats", "pg_stat_statements_reset",
    // advisory locks
    "pg_advisory_lock", "pg_advisory_lock_shared", "pg_advisory_unlock", "pg_advisory_unlock_shared",
    "pg_advisory_unlock_all", "pg_advisory_xact_lock", "pg_advisory_xact_lock_shared", "pg_try_advisory_lock",
    "pg_try_advisory_lock_shared", "pg_try_advisory_xact_lock", "pg_try_advisory_xact_lock_shared",
    // settings and sequences
    "set_config", "nextval", "setval", "pg_notify",
    // transaction ids, assigned (and used up) even in a read-only transaction
    "txid_current", "pg_current_xact_id",
    // large objects and server files, read or written
    "lo_import", "lo_export", "lo_create", "lo_creat", "lo_unlink", "lo_put", "lo_from_bytea", "lo_truncate",
    "lo_truncate64", "lowrite", "pg_file_write", "pg_file_rename", "pg_file_unlink", "pg_file_sync",
    "pg_read_file", "pg_read_binary_file", "pg_read_file_old", "pg_file_read", "pg_file_length", "pg_stat_file",
    "pg_ls_dir", "pg_ls_logdir", "pg_ls_waldir", "pg_ls_tmpdir", "pg_ls_archive_statusdir",
    "pg_ls_logicalmapdir", "pg_ls_logicalsnapdir", "pg_ls_replslotdir", "pg_logdir_ls", "pg_current_logfile",
    // sleeps that hold the session
    "pg_sleep", "pg_sleep_for", "pg_sleep_until",
    // SQL handed over as text, here or on another connection
    "dblink", "dblink_exec", "dblink_connect", "dblink_connect_u", "dblink_disconnect", "dblink_open",
    "dblink_fetch", "dblink_close", "dblink_send_query", "dblink_get_result", "dblink_cancel_query",
    "query_to_xml", "query_to_xmlschema", "query_to_xml_and_xmlschema", "ts_stat", "ts_rewrite",
    // the rows of tables and views named in a string, views' queries run
    "table_to_xml", "table_to_xml_and_xmlschema", "schema_to_xml", "schema_to_xml_and_xmlschema",
    "database_to_xml", "database_to_xml_and_xmlschema", "cursor_to_xml",
    "pg_background_launch", "postgres_fdw_disconnect", "postgres_fdw_disconnect_all",
});

constexpr std::array kActingMySQL = std::to_array<std::string_view>({
    // user locks, held by the session until released
    "get_lock", "release_lock", "release_all_locks", "service_get_read_locks", "service_get_write_locks",
    "service_release_locks", "version_tokens_lock_shared", "version_tokens_lock_exclusive",
    "version_tokens_unlock",
    // sequences (MariaDB)
    "nextval", "setval",
    // files of the server
    "load_file",
    // waits that hold the session
    "sleep", "benchmark", "master_pos_wait", "master_gtid_wait", "source_pos_wait", "wait_for_executed_gtid_set",
    "wait_until_sql_thread_after_gtids",
    // server state kept by plugins
    "version_tokens_set", "version_tokens_edit", "version_tokens_delete", "keyring_key_generate",
    "keyring_key_store", "keyring_key_remove", "audit_log_filter_set_filter", "audit_log_filter_remove_filter",
    "audit_log_filter_set_user", "audit_log_filter_remove_user", "audit_log_filter_flush",
    // commands of the operating system
    "sys_exec", "sys_eval", "sys_get", "sys_set",
});

constexpr std::array kActingSQLite = std::to_array<std::string_view>({
    "load_extension", "writefile", "edit", "fts3_tokenizer",
    // files of the machine, through the shell's file functions
    "readfile", "fsdir", "zipfile",
});

bool acting(Flavor flavor, std::string_view lowerName) {
  auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), lowerName) != list.end(); };
  switch (flavor) {
    case FlavorPostgres:
      return in(kActingPostgres);
    case FlavorMySQL:
      return in(kActingMySQL);
    case FlavorSQLite:
      return in(kActingSQLite);
  }
  return false;
}

struct Toks {
  std::string_view text;
  std::vector<Token> sig;

  Toks(Flavor flavor, std::string_view t) : text(t), sig(Lex(flavor, t)) {
    std::erase_if(sig, [](const Token& k) { return !Significant(k.kind); });
  }
  size_t size() const { return sig.size(); }
  std::string_view at(size_t i) const { return sig[i].Text(text); }
  bool word(size_t i, std::string_view upperWord) const {
    return i < sig.size() && sig[i].kind == KindWord && EqualFoldASCII(at(i), upperWord);
  }
  bool punct(size_t i, char c) const {
    return i < sig.size() && sig[i].kind == KindPunct && text[static_cast<size_t>(sig[i].start)] == c;
  }
  // Whether tokens i and i + 1 touch, with nothing between them.
  bool touch(size_t i) const { return i + 1 < sig.size() && sig[i].end == sig[i + 1].start; }
};

// The name a quoted identifier holds, its quotes dropped and a doubled
// quote made single; "" for other tokens.
std::string unquotedName(const Toks& t, size_t i) {
  const Token& k = t.sig[i];
  std::string_view s = t.at(i);
  if (k.kind != KindQuotedIdent || k.open || s.size() < 2) return "";
  const char q = s.front();
  std::string out;
  for (size_t j = 1; j + 1 < s.size(); j++) {
    out += s[j];
    if (s[j] == q && q != '[' && j + 2 < s.size() && s[j + 1] == q) j++;
  }
  return out;
}

// The name a word or a quoted identifier stands for, in lower case; ""
// for other tokens.
std::string nameOf(const Toks& t, size_t i) {
  if (t.sig[i].kind == KindWord) return ToLowerASCII(t.at(i));
  return ToLowerASCII(unquotedName(t, i));
}

// The statement's verb, skipping opening parentheses.
std::string verbOf(const Toks& t) {
  size_t i = 0;
  while (t.punct(i, '(')) i++;
  return i < t.size() && t.sig[i].kind == KindWord ? ToLowerASCII(t.at(i)) : "";
}

// Whether a string's end depends on a setting of the server: a backslash
// right before a quote ends the string there or escapes the quote, as
// MySQL's NO_BACKSLASH_ESCAPES or PostgreSQL's standard_conforming_strings
// say. Text the lexer reads as inside the string could then be code.
// PostgreSQL's E'' strings and dollar quotes mean the same either way.
bool settingQuotes(Flavor flavor, std::string_view text) {
  if (flavor == FlavorSQLite) return false;
  for (const Token& k : Lex(flavor, text)) {
    if (k.kind != KindString) continue;
    std::string_view s = k.Text(text);
    size_t q = s.find_first_of("'\"");
    if (q == std::string_view::npos || s[0] == '$' || (flavor == FlavorPostgres && (s[0] == 'E' || s[0] == 'e')))
      continue;
    const std::string pair = std::string("\\") + s[q];
    if (s.find(pair, q + 1) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool HasExecutableComment(Flavor flavor, std::string_view text) {
  if (flavor != FlavorMySQL) return false;
  for (const Token& k : Lex(flavor, text)) {
    if (k.kind != KindComment) continue;
    std::string_view s = k.Text(text);
    if (s.starts_with("/*!") || s.starts_with("/*M!") || s.starts_with("/*m!")) return true;
  }
  return false;
}

std::string ActingCall(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  for (size_t i = 0; i + 1 < t.size(); i++) {
    // PostgreSQL spells a name in escapes as U&"…" (with UESCAPE to pick
    // the escape): a function named so is taken to act.
    if (flavor == FlavorPostgres && t.sig[i].kind == KindQuotedIdent && i >= 2 && t.punct(i - 1, '&') &&
        t.word(i - 2, "U") && t.touch(i - 2) && t.touch(i - 1) && (t.punct(i + 1, '(') || t.word(i + 1, "UESCAPE")))
      return std::string(statement.substr(static_cast<size_t>(t.sig[i - 2].start),
                                          static_cast<size_t>(t.sig[i].end - t.sig[i - 2].start)));
    // MariaDB's sequences: NEXT VALUE FOR s, and s.nextval in Oracle mode.
    if (flavor == FlavorMySQL && t.word(i, "NEXT") && t.word(i + 1, "VALUE") && t.word(i + 2, "FOR"))
      return std::string(t.at(i)) + " " + std::string(t.at(i + 1)) + " " + std::string(t.at(i + 2));
    if (flavor == FlavorMySQL && t.punct(i, '.') && t.word(i + 1, "NEXTVAL")) return std::string(t.at(i + 1));
    if (!t.punct(i + 1, '(')) continue;
    if (std::string name = nameOf(t, i); !name.empty() && acting(flavor, name)) return std::string(t.at(i));
  }
  return "";
}

bool ReadsOnly(Flavor flavor, std::string_view script) {
  if (ClassifyScript(flavor, script) != ClassRead) return false;
  // Calls are found the same way in a statement or a whole script.
  return !HasExecutableComment(flavor, script) && !settingQuotes(flavor, script) && ActingCall(flavor, script).empty();
}

bool Opaque(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  const std::string verb = verbOf(t);
  if (verb == "do" || verb == "call" || verb == "execute") return true;
  // EXPLAIN ANALYZE EXECUTE p runs what p holds, and so does PostgreSQL's
  // CREATE TABLE … AS EXECUTE p.
  for (size_t i = 0; i < t.size(); i++) {
    if (!t.word(i, "EXECUTE")) continue;
    if (verb == "explain" || (verb == "create" && i > 0 && t.word(i - 1, "AS"))) return true;
  }
  return false;
}

namespace {

// Depth of parentheses of every significant token: "(" and ")" count as
// outside what they enclose.
std::vector<int> depths(const Toks& t) {
  std::vector<int> depth(t.size());
  int d = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (t.punct(i, ')')) d--;
    depth[i] = d;
    if (t.punct(i, '(')) d++;
  }
  return depth;
}

// Whether the statement can hold an UPDATE or DELETE of its own: the
// statements themselves, WITH, and EXPLAIN ANALYZE (MariaDB: ANALYZE).
bool mayChangeRows(const Toks& t) {
  const std::string verb = verbOf(t);
  return verb == "update" || verb == "delete" || verb == "with" || verb == "explain" || verb == "analyze";
}

constexpr size_t npos = static_cast<size_t>(-1);

// For each UPDATE and DELETE of the statement, the index of its own WHERE
// (at its depth of parentheses), or npos when it has none.
std::vector<size_t> ownWheres(const Toks& t, const std::vector<int>& depth) {
  std::vector<size_t> out;
  for (size_t i = 0; i < t.size(); i++) {
    if (!t.word(i, "UPDATE") && !t.word(i, "DELETE")) continue;
    // FOR UPDATE, FOR NO KEY UPDATE, ON DUPLICATE KEY UPDATE, ON CONFLICT
    // DO UPDATE and MERGE's THEN UPDATE are no statement of their own.
    if (i > 0 && (t.word(i - 1, "FOR") || t.word(i - 1, "KEY") || t.word(i - 1, "DO") || t.word(i - 1, "THEN") ||
                  t.word(i - 1, "ON")))
      continue;
    size_t where = npos;
    for (size_t j = i + 1; j < t.size() && depth[j] >= depth[i]; j++)
      if (depth[j] == depth[i] && t.word(j, "WHERE")) {
        where = j;
        break;
      }
    out.push_back(where);
  }
  return out;
}

// Words of a condition that name no column: literals, operators spelt as
// words, and the session's values that SQL spells without parentheses.
constexpr std::array kRowless = std::to_array<std::string_view>({
    "TRUE", "FALSE", "NULL", "UNKNOWN", "NOT", "IS", "AND", "OR", "XOR", "BETWEEN", "SYMMETRIC", "IN", "LIKE",
    "ILIKE", "SIMILAR", "TO", "ESCAPE", "REGEXP", "RLIKE", "GLOB", "MATCH", "DISTINCT", "FROM", "CASE", "WHEN",
    "THEN", "ELSE", "END", "ANY", "ALL", "SOME", "ARRAY", "DIV", "MOD", "BINARY", "CURRENT_DATE", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP", "CURRENT_USER", "CURRENT_ROLE", "SESSION_USER", "USER",
    "CURRENT_CATALOG", "CURRENT_SCHEMA",
});

// Whether the tokens [a, b) of a condition name no column, so that the
// condition holds for every row or for none: every word is one of the
// words above, a function's name, a type (after "::" or AS) or the type of
// a literal (DATE '…'), and no quoted name appears.
bool rowless(const Toks& t, size_t a, size_t b) {
  for (size_t i = a; i < b; i++) {
    const Kind k = t.sig[i].kind;
    if (k == KindQuotedIdent) return false;
    if (k != KindWord) continue;
    if (t.punct(i + 1, '(') || (i + 1 < b && t.sig[i + 1].kind == KindString)) continue;
    if (i > a && (t.word(i - 1, "AS") || t.at(i - 1) == "::")) continue;
    const std::string up = ToUpperASCII(t.at(i));
    if (std::find(kRowless.begin(), kRowless.end(), up) == kRowless.end()) return false;
  }
  return true;
}

// Whether a condition, tokens [a, b) at depth d, reaches every row: one of
// its branches joined by OR (MySQL also spells it ||) names no column,
// looking into parentheses that enclose a whole branch.
bool reachesAll(Flavor flavor, const Toks& t, const std::vector<int>& depth, size_t a, size_t b, int d) {
  while (a + 1 < b && t.punct(a, '(') && t.punct(b - 1, ')') && depth[b - 1] == d) {
    bool whole = true;
    for (size_t i = a + 1; i + 1 < b; i++)
      if (depth[i] <= d) whole = false;
    if (!whole) break;
    a++, b--, d++;
  }
  if (a >= b) return false;
  if (rowless(t, a, b)) return true;
  std::vector<std::pair<size_t, size_t>> branches;
  size_t from = a;
  for (size_t i = a; i < b; i++) {
    if (depth[i] != d) continue;
    if (t.word(i, "OR")) {
      branches.emplace_back(from, i);
      from = i + 1;
    } else if (flavor == FlavorMySQL && i + 1 < b && t.punct(i, '|') && t.punct(i + 1, '|')) {
      branches.emplace_back(from, i);
      from = i + 2;
      i++;
    }
  }
  if (branches.empty()) return false;
  branches.emplace_back(from, b);
  return std::any_of(branches.begin(), branches.end(),
                     [&](const auto& r) { return reachesAll(flavor, t, depth, r.first, r.second, d); });
}

}  // namespace

bool EveryRow(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  if (!mayChangeRows(t)) return false;
  const std::vector<size_t> wheres = ownWheres(t, depths(t));
  return std::find(wheres.begin(), wheres.end(), npos) != wheres.end();
}

bool ConstantWhere(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  if (!mayChangeRows(t)) return false;
  const std::vector<int> depth = depths(t);
  for (size_t w : ownWheres(t, depth)) {
    if (w == npos) continue;
    // The condition ends where its parentheses close or a clause of the
    // statement begins.
    size_t end = w + 1;
    for (; end < t.size() && depth[end] >= depth[w]; end++) {
      if (depth[end] != depth[w]) continue;
      if (t.punct(end, ';') || t.word(end, "RETURNING") || t.word(end, "ORDER") || t.word(end, "LIMIT") ||
          t.word(end, "OFFSET") || t.word(end, "GROUP") || t.word(end, "UNION") || t.word(end, "EXCEPT") ||
          t.word(end, "INTERSECT"))
        break;
    }
    if (reachesAll(flavor, t, depth, w + 1, end, depth[w])) return true;
  }
  return false;
}

bool Grants(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  const std::string verb = verbOf(t);
  if (verb == "grant" || verb == "revoke") return true;
  // Accounts and roles: CREATE, ALTER, RENAME or DROP of a USER or ROLE,
  // and ALTER DEFAULT PRIVILEGES.
  if (verb == "create" || verb == "alter" || verb == "rename" || verb == "drop") {
    for (size_t i = 1; i < t.size() && i < 6; i++) {
      if (t.word(i, "USER") || t.word(i, "ROLE") || t.word(i, "GROUP")) return true;
      if (verb == "alter" && t.word(i, "DEFAULT") && t.word(i + 1, "PRIVILEGES")) return true;
      if (!t.word(i, "OR") && !t.word(i, "REPLACE") && !t.word(i, "IF") && !t.word(i, "NOT") &&
          !t.word(i, "EXISTS"))
        break;
    }
  }
  // SET PASSWORD, SET ROLE, SET [SESSION] AUTHORIZATION, SET DEFAULT ROLE.
  if (verb == "set") {
    for (size_t i = 1; i < t.size() && i < 4; i++)
      if (t.word(i, "PASSWORD") || t.word(i, "ROLE") || t.word(i, "AUTHORIZATION")) return true;
  }
  return false;
}

bool CreatesTrigger(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  if (verbOf(t) != "create") return false;
  // The kind of what is created comes after words such as OR REPLACE,
  // TEMP, CONSTRAINT or MySQL's DEFINER = user.
  constexpr std::array kKinds = std::to_array<std::string_view>({
      "TABLE", "VIEW", "INDEX", "FUNCTION", "PROCEDURE", "SCHEMA", "DATABASE", "SEQUENCE", "TYPE", "DOMAIN",
      "EXTENSION", "USER", "ROLE", "SERVER", "POLICY", "PUBLICATION", "SUBSCRIPTION", "COLLATION", "AGGREGATE",
      "OPERATOR", "CAST", "PACKAGE", "TABLESPACE", "STATISTICS", "MATERIALIZED", "FOREIGN", "VIRTUAL",
  });
  for (size_t i = 1; i < t.size() && i < 16; i++) {
    if (t.word(i, "TRIGGER") || t.word(i, "EVENT") || t.word(i, "RULE")) return true;
    if (t.sig[i].kind == KindWord &&
        std::find(kKinds.begin(), kKinds.end(), ToUpperASCII(t.at(i))) != kKinds.end())
      return false;
  }
  return false;
}

bool Renames(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  const std::string verb = verbOf(t);
  if (verb == "rename") return true;
  if (verb != "alter") return false;
  const std::vector<int> depth = depths(t);
  for (size_t i = 1; i < t.size(); i++) {
    if (depth[i] != 0) continue;
    if (t.word(i, "RENAME")) return true;
    // MySQL's CHANGE [COLUMN] old new gives a column a new name.
    if (flavor == FlavorMySQL && t.word(i, "CHANGE")) return true;
  }
  return false;
}

bool HostFiles(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  const std::string verb = verbOf(t);
  switch (flavor) {
    case FlavorPostgres:
      // COPY … TO or FROM PROGRAM, or a file of the server named by a string.
      if (verb != "copy") return false;
      for (size_t i = 1; i + 1 < t.size(); i++)
        if ((t.word(i, "TO") || t.word(i, "FROM")) && (t.word(i + 1, "PROGRAM") || t.sig[i + 1].kind == KindString))
          return true;
      return false;
    case FlavorMySQL:
      if (verb == "load") return true;  // LOAD DATA, LOAD XML, LOAD INDEX
      for (size_t i = 1; i + 1 < t.size(); i++)
        if (t.word(i, "INTO") && (t.word(i + 1, "OUTFILE") || t.word(i + 1, "DUMPFILE"))) return true;
      return false;
    case FlavorSQLite:
      if (verb == "attach") return true;
      return verb == "vacuum" && std::any_of(t.sig.begin(), t.sig.end(), [&](const Token& k) {
               return k.kind == KindWord && EqualFoldASCII(k.Text(t.text), "INTO");
             });
  }
  return false;
}


// ---- The read test with the catalog ----

namespace {

template <size_t N>
bool inList(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::binary_search(list.begin(), list.end(), w);
}

// A built-in the flavour's text alone may let a read call.
bool harmless(Flavor flavor, std::string_view lowerName) {
  switch (flavor) {
    case FlavorPostgres:
      return inList(words::kHarmlessPostgres, lowerName);
    case FlavorMySQL:
      return inList(words::kHarmlessMySQL, lowerName);
    case FlavorSQLite:
      return !acting(flavor, lowerName);
  }
  return false;
}

// Words that stand before "(" without calling a function of that name:
// clauses, operators, SQL's own forms (CAST, EXTRACT, …) and types with a
// length or precision.
constexpr std::array kNotCalls = std::to_array<std::string_view>({
    "ALL", "AND", "ANY", "ARRAY", "AS", "BETWEEN", "BIT", "BY", "CASE", "CAST", "CHAR", "CHARACTER", "COALESCE",
    "CONVERT", "CUBE", "DECIMAL", "DEFAULT", "DISTINCT", "ELSE", "EXCEPT", "EXISTS", "EXTRACT", "FILTER", "FLOAT",
    "FROM", "GREATEST", "GROUPING", "GROUPS", "HAVING", "IN", "INTERSECT", "INTERVAL", "IS", "JOIN", "LATERAL",
    "LEAST", "LIKE", "LIMIT", "MATERIALIZED", "NOT", "NULLIF", "NUMERIC", "OFFSET", "ON", "OR", "OVER", "OVERLAY",
    "POSITION", "RANGE", "RECURSIVE", "ROLLUP", "ROW", "ROWS", "SELECT", "SETS", "SOME", "SUBSTRING", "THEN",
    "TIME", "TIMESTAMP", "TRIM", "UNION", "USING", "VALUES", "VARCHAR", "VARYING", "WHEN", "WHERE", "WITH",
    "WITHIN", "XOR", "RETURNING", "ORDER", "PARTITION", "WINDOW", "TABLESAMPLE", "REPEATABLE", "ESCAPE",
    "AGAINST", "MATCH", "COLUMNS", "NESTED", "PATH", "ORDINALITY",
});

// PostgreSQL's words of that kind: only those no function of a user can
// be called by without its schema (reserved words, SQL's own forms and
// types). Any other word before "(" is asked of the catalog, where a name
// no function has calls nothing.
constexpr std::array kNotCallsPostgres = std::to_array<std::string_view>({
    "ALL", "AND", "ANY", "ARRAY", "AS", "BETWEEN", "BIT", "BY", "CASE", "CAST", "CHAR", "CHARACTER", "COALESCE",
    "DECIMAL", "DISTINCT", "ELSE", "EXCEPT", "EXISTS", "EXTRACT", "FLOAT", "FROM", "GREATEST", "HAVING", "IN",
    "INTERSECT", "INTERVAL", "IS", "JOIN", "LATERAL", "LEAST", "LIKE", "LIMIT", "NOT", "NULLIF", "NUMERIC", "OFFSET",
    "ON", "OR", "ORDER", "OVERLAY", "POSITION", "ROW", "SELECT", "SOME", "SUBSTRING", "THEN", "TIME", "TIMESTAMP",
    "TRIM", "UNION", "USING", "VALUES", "VARCHAR", "VARYING", "WHEN", "WHERE", "WITH", "WINDOW", "RETURNING",
});

// Words before "(" in statements that make or change objects, which no
// read holds: column and option lists.
constexpr std::array kNotCallsWrite = std::to_array<std::string_view>({
    "OPTIONS", "KEY", "UNIQUE", "CHECK", "PRIMARY", "INCLUDE", "REFERENCES", "GENERATED", "STORED", "DEFAULT",
    "PARTITION", "FOREIGN", "INDEX",
});

// Types that take a length, a precision or a list of values: in a column's
// definition they stand before "(" without calling anything.
constexpr std::array kColumnTypes = std::to_array<std::string_view>({
    "BIGINT", "BINARY", "BIT", "BLOB", "CHAR", "DATETIME", "DECIMAL", "DOUBLE", "ENUM", "FLOAT", "INT", "INTEGER",
    "INTERVAL", "MEDIUMINT", "NCHAR", "NUMERIC", "NVARCHAR", "REAL", "SET", "SMALLINT", "TEXT", "TIME", "TIMESTAMP",
    "TIMESTAMPTZ", "TIMETZ", "TINYINT", "VARBINARY", "VARCHAR", "YEAR",
});

// Whether the statement is CREATE [UNIQUE] INDEX.
bool createsIndex(const Toks& t) {
  if (!t.word(0, "CREATE")) return false;
  for (size_t i = 1; i < t.size() && i < 4; i++)
    if (t.word(i, "INDEX")) return true;
  return false;
}

// Whether the statement is CREATE or ALTER TABLE, where columns are defined.
bool definesTable(const Toks& t) {
  if (!t.word(0, "CREATE") && !t.word(0, "ALTER")) return false;
  for (size_t i = 1; i < t.size() && i < 6; i++)
    if (t.word(i, "TABLE")) return true;
  return false;
}

// The name a word or quoted identifier stands for, as the engine reads
// it: PostgreSQL folds a bare word to lower case; quotes keep the case.
std::string exactName(Flavor flavor, const Toks& t, size_t i) {
  std::string_view s = t.at(i);
  if (t.sig[i].kind == KindWord) return flavor == FlavorPostgres ? ToLowerASCII(s) : std::string(s);
  return unquotedName(t, i);
}

bool isName(const Toks& t, size_t i) {
  return i < t.size() && (t.sig[i].kind == KindWord || (t.sig[i].kind == KindQuotedIdent && !t.sig[i].open));
}

// The index of the ")" that closes the "(" at i, or npos.
size_t closing(const Toks& t, size_t i) {
  int d = 0;
  for (size_t j = i; j < t.size(); j++) {
    if (t.punct(j, '(')) d++;
    if (t.punct(j, ')') && --d == 0) return j;
  }
  return npos;
}

struct Call {
  QualName name;
  std::string written;
  std::string lower;  // the bare name in lower case
};

// Whether the name at i, followed by "(", calls a function. For a write,
// a name after INTO, TABLE and the like is a table and its columns.
bool callAt(Flavor flavor, const Toks& t, size_t i, bool write) {
  if (!isName(t, i) || !t.punct(i + 1, '(')) return false;
  const bool qualified = i > 0 && t.punct(i - 1, '.');
  if (t.sig[i].kind == KindWord && !qualified) {
    const std::string up = ToUpperASCII(t.at(i));
    auto in = [&](const auto& words) { return std::find(words.begin(), words.end(), up) != words.end(); };
    if (flavor == FlavorPostgres ? in(kNotCallsPostgres) : in(kNotCalls)) return false;
    if (write && in(kNotCallsWrite)) return false;
  }
  // Where the name begins: at its schema when it has one.
  const size_t j = qualified && i >= 2 && isName(t, i - 2) ? i - 2 : i;
  if (j > 0 && (t.word(j - 1, "AS") || t.at(j - 1) == "::")) return false;  // an alias's columns, a type
  // A common table expression: WITH name (columns) AS (…).
  if (j > 0 && (t.word(j - 1, "WITH") || t.word(j - 1, "RECURSIVE") || t.punct(j - 1, ','))) {
    size_t c = closing(t, i + 1);
    if (c != npos && t.word(c + 1, "AS") &&
        (t.punct(c + 2, '(') || t.word(c + 2, "MATERIALIZED") || t.word(c + 2, "NOT")))
      return false;
  }
  if (write && j > 0) {
    for (std::string_view w :
         {"INTO", "TABLE", "REFERENCES", "INDEX", "KEY", "EXISTS", "VIEW", "UPDATE", "FUNCTION", "PROCEDURE"})
      if (t.word(j - 1, w)) return false;
    // CREATE INDEX … ON t (…): the table and its columns.
    if (t.word(j - 1, "ON") && createsIndex(t)) return false;
    // INSERT … ON CONFLICT (columns).
    if (!qualified && t.word(i, "CONFLICT") && t.word(i - 1, "ON")) return false;
    // A column's type with a length, precision or values, right after the
    // column's name in CREATE or ALTER TABLE.
    if (!qualified && t.sig[i].kind == KindWord && j > 0 && isName(t, j - 1) && definesTable(t) &&
        !(t.sig[j - 1].kind == KindWord && IsReserved(ToUpperASCII(t.at(j - 1))))) {
      const std::string up = ToUpperASCII(t.at(i));
      if (std::find(kColumnTypes.begin(), kColumnTypes.end(), up) != kColumnTypes.end()) return false;
    }
  }
  return true;
}

Call callOf(Flavor flavor, const Toks& t, size_t i) {
  Call c;
  c.name.name = exactName(flavor, t, i);
  c.written = std::string(t.at(i));
  if (i >= 2 && t.punct(i - 1, '.') && isName(t, i - 2)) {
    c.name.schema = exactName(flavor, t, i - 2);
    c.written = std::string(t.at(i - 2)) + "." + c.written;
  }
  c.lower = ToLowerASCII(c.name.name);
  return c;
}

struct Names {
  std::vector<Call> calls;
  std::vector<QualName> relations;
  std::vector<std::string> opRuns;  // runs of operator characters
  bool casts = false;
  bool operatorByName = false;
};

void addRelation(std::vector<QualName>& out, QualName n) {
  if (n.name.empty()) return;
  if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
}

Names namesOf(Flavor flavor, const Toks& t) {
  Names out;
  std::string run;
  auto endRun = [&] {
    if (!run.empty()) out.opRuns.push_back(std::exchange(run, ""));
  };
  for (size_t i = 0; i < t.size(); i++) {
    const Token& k = t.sig[i];
    if (k.kind == KindPunct) {
      std::string_view p = t.at(i);
      if (p == "::") out.casts = true;
      if (p == "(" || p == ")" || p == "," || p == ";" || p == "." || p == "[" || p == "]" || p == "::") {
        endRun();
      } else {
        if (!run.empty() && i > 0 && !t.touch(i - 1)) endRun();
        run += p;
      }
      continue;
    }
    endRun();
    if (!isName(t, i)) continue;
    if (k.kind == KindWord && t.word(i, "CAST") && t.punct(i + 1, '(')) out.casts = true;
    if (flavor == FlavorPostgres && t.word(i, "OPERATOR") && t.punct(i + 1, '(')) out.operatorByName = true;
    if (callAt(flavor, t, i, false)) {
      Call c = callOf(flavor, t, i);
      bool seen = std::any_of(out.calls.begin(), out.calls.end(), [&](const Call& o) { return o.name == c.name; });
      if (!seen) out.calls.push_back(std::move(c));
      continue;
    }
    if (k.kind == KindWord && IsReserved(ToUpperASCII(t.at(i)))) continue;
    const std::string n = exactName(flavor, t, i);
    addRelation(out.relations, QualName{"", n});
    if (t.punct(i + 1, '.') && isName(t, i + 2) && !t.punct(i + 3, '('))
      addRelation(out.relations, QualName{n, exactName(flavor, t, i + 2)});
    // PostgreSQL reads t.f as f(t) when t has no column f.
    if (flavor == FlavorPostgres && i > 0 && t.punct(i - 1, '.') && !t.punct(i + 1, '(')) {
      Call c{QualName{"", n}, std::string(t.at(i)), ToLowerASCII(n)};
      bool seen = std::any_of(out.calls.begin(), out.calls.end(), [&](const Call& o) { return o.name == c.name; });
      if (!seen) out.calls.push_back(std::move(c));
    }
  }
  endRun();
  return out;
}

// "it calls …" made into what follows "a view that".
std::string after(std::string_view why) {
  return std::string(why.starts_with("it ") ? why.substr(3) : why);
}

// The SQL text a function's body stands for, as a script of reads to
// test: PostgreSQL's BEGIN ATOMIC … END and RETURN expr, MySQL's RETURN
// expr; nullopt for a body the test cannot read (MySQL's BEGIN … END).
std::optional<std::string> bodyScript(Flavor flavor, std::string_view body) {
  Toks t(flavor, body);
  if (t.size() == 0) return std::nullopt;  // a body the catalog does not show
  auto from = [&](size_t i) { return std::string(body.substr(static_cast<size_t>(t.sig[i].start))); };
  if (t.word(0, "RETURN")) return t.size() > 1 ? std::optional("SELECT " + from(1)) : std::nullopt;
  if (flavor == FlavorPostgres && t.word(0, "BEGIN") && t.word(1, "ATOMIC") && t.word(t.size() - 1, "END")) {
    if (t.size() == 3) return std::string();
    const size_t a = static_cast<size_t>(t.sig[2].start);
    const size_t b = static_cast<size_t>(t.sig[t.size() - 1].start);
    return std::string(body.substr(a, b - a));
  }
  if (flavor == FlavorMySQL) return std::nullopt;
  return std::string(body);
}

constexpr int kReadDepth = 6;

ReadVerdict no(std::string why) { return ReadVerdict{false, std::move(why)}; }

ReadVerdict checkRead(Flavor flavor, std::string_view script, ReadCatalog* catalog, int depth);

// Whether one function of the catalog may be called by a read.
std::optional<std::string> functionRefused(Flavor flavor, const FunctionFact& f, const Call& c, ReadCatalog* catalog,
                                           int depth) {
  const std::string unknown =
      "it calls " + c.written + ", which the database does not show to be free of side effects";
  if (f.builtin) {
    if (f.volatility != 'v') return std::nullopt;
    if (flavor == FlavorPostgres && inList(words::kVolatileReadsPostgres, c.lower)) return std::nullopt;
    return unknown;
  }
  if (!f.plain || f.volatility == 'v' || !f.sql) return unknown;
  if (!TrimSpace(f.defaults).empty()) {
    ReadVerdict d = checkRead(flavor, "SELECT " + f.defaults, catalog, depth + 1);
    if (!d.read) return "it calls " + c.written + ", whose argument's default " + after(d.why);
  }
  if (!TrimSpace(f.checks).empty()) {
    ReadVerdict d = checkRead(flavor, "SELECT " + f.checks, catalog, depth + 1);
    if (!d.read) return "it calls " + c.written + ", whose argument's type checks with what " + after(d.why);
  }
  auto body = bodyScript(flavor, f.body);
  if (!body) return unknown;
  ReadVerdict v = checkRead(flavor, *body, catalog, depth + 1);
  if (!v.read) return "it calls " + c.written + ", which " + after(v.why);
  return std::nullopt;
}

ReadVerdict checkStatement(Flavor flavor, std::string_view st, ReadCatalog* catalog, int depth) {
  if (Classify(flavor, st) == ClassEmpty) return ReadVerdict{true, ""};
  if (Classify(flavor, st) != ClassRead) return no("it is no read");
  if (HasExecutableComment(flavor, st)) return no("it hides code in an executable comment");
  if (settingQuotes(flavor, st)) return no("where one of its strings ends depends on a setting of the server");
  if (std::string a = ActingCall(flavor, st); !a.empty())
    return no("it calls " + a + ", which acts on the server, its files or its sessions");
  Toks t(flavor, st);
  Names names = namesOf(flavor, t);
  if (names.operatorByName) return no("it names an operator whose function the text cannot show");

  // Functions.
  std::vector<Call> ask;
  for (const Call& c : names.calls) {
    if (flavor == FlavorSQLite) continue;  // no functions of users there; the acting ones were refused
    const bool bare = c.name.schema.empty();
    if (!catalog) {
      if (bare && harmless(flavor, c.lower)) continue;
      return no("it calls " + c.written + ", which the text alone does not show to be free of side effects");
    }
    // MySQL's built-ins cannot be replaced: a bare name of one is the
    // built-in. PostgreSQL resolves every name by the session's search.
    if (flavor == FlavorMySQL && bare && harmless(flavor, c.lower)) continue;
    ask.push_back(c);
  }
  if (!ask.empty()) {
    std::vector<QualName> q;
    for (const Call& c : ask) q.push_back(c.name);
    auto facts = catalog->Functions(q);
    if (!facts) return no("the database's catalog could not be read: " + facts.error().Message());
    for (size_t i = 0; i < ask.size(); i++) {
      const auto& fs = i < facts->size() ? (*facts)[i] : std::vector<FunctionFact>{};
      // In PostgreSQL a name no function has calls nothing (the statement
      // fails); MySQL may still have a loadable function or a built-in
      // the lists do not know.
      if (fs.empty() && flavor == FlavorMySQL)
        return no("it calls " + ask[i].written + ", which the database does not show to be free of side effects");
      for (const FunctionFact& f : fs)
        if (auto why = functionRefused(flavor, f, ask[i], catalog, depth)) return no(*why);
    }
  }

  // Relations that may be views.
  if (!names.relations.empty()) {
    if (!catalog) {
      // The first name that is no known word: it may be a view.
      return no("it reads " + names.relations.front().name + ", which may be a view the text cannot show");
    }
    auto facts = catalog->Relations(names.relations);
    if (!facts) return no("the database's catalog could not be read: " + facts.error().Message());
    for (size_t i = 0; i < names.relations.size() && i < facts->size(); i++) {
      const auto& f = (*facts)[i];
      if (!f) continue;
      const QualName& n = names.relations[i];
      const std::string written = n.schema.empty() ? n.name : n.schema + "." + n.name;
      if (f->kind == RelationFact::Foreign) return no("it reads " + written + ", a foreign table whose server the text cannot show");
      const std::string what = f->kind == RelationFact::View ? ", a view that " : ", whose row security policies ";
      if (f->volatileDeps) return no("it reads " + written + what + "call a volatile function");
      if (f->kind == RelationFact::View && TrimSpace(f->body).empty())
        return no("it reads " + written + ", a view whose query the database does not show");
      ReadVerdict v = checkRead(flavor, f->body, catalog, depth + 1);
      if (!v.read) return no("it reads " + written + what + after(v.why));
    }
  }

  // Operators and casts of users.
  if (catalog && flavor == FlavorPostgres) {
    auto h = catalog->Hazards();
    if (!h) return no("the database's catalog could not be read: " + h.error().Message());
    for (const std::string& run : names.opRuns)
      for (const std::string& op : h->operators)
        if (run.find(op) != std::string::npos)
          return no("it uses the operator " + op + ", whose function the database does not show to be free of side effects");
    bool castsThroughUsers = h->implicitCasts || (h->casts && names.casts);
    // A domain's check runs on a cast to that domain, which the statement names.
    for (size_t i = 0; names.casts && !castsThroughUsers && i < names.relations.size(); i++)
      castsThroughUsers = std::find(h->domains.begin(), h->domains.end(), names.relations[i].name) != h->domains.end();
    if (castsThroughUsers)
      return no("it may cast a value through a user's function, which the database does not show to be free of side effects");
  }
  return ReadVerdict{true, ""};
}

ReadVerdict checkRead(Flavor flavor, std::string_view script, ReadCatalog* catalog, int depth) {
  if (depth > kReadDepth) return no("it reaches too deep through views and functions to be checked");
  for (const Statement& s : Split(flavor, script)) {
    std::string_view st = script.substr(static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start));
    ReadVerdict v = checkStatement(flavor, st, catalog, depth);
    if (!v.read) return v;
  }
  return ReadVerdict{true, ""};
}

}  // namespace

ReadVerdict CheckRead(Flavor flavor, std::string_view script, ReadCatalog* catalog) {
  if (ClassifyScript(flavor, script) != ClassRead) return no("it is no read");
  return checkRead(flavor, script, catalog, 0);
}

std::string UnknownCall(Flavor flavor, std::string_view statement) {
  if (flavor == FlavorSQLite) return "";
  Toks t(flavor, statement);
  for (size_t i = 0; i < t.size(); i++) {
    if (!callAt(flavor, t, i, true)) continue;
    Call c = callOf(flavor, t, i);
    if (!c.name.schema.empty() || !harmless(flavor, c.lower)) return c.written;
  }
  return "";
}

namespace {

// The kind of object a CREATE, ALTER, DROP or COMMENT names, after the
// words that may come first (OR REPLACE, IF NOT EXISTS, DEFINER = u,
// TEMPORARY, …), upper-cased; "" when none is found.
std::string kindOf(const Toks& t) {
  constexpr std::array kKinds = std::to_array<std::string_view>({
      "ACCESS", "AGGREGATE", "CAST", "COLLATION", "CONVERSION", "DATABASE", "DOMAIN", "EVENT", "EXTENSION",
      "FOREIGN", "FUNCTION", "GROUP", "INDEX", "INSTANCE", "LANGUAGE", "LOGFILE", "MATERIALIZED", "OPERATOR",
      "PACKAGE", "POLICY", "PROCEDURE", "PUBLICATION", "RESOURCE", "ROLE", "ROUTINE", "RULE", "SCHEMA", "SEQUENCE",
      "SERVER", "STATISTICS", "SUBSCRIPTION", "SYSTEM", "TABLE", "TABLESPACE", "TEXT", "TRANSFORM", "TRIGGER",
      "TYPE", "USER", "VIEW", "SPATIAL", "PROCEDURAL", "DEFAULT", "LARGE", "COLUMN", "CONSTRAINT",
  });
  for (size_t i = 1; i < t.size() && i < 16; i++) {
    if (t.sig[i].kind != KindWord) continue;
    std::string w = ToUpperASCII(t.at(i));
    if (w == "ON" && i == 1) continue;  // COMMENT ON
    if (std::find(kKinds.begin(), kKinds.end(), w) != kKinds.end()) {
      if (w == "USER" && t.word(i + 1, "MAPPING")) return "USER MAPPING";
      if (w == "FOREIGN" && t.word(i + 1, "DATA")) return "FOREIGN DATA WRAPPER";
      if (w == "FOREIGN" && t.word(i + 1, "TABLE")) return "FOREIGN TABLE";
      return w;
    }
  }
  return "";
}

}  // namespace

bool ChangesSession(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  const std::string verb = verbOf(t);
  constexpr std::array kVerbs = std::to_array<std::string_view>({
      "set", "reset", "discard", "use", "kill", "listen", "unlisten", "notify", "prepare", "deallocate", "lock",
      "unlock", "begin", "start", "commit", "rollback", "savepoint", "release", "end", "abort", "xa", "handler",
      "declare", "fetch", "close", "move", "pragma", "detach", "load",
  });
  if (std::find(kVerbs.begin(), kVerbs.end(), verb) != kVerbs.end()) return true;
  // MySQL's SELECT @v := …, which sets a variable of the session.
  for (size_t i = 1; i + 1 < t.size(); i++)
    if (flavor == FlavorMySQL && t.punct(i, ':') && t.touch(i) && t.punct(i + 1, '=') &&
        t.sig[i - 1].kind == KindParam)
      return true;
  return false;
}

bool ChangesServer(Flavor flavor, std::string_view statement) {
  Toks t(flavor, statement);
  const std::string verb = verbOf(t);
  if (verb == "set") {
    for (size_t i = 1; i < t.size(); i++) {
      if (t.word(i, "GLOBAL") || t.word(i, "PERSIST") || t.word(i, "PERSIST_ONLY")) return true;
      if (t.sig[i].kind == KindParam) {
        std::string p = ToUpperASCII(t.at(i));
        if (p.starts_with("@@GLOBAL") || p.starts_with("@@PERSIST")) return true;
      }
    }
    return false;
  }
  constexpr std::array kVerbs = std::to_array<std::string_view>({
      "comment", "security", "import", "flush", "purge", "install", "uninstall", "shutdown", "checkpoint", "vacuum",
      "cluster", "reindex", "optimize", "repair", "cache", "binlog", "change", "restart",
  });
  if (std::find(kVerbs.begin(), kVerbs.end(), verb) != kVerbs.end()) return true;
  // MySQL's replication and RESET of the server's state (PostgreSQL's
  // RESET is a setting of the session).
  if ((verb == "start" || verb == "stop") &&
      (t.word(1, "SLAVE") || t.word(1, "REPLICA") || t.word(1, "ALL") || t.word(1, "GROUP_REPLICATION")))
    return true;
  if (verb == "reset" && flavor == FlavorMySQL) return true;
  if (verb != "create" && verb != "alter" && verb != "drop") return false;
  const std::string kind = kindOf(t);
  constexpr std::array kServer = std::to_array<std::string_view>({
      "ACCESS", "AGGREGATE", "CAST", "COLLATION", "CONVERSION", "DATABASE", "EVENT", "EXTENSION", "FOREIGN DATA WRAPPER",
      "FUNCTION", "INSTANCE", "LANGUAGE", "LOGFILE", "OPERATOR", "PACKAGE", "POLICY", "PROCEDURE", "PROCEDURAL",
      "PUBLICATION", "RESOURCE", "ROUTINE", "SCHEMA", "SERVER", "SPATIAL", "SUBSCRIPTION", "SYSTEM", "TABLESPACE",
      "TEXT", "TRANSFORM", "TRIGGER", "USER MAPPING", "RULE",
  });
  return std::find(kServer.begin(), kServer.end(), kind) != kServer.end();
}

}  // namespace bexlune::sqltext

