/*
 * Looks up in a database's own catalog what the functions and views named by a statement are, so
 * that they can be judged as reads or not. readCatalog picks the class for the engine, and all
 * three implement the same ReadCatalog interface. A lookup usually turns the names into a list of
 * numbered keys, joins that list with the catalog through rows(), and uses keyOf to put each
 * answer back at the index of its name. The result has one slot per name, and a name the catalog
 * does not know keeps an empty one. A failed query returns its error instead of partial facts. The
 * objects keep references to the transaction and the context, so both must outlive them.
 */
#include "app/assistant/aicatalog.h"

#include <fmt/format.h>

#include "base/text.h"
#include "sqltext/lex.h"
#include "sqltext/words.h"

namespace bexlune::app {

namespace {

using Cells = std::vector<std::optional<std::string>>;

// Every row of one catalog query, its cells as texts.
Result<std::vector<Cells>> rows(session::Tx& tx, const Context& ctx, std::string sql, driver::Args args) {
  // The SQL runs in the caller's transaction, so the lookup sees the same session state, such as
  // the search path or the current database, as other statements of that transaction.
  session::Statement st;
  st.SQL = std::move(sql);
  st.Args = std::move(args);
  st.Source = querylog::Source::AI;
  auto rs = tx.Query(ctx, std::move(st));
  if (!rs) return std::unexpected(rs.error());
  std::vector<Cells> out;
  std::vector<driver::Row> batch;
  for (;;) {
    Status got = (*rs)->NextInto(ctx, 500, batch);
    if (!got) {
      // ErrEOF is the normal end of the rows; another error discards what was gathered so far.
      if (Is(got.error(), driver::ErrEOF)) break;
      return std::unexpected(got.error());
    }
    if (batch.empty()) break;
    for (auto& r : batch) {
      Cells cells;
      // NULL stays distinct from an empty text here; text() below is what folds the two together.
      for (auto& c : r) cells.push_back(c.Null ? std::nullopt : std::optional(std::move(c.Text)));
      out.push_back(std::move(cells));
    }
  }
  // A failing Close fails the whole lookup, although its rows have already been read.
  if (Status closed = (*rs)->Close(); !closed) return std::unexpected(closed.error());
  return out;
}

// A NULL cell and a cell past the end of the row both read as "", so callers need no checks of
// their own; yes() then takes them as false.
std::string text(const Cells& r, size_t i) { return i < r.size() && r[i] ? *r[i] : std::string(); }
bool yes(const Cells& r, size_t i) { return text(r, i) == "1"; }

// Turns the first cell back into an index into names. A key out of range becomes n, which callers
// test for and skip, so out[i] is not indexed past its end.
size_t keyOf(const Cells& r, size_t n) {
  size_t k = static_cast<size_t>(std::strtoull(text(r, 0).c_str(), nullptr, 10));
  return k < n ? k : n;
}

// A list of (key, schema, name) rows to join the catalog with, as
// placeholders of the dialect, and their arguments.
struct Keys {
  std::string sql;
  driver::Args args;
};

// Numbers the placeholders from the arguments already added: the first name takes $1 to $3, and
// the second starts at args.size() 3 and takes $4 to $6. The casts give the parameters their
// types, since a bare VALUES list offers PostgreSQL no column to infer them from.
Keys pgKeys(const std::vector<sqltext::QualName>& names) {
  Keys k;
  std::vector<std::string> rows;
  for (size_t i = 0; i < names.size(); i++) {
    const size_t at = k.args.size();
    rows.push_back(fmt::format("(${}::int, ${}::text, ${}::text)", at + 1, at + 2, at + 3));
    k.args.emplace_back(static_cast<int64_t>(i));
    k.args.emplace_back(names[i].schema);
    k.args.emplace_back(names[i].name);
  }
  k.sql = "(VALUES " + Join(rows, ", ") + ") AS q(k, s, n)";
  return k;
}

// The same key list for dialects with positional "?" marks. The arguments must be added in the
// order k, s, n of the SELECT, name after name. The queries that use it have no other
// placeholders, so these arguments alone fill them in order.
Keys questionKeys(const std::vector<sqltext::QualName>& names) {
  Keys k;
  std::vector<std::string> rows;
  for (size_t i = 0; i < names.size(); i++) {
    rows.push_back("SELECT ? AS k, ? AS s, ? AS n");
    k.args.emplace_back(static_cast<int64_t>(i));
    k.args.emplace_back(names[i].schema);
    k.args.emplace_back(names[i].name);
  }
  k.sql = "(" + Join(rows, " UNION ALL ") + ") AS q";
  return k;
}

// Functions PostgreSQL itself or a superuser's C code provide: built at
// start-up (below the first object id of users) or written in C, which
// only a superuser may install. Judged by their declared volatility.
constexpr std::string_view kPgOwn = "({0}.oid < 16384 OR {0}.prolang IN (SELECT oid FROM pg_language WHERE lanname IN ('c', 'internal')))";

// Puts the alias of a pg_proc row in both places of the condition: "p" gives "(p.oid < 16384 OR
// p.prolang IN ...)". The surrounding query must use that same alias.
std::string pgOwn(std::string_view alias) { return fmt::format(fmt::runtime(std::string(kPgOwn)), alias); }

// The built-ins that are volatile but only read, as a list of literals.
std::string volatileReads() {
  std::vector<std::string> out;
  for (std::string_view n : sqltext::words::kVolatileReadsPostgres) out.push_back("'" + std::string(n) + "'");
  return Join(out, ", ");
}

class PgCatalog : public sqltext::ReadCatalog {
 public:
  PgCatalog(session::Tx& tx, const Context& ctx) : tx_(tx), ctx_(ctx) {}

