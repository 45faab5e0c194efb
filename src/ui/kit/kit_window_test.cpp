// The kit for real: windows on a virtual X server draw every button style
// and state, the icons and marks, and the SQL editor with colours, marks, a
// diff and the DDL pane; the tests drive them through the accessibility
// record and save screenshots (kit_*.png in the build folder) in both themes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/display.h"
#include "testing/sdl_input.h"
#include "ui/editor/diff.h"
#include "ui/editor/editor.h"
#include "ui/kit/ago.h"
#include "ui/kit/controls.h"
#include "ui/kit/ddl_pane.h"
#include "ui/kit/icons.h"
#include "ui/kit/logos.h"
#include "ui/kit/sql.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"


namespace bexlune::ui::kit {
namespace {

using namespace std::chrono_literals;
using platform::Align;
using platform::Event;
using platform::Host;
using platform::Key;
using platform::Mods;
using platform::Role;
using platform::ThemeSource;
using platform::Window;
using platform::WindowOptions;


// Passed to the window by std::ref, so both indices live on between frames and the test can read
// segment after a click. The build takes the theme's tokens anew each time, so its colours follow
// a change of theme.
struct Gallery {
  int segment = 0, small = 1;
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Row().AlignItems(Align::Start).Padding(16).Gap(24).Background(tk.Milk);
    // Buttons: every style in every state.
    auto buttons = f.Column().Gap(8).AlignItems(Align::Start);
    buttons.Add(Overline(f, "Buttons"));
    // The row index is cast to ButtonStyle below, so these captions have to stay in the order of
    // that enum's values.
    const char* names[] = {"Default", "Primary", "Butter", "Production", "Borderless", "Warn"};
    struct State {
      const char* name;
      bool hovered, pressed, focused, disabled;
    };
    // The pressed state sets hovered as well, as a real press happens with the pointer over the
    // button.
    const State states[] = {{"rest", false, false, false, false},
                            {"hover", true, false, false, false},
                            {"pressed", true, true, false, false},
                            {"focus", false, false, true, false},
                            {"disabled", false, false, false, true}};
    auto head = f.Row().Gap(8);
    // An empty cell as wide as the style names in the rows below. It keeps the state captions, 96
    // wide like the button cells, above their buttons.
    head.Add(f.Text("").Width(70));
    for (const State& s : states) head.Add(f.Text(s.name).FontSize(11).TextColor(tk.Muted).Width(96));
    buttons.Add(head);
    for (int style = 0; style < 6; style++) {
      // The rows repeat the same "Run" buttons; the scope carries the style's number and is held
      // until the end of the iteration, so it covers the whole row.
      auto _ = f.Scope(uint64_t(style));
      auto row = f.Row().Gap(8);
      row.Add(f.Text(names[style]).FontSize(11).TextColor(tk.Muted).Width(70));
      for (const State& s : states) {
        ButtonProps p{ButtonStyle(style)};
        p.Disabled = s.disabled;
        // Hover, press and focus are handed in as arguments, so a still picture can show them side
        // by side without pointer or keyboard input.
        row.Add(f.Row().Width(96).Add(ButtonShown(f, "Run", p, s.hovered, s.pressed, s.focused)));
      }
      buttons.Add(row);
    }
    auto variants = f.Row().Gap(8);
    variants.Add(Button(f, "Run", ButtonProps{ButtonPrimary, false, "play", {"Ctrl", "\u21b5"}}));
    variants.Add(Button(f, "Copy DDL", ButtonProps{ButtonDefault, true, "copy"}));
    variants.Add(Button(f, "", ButtonProps{ButtonDefault, false, "refresh", {}, false, "Reload"}));
    variants.Add(Button(f, "", ButtonProps{ButtonBorderless, true, "more", {}, false, "More"}));
    variants.Add(Button(f, "Commit", ButtonProps{ButtonProduction, true, "check"}));
    buttons.Add(variants);
    buttons.Add(Overline(f, "Key caps, segments, badges"));
    buttons.Add(f.Row().Gap(12).Add({Kbd(f, {"Ctrl", "Shift", "P"}), Kbd(f, {"Ctrl", "Enter"}), Mono(f, "1,024.50"),
                                     Null(f)}));
    // Both segmented controls take this list, but each keeps its own index. "DDL" stands at index
    // 2, which the test expects in segment after pressing it.
    std::vector<Segment> segs = {{"Data", "table"}, {"Structure", "columns"}, {"DDL", "db"},
                                 {"Plan", "chart", true, "run a query first"}};
    buttons.Add(Segmented(f, "View", &segment, segs));
    buttons.Add(SegmentedSmall(f, "Small view", &small, segs));
    auto envs = f.Row().Gap(8);
    for (const char* e : {"local", "dev", "staging", "production"}) envs.Add(EnvBadge(f, e));
    for (const char* e : {"local", "dev", "staging", "production"}) envs.Add(EnvDot(f, e));
    envs.Add(envBadge(f, "production", 16, 10));
    buttons.Add(envs);
    // Read once, so that both ages are counted from the same moment: 36 hours and 3 minutes
    // exactly.
    auto now = std::chrono::system_clock::now();
    buttons.Add(f.Text("Saved " + Ago(now, now - 36h) + ", edited " + Ago(now, now - 3min)).TextColor(tk.Muted));
    // The test finds this element by its full text, so a change here has to be made in that lookup
    // too, line break included.
    buttons.Add(SQL(f, "SELECT count(*), 'it''s' AS s, $1::int -- note\nFROM \"Users\" WHERE id = 42;"));
    root.Add(buttons);

