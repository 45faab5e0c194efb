/*
 * Splits SQL text into coloured pieces for read-only display and sets up the code editor for SQL.
 * For display, lexSQL cuts the text into views, sqlSpans copies them into spans with colours from
 * the token set, and sqlText turns the spans into one rich text element. The editor path does not
 * use this lexer: SQLEditor hands the buffer a built-in language and takes its colours from
 * editorTheme. The keyword set and the theme cache are shared by the whole process and filled on
 * first use.
 */
#include "ui/kit/sql.h"

#include <cctype>
#include <map>
#include <mutex>
#include <unordered_set>

#include "base/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Color;
using platform::Span;

namespace {

// The keyword set, filled once from one text split at blanks and line breaks.
constexpr std::string_view kKeywordText =
    "SELECT FROM WHERE AND OR NOT IN IS NULL LIKE ILIKE BETWEEN ORDER BY GROUP HAVING LIMIT OFFSET "
    "INSERT INTO VALUES UPDATE SET DELETE CREATE TABLE ALTER DROP ADD COLUMN INDEX ON JOIN LEFT RIGHT "
    "INNER OUTER FULL CROSS AS WITH DISTINCT BEGIN COMMIT ROLLBACK READ ONLY WRITE TRANSACTION START "
    "EXPLAIN ANALYZE PRIMARY KEY FOREIGN REFERENCES DEFAULT CONSTRAINT UNIQUE CASE WHEN THEN ELSE END "
    "DESC ASC INTERVAL TRUE FALSE RETURNING USING TRUNCATE GENERATED ALWAYS IDENTITY CHECK UNION ALL "
    "EXISTS SHOW DESCRIBE VIEW TRIGGER REPLACE IF CASCADE RESTRICT RENAME TO TYPE MODIFY CHANGE AFTER "
    "FIRST NULLS LAST OVER PARTITION WINDOW FOR SHARE NOWAIT SKIP LOCKED MERGE MATCHED";

// The set holds views into kKeywordText, which lives as long as the program, so no word is copied.
// The literal's lines are joined without a break, so the blank at the end of a line is what keeps
// OFFSET and INSERT apart. A word listed twice would count once.
const std::unordered_set<std::string_view>& Keywords() {
  static const std::unordered_set<std::string_view> set = [] {
    std::unordered_set<std::string_view> s;
    size_t i = 0;
    while (i < kKeywordText.size()) {
      while (i < kKeywordText.size() && std::isspace(static_cast<unsigned char>(kKeywordText[i]))) i++;
      size_t j = i;
      while (j < kKeywordText.size() && !std::isspace(static_cast<unsigned char>(kKeywordText[j]))) j++;
      if (j > i) s.insert(kKeywordText.substr(i, j - i));
      i = j;
    }
    return s;
  }();
  return set;
}

bool Letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes from 128 up are parts of multi-byte UTF-8 characters. Taking them as letters keeps a
// non-ASCII word in one piece without decoding it.
bool WordStart(unsigned char c) { return Letter(c) || c == '_' || c >= 128; }
bool WordChar(unsigned char c) { return WordStart(c) || Digit(c); }

}  // namespace

// The lookup is exact, so the caller must bring the word to upper case first; "select" is not
// found.
bool IsSQLKeyword(std::string_view upper) { return Keywords().contains(upper); }
size_t SQLKeywordCount() { return Keywords().size(); }

