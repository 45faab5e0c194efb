/*
 * Draws an SVG document into an image of a given size. PaintSVG reads the text into a tree of
 * Nodes, works out the view box, gathers the gradients and then walks the tree with Draw, which
 * passes inherited style down. Each shape becomes line segments that FreeType turns into coverage
 * in the Canvas; Composite lays the paint through that coverage and zeroes it for the next shape.
 * Nodes and gradient names are views into the document text and paints point into the gradient
 * map, so both must outlive the drawing. Constructs it refuses fail the whole picture.
 */
#include "ui/platform/svg_image.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/platform/svg.h"

namespace bexlune::ui::platform {

namespace {

// How far, in pixels, a flattened curve may stray from the true one.
constexpr float kFlatness = 0.03f;

// One element of the document.
struct Node {
  std::string_view Name;
  std::vector<std::pair<std::string_view, std::string_view>> Attrs;
  std::vector<Node> Children;

  // The first attribute of that name wins; null when there is none. The pointer holds as long as
  // Attrs is unchanged.
  const std::string_view* Find(std::string_view key) const {
    for (const auto& [k, v] : Attrs) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// Reads the elements and their attributes. Text, comments, CDATA,
// processing instructions and the doctype are passed over; entities are
// left as they are written.
class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  Result<Node> Root() {
    Node top;
    // The open elements from the outermost in. top is no element of the document but holds the
    // root, so a stack of size 1 means nothing is open.
    std::vector<Node*> open{&top};
    while ((i_ = s_.find('<', i_)) != std::string_view::npos) {
      // The order matters: "<!" also matches comments and CDATA and would end them at their first
      // ">", so it is tried last.
      if (Skip("<!--", "-->") || Skip("<![CDATA[", "]]>") || Skip("<?", "?>") || Skip("<!", ">")) {
        if (i_ == std::string_view::npos) return Fail("svg: unterminated markup");
        continue;
      }
      if (s_.substr(i_, 2) == "</") {
        i_ += 2;
        std::string_view name = Name();
        SkipSpace();
        if (open.size() == 1 || open.back()->Name != name || !Eat('>')) {
          return Fail(Errorf("svg: unexpected </{}> at {}", name, i_));
        }
        open.pop_back();
        continue;
      }
      i_++;
      Node n;
      n.Name = Name();
      if (n.Name.empty()) return Fail(Errorf("svg: bad tag at {}", i_));
      bool empty = false;
      while (true) {
        SkipSpace();
        if (Eat('>')) break;
        if (s_.substr(i_, 2) == "/>") {
          i_ += 2;
          empty = true;
          break;
        }
        std::string_view key = Name();
        SkipSpace();
        if (key.empty() || !Eat('=')) return Fail(Errorf("svg: bad attribute in <{}> at {}", n.Name, i_));
        SkipSpace();
        char quote = i_ < s_.size() ? s_[i_] : 0;
        size_t end = quote == '"' || quote == '\'' ? s_.find(quote, i_ + 1) : std::string_view::npos;
        if (end == std::string_view::npos) return Fail(Errorf("svg: bad value of {} at {}", key, i_));
        n.Attrs.emplace_back(key, s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
      }
      // Only the innermost open element takes children, so the pointers to
      // the open ones stay valid.
      open.back()->Children.push_back(std::move(n));
      if (!empty) open.push_back(&open.back()->Children.back());
    }
    if (open.size() != 1) return Fail(Errorf("svg: <{}> is not closed", open.back()->Name));
    if (top.Children.size() != 1 || top.Children[0].Name != "svg") return Fail("svg: the document is not one <svg>");
    return std::move(top.Children[0]);
  }

 private:
  // Passes over markup from `open` to `close` when it starts here; npos
  // when it does not end.
  bool Skip(std::string_view open, std::string_view close) {
    if (s_.substr(i_, open.size()) != open) return false;
    size_t end = s_.find(close, i_ + open.size());
    i_ = end == std::string_view::npos ? end : end + close.size();
    return true;
  }
  std::string_view Name() {
    size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '_' ||
                              s_[i_] == ':' || s_[i_] == '.')) {
      i_++;
    }
    return s_.substr(start, i_ - start);
  }
  void SkipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) i_++;
  }
  bool Eat(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    i_++;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Channels run from 0 to 1 and colour is not multiplied by A; Composite does that.
struct Rgba {
  float R = 0, G = 0, B = 0, A = 1;
};

struct Box {
  float X = 0, Y = 0, W = 0, H = 0;
};

struct Gradient {
  // The axis runs from X1,Y1 to X2,Y2, by default left to right, in fractions of the shape's
  // bounds unless UserSpace is set.
  float X1 = 0, Y1 = 0, X2 = 1, Y2 = 0;
  bool UserSpace = false;
  std::vector<std::pair<float, Rgba>> Stops;  // offsets never decrease

  // The colour at `p` (user units) for a shape whose bounds are `box`.
  Rgba At(float x, float y, const Box& box) const {
    if (!UserSpace) {
      // For a box at x 10 and 20 wide, x = 15 becomes 0.25. A flat box would divide by zero, so it
      // gives 0.
      x = box.W > 0 ? (x - box.X) / box.W : 0;
      y = box.H > 0 ? (y - box.Y) / box.H : 0;
    }
    float dx = X2 - X1, dy = Y2 - Y1, len2 = dx * dx + dy * dy;
    // Projects the point onto the axis and clamps it, so the end colours spread beyond the ends.
    // An axis of no length puts every point at 1.
    float t = len2 > 0 ? std::clamp(((x - X1) * dx + (y - Y1) * dy) / len2, 0.0f, 1.0f) : 1.0f;
    // Stops must not be empty; PaintOf turns a gradient without stops into no paint.
    if (t <= Stops.front().first) return Stops.front().second;
    for (size_t k = 1; k < Stops.size(); k++) {
      const auto& [o1, c1] = Stops[k];
      // The first stop at or beyond t ends the segment. Between offsets 0.2 and 0.6, t = 0.3 gives
      // f = 0.25. Stops sharing an offset make a sharp edge.
      if (t > o1) continue;
      const auto& [o0, c0] = Stops[k - 1];
      float f = o1 > o0 ? (t - o0) / (o1 - o0) : 1.0f;
      auto mix = [f](float a, float b) { return a + (b - a) * f; };
      return {mix(c0.R, c1.R), mix(c0.G, c1.G), mix(c0.B, c1.B), mix(c0.A, c1.A)};
    }
    return Stops.back().second;
  }
};

// None overrides the rest, and Grad, when set, replaces Color. Grad points into the Gradients map,
// whose entries stay put.
struct Paint {
  bool None = false;
  Rgba Color;
  const Gradient* Grad = nullptr;
};

// What a shape inherits from the elements around it.
struct Style {
  Paint Fill;
  Paint Stroke{true};
  float FillOpacity = 1, StrokeOpacity = 1, StrokeWidth = 1;
  bool EvenOdd = false;
};

using Gradients = std::map<std::string_view, Gradient>;

// A number, with "px" allowed after it, or "%" where `percent` allows
// (giving a fraction).
Result<float> Number(std::string_view v, bool percent = false) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  // from_chars rejects a leading plus, which SVG allows.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  float out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  std::string_view rest(end, size_t(v.data() + v.size() - end));
  // The whole text must be used up: "12px" is 12, "50%" is 0.5 where percent is set, and "3em"
  // fails.
  if (ec != std::errc() || !(rest.empty() || rest == "px" || (percent && rest == "%"))) {
    return Fail(Errorf("svg: bad number {}", v));
  }
  return rest == "%" ? out / 100 : out;
}

Result<Rgba> Colour(std::string_view v) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  if (v.size() == 4 || v.size() == 7) {
    if (v[0] == '#') {
      std::array<int, 3> ch{};
      bool ok = true;
      for (size_t k = 0; k < 3; k++) {
        // The short form doubles its digit: #f80 gives 255, 136, 0. A bad digit is -1 and clears
        // ok.
        int hi = v.size() == 4 ? hex(v[1 + k]) : hex(v[1 + 2 * k]);
        int lo = v.size() == 4 ? hi : hex(v[2 + 2 * k]);
        ok &= hi >= 0 && lo >= 0;
        ch[k] = hi * 16 + lo;
      }
      if (ok) return Rgba{float(ch[0]) / 255, float(ch[1]) / 255, float(ch[2]) / 255, 1};
    }
  }
  return Fail(Errorf("svg: colour {} is not drawn", v));
}

