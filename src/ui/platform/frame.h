#pragma once
// The immediate-mode element builder. Every window rebuilds its element
// tree once per frame: widgets are functions of a Frame that create
// Elements, set their layout and look, and ask them what the user did with
// them in this frame (clicks, hover, keys). After the build the frame lays
// the tree out (flex rows and columns), records what can be hit for the
// next frame's input, and the window paints it.
//
// Identity: an element's id comes from the current scope and its creation
// order within that scope, or from an explicit Key. Lists push a scope per
// row (Frame::Scope) so that ids follow the records, not their positions.
// Input is hit-tested against the previous frame's layout, so a click is
// reported on the element that was under the pointer when it was drawn.
//
// Layout is flexbox-like: Row() lays children left to right and centres
// them vertically by default; Column() stacks them and stretches them
// across. A widget reads like this:
//
//   Element Button(Frame& f, std::string_view label, bool* pressed) {
//     const auto& tk = theme::Of(f);
//     auto b = f.Row().Padding(6, 12).Radius(5).Background(tk.Select)
//                  .TextColor(tk.OnSelect).SetRole(Role::Button).Label(label)
//                  .Add(f.Text(label).FontWeight(500));
//     if (b.Hovered()) b.Background(Mix(tk.Select, tk.Hide, 0.08f));
//     *pressed = b.Clicked();
//     return b;
//   }

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/platform/color.h"
#include "ui/platform/events.h"
#include "ui/platform/svg.h"
#include "ui/platform/text.h"

namespace bexlune::ui::platform {

struct Vec2 {
  float X = 0, Y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  bool Contains(Vec2 p) const { return p.X >= X && p.Y >= Y && p.X < X + W && p.Y < Y + H; }
  Vec2 Center() const { return {X + W / 2, Y + H / 2}; }
  float Right() const { return X + W; }
  float Bottom() const { return Y + H; }
  Rect Intersect(const Rect& o) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Insets {
  float L = 0, T = 0, R = 0, B = 0;
};

// The thumb of a scroll bar over `box` for content `content` long (along
// the bar) scrolled by `offset`: a vertical bar along the right edge or a
// horizontal one along the bottom; none when everything fits.
std::optional<Rect> ScrollThumb(Rect box, float content, float offset, bool vertical);

// The framework theme installed into a frame (derived from design tokens).
struct Theme {
  bool Dark = false;
  Color Background, Surface, SurfaceHover, SurfacePressed, Border, Text, MutedText;
  Color Accent, AccentHover, AccentPressed, OnAccent, AccentInactive;
  Color Danger, Warning, Success, Selection, Focus, InverseSurface, InverseText, Scrollbar;
  float CornerRadius = 0;
  float SpacingUnit = 0;
  float FontSize = 0;
  std::string FontFamily;
  int TooltipDelayMs = 0;
};

enum class ThemeSource { System, Light, Dark };
enum class PointerKind { Mouse, Touch, Pen };

// What the system asks of the interface for this frame.
struct Preferences {
  bool Dark = false;  // the appearance the theme source resolves to
  Color Accent;
  bool ReducedMotion = false;
  bool ReducedTransparency = false;
  bool HighContrast = false;
  float TextScale = 1;
  PointerKind Pointer = PointerKind::Mouse;
  // Device pixels per logical pixel of the window being drawn (layout is
  // in logical pixels).
  float DeviceScale = 1;
  // Assistive technology reads the window's record (the session's
  // accessibility is on and the bus is served): views that draw parts of
  // themselves without elements (the grid's cells) describe those parts.
  bool Assistive = false;
};

enum class Axis : uint8_t { Row, Column };
enum class Align : uint8_t { Auto, Start, Center, End, Stretch };
enum class Justify : uint8_t { Start, Center, End, SpaceBetween };
enum class Role : uint8_t {
  None, Group, Text, Button, Link, CheckBox, Radio, Switch, Tab, ListItem, MenuItem, Menu,
  TextField, Dialog, Popover, Image, List, Tree, TreeItem, Status, Heading,
  Grid, GridRow, GridCell, ColumnHeader, RowHeader,
  // A counter that changes as time passes (a clock).
  Timer,
  // A select's trigger: its label names it, its value is the option shown.
  ComboBox
};
enum class Placement : uint8_t { Below, Above, Right, Left, BelowEnd };
enum class Cursor : uint8_t { Arrow, Hand, Text, ResizeH, ResizeV, Move };

// A text that an element's record reads where it lives (an editor's
// buffer) instead of holding a copy of it: its size and its bytes by range,
// read on the UI thread. Shared() gives the text as an immutable copy that
// any thread may read, made once for each version of the text.
class AccessText {
 public:
  virtual ~AccessText() = default;
  // Rises with every change of the text.
  virtual uint64_t Version() const = 0;
  virtual size_t Size() const = 0;
  // Appends bytes [from, to) of the text to out (clamped to the text).
  virtual void Read(size_t from, size_t to, std::string& out) const = 0;
  virtual std::shared_ptr<const std::string> Shared() const = 0;
};

// An entry's value: bytes of its own, an immutable shared copy, or a live
// text read by range (see AccessText).
class AccessValue {
 public:
  AccessValue() = default;
  AccessValue(std::string text) : own_(std::move(text)) {}  // NOLINT: a value is its text
  AccessValue(const char* text) : own_(text) {}            // NOLINT
  explicit AccessValue(std::shared_ptr<const AccessText> live) : live_(std::move(live)) {}
  explicit AccessValue(std::shared_ptr<const std::string> shared) : shared_(std::move(shared)) {}

