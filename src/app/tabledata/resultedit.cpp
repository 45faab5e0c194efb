/*
 * Decides whether the rows of a query result lead back to one schema table. For MySQL and MariaDB
 * the statement itself is read by plainSelect; for the other engines the origin stored with each
 * column is looked up in the schema. resultSource turns either into a table and column per result
 * column and then judges them as a group. Its table pointers, like those in the index from
 * oidIndexOf, point into the schema passed in, so that schema has to outlive them. resultTableLink
 * goes the other way and makes a filter that opens a result's rows in their table.
 */
#include "app/tabledata/resultedit.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace bexlune::app {

namespace {

using sqltext::Token;

bool wordIs(std::string_view text, std::string_view upper) { return EqualFoldASCII(text, upper); }

bool inList(std::string_view word, std::span<const std::string_view> list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return EqualFoldASCII(word, w); });
}

// Unquoted, these words are refused as names, which stops "FROM t WHERE" from taking WHERE as the
// alias of t.
constexpr std::array<std::string_view, 20> kClauseWords = {
    "AS",    "ALL",   "FOR",    "FROM",   "INTO",   "JOIN",     "LOCK",        "GROUP",         "LIMIT",
    "ORDER", "UNION", "WHERE",  "HAVING", "SELECT", "WINDOW",   "DISTINCT",    "DISTINCTROW",   "HIGH_PRIORITY",
    "STRAIGHT_JOIN", "SQL_CALC_FOUND_ROWS"};

// Words that end a one-table select outside parentheses after the table.
constexpr std::array<std::string_view, 17> kNotOneTable = {
    "JOIN",  "NATURAL", "STRAIGHT_JOIN", "INNER", "LEFT",   "RIGHT", "CROSS",  "FULL", "OUTER",
    "USING", "UNION",   "INTERSECT",     "EXCEPT", "GROUP", "HAVING", "WINDOW", "INTO"};

// The text is a view into the statement, so a tok is valid only as long as the statement is.
struct tok {
  Token t;
  std::string_view text;
};

// A quoted name must be closed and at least two characters long, because nameText cuts one
// character off each end.
bool isName(const tok& k) {
  if (k.t.kind == sqltext::KindWord) return !isClause(k.text);
  return k.t.kind == sqltext::KindQuotedIdent && k.text.size() >= 2 && !k.t.open;
}

// A name's text: a quoted identifier's inside with doubled quotes made single.
std::string nameText(const tok& k) {
  if (k.t.kind != sqltext::KindQuotedIdent) return std::string(k.text);
  char open = k.text.front();
  // Brackets are the one pair whose ends differ, so in [a]]b] it is the "]" that is doubled.
  char close = open == '[' ? ']' : open;
  std::string_view in = k.text.substr(1, k.text.size() - 2);
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    out += in[i];
    // Skips the second of two closing quotes: `a``b` has the inside a``b and comes out as a`b.
    if (in[i] == close && i + 1 < in.size() && in[i + 1] == close) i++;
  }
  return out;
}

bool punct(const tok& k, char c) { return k.t.kind == sqltext::KindPunct && k.text.size() == 1 && k.text[0] == c; }
bool word(const tok& k, std::string_view w) { return k.t.kind == sqltext::KindWord && wordIs(k.text, w); }

}  // namespace

bool isClause(std::string_view w) { return inList(w, kClauseWords); }

std::string andList(const std::vector<std::string>& names) {
  switch (names.size()) {
    case 0: return "";
    case 1: return names[0];
    case 2:
    case 3: {
      // Three names are still written out, since "and 1 more" would save nothing; from four on,
      // two are named and the rest counted.
      std::vector<std::string> head(names.begin(), names.end() - 1);
      return Join(head, ", ") + " and " + names.back();
    }
    default: return fmt::format("{}, {} and {} more", names[0], names[1], names.size() - 2);
  }
}

