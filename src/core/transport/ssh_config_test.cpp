/*
 * Checks how ssh_config text becomes hops: Decode or Load parses it, resolve picks the values for
 * one alias, chain strings hops into a route, and ResolveSSH gives that route as a preview.
 * Several tests parse inline text through Config with a fixed home and user name; those on
 * Include, missing files or read errors write real files into a TempDir. An empty user, a port of
 * 0 and an empty jump list stand for values the profile leaves open, and many expectations turn on
 * what then fills them in. Error texts are compared too, so rewording a message breaks tests here.
 */
#include "core/transport/ssh_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>


namespace bexlune::transport {
namespace {

namespace fs = std::filesystem;

// A directory for one test's real files. It is deleted with the object, so a path from Write is
// valid only while the TempDir lives.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/bexlune-sshcfg-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the text is written
    // out before a test loads the path.
    std::ofstream(p) << text;
    return p.string();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Parses the text as if it came from /etc/ssh/test_config. A relative Include would be looked up
// in /etc/ssh, so the Include test uses a TempDir instead. The local user is fixed to "me", which
// is why hosts without a User come out as "me" whoever runs the tests.
SSHConfig Config(const std::string& text, const std::string& home = "/home/me") {
  auto f = SSHConfigFile::Decode(text, "/etc/ssh/test_config", home);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().Message());
  return SSHConfig({*f}, home, "me");
}

// With no files the name is both alias and address, port 0 becomes 22 and the empty user becomes
// the local one. Name() leaves out port 22, while keyHost() keeps it.
TEST(SSHConfigTest, EmptyConfigResolvesToItself) {
  SSHConfig cfg({}, "/home/me", "me");
  auto hops = cfg.chain("db", "", 0, "", 0);
  ASSERT_TRUE(hops) << hops.error().Message();
  ASSERT_EQ(hops->size(), 1u);
  const auto& h = (*hops)[0];
  EXPECT_EQ(h.Alias, "db");
  EXPECT_EQ(h.HostName, "db");
  EXPECT_EQ(h.Port, 22);
  EXPECT_EQ(h.User, "me");
  EXPECT_TRUE(h.IdentityFiles.empty());
  EXPECT_FALSE(h.FromConfig);
  EXPECT_EQ(h.Name(), "me@db");
  EXPECT_EQ(h.keyHost(), "db:22");
}

// Both blocks match db, yet admin and 2200 hold because the Host db block stands first; swapping
// the blocks would change the results. A user or port passed to resolve beats the file.
TEST(SSHConfigTest, HostBlockSetsAddressPortAndUser) {
  auto cfg = Config(
      "# comment\n"
      "Host db\n"
      "  HostName db.internal.example\n"
      "  Port 2200\n"
      "  User=admin\n"
      "  HostKeyAlias dbkey\n"
      "Host *\n"
      "  User fallback\n"
      "  Port 2\n");
  struct Case {
    std::string user;
    int port;
    std::string wantUser;
    int wantPort;
    std::string wantName;
  } cases[] = {
      {"", 0, "admin", 2200, "admin@db (db.internal.example:2200)"},
      {"", 2222, "admin", 2222, "admin@db (db.internal.example:2222)"},
      {"alice", 0, "alice", 2200, "alice@db (db.internal.example:2200)"},
  };
  for (const auto& c : cases) {
    auto h = cfg.resolve("db", c.user, c.port);
    ASSERT_TRUE(h) << h.error().Message();
    EXPECT_TRUE(h->FromConfig);
    EXPECT_EQ(h->User, c.wantUser);
    EXPECT_EQ(h->Port, c.wantPort);
    EXPECT_EQ(h->Name(), c.wantName);
    // HostKeyAlias replaces the host name in this key, but the port in use stays: the 2222 case
    // expects dbkey:2222.
    EXPECT_EQ(h->keyHost(), "dbkey:" + std::to_string(c.wantPort));
  }
  // The "Host *" block applies to other names, first value wins.
  auto other = cfg.resolve("web", "", 0);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->User, "fallback");
  EXPECT_EQ(other->Port, 2);
  EXPECT_EQ(other->Name(), "fallback@web:2");
}

