// Automatic runs: once a reply has finished, its runnable blocks run one
// after another in reply order (reads on the "AI" session, scripts in the
// sandbox; in mode "all" a write is committed in a transaction of its own
// unless a gate stages it for review), and the fresh results go back to
// the model, at most six times in a row. UI thread only: every step starts
// the next from its completion.

#include <fmt/format.h>

#include "app/assistant/ai.h"
#include "app/hub/hub.h"
#include "app/assistant/airesult.h"
#include "app/assistant/assistant.h"
#include "app/hub/changes.h"
#include "app/hub/connection.h"
#include "app/assistant/scriptrun.h"
#include "app/tabledata/tabledata.h"
#include "base/text.h"
#include "sqltext/classify.h"
#include "sqltext/gate.h"

namespace bexlune::app {

namespace {

// The most automatic shares in a row before the chain pauses.
constexpr int kAutoSteps = 6;

// The statements of a block's code that hold something.
std::vector<std::string_view> statementsOf(sqltext::Flavor f, std::string_view code) {
  std::vector<std::string_view> out;
  for (const auto& st : sqltext::Split(f, code)) {
    std::string_view one = code.substr(static_cast<size_t>(st.start), static_cast<size_t>(st.end - st.start));
    if (sqltext::Classify(f, one) != sqltext::ClassEmpty) out.push_back(one);
  }
  return out;
}

}  // namespace

std::shared_ptr<AIAuto> ChatMessage::Auto(int q) const {
  auto it = autos.find(q);
  return it == autos.end() ? nullptr : it->second;
}

AIAuto& ChatMessage::autoOf(int q) {
  auto& p = autos[q];
  if (!p) p = std::make_shared<AIAuto>();
  return *p;
}

int ChatMessage::AutoStoppedAt(const conn::Engine& engine) {
  bool ran = false;
  for (const auto& b : Blocks()) {
    if (b.Query == 0 || b.Open) continue;
    auto rec = Auto(b.Query);
    if (rec && rec->Ran && !rec->Err) {
      ran = true;
      continue;
    }
    if (rec) return 0;
    if (!ran) return 0;
    return !readsOnly(engine, b) && !Staged(b.Query) ? b.Query : 0;
  }
  return 0;
}

std::string AI::AIRunMode() const { return app_.Settings().AIRunMode; }

void AI::SetAIRunMode(std::string mode) {
  app::Settings s = app_.Settings();
  s.AIRunMode = std::move(mode);
  app_.SetSettings(std::move(s));
}

std::string AI::workBusy(const OpenConn& oc) const {
  const std::string& name = oc.Profile.Name;
  if (oc.State != ConnOpen || !oc.Conn) return name + " is not connected";
  if (oc.Changes && oc.Changes->committing) return "a commit is running";
  if (auto why = oc.ReviewBlocked(); !why.empty()) return why;
  if (oc.work != WorkHolder::None) return "the editor is using the connection";
  return "";
}

std::pair<bool, std::string> AI::AIAutoWrites(const OpenConn& oc) const {
  const std::string& name = oc.Profile.Name;
  if (oc.Profile.Env == conn::EnvProduction) return {false, name + " is a production connection"};
  if (oc.Profile.ReadOnly) return {false, name + " is read-only"};
  if (oc.Profile.SafeMode) return {false, name + " is in safe mode"};
  return {true, ""};
}

std::string AI::autoNote(const OpenConn& oc) const {
  const std::string& mode = app_.Settings().AIRunMode;
  if (mode != "reads" && mode != "all") return "";
  static constexpr std::string_view closing =
      "When results come back and your reply before them already said what there is to say (a corrected statement "
      "that now ran, a query whose result needs no comment), answer in a sentence or two; never repeat a query, a "
      "correction or an explanation you already gave.";
  if (mode == "all") {
    auto [ok, why] = AIAutoWrites(oc);
    if (ok)
      return "Automatic runs are on for reads and writes: every sql block and script of your reply runs as soon as "
             "the reply is complete, in order, each write committed in a transaction of its own, stopping at the "
             "first that fails; DROP and TRUNCATE are only staged for review. The results of the reads, or the "
             "error, come back to you and you carry on. Keep going until you can answer, then answer without a new "
             "query, and propose rules notes only in that final answer. Write only what the person asked for, put "
             "a WHERE on every UPDATE and DELETE, and never put more than one statement in a block. " +
             std::string(closing);
    return "Automatic runs are on for reads: each read-only sql block and each script runs as soon as the reply is "
           "complete, in order; the results, or the error, come back to you and you carry on. Keep going until you "
           "can answer, then answer without a new query; propose rules notes only in that final answer. Writes are "
           "only staged for review here, because " +
           why + ", and stop the run. " + std::string(closing);
  }
  return "Automatic runs are on for reads: each read-only sql block and each script runs as soon as the reply is "
         "complete, in order, stopping at the first that fails; the results, or the error, come back to you and you "
         "carry on. Keep going until you can answer, then answer without a new query; propose rules notes only in "
         "that final answer. Writes still wait for the person to stage and commit them, and stop the run. " +
         std::string(closing);
}

void AI::autoRun(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, size_t i) {
  const std::string mode = app_.Settings().AIRunMode;
  if ((mode != "reads" && mode != "all") || !oc || !m || !oc->Conn) return;
  // The connection was closed or replaced meanwhile: the chain ends quietly.
  if (app_.Conn(oc->ID()) != oc) return;
  std::vector<ai::Block> runnable;
  for (const auto& b : m->Blocks())
    if (b.Query > 0 && !b.Open && !TrimSpace(b.Code).empty()) runnable.push_back(b);
  if (i >= runnable.size()) {
    autoContinue(oc, m);
    return;
  }
  const ai::Block b = runnable[i];
  const int q = b.Query;
  std::weak_ptr<OpenConn> woc = oc;
  if (readsOnly(oc->Profile.Engine, b)) {
    m->autoOf(q).Ran = true;
    runAIBlock(oc, m, q, [this, woc, m, q, i](std::optional<Error> err) {
      auto oc = woc.lock();
      if (!oc) return;
      AIAuto& rec = m->autoOf(q);
      rec.Err = err;
      if (const NotRead* no = err ? As<NotRead>(*err) : nullptr) {
        // The catalog says it is no read: it never ran. In mode "all" it
        // waits for review like the other writes the gates stage; in mode
        // "reads" the chain stops there, the refusal on the block.
        if (app_.Settings().AIRunMode == "all") {
          m->results.erase(q);
          rec.Ran = false;
          rec.Err.reset();
          rec.Staged = no->why + ": review it first";
          StageAIBlock(oc, *m, q);
        }
        if (oc->ai) oc->ai->changed();
        return;
      }
      if (err) return autoContinue(oc, m);
      autoRun(oc, m, i + 1);
    });
    return;
  }
  if (mode != "all") return;

  // A write in mode "all": the first gate that holds stages it with its
  // reason and ends the chain. Every statement of the block is looked at,
  // and only a block of one statement is committed by itself.
  const sqltext::Flavor f = flavorOf(oc->Profile.Engine);
  auto stmts = statementsOf(f, b.Code);
  auto any = [&](bool (*gate)(sqltext::Flavor, std::string_view)) {
    return std::any_of(stmts.begin(), stmts.end(), [&](std::string_view s) { return gate(f, s); });
  };
  std::string acting;
  std::string unknown;
  for (std::string_view s : stmts) {
    if (acting.empty()) acting = sqltext::ActingCall(f, s);
    if (unknown.empty()) unknown = sqltext::UnknownCall(f, s);
  }
  std::string why;
  if (auto [ok, reason] = AIAutoWrites(*oc); !ok) {
    why = reason;
  } else if (any(sqltext::Destructive)) {
    why = "it drops or truncates: review it first";
  } else if (any(sqltext::Opaque)) {
    why = "it runs code whose effect cannot be read from its text: review it first";
  } else if (any(sqltext::EveryRow)) {
    why = "it updates or deletes every row (no WHERE): review it first";
  } else if (any(sqltext::ConstantWhere)) {
    why = "it updates or deletes every row (its WHERE is the same for every row): review it first";
  } else if (!acting.empty()) {
    why = "it calls " + acting + ", which acts on the server, its files or its sessions: review it first";
  } else if (any(sqltext::HostFiles)) {
    why = "it runs a program or reads or writes files on the database's host: review it first";
  } else if (any(sqltext::Grants)) {
    why = "it grants privileges or changes users or roles: review it first";
  } else if (any(sqltext::CreatesTrigger)) {
    why = "it creates a trigger, a rule or an event, code that runs later on its own: review it first";
  } else if (any(sqltext::Renames)) {
    why = "it renames a table, a column or another object: review it first";
  } else if (any(sqltext::ChangesServer)) {
    why = "it changes the server (its settings, code, comments or other objects beyond the data of tables): review "
          "it first";
  } else if (any(sqltext::ChangesSession)) {
    why = "it changes the session it runs on, or ends a session: review it first";
  } else if (!unknown.empty()) {
    why = "it calls " + unknown + ", a function whose effect cannot be read from its text: review it first";
  } else if (sqltext::HasExecutableComment(f, b.Code)) {
    why = "it hides code in an executable comment: review it first";
  } else if (stmts.size() > 1) {
    why = "it holds several statements: review it first";
  } else if (auto busy = workBusy(*oc); !busy.empty()) {
    why = busy;
  }
  if (!why.empty()) {
    m->autoOf(q).Staged = why;
    StageAIBlock(oc, *m, q);
    if (oc->ai) oc->ai->changed();
    return;
  }
  StageAIBlock(oc, *m, q);
  auto idIt = m->stagedID.find(q);
  if (idIt == m->stagedID.end()) return;
  const std::vector<std::string> ids{idIt->second};
  AIAuto& rec = m->autoOf(q);
  rec.Ran = true;
  if (oc->ai) oc->ai->changed();
  tableData_.CommitOnly(oc, &ids, true, [this, woc, m, q, i](int, std::chrono::nanoseconds took, std::optional<Error> err) {
    auto oc = woc.lock();
    AIAuto& rec = m->autoOf(q);
    rec.Took = took;
    if (err) {
      rec.Ran = false;
      rec.Err = err;
      if (oc && oc->ai) oc->ai->changed();
      return;
    }
    rec.Committed = true;
    m->staged[q] = false;
    if (!oc) return;
    if (oc->ai) oc->ai->changed();
    autoRun(oc, m, i + 1);
  });
  if (oc->work != WorkHolder::Review) {
    // The commit could not start after all: the write waits for review.
    rec.Ran = false;
    rec.Staged = "the connection is busy: review it first";
  }
}

void AI::autoContinue(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m) {
  if (!oc || !oc->ai || !m) return;
  app::Assistant& a = *oc->ai;
  const std::string& mode = app_.Settings().AIRunMode;
  if (a.sending || a.messages.empty() || a.messages.back() != m || (mode != "reads" && mode != "all")) return;
  // Nothing goes to the model for a connection that left the workspace.
  if (app_.Conn(oc->ID()) != oc) return;
  std::vector<int> fresh;
  for (const auto& b : m->Blocks()) {
    if (b.Query <= 0 || std::find(fresh.begin(), fresh.end(), b.Query) != fresh.end()) continue;
    if (auto r = m->Result(b.Query); r && !r->Running && !r->Shared) fresh.push_back(b.Query);
  }
  if (fresh.empty()) return;
  if (a.autoSteps < kAutoSteps) {
    ++a.autoSteps;
    shareResults(oc, m, fresh);
    return;
  }
  a.autoPaused = fmt::format("Paused after {} automatic steps.", kAutoSteps);
  a.changed();
}

}  // namespace bexlune::app
