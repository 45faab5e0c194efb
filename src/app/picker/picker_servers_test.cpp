// The picker against real things: PostgreSQL directly, through sshd with a
// host key to trust, through stand-ins of the zidizud relay client and of
// the Tailscale node library, and with the desktop's Secret Service
// (gnome-keyring under a private D-Bus session).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/hub/connection.h"
#include "app/keyring_test_util.h"
#include "app/picker/picker.h"
#include "app/picker/picker_test_util.h"
#include "app/tunnel_standins_test.h"
#include "core/transport/direct.h"
#include "core/transport/zidizud.h"
#include "testing/servers.h"

namespace bexlune::app {
namespace {

using testutil::kKeyring;
using testutil::PickerFixture;
using testutil::StandInNode;
using testutil::StandInRelay;

// Comes to 66 characters: "tc" and 64 times the letter c. The relay test expects its client
// configuration to carry this text unchanged.
const std::string kAddr = "tc" + std::string(64, 'c');

// Returns the file's lines without the empty ones, so a count of 1 means one entry even when a
// blank line follows it. A file that does not exist fails the first getline and gives an empty
// vector, not an error.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The test server's PostgreSQL without TLS, as typed into the form (the
// password too).
#define REQUIRE_PG_FORM(form)                                          \
  BEXLUNE_REQUIRE_SERVER(Postgres);                                     \
  const auto pgServer_ = ::bexlune::testing::Servers().Postgres;        \
  const std::string pgHost = pgServer_.Host;                            \
  const std::string pgPort = std::to_string(pgServer_.PlainPort);       \
  const std::string pgUser = pgServer_.User;                            \
  const std::string pgPassword = pgServer_.Password;                    \
  const std::string pgDatabase = pgServer_.Database;                    \
  Form form = NewForm();                                               \
  form.Name = "pg";                                                    \
  form.Host = pgHost;                                                  \
  form.Port = pgPort;                                                  \
  form.User = pgUser;                                                  \
  form.Password = pgPassword;                                          \
  form.Database = pgDatabase;                                          \
  form.TLSMode = "disable"

// Runs the form's test and waits for its end.
void runTest(PickerFixture& fx) {
  // The wait below works only because RunTest has set Running by the time it returns; otherwise it
  // could end on the state of an earlier test. A failed ASSERT here leaves only this helper, and
  // the calling test goes on.
  fx.p().RunTest(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return !fx.p().Test().Running; }));
}

// Connects the form and opens the connection in the workspace.
std::shared_ptr<OpenConn> connect(PickerFixture& fx) {
  // Stays null when the connect fails, and callers assert on it. ASSERT macros need a void
  // function, so this helper can only use EXPECT.
  std::shared_ptr<OpenConn> opened;
  fx.p().Connect(Context::Background(), [&](std::shared_ptr<Connection> c) { opened = fx.app->Open(std::move(c)); });
  // Ends on either outcome: a failed connect never calls the callback, so waiting for opened alone
  // would run to the time limit and hide the reason in Notice.
  EXPECT_TRUE(fx.Until([&] { return opened != nullptr || fx.p().Error; })) << fx.p().Notice;
  EXPECT_FALSE(fx.p().Error) << fx.p().Notice;
  return opened;
}