TEST(SSHConfigTest, BadPorts) {
  // Covers values below and above the range 1 to 65535, a word, a negative number, and numbers too
  // big for an int (2147483648 is one past the largest 32-bit value).
  for (std::string v : {"0", "70000", "ssh", "99999999999", "2147483648", "-22"}) {
    auto cfg = Config("Host db\n Port " + v + "\n");
    auto h = cfg.resolve("db", "", 0);
    ASSERT_FALSE(h) << v;
    EXPECT_EQ(h.error().Message(), "ssh_config gives db the port \"" + v + "\", which is not a port");
    EXPECT_TRUE(cfg.resolve("db", "", 5432)) << "a profile port never reads the configured one";
  }
}

// A negated pattern vetoes its whole line: bastion.prod.example fits the wildcard but not the
// block, so it keeps "me". "?" stands for exactly one character, so db1 gets port 2022 and db12
// does not. The quotes around web* are not part of the pattern.
TEST(SSHConfigTest, PatternsAndNegation) {
  auto cfg = Config(
      "Host *.prod.example !bastion.prod.example\n"
      "  User produser\n"
      "Host db? \"web*\"\n"
      "  Port 2022\n");
  struct Case {
    std::string alias, user;
    int port;
  } cases[] = {
      {"a.prod.example", "produser", 22},
      {"A.PROD.example", "produser", 22},
      {"bastion.prod.example", "me", 22},
      {"db1", "me", 2022},
      {"db12", "me", 22},
      {"webserver", "me", 2022},
  };
  for (const auto& c : cases) {
    auto h = cfg.resolve(c.alias, "", 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->User, c.user) << c.alias;
    EXPECT_EQ(h->Port, c.port) << c.alias;
  }
}

TEST(SSHConfigTest, IdentityFilesExpandAndAccumulate) {
  TempDir d;
  // %h is the resolved HostName, not the alias, hence id_real.example. The value none adds no
  // file, so three IdentityFile lines give two paths.
  std::string a = d.Write("a", "Host db\n HostName real.example\n IdentityFile ~/.ssh/id_%h\n IdentityFile none\n");
  std::string b = d.Write("b", "Host db\n IdentityFile %d/k_%r_%p_%n_%u\n IdentitiesOnly YES\n");
  // The missing file in the middle is skipped without failing the load, and b still adds to what a
  // gave: identity files gather across files instead of stopping at the first.
  auto cfg = SSHConfig::Load({a, d.path() + "/missing", b}, "/home/me");
  ASSERT_TRUE(cfg) << cfg.error().Message();
  auto h = cfg->resolve("db", "bob", 0);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->IdentityFiles.size(), 2u);
  EXPECT_EQ(h->IdentityFiles[0], "/home/me/.ssh/id_real.example");
  // Load does not use the fixed name that Config passes, so the expected %u must come from
  // localUser().
  EXPECT_EQ(h->IdentityFiles[1], "/home/me/k_bob_22_db_" + localUser());
  EXPECT_TRUE(h->IdentitiesOnly);
}

// Tokens are read from the left: in "%%h" the two percents make one and the h stays plain text.
// Unknown tokens and a lone "%" at the end pass through, and "~" is replaced only when alone or
// before a slash.
TEST(SSHConfigTest, ExpandTokens) {
  SSHConfig cfg({}, "/h", "me");
  SSHHop hop;
  hop.Alias = "al";
  hop.HostName = "hn";
  hop.Port = 2222;
  hop.User = "ru";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"~", "/h"},          {"~/x/%h", "/h/x/hn"}, {"%%h", "%h"},    {"%q", "%q"},
      {"end%", "end%"},     {"%n-%p-%r-%u-%d", "al-2222-ru-me-/h"}, {"~x", "~x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg.expand(c.in, hop), c.want) << c.in;
}

// KnownHosts has three states that must stay apart: no value when the keyword is absent, an empty
// list when only /dev/null is named, and otherwise a list with /dev/null left out.
TEST(SSHConfigTest, UserKnownHostsFile) {
  auto cfg = Config("Host a\n UserKnownHostsFile /dev/null\nHost b\n UserKnownHostsFile ~/k1 \"/x/k 2\" /dev/null\n");
  auto a = cfg.resolve("a", "", 0);
  ASSERT_TRUE(a && a->KnownHosts);
  EXPECT_TRUE(a->KnownHosts->empty());
  auto b = cfg.resolve("b", "", 0);
  ASSERT_TRUE(b && b->KnownHosts);
  EXPECT_EQ(*b->KnownHosts, (std::vector<std::string>{"/home/me/k1", "/x/k", "2"}));
  auto c = cfg.resolve("c", "", 0);
  EXPECT_FALSE(c->KnownHosts.has_value());
}

