#include "ui/platform/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/platform/paint.h"

namespace bexlune::ui::platform {

Raster* Raster::current_ = nullptr;

namespace {

constexpr int64_t kSub = 256;           // sub-pixel steps of a device pixel
constexpr float kFar = float(1 << 20);  // device pixels a vertex may lie from the origin

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

inline uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }

// A colour of straight alpha a, ready to blend: red and blue times a in
// two 16-bit lanes, green times a.
struct Premul {
  uint32_t rb, g, k;  // k = 255 - a
};
inline Premul Prepare(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return {(r << 16 | b) * a, g * a, 255 - a}; }

// The colour over `d`, each channel (s a + d (255 - a)) / 255 rounded;
// the target keeps its alpha opaque. No lane passes 255 × 255, so red and
// blue share one multiply.
inline uint32_t Over(uint32_t d, const Premul& s) {
  uint32_t rb = (d & 0x00ff00ffu) * s.k + s.rb + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  uint32_t g = ((d >> 8) & 0xff) * s.k + s.g + 0x80;
  g = ((g + (g >> 8)) >> 8) & 0xff;
  return 0xff000000u | rb | g << 8;
}

// Rows of pixels four at a time (GCC's vectors: SSE2 or NEON where there
// is one), with what is left one by one; the same values as Over.
using Px4 = uint32_t __attribute__((vector_size(16)));

inline void FillRow(uint32_t* d, int n, uint32_t c) {
  const Px4 v = {c, c, c, c};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(d + i, &v, 16);
    std::memcpy(d + i + 4, &v, 16);
  }
  for (; i + 4 <= n; i += 4) std::memcpy(d + i, &v, 16);
  for (; i < n; i++) d[i] = c;
}

inline void OverRow(uint32_t* d, int n, const Premul& s) {
  const Px4 k = {s.k, s.k, s.k, s.k}, srb = {s.rb, s.rb, s.rb, s.rb}, sg = {s.g, s.g, s.g, s.g};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Px4 v;
    std::memcpy(&v, d + i, 16);
    Px4 rb = (v & 0x00ff00ffu) * k + srb + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    Px4 g = ((v >> 8) & 0xffu) * k + sg + 0x80u;
    g = ((g + (g >> 8)) >> 8) & 0xffu;
    const Px4 o = 0xff000000u | rb | g << 8;
    std::memcpy(d + i, &o, 16);
  }
  for (; i < n; i++) d[i] = Over(d[i], s);
}

inline float Clamp255(float x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

// x rounded half away from zero, as llround, for |x| below 2^52.
inline int64_t RoundAway(double x) {
  const auto t = int64_t(x);  // toward zero, exact
  const double f = x - double(t);
  return t + (f >= 0.5) - (f <= -0.5);
}

// x / 255 rounded, for x up to 255 × 255 (as lround of the division).
inline uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// Signatures of drawing: order matters, as it does for blending.
inline uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x9E3779B97F4A7C15ull ^ (h >> 29); }
inline uint64_t MixVert(uint64_t h, const ImDrawVert& v) {
  static_assert(sizeof(ImDrawVert) == 20);
  uint32_t w[5];
  std::memcpy(w, &v, sizeof w);
  h = Mix(h, uint64_t(w[0]) << 32 | w[1]);
  h = Mix(h, uint64_t(w[2]) << 32 | w[3]);
  return Mix(h, w[4]);
}

// A hash of n bytes, sixteen at a time in three lanes, each folding the
// 128-bit product of two words (as wyhash does): for telling a run of a
// draw list from the same run in the last frame, at a fraction of a byte's
// instructions a byte.
inline uint64_t Fold(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return uint64_t(r) ^ uint64_t(r >> 64);
}
inline uint64_t Word(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t HashBytes(const void* p, size_t n, uint64_t seed) {
  constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull,
                     k3 = 0x589965cc75374cc3ull;
  const auto* b = static_cast<const unsigned char*>(p);
  uint64_t s0 = seed ^ k0, s1 = s0, s2 = s0;
  size_t i = 0;
  for (; i + 48 <= n; i += 48) {
    s0 = Fold(Word(b + i) ^ k1, Word(b + i + 8) ^ s0);
    s1 = Fold(Word(b + i + 16) ^ k2, Word(b + i + 24) ^ s1);
    s2 = Fold(Word(b + i + 32) ^ k3, Word(b + i + 40) ^ s2);
  }
  s0 ^= s1 ^ s2;
  for (; i + 16 <= n; i += 16) s0 = Fold(Word(b + i) ^ k1, Word(b + i + 8) ^ s0);
  uint64_t a = 0, c = 0;
  if (i + 8 <= n) {
    a = Word(b + i);
    i += 8;
  }
  std::memcpy(&c, b + i, n - i);  // fewer than eight
  return Fold(k1 ^ n, Fold(a ^ k1, c ^ s0));
}

// Whether quad a b c d is an upright rectangle of one colour with its
// texture upright on it: a and c say all of it.
inline bool Upright(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, const ImDrawVert& d) {
  return a.col == b.col && a.col == c.col && a.col == d.col && b.pos.x == c.pos.x && b.pos.y == a.pos.y &&
         d.pos.x == a.pos.x && d.pos.y == c.pos.y && b.uv.x == c.uv.x && b.uv.y == a.uv.y && d.uv.x == a.uv.x &&
         d.uv.y == c.uv.y;
}

// Whether the six indices from ix draw the upright quad ImGui makes of
// four vertices (two triangles a b c, a c d).
inline bool QuadIndices(const ImDrawIdx* ix) {
  ImDrawIdx i0 = ix[0];
  return ix[1] == i0 + 1 && ix[2] == i0 + 2 && ix[3] == i0 && ix[4] == i0 + 2 && ix[5] == i0 + 3;
}

// A texel of a texture, bilinear (or nearest) with its edges clamped, as
// four channels of 0–255.
inline void Sample(const Raster::Texture* t, float u, float v, float* out) {
  if (!t || t->W <= 0 || t->H <= 0) {
    out[0] = out[1] = out[2] = out[3] = 255;
    return;
  }
  const uint32_t* px = t->Px.data();
  if (t->Nearest) {
    int x = std::clamp(int(std::floor(u * float(t->W))), 0, t->W - 1);
    int y = std::clamp(int(std::floor(v * float(t->H))), 0, t->H - 1);
    uint32_t c = px[size_t(y) * size_t(t->W) + size_t(x)];
    out[0] = float((c >> 16) & 0xff), out[1] = float((c >> 8) & 0xff), out[2] = float(c & 0xff);
    out[3] = float(c >> 24);
    return;
  }
  float tx = u * float(t->W) - 0.5f, ty = v * float(t->H) - 0.5f;
  float fx0 = std::floor(tx), fy0 = std::floor(ty);
  float fx = tx - fx0, fy = ty - fy0;
  int x0 = int(fx0), y0 = int(fy0);
  int xa = std::clamp(x0, 0, t->W - 1), xb = std::clamp(x0 + 1, 0, t->W - 1);
  int ya = std::clamp(y0, 0, t->H - 1), yb = std::clamp(y0 + 1, 0, t->H - 1);
  size_t w = size_t(t->W);
  uint32_t c00 = px[size_t(ya) * w + size_t(xa)], c10 = px[size_t(ya) * w + size_t(xb)];
  uint32_t c01 = px[size_t(yb) * w + size_t(xa)], c11 = px[size_t(yb) * w + size_t(xb)];
  if (c00 == c10 && c00 == c01 && c00 == c11) {
    out[0] = float((c00 >> 16) & 0xff), out[1] = float((c00 >> 8) & 0xff), out[2] = float(c00 & 0xff);
    out[3] = float(c00 >> 24);
    return;
  }
  float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  for (int sh = 16, i = 0; i < 3; i++, sh -= 8) {
    out[i] = float((c00 >> sh) & 0xff) * w00 + float((c10 >> sh) & 0xff) * w10 + float((c01 >> sh) & 0xff) * w01 +
             float((c11 >> sh) & 0xff) * w11;
  }
  out[3] = float(c00 >> 24) * w00 + float(c10 >> 24) * w10 + float(c01 >> 24) * w01 + float(c11 >> 24) * w11;
}

}  // namespace

Raster::Texture* Raster::NewTexture(int w, int h, const uint8_t* rgba, bool nearest) {
  auto t = std::make_unique<Texture>();
  t->Nearest = nearest;
  Upload(t.get(), w, h, rgba);
  textures_.push_back(std::move(t));
  return textures_.back().get();
}

