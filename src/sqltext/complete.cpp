/*
 * Works out from tokens alone, without a parser, what could be typed at a caret. CompletionContext
 * lexes the whole text, cuts out the statement around the caret and keeps its significant tokens,
 * which the helpers read by index through a Walk. The word at the caret and then the dotted names
 * before it are taken off the tokens left of the caret; what remains goes to clauseOf. tableRefs
 * instead scans the whole statement, since a FROM often stands right of the caret. Walk and the
 * returned word refer to memory owned elsewhere, so the text must outlive the result.
 */
#include "sqltext/complete.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "sqltext/classify.h"

namespace bexlune::sqltext {

namespace {

// One representative of a character's simple case-folding orbit, as
// Unicode's case folding gives it (one code point for one).
char32_t foldRune(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

// Equal under simple case folding; bytes that are not valid UTF-8 must
// match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  // The two sides advance by their own byte lengths, so lengths must not be compared up front: the
  // Kelvin sign takes three bytes and matches the one-byte "k".
  while (!a.empty() && !b.empty()) {
    char32_t ra = 0, rb = 0;
    size_t na = DecodeUTF8(a, &ra);
    size_t nb = DecodeUTF8(b, &rb);
    // A decoded length of 0 marks invalid UTF-8. Both sides must then be invalid with the same
    // byte, and the walk moves on by that one byte.
    if (na == 0 || nb == 0) {
      if (na != nb || a[0] != b[0]) return false;
      na = nb = 1;
    } else if (ra != rb && foldRune(ra) != foldRune(rb)) {
      return false;
    }
    a.remove_prefix(na);
    b.remove_prefix(nb);
  }
  return a.empty() && b.empty();
}

}  // namespace

bool Ident::Is(std::string_view other) const {
  if (quoted) return name == other;
  return equalFold(name, other);
}

namespace {

// Reads tokens by index. It holds a reference to the vector and does not check indexes, so callers
// test them against the size first.
struct Walk {
  std::string_view text;
  const std::vector<Token>& toks;

  std::string_view at(size_t i) const { return toks[i].Text(text); }
  bool punct(size_t i, char c) const {
    return toks[i].kind == KindPunct && toks[i].end - toks[i].start == 1 &&
           text[static_cast<size_t>(toks[i].start)] == c;
  }
  bool word(size_t i, std::string_view upperWord) const {
    return toks[i].kind == KindWord && EqualFoldASCII(at(i), upperWord);
  }
  std::string upper(size_t i) const {
    std::string s(at(i));
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  }
  bool reservedWord(size_t i) const { return toks[i].kind == KindWord && IsReserved(upper(i)); }

  // The identifier a token spells, if it is one.
  std::optional<Ident> ident(size_t i) const {
    const Token& t = toks[i];
    if (t.kind == KindWord) return Ident{std::string(at(i)), false};
    // Without a closing quote there is no inner text to cut out, and the size minus 2 below needs
    // at least two bytes.
    if (t.kind != KindQuotedIdent || t.open || t.end - t.start < 2) return std::nullopt;
    std::string_view all = at(i);
    char q = all[0];
    std::string_view inner = all.substr(1, all.size() - 2);
    Ident id{"", true};
    if (q == '[') {
      id.name = std::string(inner);
      return id;
    }
    id.name.reserve(inner.size());
    // Keeps the first of two quote characters and steps over the second: a``b between backquotes
    // becomes a`b.
    for (size_t k = 0; k < inner.size(); k++) {
      id.name += inner[k];
      if (inner[k] == q && k + 1 < inner.size() && inner[k + 1] == q) k++;
    }
    return id;
  }

  // An identifier that is not a bare reserved word.
  std::optional<Ident> name(size_t i) const {
    // This keeps the WHERE in "from b where" from being read as an alias of b. A quoted reserved
    // word is still a name.
    if (reservedWord(i)) return std::nullopt;
    return ident(i);
  }

