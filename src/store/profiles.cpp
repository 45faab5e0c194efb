// Saved connection profiles, kept as JSON without their secrets.
#include <algorithm>

#include "base/text.h"
#include "store/internal.h"

namespace bexlune::store {

namespace {

// Both failures are wrapped here already, so the callers pass them on without a prefix of their
// own.
Result<conn::Profile> DecodeProfile(const std::string& text) {
  auto j = detail::Parse(text);
  if (!j) return Fail(Wrap(j.error(), "store: decode profile"));
  auto p = conn::ProfileFromJSON(*j);
  if (!p) return Fail(Wrap(p.error(), "store: decode profile"));
  return p;
}

}  // namespace

Result<std::vector<conn::Profile>> Store::Profiles(const Context& ctx) const {
  auto fail = [](const Error& e) { return Fail(Wrap(e, "store: read profiles")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare("SELECT data FROM profiles");
  if (!st) return fail(st.error());
  std::vector<conn::Profile> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // One row that does not decode fails the whole list; it is not skipped.
    auto p = DecodeProfile(st->Text(0));
    if (!p) return Fail(p.error());
    out.push_back(std::move(*p));
  }
  // Sorting happens after decoding, because the query reads only the JSON data. Folder and name
  // compare without regard to ASCII case, and the ID decides between equal names, which keeps the
  // order the same from call to call.
  std::sort(out.begin(), out.end(), [](const conn::Profile& a, const conn::Profile& b) {
    std::string fa = ToLowerASCII(a.Folder), fb = ToLowerASCII(b.Folder);
    if (fa != fb) return fa < fb;
    std::string na = ToLowerASCII(a.Name), nb = ToLowerASCII(b.Name);
    if (na != nb) return na < nb;
    return a.ID < b.ID;
  });
  return out;
}

Result<conn::Profile> Store::Profile(const Context& ctx, std::string_view id) const {
  auto fail = [](const Error& e) { return Fail(Wrap(e, "store: read profile")); };
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return fail(lease.error());
  auto st = (*lease)->Prepare("SELECT data FROM profiles WHERE id = ?");
  if (!st) return fail(st.error());
  if (auto b = st->BindAll(id); !b) return fail(b.error());
  auto row = st->Step();
  if (!row) return fail(row.error());
  // Returned without the "read profile" wrap that the other failures get.
  if (!*row) return Fail(ErrNotFound);
  return DecodeProfile(st->Text(0));
}

// Saves all the profiles in one transaction: a missing ID or a failed write returns before Commit.
// An empty list commits nothing new.
Status Store::SaveProfiles(const Context& ctx, const std::vector<conn::Profile>& profiles) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(Wrap(lease.error(), "store: save profiles"));
  Conn& c = **lease;
  auto tx = Tx::Begin(c);
  if (!tx) return Fail(Wrap(tx.error(), "store: save profiles"));
  // One time serves the whole batch. For a profile already stored only updated_at takes it, as the
  // conflict clause leaves created_at alone.
  int64_t now = UnixNano(detail::Now());
  auto st = c.Prepare(
      "INSERT INTO profiles (id, data, created_at, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at");
  if (!st) return Fail(Wrap(st.error(), "store: save profiles"));
  for (const conn::Profile& p : profiles) {
    if (p.ID.empty()) return Fail("store: a profile needs an ID");
    // The JSON form never carries a secret.
    std::string data = conn::MarshalProfile(p);
    // The statement is prepared once and run for each profile; SQLite refuses new bindings on a
    // statement that has run and was not reset.
    st->Reset();
    if (auto b = st->BindAll(p.ID, data, now, now); !b) return Fail(Wrapf(b.error(), "store: save profile {}", p.Name));
    if (auto d = st->Drain(); !d) return Fail(Wrapf(d.error(), "store: save profile {}", p.Name));
  }
  if (auto r = tx->Commit(); !r) return Fail(Wrap(r.error(), "store: save profiles"));
  return Ok();
}

// Goes through the batch form, so the same ID check and transaction apply.
Status Store::SaveProfile(const Context& ctx, const conn::Profile& p) const { return SaveProfiles(ctx, {p}); }

}  // namespace bexlune::store