void Raster::Upload(Texture* t, int w, int h, const uint8_t* rgba) {
  w = std::max(0, w);
  h = std::max(0, h);
  if (t->Fills && rgba && w == t->W && h == t->H) {
    // Only clear texels may take pixels: what was drawn from the texture
    // stays as it was.
    bool fills = true;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; i++) {
      const uint8_t* p = rgba + i * 4;
      const uint32_t c = Pack(p[0], p[1], p[2], p[3]);
      if (c == t->Px[i]) continue;
      if (t->Px[i] >> 24 != 0) fills = false;
      t->Px[i] = c;
    }
    if (!fills) texGen_++;
    return;
  }
  texGen_++;
  t->W = w;
  t->H = h;
  size_t n = size_t(t->W) * size_t(t->H);
  t->Px.assign(n, 0xff000000u);
  if (!rgba) return;
  for (size_t i = 0; i < n; i++) {
    const uint8_t* p = rgba + i * 4;
    t->Px[i] = Pack(p[0], p[1], p[2], p[3]);
  }
}

void Raster::Delete(Texture* t) {
  texGen_++;
  std::erase_if(textures_, [t](const std::unique_ptr<Texture>& p) { return p.get() == t; });
}

void Raster::Box::Outside(const Box& in, std::vector<Box>* out) const {
  if (X0 >= in.X1 || X1 <= in.X0 || Y0 >= in.Y1 || Y1 <= in.Y0) {
    out->push_back(*this);
    return;
  }
  const int m0 = std::max(Y0, in.Y0), m1 = std::min(Y1, in.Y1);
  for (const Box& part : {Box{X0, Y0, X1, m0}, Box{X0, m1, X1, Y1}, Box{X0, m0, in.X0, m1}, Box{in.X1, m0, X1, m1}}) {
    if (part.X0 < part.X1 && part.Y0 < part.Y1) out->push_back(part);
  }
}

void Raster::Resize(int w, int h) {
  w = std::max(0, w);
  h = std::max(0, h);
  if (w == w_ && h == h_) return;
  drawn_ = false;
  w_ = w;
  h_ = h;
  own_.assign(size_t(w) * size_t(h), 0xff000000u);
  px_ = own_.data();
  stencil_.assign(own_.size(), 0);
}

void Raster::DrawInto(uint32_t* px) {
  if (px == px_) return;
  if (px) {
    std::vector<uint32_t>().swap(own_);  // its memory too (= {} would keep it)
  } else {
    own_.assign(size_t(w_) * size_t(h_), 0xff000000u);
    px = own_.data();
  }
  px_ = px;
  drawn_ = false;
}

void Raster::Clear(uint32_t argb) {
  drawn_ = false;
  std::fill_n(px_, size_t(w_) * size_t(h_), argb | 0xff000000u);
}

std::vector<uint8_t> Raster::Rgba() const {
  const size_t n = size_t(w_) * size_t(h_);
  std::vector<uint8_t> out(n * 4);
  for (size_t i = 0; i < n; i++) {
    uint32_t c = px_[i];
    out[i * 4] = uint8_t(c >> 16);
    out[i * 4 + 1] = uint8_t(c >> 8);
    out[i * 4 + 2] = uint8_t(c);
    out[i * 4 + 3] = 255;
  }
  return out;
}

Raster::Vert Raster::Project(const ImDrawVert& v) const {
  float x = (v.pos.x - offX_) * scaleX_, y = (v.pos.y - offY_) * scaleY_;
  x = std::isnan(x) ? 0 : std::clamp(x, -kFar, kFar);
  y = std::isnan(y) ? 0 : std::clamp(y, -kFar, kFar);
  Vert o;
  o.X = std::llround(double(x) * kSub);
  o.Y = std::llround(double(y) * kSub);
  ImU32 c = v.col;
  o.R = float((c >> IM_COL32_R_SHIFT) & 0xff);
  o.G = float((c >> IM_COL32_G_SHIFT) & 0xff);
  o.B = float((c >> IM_COL32_B_SHIFT) & 0xff);
  o.A = float((c >> IM_COL32_A_SHIFT) & 0xff);
  o.U = v.uv.x;
  o.V = v.uv.y;
  return o;
}

void Raster::Render(const ImDrawData* data) {
  drawn_ = false;
  const Box all{0, 0, w_, h_};
  DrawLists(data, {&all, 1});
}

namespace {

// The clip rectangle of a command in device pixels, cut as the OpenGL
// renderer cuts its scissor box; false when it holds no pixel.
struct ClipMap {
  float offX, offY, sx, sy;
  int w, h;
  bool Cut(const ImVec4& r, int* x0, int* y0, int* x1, int* y1) const {
    float minX = (r.x - offX) * sx, minY = (r.y - offY) * sy;
    float maxX = (r.z - offX) * sx, maxY = (r.w - offY) * sy;
    if (maxX <= minX || maxY <= minY) return false;
    int gx = int(minX), gy = int(float(h) - maxY), gw = int(maxX - minX), gh = int(maxY - minY);
    *x0 = std::max(0, gx);
    *x1 = std::min(w, gx + gw);
    *y0 = std::max(0, h - (gy + gh));
    *y1 = std::min(h, h - gy);
    return *x0 < *x1 && *y0 < *y1;
  }
};

}  // namespace

void Raster::DrawLists(const ImDrawData* data, std::span<const Box> limits) {
  if (!data || w_ <= 0 || h_ <= 0 || limits.empty()) return;
  current_ = this;
  mode_ = StencilMode::Off;
  ref_ = 0;
  offX_ = data->DisplayPos.x;
  offY_ = data->DisplayPos.y;
  // As the OpenGL renderer's projection onto the whole target.
  scaleX_ = data->DisplaySize.x > 0 ? float(w_) / data->DisplaySize.x : 1;
  scaleY_ = data->DisplaySize.y > 0 ? float(h_) / data->DisplaySize.y : 1;
  clipScale_ = data->FramebufferScale;
  const ClipMap map{offX_, offY_, clipScale_.x, clipScale_.y, w_, h_};
  // One pass over the lists draws every box: each triangle is drawn into
  // the boxes it reaches, in the lists' order, which is all that order
  // means when the boxes do not overlap.
  limitsAt_.clear();
  for (const Box& b : limits) {
    limitsAt_.push_back(Limit{b, float(b.Y0 - 1) / scaleY_ + offY_, float(b.Y1 + 1) / scaleY_ + offY_,
                              float(b.X0 - 1) / scaleX_ + offX_, float(b.X1 + 1) / scaleX_ + offX_});
  }
  for (int n = 0; n < data->CmdListsCount; n++) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vtx = list->VtxBuffer.Data;
    const ImDrawIdx* idx = list->IdxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          mode_ = StencilMode::Off;
        } else {
          cmd_ = &cmd;
          cmd.UserCallback(list, &cmd);
          cmd_ = nullptr;
        }
        continue;
      }
      Scissor cut;
      if (!map.Cut(cmd.ClipRect, &cut.X0, &cut.Y0, &cut.X1, &cut.Y1)) continue;
      int on = 0;
      for (Limit& l : limitsAt_) {
        l.Clip = Scissor{std::max(cut.X0, l.In.X0), std::max(cut.Y0, l.In.Y0), std::min(cut.X1, l.In.X1),
                         std::min(cut.Y1, l.In.Y1)};
        l.On = l.Clip.X0 < l.Clip.X1 && l.Clip.Y0 < l.Clip.Y1;
        l.Next = 0;
        on += l.On;
      }
      if (!on) continue;
      const auto* tex = static_cast<const Texture*>(cmd.GetTexID());
      const ImDrawIdx* ix = idx + cmd.IdxOffset;
      const ImDrawVert* vx = vtx + cmd.VtxOffset;
      for (unsigned i = 0; i + 3 <= cmd.ElemCount;) {
        const ImVec2 &a = vx[ix[i]].pos, &b = vx[ix[i + 1]].pos, &c = vx[ix[i + 2]].pos;
        const float lo = std::min({a.y, b.y, c.y}), hi = std::max({a.y, b.y, c.y});
        const float left = std::min({a.x, b.x, c.x}), right = std::max({a.x, b.x, c.x});
        // A box may have drawn past i already (boxes of one colour over
        // one another drawn as one fill): the next triangle is the nearest
        // one a box has still to draw.
        unsigned next = cmd.ElemCount;
        for (Limit& l : limitsAt_) {
          if (!l.On || l.Next > i) {
            if (l.On) next = std::min(next, l.Next);
            continue;
          }
          if (hi < l.Y0 || lo > l.Y1 || right < l.X0 || left > l.X1) {
            l.Next = i + 3;
          } else {
            clip_ = l.Clip;
            unsigned k = i + 6 <= cmd.ElemCount ? DrawQuad(vx, ix + i, ix + cmd.ElemCount, tex) : 0;
            if (!k) {
              DrawTriangle(Project(vx[ix[i]]), Project(vx[ix[i + 1]]), Project(vx[ix[i + 2]]), tex);
              k = 3;
            }
            l.Next = i + k;
          }
          next = std::min(next, l.Next);
        }
        i = next;
      }
    }
  }
  current_ = nullptr;
}

