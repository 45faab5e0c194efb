/*
 * Keeps the fixed table of command ids and palette labels, hands it out as a read-only view, and
 * answers whether an id is in it.
 */
#include "ui/mainwin/commands.h"

#include <algorithm>
#include <iterator>

namespace bexlune::ui::mainwin {

namespace {

// Ids here must be 7 to 18 characters long, or KnownCommand turns them down before it looks at the
// table.
constexpr Command kCommands[] = {
    {"new-query", "New Query Tab"},
    {"open-connection", "Open Connection…"},
    {"close-tab", "Close Tab"},
    {"run-statement", "Run Statement"},
    {"run-all", "Run All"},
    {"explain-statement", "Explain Statement"},
    {"cancel-statement", "Cancel Running Statement"},
    {"show-data", "Show Data"},
    {"show-structure", "Show Structure"},
    {"filter-rows", "Filter Rows"},
    {"show-detail", "Show Cell Detail"},
    {"reload-rows", "Reload Rows"},
    {"refresh-schema", "Refresh Schema"},
    {"review-changes", "Review Changes…"},
    {"reconnect", "Reconnect"},
    {"disconnect", "Disconnect"},
    {"query-log", "Query Log"},
    {"debug-pane", "Debug Pane"},
    {"assistant", "Assistant"},
    {"assistant-tab", "Assistant in a Tab"},
    {"settings", "Settings…"},
    {"keyboard-shortcuts", "Keyboard Shortcuts"},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

bool KnownCommand(std::string_view id) {
  // The bounds are the lengths of "run-all" (7) and "keyboard-shortcuts" (18), so widen them when
  // adding a shorter or longer id.
  if (id.size() < 7 || id.size() > 18) return false;
  return std::any_of(std::begin(kCommands), std::end(kCommands), [&](const Command& c) { return c.ID == id; });
}

}  // namespace bexlune::ui::mainwin
