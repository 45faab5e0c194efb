#include "ui/platform/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "base/text.h"
#include "ui/platform/linebreak.h"
#include "ui/platform/system_fonts.h"

namespace bexlune::ui::platform {

namespace {

struct Face {
  std::string family;
  bool italic = false;
  bool fallback = false;
  bool monoOnly = false;  // a fallback for monospaced families only
  bool mono = false;      // fixed-pitch
  bool system = false;    // an installed face, opened from its file
  std::string path;
  int member = 0;         // index within its family's chain
  std::span<const uint8_t> bytes;  // a registered face's, kept by its owner
  FT_Face ft = nullptr;
  hb_face_t* hb = nullptr;
  int wghtAxis = -1;
  std::vector<FT_Fixed> defaultCoords;
  float wMin = 0, wMax = 0;
};

struct HbFontKey {
  uint16_t face;
  int size64;
  int weight;
  friend bool operator<(const HbFontKey& a, const HbFontKey& b) {
    return std::tie(a.face, a.size64, a.weight) < std::tie(b.face, b.size64, b.weight);
  }
};

struct GlyphKey {
  uint16_t face;
  uint32_t id;
  int size4;
  int weight;
  int subpixel;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    uint64_t h = k.face;
    h = h * 1000003u ^ k.id;
    h = h * 1000003u ^ uint64_t(k.size4);
    h = h * 1000003u ^ uint64_t(k.weight);
    h = h * 1000003u ^ uint64_t(k.subpixel);
    return size_t(h);
  }
};

constexpr int kAtlasWidth = 1024;
constexpr int kAtlasFirstHeight = 128;
constexpr size_t kShapeCacheLimit = 50000;
constexpr size_t kLayoutCacheTexts = 20000;
constexpr size_t kLayoutCacheBytes = 64 << 20;  // keys and glyphs

struct FontSystem {
  std::mutex mu;
  FT_Library ft = nullptr;
  std::vector<std::unique_ptr<Face>> faces;
  std::map<HbFontKey, hb_font_t*> hbFonts;
  std::unordered_map<std::string, std::shared_ptr<const ShapedRun>> shapes;
  // Counts the times what was shaped was forgotten (a face came or went):
  // runs kept elsewhere from before are shaped again.
  std::atomic<uint64_t> shapesEpoch{1};
  std::string keyScratch;  // the key being looked up
  // Laid-out texts by style, spans and width (a frame lays out the same
  // texts as the last): at most kLayoutCacheTexts, or kLayoutCacheBytes of
  // keys and glyphs, before the cache starts over.
  std::unordered_map<std::string, TextLayout> layouts;
  size_t layoutBytes = 0;
  std::string layoutKey;
  hb_buffer_t* buffer = nullptr;

  // atlas: small at first (a first window's glyphs take a few rows of it),
  // twice as high each time it fills
  int atlasHeight = kAtlasFirstHeight;
  std::vector<uint32_t> atlas = std::vector<uint32_t>(size_t(kAtlasWidth) * kAtlasFirstHeight, 0x00ffffffu);
  uint64_t atlasGeneration = 1;
  uint64_t atlasEpoch = 1;
  int shelfX = 1, shelfY = 1, shelfH = 0;
  std::unordered_map<GlyphKey, AtlasGlyph, GlyphKeyHash> glyphs;
  std::unordered_map<uint64_t, AtlasGlyph> masks;

  // Which face sets a character, by main face and code point (-1: none).
  std::unordered_map<uint64_t, int> faceFor;
  std::unique_ptr<SystemFonts> system;
  bool useSystem = true;
  std::map<std::pair<std::string, int>, int> systemFaces;  // opened installed faces by file