void* Raster::ScrollData(double offsetY) {
  static_assert(sizeof(void*) == sizeof(uint64_t));
  uint64_t bits;
  std::memcpy(&bits, &offsetY, sizeof bits);
  return reinterpret_cast<void*>(uintptr_t(bits));
}

Raster::Scroller Raster::FindScroller(const ImDrawData* data) const {
  Scroller best;
  const float sy = data->DisplaySize.y > 0 ? float(h_) / data->DisplaySize.y : 1;
  const ClipMap map{data->DisplayPos.x, data->DisplayPos.y, data->FramebufferScale.x, data->FramebufferScale.y,
                    w_, h_};
  for (int n = 0; n < data->CmdListsCount; n++) {
    for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
      if (cmd.UserCallback != ScrollStep) continue;
      int x0, y0, x1, y1;
      if (!map.Cut(cmd.ClipRect, &x0, &y0, &x1, &y1)) continue;
      double offset;
      const auto bits = uint64_t(reinterpret_cast<uintptr_t>(cmd.UserCallbackData));
      std::memcpy(&offset, &bits, sizeof offset);
      // In whole steps of the rasterizer's grid, or not at all.
      const double sub = offset * double(sy) * double(kSub);
      if (!std::isfinite(sub) || std::fabs(sub) > 0x1p50 || std::floor(sub) != sub) continue;
      const Box in{x0, y0, x1, y1};
      if (best.On && best.In.Area() >= in.Area()) continue;
      best = Scroller{in, int64_t(sub), true};
    }
  }
  return best;
}

// The lowest and highest of n > 0 indices, and each counted from the
// lowest into rel (loops the compiler turns into vector steps).
[[gnu::optimize("O3")]] static void Relative(const ImDrawIdx* ix, unsigned n, ImDrawIdx* rel, ImDrawIdx* lo,
                                             ImDrawIdx* hi) {
  ImDrawIdx l = ix[0], h = ix[0];
  for (unsigned j = 0; j < n; j++) {
    l = ix[j] < l ? ix[j] : l;
    h = ix[j] > h ? ix[j] : h;
  }
  for (unsigned j = 0; j < n; j++) rel[j] = ImDrawIdx(ix[j] - l);
  *lo = l;
  *hi = h;
}