    // Icons and marks.
    auto icons = f.Column().Gap(8).AlignItems(Align::Start);
    icons.Add(Overline(f, "Icons"));
    auto grid = f.Column().Gap(4);
    auto names50 = IconNames();
    // Rounds up to whole rows of five: 50 names give 54 / 5 = 10 rows, and 52 would give 11.
    for (size_t r = 0; r < (names50.size() + 4) / 5; r++) {
      auto row = f.Row().Gap(6);
      // The second condition ends a last row that is not full; with 52 names, row 10 would stop
      // after two icons.
      for (size_t c = 0; c < 5 && r * 5 + c < names50.size(); c++) {
        auto name = names50[r * 5 + c];
        row.Add(f.Row().Width(110).Gap(6).Add(
            {Icon(f, name).TextColor(tk.Hide), f.Text(name).FontSize(11).TextColor(tk.Muted)}));
      }
      grid.Add(row);
    }
    icons.Add(grid);
    auto big = f.Row().Gap(10);
    for (const char* name : {"table", "search", "refresh", "link", "sparkle", "db", "alert", "undo"}) {
      big.Add(Icon(f, name).FontSize(24).TextColor(tk.Select));
    }
    icons.Add(big);
    icons.Add(Overline(f, "Engines and the mark"));
    auto logos = f.Row().Gap(12);
    for (Engine e : {Engine::PostgreSQL, Engine::MySQL, Engine::MariaDB, Engine::SQLite}) {
      logos.Add(f.Row().Gap(4).Add({EngineIcon(f, e).TextColor(tk.Hide), f.Text(EngineName(e)).FontSize(12)}));
    }
    icons.Add(logos);
    auto logos32 = f.Row().Gap(12);
    for (Engine e : {Engine::PostgreSQL, Engine::MySQL, Engine::MariaDB, Engine::SQLite}) {
      logos32.Add(EngineIcon(f, e, 32).TextColor(tk.Muted));
    }
    logos32.Add(Mark(f, 32));
    icons.Add(logos32);
    icons.Add(EmptyState(f, "No connection open", "Pick a saved connection or make a new one.", [&](Element& row) {
      row.Add(Button(f, "New connection", ButtonProps{ButtonPrimary, false, "plus"}));
    }));
    root.Add(icons);
    // Every icon large, to judge the drawings.
    auto large = f.Column().Gap(10).Padding(16);
    // Two rows of 25 read the names at 0 to 49 with no check of the count, unlike the grid above.
    // The table must therefore hold at least 50 names, and names past the fiftieth would not
    // appear here.
    for (size_t r = 0; r < 2; r++) {
      auto row = f.Row().Gap(16);
      for (size_t c = 0; c < 25; c++) row.Add(Icon(f, names50[r * 25 + c]).FontSize(28).TextColor(tk.Hide));
      large.Add(row);
    }
    return f.Column().Background(tk.Milk).Add({root, large});
  }
};

// A completer with a few names.
class Names : public editorlang::CompletionSource {
 public:
  // Walks back from the caret over word bytes to find where the word being typed starts. With
  // "FROM us" and the caret at its end, it passes "s" and "u" and stops at the blank, so From is
  // the caret minus 2. After a blank From equals the caret. The caret must not lie past the end of
  // the text.
  editorlang::Completions Complete(std::string_view text, size_t caret) override {
    size_t from = caret;
    while (from > 0 && editor::WordByte(static_cast<unsigned char>(text[from - 1]))) from--;
    editorlang::Completions c;
    c.From = from;
    // The same four items come back whatever was typed. Narrowing them down to the typed word is
    // left to the editor, which the test checks by the number of suggestions announced.
    c.Items = {{"users", "table · 1,204 rows", editorlang::CompletionKind::Table, "", "",
                "public.users: everyone who can sign in"},
               {"user_roles", "table · 18 rows", editorlang::CompletionKind::Table},
               {"updated_at", "timestamptz", editorlang::CompletionKind::Field},
               {"UPDATE", "", editorlang::CompletionKind::Keyword}};
    return c;
  }
};

// Keeps the state that the window's build uses and the test reads. The clipboard functions capture
// this, and the editor holds a pointer to names, so the object must stay where it was constructed:
// a copy would go on using the first one's strings and completer. That is why the tests pass it by
// std::ref.
struct EditorScreen {
  editor::EditorState ed;
  DDLPaneState ddl;
  editor::DiffState diff;
  Names names;
  // Stand in for the system's clipboard and primary selection, so the test can read what the
  // editors copied without asking the X server.
  std::string board, primary;
  int runs = 0;
  bool loading = false;