  // One name may yield several facts, one for each overload. A name without a schema is matched in
  // every schema of current_schemas(true), which includes the implicit pg_catalog, so functions of
  // the same name in different schemas of the path are all returned rather than only the one a
  // call would resolve to.
  Result<std::vector<std::vector<sqltext::FunctionFact>>> Functions(const std::vector<sqltext::QualName>& names) override {
    Keys k = pgKeys(names);
    // The columns are read by position below. The body comes from prosqlbody when the function has
    // a parsed SQL body, else from prosrc. Default arguments are fetched because a call that omits
    // them still evaluates them, and the CHECKs of domains among the argument and return types
    // because converting a value to such a domain runs them. An aggregate, window function or
    // procedure is not prokind 'f' and so not plain.
    auto got = rows(tx_, ctx_,
                    "SELECT q.k, CASE WHEN " + pgOwn("p") + " THEN '1' ELSE '0' END, p.provolatile, "
                    "CASE WHEN l.lanname = 'sql' THEN '1' ELSE '0' END, "
                    "CASE WHEN p.prosqlbody IS NOT NULL THEN pg_get_function_sqlbody(p.oid) ELSE p.prosrc END, "
                    "CASE WHEN p.prokind = 'f' THEN '1' ELSE '0' END, pg_get_expr(p.proargdefaults, 0), "
                    "(SELECT string_agg(pg_get_expr(k.conbin, 0), ', ') FROM pg_constraint k WHERE k.contype = 'c' "
                    "AND k.contypid <> 0 AND (k.contypid = ANY (p.proargtypes::oid[]) OR k.contypid = p.prorettype)) "
                    "FROM " + k.sql + " JOIN pg_proc p ON p.proname = q.n "
                    "JOIN pg_namespace ns ON ns.oid = p.pronamespace JOIN pg_language l ON l.oid = p.prolang "
                    "WHERE (q.s = '' AND ns.nspname = ANY (current_schemas(true))) OR ns.nspname = q.s",
                    std::move(k.args));
    if (!got) return std::unexpected(got.error());
    std::vector<std::vector<sqltext::FunctionFact>> out(names.size());
    for (const Cells& r : *got) {
      size_t i = keyOf(r, names.size());
      if (i == names.size()) continue;
      sqltext::FunctionFact f;
      f.builtin = yes(r, 1);
      const std::string v = text(r, 2);
      // A missing volatility counts as volatile, the strictest reading.
      f.volatility = v.empty() ? 'v' : v[0];
      f.sql = yes(r, 3);
      f.body = text(r, 4);
      f.plain = yes(r, 5);
      f.defaults = text(r, 6);
      f.checks = text(r, 7);
      out[i].push_back(std::move(f));
    }
    return out;
  }

