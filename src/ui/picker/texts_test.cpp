// The picker's texts and lists without a window: route marks, verdicts,
// test rows, the URL action, TLS hints, safety words, facts, the tunnel
// guide and the jump-host list.

#include <gtest/gtest.h>

#include "app/picker/connform.h"
#include "app/picker/picker_test_util.h"
#include "core/transport/tailscale.h"
#include "core/transport/zidizud.h"
#include "ui/picker/picker.h"

namespace bexlune::ui::picker {
namespace {

using namespace std::chrono_literals;
using driver::HopState;

// Makes a step that passed unless told otherwise, so the test cases spell out only the states that
// matter to them.
driver::Hop step(std::string label, HopState s = HopState::OK, std::string detail = "") {
  driver::Hop h;
  h.Label = std::move(label);
  h.Detail = std::move(detail);
  h.State = s;
  h.Took = 2ms;
  return h;
}

// A form whose tunnel is known only by the typed host. Its route has three stops: this computer,
// "bastion" and "db.internal:5432".
app::Form sshForm() {
  app::Form f = app::NewForm();
  f.Host = "db.internal";
  f.Transport = "ssh";
  f.SSHHost = "bastion";
  return f;
}

std::vector<std::string> names(const std::vector<kit::RouteStop>& stops) {
  std::vector<std::string> out;
  for (const auto& s : stops) out.push_back(s.Name);
  return out;
}
// Turns the states into numbers so that a whole route compares in one line. In the expectations
// below 0 is Pending, 1 Passed and 2 Failed.
std::vector<int> marks(const std::vector<kit::RouteStop>& stops) {
  std::vector<int> out;
  for (const auto& s : stops) out.push_back(int(s.State));
  return out;
}

// Each case starts from a fresh form and changes only what it is about, so "server:5432" shows the
// form's default port beside the placeholder for an empty host. The SQLite case with "ssh" set
// checks that a file engine ignores the transport.
TEST(PickerRoute, StopsByTransport) {
  struct Case {
    std::string name;
    std::function<void(app::Form&)> set;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"direct", [](app::Form& f) { f.Host = " db "; }, {"This computer", "db:5432"}},
      {"no host, no port", [](app::Form& f) { f.Port.clear(); }, {"This computer", "server"}},
      {"ssh unresolved", [](app::Form& f) { f = sshForm(); }, {"This computer", "bastion", "db.internal:5432"}},
      {"ssh without host", [](app::Form& f) { f.Transport = "ssh"; }, {"This computer", "SSH host", "server:5432"}},
      {"tailscale app", [](app::Form& f) { f.Transport = "tailscale"; }, {"This computer", "Tailscale", "server:5432"}},
      {"own node", [](app::Form& f) { f.Transport = "tailscale"; f.TailscaleMode = "embedded"; },
       {"This computer", "Bexlune's Tailscale node", "server:5432"}},
      {"zidizud", [](app::Form& f) { f.Transport = "zidizud"; }, {"This computer", "zidizud server", "server:5432"}},
      {"cloudflare", [](app::Form& f) { f.Transport = "cloudflare"; f.CFHostname = " db.example.com "; },
       {"This computer", "db.example.com", "server:5432"}},
      {"cloudflare unnamed", [](app::Form& f) { f.Transport = "cloudflare"; },
       {"This computer", "Cloudflare Access", "server:5432"}},
      {"sqlite without file", [](app::Form& f) { f.SetEngine("sqlite"); f.Transport = "ssh"; },
       {"This computer", "no file yet"}},
      {"sqlite", [](app::Form& f) { f.SetEngine("sqlite"); f.Database = "/tmp/a.db"; }, {"This computer", "/tmp/a.db"}},
  };
  for (const auto& c : cases) {
    app::Form f = app::NewForm();
    c.set(f);
    // With neither a resolved route nor steps, the names come from the form alone and nothing may
    // be marked.
    auto stops = routeStops(f, nullptr, nullptr);
    EXPECT_EQ(names(stops), c.want) << c.name;
    EXPECT_EQ(marks(stops), std::vector<int>(c.want.size(), 0)) << c.name << ": no test, no marks";
  }
}

// The two resolved hops take the place of the typed "bastion", each with its port, which makes
// four stops instead of three.
TEST(PickerRoute, ResolvedSSHHopsReplaceTheHost) {
  app::SSHRoute r;
  transport::SSHRouteHop jump, target;
  jump.HostName = "jump.example.com";
  jump.Port = 22;
  target.HostName = "10.0.0.9";
  target.Port = 2222;
  r.Hops = {jump, target};
  EXPECT_EQ(names(routeStops(sshForm(), &r, nullptr)),
            (std::vector<std::string>{"This computer", "jump.example.com:22", "10.0.0.9:2222", "db.internal:5432"}));
  // The hops are left in place on purpose: an error must win over them and bring the typed host
  // back.
  r.Err = Error("ssh: no such alias");
  EXPECT_EQ(names(routeStops(sshForm(), &r, nullptr)),
            (std::vector<std::string>{"This computer", "bastion", "db.internal:5432"}));
}

// A failed tunnel marks the middle stop and leaves the server Pending, {1, 2, 0}; a failed sign-in
// marks the server, {1, 1, 2}. A direct route has no middle stop, so its failed first step lands
// on the server. A skipped step is not a failure.
TEST(PickerRoute, MarksFollowTheSteps) {
  struct Case {
    std::string name;
    app::Form form;
    std::vector<driver::Hop> steps;
    std::vector<int> want;
  };
  app::Form direct = app::NewForm();
  const std::vector<Case> cases = {
      {"all passed", sshForm(), {step("SSH tunnel"), step("TCP open"), step("Auth")}, {1, 1, 1}},
      {"tunnel failed", sshForm(), {step("SSH tunnel", HopState::Failed)}, {1, 2, 0}},
      {"auth failed", sshForm(), {step("SSH tunnel"), step("TCP open"), step("Auth", HopState::Failed)}, {1, 1, 2}},
      {"direct first failed", direct, {step("Direct", HopState::Failed)}, {1, 2}},
      {"error, no failed step", direct, {step("Direct"), step("TCP open", HopState::Skipped)}, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(marks(routeStops(c.form, nullptr, &c.steps)), c.want) << c.name;
}

// A host key asked about for the target marks the target's stop, not the
// jump host's.
TEST(PickerRoute, AHostKeyMarksTheHopItNames) {
  // The jump host has an alias and the target has none, so the first can be named either way and
  // the second only by its address. The port 2222 also keeps the target from matching by bare host
  // name.
  app::SSHRoute r;
  transport::SSHRouteHop jump, target;
  jump.Alias = "bastion";
  jump.HostName = "jump.example.com";
  jump.Port = 22;
  target.HostName = "10.0.0.9";
  target.Port = 2222;
  r.Hops = {jump, target};
  struct Case {
    std::string hop;
    int want;
  } cases[] = {
      {"ann@bastion (jump.example.com:22)", 0},
      {"ann@bastion", 0},
      {"ann@10.0.0.9:2222", 1},
      {"ann@somewhere.else", -1},
  };
  for (const auto& c : cases) {
    transport::HostKeyError hk;
    hk.Hop = c.hop;
    EXPECT_EQ(hostKeyHop(hk, r.Hops), c.want) << c.hop;
  }
  // The route has four stops. Without a hop the first tunnel stop is marked; hop 1 gives 1 + 2 < 4
  // and marks stop 2; hop 5 gives 7, which is not below 4, and falls back to the first tunnel
  // stop.
  std::vector<driver::Hop> failed = {step("SSH tunnel", HopState::Failed)};
  EXPECT_EQ(marks(routeStops(sshForm(), &r, &failed)), (std::vector<int>{1, 2, 0, 0})) << "hop unknown: the first";
  EXPECT_EQ(marks(routeStops(sshForm(), &r, &failed, 1)), (std::vector<int>{1, 1, 2, 0}));
  EXPECT_EQ(marks(routeStops(sshForm(), &r, &failed, 5)), (std::vector<int>{1, 2, 0, 0})) << "out of range";
}

// Goes through testSummary's branches one by one. "Stopped" and "failed" differ only in whether a
// step is marked Failed: the error is the same, but without such a step there is no label to name.
TEST(PickerTest, Verdicts) {
  std::optional<Error> none, err = Error("refused");
  struct Case {
    std::string name;
    bool running;
    std::vector<driver::Hop> steps;
    std::optional<Error> err;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"running", true, {}, none, "Testing pg…"},
      {"can't", false, {}, err, "Can't test"},
      {"nothing", false, {}, none, ""},
      {"passed", false, {step("Direct")}, none, "Every step passed · 37 ms"},
      {"stopped", false, {step("Direct"), step("Auth", HopState::Failed)}, err, "Stopped at Auth · 37 ms"},
      {"failed", false, {step("Direct")}, err, "Failed · 37 ms"},
  };
  for (const auto& c : cases) {
    // The same total is passed to each case, and 37600 µs must read 37 ms wherever it is shown.
    // The name turns up only in the running text.
    EXPECT_EQ(testSummary(c.running, "", c.steps, c.err, 37600us, "pg"), c.want) << c.name;
  }
  EXPECT_EQ(ms(999us), "0 ms");
  EXPECT_EQ(ms(37600us), "37 ms");
}

// Follows one test through its stages: nothing recorded, two steps recorded, more steps than
// expected, and finished.
TEST(PickerTest, RowsAddTheExpectedSteps) {
  app::Form f = app::NewForm();
  f.Transport = "ssh";
  app::TestState t;
  t.Running = true;
  t.Progress = "starting the tunnel";
  // Nothing is recorded yet, so the five rows are all expected steps, and the first one carries
  // the progress text.
  auto rows = hops(f, t);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Label, "SSH tunnel");
  EXPECT_EQ(rows[0].Detail, "starting the tunnel");
  EXPECT_EQ(rows[2].Label, "TLS (prefer)");
  EXPECT_EQ(rows[4].Label, "Server version");

  // Two recorded steps, one of them skipped, take rows 0 and 1, and the filling goes on from row
  // 2. Progress is still set on the state, yet it must not move down to that row.
  t.Hops = {step("SSH tunnel"), step("TCP open", HopState::Skipped)};
  rows = hops(f, t);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].State, kit::HopState::Passed);
  EXPECT_EQ(rows[1].State, kit::HopState::Skipped);
  EXPECT_EQ(rows[2].Label, "TLS (prefer)");
  EXPECT_EQ(rows[2].Detail, "") << "the progress goes only with the first row";
  EXPECT_EQ(rows[2].State, kit::HopState::Pending);

  // Six recorded steps exceed the five expected ones: they are all kept and nothing is added.
  t.Hops.assign(6, step("x", HopState::Failed));
  EXPECT_EQ(hops(f, t).size(), 6u);
  // Once the test has stopped, the row count equals the recorded steps, so a test that ended early
  // shows no pending rows.
  t.Running = false;
  t.Hops = {step("Direct")};
  EXPECT_EQ(hops(f, t).size(), 1u);
  EXPECT_EQ(testLabel(t), "Test again");
  EXPECT_EQ(testLabel(app::TestState{}), "Test");
  // Both conditions are needed: the label must start with the prefix and the step must have
  // failed. The next two lines each break one of them.
  EXPECT_TRUE(failedAt({step("TLS (require)", HopState::Failed)}, "TLS"));
  EXPECT_FALSE(failedAt({step("TLS (require)")}, "TLS"));
  EXPECT_FALSE(failedAt({step("Auth", HopState::Failed)}, "TLS"));
}

