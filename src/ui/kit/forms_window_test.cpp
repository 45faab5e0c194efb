// The choice controls, forms, folds, settings widgets, menus and dialogs in
// a real window on a virtual display, driven through the accessibility
// record as a user would (keys and presses), with screenshots of the main
// states in both themes (forms_*.png in the build folder).

#include <gtest/gtest.h>

#include "testing/display.h"
#include "ui/kit/choice.h"
#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/fold.h"
#include "ui/kit/settings.h"
#include "ui/platform/controls.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using namespace std::chrono_literals;
using platform::Align;
using platform::Event;
using platform::Key;
using platform::Mods;
using platform::Role;
using platform::Window;

// Holds the state behind the widgets and builds the window's content from it on each call. The
// widgets get pointers and references to these fields, so a test can press something and then read
// the field, or compare it with its starting value.
struct Gallery {
  // The form.
  std::string name, host, user = "app";
  // Selects and pills store an option's key, not its label: choosing "MariaDB" makes this
  // "mariadb".
  std::string engine = "postgres";
  std::string notes;
  int notesSubmitted = 0;
  std::string env = "dev";
  // Bound to two selects, the settings row "Page size" and "Row limit" in the bottom bar, so a
  // choice in one shows in the other.
  std::string pageSize = "500";
  // The tunnel fold starts open, so the first Enter on its head closes it.
  bool readOnly = false, safe = false, tunnelOpen = true, tlsOpen = false;
  // Settings.
  bool striped = true;
  SearchBoxState search;
  SettingsNavState nav;
  std::string page = "editor";
  // Menu and dialogs.
  platform::MenuState menu;
  std::string chosen;
  PromptDialogState prompt;
  EditDialogState edit;
  // Raised once per submitted dialog; closing a dialog without submitting leaves them alone.
  int saved = 0, staged = 0;

  // The order in which rows are added matters: the keyboard test tabs through Name, Host, Engine,
  // Environment, Read-only, Safe mode and Tunnel, and counts its steps back.
  Element Form(Frame& f) {
    const auto& tk = theme::Of(f);
    auto col = f.Column().Gap(10).Width(490).Padding(16).Background(tk.Milk).Radius(8).Border(1, tk.Line);
    col.Add(Field(f, "Name", &name, {.Placeholder = "orders-prod", .Help = "Shown in the rail and the title bar"}).Row);
    col.Add(Field(f, "Host", &host, {.Placeholder = "localhost", .Monospace = true, .Note = ":5432"}).Row);
    col.Add(FormRow(f, "Engine", "", [&](Element& row) {
      std::vector<Option<std::string>> engines = {
          {"postgres", "PostgreSQL"}, {"mysql", "MySQL"}, {"mariadb", "MariaDB"},
          {"sqlite", "SQLite", "", false, true, "Files only"}};
      row.Add(Select(f, "Engine", &engine, engines).Width(132));
    }));
    col.Add(FormRow(f, "Environment", "", [&](Element& row) {
      std::vector<Option<std::string>> envs = {{"local", "Local", "local", true},
                                               {"dev", "Dev", "dev", true},
                                               {"staging", "Staging", "staging", true},
                                               {"production", "Production", "production", true}};
      row.Add(Pills(f, "Environment", &env, envs));
    }));
    col.Add(FormRow(f, "Safety", "", [&](Element& row) {
      row.Add(Switch(f, "Read-only", &readOnly));
      row.Add(f.Text("Read-only").FontSize(12.5f));
      row.Add(platform::CheckBox(f, "Safe mode", &safe).FontSize(12.5f));
    }));
    auto tunnel = Fold(f, "Tunnel", "SSH via bastion", &tunnelOpen, false, "2 hops", [&](Element& body) {
      // The first two stops show their times; "db" failed, so it gets the failed mark and no time.
      body.Add(Route(f, {{"this machine", RouteState::Passed, 3ms},
                         {"bastion", RouteState::Passed, 41ms},
                         {"db", RouteState::Failed, 0ns}}));
    });
    // Closed with an alert, this head is tinted and its note red. Without a body, opening it would
    // change only the head.
    auto tls = Fold(f, "Encryption", "Required", &tlsOpen, true, "certificate expired", nullptr);
    col.Add(FoldGroup(f, {tunnel, tls}));
    col.Add(FormRow(f, "Notes", "", [&](Element& row) {
      auto area = f.TextArea("notes", notes, 2, 4, "What this connection is for");
      area.El.Label("Notes").Grow().MinWidth(0);
      styleInput(f, area.El, area.El.Focused()).Height(-1).Padding(0, 2, 0, 2);
      // Plain Enter adds a line to the notes; Ctrl+Enter is what sets Submitted.
      if (area.Submitted) notesSubmitted++;
      row.Add(area.El);
    }));
    return col;
  }