TEST(PickerServers, ConnectsToPostgresAndHandsTheConnectionOver) {
  REQUIRE_PG_FORM(f);
  PickerFixture fx;
  fx.p().Form = f;
  auto oc = connect(fx);
  ASSERT_TRUE(oc);
  EXPECT_EQ(oc->State, ConnOpen);
  ASSERT_TRUE(oc->Conn);
  EXPECT_FALSE(oc->Conn->ServerVersion().empty());
  EXPECT_TRUE(oc->Profile.Password.Empty()) << "the workspace keeps no password";
  EXPECT_EQ(fx.app->ActiveConn(), oc);
  // Nothing here called Save, so finding the typed password under the profile's id shows that
  // Connect stores the form before it connects.
  EXPECT_EQ(fx.backend->Value("profile/" + oc->Profile.ID + "/password"), pgPassword);

  // A wrong stored password fails the connect with the server's reason.
  ASSERT_TRUE(Secrets(fx.backend).Set("profile/" + oc->Profile.ID + "/password", "wrong"));
  // Typed secrets win over stored ones, so the stored "wrong" is reached only if the form no
  // longer holds the password typed at the start.
  fx.p().Connect(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_TRUE(fx.p().Error);
  EXPECT_TRUE(fx.p().Notice.starts_with("Could not connect to pg: ")) << fx.p().Notice;
  // A rejected password is no host key question, so nothing may be offered for trust.
  EXPECT_FALSE(fx.p().HostKey());
}

// Takes one address through three states of the known_hosts file: no file (the key is offered for
// trust), the right key (tests and connects pass), and another server's key (both are refused,
// with no offer).
TEST(PickerServers, TrustsAnUnknownHostKeyAndRefusesAChangedOne) {
  REQUIRE_PG_FORM(f);
  BEXLUNE_REQUIRE_SERVER(SSH);
  const auto sshServers = ::bexlune::testing::Servers().SSH;
  const std::string sshHost = sshServers.Host;
  const std::string ssh1 = std::to_string(sshServers.Port1);
  const std::string ssh2 = std::to_string(sshServers.Port2);
  const std::string sshUser = sshServers.User;
  const std::string sshKey = sshServers.Key;
  const std::string known = sshServers.KnownHosts;
  PickerFixture fx;
  // Must be a reference: the lines below change the picker's own options, which each later test
  // and connect starts from.
  auto& o = fx.p().TransportOptions.SSH;
  o.ConfigFiles = std::vector<std::string>{};
  o.KnownHosts = std::vector<std::string>{};  // only the program's own file
  // Nothing in this test creates a socket at this path, so the login has to come from the key file
  // and not from an agent of the machine running the test.
  o.AgentSocket = fx.dir.Path() + "/no-agent";
  o.Home = fx.dir.Path();
  f.Transport = "ssh";
  f.SSHHost = sshHost;
  f.SSHPort = ssh1;
  f.SSHUser = sshUser;
  f.SSHAuth = "key";
  f.SSHKeyFile = sshKey;
  fx.p().Form = f;
  fx.Save();
  const std::string file = fx.dir.Path() + "/known_hosts";
  EXPECT_EQ(Picker::KnownHostsFile(fx.app->Store()), file);

  // The route preview reads no network.
  fx.p().ResolveSSH(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().SSHRoute().second; }));
  // The form names one SSH server and no config file is read that could add a jump host, so the
  // route is that server alone, at the form's port.
  ASSERT_EQ(fx.p().SSHRoute().first.Hops.size(), 1u);
  EXPECT_EQ(fx.p().SSHRoute().first.Hops[0].Port, std::stoi(ssh1));

  runTest(fx);
  ASSERT_TRUE(fx.p().Test().Err);
  const auto* hk = fx.p().HostKey();
  ASSERT_NE(hk, nullptr) << fx.p().Test().Err->Message();
  EXPECT_FALSE(hk->Changed);
  // Copied now because hk points at the picker's pending host key, which TrustHostKey drops at
  // once; the notice is compared with these values after that.
  std::string fingerprint = hk->Fingerprint;
  const std::string keyHost = hk->Host;
  // Being asked must leave no trace: the file may appear only after the user has agreed.
  EXPECT_FALSE(std::filesystem::exists(file));

  // Trusting it writes one line beside the store and runs the test again.
  fx.p().TrustHostKey(Context::Background());
  EXPECT_FALSE(fx.p().HostKey());
  // The key is written in the background before the test restarts. Seeing Running become true
  // first matters, since waiting only for it to be false could succeed before the second run has
  // begun.
  ASSERT_TRUE(fx.Until([&] { return fx.p().Test().Running; }));
  // The notice says so while the test runs again, and after it passed.
  EXPECT_EQ(fx.p().Notice, "Trusted " + keyHost + "'s host key (" + fingerprint + ").");
  ASSERT_TRUE(fx.Until([&] { return !fx.p().Test().Running; }));
  EXPECT_EQ(fx.p().Notice.rfind("Trusted ", 0), 0u) << fx.p().Notice;
  EXPECT_FALSE(fx.p().Test().Err) << fx.p().Test().Err->Message();
  EXPECT_GE(fx.p().Test().Hops.size(), 3u);
  ASSERT_EQ(lines(file).size(), 1u);
  // known_hosts writes a host on a port other than 22 as [host]:port. The space at the end makes
  // the whole port count: "]:222 " does not match an entry for port 2222.
  EXPECT_TRUE(lines(file)[0].starts_with("[" + sshHost + "]:" + ssh1 + " ")) << lines(file)[0];
  EXPECT_FALSE(fingerprint.empty());

  // Connecting goes through the same chain.
  auto oc = connect(fx);
  ASSERT_TRUE(oc);
  EXPECT_EQ(oc->State, ConnOpen);
  // A key that is already known must not be added again.
  EXPECT_EQ(lines(file).size(), 1u);

  // The file now names another server's key for this address: a changed
  // key, never offered for trust.
  std::string other;
  // Keeps everything from the first space on, the space included: "[h]:2202 ssh-ed25519 AAAA"
  // gives " ssh-ed25519 AAAA". Put behind the first server's address, that makes a valid entry
  // with the wrong key.
  for (const auto& l : lines(known))
    if (l.starts_with("[" + sshHost + "]:" + ssh2 + " ")) other = l.substr(l.find(' '));
  ASSERT_FALSE(other.empty());
  {
    // Truncating removes the trusted entry, which would otherwise still match. The enclosing block
    // closes the stream, so the line is on disk before the next test reads it.
    std::ofstream out(file, std::ios::trunc);
    out << "[" << sshHost << "]:" << ssh1 << other << "\n";
  }
  runTest(fx);
  ASSERT_TRUE(fx.p().Test().Err);
  // Taken from the test's error itself, because HostKey() reports only keys that may be trusted
  // and stays null for a changed one.
  const auto* changed = As<transport::HostKeyError>(*fx.p().Test().Err);
  ASSERT_NE(changed, nullptr) << fx.p().Test().Err->Message();
  EXPECT_TRUE(changed->Changed);
  EXPECT_FALSE(fx.p().HostKey());
  EXPECT_EQ(lines(file).size(), 1u);
  fx.p().Connect(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_TRUE(fx.p().Error);
  EXPECT_FALSE(fx.p().HostKey());
}

