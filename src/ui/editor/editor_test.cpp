#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/override.h"
#include "ui/platform/window.h"

#include "sqltext/complete.h"
#include "ui/editor/diff.h"
#include "ui/editor/editor.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::editor {
namespace {

using platform::Event;
using platform::Key;
using platform::KeyChar;
using platform::Mods;

// A step of an edit table: a key with modifiers, or typed text.
struct Input {
  Key key = Key::None;
  Mods mods = Mods::None;
  std::string text;
};
Input K(Key k, Mods m = Mods::None) { return {k, m, {}}; }
Input T(std::string t) { return {Key::None, Mods::None, std::move(t)}; }

// Text with the caret shown as "|" and, when there is a selection, the
// anchor as "^".
std::string Show(const EditorState& st) {
  std::string out;
  const TextBuffer& b = *st.Buffer;
  for (size_t l = 0; l < b.LineCount(); l++) {
    if (l) out += '\n';
    const std::string& line = b.Line(l);
    for (size_t c = 0; c <= line.size(); c++) {
      Pos p{l, c};
      if (!st.Sel.Empty() && p == st.Sel.Anchor) out += '^';
      if (p == st.Sel.Caret) out += '|';
      if (c < line.size()) out += line[c];
    }
  }
  return out;
}

// Sets text and caret from a "|" (and optional "^") marked text.
void Load(EditorState& st, std::string marked) {
  std::string text;
  Pos caret, anchor;
  bool anchorSet = false;
  Pos at;
  for (char c : marked) {
    if (c == '|') {
      caret = at;
    } else if (c == '^') {
      anchor = at;
      anchorSet = true;
    } else {
      text += c;
      if (c == '\n') {
        at = {at.Line + 1, 0};
      } else {
        at.Col++;
      }
    }
  }
  st.Buffer = std::make_shared<TextBuffer>(text);
  st.Sel = {anchorSet ? anchor : caret, caret};
}

void Apply(EditorState& st, const std::vector<Input>& steps) {
  for (const Input& in : steps) {
    if (in.key != Key::None) {
      HandleKey(st, in.key, in.mods, 2);
    } else {
      TypeText(st, in.text);
    }
  }
}

TEST(EditTableTest, EditsAndMoves) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<Input> steps;
    std::string after;
  };
  const std::string e = "\xc3\xa9";  // é, two bytes
  const Case cases[] = {
      {"type", "|", {T("SELECT 1")}, "SELECT 1|"},
      {"type over a selection", "a^bc|d", {T("X")}, "aX|d"},
      {"backspace", "ab|c", {K(Key::Backspace)}, "a|c"},
      {"delete", "ab|c", {K(Key::Delete)}, "ab|"},
      {"backspace joins lines", "ab\n|cd", {K(Key::Backspace)}, "ab|cd"},
      {"delete joins lines", "ab|\ncd", {K(Key::Delete)}, "ab|cd"},
      {"enter splits and keeps indent", "  ab|cd", {K(Key::Enter)}, "  ab\n  |cd"},
      {"left over a two-byte character", "a" + e + "|b", {K(Key::Left)}, "a|" + e + "b"},
      {"right over a two-byte character", "a|" + e + "b", {K(Key::Right)}, "a" + e + "|b"},
      {"shift+right selects a whole character", "|" + e + "b", {K(Key::Right, Mods::Shift)}, "^" + e + "|b"},
      {"backspace removes a whole character", "a" + e + "|", {K(Key::Backspace)}, "a|"},
      {"left with a selection collapses to its start", "a^bc|d", {K(Key::Left)}, "a|bcd"},
      {"right at line end goes down", "ab|\ncd", {K(Key::Right)}, "ab\n|cd"},
      {"left at line start goes up", "ab\n|cd", {K(Key::Left)}, "ab|\ncd"},
      {"up keeps the column in characters", e + e + "x\nab|c", {K(Key::Up)}, e + e + "|x\nabc"},
      {"down through a short line keeps the column", "abc|d\na\nabcdef",
       {K(Key::Down), K(Key::Down)}, "abcd\na\nabc|def"},
      {"down on the last line goes to its end", "a|bc", {K(Key::Down)}, "abc|"},
      {"word right", "|select  count(*)", {K(Key::Right, Mods::Ctrl)}, "select|  count(*)"},
      {"word left", "select  count|(*)", {K(Key::Left, Mods::Ctrl)}, "select  |count(*)"},
      {"word backspace", "select count|", {K(Key::Backspace, Mods::Ctrl)}, "select |"},
      {"home goes to first non-blank, then to the start", "    ab|c",
       {K(Key::Home)}, "    |abc"},
      {"home twice", "    ab|c", {K(Key::Home), K(Key::Home)}, "|    abc"},
      {"end", "|abc\nd", {K(Key::End)}, "abc|\nd"},
      {"document end", "|ab\ncd", {K(Key::End, Mods::Ctrl)}, "ab\ncd|"},
      {"document start with shift", "ab\ncd|", {K(Key::Home, Mods::Ctrl | Mods::Shift)}, "|ab\ncd^"},
      {"select all", "ab|\ncd", {K(KeyChar('a'), Mods::Ctrl)}, "^ab\ncd|"},
      {"page down by the page", "|1\n2\n3\n4", {K(Key::PageDown)}, "1\n2\n|3\n4"},
      {"tab inserts spaces to the next stop", "a|b", {K(Key::Tab)}, "a |b"},
      {"tab indents selected lines", "^ab\ncd|", {K(Key::Tab)}, "  ^ab\n  cd|"},
      {"shift+tab outdents", "  ab|\n  cd", {K(Key::Tab, Mods::Shift)}, "ab|\n  cd"},
      {"comment toggles", "select 1|", {K(KeyChar('/'), Mods::Ctrl)}, "-- select 1|"},
      {"uncomment", "-- select 1|", {K(KeyChar('/'), Mods::Ctrl)}, "select 1|"},
      {"undo a typed word", "|", {T("a"), T("b"), T("c"), K(KeyChar('z'), Mods::Ctrl)}, "|"},
      {"undo stops at the word typed after a blank", "|",
       {T("s"), T("e"), T("l"), T(" "), T("x"), T("y"), K(KeyChar('z'), Mods::Ctrl)}, "sel |"},
      {"undo twice takes the first word", "|",
       {T("s"), T("e"), T(" "), T("x"), K(KeyChar('z'), Mods::Ctrl), K(KeyChar('z'), Mods::Ctrl)}, "|"},
      {"a caret move starts a new group", "|",
       {T("a"), T("b"), K(Key::Left), K(Key::Right), T("c"), K(KeyChar('z'), Mods::Ctrl)}, "ab|"},
      {"backspaces group", "abcd|",
       {K(Key::Backspace), K(Key::Backspace), K(Key::Backspace), K(KeyChar('z'), Mods::Ctrl)}, "abcd|"},
      {"enter is its own group", "|",
       {T("a"), K(Key::Enter), T("b"), K(KeyChar('z'), Mods::Ctrl)}, "a\n|"},
      {"redo", "|", {T("ab"), K(KeyChar('z'), Mods::Ctrl), K(KeyChar('z'), Mods::Ctrl | Mods::Shift)}, "ab|"},
      {"undo restores a selection that was typed over", "a^bc|d",
       {T("X"), K(KeyChar('z'), Mods::Ctrl)}, "a^bc|d"},
      {"undo of a joined line", "ab\n|cd", {K(Key::Backspace), K(KeyChar('z'), Mods::Ctrl)}, "ab\n|cd"},
  };
  for (const Case& c : cases) {
    EditorState st;
    Load(st, c.before);
    Apply(st, c.steps);
    EXPECT_EQ(Show(st), c.after) << c.name;
    EXPECT_EQ(st.Buffer->Bytes(), st.Buffer->Text().size()) << c.name;
  }
}

