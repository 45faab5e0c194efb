/*
 * Colours SQL for the editor one line at a time and supplies the built-in "sql" language record.
 * The SQL lexer cuts a line into tokens, each token's kind picks a colour class, and words are
 * settled by their neighbours and the keyword and type lists. The lexer's state goes in and out
 * unchanged, which lets a construct left open on one line continue on the next. Tokenizers and the
 * record are made once and shared.
 */
#include "editorlang/language.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "sqltext/classify.h"
#include "sqltext/lex.h"

namespace bexlune::editorlang {

namespace {

bool OperatorChar(char c) {
  switch (c) {
    case '!': case '#': case '%': case '&': case '*': case '+': case '-': case '/': case ':':
    case '<': case '=': case '>': case '^': case '~': case '@': case '|':
      return true;
    default:
      return false;
  }
}

// The class of the word at `i`, from its neighbours on the line.
uint8_t WordClass(sqltext::Flavor flavor, std::string_view line, const std::vector<sqltext::Token>& toks, size_t i) {
  auto significant = [](const sqltext::Token& t) { return t.kind != sqltext::KindSpace && t.kind != sqltext::KindComment; };
  const sqltext::Token* before = nullptr;
  const sqltext::Token* after = nullptr;
  for (size_t j = i; j-- > 0;) {
    if (significant(toks[j])) {
      before = &toks[j];
      break;
    }
  }
  // Only this line is searched, so a name whose "(" stands on the next line is not seen as a
  // function.
  for (size_t j = i + 1; j < toks.size(); j++) {
    if (significant(toks[j])) {
      after = &toks[j];
      break;
    }
  }
  std::string_view word = toks[i].Text(line);
  if (before && before->kind == sqltext::KindPunct) {
    std::string_view b = before->Text(line);
    // A name after a dot is a member, so it stays plain even when it is spelled like a keyword.
    // After "::" any word is a cast target.
    if (b == ".") return ClassPlain;
    if (b == "::") return ClassType;
  }
  // The look-ups take any letter case, so no upper-cased copy is made:
  // colouring a line allocates nothing.
  if (EqualFoldASCII(word, "true") || EqualFoldASCII(word, "false") || EqualFoldASCII(word, "null"))
    return ClassConstant;
  const bool lookUp = word.size() <= 32;
  if (lookUp && sqltext::IsKeyword(flavor, word)) return ClassKeyword;
  // Order matters: a keyword before "(" stays a keyword, while a type name that is not also a
  // keyword becomes a function there.
  if (after && after->kind == sqltext::KindPunct && after->Text(line).starts_with("(")) return ClassFunction;
  if (lookUp && sqltext::IsType(flavor, word)) return ClassType;
  return ClassPlain;
}

// The editor's own SQL colouring: the program's lexer, line by line.
class SQLLineTokenizer final : public Tokenizer {
 public:
  explicit SQLLineTokenizer(sqltext::Flavor f) : flavor_(f) {}

  LineState Tokenize(std::string_view line, LineState state, std::vector<EditorToken>& out) const override {
    // Keeps its capacity between calls, one buffer per thread, so the shared const tokenizer needs
    // no lock.
    thread_local std::vector<sqltext::Token> scratch;
    scratch.clear();
    LineState end = sqltext::LexLine(flavor_, line, state, scratch);
    // Tokens already in out may belong to another line; merging must not stretch them.
    size_t first = out.size();
    for (size_t i = 0; i < scratch.size(); i++) {
      const sqltext::Token& t = scratch[i];
      uint8_t cls = ClassPlain;
      switch (t.kind) {
        case sqltext::KindSpace: cls = ClassPlain; break;
        case sqltext::KindComment: cls = ClassComment; break;
        case sqltext::KindWord: cls = WordClass(flavor_, line, scratch, i); break;
        case sqltext::KindQuotedIdent: cls = ClassFunction; break;
        case sqltext::KindString: cls = ClassString; break;
        case sqltext::KindNumber: cls = ClassNumber; break;
        case sqltext::KindParam: cls = ClassVariable; break;
        case sqltext::KindPunct:
          cls = t.end > t.start && OperatorChar(line[size_t(t.start)]) ? ClassOperator : ClassPunctuation;
          break;
      }
      auto endAt = uint32_t(t.end);
      // Neighbours of one class become one piece. If a and b are plain names, "a b" gives a single
      // token ending at 3.
      if (out.size() > first && out.back().Kind == cls) {
        out.back().End = endAt;
      } else {
        out.push_back({endAt, cls});
      }
    }
    return end;
  }

 private:
  sqltext::Flavor flavor_;
};

}  // namespace

std::shared_ptr<const Tokenizer> SQLTokenizer(sqltext::Flavor flavor) {
  static std::once_flag once;
  static std::shared_ptr<const Tokenizer> all[3];
  std::call_once(once, [] {
    for (int f = 0; f < 3; f++) all[f] = std::make_shared<SQLLineTokenizer>(sqltext::Flavor(f));
  });
  // A flavour above 2 gets the last tokenizer instead of reading past the array.
  return all[std::min<int>(flavor, 2)];
}

std::shared_ptr<const Language> BuiltinLanguage(std::string_view name) {
  static const std::shared_ptr<const Language> sql = [] {
    auto l = std::make_shared<Language>();
    l->Name = "sql";
    l->LineComment = "--";
    l->BlockCommentOpen = "/*";
    l->BlockCommentClose = "*/";
    l->Brackets = {{'(', ')'}, {'[', ']'}, {'{', '}'}};
    l->Indent = "  ";
    l->Tokenize = SQLTokenizer(sqltext::FlavorPostgres);
    return std::shared_ptr<const Language>(std::move(l));
  }();
  // The name must match exactly, letter case included.
  if (name == "sql") return sql;
  return nullptr;
}

}  // namespace bexlune::editorlang
