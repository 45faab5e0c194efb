// Drawing a parsed Markdown document: prose, lists, quotes, code cards and
// tables, with what lies far from the window left out.

#include "ui/kit/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/platform/linebreak.h"
#include "ui/platform/paint.h"

namespace bexlune::ui::kit {

using platform::FontStyle;
using platform::Span;

bool WebLink(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
  };
  std::string u = lower(url.substr(0, 8));
  bool scheme = u.starts_with("https://") || u.starts_with("http://");
  if (!scheme) return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F || c == ' ') return false;  // never hand control characters on
  }
  size_t hostAt = url.find("//") + 2;
  return hostAt < url.size() && url[hostAt] != '/';
}

// ---- drawing ----

namespace {

// What the drawing of one document needs at every level.
struct drawing {
  Frame& f;
  const MarkdownOptions& o;
  const MdDocument& doc;
  const MarkdownTheme& th;
  float unit;  // one spacing unit in pixels
  float avail;  // the document's width in the last frame (0 before it)
  int fence = 0;
  int list = 0;  // nesting of lists
  int depth = 0;  // nesting of lists and quotes
  bool cull = false;           // blocks far out of the window may be left empty
  float ahead = 2;             // how many windows below the window are near
  float top = NAN;             // where the element being drawn starts, when known
  std::vector<Element> empty;  // the space left for those that were
  // The heights of the children of each column of blocks, rows or pieces
  // (by its scope) as the last frame laid them out, and as this one does.
  const std::unordered_map<uint64_t, std::vector<float>>* heightsWere = nullptr;
  std::unordered_map<uint64_t, std::vector<float>> heights;

