#pragma once
// The platform's own view of a frame's elements: the node each Element
// stands for, with its layout inputs, looks, text, interaction flags, tree
// links and layout results. Only the frame and the painter read it; views
// build elements through Element and never see a node.

#include "ui/platform/frame.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace bexlune::ui::platform {

struct Frame::Node {
  uint64_t id = 0;
  uint64_t scope = 0;
  Kind kind = Kind::Box;
  Axis axis = Axis::Column;
  // layout
  float width = -1, height = -1;
  float minW = 0, maxW = 1e30f, minH = 0, maxH = 1e30f;
  float grow = 0, shrink = 1;
  Insets pad;
  float gap = 0;
  Align alignItems = Align::Stretch, alignSelf = Align::Auto;
  Justify justify = Justify::Start;
  bool absolute = false;
  std::optional<float> absL, absT, absR, absB;
  // look
  std::optional<Color> background;
  float borderWidth = 0;
  Color borderColor;
  bool dashed = false;
  float rotation = 0;  // degrees, clockwise
  float radius = 0;
  bool clip = false;
  std::vector<ShadowSpec> shadows;
  float opacity = 1;
  std::optional<Color> textColor;
  std::optional<FontStyle> font;
  std::optional<float> fontSize, fontWeight, lineHeight;
  bool wrap = false;
  bool ellipsis = false;
  PaintFn paint;
  std::optional<Cursor> cursor;
  std::shared_ptr<const VectorPath> icon;
  float iconGrid = 16, iconStroke = 1.5f;
  std::shared_ptr<const ImageData> image;
  bool imageTint = false;
  // text
  TextSelection* textSel = nullptr;  // selectable text
  CopyAs copyAs = nullptr;           // what its selection stands for
  std::vector<Span> spans;
  std::vector<Span> cutSpans;  // what is shown when cut with an ellipsis
  // A long text shown in one line is laid out from a head of its text that
  // reaches past what it can be given (see Frame::HeadSpans); empty when
  // it is laid out whole.
  std::vector<Span> head;
  float headReach = -1;  // the width the head was taken for
  // interaction and accessibility
  bool clickable = false, hoverable = false, focusable = false, disabled = false, selected = false;
  std::optional<bool> expanded;
  bool alert = false;
  bool current = false;
  Role role = Role::None;
  std::string label;
  std::string description;
  bool claimsTab = false;
  bool watchSize = false;
  bool hasValue = false;
  bool valueEditable = false;
  int32_t tableRows = -1, tableCols = -1, cellRow = -1, cellCol = -1;
  uint64_t activeDescendant = 0;
  uint64_t labelFor = 0;  // the element whose first focusable one this labels
  std::span<const AccessNode> accessParts;
  std::string value;
  std::shared_ptr<const AccessText> valueText;  // instead of value: read by range
  std::optional<size_t> caret, anchor;
  // tree
  int32_t parent = -1, first = -1, last = -1, next = -1;
  // text input binding
  InputState* input = nullptr;
  std::string placeholder;
  // scrolling (virtual lists)
  float* scroll = nullptr;
  float contentHeight = 0;
  float* contentOut = nullptr;  // ScrollY: where the content height is kept
  float* scrollX = nullptr;       // across
  float contentWidth = 0;
  float* contentWOut = nullptr;   // ScrollY: where the content width is kept
  // layout results
  Rect rect;
  FontStyle resolvedFont;
  Color resolvedColor;
  std::shared_ptr<TextLayout> text;
  float textWidthFor = -2;
  // small layout cache: recent constraints and their results
  struct CacheEntry {
    float maxW = -1, maxH = -1;
    Vec2 size;
  };
  CacheEntry cache[3];
  uint8_t cacheNext = 0;
};

// Small helpers the frame's files share: element identities are hashes
// of scope and key, and layout clamps sizes against open bounds.
namespace frame_internal {

inline constexpr float kInf = 1e30f;

inline uint64_t Mix64(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  return h;
}

inline uint64_t HashText(uint64_t seed, std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return Mix64(seed, h);
}

inline float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace frame_internal

inline Frame::Node& Frame::NodeAt(uint32_t i) { return nodes_[i]; }
inline Frame::Node& Frame::N(uint32_t i) { return nodes_[i]; }
inline const Frame::Node& Frame::N(uint32_t i) const { return nodes_[i]; }

}  // namespace bexlune::ui::platform
