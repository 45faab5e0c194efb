// The grid in real windows on a virtual X server (drawn on the processor),
// driven by synthesised input placed from the grid's own geometry: wheel
// and keyboard scrolling of a million rows, a drag selection, edits
// through the inline editor, the cell and header menus by pointer and by
// keys, copies read back from the clipboard (a large one by a second
// process), wheel frames on the processor and through OpenGL against whole
// ones, and screenshots of every cell state, the open editor and the
// menus in both themes (ui_grid_*.png in the build folder).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "testing/display.h"
#include "testing/process.h"
#include "ui/grid/internal.h"
#include "ui/grid/testgrid.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"


namespace bexlune::ui::grid {
namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::Host;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Primary;
using platform::Vec2;
using platform::Window;
using platform::WindowOptions;


// What a caller writes for "Copy as": the block as CSV (the column names,
// then the values) or as JSON (an object per row).
std::string CopyAsText(const DataGridState& st, const std::vector<GridColumn>& cols, const GridRows& rows,
                       GridCopyKind kind) {
  auto [rs, cs] = st.Block();
  std::string out;
  if (kind == GridCopyKind::CSV) {
    for (size_t i = 0; i < cs.size(); i++) out += (i ? "," : "") + cols[size_t(cs[i])].Name;
    for (int r : rs) {
      out += "\n";
      for (size_t i = 0; i < cs.size(); i++) out += (i ? "," : "") + std::string(rows.Cell(r, cs[i]).Text);
    }
  } else if (kind == GridCopyKind::JSON) {
    out = "[";
    for (size_t k = 0; k < rs.size(); k++) {
      out += k ? ",{" : "{";
      for (size_t i = 0; i < cs.size(); i++) {
        out += (i ? ",\"" : "\"") + cols[size_t(cs[i])].Name + "\":\"" + std::string(rows.Cell(rs[k], cs[i]).Text) + "\"";
      }
      out += "}";
    }
    out += "]";
  }
  return out;
}

// One grid in a window; what each frame reported is kept.
struct GridApp {
  DataGridState st;
  std::vector<GridColumn> cols;
  const GridRows* rows = nullptr;
  std::vector<DataGridResult> results;
  std::function<void(DataGridState&)> props;
  platform::Element operator()(platform::Frame& f) {
    const theme::Tokens& tk = theme::Apply(f);
    if (props) props(st);
    auto r = DataGrid(f, st, cols, rows);
    results.push_back(r);
    // The test's writer keeps the text; what it answers is not under test here.
    if (r.CopyAs != GridCopyKind::None && rows) (void)platform::SetClipboardText(CopyAsText(st, cols, *rows, r.CopyAs));
    return f.Column().Background(tk.Milk).Add(r.El.Grow());
  }
  GridEdit LastEdit() const {
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
      if (it->Edit.Kind != GridEditKind::None) return it->Edit;
    }
    return {};
  }
  int LastCopied() const {
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
      if (it->Copied) return it->Copied;
    }
    return 0;
  }
};

void Click(Window& w, Vec2 at, Mods mods = Mods::None) {
  w.Inject(Event::Move(at.X, at.Y));
  w.Inject(Event::Down(at.X, at.Y, 0, mods));
  Event up = Event::Up(at.X, at.Y);
  up.Mods = mods;
  w.Inject(up);
}

// A press at `from`, a move through the middle to `to` and the release
// there, each seen by a frame.
void DragTo(Host& host, Window& w, Vec2 from, Vec2 to) {
  w.Inject(Event::Move(from.X, from.Y));
  w.Inject(Event::Down(from.X, from.Y));
  host.Settle(w);
  w.Inject(Event::Move((from.X + to.X) / 2, (from.Y + to.Y) / 2));
  host.Settle(w);
  w.Inject(Event::Move(to.X, to.Y));
  host.Settle(w);
  w.Inject(Event::Up(to.X, to.Y));
  host.Settle(w);
}

// Draws the window in a theme, saves the screenshot under `name` and reads it back.
Result<platform::Screenshot> Shoot(Host& host, Window& w, platform::ThemeSource theme, const std::string& name) {
  host.SetThemeSource(theme);
  host.Settle(w);
  if (auto s = w.Draw(name); !s) return Fail(s.error());
  return platform::ReadScreenshot(name);
}

struct Display : ::testing::Test {
  std::unique_ptr<Host> host;
  void SetUp() override {
    BEXLUNE_REQUIRE_DISPLAY();
    ASSERT_TRUE(theme::RegisterFonts());
    auto h = Host::Create();
    ASSERT_TRUE(h) << h.error().Message();
    host = std::move(*h);
    host->SetThemeSource(platform::ThemeSource::Light);
  }
};

