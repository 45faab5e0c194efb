// The tabs of the active connection: opening, the one preview tab,
// activating, closing, pinning, cycling, reloading and cancelling. Every
// change ends by handing a workspace snapshot to the saver.

#include <sys/random.h>

#include <algorithm>
#include <cstdlib>

#include "app/hub/hub.h"
#include "base/log.h"

namespace bexlune::app {

// Twelve random bytes become 24 lowercase hex digits. The key stays with a query tab in the saved
// workspace, unlike the number in ID.
std::string newTabKey() {
  unsigned char b[12];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so each turn fills on from b + got until all
  // twelve are there. A call interrupted by a signal is simply repeated.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log::Error("reading the secure random source", {log::F("errno", errno)});
      std::abort();  // without secure random numbers nothing here is safe to go on with
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    // The high half comes first, so 0xa7 gives "a7". The bytes are unsigned, which keeps both
    // indexes within 0 to 15.
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

namespace {

// Stops, without waiting, what the tab is doing.
void stopTab(Tab& t) { t.stop(); }

// The kind is compared first, so a tab of another kind never matches. Names must be equal to the
// letter, case included.
bool sameTable(const Tab& t, const std::string& schema, const std::string& name) {
  return t.Kind == TabKind::Table && t.Table.Schema == schema && t.Table.Name == name;
}

}  // namespace

// The tab is in no connection's list until the caller puts it there.
std::shared_ptr<Tab> Hub::newTab(TabKind kind) {
  auto t = std::make_shared<Tab>();
  t->ID = tabID();
  t->Kind = kind;
  return t;
}

std::shared_ptr<Tab> Hub::queryTab(const conn::Engine&, std::string title, std::string text) {
  auto t = newTab(TabKind::Query);
  t->Title = std::move(title);
  t->key = newTabKey();
  t->Editor.SetText(std::move(text));
  // Taken after SetText, so the opening text counts as saved and EditorChanged stays quiet until
  // the user edits it.
  t->savedText = t->Editor.Version;
  return t;
}

// The common end of every change to which tab is shown. It also runs after the last tab was
// closed, when there is no active tab.
void Hub::activated(const std::shared_ptr<OpenConn>& oc) {
  shownTab(oc->ActiveTab());
  ensureRows(oc);
  saveWorkspace();
}

void Hub::OpenTable(const std::string& schema, const std::string& name) {
  auto oc = ActiveConn();
  if (!oc) return;
  for (size_t i = 0; i < oc->Tabs.size(); ++i) {
    if (!sameTable(*oc->Tabs[i], schema, name)) continue;
    // A preview opened this way becomes permanent; otherwise the next OpenTablePreview would put
    // another table in its place.
    oc->Tabs[i]->preview = false;
    // Called even if the tab is already active, because this is also what saves the cleared
    // preview flag.
    SetActiveTab(static_cast<int>(i));
    return;
  }
  auto t = newTab(TabKind::Table);
  t->Table = {schema, name};
  t->Mode = "data";
  oc->Tabs.push_back(t);
  SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
}

// A table that is already open is just shown, and a permanent tab stays permanent. Otherwise the
// new preview takes the position of the old one: with "X, A" where A is the preview, opening B
// gives "X, B".
void Hub::OpenTablePreview(const std::string& schema, const std::string& name) {
  auto oc = ActiveConn();
  if (!oc) return;
  for (size_t i = 0; i < oc->Tabs.size(); ++i) {
    if (sameTable(*oc->Tabs[i], schema, name)) {
      SetActiveTab(static_cast<int>(i));
      return;
    }
  }
  auto t = newTab(TabKind::Table);
  t->Table = {schema, name};
  t->Mode = "data";
  t->preview = true;
  auto old = std::find_if(oc->Tabs.begin(), oc->Tabs.end(), [](const auto& x) { return x->preview; });
  int at;
  if (old != oc->Tabs.end()) {
    stopTab(**old);
    *old = t;
    at = static_cast<int>(old - oc->Tabs.begin());
  } else {
    oc->Tabs.push_back(t);
    at = static_cast<int>(oc->Tabs.size()) - 1;
  }
  SetActiveTab(at);
}

void Hub::OpenAssistantTab() {
  auto oc = ActiveConn();
  if (!oc) return;
  for (size_t i = 0; i < oc->Tabs.size(); ++i)
    if (oc->Tabs[i]->Kind == TabKind::Assistant) {
      SetActiveTab(static_cast<int>(i));
      return;
    }
  oc->Tabs.push_back(newTab(TabKind::Assistant));
  SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
}

// The number in the title comes from a counter on the connection, not from how many tabs are open:
// with queries at 3 the next tab is "Query 4".
void Hub::NewQueryTab() {
  auto oc = ActiveConn();
  if (!oc) return;
  ++oc->queries;
  oc->Tabs.push_back(queryTab(oc->Profile.Engine, "Query " + std::to_string(oc->queries), ""));
  SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
}

void Hub::SetActiveTab(int index) {
  auto oc = ActiveConn();
  if (!oc || index < 0 || index >= static_cast<int>(oc->Tabs.size())) return;
  oc->Active = index;
  activated(oc);
}

// Loading needs an open connection with its schema present, and it must be the one on screen, so
// tabs of a background connection wait until they are shown.
void Hub::ensureRows(const std::shared_ptr<OpenConn>& oc) {
  if (!oc || oc->State != ConnOpen || !oc->schema || oc->ID() != active_) return;
  auto t = oc->ActiveTab();
  if (!t) return;
  // Query and assistant tabs load nothing here.
  if (t->Kind == TabKind::Function || t->Kind == TabKind::Table) load(oc, t);
}

void Hub::CloseTab(int index) {
  if (auto oc = ActiveConn()) closeAt(oc, index);
}

// The tab is found by connection and ID rather than by index, since indexes shift when tabs close
// or are pinned.
bool Hub::CloseTabOf(std::string_view connID, int tabID) {
  auto oc = Conn(connID);
  if (!oc || tabID <= 0) return false;
  for (size_t i = 0; i < oc->Tabs.size(); ++i)
    if (oc->Tabs[i]->ID == tabID) {
      closeAt(oc, static_cast<int>(i));
      return true;
    }
  return false;
}

void Hub::closeAt(const std::shared_ptr<OpenConn>& oc, int index) {
  if (index < 0 || index >= static_cast<int>(oc->Tabs.size())) return;
  auto t = oc->Tabs[static_cast<size_t>(index)];
  stopTab(*t);
  dropped(t);
  oc->Tabs.erase(oc->Tabs.begin() + index);
  const int n = static_cast<int>(oc->Tabs.size());
  // Closing a tab before the active one moves the index down by one, so the same tab stays active.
  // Closing the active one goes to its left neighbour, or to the new first tab if it was at 0.
  // With three tabs and 2 active, closing 2 leaves n at 2 and gives min(2, 1) = 1.
  int active = oc->Active;
  if (n == 0) {
    active = -1;
  } else if (index < active || active >= n) {
    active = std::min(active - (index < active ? 1 : 0), n - 1);
  } else if (index == active && index > 0) {
    active = index - 1;
  }
  oc->Active = active;
  // A background connection has nothing on screen to refresh, so its change is only saved.
  if (oc->ID() == active_) activated(oc);
  else saveWorkspace();
}

void Hub::CloseActiveTab() {
  if (auto oc = ActiveConn()) closeAt(oc, oc->Active);
}

// The anchor and pinned tabs always stay. The active tab is remembered by pointer, because its
// index changes as others go; if it was closed, the anchor becomes active.
void Hub::closeTabsWhere(int anchor, bool rightOnly) {
  auto oc = ActiveConn();
  if (!oc || anchor < 0 || anchor >= static_cast<int>(oc->Tabs.size())) return;
  auto anchorTab = oc->Tabs[static_cast<size_t>(anchor)];
  auto activeTab = oc->ActiveTab();
  std::vector<std::shared_ptr<Tab>> kept;
  bool closed = false;
  for (int i = 0; i < static_cast<int>(oc->Tabs.size()); ++i) {
    auto& t = oc->Tabs[static_cast<size_t>(i)];
    bool close = i != anchor && !t->pinned && (!rightOnly || i > anchor);
    if (!close) {
      kept.push_back(t);
      continue;
    }
    stopTab(*t);
    dropped(t);
    closed = true;
  }
  if (!closed) return;
  oc->Tabs = std::move(kept);
  auto stays = std::find(oc->Tabs.begin(), oc->Tabs.end(), activeTab);
  if (!activeTab || stays == oc->Tabs.end()) stays = std::find(oc->Tabs.begin(), oc->Tabs.end(), anchorTab);
  oc->Active = static_cast<int>(stays - oc->Tabs.begin());
  activated(oc);
}

void Hub::CloseOtherTabs(int index) { closeTabsWhere(index, false); }
void Hub::CloseTabsToRight(int index) { closeTabsWhere(index, true); }

void Hub::SetTabPinned(int index, bool pinned) {
  auto oc = ActiveConn();
  if (!oc || index < 0 || index >= static_cast<int>(oc->Tabs.size())) return;
  auto t = oc->Tabs[static_cast<size_t>(index)];
  if (t->pinned == pinned) return;
  // Held by pointer so that the same tab is still active after the move.
  auto active = oc->ActiveTab();
  t->pinned = pinned;
  if (pinned) t->preview = false;
  oc->Tabs.erase(oc->Tabs.begin() + index);
  // Counted with the tab already taken out, so it lands just behind the pinned ones either way.
  // Pinning C in "A B C" gives "C A B"; unpinning C in "C* D* A" counts one pinned tab and gives
  // "D* C A".
  auto at = std::count_if(oc->Tabs.begin(), oc->Tabs.end(), [](const auto& x) { return x->pinned; });
  oc->Tabs.insert(oc->Tabs.begin() + at, t);
  if (active) {
    oc->Active = static_cast<int>(std::find(oc->Tabs.begin(), oc->Tabs.end(), active) - oc->Tabs.begin());
  } else {
    oc->Active = -1;
  }
  saveWorkspace();
}

void Hub::NextTab(int step) {
  auto oc = ActiveConn();
  if (!oc) return;
  int n = static_cast<int>(oc->Tabs.size());
  if (n == 0) return;
  // The remainder of a negative number is negative in C++, so n is added before the second one.
  // With three tabs, going back from 0 gives (3 - 1) % 3 = 2.
  SetActiveTab((n + (oc->Active + step) % n) % n);
}

// True means a stop was requested; the work may still be winding down on return.
bool Hub::CancelActive() {
  auto oc = ActiveConn();
  if (!oc) return false;
  auto t = oc->ActiveTab();
  if (!t || !t->Running()) return false;
  stopTab(*t);
  return true;
}

// Compares version numbers, not texts, so a call without an edit since the last one costs nothing
// and saves nothing.
void Hub::EditorChanged(const std::shared_ptr<Tab>& tab) {
  if (!tab || tab->Kind != TabKind::Query) return;
  if (tab->Editor.Version == tab->savedText) return;
  tab->savedText = tab->Editor.Version;
  saveWorkspace();
}

}  // namespace bexlune::app