TEST(EditTableTest, ClipboardAndReadOnly) {
  std::string board, primary;
  auto setup = [&](EditorState& st) {
    st.Board.Set = [&](std::string_view t) {
      board = t;
      return Ok();
    };
    st.Board.Get = [&] { return board; };
    st.Board.SetPrimary = [&](std::string_view t) { primary = t; };
    st.Board.GetPrimary = [&] { return primary; };
  };
  EditorState st;
  setup(st);
  Load(st, "select ^count|(*)");
  HandleKey(st, KeyChar('c'), Mods::Ctrl);
  EXPECT_EQ(board, "count");
  HandleKey(st, KeyChar('x'), Mods::Ctrl);
  EXPECT_EQ(Show(st), "select |(*)");
  HandleKey(st, KeyChar('v'), Mods::Ctrl);
  HandleKey(st, KeyChar('v'), Mods::Ctrl);
  EXPECT_EQ(Show(st), "select countcount|(*)");
  HandleKey(st, KeyChar('z'), Mods::Ctrl);
  EXPECT_EQ(Show(st), "select count|(*)") << "each paste is one step";
  // Copy without a selection takes the line; CRLF pasted becomes lines.
  Load(st, "a|b\ncd");
  HandleKey(st, KeyChar('c'), Mods::Ctrl);
  EXPECT_EQ(board, "ab\n");
  board = "x\r\ny";
  HandleKey(st, KeyChar('v'), Mods::Ctrl);
  EXPECT_EQ(Show(st), "ax\ny|b\ncd");

  // Read-only: moves, selects and copies, but never edits.
  EditorState ro;
  setup(ro);
  ro.ReadOnly = true;
  Load(ro, "ab|c");
  Apply(ro, {T("x"), K(Key::Backspace), K(Key::Enter), K(KeyChar('v'), Mods::Ctrl), K(KeyChar('x'), Mods::Ctrl),
             K(Key::Left, Mods::Shift)});
  EXPECT_EQ(Show(ro), "a|b^c");
  HandleKey(ro, KeyChar('c'), Mods::Ctrl);
  EXPECT_EQ(board, "b");
  EXPECT_FALSE(HandlesKey(ro, Key::Tab, Mods::None)) << "Tab moves focus out of a read-only editor";
}

