#pragma once
// The quit and close decisions, apart from any window: when a quit is held
// for open transactions, when a close of the main window is held for work
// that closing would lose, and the texts of both questions.

#include <string>
#include <utility>
#include <vector>

#include "ui/shell/model.h"

namespace bexlune::ui::shell {

// The quit's state over a run.
struct QuitState {
  bool quitting = false;      // a quit is going ahead
  bool quitAnswered = false;  // "Roll back and quit" was chosen and the quit not cancelled since
};

enum class QuitStep { Held, GoAhead };

// A quit was asked for. Held only while the main window is open, the
// session is not ending, the user has not answered "Roll back and quit"
// and a transaction is open; going ahead sets quitting.
QuitStep beforeQuit(QuitState& s, bool mainOpen, bool sessionEnding, const std::vector<OpenTx>& txs);
// The quit was called off: quitting and the earlier answer are cleared, so
// the next quit asks again.
void quitCancelled(QuitState& s);
// The user chose "Roll back and quit".
void quitConfirmed(QuitState& s);

// A close of the main window outside a quit is held while a connection
// holds staged changes or an open or failed transaction.
bool closeHeld(const QuitState& s, const std::vector<PendingConn>& pending);

using mainwin::closeText;
using mainwin::quitText;
using mainwin::writesPhrase;

}  // namespace bexlune::ui::shell