Result<Paint> PaintOf(std::string_view v, const Gradients& grads) {
  if (v == "none") return Paint{true};
  if (v.starts_with("url(#") && v.ends_with(")")) {
    // Strips "url(#" and ")", 6 characters in all: "url(#sky)" looks up "sky".
    auto it = grads.find(v.substr(5, v.size() - 6));
    if (it == grads.end()) return Fail(Errorf("svg: no gradient {}", v));
    if (it->second.Stops.empty()) return Paint{true};
    return Paint{false, {}, &it->second};
  }
  auto c = Colour(v);
  if (!c) return Fail(c.error());
  return Paint{false, *c};
}

Status Unsupported(const Node& n) {
  // Attributes that would change the picture if honoured, so their presence stops it. Names that
  // are neither here nor read elsewhere are ignored without an error.
  static constexpr std::string_view kRefused[] = {
      "style", "transform", "opacity", "clip-path", "mask", "filter", "gradientTransform", "spreadMethod",
      "href", "xlink:href", "stroke-dasharray", "preserveAspectRatio"};
  for (const auto& [k, v] : n.Attrs) {
    if (std::find(std::begin(kRefused), std::end(kRefused), k) != std::end(kRefused)) {
      return Fail(Errorf("svg: {} on <{}> is not drawn", k, n.Name));
    }
  }
  return Ok();
}

