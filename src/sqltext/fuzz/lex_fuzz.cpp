// libFuzzer target for the lexer, splitter and line lexer. The first byte
// picks the flavour; the rest is the text. It checks that:
//   - Lex's tokens cover every byte exactly once, in order, and only a last
//     token that reaches the end of the text is open;
//   - Lex gives exactly the tokens of lexing one token at a time;
//   - Split never returns an empty list, its spans stay inside the text, in
//     order, and it agrees with splitting that looks at every token;
//   - LexLine over the lines of the text gives every byte but the line
//     feeds the same kind as Lex over the whole text, and covers each line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sqltext/lex.h"
#include "sqltext/scan.h"

using namespace bexlune::sqltext;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto flavor = static_cast<Flavor>(data[0] % 3);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto n = static_cast<int64_t>(text.size());

  std::vector<Token> toks = Lex(flavor, text);
  std::vector<uint8_t> kinds(text.size());
  int64_t at = 0;
  for (size_t i = 0; i < toks.size(); i++) {
    const Token& t = toks[i];
    check(t.start == at, "tokens are contiguous");
    check(t.end > t.start, "tokens are not empty");
    check(t.kind <= KindPunct, "kinds are known");
    check(!t.open || (t.end == n && i + 1 == toks.size()), "only a last token is open");
    for (int64_t k = t.start; k < t.end; k++) kinds[k] = t.kind;
    at = t.end;
  }
  check(at == n, "tokens cover the text");
  check(toks == detail::LexEveryToken(flavor, text), "block lexing agrees with token by token");

  std::vector<Statement> sts = Split(flavor, text);
  check(!sts.empty(), "split is never empty");
  int64_t prev = 0;
  for (const Statement& s : sts) {
    check(s.start >= prev && s.start <= s.end && s.end <= n, "statements stay inside the text");
    prev = s.end;
  }
  check(sts == detail::SplitEveryToken(flavor, text), "skipping split agrees with full split");

  LineState state = 0;
  std::vector<Token> buf;
  size_t lineStart = 0;
  for (;;) {
    size_t nl = text.find('\n', lineStart);
    size_t lineEnd = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    buf.clear();
    state = LexLine(flavor, line, state, buf);
    int64_t pos = 0;
    for (const Token& t : buf) {
      check(t.start == pos && t.end > t.start, "line tokens are contiguous");
      for (int64_t k = t.start; k < t.end; k++)
        check(kinds[lineStart + k] == t.kind, "line lexing agrees with whole-text lexing");
      pos = t.end;
    }
    check(pos == static_cast<int64_t>(line.size()), "line tokens cover the line");
    if (nl == std::string_view::npos) break;
    lineStart = nl + 1;
  }
  return 0;
}
