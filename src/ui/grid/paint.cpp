// Painting the grid: fonts and fixed runs, column geometry, the per-row
// cache of shaped values, the rows, the row numbers and the header, and
// the column widths that depend on measuring.

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "ui/grid/internal.h"
#include "ui/kit/icons.h"
#include "ui/kit/tables.h"
#include "ui/platform/field.h"
#include "ui/platform/marks.h"
#include "ui/platform/textline.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::grid {

using platform::Painter;

// ---- geometry ----

float rowHeight(float cellLineHeight) { return std::max(24.0f, 8 + cellLineHeight); }

// Leaves room for one digit more than n has, with padX on both sides. The 0.999 before the floor
// rounds a fraction up: for n = 1000 with 6-pixel digits and padX 7.5 it is 5 × 6 + 15 = 45, and a
// sum of 45.2 would give 46. Zero counts as one digit.
float numberWidth(int n, float digitW, float padX) {
  int d = 1;
  for (int64_t v = n; v >= 10; v /= 10) d++;
  return std::floor(float(d + 1) * digitW + 2 * padX + 0.999f);
}

// A caller's width of zero or less means it gave none.
float defaultWidth(const GridColumn& c) {
  if (c.Width > 0) return c.Width;
  return c.Numeric ? 96 : 140;
}

void columnWidths(const std::vector<GridColumn>& cols, const std::map<std::string, float>& userW,
                  std::vector<float>& widths, std::vector<float>& colX, float& dataW, float scale) {
  widths.resize(cols.size());
  colX.resize(cols.size());
  dataW = 0;
  for (size_t c = 0; c < cols.size(); c++) {
    // A width set by the user is looked up by the column's id, so it follows the column when the
    // order changes, and it is taken as it is. Only the others are scaled: the default 140 at
    // scale 1.25 becomes 175.
    auto it = userW.find(cols[c].id());
    widths[c] = it != userW.end() ? it->second : std::round(defaultWidth(cols[c]) * scale);
    // colX is the sum of the widths before the column, without the row numbers or the scroll.
    // Widths 96 and 140 give colX 0 and 96 and dataW 236.
    colX[c] = dataW;
    dataW += widths[c];
  }
}

// ---- text ----

Shaped shapeText(const FontStyle& style, std::string_view text) {
  Shaped s;
  s.run = platform::ShapeLine(style, text);
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    s.breaks = platform::BreaksOf(text);
  }
  s.count = s.run->Glyphs.size();
  // The largest right edge is taken rather than the last glyph's, since the last glyph need not
  // lie furthest right.
  for (const Glyph& g : s.run->Glyphs) s.width = std::max(s.width, g.X + g.Advance);
  return s;
}

namespace {

PaintFont MakeFont(std::string family, float size, float weight, bool italic, std::string features) {
  PaintFont f;
  f.style.Family = std::move(family);
  f.style.Size = size;
  f.style.Weight = weight;
  f.style.Italic = italic;
  f.style.Features = std::move(features);
  // The metrics come from shaping a sample digit, so ascent and height belong to the font that was
  // really found for the style.
  auto run = platform::Shape(f.style, "0");
  f.ascent = run->Ascent;
  f.height = run->Ascent + run->Descent;
  return f;
}

// Ligatures and contextual forms are off so that each character keeps its own glyph and advance;
// cellWidth relies on this when it multiplies a count by monoAdv. Tabular digits line up in
// columns.
constexpr const char* kCellFeatures = "liga=0,calt=0,tnum";

}  // namespace

// The fonts come first because the fixed runs below are shaped with them. Sizes and token address
// are recorded at the end; paintSetup compares them to decide whether all this must be made again.
// Runs already shaped with the old fonts are not touched here, so the caller has to drop them.
void makeFonts(PaintGrid& p, const theme::Tokens& tk, float uiSize) {
  float cs = theme::CellFontSize;
  p.cellF = MakeFont(theme::kMonoFamily, cs, 400, false, kCellFeatures);
  p.keyF = MakeFont(theme::kMonoFamily, cs, 600, false, kCellFeatures);
  p.nullF = MakeFont(theme::kMonoFamily, 10.5f, 500, true, "");
  p.numF = MakeFont(theme::kInterfaceFamily, 10.5f, 400, false, "tnum");
  p.markF = MakeFont(theme::kInterfaceFamily, 13, 700, false, "");
  p.headF = MakeFont(theme::kInterfaceFamily, uiSize, 600, false, "");
  p.empF = MakeFont(theme::kInterfaceFamily, uiSize, 400, false, "");
  p.nullTextF = MakeFont(theme::kMonoFamily, cs, 400, true, kCellFeatures);
  p.ellipsis = shapeText(p.cellF.style, "\u2026");
  p.headEll = shapeText(p.headF.style, "\u2026");
  p.null = shapeText(p.nullF.style, "NULL");
  p.nullText = shapeText(p.nullTextF.style, "NULL");
  p.empty = shapeText(p.empF.style, "\u201c\u201d");
  p.deflt = shapeText(p.cellF.style, "DEFAULT");
  p.plus = shapeText(p.markF.style, "+");
  p.minus = shapeText(p.markF.style, "\u2212");
  p.digitW = shapeText(p.numF.style, "0").width;
  p.monoAdv = shapeText(p.cellF.style, "0").width;
  FontStyle small;
  small.Family = theme::kInterfaceFamily;
  small.Size = uiSize * 0.75f;
  // Index 0 stays empty so that a digit is its own index. The size factor must agree with the one
  // PaintTitle draws these digits with.
  for (int d = 1; d <= 9; d++) p.places[size_t(d)] = shapeText(small, std::string(1, char('0' + d)));
  p.cellSize = cs;
  p.uiSize = uiSize;
  p.tkFor = &tk;
}