  size_t size() const;
  bool empty() const { return size() == 0; }
  // Bytes [from, to) (clamped to the text), and the whole text.
  std::string Read(size_t from, size_t to) const;
  void ReadInto(size_t from, size_t to, std::string& out) const;
  std::string Text() const { return Read(0, size()); }
  // The bytes in one piece when the value holds them (its own or a shared
  // copy); nullopt for a live text.
  std::optional<std::string_view> Held() const;
  bool Live() const { return live_ != nullptr; }
  // The value as any thread may read it: a live text becomes the shared
  // copy of its current version.
  AccessValue Settled() const;
  // Both hold the same shared copy or the same live text: equal without
  // reading them.
  bool SameAs(const AccessValue& o) const;
  friend bool operator==(const AccessValue& a, std::string_view b);
  friend std::ostream& operator<<(std::ostream& os, const AccessValue& v);

 private:
  std::string own_;
  std::shared_ptr<const AccessText> live_;
  std::shared_ptr<const std::string> shared_;
};

// Inline: the accessibility module reads records without this library.
inline size_t AccessValue::size() const {
  if (live_) return live_->Size();
  return shared_ ? shared_->size() : own_.size();
}

inline void AccessValue::ReadInto(size_t from, size_t to, std::string& out) const {
  if (live_) return live_->Read(from, to, out);
  std::string_view t = shared_ ? std::string_view(*shared_) : std::string_view(own_);
  from = std::min(from, t.size());
  to = std::clamp(to, from, t.size());
  out.append(t.substr(from, to - from));
}

inline std::string AccessValue::Read(size_t from, size_t to) const {
  std::string out;
  ReadInto(from, to, out);
  return out;
}

inline std::optional<std::string_view> AccessValue::Held() const {
  if (live_) return std::nullopt;
  return shared_ ? std::string_view(*shared_) : std::string_view(own_);
}

inline AccessValue AccessValue::Settled() const {
  if (!live_) return *this;
  return AccessValue(live_->Shared());
}

inline bool AccessValue::SameAs(const AccessValue& o) const {
  if (shared_ || o.shared_) return shared_ == o.shared_;
  if (live_ || o.live_) return live_ == o.live_;
  return false;
}

inline bool operator==(const AccessValue& a, std::string_view b) {
  if (auto held = a.Held()) return *held == b;
  return a.size() == b.size() && a.Text() == b;
}

// One entry of a frame's accessibility record.
struct AccessNode {
  uint64_t Id = 0;
  platform::Role Role = platform::Role::None;
  std::string Label;
  // A longer text read after the label (what a control does, a dialog's
  // message).
  std::string Description;
  bool Selected = false;
  std::optional<bool> Expanded;
  bool Disabled = false;
  bool Focused = false;
  // What the element takes: a click (its default action), the keyboard
  // focus; a text field's text is the user's to edit, or masked.
  bool Clickable = false;
  bool Focusable = false;
  bool Editable = false;
  bool Password = false;
  // The content of a modal overlay; a dialog that asks for an answer
  // before anything else goes on.
  bool Modal = false;
  bool Alert = false;
  // The entry of the nearest recorded element that holds this one (-1 for
  // the frame's root and the overlays' contents).
  int32_t Parent = -1;
  Rect Bounds;
  // Editable text: its value, and the caret and selection in bytes of it
  // (the selection runs from the anchor to the caret; empty when equal).
  AccessValue Value;
  std::optional<size_t> Caret;
  std::optional<size_t> Anchor;
  // A table: its rows and columns, all of them, not only those built (-1:
  // not a table). A cell or header: its row and column in its table (-1:
  // none; a column header has no row).
  int32_t Rows = -1, Columns = -1;
  int32_t Row = -1, Column = -1;
  // The entry that stands for the element's current item while the
  // element keeps the focus (a grid's cursor cell, a list's highlighted
  // row); 0 for none.
  uint64_t ActiveDescendant = 0;
  // A label and the control it names (a form's field): each names the
  // other's entry; 0 for none.
  uint64_t LabelFor = 0;
  uint64_t LabelledBy = 0;
};

// The selection of a selectable text element, kept between frames: byte
// offsets into the element's text (its spans joined), and the layout it
// was last drawn with, to map the pointer onto characters.
struct TextSelection {
  size_t Anchor = 0, Caret = 0;
  bool Dragging = false;
  std::shared_ptr<const TextLayout> Layout;
  std::vector<size_t> SpanStart;  // offset of each span in the joined text
  Vec2 Origin;                    // where the layout's first line starts
  // The byte offset nearest to a point, from the last layout.
  size_t OffsetAt(Vec2 p, size_t textSize) const;
};

// A picture in straight-alpha RGBA8 rows, shared between frames; the id
// tells its texture apart (two images never share one).
struct ImageData {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // R | G << 8 | B << 16 | A << 24
  uint64_t Id = 0;
  // A new id for an image (process-wide).
  static uint64_t NextId();
};

// A drop shadow: offset, blur radius, spread and colour.
struct ShadowSpec {
  Vec2 Offset;
  float Blur = 0;
  float Spread = 0;
  platform::Color Color;
};

class Frame;
class Painter;

class FieldText;

// One step of a text field's undo history: what was taken out at a place
// and put in, and the caret and selection before it.
struct FieldStep {
  size_t At = 0;
  std::string Removed, Inserted;
  size_t CaretBefore = 0, AnchorBefore = 0;
  uint8_t Kind = 0;
};

// The edit buffer of a text field, kept between frames.
struct InputState {
  std::string Buffer;
  bool Edited = false;
  bool Submitted = false;
  bool Active = false;
  // The input method's composition shown at the caret while the field is
  // active (not part of Buffer until committed).
  std::string Composition;
  // Set by the frame: the field has the keyboard focus (the window makes
  // the field editable, or stops editing it, to agree).
  bool WantActive = false;
  // A caret or selection to apply when the field is next drawn active, in
  // characters; -1 for the end of the text.
  bool PendingSelection = false;
  bool Reload = false;  // Buffer was replaced while the field edits
  int SelStart = 0, SelEnd = 0;
  // Options that the window applies.
  bool Password = false;
  bool ReadOnly = false;
  bool SelectAllOnFocus = false;
  bool WasActive = false;
  // Multi-line fields: the least and most number of lines shown (0: one
  // line field).
  int MinLines = 0, MaxLines = 0;

