// Running the blocks of a reply: reads on the connection's read-only "AI"
// session, staging among the connection's changes, and putting a block into
// the query editor in use.

#include <algorithm>

#include "app/assistant/ai.h"
#include "app/hub/hub.h"
#include "app/assistant/assistant.h"
#include "app/hub/changes.h"
#include "app/hub/connection.h"
#include "app/runs/records.h"
#include "app/assistant/scriptrun.h"
#include "base/text.h"
#include "sqltext/classify.h"

namespace bexlune::app {

int Assistant::indexOf(const ChatMessage* m) const {
  for (size_t i = 0; i < messages.size(); ++i)
    if (messages[i].get() == m) return static_cast<int>(i);
  return -1;
}

// Walks back from a reply to the nearest user message that is not marked Shared and returns its
// about text. Shared ones are stepped over, so a reply that follows several rounds of shared
// results still finds the question before them. The answer is empty for a message not in the list,
// for one whose role is not "assistant", and when no such user message precedes it.
std::string Assistant::Fixes(const ChatMessage* m) const {
  int i = indexOf(m);
  if (i < 0 || messages[static_cast<size_t>(i)]->Role != "assistant") return "";
  for (int j = i - 1; j >= 0; --j) {
    const ChatMessage& u = *messages[static_cast<size_t>(j)];
    if (u.Role == "user" && !u.Shared) return u.about;
  }
  return "";
}

// For a read, done is called only from the completion, and only while that run is still the
// block's current result. The early returns leave it uncalled, so a chain built on it, as in
// autoRun, stops there. A script hands done on to runAIScript.
void AI::runAIBlock(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n,
                     ErrFunc done) {
  if (!oc || !m) return;
  auto [block, found] = m->Query(n);
  if (!found || block.Open || !oc->Conn) return;
  if (block.IsScript()) {
    runAIScript(oc, m, block, std::move(done));
    return;
  }
  if (!AIBlockReads(oc->Profile.Engine, block.Code)) return;
  // A run in flight keeps its entry: replacing it here would make its completion fail the pointer
  // test below and drop its rows.
  if (auto old = m->Result(n); old && old->Running) return;

  // Derived from the App's root, so Close ends a read still running.
  auto [ctx, cancel] = WithCancel(app_.BackgroundCtx());
  auto r = std::make_shared<AIResult>();
  r->Query = n;
  r->SQL = block.Code;
  r->Running = true;
  r->cancel = cancel;
  r->At = std::chrono::system_clock::now();
  m->results[n] = r;
  if (oc->ai) oc->ai->changed();

  std::string sql = trimEnd(TrimSpace(block.Code), "; \t\n\r");
  std::weak_ptr<OpenConn> woc = oc;
  std::weak_ptr<ChatMessage> wm = m;
  // The work holds the database connection itself for as long as it runs, while the completion's
  // own pointers to the message and the OpenConn are weak and must be locked again.
  app_.Do<AIResult>(
      ctx,
      [c = oc->Conn, sql = std::move(sql)](const Context& c2) -> Outcome<AIResult> { return readAI(*c, c2, sql, 200); },
      [woc, wm, r, n, cancel, done = std::move(done)](AIResult got, std::optional<Error> err) {
        cancel();
        auto m = wm.lock();
        // An entry erased or replaced meanwhile no longer equals r, so a late answer neither
        // overwrites a newer result nor calls done.
        if (!m || m->Result(n) != r) return;
        r->Running = false;
        r->Err = err;
        if (!err) {
          r->Columns = std::move(got.Columns);
          r->Rows = std::move(got.Rows);
          r->Truncated = got.Truncated;
          r->Took = got.Took;
        }
        if (auto oc = woc.lock(); oc && oc->ai) oc->ai->changed();
        if (done) done(err);
      });
}

// Only signals the context: for a read, Running stays set until the completion in runAIBlock
// clears it.
void AI::CancelAIBlock(const ChatMessage& m, int n) {
  auto r = m.Result(n);
  if (r && r->Running && r->cancel) r->cancel();
}

void AI::StageAIBlock(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n) {
  if (!oc) return;
  auto [block, found] = m.Query(n);
  if (!found || block.Open) return;
  if (m.Staged(n) || !oc->Changes) return;
  // Without its final ";": the review adds one to every statement it lists.
  std::string id = oc->Changes->StageAI(trimEnd(TrimSpace(block.Code), "; \t\n\r"));
  m.staged[n] = true;
  // autoRun looks this id up to commit this one change and no other.
  m.stagedID[n] = id;
  if (oc->ai) oc->ai->changed();
}

void AI::InsertAIBlock(const std::shared_ptr<OpenConn>& oc, std::string_view text) {
  if (!oc) return;
  std::string t(TrimSpace(text));
  auto tab = oc->ContextTab();
  if (tab && tab->Kind == TabKind::Query) {
    const std::string& cur = tab->Editor.Text;
    std::string sep;
    // "a" gets two newlines, "a\n" gets one, and "a\n\n" or an empty editor none, so a blank line
    // parts the old text from the new.
    if (cur.empty() || cur.ends_with("\n\n")) sep = "";
    else if (cur.ends_with("\n")) sep = "\n";
    else sep = "\n\n";
    tab->Editor.SetText(cur + sep + t);
    tab->Editor.SetCaret(static_cast<int64_t>(tab->Editor.Text.size()));
    app_.EditorChanged(tab);
    return;
  }
  ++oc->queries;
  oc->Tabs.push_back(app_.queryTab(oc->Profile.Engine, "Query " + std::to_string(oc->queries), std::move(t)));
  // Only the connection in front switches the visible tab; another one just remembers the new tab
  // as its active one.
  if (app_.ActiveConn() == oc) {
    app_.SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
  } else {
    oc->Active = static_cast<int>(oc->Tabs.size()) - 1;
    app_.WorkspaceChanged();
  }
}

bool AI::ReplaceAIBlock(const std::shared_ptr<OpenConn>& oc, std::string_view old, std::string_view replacement) {
  if (!oc) return false;
  auto tab = oc->ContextTab();
  std::string_view o = TrimSpace(old);
  std::string rep(TrimSpace(replacement));
  if (!tab || tab->Kind != TabKind::Query || o.empty() || rep.empty()) return false;
  // Whole statements are matched, never a piece of a longer one: the old
  // text's statements must stand in the editor as a run of its statements.
  const sqltext::Flavor f = flavorOf(oc->Profile.Engine);
  const std::string& text = tab->Editor.Text;
  auto want = statementsIn(f, o, 0, static_cast<int64_t>(o.size()));
  auto have = statementsIn(f, text, 0, static_cast<int64_t>(text.size()));
  // An empty list would match at index 0 and then make the index of the last matched statement
  // wrap around.
  if (want.empty() || want.size() > have.size()) return false;
  // have.size() stands for "no match", and the loop ends at the first match: with A, B, C in the
  // editor and B, C wanted, at becomes 1.
  size_t at = have.size();
  for (size_t i = 0; i + want.size() <= have.size() && at == have.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < want.size() && same; ++k) same = have[i + k].sql == want[k].sql;
    if (same) at = i;
  }
  if (at == have.size()) return false;
  const size_t from = static_cast<size_t>(have[at].start);
  const planned& last = have[at + want.size() - 1];
  const size_t to = static_cast<size_t>(last.start) + last.sql.size();
  // The editor's own ";" still follows: the new text does not bring another.
  size_t after = to;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  if (rep.ends_with(';') && after < text.size() && text[after] == ';') rep = trimEnd(rep, "; \t\n");
  // text refers to the editor's own string, so the new text is built in full before SetText
  // replaces it.
  std::string next = text.substr(0, from) + rep + text.substr(to);
  tab->Editor.SetText(std::move(next));
  tab->Editor.SetCaret(static_cast<int64_t>(from + rep.size()));
  app_.EditorChanged(tab);
  return true;
}

}  // namespace bexlune::app