// The last two cases must offer no action: "orders" is a plain search word, and ":abc" is not a
// port number.
TEST(PickerList, URLActionAndSameServer) {
  struct Case {
    std::string search;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"postgres://app@DB.example.com:6543/shop", "PostgreSQL · DB.example.com/shop"},
      {"mysql://root@10.0.0.5", "MySQL · 10.0.0.5"},
      {"sqlite:///tmp/a.db", "SQLite · /tmp/a.db"},
      {"orders", std::nullopt},
      {"postgres://db.example.com:abc/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = urlAction(c.search);
    // Ends the test if only one side has a value. After the continue below, both are present, so
    // reading the expected detail is valid.
    ASSERT_EQ(a.has_value(), c.detail.has_value()) << c.search;
    if (!a) continue;
    EXPECT_EQ(a->Title, "New connection from this URL");
    EXPECT_EQ(a->Detail, *c.detail);
  }
  // Only the host is set on the profile, so the match below rests on it alone, and the mixed case
  // on both sides shows that letters' case is ignored.
  conn::Profile p;
  p.Host = "db.EXAMPLE.com";
  EXPECT_TRUE(sameServer("postgres://x@DB.example.com/y", p));
  EXPECT_FALSE(sameServer("postgres://x@other/y", p));
  // Both hosts are empty here, and that must not count as the same server.
  EXPECT_FALSE(sameServer("sqlite:///tmp/a.db", conn::Profile{}));
}

