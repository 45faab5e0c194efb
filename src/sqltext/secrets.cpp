#include "sqltext/secrets.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/text.h"

namespace bexlune::sqltext {

namespace {

constexpr size_t kLexedBytes = 64 * 1024;

bool mentions(std::string_view text, std::string_view upperWord) {
  auto it = std::search(text.begin(), text.end(), upperWord.begin(), upperWord.end(),
                        [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; });
  return it != text.end();
}

bool isWord(std::string_view text, const Token& k, std::string_view upperWord) {
  return k.kind == KindWord && EqualFoldASCII(k.Text(text), upperWord);
}

// The value of a string literal: its quotes and prefix dropped, a doubled
// quote made single. Dollar quotes keep their body.
std::string valueOf(std::string_view lit) {
  if (lit.starts_with("$")) {
    size_t open = lit.find('$', 1);
    if (open == std::string_view::npos) return std::string(lit);
    std::string_view tag = lit.substr(0, open + 1);
    if (lit.size() < 2 * tag.size()) return std::string(lit);
    return std::string(lit.substr(tag.size(), lit.size() - 2 * tag.size()));
  }
  size_t q = lit.find_first_of("'\"");
  if (q == std::string_view::npos || lit.size() < q + 2) return std::string(lit);
  const char quote = lit[q];
  std::string out;
  for (size_t i = q + 1; i + 1 < lit.size(); i++) {
    out += lit[i];
    if (lit[i] == quote && i + 2 < lit.size() && lit[i + 1] == quote) i++;
  }
  return out;
}

// Whether the backslashes of a literal quoted at q escape (MySQL's
// strings, PostgreSQL's E'…').
bool backslashes(Flavor flavor, std::string_view lit, size_t q) {
  if (lit.find('\\') == std::string_view::npos) return false;
  return flavor == FlavorMySQL || (flavor == FlavorPostgres && q == 1 && (lit[0] == 'E' || lit[0] == 'e'));
}

// The value of such a literal, each backslash taking the byte after it as
// it is: enough to read the statements written in it.
std::string unescapedValue(std::string_view lit, size_t q) {
  const char quote = lit[q];
  std::string out;
  for (size_t i = q + 1; i + 1 < lit.size(); i++) {
    if (lit[i] == '\\' && i + 2 < lit.size()) {
      out += lit[++i];
      continue;
    }
    out += lit[i];
    if (lit[i] == quote && i + 2 < lit.size() && lit[i + 1] == quote) i++;
  }
  return out;
}

// How deep literals inside literals are searched (a DO body that EXECUTEs a
// string that sets a password is two).
constexpr int kDepth = 4;

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool passwordKey(std::string_view key) { return EqualFoldASCII(key, "password") || EqualFoldASCII(key, "sslpassword"); }

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

using Spans = std::vector<std::pair<size_t, size_t>>;

// The password values of a libpq keyword/value connection string ("host=h
// password=pw", a value bare or quoted '…' with backslash escapes, pairs
// apart by any blanks or line breaks); none when the text is not one, so
// that SQL or prose that mentions "password=" is left as it is. An
// unclosed quoted password runs to the end.
void keywordValuePasswords(std::string_view t, Spans& out) {
  Spans found;
  size_t i = 0;
  for (;;) {
    while (i < t.size() && blank(t[i])) i++;
    if (i == t.size()) break;
    const size_t key = i;
    while (i < t.size() && wordByte(t[i])) i++;
    if (i == key) return;
    const std::string_view name = t.substr(key, i - key);
    while (i < t.size() && blank(t[i])) i++;
    if (i == t.size() || t[i] != '=') return;
    for (i++; i < t.size() && blank(t[i]);) i++;
    const size_t v = i;
    if (i < t.size() && t[i] == '\'') {
      for (i++; i < t.size() && t[i] != '\''; i++)
        if (t[i] == '\\') i++;
      i = std::min(i + 1, t.size());
    } else {
      for (; i < t.size() && !blank(t[i]); i++)
        if (t[i] == '\\') i++;
      i = std::min(i, t.size());
    }
    if (passwordKey(name) && i > v) found.emplace_back(v, i);
  }
  out.insert(out.end(), found.begin(), found.end());
}

// The passwords of the URIs in a text ("scheme://user:secret@host/…" and
// the query's password= and sslpassword=).
void uriPasswords(std::string_view t, Spans& out) {
  for (size_t at = t.find("://"); at != std::string_view::npos; at = t.find("://", at)) {
    size_t end = at + 3;
    while (end < t.size() && !blank(t[end])) end++;
    const std::string_view uri = t.substr(0, end);
    const size_t user = at + 3;
    const size_t authority = std::min(uri.find_first_of("/?#", user), end);
    const std::string_view userHost = uri.substr(user, authority - user);
    if (const size_t atSign = userHost.rfind('@'); atSign != std::string_view::npos) {
      const size_t colon = userHost.find(':');
      if (colon + 1 < atSign) out.emplace_back(user + colon + 1, user + atSign);
    }
    const size_t fragment = std::min(uri.find('#', authority), end);
    if (const size_t query = uri.substr(0, fragment).find('?', authority); query != std::string_view::npos) {
      for (size_t p = query + 1; p < fragment;) {
        const size_t amp = std::min(uri.find('&', p), fragment);
        const size_t eq = uri.substr(0, amp).find('=', p);
        if (eq < amp && passwordKey(uri.substr(p, eq - p)) && eq + 1 < amp) out.emplace_back(eq + 1, amp);
        p = amp + 1;
      }
    }
    at = end;
  }
}

// The passwords of connection strings in a literal's value (a keyword/value
// string, and URIs anywhere in it), each replaced by HiddenPassword;
// whether any was.
bool hideConnPasswords(std::string& text, std::vector<std::string>& secrets) {
  Spans spans;
  keywordValuePasswords(text, spans);
  uriPasswords(text, spans);
  if (spans.empty()) return false;
  std::sort(spans.begin(), spans.end());
  std::string out;
  size_t from = 0;
  for (const auto& [b, e] : spans) {
    if (b < from) continue;
    out.append(text, from, b - from);
    const std::string_view v = std::string_view(text).substr(b, e - b);
    secrets.emplace_back(v);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') secrets.emplace_back(v.substr(1, v.size() - 2));
    out.append(HiddenPassword);
    from = e;
  }
  out.append(text, from);
  text = std::move(out);
  return true;
}

// Whether a literal is a statement that leaves its password to the
// values after it: "ALTER ROLE %I PASSWORD %L" for format(), or "ALTER
// ROLE r PASSWORD '" ended by a concatenation.
bool leavesPassword(std::string_view lit) {
  if (!mentions(lit, "PASSWORD")) return false;
  const std::string v = valueOf(lit);
  size_t head = 0;
  while (head < v.size() && blank(v[head])) head++;
  const bool account = EqualFoldASCII(std::string_view(v).substr(head, 6), "ALTER ") ||
                       EqualFoldASCII(std::string_view(v).substr(head, 7), "CREATE ");
  for (size_t at = 0; at + 8 <= v.size(); at++) {
    if (!EqualFoldASCII(std::string_view(v).substr(at, 8), "PASSWORD") || (at > 0 && wordByte(v[at - 1]))) continue;
    size_t k = at + 8;
    while (k < v.size() && blank(v[k])) k++;
    if (k < v.size() && v[k] == '%') return true;
    if (account && (k == v.size() || (v[k] == '\'' && k + 1 == v.size()))) return true;
  }
  return false;
}

Hidden hide(Flavor flavor, std::string_view statement, int depth);

// A literal with the secrets of its value hidden (connection strings, and
// statements written in it: a DO or function body, a string EXECUTE runs),
// written back with the same quotes; none when it hides nothing.
std::optional<std::string> hideInLiteral(Flavor flavor, std::string_view lit, int depth,
                                         std::vector<std::string>& secrets) {
  if (depth >= kDepth ||
      (!mentions(lit, "PASSWORD") && !mentions(lit, "IDENTIFIED") && lit.find("://") == std::string_view::npos))
    return std::nullopt;
  if (lit.starts_with("$")) {
    const size_t open = lit.find('$', 1);
    if (open == std::string_view::npos || lit.size() < 2 * (open + 1)) return std::nullopt;
    std::string_view tag = lit.substr(0, open + 1);
    std::string body(lit.substr(tag.size(), lit.size() - 2 * tag.size()));
    Hidden h = hide(flavor, body, depth + 1);
    bool hid = !h.Secrets.empty();
    hid |= hideConnPasswords(h.Text, h.Secrets);
    if (!hid) return std::nullopt;
    secrets.insert(secrets.end(), h.Secrets.begin(), h.Secrets.end());
    return std::string(tag) + h.Text + std::string(tag);
  }
  const size_t q = lit.find_first_of("'\"");
  if (q == std::string_view::npos || lit.size() < q + 2 || lit.back() != lit[q]) return std::nullopt;
  const bool escapes = backslashes(flavor, lit, q);
  std::string value = escapes ? unescapedValue(lit, q) : valueOf(lit);
  bool hid = hideConnPasswords(value, secrets);
  Hidden h = hide(flavor, value, depth + 1);
  if (!h.Secrets.empty()) {
    hid = true;
    secrets.insert(secrets.end(), h.Secrets.begin(), h.Secrets.end());
  }
  if (!hid) return std::nullopt;
  const char quote = lit[q];
  std::string out(lit.substr(0, q + 1));
  // Escapes read loosely cannot be written back as they were: the whole
  // value goes.
  if (escapes) return out + std::string(HiddenPassword) + quote;
  for (char c : h.Text) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

}  // namespace

Hidden HidePasswords(Flavor flavor, std::string_view statement) { return hide(flavor, statement, 0); }

void HideSecretsIn(std::string& text, const Hidden& hidden) {
  for (const std::string& secret : hidden.Secrets)
    if (secret.size() >= 4) ReplaceAll(text, secret, HiddenPassword);
}

std::string HidePasswordsIn(Flavor flavor, std::string_view script) {
  if (!mentions(script, "PASSWORD") && !mentions(script, "IDENTIFIED") && script.find("://") == std::string_view::npos)
    return std::string(script);
  std::string out;
  out.reserve(script.size());
  size_t from = 0;
  for (const Statement& st : Split(flavor, script)) {
    const auto b = static_cast<size_t>(st.start), e = static_cast<size_t>(st.end);
    if (b < from || e < b || e > script.size()) continue;
    out.append(script.substr(from, b - from));
    out.append(HidePasswords(flavor, script.substr(b, e - b)).Text);
    from = e;
  }
  out.append(script.substr(std::min(from, script.size())));
  return out;
}

namespace {

Hidden hide(Flavor flavor, std::string_view statement, int depth) {
  Hidden out;
  if (!mentions(statement, "PASSWORD") && !mentions(statement, "IDENTIFIED") &&
      statement.find("://") == std::string_view::npos) {
    out.Text = std::string(statement);
    return out;
  }
  // A long statement (rows loaded into a table with a password column) is
  // lexed only when its verb can set a password: its verb is read from the
  // head of the text.
  if (depth == 0 && statement.size() > kLexedBytes) {
    std::vector<Token> head = Lex(flavor, statement.substr(0, kLexedBytes));
    auto first = std::find_if(head.begin(), head.end(), [](const Token& k) { return Significant(k.kind); });
    if (first != head.end() && first->kind == KindWord) {
      std::string_view verb = first->Text(statement);
      if (!EqualFoldASCII(verb, "CREATE") && !EqualFoldASCII(verb, "ALTER") && !EqualFoldASCII(verb, "SET") &&
          !EqualFoldASCII(verb, "GRANT") && !EqualFoldASCII(verb, "CHANGE") && !EqualFoldASCII(verb, "DO")) {
        out.Text = std::string(statement);
        return out;
      }
    }
  }
  std::vector<Token> toks = Lex(flavor, statement);
  std::erase_if(toks, [](const Token& k) { return !Significant(k.kind); });
  // SET PASSWORD [FOR user] = '…': the literal after "=" (also in a
  // routine's body, up to the ";" that ends it).
  bool setPassword = false;
  bool identified = false;  // IDENTIFIED was seen: BY, AS, USING and REPLACE give secrets
  bool armed = false;       // the next string literal is a password
  int parens = 0;           // how deep in parentheses the token is
  int spill = -1;           // from this depth on, every string literal is a password
  size_t from = 0;          // text before this offset is in out.Text
  int64_t unicodeAt = -1;   // where the U& before an armed literal starts
  for (size_t i = 0; i < toks.size(); i++) {
    const Token& k = toks[i];
    if (k.kind != KindString && (k.kind != KindWord || !armed)) unicodeAt = -1;
    if (k.kind == KindString && (armed || spill >= 0)) {
      const auto litStart = static_cast<size_t>(unicodeAt >= 0 ? unicodeAt : k.start);
      out.Text.append(statement.substr(from, litStart - from));
      out.Text.append(HiddenPassword);
      bool rest = false;  // where the literal ends is the server's to say
      for (;;) {
        const Token& s = toks[i];
        std::string_view lit = s.Text(statement);
        out.Secrets.emplace_back(lit);
        if (std::string v = valueOf(lit); v != lit) out.Secrets.push_back(std::move(v));
        from = static_cast<size_t>(s.end);
        const size_t q = lit.find_first_of("'\"");
        rest = s.open || (q != std::string_view::npos && lit[0] != '$' &&
                          lit.find(std::string("\\") + lit[q], q + 1) != std::string_view::npos);
        // A string right after it continues it (PostgreSQL's across a
        // line break, MySQL's adjacent strings).
        if (rest || i + 1 >= toks.size() || toks[i + 1].kind != KindString) break;
        i++;
      }
      if (rest) {
        from = statement.size();  // hide the rest
        break;
      }
      armed = false;
      continue;
    }
    if (k.kind == KindString) {
      // Not a password itself: one may be written inside it.
      if (auto lit = hideInLiteral(flavor, k.Text(statement), depth, out.Secrets)) {
        out.Text.append(statement.substr(from, static_cast<size_t>(k.start) - from));
        out.Text.append(*lit);
        from = static_cast<size_t>(k.end);
      }
      // format('ALTER ROLE %I PASSWORD %L', r, p) and the like: the
      // literals of the rest of the call (or of the statement) are hidden.
      if (leavesPassword(k.Text(statement))) spill = parens;
    }
    if (k.kind == KindWord) {
      std::string_view w = k.Text(statement);
      if (EqualFoldASCII(w, "IDENTIFIED")) identified = true;
      if (EqualFoldASCII(w, "SET") && i + 1 < toks.size() && isWord(statement, toks[i + 1], "PASSWORD"))
        setPassword = true;
      // PostgreSQL's U&'…' string: the U and the & before the literal.
      if (armed && EqualFoldASCII(w, "U") && i + 1 < toks.size() && toks[i + 1].kind == KindPunct &&
          toks[i + 1].start == k.end && toks[i + 1].Text(statement) == "&") {
        unicodeAt = k.start;
        i++;
        continue;
      }
      if (EqualFoldASCII(w, "PASSWORD") || EqualFoldASCII(w, "OLD_PASSWORD") ||
          EqualFoldASCII(w, "MASTER_PASSWORD") || EqualFoldASCII(w, "SOURCE_PASSWORD")) {
        armed = true;
        continue;
      }
      if (identified && (EqualFoldASCII(w, "BY") || EqualFoldASCII(w, "AS") || EqualFoldASCII(w, "USING") ||
                         EqualFoldASCII(w, "REPLACE"))) {
        armed = true;
        continue;
      }
      // Words that may stand between PASSWORD and its literal.
      if (armed && (isWord(statement, k, "ENCRYPTED") || isWord(statement, k, "UNENCRYPTED"))) continue;
    }
    if (k.kind == KindPunct) {
      std::string_view p = k.Text(statement);
      if (p == "(") parens++;
      if (p == ")" && --parens < spill) spill = -1;
      if (p == ";") {
        setPassword = identified = false;
        spill = -1;
      }
      if (p == "=" && setPassword) {
        armed = true;
        setPassword = false;
      }
      if (armed && (p == "=" || p == "(")) continue;
    }
    armed = false;
  }
  out.Text.append(statement.substr(std::min(from, statement.size())));
  return out;
}

}  // namespace

}  // namespace bexlune::sqltext