  // The index after the ")" matching the "(" at i, or the end.
  size_t pastGroup(size_t i) const {
    // The index must stand on a "(". In "(a (b)) c" the depth goes 1, 2, 1, 0, and the index of c
    // is returned. A group still being typed has no end and takes in the remaining tokens.
    int depth = 0;
    for (; i < toks.size(); i++) {
      if (punct(i, '(')) {
        depth++;
      } else if (punct(i, ')')) {
        if (--depth == 0) return i + 1;
      }
    }
    return toks.size();
  }
};

// Looks at the last of the first count tokens, and if that does not settle it, searches backwards
// for the nearest telling keyword on the same parenthesis level.
Clause clauseOf(const Walk& w, size_t count) {
  if (count == 0) return ClauseStart;
  size_t last = count - 1;
  const Token& t = w.toks[last];
  if (w.punct(last, '(')) return ClauseExpr;
  // After SELECT the star is a complete operand. In "select a * " it is a multiplication, falls
  // through to the search and gives ClauseExpr.
  if (w.punct(last, '*') && last > 0 && w.word(last - 1, "SELECT")) return ClauseAfterOperand;
  if (t.kind == KindQuotedIdent || t.kind == KindString || t.kind == KindNumber ||
      t.kind == KindParam || w.punct(last, ')'))
    return ClauseAfterOperand;
  // A last word that is not reserved is taken as an operand, so a keyword from the lists below has
  // no effect in last place unless IsReserved knows it.
  if (t.kind == KindWord && !IsReserved(w.upper(last))) return ClauseAfterOperand;
  if (w.word(last, "AS")) return ClauseAlias;
  int depth = 0;
  // Closed groups are skipped: in "set a = (select b from u), " the inner FROM lies at depth 1 and
  // SET decides. An unmatched "(" means the caret is inside the group.
  for (size_t k = count; k-- > 0;) {
    if (w.punct(k, '(')) {
      if (depth == 0) return ClauseExpr;
      depth--;
    } else if (w.punct(k, ')')) {
      depth++;
    } else if (depth == 0 && w.toks[k].kind == KindWord) {
      std::string u = w.upper(k);
      static constexpr std::string_view kTable[] = {"FROM",   "INTO",     "JOIN",    "TABLE",
                                                    "UPDATE", "DESCRIBE", "TRUNCATE"};
      static constexpr std::string_view kExpr[] = {
          "SELECT", "WHERE",  "AND",   "OR",      "NOT",      "ON",       "IN",     "IS",
          "BY",     "SET",    "CASE",  "WHEN",    "THEN",     "ELSE",     "LIKE",   "ILIKE",
          "USING",  "HAVING", "VALUES", "BETWEEN", "DISTINCT", "RETURNING"};
      if (std::find(std::begin(kTable), std::end(kTable), u) != std::end(kTable))
        return ClauseTable;
      if (std::find(std::begin(kExpr), std::end(kExpr), u) != std::end(kExpr)) return ClauseExpr;
    }
  }
  return ClauseStart;
}

// The WITH list starting after the WITH at i.
void readCTEs(const Walk& w, size_t i, std::vector<Ident>& ctes) {
  const size_t n = w.toks.size();
  size_t j = i + 1;
  if (j < n && w.word(j, "RECURSIVE")) j++;
  while (j < n) {
    std::optional<Ident> id = w.ident(j);
    if (!id) return;
    // Stored before AS is looked for, so a list still being typed gives its names: "with a as
    // (select 1), z" yields a and z.
    ctes.push_back(std::move(*id));
    j++;
    if (j < n && w.punct(j, '(')) j = w.pastGroup(j);
    if (!(j < n && w.word(j, "AS"))) return;
    j++;
    while (j < n && (w.word(j, "NOT") || w.word(j, "MATERIALIZED"))) j++;
    while (j < n && !w.punct(j, '(')) j++;
    j = w.pastGroup(j);
    if (!(j < n && w.punct(j, ','))) return;
    j++;
  }
}

// The table list after the FROM, JOIN, INTO, TABLE or UPDATE at i; returns
// the first index it did not consume.
size_t readTables(const Walk& w, size_t i, bool commaList, std::vector<TableRef>& tables) {
  const size_t n = w.toks.size();
  size_t j = i + 1;
  for (;;) {
    if (j < n && (w.word(j, "ONLY") || w.word(j, "LATERAL"))) j++;
    if (j >= n) return j;
    TableRef ref;
    if (w.punct(j, '(')) {
      j = w.pastGroup(j);
    } else {
      std::optional<Ident> first = w.name(j);
      // A reserved word where a table should be ends the list, as in "from select".
      if (!first) return j;
      ref.name = std::move(*first);
      j++;
      // With nothing after the dot, as in "delete from x.", x stays the table name and the dot is
      // not consumed.
      if (j + 1 < n && w.punct(j, '.')) {
        if (std::optional<Ident> second = w.ident(j + 1)) {
          ref.schema = std::move(ref.name);
          ref.name = std::move(*second);
          j += 2;
        }
      }
    }
    if (j < n && w.word(j, "AS")) j++;
    if (j < n) {
      if (std::optional<Ident> alias = w.name(j)) {
        ref.alias = std::move(*alias);
        j++;
      }
    }
    // A subquery has an empty name and is kept for its alias; without one there is nothing to
    // refer to.
    if (!ref.name.name.empty() || !ref.alias.name.empty()) tables.push_back(std::move(ref));
    if (commaList && j < n && w.punct(j, ',')) {
      j++;
      continue;
    }
    return j;
  }
}

void tableRefs(const Walk& w, std::vector<TableRef>& tables, std::vector<Ident>& ctes) {
  const size_t n = w.toks.size();
  size_t i = 0;
  while (i < n) {
    if (w.toks[i].kind == KindWord) {
      std::string u = w.upper(i);
      // The index does not jump past the WITH list, so tables read inside its bodies are collected
      // too. readTables does move it on, which hides the tables inside a subquery in FROM.
      if (u == "WITH") {
        readCTEs(w, i, ctes);
      } else if (u == "FROM" || u == "JOIN" || u == "INTO" || u == "TABLE" || u == "UPDATE") {
        size_t next = readTables(w, i, u == "FROM", tables);
        i = std::max(next, i + 1);
        continue;
      }
    }
    i++;
  }
}

}  // namespace

CursorContext CompletionContext(Flavor flavor, std::string_view text, int64_t caret) {
  const auto n = static_cast<int64_t>(text.size());
  caret = std::clamp<int64_t>(caret, 0, n);
  std::vector<Token> toks = Lex(flavor, text);

  // The statement around the caret: cut at every ";".
  int64_t stStart = 0;
  int64_t stEnd = n;
  for (const Token& t : toks) {
    if (t.kind == KindPunct && text[static_cast<size_t>(t.start)] == ';') {
      // A caret right before a ";" belongs to the statement it ends, a caret right after it to the
      // next one.
      if (t.start >= caret) {
        stEnd = t.start;
        break;
      }
      stStart = t.start + 1;
    }
  }

  CursorContext ctx;
  std::vector<Token> sig;
  size_t counted = 0;
  for (const Token& t : toks) {
    if (t.end <= stStart) continue;
    if (t.start >= stEnd) break;
    bool quotedKind = t.kind == KindComment || t.kind == KindString || t.kind == KindQuotedIdent;
    // At the end of a closed string the caret is outside, but at the end of an unclosed one it is
    // still inside.
    if (quotedKind && t.start < caret && (t.end > caret || (t.end == caret && t.open)))
      return CursorContext{.skip = true};
    // More typing at the end of a line comment would extend it, so the caret counts as inside.
    // Block comments, told by their "/", are finished there.
    if (t.kind == KindComment && t.start < caret && t.end == caret &&
        text[static_cast<size_t>(t.start)] != '/')
      return CursorContext{.skip = true};
    if (!Significant(t.kind)) continue;
    sig.push_back(t);
    // Tokens past the caret stay in sig for tableRefs. One that the caret splits, as in "SEL|ECT",
    // is not counted, so word stays empty.
    if (t.end <= caret) counted = sig.size();
  }

  Walk w{text, sig};
  ctx.wordStart = caret;
  if (counted > 0 && sig[counted - 1].kind == KindWord && sig[counted - 1].end == caret) {
    ctx.word = w.at(counted - 1);
    ctx.wordStart = sig[counted - 1].start;
    counted--;
  }

  // Goes right to left and demands that names and dots touch. For "select s.t.co" chainStart moves
  // from 11 to 9 to 7, and inserting at the front gives s, t. In "s. " the blank breaks the chain.
  int64_t chainStart = ctx.wordStart;
  while (counted >= 2) {
    const Token& dot = sig[counted - 1];
    const Token& before = sig[counted - 2];
    if (!w.punct(counted - 1, '.') || dot.end != chainStart || before.end != dot.start) break;
    std::optional<Ident> id = w.ident(counted - 2);
    if (!id) break;
    ctx.qualifier.insert(ctx.qualifier.begin(), std::move(*id));
    chainStart = before.start;
    counted -= 2;
  }

  // counted now excludes the word and its qualifiers, so "select s.t.co" is judged by its SELECT.
  ctx.clause = clauseOf(w, counted);
  tableRefs(w, ctx.tables, ctx.ctes);
  return ctx;
}

}  // namespace bexlune::sqltext
