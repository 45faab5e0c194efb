#include "sqltext/secrets.h"

#include <algorithm>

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

}  // namespace

Hidden HidePasswords(Flavor flavor, std::string_view statement) {
  Hidden out;
  if (!mentions(statement, "PASSWORD") && !mentions(statement, "IDENTIFIED")) {
    out.Text = std::string(statement);
    return out;
  }
  // A long statement (rows loaded into a table with a password column) is
  // lexed only when its verb can set a password: its verb is read from the
  // head of the text.
  if (statement.size() > kLexedBytes) {
    std::vector<Token> head = Lex(flavor, statement.substr(0, kLexedBytes));
    auto first = std::find_if(head.begin(), head.end(), [](const Token& k) { return Significant(k.kind); });
    if (first != head.end() && first->kind == KindWord) {
      std::string_view verb = first->Text(statement);
      if (!EqualFoldASCII(verb, "CREATE") && !EqualFoldASCII(verb, "ALTER") && !EqualFoldASCII(verb, "SET") &&
          !EqualFoldASCII(verb, "GRANT") && !EqualFoldASCII(verb, "CHANGE")) {
        out.Text = std::string(statement);
        return out;
      }
    }
  }
  std::vector<Token> toks = Lex(flavor, statement);
  std::erase_if(toks, [](const Token& k) { return !Significant(k.kind); });
  // SET PASSWORD [FOR user] = '…': the literal after "=".
  const bool setPassword = toks.size() > 1 && isWord(statement, toks[0], "SET") && isWord(statement, toks[1], "PASSWORD");
  bool identified = false;  // IDENTIFIED was seen: BY, AS, USING and REPLACE give secrets
  bool armed = false;       // the next string literal is a password
  size_t from = 0;          // text before this offset is in out.Text
  for (size_t i = 0; i < toks.size(); i++) {
    const Token& k = toks[i];
    if (k.kind == KindString && armed) {
      std::string_view lit = k.Text(statement);
      out.Text.append(statement.substr(from, static_cast<size_t>(k.start) - from));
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
    if (k.kind == KindWord) {
      std::string_view w = k.Text(statement);
      if (EqualFoldASCII(w, "IDENTIFIED")) identified = true;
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
      if (p == "=" && setPassword) armed = true;
      if (armed && (p == "=" || p == "(")) continue;
    }
    armed = false;
  }
  out.Text.append(statement.substr(std::min(from, statement.size())));
  return out;
}

}  // namespace bexlune::sqltext