  FontSystem() {
    FT_Init_FreeType(&ft);
    buffer = hb_buffer_create();
  }
  // Lives for the whole process: faces are used until the last frame.
};

FontSystem& Fonts() {
  static FontSystem* fs = new FontSystem();
  return *fs;
}

// The fontconfig configuration goes at exit (the faces opened from its
// answers stay): fontconfig keeps parts of it where a leak checker cannot
// follow them.
struct ReleaseSystemFonts {
  ~ReleaseSystemFonts() {
    FontSystem& fs = Fonts();
    std::lock_guard lock(fs.mu);
    fs.system.reset();
    fs.useSystem = false;
  }
} releaseSystemFonts;

// Adds a face from file bytes, or from a file on disk when `path` is given
// (FreeType reads it as needed and HarfBuzz maps it).
Status AddFace(FontSystem& fs, std::string_view family, std::span<const uint8_t> bytes, bool fallback,
               const std::string& path = "", int index = 0) {
  auto face = std::make_unique<Face>();
  face->fallback = fallback;
  hb_blob_t* blob = nullptr;
  if (!path.empty()) {
    face->path = path;
    face->system = true;
    if (FT_Error err = FT_New_Face(fs.ft, path.c_str(), FT_Long(index), &face->ft)) {
      return Fail(Errorf("font: cannot open {} (FreeType error {})", Quote(path), int(err)));
    }
    blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob) {
      FT_Done_Face(face->ft);
      return Fail(Errorf("font: cannot map {}", Quote(path)));
    }
  } else {
    face->bytes = bytes;
    if (FT_Error err = FT_New_Memory_Face(fs.ft, face->bytes.data(), FT_Long(face->bytes.size()), 0, &face->ft)) {
      return Fail(Errorf("font: not a font file (FreeType error {})", int(err)));
    }
    blob = hb_blob_create(reinterpret_cast<const char*>(face->bytes.data()), unsigned(face->bytes.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  }
  face->family = family.empty() ? std::string(face->ft->family_name ? face->ft->family_name : "") : std::string(family);
  face->italic = (face->ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  face->mono = FT_IS_FIXED_WIDTH(face->ft);
  if (!fallback) {
    for (const auto& other : fs.faces) {
      if (!other->fallback && other->family == face->family && other->italic == face->italic) face->member++;
    }
  }
  face->hb = hb_face_create(blob, unsigned(index));
  hb_blob_destroy(blob);
  FT_MM_Var* mm = nullptr;
  if ((face->ft->face_flags & FT_FACE_FLAG_MULTIPLE_MASTERS) && FT_Get_MM_Var(face->ft, &mm) == 0) {
    for (FT_UInt i = 0; i < mm->num_axis; i++) {
      face->defaultCoords.push_back(mm->axis[i].def);
      if (mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
        face->wghtAxis = int(i);
        face->wMin = float(mm->axis[i].minimum) / 65536.0f;
        face->wMax = float(mm->axis[i].maximum) / 65536.0f;
      }
    }
    FT_Done_MM_Var(fs.ft, mm);
  }
  fs.faces.push_back(std::move(face));
  fs.faceFor.clear();
  return Ok();
}

int PickFace(const FontSystem& fs, std::string_view family, bool italic) {
  int sameFamily = -1, firstPrimary = -1;
  for (size_t i = 0; i < fs.faces.size(); i++) {
    const Face& f = *fs.faces[i];
    if (f.fallback) continue;
    if (firstPrimary < 0) firstPrimary = int(i);
    if (f.family == family) {
      if (f.italic == italic) return int(i);
      if (sameFamily < 0) sameFamily = int(i);
    }
  }
  if (sameFamily >= 0) return sameFamily;
  if (firstPrimary >= 0) return firstPrimary;
  return fs.faces.empty() ? -1 : 0;
}

float ClampWeight(const Face& f, float weight) {
  if (f.wghtAxis < 0) return weight;
  return std::clamp(weight, f.wMin, f.wMax);
}

hb_font_t* HbFont(FontSystem& fs, uint16_t face, float size, float weight) {
  const Face& f = *fs.faces[face];
  HbFontKey key{face, int(std::lround(size * 64)), int(std::lround(ClampWeight(f, weight)))};
  auto it = fs.hbFonts.find(key);
  if (it != fs.hbFonts.end()) return it->second;
  hb_font_t* font = hb_font_create(f.hb);
  hb_font_set_scale(font, key.size64, key.size64);
  if (f.wghtAxis >= 0) {
    hb_variation_t var{HB_TAG('w', 'g', 'h', 't'), float(key.weight)};
    hb_font_set_variations(font, &var, 1);
  }
  fs.hbFonts.emplace(key, font);
  return font;
}

bool FaceHas(const Face& f, char32_t cp) { return FT_Get_Char_Index(f.ft, FT_ULong(cp)) != 0; }

// The face that sets `cp` for text whose main face is `primary`: the
// family's chain in order, then the embedded fallbacks (monospaced ones
// first for a monospaced family), then an installed face. -1 when none has it.
int ChooseFace(FontSystem& fs, int primary, char32_t cp) {
  uint64_t key = (uint64_t(uint32_t(primary)) << 32) | uint64_t(cp);
  if (auto it = fs.faceFor.find(key); it != fs.faceFor.end()) return it->second;
  const Face& main = *fs.faces[size_t(primary)];
  int found = -1;
  for (size_t i = size_t(primary); i < fs.faces.size() && found < 0; i++) {
    const Face& f = *fs.faces[i];
    if (!f.fallback && f.family == main.family && f.italic == main.italic && FaceHas(f, cp)) found = int(i);
  }
  for (int pass = main.mono ? 0 : 1; pass < 2 && found < 0; pass++) {
    for (size_t i = 0; i < fs.faces.size() && found < 0; i++) {
      const Face& f = *fs.faces[i];
      if (f.fallback && !f.system && f.monoOnly == (pass == 0) && FaceHas(f, cp)) found = int(i);
    }
  }
  if (found < 0 && fs.useSystem && cp > 0x20) {
    if (!fs.system) fs.system = std::make_unique<SystemFonts>();
    if (std::optional<SystemFonts::Found> sys = fs.system->For(cp)) {
      std::pair<std::string, int> file{sys->Path, sys->Index};
      auto at = fs.systemFaces.find(file);
      if (at == fs.systemFaces.end()) {
        int index = AddFace(fs, "", {}, true, sys->Path, sys->Index) ? int(fs.faces.size() - 1) : -1;
        at = fs.systemFaces.emplace(file, index).first;
      }
      if (at->second >= 0 && FaceHas(*fs.faces[size_t(at->second)], cp)) found = at->second;
    }
  }
  fs.faceFor.emplace(key, found);
  return found;
}

// Combining marks stay with the face of the character they sit on when it
// has them.
bool Combining(char32_t cp) {
  return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

std::vector<hb_feature_t> ParseFeatures(std::string_view text) {
  std::vector<hb_feature_t> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    hb_feature_t feat;
    if (!item.empty() && hb_feature_from_string(item.data(), int(item.size()), &feat)) out.push_back(feat);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Writes the cache key of a text in a style into `key` (its storage is
// reused, so that a look-up of a text shaped before allocates nothing).
// A number of a key, rounded to a whole (sizes in 1/64 pixels): four
// bytes as they are.
void AppendKeyNumber(std::string& key, float v) {
  v = std::clamp(v, -1e9f, 1e9f);
  const int32_t n = int32_t(v >= 0 ? v + 0.5f : v - 0.5f);
  char b[4];
  std::memcpy(b, &n, 4);
  key.append(b, 4);
}

void ShapeKeyInto(std::string& key, const FontStyle& s, std::string_view text) {
  key.clear();
  key += s.Family;
  key += '\x1f';
  AppendKeyNumber(key, s.Size * 64);
  AppendKeyNumber(key, s.Weight);
  AppendKeyNumber(key, s.LetterSpacing * 64);
  key += s.Italic ? 'i' : 'r';
  key += s.Features;
  key += '\x1f';
  key += text;
}

// How a run is set: in the direction its script suggests, or the one its
// embedding level asks for.
enum class Direction : char { Guess = 'g', LeftToRight = 'l', RightToLeft = 'r' };

std::shared_ptr<const ShapedRun> ShapeLocked(FontSystem& fs, const FontStyle& style, std::string_view text,
                                             Direction dir = Direction::Guess) {
  ShapeKeyInto(fs.keyScratch, style, text);
  if (dir != Direction::Guess) fs.keyScratch += char(dir);
  if (auto it = fs.shapes.find(fs.keyScratch); it != fs.shapes.end()) return it->second;
  std::string key = fs.keyScratch;
  auto run = std::make_shared<ShapedRun>();
  int primary = PickFace(fs, style.Family, style.Italic);
  if (primary < 0) {
    return run;  // no fonts registered: text takes no room
  }
  {
    hb_font_extents_t ext{};
    hb_font_get_h_extents(HbFont(fs, uint16_t(primary), style.Size, style.Weight), &ext);
    run->Ascent = float(ext.ascender) / 64.0f;
    run->Descent = float(-ext.descender) / 64.0f;
  }
  // Split the text into pieces set in one face each.
  struct Piece {
    size_t start, len;
    int face;
  };
  std::vector<Piece> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    const char32_t cp = NextUTF8(text, &next);
    const size_t n = next - pos;
    int face = primary;
    if (cp >= 0x20 && !FaceHas(*fs.faces[primary], cp)) {
      if (Combining(cp) && !pieces.empty() && FaceHas(*fs.faces[size_t(pieces.back().face)], cp)) {
        face = pieces.back().face;
      } else if (int f = ChooseFace(fs, primary, cp); f >= 0) {
        face = f;
      }
    }
    if (!pieces.empty() && pieces.back().face == face) {
      pieces.back().len += n;
    } else {
      pieces.push_back({pos, n, face});
    }
    pos += n;
  }
  auto features = ParseFeatures(style.Features);
  // A run set right to left reads its pieces from the right too.
  if (dir == Direction::RightToLeft) std::reverse(pieces.begin(), pieces.end());
  float x = 0;
  for (const Piece& p : pieces) {
    hb_buffer_clear_contents(fs.buffer);
    hb_buffer_add_utf8(fs.buffer, text.data(), int(text.size()), unsigned(p.start), int(p.len));
    if (dir != Direction::Guess) {
      hb_buffer_set_direction(fs.buffer, dir == Direction::RightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    }
    hb_buffer_guess_segment_properties(fs.buffer);
    hb_font_t* font = HbFont(fs, uint16_t(p.face), style.Size, style.Weight);
    hb_shape(font, fs.buffer, features.data(), unsigned(features.size()));
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(fs.buffer, &count);
    hb_glyph_position_t* gpos = hb_buffer_get_glyph_positions(fs.buffer, &count);
    for (unsigned i = 0; i < count; i++) {
      Glyph g;
      g.Face = uint16_t(p.face);
      g.Id = info[i].codepoint;
      g.Cluster = info[i].cluster;
      g.X = x + float(gpos[i].x_offset) / 64.0f;
      g.Y = -float(gpos[i].y_offset) / 64.0f;
      g.Advance = float(gpos[i].x_advance) / 64.0f + style.LetterSpacing;
      if (text[g.Cluster] == '\n') g.Advance = 0;
      x += g.Advance;
      run->Glyphs.push_back(g);
    }
  }
  run->Width = x;
  if (fs.shapes.size() > kShapeCacheLimit) fs.shapes.clear();
  fs.shapes.emplace(std::move(key), run);
  return run;
}

}  // namespace

// A face given to the text layer changes how text already shaped would be
// set (text shaped before any face took no room at all; a family shaped in
// another face until its own arrived): what was shaped is shaped again.
namespace {
void ForgetShapesLocked(FontSystem& fs) {
  fs.shapesEpoch.fetch_add(1, std::memory_order_release);
  fs.shapes.clear();
  fs.layouts.clear();
  fs.layoutBytes = 0;
}
}  // namespace

Status RegisterFont(std::string_view family, std::span<const uint8_t> bytes) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  Status st = AddFace(fs, family, bytes, false);
  if (st) ForgetShapesLocked(fs);
  return st;
}

Status AddFallbackFont(std::span<const uint8_t> bytes, bool monospaceOnly) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  Status st = AddFace(fs, "", bytes, true);
  if (st) {
    fs.faces.back()->monoOnly = monospaceOnly;
    ForgetShapesLocked(fs);
  }
  return st;
}

Status AddFallbackFontFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Errorf("font: cannot read {}", Quote(path)));
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  Status st = AddFace(fs, "", {}, true, path);
  if (st) ForgetShapesLocked(fs);
  return st;
}

std::vector<std::string> RegisteredFamilies() {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  std::vector<std::string> out;
  for (auto& f : fs.faces) {
    if (!f->fallback && std::find(out.begin(), out.end(), f->family) == out.end()) out.push_back(f->family);
  }
  return out;
}

std::vector<uint8_t> FaceBytes(std::string_view family) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  for (auto& f : fs.faces) {
    if (!f->fallback && f->family == family && !f->italic) return {f->bytes.begin(), f->bytes.end()};
  }
  return {};
}

