#pragma once
// The code editor: a painted, virtualised view of a TextBuffer with caret
// and selection by mouse and keys, undo, the clipboard and X11's primary
// selection, input-method composition, indenting, a gutter with line
// numbers and marks, line backgrounds, token colours from the buffer's
// language, and a completion list. The caller owns the EditorState and
// keeps it between frames; CodeEditor builds the element each frame.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editorlang/language.h"
#include "ui/editor/buffer.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::editor {

using platform::Color;

// How one token class is drawn.
struct TokenStyle {
  std::optional<Color> Ink;  // none: the text colour
  bool Bold = false;
  bool Italic = false;
};

// The editor's colours.
struct EditorTheme {
  Color Background{255, 255, 255, 255};
  Color Text{30, 30, 30, 255};
  Color LineNumbers{150, 150, 150, 255};
  Color ActiveLineNumber{90, 90, 90, 255};
  Color ActiveLine{0, 0, 0, 10};
  Color Selection{173, 214, 255, 255};
  Color SelectionInactive{220, 230, 240, 255};
  Color Caret{0, 0, 0, 255};
  Color IndentGuide{0, 0, 0, 20};
  Color BracketMatch{0, 0, 0, 30};
  Color Error{220, 50, 47, 255};
  Color Warning{200, 140, 0, 255};
  Color Info{40, 120, 200, 255};
  Color Added{40, 160, 70, 255};
  Color Deleted{220, 50, 47, 255};
  Color Modified{40, 120, 200, 255};
  std::array<TokenStyle, editorlang::kTokenClasses> Tokens{};
};
// The default theme for a light or dark background.
EditorTheme DefaultTheme(bool dark);

// A mark in the gutter beside a line.
enum class MarkKind : uint8_t { Error, Warning, Info, Added, Deleted, Modified };
struct LineMark {
  MarkKind Kind = MarkKind::Error;
  std::string Message;  // for assistive tools and a tooltip
  std::optional<Color> Ink;  // in place of the theme's colour of the kind
};

// A key chord the editor leaves to its window (run the statement).
struct KeyChord {
  platform::Key Key = platform::Key::None;
  platform::Mods Mods = platform::Mods::None;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Where the editor's text goes and comes from; the defaults use the
// system clipboard and primary selection. Tests install their own.
struct Clipboard {
  std::function<Status(std::string_view)> Set;
  std::function<std::string()> Get;
  std::function<void(std::string_view)> SetPrimary;
  std::function<std::string()> GetPrimary;
  static Clipboard System();
};

// The open completion list.
struct CompletionMenu {
  bool Open = false;
  std::vector<editorlang::CompletionItem> Items;  // matching the typed word, best first
  int Chosen = 0;
  size_t From = 0;   // byte offset where the completed word starts
  std::string Word;  // what was typed of it
  int Clicked = -1;  // a row the renderer saw clicked in this frame
};

struct EditorState;
// Draws the completion list's rows into `container` (the default is
// DefaultCompletions); clicks on rows are the editor's.
using CompletionRenderer = std::function<void(platform::Frame&, platform::Element& container, CompletionMenu&)>;
void DefaultCompletions(platform::Frame& f, platform::Element& container, CompletionMenu& menu);

struct EditorState {
  // The text; CodeEditor makes an empty one when there is none.
  std::shared_ptr<TextBuffer> Buffer;
  Selection Sel;

  // Look.
  platform::FontStyle Font{"JetBrains Mono", 13, 400, false, "liga=0,calt=0"};
  float LineHeight = 1.5f;  // a multiple of the font size
  EditorTheme Theme = DefaultTheme(false);
  bool IndentGuides = true;
  bool LineNumbers = true;
  bool Folding = true;  // kept for callers; the editor folds nothing yet
  bool HighlightActiveLine = true;
  bool ScrollPastEnd = true;
  bool ReadOnly = false;
  bool FitHeight = false;      // as tall as the text (no vertical scrolling)
  std::string AccessibleLabel;
  std::map<size_t, LineMark> Marks;          // by line
  std::map<size_t, Color> LineBackgrounds;   // by line

