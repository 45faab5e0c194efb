/*
 * Checks the main window's text functions against exact strings and values, with no window and no
 * server. Simple mappings run through local tables of cases, whose loops print the failing input,
 * name or expected text. Functions of a larger state get one profile, status or facts struct that
 * is changed step by step between expectations, so the order of statements in those tests matters.
 * The expected strings are written out in full: rewording a text in the code needs the same change
 * here.
 */
#include "app/hub/openconn.h"
#include "ui/mainwin/texts.h"

#include <gtest/gtest.h>

#include "core/driver/driver.h"

namespace bexlune::ui::mainwin {
namespace {

// The values sit on both sides of each limit and rounding point. 999,500 and 9,950,000 pin that
// the unit is chosen before rounding: they read "~1000k" and "~10.0M", not the next unit's form.
TEST(MainTexts, Estimate) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {-1, ""},          {0, "0"},           {999, "999"},         {1000, "~1k"},        {1499, "~1k"},
      {1500, "~2k"},     {999499, "~999k"},  {999500, "~1000k"},   {1000000, "~1.0M"},   {2450000, "~2.5M"},
      {1150000, "~1.2M"},  // a tie rounds up, never by the binary fraction
      {1050000, "~1.1M"},  {9949999, "~9.9M"}, {9950000, "~10.0M"}, {10000000, "~10M"},   {12345678, "~12M"},
      {12500000, "~13M"},
  };
  for (const Case& c : cases) EXPECT_EQ(Estimate(c.n), c.want) << c.n;
}

// Builds a minimal table for the schema cases. defaultSchema looks only at Ref.Schema, so the name
// merely makes the entry readable.
driver::Table table(std::string schema, std::string name) {
  driver::Table t;
  t.Ref = {std::move(schema), std::move(name)};
  t.Kind = std::string(driver::TableKindTable);
  return t;
}

