#include "ui/editor/editor.h"

#include <algorithm>
#include <cmath>

#include "ui/platform/paint.h"
#include "ui/platform/window.h"

namespace bexlune::ui::editor {

using platform::Event;
using platform::EventType;
using platform::Has;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Rect;
using platform::Vec2;

namespace {

constexpr float kPadTop = 4;
constexpr float kTextPad = 8;   // between the gutter and the text
constexpr size_t kLongLine = 4000;  // longer lines are laid out by bytes
constexpr auto kBlink = std::chrono::milliseconds(530);
constexpr auto kMultiClick = std::chrono::milliseconds(400);

TextBuffer& Buf(EditorState& st) {
  if (!st.Buffer) st.Buffer = std::make_shared<TextBuffer>();
  return *st.Buffer;
}

std::string_view Indent(const EditorState& st) {
  static const std::string kTwo = "  ";
  if (st.Buffer && st.Buffer->Language() && !st.Buffer->Language()->Indent.empty()) {
    return st.Buffer->Language()->Indent;
  }
  return kTwo;
}

// Columns (characters) before byte `col` of a line, and back.
size_t ColumnOf(std::string_view line, size_t col) {
  size_t n = 0;
  for (size_t i = 0; i < col && i < line.size(); i = NextChar(line, i)) n++;
  return n;
}

size_t ByteAtColumn(std::string_view line, size_t column) {
  size_t i = 0;
  for (size_t n = 0; n < column && i < line.size(); n++) i = NextChar(line, i);
  return i;
}

void Touch(EditorState& st) {
  st.RevealCaret = true;
  st.CaretSince = {};
}

void MoveTo(EditorState& st, Pos p, bool extend, bool keepWant = false) {
  TextBuffer& b = Buf(st);
  p = b.Clamp(p);
  st.Sel.Caret = p;
  if (!extend) st.Sel.Anchor = p;
  if (!keepWant) st.WantX = -1;
  b.BreakUndoGroup();
  Touch(st);
}

void Replace(EditorState& st, Pos from, Pos to, std::string_view text, EditKind kind) {
  TextBuffer& b = Buf(st);
  Pos end = b.Replace(from, to, text, kind, st.Sel);
  st.Sel = {end, end};
  st.WantX = -1;
  Touch(st);
}

void ReplaceSelection(EditorState& st, std::string_view text, EditKind kind) {
  Replace(st, st.Sel.Start(), st.Sel.End(), text, kind);
}

std::string LeadingBlanks(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) n++;
  return std::string(line.substr(0, n));
}

// The lines a selection touches (a selection ending at a line's start does
// not take that line).
std::pair<size_t, size_t> SelectedLines(const Selection& s) {
  Pos a = s.Start(), b = s.End();
  size_t last = b.Line;
  if (b.Line > a.Line && b.Col == 0) last--;
  return {a.Line, last};
}

// Replaces whole lines [first, last] by new texts as one undo step,
// keeping the selection over the same lines.
void RewriteLines(EditorState& st, size_t first, size_t last, const std::vector<std::string>& lines,
                  Selection after) {
  TextBuffer& b = Buf(st);
  std::string joined;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  b.Replace({first, 0}, {last, b.Line(last).size()}, joined, EditKind::Other, st.Sel);
  st.Sel = {b.Clamp(after.Anchor), b.Clamp(after.Caret)};
  Touch(st);
}

void IndentLines(EditorState& st, bool out) {
  TextBuffer& b = Buf(st);
  auto [first, last] = SelectedLines(st.Sel);
  std::string_view unit = Indent(st);
  std::vector<std::string> lines;
  Selection after = st.Sel;
  for (size_t l = first; l <= last; l++) {
    std::string text = b.Line(l);
    long delta = 0;
    if (out) {
      size_t n = 0;
      while (n < unit.size() && n < text.size() && text[n] == ' ') n++;
      if (n == 0 && !text.empty() && text[0] == '\t') n = 1;
      text.erase(0, n);
      delta = -long(n);
    } else if (!text.empty()) {
      text.insert(0, unit);
      delta = long(unit.size());
    }
    for (Pos* p : {&after.Anchor, &after.Caret}) {
      if (p->Line == l && (delta > 0 ? p->Col > 0 || true : true)) {
        long c = long(p->Col) + delta;
        p->Col = size_t(std::max(0L, c));
      }
    }
    lines.push_back(std::move(text));
  }
  RewriteLines(st, first, last, lines, after);
}

void ToggleComment(EditorState& st) {
  TextBuffer& b = Buf(st);
  const auto& lang = b.Language();
  std::string mark = lang && !lang->LineComment.empty() ? lang->LineComment : "--";
  auto [first, last] = SelectedLines(st.Sel);
  bool all = true;
  for (size_t l = first; l <= last; l++) {
    std::string_view t = b.Line(l);
    size_t n = LeadingBlanks(t).size();
    if (n < t.size() && t.substr(n).rfind(mark, 0) != 0) all = false;
  }
  std::vector<std::string> lines;
  Selection after = st.Sel;
  for (size_t l = first; l <= last; l++) {
    std::string t = b.Line(l);
    size_t n = LeadingBlanks(t).size();
    long delta = 0;
    if (all) {
      if (t.compare(n, mark.size(), mark) == 0) {
        size_t k = mark.size() + (n + mark.size() < t.size() && t[n + mark.size()] == ' ' ? 1 : 0);
        t.erase(n, k);
        delta = -long(k);
      }
    } else if (n < t.size()) {
      t.insert(n, mark + " ");
      delta = long(mark.size() + 1);
    }
    for (Pos* p : {&after.Anchor, &after.Caret}) {
      if (p->Line == l && p->Col >= n) p->Col = size_t(std::max(long(n), long(p->Col) + delta));
    }
    lines.push_back(std::move(t));
  }
  RewriteLines(st, first, last, lines, after);
}

enum class Action {
  None, Left, Right, WordLeft, WordRight, Up, Down, PageUp, PageDown, Home, End, DocStart, DocEnd, SelectAll,
  Backspace, WordBackspace, Delete, WordDelete, Enter, Tab, Outdent, Undo, Redo, Copy, Cut, Paste, Complete,
  MenuUp, MenuDown, MenuPageUp, MenuPageDown, MenuAccept, MenuClose, Comment, Swallow
};

struct KeyAct {
  Action act = Action::None;
  bool extend = false;
};

KeyAct Classify(const EditorState& st, Key key, Mods mods) {
  for (const KeyChord& k : st.KeyBindings) {
    if (k.Key == key && k.Mods == mods) return {};
  }
  bool shift = Has(mods, Mods::Shift);
  Mods noShift = Mods(uint8_t(mods) & ~uint8_t(Mods::Shift));
  bool ctrl = noShift == Mods::Ctrl;
  bool plain = noShift == Mods::None;
  if (st.Menu.Open && mods == Mods::None) {
    switch (key) {
      case Key::Up: return {Action::MenuUp};
      case Key::Down: return {Action::MenuDown};
      case Key::PageUp: return {Action::MenuPageUp};
      case Key::PageDown: return {Action::MenuPageDown};
      case Key::Enter:
      case Key::Tab: return {Action::MenuAccept};
      case Key::Escape: return {Action::MenuClose};
      default: break;
    }
  }
  switch (key) {
    case Key::Left: return {plain ? Action::Left : ctrl ? Action::WordLeft : Action::None, shift};
    case Key::Right: return {plain ? Action::Right : ctrl ? Action::WordRight : Action::None, shift};
    case Key::Up: return {plain ? Action::Up : Action::None, shift};
    case Key::Down: return {plain ? Action::Down : Action::None, shift};
    case Key::PageUp: return {plain ? Action::PageUp : Action::None, shift};
    case Key::PageDown: return {plain ? Action::PageDown : Action::None, shift};
    case Key::Home: return {plain ? Action::Home : ctrl ? Action::DocStart : Action::None, shift};
    case Key::End: return {plain ? Action::End : ctrl ? Action::DocEnd : Action::None, shift};
    default: break;
  }
  if (mods == Mods::None) {
    switch (key) {
      case Key::Backspace: return {Action::Backspace};
      case Key::Delete: return {Action::Delete};
      case Key::Enter: return {Action::Enter};
      case Key::Tab: return {st.ReadOnly ? Action::None : Action::Tab};
      default: return {};
    }
  }
  if (mods == Mods::Shift) {
    if (key == Key::Tab) return {st.ReadOnly ? Action::None : Action::Outdent};
    if (key == Key::Backspace) return {Action::Backspace};
    if (key == Key::Enter) return {Action::Enter};
    return {};
  }
  if (mods == Mods::Ctrl) {
    switch (key) {
      case Key::Backspace: return {Action::WordBackspace};
      case Key::Delete: return {Action::WordDelete};
      case Key::Space: return {st.ReadOnly || !st.Completer ? Action::None : Action::Complete};
      default: break;
    }
    if (key == KeyChar('a')) return {Action::SelectAll};
    if (key == KeyChar('z')) return {Action::Undo};
    if (key == KeyChar('y')) return {Action::Redo};
    if (key == KeyChar('c')) return {Action::Copy};
    if (key == KeyChar('x')) return {Action::Cut};
    if (key == KeyChar('v')) return {Action::Paste};
    if (key == KeyChar('/')) return {st.ReadOnly ? Action::None : Action::Comment};
    return {};
  }
  if (mods == (Mods::Ctrl | Mods::Shift) && key == KeyChar('z')) return {Action::Redo};
  return {};
}

bool Edits(Action a) {
  switch (a) {
    case Action::Backspace: case Action::WordBackspace: case Action::Delete: case Action::WordDelete:
    case Action::Enter: case Action::Tab: case Action::Outdent: case Action::Undo: case Action::Redo:
    case Action::Cut: case Action::Paste: case Action::Comment:
      return true;
    default:
      return false;
  }
}

void CloseMenu(EditorState& st) {
  st.Menu.Open = false;
  st.Menu.Items.clear();
}

void VerticalMove(EditorState& st, long lines, bool extend) {
  TextBuffer& b = Buf(st);
  Pos c = st.Sel.Caret;
  if (!extend && !st.Sel.Empty()) c = lines < 0 ? st.Sel.Start() : st.Sel.End();
  if (st.WantX < 0) st.WantX = float(ColumnOf(b.Line(c.Line), c.Col));
  long target = long(c.Line) + lines;
  Pos p;
  if (target < 0) {
    p = {0, 0};
  } else if (target >= long(b.LineCount())) {
    p = b.End();
  } else {
    size_t l = size_t(target);
    p = {l, ByteAtColumn(b.Line(l), size_t(st.WantX))};
  }
  MoveTo(st, p, extend, true);
}

}  // namespace

