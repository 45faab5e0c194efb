// Settings, the saved workspace and deleting a profile.
#include "store/internal.h"

namespace bexlune::store {

// Removing an id that matches no row is still a success: the DELETE changes nothing and only a
// database error comes back, with the prefix added below.
Status Store::DeleteProfile(const Context& ctx, std::string_view id) const {
  auto st = Secure(ctx, [&](Conn& c) -> Status {
    if (auto r = c.Exec("DELETE FROM profiles WHERE id = ?", id); !r) return Fail(r.error());
    return Ok();
  });
  if (!st) return Fail(Wrap(st.error(), "store: delete profile"));
  return Ok();
}

// A stored empty value and a missing key are different results: the first returns an empty string,
// the second ErrNotFound.
Result<std::string> Store::Setting(const Context& ctx, std::string_view key) const {
  auto fail = [&](const Error& e) { return Fail(Wrapf(e, "store: read setting {}", key)); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare("SELECT value FROM settings WHERE key = ?");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(key); !b) return fail(b.error());
  auto row = st->Step();
  if (!row) return fail(row.error());
  // Returned without the prefix the other failures get, so a missing key reaches the caller as
  // plain ErrNotFound.
  if (!*row) return Fail(ErrNotFound);
  return st->Text(0);
}

Status Store::SetSetting(const Context& ctx, std::string_view key, std::string_view value) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (lease) {
    // One upsert covers both cases: a new key is inserted, and an existing one has its value and
    // time overwritten from the row that was refused (excluded).
    auto r = (*lease)->Exec(
        "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        key, value, UnixNano(detail::Now()));
    if (r) return Ok();
    return Fail(Wrapf(r.error(), "store: save setting {}", key));
  }
  return Fail(Wrapf(lease.error(), "store: save setting {}", key));
}

Status Store::DeleteSetting(const Context& ctx, std::string_view key) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrapf(lease.error(), "store: delete setting {}", key));
  if (auto r = (*lease)->Exec("DELETE FROM settings WHERE key = ?", key); !r)
    return Fail(Wrapf(r.error(), "store: delete setting {}", key));
  return Ok();
}

// Replaces the whole saved list; an empty conns leaves the table empty.
Status Store::SaveWorkspace(const Context& ctx, const std::vector<WorkspaceConn>& conns) const {
  auto run = [&]() -> Status {
    // Declared before tx and st, so it is destroyed after them: both work on the connection it
    // holds.
    auto lease = detail::Acquire(pool_, ctx);
    if (!lease) return Fail(lease.error());
    Conn& c = **lease;
    auto tx = Tx::Begin(c);
    if (!tx) return Fail(tx.error());
    // In the same transaction as the inserts, so another connection reads the old list or the new
    // one, not a part.
    if (auto r = c.Exec("DELETE FROM workspace"); !r) return Fail(r.error());
    // An entry whose profile no longer exists inserts no row and raises no error. Its position
    // stays unused: if the second of three is gone, the rows have positions 0 and 2, which still
    // sort correctly.
    auto st = c.Prepare(
        "INSERT INTO workspace (profile_id, database, position, active, state) "
        "SELECT ?, ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM profiles WHERE id = ?)");
    if (!st) return Fail(st.error());
    for (size_t i = 0; i < conns.size(); ++i) {
      const WorkspaceConn& w = conns[i];
      std::string state = EncodeWorkspaceState(w);
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      st->Reset();
      if (auto b = st->BindAll(w.ProfileID, w.Database, static_cast<int64_t>(i), w.Active ? 1 : 0, state,
                               w.ProfileID);
          !b)
        return Fail(b.error());
      if (auto d = st->Drain(); !d) return Fail(d.error());
    }
    return tx->Commit();
  };
  if (auto r = run(); !r) return Fail(Wrap(r.error(), "store: save workspace"));
  return Ok();
}

Result<std::vector<WorkspaceConn>> Store::Workspace(const Context& ctx) const {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "store: read workspace")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare("SELECT profile_id, database, active, state FROM workspace ORDER BY position");
  if (!st) return fail(st.error());
  std::vector<WorkspaceConn> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    WorkspaceConn w;
    // One state that cannot be decoded fails the whole read. The columns are assigned after
    // decoding, so they decide these three fields.
    if (auto d = DecodeWorkspaceState(st->Text(3), w); !d) return fail(d.error());
    w.ProfileID = st->Text(0);
    w.Database = st->Text(1);
    w.Active = st->Int(2) == 1;
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace bexlune::store