// Through the system's clipboard, refused: the failure waits for the
// editor's frame to hand it on, and a cut that could not copy keeps its text.
TEST(EditTableTest, ARefusedCopyIsKeptAndACutKeepsItsText) {
  struct Case {
    const char* name;
    bool refuse;
    char key;
    const char* before;
    const char* after;
  } cases[] = {
      {"copy refused", true, 'c', "select ^名前|(*)", "select ^名前|(*)"},
      {"cut refused", true, 'x', "select ^名前|(*)", "select ^名前|(*)"},
      {"line cut refused", true, 'x', "select |名前(*)", "select |名前(*)"},
      {"cut", false, 'x', "select ^名前|(*)", "select |(*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copied;
    Override<platform::ClipboardWriter> board{platform::WriteClipboard, [&](std::string_view t) -> Status {
                                                if (c.refuse) return Fail(Errorf("clipboard: no owner answered"));
                                                copied = t;
                                                return Ok();
                                              }};
    EditorState st;
    Load(st, c.before);
    HandleKey(st, KeyChar(c.key), Mods::Ctrl);
    EXPECT_EQ(Show(st), c.after);
    ASSERT_EQ(st.CopyFailed.has_value(), c.refuse);
    if (c.refuse) EXPECT_EQ(st.CopyFailed->Message(), "clipboard: no owner answered");
    if (!c.refuse) EXPECT_EQ(copied, "名前");
  }
}

TEST(EditTableTest, VersionCountsEveryChange) {
  EditorState st;
  Load(st, "|");
  uint64_t v = st.Buffer->Version();
  TypeText(st, "a");
  EXPECT_EQ(st.Buffer->Version(), v + 1);
  HandleKey(st, Key::Left);
  EXPECT_EQ(st.Buffer->Version(), v + 1);
  HandleKey(st, KeyChar('z'), Mods::Ctrl);
  EXPECT_EQ(st.Buffer->Version(), v + 2);
}

// A tokenizer that marks text after "/*" until "*/" as comment across
// lines, and counts its calls.
class CommentTokenizer : public editorlang::Tokenizer {
 public:
  mutable int calls = 0;
  editorlang::LineState Tokenize(std::string_view line, editorlang::LineState state,
                                 std::vector<editorlang::EditorToken>& out) const override {
    calls++;
    size_t i = 0;
    while (i < line.size()) {
      if (state == 1) {
        size_t end = line.find("*/", i);
        size_t stop = end == std::string_view::npos ? line.size() : end + 2;
        out.push_back({uint32_t(stop), editorlang::ClassComment});
        if (end != std::string_view::npos) state = 0;
        i = stop;
      } else {
        size_t open = line.find("/*", i);
        size_t stop = open == std::string_view::npos ? line.size() : open;
        if (stop > i) out.push_back({uint32_t(stop), editorlang::ClassPlain});
        if (open != std::string_view::npos) state = 1;
        i = stop;
      }
    }
    return state;
  }
};

TEST(ColouringTest, StateCarriesDownAndAnEditRecoloursOnlyWhatChanged) {
  auto tok = std::make_shared<CommentTokenizer>();
  auto lang = std::make_shared<editorlang::Language>();
  lang->Tokenize = tok;
  std::string text;
  for (int i = 0; i < 100; i++) text += "line " + std::to_string(i) + "\n";
  TextBuffer b(text);
  b.SetLanguage(lang);
  EXPECT_EQ(b.Tokens(10).front().Kind, editorlang::ClassPlain);
  EXPECT_EQ(tok->calls, 11) << "only the lines down to the one asked for";
  b.Tokens(5);
  EXPECT_EQ(tok->calls, 11) << "kept";
  // Typing on line 3 without changing its end state recolours line 3 only.
  b.Replace({3, 0}, {3, 0}, "x", EditKind::Typing, {});
  b.Tokens(10);
  EXPECT_EQ(tok->calls, 12);
  // Opening a comment on line 3 recolours the lines below as they are asked for.
  b.Replace({3, 0}, {3, 0}, "/*", EditKind::Typing, {});
  EXPECT_EQ(b.Tokens(8).front().Kind, editorlang::ClassComment);
  EXPECT_EQ(tok->calls, 12 + 6);
  // Closing it again on line 4 stops the recolouring where states agree.
  b.Replace({4, 0}, {4, 0}, "*/", EditKind::Typing, {});
  EXPECT_EQ(b.Tokens(8).front().Kind, editorlang::ClassPlain);
  EXPECT_EQ(b.Tokens(4).back().Kind, editorlang::ClassPlain);
  // Lines too long to colour pass their state through.
  std::string longLine(kMaxColouredLine + 1, 'a');
  TextBuffer big("/*\n" + longLine + "\nx */ y");
  big.SetLanguage(lang);
  EXPECT_EQ(big.Tokens(1).size(), 1u);
  EXPECT_EQ(big.Tokens(2).front().Kind, editorlang::ClassComment);
}

TEST(ColouringTest, BuiltinSQLLanguageColoursWithTheLexer) {
  auto lang = editorlang::BuiltinLanguage("sql");
  ASSERT_NE(lang, nullptr);
  TextBuffer b("SELECT count(*), 'a\nb' FROM t -- c\n$1::int");
  b.SetLanguage(lang);
  auto kinds = [&](size_t l) {
    std::vector<std::pair<std::string, int>> out;
    size_t s = 0;
    for (const auto& t : b.Tokens(l)) {
      out.push_back({b.Line(l).substr(s, t.End - s), t.Kind});
      s = t.End;
    }
    return out;
  };
  using V = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(kinds(0), (V{{"SELECT", 1}, {" ", 0}, {"count", 3}, {"(", 13}, {"*", 12}, {"),", 13}, {" ", 0},
                         {"'a", 8}}));
  EXPECT_EQ(kinds(1), (V{{"b'", 8}, {" ", 0}, {"FROM", 1}, {" t ", 0}, {"-- c", 11}}));
  EXPECT_EQ(kinds(2), (V{{"$1", 4}, {"::", 12}, {"int", 2}}));
}

class FixedCompleter : public editorlang::CompletionSource {
 public:
  editorlang::Completions Complete(std::string_view text, size_t caret) override {
    size_t from = caret;
    while (from > 0 && WordByte(static_cast<unsigned char>(text[from - 1]))) from--;
    editorlang::Completions c;
    c.From = from;
    for (const char* w : {"SELECT", "SET", "users", "user_roles", "COUNT"}) c.Items.push_back({w});
    c.Items[3].Insert = "\"user_roles\"";
    return c;
  }
};

// A completer that reads only the statement at the caret gets the lines
// that hold it: from a line that starts outside strings and comments at or
// above the last ";" before the caret, to the line of the next ";" (the
// whole text when there is none), and its answer lands at the same place
// as with the whole text.
TEST(CompletionTest, AStatementScopedCompleterGetsTheStatementsLines) {
  struct Seen : FixedCompleter {
    bool scoped = true;
    std::string text;
    size_t caret = 0;
    editorlang::Completions Complete(std::string_view t, size_t c) override {
      text = std::string(t);
      caret = c;
      return FixedCompleter::Complete(t, c);
    }
    std::shared_ptr<const editorlang::Tokenizer> StatementTokenizer() const override {
      return scoped ? editorlang::SQLTokenizer(sqltext::FlavorPostgres) : nullptr;
    }
  };
  struct Case {
    const char* name;
    const char* marked;  // the text, the caret as "|", before the word "u" is typed
    const char* want;    // the text the completer gets, its caret as "|"
  } cases[] = {
      {"the middle one of three", "SELECT 1;\nSELECT a\nFROM |;\nSELECT 3;", "SELECT 1;\nSELECT a\nFROM u|;"},
      {"after the last", "SELECT 1;\nSELECT 2; SELECT |\nFROM t", "SELECT 2; SELECT u|\nFROM t"},
      {"no semicolon", "SELECT a\nFROM |\nWHERE b", "SELECT a\nFROM u|\nWHERE b"},
      {"semicolons in a string and a comment", "SELECT 1;\nSELECT ';' -- ;\nFROM |\nWHERE x;\nSELECT 4",
       "SELECT 1;\nSELECT ';' -- ;\nFROM u|\nWHERE x;"},
      {"a semicolon on a line inside a comment", "SELECT 1; /*\n; */ SELECT a\nFROM |;",
       "SELECT 1; /*\n; */ SELECT a\nFROM u|;"},
      {"a line that starts inside a string", "SELECT 1; SELECT 'a\nb';\nSELECT |", "SELECT 1; SELECT 'a\nb';\nSELECT u|"},
  };
  for (const Case& c : cases) {
    for (bool scoped : {true, false}) {
      Seen comp;
      comp.scoped = scoped;
      EditorState st;
      st.Completer = &comp;
      Load(st, c.marked);
      st.Buffer->SetLanguage(editorlang::BuiltinLanguage("sql"));
      TypeText(st, "u");
      std::string got = comp.text;
      got.insert(comp.caret, "|");
      std::string whole = st.Buffer->Text();
      whole.insert(st.Buffer->Offset(st.Sel.Caret), "|");
      EXPECT_EQ(got, scoped ? c.want : whole) << c.name << (scoped ? "" : " (the whole text)");
      ASSERT_TRUE(st.Menu.Open) << c.name;
      EXPECT_EQ(st.Menu.Word, "u") << c.name;
      EXPECT_EQ(st.Menu.From, st.Buffer->Offset(st.Sel.Caret) - 1) << c.name;
    }
  }
}

// The program's SQL completion reads the statement around the caret: given
// the statement's lines it answers as given the whole text, at statement
// boundaries, in comments, strings and dollar-quoted bodies that span
// lines; a buffer coloured by another flavour's lexing than the
// completer's gets the whole text.
TEST(CompletionTest, AStatementScopedCompleterAnswersAsFromTheWholeText) {
  struct Context : editorlang::CompletionSource {
    sqltext::Flavor flavor = sqltext::FlavorPostgres;
    bool scoped = true;
    std::string text, seen;
    editorlang::Completions Complete(std::string_view t, size_t caret) override {
      text = std::string(t);
      sqltext::CursorContext ctx = sqltext::CompletionContext(flavor, t, int64_t(caret));
      seen = ctx.skip ? "skip" : "clause " + std::to_string(int(ctx.clause)) + " word " + std::string(ctx.word);
      for (const auto& q : ctx.qualifier) seen += " qualifier " + q.name;
      for (const auto& r : ctx.tables) seen += " table " + r.name.name + " " + r.alias.name;
      for (const auto& c : ctx.ctes) seen += " cte " + c.name;
      editorlang::Completions c;
      c.From = ctx.skip ? caret : size_t(ctx.wordStart);
      c.Items.push_back({"users"});
      return c;
    }
    std::shared_ptr<const editorlang::Tokenizer> StatementTokenizer() const override {
      return scoped ? editorlang::SQLTokenizer(flavor) : nullptr;
    }
  };
  constexpr auto PG = sqltext::FlavorPostgres, My = sqltext::FlavorMySQL;
  struct Case {
    const char* name;
    sqltext::Flavor completer, buffer;  // whose lexing each follows
    const char* marked;                 // the caret as "|"
    bool cut;                           // the completer gets less than the whole text
  } cases[] = {
      {"a qualified name", PG, PG, "SELECT 1;\nSELECT * FROM users u\nWHERE u.|;\nSELECT 9", true},
      {"the statement after a common table", PG, PG, "WITH r AS (SELECT 1)\nSELECT * FROM r;\nSELECT * FROM |", true},
      {"a common table lines above", PG, PG, "SELECT 0;\nWITH r AS (SELECT 1)\nSELECT *\nFROM |\nJOIN x;\nSELECT 9", true},
      {"right after a semicolon", PG, PG, "SELECT 0;\nSELECT a FROM t;|\nSELECT 2 FROM s;\nSELECT 3", true},
      {"right before a semicolon", PG, PG, "SELECT 0;\nSELECT a FROM t|;\nSELECT 2 FROM s;", true},
      {"a comment of semicolons over lines", PG, PG, "SELECT 0;\nSELECT 1; /* a;\n b; */ SELECT *\nFROM o JOIN |", true},
      {"a string of semicolons over lines", PG, PG, "SELECT 0;\nSELECT 'a;\nb;' AS s, |\nFROM t;\nSELECT 9", true},
      {"in a string over lines", PG, PG, "SELECT 0;\nSELECT 'a;\nb|;' FROM t;", false},
      {"in a comment over lines", PG, PG, "SELECT 1; /*\nnote; |\n*/ SELECT 2 FROM t;", false},
      {"in a line comment", PG, PG, "SELECT 0;\nSELECT 1; -- see; |\nSELECT 2", true},
      {"in a dollar-quoted body", PG, PG,
       "SELECT 0;\nCREATE FUNCTION f() RETURNS int AS $b$\nBEGIN\n  PERFORM 1;\n  RETURN |;\nEND\n$b$ LANGUAGE plpgsql;\n"
       "SELECT 9;",
       true},
      {"after a dollar-quoted body", PG, PG, "SELECT 0;\nDO $$\nBEGIN\n  x := 1;\nEND $$;\nSELECT * FROM t\nWHERE |", true},
      {"a dollar-quoted string in the statement", PG, PG, "SELECT 0;\nSELECT $$a;\nb$$, |\nFROM t;\nSELECT 9", true},
      {"a MySQL comment with a semicolon", My, My, "SELECT 0;\nSELECT |\n# pick; columns\nFROM users;\nSELECT 1", true},
      {"a MySQL escaped quote", My, My, "SELECT 0;\nSELECT 'it\\';\n', |\nFROM users;\nSELECT 9", true},
      {"a MySQL completer over PostgreSQL colouring", My, PG, "SELECT 0;\nSELECT |\n# pick; columns\nFROM users;",
       false},
      {"a MySQL escape over PostgreSQL colouring", My, PG, "SELECT 0;\nSELECT 'it\\';\nx;', |\nFROM users;", false},
  };
  for (const Case& c : cases) {
    std::string seen[2], from[2];
    for (bool scoped : {true, false}) {
      Context comp;
      comp.flavor = c.completer;
      comp.scoped = scoped;
      EditorState st;
      st.Completer = &comp;
      Load(st, c.marked);
      auto lang = std::make_shared<editorlang::Language>(*editorlang::BuiltinLanguage("sql"));
      lang->Tokenize = editorlang::SQLTokenizer(c.buffer);
      st.Buffer->SetLanguage(lang);
      UpdateCompletions(st, true);
      seen[scoped] = comp.seen;
      from[scoped] = st.Menu.Open ? std::to_string(st.Menu.From) : "closed";
      if (scoped) {
        EXPECT_EQ(comp.text != st.Buffer->Text(), c.cut) << c.name << ": got " << comp.text;
      }
    }
    EXPECT_EQ(seen[1], seen[0]) << c.name;
    EXPECT_EQ(from[1], from[0]) << c.name;
  }
}

TEST(CompletionTest, KeysFilterAcceptAndDismiss) {
  FixedCompleter comp;
  EditorState st;
  st.Completer = &comp;
  Load(st, "|");
  TypeText(st, "s");
  ASSERT_TRUE(st.Menu.Open);
  std::vector<std::string> labels;
  for (const auto& it : st.Menu.Items) labels.push_back(it.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"SET", "SELECT", "users", "user_roles"}));
  TypeText(st, "e");
  TypeText(st, "l");
  ASSERT_EQ(st.Menu.Items.size(), 2u) << "SELECT by its start, user_roles by the letters in order";
  EXPECT_EQ(st.Menu.Items[0].Label, "SELECT");
  HandleKey(st, Key::Enter);
  EXPECT_EQ(Show(st), "SELECT|") << "Enter accepts and inserts no line";
  EXPECT_FALSE(st.Menu.Open);
  TypeText(st, " ");
  EXPECT_FALSE(st.Menu.Open);
  TypeText(st, "u");
  HandleKey(st, Key::Down);
  EXPECT_EQ(st.Menu.Items[size_t(st.Menu.Chosen)].Label, "user_roles");
  HandleKey(st, Key::Tab);
  EXPECT_EQ(Show(st), "SELECT \"user_roles\"|");
  HandleKey(st, KeyChar('z'), Mods::Ctrl);
  EXPECT_EQ(Show(st), "SELECT u|") << "an accepted item is one undo step";
  HandleKey(st, Key::Space, Mods::Ctrl);
  EXPECT_TRUE(st.Menu.Open);
  HandleKey(st, Key::Escape);
  EXPECT_FALSE(st.Menu.Open);
  EXPECT_EQ(Show(st), "SELECT u|");
  EXPECT_FALSE(HandlesKey(st, Key::Escape, Mods::None)) << "with the list closed, Escape is the window's";
}