Clipboard Clipboard::System() {
  Clipboard c;
  c.Set = [](std::string_view t) { (void)platform::SetClipboardText(t); };
  c.Get = [] { return platform::ClipboardText(); };
  c.SetPrimary = [](std::string_view t) { (void)platform::SetPrimarySelectionText(t); };
  c.GetPrimary = [] { return platform::PrimarySelectionText(); };
  return c;
}

bool HandlesKey(const EditorState& st, Key key, Mods mods) { return Classify(st, key, mods).act != Action::None; }

bool HandleKey(EditorState& st, Key key, Mods mods, int pageLines) {
  KeyAct k = Classify(st, key, mods);
  if (k.act == Action::None) return false;
  TextBuffer& b = Buf(st);
  if (st.ReadOnly && Edits(k.act) && k.act != Action::Cut) return true;  // swallowed
  const Selection sel = st.Sel;
  const Pos c = sel.Caret;
  const std::string& line = b.Line(c.Line);
  bool wasMenu = st.Menu.Open;
  switch (k.act) {
    case Action::Left:
      if (!k.extend && !sel.Empty()) {
        MoveTo(st, sel.Start(), false);
      } else if (c.Col > 0) {
        MoveTo(st, {c.Line, PrevChar(line, c.Col)}, k.extend);
      } else if (c.Line > 0) {
        MoveTo(st, {c.Line - 1, b.Line(c.Line - 1).size()}, k.extend);
      } else {
        MoveTo(st, c, k.extend);
      }
      break;
    case Action::Right:
      if (!k.extend && !sel.Empty()) {
        MoveTo(st, sel.End(), false);
      } else if (c.Col < line.size()) {
        MoveTo(st, {c.Line, NextChar(line, c.Col)}, k.extend);
      } else if (c.Line + 1 < b.LineCount()) {
        MoveTo(st, {c.Line + 1, 0}, k.extend);
      } else {
        MoveTo(st, c, k.extend);
      }
      break;
    case Action::WordLeft:
      if (c.Col == 0 && c.Line > 0) {
        MoveTo(st, {c.Line - 1, b.Line(c.Line - 1).size()}, k.extend);
      } else {
        MoveTo(st, {c.Line, WordLeft(line, c.Col)}, k.extend);
      }
      break;
    case Action::WordRight:
      if (c.Col >= line.size() && c.Line + 1 < b.LineCount()) {
        MoveTo(st, {c.Line + 1, 0}, k.extend);
      } else {
        MoveTo(st, {c.Line, WordRight(line, c.Col)}, k.extend);
      }
      break;
    case Action::Up: VerticalMove(st, -1, k.extend); break;
    case Action::Down: VerticalMove(st, 1, k.extend); break;
    case Action::PageUp: VerticalMove(st, -std::max(1, pageLines), k.extend); break;
    case Action::PageDown: VerticalMove(st, std::max(1, pageLines), k.extend); break;
    case Action::Home: {
      // The first non-blank character, then the line's start.
      size_t first = LeadingBlanks(line).size();
      MoveTo(st, {c.Line, c.Col == first ? 0 : first}, k.extend);
      break;
    }
    case Action::End: MoveTo(st, {c.Line, line.size()}, k.extend); break;
    case Action::DocStart: MoveTo(st, {0, 0}, k.extend); break;
    case Action::DocEnd: MoveTo(st, b.End(), k.extend); break;
    case Action::SelectAll:
      st.Sel = {{0, 0}, b.End()};
      b.BreakUndoGroup();
      break;
    case Action::Backspace:
    case Action::WordBackspace:
      if (!sel.Empty()) {
        ReplaceSelection(st, "", EditKind::Other);
      } else if (c.Col > 0) {
        size_t to = k.act == Action::WordBackspace ? WordLeft(line, c.Col) : PrevChar(line, c.Col);
        Replace(st, {c.Line, to}, c, "", k.act == Action::WordBackspace ? EditKind::Other : EditKind::Backspace);
      } else if (c.Line > 0) {
        Replace(st, {c.Line - 1, b.Line(c.Line - 1).size()}, c, "", EditKind::Other);
      }
      if (wasMenu) UpdateCompletions(st, false);
      break;
    case Action::Delete:
    case Action::WordDelete:
      if (!sel.Empty()) {
        ReplaceSelection(st, "", EditKind::Other);
      } else if (c.Col < line.size()) {
        size_t to = k.act == Action::WordDelete ? WordRight(line, c.Col) : NextChar(line, c.Col);
        Replace(st, c, {c.Line, to}, "", k.act == Action::WordDelete ? EditKind::Other : EditKind::Delete);
      } else if (c.Line + 1 < b.LineCount()) {
        Replace(st, c, {c.Line + 1, 0}, "", EditKind::Other);
      }
      break;
    case Action::Enter: {
      // The new line keeps the indent of the line it was split from.
      std::string indent = LeadingBlanks(line.substr(0, sel.Start().Line == c.Line ? sel.Start().Col : c.Col));
      if (sel.Start().Line != c.Line) indent = LeadingBlanks(b.Line(sel.Start().Line));
      ReplaceSelection(st, "\n" + indent, EditKind::Newline);
      break;
    }
    case Action::Tab:
      if (sel.Start().Line != sel.End().Line) {
        IndentLines(st, false);
      } else {
        std::string_view unit = Indent(st);
        size_t column = ColumnOf(line, sel.Start().Col);
        size_t n = unit.size() - column % std::max<size_t>(1, unit.size());
        ReplaceSelection(st, std::string(n, ' '), EditKind::Other);
      }
      break;
    case Action::Outdent: IndentLines(st, true); break;
    case Action::Comment: ToggleComment(st); break;
    case Action::Undo:
      if (auto s = b.Undo()) {
        st.Sel = {b.Clamp(s->Anchor), b.Clamp(s->Caret)};
        Touch(st);
      }
      CloseMenu(st);
      break;
    case Action::Redo:
      if (auto s = b.Redo()) {
        st.Sel = {b.Clamp(s->Anchor), b.Clamp(s->Caret)};
        Touch(st);
      }
      CloseMenu(st);
      break;
    case Action::Copy:
    case Action::Cut: {
      // Without a selection the whole line goes, with its line feed.
      bool wholeLine = sel.Empty();
      std::string text = wholeLine ? line + "\n" : b.TextIn(sel.Start(), sel.End());
      if (st.Board.Set) st.Board.Set(text);
      if (k.act == Action::Cut && !st.ReadOnly) {
        if (wholeLine) {
          Pos to = c.Line + 1 < b.LineCount() ? Pos{c.Line + 1, 0} : Pos{c.Line, line.size()};
          Replace(st, {c.Line, 0}, to, "", EditKind::Other);
        } else {
          ReplaceSelection(st, "", EditKind::Other);
        }
      }
      break;
    }
    case Action::Paste:
      if (st.Board.Get) InsertText(st, st.Board.Get());
      break;
    case Action::Complete: UpdateCompletions(st, true); break;
    case Action::MenuUp:
    case Action::MenuDown:
    case Action::MenuPageUp:
    case Action::MenuPageDown: {
      int n = int(st.Menu.Items.size());
      int step = k.act == Action::MenuUp ? -1 : k.act == Action::MenuDown ? 1 : k.act == Action::MenuPageUp ? -8 : 8;
      if (n > 0) {
        if (step == 1 || step == -1) {
          st.Menu.Chosen = (st.Menu.Chosen + step + n) % n;  // wraps round
        } else {
          st.Menu.Chosen = std::clamp(st.Menu.Chosen + step, 0, n - 1);
        }
      }
      break;
    }
    case Action::MenuAccept: AcceptCompletion(st); break;
    case Action::MenuClose: CloseMenu(st); break;
    default: break;
  }
  switch (k.act) {
    case Action::Left: case Action::Right: case Action::WordLeft: case Action::WordRight: case Action::Up:
    case Action::Down: case Action::PageUp: case Action::PageDown: case Action::Home: case Action::End:
    case Action::DocStart: case Action::DocEnd: case Action::SelectAll: case Action::Enter: case Action::Tab:
    case Action::Delete: case Action::WordDelete: case Action::Outdent: case Action::Comment: case Action::Paste:
    case Action::Cut:
      CloseMenu(st);
      break;
    default:
      break;
  }
  return true;
}

