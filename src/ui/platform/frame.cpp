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

constexpr float kInf = 1e30f;
constexpr uint64_t kRootScope = 0x6a09e667f3bcc908ull;

uint64_t Mix64(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  return h;
}

uint64_t HashText(uint64_t seed, std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return Mix64(seed, h);
}

float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

Rect Rect::Intersect(const Rect& o) const {
  float x0 = std::max(X, o.X), y0 = std::max(Y, o.Y);
  float x1 = std::min(Right(), o.Right()), y1 = std::min(Bottom(), o.Bottom());
  return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// ---- Frame: set-up and input ----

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
  ApplyEvents(events);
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

uint64_t Frame::TopHit(Vec2 p, Want want) const {
  for (auto it = st_.hits_.rbegin(); it != st_.hits_.rend(); ++it) {
    if (!it->Bounds.Contains(p)) continue;
    if (want == Want::Click && it->Clickable) return it->Id;
    if (want == Want::Focus && it->Focusable) return it->Id;
    if (it->Opaque) return 0;
  }
  return 0;
}

uint64_t ImageData::NextId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

void Frame::ApplyEvents(std::span<const Event> events) {
  prevPointer_ = st_.lastPointer_;
  events_.assign(events.begin(), events.end());
  focusAt_.assign(events.size(), 0);
  fieldOnly_.assign(events.size(), 0);
  for (size_t seq = 0; seq < events_.size(); seq++) {
    Event& e = events_[seq];
    e.Seq = uint32_t(seq);
    ApplyEvent(e);
    focusAt_[seq] = st_.focused_;
  }
  HoverAfterEvents();
}

void Frame::ApplyEvent(const Event& e) {
  if (e.Type != EventType::Wheel && e.Type != EventType::Text && e.Type != EventType::Compose &&
      e.Type != EventType::PointerLeave) {
    st_.Held = e.Mods;
  }
  switch (e.Type) {
    case EventType::PointerMove:
      st_.Pointer = {e.X, e.Y};
      break;
    case EventType::PointerLeave:
      st_.Pointer = {-1, -1};
      break;
    case EventType::PointerDown: {
      st_.Pointer = {e.X, e.Y};
      // A press outside an open popover closes it (its anchor excepted:
      // the anchor toggles it itself), and so on down to the popup the
      // press falls in. A press on a modal's scrim closes the modal when
      // nothing is open above it; what lies under a modal stays.
      for (auto it = st_.popups_.rbegin(); it != st_.popups_.rend(); ++it) {
        if (it->Content.Contains(st_.Pointer) || (!it->Modal && it->Anchor.Contains(st_.Pointer))) break;
        if (it->Modal) {
          if (it == st_.popups_.rbegin()) dismissed_.insert(it->Id);
          break;
        }
        dismissed_.insert(it->Id);
      }
      if (e.Button == 0) {
        pressAt_ = st_.Pointer;
        st_.PressMods = e.Mods;
        st_.PointerDown = true;
        st_.pressed_ = TopHit(st_.Pointer, Want::Click);
        st_.focused_ = TopHit(st_.Pointer, Want::Focus);
      }
      break;
    }
    case EventType::PointerUp: {
      st_.Pointer = {e.X, e.Y};
      uint64_t hit = TopHit(st_.Pointer, Want::Click);
      if (e.Button == 0) {
        if (hit != 0 && hit == st_.pressed_) {
          clicked_.insert(hit);
          Vec2 d{e.X - st_.lastClickPos_.X, e.Y - st_.lastClickPos_.Y};
          if (hit == st_.lastClickId_ && now_ - st_.lastClickAt_ <= std::chrono::milliseconds(400) &&
              d.X * d.X + d.Y * d.Y <= 16) {
            doubleClicked_.insert(hit);
            st_.lastClickId_ = 0;
          } else {
            st_.lastClickId_ = hit;
            st_.lastClickAt_ = now_;
            st_.lastClickPos_ = {e.X, e.Y};
          }
        }
        st_.pressed_ = 0;
        st_.PointerDown = false;
      } else if (e.Button == 1 && hit != 0) {
        secondary_.insert(hit);
      }
      break;
    }
    case EventType::Wheel:
      // Shift turns a vertical wheel across: down scrolls to the right.
      if (Has(e.Mods, Mods::Shift) && e.X == 0) {
        wheel_.X -= e.Y;
      } else {
        wheel_.X += e.X;
        wheel_.Y += e.Y;
      }
      break;
    case EventType::KeyDown:
      // While a text field edits, its plain keys are its own: the
      // frame's shortcuts see only keys with Ctrl, Alt or Super, Escape,
      // Tab and the keys that the field's own key handler sees first.
      if (st_.editing_ != 0 && st_.editing_ == st_.focused_ && e.Key != Key::Escape && e.Key != Key::Tab &&
          !Has(e.Mods, Mods::Ctrl) && !Has(e.Mods, Mods::Alt) && !Has(e.Mods, Mods::Super) &&
          !st_.FieldHooks(e.Key)) {
        fieldOnly_[e.Seq] = 1;
        break;
      }
      if (e.Key == Key::Escape && e.Mods == Mods::None && !st_.popups_.empty()) {
        dismissed_.insert(st_.popups_.back().Id);
        break;
      }
      if (e.Key == Key::Tab && (e.Mods == Mods::None || e.Mods == Mods::Shift) && st_.tabClaimed_ &&
          !st_.escaped_) {
        keys_.push_back(e);  // the focused element indents with it
        break;
      }
      st_.escaped_ = e.Key == Key::Escape;
      if (e.Key == Key::Tab && (e.Mods == Mods::None || e.Mods == Mods::Shift)) {
        // Only what lies in or above the topmost modal takes the focus.
        std::vector<uint64_t> order;
        for (const FocusEntry& f : st_.focusOrder_) {
          if (f.Layer >= st_.modalLayer_) order.push_back(f.Id);
        }
        if (!order.empty()) {
          auto it = std::find(order.begin(), order.end(), st_.focused_);
          long n = long(order.size());
          long at = it == order.end() ? -1 : long(it - order.begin());
          long next = e.Mods == Mods::Shift ? (at <= 0 ? n - 1 : at - 1) : (at + 1) % n;
          st_.focused_ = order[size_t(next)];
          break;
        }
      }
      keys_.push_back(e);
      break;
    case EventType::KeyUp:
      break;
    case EventType::Text:
      typed_ += e.Text;
      st_.composing_.clear();  // a commit ends the composition
      break;
    case EventType::Compose:
      st_.composing_ = e.Text;
      st_.composeCaret_ = int(e.X);
      break;
  }
}

void Frame::HoverAfterEvents() {
  // Everything hoverable under the pointer, down to the first opaque layer.
  std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> since;
  for (auto it = st_.hits_.rbegin(); it != st_.hits_.rend(); ++it) {
    if (!it->Bounds.Contains(st_.Pointer)) continue;
    if (it->Scrollable && wheelTarget_ == 0 && it->ScrollsDown) wheelTarget_ = it->Id;
    if (it->Scrollable && wheelTargetX_ == 0 && it->ScrollsAcross) wheelTargetX_ = it->Id;
    if (it->Hoverable || it->Clickable) {
      hoverSet_.insert(it->Id);
      auto old = st_.hoverSince_.find(it->Id);
      since[it->Id] = old == st_.hoverSince_.end() ? now_ : old->second;
    }
    if (it->Opaque) break;
  }
  st_.hoverSince_ = std::move(since);
}

// ---- identity ----

uint64_t Frame::NextId() {
  ScopeEntry& s = scopes_.back();
  return Mix64(s.id, ++s.counter);
}

uint64_t Frame::KeyId(std::string_view key) const { return HashText(scopes_.back().id, key); }

Frame::ScopeGuard Frame::Scope(std::string_view key) {
  scopes_.push_back({HashText(scopes_.back().id, key), 0});
  return ScopeGuard(this);
}

Frame::ScopeGuard Frame::Scope(uint64_t index) {
  scopes_.push_back({Mix64(scopes_.back().id ^ 0x5851f42d4c957f2dull, index), 0});
  return ScopeGuard(this);
}

Frame::ScopeGuard::~ScopeGuard() {
  if (f_->scopes_.size() > 1) f_->scopes_.pop_back();
}

Element Frame::Make(Kind kind) {
  Node n;
  n.kind = kind;
  n.id = NextId();
  n.scope = scopes_.back().id;
  nodes_.push_back(std::move(n));
  return Element(this, uint32_t(nodes_.size() - 1));
}

void* Frame::RecordFor(uint64_t id, std::string_view key, std::type_index type, std::shared_ptr<void> (*make)()) {
  auto k = std::make_pair(Mix64(id, uint64_t(type.hash_code())), std::string(key));
  auto& rec = st_.records_[k];
  if (!rec.value) rec.value = make();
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
  State->Buffer.assign(text);
  State->Reload = true;
  State->Edited = false;
  Select(-1, -1);
}

Frame::TextField Frame::TextArea(std::string_view key, std::string& value, int minLines, int maxLines,
                                 std::string_view placeholder, TextInputOptions opts) {
  TextField out = TextInput(key, value, placeholder, opts);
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
  if (s.Edited) {
    value = s.Buffer;
    s.Edited = false;
    out.Changed = true;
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

namespace {

// Characters (code points) in the first `bytes` bytes of a UTF-8 text.
int charsIn(std::string_view text, size_t bytes) {
  int n = 0;
  for (size_t i = 0; i < bytes && i < text.size(); i++) {
    if ((uint8_t(text[i]) & 0xC0) != 0x80) n++;
  }
  return n;
}

}  // namespace

InputState* WindowState::field(uint64_t id) {
  auto it = records_.find({Mix64(id, uint64_t(std::type_index(typeid(InputState)).hash_code())), "input"});
  return it == records_.end() || !it->second.value ? nullptr : static_cast<InputState*>(it->second.value.get());
}

bool WindowState::EditField(uint64_t id, size_t from, size_t to, std::string_view text) {
  InputState* s = field(id);
  if (!s || s->ReadOnly) return false;
  to = std::min(to, s->Buffer.size());
  from = std::min(from, to);
  s->Buffer.replace(from, to - from, text);
  s->Reload = true;
  s->Edited = true;
  s->PendingSelection = true;
  s->SelStart = s->SelEnd = charsIn(s->Buffer, from + text.size());
  return true;
}

bool WindowState::SelectInField(uint64_t id, size_t from, size_t to) {
  InputState* s = field(id);
  if (!s) return false;
  s->PendingSelection = true;
  s->SelStart = charsIn(s->Buffer, from);
  s->SelEnd = charsIn(s->Buffer, to);
  return true;
}

float& Frame::ScrollOffset(std::string_view key) {
  void* p = RecordFor(KeyId(key), "scroll", std::type_index(typeid(float)),
                      [] { return std::shared_ptr<void>(std::make_shared<float>(0.0f)); });
  return *static_cast<float*>(p);
}

float& Frame::ScrollOffsetX(std::string_view key) {
  void* p = RecordFor(KeyId(key), "scrollX", std::type_index(typeid(float)),
                      [] { return std::shared_ptr<void>(std::make_shared<float>(0.0f)); });
  return *static_cast<float*>(p);
}

std::optional<Rect> ScrollThumb(Rect box, float content, float offset, bool vertical) {
  float view = vertical ? box.H : box.W;
  if (view <= 0 || content <= view + 0.5f) return std::nullopt;
  float len = std::min(view, std::max(24.0f, view * view / content));
  float at = (view - len) * Clamp(offset / (content - view), 0, 1);
  if (vertical) return Rect{box.Right() - 8, box.Y + at, 8, len};
  return Rect{box.X + at, box.Bottom() - 8, len, 8};
}

namespace {
// A thumb being dragged: which bar, and where on the thumb it was taken.
struct ThumbDrag {
  int axis = -1;  // 0 down, 1 across
  float grab = 0;
};
}  // namespace

void Frame::ScrollInput(Element e, float contentH, float contentW, float wheelStepY, float& off, float& offX) {
  Node& n = N(e.index_);
  Rect box = e.LastRect();
  float viewH = box.H > 0 ? box.H : size_.Y, viewW = box.W > 0 ? box.W : size_.X;
  if (wheelTarget_ == n.id) off -= wheel_.Y * wheelStepY;
  if (wheelTargetX_ == n.id) offX += wheel_.X * 48;
  ThumbDrag& d = e.State<ThumbDrag>("thumb");
  if (pressAt_ && box.Contains(*pressAt_) && hoverSet_.contains(n.id)) {
    for (int axis = 0; axis < 2; axis++) {
      auto t = axis == 0 ? ScrollThumb(box, contentH, off, true) : ScrollThumb(box, contentW, offX, false);
      if (t && t->Contains(*pressAt_)) {
        d.axis = axis;
        d.grab = axis == 0 ? pressAt_->Y - t->Y : pressAt_->X - t->X;
        st_.pressed_ = n.id;  // the thumb takes the press from what lies below it
      }
    }
  }
  if (d.axis >= 0 && (!st_.PointerDown || st_.pressed_ != n.id)) d.axis = -1;
  if (d.axis >= 0) {
    bool down = d.axis == 0;
    float content = down ? contentH : contentW, view = down ? box.H : box.W;
    if (auto t = ScrollThumb(box, content, down ? off : offX, down)) {
      float len = down ? t->H : t->W, travel = view - len;
      float at = (down ? st_.Pointer.Y - box.Y : st_.Pointer.X - box.X) - d.grab;
      float v = travel > 0 ? Clamp(at / travel, 0, 1) * (content - view) : 0;
      (down ? off : offX) = v;
    }
  }
  off = Clamp(off, 0, std::max(0.0f, contentH - viewH));
  offX = Clamp(offX, 0, std::max(0.0f, contentW - viewW));
  n.scroll = &off;
  n.scrollX = &offX;
  n.contentHeight = contentH;
  n.contentWidth = contentW;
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
  if (rowHeight <= 0 || count == 0) return list;
  bool across = contentWidth > 0 && last.W > 0 && contentWidth > last.W + 0.5f;
  size_t first = size_t(off / rowHeight);
  size_t visible = size_t(std::ceil(viewH / rowHeight)) + 1;
  auto scope = Scope(key);
  for (size_t r = first; r < count && r < first + visible; r++) {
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
  if (!anchor.HoveredFor(std::chrono::milliseconds(delay))) return;
  N(content.index_).parent = -2;
  Overlay o{content.index_, int32_t(anchor.index_), Placement::Below, 6, false, {}, Mix64(anchor.Id(), 0x7469ull), {}};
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
  uint64_t id = Mix64(content.Id(), 0x6d6f64616cull);
  if (dismissed_.contains(id)) {
    *open = false;
    Redraw();
    return;
  }
  N(content.index_).parent = -2;
  Overlay o{content.index_, -1, Placement::Below, 0, true, scrim, id, {}};
  o.top = top;
  overlays_.push_back(o);
}

void Frame::Focus(const FocusHandle& h) {
  if (h.Id != 0) st_.focused_ = h.Id;
}

int Frame::KeyHook(Element field, std::initializer_list<Key> keys, const std::function<bool(Key, Mods)>& hook) {
  if (!field.Valid() || st_.focused_ == 0 || field.Id() != st_.focused_) return 0;
  newFieldKeys_.insert(newFieldKeys_.end(), keys.begin(), keys.end());
  int taken = 0;
  for (auto it = keys_.begin(); it != keys_.end();) {
    bool wanted = std::find(keys.begin(), keys.end(), it->Key) != keys.end();
    if (wanted && hook(it->Key, it->Mods)) {
      consumed_.push_back(*it);
      it = keys_.erase(it);
      taken++;
    } else {
      ++it;
    }
  }
  return taken;
}

bool Frame::Shortcut(Key key, Mods mods) {
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (it->Key == key && it->Mods == mods) {
      consumed_.push_back(*it);
      keys_.erase(it);
      return true;
    }
  }
  return false;
}

void Frame::RedrawAfter(std::chrono::milliseconds delay) {
  auto at = now_ + delay;
  if (!redrawAt_ || at < *redrawAt_) redrawAt_ = at;
}

// ---- Element ----

uint64_t Element::Id() const { return frame_ ? frame_->N(index_).id : 0; }

Element& Element::Key(std::string_view key) {
  auto& n = frame_->N(index_);
  n.id = HashText(n.scope, key);
  return *this;
}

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

size_t TextSelection::OffsetAt(Vec2 p, size_t textSize) const {
  if (!Layout || Layout->Lines.empty() || Layout->LineHeight <= 0) return 0;
  auto off = [&](const Glyph& g) { return (g.Span < SpanStart.size() ? SpanStart[g.Span] : 0) + g.Cluster; };
  long li = long(std::floor((p.Y - Origin.Y) / Layout->LineHeight));
  if (li < 0) return 0;
  if (li >= long(Layout->Lines.size())) return textSize;
  const auto& lines = Layout->Lines;
  for (const Glyph& g : lines[size_t(li)].Glyphs) {
    if (p.X - Origin.X < g.X + g.Advance / 2) return off(g);
  }
  for (size_t k = size_t(li) + 1; k < lines.size(); k++) {
    if (!lines[k].Glyphs.empty()) return off(lines[k].Glyphs.front());
  }
  return textSize;
}

Element& Element::Selectable() {
  Frame::Node& n = frame_->N(index_);
  if (n.kind != Frame::Kind::Text) return *this;
  TextSelection& sel = State<TextSelection>("textsel");
  n.textSel = &sel;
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
        if (!(Has(e.Mods, Mods::Shift) && st.selText_ == id)) sel.Anchor = at;
        sel.Caret = at;
        sel.Dragging = true;
        st.selText_ = id;
      } else if (st.selText_ == id) {
        st.selText_ = 0;  // a press elsewhere drops the selection
      }
    } else if ((e.Type == EventType::PointerMove || e.Type == EventType::PointerUp) && sel.Dragging) {
      sel.Caret = std::min(sel.OffsetAt(p, text.size()), text.size());
      if (e.Type == EventType::PointerUp && e.Button == 0) {
        sel.Dragging = false;
        if (sel.Anchor != sel.Caret) (void)SetPrimarySelectionText(SelectedText());
      }
    }
  }
  if (st.selText_ != id) {
    sel.Anchor = sel.Caret = 0;
    sel.Dragging = false;
    return *this;
  }
  if (DoubleClicked()) {
    // The word around the click: letters, digits, "_" and non-ASCII bytes.
    auto word = [&](size_t k) {
      unsigned char c = static_cast<unsigned char>(text[k]);
      return c >= 0x80 || c == '_' || std::isalnum(c);
    };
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
  if (sel.Anchor != sel.Caret && frame_->Shortcut(KeyChar('c'), Primary)) (void)SetClipboardText(SelectedText());
  return *this;
}

std::string Element::SelectedText() const {
  const Frame::Node& n = frame_->N(index_);
  if (!n.textSel || frame_->st_.selText_ != n.id) return {};
  std::string text;
  for (const Span& sp : n.spans) text += sp.Text;
  size_t a = std::min({n.textSel->Anchor, n.textSel->Caret, text.size()});
  size_t z = std::min(std::max(n.textSel->Anchor, n.textSel->Caret), text.size());
  return text.substr(a, z - a);
}

Element& Element::ClaimTab(bool on) {
  frame_->N(index_).claimsTab = on;
  return *this;
}

bool Element::TopAt(Vec2 p) const {
  return frame_ && frame_->TopHit(p, Frame::Want::Click) == frame_->N(index_).id;
}

Element& Element::Paint(PaintFn fn) {
  frame_->N(index_).paint = std::move(fn);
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
  if (c.parent != -1) return *this;  // already placed
  c.parent = int32_t(index_);
  auto& p = frame_->N(index_);
  if (p.last < 0) {
    p.first = p.last = int32_t(child.index_);
  } else {
    frame_->N(uint32_t(p.last)).next = int32_t(child.index_);
    p.last = int32_t(child.index_);
  }
  return *this;
}

Element& Element::Add(std::initializer_list<Element> children) {
  for (const Element& c : children) Add(c);
  return *this;
}

bool Element::Clicked() {
  auto& n = frame_->N(index_);
  n.clickable = true;
  if (n.disabled) return false;
  // What a click starts usually changes what is drawn after the element
  // (a dialog closes, a list opens): one more frame shows it.
  if (frame_->clicked_.contains(n.id)) {
    frame_->Redraw();
    return true;
  }
  // Enter or Space on a focused clickable presses it too.
  if (n.focusable && frame_->st_.focused_ == n.id &&
      (frame_->Shortcut(Key::Enter) || frame_->Shortcut(Key::Space))) {
    frame_->clicked_.insert(n.id);
    frame_->Redraw();
    return true;
  }
  return false;
}

bool Element::SecondaryClicked() {
  auto& n = frame_->N(index_);
  n.clickable = true;
  return !n.disabled && frame_->secondary_.contains(n.id);
}

bool Element::DoubleClicked() {
  auto& n = frame_->N(index_);
  n.clickable = true;
  return !n.disabled && frame_->doubleClicked_.contains(n.id);
}

Vec2 Element::DragDelta() {
  if (!Pressed()) return {};
  // A drag starts where the button went down, not where the pointer was
  // before it came over the element.
  Vec2 from = frame_->pressAt_ ? *frame_->pressAt_ : frame_->prevPointer_;
  if (from.X < 0) return {};
  return {frame_->st_.Pointer.X - from.X, frame_->st_.Pointer.Y - from.Y};
}

bool Element::Hovered() {
  auto& n = frame_->N(index_);
  n.hoverable = true;
  return frame_->hoverSet_.contains(n.id);
}

bool Element::HoveredFor(std::chrono::milliseconds delay) {
  if (!Hovered()) return false;
  auto since = frame_->st_.hoverSince_[Id()];
  auto due = since + delay;
  if (frame_->now_ >= due) return true;
  frame_->RedrawAfter(std::chrono::duration_cast<std::chrono::milliseconds>(due - frame_->now_) +
                      std::chrono::milliseconds(1));
  return false;
}

bool Element::Pressed() {
  auto& n = frame_->N(index_);
  n.clickable = true;
  return frame_->st_.PointerDown && frame_->st_.pressed_ == n.id;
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

Element& Element::Bind(FocusHandle& h) {
  Focusable();
  h.Id = Id();
  return *this;
}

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

bool Element::KeyPressed(platform::Key key, Mods mods) {
  if (!Focused()) return false;
  return frame_->Shortcut(key, mods);
}

Vec2 Element::PointerIn() const {
  Rect r = LastRect();
  return {frame_->st_.Pointer.X - r.X, frame_->st_.Pointer.Y - r.Y};
}

Rect Element::LastRect() const {
  auto it = frame_->st_.rects_.find(Id());
  return it == frame_->st_.rects_.end() ? Rect{} : it->second;
}

// ---- layout ----

void Frame::Resolve(uint32_t i, const FontStyle& inherited, Color color) {
  Node& n = N(i);
  FontStyle f = n.font ? *n.font : inherited;
  if (n.fontSize) f.Size = *n.fontSize;
  if (n.fontWeight) f.Weight = *n.fontWeight;
  if (n.lineHeight) f.LineHeight = *n.lineHeight;
  n.resolvedFont = f;
  n.resolvedColor = n.textColor ? *n.textColor : color;
  for (int32_t c = n.first; c >= 0; c = N(uint32_t(c)).next) Resolve(uint32_t(c), f, n.resolvedColor);
}

TextLayout Frame::Truncate(const FontStyle& base, const std::vector<Span>& spans, float width,
                           std::vector<Span>* shown) {
  static const std::string kEllipsis = "\u2026";
  TextLayout full = LayoutText(base, spans, -1);
  float room = width - MeasureWidth(SpanStyle(base, spans.empty() ? Span{} : spans.back()), kEllipsis);
  // Keep whole clusters while they fit, in text order (a right-to-left
  // run is drawn the other way), then add the ellipsis to that span.
  std::vector<Span> cut;
  if (!full.Lines.empty()) {
    size_t keepSpan = 0, keepBytes = 0;
    bool any = false;
    std::vector<Glyph> inOrder = full.Lines[0].Glyphs;
    std::stable_sort(inOrder.begin(), inOrder.end(), [](const Glyph& a, const Glyph& b) {
      return a.Span != b.Span ? a.Span < b.Span : a.Cluster < b.Cluster;
    });
    float pen = 0;
    for (const Glyph& g : inOrder) {
      if (pen + g.Advance > room) break;
      pen += g.Advance;
      keepSpan = g.Span;
      keepBytes = g.Cluster;
      any = true;
    }
    if (any) {
      // Up to the start of the next cluster of that span.
      size_t end = spans[keepSpan].Text.size();
      for (const Glyph& g : full.Lines[0].Glyphs) {
        if (g.Span == keepSpan && g.Cluster > keepBytes) {
          end = std::min(end, size_t(g.Cluster));
        }
      }
      for (size_t s = 0; s < keepSpan; s++) cut.push_back(spans[s]);
      Span last = spans[keepSpan];
      last.Text.resize(end);
      while (!last.Text.empty() && last.Text.back() == ' ') last.Text.pop_back();
      last.Text += kEllipsis;
      cut.push_back(std::move(last));
    }
  }
  if (cut.empty()) {
    Span only = spans.empty() ? Span{} : spans.front();
    only.Text = kEllipsis;
    cut.push_back(std::move(only));
  }
  *shown = std::move(cut);
  return LayoutText(base, *shown, -1);
}

void Frame::EnsureText(uint32_t i, float width) {
  Node& n = N(i);
  float key = n.wrap && width < kInf / 2 ? std::max(0.0f, width) : -1;
  if (n.text && n.textWidthFor == key) return;
  n.text = std::make_shared<TextLayout>(LayoutText(n.resolvedFont, n.spans, key));
  n.textWidthFor = key;
}

Vec2 Frame::Measure(uint32_t i, float maxW, float maxH) {
  Node& n = N(i);
  for (const auto& c : n.cache) {
    if (c.maxW == maxW && c.maxH == maxH) return c.size;
  }
  float padW = n.pad.L + n.pad.R, padH = n.pad.T + n.pad.B;
  Vec2 s;
  switch (n.kind) {
    case Kind::Text: {
      float avail = n.width >= 0 ? n.width : std::min(maxW, n.maxW);
      EnsureText(i, avail - padW);
      s = {std::ceil(N(i).text->Width) + padW, N(i).text->Height + padH};
      break;
    }
    case Kind::Spacer:
      s = {padW, padH};
      break;
    case Kind::Icon:
      s = {n.resolvedFont.Size + padW, n.resolvedFont.Size + padH};
      break;
    case Kind::Image: {
      float h = n.height >= 0 ? n.height - padH : n.resolvedFont.Size;
      float aspect = n.image && n.image->Height > 0 ? float(n.image->Width) / float(n.image->Height) : 1;
      float w = n.width >= 0 ? n.width - padW : h * aspect;
      if (n.width >= 0 && n.height < 0) h = aspect > 0 ? w / aspect : w;
      s = {w + padW, h + padH};
      break;
    }
    case Kind::TextInput: {
      FontStyle f = n.resolvedFont;
      float lh = f.LineHeight > 0 ? f.LineHeight : std::ceil(f.Size * 1.35f);
      if (n.input && n.input->MinLines > 0) {
        // The lines as the field's own font sets them, and its padding.
        int all = 1;
        const std::string& b = n.input->Buffer;
        for (const char* p = b.data(), *end = b.data() + b.size();
             (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; p++) {
          all++;
        }
        int lines = std::clamp(all, n.input->MinLines, n.input->MaxLines);
        float line = f.Size * AscentDescentPerEm(f.Family);
        s = {120 + padW, std::ceil(line * float(lines)) + 8 + padH};
        n.contentHeight = std::ceil(line * float(all)) + 8 + padH;
      } else {
        s = {120 + padW, lh + 8 + padH};
      }
      break;
    }
    case Kind::Box:
      s = Flex(i, maxW, maxH, nullptr);
      break;
  }
  Node& m = N(i);
  if (m.width >= 0) s.X = m.width;
  if (m.height >= 0) s.Y = m.height;
  s.X = Clamp(s.X, m.minW, m.maxW);
  s.Y = Clamp(s.Y, m.minH, m.maxH);
  m.cache[m.cacheNext] = {maxW, maxH, s};
  m.cacheNext = uint8_t((m.cacheNext + 1) % 3);
  return s;
}

Vec2 Frame::Flex(uint32_t i, float availW, float availH, const Rect* place) {
  const bool row = N(i).axis == Axis::Row;
  const Insets pad = N(i).pad;
  const float gap = N(i).gap;
  const float padMain = row ? pad.L + pad.R : pad.T + pad.B;
  const float padCross = row ? pad.T + pad.B : pad.L + pad.R;
  auto mainOf = [row](Vec2 v) { return row ? v.X : v.Y; };
  auto crossOf = [row](Vec2 v) { return row ? v.Y : v.X; };

  // The room the children may use.
  float outerMain, outerCross;
  bool definiteMain, definiteCross;
  {
    const Node& n = N(i);
    float fixedMain = row ? n.width : n.height, fixedCross = row ? n.height : n.width;
    float maxMain = row ? n.maxW : n.maxH, maxCross = row ? n.maxH : n.maxW;
    float availMain = row ? availW : availH, availCross = row ? availH : availW;
    if (place) {
      outerMain = row ? place->W : place->H;
      outerCross = row ? place->H : place->W;
      definiteMain = definiteCross = true;
    } else {
      definiteMain = fixedMain >= 0;
      definiteCross = fixedCross >= 0;
      outerMain = definiteMain ? fixedMain : std::min(availMain, maxMain);
      outerCross = definiteCross ? fixedCross : std::min(availCross, maxCross);
    }
  }
  float innerMainAvail = std::max(0.0f, outerMain - padMain);
  // A scrolling column lays its content out at its full height.
  const bool scrolling = place && !row && N(i).contentOut != nullptr;
  if (scrolling) definiteMain = false;
  float innerCrossAvail = std::max(0.0f, outerCross - padCross);

  // The children's lists live on the window's scratch stack: nested boxes
  // push theirs above and drop them again before this box reads on.
  WindowState::FlexScratch& sc = st_.flex_;
  const size_t idsAt = sc.ids.size(), sizesAt = sc.sizes.size(), frozenAt = sc.frozen.size();
  struct Pop {
    WindowState::FlexScratch& sc;
    size_t ids, sizes, frozen;
    ~Pop() {
      sc.ids.resize(ids);
      sc.sizes.resize(sizes);
      sc.frozen.resize(frozen);
    }
  } pop{sc, idsAt, sizesAt, frozenAt};
  for (int32_t c = N(i).first; c >= 0; c = N(uint32_t(c)).next) {
    if (!N(uint32_t(c)).absolute) sc.ids.push_back(uint32_t(c));
  }
  const size_t k = sc.ids.size() - idsAt;
  for (int32_t c = N(i).first; c >= 0; c = N(uint32_t(c)).next) {
    if (N(uint32_t(c)).absolute) sc.ids.push_back(uint32_t(c));
  }
  const size_t idsEnd = sc.ids.size();
  sc.sizes.resize(sizesAt + 3 * k);
  sc.frozen.resize(frozenAt + k, 0);
  // By index, never by reference across a nested layout (it may move them).
  auto kid = [&](size_t j) { return sc.ids[idsAt + j]; };
  auto base = [&](size_t j) -> float& { return sc.sizes[sizesAt + j]; };
  auto size = [&](size_t j) -> float& { return sc.sizes[sizesAt + k + j]; };
  auto cross = [&](size_t j) -> float& { return sc.sizes[sizesAt + 2 * k + j]; };
  auto frozen = [&](size_t j) -> uint8_t& { return sc.frozen[frozenAt + j]; };
  float content = k > 1 ? gap * float(k - 1) : 0;
  for (size_t j = 0; j < k; j++) {
    Vec2 s = row ? Measure(kid(j), kInf, innerCrossAvail) : Measure(kid(j), innerCrossAvail, kInf);
    base(j) = size(j) = mainOf(s);
    cross(j) = crossOf(s);
    content += base(j);
  }
  // The main size of the box itself.
  float innerMain;
  if (definiteMain) {
    innerMain = innerMainAvail;
  } else {
    innerMain = outerMain < kInf / 2 && !scrolling ? std::min(content, innerMainAvail) : content;
    if (scrolling) innerMain = std::max(innerMain, innerMainAvail);
    const Node& n = N(i);
    float lo = (row ? n.minW : n.minH) - padMain, hi = (row ? n.maxW : n.maxH) - padMain;
    // A scrolling column's greatest height bounds the column, not the
    // content that scrolls inside it.
    innerMain = scrolling ? std::max(innerMain, lo) : Clamp(innerMain, std::max(0.0f, lo), std::max(0.0f, hi));
  }
  // Grow or shrink the children to fill it.
  float free = innerMain - content;
  for (int round = 0; round < 4 && std::fabs(free) > 0.01f; round++) {
    float weight = 0;
    for (size_t j = 0; j < k; j++) {
      if (frozen(j)) continue;
      const Node& c = N(kid(j));
      weight += free > 0 ? c.grow : c.shrink * base(j);
    }
    if (weight <= 0) break;
    float used = 0;
    for (size_t j = 0; j < k; j++) {
      if (frozen(j)) continue;
      const Node& c = N(kid(j));
      float share = free * (free > 0 ? c.grow : c.shrink * base(j)) / weight;
      float want = size(j) + share;
      float lo = row ? c.minW : c.minH, hi = row ? c.maxW : c.maxH;
      float got = Clamp(want, std::max(lo, 0.0f), hi);
      if (got != want) frozen(j) = 1;
      used += got - size(j);
      size(j) = got;
    }
    free -= used;
  }
  // Cross sizes at the final main sizes.
  float innerCross = 0;
  for (size_t j = 0; j < k; j++) {
    if (size(j) != base(j)) {
      Vec2 s = row ? Measure(kid(j), size(j), innerCrossAvail) : Measure(kid(j), innerCrossAvail, size(j));
      cross(j) = crossOf(s);
    }
    innerCross = std::max(innerCross, cross(j));
  }
  if (definiteCross) {
    innerCross = innerCrossAvail;
  } else {
    const Node& n = N(i);
    float lo = (row ? n.minH : n.minW) - padCross, hi = (row ? n.maxH : n.maxW) - padCross;
    innerCross = Clamp(innerCross, std::max(0.0f, lo), std::max(0.0f, hi));
  }
  Vec2 result = row ? Vec2{innerMain + padMain, innerCross + padCross} : Vec2{innerCross + padCross, innerMain + padMain};
  if (!place) return result;

  // Place the children.
  float used = k > 1 ? gap * float(k - 1) : 0;
  for (size_t j = 0; j < k; j++) used += size(j);
  float left = std::max(0.0f, innerMain - used);
  float pos = 0, between = gap;
  switch (N(i).justify) {
    case Justify::Start:
      break;
    case Justify::Center:
      pos = left / 2;
      break;
    case Justify::End:
      pos = left;
      break;
    case Justify::SpaceBetween:
      if (k > 1) between += left / float(k - 1);
      break;
  }
  float originMain = (row ? place->X + pad.L : place->Y + pad.T);
  float originCross = (row ? place->Y + pad.T : place->X + pad.L);
  if (scrolling) {
    Node& n = N(i);
    *n.contentOut = innerMain + padMain;
    n.contentHeight = innerMain + padMain;
    originMain -= *n.scroll;
    // Children of a fixed or least width wider than the column scroll across.
    float wide = innerCross;
    for (size_t j = 0; j < k; j++) {
      if (N(kid(j)).width >= 0) wide = std::max(wide, N(kid(j)).width);
      wide = std::max(wide, N(kid(j)).minW);
    }
    n.contentWidth = wide + padCross;
    if (n.contentWOut) *n.contentWOut = n.contentWidth;
    if (n.scrollX) originCross -= *n.scrollX;
  }
  for (size_t j = 0; j < k; j++) {
    const Node& c = N(kid(j));
    Align a = c.alignSelf != Align::Auto ? c.alignSelf : N(i).alignItems;
    float fixedCross = row ? c.height : c.width;
    float cs = cross(j);
    if (a == Align::Stretch && fixedCross < 0) {
      cs = Clamp(innerCross, row ? c.minH : c.minW, row ? c.maxH : c.maxW);
    } else if (fixedCross < 0 && cs > innerCross) {
      // Content-sized children fit the box across (and cut or wrap inside it).
      cs = std::max(innerCross, row ? c.minH : c.minW);
    }
    float off = 0;
    if (a == Align::Center) off = (innerCross - cs) / 2;
    if (a == Align::End) off = innerCross - cs;
    float m = originMain + pos, x = originCross + off;
    Rect r = row ? Rect{m, x, size(j), cs} : Rect{x, m, cs, size(j)};
    Place(kid(j), r);
    pos += size(j) + between;
  }
  // Absolutely placed children, against the padding box (inside the border).
  const float bw = N(i).borderWidth;
  Rect box{place->X + bw, place->Y + bw, place->W - 2 * bw, place->H - 2 * bw};
  for (size_t at = idsAt + k; at < idsEnd; at++) {
    uint32_t a = sc.ids[at];
    const Node& c = N(a);
    Vec2 s = Measure(a, box.W, box.H);
    float w = c.width >= 0 ? c.width : (c.absL && c.absR ? box.W - *c.absL - *c.absR : s.X);
    float h = c.height >= 0 ? c.height : (c.absT && c.absB ? box.H - *c.absT - *c.absB : s.Y);
    float x = c.absL ? box.X + *c.absL : c.absR ? box.Right() - *c.absR - w : box.X;
    float y = c.absT ? box.Y + *c.absT : c.absB ? box.Bottom() - *c.absB - h : box.Y;
    Place(a, Rect{x, y, std::max(0.0f, w), std::max(0.0f, h)});
  }
  return result;
}

void Frame::Place(uint32_t i, Rect r) {
  N(i).rect = r;
  switch (N(i).kind) {
    case Kind::Box:
      Flex(i, r.W, r.H, &r);
      break;
    case Kind::Text: {
      float inner = r.W - N(i).pad.L - N(i).pad.R;
      EnsureText(i, inner);
      Node& n = N(i);
      n.cutSpans.clear();
      if (n.ellipsis && !n.wrap && n.text->Width > inner + 0.5f) {
        n.text = std::make_shared<TextLayout>(Truncate(n.resolvedFont, n.spans, std::max(0.0f, inner), &n.cutSpans));
        n.textWidthFor = -3;  // a cut layout: measured again next time
      }
      if (n.textSel) {
        // What the next frame maps the pointer with (none for a cut text).
        n.textSel->Layout = n.cutSpans.empty() ? n.text : nullptr;
        n.textSel->Origin = {r.X + n.pad.L, r.Y + n.pad.T};
        n.textSel->SpanStart.clear();
        size_t at = 0;
        for (const Span& sp : n.spans) {
          n.textSel->SpanStart.push_back(at);
          at += sp.Text.size();
        }
      }
      break;
    }
    default:
      break;
  }
}

void Frame::Record(uint32_t i, Rect clip, uint32_t layer, int32_t accessParent, bool modal) {
  Node& n = N(i);
  Rect vis = n.rect.Intersect(clip);
  if (n.watchSize) {
    // A view built from its own size is built again at the new one.
    auto was = st_.rects_.find(n.id);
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
  if (n.focusable && !n.disabled) newFocusOrder_.push_back(FocusEntry{n.id, layer});
  if (n.claimsTab && n.id == st_.focused_ && n.focusable && !n.disabled) newTabClaimed_ = true;
  int32_t childParent = accessParent;
  if (n.role != Role::None || !n.label.empty() || n.kind == Kind::Text || n.hasValue) {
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
      for (const Span& s : n.spans) a.Label += s.Text;
    }
    if (a.Label.empty() && n.kind == Kind::TextInput && n.input) a.Label = n.placeholder;
    a.Selected = n.selected;
    a.Expanded = n.expanded;
    a.Alert = n.alert;
    a.Disabled = n.disabled;
    a.Focused = n.id == st_.focused_;
    a.Bounds = vis;
    if (n.hasValue) {
      a.Value = n.value;
      a.Caret = n.caret;
      a.Anchor = n.anchor;
    } else if (n.kind == Kind::TextInput && n.input && !n.input->Password) {
      a.Value = n.input->Buffer;  // a masked field keeps its text to itself
      if (n.input->Active) {
        a.Caret = std::min(n.input->Caret, a.Value.size());
        a.Anchor = std::min(n.input->Anchor, a.Value.size());
      }
    }
    childParent = int32_t(access_.size());
    access_.push_back(std::move(a));
  }
  Rect inner = n.clip ? clip.Intersect(n.rect) : clip;
  for (int32_t c = n.first; c >= 0; c = N(uint32_t(c)).next) Record(uint32_t(c), inner, layer, childParent);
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
      r.Y = o.top ? std::clamp(*o.top, 0.0f, std::max(0.0f, size_.Y - s.Y)) : std::round((size_.Y - s.Y) / 2);
    } else {
      anchor = o.anchor >= 0 ? N(uint32_t(o.anchor)).rect : o.point;
      switch (o.where) {
        case Placement::Below:
        case Placement::BelowEnd:
          r.X = o.where == Placement::Below ? anchor.X : anchor.Right() - s.X;
          r.Y = anchor.Bottom() + o.gap;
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
  uint32_t layer = 1;
  for (size_t i = 0; i < overlays_.size(); i++) {
    if (hidden[i]) continue;
    const Overlay& o = overlays_[i];
    const Rect& r = rects[i];
    if (o.modal) {
      newHits_.push_back(HitEntry{o.id, window, layer, false, false, false, false, true});
    } else if (!o.bottom && !o.passive) {
      newHits_.push_back(HitEntry{o.id, r, layer, false, false, false, false, true});
    }
    Record(o.content, window, layer, -1, o.modal);
    if (!o.passive) newPopups_.push_back(PopupRecord{o.id, r, anchors[i], o.modal, layer});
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

void Frame::SettleFocus() {
  std::vector<PopupRecord> old = std::move(st_.popups_);
  st_.popups_.swap(newPopups_);
  newPopups_.clear();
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
  for (const PopupRecord& p : old) {
    if (isOpen(st_.popups_, p.Id)) continue;
    auto before = st_.focusBefore_.find(p.Id);
    if (before == st_.focusBefore_.end()) continue;
    if (!layerOf(st_.focused_) && layerOf(before->second)) st_.focused_ = before->second;
    st_.focusBefore_.erase(before);
  }
  st_.modalLayer_ = 0;
  for (const PopupRecord& p : st_.popups_) {
    if (p.Modal) st_.modalLayer_ = std::max(st_.modalLayer_, p.Layer);
    if (isOpen(old, p.Id)) continue;
    st_.focusBefore_[p.Id] = focusAtStart_;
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

void Frame::EditFields() {
  uint64_t editing = 0;
  for (Node& n : nodes_) {
    if (!n.input || n.kind != Kind::TextInput) continue;
    InputState& s = *n.input;
    // The wheel scrolls a multi-line field whether it edits or not.
    if (s.MinLines > 0 && wheelTarget_ == n.id && wheel_.Y != 0) {
      float lh = n.resolvedFont.Size * AscentDescentPerEm(n.resolvedFont.Family);
      float most = std::max(0.0f, n.contentHeight - n.rect.H);
      s.ScrollY = std::clamp(s.ScrollY - wheel_.Y * lh * 3, 0.0f, most);
      redrawNow_ = true;
    }
    if (EditField(n)) editing = n.id;
  }
  st_.editing_ = editing;
}

bool Frame::EditField(Node& n) {
  InputState& s = *n.input;
  bool mine = s.WantActive;
  for (size_t i = 0; i < events_.size() && !mine; i++) mine = focusAt_[i] == n.id;
  if (!mine) {
    s.Active = s.WasActive = s.Dragging = false;
    return false;
  }
  bool multi = s.MinLines > 0;
  if (!s.Text) s.Text = std::make_shared<FieldText>();
  FieldText& t = *s.Text;
  t.Update(s.Buffer, n.resolvedFont, s.Password, multi);
  FieldBox box = FieldGeometry(n.rect, n.pad, multi, t.LineHeight());
  bool arriving = s.WantActive && !s.WasActive;
  if (s.Reload) {
    s.Reload = false;
    s.Undo.clear();
    s.Redo.clear();
  }
  bool moved = false;
  if (arriving) {
    // A field taken up by Tab or from the program starts with its caret
    // at the end (or everything selected); a click places it.
    s.Undo.clear();
    s.Redo.clear();
    s.Merge = false;
    s.Caret = s.Buffer.size();
    s.Anchor = s.SelectAllOnFocus ? 0 : s.Caret;
    moved = true;
  }
  if (s.PendingSelection && s.WantActive) {
    s.Anchor = FieldCharsToBytes(s.Buffer, s.SelStart);
    s.Caret = FieldCharsToBytes(s.Buffer, s.SelEnd);
    s.PendingSelection = false;
    moved = true;
  }
  s.Caret = std::min(s.Caret, s.Buffer.size());
  s.Anchor = std::min(s.Anchor, s.Buffer.size());
  FieldClipboard board{st_.SetClipboard ? st_.SetClipboard : [](std::string_view v) { (void)SetClipboardText(v); },
                       st_.GetClipboard ? st_.GetClipboard : [] { return ClipboardText(); }};
  FieldEditor ed(s, t, multi, board);
  float lh = std::max(1.0f, t.LineHeight());
  int pageLines = std::max(1, int(box.View.H / lh) - 1);
  // The place in the text under a point.
  auto offsetAt = [&](Vec2 p) {
    t.Update(s.Buffer, n.resolvedFont, s.Password, multi);
    size_t line = 0;
    if (multi) line = size_t(std::clamp((p.Y - box.Y + s.ScrollY) / lh, 0.0f, float(t.LineCount() - 1)));
    return t.OffsetAt(line, p.X - box.X + s.ScrollX);
  };
  bool edited = false, submitted = false;
  size_t k = 0;  // the next key still in keys_ (not taken by a shortcut)
  for (size_t i = 0; i < events_.size(); i++) {
    const Event& e = events_[i];
    bool focusedHere = focusAt_[i] == n.id;
    FieldOutcome o;
    switch (e.Type) {
      case EventType::Text:
        if (focusedHere) o = ed.Type(e.Text);
        break;
      case EventType::KeyDown: {
        bool live = fieldOnly_[i] != 0;
        while (k < keys_.size() && keys_[k].Seq < e.Seq) k++;
        if (!live && k < keys_.size() && keys_[k].Seq == e.Seq) live = true;
        if (live && focusedHere) o = ed.Key(e.Key, e.Mods, pageLines);
        break;
      }
      case EventType::PointerDown:
        if (e.Button == 0 && focusedHere && TopHit(Vec2{e.X, e.Y}, Want::Focus) == n.id) {
          size_t at = offsetAt(Vec2{e.X, e.Y});
          Vec2 d{e.X - s.LastClickAt.X, e.Y - s.LastClickAt.Y};
          bool again = now_ - s.LastClick <= std::chrono::milliseconds(400) && d.X * d.X + d.Y * d.Y <= 16;
          s.Clicks = again ? s.Clicks % 3 + 1 : 1;
          s.LastClick = now_;
          s.LastClickAt = {e.X, e.Y};
          if (Has(e.Mods, Mods::Shift) && !arriving) {
            ed.MoveTo(at, true);
            s.Clicks = 1;
          } else if (s.Clicks == 2 && !s.Password) {
            auto [from, to] = FieldWordAt(s.Buffer, at);
            s.DragFrom = from;
            s.DragTo = to;
            s.Anchor = from;
            s.Caret = to;
          } else if (s.Clicks == 3 || (s.Clicks == 2 && s.Password)) {
            s.Anchor = 0;
            s.Caret = s.Buffer.size();
          } else {
            ed.MoveTo(at, false);
          }
          s.Merge = false;
          s.WantX = -1;
          s.Dragging = true;
          o.Moved = true;
        }
        break;
      case EventType::PointerMove:
        if (s.Dragging && s.Clicks != 3) {
          size_t at = offsetAt(Vec2{e.X, e.Y});
          if (s.Clicks == 2) {
            auto [from, to] = FieldWordAt(s.Buffer, at);
            if (at < s.DragFrom) {
              s.Anchor = s.DragTo;
              s.Caret = from;
            } else {
              s.Anchor = s.DragFrom;
              s.Caret = std::max(to, s.DragTo);
            }
          } else {
            s.Caret = at;
          }
          o.Moved = true;
        }
        break;
      case EventType::PointerUp:
        if (e.Button == 0) s.Dragging = false;
        break;
      default:
        break;
    }
    if (o.Edited) {
      edited = true;
      t.Update(s.Buffer, n.resolvedFont, s.Password, multi);
    }
    submitted |= o.Submitted;
    moved |= o.Moved || o.Edited;
  }
  if (!st_.PointerDown) s.Dragging = false;
  s.WasActive = s.WantActive;
  s.Active = s.WantActive;
  if (edited) s.Edited = true;
  if (submitted) {
    s.Submitted = true;
    s.Edited = true;
  }
  if (moved || edited) {
    // The caret kept in view.
    t.Update(s.Buffer, n.resolvedFont, s.Password, multi);
    size_t line = t.LineOf(s.Caret);
    float x = t.X(s.Caret), w = box.View.W;
    if (x - s.ScrollX > w - 2) s.ScrollX = x - w + 2;
    if (x < s.ScrollX) s.ScrollX = std::max(0.0f, x - w / 3);
    float widest = t.LineWidth(line) + 2;
    s.ScrollX = std::clamp(s.ScrollX, 0.0f, std::max(0.0f, std::max(widest, x + 2) - w));
    if (multi) {
      float top = float(line) * lh, viewH = std::max(lh, box.View.H - 8);
      if (top - s.ScrollY > viewH - lh) s.ScrollY = top - viewH + lh;
      if (top < s.ScrollY) s.ScrollY = top;
      s.ScrollY = std::max(0.0f, s.ScrollY);
    } else {
      s.ScrollY = 0;
    }
    redrawNow_ = true;
  }
  if (edited || submitted) redrawNow_ = true;
  return s.WantActive;
}

Rect Frame::RectOf(Element e) const { return e.Valid() ? N(e.index_).rect : Rect{}; }

std::string Frame::ShownText(Element e) const {
  std::string out;
  if (!e.Valid()) return out;
  const Node& n = N(e.index_);
  for (const Span& s : n.cutSpans.empty() ? n.spans : n.cutSpans) out += s.Text;
  return out;
}

}  // namespace bexlune::ui::platform
