// Flex layout: measuring, truncating and placing the element tree.

#include "ui/platform/frame.h"
#include "ui/platform/field.h"
#include "ui/platform/frame_node.h"
#include "ui/platform/linebreak.h"

#include "ui/platform/window.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

namespace bexlune::ui::platform {

using frame_internal::Clamp;
using frame_internal::kInf;

// ---- layout ----

void Frame::Resolve(uint32_t i, const FontStyle& inherited, Color color) {
  Node& n = N(i);
  FontStyle f = n.font ? *n.font : inherited;
  if (n.fontSize) f.Size = *n.fontSize;
  if (n.fontWeight) f.Weight = *n.fontWeight;
  if (n.lineHeight) f.LineHeight = *n.lineHeight;
  n.resolvedFont = f;
  n.resolvedColor = n.textColor ? *n.textColor : color;
  for (int32_t c = n.first; c >= 0; c = N(uint32_t(c)).next) Resolve(uint32_t(c), f, n.resolvedColor);
}

TextLayout Frame::Truncate(const FontStyle& base, const std::vector<Span>& spans, float width,
                           std::vector<Span>* shown) {
  static const std::string kEllipsis = "\u2026";
  TextLayout full = LayoutText(base, spans, -1);
  float room = width - MeasureWidth(SpanStyle(base, spans.empty() ? Span{} : spans.back()), kEllipsis);
  // Keep whole clusters while they fit, in text order (a right-to-left
  // run is drawn the other way), then add the ellipsis to that span.
  std::vector<Span> cut;
  if (!full.Lines.empty()) {
    size_t keepSpan = 0, keepBytes = 0;
    bool any = false;
    std::vector<Glyph> inOrder = full.Lines[0].Glyphs;
    std::stable_sort(inOrder.begin(), inOrder.end(), [](const Glyph& a, const Glyph& b) {
      return a.Span != b.Span ? a.Span < b.Span : a.Cluster < b.Cluster;
    });
    float pen = 0;
    for (const Glyph& g : inOrder) {
      if (pen + g.Advance > room) break;
      pen += g.Advance;
      keepSpan = g.Span;
      keepBytes = g.Cluster;
      any = true;
    }
    if (any) {
      // Up to the start of the next cluster of that span.
      size_t end = spans[keepSpan].Text.size();
      for (const Glyph& g : full.Lines[0].Glyphs) {
        if (g.Span == keepSpan && g.Cluster > keepBytes) {
          end = std::min(end, size_t(g.Cluster));
        }
      }
      // And back to the start of a character: a cluster shaped as several
      // (a ZWJ sequence drawn as its parts) is kept whole or not at all.
      const std::string& kept = spans[keepSpan].Text;
      if (end < kept.size()) {
        auto breaks = BreaksOf(kept);
        while (end > 0 && !(breaks->Flags[end] & kClusterBefore)) end--;
      }
      for (size_t s = 0; s < keepSpan; s++) cut.push_back(spans[s]);
      Span last = spans[keepSpan];
      last.Text.resize(end);
      while (!last.Text.empty() && last.Text.back() == ' ') last.Text.pop_back();
      last.Text += kEllipsis;
      cut.push_back(std::move(last));
    }
  }
  if (cut.empty()) {
    Span only = spans.empty() ? Span{} : spans.front();
    only.Text = kEllipsis;
    cut.push_back(std::move(only));
  }
  *shown = std::move(cut);
  return LayoutText(base, *shown, -1);
}

namespace {

// Texts up to this size are laid out whole, however they are shown.
constexpr size_t kWholeTextBytes = 4096;

size_t bytesOf(const std::vector<Span>& spans) {
  size_t n = 0;
  for (const Span& s : spans) n += s.Text.size();
  return n;
}

// The spans up to `bytes` bytes of their text, the last one cut back to
// the start of a character.
std::vector<Span> headOf(const std::vector<Span>& spans, size_t bytes) {
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (bytes == 0) break;
    if (s.Text.size() <= bytes) {
      out.push_back(s);
      bytes -= s.Text.size();
      continue;
    }
    size_t end = bytes;
    while (end > 0 && (uint8_t(s.Text[end]) & 0xC0) == 0x80) end--;
    Span cut = s;
    cut.Text = s.Text.substr(0, end);
    out.push_back(std::move(cut));
    break;
  }
  return out;
}

}  // namespace

