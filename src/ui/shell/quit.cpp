/*
 * Decides from two flags and lists of pending connections whether a quit or a close waits;
 * quitWork's filtered list is what beforeQuit takes as work, and an empty list holds nothing.
 */
#include "ui/shell/quit.h"

#include <fmt/format.h>

namespace bexlune::ui::shell {

std::vector<PendingConn> quitWork(const std::vector<PendingConn>& pending) {
  std::vector<PendingConn> out;
  for (const PendingConn& p : pending) {
    if (p.Changes > 0 || (p.TxOpen && !p.TxFailed) || p.CommitInFlight) out.push_back(p);
  }
  return out;
}

QuitStep beforeQuit(QuitState& s, bool mainOpen, bool sessionEnding, const std::vector<PendingConn>& work) {
  if (mainOpen && !sessionEnding && !s.quitAnswered && !work.empty()) return QuitStep::Held;
  s.quitting = true;
  return QuitStep::GoAhead;
}

void quitCancelled(QuitState& s) {
  s.quitting = false;
  s.quitAnswered = false;
}

// Only records the answer: quitting stays false until beforeQuit is called again.
void quitConfirmed(QuitState& s) { s.quitAnswered = true; }

bool closeHeld(const QuitState& s, const std::vector<PendingConn>& pending) {
  return !s.quitting && !pending.empty();
}

}  // namespace bexlune::ui::shell
