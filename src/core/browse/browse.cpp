/*
 * Turns a browse Query into SQL for one page of rows, for their count, or for a WHERE text to
 * show. Conditions come either from the structured filters or from one raw text, and all three
 * entry points share them through conditions(). A Builder writes each value as a bound placeholder
 * for Page and Count, or as a literal for Where. Plan() settles the sort order and whether Page
 * continues from the last key values or falls back to an offset. Errors travel back as Results,
 * and no SQL is run here.
 */
#include "core/browse/browse.h"

#include <fmt/format.h>

#include "base/text.h"
#include "sqltext/lex.h"

namespace bexlune::browse {

namespace {

// Keeps references to the dialect and the table, so it must not outlive either. Values have to be
// requested in the order in which they appear in the SQL, because args and the placeholders grow
// together.
class Builder {
 public:
  Builder(const driver::Dialect& d, bool inlineValues, const driver::Table& t) : d_(d), inline_(inlineValues), t_(t) {}

  // The SQL of a value compared with column (empty: no type).
  std::string value(const driver::Cell& cell, std::string_view column) {
    std::string type;
    if (!column.empty())
      if (const auto* c = t_.Column(column)) type = c->Type;
    if (inline_) return d_.QuoteLiteral(cell, type);
    // The argument is stored first, so the size is the placeholder's number, counted from 1.
    args.push_back(d_.Bind(cell, type));
    return d_.Placeholder(static_cast<int>(args.size()));
  }

  const driver::Dialect& dialect() const { return d_; }
  driver::Args args;

 private:
  const driver::Dialect& d_;
  bool inline_;
  const driver::Table& t_;
};

std::string tableName(const driver::Dialect& d, const driver::TableRef& r) {
  if (r.Schema.empty()) return d.QuoteIdent(r.Name);
  return d.QuoteIdent(r.Schema) + "." + d.QuoteIdent(r.Name);
}

struct Literal {
  std::string content;
  size_t length = 0;  // bytes consumed, quotes included
};

// A single-quoted literal at the start of s (s[0] is the quote).
Result<Literal> readLiteral(std::string_view s) {
  Literal lit;
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == '\'') {
      // A doubled quote stands for one: 'it''s' gives it's with a length of 7. A backslash has no
      // special meaning.
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        lit.content += '\'';
        i += 2;
        continue;
      }
      lit.length = i + 1;
      return lit;
    }
    lit.content += s[i++];
  }
  return Fail("a quote is not closed");
}

// Strips quotes only when the literal is the whole value. Text after the closing quote, as in 'a'
// b, makes the value count as typed, and unquoted text keeps its outer blanks.
Result<std::string> unquote(const std::string& v) {
  std::string_view t = TrimSpace(v);
  if (t.empty() || t[0] != '\'') return v;
  auto lit = readLiteral(t);
  if (!lit) return Fail(lit.error());
  if (TrimSpace(t.substr(lit->length)).empty()) return lit->content;
  return v;
}

const char* const kEmptyItem = "the IN list has an empty value; write '' for an empty string";

// Splits on commas outside quotes: a, 'b,c' gives a and b,c. A quoted '' is a valid item, while a
// bare gap such as 1,,2 is an error.
Result<std::vector<std::string>> inList(const std::string& v) {
  std::string_view t = TrimSpace(v);
  if (t.empty()) return Fail("IN needs at least one value");
  std::vector<std::string> items;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) i++;
  };
  for (;;) {
    skipBlanks();
    if (i < t.size() && t[i] == '\'') {
      auto lit = readLiteral(t.substr(i));
      if (!lit) return Fail(lit.error());
      i += lit->length;
      skipBlanks();
      if (i < t.size() && t[i] != ',') return Fail(fmt::format("expected a comma after '{}'", lit->content));
      items.push_back(lit->content);
    } else {
      size_t j = t.find(',', i);
      if (j == std::string_view::npos) j = t.size();
      std::string_view item = TrimSpace(t.substr(i, j - i));
      if (item.empty()) return Fail(kEmptyItem);
      items.emplace_back(item);
      i = j;
    }
    if (i >= t.size()) break;
    i++;  // the comma
    // Catches a trailing comma, after which the loop would otherwise have no item to read.
    if (TrimSpace(t.substr(i)).empty()) return Fail(kEmptyItem);
  }
  return items;
}

