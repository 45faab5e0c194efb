// Sending a reply's results back to the model as the next turn of the chat
// (asking first on a production connection), and running a reply's unrun
// reads one after another before sharing them.

#include <fmt/format.h>

#include "app/assistant/ai.h"
#include "app/hub/hub.h"
#include "app/assistant/assistant.h"
#include "app/runs/kept.h"
#include "app/assistant/scriptrun.h"
#include "base/text.h"

namespace bexlune::app {

// Answers two flags: some closed read has no result yet, and some finished read was not shared.
// One read still running turns both off, whatever the blocks before it found. With read 1 shared,
// read 2 finished but unshared and read 3 never run, the answer is {true, true}.
std::pair<bool, bool> ChatMessage::Continuable(const conn::Engine& engine) {
  if (Role != "assistant" || Streaming) return {false, false};
  bool unrun = false, unshared = false;
  for (const auto& b : Blocks()) {
    if (b.Query == 0 || b.Open || !readsOnly(engine, b)) continue;
    auto r = Result(b.Query);
    if (!r) {
      unrun = true;
    } else if (r->Running) {
      return {false, false};
    } else if (!r->Shared) {
      unshared = true;
    }
  }
  return {unrun, unshared};
}

void AI::ShareAIResult(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n) {
  if (!oc || !m) return;
  auto r = m->Result(n);
  // Neither shareResults nor share looks at Shared, so this is where a repeated request for the
  // same result ends.
  if (!r || r->Running || r->Shared) return;
  shareResults(oc, m, {n});
}

void AI::shareResults(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m,
                       const std::vector<int>& queries) {
  if (queries.empty() || !oc || !m) return;
  app::Assistant& a = Assistant(oc);
  // On production the request is only parked in shareAsk. No result is marked shared until
  // AnswerShare gets a yes, and a newer request replaces a parked one.
  if (oc->Profile.Env == conn::EnvProduction && app_.Settings().AIConfirmShare) {
    auto ask = std::make_shared<ShareAsk>();
    ask->Message = m;
    ask->Queries = queries;
    for (int q : queries) {
      auto r = m->Result(q);
      if (!r) continue;
      // Rows add up over the queries while a column name counts once: results of 200 and 3 rows
      // that both have "id" ask for 203 rows and list "id" a single time.
      ask->Rows += static_cast<int64_t>(r->Rows.size());
      for (const auto& c : r->Columns)
        if (std::find(ask->Columns.begin(), ask->Columns.end(), c.Name) == ask->Columns.end())
          ask->Columns.push_back(c.Name);
    }
    a.shareAsk = std::move(ask);
    a.changed();
    return;
  }
  share(oc, a, m, queries);
}

void AI::AnswerShare(const std::shared_ptr<OpenConn>& oc, bool yes) {
  if (!oc) return;
  app::Assistant& a = Assistant(oc);
  // The ask is taken out before anything is sent, so a second answer finds none and shares
  // nothing.
  auto ask = std::move(a.shareAsk);
  a.shareAsk.reset();
  a.changed();
  if (yes && ask) share(oc, a, ask->Message, ask->Queries);
}

void AI::share(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const std::shared_ptr<ChatMessage>& m,
                const std::vector<int>& queries) {
  std::vector<std::string> labels, bodies;
  for (int q : queries) {
    auto r = m->Result(q);
    // Checked again here because time may have passed between the ask and the answer.
    if (!r || r->Running) continue;
    r->Shared = true;
    if (r->Script) {
      labels.push_back(scriptPart(*r));
      bodies.push_back(scriptShare(*r));
    } else if (r->Err) {
      labels.push_back(fmt::format("{} failed", q));
      bodies.push_back(Join({fmt::format("Query {} failed.", q), "SQL:", fence("sql", r->SQL), "The server said:",
                             fence("", r->Err->Message())},
                            "\n"));
    } else {
      std::string label = fmt::format("{}: {}, {}", q, rowsPhrase(static_cast<int64_t>(r->Rows.size())),
                                      columnsPhrase(static_cast<int64_t>(r->Columns.size())));
      if (r->Truncated) label += fmt::format(" (the first {})", 200);
      labels.push_back(std::move(label));
      bodies.push_back(
          Join({fmt::format("Result of query {}:", q), "SQL:", fence("sql", r->SQL), "", rowsTable(*r)}, "\n"));
    }
  }
  if (labels.empty()) return;
  // With one failed query the line reads "Shared result 2 failed"; with two, "Shared results 2
  // failed; 3 failed".
  std::string line = labels.size() == 1 ? "Shared result " + labels[0] : "Shared results " + Join(labels, "; ");
  auto s = std::make_shared<ChatMessage>();
  s->Role = "user";
  s->Text = line;
  s->Shared = true;
  // Text holds just the short line; sent holds the SQL and rows or errors too, and history()
  // prefers sent when it builds the conversation.
  s->sent = line + "\n\n" + Join(bodies, "\n\n");
  s->seq = a.seq++;
  if (a.chatID.empty()) {
    a.chatID = newTabKey();
    a.created = std::chrono::system_clock::now();
    a.title = chatTitle(line);
  }
  a.messages.push_back(s);
  a.changed();
  saveMessage(oc, a, *s);
  // Only one reply streams at a time, so this share waits in pendingShare until askAI puts it in
  // front of the next question.
  if (a.sending) {
    a.pendingShare.push_back(s);
    return;
  }
  s->sent +=
      "\n\nContinue from these results: answer my question with them, fix what failed, or say what to run next.";
  reply(oc, a);
}

void AI::RunAndContinue(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m) {
  if (!oc || !m) return;
  app::Assistant& a = Assistant(oc);
  // continuing stays true until finish runs, which keeps a second chain from starting over the
  // same blocks.
  if (a.sending || a.continuing || !oc->Conn) return;
  a.autoSteps = 0;
  a.autoPaused.clear();
  auto list = std::make_shared<std::vector<int>>();
  for (const auto& b : m->Blocks())
    if (b.Query > 0 && !b.Open && readsOnly(oc->Profile.Engine, b)) list->push_back(b.Query);
  if (list->empty()) return;
  a.continuing = true;
  a.changed();

  std::weak_ptr<OpenConn> woc = oc;
  // Ends the chain and shares what is still unshared among the first k entries. If the second of
  // three reads fails, k is 2: both results go out, the error included, and the third is not run.
  auto finish = [this, woc, m, list](size_t k) {
    auto oc = woc.lock();
    if (!oc || !oc->ai) return;
    oc->ai->continuing = false;
    std::vector<int> fresh;
    for (size_t i = 0; i < k && i < list->size(); ++i)
      if (auto r = m->Result((*list)[i]); r && !r->Shared) fresh.push_back((*list)[i]);
    oc->ai->changed();
    shareResults(oc, m, fresh);
  };
  // Each step starts the next from its block's completion.
  auto step = std::make_shared<std::function<void(size_t)>>();
  *step = [this, woc, m, list, finish, weak = std::weak_ptr(step)](size_t i) {
    // The function holds itself weakly, since a strong capture would be a cycle that is never
    // freed. Between steps the completion below keeps it alive through self.
    auto self = weak.lock();
    auto oc = woc.lock();
    if (!self || !oc) return;
    if (i == list->size()) return finish(i);
    int b = (*list)[i];
    // A result that is already there is not run again: a good one moves the chain on, a failed one
    // ends it and is shared with the rest.
    if (auto r = m->Result(b); r && !r->Running) {
      if (!r->Err) return (*self)(i + 1);
      return finish(i + 1);
    }
    runAIBlock(oc, m, b, [self, finish, i](std::optional<Error> err) {
      if (err) return finish(i + 1);
      (*self)(i + 1);
    });
    // No running result right after the call is taken as a block that did not start. The chain
    // then ends without it: at i = 2, entries 0 and 1 are shared.
    if (auto r = m->Result(b); !r || !r->Running) finish(i);
  };
  (*step)(0);
}

}  // namespace bexlune::app