// Fills sig_ with the signature of the drawing that reaches each band of
// rows: every triangle with its clip, texture and the stencil state it is
// drawn in. False when the frame copies its drawing into a texture or
// calls what this raster does not know (its pixels then depend on more).
// Inside a scrolling box, csig_ gets the same drawing with its rows
// counted from the content's top, in the content's bands: a band drawn
// alike in two frames has the same signature wherever it lies.
bool Raster::Signatures(const ImDrawData* data) {
  const size_t bands = size_t((h_ + kBand - 1) / kBand);
  tiles_ = (w_ + kTile - 1) / kTile;
  sig_.assign(bands * size_t(tiles_), 0);
  const float sx = data->DisplaySize.x > 0 ? float(w_) / data->DisplaySize.x : 1;
  const float sy = data->DisplaySize.y > 0 ? float(h_) / data->DisplaySize.y : 1;
  const float ox = data->DisplayPos.x, oy = data->DisplayPos.y;
  const ClipMap map{ox, oy, data->FramebufferScale.x, data->FramebufferScale.y, w_, h_};
  scroll_ = FindScroller(data);
  const Box in = scroll_.In;
  const int64_t offset = scroll_.Offset, shift = FloorDiv(offset, kSub), frac = offset - shift * kSub;
  if (scroll_.On) {
    cbase_ = FloorDiv(in.Y0 + shift, kBand);
    cbands_ = int(FloorDiv(in.Y1 - 1 + shift, kBand) - cbase_ + 1);
    ctile0_ = in.X0 / kTile;
    ctiles_ = (in.X1 - 1) / kTile - ctile0_ + 1;
    csig_.assign(size_t(cbands_) * size_t(ctiles_), 0);
  } else {
    csig_.clear();
  }
  // The drawing is told in runs of a command's triangles (kRun indices):
  // what a run draws into each tile outside the scrolling box is folded
  // into one value, mixed into the tile when the run ends; what it draws
  // into the scrolling box's content is mixed in as it goes (in the
  // content's count, where the same drawing scrolled must tell the same).
  // A run whose bytes, clip, texture and state are those of a run of the
  // last frame, in a frame placed alike (and, where it reached the
  // content, scrolled alike), makes the same values: they are mixed in as
  // they were kept, without going through its triangles again.
  uint64_t frame = Mix(Mix(uint64_t(uint32_t(w_)) << 32 | uint32_t(h_), uint64_t(scroll_.On)),
                       uint64_t(uint32_t(in.X0)) << 32 | uint32_t(in.Y0));
  frame = Mix(frame, uint64_t(uint32_t(in.X1)) << 32 | uint32_t(in.Y1));
  for (float f : {ox, oy, data->DisplaySize.x, data->DisplaySize.y, data->FramebufferScale.x, data->FramebufferScale.y}) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    frame = Mix(frame, w);
  }
  if (frame != runFrame_) {
    runFrame_ = frame;
    lastRuns_.clear();
    lastRunMarks_.clear();
    lastRunContent_.clear();
  }
  runs_.clear();
  runMarks_.clear();
  runContent_.clear();
  acc_.assign(sig_.size(), 0);
  accAt_.assign(sig_.size(), 0);
  touched_.clear();
  bool inRun = false, runContent = false;
  size_t runContentFirst = 0;
  // What a run told the content is kept only while the box holds still:
  // once it scrolls, the next frame tells it at another offset.
  const bool still = scroll_.On && lastScroll_.On && in == lastScroll_.In && scroll_.Offset == lastScroll_.Offset;
  uint32_t stamp = 0;
  uint64_t state = 0;
  auto markTiles = [&](int y0, int y1, int x0, int x1, uint64_t h) {
    if (y0 >= y1 || x0 >= x1) return;
    const int t0 = x0 / kTile, t1 = (x1 - 1) / kTile;
    for (int b = y0 / kBand, e = (y1 - 1) / kBand; b <= e; b++) {
      const size_t at = size_t(b) * size_t(tiles_);
      if (!inRun) {
        uint64_t* row = sig_.data() + at;
        for (int t = t0; t <= t1; t++) row[t] = Mix(row[t], h);
        continue;
      }
      for (size_t t = at + size_t(t0), e2 = at + size_t(t1); t <= e2; t++) {
        if (accAt_[t] != stamp) {
          accAt_[t] = stamp;
          acc_[t] = 0x8F1BBCDCCA62C1D6ull;
          touched_.push_back(uint32_t(t));
        }
        acc_[t] = Mix(acc_[t], h);
      }
    }
  };
  // Ends a run: its values into the tiles, kept with what it mixed into
  // the content.
  auto endRun = [&](uint64_t key) {
    inRun = false;
    const size_t first = runMarks_.size();
    for (uint32_t t : touched_) {
      sig_[t] = Mix(sig_[t], acc_[t]);
      runMarks_.push_back({t, acc_[t]});
    }
    touched_.clear();
    if (runContent && !still) return;
    RunAt& at = runs_[key];
    at = RunAt{uint32_t(first), uint32_t(runMarks_.size() - first)};
    if (runContent) {
      at.Content = true;
      at.Offset = scroll_.Offset;
      at.ContentFirst = uint32_t(runContentFirst);
      at.ContentCount = uint32_t(runContent_.size() - runContentFirst);
    }
  };
  // Mixes h into the tiles that rows [y0, y1) × columns [x0, x1) reach,
  // outside the scrolling box (what reaches into it is in csig_).
  auto mark = [&](int y0, int y1, int x0, int x1, uint64_t h) {
    if (!scroll_.On || y0 >= in.Y1 || y1 <= in.Y0 || x0 >= in.X1 || x1 <= in.X0) return markTiles(y0, y1, x0, x1, h);
    markTiles(y0, in.Y0, x0, x1, h);
    markTiles(in.Y1, y1, x0, x1, h);
    const int m0 = std::max(y0, in.Y0), m1 = std::min(y1, in.Y1);
    markTiles(m0, m1, x0, in.X0, h);
    markTiles(m0, m1, in.X1, x1, h);
  };
  // A vertex's row in the content, in 1/256 pixels, as Project places it.
  auto contentY = [&](const ImDrawVert& v) {
    float y = (v.pos.y - oy) * sy;
    y = std::isnan(y) ? 0 : std::clamp(y, -kFar, kFar);
    return RoundAway(double(y) * kSub) + offset;
  };
  // Mixes h into the content's bands that rows [y0, y1) × columns [x0, x1)
  // of the scrolling box reach, with the command's clip rows [cy0, cy1)
  // (and, for a box of one colour, its rows fy0 to fy1 in the content) as
  // each band sees them.
  auto markContent = [&](int y0, int y1, int x0, int x1, uint64_t h, int cy0, int cy1, bool flat, int64_t fy0,
                         int64_t fy1) {
    y0 = std::max(y0, in.Y0), y1 = std::min(y1, in.Y1), x0 = std::max(x0, in.X0), x1 = std::min(x1, in.X1);
    if (y0 >= y1 || x0 >= x1) return;
    const int t0 = x0 / kTile - ctile0_, t1 = (x1 - 1) / kTile - ctile0_;
    for (int64_t k = FloorDiv(y0 + shift, kBand), e = FloorDiv(y1 - 1 + shift, kBand); k <= e; k++) {
      const int64_t lo = k * kBand * kSub + frac, hi = lo + kBand * kSub;
      auto at = [&](int64_t y) { return uint64_t(std::clamp(y, lo, hi) - lo); };
      uint64_t v = at(int64_t(cy0) * kSub + offset) | at(int64_t(cy1) * kSub + offset) << 12;
      if (flat) v |= at(fy0) << 24 | at(fy1) << 36;
      const uint64_t hk = Mix(h, v);
      const size_t band = size_t(k - cbase_) * size_t(ctiles_);
      for (size_t t = band + size_t(t0), e2 = band + size_t(t1); t <= e2; t++) {
        csig_[t] = Mix(csig_[t], hk);
        if (inRun && still) runContent_.push_back({uint32_t(t), hk});
      }
    }
  };
  for (int n = 0; n < data->CmdListsCount; n++) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vtx = list->VtxBuffer.Data;
    const ImDrawIdx* idx = list->IdxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      int x0, y0, x1, y1;
      const bool inside = map.Cut(cmd.ClipRect, &x0, &y0, &x1, &y1);
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          state = Mix(state, 1);
        } else if (cmd.UserCallback == StencilStep || cmd.UserCallback == stencilStep_) {
          // A step draws nothing: what it changes is how the drawing after
          // it is clipped, and that drawing is told with the state. Only a
          // clearing step has a box (the rows it clears), which is told
          // with the state too; where it cuts across the scrolling box, its
          // rows are told in the content's count as well, so that rows
          // moved under it are drawn again.
          state = Mix(state, reinterpret_cast<uintptr_t>(cmd.UserCallbackData));
          const auto step = StencilCommand(reinterpret_cast<uintptr_t>(cmd.UserCallbackData) & 0xff);
          if (step == StencilCommand::Clear) {
            state = inside ? Mix(Mix(state, uint64_t(uint32_t(x0)) << 32 | uint32_t(x1)),
                                 uint64_t(uint32_t(y0)) << 32 | uint32_t(y1))
                           : Mix(state, 0);
            const bool across = y0 > in.Y0 || y1 < in.Y1 || x0 > in.X0 || x1 < in.X1;
            if (inside && scroll_.On && across) markContent(y0, y1, x0, x1, state, y0, y1, false, 0, 0);
          }
        } else if (cmd.UserCallback != ScrollStep) {
          runFrame_ = 0;
          lastRuns_.clear();
          lastRunMarks_.clear();
          lastRunContent_.clear();
          return false;
        }
        continue;
      }
      if (!inside) continue;
      const uint64_t seed = Mix(Mix(state, uint64_t(uint32_t(x0)) << 32 | uint32_t(x1)),
                                Mix(uint64_t(uint32_t(y0)) << 32 | uint32_t(y1), uintptr_t(cmd.GetTexID())));
      const bool reaches = scroll_.On && y0 < in.Y1 && y1 > in.Y0 && x0 < in.X1 && x1 > in.X0;
      const uint64_t contentSeed = Mix(Mix(state, uint64_t(uint32_t(x0)) << 32 | uint32_t(x1)), uintptr_t(cmd.GetTexID()));
      const ImDrawIdx* ix = idx + cmd.IdxOffset;
      const ImDrawVert* vx = vtx + cmd.VtxOffset;
      unsigned runEnd = 0;
      uint64_t runKey = 0;
      ImDrawIdx rel[kRun];
      for (unsigned i = 0; i + 3 <= cmd.ElemCount;) {
        if (i >= runEnd) {
          if (inRun) endRun(runKey);
          // The next run, on a whole number of quads where the lists hold
          // them (a run's end is the end of a triangle).
          runEnd = std::min(cmd.ElemCount, i + kRun);
          runEnd -= (runEnd - i) % 3;
          // Known by its indices counted from its lowest and the vertices
          // they reach: drawing added or taken away before it (a glyph
          // typed into an earlier line) moves every index after it, but
          // leaves the run what it was.
          ImDrawIdx lo, hi;
          Relative(ix + i, runEnd - i, rel, &lo, &hi);
          runKey = HashBytes(rel, size_t(runEnd - i) * sizeof(ImDrawIdx), seed);
          runKey = HashBytes(vx + lo, size_t(hi - lo + 1) * sizeof(ImDrawVert), runKey);
          if (auto it = lastRuns_.find(runKey);
              it != lastRuns_.end() && (!it->second.Content || it->second.Offset == scroll_.Offset)) {
            const RunAt& was = it->second;
            RunAt now = was;
            now.First = uint32_t(runMarks_.size());
            for (uint32_t m = was.First, e = m + was.Count; m < e; m++) {
              const auto& [t, v] = lastRunMarks_[m];
              sig_[t] = Mix(sig_[t], v);
              runMarks_.push_back({t, v});
            }
            now.ContentFirst = uint32_t(runContent_.size());
            for (uint32_t m = was.ContentFirst, e = m + was.ContentCount; m < e; m++) {
              const auto& [t, v] = lastRunContent_[m];
              csig_[t] = Mix(csig_[t], v);
              runContent_.push_back({t, v});
            }
            runs_[runKey] = now;
            i = runEnd;
            continue;
          }
          inRun = true;
          runContent = false;
          runContentFirst = runContent_.size();
          stamp++;
        }
        const unsigned k = i + 6 <= runEnd && QuadIndices(ix + i) ? 4 : 3;
        const ImDrawVert* q[4] = {&vx[ix[i]], &vx[ix[i + 1]], &vx[ix[i + 2]], k == 4 ? &vx[ix[i + 5]] : nullptr};
        i += k == 4 ? 6 : 3;
        float lo, hi, left, right;
        const ImDrawVert &a = *q[0], &c = *q[2];
        const bool upright = k == 4 && Upright(a, *q[1], c, *q[3]);
        if (upright) {
          lo = std::min(a.pos.y, c.pos.y), hi = std::max(a.pos.y, c.pos.y);
          left = std::min(a.pos.x, c.pos.x), right = std::max(a.pos.x, c.pos.x);
        } else {
          lo = hi = a.pos.y, left = right = a.pos.x;
          for (unsigned j = 1; j < k; j++) {
            lo = std::min(lo, q[j]->pos.y);
            hi = std::max(hi, q[j]->pos.y);
            left = std::min(left, q[j]->pos.x);
            right = std::max(right, q[j]->pos.x);
          }
        }
        // The rows and columns it may reach, a pixel wider each way.
        float r0 = (lo - oy) * sy - 1, r1 = (hi - oy) * sy + 1;
        float c0 = (left - ox) * sx - 1, c1 = (right - ox) * sx + 1;
        if (!(r1 > float(y0) && r0 < float(y1) && c1 > float(x0) && c0 < float(x1))) continue;
        const int my0 = std::max(y0, int(std::floor(r0))), my1 = std::min(y1, int(std::ceil(r1)));
        const int mx0 = std::max(x0, int(std::floor(c0))), mx1 = std::min(x1, int(std::ceil(c1)));
        // Drawing wholly inside the scrolling box is told by csig_ alone.
        if (!reaches || my0 < in.Y0 || my1 > in.Y1 || mx0 < in.X0 || mx1 > in.X1) {
          uint64_t h = seed;
          if (upright) {
            // An upright quad of one colour is its two corners (as
            // DrawQuad draws it).
            uint32_t w[9];
            std::memcpy(w, &a, 20);
            std::memcpy(w + 5, &c, 16);
            h = Mix(h, uint64_t(w[0]) << 32 | w[1]);
            h = Mix(h, uint64_t(w[5]) << 32 | w[6]);
            h = Mix(h, uint64_t(w[2]) << 32 | w[3]);
            h = Mix(h, uint64_t(w[7]) << 32 | w[8]);
            h = Mix(h, w[4]);
          } else {
            for (unsigned j = 0; j < k; j++) h = MixVert(h, *q[j]);
          }
          mark(my0, my1, mx0, mx1, h);
        }
        if (!reaches || my0 >= in.Y1 || my1 <= in.Y0 || mx0 >= in.X1 || mx1 <= in.X0) continue;
        runContent = true;
        // The same drawing with its rows in the content's count: a box of
        // one colour by the rows it covers in each band, anything else by
        // every vertex.
        uint64_t hc = contentSeed;
        if (upright && a.uv.x == c.uv.x && a.uv.y == c.uv.y) {
          uint32_t w[3];
          std::memcpy(w, &a.uv, 12);
          hc = Mix(Mix(hc, uint64_t(w[0]) << 32 | w[1]), w[2]);
          uint32_t xa, xc;
          std::memcpy(&xa, &a.pos.x, 4);
          std::memcpy(&xc, &c.pos.x, 4);
          hc = Mix(hc, uint64_t(xa) << 32 | xc);
          const int64_t ya = contentY(a), yc = contentY(c);
          markContent(my0, my1, mx0, mx1, hc, y0, y1, true, std::min(ya, yc), std::max(ya, yc));
        } else if (upright) {
          // Its two corners say all of it.
          uint32_t wa[5], wc[5];
          std::memcpy(wa, &a, sizeof wa);
          std::memcpy(wc, &c, sizeof wc);
          hc = Mix(hc, uint64_t(wa[0]) << 32 | wc[0]);
          hc = Mix(hc, uint64_t(contentY(a)));
          hc = Mix(hc, uint64_t(contentY(c)));
          hc = Mix(hc, uint64_t(wa[2]) << 32 | wa[3]);
          hc = Mix(hc, uint64_t(wc[2]) << 32 | wc[3]);
          hc = Mix(hc, wa[4]);
          markContent(my0, my1, mx0, mx1, hc, y0, y1, false, 0, 0);
        } else {
          for (unsigned j = 0; j < k; j++) {
            uint32_t w[5];
            std::memcpy(w, q[j], sizeof w);
            hc = Mix(hc, w[0]);
            hc = Mix(hc, uint64_t(contentY(*q[j])));
            hc = Mix(hc, uint64_t(w[2]) << 32 | w[3]);
            hc = Mix(hc, w[4]);
          }
          markContent(my0, my1, mx0, mx1, hc, y0, y1, false, 0, 0);
        }
      }
      if (inRun) endRun(runKey);
    }
  }
  lastRuns_.swap(runs_);
  lastRunMarks_.swap(runMarks_);
  lastRunContent_.swap(runContent_);
  return true;
}