Result<std::string> filterCondition(const Query& q, const Filter& f, Builder& b) {
  const driver::Dialect& d = b.dialect();
  const driver::TableColumn* tc = q.Table.Column(f.Column);
  if (!tc) return Fail(fmt::format("{} has no column {}", q.Table.Ref.String(), Quote(f.Column)));
  std::string col = d.QuoteIdent(f.Column);
  // A column shown in a text form is compared in that form, with the text
  // as typed or as shown.
  std::string_view typed = f.Column;
  // With typed empty, the value is written without the column's type, to match the text form on
  // the left side.
  if (!tc->ReadAs.empty()) col = driver::ReadForm(*tc, col), typed = "";
  auto one = [&](const std::string& text, std::string_view column) -> Result<std::string> {
    auto v = unquote(text);
    if (!v) return Fail(v.error());
    return b.value(driver::Cell::Of(*v), column);
  };
  auto compare = [&](const char* sql) -> Result<std::string> {
    auto v = one(f.Value, typed);
    if (!v) return Fail(v.error());
    return col + sql + *v;
  };
  switch (f.Op) {
    case Operator::Eq: return compare(" = ");
    case Operator::Ne: return compare(" <> ");
    case Operator::Lt: return compare(" < ");
    case Operator::Gt: return compare(" > ");
    case Operator::Like: {
      // A pattern is text whatever the column's type is, so it gets no type and the column is
      // converted with TextOf.
      auto v = one(f.Value, "");
      if (!v) return Fail(v.error());
      return d.TextOf(col) + " LIKE " + *v;
    }
    case Operator::In: {
      auto items = inList(f.Value);
      if (!items) return Fail(items.error());
      std::string out = col + " IN (";
      for (size_t i = 0; i < items->size(); i++) {
        if (i) out += ", ";
        out += b.value(driver::Cell::Of((*items)[i]), typed);
      }
      return out + ")";
    }
    case Operator::Between: {
      // The lower bound is built before the upper one, so the arguments follow the order of the
      // placeholders.
      auto lo = one(f.Value, typed);
      if (!lo) return Fail(lo.error());
      auto hi = one(f.To, typed);
      if (!hi) return Fail(hi.error());
      return col + " BETWEEN " + *lo + " AND " + *hi;
    }
    // Value and To are not read for these two operators.
    case Operator::IsNull:
    case Operator::IsNotNull:
      return col + " " + std::string(String(f.Op));
  }
  return Fail(fmt::format("unknown operator {}", int(f.Op)));
}

// The raw WHERE as one condition, or an empty string when it is blank.
Result<std::string> rawCondition(const std::string& text, sqltext::Flavor flavor) {
  // Works on tokens rather than characters, so a parenthesis or semicolon inside a string or
  // comment does not count.
  auto toks = sqltext::Lex(flavor, text);
  int depth = 0;
  bool significant = false, lineComment = false;
  for (const auto& t : toks) {
    std::string_view s = t.Text(text);
    if (t.open) return Fail("the raw WHERE has a quote or comment that is not closed");
    if (t.kind == sqltext::KindParam) {
      // Parameters would collide with the placeholders that Page adds for its cursor. A lone ?
      // passes for Postgres, where it can be an operator.
      if (s.starts_with("$") || (s == "?" && flavor != sqltext::FlavorPostgres))
        return Fail("a raw WHERE cannot use parameters like $1 or ?; write the values in");
    }
    if (t.kind == sqltext::KindPunct && s.size() == 1) {
      if (s == "(") depth++;
      if (s == ")") {
        // Checked at each step, not just at the end: "a) OR (b" balances in total but would close
        // the parenthesis added around the text.
        if (depth == 0) return Fail("the raw WHERE's parentheses do not match");
        depth--;
      }
      if (s == ";") return Fail("a raw WHERE is one condition: remove the ;");
    }
    if (t.kind == sqltext::KindComment && (s.starts_with("--") || s.starts_with("#"))) lineComment = true;
    if (sqltext::Significant(t.kind)) significant = true;
  }
  if (depth != 0) return Fail("the raw WHERE's parentheses do not match");
  // Text that holds nothing but blanks and comments gives no condition at all.
  if (!significant) return std::string();
  // The parentheses keep an OR in the text from mixing with the cursor condition joined on by AND.
  // After a line comment the closing one needs its own line, or the comment would swallow it.
  return "(" + std::string(TrimSpace(text)) + (lineComment ? "\n)" : ")");
}

// The payload keeps the index counted from 0, while the message counts from 1: index 0 reads
// "filter 1: ...".
Error filterError(int index, const Error& err) {
  std::string msg = fmt::format("filter {}: {}", index + 1, err.Message());
  return Error::Joining({Error::WithPayload(msg, FilterError{index, err}), err}, msg);
}

Result<std::vector<std::string>> conditions(const Query& q, Builder& b) {
  std::vector<std::string> out;
  // A raw query ignores the structured filters, even when some are set.
  if (q.Raw) {
    auto c = rawCondition(q.RawWhere, b.dialect().Flavor());
    if (!c) return Fail(c.error());
    if (!c->empty()) out.push_back(*c);
    return out;
  }
  for (size_t i = 0; i < q.Filters.size(); i++) {
    auto c = filterCondition(q, q.Filters[i], b);
    if (!c) return Fail(filterError(static_cast<int>(i), c.error()));
    out.push_back(*c);
  }
  return out;
}

std::string joinWhere(const std::vector<std::string>& conds) {
  std::string out;
  for (size_t i = 0; i < conds.size(); i++) {
    if (i) out += " AND ";
    out += conds[i];
  }
  return out;
}