// Accepts a statement only if its tokens fit one narrow shape and gives up at the first that does
// not. A refusal costs only the editing of the result, so statements such as one with ORDER BY a,
// b are refused too although they read one table.
PlainSelect plainSelect(sqltext::Flavor f, std::string_view sql) {
  PlainSelect no;
  std::vector<tok> ts;
  for (const Token& t : sqltext::Lex(f, sql)) {
    if (t.kind == sqltext::KindSpace || t.kind == sqltext::KindComment) continue;
    ts.push_back({t, t.Text(sql)});
  }
  while (!ts.empty() && punct(ts.back(), ';')) ts.pop_back();
  // The shortest form that can pass, SELECT a FROM t, has four tokens.
  if (ts.size() < 4 || !word(ts[0], "SELECT")) return no;
  size_t from = 0;
  for (size_t i = 1; i < ts.size(); i++) {
    if (word(ts[i], "FROM")) {
      from = i;
      break;
    }
  }
  // 0 means no FROM was found, and 1 means that nothing stands between SELECT and FROM.
  if (from <= 1) return no;

  // The select list: plain names, dotted, the last part possibly "*".
  size_t start = 1;
  // The loop runs up to and including FROM, which closes the last item just as a comma closes the
  // others.
  for (size_t i = 1; i <= from; i++) {
    if (i < from && !punct(ts[i], ',')) continue;
    size_t n = i - start;
    // An item alternates names and dots, so its length is odd: db.t.b has 5 tokens. An even length
    // is an empty item (0, as in "a, FROM") or one with an alias (2, as in "a b").
    if (n % 2 == 0) return no;
    for (size_t j = 0; j < n; j++) {
      const tok& k = ts[start + j];
      // Odd positions must be dots and even ones names, with "*" allowed only at the end. "a AS b"
      // has the right length but fails here, at AS.
      bool ok = j % 2 == 1 ? punct(k, '.') : (isName(k) || (j == n - 1 && punct(k, '*')));
      if (!ok) return no;
    }
    start = i + 1;
  }

  size_t i = from + 1;
  if (i >= ts.size() || !isName(ts[i])) return no;
  PlainSelect out;
  out.Table = nameText(ts[i++]);
  if (i < ts.size() && punct(ts[i], '.')) {
    if (i + 1 >= ts.size() || !isName(ts[i + 1])) return no;
    // The first name was read as the table; a dot after it shows that it was the schema.
    out.Schema = out.Table;
    out.Table = nameText(ts[i + 1]);
    i += 2;
  }
  if (i < ts.size() && word(ts[i], "AS")) i++;
  // An unquoted word outside the clause words passes as an alias, so in "t LEFT JOIN u" LEFT is
  // skipped and JOIN is what gets the statement refused below.
  if (i < ts.size() && isName(ts[i])) i++;
  const size_t after = i;

  int depth = 0;
  for (size_t j = after; j < ts.size(); j++) {
    const tok& k = ts[j];
    if (punct(k, '(')) depth++;
    else if (punct(k, ')')) depth--;
    else if (depth < 1 && (punct(k, ',') || (k.t.kind == sqltext::KindWord && inList(k.text, kNotOneTable))))
      return no;
  }
  // The token after the table and its alias must start a known clause. This refuses "t USE INDEX
  // (i)", where USE was taken as the alias and INDEX is left over.
  if (after < ts.size()) {
    const tok& k = ts[after];
    if (!(word(k, "WHERE") || word(k, "ORDER") || word(k, "LIMIT") || word(k, "FOR") || word(k, "LOCK"))) return no;
  }
  out.Ok = true;
  return out;
}

OIDIndex oidIndexOf(const driver::Schema& s) {
  OIDIndex idx;
  idx.reserve(s.Tables.size());
  // The index points at the elements of s.Tables, so it goes stale if that vector is changed.
  for (const auto& t : s.Tables) {
    if (t.OID != 0) idx[t.OID] = &t;
  }
  return idx;
}

