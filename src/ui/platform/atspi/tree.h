#pragma once
// The accessibility bus's view of the windows' records, without the bus:
// roles and states in AT-SPI's numbers, a window's record as a tree, the
// events that tell how one frame's record differs from the last one's, and
// character offsets of texts. The bridge (bridge.cpp) serves it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/platform/accessbus.h"

namespace bexlune::ui::platform::atspi {

// AT-SPI's role (AtspiRole) for an entry of the record, and its name.
uint32_t RoleOf(Role role, bool password = false);
uint32_t RoleOf(const AccessNode& n);
std::string_view RoleName(uint32_t role);

// AT-SPI's states (AtspiStateType bits, in two words).
using StateSet = std::array<uint32_t, 2>;
StateSet StatesOf(const AccessNode& n);
StateSet WindowStates(bool active);
bool Has(const StateSet& s, uint32_t state);
// The name AT-SPI's state-changed events give a state ("focused").
std::string_view StateName(uint32_t state);

// A window's record as a tree: each entry's children, in order. Entries
// whose id came earlier in the record are left out (their children go to
// their parent), so that an id names one object.
struct WindowTree {
  AccessWindow W;
  std::vector<int32_t> Top;                 // entries without a parent
  std::vector<std::vector<int32_t>> Kids;   // per entry
  std::vector<int32_t> Up;                  // per entry its parent (-1: the window)
  std::vector<int32_t> Index;               // per entry its place among its siblings
  std::vector<std::pair<uint64_t, int32_t>> ById;  // ascending ids, each with its first entry
  std::vector<uint8_t> Kept;                       // per entry: the first of its id (an object)

  static std::shared_ptr<const WindowTree> From(AccessWindow w);
  const AccessNode* Find(uint64_t id) const;
  int32_t EntryOf(uint64_t id) const;
  // The id of an entry's parent (0: the window).
  uint64_t ParentId(int32_t entry) const;
  const std::vector<int32_t>& ChildrenOf(uint64_t id) const;  // 0: the window's
  // AT-SPI's role of an entry: its own, but a list or group of tabs is a
  // tab list.
  uint32_t RoleAt(int32_t entry) const;

  // Tables (entries with a size): the table that holds an entry (-1 for
  // none), and in a table the cell at a row and column, the header of a
  // column (among the table's entries, or else its parent's: a header laid
  // beside the rows) and of a row; -1 when that is not built.
  int32_t TableOf(int32_t entry) const;
  int32_t CellAt(int32_t table, int32_t row, int32_t col) const;
  int32_t ColumnHeaderOf(int32_t table, int32_t col) const;
  int32_t RowHeaderOf(int32_t table, int32_t row) const;
  // Whether `entry` lies under `above`.
  bool Under(int32_t entry, int32_t above) const;

 private:
  // The first entry under `above` for which want(node) holds, or -1.
  template <typename F>
  int32_t findUnder(int32_t above, F&& want) const;
};

bool IsTable(const AccessNode& n);
// A cell or header with its place in a table.
bool IsTableCell(const AccessNode& n);

// The text an entry offers through the Text interface (a field's value, a
// text's label), and whether it has one. The bus's records hold their
// values (settled: see AccessValue::Settled); a live value reads as empty.
bool HasText(const AccessNode& n);
std::string_view TextOf(const AccessNode& n);
bool HasAction(const AccessNode& n);
bool IsEditable(const AccessNode& n);

// One AT-SPI event: the signal's object (Window 0: the application; Node
// 0: the window), interface and member, and its body (siiva{sv}).
struct Signal {
  uint64_t Window = 0;
  uint64_t Node = 0;
  std::string Interface;
  std::string Member;
  std::string Detail;
  int32_t Detail1 = 0, Detail2 = 0;
  enum class Data : uint8_t { Zero, Text, Ref } Kind = Data::Zero;
  std::string Text;
  uint64_t RefWindow = 0, RefNode = 0;
};

inline constexpr const char* EventObject = "org.a11y.atspi.Event.Object";
inline constexpr const char* EventWindow = "org.a11y.atspi.Event.Window";
inline constexpr const char* EventFocus = "org.a11y.atspi.Event.Focus";

// What tells the bus how `next` differs from `prev` (null: a new window):
// children added and removed, names, descriptions and states changed,
// texts and carets changed, the focus moved, and the frame's
// announcements. Nothing for an unchanged frame.
std::vector<Signal> Diff(const WindowTree* prev, const WindowTree& next);
// What tells the bus that a window closed.
std::vector<Signal> Gone(const WindowTree& last);

// How a text changed: the characters deleted at character offset At and
// those inserted there (the texts' common start and end left out).
struct TextChange {
  int32_t At = 0;
  std::string Deleted, Inserted;
};
TextChange ChangeBetween(std::string_view was, std::string_view now);

// Character (code point) offsets of a UTF-8 text.
int32_t CharCount(std::string_view text);
int32_t CharsBefore(std::string_view text, size_t byte);
size_t ByteOfChar(std::string_view text, int32_t chars);  // clamped to the text

}  // namespace bexlune::ui::platform::atspi
