// A database's rules: saved per profile and database, proposed by the
// model in "rules" blocks of its replies, collected per exchange, and
// drafted by the model on request through a text pump of their own.

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/hub/hub.h"
#include "app/assistant/assistant.h"
#include "base/log.h"
#include "base/text.h"
#include "core/ai/prompt.h"
#include "core/ai/rules.h"

namespace bexlune::app {

// True only when the message right after m comes from the user and is marked Shared, so the
// exchange goes on past m. A message not in the list, or the last one, gives false.
bool Assistant::CarriedOn(const ChatMessage* m) const {
  int i = indexOf(m);
  if (i < 0 || static_cast<size_t>(i) + 1 >= messages.size()) return false;
  const ChatMessage& next = *messages[static_cast<size_t>(i) + 1];
  return next.Role == "user" && next.Shared;
}

// Gathers the distinct rule lines of the whole exchange ending at m, and whether they were
// dismissed. Until m has finished streaming and is the exchange's last reply, the list is empty.
std::pair<std::vector<RuleNote>, bool> Assistant::RunRules(const ChatMessage* m) {
  int i = indexOf(m);
  if (i < 0 || m->Streaming || CarriedOn(m)) return {{}, false};
  // The exchange: after the last question before m that shares nothing.
  int from = 0;
  // Shared user messages are stepped over. With question, reply, shared message and m at 0 to 3,
  // the walk passes 2 and 1 and stops at 0, so from is 1. Without such a question it stays 0.
  for (int j = i - 1; j >= 0; --j) {
    const ChatMessage& u = *messages[static_cast<size_t>(j)];
    if (u.Role == "user" && !u.Shared) {
      from = j + 1;
      break;
    }
  }
  std::vector<RuleNote> notes;
  std::vector<std::string> seen;
  for (int j = from; j <= i; ++j) {
    ChatMessage& r = *messages[static_cast<size_t>(j)];
    if (r.Role != "assistant") continue;
    for (const auto& b : r.Blocks()) {
      auto kind = ai::RulesBlock(b);
      // A block that replaces the rules is no list of additions; RulesProposal offers it whole.
      if (!kind.Rules || kind.Replace) continue;
      for (const auto& line : ai::RuleLines(b.Code)) {
        std::string key = ai::RuleKey(line);
        // Lines with the same key count once across all replies, in the first wording met.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        notes.push_back({line, ai::HasRule(rules, line), ai::RuleLooksSpecific(line)});
      }
    }
  }
  return {std::move(notes), m->runRulesDismissed};
}

std::string Assistant::RulesWith(const std::vector<std::string>& lines) const { return ai::AddRules(rules, lines); }

RulesOffer AI::RulesProposal(const std::shared_ptr<OpenConn>& oc, const ChatMessage& m, int n,
                              const ai::Block& block) {
  const app::Assistant& a = Assistant(oc);
  RulesOffer o;
  o.Text = std::string(TrimSpace(block.Code));
  o.Replace = ai::RulesBlock(block).Replace;
  o.Merged = ai::MergeRules(a.rules, o.Text, o.Replace);
  auto dismissed = m.rulesDismissed.find(n);
  // The empty text must be tested first: find("") matches in any string and would report it as in
  // force. Being in force also comes before a dismissal.
  if (o.Text.empty()) {
    o.State = RulesHidden;
  } else if (o.Replace ? TrimSpace(a.rules) == o.Text : a.rules.find(o.Text) != std::string::npos) {
    o.State = RulesInForce;
  } else if (dismissed != m.rulesDismissed.end() && dismissed->second) {
    o.State = RulesHidden;
  } else {
    o.State = RulesOffered;
  }
  return o;
}

// The state is worked out again here, so a proposal dismissed or already in force saves nothing;
// done is not called then.
void AI::AcceptAIRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n, const ai::Block& block,
                        ErrFunc done) {
  auto o = RulesProposal(oc, m, n, block);
  if (o.State != RulesOffered) return;
  SaveAIRules(oc, o.Merged, std::move(done));
}

void AI::DismissAIRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n) {
  m.rulesDismissed[n] = true;
  Assistant(oc).changed();
}