  // Only views, foreign tables and tables with row security come back. An ordinary table and an
  // unknown name both leave nullopt: to_regclass gives NULL for a name it cannot find, and the
  // join then has no row. quote_ident keeps the case and special characters of the name, which
  // to_regclass would otherwise fold or parse.
  Result<std::vector<std::optional<sqltext::RelationFact>>> Relations(const std::vector<sqltext::QualName>& names) override {
    Keys k = pgKeys(names);
    // What a view's rules or a table's policies use: a volatile function
    // (but the few that only read a clock or a random source), or an
    // operator whose function is volatile.
    const std::string volatileUse =
        "EXISTS (SELECT 1 FROM pg_depend d WHERE "
        "((d.classid = 'pg_rewrite'::regclass AND d.objid IN (SELECT r.oid FROM pg_rewrite r WHERE r.ev_class = c.oid)) "
        "OR (d.classid = 'pg_policy'::regclass AND d.objid IN (SELECT pol.oid FROM pg_policy pol WHERE pol.polrelid = c.oid))) "
        "AND ((d.refclassid = 'pg_proc'::regclass AND d.refobjid IN (SELECT p.oid FROM pg_proc p WHERE p.provolatile = 'v' "
        "AND NOT (p.oid < 16384 AND p.proname IN (" + volatileReads() + ")))) "
        "OR (d.refclassid = 'pg_operator'::regclass AND d.refobjid IN (SELECT o.oid FROM pg_operator o JOIN pg_proc p "
        "ON p.oid = o.oprcode WHERE p.provolatile = 'v'))))";
    // The body is always a query text. A view gives its own definition; the others give their
    // policies' USING expressions as one SELECT, so two policies become "SELECT (a > 1), (b = 2)"
    // and none becomes "SELECT 1".
    auto got = rows(tx_, ctx_,
                    "SELECT q.k, c.relkind::text, "
                    "CASE WHEN c.relkind = 'v' THEN pg_get_viewdef(c.oid) ELSE "
                    "'SELECT ' || coalesce((SELECT string_agg('(' || pg_get_expr(pol.polqual, pol.polrelid) || ')', ', ') "
                    "FROM pg_policy pol WHERE pol.polrelid = c.oid AND pol.polqual IS NOT NULL), '1') END, "
                    "CASE WHEN " + volatileUse + " THEN '1' ELSE '0' END "
                    "FROM " + k.sql + " JOIN pg_class c ON c.oid = to_regclass(CASE WHEN q.s = '' THEN quote_ident(q.n) "
                    "ELSE quote_ident(q.s) || '.' || quote_ident(q.n) END) "
                    "WHERE c.relkind IN ('v', 'f') OR (c.relrowsecurity AND c.relkind IN ('r', 'p'))",
                    std::move(k.args));
    if (!got) return std::unexpected(got.error());
    std::vector<std::optional<sqltext::RelationFact>> out(names.size());
    for (const Cells& r : *got) {
      size_t i = keyOf(r, names.size());
      if (i == names.size()) continue;
      sqltext::RelationFact f;
      const std::string kind = text(r, 1);
      // The WHERE above lets only 'v', 'f', 'r' and 'p' through, so the last case is a plain or
      // partitioned table with row security.
      f.kind = kind == "v" ? sqltext::RelationFact::View
               : kind == "f" ? sqltext::RelationFact::Foreign
                             : sqltext::RelationFact::Policies;
      f.body = text(r, 2);
      // Taken from recorded dependencies, since the body's text does not show which function
      // stands behind an operator.
      f.volatileDeps = yes(r, 3);
      out[i] = std::move(f);
    }
    return out;
  }

  // Gathers what applies to the whole database rather than to a name: operators, casts and domains
  // that call a function without the statement spelling out a call.
  Result<sqltext::CatalogHazards> Hazards() override {
    // A function counts here when it is not PostgreSQL's own or when it is volatile. The text
    // refers to the alias p, so each query that uses it must join pg_proc under that name.
    const std::string userFn = "(NOT " + pgOwn("p") + " OR p.provolatile = 'v')";
    // One row of three cells. The first is NULL when no operator qualifies, which reads as an
    // empty list. The last looks only at casts in context 'i' or 'a', those applied implicitly or
    // on assignment; a cast that must be written out sets casts but not implicitCasts.
    auto got = rows(tx_, ctx_,
                    "SELECT (SELECT string_agg(DISTINCT o.oprname, ' ') FROM pg_operator o JOIN pg_proc p ON p.oid = "
                    "o.oprcode WHERE o.oid >= 16384 AND " + userFn + "), "
                    "CASE WHEN EXISTS (SELECT 1 FROM pg_cast k JOIN pg_proc p ON p.oid = k.castfunc WHERE " + userFn +
                    ") THEN '1' ELSE '0' END, "
                    "CASE WHEN EXISTS (SELECT 1 FROM pg_cast k JOIN pg_proc p ON p.oid = k.castfunc WHERE " + userFn +
                    " AND k.castcontext IN ('i', 'a')) THEN '1' ELSE '0' END",
                    {});
    if (!got) return std::unexpected(got.error());
    sqltext::CatalogHazards h;
    if (got->empty()) return h;
    const Cells& r = got->front();
    std::string op;
    // Splits the list at spaces, which an operator name cannot contain. The space added at the end
    // flushes the last name: "<-> +++" gives "<->" and "+++".
    for (char c : text(r, 0) + " ") {
      if (c != ' ') {
        op += c;
      } else if (!op.empty()) {
        h.operators.push_back(std::exchange(op, ""));
      }
    }
    h.casts = yes(r, 1);
    h.implicitCasts = yes(r, 2);
    // contypid is nonzero only for constraints of domains, so CHECKs on tables stay out. The
    // functions a CHECK calls are found through its recorded dependencies, not by parsing it.
    auto domains = rows(tx_, ctx_,
                        "SELECT DISTINCT t.typname FROM pg_constraint k JOIN pg_type t ON t.oid = k.contypid "
                        "JOIN pg_depend d ON d.classid = 'pg_constraint'::regclass AND d.objid = k.oid "
                        "AND d.refclassid = 'pg_proc'::regclass JOIN pg_proc p ON p.oid = d.refobjid "
                        "WHERE k.contypid <> 0 AND " + userFn,
                        {});
    if (!domains) return std::unexpected(domains.error());
    for (const Cells& d : *domains) h.domains.push_back(text(d, 0));
    return h;
  }

