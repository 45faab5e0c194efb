#pragma once
// The grid's painter state and the pieces of its logic that are tested on
// their own (geometry, text fitting, selection, pins, the editor).

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/grid/grid.h"
#include "ui/platform/controls.h"
#include "ui/platform/linebreak.h"
#include "ui/platform/paint.h"
#include "ui/platform/text.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::grid {

using platform::Color;
using platform::FontStyle;
using platform::Glyph;
using platform::Rect;
using platform::ShapedRun;
using platform::Vec2;

// A font of the grid with its metrics.
struct PaintFont {
  FontStyle style;
  float ascent = 0;
  float height = 0;  // ascent + descent
  // The baseline of a line of this font centred in a row of height h at y.
  float Baseline(float y, float h) const { return std::round(y + (h - height) / 2 + ascent); }
};

// A shaped run and its width (the largest x + advance of its glyphs).
struct Shaped {
  std::shared_ptr<const ShapedRun> run;
  // Where the text's characters (grapheme clusters) start; none for a text
  // of ASCII alone, where each byte is one.
  std::shared_ptr<const platform::TextBreaks> breaks;
  size_t count = 0;  // glyphs to draw (a prefix of the run)
  float width = 0;
  std::span<const Glyph> Glyphs() const {
    return run ? std::span<const Glyph>(run->Glyphs.data(), count) : std::span<const Glyph>();
  }
};
Shaped shapeText(const FontStyle& style, std::string_view text);

enum class CellKind : uint8_t { Text = 0, Null = 1, Empty = 2 };

// The cached shaping of one cell.
struct ShapedCell {
  bool ok = false;
  CellKind kind = CellKind::Text;
  bool key = false;
  std::string src;  // the text it was shaped from
  bool null = false;
  bool more = false;  // code points were dropped before shaping
  Shaped run;
  std::optional<Shaped> cut;  // pre-cut right-to-left run
  bool rtl = false;           // the value reads from the right
};

struct PaintRow {
  int row = 0;  // the row held + 1; 0 empty
  int num = 0;  // the row number whose glyphs numG hold
  Shaped numG;
  std::vector<ShapedCell> cells;
};

struct PaintAt {
  uint64_t stamp = 0;
  int row = -1;
  Rect r;
};

struct PaintHead {
  Shaped title;
  std::string tip;
};

struct PaintPress {
  bool on = false;
  int button = 0;
  bool follow = false;
  bool whole = false;
  int fromRow = 0, fromCol = 0;
  int row = -1, col = -1;
};

struct RowNumber {
  int n = 0;
  std::string text;
  std::string label;
};

// The inline editor.
struct CellEdit {
  bool on = false;
  int row = 0, col = 0;
  std::string draft;
  std::string initial;
  bool fresh = false;
  bool hadFocus = false;
  bool built = false;
  bool composing = false;
};

// What the editor's input reported this frame.
struct EditSignals {
  bool submitted = false;  // Enter
  bool escape = false;
  bool focused = false;  // the input has the keyboard focus now
};
// One frame of the open editor: updates it and returns the edit it
// commits, if any (closing it on Enter, Escape or a loss of focus).
std::optional<GridEdit> editStep(CellEdit& e, const EditSignals& s);
// The edit an editor commits when it closes (none when the text is unchanged).
std::optional<GridEdit> commitEdit(const CellEdit& e);

// The grid's menus as the framework's popup menu shows them. Each item's
// key is its place ("3", or "1.0" for the first item of the second item's
// submenu), so that a choice finds its item again.
std::vector<platform::MenuItem> menuView(std::span<const GridMenuItem> items);
// The item a key of menuView names; null when none.
const GridMenuItem* menuItemAt(std::span<const GridMenuItem> items, std::string_view key);