float AscentDescentPerEm(std::string_view family) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  int i = PickFace(fs, family, false);
  if (i < 0) return 1;
  FT_Face f = fs.faces[size_t(i)]->ft;
  if (f->units_per_EM == 0) return 1;
  return float(f->ascender - f->descender) / float(f->units_per_EM);
}

std::shared_ptr<const ShapedRun> Shape(const FontStyle& style, std::string_view text) {
  FontSystem& fs = Fonts();
  // The runs this thread asked for lately, by their key (a slot for each
  // hash): a steady frame finds its texts without the font system's lock
  // or its table.
  struct Recent {
    uint64_t epoch = 0;
    std::string key;
    std::shared_ptr<const ShapedRun> run;
  };
  constexpr size_t kRecent = 2048;
  thread_local std::vector<Recent> recent(kRecent);
  thread_local std::string key;
  ShapeKeyInto(key, style, text);
  Recent& r = recent[std::hash<std::string_view>{}(key) & (kRecent - 1)];
  const uint64_t epoch = fs.shapesEpoch.load(std::memory_order_acquire);
  if (r.run && r.epoch == epoch && r.key == key) return r.run;
  std::shared_ptr<const ShapedRun> run;
  {
    std::lock_guard lock(fs.mu);
    run = ShapeLocked(fs, style, text);
  }
  r.epoch = epoch;
  r.key = key;
  r.run = run;
  return run;
}