// Here the question comes from Connect on a form that was never saved by hand, so trusting the key
// has to resume the connect and not a test. The fresh fixture has no known_hosts entry yet.
TEST(PickerServers, AConnectAskedAboutAHostKeyConnectsOnceTrusted) {
  REQUIRE_PG_FORM(f);
  BEXLUNE_REQUIRE_SERVER(SSH);
  const auto sshServers = ::bexlune::testing::Servers().SSH;
  const std::string sshHost = sshServers.Host;
  const std::string ssh2 = std::to_string(sshServers.Port2);
  const std::string sshUser = sshServers.User;
  const std::string sshKey = sshServers.Key;
  PickerFixture fx;
  auto& o = fx.p().TransportOptions.SSH;
  o.ConfigFiles = std::vector<std::string>{};
  o.KnownHosts = std::vector<std::string>{};
  o.AgentSocket = fx.dir.Path() + "/no-agent";
  o.Home = fx.dir.Path();
  f.Transport = "ssh";
  f.SSHHost = sshHost;
  f.SSHPort = ssh2;
  f.SSHUser = sshUser;
  f.SSHAuth = "key";
  f.SSHKeyFile = sshKey;
  fx.p().Form = f;
  std::shared_ptr<OpenConn> opened;
  // Passed only this once: the retry after trusting must still hold this callback, or opened would
  // stay null.
  fx.p().Connect(Context::Background(), [&](std::shared_ptr<Connection> c) { opened = fx.app->Open(std::move(c)); });
  ASSERT_TRUE(fx.Until([&] { return fx.p().HostKey() != nullptr || opened; })) << fx.p().Notice;
  EXPECT_TRUE(fx.p().Error);
  EXPECT_TRUE(fx.p().Notice.starts_with("Could not connect to pg: ")) << fx.p().Notice;
  fx.p().TrustHostKey(Context::Background());
  // Once the key is written, the same connect runs again at once.
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy() == "connecting"; })) << fx.p().Notice;
  // Counts only after "connecting" was seen, since an empty Busy alone cannot tell a finished
  // retry from one not yet begun.
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  ASSERT_TRUE(opened) << fx.p().Notice;
  EXPECT_EQ(opened->State, ConnOpen);
  EXPECT_EQ(lines(fx.dir.Path() + "/known_hosts").size(), 1u);
}

TEST(PickerServers, TestsThroughZidizudWithTheProgramsKey) {
  REQUIRE_PG_FORM(f);
  PickerFixture fx;
  // Guards made, because the picker's network work, and with it the client's creation, runs
  // outside the UI thread.
  std::mutex mu;
  std::vector<transport::ZidizudClientConfig> made;
  fx.p().TransportOptions.Zidizud.NewClient =
      [&](const transport::ZidizudClientConfig& cfg) -> Result<std::unique_ptr<transport::ZidizudRelayClient>> {
    std::lock_guard lk(mu);
    made.push_back(cfg);
    return std::unique_ptr<transport::ZidizudRelayClient>(new StandInRelay());
  };
  f.Host = "localhost";
  f.Transport = "zidizud";
  f.ZidizudAddr = kAddr;
  fx.p().Form = f;
  runTest(fx);
  EXPECT_FALSE(fx.p().Test().Err) << fx.p().Test().Err->Message();
  auto key = Secrets(fx.backend).Get(ZidizudClientKeyName);
  ASSERT_TRUE(key) << "the first zidizud test makes and stores the key";
  std::lock_guard lk(mu);
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made[0].Addr, kAddr);
  // The store holds the key as text, so it is parsed before comparing; equality shows that the
  // relay client got the very key that was stored.
  EXPECT_EQ(made[0].PrivateKey, *transport::ParseZidizudKey(*key));
}

