/*
 * Pins down how connection profiles validate, print, serialize and derive addresses and secret
 * keys. Two builders feed the tests: pg() returns a small valid PostgreSQL profile, and full()
 * extends it with an SSH transport, flags and five secrets. The validation tests change one good
 * profile and compare the resulting error text in full, so rewording a message means changing it
 * here too. The JSON and printing tests start from full() and check both what comes out and that
 * the secrets do not.
 */
#include "core/conn/profile.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

namespace bexlune::conn {
namespace {

// The baseline must itself pass Validate(). The table changes it one case at a time, so a fault
// here would show up as the wrong message in many cases. It is returned by value, which lets a
// test edit its copy freely.
Profile pg() {
  Profile p;
  p.Name = "prod";
  p.Engine = EnginePostgres;
  p.Host = "db";
  p.Port = 5432;
  p.User = "app";
  p.TLS.Mode = TLSRequire;
  p.Transport.Kind = TransportDirect;
  return p;
}

// One row of the validation table. The edit runs on a fresh pg(), so it states only what differs
// from a valid profile, and rows cannot affect each other.
struct Case {
  const char* name;
  std::function<void(Profile&)> edit;
  const char* want;  // "" = valid
};

// Some rows also fix the order or scope of the checks. "cert only" clears the transport as well
// and still expects the certificate message, so TLS is checked before the transport. "sqlite bare"
// starts from an empty profile and passes, so SQLite needs no host, user, TLS mode, transport or
// even a name. The port rows mark the edges: 0 and 65536 fail, 65535 passes.
TEST(Validate, Table) {
  const Case cases[] = {
      {"valid", [](Profile&) {}, ""},
      {"no engine", [](Profile& p) { p.Engine = ""; }, "engine is required"},
      {"unknown engine", [](Profile& p) { p.Engine = "oracle"; }, "unknown engine \"oracle\""},
      {"sqlite bare", [](Profile& p) { p = Profile{}; p.Engine = EngineSQLite; p.Database = "/tmp/x.db"; }, ""},
      {"sqlite empty", [](Profile& p) { p.Engine = EngineSQLite; p.Database = "  "; }, "sqlite needs a database file"},
      {"sqlite memory", [](Profile& p) { p.Engine = EngineSQLite; p.Database = " :memory: "; },
       "an in-memory database cannot be opened: each connection would get its own empty one; name a file"},
      {"sqlite file memory", [](Profile& p) { p.Engine = EngineSQLite; p.Database = "file::memory:?cache=shared"; },
       "an in-memory database cannot be opened: each connection would get its own empty one; name a file"},
      // The driver refuses a URI when it opens the file; a profile naming one
      // is still valid, so an import of many profiles does not stop at it.
      {"sqlite uri", [](Profile& p) { p.Engine = EngineSQLite; p.Database = "file:data.db"; }, ""},
      {"no host", [](Profile& p) { p.Host = ""; }, "host is required"},
      {"port 0", [](Profile& p) { p.Port = 0; }, "port 0 is out of range"},
      {"port max", [](Profile& p) { p.Port = 65535; }, ""},
      {"port over", [](Profile& p) { p.Port = 65536; }, "port 65536 is out of range"},
      {"no user", [](Profile& p) { p.User = ""; }, "user is required"},
      {"no tls", [](Profile& p) { p.TLS.Mode = ""; }, "TLS mode is required"},
      {"bad tls", [](Profile& p) { p.TLS.Mode = "on"; }, "unknown TLS mode \"on\""},
      {"cert only", [](Profile& p) { p.TLS.CertFile = "c.pem"; p.Transport.Kind = ""; },
       "a client certificate needs both the certificate and the key file"},
      {"cert and key", [](Profile& p) { p.TLS.CertFile = "c.pem"; p.TLS.KeyFile = "k.pem"; }, ""},
      {"no transport", [](Profile& p) { p.Transport.Kind = ""; }, "transport is required"},
      {"bad transport", [](Profile& p) { p.Transport.Kind = "vpn"; }, "unknown transport \"vpn\""},
      {"socket direct", [](Profile& p) { p.Host = "/run/pg"; }, ""},
      {"socket ssh", [](Profile& p) { p.Host = "/run/pg"; p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "bastion"; }, ""},
      {"socket zidizud", [](Profile& p) { p.Host = "/run/pg"; p.Transport.Kind = TransportZidizud; },
       "a Unix socket can't be reached through zidizud: use the database's TCP port"},
      {"tailscale mode", [](Profile& p) { p.Transport.Kind = TransportTailscale; p.Transport.Tailscale.Mode = "vpn"; },
       "unknown Tailscale mode \"vpn\""},
      {"tailscale empty", [](Profile& p) { p.Transport.Kind = TransportTailscale; }, ""},
      {"ssh no host", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = " "; }, "SSH host is required"},
      {"ssh user in host", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "me@bastion"; },
       "SSH host \"me@bastion\" is not a host name or alias (put the user in SSH user)"},
      {"ssh host pattern", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "a,*"; },
       "SSH host \"a,*\" is not a host name or address: patterns, lists and control characters are not allowed"},
      {"ssh host star", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "*"; },
       "SSH host \"*\" is not a host name or address: patterns, lists and control characters are not allowed"},
      {"ssh host negation", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "!x"; },
       "SSH host \"!x\" is not a host name or address: patterns, lists and control characters are not allowed"},
      {"ssh host line feed", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "db\nevil"; },
       "SSH host \"db\\nevil\" is not a host name or address: patterns, lists and control characters are not allowed"},
      {"ssh host bar", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "a|b"; },
       "SSH host \"a|b\" is not a host name or address: patterns, lists and control characters are not allowed"},
      {"ssh jump pattern", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "b"; p.Transport.SSH.Jumps = "a, *.corp"; },
       "jump host \"*.corp\" is not [user@]host[:port]"},
      {"ssh jump line feed", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "b"; p.Transport.SSH.Jumps = "j\x01x:22"; },
       "jump host \"j\\x01x:22\" is not [user@]host[:port]"},
      {"ssh port 0", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "b"; }, ""},
      {"ssh port", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "b"; p.Transport.SSH.Port = -1; },
       "SSH port -1 is out of range"},
      {"ssh key", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "b"; p.Transport.SSH.Auth = SSHAuthKey; },
       "SSH key file is required for key authentication"},
      {"ssh auth", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "b"; p.Transport.SSH.Auth = "cert"; },
       "unknown SSH authentication \"cert\""},
      {"ssh jump", [](Profile& p) { p.Transport.Kind = TransportSSH; p.Transport.SSH.Host = "b"; p.Transport.SSH.Jumps = "a, j:x"; },
       "jump host \"j:x\" has a bad port"},
      {"cf no host", [](Profile& p) { p.Transport.Kind = TransportCloudflare; }, "the Cloudflare Access hostname is required"},
      {"cf url", [](Profile& p) { p.Transport.Kind = TransportCloudflare; p.Transport.Cloudflare.Hostname = " https://db.x "; },
       "Cloudflare Access hostname \"https://db.x\" is not a host name (for example db.example.com)"},
      {"cf service", [](Profile& p) { p.Transport.Kind = TransportCloudflare; p.Transport.Cloudflare.Hostname = "db.x";
                                      // A client ID of two spaces has to count as missing, so
                                      // testing for an empty string alone would not satisfy this
                                      // row.
                                      p.Transport.Cloudflare.Auth = CloudflareService; p.Transport.Cloudflare.ClientID = "  "; },
       "a Cloudflare service token needs its client ID"},
      {"cf auth", [](Profile& p) { p.Transport.Kind = TransportCloudflare; p.Transport.Cloudflare.Hostname = "db.x";
                                   // The hostname is filled in so that the sign-in method is the
                                   // only thing wrong with the profile.
                                   p.Transport.Cloudflare.Auth = "sso"; },
       "unknown Cloudflare sign-in \"sso\""},
      {"derp ftp", [](Profile& p) { p.Transport.Kind = TransportZidizud; p.Transport.Zidizud.DERPMapURL = "ftp://x"; },
       "DERP map URL \"ftp://x\" is not an http(s) URL"},
      {"derp upper", [](Profile& p) { p.Transport.Kind = TransportZidizud; p.Transport.Zidizud.DERPMapURL = "HTTP://x"; },
       "DERP map URL \"HTTP://x\" is not an http(s) URL"},
      {"derp https", [](Profile& p) { p.Transport.Kind = TransportZidizud; p.Transport.Zidizud.DERPMapURL = "https://x/map"; }, ""},
  };
  // The case name is streamed into the assertions because they all share the same source lines,
  // and the name is what tells a failing row apart.
  for (const auto& c : cases) {
    Profile p = pg();
    c.edit(p);
    auto r = p.Validate();
    // An empty string has its terminator as first character, so this test picks the rows that
    // expect success.
    if (*c.want == 0) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().Message());
    } else {
      // This has to be an ASSERT: the next line reads the error, which exists only if validation
      // failed. The price is that one unexpected success ends the test and leaves the later rows
      // unrun.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.want) << c.name;
    }
  }
}

