#include "ui/mainwin/quit.h"

#include <fmt/format.h>

namespace bexlune::ui::mainwin {

std::string writesPhrase(int n) { return n == 1 ? "1 write" : fmt::format("{} writes", n); }

namespace {

std::string joinAnd(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::pair<std::string, std::string> quitText(const std::vector<OpenTx>& txs) {
  if (txs.size() == 1) {
    const OpenTx& t = txs[0];
    std::string title = "Quit and roll back the transaction on " + t.Name + "?";
    if (t.Writes > 0) {
      return {title, "The transaction open on " + t.Name + " holds " + writesPhrase(t.Writes) +
                         ". Quitting closes the connection, and the server rolls it back: nothing in it reaches " +
                         t.Name + "."};
    }
    return {title, "Quitting closes the connection, and the server rolls back the transaction open on " + t.Name + "."};
  }
  std::vector<std::string> entries;
  for (const OpenTx& t : txs) entries.push_back(t.Name + " (" + (t.Writes > 0 ? writesPhrase(t.Writes) : "no writes") + ")");
  return {fmt::format("Quit and roll back {} open transactions?", txs.size()),
          "Transactions are open on " + joinAnd(entries) +
              ". Quitting closes the connections, and the servers roll them back: nothing in them reaches the "
              "databases."};
}

std::pair<std::string, std::string> closeText(const std::vector<PendingConn>& pending) {
  std::vector<std::string> entries;
  for (const PendingConn& p : pending) {
    std::vector<std::string> what;
    if (p.Changes > 0) what.push_back(p.Changes == 1 ? "1 staged change" : fmt::format("{} staged changes", p.Changes));
    if (p.TxFailed) {
      what.push_back("a failed transaction");
    } else if (p.TxOpen) {
      what.push_back(p.Writes > 0 ? "an open transaction with " + writesPhrase(p.Writes) : "an open transaction");
    }
    entries.push_back(p.Name + " (" + joinAnd(what) + ")");
  }
  std::string title = pending.size() == 1 ? "Close the window and disconnect " + pending[0].Name + "?"
                                          : fmt::format("Close the window and disconnect {} connections?", pending.size());
  bool tx = false;
  for (const PendingConn& p : pending) tx = tx || p.TxOpen;
  return {title, "Closing the window disconnects every connection. Work not yet on the server is lost: " +
                     joinAnd(entries) + (tx ? ". The servers roll back open transactions." : ".")};
}

}  // namespace bexlune::ui::mainwin
