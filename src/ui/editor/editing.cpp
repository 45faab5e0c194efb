// The editor's editing logic without a window: keys, typing, clipboard,
// indenting, comments, undo and completion, over an EditorState.

#include <algorithm>
#include <cmath>

#include "ui/editor/detail.h"
#include "ui/editor/editor.h"
#include "ui/platform/window.h"

namespace bexlune::ui::editor {

using detail::Buf;
using detail::CloseMenu;
using detail::Indent;
using detail::Touch;
using platform::Has;
using platform::Key;
using platform::KeyChar;
using platform::Mods;

namespace {

// Columns (characters) before byte `col` of a line, and back.
size_t ColumnOf(std::string_view line, size_t col) {
  size_t n = 0;
  for (size_t i = 0; i < col && i < line.size(); i = NextChar(line, i)) n++;
  return n;
}

// The inverse of ColumnOf; a column past the line's last character gives the line's end, which is
// what VerticalMove relies on for short lines.
size_t ByteAtColumn(std::string_view line, size_t column) {
  size_t i = 0;
  for (size_t n = 0; n < column && i < line.size(); n++) i = NextChar(line, i);
  return i;
}


// Moves the caret to p, clamped into the text. With extend the anchor stays and the selection
// grows; without it the selection collapses. Unless keepWant is set, the column that vertical
// moves aim for is forgotten. The undo group is broken so that typing at the new place is undone
// on its own.
void MoveTo(EditorState& st, Pos p, bool extend, bool keepWant = false) {
  TextBuffer& b = Buf(st);
  p = b.Clamp(p);
  st.Sel.Caret = p;
  if (!extend) st.Sel.Anchor = p;
  if (!keepWant) st.WantX = -1;
  b.BreakUndoGroup();
  Touch(st);
}

// The path of the edits that end with a bare caret: the old selection goes to the buffer for undo,
// then the caret collapses to the end of the inserted text. It leaves undo grouping to the buffer,
// which goes by kind.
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

// Returns a copy, so the result stays good after the line it came from is edited.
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
  // The caller passes one text for each line from first to last, and `after` in columns of the new
  // texts; the clamp then puts both ends on valid places. No line feed follows the last text,
  // because the replaced range stops before that line's own.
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

// Builds the new text of each selected line and shifts the selection's ends along with it, then
// writes all lines at once so that one undo takes them back.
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
      // A line that starts with a tab loses that one tab, whatever the size of the unit.
      if (n == 0 && !text.empty() && text[0] == '\t') n = 1;
      text.erase(0, n);
      delta = -long(n);
    } else if (!text.empty()) {
      text.insert(0, unit);
      delta = long(unit.size());
    }
    // An end of the selection moves only with its own line. Outdenting three blanks by a unit of
    // two moves column 1 to 0, not below it.
    for (Pos* p : {&after.Anchor, &after.Caret}) {
      if (p->Line == l) {
        long c = long(p->Col) + delta;
        p->Col = size_t(std::max(0L, c));
      }
    }
    lines.push_back(std::move(text));
  }
  RewriteLines(st, first, last, lines, after);
}