std::shared_ptr<const ShapedRun> ShapeDirected(const FontStyle& style, std::string_view text, bool rightToLeft) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  return ShapeLocked(fs, style, text, rightToLeft ? Direction::RightToLeft : Direction::LeftToRight);
}

float MeasureWidth(const FontStyle& style, std::string_view text) { return Shape(style, text)->Width; }

FontStyle SpanStyle(const FontStyle& base, const Span& span) {
  FontStyle s = base;
  if (span.Weight) s.Weight = *span.Weight;
  if (span.Italic) s.Italic = *span.Italic;
  if (span.Family) s.Family = *span.Family;
  if (span.Features) s.Features = *span.Features;
  return s;
}

namespace {

// A shaped cluster of a laid-out text: where its glyphs are in the run
// shaped from its span (X from the cluster's own pen position there).
struct Cluster {
  const ShapedRun* run = nullptr;
  uint32_t first = 0, count = 0;
  float pen = 0;      // the pen in the run where the cluster starts
  uint32_t from = 0;  // where the run's text starts in its span's
  uint16_t span = 0;
  uint8_t level = 0;
};

// Appends the clusters of a run shaped from the piece of a span's text
// that starts at byte from, in text order, to units and clusters; the
// span starts at byte offset of the whole text.
void AddClusters(const ShapedRun& run, std::string_view piece, uint16_t span, uint32_t offset, uint32_t from,
                 uint8_t level, std::vector<BreakUnit>& units, std::vector<Cluster>& clusters) {
  const size_t begin = clusters.size();
  float pen = 0;
  uint32_t last = 0;
  bool ordered = true;
  for (uint32_t i = 0; i < run.Glyphs.size(); i++) {
    const Glyph& g = run.Glyphs[i];
    if (clusters.size() > begin && g.Cluster == last) {
      clusters.back().count++;
      units.back().Advance += g.Advance;
    } else {
      if (clusters.size() > begin && g.Cluster < last) ordered = false;
      char ch = g.Cluster < piece.size() ? piece[g.Cluster] : 0;
      units.push_back(BreakUnit{offset + from + g.Cluster, g.Advance, ch == ' ', ch == '\n'});
      clusters.push_back(Cluster{&run, i, 1, pen, from, span, level});
      last = g.Cluster;
    }
    pen += g.Advance;
  }
  if (ordered) return;
  // Right-to-left runs and runs set in several faces come in visual order.
  std::vector<size_t> order(clusters.size() - begin);
  for (size_t k = 0; k < order.size(); k++) order[k] = begin + k;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return units[x].Start < units[y].Start; });
  std::vector<BreakUnit> u;
  std::vector<Cluster> c;
  for (size_t k : order) {
    u.push_back(units[k]);
    c.push_back(clusters[k]);
  }
  std::copy(u.begin(), u.end(), units.begin() + long(begin));
  std::copy(c.begin(), c.end(), clusters.begin() + long(begin));
}