void TypeText(EditorState& st, std::string_view text) {
  if (st.ReadOnly || text.empty()) return;
  ReplaceSelection(st, text, EditKind::Typing);
  if (!st.Completer) return;
  unsigned char last = static_cast<unsigned char>(text.back());
  if (WordByte(last) || last == '.') {
    UpdateCompletions(st, false);
  } else {
    CloseMenu(st);
  }
}

void InsertText(EditorState& st, std::string_view text) {
  if (st.ReadOnly) return;
  Buf(st).BreakUndoGroup();
  ReplaceSelection(st, text, EditKind::Other);
  Buf(st).BreakUndoGroup();
}

int MatchScore(std::string_view label, std::string_view word) {
  if (word.empty()) return 0;
  auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (label.size() >= word.size()) {
    bool prefix = true, exact = true;
    for (size_t i = 0; i < word.size(); i++) {
      if (lower(label[i]) != lower(word[i])) prefix = false;
      if (label[i] != word[i]) exact = false;
    }
    if (prefix) return 3000 + (exact ? 500 : 0) - int(std::min<size_t>(label.size(), 400));
  }
  // The typed characters in order, anywhere in the label.
  size_t j = 0;
  int gaps = 0;
  for (size_t i = 0; i < label.size() && j < word.size(); i++) {
    if (lower(label[i]) == lower(word[j])) {
      j++;
    } else if (j > 0) {
      gaps++;
    }
  }
  if (j < word.size()) return -1;
  return 1000 - std::min(gaps, 900);
}