  Element Settings(Frame& f) {
    const auto& tk = theme::Of(f);
    auto col = f.Column().Gap(12).Grow().Padding(16).Background(SettingsPane(f)).Radius(8);
    // The shortcut is asked for only while the box lacks the focus, so a "/" typed into a search
    // stays text.
    if (!search.Focused(f) && f.Shortcut(platform::KeyChar('/'))) search.Focus(f);
    col.Add(SearchBox(f, search, "Search settings", "Search settings", "/").Width(260));
    auto body = f.Row().Gap(16).AlignItems(Align::Start);
    auto nav = f.Column().Width(170);
    // The local column `nav` hides the member of that name, so the navigation state needs
    // `this->`.
    SettingsNav(f, nav, this->nav,
                {{"", {{"general", "General", "sliders", 0}, {"editor", "Editor", "query", 2}}},
                 {"Assistant", {{"ai", "Assistant", "sparkle", 0}, {"keys", "Keys", "key", 1}}}},
                &page);
    body.Add(nav);
    body.Add(SettingsSection(f, "Data grid", [&](Element& rows) {
      // The query goes to the rows as well as the box. `!striped` here and `pageSize != "500"`
      // below turn true once a value has left its starting value.
      SettingsRow(f, rows, "Striped rows", "Every second row of results gets a faint band", search.Query, !striped,
                  false, [&](Element& c) { c.Add(Switch(f, "Striped rows", &striped)); });
      SettingsRow(f, rows, "Page size", "Rows fetched per page of a table", search.Query, pageSize != "500", false,
                  [&](Element& c) {
                    std::vector<Option<std::string>> sizes = {{"100", "100"}, {"500", "500"}, {"1000", "1,000"},
                                                              {"5000", "5,000"}};
                    c.Add(Select(f, "Page size", &pageSize, sizes).Width(104));
                  });
    }).Grow().MinWidth(0));
    col.Add(body);
    (void)tk;
    return col;
  }

  // Builds one whole frame: form and settings on top, the tool bar below, then the menu and both
  // dialogs. The buttons only set state (`menu.Open`, `Show`), and the calls after them in the
  // same frame read it, so each button has to come before the popup it opens.
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    auto top = f.Row().Gap(16).AlignItems(Align::Start).Add({Form(f), Settings(f)});
    // The tool bar along the bottom: a menu, the dialogs and a select at
    // the window's edge.
    auto bar = f.Row().Gap(8).Padding(8, 16).Background(tk.Chrome);
    auto actions = Button(f, "Actions", {.Icon = "more"});
    if (actions.Clicked()) menu.Open = true;
    std::vector<platform::MenuItem> items = {
        platform::MenuItem::Title("Rows"),
        platform::MenuItem::Action("Copy", "Ctrl+C"),
        platform::MenuItem::Sub("Copy as", {platform::MenuItem::Action("CSV"), platform::MenuItem::Action("JSON"),
                                            platform::MenuItem::Action("INSERT statements")}),
        platform::MenuItem::Separator(),
        platform::MenuItem::Check("Wrap long values", true, "Cells grow to show all of it"),
        platform::MenuItem::Radio("Compact rows", false),
        platform::MenuItem::Separator(),
        [] {
          // Built in a lambda because a flag has to be set on the item after Action returns it,
          // inside the initializer list.
          auto m = platform::MenuItem::Action("Paste", "Ctrl+V");
          m.Disabled = true;
          return m;
        }(),
        [] {
          auto m = platform::MenuItem::Action("Delete rows", "\u232b");
          m.Danger = true;
          return m;
        }(),
    };
    // The button sits in the bar at the window's bottom, so the menu is asked to open upwards.
    auto r = platform::Menu(f, actions, menu, items, platform::Placement::Above);
    // Copied only when something was chosen, so `chosen` keeps the last choice through the frames
    // after it.
    if (!r.Chosen.empty()) chosen = r.Chosen;
    auto rename = Button(f, "Rename\u2026");
    // Show fills the field with this name; typing in the dialog then replaces it.
    if (rename.Clicked()) prompt.Show("orders report");
    auto addColumn = Button(f, "Add column\u2026");
    // The texts follow the order of the dialog's fields: Values[0] is the column name, empty at
    // first, and Values[1] the type, "integer".
    if (addColumn.Clicked()) edit.Show(1, {"", "integer"}, {false, true});
    bar.Add({actions, rename, addColumn, f.Spacer(), f.Text("Limit").FontSize(12.5f).TextColor(tk.Muted)});
    std::vector<Option<std::string>> limits = {{"100", "100 rows"}, {"500", "500 rows"}, {"1000", "1,000 rows"},
                                               {"5000", "5,000 rows"}, {"10000", "10,000 rows"}};
    bar.Add(Select(f, "Row limit", &pageSize, limits).Width(120));
    auto p = PromptDialog(f, prompt, "Save as snippet", "Snippet name", "Snippets appear in the command palette.",
                          "", "Save", false);
    // The dialog reports the submit and this code answers it, counting it and clearing Open.
    if (p.Submitted) {
      saved++;
      prompt.Open = false;
    }
    auto e = EditDialog(f, edit, "Add column", "The column is staged; it is added when you commit.",
                        {{"Column name", "column_name", "", true}, {"Type", "", "", false, {"integer", "bigint", "text", "boolean"}}},
                        {{"Not null", ""}, {"Unique", "Adds a unique index"}}, "", "Stage", 0);
    if (e.Submitted) {
      staged++;
      edit.Open = false;
    }
    // The growing top part pushes the bar to the bottom edge; the test of the flipped select
    // depends on its trigger being there.
    return f.Column().Background(tk.Sunken).Add({top.Padding(16).Grow(), bar});
  }
};