// The element's own paint attributes laid over what it inherits.
Status Restyle(const Node& n, Style& s, const Gradients& grads) {
  if (auto st = Unsupported(n); !st) return st;
  for (const auto& [k, v] : n.Attrs) {
    if (k == "fill" || k == "stroke") {
      auto p = PaintOf(v, grads);
      if (!p) return Fail(p.error());
      (k == "fill" ? s.Fill : s.Stroke) = *p;
    } else if (k == "fill-opacity" || k == "stroke-opacity" || k == "stroke-width") {
      auto x = Number(v);
      if (!x) return Fail(x.error());
      if (k == "stroke-width") {
        s.StrokeWidth = std::max(0.0f, *x);
      } else {
        (k == "fill-opacity" ? s.FillOpacity : s.StrokeOpacity) = std::clamp(*x, 0.0f, 1.0f);
      }
    } else if (k == "fill-rule") {
      if (v != "nonzero" && v != "evenodd") return Fail(Errorf("svg: fill-rule {} is not drawn", v));
      s.EvenOdd = v == "evenodd";
    }
  }
  return Ok();
}

// Walks the whole tree, not only defs, and runs before any drawing, so a shape may name a gradient
// defined after it.
Status CollectGradients(const Node& n, Gradients& out) {
  for (const Node& c : n.Children) {
    if (auto st = CollectGradients(c, out); !st) return st;
  }
  if (n.Name != "linearGradient") return Ok();
  if (auto st = Unsupported(n); !st) return st;
  Gradient g;
  const std::pair<const char*, float*> coords[] = {{"x1", &g.X1}, {"y1", &g.Y1}, {"x2", &g.X2}, {"y2", &g.Y2}};
  for (const auto& [key, slot] : coords) {
    if (const auto* v = n.Find(key)) {
      auto x = Number(*v, true);
      if (!x) return Fail(x.error());
      *slot = *x;
    }
  }
  if (const auto* units = n.Find("gradientUnits")) g.UserSpace = *units == "userSpaceOnUse";
  for (const Node& stop : n.Children) {
    if (stop.Name != "stop") continue;
    if (auto st = Unsupported(stop); !st) return st;
    float offset = 0;
    Rgba colour;
    if (const auto* v = stop.Find("offset")) {
      auto x = Number(*v, true);
      if (!x) return Fail(x.error());
      offset = std::clamp(*x, 0.0f, 1.0f);
    }
    if (const auto* v = stop.Find("stop-color")) {
      auto c = Colour(*v);
      if (!c) return Fail(c.error());
      colour = *c;
    }
    if (const auto* v = stop.Find("stop-opacity")) {
      auto x = Number(*v);
      if (!x) return Fail(x.error());
      colour.A = std::clamp(*x, 0.0f, 1.0f);
    }
    // Keeps offsets from decreasing, as the search in At requires: 0.4 after 0.6 becomes 0.6.
    if (!g.Stops.empty()) offset = std::max(offset, g.Stops.back().first);
    g.Stops.emplace_back(offset, colour);
  }
  // Without an id nothing can refer to the gradient, so it is dropped; a repeated id replaces the
  // earlier one.
  if (const auto* id = n.Find("id")) out[*id] = std::move(g);
  return Ok();
}

