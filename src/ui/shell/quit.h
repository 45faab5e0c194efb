#pragma once
// The quit and close decisions, apart from any window: when a quit is held
// for open transactions or staged changes, when a close of the main window is held for work
// that closing would lose, and the texts of both questions.

#include <string>
#include <utility>
#include <vector>

#include "ui/shell/model.h"

namespace bexlune::ui::shell {

// The quit's state over a run.
struct QuitState {
  bool quitting = false;      // a quit is going ahead
  bool quitAnswered = false;  // the quit question was answered and the quit not cancelled since
};

enum class QuitStep { Held, GoAhead };

// What a quit would lose: of the connections holding pending work, those
// with staged changes or an active transaction (a failed one holds nothing
// more to lose).
std::vector<PendingConn> quitWork(const std::vector<PendingConn>& pending);

// A quit was asked for. Held only while the main window is open, the
// session is not ending, the user has not answered the quit question and
// a transaction is open or changes are staged (work); going ahead sets
// quitting.
QuitStep beforeQuit(QuitState& s, bool mainOpen, bool sessionEnding, const std::vector<PendingConn>& work);
// The quit was called off: quitting and the earlier answer are cleared, so
// the next quit asks again.
void quitCancelled(QuitState& s);
// The user chose to quit all the same.
void quitConfirmed(QuitState& s);

// A close of the main window outside a quit is held while a connection
// holds staged changes or an open or failed transaction.
bool closeHeld(const QuitState& s, const std::vector<PendingConn>& pending);

using mainwin::closeText;
using mainwin::quitAction;
using mainwin::quitText;
using mainwin::writesPhrase;

}  // namespace bexlune::ui::shell