  EditorScreen() {
    ed.Buffer = std::make_shared<editor::TextBuffer>(
        "-- Orders of the last week\n"
        "SELECT o.id, o.total::numeric(10, 2), count(*) AS items\n"
        "FROM orders o\n"
        "JOIN order_lines l ON l.order_id = o.id\n"
        "WHERE o.created_at > now() - interval '7 days'\n"
        "  AND o.status = $1 /* paid */\n"
        "GROUP BY o.id\n"
        "ORDER BY o.total DESC\n"
        "LIMIT 100;\n");
    ed.Marks[4] = {editor::MarkKind::Error, "column \"created_at\" does not exist"};
    ed.Marks[5] = {editor::MarkKind::Added, ""};
    ed.Marks[7] = {editor::MarkKind::Deleted, ""};
    // The build reads Ctrl+Enter itself through Shortcut. The test expects the chord to count one
    // run and to leave the text without a new line.
    ed.KeyBindings = {{Key::Enter, Mods::Ctrl}, {Key::Enter, Mods::Ctrl | Mods::Shift}};
    ed.Completer = &names;
    // Both editors get the same functions, so a copy in the DDL pane lands in the same string as
    // one in the SQL editor.
    for (auto* b : {&ed.Board, &ddl.ed.Board}) {
      b->Set = [this](std::string_view t) {
        board = t;
        return Ok();
      };
      b->Get = [this] { return board; };
      b->SetPrimary = [this](std::string_view t) { primary = t; };
      b->GetPrimary = [this] { return primary; };
    }
    diff.Language = editorlang::BuiltinLanguage("sql");
    diff.AccessibleLabel = "payload: before and after";
  }

  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    if (f.Shortcut(Key::Enter, Mods::Ctrl)) runs++;
    ed.LineBackgrounds.clear();
    ed.LineBackgrounds[4] = tk.DangerSoft;
    auto left = f.Column().Grow().MinWidth(0).Gap(0);
    auto res = SQLEditor(f, ed);
    left.Add(res.El.Grow().MinHeight(0).Border(1, tk.Line));
    // The review sheet's long value: a diff fitted to its content.
    diff.Font = platform::FontStyle{theme::kMonoFamily, theme::SQLFontSize, 400, false, "liga=0,calt=0"};
    // A multiple of the font size, not a height in pixels, hence the division.
    diff.LineHeight = theme::SQLLineHeight / theme::SQLFontSize;
    diff.Theme = editorTheme(f, tk);
    auto caption = f.Row().Padding(4, 8).Background(tk.Chrome).Add(Mono(f, "payload").TextColor(tk.Muted));
    left.Add(caption);
    left.Add(editor::DiffView(f, diff, "{\n  \"plan\": \"free\",\n  \"seats\": 1,\n  \"note\": \"trial\"\n}\n",
                              "{\n  \"plan\": \"team\",\n  \"seats\": 12,\n  \"note\": \"trial, extended for the "
                              "whole of the next quarter while the contract is being signed by both parties\"\n}\n"));
    auto right = f.Column().Width(380);
    DDLPaneProps props;
    props.Table = "public.order_total";
    props.Title = "Definition";
    props.Note = "read only: edit it with SQL in a Query tab";
    props.CopyLabel = "Copy definition";
    // The test flips this flag between frames and asks for a redraw to see the pane change.
    props.Loading = loading;
    props.Text =
        "CREATE OR REPLACE FUNCTION public.order_total(id bigint)\n"
        " RETURNS numeric\n"
        " LANGUAGE sql STABLE\n"
        "AS $function$\n"
        "  SELECT sum(l.price * l.qty)\n"
        "  FROM order_lines l\n"
        "  WHERE l.order_id = id\n"
        "$function$;\n";
    DDLPane(f, right, ddl, props);
    return f.Row().AlignItems(Align::Stretch).Background(tk.Milk).Add({left, right});
  }
};

// Null when there is no text field with this label. Drawing renews the record, so the tests look
// the editor up again after a Settle instead of keeping an earlier pointer.
const platform::AccessNode* Editor(Window& w, std::string_view label) {
  const platform::AccessNode* a = w.Find(label, Role::TextField);
  return a;
}

