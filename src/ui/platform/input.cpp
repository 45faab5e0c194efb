// Input: events into pointer, press, focus and key state, hit testing,
// the element queries over them, scroll input and text field editing.

#include "ui/platform/frame.h"
#include "ui/platform/field.h"
#include "ui/platform/frame_node.h"

#include "ui/platform/window.h"
#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

namespace bexlune::ui::platform {

using frame_internal::Clamp;
using frame_internal::Mix64;

// Walks hits_ from the back, where the topmost areas lie, and returns the first one under p that
// can do what is wanted. An area that cannot is passed through unless it is opaque, which ends the
// search. Zero means that nothing takes it.
uint64_t Frame::TopHit(Vec2 p, Want want) const {
  for (auto it = st_.hits_.rbegin(); it != st_.hits_.rend(); ++it) {
    if (!it->Bounds.Contains(p)) continue;
    if (want == Want::Click && it->Clickable) return it->Id;
    if (want == Want::Focus && it->Focusable) return it->Id;
    if (it->Opaque) return 0;
  }
  return 0;
}

// Replays the frame's events in order against the state the last frame left. Seq is an event's
// index in events_, focusAt_ and fieldOnly_, so the three must keep the same length and order:
// EditField later walks the events again and uses them to find which ones were its own.
void Frame::ApplyEvents(std::span<const Event> events) {
  prevPointer_ = st_.lastPointer_;
  events_.assign(events.begin(), events.end());
  focusAt_.assign(events.size(), 0);
  fieldOnly_.assign(events.size(), 0);
  for (size_t seq = 0; seq < events_.size(); seq++) {
    Event& e = events_[seq];
    e.Seq = uint32_t(seq);
    ApplyEvent(e);
    // Taken after the event, so a press that moves the focus already counts for the field it lands
    // on.
    focusAt_[seq] = st_.focused_;
  }
  HoverAfterEvents();
}

// Applies one event to the state. A later event of the same batch sees what an earlier one
// changed: two Tabs in one frame move the focus by two.
void Frame::ApplyEvent(const Event& e) {
  if (e.Type != EventType::Wheel && e.Type != EventType::Text && e.Type != EventType::Compose &&
      e.Type != EventType::PointerLeave) {
    st_.Held = e.Mods;
  }
  // Pointer moves and the wheel do not count as input here.
  if (e.Type == EventType::PointerDown || e.Type == EventType::KeyDown || e.Type == EventType::Text ||
      e.Type == EventType::Compose)
    st_.lastInput_ = now_;
  switch (e.Type) {
    case EventType::PointerMove:
      st_.Pointer = {e.X, e.Y};
      break;
    case EventType::PointerLeave:
      // A negative position stands for no pointer; DragDelta tests X for it.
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
          // Only a modal that is itself the topmost popup closes. With a popover open above it,
          // the press closes the popover and the modal stays.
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
        // Looked up apart from the click target, so one press can press one element and focus
        // another. A press on nothing focusable gives 0 and so clears the focus.
        st_.focused_ = TopHit(st_.Pointer, Want::Focus);
      }
      break;
    }
    case EventType::PointerUp: {
      st_.Pointer = {e.X, e.Y};
      uint64_t hit = TopHit(st_.Pointer, Want::Click);
      if (e.Button == 0) {
        // A click needs press and release on the same element. The test for 0 keeps a press and a
        // release that both miss everything from counting as a match.
        if (hit != 0 && hit == st_.pressed_) {
          clicked_.insert(hit);
          Vec2 d{e.X - st_.lastClickPos_.X, e.Y - st_.lastClickPos_.Y};
          // The second click must come within 400 ms and 4 pixels: 10 pixels to the side give 100,
          // more than 16, and start a new pair.
          if (hit == st_.lastClickId_ && now_ - st_.lastClickAt_ <= std::chrono::milliseconds(400) &&
              d.X * d.X + d.Y * d.Y <= 16) {
            doubleClicked_.insert(hit);
            // Forgotten, so that a third quick click begins a new pair instead of making a second
            // double click with the one just counted.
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
        // Counts on the release alone; where the button went down is not compared.
        secondary_.insert(hit);
      }
      break;
    }
    case EventType::Wheel:
      // Shift turns a vertical wheel across: down scrolls to the right.
      if (Has(e.Mods, Mods::Shift) && e.X == 0) {
        // Down is negative Y and right is positive X, hence the sign: one notch down, Y = -1, adds
        // 1 to X.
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
        // Kept out of keys_, where shortcuts look, but marked so that EditField still hands the
        // key to the field.
        fieldOnly_[e.Seq] = 1;
        break;
      }
      if (e.Key == Key::Escape && e.Mods == Mods::None && !st_.popups_.empty()) {
        // Only the topmost popup closes, and the key goes no further: with two popups open it
        // takes two presses to close both.
        dismissed_.insert(st_.popups_.back().Id);
        break;
      }
      if (e.Key == Key::Tab && (e.Mods == Mods::None || e.Mods == Mods::Shift) && st_.tabClaimed_ &&
          !st_.escaped_) {
        keys_.push_back(e);  // the focused element indents with it
        break;
      }
      // Remembers an Escape that no popup used. The next Tab then moves the focus even where the
      // focused element claims Tab; another key that gets this far clears it.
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
          // With three entries, Tab goes from none (-1) to 0 and from 2 back to 0; Shift+Tab goes
          // from none or 0 to 2. The arithmetic is signed because of the -1.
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
      // A Compose event carries its caret in X, not a pointer position.
      st_.composeCaret_ = int(e.X);
      break;
  }
}

// Runs once after the whole batch, so hover and wheel targets follow the final pointer position,
// even for a wheel event that came before the last move.
void Frame::HoverAfterEvents() {
  // Everything hoverable under the pointer, down to the first opaque layer.
  std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> since;
  for (auto it = st_.hits_.rbegin(); it != st_.hits_.rend(); ++it) {
    if (!it->Bounds.Contains(st_.Pointer)) continue;
    // The first match from the top wins, separately for each direction: an area that only scrolls
    // across takes wheelTargetX_ and leaves wheelTarget_ to the one around it.
    if (it->Scrollable && wheelTarget_ == 0 && it->ScrollsDown) wheelTarget_ = it->Id;
    if (it->Scrollable && wheelTargetX_ == 0 && it->ScrollsAcross) wheelTargetX_ = it->Id;
    if (it->Hoverable || it->Clickable) {
      hoverSet_.insert(it->Id);
      auto old = st_.hoverSince_.find(it->Id);
      // An element still under the pointer keeps its start time. One the pointer has left is
      // missing from the new map, so its hover delay starts afresh on return.
      since[it->Id] = old == st_.hoverSince_.end() ? now_ : old->second;
    }
    // Tested last, so that an opaque area can still be hovered or scrolled itself.
    if (it->Opaque) break;
  }
  st_.hoverSince_ = std::move(since);
}

namespace {

// Characters (code points) in the first `bytes` bytes of a UTF-8 text.
int charsIn(std::string_view text, size_t bytes) {
  return static_cast<int>(CountCodePoints(text.substr(0, std::min(bytes, text.size()))));
}

}  // namespace

// Finds the stored state of a text field by its element id mixed with the hash of the state's
// type, together with the name "input". Null when there is no such record or it holds no value.
InputState* WindowState::field(uint64_t id) {
  auto it = records_.find({Mix64(id, uint64_t(std::type_index(typeid(InputState)).hash_code())), "input"});
  return it == records_.end() || !it->second.value ? nullptr : static_cast<InputState*>(it->second.value.get());
}

// Replaces the bytes from `from` to `to` of a field's text and asks for the caret behind the new
// text. Returns false, changing nothing, for an unknown or read-only field.
bool WindowState::EditField(uint64_t id, size_t from, size_t to, std::string_view text) {
  InputState* s = field(id);
  if (!s || s->ReadOnly) return false;
  to = std::min(to, s->Buffer.size());
  // With `to` clamped first, from <= to <= size holds, which replace needs, as it throws for a
  // start past the end. Both past the end means an append.
  from = std::min(from, to);
  s->Buffer.replace(from, to - from, text);
  // Makes EditField drop the undo and redo steps, which were made for the old text.
  s->Reload = true;
  s->Edited = true;
  s->PendingSelection = true;
  // The selection waits in characters, not bytes; EditField turns it back into bytes once the
  // field is active.
  s->SelStart = s->SelEnd = charsIn(s->Buffer, from + text.size());
  return true;
}

// Moves the edits for this id out of the queue and leaves the others, so an edit is handed out
// once.
std::vector<WindowState::ValueEdit> WindowState::TakeValueEdits(uint64_t id) {
  std::vector<ValueEdit> out;
  if (valueEdits_.empty()) return out;
  std::erase_if(valueEdits_, [&](ValueEdit& e) {
    if (e.Id != id) return false;
    out.push_back(std::move(e));
    return true;
  });
  return out;
}

// Takes byte offsets and stores characters, as EditField above does, but leaves the text and the
// undo steps alone and so works on read-only fields too.
bool WindowState::SelectInField(uint64_t id, size_t from, size_t to) {
  InputState* s = field(id);
  if (!s) return false;
  s->PendingSelection = true;
  s->SelStart = charsIn(s->Buffer, from);
  s->SelEnd = charsIn(s->Buffer, to);
  return true;
}

// Gives the thumb's rectangle along the right or bottom edge, or nothing when the content fits.
// Its length is the visible share of the view, at least 24: a view of 300 over content of 1,000
// gives 90, which leaves 210 of travel for 700 of scrolling.
std::optional<Rect> ScrollThumb(Rect box, float content, float offset, bool vertical) {
  float view = vertical ? box.H : box.W;
  // The half pixel lets rounding pass as fitting and keeps content - view, the divisor below,
  // above zero.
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
  // Distance from the thumb's start to the pointer, kept so the thumb does not jump when taken.
  float grab = 0;
};
}  // namespace