  // The field's own editing, in bytes of Buffer: the caret and the other
  // end of the selection, scrolling, the column that moves by line keep,
  // the undo history and the pointer's clicks.
  size_t Caret = 0, Anchor = 0;
  float ScrollX = 0, ScrollY = 0;
  float WantX = -1;
  // The caret stands at the end of a wrapped line (its offset is also the
  // start of the next line).
  bool CaretEnd = false;
  float ThumbGrab = -1;  // where the scroll thumb was taken, while it is dragged
  std::vector<FieldStep> Undo, Redo;
  bool Merge = false;  // the next typing joins the last undo step
  bool Dragging = false;
  int Clicks = 0;  // 1 a click, 2 a word, 3 everything
  std::chrono::steady_clock::time_point LastClick{};
  Vec2 LastClickAt{-100, -100};
  size_t DragFrom = 0, DragTo = 0;  // the word a double click took
  std::shared_ptr<FieldText> Text;  // the shaped text, kept between frames
};

// Options of a text field.
struct TextInputOptions {
  bool Password = false;     // masked
  bool Disabled = false;     // read-only, dimmed, out of the focus order
  bool SelectAllOnFocus = false;  // taking the focus selects the whole text
};

// A handle that names an element between frames, so that it can be given
// the focus from elsewhere (a shortcut, a list's arrow keys).
struct FocusHandle {
  uint64_t Id = 0;
};

using PaintFn = std::function<void(Painter&, Rect)>;
// What a selection of a drawn text stands for when it is copied (a text
// drawn with marks copies the characters they stand for).
using CopyAs = std::string (*)(std::string_view drawn);

// A handle to an element of the frame being built. Cheap to copy; valid
// until the frame ends.
class Element {
 public:
  Element() = default;
  bool Valid() const { return frame_ != nullptr; }
  uint64_t Id() const;

  // Identity: replaces the automatic id with one derived from `key` in the
  // scope the element was created in. Set it before asking for input.
  Element& Key(std::string_view key);

  // Layout.
  Element& Width(float w);
  Element& Height(float h);
  Element& Size(float w, float h) { return Width(w).Height(h); }
  Element& MinWidth(float w);
  Element& MaxWidth(float w);
  Element& MinHeight(float h);
  Element& MaxHeight(float h);
  Element& Grow(float g = 1);
  Element& Shrink(float s);
  Element& Padding(float all) { return Padding(all, all, all, all); }
  Element& Padding(float vertical, float horizontal) { return Padding(horizontal, vertical, horizontal, vertical); }
  Element& Padding(float l, float t, float r, float b);
  Element& Gap(float g);
  Element& AlignItems(Align a);
  Element& AlignSelf(Align a);
  Element& JustifyContent(Justify j);
  // Takes the element out of the flow and places it against its parent's
  // padding box (the box inside its border, padding included); a side left
  // empty is not constrained.
  Element& Absolute(std::optional<float> left, std::optional<float> top,
                    std::optional<float> right = std::nullopt, std::optional<float> bottom = std::nullopt);

  // Look.
  Element& Background(Color c);
  Element& Border(float width, Color c);
  // A dashed border (dashes about three widths long, spaced evenly round
  // the box, corners included).
  Element& BorderDashed(float width, Color c);
  // Turns what the element paints (its background, or an icon's strokes)
  // by `degrees` clockwise about its centre; layout and hit-testing keep
  // the unturned box.
  Element& Rotate(float degrees);
  Element& Radius(float r);
  Element& Clip();
  Element& Shadow(ShadowSpec s);
  Element& Opacity(float o);
  // Text colour and style, inherited by text below this element unless set there.
  Element& TextColor(Color c);
  Element& Font(const FontStyle& s);
  Element& FontSize(float size);
  Element& FontWeight(float weight);
  Element& LineHeight(float h);
  // Text elements only: break lines to the width given by the layout.
  Element& Wrap(bool on = true);
  // Text elements only: one line cut to the width with a trailing "…".
  Element& Ellipsis(bool on = true);
  // Text elements only: the user can select the text with the pointer
  // (a double click takes a word) and copy it with Ctrl+C; one text
  // element of a window holds a selection at a time. With `copyAs` the
  // selection is copied (and told by SelectedText) as it maps it.
  Element& Selectable(CopyAs copyAs = nullptr);
  // The selected text of a selectable element (empty when none).
  std::string SelectedText() const;
  // Custom painting after the background and before the children.
  Element& Paint(PaintFn fn);

