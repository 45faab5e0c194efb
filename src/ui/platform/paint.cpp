#include "ui/platform/paint.h"

#include "ui/platform/field.h"
#include "ui/platform/raster.h"

#include "ui/platform/frame_node.h"
#include "ui/platform/textline.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace bexlune::ui::platform {

namespace {

ImVec2 V(Vec2 v) { return ImVec2(v.X, v.Y); }

// std::round and std::lround (halves away from zero) without the library
// calls, for the coordinates and sizes painted for every glyph.
inline float RoundHalfAway(float v) {
  if (!(std::fabs(v) < 1e9f)) return std::round(v);
  const float t = float(int32_t(v)), d = v - t;
  return t + float(d >= 0.5f) - float(d <= -0.5f);
}
inline int RoundToInt(float v) { return int(RoundHalfAway(v)); }

// Three box blurs approximate a Gaussian of the given sigma.
void BoxBlur(std::vector<float>& img, int size, int radius) {
  if (radius <= 0) return;
  std::vector<float> tmp(img.size());
  for (int pass = 0; pass < 3; pass++) {
    for (int dir = 0; dir < 2; dir++) {
      for (int line = 0; line < size; line++) {
        float sum = 0;
        int w = 2 * radius + 1;
        auto at = [&](int i) -> float {
          if (i < 0 || i >= size) return 0;
          return dir == 0 ? img[size_t(line * size + i)] : img[size_t(i * size + line)];
        };
        for (int i = -radius; i <= radius; i++) sum += at(i);
        for (int i = 0; i < size; i++) {
          float v = sum / float(w);
          if (dir == 0) {
            tmp[size_t(line * size + i)] = v;
          } else {
            tmp[size_t(i * size + line)] = v;
          }
          sum += at(i + radius + 1) - at(i - radius);
        }
      }
      img.swap(tmp);
    }
  }
}

}  // namespace

const ShadowImage& ShadowMask(float blur, float radius) {
  static std::mutex mu;
  static auto* cache = new std::map<std::pair<int, int>, std::unique_ptr<ShadowImage>>();
  std::lock_guard lock(mu);
  int b = std::max(0, int(std::lround(blur))), r = std::max(0, int(std::lround(radius)));
  auto& slot = (*cache)[{b, r}];
  if (slot) return *slot;
  slot = std::make_unique<ShadowImage>();
  int e = b;                     // the blur reaches this far beyond the box
  int side = 2 * (r + e) + 2;    // the box, with a flat middle
  int size = side + 2 * e;
  slot->Size = size;
  slot->Slice = 2 * e + r;
  std::vector<float> img(size_t(size) * size_t(size), 0.0f);
  // The rounded box, with a little antialiasing at its corners.
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      float px = float(x) + 0.5f - float(e), py = float(y) + 0.5f - float(e);
      float cx = std::clamp(px, float(r), float(side - r)), cy = std::clamp(py, float(r), float(side - r));
      if (px < 0 || py < 0 || px > float(side) || py > float(side)) continue;
      float d = std::hypot(px - cx, py - cy);
      img[size_t(y * size + x)] = std::clamp(float(r) - d + 0.5f, 0.0f, 1.0f);
      if (r == 0) img[size_t(y * size + x)] = 1;
    }
  }
  // Blur radius b as a CSS blur: sigma = b / 2.
  float sigma = float(b) / 2.0f;
  int box = int(std::floor((std::sqrt(4 * sigma * sigma + 1) - 1) / 2 + 0.5f));
  BoxBlur(img, size, box);
  slot->Alpha.resize(img.size());
  for (size_t i = 0; i < img.size(); i++) slot->Alpha[i] = uint8_t(std::lround(std::clamp(img[i], 0.0f, 1.0f) * 255));
  return *slot;
}

// ---- snapping ----