TEST(KitWindowTest, ControlsIconsAndMarksInBothThemes) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  Gallery g;
  // Passing g by std::ref makes the window build from this very object; with a copy, g.segment
  // would stay 0 whatever was clicked.
  auto win = (*host)->Open(WindowOptions{.Id = "kit", .Title = "Kit", .Width = 1240, .Height = 720}, std::ref(g));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  (*host)->Settle(w);
  // Read-only SQL is selectable: drag across its first word.
  const auto* sql = w.Find("SELECT count(*), 'it''s' AS s, $1::int -- note\nFROM \"Users\" WHERE id = 42;", Role::Text);
  ASSERT_NE(sql, nullptr);
  // In a fixed-width face the width of "0" serves for any of these characters, so six advances
  // reach the end of "SELECT".
  float adv = platform::MeasureWidth(theme::SmallSQLText.Font(), "0");
  // The y lies within the first of the two lines. Both x values are moved one pixel to the right,
  // so that neither falls exactly on a character's edge.
  float y = sql->Bounds.Y + 8, x0 = sql->Bounds.X + 1, x1 = sql->Bounds.X + adv * 6 + 1;
  // The press is settled in a frame of its own before the pointer moves, so the selection is
  // anchored at x0 and then extended to x1.
  w.Inject(Event::Move(x0, y));
  w.Inject(Event::Down(x0, y));
  (*host)->Settle(w);
  w.Inject(Event::Move(x1, y));
  w.Inject(Event::Up(x1, y));
  (*host)->Settle(w);
  w.Inject(Event::KeyPress(platform::KeyChar('c'), Mods::Ctrl));
  (*host)->Settle(w);
  EXPECT_EQ(platform::ClipboardText(), "SELECT");
  // The window and its state stay the same for both pictures; only the theme changes between them.
  for (auto [source, png] : {std::pair{ThemeSource::Light, "kit_controls_light.png"},
                             std::pair{ThemeSource::Dark, "kit_controls_dark.png"}}) {
    (*host)->SetThemeSource(source);
    (*host)->Settle(w);
    ASSERT_TRUE(w.Draw(png));
  }
  // Segments answer clicks through the accessibility record.
  ASSERT_TRUE(w.Press("DDL"));
  (*host)->Settle(w);
  EXPECT_EQ(g.segment, 2);
  ASSERT_NE(w.Find("Bexlune"), nullptr);
  EXPECT_NE(w.Find("New connection", Role::Button), nullptr);
}