const RowNumber& number(PaintGrid& p, int n) {
  RowNumber& s = p.nums[size_t(n) % 256];
  // An entry is shared by all numbers with the same remainder, such as 1 and 257, so the returned
  // reference holds only until the other one is asked for. The test for empty text is needed for
  // number 0, which a fresh entry would otherwise seem to hold already.
  if (s.n != n || s.text.empty()) {
    s.n = n;
    s.text = std::to_string(n);
    s.label = "Row " + s.text;
  }
  return s;
}

// Runs before the frame's painting. The first call ties the paint functions to the state; each
// call refreshes the row measures; the columns, titles and cached cells are rebuilt only when the
// fonts, tokens or columns differ from the last call.
void paintSetup(DataGridState& st, const std::vector<GridColumn>& cols, const theme::Tokens& tk, float uiSize) {
  PaintGrid& p = st.P();
  if (!p.setUp) {
    p.setUp = true;
    // The functions made here keep this pointer and are never made again, so the state must stay
    // at the same address for as long as they can be called. Each row function knows only its
    // place k; the row it paints is looked up in p.slot at paint time.
    DataGridState* s = &st;
    for (int k = 0; k < 256; k++) {
      p.draw[size_t(k)] = [s, k](Painter& pt, Rect r) { paintRowAt(*s, k, pt, r); };
    }
    p.headDraw = [s](Painter& pt, Rect r) { paintHeader(*s, pt, r); };
    // The rows move up as the list scrolls down.
    p.bodyDraw = [s](Painter& pt, Rect r) { pt.ScrollingBox(r, s->List.Y); };
    p.hoverRow = -1;
    p.menuHead = -1;
  }
  if (p.pinDirty) syncPins(p);
  p.rowH = rowHeight(theme::CellLineHeight);
  p.padX = p.rowH * 2.5f / 8;
  // The tokens are compared by address, not by content: changed values behind the same address do
  // not count as a change here.
  bool fonts = p.cellSize != theme::CellFontSize || p.uiSize != uiSize || p.tkFor != &tk;
  if (fonts) makeFonts(p, tk, uiSize);
  if (!fonts && cols == p.cols) return;
  p.cols = cols;
  // The caller's and default widths are meant for a cell font of 12, so at size 15 they are
  // multiplied by 1.25.
  columnWidths(p.cols, p.userW, p.widths, p.colX, p.dataW, p.cellSize / kBaseCellSize);
  p.heads.resize(p.cols.size());
  for (size_t c = 0; c < p.cols.size(); c++) {
    const GridColumn& col = p.cols[c];
    p.heads[c].title = shapeText(p.headF.style, OneLineText(col.Name).first);
    p.heads[c].tip = col.Type;
    if (col.Key) p.heads[c].tip = col.Type.empty() ? "key" : col.Type + " \u00b7 key";
  }
  syncPins(p);
  // Rows are stored plus one, so 0 matches no row and paintRowAt shapes every cell again. Without
  // this, glyphs of the old font or of another column would stay on screen.
  for (PaintRow& row : p.cache) row.row = 0;
}

// ---- cells ----

