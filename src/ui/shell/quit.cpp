#include "ui/shell/quit.h"

#include <fmt/format.h>

namespace bexlune::ui::shell {

QuitStep beforeQuit(QuitState& s, bool mainOpen, bool sessionEnding, const std::vector<OpenTx>& txs) {
  if (mainOpen && !sessionEnding && !s.quitAnswered && !txs.empty()) return QuitStep::Held;
  s.quitting = true;
  return QuitStep::GoAhead;
}

void quitCancelled(QuitState& s) {
  s.quitting = false;
  s.quitAnswered = false;
}

void quitConfirmed(QuitState& s) { s.quitAnswered = true; }

bool closeHeld(const QuitState& s, const std::vector<PendingConn>& pending) {
  return !s.quitting && !pending.empty();
}

}  // namespace bexlune::ui::shell
