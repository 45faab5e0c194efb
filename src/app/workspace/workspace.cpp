// The workspace snapshots handed to the saver.

#include "app/hub/hub.h"
#include "app/connecting/connecting.h"
#include "app/hub/saver.h"
#include "app/workspace/workspace.h"

namespace bexlune::app {

// ---- The workspace ----

namespace {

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
    c.Database = oc->other;
    c.Chosen = oc->connecting->chosen;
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
          st.Tab.Snippet = t->workspace->snippet;
          st.Tab.ID = t->key;
          break;
        case TabKind::Function:
          st.Tab.Schema = t->fn.Schema;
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
  app_.Saves()->save(snapshot());
}

void Workspace::BeginQuit() {
  if (app_.Saves()) app_.Saves()->save(snapshot());
  quitting_ = true;
}

}  // namespace bexlune::app
