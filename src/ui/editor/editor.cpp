// The editor's view: layout, pointer, keys routed to the editing logic,
// colouring, painting, the completion list and the input method.

#include "ui/editor/editor.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/editor/detail.h"
#include "ui/platform/paint.h"
#include "ui/platform/textline.h"

namespace bexlune::ui::editor {

using platform::Event;
using platform::EventType;
using platform::Has;
using platform::Key;
using platform::Mods;
using platform::Rect;
using platform::Vec2;
using detail::Buf;
using detail::CloseMenu;
using detail::Indent;
using detail::Touch;

namespace {

constexpr float kPadTop = 4;
constexpr float kTextPad = 8;       // between the gutter and the text
constexpr size_t kLongLine = 4000;  // longer lines are laid out by bytes
// Code reads from the left: right-to-left words in it read from the right
// inside a left-to-right line.
constexpr auto kCodeDirection = platform::TextDirection::LeftToRight;
constexpr auto kBlink = std::chrono::milliseconds(530);
constexpr auto kMultiClick = std::chrono::milliseconds(400);

}  // namespace

EditorTheme DefaultTheme(bool dark) {
  EditorTheme t;
  if (dark) {
    t.Background = {30, 31, 34, 255};
    t.Text = {220, 222, 228, 255};
    t.LineNumbers = {110, 114, 122, 255};
    t.ActiveLineNumber = {180, 184, 192, 255};
    t.ActiveLine = {255, 255, 255, 10};
    t.Selection = {38, 79, 120, 255};
    t.SelectionInactive = {58, 61, 66, 255};
    t.Caret = {220, 222, 228, 255};
    t.IndentGuide = {255, 255, 255, 20};
    t.BracketMatch = {255, 255, 255, 36};
  }
  return t;
}

namespace {

// A completion item's mark: a letter for its kind and a colour of the theme.
std::pair<const char*, Color> KindMark(const platform::Theme* th, editorlang::CompletionKind k) {
  Color accent = th ? th->Accent : Color{40, 100, 220, 255};
  Color warn = th ? th->Warning : Color{180, 120, 0, 255};
  Color ok = th ? th->Success : Color{40, 150, 70, 255};
  Color danger = th ? th->Danger : Color{200, 50, 50, 255};
  Color muted = th ? th->MutedText : Color{120, 120, 120, 255};
  using editorlang::CompletionKind;
  switch (k) {
    case CompletionKind::Keyword: return {"K", accent};
    case CompletionKind::Function: return {"f", warn};
    case CompletionKind::Field: return {"c", ok};
    case CompletionKind::Table: return {"T", accent};
    case CompletionKind::Module: return {"S", muted};
    case CompletionKind::Variable: return {"a", danger};
    case CompletionKind::Text: break;
  }
  return {"\u00b7", muted};
}

}  // namespace

void DefaultCompletions(platform::Frame& f, platform::Element& container, CompletionMenu& menu) {
  const platform::Theme* th = f.CurrentTheme();
  Color text = th ? th->Text : Color{20, 20, 20, 255};
  Color muted = th ? th->MutedText : Color{120, 120, 120, 255};
  Color chosen = th ? th->Selection : Color{200, 220, 255, 255};
  Color line = th ? th->Border : Color{200, 200, 200, 255};
  container.Padding(4).Width(360).Clip();
  // Eight rows at a time, moving to keep the chosen one in view.
  int n = int(menu.Items.size());
  int first = std::clamp(menu.Chosen - 7, 0, std::max(0, n - 8));
  platform::FontStyle mono{"JetBrains Mono", 12, 400, false, "liga=0,calt=0"};
  for (int i = first; i < n && i < first + 8; i++) {
    const auto& it = menu.Items[size_t(i)];
    auto _ = f.Scope(uint64_t(i));
    auto row = f.Row().Height(24).Padding(0, 6).Gap(8).Radius(4).SetRole(platform::Role::ListItem).Label(it.Label);
    if (i == menu.Chosen) row.Background(chosen).Selected();
    if (row.Clicked()) menu.Clicked = i;
    auto [letter, colour] = KindMark(th, it.Kind);
    row.Add(f.Row()
                .Size(16, 16)
                .Radius(3)
                .Background(platform::WithAlpha(colour, 0.16f))
                .JustifyContent(platform::Justify::Center)
                .Shrink(0)
                .Add(f.Text(letter, mono).FontSize(10.5f).FontWeight(600).TextColor(colour)));
    row.Add(f.Text(it.Label, mono).TextColor(text).Shrink(0));
    row.Add(f.Spacer());
    if (!it.Detail.empty()) row.Add(f.Text(it.Detail).FontSize(11.5f).TextColor(muted).Ellipsis().Shrink(1).MinWidth(0));
    container.Add(row);
  }
  if (n > 8) {
    container.Add(f.Text(std::to_string(menu.Chosen + 1) + " of " + std::to_string(n))
                      .FontSize(11)
                      .TextColor(muted)
                      .Padding(2, 6, 0, 2));
  }
  // The chosen item's longer text.
  if (menu.Chosen >= 0 && menu.Chosen < n && !menu.Items[size_t(menu.Chosen)].Documentation.empty()) {
    container.Add(f.Column().Padding(0, 4, 0, 0).Add(f.Row().Height(1).Background(platform::WithAlpha(line, 0.6f))));
    container.Add(f.Text(menu.Items[size_t(menu.Chosen)].Documentation)
                      .FontSize(11.5f)
                      .TextColor(muted)
                      .Wrap()
                      .Padding(6, 6, 6, 4));
  }
}

namespace {

struct Geometry {
  float lh = 20;        // line height in pixels
  float adv = 8;        // one character's width
  float gutter = 0;     // gutter width
  float textX = 0;      // where text starts, relative to the box
  platform::FontStyle font;
};

Geometry Measure(EditorState& st) {
  Geometry g;
  g.font = st.Font;
  g.lh = std::round(st.Font.Size * (st.LineHeight > 0 ? st.LineHeight : 1.5f));
  g.font.LineHeight = g.lh;
  g.adv = platform::MeasureWidth(g.font, "0");
  if (g.adv <= 0) g.adv = st.Font.Size * 0.6f;
  st.Advance = g.adv;
  if (st.LineNumbers) {
    size_t lines = st.Buffer ? st.Buffer->LineCount() : 1;
    int digits = 2;
    for (size_t n = lines; n >= 100; n /= 10) digits++;
    g.gutter = std::ceil(12 + float(digits) * g.adv + 12);
  } else if (!st.Marks.empty()) {
    g.gutter = 14;
  }
  g.textX = g.gutter + kTextPad;
  return g;
}

// A line as it is shaped: a tab and a NUL each take one blank cell (a NUL
// gets its visible mark drawn over it), so byte offsets stay those of the
// buffer. The embeddings, overrides and isolates (U+202A…U+202E,
// U+2066…U+2069) stay invisible but reorder nothing: code reads in the
// order it is stored, whatever a pasted control would make it read (each
// is set as the word joiner, of the same length).
void blanked(std::string& s) {
  for (size_t i = 0; i < s.size(); i++) {
    char& c = s[i];
    if (c == '\t' || c == '\0') {
      c = ' ';
    } else if (c == '\xE2' && i + 2 < s.size()) {
      auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
        s[i + 1] = '\x81';
        s[i + 2] = '\xA0';
      }
    }
  }
}

std::string Display(std::string_view line) {
  std::string s(line);
  blanked(s);
  return s;
}

// X of byte `col` of a line, from the line's start.
float XOf(const Geometry& g, std::string_view line, size_t col) {
  if (line.size() > kLongLine) return float(col) * g.adv;
  if (platform::HasRightToLeft(line)) return platform::LineLayout(g.font, Display(line), kCodeDirection).Caret(col).X;
  if (col == 0) return 0;
  auto run = platform::Shape(g.font, Display(line));
  for (const auto& gl : run->Glyphs) {
    if (gl.Cluster >= col) return gl.X;
  }
  return run->Width;
}

// X of every byte offset of a line (the start of the cluster at or after
// it), for painting a line without searching its glyphs per token.
void LineXs(const Geometry& g, std::string_view line, std::vector<float>& xs) {
  xs.assign(line.size() + 1, -1);
  if (line.size() > kLongLine) {
    for (size_t i = 0; i <= line.size(); i++) xs[i] = float(i) * g.adv;
    return;
  }
  auto run = platform::Shape(g.font, Display(line));
  for (const auto& gl : run->Glyphs) {
    if (gl.Cluster < xs.size() && xs[gl.Cluster] < 0) xs[gl.Cluster] = gl.X;
  }
  xs[line.size()] = run->Width;
  for (size_t i = line.size(); i-- > 0;) {
    if (xs[i] < 0) xs[i] = xs[i + 1];
  }
}

// The byte nearest to x in a line.
size_t ColAt(const Geometry& g, std::string_view line, float x) {
  if (x <= 0) return 0;
  if (line.size() > kLongLine) {
    size_t b = size_t(std::lround(x / g.adv));
    if (b >= line.size()) return line.size();
    while (b > 0 && (static_cast<unsigned char>(line[b]) & 0xc0) == 0x80) b--;
    return b;
  }
  if (platform::HasRightToLeft(line)) return platform::LineLayout(g.font, Display(line), kCodeDirection).OffsetAt(x);
  auto run = platform::Shape(g.font, Display(line));
  const auto& gs = run->Glyphs;
  for (size_t i = 0; i < gs.size(); i++) {
    float mid = gs[i].X + gs[i].Advance / 2;
    if (x < mid) return gs[i].Cluster;
  }
  return line.size();
}

Pos PosAtPoint(EditorState& st, const Geometry& g, Rect box, Vec2 p) {
  TextBuffer& b = Buf(st);
  float y = p.Y - box.Y - kPadTop + st.ScrollY;
  long line = long(std::floor(y / g.lh));
  if (line < 0) return {0, 0};
  if (line >= long(b.LineCount())) return b.End();
  const std::string& text = b.Line(size_t(line));
  return {size_t(line), ColAt(g, text, p.X - box.X - g.textX + st.ScrollX)};
}

size_t LongestLine(const TextBuffer& b) {
  size_t n = 0;
  for (size_t i = 0; i < b.LineCount(); i++) n = std::max(n, b.Line(i).size());
  return n;
}

void Reveal(EditorState& st, const Geometry& g, Rect box) {
  if (box.H <= 0) return;
  TextBuffer& b = Buf(st);
  Pos c = st.Sel.Caret;
  float top = float(c.Line) * g.lh, bottom = top + g.lh;
  float viewH = box.H - kPadTop;
  if (!st.FitHeight) {
    if (top < st.ScrollY) st.ScrollY = top;
    if (bottom > st.ScrollY + viewH) st.ScrollY = bottom - viewH;
  }
  float x = XOf(g, b.Line(c.Line), c.Col);
  float viewW = box.W - g.textX - 8;
  if (viewW > 0) {
    if (x < st.ScrollX) st.ScrollX = std::max(0.0f, x - viewW / 3);
    if (x > st.ScrollX + viewW) st.ScrollX = x - viewW + viewW / 3;
  }
}

// The scrolled content's height and width, and the text area.
struct Extent {
  float h = 0, w = 0;
  Rect text;
};

Extent ExtentOf(const EditorState& st, const Geometry& g, Rect box) {
  Extent e;
  size_t lines = st.Buffer ? st.Buffer->LineCount() : 1;
  float viewH = std::max(0.0f, box.H - kPadTop);
  e.h = float(lines) * g.lh + (st.ScrollPastEnd ? std::max(0.0f, viewH - g.lh) : kPadTop) + kPadTop;
  e.w = float(st.Longest) * g.adv + g.adv * 2;
  e.text = Rect{box.X + g.textX, box.Y, std::max(0.0f, box.W - g.textX), box.H};
  return e;
}

// The class of the token covering byte `col` of a line.
uint8_t ClassAt(TextBuffer& b, size_t line, size_t col) {
  size_t start = 0;
  for (const auto& t : b.Tokens(line)) {
    if (col >= start && col < t.End) return t.Kind;
    start = t.End;
  }
  return editorlang::ClassPlain;
}

bool Quiet(uint8_t cls) {
  return cls == editorlang::ClassString || cls == editorlang::ClassComment || cls == editorlang::ClassFunction;
}

// The bracket next to the caret and its partner, skipping brackets in
// strings, comments and quoted names; none past a bounded search.
std::optional<std::pair<Pos, Pos>> MatchBracket(TextBuffer& b, Pos caret) {
  std::vector<std::pair<char, char>> pairs = {{'(', ')'}, {'[', ']'}, {'{', '}'}};
  if (b.Language() && !b.Language()->Brackets.empty()) pairs = b.Language()->Brackets;
  const std::string& line = b.Line(caret.Line);
  for (size_t col : {caret.Col > 0 ? caret.Col - 1 : std::string::npos, caret.Col}) {
    if (col >= line.size()) continue;
    char c = line[col];
    for (auto [open, close] : pairs) {
      if (c != open && c != close) continue;
      if (Quiet(ClassAt(b, caret.Line, col))) continue;
      bool forward = c == open;
      int depth = 0;
      size_t budget = 200000;
      size_t l = caret.Line;
      long i = long(col);
      for (;;) {
        const std::string& text = b.Line(l);
        for (; i >= 0 && i < long(text.size()); i += forward ? 1 : -1) {
          if (budget-- == 0) return std::nullopt;
          char d = text[size_t(i)];
          if (d != open && d != close) continue;
          if (Quiet(ClassAt(b, l, size_t(i)))) continue;
          depth += d == c ? 1 : -1;
          if (depth == 0) return std::pair{Pos{caret.Line, col}, Pos{l, size_t(i)}};
        }
        if (forward ? l + 1 >= b.LineCount() : l == 0) return std::nullopt;
        l = forward ? l + 1 : l - 1;
        i = forward ? 0 : long(b.Line(l).size()) - 1;
      }
    }
  }
  return std::nullopt;
}

Color MarkColour(const EditorTheme& t, MarkKind k) {
  switch (k) {
    case MarkKind::Error: return t.Error;
    case MarkKind::Warning: return t.Warning;
    case MarkKind::Info: return t.Info;
    case MarkKind::Added: return t.Added;
    case MarkKind::Deleted: return t.Deleted;
    case MarkKind::Modified: return t.Modified;
  }
  return t.Error;
}

// The buffer's text for the accessibility record. It holds the buffer
// weakly: a record read after the editor's buffer went reads an empty
// text, never a freed one. Read on the UI thread, where the buffer
// changes; Shared() is the copy for the bus's own thread.
class BufferText final : public platform::AccessText {
 public:
  explicit BufferText(const std::shared_ptr<TextBuffer>& b) : buf_(b) {}
  uint64_t Version() const override {
    auto b = buf_.lock();
    return b ? b->Version() : 0;
  }
  size_t Size() const override {
    auto b = buf_.lock();
    return b ? b->Bytes() : 0;
  }
  void Read(size_t from, size_t to, std::string& out) const override {
    if (auto b = buf_.lock()) b->ReadInto(from, to, out);
  }
  std::shared_ptr<const std::string> Shared() const override {
    auto b = buf_.lock();
    if (!b) return std::make_shared<const std::string>();
    if (!copy_ || copyVersion_ != b->Version()) {
      copy_ = std::make_shared<const std::string>(b->Text());
      copyVersion_ = b->Version();
    }
    return copy_;
  }

