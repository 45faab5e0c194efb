/*
 * Checks the connection form's conversions to and from a profile and the small helpers around
 * them. Most tests start from a default form, overwrite a few fields and compare the resulting
 * profile, text or error exactly. The round-trip test instead starts from a full profile, so a
 * field lost in either direction shows up as a difference. Several tables put padded or leftover
 * input in on purpose, to pin what gets trimmed and what gets dropped.
 */
#include "app/picker/connform.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace bexlune::app {
namespace {

const std::string kAddr = "tc" + std::string(64, 'a');

// Builds a server profile whose values differ from the form's defaults, so a conversion that fell
// back to a default would be caught: the port is 6432 or 3307, not 5432 or 3306.
conn::Profile server(const std::string& engine, const std::string& kind) {
  conn::Profile p;
  p.ID = "00112233445566aa";
  p.Name = "Shop " + engine + " " + kind;
  p.Folder = "Work";
  p.Env = conn::EnvStaging;
  p.Engine = engine;
  p.Host = "db.example.com";
  p.Port = engine == "postgres" ? 6432 : 3307;
  p.User = "app";
  p.Database = "shop";
  p.TLS = {conn::TLSVerifyFull, "/ca.pem", "/c.pem", "/k.pem"};
  p.Transport.Kind = kind;
  p.ReadOnly = true;
  p.PlaceholdersOnly = true;
  // Settings are filled for the chosen transport alone. A form writes back just the settings of
  // its selected transport, so leftovers of another kind would break the exact comparison.
  if (kind == "ssh") p.Transport.SSH = {"bastion", 2222, "ops", conn::SSHAuthKey, "/id_ed25519", "j1, ops@j2:23"};
  if (kind == "tailscale") p.Transport.Tailscale.Mode = conn::TailscaleEmbeddedMode;
  if (kind == "zidizud") p.Transport.Zidizud.DERPMapURL = "https://derp.example.com/map.json";
  if (kind == "cloudflare") p.Transport.Cloudflare = {"db.example.com", conn::CloudflareService, "id.access"};
  return p;
}

TEST(ConnForm, RoundTripsEveryEngineAndTransport) {
  for (std::string engine : {"postgres", "mysql", "mariadb"}) {
    for (std::string kind : {"direct", "ssh", "tailscale", "zidizud", "cloudflare"}) {
      conn::Profile p = server(engine, kind);
      Form f = FormOf(p);
      EXPECT_EQ(f.Password, "");
      auto back = f.Profile();
      // The assertion has to come before the dereference below, since a failed result holds no
      // profile.
      ASSERT_TRUE(back) << engine << " " << kind << ": " << back.error().Message();
      EXPECT_EQ(*back, p) << engine << " " << kind;
      EXPECT_EQ(FormOf(*back), f) << engine << " " << kind;
    }
  }
  // Defaults that a profile leaves empty read as the form's words.
  conn::Profile plain = server("postgres", "ssh");
  // Empty auth in the profile and "auto" in the form mean the same thing. The key file is emptied
  // too, because a form whose auth is "auto" gives no key file back.
  plain.Transport.SSH.Auth = "";
  plain.Transport.SSH.KeyFile = "";
  Form f = FormOf(plain);
  EXPECT_EQ(f.SSHAuth, "auto");
  EXPECT_EQ(f.TailscaleMode, "system");
  EXPECT_EQ(f.CFAuth, "browser");
  EXPECT_EQ(*f.Profile(), plain);
  // Resetting the whole transport leaves the Tailscale mode empty. The form shows that as "system"
  // and must turn it back into empty for the profiles to match.
  plain.Transport = {};
  plain.Transport.Kind = conn::TransportTailscale;
  EXPECT_EQ(*FormOf(plain).Profile(), plain);

  conn::Profile file;
  file.ID = "00112233445566bb";
  file.Name = "local";
  file.Engine = conn::EngineSQLite;
  file.Database = "/data/app.db";
  file.Transport.Kind = conn::TransportDirect;
  Form ff = FormOf(file);
  // The form's own defaults are "5432" and "prefer", so FormOf has to blank both for a database
  // file.
  EXPECT_EQ(ff.Port, "");
  EXPECT_EQ(ff.TLSMode, "");
  EXPECT_EQ(*ff.Profile(), file);
}

TEST(ConnForm, ProfileNormalises) {
  Form f = NewForm();
  // A name of blanks counts as no name, so the profile gets the default one, built from the
  // trimmed database and host: "shop on db".
  f.Name = "  ";
  f.Host = " db ";
  f.User = "u";
  f.Database = " shop ";
  f.TLSMode = "disable";
  // With TLS disabled the three certificate paths must not reach the profile, even though they are
  // filled in here.
  f.CAFile = "/ca";
  f.CertFile = "/c";
  f.KeyFile = "/k";
  f.Transport = "ssh";
  f.SSHHost = " bastion ";
  f.SSHAuth = "auto";
  // Dropped while auth is "auto". Switching to "key" further down brings the same text back, which
  // shows that the conversion leaves the form itself alone.
  f.SSHKeyFile = "/typed/anyway";
  f.SSHPort = " 22 ";
  // Belongs to a transport that is not selected, so the profile's Cloudflare settings must stay
  // zero.
  f.CFHostname = "left.alone";
  f.Password = "pw";
  auto p = f.Profile();
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Name, "shop on db");
  EXPECT_EQ(p->Host, "db");
  EXPECT_EQ(p->TLS, (conn::TLSSettings{conn::TLSDisable, "", "", ""}));
  EXPECT_EQ(p->Transport.SSH, (conn::SSHSettings{"bastion", 22, "", "", "", ""}));
  EXPECT_TRUE(p->Transport.Cloudflare.IsZero());
  EXPECT_TRUE(p->Password.Empty());
  f.SSHAuth = "key";
  EXPECT_EQ(f.Profile()->Transport.SSH.KeyFile, "/typed/anyway");