// Frames without a window: Tab, Ctrl+Enter and typing through CodeEditor.
struct Screen {
  EditorState st;
  platform::WindowState ws;
  std::string field = "x";
  int runs = 0;
  std::vector<platform::AccessNode> access;

  void Frame(std::vector<Event> events) {
    platform::Frame f(ws, events, {600, 400}, {});
    theme::Apply(f);
    auto root = f.Column();
    auto before = f.Row().Size(60, 20).Focusable().SetRole(platform::Role::Button).Label("Before");
    before.Focused();
    auto ed = CodeEditor(f, st);
    auto after = f.Row().Size(60, 20).Focusable().SetRole(platform::Role::Button).Label("After");
    after.Focused();
    if (f.Shortcut(Key::Enter, Mods::Ctrl)) runs++;
    root.Add({before, ed.El.Height(200), after});
    f.Finish(root);
    access = f.Accessibility();
  }
  const platform::AccessNode* Focused() const {
    for (const auto& a : access) {
      if (a.Focused) return &a;
    }
    return nullptr;
  }
};

// The caret blinks by due redraws for BlinkTimeout after the last edit or
// caret move, then stays shown and asks for no more frames; typing starts
// the blink again.
TEST(CodeEditorTest, CaretStopsBlinkingWhenIdle) {
  ASSERT_TRUE(theme::RegisterFonts());
  EditorState st;
  st.Buffer = std::make_shared<TextBuffer>("select 1");
  st.TakeFocus = true;
  platform::WindowState ws;
  auto t0 = std::chrono::steady_clock::now();
  auto clock = t0;
  ws.Clock = [&] { return clock; };
  // A frame at `at` after the start: when it asks for the next one.
  auto frame = [&](std::chrono::milliseconds at, std::vector<Event> events = {}) {
    clock = t0 + at;
    platform::Frame f(ws, events, {600, 400}, {});
    theme::Apply(f);
    auto ed = CodeEditor(f, st);
    f.Finish(f.Column().Add(ed.El.Height(200)));
    std::optional<std::chrono::milliseconds> due;
    if (f.RedrawAt()) due = std::chrono::ceil<std::chrono::milliseconds>(*f.RedrawAt() - t0);
    return due;
  };
  using ms = std::chrono::milliseconds;
  frame(ms(0), {Event::Down(10, 10), Event::Up(10, 10)});  // the click that brings the focus
  frame(ms(0));
  struct Step {
    int at;            // ms after the start
    const char* type;  // text typed in this frame, if any
    int dueBy;         // the next frame asked for by then (ms after the start); -1 none
    std::optional<Event> key = std::nullopt;  // a key pressed in this frame
    std::optional<Pos> moved = std::nullopt;  // where the program puts the caret before this frame
  } steps[] = {
      {100, nullptr, 531},      // blinking: the next turn of the caret
      {5000, nullptr, 5301},    // still blinking
      {9900, nullptr, 10001},   // the last turn, at the timeout, shows the caret for good
      {10001, nullptr, -1},     // idle: nothing more
      {30000, nullptr, -1},
      {31000, "x", 31000 + 531},  // a key starts the blink again
      {40000, nullptr, 41001},
      {41002, nullptr, -1},
      {50000, nullptr, 50000 + 531, Event::KeyPress(KeyChar('a'), Mods::Ctrl)},  // a key that selects all
      {60001, nullptr, -1},
      {70000, nullptr, 70000 + 531, Event::KeyPress(KeyChar('c'), Mods::Ctrl)},  // a key that moves nothing
      {80001, nullptr, -1},
      {90000, nullptr, 90000 + 531, std::nullopt, Pos{0, 2}},  // the program moves the caret
      {100001, nullptr, -1},
  };
  for (const Step& s : steps) {
    std::vector<Event> events;
    if (s.type) events.push_back(Event::Typed(s.type));
    if (s.key) events.push_back(*s.key);
    if (s.moved) st.Sel = {*s.moved, *s.moved};
    auto due = frame(ms(s.at), events);
    if (s.dueBy < 0) {
      EXPECT_FALSE(due.has_value()) << "at " << s.at << " ms a frame is asked for at " << due->count();
    } else {
      ASSERT_TRUE(due.has_value()) << "at " << s.at << " ms";
      EXPECT_GT(due->count(), s.at) << "at " << s.at << " ms";
      EXPECT_LE(due->count(), s.dueBy) << "at " << s.at << " ms";
    }
  }
}

