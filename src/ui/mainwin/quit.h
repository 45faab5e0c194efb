#pragma once
// The main window's two questions before work is lost: the quit held by
// open editor transactions or staged changes, and the close of the window
// while connections hold work not yet on the server. Their records and
// texts, which word the work alike.

#include <string>
#include <utility>
#include <vector>

namespace bexlune::ui::mainwin {

// A connection that holds what closing it would lose: staged changes, or
// an open or failed transaction.
struct PendingConn {
  std::string Name;
  int Changes = 0;
  bool TxOpen = false;    // active or failed
  bool TxFailed = false;
  int Writes = 0;
  bool CommitInFlight = false;  // a COMMIT is on its way and may still be written
  friend bool operator==(const PendingConn&, const PendingConn&) = default;
};

// "1 write" or "N writes".
std::string writesPhrase(int n);

// "1 staged change" or "N staged changes".
std::string changesPhrase(int n);

// "A commit is on its way to NAME: it may still be written." for each
// connection with a COMMIT in flight, joined by blanks; empty when none.
std::string inFlightSentences(const std::vector<PendingConn>& work);

// The title and message of the quit question, given the connections that
// hold an open transaction, staged changes or a commit in flight (at least
// one).
std::pair<std::string, std::string> quitText(const std::vector<PendingConn>& work);
// The quit question's button that goes ahead: "Roll back and quit", or
// "Discard and quit" when staged changes are lost too.
std::string quitAction(const std::vector<PendingConn>& work);
// The title and message of the question before the main window closes,
// given the pending work and the names of every connection it disconnects.
std::pair<std::string, std::string> closeText(const std::vector<PendingConn>& pending,
                                              const std::vector<std::string>& connections);

}  // namespace bexlune::ui::mainwin