// One window goes through the whole script, and each step starts from the text and caret that the
// step before left. Moving, adding or dropping a step changes the endings expected further down,
// and possibly the line count that the gutter's width is worked out from.
TEST(KitWindowTest, EditorTypingSelectionUndoCompletionCompositionAndDDLPane) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  (*host)->SetThemeSource(ThemeSource::Light);
  EditorScreen s;
  auto win = (*host)->Open(WindowOptions{.Id = "editor", .Title = "Editor", .Width = 1100, .Height = 640},
                           std::ref(s));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  (*host)->Settle(w);
  const auto* ed = Editor(w, "SQL editor");
  ASSERT_NE(ed, nullptr);

  // Focus by a click at the end of the text, then type.
  ASSERT_TRUE(w.Press("SQL editor", Role::TextField));
  (*host)->Settle(w);
  // The press puts the caret wherever it lands in the text; Ctrl+End then brings it to the end.
  w.Inject(Event::KeyPress(Key::End, Mods::Ctrl));
  // The characters come one at a time, as from a keyboard, so the undo steps below show how the
  // editor groups them: the first takes back "1" and leaves "SELECT " with its blank, the second
  // takes back the rest.
  for (const char* t : {"S", "E", "L", "E", "C", "T", " ", "1"}) w.Inject(Event::Typed(t));
  (*host)->Settle(w);
  ed = Editor(w, "SQL editor");
  ASSERT_NE(ed, nullptr);
  EXPECT_TRUE(ed->Value.Text().ends_with("LIMIT 100;\nSELECT 1")) << ed->Value;
  // The caret is an offset into the value, so at the end of the text it equals the value's size.
  EXPECT_EQ(ed->Caret, ed->Value.size());

  // Undo takes back the last word, then the first.
  w.Inject(Event::KeyPress(platform::KeyChar('z'), Mods::Ctrl));
  (*host)->Settle(w);
  EXPECT_TRUE(Editor(w, "SQL editor")->Value.Text().ends_with("\nSELECT ")) << Editor(w, "SQL editor")->Value;
  w.Inject(Event::KeyPress(platform::KeyChar('z'), Mods::Ctrl));
  (*host)->Settle(w);
  EXPECT_TRUE(Editor(w, "SQL editor")->Value.Text().ends_with("LIMIT 100;\n"));

  // Ctrl+Enter runs and inserts nothing.
  w.Inject(Event::KeyPress(Key::Enter, Mods::Ctrl));
  (*host)->Settle(w);
  EXPECT_EQ(s.runs, 1);
  EXPECT_TRUE(Editor(w, "SQL editor")->Value.Text().ends_with("LIMIT 100;\n"));

  // A completion accepted with Enter.
  for (const char* t : {"F", "R", "O", "M", " ", "u", "s"}) w.Inject(Event::Typed(t));
  (*host)->Settle(w);
  ASSERT_NE(w.Find("Completions"), nullptr);
  ASSERT_NE(w.Find("users", Role::ListItem), nullptr);
  {
    auto said = w.TakeAnnouncements();
    // Of the completer's four items only "users" and "user_roles" start with the typed "us".
    EXPECT_NE(std::find(said.begin(), said.end(), "2 suggestions"), said.end());
  }
  ASSERT_TRUE(w.Draw("kit_editor_completion.png"));
  w.Inject(Event::KeyPress(Key::Enter));
  (*host)->Settle(w);
  // The chosen item replaces the word from the completion's From on: "us" becomes "users", not
  // "ususers", and Enter adds no line break.
  EXPECT_TRUE(Editor(w, "SQL editor")->Value.Text().ends_with("\nFROM users")) << Editor(w, "SQL editor")->Value;
  EXPECT_EQ(w.Find("Completions"), nullptr);
  // And one taken with the mouse.
  for (const char* t : {",", " ", "u", "s", "e", "r", "_"}) w.Inject(Event::Typed(t));
  (*host)->Settle(w);
  ASSERT_TRUE(w.Press("user_roles", Role::ListItem));
  (*host)->Settle(w);
  EXPECT_TRUE(Editor(w, "SQL editor")->Value.Text().ends_with("\nFROM users, user_roles")) << Editor(w, "SQL editor")->Value;
  EXPECT_EQ(w.Find("Completions"), nullptr);
  // Takes back ", user_roles": two characters for the comma and blank and ten for the name.
  for (int i = 0; i < 12; i++) w.Inject(Event::KeyPress(Key::Backspace));
  (*host)->Settle(w);
  EXPECT_TRUE(Editor(w, "SQL editor")->Value.Text().ends_with("\nFROM users")) << Editor(w, "SQL editor")->Value;

  // The input method's composition shows at the caret, and its candidate
  // window goes below it; the commit inserts the text.
  // Mid-line, before "users": the rest of the line moves along while the
  // input method composes. (Vietnamese Telex: a real composition in letters
  // the interface faces hold.)
  for (int i = 0; i < 5; i++) w.Inject(Event::KeyPress(Key::Left));
  // A composition is not yet part of the text; the Typed event further down commits the same
  // letters.
  w.Inject(Event::Composing("vi\u1ec7t ", 2));
  (*host)->Settle(w);
  EXPECT_GT(w.Caret().W, 4) << "the caret widened over the composition";
  ed = Editor(w, "SQL editor");
  // The caret's rectangle has to stay inside the editor's box, since the input method places its
  // candidate window by it.
  EXPECT_GE(w.Caret().Y, ed->Bounds.Y);
  EXPECT_LE(w.Caret().Bottom(), ed->Bounds.Bottom());
  ASSERT_TRUE(w.Draw("kit_editor_composition.png"));
  w.Inject(Event::Typed("vi\u1ec7t "));
  (*host)->Settle(w);
  EXPECT_TRUE(Editor(w, "SQL editor")->Value.Text().ends_with("FROM vi\u1ec7t users")) << Editor(w, "SQL editor")->Value;

  // Select the second line's first word with a drag, which also becomes
  // the primary selection.
  float adv = s.ed.Advance, lh = std::round(theme::SQLFontSize * s.ed.LineHeight);
  ed = Editor(w, "SQL editor");
  // The text has ten lines by now, nine from the constructor and the one typed below them, so the
  // largest line number has two digits.
  size_t digits = 2;
  // Repeats the editor's own gutter layout and has to change with it. With an advance of 7.8 the
  // sum is 12 + 15.6 + 12 = 39.6, rounded up to 40, and the text starts 8 further on, at 48.
  float gutter = std::ceil(12 + float(digits) * adv + 12) + 8;
  // One and a half line heights below the top inset of 4 is the middle of the second line. With a
  // line height of 20 that is 34 below the editor's top, less what has been scrolled away.
  float y = ed->Bounds.Y + 4 + lh * 1.5f - s.ed.ScrollY;
  float x0 = ed->Bounds.X + gutter + 1, x1 = ed->Bounds.X + gutter + adv * 6 + 1;
  w.Inject(Event::Move(x0, y));
  w.Inject(Event::Down(x0, y));
  (*host)->Settle(w);
  w.Inject(Event::Move(x1, y));
  (*host)->Settle(w);
  w.Inject(Event::Up(x1, y));
  (*host)->Settle(w);
  // Finishing the drag is enough to fill the primary selection; the clipboard string is written
  // only by the copy that follows.
  EXPECT_EQ(s.primary, "SELECT");
  ed = Editor(w, "SQL editor");
  ASSERT_TRUE(ed->Anchor.has_value());
  // The drag went from left to right, so the caret lies after the anchor, by the six characters of
  // "SELECT".
  EXPECT_EQ(*ed->Caret - *ed->Anchor, 6u);
  // Copy it and check the clipboard.
  w.Inject(Event::KeyPress(platform::KeyChar('c'), Mods::Ctrl));
  (*host)->Settle(w);
  EXPECT_EQ(s.board, "SELECT");

  // Resting on the error mark shows its message (the window's clock is
  // moved on instead of waiting).
  auto clock = std::chrono::steady_clock::now();
  // The function reads the local clock by reference, and that variable is destroyed before the
  // window is. The real clock is therefore put back once the message has been checked.
  w.State().Clock = [&] { return clock; };
  const auto* mark = w.Find("Line 5: column \"created_at\" does not exist", Role::Status);
  ASSERT_NE(mark, nullptr);
  w.Inject(Event::Move(mark->Bounds.Center().X, mark->Bounds.Center().Y));
  (*host)->Settle(w);
  clock += 1s;
  // Changing the clock sends the window no event, so a frame has to be asked for before the
  // message can appear.
  w.Redraw();
  (*host)->Settle(w);
  EXPECT_NE(w.Find("column \"created_at\" does not exist", Role::Text), nullptr);
  ASSERT_TRUE(w.Draw("kit_editor_light.png"));
  w.State().Clock = [] { return std::chrono::steady_clock::now(); };
  // Takes the pointer off the mark, so that its message does not stay over the steps that follow.
  w.Inject(Event::Move(600, 300));
  (*host)->Settle(w);

  // The system's primary selection round-trips (X11).
  ASSERT_TRUE(platform::SetPrimarySelectionText("FROM orders"));
  EXPECT_EQ(platform::PrimarySelectionText(), "FROM orders");

  // The DDL pane is read-only: typing into it changes nothing.
  const auto* ddl = w.Find("DDL of public.order_total", Role::TextField);
  ASSERT_NE(ddl, nullptr);
  // A copy of the text, since the record that ddl points into is renewed by the next frame.
  std::string before = ddl->Value.Text();
  ASSERT_TRUE(w.Press("DDL of public.order_total", Role::TextField));
  (*host)->Settle(w);
  w.Inject(Event::Typed("x"));
  w.Inject(Event::KeyPress(Key::Backspace));
  (*host)->Settle(w);
  EXPECT_EQ(w.Find("DDL of public.order_total", Role::TextField)->Value, before);
  ASSERT_TRUE(w.Press("Copy definition", Role::Button));
  (*host)->Settle(w);
  // The button copies the definition whole, although nothing in the pane is selected.
  EXPECT_EQ(s.board, before);

  (*host)->SetThemeSource(ThemeSource::Dark);
  (*host)->Settle(w);
  ASSERT_TRUE(w.Draw("kit_editor_dark.png"));

  // Loading replaces the view and keeps the buffer.
  s.loading = true;
  // Setting the flag is no input, so the window has to be told to build again.
  w.Redraw();
  (*host)->Settle(w);
  EXPECT_NE(w.Find("Reading the DDL\u2026"), nullptr);
}