// A text shown in one line and cut with an ellipsis shows no more than its
// box can hold, and no box is wider than the window or the width it is
// given: a long one is laid out from a head of its text that is wider than
// that, or taller than the window, taken in pieces growing fourfold, so
// that a text of any length costs about what a line of it does. What is
// shown of it is what the whole text would show.
const std::vector<Span>& Frame::HeadSpans(uint32_t i, float width) {
  Node& n = N(i);
  if (!n.ellipsis || n.wrap) return n.spans;
  size_t total = bytesOf(n.spans);
  if (total <= kWholeTextBytes) return n.spans;
  float reach = std::max(size_.X, width < kInf / 2 ? width : 0.0f) + 64;
  if (n.headReach >= reach) return n.head.empty() ? n.spans : n.head;
  for (size_t bytes = kWholeTextBytes; bytes < total; bytes *= 4) {
    std::vector<Span> head = headOf(n.spans, bytes);
    TextLayout t = LayoutText(n.resolvedFont, head, -1);
    if (t.Width > reach || t.Height > size_.Y + 64) {
      n.head = std::move(head);
      n.headReach = reach;
      return n.head;
    }
  }
  n.head.clear();
  n.headReach = kInf;
  return n.spans;
}

void Frame::EnsureText(uint32_t i, float width) {
  Node& n = N(i);
  float key = n.wrap && width < kInf / 2 ? std::max(0.0f, width) : -1;
  bool longLine = n.ellipsis && !n.wrap && bytesOf(n.spans) > kWholeTextBytes;
  float reach = std::max(size_.X, width < kInf / 2 ? width : 0.0f) + 64;
  if (n.text && n.textWidthFor == key && (!longLine || n.headReach >= reach)) return;
  n.text = std::make_shared<TextLayout>(LayoutText(n.resolvedFont, HeadSpans(i, width), key));
  n.textWidthFor = key;
}

