// What a connection holds that is not on the server yet: staged changes
// and the editor's open transaction.

#include <algorithm>

#include "app/hub/hub.h"
#include "app/hub/changes.h"

namespace bexlune::app {

// Gathers the staged changes and the editor's transaction into one snapshot. Transaction fields
// are filled only while the connection is open; otherwise they stay Idle, so Any() then depends on
// the staged changes alone.
Pending OpenConn::Pending() const {
  app::Pending p;
  if (Changes) {
    p.Changes = static_cast<int>(Changes->Set.Len());
    p.Tables = Changes->Tables();
  }
  if (const EditorTxView tx = EditorTx(); State == ConnOpen && tx.Status != driver::TxStatus::Idle) {
    p.Tx = tx.Status;
    p.TxSince = tx.Since;
    p.TxWrites = tx.Writes;
  }
  p.CommitInFlight = CommitInFlight();
  return p;
}

std::pair<std::vector<std::string>, int> Pending::TableNames(int max) const {
  // A negative max counts as 0. With five tables and max 3, three names come back and the second
  // value is 2.
  const size_t shown = std::min(Tables.size(), static_cast<size_t>(std::max(max, 0)));
  std::vector<std::string> names;
  for (size_t i = 0; i < shown; ++i) {
    const auto& t = Tables[i];
    bool clash = false;
    // A name gets its schema only when a different table of the same name is also shown: a.users
    // and b.users are both qualified, but if max leaves b.users out, the first is plain "users".
    for (size_t j = 0; j < shown && !clash; ++j)
      clash = j != i && Tables[j].Name == t.Name && !(Tables[j] == t);
    names.push_back(clash && !t.Schema.empty() ? t.Schema + "." + t.Name : t.Name);
  }
  return {names, static_cast<int>(Tables.size() - shown)};
}

bool OpenConn::Staged(const Tab& tab) const {
  if (tab.Kind != TabKind::Table || !Changes) return false;
  const auto& ts = Changes->Tables();
  return std::find(ts.begin(), ts.end(), tab.Table) != ts.end();
}

// ---- the holder of the "Work" session ----

namespace {

std::string unknownText(std::string_view name) {
  return "The transaction may or may not have ended: reconnect to " + std::string(name) + " first.";
}

}  // namespace

bool OpenConn::ManualCommit() const {
  // A choice made in the editor wins over the profile, even when it is false on a production
  // connection.
  if (const auto manual = EditorTx().Manual) return *manual;
  if (Profile.Env == conn::EnvProduction) return true;
  return Profile.SafeMode;
}

std::string OpenConn::WorkBusy() const {
  // Checked first, because an unknown outcome needs a reconnect whoever holds the session.
  if (EditorTx().Unknown) return unknownText(Profile.Name);
  if (work == WorkHolder::Tx) return "The transaction is being committed or rolled back.";
  if (work == WorkHolder::Review) return "The staged changes are being committed.";
  if (work == WorkHolder::Editor) {
    auto holder = workTab.lock();
    // The tab is named only when it still exists and is not the active one; otherwise the general
    // text with the cancel key is used.
    if (holder && holder != ActiveTab())
      return holder->Title + " is running a statement on " + Profile.Name + ": wait for it, or cancel it there.";
    return "A statement is running: Ctrl+. cancels it.";
  }
  return "";
}

std::string OpenConn::Undecided() const {
  if (!Changes || !Changes->Undecided()) return "";
  return "Bexlune could not tell by key whether the last commit reached " + Profile.Name +
         ", so committing again may apply its changes twice. Reload " + Changes->UndecidedNames() +
         " and discard what is there already, or allow committing again.";
}

bool OpenConn::CommitInFlight() const {
  if (commitAdrift) return true;
  if (Changes && Changes->committing) return true;
  // The Tx holder covers rollbacks too, so EndingCommit is needed to tell a COMMIT apart.
  return work == WorkHolder::Tx && EditorTx().EndingCommit;
}

// Returns the first reason that applies, or "" when the staged changes may be committed. An
// unanswered commit is tested before an undecided one, and an open transaction before the
// statement running in it, so the text names what has to be settled first.
std::string OpenConn::ReviewBlocked() const {
  const EditorTxView tx = EditorTx();
  if (tx.Unknown) return unknownText(Profile.Name);
  if (Changes && !Changes->unknown.empty())
    return "The last commit got no answer: Bexlune looks its rows up on " + Profile.Name +
           " once it is connected again, before anything is sent twice.";
  if (std::string why = Undecided(); !why.empty()) return why;
  if (tx.Status != driver::TxStatus::Idle)
    return "A transaction is open in the SQL editor on " + Profile.Name +
           ": commit or roll it back with the bar under the editor before committing these changes.";
  if (work == WorkHolder::Editor)
    return "A statement is running in the SQL editor on " + Profile.Name +
           ": wait for it, or cancel it with Ctrl+., before committing.";
  if (work == WorkHolder::Tx) return "The editor's transaction is being committed or rolled back.";
  return "";
}

void OpenConn::resetWork() {
  work = WorkHolder::None;
  workTab.reset();
  // Find, unlike Part, makes no record, so a connection whose editor never had a transaction stays
  // without one. EditorTx relies on the same and returns a default view.
  if (auto* tx = Find<EditorTxPart>()) tx->ForgetTx();
}

EditorTxView OpenConn::EditorTx() const {
  const auto* tx = Find<EditorTxPart>();
  return tx ? tx->TxView() : EditorTxView{};
}

void OpenConn::ShowTxErr(Error err) {
  if (auto* tx = Find<EditorTxPart>()) tx->ShowTxErr(std::move(err));
}

}  // namespace bexlune::app