// Command chords with the caret in the SQL editor, as the window system
// sends them: the key, then its character as text (Ctrl+, sends ","). The
// commands' characters are never typed; Alt Gr's own characters are.
TEST(KitWindowTest, CommandChordsTypeNothingIntoTheEditor) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  EditorScreen s;
  auto win = (*host)->Open(WindowOptions{.Id = "editor", .Width = 1100, .Height = 640}, std::ref(s));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  (*host)->Settle(w);
  ASSERT_TRUE(w.Press("SQL editor", Role::TextField));
  (*host)->Settle(w);
  std::string before = Editor(w, "SQL editor")->Value.Text();
  // One key press as the window system reports it: the key, the modifiers held, and the text that
  // arrives with it.
  struct Chord {
    SDL_Keycode key;
    uint16_t mod;
    const char* text;
  };
  for (Chord c : {Chord{SDLK_COMMA, KMOD_LCTRL, ","}, Chord{SDLK_t, KMOD_LCTRL, "t"}, Chord{SDLK_p, KMOD_LCTRL, "p"},
                  Chord{SDLK_s, KMOD_LCTRL, "s"}, Chord{SDLK_k, KMOD_LCTRL, "k"}, Chord{SDLK_f, KMOD_LCTRL, "f"},
                  Chord{SDLK_e, KMOD_LCTRL | KMOD_LSHIFT, "E"}, Chord{SDLK_SLASH, KMOD_LCTRL | KMOD_LSHIFT, "?"},
                  Chord{SDLK_PERIOD, KMOD_LCTRL, "."}, Chord{SDLK_1, KMOD_LALT, "1"}, Chord{SDLK_x, KMOD_LGUI, "x"}}) {
    // Sent as an SDL key event to the window's system id, so that the path from SDL's key and text
    // events to the editor is tested as well.
    ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), c.key, c.mod, c.text));
    (*host)->Settle(w);
    EXPECT_EQ(Editor(w, "SQL editor")->Value, before) << "typed by the chord " << c.text;
  }
  // Alt Gr+E on a European layout: the key's chord gives another character.
  ASSERT_TRUE(testing::PushSdlKey(w.SystemId(), SDLK_e, KMOD_RALT, "\u20ac"));
  (*host)->Settle(w);
  EXPECT_NE(Editor(w, "SQL editor")->Value.Text().find("\u20ac"), std::string::npos);
}