 private:
  std::weak_ptr<const TextBuffer> buf_;
  mutable std::shared_ptr<const std::string> copy_;
  mutable uint64_t copyVersion_ = 0;
};

}  // namespace

std::optional<std::pair<Pos, Pos>> MatchingBrackets(TextBuffer& b, Pos caret) { return MatchBracket(b, caret); }

EditorResult CodeEditor(platform::Frame& f, EditorState& st) {
  TextBuffer& b = Buf(st);
  uint64_t startVersion = b.Version();
  Geometry g = Measure(st);
  auto el = f.Column().Clip().Focusable().SetRole(platform::Role::TextField).PointerCursor(platform::Cursor::Text);
  el.Label(st.AccessibleLabel.empty() ? std::string_view("Code editor") : std::string_view(st.AccessibleLabel));
  if (!st.ReadOnly) el.ClaimTab();
  if (std::exchange(st.TakeFocus, false)) el.Focus();
  if (st.FitHeight) el.Height(float(b.LineCount()) * g.lh + kPadTop * 2);
  EditorResult res{el};
  // Edits asked by assistive tools, in bytes of the whole text.
  if (!st.ReadOnly) el.EditableValue();
  for (const auto& e : f.TakeValueEdits(el.Id())) {
    if (st.ReadOnly || e.To > b.Bytes() || e.From > e.To) continue;
    Pos end = b.Replace(b.At(e.From), b.At(e.To), e.Text, EditKind::Other, st.Sel);
    st.Sel = {end, end};
    b.BreakUndoGroup();
    f.Redraw();
  }
  Rect box = el.LastRect();
  // The completion list's element, keyed so that its place in the last
  // frame is known before this frame's presses are read.
  auto list = f.Column().Key("completions").Label("Completions").SetRole(platform::Role::List);
  st.MenuBox = list.LastRect();
  st.LastBox = box;
  bool hovered = el.Hovered();
  el.Pressed();  // takes clicks
  int pageLines = std::max(1, int((box.H - kPadTop) / g.lh) - 1);

  // Pointer.
  for (const Event& e : f.Events()) {
    Vec2 p{e.X, e.Y};
    // A press on the completion list keeps the keyboard here.
    if (e.Type == EventType::PointerDown && st.Menu.Open && st.MenuBox.Contains(p)) el.Focus();
    if (e.Type == EventType::PointerDown && el.TopAt(p) && box.W > 0) {
      el.Focus();
      Extent ext = ExtentOf(st, g, box);
      // A thumb under the pointer: {axis, where on the thumb it was taken}.
      std::pair<int, float> thumb{-1, 0};
      if (e.Button == 0) {
        if (auto t = platform::ScrollThumb(box, ext.h, st.ScrollY, true); t && !st.FitHeight && t->Contains(p)) {
          thumb = {0, p.Y - t->Y};
        } else if (auto u = platform::ScrollThumb(ext.text, ext.w, st.ScrollX, false); u && u->Contains(p)) {
          thumb = {1, p.X - u->X};
        }
      }
      if (thumb.first >= 0) {
        st.ThumbAxis = thumb.first;
        st.ThumbGrab = thumb.second;
      } else if (e.Button == 0) {
        auto now = f.Now();
        bool near = std::fabs(p.X - st.LastClickAt.X) <= 4 && std::fabs(p.Y - st.LastClickAt.Y) <= 4;
        st.Clicks = near && now - st.LastClick <= kMultiClick ? st.Clicks % 3 + 1 : 1;
        st.LastClick = now;
        st.LastClickAt = p;
        Pos at = PosAtPoint(st, g, box, p);
        const std::string& line = b.Line(at.Line);
        if (st.Clicks == 1 && Has(e.Mods, Mods::Shift)) {
          st.Sel.Caret = at;
        } else if (st.Clicks == 1) {
          st.Sel = {at, at};
        } else if (st.Clicks == 2) {
          auto [a, z] = WordAt(line, at.Col);
          st.Sel = {{at.Line, a}, {at.Line, z}};
        } else {
          Pos next = at.Line + 1 < b.LineCount() ? Pos{at.Line + 1, 0} : Pos{at.Line, line.size()};
          st.Sel = {{at.Line, 0}, next};
        }
        st.DragOrigin = st.Sel;
        st.Dragging = true;
        st.WantX = -1;
        b.BreakUndoGroup();
        CloseMenu(st);
        Touch(st);
      } else if (e.Button == 2) {
        // The middle button pastes the primary selection where it was pressed.
        Pos at = PosAtPoint(st, g, box, p);
        st.Sel = {at, at};
        if (!st.ReadOnly && st.Board.GetPrimary) InsertText(st, st.Board.GetPrimary());
      }
    } else if ((e.Type == EventType::PointerMove || e.Type == EventType::PointerUp) && st.ThumbAxis >= 0) {
      Extent ext = ExtentOf(st, g, box);
      bool down = st.ThumbAxis == 0;
      Rect bar = down ? box : ext.text;
      if (auto t = platform::ScrollThumb(bar, down ? ext.h : ext.w, down ? st.ScrollY : st.ScrollX, down)) {
        float view = down ? bar.H : bar.W, len = down ? t->H : t->W, travel = view - len;
        float at = (down ? p.Y - bar.Y : p.X - bar.X) - st.ThumbGrab;
        float v = travel > 0 ? std::clamp(at / travel, 0.0f, 1.0f) * ((down ? ext.h : ext.w) - view) : 0;
        (down ? st.ScrollY : st.ScrollX) = v;
      }
      if (e.Type == EventType::PointerUp && e.Button == 0) st.ThumbAxis = -1;
    } else if ((e.Type == EventType::PointerMove || e.Type == EventType::PointerUp) && st.Dragging) {
      Pos at = PosAtPoint(st, g, box, p);
      if (st.Clicks == 2) {
        auto [a, z] = WordAt(b.Line(at.Line), at.Col);
        if (Pos{at.Line, a} < st.DragOrigin.Start()) {
          st.Sel = {st.DragOrigin.End(), {at.Line, a}};
        } else {
          st.Sel = {st.DragOrigin.Start(), std::max(st.DragOrigin.End(), Pos{at.Line, z})};
        }
      } else if (st.Clicks == 3) {
        Pos next = at.Line + 1 < b.LineCount() ? Pos{at.Line + 1, 0} : b.End();
        if (at.Line < st.DragOrigin.Start().Line) {
          st.Sel = {st.DragOrigin.End(), {at.Line, 0}};
        } else {
          st.Sel = {st.DragOrigin.Start(), std::max(st.DragOrigin.End(), next)};
        }
      } else {
        st.Sel.Caret = at;
      }
      if (e.Type == EventType::PointerUp && e.Button == 0) {
        st.Dragging = false;
        if (!st.Sel.Empty() && st.Board.SetPrimary) st.Board.SetPrimary(b.TextIn(st.Sel.Start(), st.Sel.End()));
      }
    }
  }
  // A drag past the top or bottom edge scrolls on its own.
  if (st.Dragging && box.H > 0 && !st.FitHeight) {
    Vec2 in = el.PointerIn();
    float over = in.Y < 0 ? in.Y : in.Y > box.H ? in.Y - box.H : 0;
    float across = in.X < g.textX ? in.X - g.textX : in.X > box.W ? in.X - box.W : 0;
    if (over != 0 || across != 0) {
      st.ScrollY += std::clamp(over, -g.lh * 4, g.lh * 4) / 2;
      st.ScrollX = std::max(0.0f, st.ScrollX + std::clamp(across, -g.adv * 8, g.adv * 8) / 2);
      st.Sel.Caret = PosAtPoint(st, g, box, {box.X + in.X, std::clamp(box.Y + in.Y, box.Y, box.Bottom() - 1)});
      f.RedrawAfter(std::chrono::milliseconds(16));
    }
  }

  // Keys and typed text, in order.
  bool focused = el.Focused();
  // Whether every key and press of the frame was the editor's own (none
  // left to anything else, no completion list before or after them).
  bool own = focused && !st.Menu.Open && !st.FitHeight;
  if (focused) {
    Selection before = st.Sel;
    for (const Event& e : f.Events()) {
      if (e.Type == EventType::PointerDown || e.Type == EventType::PointerUp) own = false;
      if (e.Type == EventType::KeyDown) {
        if (!HandlesKey(st, e.Key, e.Mods)) {
          // A key that types (its text comes as a Text event) is the
          // editor's too: taken, so that nothing else acts on it.
          const auto k = int32_t(e.Key);
          const bool types = k >= 32 && k < 127 && !Has(e.Mods, Mods::Ctrl) && !Has(e.Mods, Mods::Alt) &&
                             !Has(e.Mods, Mods::Super) && !st.ReadOnly;
          if (!types || !f.Shortcut(e.Key, e.Mods)) own = false;
          continue;
        }
        if (!f.Shortcut(e.Key, e.Mods)) {
          own = false;
          continue;  // taken by the frame (Tab moving focus, a popover's Escape)
        }
        HandleKey(st, e.Key, e.Mods, pageLines);
        st.CaretSince = {};  // every key of the editor's shows the caret and blinks it again
        if (st.CopyFailed) f.ReportCopyFailure(*std::exchange(st.CopyFailed, std::nullopt));
      } else if (e.Type == EventType::Text && !st.ReadOnly) {
        TypeText(st, e.Text);
      }
    }
    // A selection made with keys is the primary selection too (X11).
    if (st.Sel != before && !st.Sel.Empty() && st.Board.SetPrimary) {
      Pos a = st.Sel.Start(), z = st.Sel.End();
      if (z.Line - a.Line < 20000) st.Board.SetPrimary(b.TextIn(a, z));
    }
  } else if (st.Menu.Open) {
    CloseMenu(st);
  }
  st.Composition = focused ? f.Composition() : std::string();
  st.CompositionCaret = focused ? f.CompositionCaret() : -1;

  // The completion list below the caret; assistive tools hear how many
  // suggestions it opened with.
  if (st.Menu.Open && focused && !st.MenuShown) {
    size_t n = st.Menu.Items.size();
    f.Announce(std::to_string(n) + (n == 1 ? " suggestion" : " suggestions"));
  }
  st.MenuShown = st.Menu.Open && focused;
  if (st.Menu.Open && focused && box.W > 0) {
    Pos c = st.Sel.Caret;
    float x = box.X + g.textX + XOf(g, b.Line(c.Line), b.Offset(c) >= st.Menu.From ? b.At(st.Menu.From).Col : c.Col) -
              st.ScrollX - 8;
    float y = box.Y + kPadTop + float(c.Line + 1) * g.lh - st.ScrollY + 2;
    st.Menu.Clicked = -1;
    if (st.RenderCompletions) {
      st.RenderCompletions(f, list, st.Menu);
    } else {
      DefaultCompletions(f, list, st.Menu);
    }
    bool open = true;
    f.PopoverAt("completion-popover", Vec2{x, y}, &open, list);
    if (st.Menu.Clicked >= 0) {
      st.Menu.Chosen = st.Menu.Clicked;
      AcceptCompletion(st);
      res.Accepted = true;
      res.Changed = true;
      f.Redraw();  // the list was already placed in this frame
    } else if (!open) {
      CloseMenu(st);
    }
  }

  // Wheel.
  if (hovered && !st.FitHeight) {
    Vec2 w = f.Wheel();
    st.ScrollY -= w.Y * g.lh * 3;
    st.ScrollX += w.X * g.adv * 6;
  }
  if (b.Version() != st.LastVersion) {
    st.LastVersion = b.Version();
  }
  if (st.RevealCaret) {
    Reveal(st, g, box);
    st.RevealCaret = false;
  }
  if (st.LongestVersion != b.Version()) {
    st.LongestVersion = b.Version();
    st.Longest = LongestLine(b);
  }
  Extent ext = ExtentOf(st, g, box);
  st.ScrollY = std::clamp(st.ScrollY, 0.0f, std::max(0.0f, ext.h - box.H));
  if (st.FitHeight) st.ScrollY = 0;
  st.ScrollX = std::clamp(st.ScrollX, 0.0f, std::max(0.0f, ext.w - ext.text.W));

  res.Changed = b.Version() != startVersion;
  // The keys took their whole effect here when they were all the editor's,
  // the caret they moved was brought into view above and the gutter keeps
  // its width (the lines' count may have gained a digit).
  res.Settled = own && !st.Menu.Open && !res.Accepted && Measure(st).textX == g.textX;

  // Caret blink: a due redraw, not a loop; after BlinkTimeout without an
  // edit or a caret move the caret stays shown and nothing more is drawn.
  bool caretOn = true;
  if (focused) {
    if (!st.HadFocus) {
      // The focus arriving shows the caret and blinks it until BlinkTimeout
      // after the user's last input: at once after a click or a key that
      // brought it, not at all when the program moved it to an idle window.
      st.BlinkSel = st.Sel;
      st.CaretSince = f.Now();
      st.BlinkUntil = f.LastInput() == std::chrono::steady_clock::time_point{} ? f.Now() : f.LastInput() + BlinkTimeout;
    }
    // A caret moved by anything (Ctrl+A, the tab showing an error's place)
    // blinks again from its new place.
    if (st.Sel != st.BlinkSel) {
      st.BlinkSel = st.Sel;
      st.CaretSince = {};
    }
    if (st.CaretSince == std::chrono::steady_clock::time_point{}) {
      st.CaretSince = f.Now();
      st.BlinkUntil = f.Now() + BlinkTimeout;
    }
    auto since = f.Now() - st.CaretSince;
    if (f.Now() < st.BlinkUntil) {
      auto phase = since % (2 * kBlink);
      caretOn = phase < kBlink || !st.Composition.empty();
      auto next = std::min<std::chrono::steady_clock::duration>(kBlink - phase % kBlink, st.BlinkUntil - f.Now());
      f.RedrawAfter(std::chrono::ceil<std::chrono::milliseconds>(next) + std::chrono::milliseconds(1));
    }
  } else {
    st.CaretSince = {};
  }
  st.HadFocus = focused;

  // Accessibility: the value with caret and selection, read from the
  // buffer by range: nothing of the text is copied for the record.
  if (!st.Access || st.AccessOf.lock() != st.Buffer) {
    st.Access = std::make_shared<BufferText>(st.Buffer);
    st.AccessOf = st.Buffer;
  }
  el.Value(st.Access, b.Offset(st.Sel.Caret), b.Offset(st.Sel.Anchor));

  // Where the input method's window goes.
  if (focused && box.W > 0) {
    Pos c = st.Sel.Caret;
    float x = box.X + g.textX + XOf(g, b.Line(c.Line), c.Col) - st.ScrollX;
    float y = box.Y + kPadTop + float(c.Line) * g.lh - st.ScrollY;
    float w = st.Composition.empty() ? 1 : std::ceil(platform::MeasureWidth(g.font, st.Composition)) + 1;
    f.SetTextCaret(Rect{std::floor(x), y, w, g.lh});
  }

  // Marks with a message: a tooltip over their place in the gutter, and
  // the message for assistive tools.
  if (g.gutter > 0 && box.H > 0) {
    size_t first = size_t(std::max(0.0f, st.ScrollY / g.lh));
    size_t last = first + size_t(std::ceil(box.H / g.lh)) + 1;
    for (auto it = st.Marks.lower_bound(first); it != st.Marks.end() && it->first <= last; ++it) {
      if (it->second.Message.empty()) continue;
      auto _ = f.Scope(uint64_t(it->first));
      float y = kPadTop + float(it->first) * g.lh - st.ScrollY;
      auto spot = f.Column().Absolute(0, y).Size(g.gutter, g.lh).SetRole(platform::Role::Status);
      spot.Label("Line " + std::to_string(it->first + 1) + ": " + it->second.Message);
      const EditorTheme& th = st.Theme;
      f.Tooltip(spot, f.Column()
                          .Padding(6, 10)
                          .Radius(6)
                          .MaxWidth(420)
                          .Background(th.Background)
                          .Border(1, th.LineNumbers)
                          .TextColor(th.Text)
                          .Add(f.Text(it->second.Message).FontSize(12).Wrap()));
      el.Add(spot);
    }
  }

  // Painting.
  el.Background(st.Theme.Background);
  std::optional<std::pair<Pos, Pos>> brackets;
  if (focused && st.Sel.Empty()) brackets = MatchBracket(b, st.Sel.Caret);
  auto paint = [&st, g, focused, caretOn, brackets](platform::Painter& p, Rect r) {
    TextBuffer& b = Buf(st);
    const EditorTheme& th = st.Theme;
    size_t first = size_t(std::max(0.0f, st.ScrollY / g.lh));
    size_t last = std::min(b.LineCount(), first + size_t(std::ceil(r.H / g.lh)) + 2);
    float textLeft = r.X + g.textX;
    Rect textClip{textLeft - 2, r.Y, r.W - g.textX + 2, r.H};
    Selection sel = st.Sel;
    Pos s0 = sel.Start(), s1 = sel.End();
    Color selColour = focused ? th.Selection : th.SelectionInactive;
    std::vector<float> xs;
    // The baseline in a line box, as Painter::Text sets one line.
    auto face = platform::Shape(g.font, "");
    float baseline = std::round((g.lh - (face->Ascent + face->Descent)) / 2 + face->Ascent);
    // The lines past the view's edges (partly shown ones and the spare ones
    // the count allows for) stay inside the editor, gutter included.
    p.PushClip(r);
    for (size_t l = first; l < last; l++) {
      float y = std::round(r.Y + kPadTop + float(l) * g.lh - st.ScrollY);
      const std::string& line = b.Line(l);
      if (line.size() <= kLongLine) {
        LineXs(g, line, xs);
      } else {
        xs.clear();
      }
      // A line that holds right-to-left text is drawn as the text layer
      // lays out a line: its words in visual order.
      std::optional<platform::LineLayout> bidi;
      std::string bidiText;
      if (!xs.empty() && platform::HasRightToLeft(line)) {
        bidiText = Display(line);
        bidi.emplace(g.font, bidiText, kCodeDirection);
      }
      auto xOf = [&](size_t col) {
        if (bidi) return bidi->Caret(col).X;
        return xs.empty() ? float(col) * g.adv : xs[std::min(col, xs.size() - 1)];
      };
      auto spans = [&](size_t a, size_t z) {
        std::vector<std::pair<float, float>> out;
        if (bidi) return bidi->Selection(a, z);
        out.emplace_back(xOf(a), xOf(z));
        return out;
      };
      // Line backgrounds: given ones, else the caret's line.
      if (auto it = st.LineBackgrounds.find(l); it != st.LineBackgrounds.end()) {
        p.FillRect(Rect{r.X, y, r.W, g.lh}, it->second);
      } else if (st.HighlightActiveLine && focused && sel.Empty() && l == sel.Caret.Line) {
        p.FillRect(Rect{r.X, y, r.W, g.lh}, th.ActiveLine);
      }
      p.PushClip(textClip);
      // Long lines: only the part in view is shaped and drawn.
      size_t from = 0, to = line.size();
      if (line.size() > kLongLine) {
        from = size_t(std::max(0.0f, st.ScrollX / g.adv - 4));
        to = std::min(line.size(), from + size_t(r.W / g.adv) + 8);
        while (from > 0 && (static_cast<unsigned char>(line[from]) & 0xc0) == 0x80) from--;
        while (to < line.size() && (static_cast<unsigned char>(line[to]) & 0xc0) == 0x80) to++;
      }
      // Selection.
      if (!sel.Empty() && l >= s0.Line && l <= s1.Line) {
        size_t a = l == s0.Line ? s0.Col : 0, z = l == s1.Line ? s1.Col : line.size();
        auto xs2 = spans(a, z);
        // The line break is selected too.
        if (l < s1.Line) xs2.emplace_back(bidi ? bidi->Width() : xOf(z), (bidi ? bidi->Width() : xOf(z)) + g.adv / 2);
        for (auto [xa, xz] : xs2) {
          p.FillRect(Rect{textLeft + xa - st.ScrollX, y, std::max(1.0f, xz - xa), g.lh}, selColour);
        }
      }
      // The bracket at the caret and its partner.
      if (brackets) {
        for (Pos q : {brackets->first, brackets->second}) {
          if (q.Line != l) continue;
          for (auto [xa, xz] : spans(q.Col, NextChar(line, q.Col))) {
            p.FillRect(Rect{textLeft + xa - st.ScrollX, y + 1, xz - xa, g.lh - 2}, th.BracketMatch, 2);
          }
        }
      }
      // Indent guides at each step of the line's leading blanks.
      if (st.IndentGuides && line.size() <= kLongLine) {
        size_t unit = std::max<size_t>(1, Indent(st).size()), blanks = 0;
        while (blanks < line.size() && line[blanks] == ' ') blanks++;
        for (size_t k = unit; k < blanks; k += unit) {
          p.FillRect(Rect{std::round(textLeft + float(k) * g.adv - st.ScrollX), y, 1, g.lh}, th.IndentGuide);
        }
      }
      // A composition at the caret pushes the rest of the line along.
      // (A line laid out in both directions stays where it is: the
      // composition takes the place of what it covers at the caret.)
      bool composing = focused && l == sel.Caret.Line && !st.Composition.empty();
      float compW = composing ? std::ceil(platform::MeasureWidth(g.font, st.Composition)) : 0;
      float compX = composing && bidi ? xOf(sel.Caret.Col) : 0;
      size_t split = composing ? sel.Caret.Col : line.size() + 1;
      // Text, token by token.
      const auto& toks = b.Tokens(l);
      size_t start = 0;
      std::string shown;
      std::vector<platform::Glyph> glyphs;
      for (const auto& t : toks) {
        size_t end = std::min<size_t>(t.End, line.size());
        platform::FontStyle fs = g.font;
        Color ink = th.Text;
        if (t.Kind < th.Tokens.size()) {
          const TokenStyle& ts = th.Tokens[t.Kind];
          if (ts.Ink) ink = *ts.Ink;
          if (ts.Bold) fs.Weight = 600;
          if (ts.Italic) fs.Italic = true;
        }
        // The part before the composition, then the part after it.
        for (int part = 0; part < 2; part++) {
          size_t a = std::max(start, from), z = std::min(end, to);
          if (part == 0) z = std::min(z, split);
          if (part == 1) a = std::max(a, split);
          if (a >= z) continue;
          if (bidi) {
            // The token's glyphs where the line's layout puts them.
            glyphs.clear();
            // A token in a style of its own (an italic comment) is set in
            // it, each part of it where its piece puts that part.
            const bool restyled = !(fs == g.font);
            for (const platform::VisualRun& vr : bidi->Runs()) {
              if (vr.End <= a || vr.Start >= z) continue;
              std::shared_ptr<const platform::ShapedRun> own;
              size_t from = vr.Start;
              float left = vr.X;
              if (restyled) {
                size_t s0 = std::max<size_t>(a, vr.Start), s1 = std::min<size_t>(z, vr.End);
                own = platform::ShapeDirected(fs, std::string_view(bidiText).substr(s0, s1 - s0), vr.RightToLeft());
                from = s0;
                left = bidi->EdgeX(vr, vr.RightToLeft() ? s1 : s0);
              }
              for (platform::Glyph gl : own ? own->Glyphs : vr.Run->Glyphs) {
                if (from + gl.Cluster < a || from + gl.Cluster >= z) continue;
                gl.X += left;
                if (composing && gl.X + gl.Advance > compX && gl.X < compX + compW) continue;
                glyphs.push_back(gl);
              }
            }
            p.Glyphs(Vec2{textLeft - st.ScrollX, y + baseline}, glyphs, fs, ink);
          } else {
            shown.assign(line, a, z - a);
            blanked(shown);
            float x = xOf(a) + (part == 1 ? compW : 0);
            p.Text(Vec2{textLeft + x - st.ScrollX, y}, shown, fs, ink);
          }
          // A NUL is drawn as the control picture, muted: it is in the
          // text and would be sent, so it must not be invisible.
          // Only the drawn part is searched: a long line is not read to
          // its end for each of its tokens.
          const std::string_view drawn = std::string_view(line).substr(a, z - a);
          for (size_t k = drawn.find('\0'); k != std::string_view::npos; k = drawn.find('\0', k + 1))
            p.Text(Vec2{textLeft + xOf(a + k) + (part == 1 && !bidi ? compW : 0) - st.ScrollX, y}, "\xE2\x90\x80",
                   g.font, th.LineNumbers);
        }
        start = end;
      }
      // The composition and the caret.
      if (focused && l == sel.Caret.Line) {
        float cx = std::round(textLeft + xOf(sel.Caret.Col) - st.ScrollX);
        if (composing) {
          p.Text(Vec2{cx, y}, st.Composition, g.font, th.Text);
          p.FillRect(Rect{cx, y + g.lh - 3, compW, 1}, th.Text);
          // The input method's own caret inside the composition.
          size_t chars = 0;
          for (size_t i = 0; i < st.Composition.size(); i = NextChar(st.Composition, i)) chars++;
          if (st.CompositionCaret >= 0 && size_t(st.CompositionCaret) < chars) {
            size_t bytes = 0;
            for (int k = 0; k < st.CompositionCaret; k++) bytes = NextChar(st.Composition, bytes);
            cx += std::round(platform::MeasureWidth(g.font, std::string_view(st.Composition).substr(0, bytes)));
          } else {
            cx += compW;
          }
        }
        std::optional<float> other = bidi ? bidi->Caret(sel.Caret.Col).Other : std::nullopt;
        if (caretOn && !st.ReadOnly && other) {
          // Where the direction changes: the upper half where text of the
          // line's direction goes, the lower half where the other goes.
          float half = std::round((g.lh - 2) / 2);
          p.FillRect(Rect{cx, y + 1, 2, half}, th.Caret);
          p.FillRect(Rect{std::round(textLeft + *other - st.ScrollX), y + 1 + half, 2, g.lh - 2 - half}, th.Caret);
        } else if (caretOn && !st.ReadOnly) {
          p.FillRect(Rect{cx, y + 1, 2, g.lh - 2}, th.Caret);
        }
      }
      p.PopClip();
      // Gutter: marks and numbers.
      if (auto it = st.Marks.find(l); it != st.Marks.end()) {
        Color mc = it->second.Ink ? *it->second.Ink : MarkColour(th, it->second.Kind);
        MarkKind k = it->second.Kind;
        if (k == MarkKind::Added || k == MarkKind::Deleted || k == MarkKind::Modified) {
          p.FillRect(Rect{r.X + 3, y, 3, g.lh}, mc);
        } else {
          p.Circle(Vec2{r.X + 7, y + g.lh / 2}, 3, mc);
        }
      }
      if (st.LineNumbers) {
        std::string num = std::to_string(l + 1);
        platform::FontStyle nf = g.font;
        nf.Features = "liga=0,calt=0,tnum";
        float w = float(num.size()) * g.adv;
        Color nc = l == sel.Caret.Line && focused ? th.ActiveLineNumber : th.LineNumbers;
        p.Text(Vec2{r.X + g.gutter - 12 - w, y}, num, nf, nc);
      }
    }
    p.PopClip();
    // Scroll thumbs while the text is taller or wider than the view.
    Extent ext = ExtentOf(st, g, r);
    Color thumb = platform::WithAlpha(th.LineNumbers, st.ThumbAxis >= 0 ? 0.7f : 0.45f);
    if (!st.FitHeight) {
      if (auto t = platform::ScrollThumb(r, ext.h, st.ScrollY, true)) {
        p.FillRect(Rect{t->X + 2, t->Y + 2, 5, t->H - 4}, thumb, 2.5f);
      }
    }
    if (auto t = platform::ScrollThumb(ext.text, ext.w, st.ScrollX, false)) {
      p.FillRect(Rect{t->X + 2, t->Y + 2, t->W - 4, 5}, thumb, 2.5f);
    }
  };
  el.Paint(paint);
  return res;
}

}  // namespace bexlune::ui::editor
