#pragma once
// The row detail pane: a column at the right of a table tab's grid that
// shows every field of the grid's cursor row with its name, type, whole
// value and a menu of quick values. Per field it keeps a draft of what the
// user types; every change of a draft and every quick value chosen comes
// back as a staged value for the caller to put on the table's overlay. The
// foot offers "Revert" and "Save this row". The pane never talks to a
// database: the caller describes each field through a callback and acts on
// the result.
//
// Also here: the value texts the pane shows (DetailFormat, HexDump), the
// shared number formatter `group`, and the makers of quick values, whose
// clock and random source tests replace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/editor/editor.h"
#include "ui/kit/longtext.h"
#include "ui/platform/controls.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// A value as the kit's table views show it: NULL, or a text (an empty
// text is the empty string, not NULL).
struct Cell {
  bool Null = false;
  std::string Text;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// n in decimal with "," between groups of three digits from the right; a
// negative number gets "-" before its grouped magnitude.
std::string group(int64_t n);

// How a value is shown.
enum DetailKind : uint8_t { DetailText = 0, DetailJSON = 1, DetailBinary = 2 };

// Quick values the value menu offers (a set of bits).
enum DetailQuick : uint8_t {
  QuickEmpty = 1,      // "Set to empty"
  QuickZero = 2,       // "Set to 0"
  QuickBoolTF = 4,     // "Set to true"/"Set to false" as "t"/"f"
  QuickBoolDigit = 8,  // ... as "1"/"0" (wins over QuickBoolTF)
  QuickJSON = 16,      // "Set to {}", "Set to []", "Set to JSON null"
  QuickUUID = 32,      // "Set to new UUID"
  QuickDefault = 64,   // "Set to default"
};

// Which current-time values the menu offers.
enum DetailNow : uint8_t { NowNone = 0, NowDate = 1, NowTime = 2, NowDateTime = 3 };

// Where field types show: every field, the active one, none.
enum DetailTypes : uint8_t { TypesAll = 0, TypesActive = 1, TypesHidden = 2 };

struct DetailField {
  std::string Column;
  std::string Type;
  uint8_t Kind = DetailText;
  Cell Value;
  // A value may be lent instead of copied into Value.Text (which then stays
  // empty; Value.Null still tells NULL): Lent views it, and Keep holds what
  // it lives in for as long as the pane keeps the field.
  std::string_view Lent;
  std::shared_ptr<const void> Keep;
  bool Editable = false;
  std::string Why;
  bool Staged = false;
  bool Default = false;
  bool NotNull = false;
  uint8_t Quick = 0;
  uint8_t Now = NowNone;
  bool Zone = false;
  // The value's text, lent or copied.
  std::string_view Text() const { return Keep ? Lent : std::string_view(Value.Text); }
  // The value as a cell of its own.
  Cell Copy() const { return Keep ? Cell{Value.Null, std::string(Lent)} : Value; }
  bool Holds(const Cell& c) const { return c.Null == Value.Null && c.Text == Text(); }
};

struct DetailPaneProps {
  int Row = 0;
  std::string Title;
  std::string Subtitle;
  std::string Note;
  bool Editable = false;
  int Count = 0;
  std::function<DetailField(int)> Field;
  int Cursor = 0;
  uint8_t Types = TypesAll;
  bool Changed = false;
  bool Production = false;
  // When not 0: moves whenever any field's description may have changed.
  // While it and Row stay the same, a field described once is not asked
  // for again (a value of megabytes is then not copied on every frame).
  uint64_t Version = 0;
};

struct DetailStage {
  int Col = 0;
  Cell Value;
  bool Default = false;
  friend bool operator==(const DetailStage&, const DetailStage&) = default;
};

struct DetailPaneResult {
  std::vector<DetailStage> Stages;  // typed ones first, then menu choices
  bool Save = false;
  bool Revert = false;
  bool Close = false;
};

// A value as the pane last saw it.
struct detailOf {
  uint8_t kind = DetailText;
  Cell value;
  bool def = false;
  bool set = false;
};

// One field's draft.
struct detailDraft {
  std::string draft;  // the editor's text
  std::string text;   // the formatted text of base
  std::string sent;   // the last text reported
  std::string meta;   // the meta line
  detailOf of;        // the value last seen
  detailOf base;      // the value text was formatted from
  Cell pushed;        // the last value reported
  bool pushedOK = false;
  bool reload = false;  // the editor must take draft again
  // A text or JSON value longer than LongTextBytes is shown as stored
  // through a view that lays out only the rows in view (from the field's
  // own text, not copied again into draft and text).
  bool large = false;
  LongTextState view;
  // Such a value being typed into: the code editor over a copy of it (made
  // when the user first edits it, kept with its undo history until the
  // value changes from outside), which lays out only the lines in view.
  std::shared_ptr<editor::EditorState> big;
  // A value with lines wider than the editor is shown wrapped through the
  // view until the user edits it: frames left in the editor after it lost
  // the focus, and whether the editor is to take the focus.
  int editing = 0;
  bool focusEditor = false;
  float room = 0;  // the editor's width in the last frame
};

// One item of a field's value menu and what choosing it stages.
struct valueItem {
  platform::MenuItem Item;
  // The stage, for fixed values; makes it at the moment of the choice for
  // the clock's and the random source's items.
  std::function<DetailStage()> Make;
};

class DetailPaneState {
 public:
  // On frames that draw no pane: the next pane scrolls to the cursor's
  // field again.
  void Hide() { shown = false; }
  // For up to three frames the cursor field's editor takes the focus.
  void RequestFocus() {
    focus = 3;
    focusAt = -1;
  }