// An editor shorter than its text above a plain panel: no line number, no
// mark and no line of text is drawn past the editor's bottom edge.
struct ShortEditor {
  editor::EditorState ed;
  ShortEditor() {
    std::string text;
    // Thirty lines in an editor that is about fifteen lines high, so there are lines, numbers and
    // a mark that would fall below its edge.
    for (int i = 1; i <= 30; i++) text += "SELECT " + std::to_string(i) + ";\n";
    ed.Buffer = std::make_shared<editor::TextBuffer>(text);
    // Key 16 is the seventeenth line, which starts below the editor's bottom edge while the text
    // is not scrolled.
    ed.Marks[16] = {editor::MarkKind::Error, "an error on line 17"};
    ed.AccessibleLabel = "SQL editor";
  }
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    ed.Theme = editor::EditorTheme{};
    ed.Theme.Background = tk.Milk;
    auto root = f.Column().Grow().Background(tk.Sunken);
    auto e = editor::CodeEditor(f, ed);
    root.Add(e.El.Height(15 * std::round(13 * 1.5f) + 5).Shrink(0));
    // Has one flat colour and no text, so a pixel of another colour in it must come from the
    // editor above. The label lets the test find its bounds.
    root.Add(f.Column().Key("below").Grow().Background(tk.Sunken).SetRole(Role::Group).Label("Below"));
    return root;
  }
};

TEST(KitWindowTest, TheEditorDrawsNothingPastItsBottomEdge) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  (*host)->SetThemeSource(ThemeSource::Light);
  ShortEditor s;
  auto win = (*host)->Open(WindowOptions{.Id = "short-editor", .Title = "Editor", .Width = 420, .Height = 480},
                           std::ref(s));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  (*host)->Settle(w);
  ASSERT_NE(w.Find("Below", Role::Group), nullptr);
  const platform::Rect below = w.Find("Below", Role::Group)->Bounds;  // drawing again renews the record
  ASSERT_TRUE(w.Draw("kit_editor_short.png"));
  auto shot = platform::ReadScreenshot("kit_editor_short.png");
  ASSERT_TRUE(shot) << shot.error().Message();
  // The light theme was chosen before the window opened, so the panel is filled with the light
  // token.
  const platform::Color fill = theme::Light().Sunken;
  int inked = 0;
  // Leaves out the first and last pixel row, where the panel's edge may blend with what lies
  // beside it.
  for (float y = below.Y + 1; y < below.Bottom() - 1; y++)
    for (float x = below.X; x < below.Right(); x++) {
      platform::Color c = shot->At({x, y});
      // Adds 1 when the three channel differences sum to more than 24. A pixel that is 8 off in
      // each channel still passes as fill; 9, 9 and 7 count as ink.
      inked += std::abs(int(c.R) - fill.R) + std::abs(int(c.G) - fill.G) + std::abs(int(c.B) - fill.B) > 24;
    }
  EXPECT_EQ(inked, 0) << "pixels drawn below the editor";
}

// A NUL in the text is drawn as a muted control picture in its own cell;
// the buffer keeps the byte.
struct NulEditor {
  editor::EditorState ed;
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    ed.Theme = SQLEditorTheme(tk);
    auto root = f.Column().Grow().Background(tk.Sunken);
    root.Add(editor::CodeEditor(f, ed).El.Grow());
    return root;
  }
};