TEST(PickerList, RowsAndWelcomeTexts) {
  conn::Profile pg, file, tunnel;
  pg.ID = "1";
  pg.Name = "pg";
  pg.Engine = "postgres";
  pg.Env = "staging";
  pg.Host = "db";
  pg.Database = "shop";
  pg.User = "app";
  pg.Transport.Kind = "direct";
  // The copy keeps the host "db" and is given an SSH transport, so the expected path and "SQLite"
  // show that a file engine ignores both. The environment "weird" has to fall back to "local".
  file = pg;
  file.Engine = "sqlite";
  file.Database = "/tmp/a.db";
  file.Transport.Kind = "ssh";
  file.Env = "weird";
  // Without a database the place is the bare host, and with a transport other than direct the meta
  // text becomes its title instead of the engine's name.
  tunnel = pg;
  tunnel.Database = "";
  tunnel.Transport.Kind = "cloudflare";
  auto items = listItems({pg, file, tunnel});
  EXPECT_EQ(items[0].Where, "db/shop");
  EXPECT_EQ(items[0].Meta, "PostgreSQL");
  EXPECT_EQ(items[0].Env, "staging");
  EXPECT_EQ(items[0].Search, "db shop app");
  EXPECT_EQ(items[1].Where, "/tmp/a.db");
  EXPECT_EQ(items[1].Meta, "SQLite");
  EXPECT_EQ(items[1].Env, "local");
  EXPECT_EQ(items[2].Where, "db");
  EXPECT_EQ(items[2].Meta, "Cloudflare Access");
  EXPECT_EQ(engineNote("sqlite"), "A local file");
  EXPECT_EQ(engineNote("mariadb"), "Server, port 3306");
  EXPECT_EQ(engineNote("postgres"), "Server, port 5432");
  // "Dev" differs from a known name only by its capital letter, which pins the match as
  // case-sensitive.
  for (std::string_view e : {"", "Dev", "qa"}) EXPECT_EQ(env(e), "local") << e;
}