// The focus arriving shows the caret and blinks it only until BlinkTimeout
// after the user's last input: a click or Tab that brings it blinks it for
// the whole time, the program handing it the focus long after the last
// input asks for no frame at all.
TEST(CodeEditorTest, FocusArrivingBlinksUntilTimeoutAfterLastInput) {
  ASSERT_TRUE(theme::RegisterFonts());
  using ms = std::chrono::milliseconds;
  enum Bring { Program, Click, TabKey };
  struct Case {
    const char* name;
    int input;    // ms: a click on the button beside the editor; -1 none
    int arrives;  // ms: the focus comes to the editor
    Bring by;
    int dueBy;    // the next frame asked for by then (ms); -1 none
    int lastBlink;  // a frame asked for here still blinks, one after it none (-1: not checked)
  } cases[] = {
      {"program, no input ever", -1, 0, Program, -1, -1},
      {"program, 3 s after a click", 0, 3000, Program, 3531, 9900},
      {"program, 20 s after a click", 0, 20000, Program, -1, -1},
      {"a click 20 s after the last input", 0, 20000, Click, 20531, 29900},
      {"Tab 20 s after the last input", 0, 20000, TabKey, 20531, 29900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorState st;
    st.Buffer = std::make_shared<TextBuffer>("select 1");
    platform::WindowState ws;
    auto t0 = std::chrono::steady_clock::now();
    auto clock = t0;
    ws.Clock = [&] { return clock; };
    auto frame = [&](int at, std::vector<Event> events = {}) {
      clock = t0 + ms(at);
      platform::Frame f(ws, events, {600, 400}, {});
      theme::Apply(f);
      auto before = f.Row().Size(60, 20).Focusable().SetRole(platform::Role::Button).Label("Before");
      before.Focused();
      auto ed = CodeEditor(f, st);
      f.Finish(f.Column().Add({before, ed.El.Height(200)}));
      std::optional<int> due;
      if (f.RedrawAt()) due = int(std::chrono::ceil<ms>(*f.RedrawAt() - t0).count());
      return due;
    };
    frame(0);
    if (c.input >= 0) frame(c.input, {Event::Down(10, 10), Event::Up(10, 10)});  // the button takes the focus
    std::vector<Event> events;
    if (c.by == Program) st.TakeFocus = true;
    if (c.by == Click) events = {Event::Down(300, 100), Event::Up(300, 100)};
    if (c.by == TabKey) events = {Event::KeyPress(Key::Tab)};
    auto due = frame(c.arrives, events);
    if (c.dueBy < 0) {
      EXPECT_FALSE(due.has_value()) << "a frame is asked for at " << *due;
      EXPECT_FALSE(frame(c.arrives + 5000).has_value());
      continue;
    }
    ASSERT_TRUE(due.has_value());
    EXPECT_GT(*due, c.arrives);
    EXPECT_LE(*due, c.dueBy);
    EXPECT_TRUE(frame(c.lastBlink).has_value());
    EXPECT_FALSE(frame(c.lastBlink + 101).has_value());
  }
}

// Assistive tools edit the editor's text through its record: an editable
// text whose edits (in bytes of the text it last recorded) come back as
// the user's own, undoable; a read-only editor is read-only text and
// takes none.
TEST(CodeEditorTest, TakesTheEditsOfAssistiveTools) {
  ASSERT_TRUE(theme::RegisterFonts());
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    Screen s;
    s.st.AccessibleLabel = "SQL editor";
    s.st.ReadOnly = readOnly;
    s.Frame({});
    s.st.Buffer->SetText("SELECT 1");
    s.Frame({});
    const platform::AccessNode* ed = nullptr;
    for (const auto& a : s.access) {
      if (a.Label == "SQL editor") ed = &a;
    }
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->Editable, !readOnly);
    EXPECT_EQ(ed->Value, "SELECT 1");
    uint64_t id = ed->Id;
    s.ws.EditValue({id, 7, 8, "42"});     // replace "1"
    s.ws.EditValue({id, 0, 0, "-- a\n"});  // then insert in front
    s.Frame({});
    s.Frame({});
    if (readOnly) {
      EXPECT_EQ(s.st.Buffer->Text(), "SELECT 1");
      continue;
    }
    EXPECT_EQ(s.st.Buffer->Text(), "-- a\nSELECT 42");
    for (const auto& a : s.access) {
      if (a.Id == id) EXPECT_EQ(a.Value, "-- a\nSELECT 42");
    }
    ASSERT_TRUE(s.st.Buffer->Undo());
    EXPECT_EQ(s.st.Buffer->Text(), "SELECT 42");
  }
}

