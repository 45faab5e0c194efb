#include "core/copyfmt/copyfmt.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace bexlune::copyfmt {

namespace {

const std::string kNoTable(NoTable);

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string tableName(const driver::TableRef& t, const driver::Dialect& d) {
  if (t.Schema.empty()) return d.QuoteIdent(t.Name);
  return d.QuoteIdent(t.Schema) + "." + d.QuoteIdent(t.Name);
}

std::string jsonValue(const Column& c, const driver::Cell& cell) {
  if (cell.Null) return "null";
  switch (c.Kind) {
    case driver::Kind::Int:
    case driver::Kind::Float:
    case driver::Kind::Decimal:
      if (NumberSyntax(cell.Text)) return cell.Text;
      break;
    case driver::Kind::Bool:
      if (cell.Text == "t" || cell.Text == "true") return "true";
      if (cell.Text == "f" || cell.Text == "false") return "false";
      break;
    case driver::Kind::JSON:
      if (auto j = CompactJSON(cell.Text)) return *j;
      break;
    default:
      break;
  }
  return JSONString(cell.Text);
}

}  // namespace

std::string String(Format f) {
  switch (f) {
    case Format::TSV: return "TSV";
    case Format::CSV: return "CSV";
    case Format::JSON: return "JSON";
    case Format::Insert: return "INSERT statements";
    case Format::Update: return "UPDATE statements";
  }
  return fmt::format("Format({})", static_cast<int>(f));
}