TEST_F(Display, MillionRowsScrollDragAndTheEnd) {
  testing::GeneratedRows rows;
  rows.rows = 1'000'000;
  rows.cols = 50;
  GridApp app;
  app.cols = testing::Columns(50);
  app.rows = &rows;
  std::vector<std::string> pins = {"id"};
  app.props = [&](DataGridState& st) { st.DefaultPins(pins); };
  auto win = host->Open(WindowOptions{.Id = "grid", .Title = "Grid", .Width = 1000, .Height = 640}, std::ref(app));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  host->Settle(w);
  ASSERT_NE(w.Find("Row 1", platform::Role::GridRow), nullptr);
  EXPECT_EQ(w.Find("Row 40", platform::Role::GridRow), nullptr) << "rows below the fold are not built";
  // An idle grid draws nothing.
  uint64_t frames = w.FramesDrawn();
  for (int i = 0; i < 3; i++) host->Turn(5ms);
  EXPECT_EQ(w.FramesDrawn(), frames);

  // The wheel scrolls three rows a notch.
  Vec2 mid = app.st.CellRect(5, 2).Center();
  w.Inject(Event::Move(mid.X, mid.Y));
  w.Inject(Event::WheelBy(0, -4));
  host->Settle(w);
  EXPECT_EQ(app.st.Visible().first, 13);
  EXPECT_NE(w.Find("Row 13", platform::Role::GridRow), nullptr);

  // A drag from (14, 1) to (18, 3) selects that block.
  DragTo(*host, w, app.st.CellRect(14, 1).Center(), app.st.CellRect(18, 3).Center());
  EXPECT_EQ(app.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{14, 18}}));
  auto [rs, cs] = app.st.Block();
  EXPECT_EQ(cs, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(app.st.SelectedCells(), 15);

  // Copy the block and read it back from the clipboard.
  w.Inject(Event::KeyPress(KeyChar('c'), Primary));
  host->Settle(w);
  EXPECT_EQ(app.LastCopied(), 15);
  auto [tsv, cells] = app.st.BlockTSV(rows);
  EXPECT_EQ(platform::ClipboardText(), tsv);

  // The keyboard goes to the last row; it ends right above the across bar.
  w.Inject(Event::KeyPress(Key::Down, Primary));
  host->Settle(w);
  EXPECT_EQ(app.st.Cursor, 999'999);
  platform::Rect last = app.st.CellRect(999'999, 3);
  EXPECT_EQ(last.Bottom(), app.st.ViewRect().Bottom() - kBarSize);
  EXPECT_NE(w.Find("Row 1000000", platform::Role::GridRow), nullptr);
  auto shot = Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_million_end_light.png");
  ASSERT_TRUE(shot) << shot.error().Message();
  // The cursor cell is the selection now: filled with the accent and
  // outlined in the text on it.
  platform::Rect cur = app.st.CellRect(999'999, 3);
  EXPECT_EQ(shot->At({cur.X + cur.W / 2, cur.Y}), theme::Light().OnSelect);
  EXPECT_EQ(shot->At({cur.X + cur.W - 6, cur.Y + 3}), theme::Light().Select);
  shot = Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_million_end_dark.png");
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_EQ(shot->At({cur.X + cur.W - 6, cur.Y + 3}), theme::Dark().Select);
  auto bg = shot->At({app.st.CellRect(999'998, 5).X + 100, app.st.CellRect(999'998, 5).Y + 2});
  EXPECT_LT(int(bg.R) + bg.G + bg.B, 3 * 80) << "dark theme rows";
  // Scrolled across: the pinned id column stays, in both themes.
  app.st.List.X = 900;
  w.Redraw();
  host->Settle(w);
  EXPECT_TRUE(app.st.Sticks(0));
  EXPECT_EQ(app.st.CellRect(999'999, 0).X, app.st.NumberWidth());
  ASSERT_TRUE(w.Draw("ui_grid_million_across_dark.png"));
  host->SetThemeSource(platform::ThemeSource::Light);
  host->Settle(w);
  ASSERT_TRUE(w.Draw("ui_grid_million_across_light.png"));
}

// Wheel steps over a grid beside a side panel, on the processor and
// through OpenGL, in both themes: each step's frame shows no more than the
// grid's box (to whole tiles), and the picture its frames leave is the one a whole frame
// (drawn after a change of theme and back) gives, pixel for pixel.
TEST_F(Display, WheelFramesShowTheGridsBoxAndEqualAWholeFrame) {
  testing::GeneratedRows rows;
  rows.rows = 1'000'000;
  rows.cols = 50;
  const std::vector<std::string> pins = {"id"};
  struct Step {
    const char* name;
    float dx, dy;
    bool select = false;  // a click on a cell first
  } steps[] = {
      {"down a notch", 0, -1},
      {"down four notches", 0, -4},
      {"up two notches", 0, 2},
      {"down by less than a row", 0, -0.25f},
      {"on at that fraction", 0, -1},
      {"across", 1, 0},
      {"with a row selected", 0, -1, true},
  };
  for (bool soft : {true, false}) {
    for (auto theme : {platform::ThemeSource::Light, platform::ThemeSource::Dark}) {
      const bool dark = theme == platform::ThemeSource::Dark;
      SCOPED_TRACE(std::string(soft ? "software" : "OpenGL") + (dark ? ", dark" : ", light"));
      host->SetSoftwareDrawing(soft);
      host->SetThemeSource(theme);
      GridApp app;
      app.cols = testing::Columns(50);
      app.rows = &rows;
      app.props = [&](DataGridState& st) { st.DefaultPins(pins); };
      auto build = [&](platform::Frame& f) {
        const theme::Tokens& tk = theme::Apply(f);
        return f.Row()
            .AlignItems(platform::Align::Stretch)
            .Background(tk.Milk)
            .Add(f.Column().Width(180).Background(tk.Chrome))
            .Add(app(f).Grow());
      };
      auto win = host->Open(WindowOptions{.Id = "wheel", .Title = "Wheel", .Width = 900, .Height = 560}, build);
      ASSERT_TRUE(win) << win.error().Message();
      Window& w = **win;
      host->Settle(w);
      const platform::AccessNode* grid = w.Find("Rows", platform::Role::Grid);
      ASSERT_NE(grid, nullptr);
      // The grid's box, to the whole tiles of 32 × 8 pixels changes are
      // told in.
      const platform::Rect box = grid->Bounds;
      const int64_t tiled = int64_t(std::ceil(box.Right() / 32) - std::floor(box.X / 32)) * 32 *
                            int64_t(std::ceil(box.Bottom() / 8) - std::floor(box.Y / 8)) * 8;
      const std::string tag = std::string(soft ? "software" : "gl") + (dark ? "_dark" : "_light");
      for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        Vec2 at = app.st.CellRect(app.st.Visible().first + 4, 2).Center();
        if (st.select) {
          Click(w, at);
          host->Settle(w);
        }
        w.Inject(Event::Move(at.X, at.Y));
        host->Settle(w);
        const double before = app.st.List.Y;
        w.Inject(Event::WheelBy(st.dx, st.dy));
        ASSERT_TRUE(w.Draw());
        EXPECT_GT(w.PresentedPixels(), 0);
        EXPECT_LE(w.PresentedPixels(), tiled) << "more than the grid's box";
        host->Settle(w);
        if (st.dy != 0) {
          EXPECT_NE(app.st.List.Y, before);
        }
        const std::string partial = "ui_grid_wheel_" + tag + ".png", whole = "ui_grid_wheel_whole_" + tag + ".png";
        ASSERT_TRUE(w.Draw(partial));
        host->SetThemeSource(dark ? platform::ThemeSource::Light : platform::ThemeSource::Dark);
        host->Settle(w);
        host->SetThemeSource(theme);
        host->Settle(w);
        ASSERT_TRUE(w.Draw(whole));
        auto a = platform::ReadScreenshot(partial), b = platform::ReadScreenshot(whole);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->Rgba.size(), b->Rgba.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < a->Rgba.size(); i++) {
          if (a->Rgba[i] != b->Rgba[i] && differ++ == 0) first = i / 4;
        }
        EXPECT_EQ(differ, 0u) << "first at " << first % size_t(a->Width) << "," << first / size_t(a->Width);
      }
      host->Close(&w);
      host->Turn(0ms);
    }
  }
}

// Every cell state the grid paints, for the screenshots.
testing::MemRows StateRows() {
  testing::MemRows m;
  auto row = [&](std::vector<Cell> cells, RowState s = RowState::Plain) {
    m.data.push_back(std::move(cells));
    m.states.push_back(s);
  };
  row({{false, "1"}, {false, "Ada Lovelace"}, {true, ""}, {false, "12.50"}, {false, "7"}, {false, "plain row"}});
  row({{false, "2"}, {false, "Grace Hopper"}, {false, ""}, {false, "7.00"}, {false, "3"}, {false, "edited cell"}});
  row({{false, ""}, {false, "new person"}, {false, ""}, {false, "0.00"}, {true, ""}, {false, "staged insert"}},
      RowState::New);
  row({{false, "4"}, {false, "Alan Turing"}, {true, ""}, {false, "99.99"}, {false, ""}, {false, "staged delete"}},
      RowState::Deleted);
  row({{false, "5"}, {false, "first line\nsecond\tpart and a long tail cut with an ellipsis"}, {false, "x"},
       {false, "123456789012.25"}, {false, "9"}, {false, "line break and tab"}});
  row({{false, "6"}, {false, "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d6\u05d4 \u05d8\u05e7\u05e1\u05d8 "
                                "\u05d0\u05e8\u05d5\u05da \u05de\u05d0\u05d5\u05d3"},
       {false, "NULL"}, {false, "-4.10"}, {false, "12"}, {false, "right-to-left, cut"}});
  row({{false, "7"}, {false, "Edsger Dijkstra"}, {false, "shortest path"}, {false, "1.00"}, {false, "5"},
       {false, "selected block"}});
  row({{false, "8"}, {false, "Barbara Liskov"}, {false, "substitution"}, {false, "2.00"}, {false, "6"},
       {false, "selected block"}});
  for (int i = 9; i <= 14; i++) {
    row({{false, std::to_string(i)}, {false, "person " + std::to_string(i)}, {false, "note"},
         {false, std::to_string(i) + ".00"}, {false, std::to_string(i % 4)}, {false, "striped rows"}});
  }
  m.changed = {{1, 1}, {1, 3}};
  m.defaults = {{2, 0}, {2, 2}};
  m.links = {{0, 4}, {1, 4}, {4, 4}};
  m.linkCols = {4};
  return m;
}

std::vector<GridColumn> StateColumns() {
  return {{.Name = "id", .Type = "integer", .Key = true, .Numeric = true, .Width = 84},
          {.Name = "name", .Type = "text", .Width = 190},
          {.Name = "note", .Type = "text", .Width = 120},
          {.Name = "amount", .Type = "numeric(12,2)", .Numeric = true, .Width = 110},
          {.Name = "team_id", .Type = "integer", .Numeric = true, .Width = 100},
          {.Name = "what it shows", .Type = "text", .Width = 180}};
}

// The app shows the states' rows in an editable grid, the id column
// pinned, with these "Copy as" entries.
void EditStates(GridApp& app, const testing::MemRows& rows, std::vector<GridCopyAs> copyAs = {}) {
  app.cols = StateColumns();
  app.rows = &rows;
  app.props = [copyAs = std::move(copyAs)](DataGridState& st) {
    st.Editable = true;
    st.DefaultPins({"id"});
    st.CopyAs = copyAs;
  };
}

TEST_F(Display, EveryCellStateInBothThemesAndAnEdit) {
  testing::MemRows rows = StateRows();
  GridApp app;
  EditStates(app, rows);
  app.st.SortBy = {{"amount", true}, {"name", false}};
  auto win = host->Open(WindowOptions{.Id = "states", .Title = "Grid states", .Width = 900, .Height = 420},
                        std::ref(app));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  host->Settle(w);
  // Select rows 6 and 7 across name and note, the cursor on note.
  Click(w, app.st.CellRect(6, 1).Center());
  host->Settle(w);
  Click(w, app.st.CellRect(7, 2).Center(), Mods::Shift);
  host->Settle(w);
  EXPECT_EQ(app.st.SelectedCells(), 4);
  // The pointer rests on row 10 (hover fill).
  Vec2 rest = app.st.CellRect(10, 5).Center();
  w.Inject(Event::Move(rest.X, rest.Y));
  host->Settle(w);
  EXPECT_EQ(app.st.P().hoverRow, 10);
  auto shot = Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_states_light.png");
  ASSERT_TRUE(shot) << shot.error().Message();
  const theme::Tokens& lt = theme::Light();
  // Selected block in the accent; a default cell on ButterSoft; the new
  // row's changed cell too.
  platform::Rect sel = app.st.CellRect(6, 2);
  EXPECT_EQ(shot->At({sel.X + sel.W - 6, sel.Y + 4}), lt.Select);
  platform::Rect def = app.st.CellRect(2, 2);
  EXPECT_EQ(shot->At({def.X + def.W - 6, def.Y + 4}), lt.ButterSoft);
  // The change mark at the top right of an edited cell.
  platform::Rect ch = app.st.CellRect(1, 1);
  EXPECT_EQ(shot->At({ch.Right() - 2, ch.Y + 1}), lt.ButterInk);
  shot = Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_states_dark.png");
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_EQ(shot->At({sel.X + sel.W - 6, sel.Y + 4}), theme::Dark().Select);
  host->SetThemeSource(platform::ThemeSource::Light);
  host->Settle(w);

  // Edit "Ada Lovelace": a double click opens the editor on the cell with
  // the keys and its text selected, so what is typed replaces it; Enter
  // commits.
  platform::Rect cell = app.st.CellRect(0, 1);
  Click(w, cell.Center());
  host->Settle(w);
  Click(w, cell.Center());
  host->Settle(w);
  ASSERT_TRUE(app.st.Editing());
  EXPECT_EQ(app.st.EditCell(), std::make_pair(0, 1));
  const platform::AccessNode* input = w.Find("Cell value", platform::Role::TextField);
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->Focused);
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_editor_open_dark.png"));
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_editor_open_light.png"));
  w.Inject(Event::Typed("Ada King"));
  host->Settle(w);
  ASSERT_TRUE(w.Draw("ui_grid_editing_light.png"));
  w.Inject(Event::KeyPress(Key::Enter));
  host->Settle(w);
  EXPECT_FALSE(app.st.Editing());
  GridEdit e = app.LastEdit();
  EXPECT_EQ(e.Kind, GridEditKind::Set);
  EXPECT_EQ(e.Row, 0);
  EXPECT_EQ(e.Col, 1);
  EXPECT_EQ(e.Value.Text, "Ada King");
  EXPECT_TRUE(w.Find("Rows", platform::Role::Grid)->Focused) << "the grid has the keys back";

  // Enter (and F2) open the editor on the cursor cell: typing replaces
  // the value and Enter commits it, without a click.
  for (Key open : {Key::Enter, Key::F2}) {
    int row = open == Key::Enter ? 11 : 12;
    Click(w, app.st.CellRect(row, 2).Center());
    host->Settle(w);
    w.Inject(Event::KeyPress(open));
    host->Settle(w);
    ASSERT_TRUE(app.st.Editing());
    EXPECT_EQ(app.st.EditCell(), std::make_pair(row, 2));
    w.Inject(Event::Typed("x"));
    host->Settle(w);
    w.Inject(Event::Typed("y"));
    host->Settle(w);
    w.Inject(Event::KeyPress(Key::Enter));
    host->Settle(w);
    EXPECT_FALSE(app.st.Editing());
    EXPECT_EQ(app.LastEdit(), (GridEdit{GridEditKind::Set, row, 2, {false, "xy"}, {}}));
  }

  // Escape drops what was typed; Tab leaves the editor and commits.
  auto openOn = [&](int row) {
    platform::Rect c = app.st.CellRect(row, 1);
    Click(w, c.Center());
    host->Settle(w);
    Click(w, c.Center());
    host->Settle(w);
    ASSERT_TRUE(app.st.Editing());
    w.Inject(Event::KeyPress(Key::End));
    host->Settle(w);
    w.Inject(Event::Typed(" Jr"));
    host->Settle(w);
  };
  size_t before = app.results.size();
  openOn(9);
  w.Inject(Event::KeyPress(Key::Escape));
  host->Settle(w);
  EXPECT_FALSE(app.st.Editing());
  for (size_t i = before; i < app.results.size(); i++) EXPECT_EQ(app.results[i].Edit.Kind, GridEditKind::None);
  openOn(10);
  w.Inject(Event::KeyPress(Key::Tab));
  host->Settle(w);
  EXPECT_FALSE(app.st.Editing());
  e = app.LastEdit();
  EXPECT_EQ(e.Row, 10);
  EXPECT_EQ(e.Value.Text, "person 11 Jr");
}

// The cell menu and its "Copy as" submenu by pointer and by keys, the
// header menu, and pictures of both in both themes.
TEST_F(Display, CellMenuCopyAsAndHeaderMenu) {
  testing::MemRows rows = StateRows();
  GridApp app;
  EditStates(app, rows,
             {{GridCopyKind::CSV, ""},
              {GridCopyKind::JSON, ""},
              {GridCopyKind::Insert, ""},
              {GridCopyKind::Update, "The table has no key"}});
  auto win = host->Open(WindowOptions{.Id = "menus", .Title = "Grid menus", .Width = 900, .Height = 560},
                        std::ref(app));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  host->Settle(w);
  using platform::Role;
  auto copyAsChosen = [&] {
    int n = 0;
    for (const auto& r : app.results) n += r.CopyAs != GridCopyKind::None;
    return n;
  };

  // A right click on "Grace Hopper" selects it and opens the menu there.
  Vec2 at = app.st.CellRect(1, 1).Center();
  w.Inject(Event::Move(at.X, at.Y));
  w.Inject(Event::Down(at.X, at.Y, 1));
  w.Inject(Event::Up(at.X, at.Y, 1));
  host->Settle(w);
  EXPECT_EQ(app.st.MenuTarget(), std::make_pair(1, 1));
  EXPECT_EQ(app.st.SelectedCells(), 1);
  const platform::AccessNode* menu = w.Find("", Role::Menu);
  ASSERT_NE(menu, nullptr);
  EXPECT_NEAR(menu->Bounds.X, at.X, 1);
  EXPECT_NEAR(menu->Bounds.Y, at.Y, 1);
  const platform::AccessNode* item = w.Find("Discard changes to row", Role::MenuItem);
  ASSERT_NE(item, nullptr) << "the changed cell's row";
  item = w.Find("Delete row", Role::MenuItem);
  ASSERT_NE(item, nullptr);
  // The pointer rests on "Copy as": its submenu opens beside it.
  const platform::AccessNode* copyAs = w.Find("Copy as", Role::MenuItem);
  ASSERT_NE(copyAs, nullptr);
  platform::Rect copyAsBox = copyAs->Bounds;
  w.Inject(Event::Move(copyAsBox.Center().X, copyAsBox.Center().Y));
  host->Settle(w);
  const platform::AccessNode* csv = w.Find("CSV", Role::MenuItem);
  ASSERT_NE(csv, nullptr);
  EXPECT_GT(csv->Bounds.X, copyAsBox.Right());
  const platform::AccessNode* update = w.Find("UPDATE statements", Role::MenuItem);
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->Disabled);
  ASSERT_NE(w.Find("The table has no key", Role::MenuItem), nullptr);
  // Nothing moves: the open menu draws no frames.
  uint64_t frames = w.FramesDrawn();
  for (int i = 0; i < 3; i++) host->Turn(5ms);
  EXPECT_EQ(w.FramesDrawn(), frames);
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_cell_menu_light.png"));
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_cell_menu_dark.png"));
  host->SetThemeSource(platform::ThemeSource::Light);
  host->Settle(w);
  // A click on the disabled entry does nothing; on "CSV" it copies.
  Vec2 off = w.Find("UPDATE statements", Role::MenuItem)->Bounds.Center();
  Click(w, off);
  host->Settle(w);
  ASSERT_NE(w.Find("CSV", Role::MenuItem), nullptr) << "a disabled entry keeps the menu open";
  EXPECT_EQ(copyAsChosen(), 0);
  Vec2 pick = w.Find("CSV", Role::MenuItem)->Bounds.Center();
  Click(w, pick);
  host->Settle(w);
  EXPECT_EQ(w.Find("Copy as", Role::MenuItem), nullptr);
  EXPECT_EQ(copyAsChosen(), 1);
  EXPECT_EQ(platform::ClipboardText(), "name\nGrace Hopper");

  // By keys: the menu key opens the menu below the cursor cell; Down to
  // "Copy as", Right into the submenu, Down to "JSON", Enter.
  w.Inject(Event::KeyPress(Key::Menu));
  host->Settle(w);
  menu = w.Find("", Role::Menu);
  ASSERT_NE(menu, nullptr);
  platform::Rect cell = app.st.CellRect(1, 1);
  EXPECT_NEAR(menu->Bounds.X, cell.X, 1);
  EXPECT_NEAR(menu->Bounds.Y, cell.Bottom(), 1);
  for (Key k : {Key::Down, Key::Down, Key::Right, Key::Down, Key::Enter}) {
    w.Inject(Event::KeyPress(k));
    host->Settle(w);
  }
  EXPECT_EQ(w.Find("Copy as", Role::MenuItem), nullptr);
  EXPECT_EQ(copyAsChosen(), 2);
  EXPECT_EQ(platform::ClipboardText(), "[{\"name\":\"Grace Hopper\"}]");
  EXPECT_TRUE(w.Find("Rows", Role::Grid)->Focused);
  // Escape closes the menu with nothing chosen; so does a press outside.
  w.Inject(Event::KeyPress(Key::Menu));
  host->Settle(w);
  ASSERT_NE(w.Find("Copy", Role::MenuItem), nullptr);
  size_t before = app.results.size();
  w.Inject(Event::KeyPress(Key::Escape));
  host->Settle(w);
  EXPECT_EQ(w.Find("Copy", Role::MenuItem), nullptr);
  w.Inject(Event::KeyPress(Key::Menu));
  host->Settle(w);
  ASSERT_NE(w.Find("Copy", Role::MenuItem), nullptr);
  Vec2 away = app.st.CellRect(12, 5).Center();
  w.Inject(Event::Move(away.X, away.Y));
  w.Inject(Event::Down(away.X, away.Y, 1));
  w.Inject(Event::Up(away.X, away.Y, 1));
  host->Settle(w);
  for (size_t i = before; i < app.results.size(); i++) {
    const DataGridResult& r = app.results[i];
    EXPECT_EQ(r.Copied, 0);
    EXPECT_EQ(r.CopyAs, GridCopyKind::None);
    EXPECT_EQ(r.Edit.Kind, GridEditKind::None);
  }
  // (The right click outside opened the menu of the cell it landed on.)
  EXPECT_EQ(app.st.MenuTarget(), std::make_pair(12, 5));
  w.Inject(Event::KeyPress(Key::Escape));
  host->Settle(w);

  // "Edit cell" opens the editor with the keys: typing replaces the value.
  Vec2 note = app.st.CellRect(8, 2).Center();
  w.Inject(Event::Move(note.X, note.Y));
  w.Inject(Event::Down(note.X, note.Y, 1));
  w.Inject(Event::Up(note.X, note.Y, 1));
  host->Settle(w);
  Click(w, w.Find("Edit cell", Role::MenuItem)->Bounds.Center());
  host->Settle(w);
  ASSERT_TRUE(app.st.Editing());
  EXPECT_EQ(w.Find("Copy", Role::MenuItem), nullptr);
  w.Inject(Event::Typed("reviewed"));
  host->Settle(w);
  w.Inject(Event::KeyPress(Key::Enter));
  host->Settle(w);
  EXPECT_EQ(app.LastEdit(), (GridEdit{GridEditKind::Set, 8, 2, {false, "reviewed"}, {}}));

  // The header's menu: pin the "name" column; the pins are too wide for
  // "what it shows" afterwards.
  Vec2 head = app.st.HeaderRect(1).Center();
  w.Inject(Event::Move(head.X, head.Y));
  w.Inject(Event::Down(head.X, head.Y, 1));
  w.Inject(Event::Up(head.X, head.Y, 1));
  host->Settle(w);
  ASSERT_NE(w.Find("Pin column", Role::MenuItem), nullptr);
  EXPECT_EQ(w.Find("Copy", Role::MenuItem), nullptr);
  Click(w, w.Find("Pin column", Role::MenuItem)->Bounds.Center());
  host->Settle(w);
  EXPECT_TRUE(app.st.Sticks(1));
  Vec2 last = app.st.HeaderRect(5).Center();
  w.Inject(Event::Move(last.X, last.Y));
  w.Inject(Event::Down(last.X, last.Y, 1));
  w.Inject(Event::Up(last.X, last.Y, 1));
  host->Settle(w);
  const platform::AccessNode* pin = w.Find("Pin column", Role::MenuItem);
  ASSERT_NE(pin, nullptr);
  EXPECT_TRUE(pin->Disabled);
  ASSERT_NE(w.Find("Too wide: the pinned columns take half the grid at most", Role::MenuItem), nullptr);
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_header_menu_light.png"));
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_header_menu_dark.png"));
  w.Inject(Event::KeyPress(Key::Escape));
  host->Settle(w);
  EXPECT_EQ(w.Find("Pin column", Role::MenuItem), nullptr);
}

// The scroll bars under the pointer at device scales 1 and 2, in a window
// without a system frame whose edges resize it: the drawn thumbs drag, the
// tracks page, the rows stay as they were, and the last row clears the
// across bar.
class ScrollBars : public Display, public ::testing::WithParamInterface<float> {};

TEST_P(ScrollBars, DragTheThumbsAndPageOnTheTracks) {
  host->SetDeviceScale(GetParam());
  testing::GeneratedRows rows;
  rows.rows = 100'000;
  rows.cols = 30;
  GridApp app;
  app.cols = testing::Columns(30);
  app.rows = &rows;
  WindowOptions o{.Id = "bars", .Title = "Bars", .Width = 900, .Height = 560};
  o.Borderless = true;
  o.HitTest = [](Vec2 p, Vec2 size) {
    if (p.X >= size.X - 6) return platform::HitArea::ResizeRight;
    if (p.Y >= size.Y - 6) return platform::HitArea::ResizeBottom;
    return platform::HitArea::Normal;
  };
  auto win = host->Open(o, std::ref(app));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  host->Settle(w);
  const std::string scale = GetParam() > 1 ? "2x" : "1x";
  auto down = scrollThumb(app.st, true), across = scrollThumb(app.st, false);
  ASSERT_TRUE(down && across);
  // Where each bar is drawn, the window keeps the pointer for itself; only
  // the outermost pixels of the edge still resize.
  for (float x = down->X; x < down->X + 6; x += 1) {
    EXPECT_EQ(w.HitAt({x, down->Center().Y}), platform::HitArea::Normal) << x;
  }
  EXPECT_EQ(w.HitAt({w.Size().X - 1, down->Center().Y}), platform::HitArea::ResizeRight);
  EXPECT_EQ(w.HitAt({across->Center().X, across->Y + 3}), platform::HitArea::Normal);
  EXPECT_EQ(w.HitAt({across->Center().X, w.Size().Y - 1}), platform::HitArea::ResizeBottom);

  auto drag = [&](Vec2 from, Vec2 to) { DragTo(*host, w, from, to); };
  // The down thumb dragged by a fifth of its travel, taken at its drawn
  // middle: the rows follow by a fifth of their length.
  float body = app.st.ViewRect().H - app.st.RowHeight() - 1 - kBarSize;
  float travel = body - down->H;
  Vec2 grab{down->X + 3, down->Center().Y};
  drag(grab, {grab.X, grab.Y + travel / 5});
  double want = (100'000 * app.st.RowHeight() - body) / 5;
  EXPECT_NEAR(app.st.List.Y, want, 100'000 * app.st.RowHeight() / travel);
  EXPECT_TRUE(app.st.Selection.Empty()) << "a press on a bar selects nothing";
  EXPECT_EQ(app.st.P().hoverRow, -1) << "no row is hovered under the bar";
  EXPECT_EQ(app.st.Cursor, 0);
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_bars_dragged_" + scale + "_light.png"));
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_bars_dragged_" + scale + "_dark.png"));

  // A click on the track below and above the thumb moves a page each way.
  down = scrollThumb(app.st, true);
  double y = app.st.List.Y;
  Click(w, {down->X + 3, down->Bottom() + 20});
  host->Settle(w);
  EXPECT_NEAR(app.st.List.Y - y, body - app.st.RowHeight(), 0.5);
  Click(w, {down->X + 3, down->Y - 5});
  host->Settle(w);
  EXPECT_NEAR(app.st.List.Y, y, 0.5);
  EXPECT_TRUE(app.st.Selection.Empty());

  // The across thumb drags the columns; its track pages across.
  across = scrollThumb(app.st, false);
  drag({across->X + 10, across->Y + 3}, {across->X + 110, across->Y + 3});
  EXPECT_GT(app.st.List.X, 100);
  float x = app.st.List.X;
  across = scrollThumb(app.st, false);
  Click(w, {across->Right() + 20, across->Y + 3});
  host->Settle(w);
  EXPECT_GT(app.st.List.X, x + 200);
  EXPECT_TRUE(app.st.Selection.Empty());

  // The last row lies clear of the across bar.
  Vec2 mid = app.st.ViewRect().Center();
  int col = app.st.CellAtPoint(mid).second;
  Click(w, mid);
  host->Settle(w);
  w.Inject(Event::KeyPress(Key::End));
  host->Settle(w);
  EXPECT_EQ(app.st.Cursor, 99'999);
  across = scrollThumb(app.st, false);
  platform::Rect last = app.st.CellRect(99'999, col);
  ASSERT_GT(last.H, 0);
  EXPECT_EQ(last.Bottom(), across->Y);
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_bars_end_" + scale + "_light.png"));
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_bars_end_" + scale + "_dark.png"));
  // Ctrl+Home and Ctrl+End move as Home and End do.
  w.Inject(Event::KeyPress(Key::Home, Primary));
  host->Settle(w);
  EXPECT_EQ(app.st.Cursor, 0);
  w.Inject(Event::KeyPress(Key::End, Primary | Mods::Shift));
  host->Settle(w);
  EXPECT_EQ(app.st.Cursor, 99'999);
  EXPECT_EQ(app.st.Selection.Count(), 100'000);
}

INSTANTIATE_TEST_SUITE_P(Scales, ScrollBars, ::testing::Values(1.0f, 2.0f));

// A double click on a header's resize grip, anywhere the resize pointer
// shows, fits that column and sorts nothing; the default widths follow
// the grid's font size.
TEST_F(Display, GripDoubleClickFitsAndWidthsFollowTheFont) {
  testing::GeneratedRows rows;
  rows.rows = 200;
  rows.cols = 6;
  GridApp app;
  app.cols = testing::Columns(6);
  app.rows = &rows;
  auto win = host->Open(WindowOptions{.Id = "grip", .Title = "Grip", .Width = 900, .Height = 400}, std::ref(app));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  host->Settle(w);
  ASSERT_EQ(app.st.ColumnWidth(1), 140);
  const platform::Rect grip = app.st.GripRect(1);
  EXPECT_EQ(grip.H, app.st.RowHeight());
  EXPECT_EQ(grip.W, app.st.RowHeight() / 4);
  EXPECT_EQ(grip.Right(), app.st.HeaderRect(1).Right());
  float fitted = 0;
  for (float x : {grip.X + 0.5f, grip.Center().X, grip.Right() - 0.5f}) {
    platform::Rect g = app.st.GripRect(1);
    Vec2 at{g.X + (x - grip.X), g.Center().Y};
    w.Inject(Event::Move(at.X, at.Y));
    host->Settle(w);
    EXPECT_EQ(w.CursorShown(), platform::Cursor::ResizeH) << x - grip.X;
    Click(w, at);
    Click(w, at);
    host->Settle(w);
    EXPECT_TRUE(app.st.SortBy.empty()) << "a double click on a grip sorts nothing (" << x - grip.X << ")";
    EXPECT_LT(app.st.ColumnWidth(1), 140);
    if (fitted == 0) fitted = app.st.ColumnWidth(1);
    EXPECT_EQ(app.st.ColumnWidth(1), fitted);
  }
  // A click on a title sorts; its type's tooltip stays away while the
  // pointer rests there (it would cover the first rows), and shows again
  // once the pointer came back.
  auto now = std::chrono::steady_clock::now();
  w.State().Clock = [&] { return now; };
  Vec2 title = app.st.HeaderRect(2).Center();
  Click(w, title);
  host->Settle(w);
  ASSERT_EQ(app.st.SortBy.size(), 1u);
  now += 2s;
  w.Redraw();
  host->Settle(w);
  EXPECT_EQ(w.Find("text", platform::Role::Text), nullptr) << "no tooltip after the sort";
  w.Inject(Event::Move(title.X, title.Y + 100));
  host->Settle(w);
  w.Inject(Event::Move(title.X, title.Y));
  host->Settle(w);
  now += 2s;
  w.Redraw();
  host->Settle(w);
  const platform::AccessNode* tip = w.Find("text", platform::Role::Text);
  ASSERT_NE(tip, nullptr) << "the tooltip once the pointer came back";
  // The tooltip is a box of its own over the rows: the raised surface
  // inside its padding (the rows below are Milk).
  platform::Rect tipText = tip->Bounds;
  for (auto [source, png] : {std::pair{platform::ThemeSource::Light, "ui_grid_header_tip_light.png"},
                             std::pair{platform::ThemeSource::Dark, "ui_grid_header_tip_dark.png"}}) {
    auto shot = Shoot(*host, w, source, png);
    ASSERT_TRUE(shot) << shot.error().Message();
    const theme::Tokens& tk = source == platform::ThemeSource::Light ? theme::Light() : theme::Dark();
    float y = tipText.Y + tipText.H / 2;
    EXPECT_EQ(shot->At({tipText.X - 4, y}), tk.Raised) << png;
  }
  w.Inject(Event::Move(title.X, title.Y + 100));
  host->Settle(w);
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_fitted_light.png"));
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_fitted_dark.png"));

  // At 16 points the default widths grow by 16 / 12; the fitted one stays.
  theme::SetFontSizes(16, 0);
  w.Redraw();
  host->Settle(w);
  EXPECT_EQ(app.st.ColumnWidth(1), fitted);
  EXPECT_EQ(app.st.ColumnWidth(2), std::round(140 * 16 / 12.0f));
  EXPECT_EQ(app.st.ColumnWidth(0), std::round(96 * 16 / 12.0f)) << "a numeric column";
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Light, "ui_grid_16pt_light.png"));
  ASSERT_TRUE(Shoot(*host, w, platform::ThemeSource::Dark, "ui_grid_16pt_dark.png"));
  theme::SetFontSizes(12, 0);
}

// The second process of the large copy: reads the clipboard and writes it
// to the file named in BEXLUNE_CLIPBOARD_OUT (skipped otherwise).
TEST(GridClipboardReader, WritesTheClipboardToAFile) {
  const char* out = std::getenv("BEXLUNE_CLIPBOARD_OUT");
  if (!out) GTEST_SKIP() << "run by SelectAllCopyReadByAnotherProcess";
  auto h = Host::Create();
  ASSERT_TRUE(h) << h.error().Message();
  std::string text = platform::ClipboardText();
  std::ofstream(out, std::ios::binary) << text;
}

// 200,000 rows of 50 columns: about 150 MB of text, which the clipboard
// hands over in incremental transfers.
constexpr int kCopyRows = 200'000;

TEST_F(Display, SelectAllCopyReadByAnotherProcess) {
  testing::GeneratedRows rows;
  rows.rows = kCopyRows;
  rows.cols = 50;
  GridApp app;
  app.cols = testing::Columns(50);
  app.rows = &rows;
  auto win = host->Open(WindowOptions{.Id = "copy", .Title = "Copy", .Width = 800, .Height = 500}, std::ref(app));
  ASSERT_TRUE(win) << win.error().Message();
  Window& w = **win;
  host->Settle(w);
  Click(w, app.st.CellRect(0, 0).Center());
  host->Settle(w);
  // What the grid hands to the clipboard is kept to compare with.
  static std::string want;
  ClipboardWriter saved = WriteClipboard;
  WriteClipboard = [&saved](std::string_view text) {
    want = std::string(text);
    return saved(text);
  };
  w.Inject(Event::KeyPress(KeyChar('a'), Primary));
  w.Inject(Event::KeyPress(KeyChar('c'), Primary));
  host->Settle(w);
  WriteClipboard = saved;
  ASSERT_EQ(app.LastCopied(), kCopyRows * 50);
  EXPECT_EQ(want.substr(0, 40), "0\tname 0\t2026-12-17 10:02\tNULL\t4\tname 0\t");
  // The other process reads while this one serves the selection.
  bexlune::testing::TempDir dir;
  std::string file = dir.Path() + "/clip.txt";
  std::atomic<bool> done{false};
  bexlune::testing::CommandResult res;
  std::thread reader([&] {
    res = bexlune::testing::RunCommand({"/proc/self/exe", "--gtest_filter=GridClipboardReader.*"},
                                       {{"BEXLUNE_CLIPBOARD_OUT", file}});
    done = true;
  });
  while (!done) host->Turn(10ms);
  reader.join();
  ASSERT_EQ(res.exitCode, 0) << res.output;
  // Read whole at once: a character at a time, 150 MB took a minute in a
  // sanitizer's build.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string got(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(got.data(), std::streamsize(got.size()));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the copy arrived changed";
  want.clear();
  want.shrink_to_fit();
}

}  // namespace
}  // namespace bexlune::ui::grid