  FontStyle body() const {
    FontStyle s;
    s.Family = th.BodyFamily;
    s.Size = th.BodySize;
    s.LineHeight = std::round(th.BodySize * th.BodyLineHeight);
    return s;
  }
  FontStyle code() const {
    FontStyle s;
    s.Family = th.CodeFamily;
    s.Size = std::round(th.BodySize * th.CodeSize * 2) / 2;
    s.Features = "liga=0,calt=0";
    s.LineHeight = std::round(s.Size * th.CodeLineHeight);
    return s;
  }
};

std::vector<Span> spansOf(const drawing& d, const std::vector<MdInline>& in) {
  std::vector<Span> out;
  out.reserve(in.size());
  for (const auto& i : in) {
    Span s;
    s.Text = i.Text;
    if (i.Style & MdEm) s.Italic = true;
    if (i.Style & MdStrong) {
      s.Weight = d.th.StrongWeight;
      s.Color = d.th.Strong;
    }
    if (i.Style & MdCode) {
      s.Family = d.th.CodeFamily;
      s.Features = "liga=0,calt=0";
      s.Color = d.th.InlineCode;
    }
    if (i.Style & MdStrike) s.Color = d.th.Muted;
    if (i.Style & MdLink) {
      s.Color = d.th.Link;
      s.Weight = d.th.LinkWeight;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The span under a point of a selectable text's last layout, or -1.
int spanAt(const platform::TextSelection& sel, platform::Vec2 p) {
  if (!sel.Layout || sel.Layout->LineHeight <= 0) return -1;
  float y = p.Y - sel.Origin.Y;
  if (y < 0) return -1;
  size_t li = size_t(y / sel.Layout->LineHeight);
  if (li >= sel.Layout->Lines.size()) return -1;
  for (const auto& g : sel.Layout->Lines[li].Glyphs) {
    float x = p.X - sel.Origin.X;
    if (x >= g.X && x < g.X + g.Advance) return g.Span;
  }
  return -1;
}

// Rich text of inlines: selectable, links opened on a click, code spans
// on a soft box.
Element richText(drawing& d, const std::vector<MdInline>& in, const FontStyle& font) {
  Frame& f = d.f;
  Element t = f.Rich(spansOf(d, in)).Font(font).Wrap().Selectable();
  bool links = false, code = false;
  for (const auto& i : in) {
    links |= (i.Style & MdLink) != 0;
    code |= (i.Style & MdCode) != 0;
  }
  if (!links && !code) return t;
  auto* sel = &t.State<platform::TextSelection>("textsel");
  if (links) {
    auto linkAt = [&](platform::Vec2 p) -> int {
      int s = spanAt(*sel, p);
      return s >= 0 && size_t(s) < in.size() && (in[size_t(s)].Style & MdLink) ? in[size_t(s)].Link : -1;
    };
    if (t.Hovered() && linkAt(f.Pointer()) >= 0) t.PointerCursor(platform::Cursor::Hand);
    if (t.Clicked() && sel->Anchor == sel->Caret) {
      int l = linkAt(f.Pointer());
      if (l >= 0 && size_t(l) < d.doc.Links.size() && WebLink(d.doc.Links[size_t(l)])) {
        const std::string& url = d.doc.Links[size_t(l)];
        if (d.o.Open) {
          d.o.Open(url);
        } else if (OpenLink) {
          OpenLink(url);
        }
      }
    }
  }
  if (code) {
    std::vector<bool> isCode;
    for (const auto& i : in) isCode.push_back((i.Style & MdCode) != 0);
    Color bg = d.th.InlineCodeBackground;
    float size = font.Size;
    t.Paint([sel, isCode = std::move(isCode), bg, size](platform::Painter& p, platform::Rect) {
      if (!sel->Layout) return;
      const auto& L = *sel->Layout;
      float h = std::min(L.LineHeight, std::round(size * 1.3f));
      // Only the lines in sight: a long paragraph may hold thousands.
      platform::Rect clip = p.Clip();
      size_t from = 0, to = L.Lines.size();
      if (L.LineHeight > 0) {
        float first = std::floor((clip.Y - sel->Origin.Y) / L.LineHeight) - 1;
        float last = std::ceil((clip.Bottom() - sel->Origin.Y) / L.LineHeight) + 1;
        from = size_t(std::clamp(first, 0.0f, float(to)));
        to = size_t(std::clamp(last, float(from), float(to)));
      }
      for (size_t li = from; li < to; li++) {
        float top = sel->Origin.Y + float(li) * L.LineHeight + (L.LineHeight - h) / 2;
        const auto& gs = L.Lines[li].Glyphs;
        size_t k = 0;
        while (k < gs.size()) {
          if (gs[k].Span >= isCode.size() || !isCode[gs[k].Span]) {
            k++;
            continue;
          }
          size_t z = k;
          while (z + 1 < gs.size() && gs[z + 1].Span == gs[k].Span) z++;
          float x0 = gs[k].X, x1 = gs[z].X + gs[z].Advance;
          p.FillRect({sel->Origin.X + x0 - 3, top, x1 - x0 + 6, h}, bg, 4);
          k = z + 1;
        }
      }
    });
  }
  return t;
}

Element gap(Frame& f, float h) { return f.Column().Height(h).Shrink(0); }

// A paragraph longer than this is drawn as pieces of about this many
// bytes, each cut after a blank (or, in text without one, where a line may
// break, or between two grapheme clusters), so that only the pieces near
// the window are laid out.
constexpr size_t kPiece = 4096;

struct cutAt {
  size_t in = 0, at = 0;  // an inline and a byte in its text
};

// Where the pieces of a run of inlines start.
std::vector<cutAt> pieces(const std::vector<MdInline>& in) {
  std::vector<cutAt> cuts{{0, 0}};
  size_t run = 0;  // bytes since the last cut
  for (size_t i = 0; i < in.size(); i++) {
    const std::string& t = in[i].Text;
    size_t at = 0;
    while (t.size() - at + run > kPiece) {
      size_t want = at + (run < kPiece ? kPiece - run : 0);
      size_t cut = t.find(' ', want);
      if (cut != std::string::npos && cut - want < kPiece) {
        cut++;
      } else {
        // No blank near (Chinese, a long URL): where a line may break,
        // else between two grapheme clusters. The text is read from a
        // little before the wanted place (to know the cluster it falls
        // in) and only as far as a piece.
        size_t back = std::min<size_t>(want - at, 64);
        std::string_view ahead = std::string_view(t).substr(want - back, kPiece + back);
        auto breaks = platform::BreaksOf(ahead);
        size_t k = back + 1;
        while (k < ahead.size() && !(breaks->Flags[k] & platform::kBreakBefore)) k++;
        if (k >= ahead.size()) {
          k = back + 1;
          while (k < ahead.size() && !(breaks->Flags[k] & platform::kClusterBefore)) k++;
        }
        cut = want - back + k;
      }
      if (cut >= t.size()) break;
      cuts.push_back({i, cut});
      at = cut;
      run = 0;
    }
    run += t.size() - at;
  }
  return cuts;
}

// The inlines from one cut to the next (or to the end).
std::vector<MdInline> piece(const std::vector<MdInline>& in, cutAt from, std::optional<cutAt> to) {
  std::vector<MdInline> out;
  cutAt end = to.value_or(cutAt{in.size(), 0});
  for (size_t i = from.in; i < in.size() && (i < end.in || (i == end.in && end.at > 0)); i++) {
    size_t a = i == from.in ? from.at : 0;
    size_t z = i == end.in ? end.at : in[i].Text.size();
    out.push_back({in[i].Text.substr(a, z - a), in[i].Style, in[i].Link});
  }
  return out;
}

// The children of a column (blocks, list items, table rows, pieces of a
// paragraph) that lay more than a window's height above or below the window
// in the last frame are left out, a run of them as one empty space of their
// height, so that a long reply costs what is near the window. Each child is
// drawn in a scope of its own, so that what is left out does not move the
// identity of the elements after it. A child left out keeps the height it
// was last drawn at until it is drawn again (a streamed reply grows where
// the user reads, near the window).
class runs {
 public:
  runs(drawing& d, Element& into, size_t n, std::function<float(size_t)> estimate) : estimate_(std::move(estimate)) {
    uint64_t key = into.Id();
    if (d.heightsWere) {
      if (auto it = d.heightsWere->find(key); it != d.heightsWere->end()) was_ = &it->second;
    }
    now_ = &d.heights[key];
    now_->assign(n, 0);
    // Where the column starts: where the column around it put it in this
    // frame, or else where it lay in the last.
    platform::Rect r = into.LastRect();
    bool placed = !std::isnan(d.top);
    y_ = placed ? d.top : r.Y;
    valid_ = d.cull && (placed || r.H > 0);
    window_ = d.f.Size().Y;
    ahead_ = d.ahead;
  }
  // Child i's height in the last frame, or as estimated from its text when
  // it has not been laid out. Heights are kept negative for the children
  // left out: their elements' rects are older.
  float Known(size_t i) const {
    float h = was_ && i < was_->size() ? std::fabs((*was_)[i]) : 0;
    return h > 0 || !valid_ ? h : estimate_(i);
  }
  // Where child i, `before` below the one before it, starts (NaN: not known).
  float Top(float before) const { return valid_ ? y_ + before : NAN; }
  // Whether child i, `before` below the one before it, lies far out.
  bool Far(size_t i, float before) const {
    float h = Known(i), top = y_ + before;
    return valid_ && h > 0 && (top + h < -window_ || top > ahead_ * window_);
  }
  void Skip(size_t i, float before) {
    y_ += before + Known(i);
    (*now_)[i] = -Known(i);
  }
  // Child i, `before` below the one before it, was drawn as e (none: it
  // takes no room).
  void Drawn(size_t i, float before, std::optional<Element> e) {
    if (!e) return;
    platform::Rect r = e->LastRect();
    if (was_ && i < was_->size() && (*was_)[i] > 0 && r.H > 0) {
      (*now_)[i] = r.H;  // laid out in the last frame
      y_ = r.Bottom();
    } else if (Known(i) > 0) {
      (*now_)[i] = Known(i);  // left out in the last frame: it lies below the one before
      y_ += before + Known(i);
    } else {
      (*now_)[i] = r.H;
      valid_ = false;  // new: where those after it lie is not known
    }
  }

 private:
  std::function<float(size_t)> estimate_;
  const std::vector<float>* was_ = nullptr;
  std::vector<float>* now_ = nullptr;
  float y_ = 0, window_ = 0, ahead_ = 2;
  bool valid_ = false;
};

// Draws n children into a column. before(i, run): the space above child i
// (from the child before it when `run`, else from the last one drawn);
// estimate(i): child i's height before it is laid out; keep(i): the child
// must be drawn; draw(i): draws and adds child i and gives the element that
// measures it (none when it takes no room); space(i, j, h): adds the empty
// space of children i to j, h high.
template <typename Before, typename Keep, typename Draw, typename Space>
void drawRuns(drawing& d, Element& into, size_t n, Before before, std::function<float(size_t)> estimate, Keep keep,
              Draw draw, Space space) {
  runs rs(d, into, n, std::move(estimate));
  for (size_t i = 0; i < n;) {
    auto scope = d.f.Scope(uint64_t(i));
    if (!keep(i) && rs.Far(i, before(i, false))) {
      rs.Skip(i, before(i, false));
      float h = rs.Known(i);
      size_t j = i;
      while (j + 1 < n && !keep(j + 1) && rs.Far(j + 1, before(j + 1, true))) {
        float b = before(j + 1, true);
        rs.Skip(j + 1, b);
        h += b + rs.Known(j + 1);
        j++;
      }
      Element gap = d.f.Column().Height(h).Shrink(0);
      d.empty.push_back(gap);
      space(i, j, gap);
      i = j + 1;
      continue;
    }
    float b = before(i, false);
    float top = std::exchange(d.top, rs.Top(b));
    std::optional<Element> e = draw(i);
    d.top = top;
    rs.Drawn(i, b, e);
    i++;
  }
}

// The fenced code blocks in a block, and whether a code view takes any.
std::pair<int, bool> fencesIn(const drawing& d, const MdBlock& top) {
  int n = 0;
  bool viewed = false;
  for (std::vector<const MdBlock*> todo{&top}; !todo.empty();) {
    const MdBlock* b = todo.back();
    todo.pop_back();
    if (b->Kind == MdKind::Code && b->Fenced) {
      n++;
      auto it = d.o.CodeViews.find(b->Lang);
      viewed |= it != d.o.CodeViews.end() && it->second;
    }
    if (b->Kind == MdKind::List || b->Kind == MdKind::Item || b->Kind == MdKind::Quote) {
      for (const auto& c : b->Children) todo.push_back(&c);
    }
  }
  return {n, viewed};
}

// A block's height guessed from its text at the document's width, for a
// block not laid out yet: lines of about half the body size a character.
float estimate(const drawing& d, const MdBlock& top) {
  float lh = std::round(d.th.BodySize * d.th.BodyLineHeight);
  float width = d.avail > 0 ? d.avail : d.f.Size().X;
  float perLine = std::max(8.0f, width / (0.5f * d.th.BodySize));
  float h = 0;
  for (std::vector<const MdBlock*> todo{&top}; !todo.empty();) {
    const MdBlock* b = todo.back();
    todo.pop_back();
    switch (b->Kind) {
      case MdKind::Paragraph:
      case MdKind::Heading: {
        size_t bytes = 0;
        for (const auto& in : b->Inlines) bytes += in.Text.size();
        h += std::ceil(float(bytes) / perLine) * lh + d.unit;
        break;
      }
      case MdKind::Code:
        h += float(std::count(b->Code.begin(), b->Code.end(), '\n') + 1) * lh + 2 * d.th.BodySize;
        break;
      case MdKind::Row:
        h += lh + 2 * std::round(d.th.CellPaddingY * d.th.BodySize) + 1;
        break;
      case MdKind::Pending:
        h += std::ceil(float(b->Unparsed) / perLine) * lh;
        break;
      default:
        h += d.unit;
        for (const auto& c : b->Children) todo.push_back(&c);
        break;
    }
  }
  return std::max(1.0f, h);
}

void blocks(drawing& d, Element& into, const std::vector<MdBlock>& bs, float spacing);

Element codeCard(drawing& d, const MdBlock& b) {
  Frame& f = d.f;
  const auto& th = d.th;
  FontStyle cs = d.code();
  std::vector<Span> spans;
  if (th.Highlight) spans = th.Highlight(b.Lang, b.Code);
  if (spans.empty()) spans.push_back({.Text = b.Code.empty() ? " " : b.Code});
  float pad = std::round(th.CodePadding * th.BodySize);
  Element text = f.Rich(std::move(spans)).Font(cs).TextColor(th.CodeText).Selectable();
  if (d.o.WrapCode) text.Wrap();
  Element card = f.Column().Background(th.CodeBackground).Border(1, th.CodeBorder).Radius(th.CodeRadius).Clip()
                     .Shrink(0).Padding(pad * 0.75f, pad).SetRole(platform::Role::Group).Label("Code");
  if (d.o.WrapCode) {
    card.Add(text);
  } else {
    Element sc = f.ScrollY("code-" + std::to_string(d.fence));
    sc.Add(text);
    card.Add(sc);
  }
  return card;
}

Element list(drawing& d, const MdBlock& b) {
  Frame& f = d.f;
  const auto& th = d.th;
  FontStyle font = d.body();
  Element col = f.Column().Gap(std::round(th.ListItemSpacing * d.unit)).SetRole(platform::Role::List);
  static const char* bullets[] = {"•", "◦", "▪"};
  d.list++;
  auto markOf = [&](size_t k) -> std::string {
    const MdBlock& item = b.Children[k];
    return item.Task == 1   ? "☐"
           : item.Task == 2 ? "☑"
           : b.Ordered      ? std::to_string(b.Start + int(k)) + "."
                            : bullets[(d.list - 1) % 3];
  };
  float between = std::round(th.ListItemSpacing * d.unit);
  drawRuns(
      d, col, b.Children.size(), [&](size_t k, bool) { return k > 0 ? between : 0; },
      [&](size_t k) { return estimate(d, b.Children[k]); }, [&](size_t k) { return fencesIn(d, b.Children[k]).second; },
      [&](size_t k) -> std::optional<Element> {
        const MdBlock& item = b.Children[k];
        Element row = f.Row().AlignItems(platform::Align::Start).SetRole(platform::Role::ListItem);
        Element m = f.Text(markOf(k)).Font(font).Width(std::round(th.ListIndent * th.BodySize)).Shrink(0);
        if (!b.Ordered && item.Task == 0) m.TextColor(th.Muted);
        row.Add(m);
        Element body = f.Column().Grow(1).Shrink(1).MinWidth(0);
        blocks(d, body, item.Children, th.ListItemSpacing * d.unit);
        row.Add(body);
        col.Add(row);
        return row;
      },
      [&](size_t i, size_t j, Element gap) {
        for (size_t k = i; k <= j; k++) d.fence += fencesIn(d, b.Children[k]).first;
        col.Add(gap);
      });
  d.list--;
  return col;
}

Element quote(drawing& d, const MdBlock& b) {
  Frame& f = d.f;
  const auto& th = d.th;
  Element row = f.Row().AlignItems(platform::Align::Stretch).Gap(std::round(0.9f * d.unit));
  row.Add(f.Column().Width(th.QuoteBarWidth).Shrink(0).Radius(th.QuoteBarWidth / 2).Background(th.QuoteBar));
  Element body = f.Column().Grow(1).Shrink(1).MinWidth(0).TextColor(th.QuoteText);
  blocks(d, body, b.Children, th.BlockSpacing * d.unit);
  row.Add(body);
  return row;
}

// A table's cell widths as measured, row by row with what they were
// measured from: measuring every cell of a long table each frame is most
// of the frame, and a streamed table changes in its last rows. Only the
// rows drawn (and the header) are measured, so a column widens when a
// wider row comes near the window.
struct tableWidths {
  float size = 0, widest = 0, padX = 0;  // what the theme measured with
  std::string family;
  std::vector<std::pair<uint64_t, std::vector<float>>> rows;  // the row's text hashed, its cells' widths
  std::vector<float> columns;  // the widest cell of each column over the rows measured
};

uint64_t rowHash(const MdBlock& r) {
  uint64_t h = r.Head ? 1469598103934665603ull : 1099511628211ull;
  for (const auto& c : r.Children) {
    for (const auto& in : c.Inlines) {
      for (unsigned char ch : in.Text) h = (h ^ ch) * 1099511628211ull;
      h = (h ^ in.Style) * 1099511628211ull;
    }
    h = (h ^ 0x1f) * 1099511628211ull;
  }
  return h;
}

// Measures row i when its text changed since it was; true when a column
// became wider.
bool measureRow(const drawing& d, const MdBlock& t, size_t i, tableWidths& kept) {
  const MdBlock& r = t.Children[i];
  auto& [hash, cells] = kept.rows[i];
  uint64_t h = rowHash(r);
  if (h == hash && cells.size() == r.Children.size()) return false;
  hash = h;
  FontStyle fs = d.body();
  if (r.Head) fs.Weight = 600;
  cells.clear();
  bool wider = false;
  for (size_t c = 0; c < r.Children.size(); c++) {
    float tw = platform::MeasureWidth(fs, PlainText(r.Children[c].Inlines));
    cells.push_back(std::min(d.th.WidestColumn, std::ceil(tw) + 2 * kept.padX + 1));
    if (c >= kept.columns.size()) kept.columns.resize(c + 1, 0);
    if (cells.back() > kept.columns[c]) {
      kept.columns[c] = cells.back();
      wider = true;
    }
  }
  return wider;
}

// The rows a frame will draw, as far as can be told before drawing: those
// that lie near the window at the heights they had in the last frame (or
// guessed from their text), with a margin; every row when nothing is culled.
std::pair<size_t, size_t> rowsNear(const drawing& d, const MdBlock& t, Element& grid) {
  size_t n = t.Children.size();
  platform::Rect r = grid.LastRect();
  if (!d.cull || n == 0 || (std::isnan(d.top) && r.H <= 0)) return {0, n};
  const std::vector<float>* was = nullptr;
  if (d.heightsWere) {
    if (auto it = d.heightsWere->find(grid.Id()); it != d.heightsWere->end()) was = &it->second;
  }
  float window = d.f.Size().Y, guess = estimate(d, t.Children[0]);
  float y = std::isnan(d.top) ? r.Y : d.top;
  size_t lo = n, hi = 0;
  for (size_t i = 0; i < n && y <= d.ahead * window + 4 * guess; i++) {
    float h = was && i < was->size() && (*was)[i] != 0 ? std::fabs((*was)[i]) : guess;
    if (y + h >= -window - 4 * guess) {
      lo = std::min(lo, i);
      hi = i + 1;
    }
    y += h;
  }
  return {lo, std::max(lo, hi)};
}

// Column widths: each column's widest text over the rows measured, at most
// the widest a column may be; squeezed towards a floor when the table is
// wider than the text.
std::vector<float> columnWidths(const drawing& d, const MdBlock& t, tableWidths& kept, std::pair<size_t, size_t> near) {
  float padX = std::round(d.th.CellPaddingX * d.th.BodySize);
  if (kept.size != d.th.BodySize || kept.widest != d.th.WidestColumn || kept.padX != padX ||
      kept.family != d.th.BodyFamily) {
    kept = {d.th.BodySize, d.th.WidestColumn, padX, d.th.BodyFamily, {}, {}};
  }
  kept.rows.resize(t.Children.size());
  size_t cols = 0;
  for (const auto& r : t.Children) cols = std::max(cols, r.Children.size());
  for (size_t i = 0; i < t.Children.size() && t.Children[i].Head; i++) measureRow(d, t, i, kept);
  for (size_t i = near.first; i < near.second; i++) measureRow(d, t, i, kept);
  std::vector<float> w(cols, 0);
  for (size_t c = 0; c < cols && c < kept.columns.size(); c++) w[c] = kept.columns[c];
  float total = 0;
  for (float x : w) total += x;
  if (d.avail > 0 && total > d.avail) {
    float floor = std::min(72.0f, d.avail / float(std::max<size_t>(cols, 1)));
    float over = total - d.avail, room = 0;
    for (float x : w) room += std::max(0.0f, x - floor);
    if (room > 0) {
      float k = std::min(1.0f, over / room);
      for (float& x : w) x -= std::max(0.0f, x - floor) * k;
    }
  }
  for (float& x : w) x = std::floor(x);
  return w;
}

Element table(drawing& d, const MdBlock& t) {
  Frame& f = d.f;
  const auto& th = d.th;
  Element grid = f.Column().Shrink(0).Border(1, th.TableBorder).Radius(6).Clip().SetRole(platform::Role::Grid)
                     .Label("Table");
  auto& kept = grid.State<tableWidths>("widths");
  std::vector<float> widths = columnWidths(d, t, kept, rowsNear(d, t, grid));
  float total = 0;
  for (float x : widths) total += x;
  grid.Width(total + 2);
  float padX = std::round(th.CellPaddingX * th.BodySize), padY = std::round(th.CellPaddingY * th.BodySize);
  // Stripes count the body rows (the header rows come first).
  size_t heads = 0;
  while (heads < t.Children.size() && t.Children[heads].Head) heads++;
  drawRuns(
      d, grid, t.Children.size(), [](size_t, bool) { return 0.0f; },
      [&](size_t r) { return estimate(d, t.Children[r]); }, [](size_t) { return false; },
      [&](size_t r) -> std::optional<Element> {
        const MdBlock& row = t.Children[r];
        // A row the guess missed that widens a column: the next frame,
        // asked for at once, draws the table at its new widths.
        if (measureRow(d, t, r, kept)) f.Redraw();
        Element re = f.Row().AlignItems(platform::Align::Stretch).SetRole(platform::Role::GridRow);
        if (row.Head) {
          re.Background(th.TableHeader);
        } else if ((r - heads) % 2 == 1) {
          re.Background(th.TableStripe);
        }
        if (r > 0) EdgeLine(re, Edge::Top, 1, th.TableBorder);
        for (size_t c = 0; c < widths.size(); c++) {
          static const std::vector<MdInline> none;
          const MdBlock* cell = c < row.Children.size() ? &row.Children[c] : nullptr;
          FontStyle fs = d.body();
          if (row.Head) fs.Weight = 600;
          Element ce = f.Column().Width(widths[c]).Shrink(0).Padding(padY, padX)
                           .SetRole(row.Head ? platform::Role::ColumnHeader : platform::Role::GridCell)
                           .Label(cell ? PlainText(cell->Inlines) : "");
          if (c > 0) EdgeLine(ce, Edge::Left, 1, th.TableBorder);
          Element text = richText(d, cell ? cell->Inlines : none, fs);
          if (cell && cell->Align == MD_ALIGN_RIGHT) ce.AlignItems(platform::Align::End);
          if (cell && cell->Align == MD_ALIGN_CENTER) ce.AlignItems(platform::Align::Center);
          ce.Add(text);
          re.Add(ce);
        }
        grid.Add(re);
        return re;
      },
      [&](size_t, size_t, Element gap) { grid.Add(gap); });
  if (d.avail > 0 && total + 2 > d.avail) {
    // Wider than the text even squeezed: the table scrolls across.
    Element sc = f.ScrollY("table-" + std::to_string(d.fence) + "-" + std::to_string(t.Children.size()));
    sc.Add(grid);
    return sc;
  }
  return grid;
}

// The space above a block and below the one before it.
float above(const drawing& d, const MdBlock& b, float spacing) {
  if (b.Kind == MdKind::Heading) return d.th.Headings[size_t(std::clamp(b.Level, 1, 6) - 1)].Above * d.unit;
  return spacing;
}
float below(const drawing& d, const MdBlock& b, float spacing) {
  if (b.Kind == MdKind::Heading) return d.th.Headings[size_t(std::clamp(b.Level, 1, 6) - 1)].Below * d.unit;
  return spacing;
}

// A paragraph's or a heading's text: one rich text, or for a long one its
// pieces, those far from the window left empty.
Element prose(drawing& d, const std::vector<MdInline>& in, const FontStyle& font) {
  size_t bytes = 0;
  for (const auto& i : in) bytes += i.Text.size();
  if (bytes <= kPiece) return richText(d, in, font);
  Frame& f = d.f;
  Element col = f.Column();
  auto cuts = pieces(in);
  drawRuns(
      d, col, cuts.size(), [](size_t, bool) { return 0.0f; },
      [&](size_t) {
        float perLine = std::max(8.0f, (d.avail > 0 ? d.avail : f.Size().X) / (0.5f * font.Size));
        return std::ceil(float(kPiece) / perLine) * font.LineHeight;
      },
      [](size_t) { return false; },
      [&](size_t k) -> std::optional<Element> {
        Element t = richText(d, piece(in, cuts[k], k + 1 < cuts.size() ? std::optional(cuts[k + 1]) : std::nullopt), font);
        col.Add(t);
        return t;
      },
      [&](size_t, size_t, Element gap) { col.Add(gap); });
  return col;
}

// Draws one block through add (the block's element after the space above
// it); gives the element, or none when the block takes no room.
template <typename Add>
std::optional<Element> block(drawing& d, const MdBlock& b, Add& add) {
  Frame& f = d.f;
  const auto& th = d.th;
  std::optional<Element> shown;
  auto put = [&](Element e) {
    add(b, e);
    shown = e;
  };
  switch (b.Kind) {
    case MdKind::Paragraph:
      put(prose(d, b.Inlines, d.body()));
      break;
    case MdKind::Heading: {
      const auto& h = th.Headings[size_t(std::clamp(b.Level, 1, 6) - 1)];
      FontStyle fs = d.body();
      fs.Size = std::round(th.BodySize * h.Size * 2) / 2;
      fs.Weight = h.Weight;
      fs.LineHeight = std::round(fs.Size * 1.3f);
      put(prose(d, b.Inlines, fs).TextColor(h.Ink.value_or(th.Text)));
      break;
    }
    case MdKind::Code: {
      int index = b.Fenced ? d.fence++ : -1;
      if (b.Fenced) {
        auto it = d.o.CodeViews.find(b.Lang);
        if (it != d.o.CodeViews.end() && it->second) {
          // Keyed by its place among the fences: a view's state follows
          // the block while text streams in above or below it.
          Element holder = f.Column().Key("fence-" + std::to_string(index));
          auto scope = f.Scope("fence-" + std::to_string(index));
          MdCodeShown how = it->second(f, holder, {b.Lang, b.Info, b.Code, b.Open, index});
          if (how == MdCodeShown::Default) holder.Add(codeCard(d, b));
          if (how != MdCodeShown::Nothing) put(holder);
          break;
        }
      }
      put(codeCard(d, b));
      break;
    }
    case MdKind::List:
    case MdKind::Quote: {
      if (d.depth >= MdMaxNesting) break;  // a document not made by the parser
      d.depth++;
      Element e = b.Kind == MdKind::List ? list(d, b) : quote(d, b);
      d.depth--;
      put(e);
      break;
    }
    case MdKind::Rule:
      put(f.Column().Height(1).Shrink(0).Background(th.Rule));
      break;
    case MdKind::Table:
      put(table(d, b));
      break;
    case MdKind::Pending:
      put(gap(f, estimate(d, b)));
      break;
    default:
      break;
  }
return shown;
}

void blocks(drawing& d, Element& into, const std::vector<MdBlock>& bs, float spacing) {
  Frame& f = d.f;
  const MdBlock* prev = nullptr;
  // The space between two blocks.
  auto between = [&](const MdBlock& p, const MdBlock& b) {
    return std::round(b.Kind == MdKind::Heading ? above(d, b, spacing)
                                                : std::max(below(d, p, spacing), p.Kind == MdKind::Heading ? 0 : spacing));
  };
  // Adds a block's element after the space that parts it from the one before.
  auto add = [&](const MdBlock& b, Element e) {
    if (prev) into.Add(gap(f, between(*prev, b)));
    prev = &b;
    into.Add(e);
  };
  std::vector<std::pair<int, bool>> fences(bs.size());
  for (size_t i = 0; i < bs.size(); i++) fences[i] = fencesIn(d, bs[i]);
  drawRuns(
      d, into, bs.size(),
      [&](size_t i, bool run) {
        const MdBlock* p = run ? &bs[i - 1] : prev;
        return p ? between(*p, bs[i]) : 0.0f;
      },
      [&](size_t i) { return estimate(d, bs[i]); },
      // A block holding a code view's fence is always drawn: the views
      // count the fences they are given.
      [&](size_t i) { return fences[i].second; },
      [&](size_t i) { return block(d, bs[i], add); },
      [&](size_t i, size_t j, Element space) {
        for (size_t k = i; k <= j; k++) d.fence += fences[k].first;  // those after keep their places
        add(bs[i], space);
        prev = &bs[j];
      });
}

// Whether a document is long enough that laying all of it out costs a
// frame: more than 64 KB of text, a run of styled text counting 16 bytes
// more (each is shaped on its own: 20,000 runs of emphasis cost what a
// megabyte of plain text does).
bool longReply(const MdDocument& doc) {
  size_t bytes = 0;
  std::vector<const MdBlock*> todo;
  for (const auto& b : doc.Blocks) todo.push_back(&b);
  while (!todo.empty() && bytes <= 65536) {
    const MdBlock* b = todo.back();
    todo.pop_back();
    for (const auto& in : b->Inlines) bytes += in.Text.size() + 16;
    bytes += b->Code.size() + b->Unparsed;
    for (const auto& c : b->Children) todo.push_back(&c);
  }
  return bytes > 65536;
}

// Where the document lay in the last frame.
struct lastPlace {
  float width = 0;
  bool guessed = false;  // a long reply's first frame drew only what lies near the top
  std::unordered_map<uint64_t, std::vector<float>> heights;  // see drawing
};

Element draw(Frame& f, Element col, const MdDocument& doc, const MarkdownOptions& o) {
  const auto& th = o.Theme;
  platform::Rect last = col.LastRect();
  drawing d{f, o, doc, th, th.BodySize * 0.75f, last.W};
  col.Font(d.body()).TextColor(th.Text).WatchSize();
  // Blocks far from the window are left out once the view has been laid
  // out. After a change of width they keep the heights they had until they
  // come near the window again: a long reply resized costs what is near the
  // window too.
  auto& place = col.State<lastPlace>("place");
  d.cull = last.W > 0 && (place.width > 0 || place.guessed);
  bool guess = false;
  if (last.W <= 0 && !place.guessed && longReply(doc)) {
    // Not laid out yet and long: only what would lie in the first window
    // from its top is drawn, the rest with heights guessed from its text;
    // where the reply really lies is known after this frame, and the next,
    // asked for at once, draws what lies near the window below it.
    guess = d.cull = true;
    d.top = 0;
    d.ahead = 1;
    f.Redraw();
  }
  d.heightsWere = &place.heights;
  blocks(d, col, doc.Blocks, th.BlockSpacing * d.unit);
  if (d.cull) {
    // Those inside blocks left out are kept for when they are drawn again.
    for (auto& [key, hs] : place.heights) d.heights.try_emplace(key, std::move(hs));
  }
  place = {last.W, guess || place.guessed, std::move(d.heights)};
  if (!d.empty.empty()) {
    // Laid out where this frame put them (a scroll moves them): one left
    // empty in sight is drawn in the next frame, asked for at once.
    col.Paint([&f, empty = std::move(d.empty)](platform::Painter&, platform::Rect) {
      for (const Element& e : empty) {
        platform::Rect r = f.RectOf(e);
        if (r.Bottom() > 0 && r.Y < f.Size().Y) {
          f.Redraw();
          return;
        }
      }
    });
  }
  return col;
}

}  // namespace

Element MarkdownDoc(Frame& f, const MdDocument& doc, const MarkdownOptions& o) {
  return draw(f, f.Column().Key("markdown"), doc, o);
}

namespace {

// Text parsed in one frame at most (about 1.5 ms): the rest of a long reply
// is parsed in the frames after, asked for at once.
constexpr size_t kParsedPerFrame = 128 * 1024;

}  // namespace

Element Markdown(Frame& f, std::string_view key, std::string_view text, const MarkdownOptions& o, bool streaming) {
  Element col = f.Column().Key(key);
  auto& cache = col.State<MarkdownCache>("parse");
  cache.Update(streaming && o.Reveal ? RevealedText(text) : text, kParsedPerFrame);
  if (cache.Pending()) f.Redraw();
  return draw(f, col, cache.Doc(), o);
}

}  // namespace bexlune::ui::kit