// FreeType, for its rasteriser alone; one library, used by one picture at
// a time.
struct Rasteriser {
  std::mutex mu;
  // Stays null when FreeType fails to start; FillPath checks.
  FT_Library lib = nullptr;
  Rasteriser() { FT_Init_FreeType(&lib); }
  ~Rasteriser() {
    if (lib) FT_Done_FreeType(lib);
  }
};

Rasteriser& Raster() {
  static Rasteriser r;
  return r;
}

// The picture being painted: premultiplied RGBA, and the mapping from the
// document's units to pixels.
struct Canvas {
  int W = 0, H = 0;
  // A pixel coordinate is the document's times Scale, plus Dx or Dy.
  float Scale = 1, Dx = 0, Dy = 0;
  std::vector<float> Px;
  // All zero between shapes: CoverSpans adds to it and Composite clears what it used.
  std::vector<float> Cover;  // the shape being filled, a fraction a pixel
};

// Shapes are rasterised this many times finer each way. The rasteriser
// sums the signed areas of the edges in a pixel, so parts of a shape that
// wind opposite ways (the two lobes of a figure of eight) cancel where
// they share one; finer cells keep them apart.
constexpr int kFine = 4;
// SHRT_MAX is 32767, so this is 8191 pixels, and 8191 * 4 = 32764 fine columns still fit in a
// short.
constexpr int kLargest = SHRT_MAX / kFine;

// FreeType calls this with the covered runs of a fine row. y and x count fine cells, so fine row 9
// falls in pixel row 2.
void CoverSpans(int y, int count, const FT_Span* spans, void* user) {
  Canvas& c = *static_cast<Canvas*>(user);
  if (y < 0 || y >= c.H * kFine) return;
  float* row = &c.Cover[size_t(y / kFine) * size_t(c.W)];
  for (int k = 0; k < count; k++) {
    // Coverage runs from 0 to 255 and 16 fine cells make a pixel, so a full cell adds 1/16 and a
    // full pixel sums to about 1.
    float part = float(spans[k].coverage) / (255 * kFine * kFine);
    int x0 = std::max(0, int(spans[k].x)), x1 = std::min(c.W * kFine, int(spans[k].x) + int(spans[k].len));
    for (int x = x0; x < x1; x++) row[x / kFine] += part;
  }
}

// Lays the paint over the picture through the coverage, and clears it.
void Composite(Canvas& c, const Paint& paint, float opacity, const Box& bounds) {
  for (int y = 0; y < c.H; y++) {
    float uy = (float(y) + 0.5f - c.Dy) / c.Scale;
    for (int x = 0; x < c.W; x++) {
      size_t i = size_t(y) * size_t(c.W) + size_t(x);
      if (c.Cover[i] <= 0) continue;
      Rgba col = paint.Grad ? paint.Grad->At((float(x) + 0.5f - c.Dx) / c.Scale, uy, bounds) : paint.Color;
      // The sum may land a little above 1 through rounding, which would make 1 - a negative.
      float a = std::min(1.0f, c.Cover[i]) * opacity * col.A;
      c.Cover[i] = 0;
      float* d = &c.Px[i * 4];
      // Source over destination with premultiplied colour: white at a = 0.5 over a clear pixel
      // stores 0.5 in all four.
      d[0] = col.R * a + d[0] * (1 - a);
      d[1] = col.G * a + d[1] * (1 - a);
      d[2] = col.B * a + d[2] * (1 - a);
      d[3] = a + d[3] * (1 - a);
    }
  }
}