// Walks the text once, and each branch takes at least one byte and starts where the last piece
// ended, so the pieces joined give the input back. Unclosed comments, strings and quoted names run
// to the end of the text instead of failing. Branch order matters: a comment or cast opener has to
// be tried before its first character can fall through to plain text.
std::vector<token> lexSQL(std::string_view s) {
  std::vector<token> out;
  const char* base = s.data();
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Plain text joins the plain piece before it.
  auto plain = [&](size_t from, size_t to) {
    // Compares addresses to see that the last plain piece ends exactly at `from`, then widens its
    // view. In "(*) " the four single characters become one piece this way.
    if (!out.empty() && out.back().kind == tokPlain && out.back().text.data() + out.back().text.size() == base + from) {
      out.back().text = std::string_view(out.back().text.data(), out.back().text.size() + (to - from));
    } else {
      out.push_back({tokPlain, s.substr(from, to - from)});
    }
  };
  auto piece = [&](tokKind k, size_t from, size_t to) { out.push_back({k, s.substr(from, to - from)}); };
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = at(i);
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      // The line break stays out of the comment and becomes plain text. With no break left, the
      // comment takes the rest.
      size_t e = s.find('\n', i);
      if (e == std::string_view::npos) e = n;
      piece(tokComment, i, e);
      i = e;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      e = e == std::string_view::npos ? n : e + 2;
      piece(tokComment, i, e);
      i = e;
    } else if (c == '\'') {
      // j is where the next quote is looked for, and after the loop it is the end of the string.
      // For 'it''s' the quote at 3 is followed by another, so j becomes 5; the quote at 6 stands
      // alone and j ends at 7.
      size_t j = i + 1;
      for (;;) {
        size_t q = s.find('\'', j);
        if (q == std::string_view::npos) {
          j = n;
          break;
        }
        if (q + 1 < n && s[q + 1] == '\'') {
          j = q + 2;  // a doubled quote stands for one
          continue;
        }
        j = q + 1;
        break;
      }
      piece(tokString, i, j);
      i = j;
    } else if (c == '"' || c == '`') {
      // The closing mark must be the same character as the opening one. A doubled mark is not
      // joined: "a""b" gives two quoted pieces side by side, in the same colour.
      size_t q = s.find(char(c), i + 1);
      size_t e = q == std::string_view::npos ? n : q + 1;
      piece(tokQuoted, i, e);
      i = e;
    } else if (c == '$' && i + 1 < n && (s[i + 1] == '$' || WordStart(at(i + 1)))) {
      size_t close = s.find('$', i + 1);
      bool done = false;
      if (close != std::string_view::npos) {
        // The tag includes both dollar signs, so "$$" and "$fn$" are handled alike, and a "$$"
        // inside a "$fn$" body does not end it.
        std::string_view tag = s.substr(i, close - i + 1);
        size_t again = s.find(tag, close + 1);
        if (again != std::string_view::npos) {
          piece(tokString, i, again + tag.size());
          i = again + tag.size();
          done = true;
        }
      }
      // Without a closing tag only the dollar sign is taken as plain text, and lexing goes on
      // right behind it. Unlike an unclosed quote, an unclosed "$$ SELECT" still has its keyword
      // coloured.
      if (!done) {
        plain(i, i + 1);
        i++;
      }
    } else if (c == '$' && i + 1 < n && Digit(at(i + 1))) {
      size_t j = i + 1;
      while (j < n && Digit(at(j))) j++;
      piece(tokParam, i, j);
      i = j;
    } else if (c == '?') {
      piece(tokParam, i, i + 1);
      i++;
    } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      // The type name goes with the colons into one piece, so "::date" is muted as a whole. A bare
      // "::" is a piece too.
      size_t j = i + 2;
      while (j < n && WordChar(at(j))) j++;
      piece(tokParam, i, j);
      i = j;
    } else if (Digit(c)) {
      // Digits and dots are taken in any order without checking the number. "1.5e10" therefore
      // becomes the number "1.5" and the plain word "e10".
      size_t j = i;
      while (j < n && (Digit(at(j)) || s[j] == '.')) j++;
      piece(tokNumber, i, j);
      i = j;
    } else if (WordStart(c)) {
      size_t j = i;
      while (j < n && WordChar(at(j))) j++;
      // Keywords are tested before calls, so "IN(" stays a keyword. The upper-case copy serves the
      // lookup alone; the piece keeps the spelling of the source.
      if (IsSQLKeyword(ToUpperASCII(s.substr(i, j - i)))) {
        piece(tokKeyword, i, j);
      } else if (j < n && s[j] == '(') {
        piece(tokCall, i, j);
      } else {
        plain(i, j);
      }
      i = j;
    } else {
      plain(i, i + 1);
      i++;
    }
  }
  return out;
}

// Each span gets its own copy of the text, so spans may outlive `text` although the lexer's pieces
// may not. Plain pieces leave the colour unset, and sqlText's Hide applies to them. New spans go
// behind what `out` already holds.
std::vector<Span>& sqlSpans(const theme::Tokens& tk, std::string_view text, std::vector<Span>& out) {
  for (const token& t : lexSQL(text)) {
    Span sp{std::string(t.text)};
    switch (t.kind) {
      case tokKeyword:
        sp.Color = tk.SynKeyword;
        sp.Weight = 500;
        break;
      case tokCall:
      case tokQuoted:
        sp.Color = tk.SynFunction;
        break;
      case tokString:
        sp.Color = tk.SynString;
        break;
      case tokNumber:
        sp.Color = tk.SynNumber;
        break;
      case tokComment:
        sp.Color = tk.SynComment;
        sp.Italic = true;
        break;
      case tokParam:
        sp.Color = tk.Muted;
        break;
      case tokPlain:
        break;
    }
    out.push_back(std::move(sp));
  }
  return out;
}

std::vector<Span> sqlSpans(const theme::Tokens& tk, std::string_view text) {
  std::vector<Span> out;
  sqlSpans(tk, text, out);
  return out;
}