bool Raster::TileChanged(size_t b, int t, int move, bool follows) const {
  const size_t i = b * size_t(tiles_) + size_t(t);
  if (sig_[i] != lastSig_[i]) return true;
  if (!scroll_.On && !lastScroll_.On) return false;
  const int y0 = int(b) * kBand, y1 = std::min(h_, y0 + kBand), x0 = t * kTile, x1 = std::min(w_, x0 + kTile);
  auto meets = [&](const Scroller& s) {
    return s.On && y0 < s.In.Y1 && s.In.Y0 < y1 && x0 < s.In.X1 && s.In.X0 < x1;
  };
  // The drawing in a scrolling box is told by its content's bands only
  // when the box is the same in both frames.
  if (!follows) return meets(scroll_) || meets(lastScroll_);
  if (!meets(scroll_)) return false;
  // Each of its rows in the box shows the row `move` below it in the last
  // frame, if that row was in the box and its band was drawn alike (the
  // rows of a tile reach two bands at most).
  const Box& in = scroll_.In;
  const int64_t shift = FloorDiv(scroll_.Offset, kSub);
  const size_t col = size_t(t - ctile0_);
  const int first = std::max(y0, in.Y0), last = std::min(y1, in.Y1) - 1;
  if (first + move < in.Y0 || last + move >= in.Y1) return true;
  for (int64_t k = FloorDiv(first + shift, kBand), e = FloorDiv(last + shift, kBand); k <= e; k++) {
    const int64_t was = k - lastCbase_;
    if (was < 0 || was >= lastCbands_) return true;
    if (csig_[size_t(k - cbase_) * size_t(ctiles_) + col] != lastCsig_[size_t(was) * size_t(ctiles_) + col]) return true;
  }
  return false;
}

// Whether the frame's first drawing is an opaque box over the whole target
// (a window's background): then nothing needs clearing first.
bool Raster::Covers(const ImDrawData* data) const {
  for (int n = 0; n < data->CmdListsCount; n++) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount == 0) {
        if (cmd.UserCallback && cmd.UserCallback != ImDrawCallback_ResetRenderState && cmd.UserCallback != ScrollStep)
          return false;
        continue;
      }
      if (cmd.ElemCount < 6) return false;
      const ImDrawIdx* ix = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
      if (!QuadIndices(ix)) return false;
      const ImDrawVert &a = v[ix[0]], &b = v[ix[1]], &c = v[ix[2]], &d = v[ix[5]];
      if ((a.col >> IM_COL32_A_SHIFT & 0xff) != 0xff || a.col != b.col || a.col != c.col || a.col != d.col) return false;
      if (a.uv.x != c.uv.x || a.uv.y != c.uv.y || a.uv.x != b.uv.x || a.uv.y != d.uv.y) return false;
      float t[4];
      Sample(static_cast<const Texture*>(cmd.GetTexID()), a.uv.x, a.uv.y, t);
      if (t[3] < 255) return false;
      float ox = data->DisplayPos.x, oy = data->DisplayPos.y;
      float x0 = std::min(a.pos.x, c.pos.x), x1 = std::max(a.pos.x, c.pos.x);
      float y0 = std::min(a.pos.y, c.pos.y), y1 = std::max(a.pos.y, c.pos.y);
      const ImVec4& k = cmd.ClipRect;
      float ex = ox + data->DisplaySize.x, ey = oy + data->DisplaySize.y;
      return b.pos.x == c.pos.x && b.pos.y == a.pos.y && d.pos.x == a.pos.x && d.pos.y == c.pos.y && x0 <= ox &&
             y0 <= oy && x1 >= ex && y1 >= ey && k.x <= ox && k.y <= oy && k.z >= ex && k.w >= ey;
    }
  }
  return false;
}

// The boxes of the frame to draw again (boxes_), or true when all of it
// is; a scrolling box that moved by whole rows gives the rows it moved
// (*move) when `moves`, and its whole box otherwise.
bool Raster::Plan(uint32_t clear, bool comparable, bool moves, int* move) {
  bool whole = !drawn_ || !comparable || texGen_ != drawnTexGen_ || clear != lastClear_ || lastSig_.size() != sig_.size();
  // The scrolling box moved by whole rows since the last frame: the rows
  // the two frames share are moved, not drawn.
  *move = 0;
  bool follows = false;
  const Box& in = scroll_.In;
  if (!whole && scroll_.On && lastScroll_.On && in == lastScroll_.In && !lastCsig_.empty() &&
      (scroll_.Offset - lastScroll_.Offset) % kSub == 0) {
    const int64_t d = (scroll_.Offset - lastScroll_.Offset) / kSub;
    follows = moves ? d > -(in.Y1 - in.Y0) && d < in.Y1 - in.Y0 : d == 0;
    if (follows) *move = int(d);
  }
  // The tiles whose drawing changed, gathered into boxes that do not
  // overlap: runs of changed tiles in a band, joined with the runs of the
  // bands a few above them that they touch.
  std::vector<Box>& boxes = boxes_;
  boxes.clear();
  // A scrolling box that holds still, its content drawn as before, has
  // nothing of its own changed: its tiles are told by their own
  // signatures alone (what else reaches them), without a look at each.
  const bool contentAlike = follows && *move == 0 && csig_ == lastCsig_;
  if (!whole) {
    for (size_t b = 0; b * size_t(tiles_) < sig_.size(); b++) {
      const int y0 = int(b) * kBand, y1 = std::min(h_, y0 + kBand);
      const uint64_t* now = sig_.data() + b * size_t(tiles_);
      const uint64_t* was = lastSig_.data() + b * size_t(tiles_);
      // Bands that no scrolling box reaches are told by their tiles alone.
      auto reaches = [&](const Scroller& s) { return s.On && y0 < s.In.Y1 && s.In.Y0 < y1; };
      const bool scrolls = !contentAlike && (reaches(scroll_) || reaches(lastScroll_));
      auto changed = [&](int t) { return now[t] != was[t] || (scrolls && TileChanged(b, t, *move, follows)); };
      for (int t = 0; t < tiles_;) {
        if (!changed(t)) {
          t++;
          continue;
        }
        int end = t + 1;  // a run of changed tiles
        while (end < tiles_ && changed(end)) end++;
        Box run{t * kTile, y0, std::min(w_, end * kTile), y1};
        t = end;
        Box* into = nullptr;
        for (Box& o : boxes) {
          if (run.Y0 - o.Y1 <= 3 * kBand && o.X0 <= run.X1 + kTile && run.X0 <= o.X1 + kTile) {
            into = &o;
            break;
          }
        }
        if (into) {
          *into = Box{std::min(into->X0, run.X0), into->Y0, std::max(into->X1, run.X1), y1};
        } else {
          boxes.push_back(run);
        }
      }
    }
    // Boxes that grew into each other become one.
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t i = 0; i < boxes.size() && !merged; i++) {
        for (size_t j = i + 1; j < boxes.size() && !merged; j++) {
          const Box &a = boxes[i], &c = boxes[j];
          if (a.X0 < c.X1 && c.X0 < a.X1 && a.Y0 < c.Y1 && c.Y0 < a.Y1) {
            boxes[i] = Box{std::min(a.X0, c.X0), std::min(a.Y0, c.Y0), std::max(a.X1, c.X1), std::max(a.Y1, c.Y1)};
            boxes.erase(boxes.begin() + long(j));
            merged = true;
          }
        }
      }
    }
    int64_t area = 0;
    for (const Box& b : boxes) area += b.Area();
    // Most of the frame changed: one pass over all that changed is cheaper.
    if (boxes.size() > 16 || area * 4 > int64_t(w_) * int64_t(h_) * 3) {
      Box all = boxes.front();
      for (const Box& b : boxes)
        all = Box{std::min(all.X0, b.X0), std::min(all.Y0, b.Y0), std::max(all.X1, b.X1), std::max(all.Y1, b.Y1)};
      boxes.assign(1, all);
      whole = all == Box{0, 0, w_, h_};
    }
  }
  return whole;
}