// Pins what changing the engine does to the port. The old engine's default or a blank port becomes
// the new engine's default, a custom port such as 6543 is kept, and SQLite clears it, since a file
// has none. Coming back from SQLite fills in 5432 for PostgreSQL.
TEST(PickerForm, SetEnginePortRules) {
  struct Case {
    std::string from, port, to, want;
  };
  const std::vector<Case> cases = {
      {"postgres", "5432", "mysql", "3306"},
      {"postgres", "6543", "mysql", "6543"},
      {"postgres", "5432", "sqlite", ""},
      {"postgres", " ", "mariadb", "3306"},
      {"mysql", "3306", "mariadb", "3306"},
      {"sqlite", "", "postgres", "5432"},
  };
  for (const auto& c : cases) {
    app::Form f = app::NewForm();
    // Engine and port are set directly, so that the pair under test is exactly the case's and the
    // rules run only once, in the SetEngine call below.
    f.Engine = c.from;
    f.Port = c.port;
    f.Host = "kept";
    f.SetEngine(c.to);
    EXPECT_EQ(f.Port, c.want) << c.from << " → " << c.to;
    EXPECT_EQ(f.Host, "kept");
  }
}

// The mode "odd" covers the fallbacks, which differ: the summary repeats the unknown name and the
// hint stays empty.
TEST(PickerForm, EncryptionAndSafetyTexts) {
  struct Case {
    std::string mode, summary, hint;
  };
  const std::vector<Case> cases = {
      {"disable", "Not encrypted", "No encryption: use only on a network you trust."},
      {"prefer", "TLS if the server offers it", "Encrypts when the server offers it; otherwise plaintext, unchecked."},
      {"require", "TLS, certificate not checked", "Always encrypted; the server's certificate is not checked."},
      {"verify-ca", "TLS, certificate from the CA", "Encrypted; the certificate must come from the CA."},
      {"verify-full", "TLS, certificate checked", "Encrypted; the certificate must come from the CA and name the host."},
      {"odd", "odd", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tlsSummary(c.mode), c.summary);
    EXPECT_EQ(tlsHint(c.mode), c.hint);
  }
  // A new form has the three safety switches off; turning them all on next covers both words of
  // each pair.
  app::Form f = app::NewForm();
  EXPECT_EQ(safetySummary(f), "Writes allowed · safe mode off · full query log");
  f.ReadOnly = f.SafeMode = f.PlaceholdersOnly = true;
  EXPECT_EQ(safetySummary(f), "Read-only · safe mode on · placeholders only in the log");

  app::Form pg = app::NewForm();
  pg.TLSMode = "require";
  // The user was left empty, so the first fact has to name the server's default user instead of
  // showing a blank.
  auto fs = facts(pg);
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(fs[0], (std::pair<std::string, std::string>{"Sign in", "the server's default user"}));
  EXPECT_EQ(fs[1].second, "TLS, certificate not checked (require)");
  app::Form file = app::NewForm();
  file.SetEngine("sqlite");
  // No file was chosen, and the File row is still expected, with an empty value. Two rows in total
  // means that sign-in and encryption are gone.
  fs = facts(file);
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0], (std::pair<std::string, std::string>{"File", ""}));
  EXPECT_EQ(fs[1].first, "Safety");
}