// Opens a real window on a fresh Gallery for each test and drives it by hand. The helpers that
// send input end in Settle, so a test can read the Gallery or the accessibility record right after
// them. An ASSERT inside a helper ends only that helper, not the test that called it.
class FormsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_DISPLAY();
    ASSERT_TRUE(theme::RegisterFonts());
    auto h = platform::Host::Create();
    // A failed ASSERT in SetUp skips the test body but still runs TearDown, which copes with a
    // null host.
    ASSERT_TRUE(h) << h.error().Message();
    host = std::move(*h);
    // Fixed to one theme at the start, and Shot returns to it, so each step begins in the same
    // colours.
    host->SetThemeSource(platform::ThemeSource::Light);
    // std::ref hands over this very Gallery; with a copy, the tests would read fields no widget
    // writes to.
    auto w = host->Open({.Id = "kit", .Title = "Bexlune kit", .Width = 1180, .Height = 640}, std::ref(g));
    ASSERT_TRUE(w) << w.error().Message();
    win = *w;
    // A clock the test moves on, so that animations finish between steps.
    win->State().Clock = [this] { return now; };
    Settle();
  }
  void TearDown() override { host.reset(); }

  // Runs turns until the window wants no more drawing. Each turn moves the clock by 50ms, so 60 of
  // them cover 3s of test time without waiting for it. The turn comes before the check, so input
  // just injected is handled at least once.
  void Settle() {
    for (int i = 0; i < 60; i++) {
      now += 50ms;
      host->Turn(0ms);
      if (!win->NeedsDraw(now)) return;
    }
  }
  // Time passes without input: no frame is drawn.
  void Idle() {
    // Needs a settled window. The clock jumps 3s in total, so a timer or animation that still asks
    // for frames would raise the count.
    uint64_t frames = win->FramesDrawn();
    for (int i = 0; i < 3; i++) {
      now += 1s;
      host->Turn(0ms);
    }
    EXPECT_EQ(win->FramesDrawn(), frames) << "an idle window draws nothing";
  }
  void Press(std::string_view label, Role role = Role::None) {
    ASSERT_TRUE(win->Press(label, role)) << label;
    Settle();
  }
  // A press on an element, disabled ones included.
  void Click(std::string_view label) {
    // Sends raw pointer events to the centre of the element instead of using win->Press, so the
    // window itself decides what a disabled item does with them.
    const auto* a = win->Find(label);
    ASSERT_NE(a, nullptr) << label;
    auto c = a->Bounds.Center();
    win->Inject(Event::Move(c.X, c.Y));
    win->Inject(Event::Down(c.X, c.Y));
    win->Inject(Event::Up(c.X, c.Y));
    Settle();
  }
  // Shares its name with the enum platform::Key. In `Key(Key::Tab)` the name before `::` is looked
  // up as a type or namespace only, so both meanings work side by side.
  void Key(Key k, Mods m = Mods::None) {
    win->Inject(Event::KeyPress(k, m));
    Settle();
  }
  // Delivers the whole string as one text event, without key presses.
  void Type(std::string text) {
    win->Inject(Event::Typed(std::move(text)));
    Settle();
  }
  // False also when no such element is in the record, so a negative result does not tell absent
  // from unfocused.
  bool Focused(std::string_view label, Role role) {
    const auto* a = win->Find(label, role);
    return a && a->Focused;
  }
  // Draws the current state once per theme: Shot("menu") writes forms_menu_light.png and
  // forms_menu_dark.png. Settling after each switch lets the new colours arrive before the picture
  // is taken.
  void Shot(const std::string& name) {
    for (auto [source, suffix] : {std::pair{platform::ThemeSource::Light, "light"},
                                  std::pair{platform::ThemeSource::Dark, "dark"}}) {
      host->SetThemeSource(source);
      Settle();
      ASSERT_TRUE(win->Draw("forms_" + name + "_" + suffix + ".png"));
    }
    host->SetThemeSource(platform::ThemeSource::Light);
    Settle();
  }

  // Declared before `host`, so it is destroyed after it; the window refers to it for as long as it
  // lives.
  Gallery g;
  std::unique_ptr<platform::Host> host;
  // Not owned; it comes from the host and must not be used after TearDown resets that.
  Window* win = nullptr;
  // Starts at the real time but then moves only when Settle or Idle adds to it.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(FormsWindowTest, FormFilledByKeysOnly) {
  // Nothing moves: an idle window draws no frames.
  Idle();
  Shot("controls");
  // Tab runs through the fields and the controls in order.
  Key(Key::Tab);
  // ASSERT rather than EXPECT, since the keys that follow would land in the wrong control.
  ASSERT_TRUE(Focused("Name", Role::TextField));
  Type("orders");
  Key(Key::Tab);
  ASSERT_TRUE(Focused("Host", Role::TextField));
  Type("db.internal");
  Key(Key::Tab);
  ASSERT_TRUE(Focused("Engine", Role::ComboBox));
  Key(Key::Down);  // opens on PostgreSQL
  // From PostgreSQL, two steps down pass MySQL and reach MariaDB.
  Key(Key::Down);
  Key(Key::Down);
  Key(Key::Enter);
  EXPECT_EQ(g.engine, "mariadb");
  // The radio group is one Tab stop, its chosen pill; arrows move inside.
  Key(Key::Tab);
  ASSERT_TRUE(Focused("Dev", Role::Radio));
  // In the pills an arrow chooses as well as moves: env changes at once, with no Enter or Space.
  Key(Key::Right);  // from Dev to Staging
  EXPECT_EQ(g.env, "staging");
  ASSERT_TRUE(Focused("Staging", Role::Radio));
  Key(Key::Tab);
  ASSERT_TRUE(Focused("Read-only", Role::Switch));
  Key(Key::Space);
  Key(Key::Tab);
  ASSERT_TRUE(Focused("Safe mode", Role::CheckBox));
  Key(Key::Space);
  Key(Key::Tab);
  ASSERT_TRUE(Focused("Tunnel", Role::Button));
  Key(Key::Enter);
  EXPECT_FALSE(g.tunnelOpen);
  // Shift+Tab goes back into a field, which keeps its text.
  for (int i = 0; i < 5; i++) Key(Key::Tab, Mods::Shift);
  // Five steps back from Tunnel: Safe mode, Read-only, Staging, Engine, Host. The pills count as
  // one.
  ASSERT_TRUE(Focused("Host", Role::TextField));
  // The character lands after the existing text, so coming back neither selects nor clears it.
  Type("2");
  EXPECT_EQ(g.name, "orders");
  EXPECT_EQ(g.host, "db.internal2");
  EXPECT_EQ(win->Find("Host", Role::TextField)->Value, "db.internal2") << "a field's text is in the record";
  EXPECT_TRUE(g.readOnly);
  EXPECT_TRUE(g.safe);
  Shot("form_filled");
}

