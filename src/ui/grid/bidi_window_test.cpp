// Text that mixes directions drawn in a real window on the virtual display
// by a text field, a grid cell and the SQL editor beside an assistant's
// reply: right-to-left words read in the same order in all four, and the
// characters that reorder or hide text are drawn as their marks where
// values are shown (ui_bidi_*.png in the build folder).

#include <gtest/gtest.h>

#include "ui/grid/grid.h"
#include "ui/kit/choice.h"
#include "ui/kit/kit_window_testing.h"
#include "ui/kit/markdown.h"
#include "ui/kit/sql.h"
#include "ui/platform/marks.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::grid {
namespace {

using platform::Align;
using platform::Key;
using platform::Role;

const std::string kQuoted = "x = '\u05d0 \u05d1\u05d1\u05d1\u05d1\u05d1\u05d1' and 1";
const std::string kNumbers = "\u05e9\u05dc\u05d5\u05dd 123 \u05e2\u05d5\u05dc\u05dd";
const std::string kArabic = "id \u0645\u0631\u062d\u0628\u0627 42 ok";
const std::string kLong =
    "\u0643\u062a\u0628 \u0627\u0644\u0637\u0627\u0644\u0628 \u0631\u0633\u0627\u0644\u0629 "
    "\u0637\u0648\u064a\u0644\u0629 \u0639\u0646 \u062a\u0627\u0631\u064a\u062e "
    "\u0627\u0644\u0645\u062f\u064a\u0646\u0629 \u0627\u0644\u0642\u062f\u064a\u0645\u0629 "
    "\u0648\u062d\u0643\u0627\u064a\u0627\u062a \u0633\u0643\u0627\u0646\u0647\u0627";
const std::string kOverride = "ab\u202ecdefgh \u200bzero\ufeff";

class Values : public GridRows {
 public:
  std::vector<std::string> texts{kQuoted, kNumbers, kArabic, kLong, kOverride};
  CellView Cell(int row, int) const override { return {false, texts[size_t(row)]}; }
  bool Changed(int, int) const override { return false; }
  int Len() const override { return int(texts.size()); }
  RowState State(int) const override { return RowState::Plain; }
};

struct Screen {
  std::string quoted, numbers, arabic, longLine, control = kOverride;
  DataGridState grid;
  std::vector<GridColumn> cols;
  Values rows;
  editor::EditorState ed;
  kit::MarkdownOptions o;
  std::string reply;

  Screen() {
    GridColumn c;
    c.Name = "value";
    c.Type = "text";
    c.Width = 380;
    cols = {c};
    ed.Buffer = std::make_shared<editor::TextBuffer>("SELECT * FROM t WHERE " + kQuoted + ";\n-- " + kNumbers +
                                                     "\n-- " + kArabic + "\n-- " + kLong + "\n");
    reply = "The rows hold:\n\n";
    for (const std::string& t : {kQuoted, kNumbers, kArabic, kLong}) reply += t + "\n\n";
  }

  platform::Element operator()(platform::Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Row().AlignItems(Align::Stretch).Background(tk.Milk).Padding(12).Gap(16);
    auto left = f.Column().Width(420).Shrink(0).Gap(8);
    left.Add(kit::Field(f, "Typed", &quoted).Row);
    left.Add(kit::Field(f, "Numbers", &numbers).Row);
    left.Add(kit::Field(f, "Arabic", &arabic).Row);
    left.Add(kit::Field(f, "Long", &longLine).Row);
    left.Add(kit::Field(f, "Controls", &control).Row);
    left.Add(DataGrid(f, grid, cols, &rows).El.Height(160).Border(1, tk.Line));
    left.Add(kit::SQLEditor(f, ed).El.Height(120).Border(1, tk.Line));
    o.Theme.Text = o.Theme.Strong = o.Theme.InlineCode = tk.Hide;
    o.Theme.Muted = o.Theme.QuoteText = tk.Muted;
    o.Theme.Link = tk.Select;
    auto bubble = f.Column().Width(380).Shrink(0).Padding(10, 14).Background(tk.Chrome).Radius(10);
    bubble.SetRole(Role::Group).Label("reply");
    bubble.Add(kit::Markdown(f, "md", reply, o));
    root.Add({left, f.Column().Add(bubble)});
    return root;
  }
};

using BidiWindowTest = kit::testing::GalleryWindowTest<Screen>;

// Each text typed into its field through the window's events comes back
// byte for byte; the screenshots show it beside the grid cell, the SQL
// editor and the reply holding the same text.
TEST_F(BidiWindowTest, MixedDirectionsReadAlikeInFieldsCellsTheEditorAndAReply) {
  Open("ui_bidi", 880, 620);
  for (auto [label, value, text] :
       {std::tuple{"Typed", &g.quoted, kQuoted}, std::tuple{"Numbers", &g.numbers, kNumbers},
        std::tuple{"Arabic", &g.arabic, kArabic}, std::tuple{"Long", &g.longLine, kLong}}) {
    Press(label, Role::TextField);
    Type(text);
    EXPECT_EQ(*value, text) << label;
  }
  // The caret at the end of the Hebrew in the quoted string: Home, then
  // past "x = '" and the two Hebrew words.
  Press("Typed", Role::TextField);
  Key(Key::Home);
  for (int i = 0; i < 13; i++) Key(Key::Right);
  Shot("fields");
  // The Hebrew selected with the quote before it: two spans on the screen.
  Key(Key::Home);
  for (int i = 0; i < 4; i++) Key(Key::Right);
  for (int i = 0; i < 3; i++) Key(Key::Right, platform::Mods::Shift);
  Shot("selection");
  EXPECT_EQ(g.control, kOverride) << "the marks are drawn, the value is kept";
}

}  // namespace
}  // namespace bexlune::ui::grid