  // Children, in order.
  Element& Add(Element child);
  Element& Add(std::initializer_list<Element> children);

  // Input of this frame (hit-tested against the previous frame's layout).
  // A focusable element is also clicked by Enter or Space while focused.
  bool Clicked();
  bool Hovered();
  // True once the pointer has rested on the element for `delay`; until
  // then the frame asks for a redraw when the delay ends.
  bool HoveredFor(std::chrono::milliseconds delay);
  bool Pressed();  // the pointer went down on it and is still down
  bool SecondaryClicked();  // right button pressed and released on it
  bool DoubleClicked();     // the second of two quick clicks on it
  // While the element is pressed: how far the pointer moved since the
  // previous frame (drags); zero otherwise.
  Vec2 DragDelta();
  Element& Focusable();
  bool Focused();
  // The focused element lay inside this one in the previous frame (keys of
  // a group: a pane's shortcuts act while the focus is anywhere in it).
  bool FocusWithin() const;
  void Focus();
  // Remembers this element in `h` (Frame::Focus(h) focuses it later).
  Element& Bind(FocusHandle& h);
  // The window's main control (a tab's grid, a query's editor): it takes
  // the focus when what held it is gone (a dialog closed and what had the
  // focus before it went with it, or the focused element left the
  // window), so the focus is never on nothing. The first one of a frame
  // counts.
  Element& FocusHome();
  // A key pressed while this element has focus, with exactly these modifiers.
  bool KeyPressed(platform::Key key, Mods mods = Mods::None);
  // Pointer position relative to the element's previous rectangle.
  Vec2 PointerIn() const;

  // Accessibility.
  Element& SetRole(Role role);
  Element& Label(std::string_view label);
  Element& Description(std::string_view text);
  Element& Selected(bool on = true);
  Element& Expanded(bool on);
  // A dialog that asks for an answer before anything else goes on.
  Element& Alert(bool on = true);
  // The item a menu or list driven by keys has highlighted while the
  // keyboard focus stays on what drives it: assistive technology is told
  // that the item holds the focus, as a toolkit's menus tell it.
  Element& Current(bool on = true);
  Element& Disabled(bool on = true);
  bool IsDisabled() const;
  // The pointer's shape while it is over this element.
  Element& PointerCursor(Cursor c);
  // Editable text for assistive tools: the value with its caret and the
  // selection's other end, in bytes.
  Element& Value(std::string_view text, std::optional<size_t> caret = std::nullopt,
                 std::optional<size_t> anchor = std::nullopt);
  // The same for a text read where it lives (a large editor's buffer): the
  // record reads it by range instead of copying it every frame.
  Element& Value(std::shared_ptr<const AccessText> text, std::optional<size_t> caret = std::nullopt,
                 std::optional<size_t> anchor = std::nullopt);
  // Value's text is the user's to edit (a custom editor that carries out
  // the edits assistive tools ask for; see Frame::AccessEdits).
  Element& EditableValue(bool on = true);
  // A table of `rows` × `cols` for assistive tools (all of its rows and
  // columns, not only those built).
  Element& TableSize(int rows, int cols);
  // A cell's or header's place in its table (row -1 for a column header).
  Element& TableCell(int row, int col);
  // The id of the entry that stands for the element's current item.
  Element& ActiveDescendant(uint64_t id);
  // This element (a form's label) names the first focusable element
  // inside `control` (itself, or the field in a form's row).
  Element& LabelFor(Element control);
  // Entries of the record for parts the element draws itself (a grid's
  // cells, painted by the row): each entry's Parent is the index of an
  // earlier entry of `parts`, or -1 for this element, and its bounds are
  // relative to this element's top left corner. `parts` must stay as it is
  // until the frame has finished.
  Element& AccessParts(std::span<const AccessNode> parts);
  // While focused, the element receives Tab and Shift+Tab as keys instead
  // of focus moving on; after Escape, the next Tab moves focus again.
  Element& ClaimTab(bool on = true);
  // True when this element is the topmost one taking clicks at p (in the
  // previous frame's layout): custom elements read raw pointer events.
  bool TopAt(Vec2 p) const;

  // The element's rectangle in the previous frame (empty on its first).
  Rect LastRect() const;
  // Asks for one more frame when the element is laid out at another size
  // than in the frame before: a view that builds from its own size (read
  // with LastRect) then catches up at once, not at the next input.
  Element& WatchSize(bool on = true);

  // A record kept for this element under `key` while it is drawn every
  // frame; it starts value-initialised.
  template <typename T>
  T& State(std::string_view key);

 private:
  friend class Frame;
  Element(Frame* f, uint32_t index) : frame_(f), index_(index) {}
  Frame* frame_ = nullptr;
  uint32_t index_ = 0;
};

// What the window keeps between frames: the previous layout's hit list,
// pointer and focus state, element records. Pure data: tests drive frames
// with it without a window.
struct HitEntry {
  uint64_t Id;
  Rect Bounds;  // clipped
  uint32_t Layer;
  bool Clickable;
  bool Hoverable;
  bool Scrollable;
  bool Focusable;
  bool Opaque;  // a popover's body or a modal's scrim: hides what is below
  platform::Cursor Cursor = platform::Cursor::Arrow;
  // A scrolling element whose content is longer than it, down or across:
  // the wheel along that axis goes to the innermost such element, so an
  // area that only scrolls across (a wide code block in a list) leaves
  // the vertical wheel to the list around it.
  bool ScrollsDown = false;
  bool ScrollsAcross = false;
};

struct PopupRecord {
  uint64_t Id;
  Rect Content;
  Rect Anchor;
  bool Modal;
  uint32_t Layer = 0;
  const bool* Open = nullptr;  // a modal's open flag: names it to Frame::ModalKeys
};

// One element of the keyboard focus order, with the layer it is drawn in
// (0 the window's tree, then one per overlay).
struct FocusEntry {
  uint64_t Id;
  uint32_t Layer;
};

class WindowState {
 public:
  // Time source; tests may replace it.
  std::function<std::chrono::steady_clock::time_point()> Clock = [] { return std::chrono::steady_clock::now(); };
  // Where text fields paste from (the system clipboard unless a test puts
  // its own; their copies go through WriteClipboard).
  std::function<std::string()> GetClipboard;