TEST_F(FormsWindowTest, SelectNearTheBottomEdgeFlipsAbove) {
  Press("Row limit", Role::ComboBox);
  const auto* trigger = win->Find("Row limit", Role::ComboBox);
  const auto* item = win->Find("10,000 rows", Role::ListItem);
  ASSERT_NE(trigger, nullptr);
  ASSERT_NE(item, nullptr);
  // Y grows downwards. This is the last option, so its bottom edge lying above the trigger puts
  // the list above it.
  EXPECT_LT(item->Bounds.Bottom(), trigger->Bounds.Y) << "the list opens above a trigger at the bottom edge";
  Shot("select_flipped");
  Press("1,000 rows", Role::ListItem);
  EXPECT_EQ(g.pageSize, "1000");
  // The settings row's select opens below and shows the change.
  Press("Page size", Role::ComboBox);
  // The options here are labelled without " rows", which tells them apart from those of the bar's
  // select on the same value.
  EXPECT_GT(win->Find("5,000", Role::ListItem)->Bounds.Y, win->Find("Page size", Role::ComboBox)->Bounds.Bottom());
  Shot("select_open");
  Key(Key::Escape);
  EXPECT_EQ(win->Find("5,000", Role::ListItem), nullptr);
}

TEST_F(FormsWindowTest, MenuWithSubmenu) {
  Press("Actions", Role::Button);
  ASSERT_NE(win->Find("Copy as", Role::MenuItem), nullptr);
  // The title "Rows" is no stop for the arrows: the first Down reaches Copy, the second Copy as,
  // and Right opens its submenu.
  Key(Key::Down);
  Key(Key::Down);
  Key(Key::Right);
  ASSERT_NE(win->Find("JSON", Role::MenuItem), nullptr);
  Idle();
  Shot("menu");
  // The submenu opened on CSV, so one step gives JSON.
  Key(Key::Down);
  Key(Key::Enter);
  EXPECT_EQ(g.chosen, "JSON");
  // Choosing in the submenu closes the parent menu too.
  EXPECT_EQ(win->Find("Copy as", Role::MenuItem), nullptr);
  EXPECT_TRUE(Focused("Actions", Role::Button)) << "the focus goes back to the menu's button";
  // By pointer: a disabled item does nothing; a danger item is chosen.
  Press("Actions", Role::Button);
  // Click, not Press, because Paste is disabled; that the menu is still open afterwards shows the
  // press was ignored.
  Click("Paste");
  ASSERT_NE(win->Find("Copy", Role::MenuItem), nullptr);
  Press("Delete rows", Role::MenuItem);
  EXPECT_EQ(g.chosen, "Delete rows");
}