void Raster::Commit(bool comparable, uint32_t clear) {
  drawn_ = true;
  lastClear_ = clear;
  drawnTexGen_ = texGen_;
  if (comparable) {
    lastSig_.swap(sig_);
    lastScroll_ = scroll_;
    lastCsig_.swap(csig_);
    lastCbase_ = cbase_;
    lastCbands_ = cbands_;
  } else {
    lastSig_.clear();
    lastScroll_ = Scroller{};
    lastCsig_.clear();
  }
}

void Raster::Track(int w, int h) {
  w = std::max(0, w);
  h = std::max(0, h);
  if (w == w_ && h == h_) return;
  drawn_ = false;
  w_ = w;
  h_ = h;
}

const std::vector<Raster::Box>& Raster::Changes(const ImDrawData* data, uint32_t clear, bool moves) {
  changed_.clear();
  shifted_ = Shift{};
  if (!data || w_ <= 0 || h_ <= 0) return changed_;
  clear |= 0xff000000u;
  const bool comparable = Signatures(data);
  int move = 0;
  if (Plan(clear, comparable, moves, &move)) {
    changed_.push_back(Box{0, 0, w_, h_});
  } else {
    changed_ = boxes_;
    if (move) shifted_ = Shift{scroll_.In, move};
  }
  Commit(comparable, clear);
  return changed_;
}

void Raster::Draw(const ImDrawData* data, uint32_t clear) {
  changed_.clear();
  if (!data || w_ <= 0 || h_ <= 0) return;
  clear |= 0xff000000u;
  const bool comparable = Signatures(data);
  int move = 0;
  moved_ = 0;
  bool whole = Plan(clear, comparable, true, &move);
  const Box& in = scroll_.In;
  std::vector<Box>& boxes = boxes_;
  if (!whole && move) {
    // Row y of the box shows what row y + move showed, but for the rows
    // that a box to draw again spans across the box: they are drawn anew.
    const size_t bw = size_t(in.X1 - in.X0) * 4;
    const int from = std::max(in.Y0, in.Y0 - move), to = std::min(in.Y1, in.Y1 - move);
    redrawn_.assign(size_t(h_), 0);
    for (const Box& b : boxes) {
      if (b.X0 > in.X0 || b.X1 < in.X1) continue;
      for (int y = std::max(b.Y0, from), e = std::min(b.Y1, to); y < e; y++) redrawn_[size_t(y)] = 1;
    }
    auto row = [&](int y) { return px_ + size_t(y) * size_t(w_) + size_t(in.X0); };
    if (move > 0) {
      for (int y = from; y < to; y++)
        if (!redrawn_[size_t(y)]) std::memcpy(row(y), row(y + move), bw);
    } else {
      for (int y = to - 1; y >= from; y--)
        if (!redrawn_[size_t(y)]) std::memcpy(row(y), row(y + move), bw);
    }
    moved_ = to - from;
    changed_.push_back(in);
  }
  if (whole) {
    if (!Covers(data)) std::fill_n(px_, size_t(w_) * size_t(h_), clear);
    const Box all{0, 0, w_, h_};
    DrawLists(data, {&all, 1});
    changed_.push_back(Box{0, 0, w_, h_});
  } else {
    // The pixels of a box are kept to tell what really changed inside it,
    // unless the box is large (a quarter of the target): the copy and the
    // comparison would cost about what presenting all of it does. What
    // lies inside the moved rows is presented with them: only the parts of
    // a box outside them are kept.
    const int64_t kept = int64_t(w_) * int64_t(h_) / 4;
    const bool covers = Covers(data);
    watched_.clear();
    for (const Box& b : boxes) {
      if (b.Area() > kept) {
        if (moved_) {
          b.Outside(in, &changed_);
        } else {
          changed_.push_back(b);
        }
      } else if (moved_) {
        b.Outside(in, &watched_);
      } else {
        watched_.push_back(b);
      }
    }
    before_.clear();
    for (const Box& b : watched_) {
      for (int y = b.Y0; y < b.Y1; y++) {
        const uint32_t* row = px_ + size_t(y) * size_t(w_) + size_t(b.X0);
        before_.insert(before_.end(), row, row + (b.X1 - b.X0));
      }
    }
    if (!covers) {
      for (const Box& b : boxes)
        for (int y = b.Y0; y < b.Y1; y++) FillRow(px_ + size_t(y) * size_t(w_) + size_t(b.X0), b.X1 - b.X0, clear);
    }
    DrawLists(data, boxes);
    // What really changed within them.
    const uint32_t* old = before_.data();
    for (const Box& b : watched_) {
      Box c{w_, h_, 0, 0};
      const int bw = b.X1 - b.X0;
      for (int y = b.Y0; y < b.Y1; y++, old += bw) {
        const uint32_t* now = px_ + size_t(y) * size_t(w_) + size_t(b.X0);
        if (std::memcmp(now, old, size_t(bw) * 4) == 0) continue;
        int l = 0, r = bw;
        while (now[l] == old[l]) l++;
        while (now[r - 1] == old[r - 1]) r--;
        c = Box{std::min(c.X0, b.X0 + l), std::min(c.Y0, y), std::max(c.X1, b.X0 + r), y + 1};
      }
      if (c.X0 < c.X1) changed_.push_back(c);
    }
  }
  Commit(comparable, clear);
}

// Two triangles that make an upright rectangle of one colour (how ImGui
// draws boxes and glyphs): its pixels are those whose centres lie inside,
// the left and top edges included, as the two triangles cover them.
unsigned Raster::DrawQuad(const ImDrawVert* v, const ImDrawIdx* ix, const ImDrawIdx* end, const Texture* tex) {
  if (!QuadIndices(ix)) return 0;
  ImDrawIdx i0 = ix[0];
  const ImDrawVert &a = v[i0], &b = v[i0 + 1], &c = v[i0 + 2], &d = v[i0 + 3];
  if (!Upright(a, b, c, d)) return 0;
  Vert pa = Project(a), pc = Project(c);
  float ua = a.uv.x, uc = c.uv.x, va = a.uv.y, vc = c.uv.y;
  if (pa.X > pc.X) {
    std::swap(pa.X, pc.X);
    std::swap(ua, uc);
  }
  if (pa.Y > pc.Y) {
    std::swap(pa.Y, pc.Y);
    std::swap(va, vc);
  }
  if (pa.X == pc.X || pa.Y == pc.Y) return 6;  // covers no pixel
  int x0 = int(std::max<int64_t>(clip_.X0, CeilDiv(pa.X - kSub / 2, kSub)));
  int x1 = int(std::min<int64_t>(clip_.X1, CeilDiv(pc.X - kSub / 2, kSub)));
  int y0 = int(std::max<int64_t>(clip_.Y0, CeilDiv(pa.Y - kSub / 2, kSub)));
  int y1 = int(std::min<int64_t>(clip_.Y1, CeilDiv(pc.Y - kSub / 2, kSub)));
  if (x0 >= x1 || y0 >= y1) return 6;
  float w = float(pc.X - pa.X), h = float(pc.Y - pa.Y);
  float du = (uc - ua) * float(kSub) / w;
  float u0 = ua + (float(int64_t(x0) * kSub + kSub / 2 - pa.X)) * (uc - ua) / w;
  bool flat = ua == uc && va == vc;
  if (tex && !flat && mode_ != StencilMode::Write && mode_ != StencilMode::Erase &&
      BlitMask(x0, x1, y0, y1, pa, pc, ua, uc, va, vc, tex)) {
    return 6;
  }
  if (flat || !tex) {
    float t[4];
    Sample(tex, ua, va, t);
    uint32_t r = uint32_t(std::lround(pa.R * t[0] / 255)), g = uint32_t(std::lround(pa.G * t[1] / 255));
    uint32_t b2 = uint32_t(std::lround(pa.B * t[2] / 255)), al = uint32_t(std::lround(pa.A * t[3] / 255));
    uint32_t col = Pack(r, g, b2, al);
    unsigned used = 6;
    // Boxes of one colour drawn over this opaque one at its place (a tint
    // over a fill): one fill of what they make together, as exact.
    while (al == 255 && (mode_ == StencilMode::Off || mode_ == StencilMode::Test) && ix + used + 6 <= end &&
           QuadIndices(ix + used)) {
      const ImDrawIdx j = ix[used];
      const ImDrawVert &a2 = v[j], &c2 = v[j + 2];
      if (!Upright(a2, v[j + 1], c2, v[j + 3]) || a2.pos.x != a.pos.x || a2.pos.y != a.pos.y || c2.pos.x != c.pos.x ||
          c2.pos.y != c.pos.y || a2.uv.x != c2.uv.x || a2.uv.y != c2.uv.y)
        break;
      float k[4];
      Sample(tex, a2.uv.x, a2.uv.y, k);
      auto ch = [&](int shift, int i) {
        return uint32_t(std::lround(float((a2.col >> shift) & 0xff) * k[i] / 255));
      };
      const uint32_t ka = ch(IM_COL32_A_SHIFT, 3);
      if (ka == 255) {
        col = Pack(ch(IM_COL32_R_SHIFT, 0), ch(IM_COL32_G_SHIFT, 1), ch(IM_COL32_B_SHIFT, 2), 255);
      } else if (ka > 0) {
        col = Over(col, Prepare(ch(IM_COL32_R_SHIFT, 0), ch(IM_COL32_G_SHIFT, 1), ch(IM_COL32_B_SHIFT, 2), ka));
      }
      used += 6;
    }
    for (int y = y0; y < y1; y++) SolidSpan(y, x0, x1, col);
    return used;
  }
  for (int y = y0; y < y1; y++) {
    float vy = va + (float(int64_t(y) * kSub + kSub / 2 - pa.Y)) * (vc - va) / h;
    Span(y, x0, x1, tex, pa.R, pa.G, pa.B, pa.A, u0, vy, 0, 0, 0, 0, du, 0);
  }
  return 6;
}

