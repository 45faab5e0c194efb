#pragma once
// The row filter strip of a table tab's toolbar: the "WHERE" keyword
// button with its menu, then either one chip per row filter (with an
// overflow button that counts the hidden ones and a button that adds a
// filter) or, in raw mode, a field for a hand-written WHERE condition.
// A chip opens a small editor in a popover (column, operator, values,
// "Apply", "Remove"). FilterStripLines draws the line under the toolbar:
// the WHERE text the filters make, or the raw condition's error.
//
// The strip never validates: it reports what the user asked for, and the
// caller accepts it (Done) or refuses it (Refuse) with the message shown.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/browse/filter.h"
#include "ui/kit/choice.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// A chip's filter: the value is as typed, the list for IN, empty for the
// IS forms; the upper bound only for BETWEEN.
using browse::Filter;
using browse::Operator;

// The operators in the editor's order.
extern const std::vector<Operator> FilterOps;

// A menu choice of the WHERE button, carried out on the next frame.
enum class wherePick : uint8_t { None = 0, Add = 1, Raw = 2, ShowSQL = 3, CopyWhere = 4, Clear = 5 };

struct FilterStripState {
  bool Raw = false;
  std::string RawWhere;
  bool ShowSQL = false;

  bool editing = false;
  int at = 0;  // the filter edited; the number of filters for a new one; -1 right after Add
  Filter draft;
  std::string err;
  bool fresh = false;  // the editor has just opened: its first field takes the focus
  bool more = false;   // the overflow list is open
  bool focusRaw = false;
  platform::FocusHandle rawField;
  wherePick pick = wherePick::None;
  float laidW = 0;  // the strip's width in the last layout
  float zoom = 0;
  std::map<std::string, float, std::less<>> widths;
  std::vector<Option<std::string>> cols;
  std::vector<std::string> colsSrc;

  // Opens the editor on a new filter on `column` (raw mode: focuses the field).
  void Add(std::string column);
  void Edit(int index, Filter f);
  void Close();
  void Done() { Close(); }
  void Refuse(std::string message) { err = std::move(message); }
  bool Editing() const { return editing; }
};

struct FilterStripResult {
  bool Changed = false;
  std::vector<Filter> Filters;
  bool Copied = false;     // the SQL line's copy button wrote the WHERE text
  std::string CopyFailed;  // or the toast of a copy the clipboard refused
  bool CopyWhere = false;  // "Copy WHERE" was chosen: the caller copies
};

// The one-line strip, added to `into`.
FilterStripResult FilterStrip(Frame& f, Element& into, FilterStripState& st, const std::vector<std::string>& columns,
                              const std::vector<Filter>& filters, std::string_view where, std::string_view whereErr);
// The line under the toolbar, added to `into` (nothing when there is
// nothing to show).
FilterStripResult FilterStripLines(Frame& f, Element& into, FilterStripState& st, const std::vector<std::string>& columns,
                                   const std::vector<Filter>& filters, std::string_view where,
                                   std::string_view whereErr);

// ---- the parts that need no window ----

// A value as its chip shows it: white space collapsed and trimmed; "''"
// when nothing is left.
std::string shownValue(std::string_view v);
std::string chipText(const Filter& f);
// The column a new filter starts on: the last filter's, else the first.
std::string defaultFilterColumn(const std::vector<Filter>& filters, const std::vector<std::string>& columns);
// A draft as applied: no values for the IS forms, no upper bound but for BETWEEN.
Filter cleanDraft(Filter f);
// "1 more filter", "3 more filters".
std::string pluralFilters(int n);

inline constexpr float ChipMax = 260;
inline constexpr float ChipPad = 38;
inline constexpr float ChipGap = 6;
inline constexpr float AddRoom = 26;
inline constexpr float SqueezeMin = 120;

struct chipFit {
  int Shown = 0;         // chips shown, in order
  float Squeezed = 0;    // > 0: the last shown chip's narrowed width
  bool Overflow = false;  // some are hidden
};
// How many chips fit in `room` (the strip's width less the WHERE button
// and its gap). `chips` are the chips' widths (text + padding, at most
// ChipMax); `moreText` the width of "+N more" with N the number of filters.
chipFit fitChips(float room, const std::vector<float>& chips, float moreText);

}  // namespace bexlune::ui::kit
