/*
 * Turns one frame's calls into a laid-out window and carries over what must outlast the frame. The
 * constructor applies input to the state left by the last frame, the calls that follow append
 * nodes to a flat list linked by index, and Finish sorts the overlays, places the window and then
 * the overlays, and records hit areas, focus order and accessibility entries. The next frame's
 * input is met with what Finish left in WindowState. Elements are matched between frames by id,
 * which comes from the order of calls within a scope or from a key.
 */
#include "ui/platform/frame.h"
#include "ui/platform/field.h"
#include "ui/platform/frame_node.h"

#include "ui/platform/window.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

namespace bexlune::ui::platform {

namespace {

constexpr uint64_t kRootScope = 0x6a09e667f3bcc908ull;

}  // namespace

using frame_internal::Clamp;
using frame_internal::HashText;
using frame_internal::Mix64;

Rect Rect::Intersect(const Rect& o) const {
  float x0 = std::max(X, o.X), y0 = std::max(Y, o.Y);
  float x1 = std::min(Right(), o.Right()), y1 = std::min(Bottom(), o.Bottom());
  return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// ---- Frame: set-up ----

// A frame's lists, kept by the window once the frame ends and emptied, so
// that the next frame fills storage it already has.
struct Frame::Spare {
  std::vector<Node> nodes;
  std::vector<Overlay> overlays;
  std::vector<ScopeEntry> scopes;
  std::vector<AccessNode> access;
  std::vector<HitEntry> hits;
  std::vector<PopupRecord> popups;
  std::vector<FocusEntry> focus;
  std::vector<Event> keys, events, consumed;
  std::vector<uint64_t> focusAt;
  std::vector<uint8_t> fieldOnly;

  // Pairs each list with its place in the frame, for both directions of the exchange. The
  // constructor and destructor go through here, so a list added to the frame is kept only once it
  // is paired here too.
  template <typename F>
  void each(Frame& f, F&& fn) {
    fn(nodes, f.nodes_);
    fn(overlays, f.overlays_);
    fn(scopes, f.scopes_);
    fn(access, f.access_);
    fn(hits, f.newHits_);
    fn(popups, f.newPopups_);
    fn(focus, f.newFocusOrder_);
    fn(keys, f.keys_);
    fn(events, f.events_);
    fn(consumed, f.consumed_);
    fn(focusAt, f.focusAt_);
    fn(fieldOnly, f.fieldOnly_);
  }
};

Frame::Frame(WindowState& state, std::span<const Event> events, Vec2 size, Preferences prefs)
    : st_(state), size_(size), prefs_(prefs) {
  if (auto spare = std::static_pointer_cast<Spare>(st_.spare_))
    spare->each(*this, [](auto& kept, auto& mine) { mine.swap(kept); });
  now_ = st_.Clock();
  st_.frameNo_++;
  scopes_.reserve(16);
  scopes_.push_back({kRootScope, 0});
  nodes_.reserve(256);
  newBars_ = std::move(st_.spareBars_);  // the buffer of two frames ago: no allocation when steady
  newBars_.clear();
  // Input is applied before any element is built, against the hit areas and focus order of the
  // last Finish, so an element can answer for this frame's click or key as soon as it is made.
  ApplyEvents(events);
  // Read after the input and before the build. A dialog opened in this frame remembers this as the
  // place to return to, even if its own content takes the focus during the build.
  focusAtStart_ = st_.focused_;
}

Frame::~Frame() {
  auto spare = st_.spare_ ? std::static_pointer_cast<Spare>(st_.spare_) : std::make_shared<Spare>();
  spare->each(*this, [](auto& kept, auto& mine) {
    mine.clear();
    kept.swap(mine);
  });
  st_.spare_ = std::move(spare);
}

uint64_t ImageData::NextId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

// ---- identity ----

uint64_t Frame::NextId() {
  // The first element of a scope is number 1, the next 2. An element added ahead of others shifts
  // the ids of those after it in the same scope, and with them their kept state; a key or a scope
  // of its own prevents that.
  ScopeEntry& s = scopes_.back();
  return Mix64(s.id, ++s.counter);
}

uint64_t Frame::KeyId(std::string_view key) const { return HashText(scopes_.back().id, key); }

Frame::ScopeGuard Frame::Scope(std::string_view key) {
  // Opening a scope leaves the outer counter alone, so elements after the scope keep their ids
  // however many are built inside it.
  scopes_.push_back({HashText(scopes_.back().id, key), 0});
  return ScopeGuard(this);
}

Frame::ScopeGuard Frame::Scope(uint64_t index) {
  // The constant keeps the scope of index 3 apart from the third element of the outer scope, which
  // is mixed from the same two numbers.
  scopes_.push_back({Mix64(scopes_.back().id ^ 0x5851f42d4c957f2dull, index), 0});
  return ScopeGuard(this);
}

Frame::ScopeGuard::~ScopeGuard() {
  if (f_->scopes_.size() > 1) f_->scopes_.pop_back();
}

Element Frame::Make(Kind kind) {
  // Made in place: a node is large, and a frame makes a thousand or more.
  const uint64_t id = NextId();
  Node& n = nodes_.emplace_back();
  n.kind = kind;
  n.id = id;
  n.scope = scopes_.back().id;
  // The handle holds an index because the list moves as it grows. A Node reference is good only
  // until the next element is made.
  return Element(this, uint32_t(nodes_.size() - 1));
}

void* Frame::RecordFor(uint64_t id, std::string_view key, std::type_index type, std::shared_ptr<void> (*make)()) {
  auto k = std::make_pair(Mix64(id, uint64_t(type.hash_code())), std::string(key));
  auto& rec = st_.records_[k];
  if (!rec.value) rec.value = make();
  // The stamp keeps the record alive: Finish drops those not asked for in the current frame.
  rec.lastFrame = st_.frameNo_;
  return rec.value.get();
}

// ---- element creation ----

Element Frame::Row() {
  Element e = Make(Kind::Box);
  N(e.index_).axis = Axis::Row;
  N(e.index_).alignItems = Align::Center;
  return e;
}

Element Frame::Column() { return Make(Kind::Box); }

Element Frame::Text(std::string_view text) {
  Element e = Make(Kind::Text);
  N(e.index_).spans.push_back(Span{std::string(text)});
  return e;
}

Element Frame::Text(std::string_view text, const FontStyle& style) {
  Element e = Text(text);
  N(e.index_).font = style;
  return e;
}

Element Frame::Rich(std::vector<Span> spans) {
  Element e = Make(Kind::Text);
  N(e.index_).spans = std::move(spans);
  return e;
}

Element Frame::Icon(std::shared_ptr<const VectorPath> path, float grid, float stroke) {
  Element e = Make(Kind::Icon);
  Node& n = N(e.index_);
  n.icon = std::move(path);
  n.iconGrid = grid > 0 ? grid : 16;
  n.iconStroke = stroke;
  n.shrink = 0;
  return e;
}

// Taking the phase from the clock rather than from a start time keeps loops of one period in step.
// Were LoopSteps 8, a period of 1000 ms at 300 ms would give step 2, the next one due at 3007 / 8
// = 375, a redraw after 75 ms and a result of 0.25.
float Frame::Loop(std::chrono::milliseconds period) {
  if (period.count() <= 0) return 0;
  int64_t p = period.count();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
  int64_t at = ms % p;
  int64_t step = at * LoopSteps / p;
  int64_t next = ((step + 1) * p + LoopSteps - 1) / LoopSteps;  // the next step's first millisecond
  RedrawAfter(std::chrono::milliseconds(next - at));
  return float(step) / float(LoopSteps);
}

Element Frame::Image(std::shared_ptr<const ImageData> image, bool tint) {
  Element e = Make(Kind::Image);
  Node& n = N(e.index_);
  n.image = std::move(image);
  n.imageTint = tint;
  n.shrink = 0;
  return e;
}

Element Frame::Spacer(float grow) {
  Element e = Make(Kind::Spacer);
  N(e.index_).grow = grow;
  return e;
}

void Frame::TextField::Select(int from, int to) {
  if (!State) return;
  State->PendingSelection = true;
  State->SelStart = from;
  State->SelEnd = to;
}

void Frame::TextField::SetText(std::string_view text) {
  if (!State) return;
  // While the field is not active TextInput refills Buffer from the caller's string, so the caller
  // has to change that string too for the text to stay.
  State->Buffer.assign(text);
  State->Reload = true;
  State->Edited = false;
  Select(-1, -1);
}

Frame::TextField Frame::TextArea(std::string_view key, std::string& value, int minLines, int maxLines,
                                 std::string_view placeholder, TextInputOptions opts) {
  TextField out = TextInput(key, value, placeholder, opts);
  // At least one line, and the most not below the least: 0 and -3 become 1 and 1. This has to
  // follow TextInput, which sets both back to 0 and clears the scroll pointer.
  out.State->MinLines = std::max(1, minLines);
  out.State->MaxLines = std::max(out.State->MinLines, maxLines);
  // Lines beyond the most shown scroll (the wheel, the caret kept in view).
  N(out.El.index_).scroll = &out.State->ScrollY;
  return out;
}

Frame::TextField Frame::TextInput(std::string_view key, std::string& value, std::string_view placeholder,
                                  TextInputOptions opts) {
  Element e = Make(Kind::TextInput);
  e.Key(key);
  InputState& s = e.State<InputState>("input");
  s.Password = opts.Password;
  s.ReadOnly = opts.Disabled;
  s.SelectAllOnFocus = opts.SelectAllOnFocus;
  s.MinLines = s.MaxLines = 0;
  TextField out{e};
  out.State = &s;
  // While the field is active its Buffer leads and an edit is copied out here; when it is not, the
  // caller's value leads and overwrites Buffer. An edit is tested first so that the last one made
  // before the field went inactive is not lost.
  if (s.Edited) {
    value = s.Buffer;
    s.Edited = false;
    out.Changed = true;
    // What was built earlier in this frame used the old value, so another frame is needed.
    Redraw();
  } else if (!s.Active) {
    s.Buffer = value;
  }
  if (s.Submitted) {
    s.Submitted = false;
    out.Submitted = true;
    Redraw();
  }
  s.Composition = s.Active ? st_.composing_ : std::string();
  out.Composing = s.Composition;
  Node& n = N(e.index_);
  n.input = &s;
  n.placeholder = placeholder;
  n.scroll = nullptr;
  n.role = Role::TextField;
  n.hoverable = true;
  n.focusable = true;
  n.disabled = opts.Disabled;
  if (opts.Disabled) n.opacity = 0.6f;
  return out;
}

float& Frame::ScrollOffset(std::string_view key) {
  // The value sits on the heap, so the reference holds while other records are added. An offset
  // not asked for during a whole frame is dropped and starts again from 0.
  void* p = RecordFor(KeyId(key), "scroll", std::type_index(typeid(float)),
                      [] { return std::shared_ptr<void>(std::make_shared<float>(0.0f)); });
  return *static_cast<float*>(p);
}

float& Frame::ScrollOffsetX(std::string_view key) {
  void* p = RecordFor(KeyId(key), "scrollX", std::type_index(typeid(float)),
                      [] { return std::shared_ptr<void>(std::make_shared<float>(0.0f)); });
  return *static_cast<float*>(p);
}

Element Frame::VirtualList(std::string_view key, size_t count, float rowHeight,
                           const std::function<Element(Frame&, size_t)>& row, float contentWidth) {
  Element list = Column();
  list.Key(key).Clip();
  N(list.index_).hoverable = true;
  float& off = ScrollOffset(key);
  float& offX = ScrollOffsetX(key);
  Rect last = list.LastRect();
  float viewH = last.H > 0 ? last.H : size_.Y;
  float content = float(count) * rowHeight;
  ScrollInput(list, content, contentWidth, rowHeight * 3, off, offX);
  // Stands after ScrollInput, so that an empty list still has its input handled, and before the
  // divisions by the row height.
  if (rowHeight <= 0 || count == 0) return list;
  bool across = contentWidth > 0 && last.W > 0 && contentWidth > last.W + 0.5f;
  // The extra row makes up for the two that are cut at the edges. With rows of 24, a view of 96
  // and an offset of 250, first is 10 and visible 4 + 1: rows 10 to 14 lie from -10 to 110 and
  // fill the view.
  size_t first = size_t(off / rowHeight);
  size_t visible = size_t(std::ceil(viewH / rowHeight)) + 1;
  auto scope = Scope(key);
  for (size_t r = first; r < count && r < first + visible; r++) {
    // Ids follow the row's index and not its place on the screen, so state kept by a row's
    // elements moves with it as the list scrolls.
    auto rowScope = Scope(uint64_t(r));
    Element child = row(*this, r);
    child.Height(rowHeight);
    if (across) {
      child.Width(contentWidth).Absolute(-offX, float(r) * rowHeight - off);
    } else {
      child.Absolute(0, float(r) * rowHeight - off, 0, std::nullopt);
    }
    list.Add(child);
  }
  return list;
}

Element Frame::ScrollY(std::string_view key) {
  Element e = Column();
  e.Key(key).Clip();
  float& off = ScrollOffset(key);
  float& offX = ScrollOffsetX(key);
  float& content = e.State<float>("content");
  float& contentW = e.State<float>("contentW");
  Node& n = N(e.index_);
  n.hoverable = true;
  n.contentOut = &content;
  n.contentWOut = &contentW;
  ScrollInput(e, content, contentW, 48, off, offX);
  return e;
}

void Frame::Tooltip(Element anchor, Element content) {
  int delay = theme_ && theme_->TooltipDelayMs > 0 ? theme_->TooltipDelayMs : 400;
  // The content is already built when the call is made. If it is not shown, its nodes stay
  // unattached and Finish neither places nor records them.
  if (!anchor.HoveredFor(std::chrono::milliseconds(delay))) return;
  N(content.index_).parent = -2;
  Overlay o{content.index_, int32_t(anchor.index_), Placement::Below, 6, false, {}, Mix64(anchor.Id(), 0x7469ull), {}};
  // Finish gives a passive overlay no hit area or popup record of its own, so it blocks no press
  // and SettleFocus does not count it as opened or closed.
  o.passive = true;
  overlays_.push_back(o);
}

void Frame::Notice(Element content, float bottom) {
  N(content.index_).parent = -2;
  Overlay o{content.index_, -1, Placement::Below, 0, false, {}, Mix64(content.Id(), 0x6e6f74696365ull), {}};
  o.passive = true;
  o.bottom = bottom;
  overlays_.push_back(o);
}

void Frame::Popover(Element anchor, bool* open, Element content, Placement where, float gap) {
  if (!open || !*open) return;
  uint64_t id = Mix64(anchor.Id(), 0x706f706f766572ull);
  // A dismissed popover is left out in this same frame and the caller's flag cleared. What was
  // built before the call still saw the flag set, hence the redraw.
  if (dismissed_.contains(id)) {
    *open = false;
    Redraw();
    return;
  }
  N(content.index_).parent = -2;  // detached: an overlay root
  overlays_.push_back(Overlay{content.index_, int32_t(anchor.index_), where, gap, false, {}, id, {}});
}

void Frame::PopoverAt(std::string_view key, Vec2 point, bool* open, Element content) {
  if (!open || !*open) return;
  // Named by the key within its scope, as there is no anchor; the menu is the same one when its
  // point moves.
  uint64_t id = KeyId(key);
  if (dismissed_.contains(id)) {
    *open = false;
    Redraw();
    return;
  }
  N(content.index_).parent = -2;
  overlays_.push_back(Overlay{content.index_, -1, Placement::Below, 0, false, {}, id, Rect{point.X, point.Y, 0, 0}});
}

void Frame::Modal(bool* open, Element content, Color scrim, std::optional<float> top) {
  if (!open || !*open) return;
  // The id hangs on the content's own, which must stay the same from frame to frame for a
  // dismissal and the remembered focus to find the dialog.
  uint64_t id = Mix64(content.Id(), 0x6d6f64616cull);
  if (dismissed_.contains(id)) {
    *open = false;
    Redraw();
    return;
  }
  N(content.index_).parent = -2;
  Overlay o{content.index_, -1, Placement::Below, 0, true, scrim, id, {}};
  o.top = top;
  // SettleFocus stores this pointer in the window's state for the topmost modal, so the flag must
  // outlive the frame.
  o.open = open;
  overlays_.push_back(o);
}

void Frame::Focus(const FocusHandle& h) {
  if (h.Id != 0) st_.focused_ = h.Id;
}

void Frame::ReportCopyFailure(Error err) {
  st_.copyFailed_ = std::move(err);
  Redraw();
}

void Frame::RedrawAfter(std::chrono::milliseconds delay) {
  auto at = now_ + delay;
  if (!redrawAt_ || at < *redrawAt_) redrawAt_ = at;
}

Element& Element::Focusable() {
  frame_->N(index_).focusable = true;
  return *this;
}

bool Element::Focused() {
  Focusable();
  return frame_->st_.focused_ == Id();
}

void Element::Focus() {
  Focusable();
  frame_->st_.focused_ = Id();
}

Element& Element::FocusHome() {
  Focusable();
  // The first one named in a frame stays the home; later calls only make their element focusable.
  if (frame_->focusHome_ == 0) frame_->focusHome_ = Id();
  return *this;
}

Element& Element::Bind(FocusHandle& h) {
  Focusable();
  h.Id = Id();
  return *this;
}

// Judged by stored rectangles and not by the tree, so whatever lies within this element's bounds
// counts, child or not. An element without a layout yet has no width and answers false, unless it
// has the focus itself. The half unit gives leeway at the far edges.
bool Element::FocusWithin() const {
  uint64_t f = frame_->st_.focused_;
  if (f == 0) return false;
  if (f == Id()) return true;
  auto it = frame_->st_.rects_.find(f);
  Rect me = LastRect();
  if (it == frame_->st_.rects_.end() || me.W <= 0) return false;
  const Rect& r = it->second;
  return r.X >= me.X && r.Y >= me.Y && r.Right() <= me.Right() + 0.5f && r.Bottom() <= me.Bottom() + 0.5f;
}

void Frame::Record(uint32_t i, Rect clip, uint32_t layer, int32_t accessParent, bool modal) {
  Node& n = N(i);
  Rect vis = n.rect.Intersect(clip);
  if (n.watchSize) {
    // A view built from its own size is built again at the new one.
    auto was = st_.rects_.find(n.id);
    // Has to look before the new rectangle is stored below, which would make the two equal.
    if (was == st_.rects_.end() || std::fabs(was->second.W - n.rect.W) > 0.5f ||
        std::fabs(was->second.H - n.rect.H) > 0.5f)
      redrawNow_ = true;
  }
  st_.rects_[n.id] = n.rect;
  bool clickable = n.clickable;  // a disabled element still takes the click, and drops it
  if (clickable || n.hoverable || n.focusable) {
    HitEntry h{n.id, vis, layer, clickable, n.hoverable, n.scroll != nullptr, n.focusable && !n.disabled, false};
    if (n.cursor) h.Cursor = *n.cursor;
    if (n.kind == Kind::TextInput) h.Cursor = Cursor::Text;
    if (n.scroll) {
      h.ScrollsDown = n.contentHeight > n.rect.H + 0.5f;
      h.ScrollsAcross = n.contentWidth > n.rect.W + 0.5f;
      if (h.ScrollsDown) newBars_.push_back(Rect{vis.Right() - 8, vis.Y, 8, vis.H});
      if (h.ScrollsAcross) newBars_.push_back(Rect{vis.X, vis.Bottom() - 8, vis.W, 8});
    }
    newHits_.push_back(h);
  }
  // The recursion visits a parent before its children and siblings in order, so the focus order is
  // that of the tree, the window's before the overlays'.
  if (n.focusable && !n.disabled) newFocusOrder_.push_back(FocusEntry{n.id, layer});
  if (n.claimsTab && n.id == st_.focused_ && n.focusable && !n.disabled) newTabClaimed_ = true;
  int32_t childParent = accessParent;
  // Plain boxes get no entry; their children hang on the nearest ancestor that has one, as
  // childParent then stays what came in.
  if (n.role != Role::None || !n.label.empty() || n.kind == Kind::Text || n.hasValue || !n.accessParts.empty()) {
    AccessNode a;
    a.Parent = accessParent;
    a.Clickable = n.clickable;
    a.Focusable = n.focusable;
    a.Modal = modal;
    if (n.kind == Kind::TextInput && n.input) {
      a.Password = n.input->Password;
      a.Editable = !n.input->ReadOnly && !n.disabled;
    }
    a.Id = n.id;
    a.Role = n.role != Role::None ? n.role : (n.kind == Kind::Text ? Role::Text : Role::Group);
    a.Label = n.label;
    a.Description = n.description;
    if (a.Label.empty() && n.kind == Kind::Text) {
      // A long text in one line is named by the head it is laid out from.
      for (const Span& s : n.head.empty() ? n.spans : n.head) a.Label += s.Text;
    }
    if (a.Label.empty() && n.kind == Kind::TextInput && n.input) a.Label = n.placeholder;
    a.Selected = n.selected;
    a.Expanded = n.expanded;
    a.Alert = n.alert;
    a.Disabled = n.disabled;
    // Read before SettleFocus runs in the same Finish, so a focus moved there shows in the next
    // frame's record.
    a.Focused = hasCurrent_ ? n.current : n.id == st_.focused_;
    a.Bounds = vis;
    a.Rows = n.tableRows;
    a.Columns = n.tableCols;
    a.Row = n.cellRow;
    a.Column = n.cellCol;
    a.ActiveDescendant = n.activeDescendant;
    a.LabelFor = n.labelFor;  // the control's holder until RelateLabels
    if (n.hasValue) {
      // The node's last use.
      a.Value = n.valueText ? AccessValue(std::move(n.valueText)) : AccessValue(std::move(n.value));
      a.Caret = n.caret;
      a.Anchor = n.anchor;
      if (n.valueEditable) a.Editable = !n.disabled;
    } else if (n.kind == Kind::TextInput && n.input && !n.input->Password) {
      a.Value = n.input->Buffer;  // a masked field keeps its text to itself
      if (n.input->Active) {
        a.Caret = std::min(n.input->Caret, a.Value.size());
        a.Anchor = std::min(n.input->Anchor, a.Value.size());
      }
    }
    childParent = int32_t(access_.size());
    access_.push_back(std::move(a));
    // The parts the element draws itself, placed from its corner and
    // clipped as its children are.
    Rect partClip = n.clip ? clip.Intersect(n.rect) : clip;
    for (const AccessNode& part : n.accessParts) {
      AccessNode& e = access_.emplace_back(part);
      // Parents within the parts count from the first part, which sits right after the element's
      // own entry: with the element at 7, a part whose parent is 2 hangs on entry 10, and a
      // negative parent means the element itself.
      e.Parent = part.Parent < 0 ? childParent : childParent + 1 + part.Parent;
      e.Modal = modal;
      e.Bounds = Rect{n.rect.X + part.Bounds.X, n.rect.Y + part.Bounds.Y, part.Bounds.W, part.Bounds.H}.Intersect(partClip);
    }
  }
  size_t before = access_.size();
  Rect inner = n.clip ? clip.Intersect(n.rect) : clip;
  for (int32_t c = n.first; c >= 0; c = N(uint32_t(c)).next) Record(uint32_t(c), inner, layer, childParent);
  // A cell without a label of its own is named by what it holds.
  if (n.role == Role::GridCell && childParent >= 0 && access_[size_t(childParent)].Label.empty()) {
    std::string name;
    for (size_t i = before; i < access_.size(); i++) {
      const AccessNode& k = access_[i];
      if (k.Label.empty() || (k.Role != Role::Text && k.Role != Role::Group)) continue;
      if (!name.empty()) name += ' ';
      name += k.Label;
    }
    access_[size_t(childParent)].Label = std::move(name);
  }
}

namespace {

bool overlap(const Rect& a, const Rect& b) {
  return a.X < b.Right() && b.X < a.Right() && a.Y < b.Bottom() && b.Y < a.Bottom();
}

}  // namespace

void Frame::Finish(Element root) {
  if (finished_) return;
  finished_ = true;
  root_ = root.Valid() ? int32_t(root.index_) : -1;
  FontStyle base;
  Color ink{0, 0, 0, 255};
  if (theme_) {
    base.Family = theme_->FontFamily;
    base.Size = theme_->FontSize > 0 ? theme_->FontSize : 13;
    ink = theme_->Text;
  }
  Rect window{0, 0, size_.X, size_.Y};
  OrderOverlays();
  if (root_ >= 0) {
    // The window goes first, since overlays take their place from the rectangles of anchors in it.
    Resolve(uint32_t(root_), base, ink);
    Place(uint32_t(root_), window);
    Record(uint32_t(root_), window, 0);
  }
  // Where each overlay goes, in order: an overlay anchored inside another
  // is placed after it.
  std::vector<Rect> rects(overlays_.size()), anchors(overlays_.size());
  for (size_t i = 0; i < overlays_.size(); i++) {
    const Overlay& o = overlays_[i];
    Resolve(o.content, base, ink);
    Vec2 s = Measure(o.content, size_.X, size_.Y);
    s.X = std::min(s.X, size_.X);
    s.Y = std::min(s.Y, size_.Y);
    Rect r{0, 0, s.X, s.Y};
    Rect anchor{};
    if (o.bottom) {
      r.X = std::round((size_.X - s.X) / 2);
      r.Y = std::max(0.0f, size_.Y - *o.bottom - s.Y);
    } else if (o.modal) {
      r.X = std::round((size_.X - s.X) / 2);
      // A top that leaves too little room is pulled up: 72 for a box of 250 in a window of 300
      // becomes 50.
      r.Y = o.top ? std::clamp(*o.top, 0.0f, std::max(0.0f, size_.Y - s.Y)) : std::round((size_.Y - s.Y) / 2);
    } else {
      anchor = o.anchor >= 0 ? N(uint32_t(o.anchor)).rect : o.point;
      switch (o.where) {
        case Placement::Below:
        case Placement::BelowEnd:
          r.X = o.where == Placement::Below ? anchor.X : anchor.Right() - s.X;
          r.Y = anchor.Bottom() + o.gap;
          // Goes above if it does not fit below but does above. In a window of 300, an anchor from
          // 270 to 290 with gap 4 and content of 60 would end at 354, so it starts at 206. If
          // neither side fits it stays below, and the clamp at the end pulls it up into the
          // window.
          if (r.Bottom() > size_.Y && anchor.Y - o.gap - s.Y >= 0) r.Y = anchor.Y - o.gap - s.Y;
          break;
        case Placement::Above:
          r.X = anchor.X;
          r.Y = anchor.Y - o.gap - s.Y;
          if (r.Y < 0 && anchor.Bottom() + o.gap + s.Y <= size_.Y) r.Y = anchor.Bottom() + o.gap;
          break;
        case Placement::Right:
          r.X = anchor.Right() + o.gap;
          r.Y = anchor.Y;
          if (r.Right() > size_.X && anchor.X - o.gap - s.X >= 0) r.X = anchor.X - o.gap - s.X;
          break;
        case Placement::Left:
          r.X = anchor.X - o.gap - s.X;
          r.Y = anchor.Y;
          if (r.X < 0) r.X = anchor.Right() + o.gap;
          break;
      }
      r.X = Clamp(r.X, 0, std::max(0.0f, size_.X - s.X));
      r.Y = Clamp(r.Y, 0, std::max(0.0f, size_.Y - s.Y));
    }
    rects[i] = r;
    anchors[i] = anchor;
    // Placed inside the loop, as a later overlay may be anchored to something in this one.
    Place(o.content, r);
  }
  // A tooltip never shows under a menu or popover drawn above it, nor
  // while its own anchor's menu is open.
  std::vector<bool> hidden(overlays_.size(), false);
  for (size_t i = 0; i < overlays_.size(); i++) {
    const Overlay& tip = overlays_[i];
    if (!tip.passive || tip.bottom) continue;
    for (size_t j = 0; j < overlays_.size() && !hidden[i]; j++) {
      const Overlay& o = overlays_[j];
      if (o.passive) continue;
      hidden[i] = (j > i && overlap(rects[i], rects[j])) || (tip.anchor >= 0 && o.anchor == tip.anchor);
    }
  }
  // Layer 0 is the window. Hidden tooltips use up no number, so the layers stay consecutive.
  uint32_t layer = 1;
  for (size_t i = 0; i < overlays_.size(); i++) {
    if (hidden[i]) continue;
    const Overlay& o = overlays_[i];
    const Rect& r = rects[i];
    // The scrim takes the whole window and is listed before the dialog's content, which therefore
    // lies over it. The popup record below keeps the box itself, so a press on the box can be told
    // from one on the scrim.
    if (o.modal) {
      newHits_.push_back(HitEntry{o.id, window, layer, false, false, false, false, true});
    } else if (!o.bottom && !o.passive) {
      newHits_.push_back(HitEntry{o.id, r, layer, false, false, false, false, true});
    }
    Record(o.content, window, layer, -1, o.modal);
    if (!o.passive) newPopups_.push_back(PopupRecord{o.id, r, anchors[i], o.modal, layer, o.open});
    layer++;
  }
  if (std::find(hidden.begin(), hidden.end(), true) != hidden.end()) {
    std::vector<Overlay> shown;
    for (size_t i = 0; i < overlays_.size(); i++) {
      if (!hidden[i]) shown.push_back(overlays_[i]);
    }
    overlays_ = std::move(shown);
  }
  st_.lastPointer_ = st_.Pointer;
  cursor_ = Cursor::Arrow;
  // From the topmost entry down. One that merely hovers, with the plain arrow, is passed over, so
  // a cursor set further down shows through it; an opaque or clickable one ends the search.
  for (auto it = newHits_.rbegin(); it != newHits_.rend(); ++it) {
    if (!it->Bounds.Contains(st_.Pointer)) continue;
    if (it->Cursor != Cursor::Arrow || it->Opaque || it->Clickable) {
      cursor_ = it->Cursor;
      break;
    }
  }
  st_.hits_.swap(newHits_);  // the old list's storage goes back to the next frame
  newHits_.clear();
  st_.bars_.swap(newBars_);
  st_.spareBars_ = std::move(newBars_);
  RelateLabels();
  // Comes before EditFields, since it sets the WantActive that tells which field is to be edited.
  SettleFocus();
  if (!newTabClaimed_ || st_.tabClaimed_ != newTabClaimed_) st_.escaped_ = false;
  st_.tabClaimed_ = newTabClaimed_;
  st_.fieldKeys_ = std::move(newFieldKeys_);
  EditFields();
  // Records live while their element is drawn.
  std::erase_if(st_.records_, [&](const auto& kv) { return kv.second.lastFrame != st_.frameNo_; });
  if (st_.rects_.size() > 4 * nodes_.size() + 1024) {
    std::unordered_map<uint64_t, Rect> keep;
    for (const Node& n : nodes_) keep[n.id] = n.rect;
    st_.rects_ = std::move(keep);
  }
}

void Frame::OrderOverlays() {
  // The overlay whose content holds each overlay's anchor.
  const size_t n = overlays_.size();
  if (n < 2) return;
  std::vector<int> owner(n, -1);
  // While a modal is open nothing below it takes input, so a popover at a
  // point (a context menu) was opened from it or above it.
  int lastModal = -1;
  for (size_t i = 0; i < n; i++) {
    if (overlays_[i].modal) lastModal = int(i);
  }
  for (size_t i = 0; i < n; i++) {
    if (overlays_[i].anchor < 0 && !overlays_[i].modal && lastModal >= 0) owner[i] = lastModal;
    // Climbs from the anchor to the top of its tree. A parent of -2 marks an overlay's root;
    // otherwise the anchor is in the window and has no overlay as its owner.
    int32_t at = overlays_[i].anchor;
    while (at >= 0 && N(uint32_t(at)).parent >= 0) at = N(uint32_t(at)).parent;
    if (at < 0 || N(uint32_t(at)).parent != -2) continue;
    for (size_t j = 0; j < n; j++) {
      if (j != i && overlays_[j].content == uint32_t(at)) owner[i] = int(j);
    }
  }
  // Owners first, otherwise in the order of the calls.
  std::vector<Overlay> sorted;
  sorted.reserve(n);
  std::vector<uint8_t> mark(n, 0);  // 1 visiting, 2 placed
  // An overlay pulls its owner in first: with a popover called first and its dialog second,
  // placing the popover puts the dialog before it. The mark is set on entry, so overlays that own
  // each other can't recurse without end.
  std::function<void(size_t)> place = [&](size_t i) {
    if (mark[i]) return;
    mark[i] = 1;
    if (owner[i] >= 0) place(size_t(owner[i]));
    mark[i] = 2;
    sorted.push_back(overlays_[i]);
  };
  // Tooltips of the window's own content first: a menu or popover open
  // over them hides them, whatever the order of the calls.
  for (size_t i = 0; i < n; i++) {
    if (overlays_[i].passive && !overlays_[i].bottom && owner[i] < 0) place(i);
  }
  for (size_t i = 0; i < n; i++) place(i);
  // Notices above everything.
  std::stable_partition(sorted.begin(), sorted.end(), [](const Overlay& o) { return !o.bottom; });
  overlays_ = std::move(sorted);
}

void Frame::RelateLabels() {
  for (AccessNode& label : access_) {
    if (label.LabelFor == 0) continue;
    // Cleared first, so a label whose holder has no focusable element, or one without an entry,
    // ends up with no relation.
    uint64_t holder = std::exchange(label.LabelFor, 0);
    // The first focusable element at or under the holder, in tree order.
    int32_t at = -1;
    for (size_t i = 0; i < nodes_.size(); i++) {
      if (nodes_[i].id == holder) at = int32_t(i);
    }
    std::vector<int32_t> stack;
    if (at >= 0) stack.push_back(at);
    uint64_t control = 0;
    while (!stack.empty() && control == 0) {
      const Node& n = nodes_[size_t(stack.back())];
      stack.pop_back();
      if (n.focusable) {
        control = n.id;
        break;
      }
      size_t mark = stack.size();
      for (int32_t c = n.first; c >= 0; c = nodes_[size_t(c)].next) stack.push_back(c);
      // Reversed so that the first child is popped first: A, B, C are pushed, then turned to C, B,
      // A.
      std::reverse(stack.begin() + ptrdiff_t(mark), stack.end());
    }
    if (control == 0) continue;
    for (AccessNode& a : access_) {
      if (a.Id != control) continue;
      a.LabelledBy = label.Id;
      label.LabelFor = control;
    }
  }
}

void Frame::SettleFocus() {
  std::vector<PopupRecord> old = std::move(st_.popups_);
  st_.popups_.swap(newPopups_);
  newPopups_.clear();
  // Has to be asked of the old order, before the swap below replaces it.
  const bool wasThere = std::any_of(st_.focusOrder_.begin(), st_.focusOrder_.end(),
                                    [&](const FocusEntry& e) { return e.Id == st_.focused_; });
  st_.focusOrder_.swap(newFocusOrder_);
  newFocusOrder_.clear();
  auto layerOf = [&](uint64_t id) -> std::optional<uint32_t> {
    for (const FocusEntry& e : st_.focusOrder_) {
      if (e.Id == id) return e.Layer;
    }
    return std::nullopt;
  };
  auto isOpen = [](const std::vector<PopupRecord>& list, uint64_t id) {
    return std::any_of(list.begin(), list.end(), [&](const PopupRecord& p) { return p.Id == id; });
  };
  // An overlay that closed gives the focus back to where it was when it
  // opened, unless the user has put it somewhere else meanwhile.
  bool closed = false;
  for (const PopupRecord& p : old) {
    if (isOpen(st_.popups_, p.Id)) continue;
    closed = true;
    auto before = st_.focusBefore_.find(p.Id);
    if (before == st_.focusBefore_.end()) continue;
    // The remembered element must still be there and the present focus be gone; otherwise the
    // focus stays as it is.
    if (!layerOf(st_.focused_) && layerOf(before->second)) st_.focused_ = before->second;
    st_.focusBefore_.erase(before);
  }
  // What had the focus is gone with it (or simply gone): the window's
  // main control takes it, as soon as one is there to take it (a table
  // that reloads has its grid back a few frames later).
  if (!layerOf(st_.focused_) && (closed || wasThere)) st_.refocus_ = true;
  st_.modalLayer_ = 0;
  st_.keysModal_ = nullptr;
  for (const PopupRecord& p : st_.popups_) {
    if (p.Modal && p.Layer >= st_.modalLayer_) {
      st_.modalLayer_ = p.Layer;
      st_.keysModal_ = p.Open;
    }
    if (isOpen(old, p.Id)) continue;
    // Reached for an overlay that was not open in the last frame; one already open keeps the place
    // noted when it opened.
    st_.focusBefore_[p.Id] = focusAtStart_;
  }
  if (layerOf(st_.focused_)) {
    st_.refocus_ = false;
  } else if (st_.refocus_ && focusHome_ != 0) {
    // While a modal covers the home, refocus_ stays set and the home gets its turn in a later
    // frame.
    if (auto home = layerOf(focusHome_); home && *home >= st_.modalLayer_) {
      st_.focused_ = focusHome_;
      st_.refocus_ = false;
    }
  }
  // Nothing behind a modal keeps the focus: a newly opened dialog starts
  // with the focus inside it (on what it focused itself, or on nothing
  // until Tab).
  auto at = layerOf(st_.focused_);
  if (!at || *at < st_.modalLayer_) st_.focused_ = 0;
  std::erase_if(st_.focusBefore_, [&](const auto& kv) { return !isOpen(st_.popups_, kv.first); });
  // Text fields edit while they have the focus.
  for (Node& n : nodes_) {
    if (n.input) n.input->WantActive = n.id == st_.focused_ && !n.disabled;
  }
}

// Holds this frame's rectangle once Finish has run, not before.
Rect Frame::RectOf(Element e) const { return e.Valid() ? N(e.index_).rect : Rect{}; }

std::string Frame::ShownText(Element e) const {
  std::string out;
  if (!e.Valid()) return out;
  const Node& n = N(e.index_);
  for (const Span& s : n.cutSpans.empty() ? n.spans : n.cutSpans) out += s.Text;
  return out;
}

}  // namespace bexlune::ui::platform