// A quad whose texels fall one to a pixel, each pixel's centre on a
// texel's centre (glyphs from the atlas, pictures drawn at their size):
// its texels are blended as they are, with what bilinear sampling gives
// there, in whole numbers. False when the quad is not such a one.
bool Raster::BlitMask(int x0, int x1, int y0, int y1, const Vert& pa, const Vert& pc, float ua, float uc, float va,
                      float vc, const Texture* tex) {
  if (tex->W <= 0 || tex->H <= 0) return false;
  const float tw = float(tex->W), th = float(tex->H);
  const float w = float(pc.X - pa.X), h = float(pc.Y - pa.Y);
  // Texels a pixel, across and down.
  if (std::fabs((uc - ua) * tw * float(kSub) / w - 1) > 1e-4f || std::fabs((vc - va) * th * float(kSub) / h - 1) > 1e-4f)
    return false;
  // The texel under the centre of the first pixel.
  float tx = (ua + float(int64_t(x0) * kSub + kSub / 2 - pa.X) * (uc - ua) / w) * tw - 0.5f;
  float ty = (va + float(int64_t(y0) * kSub + kSub / 2 - pa.Y) * (vc - va) / h) * th - 0.5f;
  float rx = std::round(tx), ry = std::round(ty);
  if (std::fabs(tx - rx) > 1.0f / 512 || std::fabs(ty - ry) > 1.0f / 512) return false;
  const int tx0 = int(rx), ty0 = int(ry);
  if (tx0 < 0 || ty0 < 0 || tx0 + (x1 - x0) > tex->W || ty0 + (y1 - y0) > tex->H) return false;
  const uint32_t R = uint32_t(pa.R), G = uint32_t(pa.G), B = uint32_t(pa.B), A = uint32_t(pa.A);
  if (A == 0) return true;
  const uint32_t* from = tex->Px.data() + size_t(ty0) * size_t(tex->W) + size_t(tx0);
  const bool test = mode_ == StencilMode::Test;
  if (A == 255 && !test) {
    Blit<true, false>(x0, x1, y0, y1, from, tex->W, R, G, B, A);
  } else if (A == 255) {
    Blit<true, true>(x0, x1, y0, y1, from, tex->W, R, G, B, A);
  } else if (!test) {
    Blit<false, false>(x0, x1, y0, y1, from, tex->W, R, G, B, A);
  } else {
    Blit<false, true>(x0, x1, y0, y1, from, tex->W, R, G, B, A);
  }
  return true;
}

// Texels from `from` (rows `pitch` apart) blended one to a pixel over
// [x0, x1) × [y0, y1) in vertex colour R G B A: opaque ink takes a white
// texel's alpha as it is, and the stencil is tested only when it is on.
template <bool Opaque, bool Test>
void Raster::Blit(int x0, int x1, int y0, int y1, const uint32_t* from, int pitch, uint32_t R, uint32_t G, uint32_t B,
                  uint32_t A) {
  const uint32_t solid = 0xff000000u | R << 16 | G << 8 | B;
  const uint32_t rb = R << 16 | B;
  for (int y = y0; y < y1; y++, from += pitch) {
    const uint32_t* t = from - x0;
    uint32_t* d = px_ + size_t(y) * size_t(w_);
    const uint8_t* st = stencil_.data() + size_t(y) * size_t(w_);
    for (int x = x0; x < x1; x++) {
      const uint32_t c = t[x];
      const uint32_t ta = c >> 24;
      if (ta == 0) continue;
      if constexpr (Test) {
        if (st[x] < ref_) continue;
      }
      if ((c & 0xffffffu) == 0xffffffu) {
        if constexpr (Opaque) {
          d[x] = ta == 255 ? solid : Over(d[x], Premul{rb * ta, G * ta, 255 - ta});
        } else {
          const uint32_t oa = Div255(A * ta);
          if (oa > 0) d[x] = Over(d[x], Prepare(R, G, B, oa));
        }
        continue;
      }
      const uint32_t oa = Opaque ? ta : Div255(A * ta);
      if (oa == 0) continue;
      const uint32_t r = Div255(R * ((c >> 16) & 0xff)), g = Div255(G * ((c >> 8) & 0xff)), b = Div255(B * (c & 0xff));
      d[x] = oa == 255 ? 0xff000000u | r << 16 | g << 8 | b : Over(d[x], Prepare(r, g, b, oa));
    }
  }
}

