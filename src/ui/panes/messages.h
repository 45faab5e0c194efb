#pragma once
// The debug pane's "Messages" tab: the notices, warnings and notifications
// a connection's server sent, newest first, with a details panel, and its
// tools (severity filter, Clear).

#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/choice.h"
#include "ui/panes/table.h"

namespace bexlune::ui::panes {

struct MessageRow {
  int64_t Seq = 0;
  std::string At, When, Session, Severity, Code, Text, Detail, Hint, Where, Channel;
  std::string Statement;  // on one line
  std::string SQL;        // the full statement; empty outside one
};

struct MessagesState {
  TableState List;
  bool Detail = false;
  // The highlighted statement of the details.
  std::vector<platform::Span> spans;
  int64_t spansOf = -1;
  const theme::Tokens* spansTk = nullptr;
  int pendingCopy = -1, pendingShow = -1;
  bool pendingClear = false;
};

struct MessagesResult {
  std::vector<int> Copy;  // rows to copy, in list order
  int Show = -1;          // the row whose statement to show
  bool Clear = false;
};

// The row label: severity, ": ", text.
std::string messageLabel(const MessageRow& r);
// The Message column: channel, ": ", text for a notification.
std::string messageText(const MessageRow& r);
// The cell menu's items of a row.
std::vector<platform::MenuItem> messageMenu(const MessageRow& r);

// `version` names the rows: the caller bumps it whenever it builds them anew.
MessagesResult ServerMessages(Frame& f, Element& into, MessagesState& st, const std::vector<MessageRow>& rows,
                              uint64_t version, std::string_view empty, bool filtered);
// The severity select (with more than one option) and Clear.
void MessagesTools(Frame& f, Element& into, MessagesState& st, std::string* severity,
                   const std::vector<kit::Option<std::string>>& options);
Element SeverityTag(Frame& f, std::string_view severity);

}  // namespace bexlune::ui::panes