  // SQLite keeps no server, TLS or tunnel, and no typed secrets.
  Form s = f;
  // The copy still carries the host, user, SSH settings and password from above, so the empty
  // expectations below prove they are dropped and not merely absent.
  s.Engine = "sqlite";
  s.Database = " /var/db/app.sqlite ";
  s.Port = "5432";
  s.TLSMode = "require";
  auto sp = s.Profile();
  ASSERT_TRUE(sp) << sp.error().Message();
  EXPECT_EQ(sp->Host, "");
  EXPECT_EQ(sp->Port, 0);
  EXPECT_EQ(sp->User, "");
  EXPECT_EQ(sp->TLS, conn::TLSSettings{});
  EXPECT_EQ(sp->Transport, (conn::TransportSettings{conn::TransportDirect, {}, {}, {}, {}}));
  EXPECT_EQ(sp->Name, "app.sqlite");
  EXPECT_TRUE(s.typedSecrets().empty());

  Form t = NewForm();
  t.Host = "h";
  t.User = "u";
  t.Transport = "tailscale";
  EXPECT_TRUE(t.Profile()->Transport.Tailscale.Mode.Empty());
  t.TailscaleMode = "embedded";
  EXPECT_EQ(t.Profile()->Transport.Tailscale.Mode, conn::TailscaleEmbeddedMode);
  t.Transport = "cloudflare";
  t.CFHostname = "  https://wss://db.example.com/path?q=1#x ";
  t.CFClientID = " id ";
  auto cf = t.Profile();
  ASSERT_TRUE(cf) << cf.error().Message();
  // Browser sign-in is stored as empty auth, and the client ID is kept just for service auth, as
  // the next expectation shows.
  EXPECT_EQ(cf->Transport.Cloudflare, (conn::CloudflareSettings{"db.example.com", "", ""}));
  t.CFAuth = "service";
  EXPECT_EQ(t.Profile()->Transport.Cloudflare, (conn::CloudflareSettings{"db.example.com", "service", "id"}));
}