platform::Element sqlText(platform::Frame& f, const theme::Tokens& tk, std::vector<Span> spans,
                          platform::CopyAs copyAs) {
  platform::FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = 11.5f;
  s.LineHeight = 16;  // 16/11.5 of the size
  // Ligatures and contextual alternates are off, so character pairs such as != and -> keep their
  // separate glyphs.
  s.Features = "liga=0,calt=0";
  return f.Rich(std::move(spans)).Font(s).TextColor(tk.Hide).Wrap().Selectable(copyAs);
}

platform::Element SQL(platform::Frame& f, std::string_view text) {
  const auto& tk = theme::Of(f);
  return sqlText(f, tk, sqlSpans(tk, text));
}

// Cached by the address of the token set, so a set must stay where it is and keep its values:
// later changes to it do not reach the stored theme. The frame matters only on the first call for
// a set, where its dark flag picks the base theme. Map entries do not move when others are added
// and the map is never freed, so returned references stay valid.
const editor::EditorTheme& editorTheme(platform::Frame& f, const theme::Tokens& tk) {
  static std::mutex mu;
  static std::map<const theme::Tokens*, editor::EditorTheme>* cache = nullptr;
  std::lock_guard lock(mu);
  if (!cache) cache = new std::map<const theme::Tokens*, editor::EditorTheme>();
  if (auto it = cache->find(&tk); it != cache->end()) return it->second;
  const platform::Theme* ft = f.CurrentTheme();
  editor::EditorTheme t = editor::DefaultTheme(ft ? ft->Dark : tk.Dark);
  t.Background = tk.Milk;
  t.Text = tk.Hide;
  t.LineNumbers = tk.Faint;
  t.ActiveLineNumber = tk.Muted;
  t.Selection = tk.SelectSoft;
  t.SelectionInactive = platform::Mix(tk.SelectSoft, tk.Milk, 0.4f);
  t.Caret = tk.Select;
  t.Error = tk.Danger;
  t.Added = tk.Ok;
  t.Deleted = tk.Danger;
  using namespace editorlang;
  // Kinds not set below keep the colour of the default theme.
  auto set = [&](int kind, Color c, bool italic = false) { t.Tokens[size_t(kind)] = {c, false, italic}; };
  set(ClassKeyword, tk.SynKeyword);
  set(ClassType, tk.SynKeyword);
  set(ClassConstant, tk.SynKeyword);
  set(ClassFunction, tk.SynFunction);
  set(ClassVariable, tk.Muted);
  set(ClassOther, tk.Hide);
  set(ClassOperator, tk.Hide);
  set(ClassPunctuation, tk.Hide);
  set(ClassNumber, tk.SynNumber);
  set(ClassString, tk.SynString);
  set(ClassComment, tk.SynComment, true);
  return cache->emplace(&tk, t).first->second;
}

editor::EditorTheme SQLEditorTheme(const theme::Tokens& tk) {
  editor::EditorTheme t = editor::DefaultTheme(false);
  t.Background = tk.Milk;
  t.Text = tk.Hide;
  return t;
}

void renderCompletions(platform::Frame& f, platform::Element& container, editor::CompletionMenu& menu) {
  const auto& tk = theme::Of(f);
  // The default list comes first, so the background, border and radius set after it are the last
  // word on the container.
  editor::DefaultCompletions(f, container, menu);
  container.Background(tk.Raised).Border(0, tk.Line).Radius(8);
  tk.ShadowPopover.On(container);
}

// Meant to be called for each frame. Font, line height, theme and indent guides are overwritten
// every time, so a new font size or token set takes effect at once. Label, buffer, language and
// completion renderer are filled in only when unset, so the caller's own choices stay.
editor::EditorResult SQLEditor(platform::Frame& f, editor::EditorState& st) {
  const auto& tk = theme::Of(f);
  st.Font = platform::FontStyle{theme::kMonoFamily, theme::SQLFontSize, 400, false, "liga=0,calt=0"};
  // Line height is a multiple of the font size, not pixels: 22-pixel lines at size 14 give about
  // 1.57.
  st.LineHeight = theme::SQLLineHeight / theme::SQLFontSize;
  st.Theme = editorTheme(f, tk);
  st.IndentGuides = false;
  if (st.AccessibleLabel.empty()) st.AccessibleLabel = "SQL editor";
  // The buffer has to exist before its language is asked for below.
  if (!st.Buffer) st.Buffer = std::make_shared<editor::TextBuffer>();
  static const auto sql = editorlang::BuiltinLanguage("sql");
  if (!st.Buffer->Language()) st.Buffer->SetLanguage(sql);
  if (!st.RenderCompletions) st.RenderCompletions = renderCompletions;
  return editor::CodeEditor(f, st);
}

}  // namespace bexlune::ui::kit