TEST_F(FormsWindowTest, DialogsCloseOnTheBackdropAndEscape) {
  Press("Rename\u2026", Role::Button);
  ASSERT_NE(win->Find("Save as snippet", Role::Dialog), nullptr);
  EXPECT_TRUE(Focused("Snippet name", Role::TextField));
  Shot("prompt");
  // A press on the backdrop closes it, and the focus returns to the button.
  win->Inject(Event::Move(5, 5));
  // The point (5, 5) is in the window's top left corner, well outside the dialog.
  win->Inject(Event::Down(5, 5));
  win->Inject(Event::Up(5, 5));
  Settle();
  EXPECT_FALSE(g.prompt.Open);
  EXPECT_TRUE(Focused("Rename\u2026", Role::Button));
  // Escape closes it too; the typed name is submitted with Enter.
  Press("Rename\u2026", Role::Button);
  Key(Key::Escape);
  EXPECT_FALSE(g.prompt.Open);
  Press("Rename\u2026", Role::Button);
  Type("weekly");  // replaces the selected text
  EXPECT_EQ(g.prompt.Value, "weekly");
  Key(Key::Enter);
  // Exactly one: the closings by backdrop and Escape before it did not count as submits.
  EXPECT_EQ(g.saved, 1);
  // The edit dialog: Tab stays inside it; its select opens above the backdrop.
  Press("Add column\u2026", Role::Button);
  ASSERT_TRUE(Focused("Column name", Role::TextField));
  Type("created_at");
  std::vector<std::string> seen;
  // The dialog has six stops: two fields, two check boxes, two buttons. Starting on Column name,
  // the sixth Tab must come round to it again and not leave for the window behind.
  for (int i = 0; i < 6; i++) {
    Key(Key::Tab);
    // Goes through the whole record instead of stopping at the first hit, so two focused elements
    // at once would add an extra entry and fail the comparison.
    for (const auto& a : win->Accessibility()) {
      if (a.Focused) seen.push_back(a.Label);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Type", "Not null", "Unique", "Cancel", "Stage", "Column name"}));
  Press("Type", Role::ComboBox);
  ASSERT_NE(win->Find("boolean", Role::ListItem), nullptr);
  Idle();
  Shot("edit_select");
  Press("text", Role::ListItem);
  EXPECT_EQ(g.edit.Values[1], "text");
  Shot("edit");
  Press("Stage", Role::Button);
  EXPECT_EQ(g.staged, 1);
  // The values stay readable after the dialog has closed.
  EXPECT_EQ(g.edit.Values[0], "created_at");
}

TEST_F(FormsWindowTest, SettingsSearchAndNavigation) {
  // "/" focuses the box, as the settings window does; its character is not typed.
  win->Inject(Event::KeyPress(platform::KeyChar('/')));
  // A real key stroke brings both a key press and its text. Both are injected before settling, so
  // the text arrives right behind the shortcut that moves the focus.
  win->Inject(Event::Typed("/"));
  Settle();
  ASSERT_TRUE(Focused("Search settings", Role::TextField));
  EXPECT_EQ(g.search.Query, "");
  Type("rows");
  EXPECT_EQ(g.search.Query, "rows");
  Key(Key::Enter);
  EXPECT_TRUE(g.search.Submitted());
  EXPECT_TRUE(Focused("Search settings", Role::TextField)) << "Enter keeps the focus in the box";
  Shot("settings_search");
  Key(Key::Escape);
  EXPECT_EQ(g.search.Query, "");
  Type("page");
  EXPECT_EQ(g.search.Query, "page") << "typing goes on after Escape cleared the box";
  Press("Clear search", Role::Button);
  EXPECT_EQ(g.search.Query, "");
  // The press on the clear button must not leave the focus there; the user can go on typing.
  EXPECT_TRUE(Focused("Search settings", Role::TextField));
  Press("General", Role::Tab);
  // Down moves from General to the entry below it, so the page is Editor again.
  Key(Key::Down);
  EXPECT_EQ(g.page, "editor");
}

}  // namespace
}  // namespace bexlune::ui::kit