  Vec2 Pointer{-1, -1};
  bool PointerDown = false;
  // The modifier keys held as of the last key or pointer event, and those
  // held when the primary button last went down.
  Mods Held = Mods::None;
  Mods PressMods = Mods::None;

  // Whether the focused text field's key handler asked to see `k` first
  // (as the last frame ended): the window then hands it to the frame.
  bool FieldHooks(Key k) const {
    for (Key h : fieldKeys_) {
      if (h == k) return true;
    }
    return false;
  }
  // Assistive technology's edits of a text field by its element id: bytes
  // [from, to) of its text replaced by `text` (the view hears of it as of
  // the user's edit, and the caret goes after the new text), or selected
  // (the caret at `to`). False when no such field is there to edit.
  bool EditField(uint64_t id, size_t from, size_t to, std::string_view text);
  bool SelectInField(uint64_t id, size_t from, size_t to);
  // The same edit of an element whose value its view edits itself
  // (Element::EditableValue): kept until its view takes it.
  struct ValueEdit {
    uint64_t Id = 0;
    size_t From = 0, To = 0;
    std::string Text;
  };
  void EditValue(ValueEdit e) { valueEdits_.push_back(std::move(e)); }
  // Takes the edits asked of the element with this id, oldest first.
  std::vector<ValueEdit> TakeValueEdits(uint64_t id);
  // Gives the element with this id the keyboard focus from the next frame.
  void FocusOn(uint64_t id) { focused_ = id; }

  // Whether a point lies on a scroll bar of the last frame: presses there
  // are the content's, even at the window's edge.
  bool OnScrollBar(Vec2 p) const {
    for (const Rect& r : bars_) {
      if (r.Contains(p)) return true;
    }
    return false;
  }

 private:
  friend class Frame;
  friend class Element;
  struct Record {
    std::shared_ptr<void> value;
    uint64_t lastFrame = 0;
  };
  std::vector<HitEntry> hits_;
  std::vector<Rect> bars_;
  std::vector<Rect> spareBars_;
  std::vector<PopupRecord> popups_;
  std::vector<FocusEntry> focusOrder_;
  // Where the focus was when each open overlay appeared: it goes back there
  // when the overlay closes.
  std::unordered_map<uint64_t, uint64_t> focusBefore_;
  // The layer of the topmost modal (0: none); Tab stays at or above it.
  uint32_t modalLayer_ = 0;
  // The open flag of the topmost modal as the last frame ended (null: no
  // modal): that modal owns the keys of the next frame.
  const bool* keysModal_ = nullptr;
  std::map<std::pair<uint64_t, std::string>, Record> records_;
  InputState* field(uint64_t id);  // a text field's edit buffer, by element id
  std::unordered_map<uint64_t, Rect> rects_;
  Vec2 lastPointer_{-1, -1};
  // The last key, typed or composed text or button press: the user's last input.
  std::chrono::steady_clock::time_point lastInput_{};
  uint64_t lastClickId_ = 0;
  std::chrono::steady_clock::time_point lastClickAt_{};
  Vec2 lastClickPos_;
  std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> hoverSince_;
  uint64_t pressed_ = 0;
  uint64_t focused_ = 0;
  bool refocus_ = false;  // the focus went with what held it: the main control is to take it
  uint64_t frameNo_ = 0;
  std::string composing_;
  int composeCaret_ = -1;
  uint64_t selText_ = 0;     // the text element holding the selection
  std::optional<Error> copyFailed_;  // a copy the clipboard refused, not yet told
  bool tabClaimed_ = false;  // the focused element takes Tab
  bool escaped_ = false;     // Escape was the last key: Tab leaves a claiming element
  std::vector<Key> fieldKeys_;  // the keys the focused field's hook sees first
  uint64_t editing_ = 0;        // the text field that edited as the last frame ended
  // The layout's working lists, used as a stack by nested boxes and kept
  // from frame to frame so that a steady frame allocates none.
  struct FlexScratch {
    std::vector<uint32_t> ids;
    std::vector<float> sizes;
    std::vector<uint8_t> frozen;
  } flex_;
  // The last frame's lists, emptied, for the next frame (Frame::Spare).
  std::shared_ptr<void> spare_;
  std::vector<ValueEdit> valueEdits_;
};

class Frame {
 public:
  // Starts a frame: applies the queued input events to the window state.
  Frame(WindowState& state, std::span<const Event> events, Vec2 size, Preferences prefs);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Elements.
  Element Row();
  Element Column();
  Element Text(std::string_view text);
  Element Text(std::string_view text, const FontStyle& style);
  Element Rich(std::vector<Span> spans);
  Element Spacer(float grow = 1);
  // A picture fitted into the element (its own size when none is set: the
  // font size high, keeping proportions). With `tint`, the image's alpha is
  // painted in the element's text colour (marks drawn like text).
  Element Image(std::shared_ptr<const ImageData> image, bool tint = false);
  // A stroked icon drawn on a `grid`-unit square at the element's font size,
  // in its text colour (strokes of `stroke` grid units).
  Element Icon(std::shared_ptr<const VectorPath> path, float grid = 16, float stroke = 1.5f);
  // A phase in [0, 1) that goes round once every `period` in LoopSteps
  // steps; asks for a frame at the next step (spinners and other looping
  // animations keep their speed at a frame rate well below the display's).
  float Loop(std::chrono::milliseconds period);
  static constexpr int LoopSteps = 12;
  // A single-line text field bound to `value`; its text comes back through
  // `value` in the next frame after an edit (Changed()/Submitted()).
  //
  // Text fields take part in the focus order: Tab, a click and Focus()
  // on the field's element all make it the field being edited.
  struct TextField {
    Element El;
    bool Changed = false;
    bool Submitted = false;
    // The input method's uncommitted composition shown in the field.
    std::string Composing;
    InputState* State = nullptr;