// One form is changed step by step, so each expectation depends on the lines before it: the folder
// set midway stays in the later subtitles.
TEST(PickerForm, SubtitleAndHeader) {
  app::Form f = app::NewForm();
  f.ID = "1";
  f.Host = "db";
  f.Database = "shop";
  EXPECT_EQ(subtitle(f, std::nullopt), "PostgreSQL · not tested yet");
  f.Folder = "prod";
  // A result counts as passed because it has no error; no separate flag is set. The failed one
  // below shows no time.
  app::LastTest passed;
  passed.Total = 37600us;
  EXPECT_EQ(subtitle(f, passed), "PostgreSQL · in prod · last test passed, 37 ms");
  app::LastTest failed;
  failed.Err = Error("no");
  EXPECT_EQ(subtitle(f, failed), "PostgreSQL · in prod · last test failed");
  EXPECT_EQ(headerTitle(f), "shop on db");
  // The host and the database are still set, so this shows that the default name "shop on db"
  // depends on the ID. A typed name then wins without an ID, trimmed of its spaces.
  f.ID.clear();
  EXPECT_EQ(headerTitle(f), "New connection");
  f.Name = " mine ";
  EXPECT_EQ(headerTitle(f), "mine");
}

TEST(PickerForm, HintsAndSectionDetails) {
  // Only the openings are compared, so the examples at the end of these hints can change without
  // breaking the test.
  EXPECT_TRUE(hostHint("ssh").starts_with("as the SSH server sees it: "));
  EXPECT_TRUE(hostHint("tailscale").starts_with("a 100.x address or a MagicDNS name: db or "));
  EXPECT_EQ(viaHint("direct"), "");
  EXPECT_EQ(viaHint("tailscale"), "");
  EXPECT_EQ(sshAuthHint("auto"), "");
  EXPECT_EQ(sshAuthHint("password"), "Sent to the SSH server only, never to a jump host.");
  app::Form f = app::NewForm();
  // A new form connects directly, which this line relies on.
  EXPECT_EQ(tunnelDetail(f), "plain TCP from this machine");
  f.Transport = "tailscale";
  f.TailscaleMode = "embedded";
  EXPECT_EQ(tunnelDetail(f), "Bexlune's own node");
  f.Transport = "cloudflare";
  f.CFHostname = " db.example.com ";
  EXPECT_EQ(tunnelDetail(f), "db.example.com");
  // The SSH title is worked into the sentence with an article, while the other two titles stand as
  // they are.
  EXPECT_EQ(howLabel("ssh"), "How the SSH tunnel works");
  EXPECT_EQ(howLabel("direct"), "How Direct works");
  EXPECT_EQ(howLabel("cloudflare"), "How Cloudflare Access works");
  ASSERT_EQ(tlsOptions().size(), 5u);
  // The position is checked as well as the text, because the order of the modes is the order in
  // which they are offered.
  EXPECT_EQ(tlsOptions()[3].Label, "verify-ca");
}

