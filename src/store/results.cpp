// Kept results of query tabs, written and removed with secure deletion.
#include "store/internal.h"

namespace bexlune::store {

namespace {

// Runs one statement inside the secure procedure; gives rows changed.
Result<int64_t> SecureExec(const Store& s, const Context& ctx, std::string_view sql,
                           const std::function<Status(Stmt&)>& bind) {
  // Written by the callback and returned only once Secure has succeeded, so a failed run gives its
  // error and no count.
  int64_t changed = 0;
  auto st = s.Secure(ctx, [&](Conn& c) -> Status {
    auto stmt = c.Prepare(sql);
    if (!stmt) return Fail(stmt.error());
    // Binding comes before the first step, because SQLite treats a parameter left unbound as NULL
    // and would run the statement anyway.
    if (auto b = bind(*stmt); !b) return b;
    if (auto d = stmt->Drain(); !d) return d;
    // SQLite keeps this count per connection for its latest finished INSERT, UPDATE or DELETE, so
    // it is read here, before another statement can run on the connection.
    changed = sqlite3_changes64(c.Handle());
    return Ok();
  });
  if (!st) return Fail(st.error());
  return changed;
}

}  // namespace

// A tab has one row, and saving again overwrites it. The overwrite drops old cell data, so this
// goes through SecureExec just like a deletion. The parameter type is written
// store::ResultSnapshot because the method of that name hides it in class scope.
Status Store::SaveResultSnapshot(const Context& ctx, const ResultKey& key, const store::ResultSnapshot& r) const {
  std::string data = EncodeResultSnapshot(r);
  auto n = SecureExec(*this, ctx,
                      "INSERT INTO result_snapshots (profile_id, tab_key, saved_at, data) VALUES (?, ?, ?, ?) "
                      "ON CONFLICT (profile_id, tab_key) DO UPDATE SET saved_at = excluded.saved_at, data = excluded.data",
                      [&](Stmt& st) { return st.BindAll(key.ProfileID, key.TabKey, UnixNano(r.SavedAt), data); });
  if (!n) return Fail(Wrap(n.error(), "store: save result"));
  return Ok();
}

Result<ResultSnapshot> Store::ResultSnapshot(const Context& ctx, const ResultKey& key) const {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "store: read result")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare("SELECT saved_at, data FROM result_snapshots WHERE profile_id = ? AND tab_key = ?");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(key.ProfileID, key.TabKey); !b) return fail(b.error());
  auto row = st->Step();
  if (!row) return fail(row.error());
  // No row is an expected outcome: ErrNotFound goes back without the prefix that the other
  // failures get.
  if (!*row) return Fail(ErrNotFound);
  auto r = DecodeResultSnapshot(st->Text(1));
  if (!r) return fail(r.error());
  // The saved_at column decides the time, whatever the decoded data holds. The column is read
  // while the statement still stands on its row.
  r->SavedAt = FromUnixNano(st->Int(0));
  return r;
}

// Deleting a key that has no row also succeeds, as the count of 0 is dropped.
Status Store::DeleteResultSnapshot(const Context& ctx, const ResultKey& key) const {
  auto n = SecureExec(*this, ctx, "DELETE FROM result_snapshots WHERE profile_id = ? AND tab_key = ?",
                      [&](Stmt& st) { return st.BindAll(key.ProfileID, key.TabKey); });
  if (!n) return Fail(Wrap(n.error(), "store: delete result"));
  return Ok();
}

Status Store::DeleteResultSnapshotsOf(const Context& ctx, std::string_view profileID) const {
  auto n = SecureExec(*this, ctx, "DELETE FROM result_snapshots WHERE profile_id = ?",
                      [&](Stmt& st) { return st.BindAll(profileID); });
  if (!n) return Fail(Wrap(n.error(), "store: delete results"));
  return Ok();
}

Result<int64_t> Store::DeleteAllResultSnapshots(const Context& ctx) const {
  auto n = SecureExec(*this, ctx, "DELETE FROM result_snapshots", [](Stmt&) { return Ok(); });
  if (!n) return Fail(Wrap(n.error(), "store: delete results"));
  return n;
}

// Keeps a result only while its profile's workspace state lists a tab with the same id. With tabs
// a and b open and results for a and c, c goes. A profile without a workspace row, or whose state
// has no tabs, loses all its results.
Result<int64_t> Store::PruneResultSnapshots(const Context& ctx) const {
  auto n = SecureExec(*this, ctx,
                      "DELETE FROM result_snapshots WHERE NOT EXISTS ("
                      "SELECT 1 FROM workspace w, json_each(w.state, '$.tabs') t "
                      "WHERE w.profile_id = result_snapshots.profile_id "
                      "AND json_extract(t.value, '$.id') = result_snapshots.tab_key)",
                      [](Stmt&) { return Ok(); });
  if (!n) return Fail(Wrap(n.error(), "store: prune results"));
  return n;
}

Result<int64_t> Store::CountResultSnapshots(const Context& ctx) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrap(lease.error(), "store: count results"));
  auto n = (*lease)->QueryInt("SELECT count(*) FROM result_snapshots");
  if (!n) return Fail(Wrap(n.error(), "store: count results"));
  return n->value_or(0);
}

}  // namespace bexlune::store
