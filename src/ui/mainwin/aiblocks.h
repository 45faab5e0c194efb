#pragma once
// The assistant's SQL and script blocks apart from any frame: the props of
// a block and of its result table built from the reply's message, the
// result's summary line, a running script's line with the time until it
// changes, and a result as tab-separated text.

#include <chrono>
#include <string>
#include <string_view>

#include "app/assistant/assistant.h"
#include "core/ai/blocks.h"
#include "ui/panes/aiblocks.h"
#include "ui/panes/airesult.h"

namespace bexlune::ui::mainwin {

// "Result 1 · read-only · 3 rows · 12 ms", "Result 2 · script · 3 queries
// · returned nothing · <1 ms", "Result 1 · running…", "Result 1 · failed"
// ("cancelled" when the user stopped it).
std::string aiResultLine(const app::AIResult& r);

// A running script's line ("Result 2 · script · running query 1 · 1:15")
// and the time until its elapsed text changes (the next whole second).
struct RunningLine {
  std::string Text;
  std::chrono::nanoseconds Next{0};
  friend bool operator==(const RunningLine&, const RunningLine&) = default;
};
RunningLine scriptRunningLine(const app::AIResult& r, std::chrono::system_clock::time_point now);

// The result as tab-separated text: a header line, one line per row, NULL
// cells written "NULL", tabs and line feeds inside values turned into
// blanks; every line ends with a line feed.
std::string resultTSV(const app::AIResult& r);

// What the block view needs to know of the connection and the reply.
struct aiBlockContext {
  std::string name;      // the connection's name
  bool open = false;     // the connection is open
  bool reads = false;    // the block only reads
  std::string fixes;     // the failed statement the reply answers ("" for none)
  bool written = false;  // its staged write was committed since
};

// The SQL block's props for block b of message m.
panes::AISQLBlockProps sqlBlockProps(const app::ChatMessage& m, bool fenceOpen, const ai::Block& b,
                                     const aiBlockContext& c);
// The script block's props.
panes::AIScriptBlockProps scriptBlockProps(const app::ChatMessage& m, bool fenceOpen, const ai::Block& b,
                                           const aiBlockContext& c);

// The result table's props of a block's result, with the time after which
// the window must draw again (zero when nothing is due).
struct aiResultView {
  panes::AIResultTableProps props;
  std::chrono::nanoseconds redraw{0};
};
aiResultView resultProps(const app::AIResult& r, const app::AIAuto* au, bool script,
                         std::chrono::system_clock::time_point now);

}  // namespace bexlune::ui::mainwin
