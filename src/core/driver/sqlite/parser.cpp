// A small reader of the CREATE TABLE, CREATE INDEX and CREATE TRIGGER texts
// SQLite keeps in sqlite_schema. It never fails: text it cannot follow
// gives empty results.

#include <optional>

#include "base/text.h"
#include "core/driver/sqlite/sqlite.h"
#include "sqltext/lex.h"

namespace bexlune::driver::sqlite {

namespace {

// text points into the source given to tokens(), so a token must not outlive that string. start
// and end are offsets into the same source.
struct Tok {
  std::string_view text;
  std::string upper;  // words only
  sqltext::Kind kind;
  size_t start, end;

  bool is(std::string_view w) const { return kind == sqltext::KindWord && upper == w; }
  bool punct(std::string_view p) const { return kind == sqltext::KindPunct && text == p; }
};

// Spaces and comments are dropped to keep the parsing simple, but offsets still refer to the full
// source, so an expression can be cut out exactly as written. Words are raised to upper case for
// ASCII letters only, which is enough for keywords.
std::vector<Tok> tokens(std::string_view src) {
  std::vector<Tok> out;
  for (const auto& t : sqltext::Lex(sqltext::FlavorSQLite, src)) {
    if (t.kind == sqltext::KindSpace || t.kind == sqltext::KindComment) continue;
    Tok k{t.Text(src), {}, t.kind, static_cast<size_t>(t.start), static_cast<size_t>(t.end)};
    if (t.kind == sqltext::KindWord) {
      k.upper = std::string(k.text);
      for (auto& c : k.upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    out.push_back(std::move(k));
  }
  return out;
}

// Expects t[i] to be an opening parenthesis and returns the position of its partner. In ( a ( b )
// ) the call for 0 gives 5. Unbalanced text gives nullopt, which callers treat as nothing to read.
std::optional<size_t> matching(const std::vector<Tok>& t, size_t i) {
  int depth = 0;
  for (size_t j = i; j < t.size(); j++) {
    if (t[j].punct("(")) depth++;
    else if (t[j].punct(")") && --depth == 0) return j;
  }
  return std::nullopt;
}

// Strips one pair of quotes, backticks or brackets and undoes doubled quotes, so "a""b" becomes
// a"b. Brackets have no doubling, and bare words are returned unchanged.
std::string unquote(std::string_view s) {
  if (s.size() <= 1) return std::string(s);
  char q = s[0];
  if (q == '"' || q == '\'' || q == '`') {
    std::string_view in = s.substr(1, s.size() - 2);
    std::string out;
    for (size_t i = 0; i < in.size(); i++) {
      out += in[i];
      if (in[i] == q && i + 1 < in.size() && in[i + 1] == q) i++;
    }
    return out;
  }
  if (q == '[') return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

// Cuts from the source rather than joining tokens, so spacing and comments inside the parentheses
// survive.
std::string inner(std::string_view src, const std::vector<Tok>& t, size_t i) {
  auto m = matching(t, i);
  if (!m) return {};
  return std::string(TrimSpace(src.substr(t[i].end, t[*m].start - t[i].end)));
}

// Splits at commas of the outermost level, so DECIMAL(10, 2) stays within one item. An empty list
// still gives one empty item, which callers have to expect.
std::vector<std::vector<Tok>> items(const std::vector<Tok>& t, size_t i) {
  auto m = matching(t, i);
  if (!m) return {};
  std::vector<std::vector<Tok>> out(1);
  int depth = 0;
  for (size_t j = i + 1; j < *m; j++) {
    if (t[j].punct("(")) depth++;
    if (t[j].punct(")")) depth--;
    if (depth == 0 && t[j].punct(",")) {
      out.emplace_back();
      continue;
    }
    out.back().push_back(t[j]);
  }
  return out;
}

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Position i is the opening parenthesis after CHECK. With the name pos and (a > 0), Def becomes:
// CONSTRAINT "pos" CHECK (a > 0).
driver::Check makeCheck(std::string_view src, const std::vector<Tok>& t, size_t i, const std::string& name) {
  driver::Check c;
  c.Name = name;
  c.Expr = inner(src, t, i);
  c.Def = "CHECK (" + c.Expr + ")";
  if (!name.empty()) c.Def = "CONSTRAINT " + quoteIdent(name) + " " + c.Def;
  return c;
}

}  // namespace

// The result points into this TableDef and is valid only while that lives unchanged. Names are
// compared exactly, case included.
const std::string* TableDef::GeneratedOf(std::string_view column) const {
  for (const auto& [name, expr] : Generated)
    if (name == column) return &expr;
  return nullptr;
}

TableDef ParseTable(std::string_view src) {
  TableDef def;
  auto t = tokens(src);
  if (t.size() >= 2 && t[0].is("CREATE") && (t[1].is("VIRTUAL") || (t.size() > 2 && t[2].is("VIRTUAL")))) {
    def.Virtual = true;
    return def;
  }
  size_t open = 0;
  while (open < t.size() && !t[open].punct("(")) open++;
  if (open == t.size()) return def;
  auto close = matching(t, open);
  if (!close) return def;
  // Table options stand after the closing parenthesis, so starting there keeps a column called
  // strict from being taken for one.
  for (size_t j = *close + 1; j < t.size(); j++) {
    if (t[j].is("ROWID")) def.WithoutRowid = true;
    if (t[j].is("STRICT")) def.Strict = true;
  }
  // Items are token lists whose offsets index src; inner() needs the full
  // token vector, so each item is handled as its own vector.
  for (auto& item : items(t, open)) {
    if (item.empty()) continue;
    std::string name;
    size_t k = 0;
    // Asking for more than two tokens ensures that item[2] exists once k is set to 2.
    if (item[0].is("CONSTRAINT") && item.size() > 2) {
      name = unquote(item[1].text);
      k = 2;
    }
    if (item[k].is("UNIQUE") || item[k].is("FOREIGN") || item[k].is("PRIMARY")) continue;
    if (item[k].is("CHECK")) {
      if (k + 1 < item.size() && item[k + 1].punct("(")) def.Checks.push_back(makeCheck(src, item, k + 1, name));
      continue;
    }
    // A column definition.
    std::string col = unquote(item[0].text);
    std::string pending;
    for (size_t j = 1; j < item.size(); j++) {
      // Jumps over type arguments, defaults and the like, so that words inside them are not taken
      // for column constraints.
      if (item[j].punct("(")) {
        if (auto m = matching(item, j)) j = *m;
        continue;
      }
      if (item[j].is("AUTOINCREMENT")) {
        def.Autoincrement = true;
        continue;
      }
      if (item[j].is("CONSTRAINT") && j + 1 < item.size()) {
        pending = unquote(item[j + 1].text);
        j++;
        continue;
      }
      if (item[j].is("CHECK") && j + 1 < item.size() && item[j + 1].punct("(")) {
        def.Checks.push_back(makeCheck(src, item, j + 1, pending));
        // Cleared so that a second, unnamed CHECK on the column does not inherit the name.
        pending.clear();
        auto m = matching(item, j + 1);
        if (!m) break;
        j = *m;
        continue;
      }
      // Matching on AS alone covers both GENERATED ALWAYS AS (...) and the short form.
      if (item[j].is("AS") && j + 1 < item.size() && item[j + 1].punct("(")) {
        def.Generated.emplace_back(col, inner(src, item, j + 1));
        auto m = matching(item, j + 1);
        if (!m) break;
        j = *m;
        continue;
      }
    }
  }
  return def;
}

IndexDef ParseIndex(std::string_view src) {
  IndexDef def;
  auto t = tokens(src);
  size_t on = 0;
  while (on < t.size() && !(t[on].is("ON") && on + 2 < t.size())) on++;
  if (on >= t.size()) return def;
  size_t open = on + 1;
  while (open < t.size() && !t[open].punct("(")) open++;
  if (open >= t.size()) return def;
  for (auto& item : items(t, open)) {
    // Loops because the endings can be stacked: b COLLATE NOCASE DESC first loses DESC, then
    // COLLATE NOCASE, and leaves b.
    for (;;) {
      if (!item.empty() && (item.back().is("ASC") || item.back().is("DESC"))) {
        item.pop_back();
        continue;
      }
      if (item.size() >= 2 && item[item.size() - 2].is("COLLATE")) {
        item.resize(item.size() - 2);
        continue;
      }
      break;
    }
    if (item.empty()) {
      // An empty key is still added, since readDatabase looks keys up by their position in the
      // index.
      def.Keys.emplace_back();
      continue;
    }
    def.Keys.emplace_back(TrimSpace(src.substr(item.front().start, item.back().end - item.front().start)));
  }
  auto close = matching(t, open);
  if (close && *close + 1 < t.size() && t[*close + 1].is("WHERE"))
    def.Where = std::string(TrimSpace(src.substr(t[*close + 1].end)));
  return def;
}

driver::Trigger ParseTrigger(std::string_view src) {
  driver::Trigger tr;
  tr.Row = true;
  tr.Def = std::string(src);
  auto t = tokens(src);
  // Stopping at ON keeps the statements in the trigger's body from being counted as events. Row is
  // set beforehand because SQLite has row triggers only.
  for (size_t i = 0; i < t.size() && !t[i].is("ON"); i++) {
    if (t[i].is("BEFORE") || t[i].is("AFTER")) tr.Timing = t[i].upper;
    else if (t[i].is("INSTEAD") && i + 1 < t.size() && t[i + 1].is("OF")) tr.Timing = "INSTEAD OF";
    else if (t[i].is("INSERT") || t[i].is("DELETE") || t[i].is("UPDATE")) tr.Events.push_back(t[i].upper);
  }
  // SQLite takes a trigger without a stated time as BEFORE.
  if (tr.Timing.empty()) tr.Timing = "BEFORE";
  return tr;
}

}  // namespace bexlune::driver::sqlite