    // Caret and selection, applied when the field is next drawn with the
    // focus (in characters; -1 is the end of the text).
    void Select(int from, int to);
    void SelectAll() { Select(0, -1); }
    void CaretToEnd() { Select(-1, -1); }
    // Replaces the text, also while the field is being edited (the caret
    // goes to the end). The caller updates its own value alike.
    void SetText(std::string_view text);
  };
  TextField TextInput(std::string_view key, std::string& value, std::string_view placeholder = {},
                      TextInputOptions opts = {});
  // A multi-line text field that grows with its text from `minLines` to
  // `maxLines` lines and scrolls beyond. Enter starts a new line; Ctrl+Enter
  // submits.
  TextField TextArea(std::string_view key, std::string& value, int minLines, int maxLines,
                     std::string_view placeholder = {}, TextInputOptions opts = {});
  // A vertically scrolling list of `count` rows of equal height; only the
  // visible rows are built (each inside a scope of its index). Rows are
  // `contentWidth` wide when that is wider than the list (0: the list's
  // width), and then the list also scrolls across.
  Element VirtualList(std::string_view key, size_t count, float rowHeight,
                      const std::function<Element(Frame&, size_t)>& row, float contentWidth = 0);
  // A column whose content scrolls vertically when it is taller than the
  // column, and across when children of a fixed width are wider than it.
  //
  // Scrolling elements take the wheel over them (Shift turns it across, as
  // does a horizontal wheel), and their scroll bars' thumbs can be dragged.
  Element ScrollY(std::string_view key);
  // The scroll offsets of a scrolling element by its key (for tests and
  // "scroll into view"): down and across.
  float& ScrollOffset(std::string_view key);
  float& ScrollOffsetX(std::string_view key);

  // Overlays. A popover shows `content` anchored to `anchor` while *open;
  // a press outside it or Escape clears *open. A modal shows `content` over
  // a scrim that blocks everything below, centred or, with `top`, that far
  // from the top and centred across; Escape or a press on the scrim clears
  // *open. While a modal is open Tab and Shift+Tab stay inside it; the
  // focus moves into it when it opens and back when it closes (so does a
  // popover's).
  //
  // Overlays stack by nesting: one whose anchor lies inside another overlay
  // (a select inside a dialog, a submenu) is placed and drawn above it,
  // whatever the order of the calls.
  void Popover(Element anchor, bool* open, Element content, Placement where = Placement::Below, float gap = 4);
  void Modal(bool* open, Element content, Color scrim = Color{0, 0, 0, 90}, std::optional<float> top = std::nullopt);
  // A popover anchored to a point (context menus at the pointer); `key`
  // names it between frames.
  void PopoverAt(std::string_view key, Vec2 point, bool* open, Element content);
  // Shows `content` below `anchor` once the pointer has rested on the anchor
  // for the theme's tooltip delay (400 ms without a theme).
  void Tooltip(Element anchor, Element content);
  // Marks the strip of a scroll bar that a view draws and handles itself
  // (the framework's own scrolling elements mark theirs).
  void ScrollBarArea(Rect r) { newBars_.push_back(r); }
  // Shows `content` centred across the window, `bottom` above its lower
  // edge, above everything else (dialogs included); it takes no input.
  void Notice(Element content, float bottom);

  // Keys: true once for a key pressed in this frame with exactly these
  // modifiers (the press is consumed).
  //
  // While a modal is open the keys are its own: from the frame after it
  // appeared until the frame after it closed, Shortcut and KeyHook take
  // keys only while the code that builds the topmost modal holds its
  // ModalKeys guard (named by the open flag it passes to Modal). Nothing
  // behind it, built before or after it (a tab's run keys, a code editor,
  // the menu's accelerators), sees a key; a key the modal leaves is dropped.
  // The flag names the modal from one frame to the next: it must live
  // across frames (a member, not a local of the frame's build).
  bool Shortcut(Key key, Mods mods = Mods::None);
  class KeyGuard {
   public:
    ~KeyGuard();
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;

   private:
    friend class Frame;
    KeyGuard(Frame* f, const bool* before) : f_(f), before_(before) {}
    Frame* f_;
    const bool* before_;
  };
  [[nodiscard]] KeyGuard ModalKeys(const bool* open);
  // Whether keys reach the code being built now (false behind an open modal).
  bool KeysReachHere() const { return st_.keysModal_ == nullptr || keysFor_ == st_.keysModal_; }
  // Keys consumed in this frame (the window keeps them from text fields).
  const std::vector<Event>& ConsumedKeys() const { return consumed_; }