struct PaintGrid {
  bool setUp = false;
  // geometry and scroll
  Rect view;
  uint64_t stamp = 0;
  const theme::Tokens* tk = nullptr;
  Color hover, accent, onAcc;
  const GridRows* rows = nullptr;
  const GridEditable* ed = nullptr;
  const GridLinked* linked = nullptr;
  int n = 0;
  std::vector<GridColumn> cols;
  std::vector<float> widths, colX;
  float dataW = 0;
  float rowH = 24, padX = 7.5f;
  Color stripe;
  // fonts
  float cellSize = 0, uiSize = 0;
  const theme::Tokens* tkFor = nullptr;
  PaintFont cellF, keyF, nullF, numF, markF, headF, empF, nullTextF;
  Shaped ellipsis, headEll, null, empty, nullText, deflt, plus, minus;
  float digitW = 0;
  std::vector<PaintHead> heads;
  std::array<Shaped, 10> places;
  std::array<PaintRow, 256> cache;
  std::array<platform::PaintFn, 256> draw;
  std::array<int, 256> slot{};
  std::array<PaintAt, 256> at;
  platform::PaintFn headDraw, viewDraw, bodyDraw;
  int hoverRow = -1;
  bool cmdHeld = false;
  std::map<std::string, float> userW;
  int hotRow = -1, hotCol = -1;
  int headHover = -1, gripHot = -1;
  int menuHead = -1;
  std::optional<GridEdit> edited;
  int builtFrom = 0, builtTo = 0;
  float numW = 0;
  // selection and input
  int curCol = 0, anchorCol = 0;
  bool allCols = false;
  int rowAnchor = 0;
  bool focused = false;
  PaintPress press;
  int menuRow = -1, menuCol = -1;
  // pins
  std::map<std::string, bool> pinned;
  bool pinTouched = false;
  bool pinDirty = false;
  std::vector<int> pinIdx;
  std::vector<float> stick;
  float pinW = 0;
  // the editor and one-frame requests
  CellEdit edit;
  GridEdit pending;
  bool copy = false, detail = false;
  GridCopyKind copyAs = GridCopyKind::None;
  GridFollow follow;
  GridFilter filter;
  std::array<RowNumber, 256> nums;
  // the cells described to assistive technology: per built row its row
  // header and built cells, then each cell's changed mark (reused storage)
  std::vector<platform::AccessNode> access;
  size_t accessUsed = 0;                              // entries of `access` in this frame
  std::vector<std::pair<size_t, size_t>> accessRows;  // per built row: from, to in `access`
  // scratch space reused by every frame
  std::string scratch;
  std::array<Vec2, 12> pathPts;
  // the grid's geometry on screen as last laid out
  std::vector<Rect> headRects, gripRects;
  bool gripDrag = false;
  float gripStartW = 0, gripStartX = 0;
  bool thumbDrag = false;
  bool barPress = false;  // the press in progress began on a scroll bar
  int tipHush = -1;       // the header pressed last: no tooltip while the pointer stays on it
  int thumbAxis = -1;
  float thumbGrab = 0;
  std::vector<SortOrder> sortBefore;
  Rect editRect;  // the open editor as last laid out
  // the open context menu, with its items as they were when it opened
  platform::MenuState menu;
  std::vector<GridMenuItem> menuData;
  std::vector<platform::MenuItem> menuItems;
  int menuGen = 0;         // counts the menus opened (each a popup of its own)
  uint64_t menuFocus = 0;  // the open menu's element, which holds the focus
  // the frame's theme last seen and its copy with the grid's spacing unit
  const platform::Theme* themeSrc = nullptr;
  float compactRowH = 0;
  platform::Theme compact;
  platform::Frame* frame = nullptr;  // the frame being built and painted
  float monoAdv = 0;                 // the advance of every glyph of the cell face
};

// Geometry.
float rowHeight(float cellLineHeight);
float numberWidth(int n, float digitW, float padX);
float defaultWidth(const GridColumn& c);
// The grid font size the default and the caller's widths are given for;
// at other sizes they grow or shrink with the font.
inline constexpr float kBaseCellSize = 12;
// Every column's width: the user's, or the caller's or the default times
// `scale`, in whole pixels.
void columnWidths(const std::vector<GridColumn>& cols, const std::map<std::string, float>& userW,
                  std::vector<float>& widths, std::vector<float>& colX, float& dataW, float scale = 1);