Box BoundsOf(const VectorPath& path) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& part : path.Parts) {
    for (const auto& p : part.Points) {
      x0 = std::min(x0, p.X);
      y0 = std::min(y0, p.Y);
      x1 = std::max(x1, p.X);
      y1 = std::max(y1, p.Y);
    }
  }
  return x0 <= x1 ? Box{x0, y0, x1 - x0, y1 - y0} : Box{};
}

// Fills the path (document units) with the paint.
Status FillPath(Canvas& c, const VectorPath& path, bool evenOdd, const Paint& paint, float opacity,
                const Box& bounds) {
  if (paint.None || opacity <= 0) return Ok();
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  for (const auto& part : path.Parts) {
    if (part.Points.size() < 2) continue;
    for (const auto& p : part.Points) {
      // FreeType takes 64ths, here of a fine cell: x = 2 at Scale 1 and Dx 0 is 2 * 64 * 4 = 512.
      points.push_back({FT_Pos(std::lround((p.X * c.Scale + c.Dx) * 64 * kFine)),
                        FT_Pos(std::lround((p.Y * c.Scale + c.Dy) * 64 * kFine))});
      // Every point lies on the outline, as ParsePath has already flattened the curves. FreeType
      // closes each contour itself, so Closed is not consulted.
      tags.push_back(FT_CURVE_TAG_ON);
    }
    // The outline counts points in shorts, so this must come before the narrowing casts.
    if (points.size() > size_t(SHRT_MAX)) return Fail("svg: a shape has too many points");
    ends.push_back(short(points.size() - 1));
  }
  if (points.empty()) return Ok();
  FT_Outline outline{short(ends.size()), short(points.size()), points.data(), tags.data(), ends.data(),
                     evenOdd ? FT_OUTLINE_EVEN_ODD_FILL : FT_OUTLINE_NONE};
  // Rows run down the picture as the document's y does: spans come row by
  // row, and the fill rules do not care which way the outline turns.
  FT_Raster_Params params{};
  // DIRECT hands spans to the callback instead of filling a bitmap, and CLIP applies clip_box,
  // given in fine cells.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = CoverSpans;
  params.user = &c;
  params.clip_box = {0, 0, c.W * kFine, c.H * kFine};
  Rasteriser& r = Raster();
  if (!r.lib) return Fail("svg: FreeType did not start");
  if (FT_Error err = FT_Outline_Render(r.lib, &outline, &params)) {
    // Some spans may have been added before the error; clearing them keeps Cover empty between
    // shapes.
    std::fill(c.Cover.begin(), c.Cover.end(), 0.0f);
    return Fail(Errorf("svg: FreeType error {} filling a shape", int(err)));
  }
  Composite(c, paint, opacity, bounds);
  return Ok();
}

// A rectangle with corners of radii rx, ry as path data.
std::string RectData(float x, float y, float w, float h, float rx, float ry) {
  if (rx <= 0 || ry <= 0) return fmt::format("M{} {}h{}v{}h{}z", x, y, w, h, -w);
  float iw = w - 2 * rx, ih = h - 2 * ry;
  // Starts after the top left corner and goes clockwise on the screen. For a 10 by 6 box at 0,0
  // with radii 2 it runs M2 0, h6, an arc to 10,2, v2 and so on back to 2,0.
  return fmt::format("M{} {}h{}a{} {} 0 0 1 {} {}v{}a{} {} 0 0 1 {} {}h{}a{} {} 0 0 1 {} {}v{}a{} {} 0 0 1 {} {}z",
                     x + rx, y, iw, rx, ry, rx, ry, ih, rx, ry, -rx, ry, -iw, rx, ry, -rx, -ry, -ih, rx, ry, rx, -ry);
}