// What a layout is built from, kept between calls so that laying out a
// text allocates only its lines.
struct LayoutScratch {
  std::string joined;
  std::vector<uint32_t> starts;
  std::vector<std::shared_ptr<const ShapedRun>> runs;
  std::vector<BreakUnit> units;
  std::vector<Cluster> clusters;
  std::vector<int32_t> order;
  std::vector<UBiDiLevel> levels;
};

TextLayout LayoutUncached(const FontStyle& base, std::span<const Span> spans, float maxWidth);

}  // namespace

TextLayout LayoutText(const FontStyle& base, std::span<const Span> spans, float maxWidth) {
  FontSystem& fs = Fonts();
  std::string key;  // of this text, kept when it is laid out anew
  {
    std::lock_guard lock(fs.mu);
    std::string& k = fs.layoutKey;  // its storage is reused for look-ups
    ShapeKeyInto(k, base, "");
    k += std::to_string(std::lround(base.LineHeight * 64));
    k += '/';
    k += std::to_string(maxWidth < 0 ? -1 : std::lround(maxWidth * 64));
    for (const Span& sp : spans) {
      k += '\x1e';
      if (sp.Weight) k += "w" + std::to_string(std::lround(*sp.Weight));
      if (sp.Italic) k += *sp.Italic ? 'i' : 'r';
      if (sp.Family) k += "f" + *sp.Family + '\x1f';
      if (sp.Features) k += "o" + *sp.Features + '\x1f';
      k += '\x1d';
      k += sp.Text;
    }
    if (auto it = fs.layouts.find(k); it != fs.layouts.end()) return it->second;
    key = k;
  }
  TextLayout out = LayoutUncached(base, spans, maxWidth);
  size_t bytes = key.size();
  for (const TextLine& l : out.Lines) bytes += sizeof(TextLine) + l.Glyphs.size() * sizeof(Glyph);
  std::lock_guard lock(fs.mu);
  if (fs.layouts.size() >= kLayoutCacheTexts || fs.layoutBytes + bytes > kLayoutCacheBytes) {
    fs.layouts.clear();
    fs.layoutBytes = 0;
  }
  fs.layoutBytes += bytes;
  fs.layouts.emplace(std::move(key), out);
  return out;
}

