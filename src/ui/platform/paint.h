#pragma once
// Painting onto a window's draw list: rounded boxes, lines, shaped text
// from the shared glyph atlas, and blurred drop shadows. Paint callbacks of
// elements (Element::Paint) receive a Painter.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

#include <cstdint>

struct ImDrawList;
struct ImDrawCmd;

namespace bexlune::ui::platform {

// GPU textures of one window for the shared images (glyph atlas, shadows).
class TextureSource {
 public:
  virtual ~TextureSource() = default;
  virtual void* GlyphTexture() = 0;
  // A shadow texture for a blur radius and corner radius; its size in pixels.
  virtual void* ShadowTexture(float blur, float radius, int* size, int* slice) = 0;
  // The active text field's caret (with the composition shown at it, if
  // any): where the input method puts its candidate window.
  virtual void SetCaret(Rect) {}
  // Asks for another frame (a field's caret was moved after it was drawn).
  virtual void RequestRedraw() {}
  // The texture of a picture (uploaded on first use), or nullptr.
  virtual void* ImageTexture(const ImageData&) { return nullptr; }
  // The draw-list callback that drives the stencil buffer for rounded
  // clipping (see StencilCommand), or nullptr when the target has none.
  virtual void (*StencilCallback())(const ImDrawList*, const ImDrawCmd*) { return nullptr; }
  // A scratch texture of size × size device pixels that holds copies of
  // what was drawn below rounded clips (their corners), for antialiasing
  // the clip's edge; nullptr when the target has none.
  virtual void* BackdropTexture(int* size) {
    *size = 0;
    return nullptr;
  }
  // A copy, made at the point of the draw list where the callback is added,
  // of a region of the drawing (device pixels from the top left) into the
  // backdrop texture at (ToX, ToY). The callback and its data; nullptr
  // when the target cannot.
  struct BackdropCopy {
    int X = 0, Y = 0, W = 0, H = 0, ToX = 0, ToY = 0;
  };
  virtual std::pair<void (*)(const ImDrawList*, const ImDrawCmd*), void*> CopyBackdrop(const BackdropCopy&) {
    return {nullptr, nullptr};
  }
};

// What a stencil callback is asked to do, packed into its callback data:
// the low byte is the command, the next byte a nesting depth.
enum class StencilCommand : uint8_t {
  Clear = 1,  // clear the stencil buffer within the command's clip rectangle
  Write = 2,  // add 1 where the next shapes fall and the value is depth - 1
  Test = 3,   // draw only where the value is at least depth (0: everywhere)
  Erase = 4,  // take 1 off where the next shapes fall and the value is depth
};
inline void* StencilData(StencilCommand c, unsigned depth) {
  return reinterpret_cast<void*>(uintptr_t(c) | (uintptr_t(depth & 0xff) << 8));
}

// Snapping to the device pixel grid. Positions are in logical pixels; a
// device scale of s puts s device pixels in one logical pixel.
//
// A rectangle's edges go to the nearest device pixel edge (a box that is
// not empty keeps at least one device pixel).
Rect SnapRect(Rect r, float scale);
// The device pixels a stroke of `thickness` covers: a whole number of them
// (at least one), centred as near as they can be on `centre`. Returned as
// the band's start and width in logical pixels.
struct Band {
  float Start = 0, Width = 0;
  friend bool operator==(const Band&, const Band&) = default;
};
Band SnapStroke(float centre, float thickness, float scale);
// Whole device pixels for a stroke of `thickness` logical pixels.
int DevicePixels(float thickness, float scale);

class Painter {
 public:
  Painter(ImDrawList* list, TextureSource* textures, uint32_t layers);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void FillRect(Rect r, Color c, float radius = 0);
  void StrokeRect(Rect r, Color c, float radius = 0, float thickness = 1);
  void Line(Vec2 a, Vec2 b, Color c, float thickness = 1);
  // A dashed outline just inside r (as StrokeRect), its dashes `dash` long
  // with gaps of `gap`, stretched a little so that they close evenly round
  // the box; 0 picks lengths from the thickness.
  void DashedRect(Rect r, Color c, float radius = 0, float thickness = 1, float dash = 0, float gap = 0);
  // A dashed straight line from a to b.
  void DashedLine(Vec2 a, Vec2 b, Color c, float thickness = 1, float dash = 0, float gap = 0);
  // A filled rounded box turned by `degrees` clockwise about its centre.
  void FillRotated(Rect r, Color c, float radius, float degrees);
  void Polyline(std::span<const Vec2> points, Color c, float thickness = 1, bool closed = false);
  // A polyline with round caps and round joins (icon strokes).
  void RoundPolyline(std::span<const Vec2> points, Color c, float thickness = 1, bool closed = false);
  // A stroked icon: the parts of `path`, in its own units, scaled by
  // `scale` from `origin` and stroked `stroke` wide (in logical pixels) with
  // round caps and joins. Its mask is made once at the device's resolution
  // and kept in the glyph atlas; it is painted as glyphs are, a quad each.
  void Icon(const VectorPath& path, Vec2 origin, float scale, float stroke, Color c);
  // A picture stretched over r; `tint` multiplies its colours.
  void Image(Rect r, const ImageData& image, Color tint = Color{255, 255, 255, 255});
  void FillConvex(std::span<const Vec2> points, Color c);
  void Circle(Vec2 centre, float radius, Color c, float thickness = 0);  // 0 fills
  // Shaped text with its top-left corner at `at`.
  void Text(Vec2 at, const TextLayout& layout, const FontStyle& base, std::span<const Span> spans, Color color);
  // One line of text set in `style` (for paint callbacks such as grid cells).
  // Paints the cached shaped run: nothing is allocated once the text has
  // been shaped and its glyphs are in the atlas.
  void Text(Vec2 at, std::string_view text, const FontStyle& style, Color color);
  // Glyphs of a shaped run set in `style`, the pen starting at `origin`
  // (x of the run's start, y of its baseline). Allocates nothing in steady
  // state.
  void Glyphs(Vec2 origin, std::span<const Glyph> glyphs, const FontStyle& style, Color color);
  void Shadow(Rect r, float radius, const ShadowSpec& s);
  // Paints the four corners of r outside a radius in `backdrop`: children
  // clipped to a rounded box keep its round corners over a plain backdrop.
  // `shadows` are the element's own, which darken the backdrop near it.
  void MaskCorners(Rect r, float radius, Color backdrop, std::span<const ShadowSpec> shadows = {});
  void PushClip(Rect r);
  void PopClip();
  // Marks r (within the clip) as a box whose painting scrolls: what is
  // painted in it has moved up by offsetY since it was first at rest. A
  // target drawn over its last frame moves the rows both frames share
  // instead of drawing them again.
  void ScrollingBox(Rect r, double offsetY);
  // Clips what follows to a rounded rectangle exactly (through the target's
  // stencil buffer), within the rectangular clip. False when the target
  // cannot: the caller then masks the corners (MaskCorners) instead.
  // The edge is antialiased: over a plain backdrop (Backdrop(), darkened
  // by the box's own shadows) by fading to that colour, over anything else
  // from a copy of what lies below the corners.
  bool PushRoundClip(Rect r, float radius, std::span<const ShadowSpec> shadows = {});
  void PopRoundClip();
  Rect Clip() const { return clips_.back(); }
  // Device pixels per logical pixel of the target (1 unless the desktop is
  // scaled): shapes snap to its pixel grid and glyphs, shadows and
  // antialiased edges are made at its resolution.
  void SetDeviceScale(float s);
  float DeviceScale() const { return scale_; }