// The cases walk down the fallbacks: a path entry that owns tables, then public, then the first
// path entry if it is listed, then the first schema. In the first case audit leads the path but
// owns nothing, so public wins; in the fourth there are no tables at all and the listed entry b
// beats a, the first schema.
TEST(MainTexts, DefaultSchema) {
  struct Case {
    const char* name;
    driver::Schema s;
    const char* want;
  } cases[] = {
      {"search path names an empty schema first", {.Schemas = {"audit", "public"}, .SearchPath = {"audit", "public"},
        .Tables = {table("public", "users")}}, "public"},
      {"one schema, no public, empty path", {.Schemas = {"app"}, .Tables = {table("app", "users")}}, "app"},
      {"no schemas at all", {}, "public"},
      {"path entry listed but empty", {.Schemas = {"a", "b"}, .SearchPath = {"b"}}, "b"},
      {"path entry not listed", {.Schemas = {"a", "b"}, .SearchPath = {"c"}}, "a"},
      {"first path entry with tables", {.Schemas = {"x", "y", "public"}, .SearchPath = {"y", "public"},
        .Tables = {table("y", "t"), table("public", "u")}}, "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultSchema(c.s), c.want) << c.name;
}

// Pairs real cancels with errors that only look like one. A cancel has to survive Wrap, and the
// context's own cancel counts as well as the driver's.
TEST(MainTexts, CancelledIsTheDriversCancelNotTheWord) {
  driver::ServerError killed;
  killed.Message = "Query execution was interrupted";
  killed.Code = "1317";
  killed.Canceled = true;
  driver::ServerError pg;
  pg.Message = "canceling statement due to user request";
  pg.Code = "57014";
  pg.Canceled = true;
  // Carries the word in its message but leaves Canceled unset, so a search of the text would
  // wrongly match it.
  driver::ServerError column;
  column.Message = "column \"cancelled_at\" does not exist";
  column.Code = "42703";
  struct Case {
    const char* name;
    std::optional<Error> err;
    bool want;
  } cases[] = {
      {"none", std::nullopt, false},
      {"statement cancelled", driver::ErrStatementCanceled, true},
      {"wrapped cancel", Wrap(driver::ErrStatementCanceled, "run"), true},
      {"context cancelled", ErrCanceled, true},
      {"MariaDB KILL QUERY", driver::ToError(killed), true},
      {"PostgreSQL 57014", driver::ToError(pg), true},
      {"a column named cancelled_at", driver::ToError(column), false},
      {"a text that merely says 57014", Error("row 57014 is missing"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Cancelled(c.err), c.want) << c.name;
}

TEST(MainTexts, GridColumnWidths) {
  using driver::Kind;
  // "uuid" and "UUID" share the kind Text and differ only in case, which separates the width 290
  // from the general 140. Int, Decimal and Float stand for the numeric kinds.
  std::vector<driver::Column> cols = {
      {"id", "bigint", Kind::Int},       {"price", "numeric", Kind::Decimal}, {"ok", "boolean", Kind::Bool},
      {"at", "timestamptz", Kind::Time}, {"doc", "jsonb", Kind::JSON},       {"u", "uuid", Kind::Text},
      {"U", "UUID", Kind::Text},         {"name", "text", Kind::Text},       {"blob", "bytea", Kind::Bytes},
      {"f", "real", Kind::Float},
  };
  auto g = GridColumns(cols);
  ASSERT_EQ(g.size(), cols.size());
  // Collected into one vector so that a single comparison checks the order of the columns as well
  // as their widths. These whole numbers are exact in a float, so comparing for equality is sound.
  std::vector<float> widths;
  for (const auto& c : g) widths.push_back(c.Width);
  EXPECT_EQ(widths, (std::vector<float>{104, 104, 72, 196, 240, 290, 140, 140, 140, 104}));
  EXPECT_TRUE(g[0].Numeric);
  EXPECT_FALSE(g[5].Numeric);
  EXPECT_EQ(g[3].Type, "timestamptz");
  // GridColumns leaves ID and Key alone; a caller that needs them has to fill them in.
  EXPECT_TRUE(g[0].ID.empty());
  EXPECT_FALSE(g[0].Key);
}

TEST(MainTexts, CopiedToast) {
  EXPECT_EQ(copiedToast(1, 0, "CSV"), "Copied 1 row as CSV");
  EXPECT_EQ(copiedToast(1000, 0, "JSON"), "Copied 1,000 rows as JSON");
  // Both counts are plural here and the next toast mixes "3 rows" with "1 new row", so each count
  // must choose its own form.
  EXPECT_EQ(copiedToast(12400, 2, "INSERT statements"),
            "Copied 12,400 rows as INSERT statements (2 new rows not in the database left out)");
  EXPECT_EQ(copiedToast(3, 1, "UPDATE statements"), "Copied 3 rows as UPDATE statements (1 new row not in the database left out)");
  // Kinds below and above 1 to 3 share the default name.
  for (int k : {0, 4, 5, 99}) EXPECT_EQ(copyFormatName(k), "UPDATE statements") << k;
  EXPECT_EQ(copyFormatName(1), "CSV");
  EXPECT_EQ(copyFormatName(3), "INSERT statements");
  // One text lacks both the capital and the full stop, the other has both and must come back
  // unchanged.
  EXPECT_EQ(sentence("there are no rows to copy"), "There are no rows to copy.");
  EXPECT_EQ(sentence("Done."), "Done.");
  EXPECT_EQ(group(1234567), "1,234,567");
  EXPECT_EQ(group(999), "999");
}

// One profile and one status serve the whole test, each step building on the fields left by the
// one before.
TEST(MainTexts, TunnelAndRoundTrip) {
  conn::Profile p;
  p.Name = "orders";
  p.Transport.Kind = conn::TransportSSH;
  transport::TransportStatus st;
  st.State = transport::State::Failed;
  // The error's message follows "stopped" after a colon, and no full stop is added in this form.
  st.Err = Error("keepalive timed out");
  auto n = TunnelText(p, st);
  EXPECT_EQ(n.Text, "SSH tunnel to orders stopped: keepalive timed out");
  EXPECT_TRUE(n.Stopped);
  st.State = transport::State::Down;
  // Without the reset the old error would still be in the text: "is down: keepalive timed out."
  st.Err.reset();
  st.Detail = "Reconnecting in 3 s";
  n = TunnelText(p, st);
  EXPECT_EQ(n.Text, "SSH tunnel to orders is down. Reconnecting in 3 s…");
  EXPECT_FALSE(n.Stopped);
  // Detail still says "Reconnecting", yet a transport that is up gives no text at all. The
  // round-trip checks below rely on this state too.
  st.State = transport::State::Up;
  EXPECT_EQ(TunnelText(p, st).Text, "");

  EXPECT_EQ(lineTransportLabel(p), "SSH");
  p.Transport.Kind = conn::TransportTailscale;
  // The mode shows in the connection line's label only; the banner's label stays plain.
  p.Transport.Tailscale.Mode = conn::TailscaleEmbeddedMode;
  EXPECT_EQ(lineTransportLabel(p), "Tailscale (embedded)");
  EXPECT_EQ(bannerTransportLabel(p), "Tailscale");
  // The transport is still Tailscale here, which shows that the engine is tested first.
  p.Engine = conn::EngineSQLite;
  EXPECT_EQ(lineTransportLabel(p), "Local file");

  // One nanosecond short of 1 ms. The next value is one short of 2 ms and reads "1 ms", so whole
  // milliseconds are cut off and not rounded.
  st.RTT = std::chrono::nanoseconds(999999);
  EXPECT_EQ(roundTrip(app::ConnOpen, st), "<1 ms");
  st.RTT = std::chrono::nanoseconds(1999999);
  EXPECT_EQ(roundTrip(app::ConnOpen, st), "1 ms");
  // The status still holds a round trip, but a connection that is not open shows none.
  EXPECT_EQ(roundTrip(app::ConnFailed, st), "");
  // Zero stands for no measurement and must not read "<1 ms".
  st.RTT = {};
  EXPECT_EQ(roundTrip(app::ConnOpen, st), "");
}

// In both modes the label offers the opposite of the present state. The split is tried above,
// below and inside its range: 95 becomes 85, 10 becomes 25 and 68 stays.
TEST(MainTexts, DetailToggleAndSplit) {
  EXPECT_EQ(detailToggle(true, true).Label, "Hide column inspector");
  EXPECT_TRUE(detailToggle(true, true).Marked);
  EXPECT_EQ(detailToggle(true, false).Label, "Show column inspector");
  EXPECT_FALSE(detailToggle(true, false).Marked);
  EXPECT_EQ(detailToggle(false, true).Label, "Hide row detail");
  EXPECT_EQ(detailToggle(false, false).Label, "Show row detail");
  EXPECT_EQ(clampSplit(95), 85);
  EXPECT_EQ(clampSplit(10), 25);
  EXPECT_EQ(clampSplit(68), 68);
}

// Compares lists of keys, so a banner that is missing, extra or out of place fails the test.
TEST(MainTexts, BannerOrder) {
  BannerFacts f;
  f.Name = "orders";
  f.State = app::ConnFailed;
  f.HostKey = "the host key of db.example.com is not trusted";
  // Set together with the host key's error on purpose: both could explain the failed connection,
  // and only one banner may do so.
  f.Err = "dial failed";
  f.LogFailing = true;
  f.SaveErr = "disk full";
  f.CommitErr = "The commit failed.";
  auto b = bannersOf(f);
  std::vector<std::string> keys;
  for (const auto& x : b) keys.push_back(x.Key);
  // The host key's banner stands alone: no "down" beside it.
  EXPECT_EQ(keys, (std::vector<std::string>{"hostkey", "log-err", "save-err", "commit-err"}));
  EXPECT_EQ(b[0].Action, "Trust and connect");
  EXPECT_EQ(b[2].Text, "The workspace is not being saved: disk full. Open tabs may not come back after a restart.");
  // Two changes at once: the open review removes the commit banner, and clearing the host key lets
  // the general one return with Err as its reason.
  f.ReviewOpen = true;
  f.HostKey.reset();
  keys.clear();
  for (const auto& x : bannersOf(f)) keys.push_back(x.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"down", "log-err", "save-err"}));
  EXPECT_EQ(bannersOf(f)[0].Text, "Could not connect to orders: dial failed");
  // With no error left, the same banner falls back to its plain sentence.
  f.Err.reset();
  EXPECT_EQ(bannersOf(f)[0].Text, "orders is not connected.");

  BannerFacts open{.Name = "orders", .State = app::ConnOpen, .Tunnel = {"SSH tunnel to orders stopped", true},
                   .Notice = "Switched to shop"};
  auto o = bannersOf(open);
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0], (BannerSpec{"tunnel", 2, "SSH tunnel to orders stopped", "Reconnect"}));
  EXPECT_EQ(o[1], (BannerSpec{"notice", 0, "Switched to shop", "Dismiss"}));
  // The text is kept as it was; only the tone drops from 2 to 1 and the action goes away.
  open.Tunnel.Stopped = false;
  EXPECT_EQ(bannersOf(open)[0], (BannerSpec{"tunnel", 1, "SSH tunnel to orders stopped", ""}));
  BannerFacts connecting{.Name = "orders", .State = app::ConnConnecting};
  EXPECT_EQ(bannersOf(connecting), (std::vector<BannerSpec>{{"connecting", 1, "Connecting to orders…", ""}}));
  // A commit the lookup could not place: last, with the user's way out;
  // not while the connection is down.
  BannerFacts undecided{.Name = "orders", .State = app::ConnOpen, .CommitErr = "The commit failed.",
                        .Undecided = "Committing again may apply the changes twice."};
  EXPECT_EQ(bannersOf(undecided),
            (std::vector<BannerSpec>{{"commit-err", 2, "The commit failed.", "Review"},
                                     {"undecided", 2, "Committing again may apply the changes twice.",
                                      "Allow committing again"}}));
  // The commit error does not depend on the state and still gets its banner, so the loop looks
  // only for the key that must be gone.
  undecided.State = app::ConnFailed;
  for (const auto& x : bannersOf(undecided)) EXPECT_NE(x.Key, "undecided");
}