// The page size of the view for PageUp / PageDown.
int pageRows(float viewH, float rowH);
// The scroll bars' breadth: the across bar takes this much off the bottom
// of the rows while the columns are wider than the view.
inline constexpr float kBarSize = 8;
// The height left to the rows: the view below the header, above the
// across bar when it shows.
double bodyHeight(const PaintGrid& p);
// The scroll bars' thumbs as the pointer finds them (the drawn bar lies in
// their first 6 pixels across): down along the right edge of the rows,
// across along the bottom of the view; none while everything fits.
std::optional<Rect> scrollThumb(const DataGridState& st, bool down);

// Text fitting.
struct Fit {
  size_t count = 0;  // glyphs kept
  bool cut = false;
  float width = 0;  // of the kept glyphs, plus the ellipsis when cut
};
// A cut never splits a character: with `breaks`, the kept glyphs end where
// a grapheme cluster of the shaped text starts.
Fit fitGlyphs(std::span<const Glyph> run, bool more, float width, float room, float ellW,
              const platform::TextBreaks* breaks = nullptr);
// The text's first characters (whole grapheme clusters), at most n code
// points of them.
std::string_view clustersUpTo(std::string_view text, const platform::TextBreaks* breaks, size_t n);
// The text itself and false when it has at most n code points, else its
// first n code points and true.
std::pair<std::string_view, bool> runesUpTo(std::string_view text, size_t n);
// The text holds right-to-left letters.
bool hasRTL(std::string_view text);
// The first letter with a direction is right-to-left (the paragraph reads
// from the right).
bool startsRTL(std::string_view text);
// Whether every code point of the text is one the cell face draws with its
// own advance (ASCII printable and Latin-1), so its width is count × advance.
bool monoSimple(std::string_view text);

// Pins.
void syncPins(PaintGrid& p);
void layoutPins(PaintGrid& p, float viewW);

// Selection helpers on the state.
void chooseCell(DataGridState& st, int r, int c);
bool inBlock(const PaintGrid& p, int c);
std::vector<int> chosenRows(const DataGridState& st, int row);
// The primary press at a cell (row >= 0; col -1 over the row numbers).
// Returns true when it followed a link.
bool primaryPress(DataGridState& st, int row, int col, platform::Mods mods, GridFollow* follow);
void dragTo(DataGridState& st, int row, int col);
void moveCursor(DataGridState& st, int dr, int dc, bool extend);
void revealColumn(DataGridState& st, int c, float viewW);
// The navigation keys: (rows, cols) for a key with exact modifiers (no
// Shift), or nullopt.
std::optional<std::pair<int, int>> navigation(platform::Key key, platform::Mods mods, int n, int page);

// Widths.
void resizeColumn(PaintGrid& p, int col, float w);
float cellWidth(PaintGrid& p, int r, int c);
void fitColumn(DataGridState& st, int col);

// Fonts and fixed runs, made when sizes or tokens change.
void makeFonts(PaintGrid& p, const theme::Tokens& tk, float uiSize);
// Per-frame preparation; returns whether the columns changed.
void paintSetup(DataGridState& st, const std::vector<GridColumn>& cols, const theme::Tokens& tk, float uiSize);
// The cache entry of a cell, shaped again when its value changed.
ShapedCell& cellShape(PaintGrid& p, PaintRow& slot, int c, CellView v, bool key, float w);
void paintRowAt(DataGridState& st, int k, platform::Painter& pt, Rect r);
void paintHeader(DataGridState& st, platform::Painter& pt, Rect r);
// The row and column at a point in window coordinates (from the last
// paint pass); row -1 when none, col -1 over the row numbers.
std::pair<int, int> cellAt(const DataGridState& st, Vec2 p);
const RowNumber& number(PaintGrid& p, int n);

}  // namespace bexlune::ui::grid