// Asks for one row more than the page, which can show whether another page follows. A size of 0
// becomes 500 and gives 501.
std::int64_t limitOf(std::int64_t pageSize) { return (pageSize < 1 ? 500 : pageSize) + 1; }

}  // namespace

// Adds the missing key columns after the chosen sort, so rows with equal sort values still have a
// fixed order. With key (a, b) and sort a DESC the result is a DESC, b DESC, which allows keyset
// paging. Sorting by name first adds a column outside the key and rules it out. Without a key, the
// sort stays as given.
browse::Plan Query::Plan() const {
  browse::Plan p;
  p.Key = Table.EditKey();
  p.By = Sort;
  // Added key columns take the direction of the last sort column, so a sort on the start of the
  // key keeps one direction throughout.
  bool desc = Sort.empty() ? false : Sort.back().Desc;
  for (const auto& k : p.Key) {
    bool named = false;
    for (const auto& s : p.By) named = named || s.Column == k;
    if (!named) p.By.push_back({k, desc});
  }
  p.Keyset = !p.Key.empty() && p.By.size() == p.Key.size();
  // The row comparison in Page uses a single operator, so the columns must follow the key's order
  // and share one direction.
  for (size_t i = 0; p.Keyset && i < p.By.size(); i++)
    p.Keyset = p.By[i].Column == p.Key[i] && p.By[i].Desc == p.By[0].Desc;
  return p;
}

// A raw text counts only if it has a significant token, in line with rawCondition. No dialect is
// passed in, so the lexer flavor is fixed.
bool Query::Filtered() const {
  if (!Raw) return !Filters.empty();
  for (const auto& t : sqltext::Lex(sqltext::FlavorPostgres, RawWhere))
    if (sqltext::Significant(t.kind)) return true;
  return false;
}

Result<session::Statement> Query::Page(const driver::Dialect& d, const Cursor& c) const {
  std::string sql = "SELECT " + Table.SelectList(d) + " FROM " + tableName(d, Table.Ref);
  browse::Plan p = Plan();
  for (const auto& s : Sort)
    if (!Table.Column(s.Column))
      return Fail(fmt::format("browse: {} has no column {} to sort by", Table.Ref.String(), s.Column));
  Builder b(d, false, Table);
  // Filter values are bound before the cursor's, matching their places in the WHERE.
  auto conds = conditions(*this, b);
  if (!conds) return Fail(conds.error());
  // An empty After means the first page, which needs no cursor condition.
  if (p.Keyset && !c.After.empty()) {
    if (c.After.size() != p.Key.size())
      return Fail(fmt::format("browse: the cursor holds {} key values, the key has {} columns", c.After.size(),
                              p.Key.size()));
    std::string cmp = p.By[0].Desc ? " < " : " > ";
    if (p.Key.size() == 1) {
      conds->push_back(d.QuoteIdent(p.Key[0]) + cmp + b.value(c.After[0], p.Key[0]));
    } else {
      std::string cols, vals;
      for (size_t i = 0; i < p.Key.size(); i++) {
        if (i) cols += ", ", vals += ", ";
        cols += d.QuoteIdent(p.Key[i]);
        vals += b.value(c.After[i], p.Key[i]);
      }
      // Compares the key as a row: (a, b) > (1, 5) accepts (1, 6) and (2, 0), but not (1, 5)
      // itself.
      conds->push_back("(" + cols + ")" + cmp + "(" + vals + ")");
    }
  }
  if (!conds->empty()) sql += " WHERE " + joinWhere(*conds);
  if (!p.By.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < p.By.size(); i++) {
      if (i) sql += ", ";
      sql += d.QuoteIdent(p.By[i].Column);
      if (p.By[i].Desc) sql += " DESC";
    }
  }
  sql += " LIMIT " + std::to_string(limitOf(PageSize));
  // Under a keyset plan the offset is ignored, since the cursor condition already skips the
  // earlier rows.
  if (!p.Keyset && c.Offset > 0) sql += " OFFSET " + std::to_string(c.Offset);
  return session::Statement{std::move(sql), std::move(b.args), querylog::Source::Grid, nullptr};
}

// Uses the filters without cursor, order or limit, so the count covers all pages.
Result<session::Statement> Query::Count(const driver::Dialect& d) const {
  std::string sql = "SELECT count(*) FROM " + tableName(d, Table.Ref);
  Builder b(d, false, Table);
  auto conds = conditions(*this, b);
  if (!conds) return Fail(conds.error());
  if (!conds->empty()) sql += " WHERE " + joinWhere(*conds);
  return session::Statement{std::move(sql), std::move(b.args), querylog::Source::Grid, nullptr};
}

// Values are written in as literals, so the text stands without arguments. No conditions give an
// empty string, not a bare WHERE.
Result<std::string> Query::Where(const driver::Dialect& d) const {
  Builder b(d, true, Table);
  auto conds = conditions(*this, b);
  if (!conds) return Fail(conds.error());
  if (conds->empty()) return std::string();
  return "WHERE " + joinWhere(*conds);
}

}  // namespace bexlune::browse