// Plays the parts of the strip and the view by hand: writing idx is the user's click, sync is the
// view taking a tab as active, and stale cancels whatever idx holds.
TEST(MainTexts, TabProtocol) {
  TabPick p;
  EXPECT_EQ(p.pick(), -1) << "a new view takes no pick";
  // Makes idx and seen equal, so there is no pick until one of them moves.
  p.sync(2);
  EXPECT_EQ(p.pick(), -1);
  p.idx = 0;  // the strip wrote the user's click
  EXPECT_EQ(p.pick(), 0);
  // Taking the pick means syncing to it; otherwise the same click would be reported again.
  p.sync(0);
  p.idx = 3;
  p.stale();  // a close in the same frame: the old index is no pick
  EXPECT_EQ(p.pick(), -1);
  // Leaves the stale state, after which a new difference counts as a pick once more.
  p.sync(1);
  EXPECT_EQ(p.pick(), -1);
}

TEST(MainTexts, PaletteScopesAndEmptyTexts) {
  // The prefix overrides the chosen scope, and the spaces around the search text go.
  EXPECT_EQ(parseQuick("> run ", QuickScope::Tables), (std::pair{QuickScope::Commands, std::string("run")}));
  EXPECT_EQ(parseQuick("@prod", QuickScope::All), (std::pair{QuickScope::Connections, std::string("prod")}));
  EXPECT_EQ(parseQuick("ord", QuickScope::Tables), (std::pair{QuickScope::Tables, std::string("ord")}));
  // Only the scope is compared: Connections does not outlive its prefix and turns into All.
  EXPECT_EQ(parseQuick("ord", QuickScope::Connections).first, QuickScope::All);
  EXPECT_EQ(palettePlaceholder(QuickScope::Tables), "Search tables, views and functions");
  EXPECT_EQ(palettePlaceholder(QuickScope::All), "Search tables, queries and tabs");

  // Each of these differs in as little as possible: none has no active connection, reading lacks
  // only the catalog, and failed and unread each add one reason why it is missing.
  PaletteFacts none;
  PaletteFacts loaded{.Active = true, .Name = "shop", .CatalogLoaded = true};
  PaletteFacts reading{.Active = true, .Name = "shop"};
  PaletteFacts failed{.Active = true, .Name = "shop", .State = app::ConnFailed};
  PaletteFacts unread{.Active = true, .Name = "shop", .CatalogFailed = true};
  struct Case {
    QuickScope s;
    const char* search;
    // Held by reference, so the facts above must stay alive as long as the array; passing a
    // temporary here would be a mistake.
    const PaletteFacts& f;
    const char* want;
  } cases[] = {
      {QuickScope::Connections, "prod", none, "No connection matches “prod”."},
      {QuickScope::Connections, "", loaded, "No connections are saved yet."},
      {QuickScope::Commands, "zz", loaded, "No command matches “zz”."},
      {QuickScope::All, "x", none, "No connection is open. Type @ to open one, or > for commands."},
      {QuickScope::Tables, "x", loaded, "No tables, views or functions match “x”."},
      {QuickScope::Queries, "x", reading, "No saved queries match “x”."},
      {QuickScope::Tabs, "x", failed, "No tabs match “x”."},
      {QuickScope::All, "x", loaded, "Nothing matches “x”."},
      {QuickScope::Tables, "", loaded, "This database has no tables."},
      {QuickScope::Queries, "", loaded, "No saved queries yet. Save one from a query tab."},
      {QuickScope::Tabs, "", loaded, "No tabs are open."},
      {QuickScope::All, "", loaded, "Nothing to open yet."},
      {QuickScope::All, "x", failed, "shop is not connected."},
      {QuickScope::Tables, "", unread, "The schema of shop could not be read."},
      {QuickScope::All, "", reading, "Reading the schema…"},
  };
  // The expected text doubles as the case's label, as the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(paletteEmpty(c.s, c.search, c.f), c.want) << c.want;
}