TEST(ConnForm, ProfileErrors) {
  struct Case {
    std::function<void(Form&)> edit;
    std::string err;
  } cases[] = {
      {[](Form& f) { f.Port = "54 32"; }, "port \"54 32\" is not a number"},
      {[](Form& f) { f.Port = "x"; }, "port \"x\" is not a number"},
      {[](Form& f) { f.Port = ""; }, "port 0 is out of range"},
      {[](Form& f) { f.Transport = "ssh"; f.SSHHost = "b"; f.SSHPort = "2 2"; }, "SSH port \"2 2\" is not a number"},
      {[](Form& f) { f.Port = "x"; f.Transport = "ssh"; f.SSHPort = "y"; }, "port \"x\" is not a number"},
      {[](Form& f) { f.Host = ""; f.Database = "shop"; }, "name is required"},
      {[](Form& f) { f.User = ""; }, "user is required"},
      {[](Form& f) { f.Transport = "ssh"; }, "SSH host is required"},
  };
  // The host and user make the default form valid, so the error comes from the edit alone. A blank
  // port reads as 0 and fails the range check, not the number check. With both ports bad the
  // database port is reported first, and a database without a host gives no default name, hence
  // "name is required".
  for (const auto& c : cases) {
    Form f = NewForm();
    f.Host = "h";
    f.User = "u";
    c.edit(f);
    auto p = f.Profile();
    ASSERT_FALSE(p) << c.err;
    EXPECT_EQ(p.error().Message(), c.err);
  }
}

TEST(ConnForm, NamesPortsAndHints) {
  struct Case {
    std::string engine, host, database, name;
  } names[] = {
      {"postgres", " db ", " shop ", "shop on db"},
      {"postgres", "db", "", "db"},
      {"mysql", "", "shop", ""},
      {"sqlite", "ignored", " /a/b/c.db ", "c.db"},
      {"sqlite", "", "", ""},
  };
  // A server needs a host for a default name: "shop" without one gives nothing. SQLite ignores the
  // host and takes the last part of the path, so /a/b/c.db gives c.db.
  for (const auto& c : names) {
    Form f = NewForm();
    f.Engine = c.engine;
    f.Host = c.host;
    f.Database = c.database;
    EXPECT_EQ(f.DefaultName(), c.name) << c.engine << c.host << c.database;
    EXPECT_EQ(f.name(), c.name);
    f.Name = " Mine ";
    EXPECT_EQ(f.name(), "Mine");
  }

  Form f = NewForm();
  // The port follows the engine while it is still the old engine's default: 5432, 3306, 3306,
  // blank, 5432. Once it is 6432 it counts as typed and survives the switch.
  f.SetEngine("mysql");
  EXPECT_EQ(f.Port, "3306");
  f.SetEngine("mariadb");
  EXPECT_EQ(f.Port, "3306");
  f.SetEngine("sqlite");
  EXPECT_EQ(f.Port, "");
  f.SetEngine("postgres");
  EXPECT_EQ(f.Port, "5432");
  f.Port = "6432";
  f.SetEngine("mysql");
  EXPECT_EQ(f.Port, "6432");
  EXPECT_EQ(f.Engine, "mysql");

  EXPECT_EQ(DatabaseHint("sqlite"), "/path/to/database.db");
  EXPECT_EQ(DatabaseHint("mariadb"), "none: pick one in the sidebar");
  EXPECT_EQ(DatabaseHint("postgres"), "same as the user");
  EXPECT_TRUE(IsFile("sqlite"));
  EXPECT_FALSE(IsFile("postgres"));
  EXPECT_TRUE(SupportedEngine("mariadb"));
  EXPECT_FALSE(SupportedEngine("oracle"));
  EXPECT_TRUE(SupportedTransport("cloudflare"));
  EXPECT_FALSE(SupportedTransport("vpn"));
}