  // Internal: which layer (main tree, overlays) is painted.
  void SetLayer(uint32_t layer);
  void PushOpacity(float o);
  void PopOpacity();
  // The colour behind what is being painted (the nearest opaque background).
  void PushBackdrop(std::optional<Color> c) { backdrops_.push_back(c); }
  void PopBackdrop() {
    if (backdrops_.size() > 1) backdrops_.pop_back();
  }
  std::optional<Color> Backdrop() const { return backdrops_.back(); }
  ImDrawList* DrawList() { return list_; }
  TextureSource* Textures() { return textures_; }
  void UseShapes();

 private:
  uint32_t Ink(Color c) const;
  void UseText();
  ImDrawList* list_;
  TextureSource* textures_;
  uint32_t layers_;
  uint32_t layer_ = 0;
  float scale_ = 1;
  std::vector<Rect> clips_;
  std::vector<float> opacity_;
  std::vector<std::optional<Color>> backdrops_;
  void (*stencil_)(const ImDrawList*, const ImDrawCmd*) = nullptr;
  unsigned roundDepth_ = 0;
  // The open rounded clips, outermost first. A clip with a smooth edge is
  // a half device pixel wider in the shapes' stencil, and over the band its
  // edge crosses what lies below comes back (a colour, or a copy of the
  // corners made before the clip) in the measure the edge does not cover.
  struct RoundShape {
    Rect r;
    float radius = 0;
    bool smooth = false;  // the edge is antialiased (RestoreCorners)
    std::optional<std::array<Color, 4>> plain;  // the backdrop's colour at each corner, when it is one
    int slotX = 0, slotY = 0, side = 0;  // the corners' place in the backdrop texture
  };
  std::vector<RoundShape> roundShapes_;
  int shelfX_ = 0, shelfY_ = 0, shelfH_ = 0;  // the backdrop texture's shelves in this frame
  void PaintQuads();
  void StencilCall(StencilCommand c, unsigned depth);
  void stencilShape(Rect r, float radius);
  int ArcSegments(float radius) const;
  bool CopyCorners(RoundShape& rs);
  void CornerSquares(const RoundShape& rs, int xs[4], int ys[4]) const;
  void RestoreCorners(const RoundShape& rs);
};

// The outline of a rounded box as a closed polyline, clockwise from the
// end of the top-left corner (corners flattened into short segments).
std::vector<Vec2> RoundRectOutline(Rect r, float radius);
// Dashes along a polyline: pairs of points, each pair one dash, with the
// pattern stretched so that a closed outline ends on a whole period.
std::vector<std::pair<Vec2, Vec2>> Dashes(std::span<const Vec2> points, bool closed, float dash, float gap);

// Glyphs painted on this thread so far (their quads put on draw lists):
// benchmarks report the text a frame actually drew.
uint64_t GlyphsPainted();

// Paints a finished frame.
void PaintFrame(Frame& frame, Painter& painter);

// The shadow image for a blur and corner radius: an alpha mask of
// size × size pixels whose corners (slice × slice) are 9-slice corners.
struct ShadowImage {
  int Size = 0;
  int Slice = 0;
  std::vector<uint8_t> Alpha;
};
const ShadowImage& ShadowMask(float blur, float radius);

// How strongly (0..1, before the shadow colour's own alpha) a blurred
// shadow of an element at `r` covers the point p.
float ShadowCoverage(Rect r, float radius, const ShadowSpec& s, Vec2 p);

}  // namespace bexlune::ui::platform