// Follows the order of the sources: the catalog's database, then the connection's other one, then
// the profile's label.
TEST(MainTexts, RailDatabase) {
  app::OpenConn pg;
  pg.Profile.Engine = conn::EnginePostgres;
  pg.Profile.Database = "shop";
  EXPECT_EQ(railDatabase(pg), "shop");
  // The profile still says shop, so audit can only come from the catalog.
  pg.schema = std::make_shared<const driver::Schema>(driver::Schema{.Database = "audit"});
  EXPECT_EQ(railDatabase(pg), "audit") << "the catalog's current database";
  app::OpenConn beside = pg;
  // The copy would otherwise share the catalog of pg, which wins over the other database and would
  // hide it.
  beside.schema.reset();
  beside.other = "billing";
  EXPECT_EQ(railDatabase(beside), "billing") << "a second database of the server shows its own";

  app::OpenConn my;
  my.Profile.Engine = conn::EngineMariaDB;
  my.Profile.Database = "shop";
  // Here "gone" is not among the schemas, so the profile's name shows instead; the next catalog
  // lists its database and is believed.
  my.schema = std::make_shared<const driver::Schema>(driver::Schema{.Database = "gone", .Schemas = {"shop"}});
  EXPECT_EQ(railDatabase(my), "shop") << "MariaDB: only a current database among the schemas";
  my.schema = std::make_shared<const driver::Schema>(driver::Schema{.Database = "shop2", .Schemas = {"shop2"}});
  EXPECT_EQ(railDatabase(my), "shop2");

  app::OpenConn lite;
  lite.Profile.Engine = conn::EngineSQLite;
  // A SQLite profile holds a path, and the label is its last part. The catalog's "main" is
  // ignored.
  lite.Profile.Database = "/data/files/shop.db";
  lite.schema = std::make_shared<const driver::Schema>(driver::Schema{.Database = "main"});
  EXPECT_EQ(railDatabase(lite), "shop.db");
}