// The editor's record holds no copy of its text: the value is read from
// the buffer by range, and after each edit every range read equals the
// text (line breaks, characters of several bytes, and a text larger than
// any copy the record used to make). The buffer's last change, applied to
// the text before it, gives the text after it (the query tab's model takes
// a keystroke so).
TEST(CodeEditorTest, TheAccessibleValueReadByRangeIsTheText) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::string big;
  for (int i = 0; big.size() <= (3u << 20); i++) big += "SELECT " + std::to_string(i) + " AS n, '\u00e9t\u00e9' AS s;\n";
  const std::string world = "emoji \U0001F600\U0001F44D\U0001F3FD, \u4e2d\u6587\u6f22\u5b57, "
                            "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22, e\u0301a\u0308, "
                            "\u05e2\u05d1\u05e8\u05d9\u05ea \u0627\u0644\u0639\u0631\u0628\u064a\u0629";
  struct Case {
    const char* name;
    std::string text;
    size_t from, to;  // bytes replaced
    std::string with;
  };
  const std::vector<Case> cases = {
      {"insert at the start", "SELECT 1\nFROM t", 0, 0, "-- a\n"},
      {"insert in the middle", "SELECT 1\nFROM t", 7, 7, "42, "},
      {"insert at the end", "SELECT 1\nFROM t", 15, 15, "\nWHERE x"},
      {"delete at the start", "SELECT 1\nFROM t", 0, 7, ""},
      {"delete across a line break", "SELECT 1\nFROM t", 6, 10, ""},
      {"delete at the end", "SELECT 1\nFROM t", 8, 15, ""},
      {"CRLF pasted", "a\nb", 1, 1, "\r\nx\r\ny"},
      {"scripts typed into", "-- " + world + "\nSELECT 1", 3, 3, world + "\n"},
      {"a character of four bytes deleted", world, 6, 10, ""},
      {"a combining mark deleted", world, world.find("e\u0301") + 1, world.find("e\u0301") + 3, ""},
      {"right-to-left text replaced", world, world.find("\u05e2"), world.size(), "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"},
      {"a large text typed into at the start", big, 0, 0, "x"},
      {"a large text typed into at the end", big, big.size(), big.size(), "\U0001F600"},
      {"a large text cut in the middle", big, big.size() / 2 - 5, big.size() / 2 + 100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.st.AccessibleLabel = "SQL editor";
    s.st.Buffer = std::make_shared<TextBuffer>(c.text);
    s.Frame({});
    TextBuffer& b = *s.st.Buffer;
    std::string want = c.text;
    want.replace(c.from, c.to - c.from, c.with);
    std::erase(want, '\r');
    EXPECT_EQ(b.Offset(b.End()), c.text.size() - size_t(std::count(c.text.begin(), c.text.end(), '\r')));
    Pos end = b.Replace(b.At(c.from), b.At(c.to), c.with, EditKind::Other, s.st.Sel);
    s.st.Sel = {end, end};
    // The change as the model takes it.
    const TextBuffer::Change& ch = b.LastChange();
    EXPECT_EQ(ch.Version, b.Version());
    std::string edited = c.text, added;
    size_t at = b.Offset(ch.At);
    EXPECT_EQ(at, c.from);
    b.ReadInto(at, at + ch.Added, added);
    edited.replace(at, ch.Removed, added);
    EXPECT_TRUE(edited == want) << "the last change applied to the text before it";
    s.Frame({});
    const platform::AccessNode* ed = nullptr;
    for (const auto& a : s.access) {
      if (a.Label == "SQL editor") ed = &a;
    }
    ASSERT_NE(ed, nullptr);
    EXPECT_TRUE(ed->Value.Live()) << "the record holds no copy";
    ASSERT_EQ(ed->Value.size(), want.size());
    EXPECT_TRUE(ed->Value.Text() == want);
    EXPECT_EQ(ed->Caret, b.Offset(end));
    // Ranges: each line with its break, a sliding window, past the end.
    size_t n = want.size();
    std::vector<std::pair<size_t, size_t>> ranges = {{0, n}, {1, n > 1 ? n - 1 : 0}, {n / 3, 2 * n / 3}, {n, n + 10},
                                                     {n > 4 ? n - 4 : 0, n + 4}};
    for (size_t at = 0; at < n && ranges.size() < 400; at = want.find('\n', at) + 1) {
      size_t nl = want.find('\n', at);
      ranges.push_back({at, nl == std::string::npos ? n : nl + 1});
      if (nl == std::string::npos) break;
    }
    for (auto [from, to] : ranges) {
      std::string got = ed->Value.Read(from, to);
      size_t f = std::min(from, n), t = std::clamp(to, f, n);
      ASSERT_TRUE(got == want.substr(f, t - f)) << "bytes " << from << " to " << to;
    }
    // Byte offsets of places, looked up in any order (each look walks
    // from the last one).
    std::vector<size_t> starts = {0};
    for (size_t i = 0; i < want.size(); i++) {
      if (want[i] == '\n') starts.push_back(i + 1);
    }
    size_t last = starts.size() - 1, mid = last / 2;
    for (size_t l : {last, size_t(0), mid, mid + 1 > last ? last : mid + 1, mid > 0 ? mid - 1 : 0, last, mid}) {
      ASSERT_EQ(b.Offset({l, 0}), starts[l]) << "line " << l;
      ASSERT_EQ(b.At(starts[l]), (Pos{l, 0}));
    }
    // The bus's copy is this version's text, made once for it.
    platform::AccessValue settled = ed->Value.Settled();
    EXPECT_FALSE(settled.Live());
    EXPECT_TRUE(settled.Held() == std::optional<std::string_view>(want));
    EXPECT_TRUE(settled.SameAs(ed->Value.Settled())) << "one copy per version";
  }
}