void AI::AcceptRunRules(const std::shared_ptr<OpenConn>& oc, ChatMessage&, const std::vector<std::string>& lines,
                         ErrFunc done) {
  if (lines.empty()) return;
  SaveAIRules(oc, ai::AddRules(Assistant(oc).rules, lines), std::move(done));
}

void AI::DismissRunRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m) {
  m.runRulesDismissed = true;
  Assistant(oc).changed();
}

// Shows the new rules at once and stores them in the background; the old text is kept to put back
// if the store fails.
void AI::SaveAIRules(const std::shared_ptr<OpenConn>& oc, std::string_view text, ErrFunc done) {
  app::Assistant& a = Assistant(oc);
  std::string t(TrimSpace(text));
  std::string before = a.rules;
  a.rules = t;
  a.rulesSaved = true;
  a.changed();
  std::weak_ptr<app::Assistant> wa = oc->ai;
  app_.DoRegistered<None>(
      [st = app_.Store(), id = oc->Profile.ID, db = oc->other, t](const Context& ctx) -> Outcome<None> {
        return st.SetAIRules(ctx, id, db, t);
      },
      [wa, t, before, done = std::move(done)](None, std::optional<Error> err) {
        if (auto a = wa.lock()) {
          a->rulesErr = err;
          // Put back only while the failed text still stands. If A is being saved and B is set
          // meanwhile, A's failure leaves B alone.
          if (err && a->rules == t) a->rules = before;
          a->changed();
        }
        // Called even when the assistant is gone by now.
        if (done) done(err);
      });
}

void AI::DraftAIRules(const std::shared_ptr<OpenConn>& oc) {
  app::Assistant& a = Assistant(oc);
  if (a.drafting) return;
  ai::Context ctx = aiContext(oc, a);
  ctx.ActiveSQL.clear();
  ctx.ActiveTable.reset();
  // The current rules reach the model through RulesDraftPrompt instead of the context. The clear
  // is needed because a moved-from string may still hold text.
  std::string current = std::move(ctx.Rules);
  ctx.Rules.clear();
  a.drafting = true;
  a.rulesDraft.clear();
  a.draftErr.reset();
  a.changed();
  // Derived from the App's root: Close ends a draft still streaming.
  auto [dctx, cancel] = WithCancel(app_.BackgroundCtx());
  a.draftCancel = cancel;
  std::weak_ptr<app::Assistant> wa = oc->ai;
  auto pump = newTextPump(*&app_.Win(), [wa](const std::string& text) {
    if (auto a = wa.lock()) {
      a->rulesDraft += text;
      a->changed();
    }
  });
  app_.Do<None>(
      dctx,
      [this, ctx = std::move(ctx), current = std::move(current), cfg = account_.aiConfig(),
       pump](const Context& c) mutable -> Outcome<None> {
        auto provider = account_.aiProvider(std::move(cfg));
        if (!provider) return provider.error();
        auto texts = ai::Prompt(ctx, "");
        ai::Request req{.System = std::move(texts.System), .Context = std::move(texts.Context),
                        .Messages = {{"user", ai::RulesDraftPrompt(current)}}, .MaxTokens = 0};
        return (*provider)->Stream(c, req, [&](std::string_view t) { pump->add(t); });
      },
      [wa, cancel, pump](None, std::optional<Error> err) {
        cancel();
        // Drained while drafting is still true, so the draft's text is in before its end is
        // announced.
        pump->drain();
        auto a = wa.lock();
        if (!a) return;
        a->drafting = false;
        a->draftCancel = nullptr;
        // A stopped draft is no error, and the text received so far stays in rulesDraft.
        if (err && !Is(*err, ErrCanceled)) a->draftErr = err;
        a->changed();
      });
}

// Only asks for the stop; the completion callback in DraftAIRules resets the state. Does nothing
// when no draft runs.
void AI::StopDraft(const std::shared_ptr<OpenConn>& oc) {
  if (oc && oc->ai && oc->ai->drafting && oc->ai->draftCancel) oc->ai->draftCancel();
}

}  // namespace bexlune::app
