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

// How deep literals inside literals are searched (a DO body that EXECUTEs a
// string that sets a password is two).
constexpr int kDepth = 4;

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void hideValue(std::string& text, size_t from, size_t to, std::vector<std::string>& secrets) {
  std::string_view v = std::string_view(text).substr(from, to - from);
  if (v.empty()) return;
  secrets.emplace_back(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') secrets.emplace_back(v.substr(1, v.size() - 2));
  text.replace(from, to - from, HiddenPassword);
}

// The passwords of connection strings in a literal's value: libpq's
// "password=…" (bare up to a blank, or quoted '…' with backslash escapes),
// and the user information of a URI ("scheme://user:secret@host"). Each
// value is replaced by HiddenPassword; whether any was.
bool hideConnPasswords(std::string& text, std::vector<std::string>& secrets) {
  bool hid = false;
  const bool uri = text.find("://") != std::string::npos;
  for (size_t i = 0; i + 8 <= text.size();) {
    if (!EqualFoldASCII(std::string_view(text).substr(i, 8), "password") || (i > 0 && wordByte(text[i - 1]))) {
      i++;
      continue;
    }
    size_t k = i + 8;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) k++;
    if (k >= text.size() || text[k] != '=') {
      i = k;
      continue;
    }
    k++;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) k++;
    size_t e = k;
    if (e < text.size() && text[e] == '\'') {
      for (e++; e < text.size() && text[e] != '\''; e++)
        if (text[e] == '\\') e++;
      e = std::min(e + 1, text.size());
    } else {
      while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e])) &&
             !(uri && (text[e] == '&' || text[e] == '#')))
        e++;
    }
    if (e > k) {
      hideValue(text, k, e, secrets);
      hid = true;
      e = k + HiddenPassword.size();
    }
    i = e;
  }
  for (size_t at = 0; (at = text.find("://", at)) != std::string::npos;) {
    const size_t user = at + 3;
    size_t end = user;
    while (end < text.size() && text[end] != '/' && text[end] != '@' && text[end] != '?' &&
           !std::isspace(static_cast<unsigned char>(text[end])))
      end++;
    const size_t colon = text.find(':', user);
    if (end < text.size() && text[end] == '@' && colon < end && colon + 1 < end) {
      hideValue(text, colon + 1, end, secrets);
      hid = true;
      at = colon + 1 + HiddenPassword.size();
    } else {
      at = user;
    }
  }
  return hid;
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
    // A body of one line without a ";" may be a connection string itself.
    if (body.find_first_of(";\n") == std::string::npos) hid |= hideConnPasswords(h.Text, h.Secrets);
    if (!hid) return std::nullopt;
    secrets.insert(secrets.end(), h.Secrets.begin(), h.Secrets.end());
    return std::string(tag) + h.Text + std::string(tag);
  }
  const size_t q = lit.find_first_of("'\"");
  if (q == std::string_view::npos || lit.size() < q + 2 || lit.back() != lit[q]) return std::nullopt;
  std::string value = valueOf(lit);
  bool hid = hideConnPasswords(value, secrets);
  Hidden h = hide(flavor, value, depth + 1);
  if (!h.Secrets.empty()) {
    hid = true;
    secrets.insert(secrets.end(), h.Secrets.begin(), h.Secrets.end());
  }
  if (!hid) return std::nullopt;
  const char quote = lit[q];
  std::string out(lit.substr(0, q + 1));
  for (char c : h.Text) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

}  // namespace

Hidden HidePasswords(Flavor flavor, std::string_view statement) { return hide(flavor, statement, 0); }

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
  size_t from = 0;          // text before this offset is in out.Text
  int64_t unicodeAt = -1;   // where the U& before an armed literal starts
  for (size_t i = 0; i < toks.size(); i++) {
    const Token& k = toks[i];
    if (k.kind != KindString && (k.kind != KindWord || !armed)) unicodeAt = -1;
    if (k.kind == KindString && armed) {
      std::string_view lit = k.Text(statement);
      const auto litStart = static_cast<size_t>(unicodeAt >= 0 ? unicodeAt : k.start);
      out.Text.append(statement.substr(from, litStart - from));
      out.Text.append(HiddenPassword);
      out.Secrets.emplace_back(lit);
      if (std::string v = valueOf(lit); v != lit) out.Secrets.push_back(std::move(v));
      from = static_cast<size_t>(k.end);
      const size_t q = lit.find_first_of("'\"");
      if (k.open || (q != std::string_view::npos && lit[0] != '$' &&
                     lit.find(std::string("\\") + lit[q], q + 1) != std::string_view::npos)) {
        // Where this literal ends is the server's to say: hide the rest.
        from = statement.size();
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
      if (p == ";") setPassword = identified = false;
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
