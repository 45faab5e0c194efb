#pragma once
// The code editor's text model: UTF-8 text held as lines, edits that
// record undo steps grouped the way people expect, a version counter, and
// per-line colouring through the buffer's language with the state carried
// from line to line (an edit recolours only as far as the state changed).

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editorlang/language.h"

namespace bexlune::ui::editor {

// A place in the text: a line and a byte offset in it.
struct Pos {
  size_t Line = 0;
  size_t Col = 0;
  friend auto operator<=>(const Pos&, const Pos&) = default;
  friend bool operator==(const Pos&, const Pos&) = default;
};

// A selection: the fixed end (anchor) and the moving end (caret).
struct Selection {
  Pos Anchor, Caret;
  bool Empty() const { return Anchor == Caret; }
  Pos Start() const { return Anchor < Caret ? Anchor : Caret; }
  Pos End() const { return Anchor < Caret ? Caret : Anchor; }
  friend bool operator==(const Selection&, const Selection&) = default;
};

// What kind of edit made an undo step: consecutive typing, backspacing or
// forward deleting at adjoining places join one undo group.
enum class EditKind : uint8_t { Other, Typing, Backspace, Delete, Newline };

// Lines longer than this are not coloured (their state passes through):
// colouring a dump's one long line on every keystroke would stall typing.
inline constexpr size_t kMaxColouredLine = 20000;

class TextBuffer {
 public:
  explicit TextBuffer(std::string_view text = {});

  size_t LineCount() const { return lines_.size(); }
  const std::string& Line(size_t i) const { return lines_[i]; }
  // The whole text, lines joined by "\n".
  std::string Text() const;
  // The same into out, in the room it has.
  void TextInto(std::string& out) const;
  std::string TextIn(Pos from, Pos to) const;
  // Appends bytes [from, to) of Text() to out (clamped to the text),
  // without joining the whole text.
  void ReadInto(size_t from, size_t to, std::string& out) const;
  size_t Bytes() const;
  // Goes up by one with every change of the text.
  uint64_t Version() const { return version_; }
  // What the last change did: at place At (the same in the text before
  // and after it), Removed bytes of the text before version Version became
  // Added bytes of it. Offset(At) is its byte offset in both.
  struct Change {
    uint64_t Version = 0;
    Pos At;
    size_t Removed = 0, Added = 0;
  };
  const Change& LastChange() const { return change_; }

  // A place moved inside the text and onto a character boundary.
  Pos Clamp(Pos p) const;
  // Byte offset of a place in Text(), and back.
  size_t Offset(Pos p) const;
  Pos At(size_t offset) const;
  Pos End() const { return {lines_.size() - 1, lines_.back().size()}; }

  // Replaces the text between two places (in either order) and returns the
  // end of the inserted text. The step is recorded for undo with the
  // selections before and after it; `after` empty means the caret at the
  // returned place.
  Pos Replace(Pos from, Pos to, std::string_view text, EditKind kind, Selection before);
  // Replaces the whole text as one undoable step.
  void SetText(std::string_view text, Selection before = {});

  // Undo and redo a group; the selection to show afterwards, or none.
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  std::optional<Selection> Undo();
  std::optional<Selection> Redo();
  // Starts a new undo group with the next edit (the caret moved, a click).
  void BreakUndoGroup() { mergeable_ = false; }
  // Forgets all undo history.
  void ClearHistory();

  // Colouring.
  void SetLanguage(std::shared_ptr<const editorlang::Language> lang);
  const std::shared_ptr<const editorlang::Language>& Language() const { return lang_; }
  // The tokens of a line, colouring every line above it that needs it.
  const std::vector<editorlang::EditorToken>& Tokens(size_t line);
  // The state the tokenizer starts a line in (0: outside any string or
  // comment), colouring the lines above it that need it; nullopt when the
  // line's tokens do not follow the language (none, or a line too long to
  // colour above it or on it).
  std::optional<editorlang::LineState> StartState(size_t line);
  // Lines tokenized since the buffer was made (tests and benchmarks).
  uint64_t TokenizedLines() const { return tokenized_; }

 private:
  struct Step {
    Pos at;                 // where the removed text started
    std::string removed;    // text taken out
    std::string inserted;   // text put in
    Selection before, after;
    EditKind kind = EditKind::Other;
  };
  struct Group {
    std::vector<Step> steps;
  };
  struct LineColour {
    std::vector<editorlang::EditorToken> tokens;
    editorlang::LineState in = 0, out = 0;
    bool valid = false;
  };

  Pos ApplyRaw(Pos from, Pos to, std::string_view text, std::string* removed);
  bool Joins(const Step& next) const;

  std::vector<std::string> lines_;
  size_t bytes_ = 0;
  uint64_t version_ = 0;
  Change change_;
  // A line and the byte offset it starts at, where Offset last looked:
  // the next look walks from there (a caret moves little between frames).
  // Kept right by every change.
  struct LineStart {
    size_t line = 0, at = 0;
  };
  mutable LineStart near_;
  // The offset line `line` starts at, walking from near_ (which it moves).
  size_t StartOf(size_t line) const;
  std::vector<Group> undo_, redo_;
  bool mergeable_ = false;
  std::shared_ptr<const editorlang::Language> lang_;
  std::vector<LineColour> colours_;
  size_t dirtyFrom_ = 0;
  uint64_t tokenized_ = 0;
};

// UTF-8 helpers over one line.
size_t NextChar(std::string_view s, size_t i);
size_t PrevChar(std::string_view s, size_t i);
// Word characters: letters, digits, "_" and every non-ASCII character.
bool WordByte(unsigned char c);
// The start of the word before i and the end of the word after i (skipping
// blanks first), as Ctrl+Left/Right move.
size_t WordLeft(std::string_view s, size_t i);
size_t WordRight(std::string_view s, size_t i);
// The word around i (for a double click): its start and end.
std::pair<size_t, size_t> WordAt(std::string_view s, size_t i);

}  // namespace bexlune::ui::editor
