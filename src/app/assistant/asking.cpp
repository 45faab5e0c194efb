// Asking the assistant: the question joins the chat and is stored, the
// database context and the conversation are built on the UI thread, and
// one background task per reply reads sample rows, builds the provider and
// the prompt, and streams the reply through a text pump.

#include <fmt/format.h>

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/hub/hub.h"
#include "app/assistant/assistant.h"
#include "app/hub/connection.h"
#include "app/runs/kept.h"
#include "base/log.h"
#include "base/text.h"
#include "core/ai/prompt.h"
#include "sqltext/secrets.h"

namespace bexlune::app {

// ---- the text pump ----

std::shared_ptr<TextPump> newTextPump(Poster& win, std::function<void(const std::string&)> apply) {
  return std::make_shared<TextPump>(win, std::move(apply));
}

// Called from the streaming task. Only the first piece since the last drain posts to the UI
// thread: three pieces added before it runs make one update and one apply with the joined text.
void TextPump::add(std::string_view text) {
  bool was;
  {
    std::lock_guard lk(mu_);
    buf_.append(text);
    was = pending_;
    pending_ = true;
  }
  // Posted after the lock is released, since drain takes the same lock.
  if (!was) win_.Update([self = shared_from_this()] { self->drain(); });
}

// Buffer and flag change under one lock, so a piece added later posts a new drain and none is
// stranded. A drain that finds nothing, as after the direct call at the end of a reply, does not
// call apply_.
void TextPump::drain() {
  std::string text;
  {
    std::lock_guard lk(mu_);
    text.swap(buf_);
    pending_ = false;
  }
  if (!text.empty() && apply_) apply_(text);
}

// ---- the texts of asking ----

std::string trimEnd(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return std::string(text);
}

std::string fence(std::string_view lang, std::string_view text) {
  return "```" + std::string(lang) + "\n" + std::string(text) + "\n```";
}

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every run of white space as one blank, none at either end.
std::string fold(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (space(c)) {
      // A blank is only owed here and is written before the next visible character, so "  a \n b "
      // becomes "a b" with nothing at either end.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

}  // namespace

// Makes a one-line title from the prose before the first fence and the code inside it. "Fix this:"
// followed by an sql fence with "select 1" gives "Fix this: select 1": the colon is stripped from
// the prose and put back as the joint.
std::string chatTitle(std::string_view text) {
  std::string t;
  if (size_t at = text.find("```"); at != std::string_view::npos) {
    std::string_view before = text.substr(0, at), rest = text.substr(at + 3);
    // Without a closing fence everything after the opening one counts as code. The rest of the
    // opening line is the language and is cut off when a line break follows.
    std::string_view code = rest.substr(0, rest.find("```"));
    if (size_t nl = code.find('\n'); nl != std::string_view::npos) code = code.substr(nl + 1);
    std::string_view head = TrimSpace(before), body = TrimSpace(code);
    if (!head.empty() && !body.empty()) {
      while (!head.empty() && (head.back() == '.' || head.back() == ':')) head.remove_suffix(1);
      t = std::string(head) + ": " + std::string(body);
    } else {
      // One side is empty here, and fold removes the blank left over.
      t = std::string(head) + " " + std::string(body);
    }
  } else {
    t = std::string(text);
  }
  t = fold(t);
  // At most 60 code points; a longer title keeps 59 and "…".
  size_t cps = 0, cut59 = 0;
  for (size_t i = 0; i < t.size();) {
    char32_t cp;
    size_t n = DecodeUTF8(std::string_view(t).substr(i), &cp);
    // A byte that does not decode counts as one character, or the loop would never advance.
    if (n == 0) n = 1;
    ++cps;
    i += n;
    // Remembers the byte offset after the 59th code point, so the cut cannot split a character: 61
    // code points become 59 and the ellipsis, 60 in all.
    if (cps == 59) cut59 = i;
  }
  if (cps <= 60) return t;
  return t.substr(0, cut59) + "…";
}

// Turns the chat into turns for the model that start with the user and alternate between the
// roles. It is rebuilt from the whole list for each reply.
std::vector<ai::Message> history(const std::vector<std::shared_ptr<ChatMessage>>& messages, const ai::Context& ctx) {
  std::vector<ai::Message> out;
  for (size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& m = *messages[i];
    // A folded share already stands inside the question after it and would go out twice.
    if (m.folded) continue;
    std::string text = m.sent.empty() ? m.Text : m.sent;
    // Only a user message in last place is wrapped with the context, so the list must not yet hold
    // the empty reply that is about to stream.
    if (i + 1 == messages.size() && m.Role == "user") text = ctx.Question(text);
    if (TrimSpace(text).empty()) continue;
    // A share followed by a question, both from the user, becomes one turn with a blank line
    // between them.
    if (!out.empty() && out.back().Role == m.Role) {
      out.back().Text += "\n\n" + text;
      continue;
    }
    if (out.empty() && m.Role != "user") continue;
    out.push_back({m.Role, std::move(text)});
  }
  return out;
}

// The user's last three own questions, newest first: after A, B, C and D the text is D, C, B.
// Shared results are left out, so their rows do not sway which tables count as relevant.
std::string relevanceText(const std::vector<std::shared_ptr<ChatMessage>>& messages) {
  std::vector<std::string> texts;
  for (auto it = messages.rbegin(); it != messages.rend() && texts.size() < 3; ++it)
    if ((*it)->Role == "user" && !(*it)->Shared) texts.push_back((*it)->Text);
  return Join(texts, "\n");
}

// The query blocks of the newest two replies that have any; replies of prose alone are passed over
// and do not use up the two.
std::string chatSQL(const std::vector<std::shared_ptr<ChatMessage>>& messages) {
  std::vector<std::string> codes;
  int found = 0;
  for (auto it = messages.rbegin(); it != messages.rend() && found < 2; ++it) {
    if ((*it)->Role != "assistant") continue;
    bool any = false;
    for (const auto& b : (*it)->Blocks()) {
      if (b.Query == 0) continue;
      codes.push_back(b.Code);
      any = true;
    }
    if (any) ++found;
  }
  return Join(codes, "\n");
}

namespace {

// Up to five rows of each of the three most relevant tables, as the model
// reads them; a table that cannot be read is left out.
std::unordered_map<driver::TableRef, std::string, ai::TableRefHash> sampleRows(const Context& ctx, Connection& c,
                                                                               const ai::Context& actx,
                                                                               std::string_view rel) {
  std::unordered_map<driver::TableRef, std::string, ai::TableRefHash> out;
  auto tables = actx.Relevant(rel);
  if (tables.size() > 3) tables.resize(3);
  auto dialect = c.Dialect();
  for (const auto& t : tables) {
    // Looked at before each table, so a stopped reply does not start another read.
    if (ctx.Err()) break;
    auto r = readAI(c, ctx, "SELECT * FROM " + quoteTable(*dialect, t.Schema, t.Name) + " LIMIT 5", 5);
    if (!r) continue;
    std::vector<std::string> names;
    for (const auto& col : r->Columns) names.push_back(col.Name);
    std::string text = Join(names, "\t") + "\n";
    for (const auto& row : r->Rows) {
      std::vector<std::string> cells;
      // Cells are cut to keep long values from filling the prompt, and NULL is spelled out to
      // differ from empty text.
      for (const auto& cell : row) cells.push_back(cell ? cut(*cell, 80) : "NULL");
      text += Join(cells, "\t") + "\n";
    }
    out[t] = std::move(text);
  }
  return out;
}

}  // namespace

// ---- the App's side ----

ai::Context AI::aiContext(const std::shared_ptr<OpenConn>& oc, const app::Assistant& a) const {
  ai::Context c;
  c.Engine = oc->Profile.Engine;
  c.Database = DatabaseLabel(oc->Profile);
  // For a database given as a path only the last part is sent: "data/shop.db" becomes "shop.db".
  if (size_t slash = c.Database.find_last_of("/\\"); slash != std::string::npos)
    c.Database = c.Database.substr(slash + 1);
  if (!oc->other.empty()) c.Database = oc->other;
  c.Schema = oc->schema;
  c.Rules = a.rules;
  if (oc->Conn) c.Version = oc->Conn->ServerVersion();
  if (auto t = oc->ContextTab()) {
    if (t->Kind == TabKind::Table) c.ActiveTable = t->Table;
    // What leaves the computer keeps no password, as the log keeps none.
    else if (t->Kind == TabKind::Query) c.ActiveSQL = sqltext::HidePasswordsIn(flavorOf(oc->Profile.Engine), t->Editor.Text);
  }
  return c;
}

void AI::AskAI(const std::shared_ptr<OpenConn>& oc, std::string_view question) {
  app::Assistant& a = Assistant(oc);
  // A question of the user's own starts the automatic runs afresh. While a reply streams askAI
  // will refuse the question, so the state is left to that reply.
  if (!a.sending) {
    a.autoSteps = 0;
    a.autoPaused.clear();
    a.noTab = false;
  }
  askAI(oc, question, "");
}

// Adds a question and starts its reply, and returns the new message. While a reply streams, or for
// a blank question, it returns null with the chat unchanged and pending shares still waiting.
std::shared_ptr<ChatMessage> AI::askAI(const std::shared_ptr<OpenConn>& oc, std::string_view question,
                                        std::string sent) {
  app::Assistant& a = Assistant(oc);
  std::string q(TrimSpace(question));
  if (a.sending || q.empty()) return nullptr;
  a.err.reset();
  if (a.chatID.empty()) {
    a.chatID = newTabKey();
    a.created = std::chrono::system_clock::now();
    a.title = chatTitle(q);
  }
  // The share added last stands first.
  for (const auto& p : a.pendingShare) {
    // Each share goes in front of what is built so far: shares A then B and question Q give B, A,
    // Q. With no share pending and no sent text given, sent stays empty and history() uses Text.
    std::string s = (p->sent.empty() ? p->Text : p->sent) + "\n\n" + (sent.empty() ? q : sent);
    sent = std::string(TrimSpace(s));
    p->folded = true;  // its text goes out once, inside the question
  }
  a.pendingShare.clear();
  auto m = std::make_shared<ChatMessage>();
  m->Role = "user";
  m->Text = q;
  m->sent = std::move(sent);
  m->seq = a.seq++;
  // Must be in the list before reply(), which builds the conversation from it.
  a.messages.push_back(m);
  saveMessage(oc, a, *m);
  reply(oc, a);
  return m;
}

// Gathers all that needs the UI thread, appends an empty reply and hands copies to a background
// task that fills it. Callers must have checked a.sending; it is set here but not tested.
void AI::reply(const std::shared_ptr<OpenConn>& oc, app::Assistant& a) {
  ai::Context ctx = aiContext(oc, a);
  if (a.noTab) {
    ctx.ActiveSQL.clear();
    ctx.ActiveTable.reset();
  }
  if (a.persona.Empty()) a.persona = ai::ParsePersona(app_.Settings().AIPersona);
  ctx.Persona = a.persona;
  ctx.ChatSQL = chatSQL(a.messages);
  std::string rel = relevanceText(a.messages);
  // Taken before the empty reply is appended, while the question is still last. An empty history
  // ends here, before any state has changed.
  auto hist = history(a.messages, ctx);
  if (hist.empty()) return;

  auto m = std::make_shared<ChatMessage>();
  m->Role = "assistant";
  m->Streaming = true;
  m->seq = a.seq++;
  a.messages.push_back(m);
  // The chat the reply belongs to, kept so that a reply stopped by another
  // chat is still stored in its own.
  store::AIChat chat{.ID = a.chatID,
                     .ProfileID = oc->Profile.ID,
                     .Title = a.title,
                     .Persona = a.persona.String(),
                     .Created = a.created,
                     .Updated = {}};
  a.sending = true;
  a.changed();
  // Derived from the App's root: Close ends a reply still streaming.
  auto [rctx, cancel] = WithCancel(app_.BackgroundCtx());
  a.cancel = cancel;

  ai::Config cfg = account_.aiConfig();
  std::shared_ptr<Connection> conn = oc->Conn;
  // Rows leave the computer only when the setting is on, the connection is neither production nor
  // in safe mode, and it is open.
  const bool sample =
      app_.Settings().AISampleRows && oc->Profile.Env != conn::EnvProduction && !oc->Profile.SafeMode && conn;
  std::string note = autoNote(*oc);
  // The pump holds the chat and the message weakly, so text that arrives after they are gone is
  // dropped.
  std::weak_ptr<app::Assistant> wa = oc->ai;
  std::weak_ptr<ChatMessage> wm = m;
  auto pump = newTextPump(*&app_.Win(), [wa, wm](const std::string& text) {
    auto a = wa.lock();
    auto m = wm.lock();
    if (!a || !m) return;
    m->Text += text;
    a->changed();
  });
  std::weak_ptr<OpenConn> woc = oc;
  app_.Do<None>(
      rctx,
      [this, ctx = std::move(ctx), rel = std::move(rel), hist = std::move(hist), cfg = std::move(cfg), conn, sample,
       note = std::move(note), pump](const Context& c) mutable -> Outcome<None> {
        // Off the UI thread: the task works on the values moved into it and touches the message
        // only through the pump.
        if (sample) ctx.Samples = sampleRows(c, *conn, ctx, rel);
        auto provider = account_.aiProvider(std::move(cfg));
        if (!provider) return provider.error();
        auto texts = ai::Prompt(ctx, rel);
        if (!note.empty()) texts.Context += "\n<automatic_runs>\n" + note + "\n</automatic_runs>\n";
        ai::Request req{.System = std::move(texts.System), .Context = std::move(texts.Context),
                        .Messages = std::move(hist), .MaxTokens = 0};
        return (*provider)->Stream(c, req, [&](std::string_view t) { pump->add(t); });
      },
      [this, woc, m, chat, rctx, cancel, pump](None, std::optional<Error> err) {
        // A stop that came as the stream ended still counts as a stop.
        if (!err && rctx.Err()) err = *rctx.Err();
        cancel();
        // Text still in the pump is applied now, or it would be missing from the fence repair and
        // from the stored reply.
        pump->drain();
        auto oc = woc.lock();
        if (!oc || !oc->ai) return;
        app::Assistant& a = *oc->ai;
        a.cancel = nullptr;
        a.sending = false;
        m->Streaming = false;
        m->Text = ai::RepairFences(m->Text);
        // A stop is no failure: the message stays even when it is empty, with a note, and nothing
        // is run from it.
        const bool stopped = err && Is(*err, ErrCanceled);
        const bool failed = err && !stopped;
        if (stopped) m->Err = "Stopped. The reply so far is kept.";
        if (failed && !m->Text.empty()) m->Err = err->Message();
        if (a.chatID != chat.ID) {
          // Another chat was opened or begun meanwhile: the reply is stored
          // under its own chat and runs nothing.
          a.changed();
          // Stored unless the reply failed before any text came.
          if (!failed || !m->Text.empty()) saveChatMessage(oc, chat, *m);
          return;
        }
        // A failure without text leaves no message behind: the empty reply is removed and the
        // error is shown on the chat itself.
        if (failed && m->Text.empty()) {
          a.err = err;
          std::erase(a.messages, m);
          a.changed();
          return;
        }
        a.changed();
        saveMessage(oc, a, *m);
        // Only a reply that ended whole runs its queries; a stopped or broken one may hold half a
        // statement.
        if (!err) autoRun(oc, m, 0);
      });
}

}  // namespace bexlune::app
