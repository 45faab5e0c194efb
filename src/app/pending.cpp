// What a connection holds that is not on the server yet: staged changes
// and the editor's open transaction.

#include <algorithm>

#include "app/hub.h"
#include "app/changes.h"
#include "app/runs.h"

namespace bexlune::app {

Pending OpenConn::Pending() const {
  app::Pending p;
  if (Changes) {
    p.Changes = static_cast<int>(Changes->Set.Len());
    p.Tables = Changes->Tables();
  }
  // A transaction is reported only while the connection is open. In any other state Tx stays Idle,
  // so Any() rests on the staged changes alone.
  if (State == ConnOpen && runs->tx.Status != driver::TxStatus::Idle) {
    p.Tx = runs->tx.Status;
    p.TxSince = runs->tx.Since;
    p.TxWrites = runs->tx.Writes;
  }
  return p;
}

std::pair<std::vector<std::string>, int> Pending::TableNames(int max) const {
  // A negative max counts as 0. With 5 tables and max 3 this gives 3 names and a left-out count of
  // 2.
  const size_t shown = std::min(Tables.size(), static_cast<size_t>(std::max(max, 0)));
  std::vector<std::string> names;
  for (size_t i = 0; i < shown; ++i) {
    const auto& t = Tables[i];
    bool clash = false;
    // Only the shown names are compared, so a table gets its schema in front only when another
    // shown table shares its name.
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

}  // namespace bexlune::app