namespace bexlune::ui::kit {
namespace {

// Reopening the unnamed namespace in the same source file continues the earlier one, so the
// fixture is visible here.
TEST_F(FormsWindowTest, MultiLineFieldGrowsWithItsText) {
  Press("Notes", Role::TextField);
  // Measured while the field is still empty, as the base for the growth.
  const float oneLine = win->Find("Notes", Role::TextField)->Bounds.H;
  Type("Reporting replica");
  for (const char* line : {"read-only", "owned by data team", "ask before heavy queries"}) {
    // Without Ctrl, Enter breaks the line; three rounds after the first text make four lines.
    Key(Key::Enter);
    Type(line);
  }
  EXPECT_EQ(g.notes, "Reporting replica\nread-only\nowned by data team\nask before heavy queries");
  const float four = win->Find("Notes", Role::TextField)->Bounds.H;
  EXPECT_GT(four, oneLine);
  Key(Key::Enter);
  Type("5");
  // Compared exactly: a fifth line must not add even a fraction to the height.
  EXPECT_EQ(win->Find("Notes", Role::TextField)->Bounds.H, four) << "at most four lines; then it scrolls";
  Shot("text_area");
  // The input method's composition shows at the caret inside the field,
  // and its candidate window is placed there, as in one-line fields.
  win->Inject(Event::Composing("\u00e9t\u00e9"));
  Settle();
  const auto* field = win->Find("Notes", Role::TextField);
  // While composing, the caret rectangle spans the composed text, so its width tells whether the
  // composition is shown.
  platform::Rect caret = win->Caret();
  EXPECT_GT(caret.W, 4) << "widened over the composition";
  EXPECT_GE(caret.X, field->Bounds.X);
  EXPECT_LE(caret.Bottom(), field->Bounds.Bottom() + 1);
  win->Inject(Event::Typed("\u00e9t\u00e9"));
  Settle();
  // substr counts bytes: in UTF-8 each é takes two, so "5été" is 1 + 2 + 1 + 2 = 6. The 5 directly
  // before it shows that the composition left no second copy in the text.
  EXPECT_EQ(g.notes.substr(g.notes.size() - 6), "5\u00e9t\u00e9");
  Key(Key::Enter, Mods::Ctrl);
  // The Enters before it added lines and were not counted; only the one with Ctrl was.
  EXPECT_EQ(g.notesSubmitted, 1);
  EXPECT_TRUE(Focused("Notes", Role::TextField)) << "the field keeps the focus after submitting";
}

}  // namespace
}  // namespace bexlune::ui::kit
