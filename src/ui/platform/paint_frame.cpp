// Painting a laid-out frame: each element kind (boxes, text, icons,
// pictures, text fields) and the overlays above the window's content.

#include "ui/platform/paint.h"

#include "ui/platform/field.h"

#include "ui/platform/frame_node.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace bexlune::ui::platform {

namespace {

void PaintNode(Frame& f, uint32_t i, Painter& p);

}  // namespace

void PaintFrame(Frame& f, Painter& p) {
  if (f.RootIndex() >= 0) {
    p.SetLayer(0);
    // The window is cleared to the theme's background.
    p.PushBackdrop(f.CurrentTheme() ? std::optional<Color>(f.CurrentTheme()->Background) : std::nullopt);
    PaintNode(f, uint32_t(f.RootIndex()), p);
    p.PopBackdrop();
  }
  uint32_t layer = 1;
  for (const auto& o : f.Overlays()) {
    p.SetLayer(layer++);
    if (o.modal) p.FillRect(Rect{0, 0, f.Size().X, f.Size().Y}, o.scrim);
    p.PushBackdrop(std::nullopt);  // whatever lies below an overlay is not one colour
    PaintNode(f, o.content, p);
    p.PopBackdrop();
  }
  p.SetLayer(0);
}

namespace {

// A text field: its text shaped as all text is (a line, and a piece of a
// line, at a time: only what is in view), the selection behind it, the
// caret, and the input method's composition drawn at the caret.
void PaintInput(Frame::Node& n, Painter& p, const Theme* theme) {
  if (!n.input || n.rect.W <= 0 || n.rect.H <= 0) return;
  InputState& s = *n.input;
  if (!s.Text) s.Text = std::make_shared<FieldText>();
  FieldText& t = *s.Text;
  const FontStyle& style = n.resolvedFont;
  bool multi = s.MinLines > 0;
  t.Update(s.Buffer, style, s.Password, multi, multi ? FieldWrapWidth(n.rect.W, n.pad) : -1);
  float lh = std::max(1.0f, t.LineHeight());
  FieldBox box = FieldGeometry(n.rect, n.pad, multi, lh);
  Rect inner{n.rect.X + n.pad.L, n.rect.Y + n.pad.T, n.rect.W - n.pad.L - n.pad.R, n.rect.H - n.pad.T - n.pad.B};
  p.PushClip(inner);
  if (!multi) s.ScrollX = FieldScrollHeld(t, box, s.ScrollX);
  float x0 = box.X - s.ScrollX, y0 = box.Y - s.ScrollY;
  size_t first = multi ? size_t(std::max(0.0f, std::floor(s.ScrollY / lh))) : 0;
  size_t last = multi ? std::min(t.LineCount(), size_t(std::ceil((s.ScrollY + inner.H) / lh)) + 1) : t.LineCount();
  float seenFrom = s.ScrollX - 8, seenTo = s.ScrollX + box.View.W + 8;
  // A line read from the right stands at the right edge.
  float alignW = FieldAlignWidth(t, box);
  // The selection, behind the text.
  if (s.Active && s.Caret != s.Anchor) {
    size_t lo = std::min(s.Caret, s.Anchor), hi = std::max(s.Caret, s.Anchor);
    Color sel = theme ? theme->Selection : Color{173, 214, 255, 255};
    for (size_t li = first; li < last; li++) {
      size_t a = std::max(lo, t.LineStart(li)), z = std::min(hi, t.LineEnd(li));
      bool acrossEnd = hi > t.LineEnd(li) && !t.Soft(li);  // the line break is selected too
      if (a > z || (a == z && !acrossEnd)) continue;
      float top = y0 + float(li) * lh, left = x0 + t.LineLeft(li, alignW);
      for (auto [xa, xz] : t.Selection(li, a, z)) p.FillRect(Rect{left + xa, top, std::max(1.0f, xz - xa), lh}, sel);
      if (acrossEnd) {
        // The line break, past the line's end (on its left when it is read
        // from the right).
        float mark = std::ceil(style.Size * 0.3f);
        bool rtl = t.Layout(li).RightToLeft();
        p.FillRect(Rect{rtl ? left - mark : left + t.LineWidth(li), top, mark, lh}, sel);
      }
    }
  }
  Color ink = n.resolvedColor;
  for (size_t li = first; li < last; li++) {
    float baseline = y0 + float(li) * lh + t.Ascent(), left = t.LineLeft(li, alignW);
    t.Pieces(li, seenFrom - left, seenTo - left, [&](float x, const ShapedRun& run) {
      p.Glyphs(Vec2{x0 + left + x, baseline}, run.Glyphs, style, ink);
    });
  }
  if (s.Buffer.empty() && s.Composition.empty() && !n.placeholder.empty()) {
    Color muted = theme ? theme->MutedText : WithAlpha(ink, 0.6f);
    float baseline = box.Y + t.Ascent();
    if (HasRightToLeft(n.placeholder)) {
      // Set as a field's line is: read from the right, at the right edge.
      LineLayout line(style, n.placeholder);
      std::vector<Glyph> glyphs;
      line.AppendGlyphs(glyphs);
      float left = line.RightToLeft() ? alignW - line.Width() : 0;
      p.Glyphs(Vec2{box.X + left, baseline}, glyphs, style, muted);
    } else {
      auto run = Shape(style, n.placeholder);
      p.Glyphs(Vec2{box.X, baseline}, run->Glyphs, style, muted);
    }
  }
  if (s.Active) {
    size_t line = t.CaretLine(s.Caret, s.CaretEnd);
    CaretPlace place = s.Composition.empty() ? t.Caret(s.Caret, line) : CaretPlace{t.X(s.Caret, line), std::nullopt};
    float left = t.LineLeft(line, alignW);
    place.X += left;
    if (place.Other) *place.Other += left;
    if (t.WrapWidth() > 0) {
      // A caret after blanks that hang past a wrapped line's end stays inside.
      place.X = std::min(std::max(place.X, 0.0f), box.View.W - 1);
      if (place.Other) place.Other = std::min(std::max(*place.Other, 0.0f), box.View.W - 1);
    }
    Rect caret{std::floor(x0 + place.X), y0 + float(line) * lh, 1, lh};
    if (place.Other) {
      // Where the direction changes: the caret's upper half where text of
      // the line's direction goes, the lower half where the other goes.
      float half = std::round(lh / 2);
      p.FillRect(Rect{std::floor(x0 + *place.Other), caret.Y + half, 1, lh - half}, ink);
      caret.H = half;
    }
    if (!s.Composition.empty()) {
      // The composition stands at the caret, underlined, and what follows
      // the caret on its line moves along to make room.
      auto comp = Shape(style, s.Composition);
      Color patch = n.background && n.background->A == 255 ? *n.background
                    : p.Backdrop()                           ? *p.Backdrop()
                    : theme                                  ? theme->Background
                                                             : Color{255, 255, 255, 255};
      caret.W = std::ceil(comp->Width) + 1;
      float baseline = caret.Y + t.Ascent();
      p.FillRect(Rect{caret.X, caret.Y, std::max(caret.W + 2, inner.Right() - caret.X), lh}, patch);
      p.Glyphs(Vec2{caret.X, baseline}, comp->Glyphs, style, ink);
      std::string_view rest = std::string_view(s.Buffer).substr(s.Caret, t.LineEnd(line) - s.Caret);
      if (!rest.empty() && !s.Password) {
        auto after = Shape(style, rest.substr(0, std::min<size_t>(rest.size(), 4096)));
        p.Glyphs(Vec2{caret.X + comp->Width, baseline}, after->Glyphs, style, ink);
      }
      float under = std::min(baseline + 2, caret.Bottom() - 1);
      p.FillRect(Rect{caret.X, under, comp->Width, 1}, ink);
    } else {
      p.FillRect(caret, ink);
    }
    if (p.Textures()) p.Textures()->SetCaret(Rect{caret.X, caret.Y, caret.W, lh});
  }
  p.PopClip();
}

void PaintNode(Frame& f, uint32_t i, Painter& p) {
  Frame::Node& n = f.NodeAt(i);
  Rect clip = p.Clip();
  bool visible = n.rect.Intersect(clip).W > 0 && n.rect.Intersect(clip).H > 0;
  bool hasShadow = !n.shadows.empty();
  if (!visible && !hasShadow && n.first < 0) return;
  if (n.opacity < 1) p.PushOpacity(n.opacity);
  // An element placed out of the flow may lie over its siblings: what is
  // below it is not known to be its parent's colour.
  bool floating = n.absolute;
  if (floating) p.PushBackdrop(std::nullopt);
  for (const ShadowSpec& s : n.shadows) p.Shadow(n.rect, n.radius, s);
  std::optional<Color> behind = p.Backdrop();
  // A rounded box that clips its children clips its own face too: the
  // clip's antialiased edge is the box's edge, drawn once.
  bool rounded = n.clip && n.radius > 0 && n.first >= 0 && p.PushRoundClip(n.rect, n.radius, n.shadows);
  if (rounded) p.PushClip(n.rect);  // the stencil holds nothing sound outside the box
  if (n.background) {
    if (n.rotation != 0) {
      p.FillRotated(n.rect, *n.background, n.radius, n.rotation);
    } else {
      p.FillRect(n.rect, *n.background, rounded ? 0 : n.radius);
    }
  }
  // What the children are drawn over: one colour when the element has an
  // opaque face; unknown when it paints on its own.
  bool opaque = n.background && n.background->A == 255 && n.rotation == 0;
  bool backdrop = opaque || n.paint;
  if (backdrop) p.PushBackdrop(opaque ? n.background : std::nullopt);
  if (n.paint) n.paint(p, n.rect);
  switch (n.kind) {
    case Frame::Kind::Text:
      if (n.text && visible) {
        Rect inner{n.rect.X + n.pad.L, n.rect.Y + n.pad.T, n.rect.W - n.pad.L - n.pad.R, n.rect.H - n.pad.T - n.pad.B};
        bool overflow = n.text->Width > inner.W + 0.5f || n.text->Height > inner.H + 0.5f;
        if (overflow) p.PushClip(n.rect);
        // The window's text selection, behind the glyphs.
        if (n.textSel && f.SelectedTextId() == n.id && n.textSel->Anchor != n.textSel->Caret && n.cutSpans.empty()) {
          size_t a = std::min(n.textSel->Anchor, n.textSel->Caret), z = std::max(n.textSel->Anchor, n.textSel->Caret);
          Color sel = f.CurrentTheme() ? f.CurrentTheme()->Selection : Color{173, 214, 255, 255};
          const auto& starts = n.textSel->SpanStart;
          for (size_t li = 0; li < n.text->Lines.size(); li++) {
            for (const Glyph& g : n.text->Lines[li].Glyphs) {
              size_t off = (g.Span < starts.size() ? starts[g.Span] : 0) + g.Cluster;
              if (off < a || off >= z) continue;
              p.FillRect(Rect{inner.X + g.X, inner.Y + n.text->LineHeight * float(li), std::max(g.Advance, 3.0f),
                              n.text->LineHeight},
                         sel);
            }
          }
        }
        p.Text(Vec2{inner.X, inner.Y}, *n.text, n.resolvedFont, n.cutSpans.empty() ? n.spans : n.cutSpans,
               n.resolvedColor);
        if (overflow) p.PopClip();
      }
      break;
    case Frame::Kind::TextInput:
      PaintInput(n, p, f.CurrentTheme());
      break;
    case Frame::Kind::Icon:
      if (n.icon && visible) {
        Rect box{n.rect.X + n.pad.L, n.rect.Y + n.pad.T, n.rect.W - n.pad.L - n.pad.R, n.rect.H - n.pad.T - n.pad.B};
        float size = std::min(box.W, box.H), scale = size / n.iconGrid;
        float x0 = box.X + (box.W - size) / 2, y0 = box.Y + (box.H - size) / 2;
        if (n.rotation == 0) {
          p.Icon(*n.icon, Vec2{x0, y0}, scale, n.iconStroke * scale, n.resolvedColor);
          break;
        }
        // Turning (a spinner): drawn as its strokes, at every angle.
        float a = n.rotation * float(M_PI) / 180, cs = std::cos(a), sn = std::sin(a);
        Vec2 m = box.Center();
        std::vector<Vec2> pts;
        for (const SubPath& part : n.icon->Parts) {
          pts.clear();
          for (const PathPoint& q : part.Points) {
            Vec2 v{x0 + q.X * scale, y0 + q.Y * scale};
            float x = v.X - m.X, y = v.Y - m.Y;
            pts.push_back({m.X + x * cs - y * sn, m.Y + x * sn + y * cs});
          }
          if (!pts.empty()) p.RoundPolyline(pts, n.resolvedColor, n.iconStroke * scale, part.Closed);
        }
      }
      break;
    case Frame::Kind::Image:
      if (n.image && visible) {
        Rect box{n.rect.X + n.pad.L, n.rect.Y + n.pad.T, n.rect.W - n.pad.L - n.pad.R, n.rect.H - n.pad.T - n.pad.B};
        p.Image(box, *n.image, n.imageTint ? n.resolvedColor : Color{255, 255, 255, 255});
      }
      break;
    default:
      break;
  }
  if (n.clip && !rounded) p.PushClip(n.rect);
  for (int32_t c = n.first; c >= 0; c = f.NodeAt(uint32_t(c)).next) PaintNode(f, uint32_t(c), p);
  Frame::Node& m = f.NodeAt(i);
  if (m.clip) {
    p.PopClip();
    if (rounded) {
      p.PopRoundClip();
    } else if (m.radius > 0 && behind) {
      p.MaskCorners(m.rect, m.radius, *behind, m.shadows);
    }
  }
  if (backdrop) p.PopBackdrop();
  if (m.scroll) {
    Color bar = f.CurrentTheme() ? f.CurrentTheme()->Scrollbar : Color{128, 128, 128, 128};
    if (auto t = ScrollThumb(m.rect, m.contentHeight, *m.scroll, true)) {
      p.FillRect(Rect{t->X, t->Y + 2, 6, t->H - 4}, bar, 3);
    }
    if (auto t = m.scrollX ? ScrollThumb(m.rect, m.contentWidth, *m.scrollX, false) : std::nullopt) {
      p.FillRect(Rect{t->X + 2, t->Y, t->W - 4, 6}, bar, 3);
    }
  }
  if (m.borderWidth > 0) {
    if (m.dashed) {
      p.DashedRect(m.rect, m.borderColor, m.radius, m.borderWidth);
    } else {
      p.StrokeRect(m.rect, m.borderColor, m.radius, m.borderWidth);
    }
  }
  if (floating) p.PopBackdrop();
  if (m.opacity < 1) p.PopOpacity();
}

}  // namespace

}  // namespace bexlune::ui::platform