TEST(PickerForm, ChoicesThisBuildCannotRunAreComingSoon) {
  app::testutil::PickerFixture fx;
  // A reference to the fixture's own picker, so each change to it below carries over into the
  // calls that follow.
  app::Picker& pk = fx.p();
  // This build has no zidizud relay client and no Tailscale node of its own.
  auto via = viaOptions(pk);
  ASSERT_EQ(via.size(), 5u);
  EXPECT_EQ(via[1].Label, "SSH tunnel");
  // The comparison works in both directions: zidizud must be disabled and the other four must not
  // be.
  for (const auto& o : via) EXPECT_EQ(o.Disabled, o.Value == "zidizud") << o.Value;
  // A form that already holds one keeps it: showing it does not change it.
  pk.Form.Transport = "zidizud";
  pk.Form.TailscaleMode = "embedded";
  EXPECT_FALSE(viaOptions(pk)[3].Disabled);
  EXPECT_FALSE(nodeOptions(pk)[1].Disabled);
  // The reset has to come before nodeOptions is called again: with "embedded" still held by the
  // form, the entry would stay enabled. The earlier list was built before these changes, so its
  // note can still be checked.
  pk.Form = app::NewForm();
  EXPECT_EQ(via[3].Note, "Coming soon: this build has no relay client");
  auto nodes = nodeOptions(pk);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_FALSE(nodes[0].Disabled);
  EXPECT_TRUE(nodes[1].Disabled);
  EXPECT_EQ(nodes[1].Note, "Coming soon: this build has no node of its own");
  struct Case {
    const char* choice;
    const char* starts;
  } cases[] = {
      {"zidizud", "This build of Bexlune has no zidizud relay client: "},
      {"embedded", "This build of Bexlune has no built-in Tailscale node: "},
      {"ssh", ""},
      {"system", ""},
  };
  for (const Case& c : cases) {
    std::string why = pk.Unavailable(c.choice);
    EXPECT_TRUE(why.starts_with(c.starts)) << why;
    // The prefix test alone proves nothing for the last two cases, since any text starts with an
    // empty one. This line requires their reason to be empty.
    EXPECT_EQ(why.empty(), std::string_view(c.starts).empty()) << c.choice;
  }
  // With a client and a node, as the tests' stand-ins give, both can be chosen.
  pk.TransportOptions.Zidizud.NewClient = [](const transport::ZidizudClientConfig&)
      -> Result<std::unique_ptr<transport::ZidizudRelayClient>> { return Fail(Error("unused")); };
  pk.NodeMaker = [](const transport::TailscaleNodeConfig&) -> Result<std::unique_ptr<transport::TailscaleNodeServer>> {
    return Fail(Error("unused"));
  };
  // The form was reset above and holds neither choice, so the options are enabled by the new
  // factories and not by the rule that keeps a form's own choice.
  for (const auto& o : viaOptions(pk)) EXPECT_FALSE(o.Disabled) << o.Value;
  EXPECT_FALSE(nodeOptions(pk)[1].Disabled);
  EXPECT_EQ(pk.Unavailable("zidizud"), "");
}

// Covers the three kinds of question: a save has a suggested name and the filter, an import has
// the filter alone, and another file has neither.
TEST(PickerFiles, Questions) {
  FileAsk ex = fileAsk(true, "Export connections");
  EXPECT_TRUE(ex.Save);
  EXPECT_EQ(ex.Suggested, "bexlune-connections.json");
  EXPECT_EQ(ex.FilterName, "Bexlune connections");
  FileAsk im = fileAsk(false, "Import connections");
  EXPECT_EQ(im.FilterName, "Bexlune connections");
  EXPECT_EQ(im.Suggested, "");
  FileAsk ca = fileAsk(false, "CA file");
  EXPECT_EQ(ca.FilterName, "") << "the editor's files take any type";
}

TEST(PickerHostKey, QuestionText) {
  transport::HostKeyError e;
  // The hop's name goes into the text unchanged, so a name without a user part works here,
  // although hostKeyHop looks for an "@" or parentheses.
  e.Hop = "bastion:22";
  e.KeyType = "ssh-ed25519";
  e.Fingerprint = "SHA256:abc";
  // The whole text is compared, so a change to its wording or to the order of hop, key type and
  // fingerprint has to be made here too.
  EXPECT_EQ(HostKeyText(e),
            "bastion:22 is not in your known_hosts. Its ssh-ed25519 key's fingerprint is SHA256:abc. Check it with the "
            "server's administrator (ssh-keygen -lf on the server's host key). Trusted, Bexlune remembers it; if it "
            "ever changes, Bexlune refuses to connect.");
}

}  // namespace
}  // namespace bexlune::ui::picker
