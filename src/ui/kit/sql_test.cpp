/*
 * Checks the SQL lexer, the spans made from it, the SQL editor's set-up and the DDL pane. The
 * lexer tests compare whole lists of pieces, while the editor and pane tests build real frames and
 * look at the state left behind. Pane wraps one window and one pane state, so that successive
 * frames act on the same selection, scroll position and buffer. Its accessibility record serves
 * both for finding elements and for aiming clicks at them.
 */
#include <gtest/gtest.h>

#include "ui/kit/ddl_pane.h"
#include "ui/kit/sql.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

// Lets failed comparisons print a readable piece. It has to stand outside the unnamed namespace,
// beside token, because googletest finds it by argument-dependent lookup. The kind is cast so that
// it prints as a number and not as a character.
void PrintTo(const token& t, std::ostream* os) { *os << int(t.kind) << ":\"" << t.text << "\""; }

namespace {

using platform::Event;

TEST(HighlightTest, KeywordSetHoldsEachWordOnce) {
  // Adding or removing a keyword changes this number. A word listed twice would not, as the set
  // merges it.
  EXPECT_EQ(SQLKeywordCount(), 106u);
  for (const char* w : {"SELECT", "TABLE", "DISTINCT", "MATCHED", "ILIKE", "NULLS"}) EXPECT_TRUE(IsSQLKeyword(w)) << w;
  // The lookup does not fold case, so "select" fails here although the lexer accepts it. COUNT
  // must stay out of the set for "count(" to be lexed as a call.
  for (const char* w : {"select", "COUNT", "JSONB", ""}) EXPECT_FALSE(IsSQLKeyword(w)) << w;
}

TEST(HighlightTest, LexerCaseTable) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<token> want;
  };
  const Case cases[] = {
      {"a count call",
       "SELECT count(*) FROM users",
       {{tokKeyword, "SELECT"}, {tokPlain, " "}, {tokCall, "count"}, {tokPlain, "(*) "}, {tokKeyword, "FROM"},
        {tokPlain, " users"}}},
      {"a blank before the parenthesis: plain",
       "SELECT count (*)",
       {{tokKeyword, "SELECT"}, {tokPlain, " count (*)"}}},
      {"doubled quote", "'it''s'", {{tokString, "'it''s'"}}},
      {"unclosed string", "x = 'abc", {{tokPlain, "x = "}, {tokString, "'abc"}}},
      {"dollar quote", "$$ body $$;", {{tokString, "$$ body $$"}, {tokPlain, ";"}}},
      {"tagged dollar quote", "$fn$ a $$ b $fn$", {{tokString, "$fn$ a $$ b $fn$"}}},
      {"parameter", "id = $12", {{tokPlain, "id = "}, {tokParam, "$12"}}},
      {"lone dollar word", "$abc def", {{tokPlain, "$abc def"}}},
      {"question mark", "a = ?", {{tokPlain, "a = "}, {tokParam, "?"}}},
      {"cast", "created::date", {{tokPlain, "created"}, {tokParam, "::date"}}},
      {"number with exponent", "1.5e10", {{tokNumber, "1.5"}, {tokPlain, "e10"}}},
      {"three numbers joined", "1.2.3", {{tokNumber, "1.2.3"}}},
      {"line comment stops before the line break",
       "-- note\nSELECT",
       {{tokComment, "-- note"}, {tokPlain, "\n"}, {tokKeyword, "SELECT"}}},
      {"block comment does not nest", "/* a /* b */ c */",
       {{tokComment, "/* a /* b */"}, {tokPlain, " c */"}}},
      {"unclosed block comment", "/* a", {{tokComment, "/* a"}}},
      {"quoted identifiers", "\"My Table\" `x`", {{tokQuoted, "\"My Table\""}, {tokPlain, " "}, {tokQuoted, "`x`"}}},
      {"keyword in lower case", "select", {{tokKeyword, "select"}}},
      {"keyword in mixed case", "SeLeCt", {{tokKeyword, "SeLeCt"}}},
      {"keywords stand alone next to each other", "ORDER BY",
       {{tokKeyword, "ORDER"}, {tokPlain, " "}, {tokKeyword, "BY"}}},
      {"non-ASCII word", "caf\xc3\xa9(", {{tokCall, "caf\xc3\xa9"}, {tokPlain, "("}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    // The pieces view c.in, which the case table keeps alive while they are compared and joined.
    auto got = lexSQL(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    std::string joined;
    // Joining the pieces catches a lost or repeated byte even where a wanted list in the table is
    // itself wrong.
    for (const auto& t : got) joined += t.text;
    EXPECT_EQ(joined, c.in) << c.name << ": the pieces cover the text";
  }
}

TEST(HighlightTest, SpansCarryColourWeightAndItalics) {
  const auto& tk = theme::Light();
  auto spans = sqlSpans(tk, "SELECT 1 -- c");
  // The two blanks are spans of their own: SELECT, blank, 1, blank, comment. That is why the
  // number is at index 2 and the comment at 4.
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[0].Color, tk.SynKeyword);
  EXPECT_EQ(spans[0].Weight, 500.0f);
  EXPECT_FALSE(spans[1].Color.has_value());
  EXPECT_EQ(spans[2].Color, tk.SynNumber);
  EXPECT_EQ(spans[4].Color, tk.SynComment);
  EXPECT_EQ(spans[4].Italic, true);
}

TEST(SQLEditorTest, SetUpFollowsTheSettingsAndKeepsWhatTheCallerSet) {
  ASSERT_TRUE(theme::RegisterFonts());
  platform::WindowState ws;
  // The two states differ in one point: `mine` brings its own label and `plain` leaves everything
  // to the set-up.
  editor::EditorState mine, plain;
  mine.AccessibleLabel = "Query 1";
  float oldSize = theme::SQLFontSize;
  // Both sizes go through the same editor states, so the second round shows that font and line
  // height are set again and not just filled in once.
  for (float size : {13.0f, 14.0f}) {
    theme::SetFontSizes(0, size);
    platform::Frame f(ws, {}, {600, 400}, {});
    // The tokens have to be applied before the editors are built, because SQLEditor reads them
    // from the frame.
    const auto& tk = theme::Apply(f);
    auto a = SQLEditor(f, mine);
    auto b = SQLEditor(f, plain);
    f.Finish(f.Column().Add({a.El.Height(100), b.El.Height(100)}));
    EXPECT_EQ(mine.AccessibleLabel, "Query 1");
    EXPECT_EQ(plain.AccessibleLabel, "SQL editor");
    ASSERT_NE(plain.Buffer, nullptr);
    EXPECT_EQ(plain.Buffer->Language()->Name, "sql");
    EXPECT_EQ(plain.Font.Size, size);
    EXPECT_EQ(plain.Font.Family, "JetBrains Mono");
    EXPECT_FLOAT_EQ(plain.LineHeight, theme::SQLLineHeight / size);
    EXPECT_EQ(plain.Theme.Background, tk.Milk);
    EXPECT_EQ(plain.Theme.Tokens[editorlang::ClassComment].Italic, true);
    EXPECT_FALSE(plain.IndentGuides);
    EXPECT_TRUE(plain.RenderCompletions != nullptr);
  }
  EXPECT_FLOAT_EQ(plain.LineHeight * 14, 22) << "size 14 gives 22-pixel lines";
  // The font size is shared by the process, so it is put back for the tests that follow.
  theme::SetFontSizes(0, oldSize);
  platform::Frame f(ws, {}, {600, 400}, {});
  const auto& tk = theme::Apply(f);
  // Comparing addresses and not values shows that the second call returned the stored theme
  // instead of building an equal one.
  EXPECT_EQ(&editorTheme(f, tk), &editorTheme(f, tk)) << "cached per token set";
  // The colours follow the token set passed in, not the one applied to the frame.
  EXPECT_EQ(editorTheme(f, theme::Dark()).Background, theme::Dark().Milk);
  EXPECT_EQ(SQLEditorTheme(tk).Text, tk.Hide);
}

// Runs DDL pane frames and reports the result and the accessibility record.
struct Pane {
  platform::WindowState ws;
  DDLPaneState st;
  std::string board;
  // Holds the result of the latest frame only, so a press must be checked before another frame is
  // run.
  StructureResult last;
  std::vector<platform::AccessNode> access;
  void Frame(const DDLPaneProps& props, std::vector<Event> events = {}) {
    // Copied text lands in `board` instead of the system clipboard. The callback holds `this`, so
    // a Pane must stay in place while its editor state may still call it.
    st.ed.Board.Set = [this](std::string_view t) {
      board = t;
      return Ok();
    };
    platform::Frame f(ws, events, {700, 400}, {});
    theme::Apply(f);
    auto root = f.Column();
    last = DDLPane(f, root, st, props);
    f.Finish(root);
    // Replaces the whole record, so a pointer from Find is good only until the next frame.
    access = f.Accessibility();
  }
  const platform::AccessNode* Find(std::string_view label) const {
    for (const auto& a : access) {
      if (a.Label == label) return &a;
    }
    return nullptr;
  }
  void Press(const DDLPaneProps& props, std::string_view label) {
    // The centre is copied out before Frame replaces the nodes. The label must be on screen in the
    // last frame, as Find's result is used without a check. Move, press and release are delivered
    // together in one frame.
    auto c = Find(label)->Bounds.Center();
    Frame(props, {Event::Move(c.X, c.Y), Event::Down(c.X, c.Y), Event::Up(c.X, c.Y)});
  }
};

TEST(DDLPaneTest, HeaderStatesCopyAndRetry) {
  ASSERT_TRUE(theme::RegisterFonts());
  Pane p;
  DDLPaneProps props;
  props.Table = "public.f";
  props.Loading = true;
  p.Frame(props);
  EXPECT_NE(p.Find("DDL"), nullptr) << "an empty title reads DDL";
  ASSERT_NE(p.Find("Copy DDL"), nullptr);
  EXPECT_TRUE(p.Find("Copy DDL")->Disabled);
  EXPECT_NE(p.Find("Reading the DDL\u2026"), nullptr);
  EXPECT_EQ(p.Find("Try again"), nullptr);

  props.Loading = false;
  props.Err = "permission denied for function f";
  p.Frame(props);
  EXPECT_TRUE(p.Find("Copy DDL")->Disabled);
  ASSERT_NE(p.Find("Try again"), nullptr);
  p.Frame(props);
  p.Press(props, "Try again");
  EXPECT_TRUE(p.last.Reload);
  // Reload and Copied are separate answers, so retrying must not look like a copy.
  EXPECT_FALSE(p.last.Copied);

  props.Err.clear();
  props.Text = "CREATE FUNCTION f() RETURNS int\nLANGUAGE sql AS $$ SELECT 1 $$;";
  props.Title = "Definition";
  props.CopyLabel = "Copy definition";
  props.Note = "read only: edit it with SQL in a Query tab";
  p.Frame(props);
  p.Frame(props);
  const auto* view = p.Find("DDL of public.f");
  ASSERT_NE(view, nullptr);
  // The node's value is the complete text, line break included, so a reader of the accessibility
  // record gets the whole definition.
  EXPECT_EQ(view->Value, props.Text);
  EXPECT_TRUE(p.st.ed.ReadOnly);
  EXPECT_FALSE(p.st.ed.HighlightActiveLine);
  EXPECT_FALSE(p.st.ed.ScrollPastEnd);
  EXPECT_FALSE(p.Find("Copy definition")->Disabled);
  p.Press(props, "Copy definition");
  EXPECT_TRUE(p.last.Copied);
  EXPECT_EQ(p.board, props.Text);
  // The result type also has fields for edits and referrers; a copy must leave them at their empty
  // values.
  EXPECT_EQ(p.last.Edit.Kind, EditNone);
  EXPECT_EQ(p.last.Referrer, 0);
}

TEST(DDLPaneTest, SameTextKeepsSelectionNewTextResetsIt) {
  ASSERT_TRUE(theme::RegisterFonts());
  Pane p;
  DDLPaneProps props;
  props.Table = "t";
  std::string text;
  // 200 lines are far taller than the 400-pixel window, so a scroll offset of 120 is within range
  // and would not be pulled back.
  for (int i = 0; i < 200; i++) text += "-- line " + std::to_string(i) + "\n";
  props.Text = text;
  p.Frame(props);
  p.st.ed.Sel = {{3, 0}, {3, 4}};
  p.st.ed.ScrollY = 120;
  p.Frame(props);
  EXPECT_EQ(p.st.ed.Sel.Caret, (editor::Pos{3, 4}));
  EXPECT_EQ(p.st.ed.ScrollY, 120);
  // Holding the old buffer keeps it alive, so the new one cannot land at the same address and pass
  // for it.
  auto buf = p.st.ed.Buffer;
  props.Text = "SELECT 1";
  p.Frame(props);
  EXPECT_NE(p.st.ed.Buffer, buf);
  EXPECT_EQ(p.st.ed.Sel.Caret, (editor::Pos{0, 0}));
  EXPECT_EQ(p.st.ed.ScrollY, 0);
  // Loading and errors keep the buffer.
  buf = p.st.ed.Buffer;
  props.Loading = true;
  p.Frame(props);
  EXPECT_EQ(p.st.ed.Buffer, buf);
  // A language given is taken by the buffer.
  auto lang = std::make_shared<editorlang::Language>(*editorlang::BuiltinLanguage("sql"));
  props.Loading = false;
  props.Language = lang;
  p.Frame(props);
  // `lang` is a copy of the built-in language and thus a different object, so equality here means
  // that the given one was taken. The text is unchanged in this step, so the language must be
  // applied without a new text.
  EXPECT_EQ(p.st.ed.Buffer->Language(), lang);
}

}  // namespace
}  // namespace bexlune::ui::kit
