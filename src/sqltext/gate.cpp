#include "sqltext/gate.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "sqltext/classify.h"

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
    "set_config", "nextval", "setval",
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

// The name a word or a quoted identifier stands for, in lower case (the
// quotes dropped and a doubled quote made single); "" for other tokens.
std::string nameOf(const Toks& t, size_t i) {
  const Token& k = t.sig[i];
  std::string_view s = t.at(i);
  if (k.kind == KindWord) return ToLowerASCII(s);
  if (k.kind != KindQuotedIdent || k.open || s.size() < 2) return "";
  const char q = s.front();
  std::string out;
  for (size_t j = 1; j + 1 < s.size(); j++) {
    out += s[j];
    if (s[j] == q && q != '[' && j + 2 < s.size() && s[j + 1] == q) j++;
  }
  return ToLowerASCII(out);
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

}  // namespace bexlune::sqltext