  // Focus by handle (see Element::Bind).
  void Focus(const FocusHandle& h);
  // A text field's own key handler, which sees keys before the field:
  // while `field` has the focus, every press in this frame of one of
  // `keys` (whatever the modifiers) is handed to `hook` in order, and a key
  // the hook takes is consumed: the field never sees it. While such a field
  // edits, the window passes these keys to the frame (other plain keys stay
  // the field's). Tab reaches the hook only while the field claims it
  // (Element::ClaimTab). Returns how many keys were taken.
  int KeyHook(Element field, std::initializer_list<Key> keys, const std::function<bool(Key, Mods)>& hook);
  bool Focused(const FocusHandle& h) const { return h.Id != 0 && st_.focused_ == h.Id; }
  uint64_t FocusedId() const { return st_.focused_; }
  // Text typed in this frame outside text fields.
  const std::string& TypedText() const { return typed_; }
  // This frame's input events in order, for elements that read them raw
  // (a code editor). Keys still count as pressed until taken by Shortcut.
  std::span<const Event> Events() const { return events_; }
  // The input method's composition while it lasts (empty otherwise), and
  // its caret in characters (-1: at its end).
  const std::string& Composition() const { return st_.composing_; }
  int CompositionCaret() const { return st_.composeCaret_; }
  // A custom text element reports its caret (widened over a composition)
  // so that the input method places its candidate window below it.
  void SetTextCaret(Rect r) { textCaret_ = r; }
  std::optional<Rect> TextCaret() const { return textCaret_; }
  // Wheel movement over the window in this frame.
  Vec2 Wheel() const { return wheel_; }
  // Whether the primary button is down, the modifier keys held now and
  // those held when it went down.
  bool PointerDown() const { return st_.PointerDown; }
  Mods HeldMods() const { return st_.Held; }
  Mods PressMods() const { return st_.PressMods; }

  // Identity scopes.
  class ScopeGuard {
   public:
    ~ScopeGuard();
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

   private:
    friend class Frame;
    explicit ScopeGuard(Frame* f) : f_(f) {}
    Frame* f_;
  };
  [[nodiscard]] ScopeGuard Scope(std::string_view key);
  [[nodiscard]] ScopeGuard Scope(uint64_t index);

  // A copy that a text field, a selectable text or the code editor made
  // and the clipboard refused: kept until the window's view takes it and
  // tells the user (in the next frame when the copy came after the view).
  void ReportCopyFailure(Error err);
  std::optional<Error> TakeCopyFailure() { return std::exchange(st_.copyFailed_, std::nullopt); }

  // Redraw requests.
  void Redraw() { redrawNow_ = true; }
  // A frame that handles a key is followed by one more, where what the key
  // moved is brought into view from the new layout and what was built
  // before its handler shows what it changed. The handler of this frame's
  // keys says when they took their whole effect in it (nothing built
  // before it shows what they changed, and what they moved is in view
  // already): no frame follows for them.
  void KeysSettled() {
    keysSettled_ = true;
    settledTaken_ = consumed_.size();
  }
  void RedrawAfter(std::chrono::milliseconds delay);
  std::chrono::steady_clock::time_point Now() const { return now_; }
  // When the user last pressed a key, typed or composed text or pressed a
  // pointer button in the window (the clock's epoch before any input).
  std::chrono::steady_clock::time_point LastInput() const { return st_.lastInput_; }

  // Theme.
  const Preferences& Prefs() const { return prefs_; }
  bool Dark() const { return theme_ ? theme_->Dark : prefs_.Dark; }
  void SetTheme(const Theme* theme) { theme_ = theme; }
  const Theme* CurrentTheme() const { return theme_; }

  Vec2 Size() const { return size_; }
  // The pointer's position in this frame ({-1, -1} outside the window).
  Vec2 Pointer() const { return st_.Pointer; }

  // Ends the build: lays out `root` and the overlays over the window size
  // and records what the next frame hit-tests. Idempotent.
  void Finish(Element root);

  // After Finish.
  Rect RectOf(Element e) const;
  // The text a text element shows (cut when it has an ellipsis).
  std::string ShownText(Element e) const;
  const std::vector<AccessNode>& Accessibility() const { return access_; }
  bool WantsRedraw() const { return redrawNow_; }
  // ... and no key was taken by anything built after the call.
  bool KeysWereSettled() const { return keysSettled_ && consumed_.size() == settledTaken_; }
  std::optional<std::chrono::steady_clock::time_point> RedrawAt() const { return redrawAt_; }
  bool ClickedId(uint64_t id) const { return clicked_.contains(id); }
  // The pointer shape over the topmost element under the pointer.
  Cursor PointerCursor() const { return cursor_; }
  // The selectable text element that holds the window's text selection.
  uint64_t SelectedTextId() const { return st_.selText_; }
  // The edits assistive tools asked of an element with an editable value
  // (Element::EditableValue), oldest first: bytes [From, To) of the value
  // it last recorded replaced by Text.
  std::vector<WindowState::ValueEdit> TakeValueEdits(uint64_t id) { return st_.TakeValueEdits(id); }
  // Texts for assistive tools to read out, in the order announced.
  void Announce(std::string text) { announcements_.push_back(std::move(text)); }
  const std::vector<std::string>& Announcements() const { return announcements_; }