Vec2 Frame::Measure(uint32_t i, float maxW, float maxH) {
  Node& n = N(i);
  for (const auto& c : n.cache) {
    if (c.maxW == maxW && c.maxH == maxH) return c.size;
  }
  float padW = n.pad.L + n.pad.R, padH = n.pad.T + n.pad.B;
  Vec2 s;
  switch (n.kind) {
    case Kind::Text: {
      float avail = n.width >= 0 ? n.width : std::min(maxW, n.maxW);
      EnsureText(i, avail - padW);
      s = {std::ceil(N(i).text->Width) + padW, N(i).text->Height + padH};
      break;
    }
    case Kind::Spacer:
      s = {padW, padH};
      break;
    case Kind::Icon:
      s = {n.resolvedFont.Size + padW, n.resolvedFont.Size + padH};
      break;
    case Kind::Image: {
      float h = n.height >= 0 ? n.height - padH : n.resolvedFont.Size;
      float aspect = n.image && n.image->Height > 0 ? float(n.image->Width) / float(n.image->Height) : 1;
      float w = n.width >= 0 ? n.width - padW : h * aspect;
      if (n.width >= 0 && n.height < 0) h = aspect > 0 ? w / aspect : w;
      s = {w + padW, h + padH};
      break;
    }
    case Kind::TextInput: {
      FontStyle f = n.resolvedFont;
      float lh = f.LineHeight > 0 ? f.LineHeight : std::ceil(f.Size * 1.35f);
      if (n.input && n.input->MinLines > 0) {
        // The lines as the field's own font sets them, wrapped within the
        // width it is given, and its padding.
        int all = 1;
        const std::string& b = n.input->Buffer;
        float avail = n.width >= 0 ? n.width : std::min(maxW, n.maxW);
        if (std::isfinite(avail) && avail > 0 && !n.input->Password) {
          if (!n.input->Text) n.input->Text = std::make_shared<FieldText>();
          n.input->Text->Update(b, f, false, true, FieldWrapWidth(avail, n.pad));
          all = int(n.input->Text->LineCount());
        } else {
          for (const char* p = b.data(), *end = b.data() + b.size();
               (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; p++) {
            all++;
          }
        }
        int lines = std::clamp(all, n.input->MinLines, n.input->MaxLines);
        float line = f.Size * AscentDescentPerEm(f.Family);
        s = {120 + padW, std::ceil(line * float(lines)) + 8 + padH};
        n.contentHeight = std::ceil(line * float(all)) + 8 + padH;
      } else {
        s = {120 + padW, lh + 8 + padH};
      }
      break;
    }
    case Kind::Box:
      s = Flex(i, maxW, maxH, nullptr);
      break;
  }
  Node& m = N(i);
  if (m.width >= 0) s.X = m.width;
  if (m.height >= 0) s.Y = m.height;
  s.X = Clamp(s.X, m.minW, m.maxW);
  s.Y = Clamp(s.Y, m.minH, m.maxH);
  m.cache[m.cacheNext] = {maxW, maxH, s};
  m.cacheNext = uint8_t((m.cacheNext + 1) % 3);
  return s;
}

Vec2 Frame::Flex(uint32_t i, float availW, float availH, const Rect* place) {
  const bool row = N(i).axis == Axis::Row;
  const Insets pad = N(i).pad;
  const float gap = N(i).gap;
  const float padMain = row ? pad.L + pad.R : pad.T + pad.B;
  const float padCross = row ? pad.T + pad.B : pad.L + pad.R;
  auto mainOf = [row](Vec2 v) { return row ? v.X : v.Y; };
  auto crossOf = [row](Vec2 v) { return row ? v.Y : v.X; };

  // The room the children may use.
  float outerMain, outerCross;
  bool definiteMain, definiteCross;
  {
    const Node& n = N(i);
    float fixedMain = row ? n.width : n.height, fixedCross = row ? n.height : n.width;
    float maxMain = row ? n.maxW : n.maxH, maxCross = row ? n.maxH : n.maxW;
    float availMain = row ? availW : availH, availCross = row ? availH : availW;
    if (place) {
      outerMain = row ? place->W : place->H;
      outerCross = row ? place->H : place->W;
      definiteMain = definiteCross = true;
    } else {
      definiteMain = fixedMain >= 0;
      definiteCross = fixedCross >= 0;
      outerMain = definiteMain ? fixedMain : std::min(availMain, maxMain);
      outerCross = definiteCross ? fixedCross : std::min(availCross, maxCross);
    }
  }
  float innerMainAvail = std::max(0.0f, outerMain - padMain);
  // A scrolling column lays its content out at its full height.
  const bool scrolling = place && !row && N(i).contentOut != nullptr;
  if (scrolling) definiteMain = false;
  float innerCrossAvail = std::max(0.0f, outerCross - padCross);

  // The children's lists live on the window's scratch stack: nested boxes
  // push theirs above and drop them again before this box reads on.
  WindowState::FlexScratch& sc = st_.flex_;
  const size_t idsAt = sc.ids.size(), sizesAt = sc.sizes.size(), frozenAt = sc.frozen.size();
  struct Pop {
    WindowState::FlexScratch& sc;
    size_t ids, sizes, frozen;
    ~Pop() {
      sc.ids.resize(ids);
      sc.sizes.resize(sizes);
      sc.frozen.resize(frozen);
    }
  } pop{sc, idsAt, sizesAt, frozenAt};
  for (int32_t c = N(i).first; c >= 0; c = N(uint32_t(c)).next) {
    if (!N(uint32_t(c)).absolute) sc.ids.push_back(uint32_t(c));
  }
  const size_t k = sc.ids.size() - idsAt;
  for (int32_t c = N(i).first; c >= 0; c = N(uint32_t(c)).next) {
    if (N(uint32_t(c)).absolute) sc.ids.push_back(uint32_t(c));
  }
  const size_t idsEnd = sc.ids.size();
  sc.sizes.resize(sizesAt + 3 * k);
  sc.frozen.resize(frozenAt + k, 0);
  // By index, never by reference across a nested layout (it may move them).
  auto kid = [&](size_t j) { return sc.ids[idsAt + j]; };
  auto base = [&](size_t j) -> float& { return sc.sizes[sizesAt + j]; };
  auto size = [&](size_t j) -> float& { return sc.sizes[sizesAt + k + j]; };
  auto cross = [&](size_t j) -> float& { return sc.sizes[sizesAt + 2 * k + j]; };
  auto frozen = [&](size_t j) -> uint8_t& { return sc.frozen[frozenAt + j]; };
  float content = k > 1 ? gap * float(k - 1) : 0;
  for (size_t j = 0; j < k; j++) {
    Vec2 s = row ? Measure(kid(j), kInf, innerCrossAvail) : Measure(kid(j), innerCrossAvail, kInf);
    base(j) = size(j) = mainOf(s);
    cross(j) = crossOf(s);
    content += base(j);
  }
  // The main size of the box itself.
  float innerMain;
  if (definiteMain) {
    innerMain = innerMainAvail;
  } else {
    innerMain = outerMain < kInf / 2 && !scrolling ? std::min(content, innerMainAvail) : content;
    if (scrolling) innerMain = std::max(innerMain, innerMainAvail);
    const Node& n = N(i);
    float lo = (row ? n.minW : n.minH) - padMain, hi = (row ? n.maxW : n.maxH) - padMain;
    // A scrolling column's greatest height bounds the column, not the
    // content that scrolls inside it.
    innerMain = scrolling ? std::max(innerMain, lo) : Clamp(innerMain, std::max(0.0f, lo), std::max(0.0f, hi));
  }
  // Grow or shrink the children to fill it.
  float free = innerMain - content;
  for (int round = 0; round < 4 && std::fabs(free) > 0.01f; round++) {
    float weight = 0;
    for (size_t j = 0; j < k; j++) {
      if (frozen(j)) continue;
      const Node& c = N(kid(j));
      weight += free > 0 ? c.grow : c.shrink * base(j);
    }
    if (weight <= 0) break;
    float used = 0;
    for (size_t j = 0; j < k; j++) {
      if (frozen(j)) continue;
      const Node& c = N(kid(j));
      float share = free * (free > 0 ? c.grow : c.shrink * base(j)) / weight;
      float want = size(j) + share;
      float lo = row ? c.minW : c.minH, hi = row ? c.maxW : c.maxH;
      float got = Clamp(want, std::max(lo, 0.0f), hi);
      if (got != want) frozen(j) = 1;
      used += got - size(j);
      size(j) = got;
    }
    free -= used;
  }
  // Cross sizes at the final main sizes.
  float innerCross = 0;
  for (size_t j = 0; j < k; j++) {
    if (size(j) != base(j)) {
      Vec2 s = row ? Measure(kid(j), size(j), innerCrossAvail) : Measure(kid(j), innerCrossAvail, size(j));
      cross(j) = crossOf(s);
    }
    innerCross = std::max(innerCross, cross(j));
  }
  if (definiteCross) {
    innerCross = innerCrossAvail;
  } else {
    const Node& n = N(i);
    float lo = (row ? n.minH : n.minW) - padCross, hi = (row ? n.maxH : n.maxW) - padCross;
    innerCross = Clamp(innerCross, std::max(0.0f, lo), std::max(0.0f, hi));
  }
  Vec2 result = row ? Vec2{innerMain + padMain, innerCross + padCross} : Vec2{innerCross + padCross, innerMain + padMain};
  if (!place) return result;

  // Place the children.
  float used = k > 1 ? gap * float(k - 1) : 0;
  for (size_t j = 0; j < k; j++) used += size(j);
  float left = std::max(0.0f, innerMain - used);
  float pos = 0, between = gap;
  switch (N(i).justify) {
    case Justify::Start:
      break;
    case Justify::Center:
      pos = left / 2;
      break;
    case Justify::End:
      pos = left;
      break;
    case Justify::SpaceBetween:
      if (k > 1) between += left / float(k - 1);
      break;
  }
  float originMain = (row ? place->X + pad.L : place->Y + pad.T);
  float originCross = (row ? place->Y + pad.T : place->X + pad.L);
  if (scrolling) {
    Node& n = N(i);
    *n.contentOut = innerMain + padMain;
    n.contentHeight = innerMain + padMain;
    originMain -= *n.scroll;
    // Children of a fixed or least width wider than the column scroll across.
    float wide = innerCross;
    for (size_t j = 0; j < k; j++) {
      if (N(kid(j)).width >= 0) wide = std::max(wide, N(kid(j)).width);
      wide = std::max(wide, N(kid(j)).minW);
    }
    n.contentWidth = wide + padCross;
    if (n.contentWOut) *n.contentWOut = n.contentWidth;
    if (n.scrollX) originCross -= *n.scrollX;
  }
  for (size_t j = 0; j < k; j++) {
    const Node& c = N(kid(j));
    Align a = c.alignSelf != Align::Auto ? c.alignSelf : N(i).alignItems;
    float fixedCross = row ? c.height : c.width;
    float cs = cross(j);
    if (a == Align::Stretch && fixedCross < 0) {
      cs = Clamp(innerCross, row ? c.minH : c.minW, row ? c.maxH : c.maxW);
    } else if (fixedCross < 0 && cs > innerCross) {
      // Content-sized children fit the box across (and cut or wrap inside it).
      cs = std::max(innerCross, row ? c.minH : c.minW);
    }
    float off = 0;
    if (a == Align::Center) off = (innerCross - cs) / 2;
    if (a == Align::End) off = innerCross - cs;
    float m = originMain + pos, x = originCross + off;
    Rect r = row ? Rect{m, x, size(j), cs} : Rect{x, m, cs, size(j)};
    Place(kid(j), r);
    pos += size(j) + between;
  }
  // Absolutely placed children, against the padding box (inside the border).
  const float bw = N(i).borderWidth;
  Rect box{place->X + bw, place->Y + bw, place->W - 2 * bw, place->H - 2 * bw};
  for (size_t at = idsAt + k; at < idsEnd; at++) {
    uint32_t a = sc.ids[at];
    const Node& c = N(a);
    Vec2 s = Measure(a, box.W, box.H);
    float w = c.width >= 0 ? c.width : (c.absL && c.absR ? box.W - *c.absL - *c.absR : s.X);
    float h = c.height >= 0 ? c.height : (c.absT && c.absB ? box.H - *c.absT - *c.absB : s.Y);
    float x = c.absL ? box.X + *c.absL : c.absR ? box.Right() - *c.absR - w : box.X;
    float y = c.absT ? box.Y + *c.absT : c.absB ? box.Bottom() - *c.absB - h : box.Y;
    Place(a, Rect{x, y, std::max(0.0f, w), std::max(0.0f, h)});
  }
  return result;
}

void Frame::Place(uint32_t i, Rect r) {
  N(i).rect = r;
  switch (N(i).kind) {
    case Kind::Box:
      Flex(i, r.W, r.H, &r);
      break;
    case Kind::Text: {
      float inner = r.W - N(i).pad.L - N(i).pad.R;
      EnsureText(i, inner);
      Node& n = N(i);
      n.cutSpans.clear();
      if (n.ellipsis && !n.wrap && n.text->Width > inner + 0.5f) {
        n.text = std::make_shared<TextLayout>(
            Truncate(n.resolvedFont, n.head.empty() ? n.spans : n.head, std::max(0.0f, inner), &n.cutSpans));
        n.textWidthFor = -3;  // a cut layout: measured again next time
      }
      if (n.textSel) {
        // What the next frame maps the pointer with (none for a cut text).
        n.textSel->Layout = n.cutSpans.empty() ? n.text : nullptr;
        n.textSel->Origin = {r.X + n.pad.L, r.Y + n.pad.T};
        n.textSel->SpanStart.clear();
        size_t at = 0;
        for (const Span& sp : n.spans) {
          n.textSel->SpanStart.push_back(at);
          at += sp.Text.size();
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace bexlune::ui::platform
