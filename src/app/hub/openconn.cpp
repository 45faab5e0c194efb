/*
 * Builds connection records and answers questions about them and their tabs: names, running work,
 * unsaved text, the tab in use. Editor edits go through SetText or Replace, which both raise
 * Version, record LastEdit, empty the marks and clamp the selection; AddMark and Shared then
 * compare with Version to reject stale marks and renew a stale copy. Questions that depend on a
 * feature go out through Each, so the tab needs no knowledge of the feature's type.
 */
#include "app/hub/openconn.h"

#include <algorithm>
#include <cstring>

#include "app/hub/changes.h"
#include "app/hub/connection.h"
#include "app/hub/rows.h"

namespace bexlune::app {

std::shared_ptr<OpenConn> newOpenConn(const conn::Profile& p) {
  auto oc = std::make_shared<OpenConn>();
  oc->Profile = p;
  // Only the copy is blanked; the caller's profile keeps its password.
  oc->Profile.Password = Secret();
  oc->Active = -1;
  oc->Changes = std::make_shared<app::Changes>();
  oc->Changes->flavor = flavorOf(p.Engine);
  return oc;
}

bool Tab::Unsaved() const {
  if (Kind != TabKind::Query) return false;
  bool unsaved = false;
  Each<TabText>([&](const TabText& t) { unsaved = unsaved || t.Unsaved(*this); });
  return unsaved;
}

namespace {

// The bytes both texts start with, compared a block at a time.
size_t commonPrefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  constexpr size_t kBlock = 256;
  size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The bytes both texts end with, at most limit.
size_t commonSuffix(std::string_view a, std::string_view b, size_t limit) {
  const size_t n = std::min({a.size(), b.size(), limit});
  constexpr size_t kBlock = 256;
  size_t i = 0;
  while (i + kBlock <= n &&
         std::memcmp(a.data() + a.size() - i - kBlock, b.data() + b.size() - i - kBlock, kBlock) == 0)
    i += kBlock;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

}  // namespace

void EditorState::SetText(std::string text) {
  const size_t pre = commonPrefix(Text, text);
  // The limit keeps the suffix from overlapping the prefix. From "aa" to "aaa", pre is 2 and the
  // limit 0, so the edit is From 2, Removed 0, Added 1; without it Removed would be -2.
  const size_t suf = commonSuffix(Text, text, std::min(Text.size(), text.size()) - pre);
  // Has to come before the move below, because Text.size() must still be the old length.
  LastEdit = Edit{Version + 1, static_cast<int64_t>(pre), static_cast<int64_t>(Text.size() - pre - suf),
                  static_cast<int64_t>(text.size() - pre - suf)};
  Text = std::move(text);
  ++Version;
  Marks.clear();
  SelStart = std::clamp<int64_t>(SelStart, 0, static_cast<int64_t>(Text.size()));
  SelEnd = std::clamp<int64_t>(SelEnd, 0, static_cast<int64_t>(Text.size()));
}

bool EditorState::Replace(int64_t from, int64_t removed, std::string_view text) {
  // Compares removed with what is left after from, since from + removed could overflow. A from
  // equal to the size passes and appends.
  if (from < 0 || removed < 0 || from > static_cast<int64_t>(Text.size()) ||
      removed > static_cast<int64_t>(Text.size()) - from)
    return false;
  Text.replace(static_cast<size_t>(from), static_cast<size_t>(removed), text);
  LastEdit = Edit{Version + 1, from, removed, static_cast<int64_t>(text.size())};
  ++Version;
  Marks.clear();
  SelStart = std::clamp<int64_t>(SelStart, 0, static_cast<int64_t>(Text.size()));
  SelEnd = std::clamp<int64_t>(SelEnd, 0, static_cast<int64_t>(Text.size()));
  return true;
}

void EditorState::ClearMarks(uint64_t version) {
  if (MarksVersion == version) Marks.clear();
}

void EditorState::AddMark(uint64_t version, EditorMark m) {
  if (version != Version) return;
  // The first mark for a new version drops the older ones and stamps the list; later marks of that
  // version just append.
  if (MarksVersion != version) {
    Marks.clear();
    MarksVersion = version;
  }
  Marks.push_back(std::move(m));
}

std::string Tab::Name() const {
  switch (Kind) {
    case TabKind::Query:
      return Title;
    case TabKind::Function:
      return fn.Name + "(" + fn.Args + ")";
    case TabKind::Assistant:
      return "Assistant";
    case TabKind::Table:
      break;
  }
  return Table.Name;
}

void Tab::stop() {
  if (rows && rows->Loading()) rows->Cancel();
  Each<TabWork>([this](TabWork& w) { w.Stop(*this); });
}

bool Tab::Running() const {
  bool busy = rows && rows->Loading();
  Each<TabWork>([&](const TabWork& w) { busy = busy || w.Busy(*this); });
  return busy;
}

std::string OpenConn::CurrentDatabase() const {
  if (schema && !schema->Database.empty()) return schema->Database;
  return Profile.Database;
}

std::string OpenConn::SpokenName(const std::vector<std::shared_ptr<OpenConn>>& all) const {
  bool shared = false;
  // Shared means another non-null entry has the same profile ID; this connection itself is
  // skipped. Two connections of a profile "Shop" then read "Shop · sales" and "Shop · stock",
  // while a lone one is just "Shop".
  for (const auto& o : all) shared = shared || (o && o.get() != this && o->Profile.ID == Profile.ID);
  std::string db = other.empty() ? CurrentDatabase() : other;
  if (Profile.Engine == conn::EngineSQLite) db = DatabaseLabel(Profile);
  if (!shared || db.empty()) return Profile.Name;
  return Profile.Name + " · " + db;
}

std::shared_ptr<Tab> OpenConn::ActiveTab() const {
  if (Active < 0 || Active >= static_cast<int>(Tabs.size())) return nullptr;
  return Tabs[static_cast<size_t>(Active)];
}

std::shared_ptr<Tab> OpenConn::ContextTab() const {
  auto t = ActiveTab();
  if (!t || t->Kind != TabKind::Assistant) return t;
  std::shared_ptr<Tab> best;
  for (const auto& c : Tabs) {
    if (c->Kind == TabKind::Assistant) continue;
    // The strict comparison keeps the earlier tab when two have equal used values. With only
    // assistant tabs open the result is null.
    if (!best || c->used > best->used) best = c;
  }
  return best;
}

SharedText EditorState::Shared() const {
  // Makes a new string instead of changing the old one, so copies already handed out keep their
  // text.
  if (!shared_ || sharedVersion_ != Version) {
    shared_ = std::make_shared<const std::string>(Text);
    sharedVersion_ = Version;
  }
  return shared_;
}

bool OpenConn::Guarded() const { return Profile.Env == conn::EnvProduction || Profile.SafeMode; }

}  // namespace bexlune::app