// Reduces a route to its aliases, so one comparison checks both order and length.
std::vector<std::string> Aliases(const std::vector<SSHHop>& hops) {
  std::vector<std::string> out;
  for (const auto& h : hops) out.push_back(h.Alias);
  return out;
}

TEST(SSHConfigTest, JumpChains) {
  auto cfg = Config(
      "Host a\n ProxyJump c\n"
      "Host loop\n ProxyJump loop\n"
      "Host viacmd\n ProxyCommand ssh -W %h:%p gw\n"
      "Host cmdnone\n ProxyCommand none\n"
      "Host both\n ProxyJump a\n ProxyCommand nc %h %p\n"
      "Host t\n ProxyJump x\n");
  // The profile's list replaces t's own ProxyJump, so x is absent. Host a needs c, which lands
  // just before it: c, a, b, t. That puts b at index 2.
  auto hops = cfg.chain("t", "", 0, "a, b:2200", 0);
  ASSERT_TRUE(hops) << hops.error().Message();
  EXPECT_EQ(Aliases(*hops), (std::vector<std::string>{"c", "a", "b", "t"}));
  EXPECT_EQ((*hops)[2].Port, 2200);

  // The target's own ProxyJump applies when the profile names none.
  auto own = cfg.chain("t", "", 0, "", 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(Aliases(*own), (std::vector<std::string>{"x", "t"}));

  auto loop = cfg.chain("loop", "", 0, "", 0);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Message(), "jump hosts go more than 8 deep: is a ProxyJump looping?");

  // Lists that name each other many times over: refused as they grow, not
  // after expanding thousands of hops.
  auto wide = Config(
      "Host f0\n ProxyJump f1,f1,f1\nHost f1\n ProxyJump f2,f2,f2\nHost f2\n ProxyJump f3,f3,f3\n"
      "Host f3\n ProxyJump f4,f4,f4\nHost f4\n ProxyJump f5,f5,f5\nHost f5\n ProxyJump f6,f6,f6\n"
      "Host f6\n ProxyJump f7,f7,f7\nHost f7\n ProxyJump f8,f8,f8\n");
  // Each of f0 to f7 names the next three times, which would mean 3^8 = 6561 visits to f8. The
  // nesting is only 8 deep, so the depth limit lets it pass and the hop count has to stop it.
  auto many = wide.chain("f0", "", 0, "", 0);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message(),
            "the route has more than 16 SSH hosts: do ProxyJump lists name each other?");
  std::string sixteen;
  // Builds j0 to j14: 15 jump hosts and the target make 16, the most a route may have. Adding j15
  // makes 17.
  for (int i = 0; i < 15; i++) sixteen += (i ? "," : "") + fmt::format("j{}", i);
  EXPECT_TRUE(cfg.chain("t", "", 0, sixteen, 0)) << "sixteen hosts are a route";
  sixteen += ",j15";
  EXPECT_FALSE(cfg.chain("t", "", 0, sixteen, 0));

  auto cmd = cfg.chain("viacmd", "", 0, "", 0);
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error().Message(),
            "ssh_config reaches viacmd with a ProxyCommand, which Bexlune does not run: use ProxyJump, or fill in the "
            "jump hosts");
  EXPECT_TRUE(cfg.chain("viacmd", "", 0, "a", 0)) << "a profile jump list replaces the ProxyCommand";
  EXPECT_TRUE(cfg.chain("cmdnone", "", 0, "", 0));
  // A ProxyJump beside the ProxyCommand is enough for a valid route; the command then raises no
  // error.
  EXPECT_TRUE(cfg.chain("both", "", 0, "", 0));

  auto bad = cfg.chain("t", "", 0, "h:x", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "jump host \"h:x\" has a bad port");
}