namespace {

TextLayout LayoutUncached(const FontStyle& base, std::span<const Span> spans, float maxWidth) {
  thread_local LayoutScratch sc;
  TextLayout out;
  float ascent = 0, descent = 0;
  // The breaks and levels are those of the whole text, spans joined.
  sc.joined.clear();
  sc.starts.assign(spans.size(), 0);
  if (spans.size() > 1) {
    for (size_t si = 0; si < spans.size(); si++) {
      sc.starts[si] = uint32_t(sc.joined.size());
      sc.joined += spans[si].Text;
    }
  }
  std::string_view all = spans.size() == 1 ? std::string_view(spans[0].Text) : std::string_view(sc.joined);
  // Text all left to right that fits needs neither its levels nor its
  // break opportunities (most labels): those are looked up only when asked.
  std::shared_ptr<const TextBreaks> breaks;
  if (HasRightToLeft(all)) breaks = BreaksOf(all);
  const bool bidi = breaks && !breaks->Levels.empty();
  sc.runs.clear();
  sc.units.clear();
  sc.clusters.clear();
  std::vector<BreakUnit>& units = sc.units;
  std::vector<Cluster>& clusters = sc.clusters;
  {
    FontSystem& fs = Fonts();
    std::lock_guard lock(fs.mu);
    for (size_t si = 0; si < spans.size(); si++) {
      FontStyle style = SpanStyle(base, spans[si]);
      std::string_view text = spans[si].Text;
      auto add = [&](size_t from, size_t len, Direction dir, uint8_t level) {
        sc.runs.push_back(ShapeLocked(fs, style, text.substr(from, len), dir));
        const ShapedRun& run = *sc.runs.back();
        ascent = std::max(ascent, run.Ascent);
        descent = std::max(descent, run.Descent);
        AddClusters(run, text.substr(from, len), uint16_t(si), sc.starts[si], uint32_t(from), level, units, clusters);
      };
      if (!bidi) {
        add(0, text.size(), Direction::Guess, 0);
        continue;
      }
      // One run per embedding level, set in that level's direction.
      for (size_t from = 0; from < text.size();) {
        uint8_t level = breaks->Levels[sc.starts[si] + from];
        size_t to = from + 1;
        while (to < text.size() && breaks->Levels[sc.starts[si] + to] == level) to++;
        add(from, to - from, level & 1 ? Direction::RightToLeft : Direction::LeftToRight, level);
        from = to;
      }
    }
  }
  if (!breaks && maxWidth >= 0) {
    float line = 0, widest = 0;
    for (const BreakUnit& u : units) {
      line = u.Newline ? 0 : line + u.Advance;
      widest = std::max(widest, line);
    }
    if (widest > maxWidth + 0.01f) breaks = BreaksOf(all);
  }
  static const TextBreaks kNoBreaks;
  std::vector<LineRange> lines = FillLines(units, breaks ? *breaks : kNoBreaks, maxWidth);
  out.Lines.reserve(lines.size());
  for (const LineRange& l : lines) {
    TextLine line;
    line.Width = l.Width;
    size_t end = l.To;
    if (bidi) {
      // Blanks at the end stay at the end (they hang past the width);
      // the rest is set in visual order.
      while (end > l.From && units[end - 1].Blank) end--;
      sc.levels.clear();
      for (size_t k = l.From; k < end; k++) sc.levels.push_back(clusters[k].level);
      sc.order.resize(sc.levels.size());
      if (!sc.levels.empty()) ubidi_reorderVisual(sc.levels.data(), int32_t(sc.levels.size()), sc.order.data());
    }
    size_t count = 0;
    for (size_t k = l.From; k < l.To; k++) count += clusters[k].count;
    line.Glyphs.reserve(count);
    float pen = 0;
    auto place = [&](size_t k) {
      if (units[k].Newline) return;
      const Cluster& c = clusters[k];
      for (uint32_t i = c.first; i < c.first + c.count; i++) {
        Glyph g = c.run->Glyphs[i];
        g.Span = c.span;
        g.Cluster += c.from;
        g.X += pen - c.pen;
        line.Glyphs.push_back(g);
      }
      pen += units[k].Advance;
    };
    if (bidi) {
      for (int32_t v : sc.order) place(l.From + size_t(v));
      for (size_t k = end; k < l.To; k++) place(k);
    } else {
      for (size_t k = l.From; k < l.To; k++) place(k);
    }
    out.Width = std::max(out.Width, line.Width);
    out.Lines.push_back(std::move(line));
  }
  sc.runs.clear();  // the cache owns them
  out.LineHeight = base.LineHeight > 0 ? base.LineHeight : std::ceil(std::max(base.Size * 1.35f, ascent + descent));
  out.Baseline = std::round((out.LineHeight - (ascent + descent)) / 2 + ascent);
  out.Height = out.LineHeight * float(out.Lines.size());
  return out;
}

}  // namespace