// The flatness is in pixels but the path in document units: at Scale 2, 0.03 becomes 0.015.
Result<VectorPath> Parse(const Canvas& c, const std::string& data) { return ParsePath(data, kFlatness / c.Scale); }

Status DrawRect(Canvas& c, const Node& n, const Style& s) {
  float v[6] = {0, 0, 0, 0, -1, -1};
  const char* keys[6] = {"x", "y", "width", "height", "rx", "ry"};
  for (size_t k = 0; k < 6; k++) {
    if (const auto* a = n.Find(keys[k])) {
      auto x = Number(*a);
      if (!x) return Fail(x.error());
      v[k] = *x;
    }
  }
  auto [x, y, w, h, rx, ry] = v;
  if (w <= 0 || h <= 0) return Ok();
  // A missing radius copies the other; if both are missing, both stay at -1 and the clamp makes
  // them 0.
  if (rx < 0) rx = ry;
  if (ry < 0) ry = rx;
  // Beyond half the side the straight runs would turn negative.
  rx = std::clamp(rx, 0.0f, w / 2);
  ry = std::clamp(ry, 0.0f, h / 2);
  // The stroke uses these bounds too, so a gradient on it is placed by the plain rectangle,
  // without the stroke's width.
  Box bounds{x, y, w, h};
  auto body = Parse(c, RectData(x, y, w, h, rx, ry));
  if (!body) return Fail(body.error());
  // The fill goes first, so the inner half of the stroke lies over it.
  if (auto st = FillPath(c, *body, false, s.Fill, s.FillOpacity, bounds); !st) return st;
  float hw = s.StrokeWidth / 2;
  if (s.Stroke.None || hw <= 0) return Ok();
  // The stroke is the ring between the outline grown and shrunk by half its
  // width (mitred corners stay square, round ones keep their centres), the
  // inner edge running the other way round. Even-odd filling would not do:
  // the rasteriser folds the sum of both edges' coverage where they share
  // a pixel.
  auto ring = Parse(c, RectData(x - hw, y - hw, w + 2 * hw, h + 2 * hw, rx > 0 ? rx + hw : 0, ry > 0 ? ry + hw : 0));
  if (!ring) return Fail(ring.error());
  // When the stroke is as wide as a side there is no hole: a 4 by 9 rectangle with stroke width 4
  // is solid.
  if (w > 2 * hw && h > 2 * hw) {
    auto hole =
        Parse(c, RectData(x + hw, y + hw, w - 2 * hw, h - 2 * hw, std::max(0.0f, rx - hw), std::max(0.0f, ry - hw)));
    if (!hole) return Fail(hole.error());
    for (auto& part : hole->Parts) {
      std::reverse(part.Points.begin(), part.Points.end());
      ring->Parts.push_back(std::move(part));
    }
  }
  return FillPath(c, *ring, false, s.Stroke, s.StrokeOpacity, bounds);
}

// The style comes by value: Restyle changes this element's copy, which goes on to its children but
// not to its siblings.
Status Draw(Canvas& c, const Node& n, Style s, const Gradients& grads) {
  static constexpr std::string_view kSilent[] = {"title", "desc", "metadata", "defs", "linearGradient"};
  // Tested before Restyle, so these elements and everything in them are neither drawn nor checked
  // here; the gradients were already collected.
  if (std::find(std::begin(kSilent), std::end(kSilent), n.Name) != std::end(kSilent)) return Ok();
  if (auto st = Restyle(n, s, grads); !st) return st;
  if (n.Name == "svg" || n.Name == "g") {
    for (const Node& child : n.Children) {
      if (child.Name == "svg") return Fail("svg: nested <svg> is not drawn");
      if (auto st = Draw(c, child, s, grads); !st) return st;
    }
    return Ok();
  }
  if (n.Name == "rect") return DrawRect(c, n, s);
  if (n.Name == "path") {
    // Holds for an inherited stroke as well, so a stroked group with a path in it fails.
    if (!s.Stroke.None) return Fail("svg: a path's stroke is not drawn");
    const auto* d = n.Find("d");
    if (!d) return Ok();
    auto path = ParsePath(*d, kFlatness / c.Scale);
    if (!path) return Fail(path.error());
    return FillPath(c, *path, s.EvenOdd, s.Fill, s.FillOpacity, BoundsOf(*path));
  }
  return Fail(Errorf("svg: <{}> is not drawn", n.Name));
}