// Applies wheel and thumb drags to the caller's offsets, clamps them and hangs them on the node.
// It works with the rectangle of an earlier layout, and with the window's size until there is one.
void Frame::ScrollInput(Element e, float contentH, float contentW, float wheelStepY, float& off, float& offX) {
  Node& n = N(e.index_);
  Rect box = e.LastRect();
  float viewH = box.H > 0 ? box.H : size_.Y, viewW = box.W > 0 ? box.W : size_.X;
  if (wheelTarget_ == n.id) off -= wheel_.Y * wheelStepY;
  if (wheelTargetX_ == n.id) offX += wheel_.X * 48;
  // Kept in the element's state, because a drag lasts over several frames.
  ThumbDrag& d = e.State<ThumbDrag>("thumb");
  if (pressAt_ && box.Contains(*pressAt_) && hoverSet_.contains(n.id)) {
    for (int axis = 0; axis < 2; axis++) {
      auto t = axis == 0 ? ScrollThumb(box, contentH, off, true) : ScrollThumb(box, contentW, offX, false);
      if (t && t->Contains(*pressAt_)) {
        d.axis = axis;
        d.grab = axis == 0 ? pressAt_->Y - t->Y : pressAt_->X - t->X;
        // The release then finds a different pressed_ than the row under the pointer, so that row
        // reports no click.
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
      // Thumb travel scaled to content: 88 of 176 pixels over 19,800 of scrolling gives 9,900.
      float v = travel > 0 ? Clamp(at / travel, 0, 1) * (content - view) : 0;
      (down ? off : offX) = v;
    }
  }
  // Clamped after wheel and drag, and also when neither happened, as the content may have become
  // shorter.
  off = Clamp(off, 0, std::max(0.0f, contentH - viewH));
  offX = Clamp(offX, 0, std::max(0.0f, contentW - viewW));
  // The node keeps pointers to the caller's offsets, so these must not move while the node is in
  // use.
  n.scroll = &off;
  n.scrollX = &offX;
  n.contentHeight = contentH;
  n.contentWidth = contentW;
}

// Makes `open` the modal whose keys are being asked for until the guard dies, which puts the
// former one back. Nested guards must therefore end in reverse order.
Frame::KeyGuard Frame::ModalKeys(const bool* open) { return KeyGuard(this, std::exchange(keysFor_, open)); }

Frame::KeyGuard::~KeyGuard() { f_->keysFor_ = before_; }

// Offers the named keys to the hook while the field has the focus and returns how many it took.
// Refused keys stay in keys_ for shortcuts and the field.
int Frame::KeyHook(Element field, std::initializer_list<Key> keys, const std::function<bool(Key, Mods)>& hook) {
  if (!KeysReachHere()) return 0;
  if (!field.Valid() || st_.focused_ == 0 || field.Id() != st_.focused_) return 0;
  // Noted even when no key is waiting: ApplyEvent asks FieldHooks whether a plain key may pass
  // into keys_ while a field edits.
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

// Takes at most one matching press and removes it, so the first asker gets it. The modifiers must
// be equal: Ctrl+Shift+K does not answer to Ctrl+K.
bool Frame::Shortcut(Key key, Mods mods) {
  if (!KeysReachHere()) return false;
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (it->Key == key && it->Mods == mods) {
      consumed_.push_back(*it);
      keys_.erase(it);
      return true;
    }
  }
  return false;
}

bool Element::Clicked() {
  auto& n = frame_->N(index_);
  // Set before the disabled test, so a disabled element is marked clickable too.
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
    // The key is used up by now; noting a click lets a second call in the same frame answer true
    // as well.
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

// The second click of a pair is in clicked_ too, so Clicked() also answers true for it.
bool Element::DoubleClicked() {
  auto& n = frame_->N(index_);
  n.clickable = true;
  return !n.disabled && frame_->doubleClicked_.contains(n.id);
}

// Movement since the last frame, not since the press: callers add it up. In the frame of the press
// it counts from the press point. Zero once the button is up.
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
  // The cast cuts off fractions of a millisecond; the extra one keeps the frame from coming just
  // before the delay is over.
  frame_->RedrawAfter(std::chrono::duration_cast<std::chrono::milliseconds>(due - frame_->now_) +
                      std::chrono::milliseconds(1));
  return false;
}

// Stays true while the button is held, even when the pointer has slid off the element.
bool Element::Pressed() {
  auto& n = frame_->N(index_);
  n.clickable = true;
  return frame_->st_.PointerDown && frame_->st_.pressed_ == n.id;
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

// Runs the text fields over the frame's events and keeps the active one in editing_, by which the
// next ApplyEvents decides whose plain keys to hold back.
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

// Replays the frame's events for one field, from caret placement and typing to drags, and then
// scrolls the caret into view. Returns whether the field is to be active.
bool Frame::EditField(Node& n) {
  InputState& s = *n.input;
  bool mine = s.WantActive;
  // A field that had the focus for only part of the batch still gets its share, such as text typed
  // just before a click elsewhere.
  for (size_t i = 0; i < events_.size() && !mine; i++) mine = focusAt_[i] == n.id;
  if (!mine) {
    s.Active = s.WasActive = s.Dragging = false;
    return false;
  }
  bool multi = s.MinLines > 0;
  if (!s.Text) s.Text = std::make_shared<FieldText>();
  FieldText& t = *s.Text;
  float wrap = multi ? FieldWrapWidth(n.rect.W, n.pad) : -1;
  t.Update(s.Buffer, n.resolvedFont, s.Password, multi, wrap);
  FieldBox box = FieldGeometry(n.rect, n.pad, multi, t.LineHeight());
  bool arriving = s.WantActive && !s.WasActive;
  if (s.Reload) {
    s.Reload = false;
    s.Undo.clear();
    s.Redo.clear();
  }
  if (!multi) s.ScrollX = FieldScrollHeld(t, box, s.ScrollX);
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
  // Comes after the arrival step, so a requested selection wins over the caret at the end.
  if (s.PendingSelection && s.WantActive) {
    s.Anchor = FieldCharsToBytes(s.Buffer, s.SelStart);
    s.Caret = FieldCharsToBytes(s.Buffer, s.SelEnd);
    s.PendingSelection = false;
    moved = true;
  }
  // The text may have become shorter since the last frame.
  s.Caret = std::min(s.Caret, s.Buffer.size());
  s.Anchor = std::min(s.Anchor, s.Buffer.size());
  FieldClipboard board{[this](std::string_view v) {
                         Status st = SetClipboardText(v);
                         if (!st) ReportCopyFailure(st.error());
                         return st;
                       },
                       st_.GetClipboard ? st_.GetClipboard : [] { return ClipboardText(); }};
  FieldEditor ed(s, t, multi, board);
  float lh = std::max(1.0f, t.LineHeight());
  int pageLines = std::max(1, int(box.View.H / lh) - 1);
  // The place in the text under a point.
  bool atEnd = false;  // the place found is the end of a wrapped line
  // Also sets atEnd, so read that before the next call. The text is laid out again first, since an
  // earlier event of the batch may have changed it.
  auto offsetAt = [&](Vec2 p) {
    t.Update(s.Buffer, n.resolvedFont, s.Password, multi, wrap);
    size_t line = 0;
    if (multi) line = size_t(std::clamp((p.Y - box.Y + s.ScrollY) / lh, 0.0f, float(t.LineCount() - 1)));
    size_t at = t.OffsetAt(line, p.X - box.X + s.ScrollX - t.LineLeft(line, FieldAlignWidth(t, box)));
    // At a soft wrap one offset is both the end of this line and the start of the next; atEnd
    // tells which was meant.
    atEnd = t.Soft(line) && at == t.LineEnd(line);
    return at;
  };
  // The scroll thumb of a multi-line field, dragged.
  auto thumb = [&] { return multi ? ScrollThumb(n.rect, n.contentHeight, s.ScrollY, true) : std::nullopt; };
  auto dragThumb = [&](float y) {
    auto th = thumb();
    if (!th) return;
    float travel = n.rect.H - th->H, most = std::max(0.0f, n.contentHeight - n.rect.H);
    s.ScrollY = travel > 0 ? std::clamp((y - s.ThumbGrab - n.rect.Y) / travel, 0.0f, 1.0f) * most : 0;
    redrawNow_ = true;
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
        // A key reaches the field if it was held back for it or still waits in keys_. One taken by
        // a shortcut or hook is in neither.
        bool live = fieldOnly_[i] != 0;
        while (k < keys_.size() && keys_[k].Seq < e.Seq) k++;
        if (!live && k < keys_.size() && keys_[k].Seq == e.Seq) live = true;
        if (live && focusedHere) o = ed.Key(e.Key, e.Mods, pageLines);
        break;
      }
      case EventType::PointerDown:
        if (auto th = thumb(); e.Button == 0 && th && th->Contains(Vec2{e.X, e.Y}) &&
                               TopHit(Vec2{e.X, e.Y}, Want::Focus) == n.id) {
          s.ThumbGrab = e.Y - th->Y;
          break;
        }
        if (e.Button == 0 && focusedHere && TopHit(Vec2{e.X, e.Y}, Want::Focus) == n.id) {
          size_t at = offsetAt(Vec2{e.X, e.Y});
          Vec2 d{e.X - s.LastClickAt.X, e.Y - s.LastClickAt.Y};
          bool again = now_ - s.LastClick <= std::chrono::milliseconds(400) && d.X * d.X + d.Y * d.Y <= 16;
          // Quick clicks count 1, 2, 3 and then 1 again: caret, word, whole text.
          s.Clicks = again ? s.Clicks % 3 + 1 : 1;
          s.LastClick = now_;
          s.LastClickAt = {e.X, e.Y};
          if (Has(e.Mods, Mods::Shift) && !arriving) {
            ed.MoveTo(at, true);
            // Counted as a single click, so a drag from here goes on character by character.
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
            s.CaretEnd = atEnd;
          }
          s.Merge = false;
          s.WantX = -1;
          s.Dragging = true;
          o.Moved = true;
        }
        break;
      case EventType::PointerMove:
        if (s.ThumbGrab >= 0) {
          dragThumb(e.Y);
          break;
        }
        if (s.Dragging && s.Clicks != 3) {
          size_t at = offsetAt(Vec2{e.X, e.Y});
          if (s.Clicks == 2) {
            auto [from, to] = FieldWordAt(s.Buffer, at);
            if (at < s.DragFrom) {
              // Dragging back past the first word turns the selection round: its anchor moves to
              // that word's end, so the word stays selected.
              s.Anchor = s.DragTo;
              s.Caret = from;
            } else {
              s.Anchor = s.DragFrom;
              s.Caret = std::max(to, s.DragTo);
            }
          } else {
            s.Caret = at;
            s.CaretEnd = atEnd;
          }
          o.Moved = true;
        }
        break;
      case EventType::PointerUp:
        if (e.Button == 0) {
          s.Dragging = false;
          s.ThumbGrab = -1;
        }
        break;
      default:
        break;
    }
    if (o.Edited) {
      edited = true;
      t.Update(s.Buffer, n.resolvedFont, s.Password, multi, wrap);
    }
    submitted |= o.Submitted;
    moved |= o.Moved || o.Edited;
  }
  if (!st_.PointerDown) {
    s.Dragging = false;
    s.ThumbGrab = -1;
  }
  s.WasActive = s.WantActive;
  s.Active = s.WantActive;
  if (edited) s.Edited = true;
  if (submitted) {
    s.Submitted = true;
    s.Edited = true;
  }
  if (moved || edited) {
    // The caret kept in view.
    t.Update(s.Buffer, n.resolvedFont, s.Password, multi, wrap);
    size_t line = t.CaretLine(s.Caret, s.CaretEnd);
    s.ScrollX = FieldScrollX(s.ScrollX, t.X(s.Caret, line), t.LineLeft(line, FieldAlignWidth(t, box)),
                             t.LineWidth(line), box.View.W);
    if (t.WrapWidth() > 0) s.ScrollX = 0;  // wrapped lines fit: only blanks hang past the edge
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

}  // namespace bexlune::ui::platform