void UpdateCompletions(EditorState& st, bool explicitly) {
  if (!st.Completer || st.ReadOnly) {
    CloseMenu(st);
    return;
  }
  TextBuffer& b = Buf(st);
  std::string text = b.Text();
  size_t caret = b.Offset(st.Sel.Caret);
  editorlang::Completions got = st.Completer->Complete(text, caret);
  size_t from = std::min(got.From, caret);
  std::string word = text.substr(from, caret - from);
  std::vector<std::pair<int, size_t>> scored;
  for (size_t i = 0; i < got.Items.size(); i++) {
    const auto& it = got.Items[i];
    int s = MatchScore(it.FilterText.empty() ? it.Label : it.FilterText, word);
    if (s >= 0) scored.push_back({s, i});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  CompletionMenu m;
  for (const auto& [s, i] : scored) m.Items.push_back(std::move(got.Items[i]));
  m.From = from;
  m.Word = std::move(word);
  // Nothing typed yet: only an explicit request opens the list; a word
  // that already equals the only item needs no list.
  bool only = m.Items.size() == 1 && m.Items[0].Label == m.Word;
  m.Open = !m.Items.empty() && (explicitly || !m.Word.empty()) && !only;
  if (!m.Open) m.Items.clear();
  st.Menu = std::move(m);
}

void AcceptCompletion(EditorState& st) {
  if (!st.Menu.Open || st.Menu.Items.empty()) {
    CloseMenu(st);
    return;
  }
  TextBuffer& b = Buf(st);
  const auto& item = st.Menu.Items[size_t(std::clamp(st.Menu.Chosen, 0, int(st.Menu.Items.size()) - 1))];
  std::string insert = item.Insert.empty() ? item.Label : item.Insert;
  Pos from = b.At(st.Menu.From);
  b.BreakUndoGroup();
  Replace(st, from, st.Sel.Caret, insert, EditKind::Other);
  b.BreakUndoGroup();
  CloseMenu(st);
}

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

void DefaultCompletions(platform::Frame& f, platform::Element& container, CompletionMenu& menu) {
  const platform::Theme* th = f.CurrentTheme();
  Color text = th ? th->Text : Color{20, 20, 20, 255};
  Color muted = th ? th->MutedText : Color{120, 120, 120, 255};
  Color chosen = th ? th->Selection : Color{200, 220, 255, 255};
  container.Padding(4).Width(340).MaxHeight(8 * 24 + 8).Clip();
  // The list scrolls to keep the chosen row in view (8 rows at a time).
  int n = int(menu.Items.size());
  int first = std::clamp(menu.Chosen - 7, 0, std::max(0, n - 8));
  for (int i = first; i < n && i < first + 8; i++) {
    const auto& it = menu.Items[size_t(i)];
    auto _ = f.Scope(uint64_t(i));
    platform::FontStyle mono{"JetBrains Mono", 12, 400, false, "liga=0,calt=0"};
    auto row = f.Row().Height(24).Padding(0, 8).Gap(8).Radius(4).SetRole(platform::Role::ListItem).Label(it.Label);
    if (i == menu.Chosen) row.Background(chosen).Selected();
    if (row.Clicked()) menu.Clicked = i;
    row.Add(f.Text(it.Label, mono).TextColor(text).Shrink(0));
    row.Add(f.Spacer());
    if (!it.Detail.empty()) row.Add(f.Text(it.Detail).FontSize(11.5f).TextColor(muted).Ellipsis().Shrink(1));
    container.Add(row);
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

std::string Display(std::string_view line) {
  std::string s(line);
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

// X of byte `col` of a line, from the line's start.
float XOf(const Geometry& g, std::string_view line, size_t col) {
  if (line.size() > kLongLine) return float(col) * g.adv;
  if (col == 0) return 0;
  auto run = platform::Shape(g.font, Display(line));
  for (const auto& gl : run->Glyphs) {
    if (gl.Cluster >= col) return gl.X;
  }
  return run->Width;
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

}  // namespace

EditorResult CodeEditor(platform::Frame& f, EditorState& st) {
  TextBuffer& b = Buf(st);
  uint64_t startVersion = b.Version();
  Geometry g = Measure(st);
  auto el = f.Column().Clip().Focusable().SetRole(platform::Role::TextField).PointerCursor(platform::Cursor::Text);
  el.Label(st.AccessibleLabel.empty() ? std::string_view("Code editor") : std::string_view(st.AccessibleLabel));
  if (!st.ReadOnly) el.ClaimTab();
  if (st.FitHeight) el.Height(float(b.LineCount()) * g.lh + kPadTop * 2);
  EditorResult res{el};
  Rect box = el.LastRect();
  st.LastBox = box;
  bool hovered = el.Hovered();
  el.Pressed();  // takes clicks
  int pageLines = std::max(1, int((box.H - kPadTop) / g.lh) - 1);

  // Pointer.
  for (const Event& e : f.Events()) {
    Vec2 p{e.X, e.Y};
    if (e.Type == EventType::PointerDown && el.TopAt(p) && box.W > 0) {
      el.Focus();
      if (e.Button == 0) {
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
    if (over != 0) {
      st.ScrollY += std::clamp(over, -g.lh * 4, g.lh * 4) / 2;
      st.Sel.Caret = PosAtPoint(st, g, box, {box.X + in.X, std::clamp(box.Y + in.Y, box.Y, box.Bottom() - 1)});
      f.RedrawAfter(std::chrono::milliseconds(16));
    }
  }

  // Keys and typed text, in order.
  bool focused = el.Focused();
  if (focused) {
    Selection before = st.Sel;
    for (const Event& e : f.Events()) {
      if (e.Type == EventType::KeyDown) {
        if (!HandlesKey(st, e.Key, e.Mods)) continue;
        if (!f.Shortcut(e.Key, e.Mods)) continue;  // taken by the frame (Tab moving focus, a popover's Escape)
        HandleKey(st, e.Key, e.Mods, pageLines);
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
  float viewH = std::max(0.0f, box.H - kPadTop);
  float contentH = float(b.LineCount()) * g.lh + (st.ScrollPastEnd ? std::max(0.0f, viewH - g.lh) : kPadTop);
  st.ScrollY = std::clamp(st.ScrollY, 0.0f, std::max(0.0f, contentH - viewH));
  if (st.FitHeight) st.ScrollY = 0;
  if (st.LongestVersion != b.Version()) {
    st.LongestVersion = b.Version();
    st.Longest = LongestLine(b);
  }
  float longest = float(st.Longest) * g.adv;
  st.ScrollX = std::clamp(st.ScrollX, 0.0f, std::max(0.0f, longest + g.adv * 2 - (box.W - g.textX)));

  res.Changed = b.Version() != startVersion;

  // Caret blink: a due redraw, not a loop.
  bool caretOn = true;
  if (focused) {
    if (st.CaretSince == std::chrono::steady_clock::time_point{}) st.CaretSince = f.Now();
    auto since = f.Now() - st.CaretSince;
    auto phase = since % (2 * kBlink);
    caretOn = phase < kBlink || !st.Composition.empty();
    f.RedrawAfter(std::chrono::duration_cast<std::chrono::milliseconds>(kBlink - phase % kBlink) +
                  std::chrono::milliseconds(1));
  } else {
    st.CaretSince = {};
  }

  // Accessibility: the value with caret and selection. A large text gives
  // the part of the caret's line around the caret instead.
  constexpr size_t kAccessWhole = 1u << 20, kAccessWindow = 4096;
  if (b.Bytes() <= kAccessWhole) {
    if (st.AccessVersion != b.Version()) {
      st.AccessVersion = b.Version();
      st.AccessText = b.Text();
    }
    el.Value(st.AccessText, b.Offset(st.Sel.Caret), b.Offset(st.Sel.Anchor));
  } else {
    const std::string& line = b.Line(st.Sel.Caret.Line);
    size_t from = st.Sel.Caret.Col > kAccessWindow / 2 ? st.Sel.Caret.Col - kAccessWindow / 2 : 0;
    from = b.Clamp({st.Sel.Caret.Line, from}).Col;
    size_t to = b.Clamp({st.Sel.Caret.Line, from + kAccessWindow}).Col;
    st.AccessText.assign(line, from, to - from);
    st.AccessVersion = ~0ull;
    size_t caret = st.Sel.Caret.Col - from;
    size_t anchor = st.Sel.Anchor.Line == st.Sel.Caret.Line
                        ? std::clamp(st.Sel.Anchor.Col, from, to) - from
                        : (st.Sel.Anchor < st.Sel.Caret ? 0 : to - from);
    el.Value(st.AccessText, caret, anchor);
  }

  // Where the input method's window goes.
  if (focused && box.W > 0) {
    Pos c = st.Sel.Caret;
    float x = box.X + g.textX + XOf(g, b.Line(c.Line), c.Col) - st.ScrollX;
    float y = box.Y + kPadTop + float(c.Line) * g.lh - st.ScrollY;
    float w = st.Composition.empty() ? 1 : std::ceil(platform::MeasureWidth(g.font, st.Composition)) + 1;
    f.SetTextCaret(Rect{std::floor(x), y, w, g.lh});
  }

  // The completion list below the caret.
  if (st.Menu.Open && focused && box.W > 0) {
    Pos c = st.Sel.Caret;
    float x = box.X + g.textX + XOf(g, b.Line(c.Line), b.Offset(c) >= st.Menu.From ? b.At(st.Menu.From).Col : c.Col) -
              st.ScrollX - 8;
    float y = box.Y + kPadTop + float(c.Line + 1) * g.lh - st.ScrollY + 2;
    auto list = f.Column().Label("Completions").SetRole(platform::Role::List);
    st.Menu.Clicked = -1;
    if (st.RenderCompletions) {
      st.RenderCompletions(f, list, st.Menu);
    } else {
      DefaultCompletions(f, list, st.Menu);
    }
    bool open = true;
    f.PopoverAt("completions", Vec2{x, y}, &open, list);
    if (st.Menu.Clicked >= 0) {
      st.Menu.Chosen = st.Menu.Clicked;
      AcceptCompletion(st);
      res.Accepted = true;
      res.Changed = true;
    } else if (!open) {
      CloseMenu(st);
    }
  }

  // Painting.
  el.Background(st.Theme.Background);
  auto paint = [&st, g, focused, caretOn](platform::Painter& p, Rect r) {
    TextBuffer& b = Buf(st);
    const EditorTheme& th = st.Theme;
    size_t first = size_t(std::max(0.0f, st.ScrollY / g.lh));
    size_t last = std::min(b.LineCount(), first + size_t(std::ceil(r.H / g.lh)) + 2);
    float textLeft = r.X + g.textX;
    Rect textClip{textLeft - 2, r.Y, r.W - g.textX + 2, r.H};
    Selection sel = st.Sel;
    Pos s0 = sel.Start(), s1 = sel.End();
    Color selColour = focused ? th.Selection : th.SelectionInactive;
    for (size_t l = first; l < last; l++) {
      float y = std::round(r.Y + kPadTop + float(l) * g.lh - st.ScrollY);
      const std::string& line = b.Line(l);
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
        float xa = XOf(g, line, a), xz = XOf(g, line, z);
        if (l < s1.Line) xz += g.adv / 2;  // the line break is selected too
        p.FillRect(Rect{textLeft + xa - st.ScrollX, y, std::max(1.0f, xz - xa), g.lh}, selColour);
      }
      // Indent guides at each step of the line's leading blanks.
      if (st.IndentGuides && line.size() <= kLongLine) {
        size_t unit = std::max<size_t>(1, Indent(st).size()), blanks = 0;
        while (blanks < line.size() && line[blanks] == ' ') blanks++;
        for (size_t k = unit; k < blanks; k += unit) {
          p.FillRect(Rect{std::round(textLeft + float(k) * g.adv - st.ScrollX), y, 1, g.lh}, th.IndentGuide);
        }
      }
      // Text, token by token.
      const auto& toks = b.Tokens(l);
      size_t start = 0;
      std::string shown;
      for (const auto& t : toks) {
        size_t end = std::min<size_t>(t.End, line.size());
        size_t a = std::max(start, from), z = std::min(end, to);
        if (a < z) {
          platform::FontStyle fs = g.font;
          Color ink = th.Text;
          if (t.Kind < th.Tokens.size()) {
            const TokenStyle& ts = th.Tokens[t.Kind];
            if (ts.Ink) ink = *ts.Ink;
            if (ts.Bold) fs.Weight = 600;
            if (ts.Italic) fs.Italic = true;
          }
          shown.assign(line, a, z - a);
          std::replace(shown.begin(), shown.end(), '\t', ' ');
          float x = line.size() > kLongLine ? float(a) * g.adv : XOf(g, line, a);
          p.Text(Vec2{textLeft + x - st.ScrollX, y}, shown, fs, ink);
        }
        start = end;
      }
      // The composition and the caret.
      if (focused && l == sel.Caret.Line) {
        float cx = std::round(textLeft + XOf(g, line, sel.Caret.Col) - st.ScrollX);
        if (!st.Composition.empty()) {
          float w = std::ceil(platform::MeasureWidth(g.font, st.Composition));
          p.FillRect(Rect{cx, y, w + 1, g.lh}, th.Background);
          p.Text(Vec2{cx, y}, st.Composition, g.font, th.Text);
          p.FillRect(Rect{cx, y + g.lh - 3, w, 1}, th.Text);
          std::string rest = Display(std::string_view(line).substr(sel.Caret.Col));
          if (!rest.empty()) p.Text(Vec2{cx + w, y}, rest, g.font, th.Text);
          cx += w;
        }
        if (caretOn && !st.ReadOnly) p.FillRect(Rect{cx, y + 1, 2, g.lh - 2}, th.Caret);
      }
      p.PopClip();
      // Gutter: marks and numbers.
      if (auto it = st.Marks.find(l); it != st.Marks.end()) {
        Color mc = MarkColour(th, it->second.Kind);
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
    // A scroll thumb while the text is taller than the view.
    float contentH = float(b.LineCount()) * g.lh + (st.ScrollPastEnd ? std::max(0.0f, r.H - g.lh) : 0);
    if (!st.FitHeight) {
      if (auto t = platform::ScrollThumb(r, contentH, st.ScrollY, true)) {
        p.FillRect(Rect{t->X + 2, t->Y + 2, 5, t->H - 4}, platform::WithAlpha(th.LineNumbers, 0.45f), 2.5f);
      }
    }
  };
  el.Paint(paint);
  return res;
}

}  // namespace bexlune::ui::editor