TEST(MainTexts, RailPending) {
  app::Pending p;
  p.Changes = 5;
  // Two tables are called users, so both are shown with their schema, while orders stays short.
  // The fourth is past the limit of three and becomes the count in More.
  p.Tables = {{"public", "users"}, {"audit", "users"}, {"public", "orders"}, {"public", "items"}};
  p.Tx = driver::TxStatus::Failed;
  auto wall = std::chrono::system_clock::now();
  p.TxSince = wall - std::chrono::seconds(90);
  // How far apart the two clocks are read makes no difference: the age is taken on the wall clock
  // alone, 90 s, and subtracted from the frame's time.
  auto frame = std::chrono::steady_clock::now();
  kit::RailPending r = RailPendingOf(p, frame, wall);
  EXPECT_EQ(r.Changes, 5);
  EXPECT_EQ(r.Tables, (std::vector<std::string>{"public.users", "audit.users", "orders"}));
  EXPECT_EQ(r.More, 1);
  EXPECT_EQ(r.Tx, 2);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(frame - r.TxSince).count(), 90);
  // TxSince is still set, but the status alone decides whether there is a transaction.
  p.Tx = driver::TxStatus::Idle;
  EXPECT_EQ(RailPendingOf(p, frame, wall).Tx, 0);
}

}  // namespace
}  // namespace bexlune::ui::mainwin