 private:
  friend class Element;
  friend class Painter;
  friend void PaintFrame(Frame& frame, Painter& painter);
  friend struct FrameAccess;

 public:
  // Internal to the platform: the element tree as painted.

  enum class Kind : uint8_t { Box, Text, Spacer, TextInput, Icon, Image };
  // One element as built and laid out; defined in frame_node.h, which only
  // the platform's own sources include.
  struct Node;
  uint32_t LayerCount() const { return uint32_t(overlays_.size()) + 1; }
  struct Overlay {
    uint32_t content;
    int32_t anchor;  // -1 for modals
    Placement where;
    float gap;
    bool modal;
    Color scrim;
    uint64_t id;
    Rect point;  // the anchor when there is no anchor element
    bool passive = false;  // tooltips: not dismissable, hide nothing
    std::optional<float> bottom;  // notices: centred across, this far from the bottom, drawn last
    std::optional<float> top;  // modals placed at the top
    const bool* open = nullptr;  // a modal's open flag
  };
  Node& NodeAt(uint32_t i);
  int32_t RootIndex() const { return root_; }
  const std::vector<Overlay>& Overlays() const { return overlays_; }

 private:
  Element Make(Kind kind);
  Node& N(uint32_t i);
  const Node& N(uint32_t i) const;
  uint64_t NextId();
  uint64_t KeyId(std::string_view key) const;
  void ApplyEvents(std::span<const Event> events);
  void ApplyEvent(const Event& e);
  void HoverAfterEvents();
  enum class Want { Click, Focus };
  uint64_t TopHit(Vec2 p, Want want) const;
  // Wheel and thumb dragging for a scrolling element built this frame.
  void ScrollInput(Element e, float contentH, float contentW, float wheelStepY, float& off, float& offX);
  void* RecordFor(uint64_t id, std::string_view key, std::type_index type, std::shared_ptr<void> (*make)());

  // layout
  void Resolve(uint32_t i, const FontStyle& font, Color color);
  Vec2 Measure(uint32_t i, float maxW, float maxH);
  Vec2 Flex(uint32_t i, float availW, float availH, const Rect* place);
  void Place(uint32_t i, Rect r);
  void EnsureText(uint32_t i, float width);
  const std::vector<Span>& HeadSpans(uint32_t i, float width);
  static TextLayout Truncate(const FontStyle& base, const std::vector<Span>& spans, float width,
                             std::vector<Span>* shown);
  void Record(uint32_t i, Rect clip, uint32_t layer, int32_t accessParent = -1, bool modal = false);
  struct Spare;

  WindowState& st_;
  std::vector<Node> nodes_;
  std::vector<Overlay> overlays_;
  struct ScopeEntry {
    uint64_t id;
    uint64_t counter;
  };
  std::vector<ScopeEntry> scopes_;
  Vec2 size_;
  Preferences prefs_;
  const Theme* theme_ = nullptr;
  std::chrono::steady_clock::time_point now_;
  std::unordered_set<uint64_t> clicked_;
  std::unordered_set<uint64_t> secondary_;
  std::unordered_set<uint64_t> hoverSet_;
  std::unordered_set<uint64_t> doubleClicked_;
  uint64_t wheelTarget_ = 0;   // takes the wheel down
  uint64_t wheelTargetX_ = 0;  // takes the wheel across
  Cursor cursor_ = Cursor::Arrow;
  std::vector<std::string> announcements_;
  Vec2 prevPointer_{-1, -1};
  std::unordered_set<uint64_t> dismissed_;
  std::vector<Event> keys_;
  const bool* keysFor_ = nullptr;  // the modal whose ModalKeys guard is held
  std::vector<Event> events_;
  std::optional<Rect> textCaret_;
  bool newTabClaimed_ = false;
  std::vector<Key> newFieldKeys_;
  std::string typed_;
  Vec2 wheel_;
  std::optional<Vec2> pressAt_;  // where the left button went down in this frame
  bool redrawNow_ = false;
  bool keysSettled_ = false;
  size_t settledTaken_ = 0;
  std::optional<std::chrono::steady_clock::time_point> redrawAt_;
  bool finished_ = false;
  bool hasCurrent_ = false;  // an element is Current: it holds the focus on the bus
  int32_t root_ = -1;
  std::vector<AccessNode> access_;
  std::vector<HitEntry> newHits_;
  std::vector<Rect> newBars_;
  std::vector<PopupRecord> newPopups_;
  std::vector<FocusEntry> newFocusOrder_;
  std::vector<Event> consumed_;
  uint64_t focusAtStart_ = 0;
  uint64_t focusHome_ = 0;  // see Element::FocusHome
  // For each of this frame's events, the element focused once it applied,
  // and whether it is a key that only the editing text field sees.
  std::vector<uint64_t> focusAt_;
  std::vector<uint8_t> fieldOnly_;
  void OrderOverlays();
  void SettleFocus();
  // Joins each label to the control it names in the record.
  void RelateLabels();
  // Applies this frame's typing, keys and pointer to the text fields.
  void EditFields();
  bool EditField(Node& n);
};

template <typename T>
T& Element::State(std::string_view key) {
  void* p = frame_->RecordFor(Id(), key, std::type_index(typeid(T)),
                              [] { return std::shared_ptr<void>(std::make_shared<T>()); });
  return *static_cast<T*>(p);
}

}  // namespace bexlune::ui::platform