// A record read after the editor moved on never reads freed or stale
// text: the live value reads the buffer as it is now (and, once the buffer
// is gone, an empty text), while a copy handed to another thread stays the
// text of its version as the editor goes on editing.
TEST(CodeEditorTest, AReaderAfterTheEditorChangedSeesNoFreedOrStaleText) {
  ASSERT_TRUE(theme::RegisterFonts());
  Screen s;
  s.st.AccessibleLabel = "SQL editor";
  std::string text(200000, 'a');
  text += "\n\u4e2d\u6587";
  s.st.Buffer = std::make_shared<TextBuffer>(text);
  s.Frame({});
  auto node = [&] {
    for (const auto& a : s.access) {
      if (a.Label == "SQL editor") return a;
    }
    return platform::AccessNode{};
  };
  platform::AccessNode kept = node();  // a record kept past its frame
  platform::AccessValue copy = kept.Value.Settled();
  ASSERT_TRUE(copy == text);
  std::atomic<bool> done = false;
  std::atomic<int> bad = 0, reads = 0;
  std::thread reader([&] {
    // Reads the copy while the editor edits, until the edits are done.
    while (!done.load() || reads.load() == 0) {
      auto held = copy.Held();
      if (!held || held->size() != text.size() || held->substr(held->size() - 7) != "\n\u4e2d\u6587" ||
          copy.Read(0, 3) != "aaa")
        bad++;
      reads++;
    }
  });
  for (int i = 0; i < 200; i++) {
    TextBuffer& b = *s.st.Buffer;
    b.Replace({0, 0}, {0, i % 2 ? 1 : 0}, i % 2 ? "" : "\u00e9", EditKind::Typing, s.st.Sel);
    s.Frame({});
    // Every tenth frame the bus takes its copy of the new version.
    if (i % 10 == 0) EXPECT_TRUE(node().Value.Settled() == b.Text());
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(copy == text) << "the copy is still the text of its version";
  // The kept record reads the buffer as it is now, with the current size.
  EXPECT_TRUE(kept.Value == s.st.Buffer->Text());
  EXPECT_EQ(kept.Value.size(), s.st.Buffer->Bytes());
  // Another buffer: the old one is freed, its record reads empty, the
  // editor's record reads the new buffer.
  s.st.Buffer = std::make_shared<TextBuffer>("SELECT 2");
  s.Frame({});
  EXPECT_TRUE(kept.Value.empty());
  EXPECT_EQ(kept.Value.Read(0, 10), "");
  EXPECT_TRUE(kept.Value.Settled() == "");
  EXPECT_EQ(node().Value, "SELECT 2");
}

TEST(CodeEditorTest, TabIndentsInsideAndMovesFocusElsewhere) {
  ASSERT_TRUE(theme::RegisterFonts());
  Screen s;
  s.st.KeyBindings = {{Key::Enter, Mods::Ctrl}, {Key::Enter, Mods::Ctrl | Mods::Shift}};
  s.st.AccessibleLabel = "SQL editor";
  s.Frame({});
  s.Frame({Event::KeyPress(Key::Tab)});
  ASSERT_NE(s.Focused(), nullptr);
  EXPECT_EQ(s.Focused()->Label, "Before");
  s.Frame({Event::KeyPress(Key::Tab)});
  EXPECT_EQ(s.Focused()->Label, "SQL editor");
  s.Frame({Event::Typed("a"), Event::KeyPress(Key::Tab)});
  s.Frame({});
  EXPECT_EQ(s.st.Buffer->Text(), "a ") << "Tab indents inside the editor";
  EXPECT_EQ(s.Focused()->Label, "SQL editor");
  EXPECT_EQ(s.Focused()->Value, "a ");
  EXPECT_EQ(s.Focused()->Caret, 2u);
  // Ctrl+Enter is the window's and inserts nothing.
  s.Frame({Event::KeyPress(Key::Enter, Mods::Ctrl)});
  EXPECT_EQ(s.runs, 1);
  EXPECT_EQ(s.st.Buffer->Text(), "a ");
  // Escape, then Tab, leaves the editor.
  s.Frame({Event::KeyPress(Key::Escape)});
  s.Frame({Event::KeyPress(Key::Tab)});
  EXPECT_EQ(s.Focused()->Label, "After");
  EXPECT_EQ(s.st.Buffer->Text(), "a ");
  // Shift+Tab from After comes back into the editor, which takes Tab again.
  s.Frame({Event::KeyPress(Key::Tab, Mods::Shift)});
  EXPECT_EQ(s.Focused()->Label, "SQL editor");
  s.Frame({Event::KeyPress(Key::Tab)});
  s.Frame({});
  EXPECT_EQ(s.st.Buffer->Text(), "a   ");
}

TEST(CodeEditorTest, MouseSelectsWordsLinesAndExtends) {
  ASSERT_TRUE(theme::RegisterFonts());
  Screen s;
  s.st.Buffer = std::make_shared<TextBuffer>("select count(*)\nfrom users");
  auto clock = std::chrono::steady_clock::now();
  s.ws.Clock = [&] { return clock; };
  s.Frame({});
  s.Frame({});
  const platform::AccessNode* ed = nullptr;
  for (const auto& a : s.access) {
    if (a.Role == platform::Role::TextField) ed = &a;
  }
  ASSERT_NE(ed, nullptr);
  platform::Rect box = ed->Bounds;
  float adv = s.st.Advance, lh = std::round(13 * 1.5f);
  // The text starts after the gutter; find it from a click at column 0.
  auto at = [&](int col, int line) {
    float gutter = std::ceil(12 + 2 * adv + 12) + 8;
    return platform::Vec2{box.X + gutter + adv * float(col) + 1, box.Y + 4 + lh * float(line) + lh / 2};
  };
  auto click = [&](platform::Vec2 p, Mods m = Mods::None) {
    Event d = Event::Down(p.X, p.Y), u = Event::Up(p.X, p.Y);
    d.Mods = u.Mods = m;
    s.Frame({Event::Move(p.X, p.Y), d, u});
  };
  click(at(8, 0));
  EXPECT_EQ(Show(s.st), "select c|ount(*)\nfrom users");
  clock += std::chrono::milliseconds(100);
  click(at(8, 0));
  EXPECT_EQ(Show(s.st), "select ^count|(*)\nfrom users") << "double click selects the word";
  clock += std::chrono::milliseconds(100);
  click(at(8, 0));
  EXPECT_EQ(Show(s.st), "^select count(*)\n|from users") << "triple click selects the line";
  clock += std::chrono::seconds(1);
  click(at(2, 1));
  click(at(4, 0), Mods::Shift);
  EXPECT_EQ(Show(s.st), "sele|ct count(*)\nfr^om users") << "shift-click extends";
  // A drag selects from press to release.
  clock += std::chrono::seconds(1);
  auto a = at(0, 1), b = at(4, 1);
  s.Frame({Event::Move(a.X, a.Y), Event::Down(a.X, a.Y)});
  s.Frame({Event::Move(b.X, b.Y)});
  s.Frame({Event::Up(b.X, b.Y)});
  EXPECT_EQ(Show(s.st), "select count(*)\n^from| users");
}

// A pasted override or isolate reorders nothing in the editor: code reads,
// and is clicked, in the order it is stored, right-to-left words beside it
// read from the right.
TEST(CodeEditorTest, ControlsReorderNothingAndHebrewReadsFromTheRight) {
  ASSERT_TRUE(theme::RegisterFonts());
  struct Case {
    std::string line;
    int col;  // clicked, on the left of a cell
    std::string shown;
  };
  const std::vector<Case> cases = {
      // "ab" + U+202E + "cdef": the override takes no cell.
      {"ab\u202ecdef", 2, "ab\u202e|cdef"},
      // Inside an isolate or an embedding set right to left, "-cd" would
      // read "cd-": it stays as it is.
      {"ab\u2067-cd\u2069gh", 2, "ab\u2067|-cd\u2069gh"},
      {"ab\u202b-cd\u202cgh", 2, "ab\u202b|-cd\u202cgh"},
      // Hebrew in a string: "\u05d0\u05d1" drawn from the right, so the
      // cell left of the quote after it is the first letter's.
      {"x='\u05d0\u05d1'", 4, "x='\u05d0|\u05d1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Screen s;
    s.st.Buffer = std::make_shared<TextBuffer>(c.line);
    s.Frame({});
    s.Frame({});
    const platform::AccessNode* ed = nullptr;
    for (const auto& a : s.access) {
      if (a.Role == platform::Role::TextField) ed = &a;
    }
    ASSERT_NE(ed, nullptr);
    float adv = s.st.Advance, lh = std::round(13 * 1.5f);
    float gutter = std::ceil(12 + 2 * adv + 12) + 8;
    platform::Vec2 p{ed->Bounds.X + gutter + adv * float(c.col) + 1, ed->Bounds.Y + 4 + lh / 2};
    s.Frame({Event::Move(p.X, p.Y), Event::Down(p.X, p.Y), Event::Up(p.X, p.Y)});
    EXPECT_EQ(Show(s.st), c.shown);
  }
}

TEST(BracketTest, PartnersOutsideStringsAndComments) {
  struct Case {
    const char* name;
    std::string text;
    Pos caret;
    std::optional<std::pair<Pos, Pos>> want;
  };
  const Case cases[] = {
      {"after a closing bracket", "count(*)", {0, 8}, std::pair{Pos{0, 7}, Pos{0, 5}}},
      {"before an opening bracket", "count(*)", {0, 5}, std::pair{Pos{0, 5}, Pos{0, 7}}},
      {"nested, across lines", "f(a, (b)\n)", {0, 1}, std::pair{Pos{0, 1}, Pos{1, 0}}},
      {"skips one in a string", "f(')') x", {0, 1}, std::pair{Pos{0, 1}, Pos{0, 5}}},
      {"none for a bracket inside a string", "f(')') x", {0, 3}, std::nullopt},
      {"skips one in a comment", "f( -- )\n)", {0, 2}, std::pair{Pos{0, 1}, Pos{1, 0}}},
      {"unmatched", "((", {0, 1}, std::nullopt},
      {"not beside a bracket", "a b", {0, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    TextBuffer b(c.text);
    b.SetLanguage(editorlang::BuiltinLanguage("sql"));
    EXPECT_EQ(MatchingBrackets(b, c.caret), c.want) << c.name;
  }
}

TEST(DiffTest, LinesRemovedAndAdded) {
  using D = std::vector<DiffLine>;
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    D want;
  };
  const Case cases[] = {
      {"same", "a\nb\n", "a\nb\n", {{DiffOp::Same, "a"}, {DiffOp::Same, "b"}}},
      {"changed middle", "a\nb\nc\n", "a\nB\nc\n",
       {{DiffOp::Same, "a"}, {DiffOp::Removed, "b"}, {DiffOp::Added, "B"}, {DiffOp::Same, "c"}}},
      {"added", "", "x\n", {{DiffOp::Added, "x"}}},
      {"removed", "NULL\n", "", {{DiffOp::Removed, "NULL"}}},
      {"moved line", "a\nb\nc", "b\nc\na",
       {{DiffOp::Removed, "a"}, {DiffOp::Same, "b"}, {DiffOp::Same, "c"}, {DiffOp::Added, "a"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DiffLines(c.before, c.after), c.want) << c.name;
}

TEST(CodeEditorTest, CompletionTakenWithTheMouse) {
  ASSERT_TRUE(theme::RegisterFonts());
  FixedCompleter comp;
  Screen s;
  s.st.Completer = &comp;
  s.Frame({});
  s.Frame({Event::KeyPress(Key::Tab), Event::KeyPress(Key::Tab)});
  s.Frame({Event::Typed("u"), Event::Typed("s")});
  s.Frame({});
  const platform::AccessNode* row = nullptr;
  for (const auto& a : s.access) {
    if (a.Label == "user_roles" && a.Role == platform::Role::ListItem) row = &a;
  }
  ASSERT_NE(row, nullptr);
  platform::Vec2 c = row->Bounds.Center();
  s.Frame({Event::Move(c.X, c.Y), Event::Down(c.X, c.Y)});
  s.Frame({Event::Up(c.X, c.Y)});
  EXPECT_EQ(s.st.Buffer->Text(), "\"user_roles\"");
  EXPECT_FALSE(s.st.Menu.Open);
}

TEST(CodeEditorTest, WheelAndScrollThumbScroll) {
  ASSERT_TRUE(theme::RegisterFonts());
  Screen s;
  std::string text;
  for (int i = 0; i < 200; i++) text += "line " + std::to_string(i) + "\n";
  s.st.Buffer = std::make_shared<TextBuffer>(text);
  s.st.ScrollPastEnd = false;
  s.Frame({});
  s.Frame({});
  platform::Rect box = s.st.LastBox;
  float lh = std::round(13 * 1.5f);
  float maxScroll = 201 * lh + 8 - box.H;
  s.Frame({Event::Move(box.X + 100, box.Y + 50), Event::WheelBy(0, -2)});
  EXPECT_FLOAT_EQ(s.st.ScrollY, 2 * 3 * lh);
  // Drag the thumb to the bottom.
  auto thumb = platform::ScrollThumb(box, 201 * lh + 8, s.st.ScrollY, true);
  ASSERT_TRUE(thumb.has_value());
  platform::Vec2 at = thumb->Center();
  s.Frame({Event::Move(at.X, at.Y), Event::Down(at.X, at.Y)});
  s.Frame({Event::Move(at.X, box.Bottom() + 50)});
  s.Frame({Event::Up(at.X, box.Bottom() + 50)});
  EXPECT_FLOAT_EQ(s.st.ScrollY, maxScroll);
  EXPECT_EQ(s.st.Sel.Caret, (Pos{0, 0})) << "a drag on the thumb selects nothing";
}

}  // namespace
}  // namespace bexlune::ui::editor