TEST(PickerServers, TestsThroughTheOwnTailscaleNode) {
  REQUIRE_PG_FORM(f);
  PickerFixture fx;
  std::string authKey;
  fx.p().NodeMaker = [&](const transport::TailscaleNodeConfig& cfg)
      -> Result<std::unique_ptr<transport::TailscaleNodeServer>> {
    authKey = cfg.AuthKey;
    return std::unique_ptr<transport::TailscaleNodeServer>(new StandInNode());
  };
  f.Transport = "tailscale";
  f.TailscaleMode = "embedded";
  f.TailscaleAuthKey = "tskey-auth-42";
  fx.p().Form = f;
  // Saving moves the typed auth key to the program-wide entry, not to one under the profile's id,
  // as the node is shared by all profiles.
  fx.Save();
  runTest(fx);
  EXPECT_FALSE(fx.p().Test().Err) << fx.p().Test().Err->Message();
  EXPECT_EQ(authKey, "tskey-auth-42");
  EXPECT_EQ(Secrets(fx.backend).Get(TailscaleAuthKeyName).value_or(""), "tskey-auth-42");

  // The node's state is a copy kept for the UI thread, so it has to be asked for and then awaited.
  fx.p().RefreshTailscaleNode(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().TailscaleNodeState().Started; }));
  EXPECT_EQ(fx.p().TailscaleNodeState().State, "Running");
  EXPECT_EQ(fx.p().TailscaleNodeState().Tailnet, "example.ts.net");
  EXPECT_FALSE(fx.p().TailscaleNodeError());

  fx.p().SignOutTailscale(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().TailscaleNodeState().State == "NeedsLogin"; }));
  EXPECT_EQ(fx.p().Notice, "Bexlune's Tailscale node signed out.");
}

// Save, duplicate, connect and delete with the desktop's Secret Service.
TEST(PickerKeyring, SecretsLiveInTheSecretService) {
  RUN_IN_CHILD(kKeyring, false);
  REQUIRE_PG_FORM(f);
  Secrets keyring = SystemSecrets();
  PickerFixture fx(keyring);
  f.Transport = "ssh";  // only to keep a second secret; the test's servers use none here
  f.SSHHost = "bastion";
  f.SSHPassphrase = "pp";
  fx.p().Form = f;
  fx.Save();
  EXPECT_EQ(fx.p().Notice, "Saved pg.");
  std::string id = fx.p().Form.ID;
  EXPECT_EQ(keyring.Get("profile/" + id + "/password").value_or("<none>"), pgPassword);
  EXPECT_EQ(keyring.Get("profile/" + id + "/ssh-passphrase").value_or("<none>"), "pp");

  fx.p().Duplicate();
  // Switched before saving, so the copy no longer uses SSH; its passphrase must be carried over
  // all the same.
  fx.p().Form.Transport = "direct";
  fx.Save();
  std::string copy = fx.p().Form.ID;
  ASSERT_NE(copy, id);
  EXPECT_EQ(keyring.Get("profile/" + copy + "/password").value_or("<none>"), pgPassword);
  EXPECT_EQ(keyring.Get("profile/" + copy + "/ssh-passphrase").value_or("<none>"), "pp");

  // The copy connects with the password read back from the keyring.
  auto oc = connect(fx);
  ASSERT_TRUE(oc);
  EXPECT_EQ(oc->State, ConnOpen);

  fx.p().Delete(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_EQ(fx.p().Notice, "Deleted pg copy and its saved password.");
  EXPECT_TRUE(Is(keyring.Get("profile/" + copy + "/password").error(), ErrNoSecret));
  // Each profile has entries of its own, so deleting the copy must leave the original's password
  // in place.
  EXPECT_EQ(keyring.Get("profile/" + id + "/password").value_or("<none>"), pgPassword);
  EXPECT_TRUE(fx.app->Conns().empty()) << "its connection was closed with it";
}

}  // namespace
}  // namespace bexlune::app