namespace {

// Places a w×h bitmap on the atlas shelves, growing the atlas downwards.
bool AtlasPlace(FontSystem& fs, int w, int h, int* x, int* y) {
  if (w + 2 > kAtlasWidth) return false;
  if (fs.shelfX + w + 1 > kAtlasWidth) {
    fs.shelfY += fs.shelfH + 1;
    fs.shelfX = 1;
    fs.shelfH = 0;
  }
  while (fs.shelfY + h + 1 > fs.atlasHeight) {
    if (fs.atlasHeight >= 8192) return false;
    fs.atlasHeight *= 2;
    fs.atlasEpoch++;
    fs.atlas.resize(size_t(kAtlasWidth) * size_t(fs.atlasHeight), 0x00ffffffu);
  }
  *x = fs.shelfX;
  *y = fs.shelfY;
  fs.shelfX += w + 1;
  fs.shelfH = std::max(fs.shelfH, h);
  return true;
}

// Places a bitmap; when the atlas is full, starts it over first (glyphs
// and masks come back as they are drawn).
bool AtlasPlaceOrRestart(FontSystem& fs, int w, int h, int* x, int* y) {
  if (AtlasPlace(fs, w, h, x, y)) return true;
  if (w + 2 > kAtlasWidth) return false;
  fs.glyphs.clear();
  fs.masks.clear();
  std::fill(fs.atlas.begin(), fs.atlas.end(), 0x00ffffffu);
  fs.shelfX = fs.shelfY = 1;
  fs.shelfH = 0;
  fs.atlasEpoch++;
  return AtlasPlace(fs, w, h, x, y);
}

void SetWeight(Face& f, float weight) {
  if (f.wghtAxis < 0) return;
  std::vector<FT_Fixed> coords = f.defaultCoords;
  coords[size_t(f.wghtAxis)] = FT_Fixed(std::lround(ClampWeight(f, weight) * 65536.0f));
  FT_Set_Var_Design_Coordinates(f.ft, FT_UInt(coords.size()), coords.data());
}

}  // namespace