TEST(SSHConfigTest, IncludeFollowsHostBlocks) {
  TempDir d;
  d.Write("conf.d/10-db", "Host db\n  HostName from-include\nHost *\n  User incuser\n");
  d.Write("conf.d/20-x", "Port 2020\nInclude conf.d/30-y\n");
  d.Write("conf.d/30-y", "HostKeyAlias nested\n");
  // 20-x has no Host line, so its Port belongs to the Host other block around the Include, while
  // entries of 10-db need the outer Host * and their own Host line to match. The glob conf.d/1*
  // picks up 10-db but not 20-x.
  std::string main = d.Write("config",
                             "Host other\n  Include conf.d/20-x\n"
                             "Host *\n  Include conf.d/1*\n");
  auto cfg = SSHConfig::Load({main}, "/home/me");
  ASSERT_TRUE(cfg) << cfg.error().Message();
  auto db = cfg->resolve("db", "", 0);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->HostName, "from-include");
  EXPECT_EQ(db->User, "incuser");
  EXPECT_EQ(db->Port, 22) << "the included Port sits under Host other";
  auto other = cfg->resolve("other", "", 0);
  EXPECT_EQ(other->Port, 2020);
  EXPECT_EQ(other->HostKeyAlias, "nested") << "a nested relative Include starts from the top file's directory";
  EXPECT_EQ(db->HostKeyAlias, "");
}

TEST(SSHConfigTest, UnreadableAndBadFiles) {
  TempDir d;
  std::string bad = d.Write("bad", "Host db\n  User \"unterminated\n");
  auto cfg = SSHConfig::Load({bad}, d.path());
  ASSERT_FALSE(cfg);
  // The home is the temporary directory itself, so the path shortens to ~/bad. rfind from position
  // 0 tests for a prefix and leaves the parser's own wording open.
  EXPECT_EQ(cfg.error().Message().rfind("could not read ~/bad: ", 0), 0u) << cfg.error().Message();
  auto dir = SSHConfig::Load({d.path()}, "/nowhere");
  ASSERT_FALSE(dir) << "a directory is not a readable config file";
  EXPECT_EQ(dir.error().Message().rfind("could not read " + d.path(), 0), 0u) << dir.error().Message();
}

TEST(SSHConfigTest, ResolveSSHTrimsAndMapsHops) {
  TempDir d;
  std::string cf = d.Write("config", "Host t\n ProxyJump j\n HostName t.example\n IdentityFile ~/k\n");
  // Untrimmed, "  t " would not match Host t. The ~/k path expands against the home passed in,
  // here the temporary directory.
  auto r = ResolveSSH("  t ", " u ", 0, "   ", std::vector<std::string>{cf}, d.path());
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u) << "a blank jump list lets the target's ProxyJump apply";
  EXPECT_EQ((*r)[0].Alias, "j");
  EXPECT_FALSE((*r)[0].FromConfig);
  EXPECT_EQ((*r)[1].Addr(), "t.example:22");
  EXPECT_EQ((*r)[1].User, "u");
  EXPECT_EQ((*r)[1].KeyFiles, (std::vector<std::string>{d.path() + "/k"}));
  EXPECT_TRUE((*r)[1].FromConfig);
  // A list that is set but empty means no files at all, so the ~/.ssh/config of whoever runs the
  // tests cannot change the result.
  auto none = ResolveSSH("db", "", 0, "", std::vector<std::string>{}, "/h");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 1u);
}

TEST(SSHConfigTest, JoinHostPortAndTildePath) {
  EXPECT_EQ(joinHostPort("db", 22), "db:22");
  EXPECT_EQ(joinHostPort("::1", 22), "[::1]:22");
  EXPECT_EQ(joinHostPort("[::1]", 22), "[::1]:22");
  EXPECT_EQ(joinHostPort("10.0.0.1", 2222), "10.0.0.1:2222");
  EXPECT_EQ(tildePath("/home/me/.ssh/id", "/home/me"), "~/.ssh/id");
  EXPECT_EQ(tildePath("/etc/ssh/x", "/home/me"), "/etc/ssh/x");
  // An empty home means it is unknown and must shorten nothing.
  EXPECT_EQ(tildePath("/etc/ssh/x", ""), "/etc/ssh/x");
  EXPECT_EQ(sshConfigFiles(std::nullopt, "/h"), (std::vector<std::string>{"/h/.ssh/config", "/etc/ssh/ssh_config"}));
  EXPECT_TRUE(sshConfigFiles(std::vector<std::string>{}, "/h").empty());
}

}  // namespace
}  // namespace bexlune::transport
