// The user's small stores beside the workspace: snippets (per profile) and
// pinned tables (per profile and database). Memory is changed on the UI
// thread at once; the store is read and written as registered background
// work, which Close waits for before the store closes. Pin writes carry
// sequence numbers checked under a lock, so an older write never replaces a
// newer one.

#include <algorithm>
#include <cwctype>

#include "app/hub/hub.h"
#include "app/workspace/workspace.h"
#include "base/log.h"
#include "base/text.h"
#include "core/conn/profile.h"

namespace bexlune::app {

namespace {

// Names compare after simple case folding (towlower per code point).
std::string lowerName(std::string_view s) {
  std::string out;
  // Works on whole code points, since lowering single bytes would break characters of more than
  // one byte.
  for (size_t i = 0; i < s.size();)
    AppendUTF8(out, static_cast<char32_t>(std::towlower(static_cast<wint_t>(NextUTF8(s, &i)))));
  return out;
}

bool sameName(std::string_view a, std::string_view b) { return lowerName(a) == lowerName(b); }

}  // namespace

// ---- readers ----

const store::Snippet* WorkspaceConn::Snippet(std::string_view id) const {
  // The pointer returned leads into the snippets vector, so it must not be kept across a load,
  // putSnippet or a delete.
  for (const auto& s : snippets)
    if (s.ID == id) return &s;
  return nullptr;
}

const store::Snippet* WorkspaceConn::SnippetNamed(std::string_view name) const {
  for (const auto& s : snippets)
    if (sameName(s.Name, name)) return &s;
  return nullptr;
}

void WorkspaceConn::putSnippet(store::Snippet s) {
  // Removing the same ID first makes this both insert and replace; the sort below then moves a
  // renamed snippet to its new place.
  std::erase_if(snippets, [&](const auto& x) { return x.ID == s.ID; });
  snippets.push_back(std::move(s));
  std::stable_sort(snippets.begin(), snippets.end(), [](const auto& a, const auto& b) {
    auto la = lowerName(a.Name), lb = lowerName(b.Name);
    // The ID decides between names that differ only in case, so their order doesn't depend on
    // which was saved last.
    return la != lb ? la < lb : a.ID < b.ID;
  });
}

bool WorkspaceConn::Pinned(const std::string& schema, const std::string& name) const {
  auto it = pins.find({schema, name});
  // An entry can be present and false, which records an unpin, so finding the key is not enough.
  return it != pins.end() && it->second;
}

// ---- snippets ----

void Workspace::loadSnippets(const std::shared_ptr<OpenConn>& oc) {
  app_.DoRegistered<std::vector<store::Snippet>>(
      [st = app_.Store(), pid = oc->Profile.ID](const Context& ctx) -> Outcome<std::vector<store::Snippet>> {
        return st.Snippets(ctx, pid);
      },
      [this, oc](std::vector<store::Snippet> list, std::optional<Error> err) {
        // The connection may have been closed, or replaced under the same ID, during the read.
        if (app_.Conn(oc->ID()) != oc) return;
        Workspace::Of(*oc).snippetsLoaded = true;
        Workspace::Of(*oc).snippetsErr = err;
        // A failed read still counts as loaded, but it leaves the tabs' snippet links alone:
        // treating it as an empty list would clear them all.
        if (err) return;
        Workspace::Of(*oc).snippets = std::move(list);
        for (auto& t : oc->Tabs) {
          if (t->Kind != TabKind::Query || Workspace::Of(*t).snippet.empty()) continue;
          const store::Snippet* s = Workspace::Of(*oc).Snippet(Workspace::Of(*t).snippet);
          if (!s) {
            // The snippet no longer exists, so the tab goes on as a plain query tab with its text.
            Workspace::Of(*t).snippet.clear();
          } else if (t->Editor.Text == s->SQL) {
            // The version is marked as matching only when the text equals the stored SQL; a tab
            // with differing text keeps its old mark.
            Workspace::Of(*t).snippetVer = t->Editor.Version;
          }
        }
      });
}

void Workspace::SaveSnippet(const std::shared_ptr<Tab>& tab, std::string name, bool overwrite,
                      std::function<void(std::optional<Error>)> done) {
  // Refusals call done at once, before SaveSnippet returns, while the result of a write arrives
  // later through the callback.
  auto fail = [&](Error e) {
    if (done) done(std::move(e));
  };
  if (app_.Closed()) return fail(Hub::ErrClosed);
  auto oc = app_.connOf(tab);
  if (!oc || tab->Kind != TabKind::Query) return fail(Error("only a query tab's text can be saved as a snippet"));
  name = std::string(TrimSpace(name));
  if (name.empty()) return fail(Error("a snippet needs a name"));
  // Counted in code points, not bytes: 200 accented letters pass although they take more than 200
  // bytes.
  if (CountCodePoints(name) > 200) return fail(Error("a snippet's name can be 200 characters at most"));
  std::string id;
  // Chooses between update and insert. A tab showing "Daily" saved as "daily" keeps its ID and
  // updates that snippet without asking. Saved as "Weekly", it gets a new ID and "Daily" stays,
  // unless another snippet has that name: then the save is refused, or with overwrite takes over
  // that snippet's ID.
  if (const store::Snippet* shown = Workspace::Of(*oc).Snippet(Workspace::Of(*tab).snippet); shown && sameName(shown->Name, name)) id = shown->ID;
  if (const store::Snippet* other = Workspace::Of(*oc).SnippetNamed(name); other && other->ID != id) {
    if (!overwrite) return fail(store::ErrSnippetExists);
    id = other->ID;
  }
  if (id.empty()) id = conn::NewID();
  // Taken together with the text, so typing during the write leaves the editor at a later version
  // than the one marked as saved.
  const uint64_t ver = tab->Editor.Version;
  store::Snippet rec{.ID = id, .ProfileID = oc->Profile.ID, .Name = name, .SQL = tab->Editor.Text};
  app_.DoRegistered<store::Snippet>(
      [st = app_.Store(), rec](const Context& ctx) -> Outcome<store::Snippet> { return st.SaveSnippet(ctx, rec); },
      [this, oc, tab, ver, done](store::Snippet saved, std::optional<Error> err) {
        // Memory follows the store here: the tab and the list change only after the write
        // succeeded, so a failure needs no undo.
        if (!err && app_.Conn(oc->ID()) == oc) {
          Workspace::Of(*tab).snippet = saved.ID;
          Workspace::Of(*tab).snippetVer = ver;
          tab->Title = saved.Name;
          Workspace::Of(*oc).putSnippet(std::move(saved));
          persist();
        }
        if (done) done(std::move(err));
      });
}

void Workspace::OpenSnippet(const std::string& id) {
  auto oc = app_.ActiveConn();
  if (!oc) return;
  const store::Snippet* s = Workspace::Of(*oc).Snippet(id);
  if (!s) return;
  // A snippet already open in a tab is brought to the front instead of being opened twice, and
  // edits in that tab are kept.
  for (size_t i = 0; i < oc->Tabs.size(); ++i)
    if (oc->Tabs[i]->Kind == TabKind::Query && Workspace::Of(*oc->Tabs[i]).snippet == id) return app_.SetActiveTab(static_cast<int>(i));
  auto t = app_.queryTab(oc->Profile.Engine, s->Name, s->SQL);
  Workspace::Of(*t).snippet = id;
  Workspace::Of(*t).snippetVer = t->Editor.Version;
  ++oc->queries;
  // Added before it is activated, because SetActiveTab takes an index into Tabs: with three tabs
  // open, the new one is index 3.
  oc->Tabs.push_back(t);
  app_.SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
}

void Workspace::DeleteSnippet(const std::shared_ptr<OpenConn>& oc, const std::string& id,
                        std::function<void(std::optional<Error>)> done) {
  if (app_.Closed()) {
    if (done) done(Hub::ErrClosed);
    return;
  }
  if (!oc) return;
  app_.DoRegistered<None>(
      [st = app_.Store(), id](const Context& ctx) -> Outcome<None> { return st.DeleteSnippet(ctx, id); },
      [this, oc, id, done](None, std::optional<Error> err) {
        if (!err && app_.Conn(oc->ID()) == oc) {
          std::erase_if(Workspace::Of(*oc).snippets, [&](const auto& s) { return s.ID == id; });
          // Tabs showing the deleted snippet stay open with their text and lose just the link, so
          // saving again creates a new record.
          for (auto& t : oc->Tabs)
            if (Workspace::Of(*t).snippet == id) Workspace::Of(*t).snippet.clear();
          persist();
        }
        if (done) done(std::move(err));
      });
}

// ---- pinned tables ----

void Workspace::loadPins(const std::shared_ptr<OpenConn>& oc) {
  app_.DoRegistered<std::vector<store::PinnedTable>>(
      [st = app_.Store(), pid = oc->Profile.ID,
       db = oc->other](const Context& ctx) -> Outcome<std::vector<store::PinnedTable>> {
        return st.PinnedTables(ctx, pid, db);
      },
      [this, oc](std::vector<store::PinnedTable> list, std::optional<Error> err) {
        if (app_.Conn(oc->ID()) != oc) return;
        Workspace::Of(*oc).pinsLoaded = true;
        if (err) {
          log::Error("reading the pinned tables", {log::Err(*err)});
          Workspace::Of(*oc).pinErr = Wrap(*err, "could not read the pinned tables");
          return;
        }
        for (const auto& t : list) {
          // emplace leaves an existing entry alone, so a pin or unpin made during the read wins
          // over the older stored state. pinGen rises only for entries really added.
          if (Workspace::Of(*oc).pins.emplace(std::pair{t.Schema, t.Name}, true).second) ++Workspace::Of(*oc).pinGen;
        }
      });
}

void Workspace::SetPinned(const std::string& schema, const std::string& name, bool pinned) {
  auto oc = app_.ActiveConn();
  if (!oc || Workspace::Of(*oc).Pinned(schema, name) == pinned) return;
  // Unpinning stores false instead of erasing the entry; otherwise a load that finishes later
  // would bring the pin back.
  Workspace::Of(*oc).pins[{schema, name}] = pinned;
  // pinGen goes up with each change to pins, here, on load and on undo; a new place that changes
  // pins has to do the same.
  ++Workspace::Of(*oc).pinGen;
  const uint64_t seq = ++pins_->seq;
  // The key: the connection id, then the table (NUL cannot occur in names).
  std::string key = oc->ID() + '\0' + schema + '\0' + name;
  app_.DoRegistered<None>(
      [st = app_.Store(), saves = pins_, key, seq, pid = oc->Profile.ID, db = oc->other,
       t = store::PinnedTable{schema, name}, pinned](const Context& ctx) -> Outcome<None> {
        // Held over both the check and the write, so no other pin write can come between them. If
        // number 5 for a table runs first, number 4 finds last at 5 and returns success without
        // writing.
        std::lock_guard lk(saves->mu);
        uint64_t& last = saves->saved[key];
        if (seq < last) return None{};
        last = seq;
        return st.SetPinned(ctx, pid, db, t, pinned);
      },
      [this, oc, schema, name, pinned](None, std::optional<Error> err) {
        if (!err) return;
        log::Error("saving a pinned table", {log::Err(*err)});
        // Undone only while memory still shows the value that failed to save; if the user has
        // switched it back since, there is nothing to undo.
        if (app_.Conn(oc->ID()) != oc || Workspace::Of(*oc).Pinned(schema, name) != pinned) return;
        Workspace::Of(*oc).pins[{schema, name}] = !pinned;
        ++Workspace::Of(*oc).pinGen;
        Workspace::Of(*oc).pinErr = Wrap(*err, std::string("could not ") + (pinned ? "pin " : "unpin ") + name);
      });
}

}  // namespace bexlune::app
