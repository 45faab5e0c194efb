/*
 * Holds the assistant's state for a connection, that is its list of chats, rules, role and open
 * chat, and moves it to and from the store. Store work goes through DoRegistered in two steps: a
 * function that works on its own copies of the ids and values, and a completion that puts the
 * outcome into the state. Completions for one connection hold weak pointers and do nothing once
 * their target is gone. Assistant() makes the state on first use and starts both loads, and saving
 * or deleting ends in another load of the chat list.
 */
#include "app/assistant/assistant.h"

#include <algorithm>

#include "app/assistant/ai.h"
#include "app/hub/hub.h"
#include "app/picker/picker.h"
#include "base/log.h"

namespace bexlune::app {

namespace {
// Numbers messages for the views; UI thread only, never stored.
int messageCounter = 0;
}  // namespace

// The number is given on the first call, with 0 meaning none yet, so the first message asked is
// "m1". It stays with this object; reopening a chat makes new objects with new numbers.
std::string ChatMessage::ID() {
  if (id == 0) id = ++messageCounter;
  return "m" + std::to_string(id);
}

// Parses again only when the text has changed, as it does with each delta of a streaming reply.
// The reference shows the new blocks after that, so don't hold on to single blocks across a
// change.
const std::vector<ai::Block>& ChatMessage::Blocks() {
  if (!parsed || Text != blocked) {
    blocks = ai::Blocks(Text);
    blocked = Text;
    parsed = true;
  }
  return blocks;
}

std::shared_ptr<AIResult> ChatMessage::Result(int n) const {
  auto it = results.find(n);
  return it == results.end() ? nullptr : it->second;
}

// An entry set to false counts as not staged, and looking up adds no entry.
bool ChatMessage::Staged(int n) const {
  auto it = staged.find(n);
  return it != staged.end() && it->second;
}

// Gives a copy, which outlives the next parse; the flag tells a missing number from a found block.
std::pair<ai::Block, bool> ChatMessage::Query(int n) {
  for (const auto& b : Blocks())
    if (b.Query == n) return {b, true};
  return {ai::Block{}, false};
}

const ChartData* ChatMessage::Chart(std::string_view code, std::chrono::system_clock::time_point now) {
  return charts.Chart(code, Blocks(),
                      [this](int q) -> std::shared_ptr<const ChartResult> {
                        auto r = Result(q);
                        return r ? r->chartInput() : nullptr;
                      },
                      now);
}

std::shared_ptr<ChatMessage> messageOf(const store::AIMessage& m) {
  auto cm = std::make_shared<ChatMessage>();
  cm->Role = m.Role;
  cm->Text = m.Text;
  cm->Err = m.Err;
  cm->seq = m.Seq;
  // The stored message has no mark for a share, so it is recognised by how its label starts.
  // Changing that wording would lose the mark when a chat is opened again.
  cm->Shared = m.Role == "user" && m.Text.starts_with("Shared result");
  return cm;
}

// ---- The App's side ----

app::Assistant& AI::Assistant(const std::shared_ptr<OpenConn>& oc) {
  if (!oc->ai) {
    // Must be set before the loads, as both take the assistant from oc->ai.
    oc->ai = std::make_shared<app::Assistant>();
    loadRules(oc);
    loadChats(oc);
  }
  return *oc->ai;
}

void AI::loadChats(const std::shared_ptr<OpenConn>& oc) {
  auto a = oc->ai;
  // One load at a time; a call during a load is dropped.
  if (!a || a->chatsLoading) return;
  a->chatsLoading = true;
  std::weak_ptr<app::Assistant> wa = a;
  app_.DoRegistered<std::vector<store::AIChat>>(
      [st = app_.Store(), id = oc->Profile.ID](const Context& ctx) -> Outcome<std::vector<store::AIChat>> {
        return st.AIChats(ctx, id);
      },
      [wa](std::vector<store::AIChat> chats, std::optional<Error> err) {
        auto a = wa.lock();
        if (!a) return;
        a->chatsLoading = false;
        a->chats = err ? std::vector<store::AIChat>{} : std::move(chats);
        a->chatsErr = err;
        // Set after a failure too, so that nobody waits forever; chatsErr tells the difference.
        a->chatsLoaded = true;
        a->changed();
      });
}

void AI::loadRules(const std::shared_ptr<OpenConn>& oc) {
  std::weak_ptr<app::Assistant> wa = oc->ai;
  app_.DoRegistered<std::string>(
      [st = app_.Store(), id = oc->Profile.ID, db = oc->other](const Context& ctx) -> Outcome<std::string> {
        return st.AIRules(ctx, id, db);
      },
      [wa](std::string rules, std::optional<Error> err) {
        auto a = wa.lock();
        if (!a) return;
        a->rulesLoaded = true;
        // Rules saved while this read was under way are newer than its answer and win.
        if (!a->rulesSaved) {
          a->rules = std::move(rules);
          a->rulesErr = err;
        }
        a->changed();
      });
}

void AI::RefreshAIChats(const std::shared_ptr<OpenConn>& oc) {
  // Makes the assistant if needed. Its first load is then already running and the call below does
  // nothing.
  Assistant(oc);
  loadChats(oc);
}

// Only calls cancel and leaves sending as it is; without a reply under way it does nothing.
void AI::StopAI(const std::shared_ptr<OpenConn>& oc) {
  if (oc && oc->ai && oc->ai->sending && oc->ai->cancel) oc->ai->cancel();
}

void AI::NewAIChat(const std::shared_ptr<OpenConn>& oc) {
  app::Assistant& a = Assistant(oc);
  // Cancelled before the fields are cleared. The reply's end may still come later, after the chat
  // id is gone.
  StopAI(oc);
  a.chatID.clear();
  a.title.clear();
  a.messages.clear();
  a.seq = 0;
  a.err.reset();
  a.shareAsk.reset();
  a.pendingShare.clear();
  // An empty role lets AIPersona fall back to the one in the settings.
  a.persona = ai::Persona();
  a.noTab = false;
  a.changed();
}

void AI::OpenAIChat(const std::shared_ptr<OpenConn>& oc, const std::string& id) {
  app::Assistant& a = Assistant(oc);
  if (id == a.chatID) return;
  StopAI(oc);
  // Copied now, because the list may be replaced before the messages arrive.
  store::AIChat entry;
  for (const auto& c : a.chats)
    if (c.ID == id) entry = c;
  std::weak_ptr<app::Assistant> wa = oc->ai;
  app_.DoRegistered<std::vector<store::AIMessage>>(
      [st = app_.Store(), id](const Context& ctx) -> Outcome<std::vector<store::AIMessage>> {
        return st.AIMessages(ctx, id);
      },
      [wa, id, entry](std::vector<store::AIMessage> msgs, std::optional<Error> err) {
        auto a = wa.lock();
        if (!a) return;
        // On failure the chat that was open stays, though its reply has been stopped.
        if (err) {
          a->err = err;
          a->changed();
          return;
        }
        a->chatID = id;
        a->title = entry.Title;
        a->created = entry.Created;
        a->err.reset();
        a->shareAsk.reset();
        a->pendingShare.clear();
        a->persona = ai::ParsePersona(entry.Persona);
        a->messages.clear();
        a->seq = 0;
        for (const auto& m : msgs) {
          a->messages.push_back(messageOf(m));
          // One past the highest number and not the count of messages, so gaps do no harm: 0, 1
          // and 4 give 5.
          a->seq = std::max(a->seq, m.Seq + 1);
        }
        a->changed();
      });
}

void AI::DeleteAIChat(const std::shared_ptr<OpenConn>& oc, const std::string& id) {
  app::Assistant& a = Assistant(oc);
  // The open chat is left first, so that no view keeps showing a deleted one.
  if (id == a.chatID) NewAIChat(oc);
  std::weak_ptr<OpenConn> woc = oc;
  app_.DoRegistered<None>(
      [st = app_.Store(), id](const Context& ctx) -> Outcome<None> { return st.DeleteAIChat(ctx, id); },
      [this, woc](None, std::optional<Error> err) {
        auto oc = woc.lock();
        if (!oc || !oc->ai) return;
        if (err) {
          oc->ai->err = err;
          oc->ai->changed();
        }
        // Also after a failure, to show what the store really holds.
        loadChats(oc);
      });
}

ai::Persona AI::AIPersona(const std::shared_ptr<OpenConn>& oc) {
  const app::Assistant& a = Assistant(oc);
  if (!a.persona.Empty()) return a.persona;
  return ai::ParsePersona(app_.Settings().AIPersona);
}

void AI::SetAIPersona(const std::shared_ptr<OpenConn>& oc, std::string_view name) {
  ai::Persona p = ai::ParsePersona(name);
  if (p.Empty()) return;
  app::Assistant& a = Assistant(oc);
  // Compared with the chat's own role only: choosing the role that the settings already give still
  // fixes it for this chat.
  if (!a.persona.Empty() && p == a.persona) return;
  a.persona = p;
  a.changed();
  // OpenAIChat takes the role from this list, so the entry has to change along with the chat.
  for (auto& c : a.chats)
    if (c.ID == a.chatID && !a.chatID.empty()) c.Persona = p.String();
  // A chat without an id isn't stored yet; its role goes along with the first message saved.
  if (a.chatID.empty() || !profileSaved(*oc)) return;
  std::weak_ptr<app::Assistant> wa = oc->ai;
  app_.DoRegistered<None>(
      [st = app_.Store(), id = a.chatID, p](const Context& ctx) -> Outcome<None> {
        return st.SetAIChatPersona(ctx, id, p.String());
      },
      [wa](None, std::optional<Error> err) {
        auto a = wa.lock();
        if (!a) return;
        a->saveErr = err;
        if (err) log::Error("keeping the chat's role", {log::Err(*err)});
      });
}

bool AI::profileSaved(const OpenConn& oc) const {
  const auto& saved = picker_.Profiles();
  return std::any_of(saved.begin(), saved.end(), [&](const conn::Profile& p) { return p.ID == oc.Profile.ID; });
}

// Describes the chat that is open now. A reply that belongs to another chat has to go through
// saveChatMessage with its own chat.
void AI::saveMessage(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const ChatMessage& m) {
  saveChatMessage(oc,
                  store::AIChat{.ID = a.chatID,
                                .ProfileID = oc->Profile.ID,
                                .Title = a.title,
                                .Persona = a.persona.String(),
                                .Created = a.created,
                                .Updated = {}},
                  m);
}

void AI::saveChatMessage(const std::shared_ptr<OpenConn>& oc, const store::AIChat& chat, const ChatMessage& m) {
  // A chat belongs to a saved profile; one opened from a profile that is not
  // saved stays in memory (the store would refuse it anyway).
  if (!profileSaved(*oc)) return;
  store::AIMessage msg{.Seq = m.seq,
                       .Role = m.Role,
                       .Text = m.Text,
                       .Err = m.Err,
                       .PromptVersion = std::string(PromptVersion),
                       .Created = {}};
  std::weak_ptr<OpenConn> woc = oc;
  app_.DoRegistered<None>(
      [st = app_.Store(), chat, msg](const Context& ctx) -> Outcome<None> { return st.SaveAIMessage(ctx, chat, msg); },
      [this, woc](None, std::optional<Error> err) {
        auto oc = woc.lock();
        if (!oc || !oc->ai) return;
        // A success clears the error of an earlier save.
        oc->ai->saveErr = err;
        if (err) {
          log::Error("keeping the chat", {log::Err(*err)});
          return;
        }
        // Brings the saved chat into the list. If the list was never loaded, its first load will
        // do that.
        if (oc->ai->chatsLoaded) loadChats(oc);
      });
}

void AI::pruneAIChats() {
  int64_t days = app_.Settings().AIChatDays;
  // Zero or less keeps chats for good. With 30 days, those older than 720 hours are handed to the
  // store for pruning.
  if (days <= 0) return;
  app_.DoRegistered<int64_t>(
      [st = app_.Store(), days](const Context& ctx) -> Outcome<int64_t> {
        return st.PruneAIChats(ctx, std::chrono::system_clock::now() - std::chrono::hours(24) * days);
      },
      [this](int64_t n, std::optional<Error> err) {
        if (err) {
          log::Error("pruning chats", {log::Err(*err)});
        } else if (n > 0) {
          log::Info("chats pruned", {log::F("chats", n)});
          chatsPruned();
        }
      });
}

// Lists not loaded yet are skipped.
void AI::chatsPruned() {
  for (const auto& oc : app_.Conns())
    if (oc->ai && oc->ai->chatsLoaded) loadChats(oc);
}

}  // namespace bexlune::app