AtlasGlyph RasteriseGlyph(uint16_t face, uint32_t id, float size, float weight, int subpixel) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  GlyphKey key{face, id, int(std::lround(size * 4)), int(std::lround(weight)), subpixel & 3};
  if (auto it = fs.glyphs.find(key); it != fs.glyphs.end()) return it->second;
  AtlasGlyph out;
  if (face >= fs.faces.size()) return out;
  Face& f = *fs.faces[face];
  SetWeight(f, weight);
  FT_Set_Char_Size(f.ft, 0, FT_F26Dot6(key.size4 * 16), 72, 72);
  FT_Vector delta{FT_Pos(key.subpixel * 16), 0};
  FT_Set_Transform(f.ft, nullptr, &delta);
  if (FT_Load_Glyph(f.ft, id, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
    FT_Bitmap& bm = f.ft->glyph->bitmap;
    out.W = int(bm.width);
    out.H = int(bm.rows);
    out.Left = f.ft->glyph->bitmap_left;
    out.Top = f.ft->glyph->bitmap_top;
    bool placed = out.W > 0 && out.H > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY &&
                  AtlasPlaceOrRestart(fs, out.W, out.H, &out.X, &out.Y);
    if (placed) {
      for (int row = 0; row < out.H; row++) {
        const uint8_t* src = bm.buffer + row * bm.pitch;
        uint32_t* dst = &fs.atlas[size_t(out.Y + row) * kAtlasWidth + size_t(out.X)];
        for (int col = 0; col < out.W; col++) dst[col] = 0x00ffffffu | (uint32_t(src[col]) << 24);
      }
      fs.atlasGeneration++;
    } else {
      out.W = out.H = 0;
    }
  }
  FT_Set_Transform(f.ft, nullptr, nullptr);
  fs.glyphs.emplace(key, out);
  return out;
}

std::optional<AtlasGlyph> FindAtlasMask(uint64_t key) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  if (auto it = fs.masks.find(key); it != fs.masks.end()) return it->second;
  return std::nullopt;
}

AtlasGlyph PlaceAtlasMask(uint64_t key, int w, int h, const uint8_t* coverage) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  if (auto it = fs.masks.find(key); it != fs.masks.end()) return it->second;
  AtlasGlyph out;
  if (w <= 0 || h <= 0 || !AtlasPlaceOrRestart(fs, w, h, &out.X, &out.Y)) return out;
  out.W = w;
  out.H = h;
  for (int row = 0; row < h; row++) {
    const uint8_t* src = coverage + size_t(row) * size_t(w);
    uint32_t* dst = &fs.atlas[size_t(out.Y + row) * kAtlasWidth + size_t(out.X)];
    for (int col = 0; col < w; col++) dst[col] = 0x00ffffffu | (uint32_t(src[col]) << 24);
  }
  fs.atlasGeneration++;
  fs.masks.emplace(key, out);
  return out;
}

AtlasImage Atlas() {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  return AtlasImage{kAtlasWidth, fs.atlasHeight, fs.atlas.data(), fs.atlasGeneration, fs.atlasEpoch};
}

bool HasGlyph(std::string_view family, char32_t codepoint) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  int i = PickFace(fs, family, false);
  return i >= 0 && fs.faces[size_t(i)]->family == family && FaceHas(*fs.faces[size_t(i)], codepoint);
}

std::optional<FaceInfo> FaceFor(const FontStyle& style, char32_t codepoint) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  int primary = PickFace(fs, style.Family, style.Italic);
  if (primary < 0) return std::nullopt;
  int i = FaceHas(*fs.faces[size_t(primary)], codepoint) ? primary : ChooseFace(fs, primary, codepoint);
  if (i < 0) return std::nullopt;
  const Face& f = *fs.faces[size_t(i)];
  return FaceInfo{f.family, f.member, f.fallback, f.system, f.path};
}

void UseSystemFonts(bool on) {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  fs.useSystem = on;
  fs.faceFor.clear();
  ForgetShapesLocked(fs);
}

void ClearShapeCache() {
  FontSystem& fs = Fonts();
  std::lock_guard lock(fs.mu);
  ForgetShapesLocked(fs);
}

}  // namespace bexlune::ui::platform