// Callers can recognise the in-memory refusal by comparing with ErrInMemory instead of matching
// its text. The second half shows that ValidateSaved() adds a name check to the ordinary ones.
TEST(Validate, InMemoryIsTheSentinelAndSavedNeedsAName) {
  Profile p;
  p.Engine = EngineSQLite;
  p.Database = ":memory:";
  ASSERT_FALSE(p.Validate());
  EXPECT_TRUE(Is(p.Validate().error(), ErrInMemory));
  Profile q = pg();
  // A space and a tab count as no name, so the name is trimmed before it is tested.
  q.Name = " \t";
  ASSERT_FALSE(q.ValidateSaved());
  EXPECT_EQ(q.ValidateSaved().error().Message(), "name is required");
  q.Name = "x";
  // With the name now good, the missing host is reported, which shows that ValidateSaved() also
  // applies the checks of Validate().
  q.Host = "";
  EXPECT_EQ(q.ValidateSaved().error().Message(), "host is required");
}

TEST(Profile, AddrAndDefaultPort) {
  Profile p = pg();
  EXPECT_EQ(p.Addr(), "db:5432");
  // An IPv6 address holds colons itself, so Addr() puts it in brackets to keep the port separable.
  p.Host = "::1";
  EXPECT_EQ(p.Addr(), "[::1]:5432");
  p.Host = "db";
  // Addr() prints port 0 as it stands and does not replace it with the engine's default; that
  // lookup is left to DefaultPort().
  p.Port = 0;
  EXPECT_EQ(p.Addr(), "db:0");
  // A socket path is returned alone, without the port, although the port is still set to 0 here.
  p.Host = "/var/run/postgresql";
  EXPECT_EQ(p.Addr(), "/var/run/postgresql");
  // Only a leading slash makes a host a socket path; a slash at the end does not.
  EXPECT_TRUE(IsSocket("/x"));
  EXPECT_FALSE(IsSocket("x/"));
  EXPECT_EQ(DefaultPort(EngineMySQL), 3306);
  EXPECT_EQ(DefaultPort(EngineMariaDB), 3306);
  EXPECT_EQ(DefaultPort(EngineSQLite), 0);
  EXPECT_EQ(DefaultPort(EnginePostgres), 5432);
  // An empty engine gets the PostgreSQL port, so a result of 5432 does not prove that an engine
  // was chosen.
  EXPECT_EQ(DefaultPort(""), 5432);
}

