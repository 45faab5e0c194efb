// The element setters: what a view says about an element as it builds it.

#include "ui/platform/frame.h"
#include "ui/platform/field.h"
#include "ui/platform/frame_node.h"

#include "ui/platform/window.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>

namespace bexlune::ui::platform {

using frame_internal::HashText;

// ---- Element ----

uint64_t Element::Id() const { return frame_ ? frame_->N(index_).id : 0; }

// The id hashes the node's scope with the key, so one key can serve in several scopes. Set it
// before Selectable, which records the selection's holder by the id it finds.
Element& Element::Key(std::string_view key) {
  auto& n = frame_->N(index_);
  n.id = HashText(n.scope, key);
  return *this;
}

// Each setter overwrites one field of the node at index_ and returns the element, so that calls
// chain.
#define BEXLUNE_SETTER(Name, Type, field) \
  Element& Element::Name(Type v) {        \
    frame_->N(index_).field = v;          \
    return *this;                         \
  }
BEXLUNE_SETTER(Width, float, width)
BEXLUNE_SETTER(WatchSize, bool, watchSize)
BEXLUNE_SETTER(Height, float, height)
BEXLUNE_SETTER(MinWidth, float, minW)
BEXLUNE_SETTER(MaxWidth, float, maxW)
BEXLUNE_SETTER(MinHeight, float, minH)
BEXLUNE_SETTER(MaxHeight, float, maxH)
BEXLUNE_SETTER(Grow, float, grow)
BEXLUNE_SETTER(Shrink, float, shrink)
BEXLUNE_SETTER(Gap, float, gap)
BEXLUNE_SETTER(AlignItems, Align, alignItems)
BEXLUNE_SETTER(AlignSelf, Align, alignSelf)
BEXLUNE_SETTER(JustifyContent, Justify, justify)
BEXLUNE_SETTER(Background, Color, background)
BEXLUNE_SETTER(Radius, float, radius)
BEXLUNE_SETTER(Opacity, float, opacity)
BEXLUNE_SETTER(TextColor, Color, textColor)
BEXLUNE_SETTER(Font, const FontStyle&, font)
BEXLUNE_SETTER(FontSize, float, fontSize)
BEXLUNE_SETTER(FontWeight, float, fontWeight)
BEXLUNE_SETTER(LineHeight, float, lineHeight)
BEXLUNE_SETTER(Wrap, bool, wrap)
BEXLUNE_SETTER(Ellipsis, bool, ellipsis)
BEXLUNE_SETTER(SetRole, Role, role)
BEXLUNE_SETTER(Selected, bool, selected)
BEXLUNE_SETTER(Expanded, bool, expanded)
BEXLUNE_SETTER(Alert, bool, alert)

Element& Element::Current(bool on) {
  frame_->N(index_).current = on;
  // Only raised here, so that Current(false) on another element does not clear the frame's flag.
  if (on) frame_->hasCurrent_ = true;
  return *this;
}
BEXLUNE_SETTER(Disabled, bool, disabled)
#undef BEXLUNE_SETTER

Element& Element::Padding(float l, float t, float r, float b) {
  frame_->N(index_).pad = Insets{l, t, r, b};
  return *this;
}

Element& Element::Absolute(std::optional<float> left, std::optional<float> top, std::optional<float> right,
                           std::optional<float> bottom) {
  auto& n = frame_->N(index_);
  n.absolute = true;
  n.absL = left;
  n.absT = top;
  n.absR = right;
  n.absB = bottom;
  return *this;
}

Element& Element::Border(float width, Color c) {
  auto& n = frame_->N(index_);
  n.borderWidth = width;
  n.borderColor = c;
  return *this;
}

Element& Element::BorderDashed(float width, Color c) {
  Border(width, c);
  frame_->N(index_).dashed = true;
  return *this;
}

Element& Element::Rotate(float degrees) {
  frame_->N(index_).rotation = degrees;
  return *this;
}

Element& Element::Clip() {
  frame_->N(index_).clip = true;
  return *this;
}

Element& Element::Shadow(ShadowSpec s) {
  // Shadows add up: a second call appends another and keeps the first.
  frame_->N(index_).shadows.push_back(s);
  return *this;
}

Element& Element::Value(std::string_view text, std::optional<size_t> caret, std::optional<size_t> anchor) {
  auto& n = frame_->N(index_);
  n.hasValue = true;
  n.value.assign(text);
  n.caret = caret;
  n.anchor = anchor;
  return *this;
}

Element& Element::Value(std::shared_ptr<const AccessText> text, std::optional<size_t> caret,
                        std::optional<size_t> anchor) {
  auto& n = frame_->N(index_);
  n.hasValue = true;
  n.value.clear();
  n.valueText = std::move(text);
  n.caret = caret;
  n.anchor = anchor;
  return *this;
}

std::ostream& operator<<(std::ostream& os, const AccessValue& v) { return os << v.Text(); }

// Maps a point to a byte offset in the joined text of the spans: 0 above the first line, textSize
// below the last.
size_t TextSelection::OffsetAt(Vec2 p, size_t textSize) const {
  if (!Layout || Layout->Lines.empty() || Layout->LineHeight <= 0) return 0;
  // Clusters count from their span's start: with spans "select " and "count(*)", cluster 2 of the
  // second is offset 7 + 2 = 9.
  auto off = [&](const Glyph& g) { return (g.Span < SpanStart.size() ? SpanStart[g.Span] : 0) + g.Cluster; };
  long li = long(std::floor((p.Y - Origin.Y) / Layout->LineHeight));
  if (li < 0) return 0;
  if (li >= long(Layout->Lines.size())) return textSize;
  const auto& lines = Layout->Lines;
  for (const Glyph& g : lines[size_t(li)].Glyphs) {
    // The glyph's middle decides: for one at 10 with an advance of 8, a point at 13 falls before
    // it and one at 15 goes on to the next glyph.
    if (p.X - Origin.X < g.X + g.Advance / 2) return off(g);
  }
  // Right of the line's last glyph the offset is that of the next glyph in the text, found past
  // any empty lines.
  for (size_t k = size_t(li) + 1; k < lines.size(); k++) {
    if (!lines[k].Glyphs.empty()) return off(lines[k].Glyphs.front());
  }
  return textSize;
}

// Lets the pointer select this text. The spans must be set before, since offsets are bytes in
// their joined text. The frame's events are taken first; the double click and the shortcuts then
// work on the caret those events left.
Element& Element::Selectable(CopyAs copyAs) {
  Frame::Node& n = frame_->N(index_);
  if (n.kind != Frame::Kind::Text) return *this;
  TextSelection& sel = State<TextSelection>("textsel");
  n.textSel = &sel;
  n.copyAs = copyAs;
  n.hoverable = true;
  n.cursor = Cursor::Text;
  Clicked();  // takes the pointer's presses
  std::string text;
  for (const Span& sp : n.spans) text += sp.Text;
  WindowState& st = frame_->st_;
  const uint64_t id = Id();
  for (const Event& e : frame_->events_) {
    Vec2 p{e.X, e.Y};
    if (e.Type == EventType::PointerDown && e.Button == 0) {
      if (TopAt(p)) {
        size_t at = std::min(sel.OffsetAt(p, text.size()), text.size());
        // Shift extends only a selection this text already holds: with the anchor at 7, a Shift
        // press at 12 selects 7 to 12.
        if (!(Has(e.Mods, Mods::Shift) && st.selText_ == id)) sel.Anchor = at;
        sel.Caret = at;
        sel.Dragging = true;
        // The window's state keeps a single id, so a press here takes the selection from the text
        // that held it.
        st.selText_ = id;
      } else if (st.selText_ == id) {
        st.selText_ = 0;  // a press elsewhere drops the selection
      }
    } else if ((e.Type == EventType::PointerMove || e.Type == EventType::PointerUp) && sel.Dragging) {
      // There is no hit test for a drag, so it goes on when the pointer leaves the text.
      sel.Caret = std::min(sel.OffsetAt(p, text.size()), text.size());
      if (e.Type == EventType::PointerUp && e.Button == 0) {
        sel.Dragging = false;
        // The primary selection is a convenience, not a copy asked for: a refused one is not told.
        if (sel.Anchor != sel.Caret) (void)SetPrimarySelectionText(SelectedText());
      }
    }
  }
  // A text that is not the holder forgets its range and returns before the shortcuts, so that
  // select-all and copy act on the holder alone.
  if (st.selText_ != id) {
    sel.Anchor = sel.Caret = 0;
    sel.Dragging = false;
    return *this;
  }
  if (DoubleClicked()) {
    // The word around the click: letters, digits, "_" and non-ASCII bytes.
    auto word = [&](size_t k) {
      // std::isalnum is undefined for negative values, which a plain char can hold.
      unsigned char c = static_cast<unsigned char>(text[k]);
      return c >= 0x80 || c == '_' || std::isalnum(c);
    };
    // Both ends grow from the caret: in "select count", a caret at 2 gives 0 to 6.
    size_t a = std::min(sel.Caret, text.size()), z = a;
    while (a > 0 && word(a - 1)) a--;
    while (z < text.size() && word(z)) z++;
    sel.Anchor = a;
    sel.Caret = z;
  }
  if (frame_->Shortcut(KeyChar('a'), Primary)) {
    sel.Anchor = 0;
    sel.Caret = text.size();
  }
  // The range is tested first, so an empty selection does not even ask for the shortcut.
  if (sel.Anchor != sel.Caret && frame_->Shortcut(KeyChar('c'), Primary)) {
    if (Status copied = SetClipboardText(SelectedText()); !copied) frame_->ReportCopyFailure(copied.error());
  }
  return *this;
}

// Empty unless this element holds the window's selection. The ends are ordered because a drag may
// run backwards: anchor 12 and caret 7 give bytes 7 to 12. They are also clamped to the current
// text, and copyAs, if set, turns the slice into what is copied.
std::string Element::SelectedText() const {
  const Frame::Node& n = frame_->N(index_);
  if (!n.textSel || frame_->st_.selText_ != n.id) return {};
  std::string text;
  for (const Span& sp : n.spans) text += sp.Text;
  size_t a = std::min({n.textSel->Anchor, n.textSel->Caret, text.size()});
  size_t z = std::min(std::max(n.textSel->Anchor, n.textSel->Caret), text.size());
  if (n.copyAs) return n.copyAs(std::string_view(text).substr(a, z - a));
  return text.substr(a, z - a);
}

Element& Element::ClaimTab(bool on) {
  frame_->N(index_).claimsTab = on;
  return *this;
}

// True when the topmost element that takes clicks at p is this one, so an element covering it
// wins.
bool Element::TopAt(Vec2 p) const {
  return frame_ && frame_->TopHit(p, Frame::Want::Click) == frame_->N(index_).id;
}

Element& Element::Paint(PaintFn fn) {
  frame_->N(index_).paint = std::move(fn);
  return *this;
}

Element& Element::EditableValue(bool on) {
  frame_->N(index_).valueEditable = on;
  return *this;
}

Element& Element::TableSize(int rows, int cols) {
  auto& n = frame_->N(index_);
  n.tableRows = rows;
  n.tableCols = cols;
  return *this;
}

Element& Element::TableCell(int row, int col) {
  auto& n = frame_->N(index_);
  n.cellRow = row;
  n.cellCol = col;
  return *this;
}

Element& Element::ActiveDescendant(uint64_t id) {
  frame_->N(index_).activeDescendant = id;
  return *this;
}

Element& Element::LabelFor(Element control) {
  // Only the id is kept, so a Key given to the control afterwards would leave this pointing at its
  // old id.
  frame_->N(index_).labelFor = control.Id();
  return *this;
}

// The span is a view: the caller's nodes must stay alive and in place until the frame has read
// them.
Element& Element::AccessParts(std::span<const AccessNode> parts) {
  frame_->N(index_).accessParts = parts;
  return *this;
}

Element& Element::Label(std::string_view label) {
  frame_->N(index_).label = label;
  return *this;
}

Element& Element::Description(std::string_view text) {
  frame_->N(index_).description = text;
  return *this;
}

bool Element::IsDisabled() const { return frame_->N(index_).disabled; }

Element& Element::PointerCursor(Cursor c) {
  auto& n = frame_->N(index_);
  n.cursor = c;
  n.hoverable = true;
  return *this;
}

Element& Element::Add(Element child) {
  if (!child.frame_) return *this;
  auto& c = frame_->N(child.index_);
  // The first parent wins. Linking a node twice would overwrite its one next index and break the
  // first parent's chain.
  if (c.parent != -1) return *this;  // already placed
  c.parent = int32_t(index_);
  auto& p = frame_->N(index_);
  if (p.last < 0) {
    p.first = p.last = int32_t(child.index_);
  } else {
    // Children form a list of node indices: adding 5 and then 8 leaves first at 5, the next of 5
    // at 8, and last at 8.
    frame_->N(uint32_t(p.last)).next = int32_t(child.index_);
    p.last = int32_t(child.index_);
  }
  return *this;
}

Element& Element::Add(std::initializer_list<Element> children) {
  for (const Element& c : children) Add(c);
  return *this;
}

}  // namespace bexlune::ui::platform
