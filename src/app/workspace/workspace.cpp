// The workspace snapshots handed to the saver.

#include "app/hub/hub.h"
#include "app/connecting/connecting.h"
#include "app/hub/saver.h"
#include "app/workspace/workspace.h"

#include <nlohmann/json.hpp>

#include "app/hub/changes.h"
#include "base/log.h"

namespace bexlune::app {

// ---- The workspace ----

namespace {

// Copies the hub's connections and tabs into plain snapshot records for the saver, and carries a
// note of uncommitted changes from one session to the next. Changes reach persist, which either
// hands over a snapshot at once or leaves it owed until the saver asks through owedSnapshot.
// NoteCutWork writes JSON that noteCut turns into texts in cut_, and tellCut adds a text to the
// connection's notice when that connection opens. The kind names written here are the ones Restore
// compares with.
std::string kindName(TabKind k) {
  switch (k) {
    case TabKind::Table: return "table";
    case TabKind::Query: return "query";
    case TabKind::Function: return "function";
    case TabKind::Assistant: return "assistant";
  }
  return "query";
}

}  // namespace

WorkspaceSnapshot Workspace::snapshot() const {
  WorkspaceSnapshot out;
  out.reserve(app_.Conns().size());
  for (const auto& oc : app_.Conns()) {
    SnapshotConn c;
    c.ProfileID = oc->Profile.ID;
    // Empty for a connection on the profile's own database; Restore tells the two sorts apart by
    // this field.
    c.Database = oc->other;
    c.Chosen = connecting_.Chosen(*oc);
    c.Active = oc->ID() == app_.ActiveKey();
    c.ActiveTab = oc->Active;
    c.Tabs.reserve(oc->Tabs.size());
    for (const auto& t : oc->Tabs) {
      SnapshotTab st;
      st.Tab.Kind = kindName(t->Kind);
      st.Tab.Pinned = t->pinned;
      switch (t->Kind) {
        case TabKind::Table:
          st.Tab.Schema = t->Table.Schema;
          st.Tab.Table = t->Table.Name;
          st.Tab.Mode = t->Mode;
          st.Tab.Preview = t->preview;
          break;
        case TabKind::Query:
          st.Tab.Title = t->Title;
          st.Text = t->Editor.Shared();
          st.Tab.Snippet = Workspace::Of(*t).snippet;
          // Restore puts this back as the tab's key and then calls WhenKeptResult, so a kept
          // result can be found again.
          st.Tab.ID = t->key;
          break;
        case TabKind::Function:
          st.Tab.Schema = t->fn.Schema;
          // A function's name is stored in the Table field, and Restore reads it from there into
          // fn.Name.
          st.Tab.Table = t->fn.Name;
          st.Tab.Args = t->fn.Args;
          break;
        case TabKind::Assistant:
          break;
      }
      c.Tabs.push_back(std::move(st));
    }
    out.push_back(std::move(c));
  }
  return out;
}

void Workspace::persist() {
  if (quitting_ || !app_.Saves()) return;
  // Within the saver's interval the snapshot is taken when it asks for it.
  if (app_.Saves()->owe()) return;
  app_.Saves()->save(snapshot());
}

void Workspace::owedSnapshot() {
  if (quitting_ || !app_.Saves()) return;
  app_.Saves()->save(snapshot());
}

Workspace::Workspace(Hub& app, Connecting& connecting) : app_(app), connecting_(connecting) {
  connecting_.WhenOpened([this](const std::shared_ptr<OpenConn>& oc) { tellCut(oc); });
}

void Workspace::NoteCutWork() {
  nlohmann::json cut = nlohmann::json::array();
  for (const auto& oc : app_.Conns()) {
    // Connections without staged changes add no entry, so with nothing staged the array stays
    // empty and nothing is written.
    if (!oc->Changes || oc->Changes->Len() == 0) continue;
    cut.push_back({{"conn", oc->ID()},
                   {"name", oc->Profile.Name},
                   {"changes", oc->Changes->Len()},
                   {"unknown", oc->CommitInFlight()}});
  }
  if (cut.empty()) return;
  // Written at once: the program is ending, and a short write of the
  // local store is all that is left to do.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(2));
  // The replace handler puts a substitute character for invalid UTF-8 in a profile name; the
  // default handler would throw here, while the program is ending.
  if (Status st = app_.Store().SetSetting(ctx, kCutWorkKey, cut.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      !st)
    log::Error("noting the staged changes the end cut", {log::Err(st.error())});
  cancel();
}

std::string CutWorkText(const std::string& name, size_t changes, bool unknown) {
  const std::string n = changes == 1 ? "1 staged change" : std::to_string(changes) + " staged changes";
  if (unknown)
    return "Bexlune ended while the commit of " + n + " on " + name + " was on its way: whether it was written "
           "is unknown. Check the data before you stage " + std::string(changes == 1 ? "it" : "them") + " again.";
  return "Bexlune ended before " + n + " on " + name + (changes == 1 ? " was" : " were") +
         " committed: nothing was written. Stage " + (changes == 1 ? "it" : "them") + " again to commit " +
         (changes == 1 ? "it." : "them.");
}

void Workspace::noteCut(const std::string& json) {
  // With exceptions off, broken JSON gives a discarded value, which is not an array, so the note
  // is ignored.
  auto cut = nlohmann::json::parse(json, nullptr, false);
  if (!cut.is_array()) return;
  for (const auto& c : cut) {
    if (!c.is_object() || !c.value("conn", nlohmann::json()).is_string()) continue;
    const auto n = c.value("changes", nlohmann::json());
    // Takes whole numbers above zero: a count of 0, -1, 2.5 or "3" skips the entry.
    if (!n.is_number_unsigned() || n.get<size_t>() == 0) continue;
    cut_[c["conn"].get<std::string>()] =
        CutWorkText(c.value("name", std::string()), n.get<size_t>(), c.value("unknown", false));
  }
}

void Workspace::tellCut(const std::shared_ptr<OpenConn>& oc) {
  auto it = cut_.find(oc->ID());
  if (it == cut_.end()) return;
  oc->Notice = oc->Notice.empty() ? it->second : oc->Notice + " " + it->second;
  // Erased once told, so opening the connection again in this run does not repeat the text.
  cut_.erase(it);
}

void Workspace::BeginQuit() {
  // The snapshot must go out before the flag is set, since persist and owedSnapshot do nothing
  // while quitting_ is true.
  if (app_.Saves()) app_.Saves()->save(snapshot());
  quitting_ = true;
}

WorkspaceConn& Workspace::Of(const OpenConn& oc) { return oc.Part<WorkspaceConn>(); }
std::shared_ptr<WorkspaceConn> Workspace::SharedOf(const OpenConn& oc) { return oc.SharedPart<WorkspaceConn>(); }
WorkspaceTab& Workspace::Of(const Tab& tab) { return tab.Part<WorkspaceTab>(); }

// A tab without a snippet is never unsaved here; otherwise any editor version other than the one
// last noted counts as edited.
bool WorkspaceTab::Unsaved(const Tab& tab) const { return !snippet.empty() && tab.Editor.Version != snippetVer; }

}  // namespace bexlune::app
