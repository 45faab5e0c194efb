/*
 * Words the questions asked before work is lost: a title and message for quitting or for closing
 * the window, and the label of the button that goes ahead. The public functions read the list of
 * pending connections and keep no state. Small helpers phrase one count or one connection,
 * workList and lostSentence join these into the sentence on lost work, and withInFlight puts the
 * notes on running commits last, after whichever question was chosen.
 */
#include "ui/mainwin/quit.h"

#include <fmt/format.h>

namespace bexlune::ui::mainwin {

std::string writesPhrase(int n) { return n == 1 ? "1 write" : fmt::format("{} writes", n); }

namespace {

// Puts commas between the items and "and" before the last: three items give "a, b and c", two give
// "a and b", one stands alone and none gives an empty string.
std::string joinAnd(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string changesPhrase(int n) { return n == 1 ? "1 staged change" : fmt::format("{} staged changes", n); }

namespace {

int changesIn(const std::vector<PendingConn>& work) {
  int n = 0;
  for (const PendingConn& p : work) n += p.Changes;
  return n;
}

// An open transaction the quit rolls back; one whose COMMIT is on its way
// is said as such instead.
bool activeTx(const PendingConn& p) { return p.TxOpen && !p.TxFailed && !p.CommitInFlight; }

// "orders (2 staged changes and an open transaction with 1 write) and shop
// (a failed transaction)", and whether an open transaction is among them.
std::pair<std::string, bool> workList(const std::vector<PendingConn>& pending) {
  std::vector<std::string> entries;
  bool tx = false;
  for (const PendingConn& p : pending) {
    std::vector<std::string> what;
    if (p.Changes > 0) what.push_back(changesPhrase(p.Changes));
    // A failed transaction has TxOpen set as well, so the failed case must be tested first or it
    // would be worded as an open one.
    if (p.TxFailed) {
      what.push_back("a failed transaction");
    } else if (p.TxOpen) {
      what.push_back(p.Writes > 0 ? "an open transaction with " + writesPhrase(p.Writes) : "an open transaction");
    }
    if (what.empty()) continue;
    // Follows TxOpen rather than activeTx, so a failed transaction also brings in the sentence on
    // rolling back.
    tx = tx || p.TxOpen;
    entries.push_back(p.Name + " (" + joinAnd(what) + ")");
  }
  return {joinAnd(entries), tx};
}

std::string lostSentence(const std::vector<PendingConn>& pending) {
  auto [list, tx] = workList(pending);
  // The empty result lets closeText leave the sentence out together with its leading blank.
  if (list.empty()) return "";
  // Said alike of a server and a local file.
  return "Work not yet committed is lost: " + list + (tx ? ". Open transactions are rolled back." : ".");
}

// Open transactions alone: the question names each with its writes.
std::pair<std::string, std::string> txQuitText(const std::vector<const PendingConn*>& txs) {
  // The list must not be empty: quitText comes here only with at least one active transaction and
  // no staged changes. One transaction is named in the title, several are counted there and named
  // in the message.
  if (txs.size() == 1) {
    const PendingConn& t = *txs[0];
    std::string title = "Quit and roll back the transaction on " + t.Name + "?";
    if (t.Writes > 0) {
      return {title, "The transaction open on " + t.Name + " holds " + writesPhrase(t.Writes) +
                         ". Quitting closes the connection, and the server rolls it back: nothing in it reaches " +
                         t.Name + "."};
    }
    return {title, "Quitting closes the connection, and the server rolls back the transaction open on " + t.Name + "."};
  }
  std::vector<std::string> entries;
  for (const PendingConn* t : txs)
    entries.push_back(t->Name + " (" + (t->Writes > 0 ? writesPhrase(t->Writes) : "no writes") + ")");
  return {fmt::format("Quit and roll back {} open transactions?", txs.size()),
          "Transactions are open on " + joinAnd(entries) +
              ". Quitting closes the connections, and the servers roll them back: nothing in them reaches the "
              "databases."};
}

// The question's message followed by what is still on its way.
std::pair<std::string, std::string> withInFlight(std::pair<std::string, std::string> text,
                                                 const std::vector<PendingConn>& work) {
  if (std::string s = inFlightSentences(work); !s.empty()) text.second += " " + s;
  return text;
}

}  // namespace

std::string inFlightSentences(const std::vector<PendingConn>& work) {
  std::string out;
  for (const PendingConn& p : work) {
    if (!p.CommitInFlight) continue;
    if (!out.empty()) out += " ";
    out += "A commit is on its way to " + p.Name + ": it may still be written.";
  }
  return out;
}

std::pair<std::string, std::string> quitText(const std::vector<PendingConn>& work) {
  // Both lists point into work, so they hold only while the caller's vector stays unchanged. A
  // connection with staged changes and an active transaction is in both.
  std::vector<const PendingConn*> txs;
  std::vector<const PendingConn*> staged;
  for (const PendingConn& p : work) {
    if (activeTx(p)) txs.push_back(&p);
    if (p.Changes > 0) staged.push_back(&p);
  }
  // Only a commit on its way: quitting cannot call it back.
  if (staged.empty() && txs.empty())
    return {"Quit while a commit is on its way?", inFlightSentences(work) + " Quitting does not call it back."};
  if (staged.empty()) return withInFlight(txQuitText(txs), work);
  // The count runs over all connections: 2 changes on one and 1 on another read "discard 3 staged
  // changes".
  std::string discard = "discard " + changesPhrase(changesIn(work));
  std::string title;
  if (txs.empty()) {
    // The connection is named only when it alone holds staged changes; with several, the message
    // lists them.
    title = "Quit and " + discard + (staged.size() == 1 ? " on " + staged[0]->Name : "") + "?";
  } else if (txs.size() == 1) {
    title = "Quit and roll back the transaction on " + txs[0]->Name + " and " + discard + "?";
  } else {
    title = fmt::format("Quit and roll back {} open transactions and {}?", txs.size(), discard);
  }
  return withInFlight({title, "Quitting closes every connection. " + lostSentence(work)}, work);
}

std::string quitAction(const std::vector<PendingConn>& work) {
  // Staged changes win over transactions, so with both the label speaks of discarding, while the
  // title from quitText names both.
  if (changesIn(work) > 0) return "Discard and quit";
  for (const PendingConn& p : work)
    if (activeTx(p)) return "Roll back and quit";
  return "Quit";
}

std::pair<std::string, std::string> closeText(const std::vector<PendingConn>& pending,
                                              const std::vector<std::string>& connections) {
  // Only a single connection is named in the title; the message below names them all in either
  // case.
  std::string title = connections.size() == 1
                          ? "Close the window and disconnect " + connections[0] + "?"
                          : fmt::format("Close the window and disconnect {} connections?", connections.size());
  std::string lost = lostSentence(pending);
  return withInFlight({title, "Closing the window disconnects " + joinAnd(connections) + "." + (lost.empty() ? "" : " " + lost)},
                      pending);
}

}  // namespace bexlune::ui::mainwin