// The keys are built from the ID alone, as the profile here has nothing else set. They are written
// out literally so that a change in spelling or in list order fails, and the single accessors are
// then held to the same list.
TEST(Profile, SecretKeys) {
  Profile p;
  p.ID = "0123456789abcdef";
  const std::vector<std::string> want = {
      "profile/0123456789abcdef/password", "profile/0123456789abcdef/ssh-password",
      "profile/0123456789abcdef/ssh-passphrase", "profile/0123456789abcdef/zidizud-addr",
      "profile/0123456789abcdef/cf-service-secret"};
  EXPECT_EQ(p.SecretKeys(), want);
  EXPECT_EQ(p.PasswordKey(), want[0]);
  EXPECT_EQ(p.SSHPasswordKey(), want[1]);
  EXPECT_EQ(p.SSHPassphraseKey(), want[2]);
  EXPECT_EQ(p.ZidizudAddrKey(), want[3]);
  EXPECT_EQ(p.CFServiceSecretKey(), want[4]);
}

TEST(Jumps, SplitAndParse) {
  // Entries are trimmed, and blank ones and "none" in either case are dropped, which leaves two of
  // the five pieces.
  EXPECT_EQ(SplitJumps("a, none,, b:2200 ,NONE"), (std::vector<std::string>{"a", "b:2200"}));
  EXPECT_TRUE(SplitJumps("").empty());
  // In the parsed jump, port 0 means that none was given, which is why "host:0" has to be refused.
  // The user ends at the last "@", so "a@b@host:22" gives user "a@b". Several colons are accepted
  // without brackets for "::1" but not for "h1:22:33".
  struct {
    const char* in;
    Jump want;
    const char* err;
  } cases[] = {
      {"ssh://u@[::1]:2222", {"u", "::1", 2222}, ""},
      {"::1", {"", "::1", 0}, ""},
      {"a@b@host:22", {"a@b", "host", 22}, ""},
      {"host", {"", "host", 0}, ""},
      {"host:", {}, "jump host \"host:\" has a bad port"},
      {"host:ab", {}, "jump host \"host:ab\" has a bad port"},
      {"host:0", {}, "jump host \"host:0\" has a bad port"},
      {"h1:22:33", {}, "jump host \"h1:22:33\" is not [user@]host[:port]"},
      {"ssh://u@", {}, "jump host \"ssh://u@\" is not [user@]host[:port]"},
      {"a/b", {}, "jump host \"a/b\" is not [user@]host[:port]"},
  };
  for (const auto& c : cases) {
    auto r = ParseJump(c.in);
    if (*c.err == 0) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a successful result.
      ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

// The ID is part of the secret keys, so two profiles with the same ID would share them. That is
// why two calls in a row must differ.
TEST(Profile, NewIDIsSixteenHexDigits) {
  std::string a = NewID(), b = NewID();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// Cloudflare settings are filled in although the transport is SSH, so the JSON tests can show that
// settings of an unselected transport are kept. The five secrets have different values, so a
// leaked one can be named.
Profile full() {
  Profile p = pg();
  p.ID = "00000000000000aa";
  p.Folder = "work";
  p.Env = EnvProduction;
  p.Database = "app";
  p.TLS.CAFile = "ca.pem";
  p.Transport.Kind = TransportSSH;
  p.Transport.SSH.Host = "bastion";
  p.Transport.SSH.Port = 22;
  p.Transport.Cloudflare.Hostname = "db.example.com";
  p.ReadOnly = true;
  p.PlaceholdersOnly = true;
  p.Password = Secret("pw-1");
  p.SSHPassword = Secret("pw-2");
  p.SSHPassphrase = Secret("pw-3");
  p.ZidizudAddr = Secret("pw-4");
  p.CFServiceSecret = Secret("pw-5");
  return p;
}

// The text is compared exactly, so key order matters. Empty strings, zero ports, false flags and
// empty transport blocks are left out.
TEST(ProfileJSON, KeyOrderOmissionsAndNoSecrets) {
  EXPECT_EQ(MarshalProfile(full()),
            R"({"id":"00000000000000aa","name":"prod","folder":"work","env":"production","engine":"postgres",)"
            R"("host":"db","port":5432,"user":"app","database":"app","tls":{"mode":"require","caFile":"ca.pem"},)"
            R"("transport":{"kind":"ssh","ssh":{"host":"bastion","port":22},"cloudflare":{"hostname":"db.example.com"}},)"
            R"("readOnly":true,"placeholdersOnly":true})");
  // What remains for an empty profile are the keys written even when blank: id, name, env, engine,
  // the TLS mode and the transport kind.
  Profile empty;
  EXPECT_EQ(MarshalProfile(empty), R"({"id":"","name":"","env":"","engine":"","tls":{"mode":""},"transport":{"kind":""}})");
}

TEST(ProfileJSON, RoundTripWithoutSecrets) {
  Profile p = full();
  auto back = ProfileFromJSON(nlohmann::ordered_json::parse(MarshalProfile(p)));
  ASSERT_TRUE(back) << back.error().Message();
  Profile want = p;
  // The secrets are blanked in the expected value because the JSON never held them; everything
  // else has to survive the trip.
  want.Password = want.SSHPassword = want.SSHPassphrase = want.ZidizudAddr = want.CFServiceSecret = Secret();
  EXPECT_EQ(*back, want);
}

TEST(ProfileJSON, WrongTypesAreRefusedAndBadUTF8Replaced) {
  // A number in quotes is not converted. The error names the path to the field and both types, and
  // the next case shows the same for a nested object.
  auto r = ProfileFromJSON(nlohmann::ordered_json::parse(R"({"port":"5432"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "json: cannot unmarshal string into field Profile.port of type int64");
  r = ProfileFromJSON(nlohmann::ordered_json::parse(R"({"transport":{"ssh":[]}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "json: cannot unmarshal array into field Profile.transport.ssh of type object");
  Profile p;
  // The byte 0xFF never occurs in valid UTF-8. It has to come out as U+FFFD, the bytes EF BF BD,
  // instead of making the whole profile fail to serialize.
  p.Name = "bad \xff name";
  EXPECT_NE(MarshalProfile(p).find("bad \xef\xbf\xbd name"), std::string::npos);
}

TEST(Secret, NeverPrintedNorSerialized) {
  Profile p = full();
  std::ostringstream os;
  os << p;
  // Stream output, fmt output and String() are joined, so one search per secret covers these ways
  // of printing.
  std::string out = os.str() + fmt::format("{} {}", p, p.Password) + p.Password.String();
  for (const char* s : {"pw-1", "pw-2", "pw-3", "pw-4", "pw-5"}) EXPECT_EQ(out.find(s), std::string::npos) << s;
  EXPECT_NE(out.find("[redacted]"), std::string::npos);
  auto j = p.Password.MarshalJSON();
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().Message(), "conn: secrets are never serialized");
  EXPECT_TRUE(Is(j.error(), ErrSecretSerialized));
  // Reveal() is the way to the real value; the redaction affects output and leaves the stored
  // secret intact.
  EXPECT_EQ(p.Password.Reveal(), "pw-1");
}

}  // namespace
}  // namespace bexlune::conn
