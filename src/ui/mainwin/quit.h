#pragma once
// The main window's two questions before work is lost: the quit held by
// open editor transactions, and the close of the window while connections
// hold work not yet on the server. Their records and texts.

#include <string>
#include <utility>
#include <vector>

namespace bexlune::ui::mainwin {

// An editor transaction open on a connected connection, as a quit names it.
struct OpenTx {
  std::string Name;  // the profile's name
  bool Production = false;
  int Writes = 0;
  friend bool operator==(const OpenTx&, const OpenTx&) = default;
};

// A connection that holds what closing it would lose: staged changes, or
// an open or failed transaction.
struct PendingConn {
  std::string Name;
  int Changes = 0;
  bool TxOpen = false;    // active or failed
  bool TxFailed = false;
  int Writes = 0;
  friend bool operator==(const PendingConn&, const PendingConn&) = default;
};

// "1 write" or "N writes".
std::string writesPhrase(int n);

// The title and message of the quit question.
std::pair<std::string, std::string> quitText(const std::vector<OpenTx>& txs);
// The title and message of the question before the main window closes.
std::pair<std::string, std::string> closeText(const std::vector<PendingConn>& pending);

}  // namespace bexlune::ui::mainwin
