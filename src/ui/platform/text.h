#pragma once
// Fonts and shaped text: registered faces (FreeType + HarfBuzz), text
// shaping with OpenType features and variable weights, fallback faces for
// symbols the interface faces lack, line breaking, and one glyph atlas
// shared by every window.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ui/platform/color.h"

namespace bexlune::ui::platform {

// How a run of text is set.
struct FontStyle {
  std::string Family = "Instrument Sans";
  float Size = 13;          // pixel size
  float Weight = 400;       // applied through the face's weight axis
  bool Italic = false;
  std::string Features;     // "liga=0,calt=0,tnum"
  float LetterSpacing = 0;  // pixels added after every glyph
  float LineHeight = 0;     // pixels; 0 means the face's own line gap

  friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

// Registers a face from its file bytes under a family name; the bytes are
// read in place (FreeType and HarfBuzz touch only the tables they use) and
// must stay for the life of the process, as the program's embedded faces
// do. Faces of one family are told apart by the file's own style (italic or
// not).
Status RegisterFont(std::string_view family, std::span<const uint8_t> bytes);

// Faces of one family and style form a chain searched in the order
// registered: a family can be split into files by script. The first is the
// family's main face (its metrics set the line).
//
// Adds a face (its bytes kept as RegisterFont's) that is searched, in the
// order added, for characters the chosen family lacks. A monospaced-only
// fallback is searched for monospaced families alone (before the others).
Status AddFallbackFont(std::span<const uint8_t> bytes, bool monospaceOnly = false);

// Registers a font file as a fallback, read from the file as needed.
Status AddFallbackFontFile(const std::string& path);

// A copy of the file bytes of a family's upright face (empty when unknown).
std::vector<uint8_t> FaceBytes(std::string_view family);

// The face's ascent plus descent in ems (1 when unknown): the pixel height
// that gives an em of one pixel to rasterisers that size by height.
float AscentDescentPerEm(std::string_view family);

// Families registered so far (for tests and diagnostics).
std::vector<std::string> RegisteredFamilies();

// One positioned glyph of a shaped line.
struct Glyph {
  uint16_t Face = 0;    // index into the font system's faces
  uint16_t Span = 0;    // which span of the text it came from
  uint32_t Id = 0;      // glyph id within the face
  uint32_t Cluster = 0; // byte offset of its characters in the span's text
  float X = 0;          // pen position from the start of the line
  float Y = 0;          // offset from the baseline (downwards positive)
  float Advance = 0;
};

// A piece of rich text: its own text, and what it changes of the base style.
struct Span {
  std::string Text;
  std::optional<platform::Color> Color;
  std::optional<float> Weight;
  std::optional<bool> Italic;
  std::optional<std::string> Family;
  std::optional<std::string> Features;
};

// A shaped run of one span (no line breaks applied yet).
struct ShapedRun {
  std::vector<Glyph> Glyphs;
  float Width = 0;
  float Ascent = 0;   // of the span's primary face, positive
  float Descent = 0;  // positive
};

// Shapes one line of text (newlines are kept as zero-width glyphs). The
// result is cached; the reference stays valid until the next ClearCaches.
std::shared_ptr<const ShapedRun> Shape(const FontStyle& style, std::string_view text);

// Shapes one run of a single direction (a run of one embedding level):
// its glyphs come in visual order, right to left ones reversed.
std::shared_ptr<const ShapedRun> ShapeDirected(const FontStyle& style, std::string_view text, bool rightToLeft);

// The width of `text` set in `style`.
float MeasureWidth(const FontStyle& style, std::string_view text);

// Rich text broken into lines.
struct TextLine {
  std::vector<Glyph> Glyphs;  // X relative to the line start
  float Width = 0;
};
struct TextLayout {
  std::vector<TextLine> Lines;
  float Width = 0;       // widest line
  float Height = 0;      // lines × line height
  float LineHeight = 0;
  float Baseline = 0;    // from the top of a line to its baseline
};

// Lays out spans over a base style. maxWidth < 0 means no wrapping; lines
// break at "\n" and, to fit maxWidth, where the Unicode line-breaking rules
// allow (after a blank, between ideographs, after a hyphen or a slash);
// a run with no such place breaks between grapheme clusters. Each line is
// set in visual order: right-to-left runs (Hebrew, Arabic) read from the
// right within a left-to-right line and the other way round.
TextLayout LayoutText(const FontStyle& base, std::span<const Span> spans, float maxWidth);

// The style of span `i` over the base style.
FontStyle SpanStyle(const FontStyle& base, const Span& span);

// A rasterised glyph in the shared atlas (pixel coordinates).
struct AtlasGlyph {
  int X = 0, Y = 0, W = 0, H = 0;  // place in the atlas
  int Left = 0, Top = 0;           // bitmap offset from the pen position
};

// The shared glyph atlas: white pixels with coverage in alpha (RGBA8).
struct AtlasImage {
  int Width = 0, Height = 0;
  const uint32_t* Pixels = nullptr;
  uint64_t Generation = 0;  // changes whenever pixels change
  uint64_t Epoch = 0;       // changes when the atlas grows or starts over (places move)
};

// Finds or rasterises a glyph at a size, weight and quarter-pixel offset.
AtlasGlyph RasteriseGlyph(uint16_t face, uint32_t id, float size, float weight, int subpixel);
AtlasImage Atlas();

// Coverage masks of other marks (stroked icons) kept in the same atlas,
// known by a key of their maker's: where the mask of `key` lies, if it was
// placed since the atlas last started over; and placing one of w × h
// pixels (one byte of coverage a pixel, row after row). W is 0 when it
// cannot be placed.
std::optional<AtlasGlyph> FindAtlasMask(uint64_t key);
AtlasGlyph PlaceAtlasMask(uint64_t key, int w, int h, const uint8_t* coverage);

// Whether the main face of a family has a glyph for `codepoint` (tests).
bool HasGlyph(std::string_view family, char32_t codepoint);

// Which face sets a character in a style: a face of the style's family
// chain (Member counts from 0, the main face), an embedded fallback, or an
// installed face found through fontconfig (opened from its file). nullopt
// when no face has it (the main face's missing-glyph box is drawn).
struct FaceInfo {
  std::string Family;  // as registered, or the file's own family name
  int Member = 0;      // index within the family's chain
  bool Fallback = false;
  bool System = false;
  std::string Path;    // installed faces
};
std::optional<FaceInfo> FaceFor(const FontStyle& style, char32_t codepoint);

// Whether installed faces are searched for characters that the registered
// faces lack (on by default).
void UseSystemFonts(bool on);

// Forgets shaped text (the atlas stays).
void ClearShapeCache();

}  // namespace bexlune::ui::platform