Rect SnapRect(Rect r, float scale) {
  if (scale <= 0) scale = 1;
  auto snap = [scale](float v) { return std::round(v * scale) / scale; };
  float x0 = snap(r.X), y0 = snap(r.Y), x1 = snap(r.Right()), y1 = snap(r.Bottom());
  if (r.W > 0 && x1 <= x0) x1 = x0 + 1 / scale;
  if (r.H > 0 && y1 <= y0) y1 = y0 + 1 / scale;
  return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

int DevicePixels(float thickness, float scale) {
  if (scale <= 0) scale = 1;
  // Fractional scales round a hairline down to one pixel rather than
  // smearing it over two.
  return std::max(1, int(std::floor(thickness * scale + 0.125f)));
}

Band SnapStroke(float centre, float thickness, float scale) {
  if (scale <= 0) scale = 1;
  int n = DevicePixels(thickness, scale);
  float start = std::round(centre * scale - float(n) / 2);
  return Band{start / scale, float(n) / scale};
}

// ---- Painter ----

namespace {

// Scratch space of painting on the UI thread, kept from frame to frame so
// that painting a steady frame allocates nothing.
struct GlyphQuad {
  float x0, y0, x1, y1;
  AtlasGlyph g;
  uint32_t ink;
};
struct PaintScratch {
  std::vector<GlyphQuad> quads;
  std::vector<FontStyle> styles;
  std::vector<uint32_t> inks;
  std::vector<ImVec2> points;
};
thread_local PaintScratch scratch;
thread_local uint64_t glyphsPainted = 0;

// Where glyphs lie in the atlas, kept on this thread by glyph id for the
// faces, sizes and weights painted lately: a steady frame finds each of its
// glyphs by indexing, without the font system's lock or its hash table.
// Forgotten whenever the atlas starts over (its places move).
class GlyphPlaces {
 public:
  AtlasGlyph Find(uint16_t face, uint32_t id, float size, float weight, int sub) {
    if (id >= kMaxId) return RasteriseGlyph(face, id, size, weight, sub);
    const int size4 = RoundToInt(size * 4), w = RoundToInt(weight);
    Table* t = last_;
    if (!t || t->face != face || t->size4 != size4 || t->weight != w) t = table(face, size4, w);
    const size_t at = size_t(id) * 4 + size_t(sub & 3);
    if (at < t->slots.size() && t->slots[at].known) return t->slots[at].g;
    AtlasGlyph g = RasteriseGlyph(face, id, size, weight, sub);
    if (Check(Atlas().Epoch)) t = table(face, size4, w);
    if (t->slots.size() <= at) t->slots.resize(at + 64);
    t->slots[at] = Slot{g, true};
    return g;
  }
  // Forgets every place when the atlas is not the one they were found in;
  // whether it did.
  bool Check(uint64_t epoch) {
    if (epoch == epoch_) return false;
    epoch_ = epoch;
    tables_.clear();
    last_ = nullptr;
    return true;
  }

 private:
  // Glyphs of higher ids (large fallback faces) go to the font system.
  static constexpr uint32_t kMaxId = 4096;
  // A window paints a few dozen faces, sizes and weights (the main window
  // more than 8); when more are painted, the one painted longest ago goes.
  static constexpr size_t kTables = 48;
  struct Slot {
    AtlasGlyph g;
    bool known = false;
  };
  struct Table {
    uint16_t face = 0;
    int size4 = 0, weight = 0;
    uint64_t used = 0;        // when it was last looked up
    std::vector<Slot> slots;  // by glyph id × 4 + quarter-pixel offset
  };
  Table* table(uint16_t face, int size4, int weight) {
    ++tick_;
    for (auto& t : tables_) {
      if (t->face == face && t->size4 == size4 && t->weight == weight) {
        t->used = tick_;
        return last_ = t.get();
      }
    }
    if (tables_.size() >= kTables) {
      auto oldest = std::min_element(tables_.begin(), tables_.end(),
                                     [](const auto& a, const auto& b) { return a->used < b->used; });
      tables_.erase(oldest);
    }
    tables_.push_back(std::make_unique<Table>(Table{face, size4, weight, tick_, {}}));
    return last_ = tables_.back().get();
  }
  uint64_t epoch_ = ~uint64_t{0};
  uint64_t tick_ = 0;
  std::vector<std::unique_ptr<Table>> tables_;
  Table* last_ = nullptr;
};
thread_local GlyphPlaces places;

// Rasterises a glyph whose pen is at x on the baseline and queues its quad,
// unless it lies outside the clip. Glyphs are made at the device's
// resolution and placed on its pixel grid (a quarter pixel across, whole
// pixels down).
void QueueGlyph(const Glyph& g, float x, float baseline, const FontStyle& st, uint32_t ink, const Rect& clip,
                float scale) {
  if (x > clip.Right() || x + g.Advance + st.Size < clip.X) return;
  float dx = x * scale;
  float fx = std::floor(dx);
  int sub = int((dx - fx) * 4) & 3;
  AtlasGlyph ag = places.Find(g.Face, g.Id, st.Size * scale, st.Weight, sub);
  if (ag.W == 0) return;
  float y = RoundHalfAway((baseline + g.Y) * scale);
  float k = 1 / scale;
  scratch.quads.push_back({(fx + float(ag.Left)) * k, (y - float(ag.Top)) * k, (fx + float(ag.Left + ag.W)) * k,
                           (y - float(ag.Top) + float(ag.H)) * k, ag, ink});
}

}  // namespace

namespace {
// The last painter's stacks on this thread, emptied: the next frame's
// painter paints into storage it already has.
thread_local std::vector<Rect> spareClips;
thread_local std::vector<float> spareOpacity;
thread_local std::vector<std::optional<Color>> spareBackdrops;
}  // namespace

Painter::Painter(ImDrawList* list, TextureSource* textures, uint32_t layers)
    : list_(list), textures_(textures), layers_(std::max(1u, layers)) {
  list_->ChannelsSplit(int(layers_ * 2));
  clips_.swap(spareClips);
  opacity_.swap(spareOpacity);
  backdrops_.swap(spareBackdrops);
  // Room for the usual nesting, so that painting does not grow them.
  clips_.reserve(16);
  opacity_.reserve(8);
  backdrops_.reserve(16);
  opacity_.push_back(1.0f);
  backdrops_.push_back(std::nullopt);
  clips_.push_back(Rect{-1e6f, -1e6f, 2e6f, 2e6f});
  stencil_ = textures_ ? textures_->StencilCallback() : nullptr;
  places.Check(Atlas().Epoch);
  SetLayer(0);
}

void Painter::StencilCall(StencilCommand c, unsigned depth) { list_->AddCallback(stencil_, StencilData(c, depth)); }

// The shapes and the text of a layer are two draw-list channels, and all of
// the shapes are drawn before any of the text. Each channel therefore marks
// a rounded clip's shape in the stencil itself and unmarks it when the clip
// ends: each channel leaves the stencil as it found it, and a sibling clip
// drawn later at the same depth never passes the test where an earlier one
// was.
bool Painter::PushRoundClip(Rect r, float radius, std::span<const ShadowSpec> shadows) {
  if (!stencil_ || roundDepth_ >= 255) return false;
  radius = std::min({radius, r.W / 2, r.H / 2});
  unsigned depth = ++roundDepth_;
  RoundShape rs{r, radius};
  UseShapes();
  // Copying what lies below makes a software renderer finish everything
  // drawn so far: a plain backdrop needs no copy.
  if (Backdrop() && radius * scale_ >= 1) {
    // Each corner's colour: the backdrop as the box's own shadows darken
    // it just outside the corner's arc.
    const float diag = 0.70710678f, out = radius + 0.5f / scale_;
    const Vec2 dirs[4] = {{-diag, -diag}, {diag, -diag}, {diag, diag}, {-diag, diag}};
    const Vec2 centres[4] = {{r.X + radius, r.Y + radius},
                             {r.Right() - radius, r.Y + radius},
                             {r.Right() - radius, r.Bottom() - radius},
                             {r.X + radius, r.Bottom() - radius}};
    std::array<Color, 4> shades;
    for (int k = 0; k < 4; k++) {
      Color shade = *Backdrop();
      Vec2 probe{centres[k].X + dirs[k].X * out, centres[k].Y + dirs[k].Y * out};
      for (const ShadowSpec& sh : shadows) shade = Over(WithAlpha(sh.Color, ShadowCoverage(r, radius, sh, probe)), shade);
      shades[size_t(k)] = shade;
    }
    rs.plain = shades;
    rs.smooth = true;
  } else {
    CopyCorners(rs);
  }
  roundShapes_.push_back(rs);
  float e = 0.5f / scale_;
  if (depth == 1) {
    // The stencil is cleared under each outermost clip as it starts, and
    // nowhere else: a frame without rounded clips never touches it (a
    // software renderer then neither clears nor stores it). What lies in
    // it from the layers below does not reach into the clip.
    Rect area = SnapRect(Rect{r.X - 2 * e, r.Y - 2 * e, r.W + 4 * e, r.H + 4 * e}, scale_);
    list_->PushClipRect(ImVec2(area.X, area.Y), ImVec2(area.Right(), area.Bottom()), true);
    StencilCall(StencilCommand::Clear, 0);
    list_->PopClipRect();
  }
  // The shape marks the stencil inside the enclosing rounded clips only.
  for (bool text : {false, true}) {
    text ? UseText() : UseShapes();
    StencilCall(StencilCommand::Write, depth);
    if (rs.smooth && !text) {
      stencilShape(Rect{r.X - e, r.Y - e, r.W + 2 * e, r.H + 2 * e}, radius + e);
    } else {
      stencilShape(r, radius);
    }
    StencilCall(StencilCommand::Test, depth);
  }
  UseShapes();
  return true;
}

void Painter::PopRoundClip() {
  if (roundDepth_ == 0) return;
  unsigned depth = --roundDepth_;
  RoundShape rs = roundShapes_.back();
  roundShapes_.pop_back();
  Rect r = rs.r;
  float e = 0.5f / scale_;
  for (bool text : {false, true}) {
    text ? UseText() : UseShapes();
    if (!text && rs.smooth) RestoreCorners(rs);
    StencilCall(StencilCommand::Erase, depth + 1);
    if (rs.smooth && !text) {
      stencilShape(Rect{r.X - e, r.Y - e, r.W + 2 * e, r.H + 2 * e}, rs.radius + e);
    } else {
      stencilShape(r, rs.radius);
    }
    StencilCall(StencilCommand::Test, depth);
  }
  UseShapes();
}

// The top-left device pixels of the squares under a clip's corners: top
// left, top right, bottom right, bottom left.
void Painter::CornerSquares(const RoundShape& rs, int xs[4], int ys[4]) const {
  int x0 = int(std::floor(rs.r.X * scale_)) - 1, y0 = int(std::floor(rs.r.Y * scale_)) - 1;
  int x1 = int(std::ceil(rs.r.Right() * scale_)) + 1 - rs.side;
  int y1 = int(std::ceil(rs.r.Bottom() * scale_)) + 1 - rs.side;
  xs[0] = xs[3] = x0;
  xs[1] = xs[2] = x1;
  ys[0] = ys[1] = y0;
  ys[2] = ys[3] = y1;
}

// The squares of device pixels under a rounded clip's four corners, copied
// before anything of the clip is drawn: top left, top right, bottom right,
// bottom left, side by side in one slot of the backdrop texture.
bool Painter::CopyCorners(RoundShape& rs) {
  int size = 0;
  if (!textures_ || rs.radius * scale_ < 1 || !textures_->BackdropTexture(&size)) return false;
  int side = int(std::ceil(rs.radius * scale_)) + 2;
  if (shelfX_ + 4 * side > size) {
    shelfX_ = 0;
    shelfY_ += shelfH_;
    shelfH_ = 0;
  }
  if (4 * side > size || shelfY_ + side > size) return false;
  rs.slotX = shelfX_;
  rs.slotY = shelfY_;
  rs.side = side;
  int xs[4], ys[4];
  CornerSquares(rs, xs, ys);
  for (int k = 0; k < 4; k++) {
    auto [cb, data] = textures_->CopyBackdrop({xs[k], ys[k], side, side, rs.slotX + k * side, rs.slotY});
    if (!cb) return false;
    list_->AddCallback(cb, data);
  }
  shelfX_ += 4 * side;
  shelfH_ = std::max(shelfH_, side);
  rs.smooth = true;
  return true;
}

// Over the band where the clip's round edge crosses pixels, what was below
// comes back in the measure the edge does not cover: content drawn inside
// keeps the coverage of its pixels, and the outside stays as it was.
void Painter::RestoreCorners(const RoundShape& rs) {
  int size = 1;
  void* tex = rs.plain ? nullptr : textures_->BackdropTexture(&size);
  const float pi = 3.14159265f, s = scale_, inv = 1.0f / float(size);
  ImVec2 white = list_->_Data->TexUvWhitePixel;

  const Rect& r = rs.r;
  float rIn = std::max(0.0f, rs.radius - 0.5f / s), rOut = rs.radius + 0.5f / s;
  const Vec2 centres[4] = {{r.X + rs.radius, r.Y + rs.radius},
                           {r.Right() - rs.radius, r.Y + rs.radius},
                           {r.Right() - rs.radius, r.Bottom() - rs.radius},
                           {r.X + rs.radius, r.Bottom() - rs.radius}};
  const float from[4] = {pi, 1.5f * pi, 0, 0.5f * pi};
  int xs[4], ys[4];
  CornerSquares(rs, xs, ys);
  int n = ArcSegments(rs.radius + 0.5f / s);
  if (tex) list_->PushTextureID(tex);
  for (int k = 0; k < 4; k++) {
    uint32_t ink = rs.plain ? (*rs.plain)[size_t(k)].Packed() | IM_COL32_A_MASK : IM_COL32_WHITE;
    list_->PrimReserve(n * 6, (n + 1) * 2);
    auto base = ImDrawIdx(list_->_VtxCurrentIdx);
    for (int i = 0; i < n; i++) {
      auto a = ImDrawIdx(base + 2 * i);
      list_->PrimWriteIdx(a);
      list_->PrimWriteIdx(ImDrawIdx(a + 1));
      list_->PrimWriteIdx(ImDrawIdx(a + 3));
      list_->PrimWriteIdx(a);
      list_->PrimWriteIdx(ImDrawIdx(a + 3));
      list_->PrimWriteIdx(ImDrawIdx(a + 2));
    }
    for (int i = 0; i <= n; i++) {
      float angle = from[k] + 0.5f * pi * float(i) / float(n);
      for (int outer = 0; outer < 2; outer++) {
        float rad = outer ? rOut : rIn;
        ImVec2 pos(centres[k].X + std::cos(angle) * rad, centres[k].Y + std::sin(angle) * rad);
        // The copy's rows run bottom-up (as the framebuffer's do).
        ImVec2 uv = white;
        if (tex) {
          uv.x = (float(rs.slotX + k * rs.side) + pos.x * s - float(xs[k])) * inv;
          uv.y = (float(rs.slotY) + float(ys[k] + rs.side) - pos.y * s) * inv;
        }
        list_->PrimWriteVtx(pos, uv, outer ? ink : (ink & ~IM_COL32_A_MASK));
      }
    }
  }
  if (tex) list_->PopTextureID();
}

// A clip's shape in the stencil pass, drawn without antialiasing so that
// its fringe marks nothing. Its arcs are finer than the draw list's own
// rounded boxes (which may stray a third of a pixel from the circle, more
// in device pixels): the clip's edge is antialiased against this shape.
void Painter::stencilShape(Rect r, float radius) {
  ImDrawListFlags saved = list_->Flags;
  list_->Flags = saved & ~ImDrawListFlags_AntiAliasedFill;
  radius = std::min({radius, r.W / 2, r.H / 2});
  if (radius <= 0) {
    list_->AddRectFilled(ImVec2(r.X, r.Y), ImVec2(r.Right(), r.Bottom()), IM_COL32_WHITE);
  } else {
    const float pi = 3.14159265f;
    int n = ArcSegments(radius);
    list_->PathClear();
    list_->PathArcTo(ImVec2(r.X + radius, r.Y + radius), radius, pi, 1.5f * pi, n);
    list_->PathArcTo(ImVec2(r.Right() - radius, r.Y + radius), radius, 1.5f * pi, 2 * pi, n);
    list_->PathArcTo(ImVec2(r.Right() - radius, r.Bottom() - radius), radius, 0, 0.5f * pi, n);
    list_->PathArcTo(ImVec2(r.X + radius, r.Bottom() - radius), radius, 0.5f * pi, pi, n);
    list_->PathFillConvex(IM_COL32_WHITE);
  }
  list_->Flags = saved;
}

// Segments for a quarter circle that keep within a twentieth of a device
// pixel of it.
int Painter::ArcSegments(float radius) const { return std::clamp(int(radius * scale_ / 2) + 2, 4, 48); }

Painter::~Painter() {
  list_->ChannelsMerge();
  clips_.clear();
  opacity_.clear();
  backdrops_.clear();
  clips_.swap(spareClips);
  opacity_.swap(spareOpacity);
  backdrops_.swap(spareBackdrops);
}

void Painter::SetLayer(uint32_t layer) {
  layer_ = std::min(layer, layers_ - 1);
  UseShapes();
}

void Painter::UseShapes() { list_->ChannelsSetCurrent(int(layer_ * 2)); }
void Painter::UseText() { list_->ChannelsSetCurrent(int(layer_ * 2 + 1)); }

uint32_t Painter::Ink(Color c) const {
  float o = opacity_.back();
  if (o < 1) c.A = uint8_t(std::lround(float(c.A) * o));
  return c.Packed();
}

void Painter::PushOpacity(float o) { opacity_.push_back(opacity_.back() * o); }
void Painter::PopOpacity() {
  if (opacity_.size() > 1) opacity_.pop_back();
}

void Painter::SetDeviceScale(float s) {
  scale_ = s > 0 ? s : 1;
  // Antialiased edges fade over one device pixel.
  list_->_FringeScale = 1 / scale_;
}

void Painter::FillRect(Rect r, Color c, float radius) {
  if (c.A == 0 || r.W <= 0 || r.H <= 0) return;
  r = SnapRect(r, scale_);
  list_->AddRectFilled(ImVec2(r.X, r.Y), ImVec2(r.Right(), r.Bottom()), Ink(c), radius);
}

void Painter::StrokeRect(Rect r, Color c, float radius, float thickness) {
  if (c.A == 0 || thickness <= 0 || r.W <= 0 || r.H <= 0) return;
  r = SnapRect(r, scale_);
  float t = float(DevicePixels(thickness, scale_)) / scale_;
  if (radius <= 0) {
    // Four bands of whole device pixels: no edge falls between pixels.
    uint32_t ink = Ink(c);
    t = std::min({t, r.W / 2, r.H / 2});
    list_->AddRectFilled(ImVec2(r.X, r.Y), ImVec2(r.Right(), r.Y + t), ink);
    list_->AddRectFilled(ImVec2(r.X, r.Bottom() - t), ImVec2(r.Right(), r.Bottom()), ink);
    list_->AddRectFilled(ImVec2(r.X, r.Y + t), ImVec2(r.X + t, r.Bottom() - t), ink);
    list_->AddRectFilled(ImVec2(r.Right() - t, r.Y + t), ImVec2(r.Right(), r.Bottom() - t), ink);
    return;
  }
  // The stroke's middle runs half its width inside the snapped edges, so
  // its straight sides cover whole device pixels.
  float h = t / 2;
  list_->AddRect(ImVec2(r.X + h, r.Y + h), ImVec2(r.Right() - h, r.Bottom() - h), Ink(c),
                 std::max(0.0f, radius - h), 0, t);
}

void Painter::Line(Vec2 a, Vec2 b, Color c, float thickness) {
  if (c.A == 0) return;
  if (a.Y == b.Y || a.X == b.X) {
    // Dividers and rules: a band of whole device pixels.
    bool across = a.Y == b.Y;
    Band band = SnapStroke(across ? a.Y : a.X, thickness, scale_);
    float from = std::min(across ? a.X : a.Y, across ? b.X : b.Y), to = std::max(across ? a.X : a.Y, across ? b.X : b.Y);
    if (to <= from) return;
    float f = std::round(from * scale_) / scale_, e = std::max(f + 1 / scale_, std::round(to * scale_) / scale_);
    uint32_t ink = Ink(c);
    if (across) {
      list_->AddRectFilled(ImVec2(f, band.Start), ImVec2(e, band.Start + band.Width), ink);
    } else {
      list_->AddRectFilled(ImVec2(band.Start, f), ImVec2(band.Start + band.Width, e), ink);
    }
    return;
  }
  list_->AddLine(V(a), V(b), Ink(c), thickness);
}

std::vector<Vec2> RoundRectOutline(Rect r, float radius) {
  radius = std::clamp(radius, 0.0f, std::min(r.W, r.H) / 2);
  std::vector<Vec2> pts;
  if (radius <= 0.01f) {
    return {{r.X, r.Y}, {r.Right(), r.Y}, {r.Right(), r.Bottom()}, {r.X, r.Bottom()}};
  }
  int steps = std::clamp(int(std::ceil(radius)), 2, 8);
  // Corner centres clockwise from the top left, each with its start angle.
  const struct {
    float cx, cy, start;
  } corners[] = {{r.X + radius, r.Y + radius, float(M_PI)},
                 {r.Right() - radius, r.Y + radius, float(M_PI) * 1.5f},
                 {r.Right() - radius, r.Bottom() - radius, 0},
                 {r.X + radius, r.Bottom() - radius, float(M_PI) * 0.5f}};
  for (const auto& c : corners) {
    for (int i = 0; i <= steps; i++) {
      float a = c.start + float(M_PI) * 0.5f * float(i) / float(steps);
      pts.push_back({c.cx + std::cos(a) * radius, c.cy + std::sin(a) * radius});
    }
  }
  return pts;
}

std::vector<std::pair<Vec2, Vec2>> Dashes(std::span<const Vec2> points, bool closed, float dash, float gap) {
  std::vector<std::pair<Vec2, Vec2>> out;
  size_t n = points.size();
  if (n < 2 || dash <= 0) return out;
  size_t segs = closed ? n : n - 1;
  float total = 0;
  for (size_t i = 0; i < segs; i++) {
    Vec2 a = points[i], b = points[(i + 1) % n];
    total += std::hypot(b.X - a.X, b.Y - a.Y);
  }
  float period = dash + gap;
  if (total <= 0) return out;
  if (closed) {
    float count = std::max(1.0f, std::round(total / period));
    float k = total / (count * period);
    dash *= k;
    period *= k;
  }
  // Walk the segments; `at` is the distance into the current period.
  float at = 0;
  for (size_t i = 0; i < segs; i++) {
    Vec2 a = points[i], b = points[(i + 1) % n];
    float len = std::hypot(b.X - a.X, b.Y - a.Y);
    float done = 0;
    while (done < len) {
      bool on = at < dash;
      float left = on ? dash - at : period - at;
      float step = std::min(left, len - done);
      float t0 = done / len, t1 = (done + step) / len;
      Vec2 p0{a.X + (b.X - a.X) * t0, a.Y + (b.Y - a.Y) * t0};
      Vec2 p1{a.X + (b.X - a.X) * t1, a.Y + (b.Y - a.Y) * t1};
      if (on) out.push_back({p0, p1});
      done += step;
      at += step;
      if (at >= period - 1e-4f) at = 0;
    }
  }
  return out;
}

void Painter::DashedRect(Rect r, Color c, float radius, float thickness, float dash, float gap) {
  if (c.A == 0 || thickness <= 0) return;
  if (dash <= 0) dash = std::max(3.0f, thickness * 3);
  if (gap <= 0) gap = std::max(2.5f, thickness * 2);
  float h = thickness / 2;
  Rect in{r.X + h, r.Y + h, r.W - thickness, r.H - thickness};
  auto outline = RoundRectOutline(in, std::max(0.0f, radius - h));
  UseShapes();
  uint32_t ink = Ink(c);
  for (auto [a, b] : Dashes(outline, true, dash, gap)) list_->AddLine(V(a), V(b), ink, thickness);
}

void Painter::DashedLine(Vec2 a, Vec2 b, Color c, float thickness, float dash, float gap) {
  if (c.A == 0 || thickness <= 0) return;
  if (dash <= 0) dash = std::max(3.0f, thickness * 3);
  if (gap <= 0) gap = std::max(2.5f, thickness * 2);
  Vec2 pts[] = {a, b};
  UseShapes();
  uint32_t ink = Ink(c);
  for (auto [p, q] : Dashes(pts, false, dash, gap)) list_->AddLine(V(p), V(q), ink, thickness);
}

void Painter::FillRotated(Rect r, Color c, float radius, float degrees) {
  if (c.A == 0) return;
  auto pts = RoundRectOutline(r, radius);
  float a = degrees * float(M_PI) / 180, cs = std::cos(a), sn = std::sin(a);
  Vec2 m = r.Center();
  for (Vec2& p : pts) {
    float x = p.X - m.X, y = p.Y - m.Y;
    p = {m.X + x * cs - y * sn, m.Y + x * sn + y * cs};
  }
  UseShapes();
  FillConvex(pts, c);
}

void Painter::Polyline(std::span<const Vec2> points, Color c, float thickness, bool closed) {
  auto& pts = scratch.points;
  pts.clear();
  for (Vec2 p : points) pts.push_back(V(p));
  list_->AddPolyline(pts.data(), int(pts.size()), Ink(c), closed ? ImDrawFlags_Closed : 0, thickness);
}

void Painter::RoundPolyline(std::span<const Vec2> points, Color c, float thickness, bool closed) {
  if (points.empty()) return;
  UseShapes();
  uint32_t ink = Ink(c);
  float r = thickness / 2;
  // Each segment on its own (butt ends), then a disc at every point: round
  // joins and round caps without miter spikes at sharp corners.
  size_t n = points.size();
  for (size_t i = 0; i + 1 < n || (closed && i < n && n > 2); i++) {
    Vec2 a = points[i], b = points[(i + 1) % n];
    list_->AddLine(ImVec2(a.X, a.Y), ImVec2(b.X, b.Y), ink, thickness);
  }
  int segments = std::clamp(int(std::ceil(r * 4)), 6, 16);
  for (const Vec2& p : points) list_->AddCircleFilled(ImVec2(p.X, p.Y), r, ink, segments);
}

namespace {

inline uint64_t MixKey(uint64_t h, uint64_t v) { return (h ^ v) * 0x9E3779B97F4A7C15ull ^ (h >> 29); }
inline uint32_t FloatBits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// The coverage of a pixel whose centre is d from the middle of a stroke r
// wide each way: the overlap of the pixel's span across the stroke with it.
inline float StrokeCoverage(float d, float r) {
  return std::clamp(std::min(d + 0.5f, r) - std::max(d - 0.5f, -r), 0.0f, 1.0f);
}

// The distance from p to the segment a b.
inline float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float ex = bx - ax, ey = by - ay, len = ex * ex + ey * ey;
  float t = len > 0 ? ((px - ax) * ex + (py - ay) * ey) / len : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  const float dx = px - (ax + t * ex), dy = py - (ay + t * ey);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

void Painter::Icon(const VectorPath& path, Vec2 origin, float scale, float stroke, Color c) {
  if (c.A == 0 || path.Parts.empty()) return;
  auto geometry = [&] {
    std::vector<Vec2> pts;
    for (const SubPath& part : path.Parts) {
      pts.clear();
      for (const PathPoint& q : part.Points) pts.push_back({origin.X + q.X * scale, origin.Y + q.Y * scale});
      if (!pts.empty()) RoundPolyline(pts, c, stroke, part.Closed);
    }
  };
  // In device pixels: the path's units, half the stroke, and the origin on
  // the pixel grid (a quarter pixel each way, as glyphs are placed).
  const float k = scale * scale_, r = stroke * scale_ / 2;
  const double ox = double(origin.X) * scale_, oy = double(origin.Y) * scale_;
  const double fx = std::floor(ox), fy = std::floor(oy);
  const int sx = int((ox - fx) * 4) & 3, sy = int((oy - fy) * 4) & 3;
  const float offX = float(sx) / 4, offY = float(sy) / 4;
  float lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  uint64_t key = MixKey(MixKey(0x6963'6f6e'6d61'736bull, uint64_t(FloatBits(k)) << 32 | FloatBits(r)),
                        uint64_t(sx) << 8 | uint64_t(sy));
  for (const SubPath& part : path.Parts) {
    key = MixKey(key, uint64_t(part.Points.size()) << 1 | uint64_t(part.Closed));
    for (const PathPoint& q : part.Points) {
      key = MixKey(key, uint64_t(FloatBits(q.X)) << 32 | FloatBits(q.Y));
      lx = std::min(lx, q.X), hx = std::max(hx, q.X), ly = std::min(ly, q.Y), hy = std::max(hy, q.Y);
    }
  }
  if (!(lx <= hx && ly <= hy) || !std::isfinite(k) || !std::isfinite(r) || r <= 0) return;
  // The mask's box, relative to the origin's pixel: the stroke and a pixel
  // of edge round the path.
  const int left = int(std::floor(offX + lx * k - r - 1)), top = int(std::floor(offY + ly * k - r - 1));
  const int w = int(std::ceil(offX + hx * k + r + 1)) - left, h = int(std::ceil(offY + hy * k + r + 1)) - top;
  constexpr int kLargest = 256;
  if (w <= 0 || h <= 0 || w > kLargest || h > kLargest) return geometry();
  std::optional<AtlasGlyph> g = FindAtlasMask(key);
  if (!g) {
    // Each pixel covered as far as its centre lies inside the stroke of
    // the nearest segment (or dot): round joins and caps, without the
    // overlaps that darken separate pieces.
    std::vector<uint8_t> coverage(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; y++) {
      const float py = float(top + y) + 0.5f;
      for (int x = 0; x < w; x++) {
        const float px = float(left + x) + 0.5f;
        float d = INFINITY;
        for (const SubPath& part : path.Parts) {
          const size_t n = part.Points.size();
          auto at = [&](size_t i) {
            const PathPoint& q = part.Points[i % n];
            return std::pair{offX + q.X * k, offY + q.Y * k};
          };
          if (n == 1) {
            auto [ax, ay] = at(0);
            d = std::min(d, std::hypot(px - ax, py - ay));
            continue;
          }
          for (size_t i = 0; i + 1 < n || (part.Closed && i < n && n > 2); i++) {
            auto [ax, ay] = at(i);
            auto [bx, by] = at(i + 1);
            d = std::min(d, SegmentDistance(px, py, ax, ay, bx, by));
          }
        }
        coverage[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::lround(StrokeCoverage(d, r) * 255));
      }
    }
    g = PlaceAtlasMask(key, w, h, coverage.data());
  }
  if (g->W == 0) return geometry();
  const float inv = 1 / scale_;
  scratch.quads.clear();
  scratch.quads.push_back({float(fx + left) * inv, float(fy + top) * inv, float(fx + left + w) * inv,
                           float(fy + top + h) * inv, *g, Ink(c)});
  PaintQuads();
}

void Painter::Image(Rect r, const ImageData& image, Color tint) {
  if (!textures_ || r.W <= 0 || r.H <= 0) return;
  void* tex = textures_->ImageTexture(image);
  if (!tex) return;
  UseShapes();
  // Whole device pixels: a picture rendered at its size stays sharp.
  Rect d = SnapRect(r, scale_);
  list_->AddImage(tex, ImVec2(d.X, d.Y), ImVec2(d.Right(), d.Bottom()), ImVec2(0, 0), ImVec2(1, 1), Ink(tint));
}

void Painter::FillConvex(std::span<const Vec2> points, Color c) {
  auto& pts = scratch.points;
  pts.clear();
  for (Vec2 p : points) pts.push_back(V(p));
  list_->AddConvexPolyFilled(pts.data(), int(pts.size()), Ink(c));
}

void Painter::Circle(Vec2 centre, float radius, Color c, float thickness) {
  if (thickness <= 0) {
    list_->AddCircleFilled(V(centre), radius, Ink(c));
  } else {
    list_->AddCircle(V(centre), radius, Ink(c), 0, thickness);
  }
}

void Painter::Text(Vec2 at, const TextLayout& layout, const FontStyle& base, std::span<const Span> spans,
                   Color color) {
  if (layout.Lines.empty()) return;
  // The span styles are written over the kept ones, so that their strings
  // reuse what they already hold.
  if (scratch.styles.size() < spans.size()) scratch.styles.resize(spans.size());
  scratch.inks.clear();
  for (size_t i = 0; i < spans.size(); i++) {
    const Span& s = spans[i];
    FontStyle& st = scratch.styles[i];
    st = base;
    if (s.Weight) st.Weight = *s.Weight;
    if (s.Italic) st.Italic = *s.Italic;
    if (s.Family) st.Family = *s.Family;
    if (s.Features) st.Features = *s.Features;
    scratch.inks.push_back(Ink(s.Color ? *s.Color : color));
  }
  Rect clip = clips_.back();
  // Rasterise first: a growing atlas changes the texture coordinates.
  scratch.quads.clear();
  for (size_t li = 0; li < layout.Lines.size(); li++) {
    float baseline = at.Y + layout.LineHeight * float(li) + layout.Baseline;
    if (baseline - layout.LineHeight > clip.Bottom() || baseline + layout.LineHeight < clip.Y) continue;
    for (const Glyph& g : layout.Lines[li].Glyphs) {
      if (g.Span >= spans.size()) continue;
      QueueGlyph(g, at.X + g.X, baseline, scratch.styles[g.Span], scratch.inks[g.Span], clip, scale_);
    }
  }
  PaintQuads();
}

void Painter::Glyphs(Vec2 origin, std::span<const Glyph> glyphs, const FontStyle& style, Color color) {
  if (glyphs.empty() || color.A == 0) return;
  Rect clip = clips_.back();
  if (origin.Y - style.Size * 2 > clip.Bottom() || origin.Y + style.Size * 2 < clip.Y) return;
  uint32_t ink = Ink(color);
  scratch.quads.clear();
  for (const Glyph& g : glyphs) QueueGlyph(g, origin.X + g.X, origin.Y, style, ink, clip, scale_);
  PaintQuads();
}

void Painter::PaintQuads() {
  if (scratch.quads.empty()) return;
  UseText();
  void* tex = textures_ ? textures_->GlyphTexture() : nullptr;
  list_->PushTextureID(tex);
  AtlasImage atlas = Atlas();
  float iw = 1.0f / float(atlas.Width), ih = 1.0f / float(atlas.Height);
  list_->PrimReserve(int(scratch.quads.size() * 6), int(scratch.quads.size() * 4));
  for (const GlyphQuad& q : scratch.quads) {
    list_->PrimRectUV(ImVec2(q.x0, q.y0), ImVec2(q.x1, q.y1), ImVec2(float(q.g.X) * iw, float(q.g.Y) * ih),
                      ImVec2(float(q.g.X + q.g.W) * iw, float(q.g.Y + q.g.H) * ih), q.ink);
  }
  list_->PopTextureID();
  glyphsPainted += scratch.quads.size();
  UseShapes();
}

uint64_t GlyphsPainted() { return glyphsPainted; }

void Painter::Text(Vec2 at, std::string_view text, const FontStyle& style, Color color) {
  if (text.find('\n') != std::string_view::npos) {
    // Several lines: laid out as a paragraph.
    Span span{std::string(text)};
    TextLayout layout = LayoutText(style, std::span<const Span>(&span, 1), -1);
    Text(at, layout, style, std::span<const Span>(&span, 1), color);
    return;
  }
  // Right-to-left words read from the right, as in a laid-out text.
  std::shared_ptr<const ShapedRun> run = ShapeLine(style, text);
  // The same line box as LayoutText gives one line.
  float lineH = style.LineHeight > 0 ? style.LineHeight : std::ceil(std::max(style.Size * 1.35f, run->Ascent + run->Descent));
  float baseline = std::round((lineH - (run->Ascent + run->Descent)) / 2 + run->Ascent);
  Glyphs(Vec2{at.X, at.Y + baseline}, run->Glyphs, style, color);
}

void Painter::Shadow(Rect r, float radius, const ShadowSpec& s) {
  Rect t{r.X + s.Offset.X - s.Spread, r.Y + s.Offset.Y - s.Spread, r.W + 2 * s.Spread, r.H + 2 * s.Spread};
  if (s.Blur <= 0) {
    // A sharp shadow with a spread: a ring around the element.
    if (s.Spread > 0) StrokeRect(t, s.Color, radius + s.Spread, s.Spread);
    return;
  }
  // The mask is made at the device's resolution.
  int size = 0, slice = 0;
  void* tex = textures_ ? textures_->ShadowTexture(s.Blur * scale_, radius * scale_, &size, &slice) : nullptr;
  if (!tex || size == 0) return;
  float e = std::round(s.Blur * scale_) / scale_;
  Rect o{t.X - e, t.Y - e, t.W + 2 * e, t.H + 2 * e};
  float sl = float(slice) / scale_;
  float kx = std::min(sl, o.W / 2), ky = std::min(sl, o.H / 2);
  float xs[4] = {o.X, o.X + kx, o.Right() - kx, o.Right()};
  float ys[4] = {o.Y, o.Y + ky, o.Bottom() - ky, o.Bottom()};
  float u[4] = {0, float(slice) / float(size), float(size - slice) / float(size), 1};
  uint32_t ink = Ink(s.Color);
  list_->PushTextureID(tex);
  list_->PrimReserve(9 * 6, 9 * 4);
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 3; i++) {
      list_->PrimRectUV(ImVec2(xs[i], ys[j]), ImVec2(xs[i + 1], ys[j + 1]), ImVec2(u[i], u[j]),
                        ImVec2(u[i + 1], u[j + 1]), ink);
    }
  }
  list_->PopTextureID();
}

float ShadowCoverage(Rect r, float radius, const ShadowSpec& s, Vec2 p) {
  if (s.Blur <= 0) return 0;
  const ShadowImage& img = ShadowMask(s.Blur, radius);
  float e = std::round(s.Blur);
  Rect o{r.X + s.Offset.X - s.Spread - e, r.Y + s.Offset.Y - s.Spread - e, r.W + 2 * s.Spread + 2 * e,
         r.H + 2 * s.Spread + 2 * e};
  if (!o.Contains(p)) return 0;
  auto map = [&](float v, float lo, float len) {
    float k = std::min(float(img.Slice), len / 2);
    float d = v - lo;
    if (d < k) return d / k * float(img.Slice);
    if (d > len - k) return float(img.Size) - (len - d) / k * float(img.Slice);
    return float(img.Slice);
  };
  int u = std::clamp(int(map(p.X, o.X, o.W)), 0, img.Size - 1);
  int v = std::clamp(int(map(p.Y, o.Y, o.H)), 0, img.Size - 1);
  return float(img.Alpha[size_t(v) * size_t(img.Size) + size_t(u)]) / 255.0f;
}

void Painter::MaskCorners(Rect r, float radius, Color backdrop, std::span<const ShadowSpec> shadows) {
  radius = std::min({radius, r.W / 2, r.H / 2});
  if (radius <= 0.5f || backdrop.A == 0) return;
  const float pi = 3.14159265f;
  struct Corner {
    Vec2 at, centre;
    float from;
  };
  const Corner corners[] = {
      {{r.X, r.Y}, {r.X + radius, r.Y + radius}, pi},
      {{r.Right(), r.Y}, {r.Right() - radius, r.Y + radius}, 1.5f * pi},
      {{r.Right(), r.Bottom()}, {r.Right() - radius, r.Bottom() - radius}, 0},
      {{r.X, r.Bottom()}, {r.X + radius, r.Bottom() - radius}, 0.5f * pi},
  };
  ImDrawListFlags saved = list_->Flags;
  for (const Corner& c : corners) {
    // The backdrop as the element's own shadows darken it at this corner.
    Color shade = backdrop;
    float in = radius * 0.15f;
    Vec2 probe{c.at.X + (c.centre.X > c.at.X ? in : -in), c.at.Y + (c.centre.Y > c.at.Y ? in : -in)};
    for (const ShadowSpec& s : shadows) {
      shade = Over(WithAlpha(s.Color, ShadowCoverage(r, radius, s, probe)), shade);
    }
    uint32_t ink = Ink(shade);
    // A fan from the corner over the arc, then the arc itself smoothed.
    list_->Flags = saved & ~ImDrawListFlags_AntiAliasedFill;
    list_->PathClear();
    list_->PathLineTo(V(c.at));
    list_->PathArcTo(V(c.centre), radius, c.from, c.from + 0.5f * pi, 8);
    list_->PathFillConvex(ink);
    list_->Flags = saved;
    list_->PathArcTo(V(c.centre), radius + 0.25f, c.from, c.from + 0.5f * pi, 8);
    list_->PathStroke(ink, 0, 1.0f);
  }
  list_->Flags = saved;
}

void Painter::PushClip(Rect r) {
  Rect c = clips_.back().Intersect(SnapRect(r, scale_));
  clips_.push_back(c);
  list_->PushClipRect(ImVec2(c.X, c.Y), ImVec2(c.Right(), c.Bottom()), false);
}

void Painter::PopClip() {
  if (clips_.size() <= 1) return;
  clips_.pop_back();
  list_->PopClipRect();
}

void Painter::ScrollingBox(Rect r, double offsetY) {
  PushClip(r);
  list_->AddCallback(Raster::ScrollStep, Raster::ScrollData(offsetY));
  PopClip();
}

}  // namespace bexlune::ui::platform