  // Keys the window handles first: the editor leaves them alone.
  std::vector<KeyChord> KeyBindings;
  // Completion: where the items come from (none: no completion) and how the
  // list is drawn.
  editorlang::CompletionSource* Completer = nullptr;
  CompletionRenderer RenderCompletions;
  Clipboard Board = Clipboard::System();
  // A copy or cut the clipboard refused (a cut that could not copy keeps
  // its text); the editor's frame hands it on to the window's view.
  std::optional<Error> CopyFailed;

  // Scroll offsets in pixels.
  float ScrollY = 0, ScrollX = 0;
  // The editor takes the keyboard on its next frame, before it reads the
  // keys and text of that frame (a new tab's editor).
  bool TakeFocus = false;

  // Between frames (the editor's own).
  CompletionMenu Menu;
  float WantX = -1;  // the column vertical moves keep, in pixels
  bool Dragging = false;
  platform::Rect MenuBox;  // the completion list's place in the last frame
  bool MenuShown = false;
  int ThumbAxis = -1;  // a scroll thumb being dragged: 0 down, 1 across
  float ThumbGrab = 0;
  int Clicks = 0;    // 1 plain, 2 word, 3 line
  std::chrono::steady_clock::time_point LastClick{};
  platform::Vec2 LastClickAt{-100, -100};
  Selection DragOrigin;  // the word or line a multi-click started from
  bool RevealCaret = false;
  std::chrono::steady_clock::time_point CaretSince{};
  Selection BlinkSel;  // where the caret was when its blink last started
  std::chrono::steady_clock::time_point BlinkUntil{};  // when the blink stops
  bool HadFocus = false;  // the editor had the keyboard focus in the last frame
  std::string Composition;
  int CompositionCaret = -1;  // in characters; -1 at its end
  platform::Rect LastBox;
  float Advance = 0;  // width of one character of the font
  uint64_t LastVersion = ~0ull;
  // The text as assistive tools read it: the buffer itself, read by range
  // (made again when the buffer is another one).
  std::shared_ptr<const platform::AccessText> Access;
  std::weak_ptr<const TextBuffer> AccessOf;
  size_t Longest = 0;  // bytes of the longest line
  uint64_t LongestVersion = ~0ull;
};

// What the editor did in a frame.
struct EditorResult {
  platform::Element El;
  bool Changed = false;   // the text changed
  bool Accepted = false;  // a completion was accepted
  // Every key of the frame was the editor's and took its whole effect in
  // it (see Frame::KeysSettled): what its owner built before it is all
  // that may still show the state before them.
  bool Settled = false;
};

// Builds the editor over the state for this frame.
EditorResult CodeEditor(platform::Frame& f, EditorState& st);

// How long the caret blinks after the last edit, caret move or input that
// brought the focus (GTK's gtk-cursor-blink-timeout); then it stays shown,
// so an idle window draws nothing. Focus that arrives without input (the
// program giving the editor the keyboard) shows the caret at once and
// blinks it only for what is left of that time since the last input.
inline std::chrono::steady_clock::duration BlinkTimeout = std::chrono::seconds(10);

// ---- Logic without a window (used by CodeEditor, tested on its own) ----

// Whether the editor acts on a key (otherwise it stays for the window).
bool HandlesKey(const EditorState& st, platform::Key key, platform::Mods mods);
// Acts on a key; false when the editor does not handle it.
bool HandleKey(EditorState& st, platform::Key key, platform::Mods mods = platform::Mods::None, int pageLines = 20);
// Types text at the caret, replacing the selection.
void TypeText(EditorState& st, std::string_view text);
// Closes the completion list (the window acted on the text: a run).
void CloseCompletions(EditorState& st);
// Puts text at the caret as one undo step (paste, drop, accepted items).
void InsertText(EditorState& st, std::string_view text);
// Accepts the chosen completion item.
void AcceptCompletion(EditorState& st);
// Asks the completer for the word at the caret and opens the list; with
// `explicitly`, also when nothing is typed yet.
void UpdateCompletions(EditorState& st, bool explicitly);
// The bracket beside the caret and the one that pairs with it, outside
// strings and comments.
std::optional<std::pair<Pos, Pos>> MatchingBrackets(TextBuffer& b, Pos caret);
// Whether an item matches the typed word, and how well (higher is better;
// negative: no match).
int MatchScore(std::string_view label, std::string_view word);

}  // namespace bexlune::ui::editor