SourceVerdict resultSource(std::string_view engine, const driver::Schema& schema, const OIDIndex& oids,
                           const std::vector<driver::Column>& cols, std::string_view sql) {
  const std::string rule(EditRule);
  struct origin {
    const driver::Table* table = nullptr;
    std::string col;
  };
  // One entry per result column; an entry whose table stays null is later reported as computed.
  std::vector<origin> orig(cols.size());
  if (engine == "mysql" || engine == "mariadb") {
    PlainSelect ps = plainSelect(sqltext::FlavorMySQL, sql);
    if (!ps.Ok)
      return {nullptr, "Read-only",
              "Which table these rows come from is not known: on MySQL and MariaDB only a SELECT of plain columns "
              "from one table, with no JOIN, GROUP BY, DISTINCT or UNION, can be edited."};
    // A table written without a schema is looked up in the connection's current database.
    driver::TableRef ref{.Schema = ps.Schema.empty() ? schema.Database : ps.Schema, .Name = ps.Table};
    const driver::Table* t = schema.Table(ref);
    if (!t) return {nullptr, "Read-only", ps.Table + " is not a table of the schema read for this connection."};
    for (size_t i = 0; i < cols.size(); i++) {
      // Matching by name is enough here because plainSelect refuses column aliases.
      if (t->Column(cols[i].Name)) orig[i] = {t, cols[i].Name};
    }
  } else if (engine == "sqlite") {
    for (size_t i = 0; i < cols.size(); i++) {
      const auto& o = cols[i].Origin;
      if (!o.Known()) continue;
      const driver::Table* t = schema.Table(driver::TableRef{.Schema = o.Schema, .Name = o.Table});
      if (t && t->Column(o.Column)) orig[i] = {t, o.Column};
    }
  } else {
    for (size_t i = 0; i < cols.size(); i++) {
      const auto& o = cols[i].Origin;
      if (o.TableOID == 0) continue;
      auto it = oids.find(o.TableOID);
      if (it == oids.end()) continue;
      for (const auto& tc : it->second->Columns) {
        // The attribute number finds the column, so the name in the schema can differ from the one
        // shown, which is how a renamed column is noticed.
        if (tc.Number == o.Attnum) orig[i] = {it->second, tc.Name};
      }
    }
  }

  std::vector<const driver::Table*> tables;
  for (const auto& o : orig) {
    // Tables are told apart by address, which works because the pointers all come from the same
    // schema.
    if (o.table && std::find(tables.begin(), tables.end(), o.table) == tables.end()) tables.push_back(o.table);
  }
  if (tables.empty())
    return {nullptr, "Read-only: no table's columns", "No column of the result is a column of a table. " + rule};
  if (tables.size() > 1) {
    std::vector<std::string> names;
    for (const auto* t : tables) names.push_back(t->Ref.Name);
    std::string list = andList(names);
    return {nullptr, "Read-only: columns from " + list, "The columns come from " + list + ". " + rule};
  }
  const driver::Table* t = tables[0];
  const std::string& name = t->Ref.Name;
  std::vector<std::string_view> seen;
  // The verdict names the first column that fails. An empty Short means that the columns pass;
  // whether the key is among them is not checked here.
  for (size_t i = 0; i < cols.size(); i++) {
    const std::string& c = cols[i].Name;
    if (!orig[i].table)
      return {t, "Read-only: " + c + " is computed", c + " is not a column of " + name + ". " + rule};
    if (orig[i].col != c)
      return {t, "Read-only: " + c + " is " + orig[i].col + " renamed",
              c + " shows " + name + "." + orig[i].col + " under another name. " + rule};
    if (std::find(seen.begin(), seen.end(), c) != seen.end())
      return {t, "Read-only: " + c + " shows twice",
              c + " is in the result twice, so which one an edit goes to is not clear. " + rule};
    seen.push_back(c);
  }
  return {t, "", ""};
}

std::optional<RowLink> resultTableLink(const driver::Table& t, const Rows& rows) {
  std::vector<std::string> key = t.EditKey();
  if (key.size() != 1 || rows.Len() < 1 || rows.Len() > 500) return std::nullopt;
  const auto& cols = rows.Columns();
  auto at = std::find_if(cols.begin(), cols.end(), [&](const driver::Column& c) { return c.Name == key[0]; });
  if (at == cols.end()) return std::nullopt;
  const int col = static_cast<int>(at - cols.begin());
  std::vector<std::string_view> seen;
  std::string list;
  for (int r = 0; r < rows.Len(); r++) {
    CellView v = rows.View(r, col);
    // NULLs are left out because IN does not match them, and a repeated key is listed once.
    if (v.Null || std::find(seen.begin(), seen.end(), v.Text) != seen.end()) continue;
    seen.push_back(v.Text);
    if (!list.empty()) list += ", ";
    list += '\'';
    for (char c : v.Text) {
      // A quote inside a value is doubled: the keys a and b'c give 'a', 'b''c'.
      if (c == '\'') list += '\'';
      list += c;
    }
    list += '\'';
  }
  // With only NULL keys the IN list would be empty, so there is no link.
  if (seen.empty()) return std::nullopt;
  return RowLink{.Table = t.Ref, .Filters = {browse::Filter{.Column = key[0], .Op = browse::Operator::In, .Value = std::move(list)}}};
}

}  // namespace bexlune::app