// The document's viewBox: from the attribute, or its width and height.
Result<Box> ViewBox(const Node& svg) {
  Box box;
  if (const auto* v = svg.Find("viewBox")) {
    float f[4];
    std::string_view rest = *v;
    for (float& x : f) {
      // Picks the numbers apart at spaces and commas, so "0,0 24 24" gives four; fewer than four
      // fail.
      size_t start = rest.find_first_not_of(" \t\r\n,");
      if (start == std::string_view::npos) return Fail(Errorf("svg: bad viewBox {}", *v));
      size_t end = std::min(rest.find_first_of(" \t\r\n,", start), rest.size());
      auto n = Number(rest.substr(start, end - start));
      if (!n) return Fail(n.error());
      x = *n;
      rest = rest.substr(end);
    }
    box = {f[0], f[1], f[2], f[3]};
  } else {
    const auto* w = svg.Find("width");
    const auto* h = svg.Find("height");
    if (!w || !h) return Fail("svg: no viewBox, width or height");
    auto wn = Number(*w), hn = Number(*h);
    if (!wn || !hn) return Fail("svg: bad width or height");
    box = {0, 0, *wn, *hn};
  }
  if (box.W <= 0 || box.H <= 0) return Fail("svg: empty viewBox");
  return box;
}

}  // namespace

Result<std::shared_ptr<ImageData>> PaintSVG(std::string_view doc, int width, int height) {
  if (width <= 0 || height <= 0) return Fail("svg: empty picture");
  // The rasteriser's spans hold 16-bit columns.
  if (width > kLargest || height > kLargest) return Fail(Errorf("svg: {} × {} is too large a picture", width, height));
  auto root = XmlReader(doc).Root();
  if (!root) return Fail(root.error());
  auto view = ViewBox(*root);
  if (!view) return Fail(view.error());
  Gradients grads;
  if (auto st = CollectGradients(*root, grads); !st) return Fail(st.error());

  Canvas c;
  c.W = width;
  c.H = height;
  // The smaller ratio fits the whole box, and the room left over is split evenly. A 24 by 12 box
  // at 0,0 in a 48 by 48 picture has Scale 2, Dx 0 and Dy 12.
  c.Scale = std::min(float(width) / view->W, float(height) / view->H);
  c.Dx = (float(width) - view->W * c.Scale) / 2 - view->X * c.Scale;
  c.Dy = (float(height) - view->H * c.Scale) / 2 - view->Y * c.Scale;
  c.Px.assign(size_t(width) * size_t(height) * 4, 0);
  c.Cover.assign(size_t(width) * size_t(height), 0);
  {
    // Held over the whole tree because the shapes share the one FreeType library.
    std::lock_guard lock(Raster().mu);
    if (auto st = Draw(c, *root, Style{}, grads); !st) return Fail(st.error());
  }

  auto img = std::make_shared<ImageData>();
  img->Width = width;
  img->Height = height;
  img->Id = ImageData::NextId();
  img->Pixels.resize(size_t(width) * size_t(height));
  for (size_t i = 0; i < img->Pixels.size(); i++) {
    const float* p = &c.Px[i * 4];
    auto byte = [](float v) { return uint32_t(std::clamp(std::lround(v * 255), 0L, 255L)); };
    uint32_t a = byte(p[3]);
    // Clear pixels are white, as a mask's are.
    uint32_t r = 255, g = 255, b = 255;
    if (a > 0) {
      // Px is premultiplied, the image is not: 0.25 at alpha 0.5 becomes 0.5, stored as 128.
      // Testing a > 0 keeps the divisor from being zero.
      r = byte(p[0] / p[3]);
      g = byte(p[1] / p[3]);
      b = byte(p[2] / p[3]);
    }
    img->Pixels[i] = r | (g << 8) | (b << 16) | (a << 24);
  }
  return img;
}

}  // namespace bexlune::ui::platform