// Works in two passes: the first finds out whether every line that isn't blank already starts with
// the mark, the second removes the mark from all of them or adds it to all. A mixed selection
// therefore gains a second mark on its commented lines, and the next toggle restores it.
void ToggleComment(EditorState& st) {
  TextBuffer& b = Buf(st);
  const auto& lang = b.Language();
  std::string mark = lang && !lang->LineComment.empty() ? lang->LineComment : "--";
  auto [first, last] = SelectedLines(st.Sel);
  bool all = true;
  for (size_t l = first; l <= last; l++) {
    std::string_view t = b.Line(l);
    size_t n = LeadingBlanks(t).size();
    // Blank lines have no say. If all lines are blank, `all` stays true and the second pass finds
    // no mark to remove.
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
        // Takes one blank after the mark along, the one that commenting adds: "  -- x" has n 2 and
        // k 3 and becomes "  x".
        size_t k = mark.size() + (n + mark.size() < t.size() && t[n + mark.size()] == ' ' ? 1 : 0);
        t.erase(n, k);
        delta = -long(k);
      }
    } else if (n < t.size()) {
      t.insert(n, mark + " ");
      delta = long(mark.size() + 1);
    }
    for (Pos* p : {&after.Anchor, &after.Caret}) {
      // Places inside the indent stay put. When "  -- x" loses its mark, a caret at column 4 would
      // land on 1 and is held at 2, where the text now starts.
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

// What a key means. None tells the caller that the editor doesn't take the key; extend asks a move
// to keep the anchor.
struct KeyAct {
  Action act = Action::None;
  bool extend = false;
};

// Maps a key to an action without changing anything, so HandlesKey can ask ahead and get the same
// answer that HandleKey acts on. The order matters: the host's bindings win, then an open
// completion list, then the editor's own keys.
KeyAct Classify(const EditorState& st, Key key, Mods mods) {
  // A chord the host has bound is refused here even if the editor has a use for it.
  for (const KeyChord& k : st.KeyBindings) {
    if (k.Key == key && k.Mods == mods) return {};
  }
  bool shift = Has(mods, Mods::Shift);
  // Shift is taken out for the moves, where it only means extend; Ctrl+Shift+Left is thus WordLeft
  // with extend.
  Mods noShift = Mods(uint8_t(mods) & ~uint8_t(Mods::Shift));
  bool ctrl = noShift == Mods::Ctrl;
  bool plain = noShift == Mods::None;
  // The list takes bare keys only, so Shift+Up still extends the selection while it is open.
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
      // In a read-only editor Tab is not taken at all, unlike Backspace or Enter, which HandleKey
      // swallows. The caller can then use Tab for something else.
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

// The actions that HandleKey swallows in a read-only editor. Cut is listed but let through there,
// as it still copies. An action that changes the text and is added to the enum belongs here too.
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


// Moves by lines while aiming for a remembered column. WantX holds it in characters, with a
// negative value for none. From column 10 over a line of three characters the caret stops at 3,
// and on the next long line it is back at 10.
void VerticalMove(EditorState& st, long lines, bool extend) {
  TextBuffer& b = Buf(st);
  Pos c = st.Sel.Caret;
  // A plain move drops the selection and starts from its edge in the direction of travel.
  if (!extend && !st.Sel.Empty()) c = lines < 0 ? st.Sel.Start() : st.Sel.End();
  if (st.WantX < 0) st.WantX = float(ColumnOf(b.Line(c.Line), c.Col));
  long target = long(c.Line) + lines;
  Pos p;
  // Past the first or last line the caret goes to the very start or end of the text instead of
  // staying where it is.
  if (target < 0) {
    p = {0, 0};
  } else if (target >= long(b.LineCount())) {
    p = b.End();
  } else {
    size_t l = size_t(target);
    p = {l, ByteAtColumn(b.Line(l), size_t(st.WantX))};
  }
  // Keeps WantX, which MoveTo would otherwise clear after each step.
  MoveTo(st, p, extend, true);
}

}  // namespace

// Binds the clipboard to the platform's calls. HandleKey tests Set and Get before it calls them,
// so an editor can also run with these left empty.
Clipboard Clipboard::System() {
  Clipboard c;
  c.Set = [](std::string_view t) { return platform::SetClipboardText(t); };
  c.Get = [] { return platform::ClipboardText(); };
  // The primary selection is X11's convenience, not a copy the user asked for:
  // a refused one is not worth a toast.
  c.SetPrimary = [](std::string_view t) { (void)platform::SetPrimarySelectionText(t); };
  c.GetPrimary = [] { return platform::PrimarySelectionText(); };
  return c;
}

bool HandlesKey(const EditorState& st, Key key, Mods mods) { return Classify(st, key, mods).act != Action::None; }

// Carries out one key and returns whether the editor took it. pageLines is the distance of a page
// move, at least one line. The first switch does the work; the second closes the completion list
// after actions that leave its word behind.
bool HandleKey(EditorState& st, Key key, Mods mods, int pageLines) {
  KeyAct k = Classify(st, key, mods);
  if (k.act == Action::None) return false;
  TextBuffer& b = Buf(st);
  if (st.ReadOnly && Edits(k.act) && k.act != Action::Cut) return true;  // swallowed
  const Selection sel = st.Sel;
  const Pos c = sel.Caret;
  // A reference into the buffer, so each case must read it before its edit changes the line. The
  // caret has to be on an existing line here.
  const std::string& line = b.Line(c.Line);
  bool wasMenu = st.Menu.Open;
  switch (k.act) {
    case Action::Left:
      // With a selection, a plain Left only collapses it to its start, and Right to its end; the
      // caret takes no further step.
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
      // At a line's start the word move stops at the end of the line above, and only the next
      // press goes on to a word.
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
      // From any column but the first non-blank one the caret goes there, so pressing Home again
      // switches between the two places. With no indent both are 0.
      MoveTo(st, {c.Line, c.Col == first ? 0 : first}, k.extend);
      break;
    }
    case Action::End: MoveTo(st, {c.Line, line.size()}, k.extend); break;
    case Action::DocStart: MoveTo(st, {0, 0}, k.extend); break;
    case Action::DocEnd: MoveTo(st, b.End(), k.extend); break;
    case Action::SelectAll:
      // Set directly instead of through MoveTo, so the view is not asked to scroll to the caret at
      // the end of the text.
      st.Sel = {{0, 0}, b.End()};
      b.BreakUndoGroup();
      break;
    case Action::Backspace:
    case Action::WordBackspace:
      if (!sel.Empty()) {
        ReplaceSelection(st, "", EditKind::Other);
      } else if (c.Col > 0) {
        size_t to = k.act == Action::WordBackspace ? WordLeft(line, c.Col) : PrevChar(line, c.Col);
        // Only single characters carry the Backspace kind that lets consecutive steps join; a
        // removed word or line feed is of kind Other.
        Replace(st, {c.Line, to}, c, "", k.act == Action::WordBackspace ? EditKind::Other : EditKind::Backspace);
      } else if (c.Line > 0) {
        Replace(st, {c.Line - 1, b.Line(c.Line - 1).size()}, c, "", EditKind::Other);
      }
      // The word got shorter, so an open list is matched again. A closed one stays closed.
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
      // When the selection starts on another line the new line is made there, so that line's
      // indent counts.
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
        // Fills up to the next multiple of the unit's width, counted in characters: with a unit of
        // four, column 6 gets two blanks and column 8 gets four.
        size_t n = unit.size() - column % std::max<size_t>(1, unit.size());
        ReplaceSelection(st, std::string(n, ' '), EditKind::Other);
      }
      break;
    case Action::Outdent: IndentLines(st, true); break;
    case Action::Comment: ToggleComment(st); break;
    case Action::Undo:
      // Undo returns no selection when there is nothing to take back, and the caret then stays.
      // The list closes either way, since its word may have changed.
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
      if (st.Board.Set) {
        // A refused copy leaves the case before the cut below, so text that never reached the
        // clipboard is not deleted. The error is kept in CopyFailed.
        if (Status copied = st.Board.Set(text); !copied) {
          st.CopyFailed = copied.error();
          break;
        }
      }
      if (k.act == Action::Cut && !st.ReadOnly) {
        if (wholeLine) {
          // The last line has no line feed after it to take along, so its content goes and an
          // empty line remains.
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
          // Adding n keeps the remainder from going negative: in a list of five, up from 0 gives
          // (0 - 1 + 5) % 5 = 4. Page steps stop at the ends instead.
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
  // Actions not named here keep the list or have dealt with it in their own case: Backspace
  // matches it again, Undo and Redo have closed it, and Copy leaves it as it is.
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

// Typed text replaces the selection with the Typing kind, which lets the buffer join consecutive
// steps into one undo group. Its last byte then decides about the list: a word byte or a dot asks
// the completer, anything else closes it. Every byte of a non-ASCII character counts as a word
// byte, so looking at one byte is enough.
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

// For text that arrives in one piece, such as a paste. The breaks on both sides keep it from
// joining typing before or after it, so one undo removes just this text. An empty text still
// deletes the selection.
void InsertText(EditorState& st, std::string_view text) {
  if (st.ReadOnly) return;
  Buf(st).BreakUndoGroup();
  ReplaceSelection(st, text, EditKind::Other);
  Buf(st).BreakUndoGroup();
}

// Rates how well a label fits the typed word, higher being better and -1 meaning no match. An
// empty word gives every label 0. Case is ignored for ASCII letters only.
int MatchScore(std::string_view label, std::string_view word) {
  if (word.empty()) return 0;
  auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (label.size() >= word.size()) {
    bool prefix = true, exact = true;
    for (size_t i = 0; i < word.size(); i++) {
      if (lower(label[i]) != lower(word[i])) prefix = false;
      if (label[i] != word[i]) exact = false;
    }
    // Among prefix matches the same case wins, then the shorter label: "sel" gives "select" 3494
    // and "SELECT" 2994. The length counts for at most 400, so a prefix never scores below 2600
    // and beats any scattered match.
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
  // Counts the characters skipped after the first match: "slt" in "select" passes over e, e and c
  // and scores 997. The cap keeps a match at 100 or more.
  return 1000 - std::min(gaps, 900);
}

namespace {

// Whether a line holds a ";" that the SQL lexer makes a statement's end
// (punctuation, not in a string, comment or name) in bytes [from, to).
bool HasSemicolon(TextBuffer& b, size_t line, size_t from, size_t to) {
  const std::string& text = b.Line(line);
  size_t start = 0;
  for (const editorlang::EditorToken& t : b.Tokens(line)) {
    // Holds the token's end inside the line, so the scan below cannot read past the text.
    const size_t end = std::min<size_t>(t.End, text.size());
    if (t.Kind == editorlang::ClassPunctuation || t.Kind == editorlang::ClassOperator) {
      // Looks only where the token and the asked range overlap.
      for (size_t i = std::max(start, from); i < std::min(end, to); i++)
        if (text[i] == ';') return true;
    }
    start = end;
  }
  return false;
}

// The lines that hold the statement around the caret as the SQL lexer cuts
// statements at ";", for a completer that reads no more: from a line that
// starts outside any string or comment, at or above the last ";" before
// the caret, down to the line of the first ";" at or after it. The lexer
// reads the same tokens from such a line as from the top of the text, so
// the statement is the same. nullopt when the whole text must go (no
// colouring to go by); a search that finds no ";" within kReach lines
// takes the text's start or end.
std::optional<std::pair<size_t, size_t>> StatementLines(TextBuffer& b, Pos caret) {
  constexpr size_t kReach = 2000;
  // Without a state for the caret's line the tokens say nothing about where a statement ends.
  if (!b.StartState(caret.Line)) return std::nullopt;
  size_t first = 0;
  for (size_t l = caret.Line + 1, seen = 0; l-- > 0 && seen < kReach; seen++) {
    if (HasSemicolon(b, l, 0, l == caret.Line ? caret.Col : SIZE_MAX)) {
      first = l;
      break;
    }
  }
  while (first > 0 && b.StartState(first) != std::optional<editorlang::LineState>(0)) first--;
  size_t last = b.LineCount() - 1;
  for (size_t l = caret.Line, seen = 0; l < b.LineCount() && seen < kReach; l++, seen++) {
    // A line too long to colour could hide the ";" that ends the statement.
    if (b.Line(l).size() > kMaxColouredLine) return std::nullopt;
    if (HasSemicolon(b, l, l == caret.Line ? caret.Col : 0, SIZE_MAX)) {
      last = l;
      break;
    }
  }
  return std::pair{first, last};
}

}  // namespace

// Asks the completer for items at the caret, ranks them against the word before it and replaces
// the menu as a whole. The completer may see only part of the text, so offsets are made relative
// to that part on the way in and turned back on the way out.
void UpdateCompletions(EditorState& st, bool explicitly) {
  if (!st.Completer || st.ReadOnly) {
    CloseMenu(st);
    return;
  }
  TextBuffer& b = Buf(st);
  // The completer gets the text, or the lines of the statement at the
  // caret when that is all it reads (a keystroke in a long script then
  // lexes one statement, not the script).
  std::string text;
  size_t base = 0;
  std::optional<std::pair<size_t, size_t>> lines;
  if (st.Completer->StatementScoped()) lines = StatementLines(b, st.Sel.Caret);
  if (lines) {
    // The offset of the passed text's first byte, 0 for the whole text. With base 120 and the
    // caret at 150 the completer is told 30; if it answers From 27, the word is three bytes long
    // and the menu's From is 147.
    base = b.Offset(Pos{lines->first, 0});
    for (size_t l = lines->first; l <= lines->second; l++) {
      if (l > lines->first) text += '\n';
      text += b.Line(l);
    }
  } else {
    text = b.Text();
  }
  size_t caret = b.Offset(st.Sel.Caret) - base;
  editorlang::Completions got = st.Completer->Complete(text, caret);
  // A From past the caret would make the word's length wrap round, so it is cut to an empty word.
  size_t from = std::min(got.From, caret);
  std::string word = text.substr(from, caret - from);
  from += base;
  std::vector<std::pair<int, size_t>> scored;
  for (size_t i = 0; i < got.Items.size(); i++) {
    const auto& it = got.Items[i];
    int s = MatchScore(it.FilterText.empty() ? it.Label : it.FilterText, word);
    if (s >= 0) scored.push_back({s, i});
  }
  // Stable, so items with equal scores stay in the completer's order; with no word typed that is
  // the order of the whole list.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  CompletionMenu m;
  // Each index occurs once in scored, so no item is moved from twice.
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

// Replaces the text from the menu's From up to the present caret by the chosen item. From is an
// offset in the whole text, so the menu must still belong to the text as it stands.
void AcceptCompletion(EditorState& st) {
  if (!st.Menu.Open || st.Menu.Items.empty()) {
    CloseMenu(st);
    return;
  }
  TextBuffer& b = Buf(st);
  const auto& item = st.Menu.Items[size_t(std::clamp(st.Menu.Chosen, 0, int(st.Menu.Items.size()) - 1))];
  // Copied out of the menu; an item with no text of its own to insert uses its label.
  std::string insert = item.Insert.empty() ? item.Label : item.Insert;
  Pos from = b.At(st.Menu.From);
  // Broken before and after, so one undo brings back the typed word without touching the typing
  // around it.
  b.BreakUndoGroup();
  Replace(st, from, st.Sel.Caret, insert, EditKind::Other);
  b.BreakUndoGroup();
  CloseMenu(st);
}

namespace detail {

TextBuffer& Buf(EditorState& st) {
  if (!st.Buffer) st.Buffer = std::make_shared<TextBuffer>();
  return *st.Buffer;
}

// The result is a view into the buffer's language or into a static string, so it must not be kept
// past a change of language.
std::string_view Indent(const EditorState& st) {
  static const std::string kTwo = "  ";
  if (st.Buffer && st.Buffer->Language() && !st.Buffer->Language()->Indent.empty()) {
    return st.Buffer->Language()->Indent;
  }
  return kTwo;
}

void Touch(EditorState& st) {
  st.RevealCaret = true;
  st.CaretSince = {};
}

// Clears only Open and Items; the rest of the menu stays until UpdateCompletions replaces it.
void CloseMenu(EditorState& st) {
  st.Menu.Open = false;
  st.Menu.Items.clear();
}

}  // namespace detail

void CloseCompletions(EditorState& st) { detail::CloseMenu(st); }

}  // namespace bexlune::ui::editor
