// Snippets and pinned tables.
#include "store/internal.h"

namespace bexlune::store {

// Sorts names without regard to ASCII case, then by id to keep the order fixed. A profile without
// snippets gives an empty list, not an error.
Result<std::vector<Snippet>> Store::Snippets(const Context& ctx, std::string_view profileID) const {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "store: read snippets")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare(
      "SELECT id, profile_id, name, sql, created_at, updated_at FROM snippets "
      "WHERE profile_id = ? ORDER BY name COLLATE NOCASE, id");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(profileID); !b) return fail(b.error());
  std::vector<Snippet> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // The column numbers follow the SELECT list, and the values fill Snippet in the order of its
    // fields, so the query and this line must change together.
    out.push_back(Snippet{st->Text(0), st->Text(1), st->Text(2), st->Text(3), FromUnixNano(st->Int(4)),
                          FromUnixNano(st->Int(5))});
  }
  return out;
}

// Inserts or updates by ID, after checking that no other snippet of the profile has the name. The
// times in the given snippet are ignored; the returned copy carries the stored ones.
Result<Snippet> Store::SaveSnippet(const Context& ctx, const Snippet& s) const {
  if (s.ID.empty() || s.ProfileID.empty() || s.Name.empty())
    return Fail("store: a snippet needs an ID, a connection and a name");
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrap(lease.error(), "store: save snippet"));
  Conn& c = **lease;
  // Begins with the write lock held, so no other writer can take the name between the check and
  // the insert. A return before Commit changes nothing: Pool::Release rolls back a transaction
  // that is still open.
  auto tx = Tx::Begin(c);
  if (!tx) return Fail(Wrap(tx.error(), "store: save snippet"));
  // Leaves out the snippet's own row, so s1 may be saved again or go from Daily to daily. Saving
  // s2 as DAILY in the same profile then gives ErrSnippetExists.
  auto other = c.QueryInt(
      "SELECT 1 FROM snippets WHERE profile_id = ? AND name = ? COLLATE NOCASE AND id <> ?", s.ProfileID,
      s.Name, s.ID);
  if (!other) return Fail(Wrap(other.error(), "store: save snippet"));
  if (other->has_value()) return Fail(ErrSnippetExists);

  Time now = detail::Now();
  // An update leaves created_at alone, and RETURNING gives the value now in the row: the first
  // save time for an existing snippet, the current time for a new one.
  auto created = c.QueryInt(
      "INSERT INTO snippets (id, profile_id, name, sql, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, sql = excluded.sql, updated_at = excluded.updated_at "
      "RETURNING created_at",
      s.ID, s.ProfileID, s.Name, s.SQL, UnixNano(now), UnixNano(now));
  if (!created) return Fail(Wrapf(created.error(), "store: save snippet {}", s.Name));
  if (auto r = tx->Commit(); !r) return Fail(Wrap(r.error(), "store: save snippet"));
  Snippet out = s;
  out.Created = FromUnixNano(created->value_or(UnixNano(now)));
  out.Updated = now;
  return out;
}

// An unknown id also succeeds. This is a plain statement outside Secure, so secure deletion stays
// off for it.
Status Store::DeleteSnippet(const Context& ctx, std::string_view id) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrap(lease.error(), "store: delete snippet"));
  if (auto r = (*lease)->Exec("DELETE FROM snippets WHERE id = ?", id); !r)
    return Fail(Wrap(r.error(), "store: delete snippet"));
  return Ok();
}

// Gives the pins of one database of one profile, sorted by schema and then name; the time of
// pinning plays no part in the order.
Result<std::vector<PinnedTable>> Store::PinnedTables(const Context& ctx, std::string_view profileID,
                                                     std::string_view database) const {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "store: read pinned tables")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare(
      "SELECT schema_name, name FROM pinned_tables WHERE profile_id = ? AND database = ? "
      "ORDER BY schema_name, name");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(profileID, database); !b) return fail(b.error());
  std::vector<PinnedTable> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(PinnedTable{st->Text(0), st->Text(1)});
  }
  return out;
}

Status Store::SetPinned(const Context& ctx, std::string_view profileID, std::string_view database,
                        const PinnedTable& t, bool pinned) const {
  // Schema and database may be empty; they are stored and matched as given.
  if (profileID.empty() || t.Name.empty()) return Fail("store: a pin needs a connection and a table name");
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrapf(lease.error(), "store: pin {}", t.Name));
  // Both branches can be repeated without harm. Pinning a pinned table keeps its first pinned_at,
  // and unpinning one that is not pinned deletes no row and still succeeds.
  Result<int64_t> r = pinned
      ? (*lease)->Exec(
            "INSERT INTO pinned_tables (profile_id, database, schema_name, name, pinned_at) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT (profile_id, database, schema_name, name) DO NOTHING",
            profileID, database, t.Schema, t.Name, UnixNano(detail::Now()))
      : (*lease)->Exec("DELETE FROM pinned_tables WHERE profile_id = ? AND database = ? AND schema_name = ? AND name = ?",
                       profileID, database, t.Schema, t.Name);
  if (!r) return Fail(Wrapf(r.error(), "store: pin {}", t.Name));
  return Ok();
}

}  // namespace bexlune::store
