#pragma once
// The runnable blocks of an assistant reply: an SQL block (its coloured
// statement, what it does, and Insert or Replace in editor, Run or Cancel,
// Stage as change) and a script block (its source, Run or Cancel). Each
// reports the button pressed in the frame and leaves every effect to its
// caller.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

// What the user pressed on a block in a frame (at most one).
using AIBlockAction = uint8_t;
inline constexpr AIBlockAction AIBlockNone = 0;
inline constexpr AIBlockAction AIBlockInsert = 1;
inline constexpr AIBlockAction AIBlockRun = 2;
inline constexpr AIBlockAction AIBlockStage = 3;
inline constexpr AIBlockAction AIBlockCancel = 4;
inline constexpr AIBlockAction AIBlockReplace = 5;

struct AISQLBlockProps {
  std::string SQL;
  bool Read = false;       // the statement only reads
  bool Streaming = false;  // the reply is still arriving
  bool Running = false;
  bool Staged = false;
  bool CanRun = false;     // the connection is open
  int Query = 0;           // the block's number within the reply
  std::string RunTip;      // why it cannot run; "" for none
  bool Replace = false;    // offer "Replace in editor" instead of "Insert into editor"
  bool Committed = false;
  std::string Note;        // a muted line under the block
  std::string Err;         // an error line under the block (hides Note)
};

struct AIScriptBlockProps {
  std::string Code;
  bool Streaming = false;
  bool Running = false;
  bool CanRun = false;
  int Query = 0;
  std::string RunTip;
};

// The status of an SQL block: icon ("" for none), text, and whether it is
// drawn in ButterInk (a write not yet committed) rather than Muted.
struct AIBlockStatus {
  std::string_view Icon;
  std::string_view Text;
  bool Butter = false;
  friend bool operator==(const AIBlockStatus&, const AIBlockStatus&) = default;
};
AIBlockStatus sqlBlockStatus(const AISQLBlockProps& p);

// The end of an SQL block's toolbar: "run", "cancel", "committed",
// "staged" or "stage".
std::string_view sqlBlockEnd(const AISQLBlockProps& p);

// The blocks; each adds its card to `into`.
AIBlockAction AISQLBlock(Frame& f, Element& into, const AISQLBlockProps& p);
AIBlockAction AIScriptBlock(Frame& f, Element& into, const AIScriptBlockProps& p);

// Code in a card that scrolls across when a line is wider than the card:
// the scrolling area under `key` holds `text`, sized to its widest line.
Element codeArea(Frame& f, std::string_view key, Element text, float width);

}  // namespace bexlune::ui::panes