std::string CSVField(std::string_view text) {
  bool quote = text.empty() || text == "NULL" || text.find_first_of(",\"\n\r") != std::string_view::npos;
  if (!quote) {
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    char32_t first = 0, last = 0;
    // Unicode white space at either end counts too (U+0085, U+00A0 and the
    // U+2000 block are the common ones).
    auto uspace = [](char32_t cp) {
      return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
             cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    };
    if (space(static_cast<unsigned char>(text.front())) || space(static_cast<unsigned char>(text.back()))) {
      quote = true;
    } else {
      if (DecodeUTF8(text, &first) > 0 && uspace(first)) quote = true;
      // last code point: walk back to its lead byte
      size_t i = text.size() - 1;
      while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) i--;
      if (DecodeUTF8(text.substr(i), &last) > 0 && uspace(last)) quote = true;
    }
  }
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JSONString(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    char32_t cp = 0;
    size_t n = DecodeUTF8(s.substr(i), &cp);
    if (n == 0) {  // invalid byte: the replacement character
      out += "\\ufffd";
      i++;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {  // line separators break JavaScript readers
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::optional<std::string> CompactJSON(std::string_view text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  AppendCompactJSON(out, text);
  return out;
}

void AppendCompactJSON(std::string& out, std::string_view text) {
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
}

bool NumberSyntax(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') i++;
  if (i >= n) return false;
  if (s[i] == '0') {
    i++;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && isDigit(s[i])) i++;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    size_t st = ++i;
    while (i < n && isDigit(s[i])) i++;
    if (i == st) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t st = i;
    while (i < n && isDigit(s[i])) i++;
    if (i == st) return false;
  }
  return i == n;
}

std::string CSV(const Input& in) {
  std::string out;
  for (size_t i = 0; i < in.Columns.size(); i++) {
    if (i) out += ',';
    out += CSVField(in.Columns[i].Name);
  }
  for (const auto& row : in.Rows) {
    out += '\n';
    for (size_t i = 0; i < row.size(); i++) {
      if (i) out += ',';
      out += row[i].Null ? std::string("NULL") : CSVField(row[i].Text);
    }
  }
  return out;
}

std::string JSON(const Input& in) {
  std::vector<std::string> keys;
  std::map<std::string, int> seen;
  for (const auto& c : in.Columns) {
    int n = ++seen[c.Name];
    keys.push_back(JSONString(n == 1 ? c.Name : c.Name + "_" + std::to_string(n)));
  }
  std::string out = "[";
  for (size_t r = 0; r < in.Rows.size(); r++) {
    if (r) out += ',';
    out += "\n  {";
    const auto& row = in.Rows[r];
    for (size_t i = 0; i < in.Columns.size() && i < row.size(); i++) {
      if (i) out += ", ";
      out += keys[i];
      out += ": ";
      out += jsonValue(in.Columns[i], row[i]);
    }
    out += '}';
  }
  if (!in.Rows.empty()) out += '\n';
  out += ']';
  return out;
}

// A cell's literal; a value shown in a text form goes back through the
// function that makes the column's value from it, with its SRID.
Result<std::string> literalOf(const driver::Dialect& d, const Column& c, const driver::Cell& cell) {
  if (c.WriteAs.empty() || cell.Null) return d.QuoteLiteral(cell, c.Type);
  driver::TableColumn tc;
  tc.Name = c.Name;
  tc.WriteAs = c.WriteAs;
  tc.Spatial = c.Spatial;
  tc.SRID = c.SRID;
  auto form = driver::ParseTextForm(tc, cell.Text);
  if (!form) return Fail(form.error());
  return driver::WriteForm(tc, d.QuoteLiteral(driver::Cell::Of(form->Text), ""), *form);
}

Result<std::string> Insert(const Input& in, const driver::Dialect& d) {
  if (in.Table.Name.empty()) return Fail(kNoTable);
  std::vector<size_t> cols;
  bool identity = false;
  for (size_t i = 0; i < in.Columns.size(); i++) {
    if (in.Columns[i].Generated) continue;
    cols.push_back(i);
    identity = identity || in.Columns[i].IdentityAlways;
  }
  if (cols.empty()) return Fail("no column to write: every column chosen is computed by the server");
  std::string head = "INSERT INTO " + tableName(in.Table, d) + " (";
  for (size_t k = 0; k < cols.size(); k++) {
    if (k) head += ", ";
    head += d.QuoteIdent(in.Columns[cols[k]].Name);
  }
  head += ")";
  if (identity) head += " OVERRIDING SYSTEM VALUE";
  std::string out;
  for (size_t r = 0; r < in.Rows.size(); r++) {
    if (r) out += '\n';
    out += head + " VALUES (";
    for (size_t k = 0; k < cols.size(); k++) {
      if (k) out += ", ";
      const auto& row = in.Rows[r];
      driver::Cell cell = cols[k] < row.size() ? row[cols[k]] : driver::Cell::NullCell();
      auto lit = literalOf(d, in.Columns[cols[k]], cell);
      if (!lit) return Fail(lit.error());
      out += *lit;
    }
    out += ");";
  }
  return out;
}

Result<std::string> Update(const Input& in, const driver::Dialect& d) {
  if (in.Table.Name.empty()) return Fail(kNoTable);
  if (in.Key.empty() || in.Rows.size() != in.Keys.size())
    return Fail("the table has no primary key or non-null unique key, so UPDATE cannot find its rows");
  std::vector<size_t> cols;
  for (size_t i = 0; i < in.Columns.size(); i++) {
    const auto& c = in.Columns[i];
    if (c.Generated) continue;
    bool isKey = false;
    for (const auto& k : in.Key) isKey = isKey || k.Name == c.Name;
    if (!isKey) cols.push_back(i);
  }
  if (cols.empty())
    return Fail("every column chosen is part of the key or computed by the server: choose a column to update");
  std::string table = tableName(in.Table, d);
  std::string out;
  for (size_t r = 0; r < in.Rows.size(); r++) {
    if (r) out += '\n';
    out += "UPDATE " + table + " SET ";
    const auto& row = in.Rows[r];
    for (size_t k = 0; k < cols.size(); k++) {
      if (k) out += ", ";
      driver::Cell cell = cols[k] < row.size() ? row[cols[k]] : driver::Cell::NullCell();
      auto lit = literalOf(d, in.Columns[cols[k]], cell);
      if (!lit) return Fail(lit.error());
      out += d.QuoteIdent(in.Columns[cols[k]].Name) + " = " + *lit;
    }
    out += " WHERE ";
    const auto& key = in.Keys[r];
    for (size_t k = 0; k < in.Key.size(); k++) {
      if (k) out += " AND ";
      driver::Cell cell = k < key.size() ? key[k] : driver::Cell::NullCell();
      out += d.QuoteIdent(in.Key[k].Name) + " = " + d.QuoteLiteral(cell, in.Key[k].Type);
    }
    out += ';';
  }
  return out;
}

}  // namespace bexlune::copyfmt