  // ---- the pane's own steps, open for tests ----
  // The frame's first step: drafts of another row are dropped, a focus
  // request is fixed or dropped; true when the list should scroll to the
  // cursor's field.
  bool sync(const DetailPaneProps& p);
  // Field i's draft, brought up to date with the field's value.
  detailDraft& draft(int i, const DetailField& fd);
  // Reports field i's draft when it changed since last reported.
  void push(int i, detailDraft& d);
  // The value menu of field i.
  std::vector<valueItem> valueMenu(int i, const DetailField& fd) const;
  // The stages of this frame (typed, then chosen), emptied.
  std::vector<DetailStage> take();

  int row = -1;
  std::map<int, detailDraft> drafts;
  // The fields as last described, kept while the props' Version holds.
  uint64_t fieldsOf = 0;
  std::map<int, DetailField> fields;
  bool shown = false;
  int at = -1, atRow = -1;
  bool save = false;
  std::vector<DetailStage> autoStages;
  std::vector<DetailStage> menuStages;
  int focus = 0;
  int focusAt = -1, focusRow = -1;
  std::map<int, platform::MenuState> menus;
  // Measured field heights of the row shown (0 while unknown), and the
  // cursor's field still to be scrolled into view.
  std::vector<float> heights;
  int heightsRow = -1;
  float heightsW = -1;
  bool reveal = false;
};

// The height a field is taken to have before it was ever laid out.
inline constexpr float FieldEstimate = 64;

// The pane, added to `into`.
DetailPaneResult DetailPane(Frame& f, Element& into, DetailPaneState& st, const DetailPaneProps& p);

// The text shown for a value and its meta line.
std::pair<std::string, std::string> DetailFormat(uint8_t kind, bool null, std::string_view text);
// The meta line of an edited draft.
std::string detailMeta(uint8_t kind, std::string_view text);
// The most bytes a binary value is dumped with.
inline constexpr size_t HexDumpLimit = 65536;
// Eight bytes a line: offset, the bytes in hex, the printable ones.
std::string HexDump(std::string_view bytes);

// The size, at most `size`, at which `columns` characters of the monospaced
// face fit in `room` pixels (in quarter pixels, not below 8): a hex dump's
// lines are as wide as they are, so at a large grid font the dump is set
// smaller rather than cut.
float FitMonoSize(float size, float room, size_t columns);

// "YYYY-MM-DD" (form 0), "HH:MM:SS" (1), both (2), the day's start (3);
// with zone, every form but 0 ends in the offset "+HH:MM".
std::string currentText(std::chrono::system_clock::time_point t, int form, bool zone);
// A new version-4 UUID in lower-case hex with hyphens.
std::string newUUID();

// The clock and the random source of the quick values; tests replace them.
inline std::function<std::chrono::system_clock::time_point()> detailClock = [] {
  return std::chrono::system_clock::now();
};
// Fills 16 random bytes; false when the system has none to give.
bool randomBytes(unsigned char* out, size_t n);
inline std::function<std::string()> detailUUID = [] { return newUUID(); };

}  // namespace bexlune::ui::kit