 private:
  session::Tx& tx_;
  const Context& ctx_;
};

// Serves MySQL and MariaDB from information_schema. An empty schema stands for DATABASE(), and
// when no database is selected that is NULL, so an unqualified name matches nothing.
class MySQLCatalog : public sqltext::ReadCatalog {
 public:
  MySQLCatalog(session::Tx& tx, const Context& ctx) : tx_(tx), ctx_(ctx) {}

  // A definer may declare anything: the declaration must say the function
  // reads at most, and its body must pass the read test too.
  Result<std::vector<std::vector<sqltext::FunctionFact>>> Functions(const std::vector<sqltext::QualName>& names) override {
    Keys k = questionKeys(names);
    auto got = rows(tx_, ctx_,
                    "SELECT q.k, CASE WHEN r.IS_DETERMINISTIC = 'YES' AND r.SQL_DATA_ACCESS IN ('NO SQL', 'READS SQL "
                    "DATA') THEN 's' ELSE 'v' END, CASE WHEN r.ROUTINE_BODY = 'SQL' AND r.ROUTINE_DEFINITION IS NOT "
                    "NULL THEN '1' ELSE '0' END, r.ROUTINE_DEFINITION FROM " + k.sql +
                    " JOIN information_schema.ROUTINES r ON r.ROUTINE_TYPE = 'FUNCTION' AND r.ROUTINE_NAME = q.n AND "
                    "r.ROUTINE_SCHEMA = IF(q.s = '', DATABASE(), q.s)",
                    std::move(k.args));
    if (!got) return std::unexpected(got.error());
    std::vector<std::vector<sqltext::FunctionFact>> out(names.size());
    for (const Cells& r : *got) {
      size_t i = keyOf(r, names.size());
      if (i == names.size()) continue;
      sqltext::FunctionFact f;
      // The query yields only 's' or 'v': a function that is not declared deterministic, or is
      // declared to modify data, is 'v'. A definition the user may not see is NULL, which leaves
      // sql false and the body empty.
      const std::string v = text(r, 1);
      f.volatility = v.empty() ? 'v' : v[0];
      f.sql = yes(r, 2);
      f.body = text(r, 3);
      out[i].push_back(std::move(f));
    }
    return out;
  }

  // Every view the session may see is in TABLES; its query only when the
  // user may see it (else the body is empty and the view no read).
  Result<std::vector<std::optional<sqltext::RelationFact>>> Relations(const std::vector<sqltext::QualName>& names) override {
    Keys k = questionKeys(names);
    auto got = rows(tx_, ctx_,
                    "SELECT q.k, v.VIEW_DEFINITION FROM " + k.sql +
                    " JOIN information_schema.TABLES t ON t.TABLE_TYPE = 'VIEW' AND t.TABLE_NAME = q.n AND "
                    "t.TABLE_SCHEMA = IF(q.s = '', DATABASE(), q.s) LEFT JOIN information_schema.VIEWS v ON "
                    "v.TABLE_SCHEMA = t.TABLE_SCHEMA AND v.TABLE_NAME = t.TABLE_NAME",
                    std::move(k.args));
    if (!got) return std::unexpected(got.error());
    std::vector<std::optional<sqltext::RelationFact>> out(names.size());
    for (const Cells& r : *got) {
      size_t i = keyOf(r, names.size());
      if (i == names.size()) continue;
      // No dependencies are looked up here, so volatileDeps is false and the view's body has to
      // carry the judgement.
      out[i] = sqltext::RelationFact{sqltext::RelationFact::View, text(r, 1), false};
    }
    return out;
  }

