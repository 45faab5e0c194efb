#pragma once
// The debug pane's "Connection" tab: a line of the connection's present
// facts and the table of what happened to it in this run, newest first,
// failed steps tinted; its tools filter to failures and copy every event.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/panes/table.h"

namespace bexlune::ui::panes {

struct EventRow {
  int64_t Seq = 0;
  std::string At, Kind, Session, Text, Took;
  bool Failed = false;
};

struct EventsState {
  TableState List;
  bool pendingCopyAll = false;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The summary line's spans: label and value per pair, three spaces between.
std::vector<platform::Span> nowSpans(const theme::Tokens& tk, const Pairs& now);
// The empty text of the table.
std::string eventsEmpty(std::string_view connection, bool failuresOnly);

// The rows to copy, in list order.
std::vector<int> ConnectionEvents(Frame& f, Element& into, EventsState& st, std::string_view connection,
                                  const std::vector<EventRow>& rows, uint64_t version, const Pairs& now,
                                  bool failuresOnly);
void EventsTools(Frame& f, Element& into, EventsState& st, bool* failuresOnly);

}  // namespace bexlune::ui::panes
