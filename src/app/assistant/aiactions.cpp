// Ready-made requests about what the user is looking at: explain the
// statement at the caret, fix the statement that failed, optimise one with
// its plan, describe the open table, explore the database for its rules.

#include <algorithm>

#include "app/assistant/ai.h"
#include "app/hub/hub.h"
#include "app/assistant/assistant.h"
#include "app/hub/connection.h"
#include "app/runs/records.h"
#include "base/text.h"
#include "core/ai/prompt.h"
#include "sqltext/classify.h"
#include "sqltext/secrets.h"

namespace bexlune::app {

std::string OpenConn::ActiveStatement() const {
  auto t = ContextTab();
  if (!t || t->Kind != TabKind::Query) return "";
  const std::string& text = t->Editor.Text;
  const auto size = static_cast<int64_t>(text.size());
  int64_t a = std::min(t->Editor.SelStart, t->Editor.SelEnd), b = std::max(t->Editor.SelStart, t->Editor.SelEnd);
  if (a < b && a >= 0 && b <= size)
    return std::string(TrimSpace(std::string_view(text).substr(static_cast<size_t>(a), static_cast<size_t>(b - a))));
  int64_t caret = std::clamp<int64_t>(t->Editor.SelEnd, 0, size);
  if (auto st = statementAt(flavorOf(Profile.Engine), text, caret)) return std::string(TrimSpace(st->sql));
  return std::string(TrimSpace(text));
}

std::optional<std::pair<std::string, std::string>> OpenConn::LastError() const {
  auto t = ContextTab();
  if (!t || t->Kind != TabKind::Query || !t->run) return std::nullopt;
  for (const auto& r : t->run->Results)
    if (r->State == ResultFailed && r->Err) return std::pair{r->SQL, r->Err->Message()};
  return std::nullopt;
}

namespace {

// A tab's SQL as the model gets it: with its passwords hidden, as in the
// query log.
std::string forModel(const OpenConn& oc, std::string_view sql) {
  return sqltext::HidePasswordsIn(flavorOf(oc.Profile.Engine), sql);
}

}  // namespace

void AI::RunAIAction(const std::shared_ptr<OpenConn>& oc, int action) {
  if (!oc) return;
  app::Assistant& a = Assistant(oc);
  if (a.sending) return;
  a.autoSteps = 0;
  a.autoPaused.clear();
  a.noTab = false;
  switch (action) {
    case 0: {
      std::string s = forModel(*oc, oc->ActiveStatement());
      if (!s.empty())
        askAI(oc, "Explain this query.", "Explain this query, step by step, in plain words:\n\n" + fence("sql", s));
      break;
    }
    case 1: {
      auto last = oc->LastError();
      if (!last) break;
      // The statement and the server's words about it go out without
      // its passwords; the statement the fix is about stays as it ran.
      sqltext::Hidden h = sqltext::HidePasswords(flavorOf(oc->Profile.Engine), last->first);
      std::string said = last->second;
      sqltext::HideSecretsIn(said, h);
      auto m = askAI(oc, "Fix the last error.\n\n" + fence("sql", h.Text) + "\n\nThe server said:\n\n" + fence("", said),
                     "");
      if (m) m->about = last->first;
      break;
    }
    case 2: {
      std::string s = oc->ActiveStatement();
      if (!s.empty() && oc->Conn) optimise(oc, a, s);
      break;
    }
    case 3: {
      auto t = oc->ContextTab();
      if (!t || t->Kind != TabKind::Table) break;
      std::string n = t->Table.Schema.empty() ? t->Table.Name : t->Table.Schema + "." + t->Table.Name;
      askAI(oc, "Describe " + n + ".",
            "Describe the table " + n +
                ": what it holds, its keys, how it joins to other tables, and anything to be careful with.");
      break;
    }
    case 4: {
      if (!a.messages.empty()) NewAIChat(oc);
      std::string d = oc->schema && !oc->schema->Database.empty() ? oc->schema->Database : oc->Profile.Name;
      a.noTab = true;
      askAI(oc, "Explore " + d + " and write its rules.", std::string(ai::kExplorePrompt));
      break;
    }
    default:
      break;
  }
}

void AI::optimise(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const std::string& statement) {
  a.sending = true;
  a.changed();
  const std::string request = oc->Conn->Dialect()->ExplainPrefix() + trimEnd(statement, "; \n\t");
  // The plan read can be stopped like a reply, and Close ends it.
  auto [ctx, cancel] = WithCancel(app_.BackgroundCtx());
  a.cancel = cancel;
  const std::string chat = a.chatID;
  const bool reads = sqltext::ClassifyScript(flavorOf(oc->Profile.Engine), request) == sqltext::ClassRead;
  std::weak_ptr<OpenConn> woc = oc;
  app_.Do<AIResult>(
      ctx,
      [c = oc->Conn, request, reads](const Context& c2) -> Outcome<AIResult> {
        if (!reads) return Error("this statement cannot be explained without running it");
        return readAI(*c, c2, request, 500);
      },
      [this, woc, ctx, cancel, chat, statement](AIResult plan, std::optional<Error> err) {
        const bool stopped = ctx.Err().has_value();
        cancel();
        auto oc = woc.lock();
        if (!oc || !oc->ai) return;
        app::Assistant& a = *oc->ai;
        a.sending = false;
        a.cancel = nullptr;
        // Stopped, or another chat was begun meanwhile: the plan is dropped.
        if (a.chatID != chat || stopped) {
          a.changed();
          return;
        }
        if (err) {
          a.err = Error::Wrapping(*err, "EXPLAIN failed: " + err->Message());
          a.changed();
          return;
        }
        std::string text;
        for (const auto& row : plan.Rows) {
          for (size_t i = 0; i < row.size(); ++i) {
            if (i) text += '\t';
            if (row[i]) text += *row[i];
          }
          text += '\n';
        }
        text = trimEnd(text, "\n");
        // The plan quotes the statement's values: its passwords go from
        // both.
        sqltext::Hidden h = sqltext::HidePasswords(flavorOf(oc->Profile.Engine), statement);
        sqltext::HideSecretsIn(text, h);
        std::string q = "Optimise this query.\n\n" + fence("sql", h.Text);
        a.changed();
        askAI(oc, q,
              q + "\n\nIts plan, from EXPLAIN:\n\n" + fence("", text) +
                  "\n\nSay what makes it slow, and suggest changes (an index, a rewrite). Put any DDL in its own sql "
                  "block.");
      });
}

}  // namespace bexlune::app