 private:
  session::Tx& tx_;
  const Context& ctx_;
};

// The query of a stored CREATE VIEW: what follows its first AS outside
// parentheses.
std::string viewQuery(std::string_view sql) {
  // The depth count steps over a column list: "CREATE VIEW v(a) AS SELECT 1" gives " SELECT 1",
  // with its leading space. The search ends at the first match, so a later AS in the query itself
  // does not matter. Without any AS the result is empty.
  int depth = 0;
  for (const sqltext::Token& t : sqltext::Lex(sqltext::FlavorSQLite, sql)) {
    std::string_view s = t.Text(sql);
    if (t.kind == sqltext::KindPunct && s == "(") depth++;
    if (t.kind == sqltext::KindPunct && s == ")") depth--;
    if (depth == 0 && t.kind == sqltext::KindWord && EqualFoldASCII(s, "AS"))
      return std::string(sql.substr(static_cast<size_t>(t.end)));
  }
  return "";
}

class SQLiteCatalog : public sqltext::ReadCatalog {
 public:
  SQLiteCatalog(session::Tx& tx, const Context& ctx) : tx_(tx), ctx_(ctx) {}

  // SQLite has no functions of users (the program registers none).
  Result<std::vector<std::vector<sqltext::FunctionFact>>> Functions(const std::vector<sqltext::QualName>& names) override {
    // Still one empty list per name, so an index into names stays valid for the result.
    return std::vector<std::vector<sqltext::FunctionFact>>(names.size());
  }

  Result<std::vector<std::optional<sqltext::RelationFact>>> Relations(const std::vector<sqltext::QualName>& names) override {
    // Lists main, temp and the attached databases; each keeps its views in a schema table of its
    // own, so the lookup below is a UNION ALL over them.
    auto dbs = rows(tx_, ctx_, "SELECT name FROM pragma_database_list", {});
    if (!dbs) return std::unexpected(dbs.error());
    std::vector<std::string> parts;
    for (const Cells& d : *dbs) {
      const std::string db = text(d, 0);
      // The database name is needed twice: as an identifier, where a double quote is doubled, and
      // as a string literal, where a single quote is. A database called a"b becomes "a""b" here
      // and 'a"b' below.
      std::string quoted = "\"";
      for (char c : db) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      quoted += "\"";
      const std::string master = db == "temp" ? "sqlite_temp_master" : quoted + ".sqlite_master";
      std::string lit = "'";
      for (char c : db) lit += c == '\'' ? std::string("''") : std::string(1, c);
      lit += "'";
      parts.push_back("SELECT " + lit + " AS db, name, sql FROM " + master + " WHERE type = 'view'");
    }
    // The names go in as arguments, while the database names are already quoted into the text. The
    // comparison ignores ASCII case, as SQLite does for names, and an empty schema matches a view
    // in any of the databases.
    Keys k = questionKeys(names);
    auto got = rows(tx_, ctx_,
                    "SELECT q.k, v.sql FROM " + k.sql + " JOIN (" + Join(parts, " UNION ALL ") +
                    ") AS v ON v.name = q.n COLLATE NOCASE AND (q.s = '' OR q.s = v.db COLLATE NOCASE)",
                    std::move(k.args));
    if (!got) return std::unexpected(got.error());
    std::vector<std::optional<sqltext::RelationFact>> out(names.size());
    for (const Cells& r : *got) {
      size_t i = keyOf(r, names.size());
      if (i == names.size()) continue;
      out[i] = sqltext::RelationFact{sqltext::RelationFact::View, viewQuery(text(r, 1)), false};
    }
    return out;
  }

 private:
  session::Tx& tx_;
  const Context& ctx_;
};

}  // namespace

// Engines other than MySQL, MariaDB and SQLite get the PostgreSQL catalog, so a new engine with
// another catalog needs a branch of its own before the last line.
std::unique_ptr<sqltext::ReadCatalog> readCatalog(const conn::Engine& engine, session::Tx& tx, const Context& ctx) {
  if (engine == conn::EngineMySQL || engine == conn::EngineMariaDB) return std::make_unique<MySQLCatalog>(tx, ctx);
  if (engine == conn::EngineSQLite) return std::make_unique<SQLiteCatalog>(tx, ctx);
  return std::make_unique<PgCatalog>(tx, ctx);
}

}  // namespace bexlune::app