void Raster::DrawTriangle(const Vert& v0, const Vert& v1In, const Vert& v2In, const Texture* tex) {
  const Vert* v1 = &v1In;
  const Vert* v2 = &v2In;
  int64_t area = (v1->X - v0.X) * (v2->Y - v0.Y) - (v1->Y - v0.Y) * (v2->X - v0.X);
  if (area == 0) return;
  if (area < 0) {
    std::swap(v1, v2);
    area = -area;
  }
  // Edge e(p) = A (p.x - a.x) + B (p.y - a.y), positive inside; a pixel
  // on an edge belongs to it when the edge is a left or top one.
  struct Edge {
    int64_t A, B, X, Y, T;
  };
  auto edge = [](const Vert& a, const Vert& b) {
    Edge e{-(b.Y - a.Y), b.X - a.X, a.X, a.Y, 0};
    e.T = (e.A > 0 || (e.A == 0 && e.B > 0)) ? 0 : 1;
    return e;
  };
  const Edge e12 = edge(*v1, *v2), e20 = edge(*v2, v0), e01 = edge(v0, *v1);
  int64_t minY = std::min({v0.Y, v1->Y, v2->Y}), maxY = std::max({v0.Y, v1->Y, v2->Y});
  int64_t minX = std::min({v0.X, v1->X, v2->X}), maxX = std::max({v0.X, v1->X, v2->X});
  int y0 = int(std::max<int64_t>(clip_.Y0, CeilDiv(minY - kSub / 2, kSub)));
  int y1 = int(std::min<int64_t>(clip_.Y1 - 1, FloorDiv(maxY - kSub / 2, kSub)));
  int bx0 = int(std::max<int64_t>(clip_.X0, CeilDiv(minX - kSub / 2, kSub)));
  int bx1 = int(std::min<int64_t>(clip_.X1 - 1, FloorDiv(maxX - kSub / 2, kSub)));
  if (y0 > y1 || bx0 > bx1) return;

  // Attributes are planes over the triangle: value at the device origin
  // and steps per pixel, from the barycentric weights of v1 and v2.
  bool flatColour = v0.R == v1->R && v0.R == v2->R && v0.G == v1->G && v0.G == v2->G && v0.B == v1->B &&
                    v0.B == v2->B && v0.A == v1->A && v0.A == v2->A;
  bool flatUv = v0.U == v1->U && v0.U == v2->U && v0.V == v1->V && v0.V == v2->V;
  double inv = 1.0 / double(area);
  // w1 = e20(p) / area, w2 = e01(p) / area; per pixel step A * kSub / area.
  double w1dx = double(e20.A) * kSub * inv, w1dy = double(e20.B) * kSub * inv;
  double w2dx = double(e01.A) * kSub * inv, w2dy = double(e01.B) * kSub * inv;
  auto plane = [&](float a0, float a1, float a2, double* dx, double* dy) {
    *dx = (a1 - a0) * w1dx + (a2 - a0) * w2dx;
    *dy = (a1 - a0) * w1dy + (a2 - a0) * w2dy;
  };
  double dRx, dRy, dGx, dGy, dBx, dBy, dAx, dAy, dUx, dUy, dVx, dVy;
  plane(v0.R, v1->R, v2->R, &dRx, &dRy);
  plane(v0.G, v1->G, v2->G, &dGx, &dGy);
  plane(v0.B, v1->B, v2->B, &dBx, &dBy);
  plane(v0.A, v1->A, v2->A, &dAx, &dAy);
  plane(v0.U, v1->U, v2->U, &dUx, &dUy);
  plane(v0.V, v1->V, v2->V, &dVx, &dVy);
  // Offsets of pixel (0, 0)'s centre from v0, in pixels.
  double ox = (double(kSub / 2) - double(v0.X)) / kSub, oy = (double(kSub / 2) - double(v0.Y)) / kSub;

  uint32_t solid = 0;
  if (flatColour && (flatUv || !tex)) {
    float t[4];
    Sample(tex, v0.U, v0.V, t);
    solid = Pack(uint32_t(std::lround(v0.R * t[0] / 255)), uint32_t(std::lround(v0.G * t[1] / 255)),
                 uint32_t(std::lround(v0.B * t[2] / 255)), uint32_t(std::lround(v0.A * t[3] / 255)));
  }
  const Edge* edges[3] = {&e12, &e20, &e01};
  for (int y = y0; y <= y1; y++) {
    int64_t cy = int64_t(y) * kSub + kSub / 2;
    int64_t lo = bx0, hi = bx1;
    for (const Edge* e : edges) {
      // e(px) = e0 + px * step, at the centre of pixel px of this row.
      int64_t e0 = e->A * (kSub / 2 - e->X) + e->B * (cy - e->Y);
      int64_t step = e->A * kSub;
      if (step > 0) {
        lo = std::max(lo, CeilDiv(e->T - e0, step));
      } else if (step < 0) {
        hi = std::min(hi, FloorDiv(e0 - e->T, -step));
      } else if (e0 < e->T) {
        lo = hi + 1;
      }
      if (lo > hi) break;
    }
    if (lo > hi) continue;
    int x0 = int(lo), x1 = int(hi) + 1;
    if (flatColour && (flatUv || !tex)) {
      SolidSpan(y, x0, x1, solid);
      continue;
    }
    double px = ox + x0, py = oy + y;
    auto at = [&](float a0, double dx, double dy) { return float(a0 + px * dx + py * dy); };
    Span(y, x0, x1, tex, at(v0.R, dRx, dRy), at(v0.G, dGx, dGy), at(v0.B, dBx, dBy), at(v0.A, dAx, dAy),
         at(v0.U, dUx, dUy), at(v0.V, dVx, dVy), float(dRx), float(dGx), float(dBx), float(dAx), float(dUx),
         float(dVx));
  }
}

void Raster::SolidSpan(int y, int x0, int x1, uint32_t c) {
  size_t row = size_t(y) * size_t(w_);
  uint8_t* st = stencil_.data() + row;
  if (mode_ == StencilMode::Write || mode_ == StencilMode::Erase) {
    for (int x = x0; x < x1; x++) {
      if (mode_ == StencilMode::Write && st[x] == uint8_t(ref_ - 1) && st[x] < 255) st[x]++;
      if (mode_ == StencilMode::Erase && st[x] == ref_ && st[x] > 0) st[x]--;
    }
    return;
  }
  uint32_t a = c >> 24;
  if (a == 0) return;
  uint32_t* d = px_ + row;
  const Premul p = Prepare((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, a);
  if (mode_ == StencilMode::Test) {
    for (int x = x0; x < x1; x++) {
      if (st[x] >= ref_) d[x] = a == 255 ? c : Over(d[x], p);
    }
  } else if (a == 255) {
    FillRow(d + x0, x1 - x0, c);
  } else {
    OverRow(d + x0, x1 - x0, p);
  }
}

void Raster::Span(int y, int x0, int x1, const Texture* tex, float r, float g, float b, float a, float u, float v,
                  float dr, float dg, float db, float da, float du, float dv) {
  size_t row = size_t(y) * size_t(w_);
  uint8_t* st = stencil_.data() + row;
  if (mode_ == StencilMode::Write || mode_ == StencilMode::Erase) {
    SolidSpan(y, x0, x1, 0);
    return;
  }
  uint32_t* d = px_ + row;
  bool test = mode_ == StencilMode::Test;
  for (int x = x0; x < x1; x++) {
    int i = x - x0;
    if (test && st[x] < ref_) continue;
    float t[4];
    Sample(tex, u + du * float(i), v + dv * float(i), t);
    float ca = Clamp255(a + da * float(i));
    uint32_t oa = uint32_t(std::lround(ca * t[3] / 255));
    if (oa == 0) continue;
    uint32_t orr = uint32_t(std::lround(Clamp255(r + dr * float(i)) * t[0] / 255));
    uint32_t og = uint32_t(std::lround(Clamp255(g + dg * float(i)) * t[1] / 255));
    uint32_t ob = uint32_t(std::lround(Clamp255(b + db * float(i)) * t[2] / 255));
    d[x] = Over(d[x], Prepare(orr, og, ob, oa));
  }
}

void Raster::StencilStep(const ImDrawList*, const ImDrawCmd* cmd) {
  Raster* r = current_;
  if (!r) return;
  auto data = reinterpret_cast<uintptr_t>(cmd->UserCallbackData);
  auto c = StencilCommand(data & 0xff);
  auto depth = uint8_t((data >> 8) & 0xff);
  switch (c) {
    case StencilCommand::Clear: {
      ImVec2 fs = r->clipScale_;
      const ImVec4& k = cmd->ClipRect;
      int x0 = std::max(0, int(std::floor((k.x - r->offX_) * fs.x)));
      int y0 = std::max(0, int(std::floor((k.y - r->offY_) * fs.y)));
      int x1 = std::min(r->w_, int(std::ceil((k.z - r->offX_) * fs.x)));
      int y1 = std::min(r->h_, int(std::ceil((k.w - r->offY_) * fs.y)));
      for (int y = y0; y < y1; y++) {
        if (x1 > x0) std::fill_n(r->stencil_.data() + size_t(y) * size_t(r->w_) + x0, x1 - x0, uint8_t(0));
      }
      r->mode_ = StencilMode::Off;
      break;
    }
    case StencilCommand::Write:
      r->mode_ = StencilMode::Write;
      r->ref_ = depth;
      break;
    case StencilCommand::Erase:
      r->mode_ = StencilMode::Erase;
      r->ref_ = depth;
      break;
    case StencilCommand::Test:
      r->mode_ = depth == 0 ? StencilMode::Off : StencilMode::Test;
      r->ref_ = depth;
      break;
  }
}

bool FitCopy(int x, int y, int w, int h, int toX, int toY, int targetW, int targetH, CopyBox* out) {
  int bottom = targetH - (y + h);
  if (x < 0) {
    toX -= x;
    w += x;
    x = 0;
  }
  if (bottom < 0) {
    toY -= bottom;
    h += bottom;
    bottom = 0;
  }
  w = std::min(w, targetW - x);
  h = std::min(h, targetH - bottom);
  *out = CopyBox{x, bottom, w, h, toX, toY};
  return w > 0 && h > 0;
}

void Raster::CopyStep(const ImDrawList*, const ImDrawCmd* cmd) {
  Raster* r = current_;
  const auto* c = static_cast<const CopyRequest*>(cmd->UserCallbackData);
  if (!r || !c || !c->To) return;
  // The region's rows land in the texture's rows from ToY up, the lowest
  // row of the region first (a texture's rows run as OpenGL's framebuffer
  // rows do, from the bottom).
  CopyBox b;
  if (!FitCopy(c->X, c->Y, c->W, c->H, c->ToX, c->ToY, r->w_, r->h_, &b)) return;
  int x = b.X, bottom = b.Bottom, toX = b.ToX, toY = b.ToY;
  int w = std::min(b.W, c->To->W - toX), h = std::min(b.H, c->To->H - toY);
  if (w <= 0 || h <= 0 || toX < 0 || toY < 0) return;
  for (int j = 0; j < h; j++) {
    const uint32_t* from = r->px_ + size_t(r->h_ - 1 - (bottom + j)) * size_t(r->w_) + size_t(x);
    std::copy_n(from, w, c->To->Px.data() + size_t(toY + j) * size_t(c->To->W) + size_t(toX));
  }
}

}  // namespace bexlune::ui::platform
