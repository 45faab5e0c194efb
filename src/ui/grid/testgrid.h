#pragma once
// In-memory row sources and a headless frame driver for the grid's tests
// and benchmarks: frames are built, laid out and painted into a Dear ImGui
// draw list without a window or a GPU.


#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/grid/grid.h"
#include "ui/platform/headless.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::grid::testing {

// Rows held in memory; every capability can be switched off.
class MemRows : public GridRows, public GridEditable, public GridFilterable, public GridLinked {
 public:
  std::vector<std::vector<grid::Cell>> data;
  std::vector<RowState> states;
  std::set<std::pair<int, int>> changed, defaults, locked, links;
  std::set<int> linkCols;

  grid::CellView Cell(int row, int col) const override {
    const auto& c = data[size_t(row)][size_t(col)];
    return {c.Null, c.Text};
  }
  bool Changed(int row, int col) const override { return changed.contains({row, col}); }
  int Len() const override { return int(data.size()); }
  RowState State(int row) const override { return size_t(row) < states.size() ? states[size_t(row)] : RowState::Plain; }
  bool Default(int row, int col) const override { return defaults.contains({row, col}); }
  GridValue Value(int row, int col) const override { return {Cell(row, col), !locked.contains({row, col})}; }
  GridValue FilterCell(int row, int col) const override { return {Cell(row, col), true}; }
  bool LinkAt(int row, int col) const override { return links.contains({row, col}); }
  bool LinkColumn(int col) const override { return linkCols.contains(col); }
  std::vector<std::string> Links(int row, int col) const override {
    if (!links.contains({row, col})) return {};
    return {"orders", "users"};
  }
};

// Only the plain row source.
class PlainRows : public GridRows {
 public:
  std::vector<std::vector<grid::Cell>> data;
  grid::CellView Cell(int row, int col) const override {
    const auto& c = data[size_t(row)][size_t(col)];
    return {c.Null, c.Text};
  }
  bool Changed(int, int) const override { return false; }
  int Len() const override { return int(data.size()); }
  RowState State(int) const override { return RowState::Plain; }
};

// A large generated result: values computed from the row and column into a
// scratch buffer (valid until the next call, as the contract allows).
class GeneratedRows : public GridRows {
 public:
  int rows = 0, cols = 0;
  mutable std::string buf;
  grid::CellView Cell(int row, int col) const override {
    if (col % 7 == 3 && row % 11 == 0) return {true, {}};
    buf.clear();
    switch (col % 4) {
      case 0:
        buf = std::to_string(int64_t(row) * 31 + col);
        break;
      case 1:
        buf = "name ";
        buf += std::to_string(row);
        break;
      case 2:
        buf = "2026-12-17 10:";
        buf += char('0' + row % 6);
        buf += char('0' + col % 10);
        break;
      default:
        buf = "value of row ";
        buf += std::to_string(row);
        buf += " col ";
        buf += std::to_string(col);
        break;
    }
    return {false, buf};
  }
  bool Changed(int, int) const override { return false; }
  int Len() const override { return rows; }
  RowState State(int) const override { return RowState::Plain; }
};

inline std::vector<GridColumn> Columns(int n, bool firstKey = true) {
  std::vector<GridColumn> cols;
  for (int c = 0; c < n; c++) {
    GridColumn col;
    col.Name = c == 0 ? "id" : "col" + std::to_string(c);
    col.Type = c == 0 ? "integer" : "text";
    col.Key = firstKey && c == 0;
    col.Numeric = c == 0;
    cols.push_back(col);
  }
  return cols;
}

using platform::HeadlessImGui;
using platform::NoTextures;

// Drives frames of one grid in a window of the given size.
class Harness {
 public:
  explicit Harness(platform::Vec2 size = {800, 600}, bool dark = false)
      : size_(size), dark_(dark), imgui_(size.X, size.Y) {
    (void)theme::RegisterFonts();  // a font that does not load shows in the screenshots
    win.Clock = [this] { return now; };
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  DataGridState st;
  std::vector<GridColumn> cols;
  const GridRows* rows = nullptr;
  platform::WindowState win;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  DataGridResult last;
  bool redraw = false;
  platform::Cursor cursor = platform::Cursor::Arrow;
  // Runs before the grid in every frame (props, seeds).
  std::function<void(DataGridState&)> before;
  // Assistive technology reads the frames' records.
  bool assistive = false;

  // Shows these rows and columns and settles.
  void Show(const GridRows* r, std::vector<GridColumn> c) {
    rows = r;
    cols = std::move(c);
    Settle();
  }

  DataGridResult Frame(std::vector<platform::Event> events = {}) {
    imgui_.Begin();
    platform::Preferences prefs;
    prefs.Dark = dark_;
    prefs.Assistive = assistive;
    {
      platform::Frame f(win, events, size_, prefs);
      theme::Apply(f);
      if (before) before(st);
      last = DataGrid(f, st, cols, rows);
      platform::Element root = f.Column().Size(size_.X, size_.Y).Add(last.El.Grow());
      f.Finish(root);
      platform::Painter p(ImGui::GetWindowDrawList(), &textures_, f.LayerCount());
      platform::PaintFrame(f, p);
      redraw = f.WantsRedraw();
      cursor = f.PointerCursor();
      access = f.Accessibility();
    }
    imgui_.End();
    now += std::chrono::milliseconds(500);  // frames of a test are far apart: no double clicks by accident
    return last;
  }
  // Two frames: the events, then one to settle (layout and paint records).
  DataGridResult Settle(std::vector<platform::Event> events = {}) {
    auto r = Frame(std::move(events));
    Frame();
    return r;
  }
  platform::Vec2 Center(int row, int col) const { return st.CellRect(row, col).Center(); }
  // A click (press and release) at a point with modifiers, in one frame.
  DataGridResult Click(platform::Vec2 at, platform::Mods mods = platform::Mods::None, int button = 0) {
    platform::Event down = platform::Event::Down(at.X, at.Y, button, mods);
    platform::Event up = platform::Event::Up(at.X, at.Y, button);
    up.Mods = mods;
    return Frame({platform::Event::Move(at.X, at.Y), down, up});
  }
  DataGridResult Key(platform::Key k, platform::Mods m = platform::Mods::None) {
    return Frame({platform::Event::KeyPress(k, m)});
  }
  std::vector<platform::AccessNode> access;

 private:
  platform::Vec2 size_;
  bool dark_;
  HeadlessImGui imgui_;
  NoTextures textures_;
};

}  // namespace bexlune::ui::grid::testing
