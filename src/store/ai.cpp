// The assistant's chats, messages and rules.
#include "store/internal.h"

namespace bexlune::store {

// Gives one profile's chats with the most recently updated first; the id breaks ties, so equal
// times still come in a fixed order. A profile without chats gives an empty list, while a failure
// at any step drops the rows already read and returns only the wrapped error.
Result<std::vector<AIChat>> Store::AIChats(const Context& ctx, std::string_view profileID) const {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "store: read chats")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare(
      "SELECT id, profile_id, title, persona, created_at, updated_at FROM ai_chats "
      "WHERE profile_id = ? ORDER BY updated_at DESC, id");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(profileID); !b) return fail(b.error());
  std::vector<AIChat> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // The column numbers follow the order of the SELECT list, so a change to one needs the same
    // change to the other.
    out.push_back(AIChat{st->Text(0), st->Text(1), st->Text(2), st->Text(3), FromUnixNano(st->Int(4)),
                         FromUnixNano(st->Int(5))});
  }
  return out;
}

// Reads the messages in seq order, not by time. A chat id that matches nothing gives an empty list
// rather than an error.
Result<std::vector<AIMessage>> Store::AIMessages(const Context& ctx, std::string_view chatID) const {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "store: read chat")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare(
      "SELECT seq, role, text, error, prompt_version, created_at FROM ai_messages WHERE chat_id = ? ORDER BY seq");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(chatID); !b) return fail(b.error());
  std::vector<AIMessage> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(AIMessage{static_cast<int>(st->Int(0)), st->Text(1), st->Text(2), st->Text(3), st->Text(4),
                            FromUnixNano(st->Int(5))});
  }
  return out;
}

// Writes the chat row and one message in a single transaction, so neither is stored without the
// other. Saving the same chat id and seq again replaces only the message's text and error; its
// role, prompt version and time stay as first written.
Status Store::SaveAIMessage(const Context& ctx, const AIChat& chat, const AIMessage& msg) const {
  // Checked before a connection is taken, so refused input never reaches the database.
  if (chat.ID.empty() || chat.ProfileID.empty()) return Fail("store: a chat needs an id and a connection");
  if (msg.Role != "user" && msg.Role != "assistant") return Fail(Errorf("store: unknown role {}", Quote(msg.Role)));
  // The steps run inside a lambda so that every failure among them gets its "store: save chat"
  // prefix in one place.
  auto run = [&]() -> Status {
    auto lease = detail::Acquire(pool_, ctx);
    if (!lease) return Fail(lease.error());
    Conn& c = **lease;
    auto tx = Tx::Begin(c);
    if (!tx) return Fail(tx.error());
    // A zero Created means now. The message's time also becomes the chat's updated_at, by which
    // AIChats sorts and PruneAIChats selects.
    Time t = msg.Created == Time{} ? detail::Now() : msg.Created;
    Time created = chat.Created == Time{} ? t : chat.Created;
    // On a conflict, profile_id and created_at keep their first values: a chat does not move to
    // another profile by being saved again.
    if (auto r = c.Exec(
            "INSERT INTO ai_chats (id, profile_id, title, persona, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (id) DO UPDATE SET title = excluded.title, persona = excluded.persona, "
            "updated_at = excluded.updated_at",
            chat.ID, chat.ProfileID, chat.Title, chat.Persona, UnixNano(created), UnixNano(t));
        !r)
      return Fail(r.error());
    if (auto r = c.Exec(
            "INSERT INTO ai_messages (chat_id, seq, role, text, error, prompt_version, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (chat_id, seq) DO UPDATE SET text = excluded.text, error = excluded.error",
            chat.ID, msg.Seq, msg.Role, msg.Text, msg.Err, msg.PromptVersion, UnixNano(t));
        !r)
      return Fail(r.error());
    return tx->Commit();
  };
  if (auto r = run(); !r) return Fail(Wrap(r.error(), "store: save chat"));
  return Ok();
}

// Leaves updated_at alone, so a change of persona neither moves the chat up in AIChats nor shields
// it from PruneAIChats. An unknown id updates no row and still returns Ok.
Status Store::SetAIChatPersona(const Context& ctx, std::string_view chatID, std::string_view persona) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrap(lease.error(), "store: save the chat's role"));
  if (auto r = (*lease)->Exec("UPDATE ai_chats SET persona = ? WHERE id = ?", persona, chatID); !r)
    return Fail(Wrap(r.error(), "store: save the chat's role"));
  return Ok();
}

// Deletes through Secure, as PruneAIChats does, not through a plain lease. An id that matches no
// chat is not an error.
Status Store::DeleteAIChat(const Context& ctx, std::string_view chatID) const {
  auto st = Secure(ctx, [&](Conn& c) -> Status {
    if (auto r = c.Exec("DELETE FROM ai_chats WHERE id = ?", chatID); !r) return Fail(r.error());
    return Ok();
  });
  if (!st) return Fail(Wrap(st.error(), "store: delete chat"));
  return Ok();
}

// The comparison is strict: a chat last updated exactly at the given time stays.
Result<int64_t> Store::PruneAIChats(const Context& ctx, Time before) const {
  int64_t n = 0;
  auto st = Secure(ctx, [&](Conn& c) -> Status {
    auto r = c.Exec("DELETE FROM ai_chats WHERE updated_at < ?", UnixNano(before));
    if (!r) return Fail(r.error());
    // The callback can return only a Status, so the count leaves through the captured n, which is
    // returned only when Secure succeeded.
    n = *r;
    return Ok();
  });
  if (!st) return Fail(Wrap(st.error(), "store: prune chats"));
  return n;
}

Result<std::string> Store::AIRules(const Context& ctx, std::string_view profileID, std::string_view database) const {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "store: read rules")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare("SELECT text FROM ai_rules WHERE profile_id = ? AND database = ?");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(profileID, database); !b) return fail(b.error());
  // One Step is enough, since SetAIRules keeps a single row for each pair of profile and database.
  auto row = st->Step();
  if (!row) return fail(row.error());
  // No row reads as an empty text, the counterpart of SetAIRules deleting the row when it is given
  // one.
  if (!*row) return std::string();
  return st->Text(0);
}

Status Store::SetAIRules(const Context& ctx, std::string_view profileID, std::string_view database,
                         std::string_view text) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrap(lease.error(), "store: save rules"));
  // An empty text removes the row instead of storing an empty one. Both branches give the same
  // Result type, so one check below covers them.
  Result<int64_t> r = !text.empty()
      ? (*lease)->Exec(
            "INSERT INTO ai_rules (profile_id, database, text, updated_at) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (profile_id, database) DO UPDATE SET text = excluded.text, updated_at = excluded.updated_at",
            profileID, database, text, UnixNano(detail::Now()))
      : (*lease)->Exec("DELETE FROM ai_rules WHERE profile_id = ? AND database = ?", profileID, database);
  if (!r) return Fail(Wrap(r.error(), "store: save rules"));
  return Ok();
}

}  // namespace bexlune::store