TEST(KitWindowTest, TheEditorShowsANul) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  // Put together from parts because a string built from one literal would end at the NUL and lose
  // the WHERE.
  const std::string nul = std::string("DELETE FROM t ") + '\0' + "WHERE id = 1;";
  std::string blank = nul;
  // Only the byte at index 14 changes, so both texts have the same length and the characters after
  // it keep their places.
  blank[blank.find('\0')] = ' ';
  for (auto [source, name] : {std::pair{ThemeSource::Light, "light"}, std::pair{ThemeSource::Dark, "dark"}}) {
    (*host)->SetThemeSource(source);
    // A new state for each theme. The window refers to it through std::ref, so the window is
    // closed at the end of the turn, before the state goes away.
    NulEditor s;
    s.ed.AccessibleLabel = "SQL editor";
    s.ed.Buffer = std::make_shared<editor::TextBuffer>(nul);
    auto win = (*host)->Open(WindowOptions{.Id = std::string("nul-editor-") + name, .Title = "Editor", .Width = 360,
                                           .Height = 80},
                             std::ref(s));
    ASSERT_TRUE(win) << win.error().Message();
    Window& w = **win;
    (*host)->Settle(w);
    // The comparison covers the NUL and what follows it, as both sides know their length.
    EXPECT_EQ(Editor(w, "SQL editor")->Value, nul);
    const std::string shown = std::string("kit_editor_nul_") + name + ".png";
    ASSERT_TRUE(w.Draw(shown));
    // The second text is drawn in the same window, at the same size and in the same theme, so the
    // pictures can be compared pixel by pixel.
    s.ed.Buffer = std::make_shared<editor::TextBuffer>(blank);
    w.Redraw();
    (*host)->Settle(w);
    const std::string plain = std::string("kit_editor_nul_blank_") + name + ".png";
    ASSERT_TRUE(w.Draw(plain));
    auto a = platform::ReadScreenshot(shown);
    auto b = platform::ReadScreenshot(plain);
    ASSERT_TRUE(a && b);
    int differ = 0;
    // The bounds are the window's own 360 by 80.
    for (float y = 0; y < 80; y++)
      for (float x = 0; x < 360; x++) {
        platform::Color p = a->At({x, y}), q = b->At({x, y});
        differ += std::abs(int(p.R) - q.R) + std::abs(int(p.G) - q.G) + std::abs(int(p.B) - q.B) > 24;
      }
    // Asks for more than 10 clearly different pixels, so a few stray ones do not pass for a drawn
    // sign.
    EXPECT_GT(differ, 10) << "the NUL is drawn like a blank";
    (*host)->Close(&w);
  }
}

// The program handing an idle window's editor the focus shows the caret
// without blinking it: no frame is due however long the window waits; a
// click in it blinks the caret again, by frames due at each turn.
struct IdleEditor {
  editor::EditorState ed;
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    return f.Column().Grow().Background(tk.Milk).Add(SQLEditor(f, ed).El.Grow());
  }
};

TEST(KitWindowTest, TheCaretGivenTheFocusWithoutInputShowsWithoutBlinking) {
  BEXLUNE_REQUIRE_DISPLAY();
  ASSERT_TRUE(theme::RegisterFonts());
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  for (auto [source, name] : {std::pair{ThemeSource::Light, "light"}, std::pair{ThemeSource::Dark, "dark"}}) {
    (*host)->SetThemeSource(source);
    IdleEditor s;
    s.ed.AccessibleLabel = "SQL editor";
    s.ed.Buffer = std::make_shared<editor::TextBuffer>("SELECT id, name\nFROM users;");
    // Caret and anchor are the same position, so nothing is selected and only the caret itself is
    // shown.
    s.ed.Sel.Caret = s.ed.Sel.Anchor = {1, 4};
    // Set before the window opens, so the editor gets the focus from the program, with no click or
    // key before it.
    s.ed.TakeFocus = true;
    auto win = (*host)->Open(WindowOptions{.Id = std::string("idle-caret-") + name, .Title = "Editor", .Width = 360,
                                           .Height = 80},
                             std::ref(s));
    ASSERT_TRUE(win) << win.error().Message();
    Window& w = **win;
    (*host)->Settle(w);
    ASSERT_NE(Editor(w, "SQL editor"), nullptr);
    EXPECT_TRUE(Editor(w, "SQL editor")->Focused);
    // Asks about a moment 30 seconds ahead instead of waiting for it; a blinking caret would have
    // a frame due long before.
    EXPECT_FALSE(w.NeedsDraw(std::chrono::steady_clock::now() + std::chrono::seconds(30))) << "a frame is due";
    ASSERT_TRUE(w.Draw(std::string("kit_editor_idle_caret_") + name + ".png"));
    // Copied before the events are sent, as the next frame renews the record the bounds come from.
    const platform::Rect box = Editor(w, "SQL editor")->Bounds;
    w.Inject(platform::Event::Down(box.X + box.W / 2, box.Y + 10));
    w.Inject(platform::Event::Up(box.X + box.W / 2, box.Y + 10));
    (void)w.Draw();
    // After the click a turn of the blink must fall due within 600 milliseconds, where before it
    // none did in 30 seconds.
    EXPECT_TRUE(w.NeedsDraw(std::chrono::steady_clock::now() + std::chrono::milliseconds(600))) << "no blink after a click";
    (*host)->Close(&w);
  }
}

}  // namespace
}  // namespace bexlune::ui::kit
