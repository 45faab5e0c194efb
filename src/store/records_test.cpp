/*
 * Checks the JSON text the store writes and the records it gives back. The first test compares the
 * store's dump with the library's and needs no database; the others share a fixture that opens a
 * store on a file in a temporary directory. They save through the store's methods, read back the
 * same way, and turn to plain SQL for what those methods do not show or would refuse to write.
 * Rows belong to a profile, so a test adds its profiles before anything that refers to them. Many
 * error checks compare the whole message, so a change of wording, or of a constraint in the
 * schema, shows up here.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/override.h"
#include "store/internal.h"
#include "store/store.h"
#include "store/test_helpers.h"

namespace bexlune::store {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

// GoogleTest builds a new fixture for each test, so no rows carry over from one to the next.
// Members are destroyed in reverse order, which means the store goes before the directory that
// holds its file. A test may close the store itself; TearDown then closes it again and still
// expects success.
class Records : public ::testing::Test {
 protected:
  void SetUp() override { s = testutil::MustOpen(dir.File("bexlune.db")); }
  void TearDown() override { EXPECT_TRUE(s.Close()); }
  TempDir dir;
  Store s;
  Context ctx;
};

// Sets the nested TLS and transport settings too, so that a comparison of whole profiles covers
// them as well as the plain fields.
conn::Profile MakeProfile(std::string id, std::string name, std::string folder = "") {
  conn::Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.Folder = std::move(folder);
  p.Engine = conn::EnginePostgres;
  p.Host = "db.example";
  p.Port = 5432;
  p.User = "app";
  p.TLS.Mode = conn::TLSRequire;
  p.Transport.Kind = conn::TransportSSH;
  p.Transport.SSH.Host = "bastion";
  return p;
}

// The store's JSON text is the library's compact form byte for byte, for
// every kind of value and every string: escapes, the world's text, and
// bytes that are not UTF-8 (replaced as the library replaces them).
TEST(StoreJSON, DumpWritesWhatTheLibraryWrites) {
  using nlohmann::ordered_json;
  // Collects the 32 control characters from 0x00 to 0x1f, which JSON does not allow unescaped
  // inside a string. Appending them one char at a time keeps the zero byte, where a plain literal
  // would end.
  std::string controls;
  for (int c = 0; c < 0x20; c++) controls += char(c);
  // The text with a zero byte needs its explicit length, since a string built from the bare
  // literal would stop at that byte. Its 13 bytes are the 12 characters and the literal's closing
  // zero.
  const std::vector<std::string> strings = {
      "",
      "SELECT 1;",
      "say \"hi\" \\ back/slash",
      controls,
      "tab\tnew\nline\r\x7f del",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe0\xb8\x97\xe0\xb8\xa2 e\xcc\x81 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x98\x80",
      "\xc0\x80 overlong",
      "\xe0\x80\x80 overlong",
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 past U+10FFFF",
      "\xf5\x80\x80\x80 no such lead",
      "\x80 lone continuation",
      "cut short \xe2\x82",
      std::string("nul \0 inside", 13),
      std::string(100000, 'x') + "\n" + std::string(100000, 'y'),
  };
  for (const std::string& s : strings) {
    ordered_json j = s;
    // Indent -1 selects the compact form, false leaves characters beyond ASCII unescaped, and
    // replace puts U+FFFD where bytes are not valid UTF-8 instead of throwing. The label is cut to
    // 40 bytes because the longest string has 200001.
    EXPECT_EQ(detail::Dump(j), j.dump(-1, ' ', false, ordered_json::error_handler_t::replace)) << s.substr(0, 40);
  }
  // Plain text is read in blocks: a byte to escape or to check, alone at
  // every place across them, with plain text on each side.
  for (const std::string special : std::vector<std::string>{"\"", "\\", "\n", "\x1f", std::string(1, '\0'), "\x7f", "\xc3\xa9", "\xff", "\xe2\x82"}) {
    // With at = 15 a two-byte sequence fills bytes 15 and 16, so it straddles a 16-byte boundary;
    // at = 7 does the same for 8 bytes. Even at = 17 leaves two plain bytes behind it.
    for (size_t at = 0; at <= 17; at++) {
      const std::string s = std::string(at, 'a') + special + std::string(19 - at, 'b');
      ordered_json j = s;
      // The byte is printed as an unsigned number, so 0xff shows as 255 and not as a negative
      // value or a stray character.
      EXPECT_EQ(detail::Dump(j), j.dump(-1, ' ', false, ordered_json::error_handler_t::replace))
          << "byte " << int(static_cast<unsigned char>(special[0])) << " at " << at;
    }
  }
  // Keys need the same escaping and replacement as values, hence one key with a quote and one with
  // an invalid byte.
  ordered_json nested = ordered_json::object();
  nested["k\"ey"] = strings;
  // Covers signed, unsigned and floating values; the last is the largest 64-bit unsigned number,
  // which does not fit a signed one.
  nested["n"] = {0, -1, 42, 0.1, 1e300, -2.5e-7, 18446744073709551615ull};
  nested["flags"] = {true, false, nullptr};
  // A braced list whose elements are all pairs starting with a string becomes an object, so this
  // is an object with the keys o and a, while the two lists above become arrays.
  nested["empty"] = {{"o", ordered_json::object()}, {"a", ordered_json::array()}};
  nested["\xff key"] = "v";
  EXPECT_EQ(detail::Dump(nested), nested.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

TEST_F(Records, ProfilesRoundTripWithoutSecretsAndKeepCreationTime) {
  conn::Profile p = MakeProfile("p1", "Main");
  p.ReadOnly = true;
  // The five planted values share one ending, so a single search of the raw file can find any of
  // them.
  p.Password = Secret("pw-planted-7f3a");
  p.SSHPassword = Secret("sshpw-planted-7f3a");
  p.SSHPassphrase = Secret("phrase-planted-7f3a");
  p.ZidizudAddr = Secret("zidizud-planted-7f3a");
  p.CFServiceSecret = Secret("cf-planted-7f3a");
  ASSERT_TRUE(s.SaveProfile(ctx, p));
  int64_t created = testutil::QueryInt(s, "SELECT created_at FROM profiles");
  int64_t updated = testutil::QueryInt(s, "SELECT updated_at FROM profiles");
  p.Name = "Renamed";
  {
    // The lambda captures the time once, so the clock stands still one millisecond ahead for the
    // second save. Without it both saves could fall on the same instant and the check for a later
    // updated_at would fail.
    Override later(detail::clock, [t = detail::Now()] { return t + 1ms; });
    ASSERT_TRUE(s.SaveProfile(ctx, p));
  }
  EXPECT_EQ(testutil::QueryInt(s, "SELECT created_at FROM profiles"), created);
  EXPECT_GT(testutil::QueryInt(s, "SELECT updated_at FROM profiles"), updated);

  auto got = s.Profile(ctx, "p1");
  ASSERT_TRUE(got) << got.error().Message();
  conn::Profile want = p;
  // Apart from these five members the loaded profile must equal the saved one, ReadOnly and the
  // new name included.
  want.Password = want.SSHPassword = want.SSHPassphrase = want.ZidizudAddr = want.CFServiceSecret = Secret();
  EXPECT_EQ(*got, want);

  // The store is closed before its files are read. The -wal file is searched too, because SQLite
  // in WAL mode can hold recent writes there that have not reached the main file. Finding the new
  // name first gives the failed search for the planted text its meaning.
  EXPECT_TRUE(s.Close());
  std::string raw = testutil::ReadBytes(s.Path()) + testutil::ReadBytes(s.Path() + "-wal");
  EXPECT_NE(raw.find("Renamed"), std::string::npos) << "the check reads the right bytes";
  EXPECT_EQ(raw.find("planted-7f3a"), std::string::npos) << "a secret reached the store";
}

TEST_F(Records, ProfilesSortByFolderNameThenID) {
  // Names compare without regard to case. In the empty folder x comes first, then y and Y tie and
  // their IDs 1 and 9 decide. Byte order would put Y ahead of x and give 9, 5, 1 instead. Folder A
  // follows with 2 and 3, then b with 4.
  std::vector<conn::Profile> in = {MakeProfile("4", "x", "b"), MakeProfile("3", "Y", "A"), MakeProfile("2", "x", "A"),
                                   MakeProfile("9", "Y", ""),  MakeProfile("1", "y", ""),  MakeProfile("5", "x", "")};
  ASSERT_TRUE(s.SaveProfiles(ctx, in));
  auto got = s.Profiles(ctx);
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::string> ids;
  for (const auto& p : *got) ids.push_back(p.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "1", "9", "2", "3", "4"}));
}

TEST_F(Records, ProfileErrors) {
  // The profile without an ID stands in the middle, so the count of 0 below proves that the valid
  // one before it was not kept either: the list is saved whole or not at all.
  auto r = s.SaveProfiles(ctx, {MakeProfile("a", "A"), MakeProfile("", "B"), MakeProfile("c", "C")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "store: a profile needs an ID");
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM profiles"), 0);
  EXPECT_TRUE(Is(s.Profile(ctx, "missing").error(), ErrNotFound));
  // Plain SQL plants a port of the wrong type. One unreadable row makes the whole listing fail; it
  // is not skipped.
  testutil::Exec(s, "INSERT INTO profiles VALUES ('bad', '{\"port\":\"x\"}', 1, 1)");
  auto bad = s.Profiles(ctx);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("store: decode profile: ")) << bad.error().Message();
}

TEST_F(Records, Settings) {
  EXPECT_TRUE(Is(s.Setting(ctx, "app").error(), ErrNotFound));
  ASSERT_TRUE(s.SetSetting(ctx, "app", "{\"a\":1}"));
  // Saving under a key that exists replaces its value.
  ASSERT_TRUE(s.SetSetting(ctx, "app", "{\"a\":2}"));
  EXPECT_EQ(s.Setting(ctx, "app").value_or(""), "{\"a\":2}");
  // The table's own CHECK refuses the empty key, and the blank before the colon in the message is
  // where the key would stand.
  auto empty = s.SetSetting(ctx, "", "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "store: save setting : CHECK constraint failed: key <> ''");
  ASSERT_TRUE(s.DeleteSetting(ctx, "app"));
  // Deleting a key that is already gone counts as success.
  ASSERT_TRUE(s.DeleteSetting(ctx, "app"));
  EXPECT_TRUE(Is(s.Setting(ctx, "app").error(), ErrNotFound));
}

TEST_F(Records, WorkspaceRoundTripAndJSONForm) {
  for (const char* id : {"p1", "p2", "p3"}) testutil::AddProfile(s, id);
  // Tabs are filled by position: the sixth text is the title and the ninth the id, as the expected
  // JSON below shows.
  std::vector<WorkspaceConn> in = {
      {"p1", "", "", false, 0, {{"query", "", "", "", "", "Q1", "", "", "t1", false, false}}},
      {"p2", "", "", false, 0, {}},  // its profile goes before the save
      {"p3", "sales", "archive", true, 1,
       {{"table", "public", "orders", "", "data", "", "", "", "", true, true},
        {"function", "public", "f", "integer, text", "", "", "", "", "", false, false}}},
  };
  // Saving then meets a connection whose profile no longer exists. It is left out without an
  // error, unlike a pin or a chat, where the foreign key makes the save fail.
  testutil::Exec(s, "DELETE FROM profiles WHERE id = 'p2'");
  ASSERT_TRUE(s.SaveWorkspace(ctx, in));
  auto got = s.Workspace(ctx);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<WorkspaceConn>{in[0], in[2]}));
  // Positions come from the list as passed in: p3 keeps index 2 although p2 was dropped, which
  // leaves a gap at 1.
  EXPECT_EQ(testutil::QueryInt(s, "SELECT position FROM workspace WHERE profile_id = 'p3'"), 2);

  // Only the fields that hold something appear, while kind, activeTab and tabs are written
  // regardless.
  EXPECT_EQ(EncodeWorkspaceState(in[0]), R"({"activeTab":0,"tabs":[{"kind":"query","title":"Q1","id":"t1"}]})");
  EXPECT_EQ(EncodeWorkspaceState(in[1]), R"({"activeTab":0,"tabs":[]})");
  EXPECT_EQ(EncodeWorkspaceState(in[2]),
            R"({"chosen":"archive","activeTab":1,"tabs":[{"kind":"table","schema":"public","table":"orders",)"
            R"("mode":"data","preview":true,"pinned":true},{"kind":"function","schema":"public","table":"f",)"
            R"("args":"integer, text"}]})");
  // The invalid byte 0xff is stored as U+FFFD, the three bytes EF BF BD, so what reads back
  // differs from what was saved.
  WorkspaceConn broken{"p", "", "", false, 0, {{"query", "", "", "", "", "bad \xff", "", "", "", false, false}}};
  EXPECT_EQ(EncodeWorkspaceState(broken), "{\"activeTab\":0,\"tabs\":[{\"kind\":\"query\",\"title\":\"bad \xEF\xBF\xBD\"}]}");
  WorkspaceConn lax;
  // Unknown keys are ignored and a null list counts as empty. The active tab is not checked
  // against the tabs, so 3 is accepted with none present.
  ASSERT_TRUE(DecodeWorkspaceState(R"({"tabs":null,"unknown":[1],"activeTab":3})", lax));
  EXPECT_EQ(lax.ActiveTab, 3);
  EXPECT_TRUE(lax.Tabs.empty());
  auto wrong = DecodeWorkspaceState(R"({"tabs":[{"kind":7}]})", lax);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "json: type must be string, but is number");
  // The state is valid JSON but an array, which the decoder refuses. The row must be removed again
  // below, or the later reads of the workspace would fail on it.
  testutil::Exec(s, "INSERT INTO workspace VALUES ('p1', 'x', 9, 0, '[1]')");
  auto unreadable = s.Workspace(ctx);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Message(), "store: read workspace: json: the workspace state must be an object");
  testutil::Exec(s, "DELETE FROM workspace WHERE database = 'x'");

  ASSERT_TRUE(s.DeleteProfile(ctx, "p1"));
  got = s.Workspace(ctx);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ProfileID, "p3");
  // A save replaces the whole workspace, so an empty list clears it.
  ASSERT_TRUE(s.SaveWorkspace(ctx, {}));
  EXPECT_TRUE(s.Workspace(ctx)->empty());
}

TEST_F(Records, Snippets) {
  testutil::AddProfile(s, "p1");
  testutil::AddProfile(s, "p2");
  auto orders = s.SaveSnippet(ctx, {"s1", "p1", "Orders", "SELECT 1", {}, {}});
  ASSERT_TRUE(orders) << orders.error().Message();
  EXPECT_EQ(orders->Created, orders->Updated);
  // Names are unique within a profile without regard to case: orders collides with Orders under p1
  // but is free under p2.
  EXPECT_TRUE(Is(s.SaveSnippet(ctx, {"s2", "p1", "orders", "", {}, {}}).error(), ErrSnippetExists));
  EXPECT_TRUE(s.SaveSnippet(ctx, {"s3", "p2", "orders", "", {}, {}}));
  // The same ID makes this an update, and the snippet's own old name, which differs only in case,
  // is no conflict. The lambda confines the shifted clock to this one save, so Updated must move
  // while Created stays.
  auto renamed = [&] {
    Override later(detail::clock, [t = detail::Now()] { return t + 1ms; });
    return s.SaveSnippet(ctx, {"s1", "p1", "orders", "SELECT 2", {}, {}});
  }();
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Created, orders->Created);
  EXPECT_GT(renamed->Updated, orders->Updated);

  EXPECT_EQ(s.SaveSnippet(ctx, {"", "p1", "n", "", {}, {}}).error().Message(),
            "store: a snippet needs an ID, a connection and a name");
  // The limit of 200 characters is inclusive; 201 fails on the table's CHECK.
  EXPECT_TRUE(s.SaveSnippet(ctx, {"long", "p1", std::string(200, 'n'), "", {}, {}}));
  std::string tooLong(201, 'm');
  EXPECT_EQ(s.SaveSnippet(ctx, {"longer", "p1", tooLong, "", {}, {}}).error().Message(),
            "store: save snippet " + tooLong + ": CHECK constraint failed: name <> '' AND length(name) <= 200");

  // Listed by name without regard to case; "a" cannot join "A".
  testutil::AddProfile(s, "p3");
  // The IDs run against the names, so a wrong order would show: by ID the list would be C, A, b,
  // by insertion b, A, C, and by byte value A, C, b.
  ASSERT_TRUE(s.SaveSnippet(ctx, {"2", "p3", "b", "", {}, {}}));
  ASSERT_TRUE(s.SaveSnippet(ctx, {"1", "p3", "A", "", {}, {}}));
  ASSERT_TRUE(s.SaveSnippet(ctx, {"0", "p3", "C", "", {}, {}}));
  EXPECT_TRUE(Is(s.SaveSnippet(ctx, {"3", "p3", "a", "", {}, {}}).error(), ErrSnippetExists));
  auto list = s.Snippets(ctx, "p3");
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& sn : *list) names.push_back(sn.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "C"}));

  ASSERT_TRUE(s.DeleteSnippet(ctx, "1"));
  ASSERT_TRUE(s.DeleteSnippet(ctx, "1"));
  EXPECT_EQ(s.Snippets(ctx, "p3")->size(), 2u);
  auto p1 = s.Snippets(ctx, "p1");
  ASSERT_TRUE(p1);
  ASSERT_EQ(p1->size(), 2u);
  // p1 holds the long name of n's and orders, so orders sorts second; its text is the one from the
  // update.
  EXPECT_EQ((*p1)[1].SQL, "SELECT 2");
}

TEST_F(Records, PinnedTables) {
  testutil::AddProfile(s, "p1");
  ASSERT_TRUE(s.SetPinned(ctx, "p1", "", {"public", "b"}, true));
  int64_t first = testutil::QueryInt(s, "SELECT pinned_at FROM pinned_tables WHERE name = 'b'");
  // Pinning again succeeds and keeps the time of the first pin.
  ASSERT_TRUE(s.SetPinned(ctx, "p1", "", {"public", "b"}, true));
  EXPECT_EQ(testutil::QueryInt(s, "SELECT pinned_at FROM pinned_tables WHERE name = 'b'"), first);
  ASSERT_TRUE(s.SetPinned(ctx, "p1", "", {"", "a"}, true));
  ASSERT_TRUE(s.SetPinned(ctx, "p1", "other", {"public", "c"}, true));
  // Removing a pin that was never set succeeds and leaves no row behind.
  ASSERT_TRUE(s.SetPinned(ctx, "p1", "", {"public", "zz"}, false));
  // The entry with the empty schema comes first although it was pinned later, so the list does not
  // follow the time of pinning. Pins of the other database stay out of it.
  EXPECT_EQ(*s.PinnedTables(ctx, "p1", ""), (std::vector<PinnedTable>{{"", "a"}, {"public", "b"}}));
  EXPECT_EQ(*s.PinnedTables(ctx, "p1", "other"), (std::vector<PinnedTable>{{"public", "c"}}));
  ASSERT_TRUE(s.SetPinned(ctx, "p1", "", {"public", "b"}, false));
  EXPECT_EQ(s.PinnedTables(ctx, "p1", "")->size(), 1u);
  // The store itself refuses an empty table name, while an unknown profile is caught by the
  // foreign key.
  EXPECT_EQ(s.SetPinned(ctx, "p1", "", {"public", ""}, true).error().Message(),
            "store: a pin needs a connection and a table name");
  EXPECT_EQ(s.SetPinned(ctx, "nobody", "", {"public", "t"}, true).error().Message(),
            "store: pin t: FOREIGN KEY constraint failed");
}

TEST_F(Records, KeptResults) {
  testutil::AddProfile(s, "p1");
  testutil::AddProfile(s, "p2");
  ResultSnapshot r;
  // The time is not part of the encoded text compared below.
  r.SavedAt = FromUnixNano(1700000000123456789);
  // The first row holds a missing value and the second an empty text, which must come out as null
  // and "".
  r.Results = {SavedResult{1, "SELECT a, b FROM t", "SELECT", "SELECT 2", 0, false, 1500,
                           {{"a", "int4", 2}, {"b", "", 0}},
                           {{std::string("1"), std::nullopt}, {std::string(""), std::string("x")}}, 2},
               SavedResult{2, "DELETE FROM t", "DELETE", "DELETE 3", 3, true, 10, {}, {}, 0}};
  EXPECT_EQ(EncodeResultSnapshot(r),
            R"({"results":[{"n":1,"sql":"SELECT a, b FROM t","verb":"SELECT","tag":"SELECT 2","took":1500,)"
            R"("columns":[{"name":"a","type":"int4","kind":2},{"name":"b"}],"rows":[["1",null],["","x"]],)"
            R"("rowCount":2},{"n":2,"sql":"DELETE FROM t","verb":"DELETE","tag":"DELETE 3","affected":3,)"
            R"("writes":true,"took":10,"rowCount":0}]})");
  EXPECT_TRUE(Is(s.ResultSnapshot(ctx, {"p1", "t1"}).error(), ErrNotFound));
  // Saved first under the same key with a different Dropped, so the comparison after the second
  // save proves a full replacement, and the count of 1 that no second row was added.
  ResultSnapshot first;
  first.Dropped = 4;
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p1", "t1"}, first));
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p1", "t1"}, r));
  auto got = s.ResultSnapshot(ctx, {"p1", "t1"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, r);
  EXPECT_EQ(*s.CountResultSnapshots(ctx), 1);

  // Pruning keeps results whose tab is in a workspace row of their profile.
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p1", "t2"}, r));
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p1", "t3"}, r));
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p2", "t1"}, r));
  ASSERT_TRUE(s.SaveWorkspace(ctx, {{"p1", "", "", false, 0, {{"query", "", "", "", "", "", "", "", "t1", false, false}}},
                                    {"p1", "db2", "", false, 0, {{"query", "", "", "", "", "", "", "", "t3", false, false}}}}));
  // Of the four results p1/t1 and p1/t3 have a tab, the latter in another database of the same
  // profile. p1/t2 has none, and p2/t1 matches only a tab of p1, so two are removed.
  EXPECT_EQ(s.PruneResultSnapshots(ctx).value_or(-1), 2);
  EXPECT_TRUE(s.ResultSnapshot(ctx, {"p1", "t1"}));
  EXPECT_TRUE(s.ResultSnapshot(ctx, {"p1", "t3"}));
  EXPECT_TRUE(Is(s.ResultSnapshot(ctx, {"p2", "t1"}).error(), ErrNotFound));

  ASSERT_TRUE(s.DeleteResultSnapshot(ctx, {"p1", "t3"}));
  EXPECT_EQ(*s.CountResultSnapshots(ctx), 1);
  ASSERT_TRUE(s.DeleteResultSnapshotsOf(ctx, "p1"));
  EXPECT_EQ(*s.CountResultSnapshots(ctx), 0);
  // The fallback of -1 tells a failed call apart from a successful one that found nothing to
  // delete.
  EXPECT_EQ(s.DeleteAllResultSnapshots(ctx).value_or(-1), 0);
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p2", "a"}, r));
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p2", "b"}, r));
  EXPECT_EQ(s.DeleteAllResultSnapshots(ctx).value_or(-1), 2);
  auto bad = s.SaveResultSnapshot(ctx, {"p1", ""}, r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "store: save result: CHECK constraint failed: tab_key <> ''");
}

TEST_F(Records, ChatsAndRules) {
  testutil::AddProfile(s, "p1");
  testutil::AddProfile(s, "p2");
  // This is 1000 seconds after the epoch. The chat's times below equal the message's time, so they
  // do not come from the store's clock.
  Time t0 = FromUnixNano(1'000'000'000'000);
  AIChat chat{"c1", "p1", "First", "", {}, {}};
  // The first message creates the chat, so no separate call is needed.
  ASSERT_TRUE(s.SaveAIMessage(ctx, chat, {1, "user", "hello", "", "v1", t0}));
  auto chats = s.AIChats(ctx, "p1");
  ASSERT_TRUE(chats);
  ASSERT_EQ(chats->size(), 1u);
  EXPECT_EQ((*chats)[0].Created, t0);
  EXPECT_EQ((*chats)[0].Updated, t0);

  chat.Title = "Renamed";
  ASSERT_TRUE(s.SaveAIMessage(ctx, chat, {3, "assistant", "partial", "", "v1", t0 + 1s}));
  // Saving number 3 again replaces its text and takes over "stopped", but the role, "v1" and the
  // time of the first save stay. The chat still moves on to t0 + 2s. Number 2 is missing
  // throughout, so gaps are allowed.
  ASSERT_TRUE(s.SaveAIMessage(ctx, chat, {3, "user", "partial and more", "stopped", "v2", t0 + 2s}));
  auto msgs = s.AIMessages(ctx, "c1");
  ASSERT_TRUE(msgs);
  EXPECT_EQ(*msgs, (std::vector<AIMessage>{{1, "user", "hello", "", "v1", t0},
                                           {3, "assistant", "partial and more", "stopped", "v1", t0 + 1s}}));
  chats = s.AIChats(ctx, "p1");
  EXPECT_EQ((*chats)[0], (AIChat{"c1", "p1", "Renamed", "", t0, t0 + 2s}));

  auto role = s.SaveAIMessage(ctx, chat, {4, "system", "x", "", "", {}});
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error().Message(), "store: unknown role \"system\"");
  EXPECT_EQ(s.SaveAIMessage(ctx, {"", "p1", "", "", {}, {}}, {1, "user", "", "", "", {}}).error().Message(),
            "store: a chat needs an id and a connection");
  // The foreign key stops the chat from being saved, and its message must not remain either.
  auto orphan = s.SaveAIMessage(ctx, {"c9", "gone", "", "", {}, {}}, {1, "user", "x", "", "", {}});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().Message(), "store: save chat: FOREIGN KEY constraint failed");
  EXPECT_TRUE(s.AIMessages(ctx, "c9")->empty());

  ASSERT_TRUE(s.SetAIChatPersona(ctx, "c1", "analyst"));
  // A chat that does not exist is not an error here.
  ASSERT_TRUE(s.SetAIChatPersona(ctx, "missing", "analyst"));
  EXPECT_EQ((*s.AIChats(ctx, "p1"))[0].Persona, "analyst");
  // Setting the persona leaves the update time alone, so it does not move the chat up in the list.
  EXPECT_EQ((*s.AIChats(ctx, "p1"))[0].Updated, t0 + 2s);

  // Newest first, ties by id; pruning keeps a chat updated exactly at the cut.
  ASSERT_TRUE(s.SaveAIMessage(ctx, {"c0", "p1", "", "", {}, {}}, {1, "user", "x", "", "", t0 + 2s}));
  ASSERT_TRUE(s.SaveAIMessage(ctx, {"c2", "p2", "", "", {}, {}}, {1, "user", "x", "", "", t0 - 1h}));
  ASSERT_TRUE(s.SaveAIMessage(ctx, {"c3", "p2", "", "", {}, {}}, {1, "user", "x", "", "", t0}));
  std::vector<std::string> ids;
  auto listed = s.AIChats(ctx, "p1");
  ASSERT_TRUE(listed);
  for (const auto& c : *listed) ids.push_back(c.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"c0", "c1"}));
  // Only c2, an hour older than the cut, goes; c3 sits exactly on it and stays. The messages of c2
  // go with it.
  EXPECT_EQ(s.PruneAIChats(ctx, t0).value_or(-1), 1);
  EXPECT_EQ(s.AIChats(ctx, "p2")->size(), 1u);
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM ai_messages WHERE chat_id = 'c2'"), 0);

  ASSERT_TRUE(s.DeleteAIChat(ctx, "c1"));
  EXPECT_TRUE(s.AIMessages(ctx, "c1")->empty());

  // Rules that were never set read as an empty text, not as an error; the "?" would show a failed
  // call.
  EXPECT_EQ(s.AIRules(ctx, "p1", "").value_or("?"), "");
  ASSERT_TRUE(s.SetAIRules(ctx, "p1", "", "own"));
  ASSERT_TRUE(s.SetAIRules(ctx, "p1", "other", "theirs"));
  EXPECT_EQ(s.AIRules(ctx, "p1", "").value_or("?"), "own");
  EXPECT_EQ(s.AIRules(ctx, "p1", "other").value_or("?"), "theirs");
  // Clearing the rules of one database leaves those of the other in place.
  ASSERT_TRUE(s.SetAIRules(ctx, "p1", "", ""));
  EXPECT_EQ(s.AIRules(ctx, "p1", "").value_or("?"), "");
  EXPECT_EQ(s.AIRules(ctx, "p1", "other").value_or("?"), "theirs");
}

TEST_F(Records, DeletingAProfileCascades) {
  testutil::AddProfile(s, "p1");
  testutil::AddProfile(s, "p2");
  for (const char* p : {"p1", "p2"}) {
    std::string id = p;
    // Both rows are passed in each round because a save replaces the whole workspace; after the
    // loop there is still one per profile.
    ASSERT_TRUE(s.SaveWorkspace(ctx, {{"p1", "", "", true, 0, {}}, {"p2", "", "", false, 0, {}}}));
    ASSERT_TRUE(s.SaveSnippet(ctx, {"s-" + id, id, "n", "", {}, {}}));
    ASSERT_TRUE(s.SaveResultSnapshot(ctx, {id, "t"}, {}));
    ASSERT_TRUE(s.SetPinned(ctx, id, "", {"s", "t"}, true));
    ASSERT_TRUE(s.SaveAIMessage(ctx, {"c-" + id, id, "", "", {}, {}}, {1, "user", "x", "", "", {}}));
    ASSERT_TRUE(s.SetAIRules(ctx, id, "", "r"));
  }
  ASSERT_TRUE(s.DeleteProfile(ctx, "p1"));
  ASSERT_TRUE(s.DeleteProfile(ctx, "p1"));
  for (const char* table : {"profiles", "workspace", "snippets", "result_snapshots", "pinned_tables", "ai_chats",
                            "ai_rules"}) {
    // The profiles table is keyed by id, the others refer to it by profile_id.
    EXPECT_EQ(testutil::QueryInt(s, std::string("SELECT count(*) FROM ") + table + " WHERE " +
                                        (std::string(table) == "profiles" ? "id" : "profile_id") + " = 'p1'"),
              0)
        << table;
    // The one row left belongs to p2, so the delete did not reach beyond p1.
    EXPECT_EQ(testutil::QueryInt(s, std::string("SELECT count(*) FROM ") + table), 1) << table;
  }
  // Messages are tied to a chat and not directly to a profile, so they are counted apart: one of
  // the two remains.
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM ai_messages"), 1);
}

}  // namespace
}  // namespace bexlune::store
