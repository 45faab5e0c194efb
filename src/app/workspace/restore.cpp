// Restoring the saved workspace at start: the connections and their tabs
// as they were last saved, every connection idle, the active one woken.

#include <algorithm>

#include "app/hub/hub.h"
#include "app/workspace/workspace.h"
#include "app/connecting/connecting.h"
#include "base/log.h"

namespace bexlune::app {

namespace {

// Loads the saved connections, the profiles and the note of cut work from the store in a task,
// carries them in one shared struct to a callback, and rebuilds connections and tabs there. The
// callback matches a record to its profile by ID, fills the tabs, works out the active one and
// joins the connection to the hub without saving. Waking the active connection comes last, once
// the loop has joined what could be restored. A failed read leaves the hub untouched, sets
// saveErr_ and reports false.
struct saved {
  std::vector<store::WorkspaceConn> ws;
  std::vector<conn::Profile> profiles;
  std::string cut;  // the work the last session's end cut, told once
};

}  // namespace

void Workspace::Restore(const Context& ctx, std::function<void(bool)> done) {
  app_.Do<std::shared_ptr<saved>>(
      ctx,
      [st = app_.Store()](const Context& c) -> Outcome<std::shared_ptr<saved>> {
        // A failed prune is logged and the restore goes on, while a failed read of the workspace
        // or the profiles ends the task with its error.
        if (auto n = st.PruneResultSnapshots(c); !n)
          log::Error("forgetting the results of closed tabs", {log::Err(n.error())});
        auto out = std::make_shared<saved>();
        auto ws = st.Workspace(c);
        if (!ws) return ws.error();
        out->ws = std::move(*ws);
        auto ps = st.Profiles(c);
        if (!ps) return ps.error();
        out->profiles = std::move(*ps);
        // Read and deleted in the same task, so that a later start does not tell it again; a
        // failed delete is logged and the text is still shown now.
        if (auto cut = st.Setting(c, kCutWorkKey); cut && !cut->empty()) {
          out->cut = std::move(*cut);
          if (Status gone = st.DeleteSetting(c, kCutWorkKey); !gone)
            log::Error("forgetting the work the last end cut", {log::Err(gone.error())});
        }
        return out;
      },
      [this, done = std::move(done)](std::shared_ptr<saved> got, std::optional<Error> err) {
        if (err || !got) {
          Error e = err ? *err : Error("no workspace");
          log::Error("restoring the workspace", {log::Err(e)});
          saveErr_ = Wrap(e, "the last workspace could not be read");
          if (done) done(false);
          return;
        }
        if (!got->cut.empty()) noteCut(got->cut);
        for (const auto& rec : got->ws) {
          auto p = std::find_if(got->profiles.begin(), got->profiles.end(),
                                [&](const auto& x) { return x.ID == rec.ProfileID; });
          // A record whose profile is gone is dropped, and so is one whose key the hub already
          // holds, which keeps a connection from being joined twice.
          if (p == got->profiles.end() || app_.Conn(ConnKey(rec.ProfileID, rec.Database))) continue;
          if (!rec.Database.empty() && !serverEngine(p->Engine)) continue;
          auto oc = newOpenConn(*p);
          if (rec.Database.empty()) {
            // The choice is taken up again just where the profile names no database itself; a
            // database set in the profile wins over the saved one.
            if (!rec.Chosen.empty() && p->Database.empty() && serverEngine(p->Engine)) {
              oc->Profile.Database = rec.Chosen;
              connecting_.Choose(*oc, rec.Chosen);
            }
          } else {
            oc->other = rec.Database;
            oc->home = p->Database;
            oc->Profile.Database = rec.Database;
          }
          bool preview = false;
          for (const auto& t : rec.Tabs) {
            std::shared_ptr<Tab> tab;
            if (t.Kind == "query") {
              ++oc->queries;
              tab = app_.queryTab(oc->Profile.Engine, t.Title, t.Text);
              Workspace::Of(*tab).snippet = t.Snippet;
              if (!t.ID.empty()) {
                tab->key = t.ID;
                if (WhenKeptResult) WhenKeptResult(*tab);
              }
            } else if (t.Kind == "table") {
              tab = app_.newTab(TabKind::Table);
              tab->Table = {t.Schema, t.Table};
              tab->Mode = t.Mode == "structure" ? "structure" : "data";
              // One preview tab per connection: of two saved unpinned previews, the first stays a
              // preview and the second comes back as an ordinary tab.
              tab->preview = t.Preview && !t.Pinned && !preview;
              preview = preview || tab->preview;
            } else if (t.Kind == "function") {
              tab = app_.newTab(TabKind::Function);
              tab->fn.Schema = t.Schema;
              tab->fn.Name = t.Table;
              tab->fn.Args = t.Args;
            } else if (t.Kind == "assistant") {
              tab = app_.newTab(TabKind::Assistant);
            } else {
              continue;
            }
            tab->pinned = t.Pinned;
            oc->Tabs.push_back(std::move(tab));
          }
          // The active tab is held by pointer because the partition below moves tabs. With tabs a,
          // b (pinned), c and ActiveTab 0, the order becomes b, a, c and Active becomes 1.
          std::shared_ptr<Tab> active;
          if (rec.ActiveTab >= 0 && rec.ActiveTab < static_cast<int>(oc->Tabs.size()))
            active = oc->Tabs[static_cast<size_t>(rec.ActiveTab)];
          std::stable_partition(oc->Tabs.begin(), oc->Tabs.end(), [](const auto& t) { return t->pinned; });
          if (active) {
            oc->Active = static_cast<int>(std::find(oc->Tabs.begin(), oc->Tabs.end(), active) - oc->Tabs.begin());
          } else {
            oc->Active = oc->Tabs.empty() ? -1 : 0;
          }
          oc->State = ConnIdle;
          // Restoring saves nothing: the snapshot on disk is what is being read.
          app_.Join(oc, {.activate = rec.Active ? Joining::Activating::Always : Joining::Activating::WhenNone,
                         .save = false});
          // Activate stamped the active connection's tab already.
          if (app_.ActiveKey() != oc->ID()) app_.shownTab(oc->ActiveTab());
        }
        connecting_.wake(app_.ActiveConn());
        if (done) done(!app_.Conns().empty());
      });
}

}  // namespace bexlune::app