TEST(ConnForm, URLs) {
  struct Case {
    std::string engine, user, host, port, database, url;
  } cases[] = {
      {"postgres", "app", "db.example.com", "5432", "shop", "postgres://app@db.example.com:5432/shop"},
      {"mysql", "", "::1", "3306", "", "mysql://[::1]:3306"},
      {"mariadb", "a@b", "[fe80::1]", "3307", "x y", "mariadb://a%40b@[fe80::1]:3307/x%20y"},
      {"postgres", "", "db", "", "", "postgres://db"},
      {"postgres", "u", "", "5432", "shop", ""},
      {"sqlite", "", "", "", " /tmp/my db.sqlite ", "sqlite:///tmp/my db.sqlite"},
      {"sqlite", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    Form f = NewForm();
    f.Engine = c.engine;
    f.User = c.user;
    f.Host = c.host;
    f.Port = c.port;
    f.Database = c.database;
    // Set for each row, while none of the expected URLs contains it.
    f.Password = "secret";
    // A bare IPv6 host gains brackets and a bracketed one gains no second pair. User and database
    // are percent-encoded, but a SQLite path keeps its space as it is.
    EXPECT_EQ(f.URL(), c.url) << c.engine << c.host;
  }
  auto [p, ok] = URLPreview("  postgres://u:pw@h:6000/db ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Host, "h");
  EXPECT_EQ(p.Port, 6000);
  EXPECT_FALSE(URLPreview("just text").second);
  // Port 99999 is above 65535, so the text does not count as a connection URL.
  EXPECT_FALSE(URLPreview("postgres://h:99999").second);
}

TEST(ConnForm, SecretsRouteKeyAndPrintForm) {
  Form f = NewForm();
  f.Password = "pw";
  f.SSHPassphrase = "pp";
  f.ZidizudAddr = "  " + kAddr + " ";
  f.TailscaleAuthKey = "tskey";
  auto typed = f.typedSecrets();
  // Four secrets are typed but three come back, because the Tailscale auth key is left out of this
  // map.
  ASSERT_EQ(typed.size(), 3u);
  EXPECT_EQ(typed.at("password").Reveal(), "pw");
  EXPECT_EQ(typed.at("ssh-passphrase").Reveal(), "pp");
  EXPECT_EQ(typed.at("zidizud-addr").Reveal(), kAddr);

  std::string printed = fmt::format("{}", f);
  EXPECT_EQ(printed.find("pw"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("tskey"), std::string::npos) << printed;
  // A typed secret prints as a marker and an untyped one as nothing, so the output tells whether
  // one was entered without showing it.
  EXPECT_NE(printed.find("Password:[redacted]"), std::string::npos) << printed;
  EXPECT_NE(printed.find("SSHPassword: "), std::string::npos) << printed;

  EXPECT_EQ(sshRouteKey(f), "");
  f.Transport = "ssh";
  // SSH without a host still has no route to identify.
  EXPECT_EQ(sshRouteKey(f), "");
  f.SSHHost = " bastion ";
  f.SSHUser = "ops ";
  f.SSHPort = "22";
  f.SSHJumps = " j1 ";
  // The length is passed because the text contains NULs: 7+1+3+1+2+1+2 = 17. The middle NUL is
  // written \000, as \022 would be read as one octal character.
  EXPECT_EQ(sshRouteKey(f), std::string("bastion\0ops\00022\0j1", 17));
}

TEST(ConnForm, CloudflareHost) {
  std::pair<std::string, std::string> cases[] = {
      {"  https://db.example.com/path?x=1 ", "db.example.com"},
      {"https://wss://db.example.com", "db.example.com"},
      {"wss://https://db.example.com", "https:"},
      {"http://db.example.com#frag", "db.example.com"},
      {"db.example.com?x", "db.example.com"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cloudflareHost(in), out) << in;
}

TEST(ConnForm, ZidizudCommand) {
  struct Case {
    std::string text, note, host, port, addr;
  } cases[] = {
      {"not a command", "", "h", "5432", "not a command"},
      {"zidizud " + kAddr, "Read the address from your zidizud command. It names no port: set Port to the one the server serves.",
       "h", "5432", kAddr},
      {"zidizud " + kAddr + " 5433", "Read from your zidizud command: server localhost, port 5433.", "localhost", "5433", kAddr},
      {"$ zidizud forward " + kAddr + " 15432:10.0.0.5:5432 3306",
       "Read from your zidizud command: server 10.0.0.5, port 5432. Its local port 15432 is not needed: Bexlune dials "
       "through the tunnel itself. Only the first of its 2 port mappings is used: a connection is one database.",
       "10.0.0.5", "5432", kAddr},
  };
  for (const auto& c : cases) {
    Form f = NewForm();
    f.Host = "h";
    f.ZidizudAddr = c.text;
    EXPECT_EQ(f.ReadZidizudCommand(), c.note) << c.text;
    EXPECT_EQ(f.Host, c.host) << c.text;
    EXPECT_EQ(f.Port, c.port) << c.text;
    EXPECT_EQ(f.ZidizudAddr, c.addr) << c.text;
  }
}

}  // namespace
}  // namespace bexlune::app