ShapedCell& cellShape(PaintGrid& p, PaintRow& slot, int c, CellView v, bool key, float w) {
  ShapedCell& e = slot.cells[size_t(c)];
  if (e.ok && e.null == v.Null && e.key == key && (v.Null || e.src == v.Text)) return e;
  e.ok = true;
  e.null = v.Null;
  e.key = key;
  e.more = false;
  e.cut.reset();
  e.rtl = false;
  e.run = Shaped{};
  if (v.Null) {
    e.kind = CellKind::Null;
    e.src.clear();
    return e;
  }
  // The value is kept as it came, before line breaks and hidden marks are replaced, because the
  // test at the top compares it with the raw value of the next frame.
  e.src.assign(v.Text);
  if (v.Text.empty()) {
    e.kind = CellKind::Empty;
    return e;
  }
  e.kind = CellKind::Text;
  const PaintFont& font = key ? p.keyF : p.cellF;
  float room = w - 2 * p.padX;
  // Bounds the shaping work for long values by supposing a quarter of the font size per code
  // point. A 140-pixel column with padX 7.5 and size 12 has 125 pixels of room: 125 / 3 gives 41,
  // plus 2 makes 43 code points. A column narrower than its padding still gets 2.
  size_t limit = size_t(std::max(0.0f, room / (font.style.Size / 4))) + 2;
  auto [head, more] = runesUpTo(v.Text, limit);
  if (more) {
    // Shaped up to a whole character only.
    size_t last = platform::PrevGrapheme(v.Text, head.size());
    // If the cluster that begins at `last` does not end where the head ends, the limit fell inside
    // it, and the head goes back to its start.
    if (platform::NextGrapheme(v.Text, last) != head.size()) head = head.substr(0, last);
  }
  e.more = more;
  p.scratch.clear();
  kit::AppendOneLine(head, p.scratch);
  if (platform::HasHiddenFormat(p.scratch)) p.scratch = platform::VisibleMarks(p.scratch);
  // The breaks in this run are offsets into p.scratch as it now stands, so the cut below has to
  // slice p.scratch and not the original value.
  e.run = shapeText(font.style, p.scratch);
  if ((e.run.width > room || more) && hasRTL(p.scratch)) {
    // Right-to-left text is cut by code points (its glyphs run backwards):
    // the longest prefix that fits before the ellipsis.
    // The cut ends between grapheme clusters.
    size_t lo = 0, hi = CountCodePoints(p.scratch);
    float fit = room - p.ellipsis.width;
    const platform::TextBreaks* br = e.run.breaks.get();
    while (lo < hi) {
      // Rounding the middle up is what ends the search: with lo = 4 and hi = 5 it tries 5, while
      // rounding down would try 4 for ever. When nothing fits, lo stays 0 and only the ellipsis is
      // drawn.
      size_t mid = (lo + hi + 1) / 2;
      if (shapeText(font.style, clustersUpTo(p.scratch, br, mid)).width <= fit) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    e.cut = shapeText(font.style, clustersUpTo(p.scratch, br, lo));
    e.rtl = startsRTL(p.scratch);
  }
  return e;
}

namespace {

// Where a text was put and how wide it came out, ellipsis included, so that PaintCell can draw a
// line through or under exactly that stretch.
struct Drawn {
  float x = 0, w = 0;
};

// Draws a shaped run fitted into the cell, cut with the ellipsis.
Drawn PaintText(PaintGrid& p, Painter& pt, const Shaped& run, bool more, const PaintFont& font, float x, float y,
                float w, bool numeric, Color ink) {
  Fit fit = fitGlyphs(run.Glyphs(), more, run.width, w - 2 * p.padX, p.ellipsis.width, run.breaks.get());
  // Numbers end at the right padding: in a 96-pixel cell at x = 0 with padX 7.5, a 40-pixel text
  // starts at 48.5.
  float left = numeric ? x + w - p.padX - fit.width : x + p.padX;
  float base = font.Baseline(y, p.rowH);
  pt.Glyphs({left, base}, run.Glyphs().subspan(0, fit.count), font.style, ink);
  // The fitted width already includes the ellipsis, so it starts one ellipsis width before the
  // end. It is drawn in the cell font whatever the text's font, since that is the font it was
  // shaped with.
  if (fit.cut) pt.Glyphs({left + fit.width - p.ellipsis.width, base}, p.ellipsis.Glyphs(), p.cellF.style, ink);
  return {left, fit.width};
}

// Draws a pre-cut run with the ellipsis after it in reading order: on its
// left when the value reads from the right.
Drawn PaintCut(PaintGrid& p, Painter& pt, const ShapedCell& e, const PaintFont& font, float x, float y, float w,
               bool numeric, Color ink) {
  const Shaped& run = *e.cut;
  // No fitting is done here: cellShape chose the prefix so that it and the ellipsis fill at most
  // the room.
  float width = run.width + p.ellipsis.width;
  float left = numeric ? x + w - p.padX - width : x + p.padX;
  float base = font.Baseline(y, p.rowH);
  float textX = e.rtl ? left + p.ellipsis.width : left;
  float ellX = e.rtl ? left : left + run.width;
  pt.Glyphs({textX, base}, run.Glyphs(), font.style, ink);
  pt.Glyphs({ellX, base}, p.ellipsis.Glyphs(), p.cellF.style, ink);
  return {left, width};
}

void ChangeMark(PaintGrid& p, Painter& pt, float right, float top, Color ink) {
  // A quarter disc of radius 7 on the top-right corner.
  auto& pts = p.pathPts;
  // The outline takes 10 of the 12 points in pathPts: the corner, the start of the arc and 8 steps
  // along a cubic curve. The control points lie 7 × 0.5523 = 3.8661 from the ends, the usual
  // approximation of a quarter circle. The loop starts at 1 because t = 0 is the second point.
  size_t k = 0;
  pts[k++] = {right, top};
  pts[k++] = {right, top + 7};
  const Vec2 a{right, top + 7}, c1{right - 3.8661f, top + 7}, c2{right - 7, top + 3.8661f}, b{right - 7, top};
  for (int i = 1; i <= 8; i++) {
    float t = float(i) / 8, u = 1 - t;
    pts[k++] = {u * u * u * a.X + 3 * u * u * t * c1.X + 3 * u * t * t * c2.X + t * t * t * b.X,
                u * u * u * a.Y + 3 * u * u * t * c1.Y + 3 * u * t * t * c2.Y + t * t * t * b.Y};
  }
  pt.FillConvex(std::span<const Vec2>(pts.data(), k), ink);
}

// Fills the background, then draws the value by its kind, then the change mark. The selection wins
// over the deleted colour, which wins over the new or changed one.
void PaintCell(DataGridState& st, Painter& pt, int r, int c, RowState s, PaintRow& slot, float x, float y, float w,
               Color rowBg) {
  PaintGrid& p = st.P();
  const theme::Tokens& tk = *p.tk;
  const GridColumn& col = p.cols[size_t(c)];
  bool block = st.Selection.Contains(r) && inBlock(p, c);
  Color ink = tk.Hide;
  Rect box{x, y, w, p.rowH};
  // A default in a new row is drawn without reading the cell, and returns before the selection is
  // considered, so it looks the same inside a selected block.
  if (p.ed && s == RowState::New && p.ed->Default(r, c)) {
    pt.FillRect(box, tk.ButterSoft);
    PaintText(p, pt, p.deflt, false, p.cellF, x, y, w, col.Numeric, tk.Muted);
    return;
  }
  bool changed = p.rows->Changed(r, c);
  if (block) {
    pt.FillRect(box, p.accent);
    ink = p.onAcc;
  } else if (s == RowState::Deleted) {
    pt.FillRect(box, platform::Over(platform::WithAlpha(tk.ButterSoft, 0.55f), tk.Milk));
  } else if (s == RowState::New || changed) {
    pt.FillRect(box, tk.ButterSoft);
  }
  (void)rowBg;
  CellView v = p.rows->Cell(r, c);
  ShapedCell& e = cellShape(p, slot, c, v, col.Key, w);
  const PaintFont& font = col.Key ? p.keyF : p.cellF;
  // A deleted row's values are muted and struck through, and leave before the change mark. Inside
  // a selected block they take the ordinary path below instead, so that the ink suits the accent.
  if (s == RowState::Deleted && !block) {
    Drawn d;
    if (e.kind == CellKind::Null) {
      d = PaintText(p, pt, p.nullText, false, p.nullTextF, x, y, w, col.Numeric, tk.Muted);
    } else if (e.kind == CellKind::Empty) {
      d = PaintText(p, pt, p.empty, false, p.empF, x, y, w, col.Numeric, tk.Muted);
    } else if (e.cut) {
      d = PaintCut(p, pt, e, font, x, y, w, col.Numeric, tk.Muted);
    } else {
      d = PaintText(p, pt, e.run, e.more, font, x, y, w, col.Numeric, tk.Muted);
    }
    float mid = std::floor(y + p.rowH / 2);
    pt.FillRect(Rect{d.x, mid, d.w, 1}, tk.ButterInk);
    return;
  }
  if (e.kind == CellKind::Null) {
    // The badge has 4 pixels on each side of the word; cellWidth adds the same 8 and must change
    // with it.
    float bw = p.null.width + 8, bh = p.nullF.height;
    float bx = col.Numeric ? x + w - p.padX - bw : x + p.padX;
    float by = std::round(y + (p.rowH - bh) / 2);
    Rect badge{std::round(bx), by, std::round(bw), std::round(bh)};
    pt.FillRect(badge, tk.Chrome, 3);
    pt.StrokeRect(badge, tk.Line, 3, 1);
    pt.Glyphs({badge.X + 4, p.nullF.Baseline(y, p.rowH)}, p.null.Glyphs(), p.nullF.style, tk.Muted);
  } else if (e.kind == CellKind::Empty) {
    PaintText(p, pt, p.empty, false, p.empF, x, y, w, col.Numeric, block ? ink : tk.Faint);
  } else {
    bool hot = r == p.hotRow && c == p.hotCol && !block;
    if (hot) ink = tk.Select;
    Drawn d = e.cut ? PaintCut(p, pt, e, font, x, y, w, col.Numeric, ink)
                    : PaintText(p, pt, e.run, e.more, font, x, y, w, col.Numeric, ink);
    if (hot) pt.FillRect(Rect{d.x, font.Baseline(y, p.rowH) + 1.5f, d.w, 1}, ink);
  }
  if (changed && s != RowState::Deleted && !block) ChangeMark(p, pt, x + w, y, tk.ButterInk);
}

void PaintColumn(DataGridState& st, Painter& pt, int r, int c, RowState s, PaintRow& slot, float x, float y,
                 Color rowBg) {
  PaintGrid& p = st.P();
  float w = p.widths[size_t(c)];
  PaintCell(st, pt, r, c, s, slot, x, y, w, rowBg);
  // The last pinned column gets a stronger edge once the grid is scrolled across. The 0.01 absorbs
  // rounding in the summed widths.
  bool endsBlock = st.List.X > 0 && p.stick[size_t(c)] >= 0 && p.stick[size_t(c)] + w >= p.pinW - 0.01f;
  pt.FillRect(Rect{x + w - 1, y, 1, p.rowH}, endsBlock ? p.tk->LineStrong : p.tk->Line);
  if (p.focused && r == st.Cursor && c == p.curCol) {
    bool block = st.Selection.Contains(r) && inBlock(p, c);
    // Four whole-pixel sides: crisp at any position.
    Color ink = block ? p.onAcc : p.accent;
    // The cursor's frame stops a pixel short on the right to leave the column line visible. The
    // upright sides start one pixel in, so each corner is filled once.
    float ow = w - 1;
    pt.FillRect(Rect{x, y, ow, 1}, ink);
    pt.FillRect(Rect{x, y + p.rowH - 1, ow, 1}, ink);
    pt.FillRect(Rect{x, y + 1, 1, p.rowH - 2}, ink);
    pt.FillRect(Rect{x + ow - 1, y + 1, 1, p.rowH - 2}, ink);
  }
}

}  // namespace

// Draws in layers: row background, scrolling columns, pinned columns, then the row number. The
// place k in the list and the cache entry r % 256 are separate indexes.
void paintRowAt(DataGridState& st, int k, Painter& pt, Rect rect) {
  PaintGrid& p = st.P();
  int r = p.slot[size_t(k)];
  if (!p.rows || r < 0 || r >= p.n || !p.tk) return;
  const theme::Tokens& tk = *p.tk;
  // cellAt and CellRect find rows through these records. The stamp tells rows painted in this pass
  // from records left by an earlier one.
  p.at[size_t(k)] = PaintAt{p.stamp, r, rect};
  Rect clip = pt.Clip();
  // u and t are the visible left and right edges. The row's rectangle moves with the scroll, so
  // rect.X lies left of u once the grid is scrolled across.
  float u = std::max(clip.X, rect.X), t = std::min(clip.Right(), rect.Right());
  float x = rect.X, y = rect.Y;
  bool selected = st.Selection.Contains(r);
  Color bg{};
  // A selected row gets neither hover nor stripe; its selected cells fill themselves in PaintCell.
  if (!selected) {
    if (r == p.hoverRow) {
      bg = p.hover;
    } else if (r % 2 == 1) {
      bg = p.stripe;
    }
  }
  if (bg.A > 0) pt.FillRect(Rect{u, y, t - u, p.rowH}, bg);
  PaintRow& slot = p.cache[size_t(r) % 256];
  // Rows 256 apart, such as 5 and 261, share an entry. Taking it over only marks the cells stale,
  // which lets their storage be reused.
  if (slot.row != r + 1) {
    slot.row = r + 1;
    slot.num = 0;
    slot.cells.resize(p.cols.size());
    for (ShapedCell& e : slot.cells) e.ok = false;
  }
  RowState s = p.rows->State(r);
  if (s != RowState::New && s != RowState::Deleted) s = RowState::Plain;
  // The stuck block's right edge where its columns are displaced: what
  // scrolls lies right of it (and right of the row numbers).
  float stuckRight = u + p.numW;
  for (int c : p.pinIdx) {
    if (c < 0 || c >= int(p.cols.size()) || p.stick[size_t(c)] < 0) continue;
    float natural = x + p.numW + p.colX[size_t(c)];
    // A pinned column sits at its natural place until that would pass its stop. With numW 40, colX
    // 200, stick 0 and a scroll of 250, natural is -10 and d is 40; at width 100 the stuck block
    // then ends at 140.
    float d = std::max(natural, u + p.numW + p.stick[size_t(c)]);
    if (d > natural) stuckRight = std::max(stuckRight, d + p.widths[size_t(c)]);
  }
  // Cells slide under the row numbers and the stuck columns only while the
  // row is scrolled across; then they are clipped to what lies right of
  // them (text is drawn after every fill, so covering it is not enough).
  bool under = u > x || stuckRight > u + p.numW;
  if (under) pt.PushClip(Rect{stuckRight, clip.Y, std::max(0.0f, t - stuckRight), clip.H});
  for (size_t c = 0; c < p.cols.size(); c++) {
    if (p.stick[c] >= 0) continue;
    float cx = x + p.numW + p.colX[c];
    if (cx + p.widths[c] <= stuckRight || cx >= t) continue;
    PaintColumn(st, pt, r, int(c), s, slot, cx, y, bg);
  }
  if (under) pt.PopClip();
  for (int c : p.pinIdx) {
    if (c < 0 || c >= int(p.cols.size()) || p.stick[size_t(c)] < 0) continue;
    float natural = x + p.numW + p.colX[size_t(c)];
    float d = std::max(natural, u + p.numW + p.stick[size_t(c)]);
    float w = p.widths[size_t(c)];
    if (d + w <= u || d >= t) continue;
    if (d > natural) {
      pt.FillRect(Rect{d, y, w, p.rowH}, tk.Milk);
      if (bg.A > 0) pt.FillRect(Rect{d, y, w, p.rowH}, bg);
    }
    PaintColumn(st, pt, r, c, s, slot, d, y, bg);
  }
  // The row number.
  bool whole = selected && p.allCols;
  Color ink = tk.Muted;
  Rect box{u, y, p.numW, p.rowH};
  if (whole) {
    pt.FillRect(box, p.accent);
    ink = p.onAcc;
  } else if (u > x) {
    pt.FillRect(box, tk.Milk);
    if (s == RowState::Plain && bg.A > 0) pt.FillRect(box, bg);
  } else if (s != RowState::Plain) {
    pt.FillRect(box, tk.Milk);
  }
  if (s != RowState::Plain) {
    const Shaped& mark = s == RowState::New ? p.plus : p.minus;
    pt.Glyphs({std::round(u + (p.numW - mark.width) / 2), p.markF.Baseline(y, p.rowH)}, mark.Glyphs(), p.markF.style,
              whole ? p.onAcc : tk.ButterInk);
  } else {
    // Row numbers start at 1, so 0 in slot.num always means the glyphs have yet to be shaped.
    if (slot.num != r + 1) {
      slot.num = r + 1;
      slot.numG = shapeText(p.numF.style, number(p, r + 1).text);
    }
    pt.Glyphs({std::round(u + (p.numW - slot.numG.width) / 2), p.numF.Baseline(y, p.rowH)}, slot.numG.Glyphs(),
              p.numF.style, ink);
  }
  pt.FillRect(Rect{u + p.numW - 1, y, 1, p.rowH}, tk.Line);
}

// ---- the header ----

namespace {

// Lays out title, place digit and sort arrow as one block, which is right-aligned for numeric
// columns. The title is fitted last, into what the others leave.
void PaintTitle(DataGridState& st, Painter& pt, int c, float x, float y) {
  PaintGrid& p = st.P();
  const theme::Tokens& tk = *p.tk;
  const GridColumn& col = p.cols[size_t(c)];
  float width = p.widths[size_t(c)];
  float cw = 2.5f * p.rowH / 8, g = p.rowH / 8;
  int place = -1;
  bool desc = false;
  for (size_t i = 0; i < st.SortBy.size(); i++) {
    if (st.SortBy[i].Column == col.id()) {
      place = int(i);
      desc = st.SortBy[i].Desc;
      break;
    }
  }
  // With a row height of 24 the arrow is 7.5 wide and the gap 3, so 10.5 is reserved. The digit is
  // added only when several columns sort, and only for the first nine places. fitColumn repeats
  // these sums.
  float cbox = place >= 0 ? cw + g : 0;
  float d = place >= 0 && st.SortBy.size() >= 2 && place < 9 ? g + p.places[size_t(place + 1)].width : 0;
  const Shaped& title = p.heads[size_t(c)].title;
  // A foreign key's mark keeps its room: a long title gives way to it.
  const bool linkCol = p.linked && p.linked->LinkColumn(c);
  const float mark = linkCol ? 17 : 0;
  Fit fit = fitGlyphs(title.Glyphs(), false, title.width, width - 2 * p.padX - cbox - d - mark, p.headEll.width,
                      title.breaks.get());
  float block = fit.width + d + cbox;
  float bx = col.Numeric ? x + width - p.padX - block : x + p.padX;
  float base = p.headF.Baseline(y, p.rowH);
  pt.Glyphs({bx, base}, title.Glyphs().subspan(0, fit.count), p.headF.style, tk.Muted);
  if (fit.cut) pt.Glyphs({bx + fit.width - p.headEll.width, base}, p.headEll.Glyphs(), p.headF.style, tk.Muted);
  float at = bx + fit.width;
  if (d > 0) {
    const Shaped& digit = p.places[size_t(place + 1)];
    FontStyle small = p.headF.style;
    small.Size = p.uiSize * 0.75f;
    small.Weight = 400;
    pt.Glyphs({at + g, base}, digit.Glyphs(), small, tk.Muted);
    at += d;
  }
  if (cbox > 0) {
    float ox = at + g, oy = y + (p.rowH - cw) / 2;
    auto& pts = p.pathPts;
    // y grows downwards, so the middle point at 0.7 makes the arrow point down for a descending
    // order.
    if (desc) {
      pts[0] = {ox + 0.1f * cw, oy + 0.3f * cw};
      pts[1] = {ox + 0.5f * cw, oy + 0.7f * cw};
      pts[2] = {ox + 0.9f * cw, oy + 0.3f * cw};
    } else {
      pts[0] = {ox + 0.1f * cw, oy + 0.7f * cw};
      pts[1] = {ox + 0.5f * cw, oy + 0.3f * cw};
      pts[2] = {ox + 0.9f * cw, oy + 0.7f * cw};
    }
    pt.Polyline(std::span<const Vec2>(pts.data(), 3), tk.Muted, 1.5f);
  }
  if (linkCol) {
    // The link icon: 5 pixels after the title block (17 before it when
    // right-aligned), only inside the column's padding.
    float ix = col.Numeric ? bx - 17 : bx + block + 5;
    if (ix >= x + p.padX - 0.5f && ix + 12 <= x + width - p.padX + 0.5f) {
      static const auto link = kit::SVG("link");
      if (link) {
        float iy = std::round(y + (p.rowH - 12) / 2), scale = 12.0f / 16;
        Color ink = p.cmdHeld ? tk.Select : tk.Muted;
        pt.Icon(*link, Vec2{ix, iy}, scale, 1.5f * scale, ink);
      }
    }
  }
}

void HeadCell(DataGridState& st, Painter& pt, int c, float x, float y) {
  PaintGrid& p = st.P();
  float w = p.widths[size_t(c)];
  if (c == p.headHover) pt.FillRect(Rect{x, y, w, p.rowH}, p.hover);
  PaintTitle(st, pt, c, x, y);
  if (c == p.gripHot) pt.FillRect(Rect{x + w - 1, y + p.rowH / 4, 1, p.rowH / 2}, p.accent);
}

}  // namespace

void paintHeader(DataGridState& st, Painter& pt, Rect r) {
  PaintGrid& p = st.P();
  if (!p.tk) return;
  const theme::Tokens& tk = *p.tk;
  Rect clip = pt.Clip();
  float u = std::max(clip.X, r.X), t = std::min(clip.Right(), r.Right());
  pt.FillRect(Rect{u, r.Y, t - u, r.H}, tk.Milk);
  // Column positions come from the view and the scroll, not from the header's rectangle. They and
  // the pinned positions below must follow the same formulas as paintRowAt, or titles would drift
  // from their cells.
  float x0 = p.view.X - st.List.X + p.numW;
  float stuckRight = u + p.numW;
  for (int c : p.pinIdx) {
    if (c < 0 || c >= int(p.cols.size()) || p.stick[size_t(c)] < 0) continue;
    float natural = x0 + p.colX[size_t(c)];
    float d = std::max(natural, u + p.numW + p.stick[size_t(c)]);
    if (d > natural) stuckRight = std::max(stuckRight, d + p.widths[size_t(c)]);
  }
  pt.PushClip(Rect{stuckRight, clip.Y, std::max(0.0f, t - stuckRight), clip.H});
  for (size_t c = 0; c < p.cols.size(); c++) {
    if (p.stick[c] >= 0) continue;
    float x = x0 + p.colX[c];
    if (x + p.widths[c] <= stuckRight || x >= t) continue;
    HeadCell(st, pt, int(c), x, r.Y);
  }
  pt.PopClip();
  for (int c : p.pinIdx) {
    if (c < 0 || c >= int(p.cols.size()) || p.stick[size_t(c)] < 0) continue;
    float natural = x0 + p.colX[size_t(c)];
    float d = std::max(natural, u + p.numW + p.stick[size_t(c)]);
    float w = p.widths[size_t(c)];
    if (d + w <= u || d >= t) continue;
    pt.FillRect(Rect{d, r.Y, w, p.rowH}, tk.Milk);
    HeadCell(st, pt, c, d, r.Y);
    if (st.List.X > 0 && p.stick[size_t(c)] + w >= p.pinW - 0.01f) {
      pt.FillRect(Rect{d + w - 1, r.Y, 1, r.H - 1}, tk.LineStrong);
    }
  }
  // Painted after the columns, so the corner above the row numbers covers anything beneath it. The
  // bottom line comes last and runs over all of them.
  pt.FillRect(Rect{u, r.Y, p.numW, r.H}, tk.Milk);
  if (st.List.X > 0) pt.FillRect(Rect{u + p.numW - 1, r.Y, 1, r.H - 1}, tk.Line);
  pt.FillRect(Rect{u, r.Y + r.H - 1, t - u, 1}, tk.Line);
}

// ---- hit testing ----

std::pair<int, int> cellAt(const DataGridState& st, Vec2 pt) {
  const PaintGrid& p = st.P();
  int row = -1;
  for (const PaintAt& a : p.at) {
    if (a.stamp == p.stamp && a.row >= 0 && a.row < p.n && pt.Y >= a.r.Y && pt.Y < a.r.Y + a.r.H) {
      row = a.row;
      break;
    }
  }
  if (row < 0) return {-1, -1};
  float x = pt.X - p.view.X;
  if (x < p.numW) return {row, -1};
  float sx = st.List.X;
  // Pinned columns are tried first because they lie over the scrolling ones.
  for (int c : p.pinIdx) {
    if (c < 0 || c >= int(p.cols.size()) || p.stick[size_t(c)] < 0) continue;
    float d = std::max(p.numW - sx + p.colX[size_t(c)], p.numW + p.stick[size_t(c)]);
    if (x >= d && x < d + p.widths[size_t(c)]) return {row, c};
  }
  for (size_t c = 0; c < p.cols.size(); c++) {
    // The point is turned into column coordinates: x = 150 with a scroll of 100 and numW 40 gives
    // 210, which falls in the second of the widths 96 and 140. A point right of all columns counts
    // as the last one.
    if (p.colX[c] + p.widths[c] > x + sx - p.numW) return {row, int(c)};
  }
  return {row, p.cols.empty() ? -1 : int(p.cols.size()) - 1};
}

std::pair<int, int> DataGridState::CellAtPoint(Vec2 pt) const { return cellAt(*this, pt); }

// Gives the window rectangle of a cell, or of the row number for a negative col. It is empty when
// the row was not painted in the last pass or the column does not exist.
Rect DataGridState::CellRect(int row, int col) const {
  const PaintGrid& p = *p_;
  for (const PaintAt& a : p.at) {
    if (a.stamp != p.stamp || a.row != row) continue;
    if (col < 0) return Rect{p.view.X, a.r.Y, p.numW, a.r.H};
    if (col >= int(p.cols.size())) return {};
    float natural = a.r.X + p.numW + p.colX[size_t(col)];
    float x = natural;
    if (p.stick[size_t(col)] >= 0) x = std::max(natural, p.view.X + p.numW + p.stick[size_t(col)]);
    return Rect{x, a.r.Y, p.widths[size_t(col)], a.r.H};
  }
  return {};
}

// ---- widths ----

void resizeColumn(PaintGrid& p, int col, float w) {
  if (col < 0 || col >= int(p.cols.size())) return;
  // The floor of 48 applies before the comparison, so dragging a column already at 48 further in
  // records nothing and keeps the cache.
  w = std::max(48.0f, w);
  if (w == p.widths[size_t(col)]) return;
  p.userW[p.cols[size_t(col)].id()] = w;
  columnWidths(p.cols, p.userW, p.widths, p.colX, p.dataW, p.cellSize / kBaseCellSize);
  // The shaping limit and the right-to-left cut were worked out for the old width, so the cached
  // cells have to go.
  for (PaintRow& row : p.cache) row.row = 0;
}

// Measures the content without padding, taking the cases in PaintCell's order: default, NULL
// badge, empty marks, text.
float cellWidth(PaintGrid& p, int r, int c) {
  const GridColumn& col = p.cols[size_t(c)];
  if (p.ed && p.rows->State(r) == RowState::New && p.ed->Default(r, c)) return p.deflt.width;
  CellView v = p.rows->Cell(r, c);
  if (v.Null) return p.null.width + 8;
  if (v.Text.empty()) return p.empty.width;
  const PaintRow& slot = p.cache[size_t(r) % 256];
  // A cached run is used only if it holds the whole value: with `more` or a cut its width would
  // depend on the present column width.
  if (slot.row == r + 1 && size_t(c) < slot.cells.size()) {
    const ShapedCell& e = slot.cells[size_t(c)];
    if (e.ok && !e.null && e.key == col.Key && !e.more && !e.cut && e.src == v.Text) return e.run.width;
  }
  // Longer values are measured by their first 400 code points, which bounds the cost and the width
  // they can ask for.
  auto [head, more] = runesUpTo(v.Text, 400);
  p.scratch.clear();
  kit::AppendOneLine(head, p.scratch);
  const PaintFont& font = col.Key ? p.keyF : p.cellF;
  // The cell face is monospaced: text it draws with its own glyphs is as
  // wide as its code points times the advance, without shaping.
  if (monoSimple(p.scratch)) return float(CountCodePoints(p.scratch)) * p.monoAdv;
  return shapeText(font.style, p.scratch).width;
}

// Asks for the width of this column in every row, not just the visible ones, so the time grows
// with the row count.
void fitColumn(DataGridState& st, int col) {
  PaintGrid& p = st.P();
  if (col < 0 || col >= int(p.cols.size())) return;
  float w = p.heads[size_t(col)].title.width;
  int place = -1;
  for (size_t i = 0; i < st.SortBy.size(); i++) {
    if (st.SortBy[i].Column == p.cols[size_t(col)].id()) place = int(i);
  }
  if (place >= 0) {
    // The arrow and its gap as PaintTitle reserves them: 2.5 + 1 eighths of the row height, 10.5
    // at 24.
    w += 3.5f * p.rowH / 8;
    if (st.SortBy.size() >= 2 && place < 9) w += p.rowH / 8 + p.places[size_t(place + 1)].width;
  }
  if (p.linked && p.linked->LinkColumn(col)) w += 17;
  int n = p.rows ? p.rows->Len() : 0;
  for (int r = 0; r < n; r++) w = std::max(w, cellWidth(p, r, col));
  // Padding is added and the sum rounded up, as 95.2 becomes 96, so the widest value is not cut.
  // The result is stored as the user's width, at least 48.
  resizeColumn(p, col, std::floor(w + 2 * p.padX + 0.999f));
}

}  // namespace bexlune::ui::grid
