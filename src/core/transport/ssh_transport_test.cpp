// The SSH transport against the test servers' sshd instances and
// PostgreSQL: chains, sign-in, host keys, refusals, keepalive and reconnect.

#include "core/transport/ssh_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "core/transport/forward.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "testing/status_recorder.h"
#include "testing/tcp_proxy.h"

namespace bexlune::transport {
namespace {

namespace fs = std::filesystem;
using bexlune::testing::RunCommand;
using bexlune::testing::WaitForLine;
using bexlune::testing::TempDir;
using bexlune::testing::Proxy;

// The REQUIRE_SERVERS macro fills this struct by position, so the declaration order of the fields
// is part of the contract. Most of them are plain strings, and moving one without changing the
// macro would still compile and put, say, the password where the user name belongs.
struct Servers {
  std::string host, user, key, knownHosts, pwUser, password;
  int ssh1 = 0, ssh2 = 0, ssh3 = 0, kbd = 0;
  std::string pgHost, pgUser, pgPassword, pgDatabase, pgSocketDir;
  int pgPort = 0;
};

// A macro rather than a function because it declares s in the scope of the calling test; the
// declaration stands outside the do block so that s outlives it. The server lookup is written with
// its full path because the plain name Servers means the local struct here, and a bare testing
// could be taken for GoogleTest's namespace.
#define REQUIRE_SERVERS(s)                                                                      \
  Servers s;                                                                                    \
  do {                                                                                          \
    BEXLUNE_REQUIRE_SERVER(SSH);                                                                \
    BEXLUNE_REQUIRE_SERVER(Postgres);                                                           \
    const auto set_ = ::bexlune::testing::Servers();                                            \
    const auto& ssh_ = set_.SSH;                                                                \
    const auto& pg_ = set_.Postgres;                                                            \
    s = Servers{ssh_.Host, ssh_.User,  ssh_.Key,     ssh_.KnownHosts, ssh_.PasswordUser, ssh_.Password,    \
                ssh_.Port1, ssh_.Port2, ssh_.Port3,  ssh_.KbdPort,    pg_.Host,          pg_.User,         \
                pg_.Password, pg_.Database, pg_.SocketDir, static_cast<int>(pg_.Port)};                    \
  } while (0)

// An ssh_config that gives every hop the test key, so jump hosts sign in
// with it.
std::string WriteConfig(const TempDir& dir, const Servers& s, const std::string& extra = "") {
  // The extra text goes first because ssh_config keeps the first value it finds for a keyword, so
  // a block in extra wins over the one written here. It has to end with a newline, or the Host
  // keyword would be glued to its last line.
  return dir.WriteFile("ssh_config", extra + "Host " + s.host + "\n  User " + s.user + "\n  IdentityFile " + s.key +
                                         "\n  IdentitiesOnly yes\n");
}

// Builds a profile that signs in with the test key file. An empty jumps connects straight to port
// on the test host; otherwise it is a comma-separated host:port list in the order the hops are
// passed. The tests change single fields of the result afterwards to get password, agent or
// failing sign-ins.
conn::Profile KeyProfile(const Servers& s, int port, const std::string& jumps = "") {
  conn::Profile p;
  p.Engine = conn::EnginePostgres;
  p.Transport.Kind = conn::TransportSSH;
  p.Transport.SSH.Host = s.host;
  p.Transport.SSH.Port = port;
  p.Transport.SSH.User = s.user;
  p.Transport.SSH.Auth = conn::SSHAuthKey;
  p.Transport.SSH.KeyFile = s.key;
  p.Transport.SSH.Jumps = jumps;
  return p;
}

// Replaces the places where the SSH code looks for settings, so that the account running the tests
// does not influence the outcome. The agent socket names a path that nothing here creates, which
// makes an agent unreachable unless a test sets a real one. Home is the temporary directory, which
// is why the expected messages show files in it as ~/name.
SSHOptions SSHOpts(const TempDir& dir, const Servers& s) {
  SSHOptions o;
  o.ConfigFiles = std::vector<std::string>{WriteConfig(dir, s)};
  o.KnownHosts = std::vector<std::string>{s.knownHosts};
  o.AgentSocket = dir.Path() + "/no-agent";
  o.Home = dir.Path();
  return o;
}

// Runs a query through a local forward on the transport.
std::string Query(Transport& t, const Servers& s, const std::string& target, const std::string& sql,
                  const std::string& sslmode = "require") {
  // The forward lives until this function returns, so it stays open for the whole run of psql. A
  // forward that cannot be opened comes back as text, and the caller's comparison then prints the
  // reason.
  auto fwd = ListenForward(t, target);
  if (!fwd) return "forward: " + fwd.error().Message();
  TempDir scratch;
  // The SQL travels in a file because the bulk test passes a statement of more than 3,000,000
  // characters, and Linux limits a single command argument to 128 KiB.
  std::string file = scratch.WriteFile("q.sql", sql + ";\n");
  // hostaddr makes libpq connect to the local end of the forward, while host still carries the
  // real server's name. The -X option skips the user's psqlrc and -At prints bare values without
  // headers or alignment, so the output can be compared with a plain string such as 42.
  auto r = RunCommand({"psql", "-X", "-At", "-f", file,
                       fmt::format("host={} hostaddr=127.0.0.1 port={} user={} dbname={} sslmode={} "
                                   "connect_timeout=10",
                                   s.pgHost, (*fwd)->Port(), s.pgUser, s.pgDatabase, sslmode)},
                      {{"PGPASSWORD", s.pgPassword}});
  return std::string(TrimSpace(r.output));
}

// Runs the same checks over chains of one, two and three hops. The third case uses the ssh1 server
// twice, as first jump and as target, so a hop has to be told apart by its place in the chain and
// not by its address.
TEST(SSHTransportTest, ChainsCarryRealQueries) {
  REQUIRE_SERVERS(s);
  std::string pgTCP = fmt::format("127.0.0.1:{}", s.pgPort);
  // PostgreSQL names its socket file after its port: with port 5432 the path ends in
  // /.s.PGSQL.5432.
  std::string pgSock = fmt::format("{}/.s.PGSQL.{}", s.pgSocketDir, s.pgPort);
  std::string j1 = fmt::format("{}:{}", s.host, s.ssh1), j2 = fmt::format("{}:{}", s.host, s.ssh2);
  struct Case {
    std::string jumps;
    int target;
    size_t hops;
  } cases[] = {
      {"", s.ssh1, 1},
      {j1, s.ssh2, 2},
      {j1 + ", " + j2, s.ssh1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jumps);
    TempDir dir;
    SSH t(KeyProfile(s, c.target, c.jumps), SSHOpts(dir, s));
    ASSERT_TRUE(t.Start(Context::Background())) << t.Status().Detail;
    EXPECT_EQ(Query(t, s, pgTCP, "select 40 + 2"), "42");
    // TLS is switched off for this query because PostgreSQL does not offer it on Unix sockets. The
    // client sees a TCP connection to the forward and would ask for TLS under sslmode=require,
    // then give up on the server's refusal. The same rule explains the N expected from the raw
    // request below.
    EXPECT_EQ(Query(t, s, pgSock, "select current_user", "disable"), s.pgUser);
    // A Unix socket on the target machine, through a stream-local channel.
    auto c2 = t.DialContext(Context::Background(), "unix", pgSock);
    ASSERT_TRUE(c2) << c2.error().Message();
    EXPECT_EQ(c2->Remote(), pgSock);
    // An SSLRequest answered by the server proves bytes flow both ways.
    const unsigned char sslreq[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
    // The descriptor of the returned connection is used directly with the system calls, so this
    // checks the stream itself without any PostgreSQL client between. The read blocks until the
    // server's one-byte answer has come back through the whole chain.
    ASSERT_EQ(::write(c2->fd(), sslreq, 8), 8);
    char answer = 0;
    ASSERT_EQ(::read(c2->fd(), &answer, 1), 1);
    EXPECT_EQ(answer, 'N') << "the Unix socket speaks plain PostgreSQL";

    auto hops = t.Hops();
    ASSERT_EQ(hops.size(), c.hops);
    // The target is the last entry of the list, after the jump hosts. Names have the form
    // user@host:port, and the test compares the target's user, host and port in full.
    EXPECT_EQ(hops.back().Name, fmt::format("{}@{}:{}", s.user, s.host, c.target));
    std::string d = t.Describe();
    EXPECT_NE(d.find(hops[0].Name + " "), std::string::npos) << d;
    // The server's version text begins with the protocol prefix, and the route line has to show
    // just the software part after the dot.
    EXPECT_EQ(d.find("SSH-2.0-"), std::string::npos) << d;
    EXPECT_NE(d.find(" \u00b7 OpenSSH"), std::string::npos) << d;
    size_t arrows = 0;
    // Counts the arrows between hops, so three hops must give two. After a match the search moves
    // on by one byte, which is enough: the arrow takes three bytes in UTF-8, and its remaining two
    // cannot start another match.
    for (size_t at = 0; (at = d.find("\u2192", at)) != std::string::npos; at++) arrows++;
    EXPECT_EQ(arrows, c.hops - 1) << d;
    auto st = t.Status();
    EXPECT_EQ(st.State, State::Up);
    // The generation counts the chains that came up. The first connect gives 1, and the reconnect
    // test below sees 2 after the chain was rebuilt.
    EXPECT_EQ(st.Generation, 1u);
    ASSERT_TRUE(t.Close());
  }
}

// Counts the open descriptors of this process through Linux's /proc. The iterator's own descriptor
// is among them, but it adds the same one to both counts of a comparison, so equal results still
// mean that nothing was left open.
size_t OpenFds() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) n++;
  return n;
}

TEST(SSHTransportTest, Lifecycle) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  // The baseline is taken once the test servers have been looked up and the directory exists, so
  // whatever those steps leave open is in both counts. The block below ends before the second
  // count, since the connection and the transport must be destroyed first.
  size_t fds = OpenFds();
  {
    // Two hops with a stream open: closing leaves no descriptor behind.
    SSH two(KeyProfile(s, s.ssh2, fmt::format("{}:{}", s.host, s.ssh1)), SSHOpts(dir, s));
    ASSERT_TRUE(two.Start(Context::Background()));
    auto c = two.DialContext(Context::Background(), "tcp", fmt::format("127.0.0.1:{}", s.pgPort));
    ASSERT_TRUE(c);
    ASSERT_TRUE(two.Close());
    char b;
    // Close ends the stream but leaves the caller's descriptor valid: the read sees an orderly end
    // of file, 0, and not an error. The descriptor itself goes away with c at the end of the
    // block.
    EXPECT_EQ(::read(c->fd(), &b, 1), 0) << "streams end with their chain";
  }
  EXPECT_EQ(OpenFds(), fds);
  SSH t(KeyProfile(s, s.ssh1), SSHOpts(dir, s));
  // A dial before Start must fail at once with its own error instead of waiting for a chain,
  // because no connect has been asked for that it could wait on.
  auto before = t.DialContext(Context::Background(), "tcp", "127.0.0.1:1");
  ASSERT_FALSE(before);
  EXPECT_TRUE(Is(before.error(), ErrNotStarted));
  ASSERT_TRUE(t.Start(Context::Background()));
  ASSERT_TRUE(t.Start(Context::Background()));
  EXPECT_EQ(t.Status().Generation, 1u) << "a second Start connects nothing";
  ASSERT_TRUE(t.Close());
  ASSERT_TRUE(t.Close());
  // Closing is final. Two calls to Close both succeed, but a later Start or dial reports ErrClosed
  // and does not bring the transport back.
  EXPECT_TRUE(Is(t.Start(Context::Background()).error(), ErrClosed));
  EXPECT_TRUE(Is(t.DialContext(Context::Background(), "tcp", "127.0.0.1:1").error(), ErrClosed));
  EXPECT_FALSE(t.Describe().empty()) << "the last chain stays described";
}


// Finds the SSHError inside an error. The result is null when there is none, so the sign-in test
// asserts on the pointer before it reads the step.
const SSHError* StepOf(const Error& e) { return As<SSHError>(e); }

// Drives the sign-in methods through one table. An empty wantStep marks a row that must connect;
// the other rows compare the complete message, so changing the wording of a sign-in error means
// changing it here too.
TEST(SSHTransportTest, SignIn) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  // The test key, encrypted with a passphrase.
  std::string enc = dir.Path() + "/enc_key";
  fs::copy_file(s.key, enc);
  // The -p option rewrites the key file in place, with -P giving the old passphrase and -N the new
  // one. It therefore works on a copy, as the shared test key has to stay unencrypted for the
  // other tests.
  ASSERT_EQ(RunCommand({"ssh-keygen", "-q", "-p", "-P", "", "-N", "right horse", "-f", enc}).exitCode, 0);
  std::string pub = dir.Path() + "/only.pub";
  fs::copy_file(s.key + ".pub", pub);

  std::string target1 = fmt::format("{}@{}:{}", s.user, s.host, s.ssh1);
  std::string pw1 = fmt::format("{}@{}:{}", s.pwUser, s.host, s.ssh1);
  struct Case {
    std::string name;
    std::string user;
    int port;
    std::string auth, keyFile, passphrase, password;
    std::string wantStep;  // empty: the sign-in succeeds
    std::string wantMsg;
  } cases[] = {
      {"key", s.user, s.ssh1, "key", s.key, "", "", "", ""},
      {"encrypted key", s.user, s.ssh1, "key", enc, "right horse", "", "", ""},
      {"encrypted key, no passphrase", s.user, s.ssh1, "key", enc, "", "", "auth",
       "SSH key file ~/enc_key is encrypted: enter its passphrase in the form: needs a passphrase"},
      {"encrypted key, wrong passphrase", s.user, s.ssh1, "key", enc, "wrong", "", "auth",
       "the passphrase of SSH key file ~/enc_key is wrong"},
      {"public key chosen", s.user, s.ssh1, "key", pub, "", "", "auth",
       "~/only.pub is a public key: choose the private key file (without .pub)"},
      {"missing key", s.user, s.ssh1, "key", "~/nothing", "", "", "auth",
       "SSH key file ~/nothing does not exist: file does not exist"},
      {"password", s.pwUser, s.ssh1, "password", "", "", s.password, "", ""},
      {"keyboard-interactive", s.pwUser, s.kbd, "password", "", "", s.password, "", ""},
      {"no saved password", s.pwUser, s.ssh1, "password", "", "", "", "auth",
       "SSH password authentication is chosen, but no SSH password is saved: enter it in the form"},
      {"wrong password", s.pwUser, s.ssh1, "password", "", "", "not it", "auth",
       pw1 + " refused the sign-in as " + s.pwUser +
           ". Offered: password. The server accepts: publickey, password. Check the SSH user and that the key is in "
           "the server's authorized_keys"},
      {"auto without any key", s.user, s.ssh1, "auto", "", "", "", "auth",
       "No SSH key to sign in to " + target1 + " with: ssh-agent could not be reached at ~/no-agent, and no key file "
       "could be used. Choose Key file or Password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = KeyProfile(s, c.port);
    p.Transport.SSH.User = c.user;
    p.Transport.SSH.Auth = c.auth;
    p.Transport.SSH.KeyFile = c.keyFile;
    p.SSHPassphrase = Secret(c.passphrase);
    p.SSHPassword = Secret(c.password);
    auto o = SSHOpts(dir, s);
    // An empty list here means that no config file is read. The file written by SSHOpts names the
    // test key as IdentityFile, which would give the automatic sign-in a usable key and let the
    // row without any key succeed.
    o.ConfigFiles = std::vector<std::string>{};
    SSH t(p, o);
    auto st = t.Start(Context::Background());
    if (c.wantStep.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.wantMsg);
    const SSHError* e = StepOf(st.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Step, c.wantStep);
    // A failed first connect leaves the transport in Failed. The reconnect loop is for chains that
    // were up once, so a wrong password at Start is reported and not tried again.
    EXPECT_EQ(t.Status().State, State::Failed);
  }
}

// A real ssh-agent holding the test key, stopped at the end.
class Agent {
 public:
  // The agent puts itself in the background and prints shell commands that name its process. For
  // SSH_AGENT_PID=4321; the search finds the start of the name, 14 skips its length with the
  // equals sign, and atoi stops at the semicolon, giving 4321. Without that text pid_ stays -1,
  // which the test checks.
  explicit Agent(const std::string& dir) : sock_(dir + "/agent.sock") {
    auto r = RunCommand({"ssh-agent", "-s", "-a", sock_});
    auto at = r.output.find("SSH_AGENT_PID=");
    if (at != std::string::npos) pid_ = std::atoi(r.output.c_str() + at + 14);
  }
  ~Agent() {
    // The guard matters because kill treats -1 and 0 as groups of processes: with the initial -1
    // it would signal all processes that this user may signal.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool Add(const std::string& key) {
    return RunCommand({"ssh-add", key}, {{"SSH_AUTH_SOCK", sock_}}).exitCode == 0;
  }
  const std::string& Socket() const { return sock_; }
  int pid_ = -1;

 private:
  std::string sock_;
};

// Checks which keys the automatic sign-in offers when an agent is running. The agent gets the
// unencrypted test key first; the encrypted copy made later under .ssh then looks like a default
// key whose public half the agent already holds.
TEST(SSHTransportTest, AgentAndIdentitiesOnly) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  Agent agent(dir.Path());
  ASSERT_GT(agent.pid_, 0);
  ASSERT_TRUE(agent.Add(s.key));
  // A key the server does not know, with its .pub beside it.
  std::string other = dir.Path() + "/other";
  ASSERT_EQ(RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other}).exitCode, 0);

  // An encrypted default key whose public key the agent holds is left to
  // the agent, without a note.
  fs::create_directories(dir.Path() + "/.ssh");
  fs::copy_file(s.key, dir.Path() + "/.ssh/id_ed25519");
  fs::copy_file(s.key + ".pub", dir.Path() + "/.ssh/id_ed25519.pub");
  ASSERT_EQ(RunCommand({"ssh-keygen", "-q", "-p", "-P", "", "-N", "pass", "-f", dir.Path() + "/.ssh/id_ed25519"})
                .exitCode,
            0);
  // The rows that must fail tell the offers apart by their text. The unknown user is refused
  // although the agent's key was offered, while with IdentitiesOnly the agent's key would have
  // worked but must not be offered, leaving ~/other alone. An empty user keeps the one from
  // KeyProfile.
  struct Case {
    std::string name, config;
    bool ok;
    std::string wantOffered;
    std::string user = "";
  } cases[] = {
      {"agent alone", "", true, ""},
      {"a refused user sees what was offered", "", false, ". Offered: ssh-agent (1 key). The server accepts", "nobody"},
      {"agent and an identity file", "Host " + s.host + "\n IdentityFile " + other + "\n", true, ""},
      {"IdentitiesOnly hides the agent's other keys",
       "Host " + s.host + "\n IdentityFile " + other + "\n IdentitiesOnly yes\n", false, ". Offered: ~/other. "},
  };
  // Counted before the first transport exists. Both the successful and the refused connects run
  // between this and the second count, so a connection to the agent left open on either path would
  // show.
  size_t fds = OpenFds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = KeyProfile(s, s.ssh1);
    // KeyProfile has also set KeyFile to the accepted test key. The automatic mode passes it by:
    // otherwise the IdentitiesOnly row would sign in instead of being refused with ~/other as its
    // one offer.
    p.Transport.SSH.Auth = conn::SSHAuthAuto;
    if (!c.user.empty()) p.Transport.SSH.User = c.user;
    auto o = SSHOpts(dir, s);
    o.ConfigFiles = std::vector<std::string>{dir.WriteFile("cfg", c.config)};
    o.AgentSocket = agent.Socket();
    SSH t(p, o);
    auto st = t.Start(Context::Background());
    if (c.ok) {
      EXPECT_TRUE(st) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find(c.wantOffered), std::string::npos) << st.error().Message();
    EXPECT_EQ(st.error().Message().find("Not offered"), std::string::npos) << st.error().Message();
    if (c.user.empty()) {
      EXPECT_EQ(st.error().Message().find("ssh-agent"), std::string::npos) << "IdentitiesOnly offers no agent key";
    }
  }
  EXPECT_EQ(OpenFds(), fds) << "agent connections end with their connect run";
}


// "type base64" of the instance on `port`, from the servers' known_hosts.
std::string ServerKey(const Servers& s, int port) {
  std::ifstream in(s.knownHosts);
  // The trailing space ends the port number. Without it a search for port 22 would also match an
  // entry for port 2222. It also makes the returned text begin directly with the key type. An
  // instance that is not listed gives an empty string.
  std::string line, prefix = fmt::format("[{}]:{} ", s.host, port);
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return "";
}

TEST(SSHTransportTest, HostKeys) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  std::string key1 = ServerKey(s, s.ssh1), key2 = ServerKey(s, s.ssh2);
  ASSERT_FALSE(key1.empty());
  std::string hop = fmt::format("{}@{}:{}", s.user, s.host, s.ssh1);
  std::string bracket = fmt::format("[{}]:{}", s.host, s.ssh1);
  // Nothing in this test creates the app directory, so trusting a key has to create the directory
  // as well as the file.
  std::string app = dir.Path() + "/app/known_hosts";

  // Unknown: the trust question, then exactly one line in the program's file.
  {
    auto o = SSHOpts(dir, s);
    o.KnownHosts = std::vector<std::string>{};
    o.AppKnownHosts = app;
    SSH t(KeyProfile(s, s.ssh1), o);
    auto st = t.Start(Context::Background());
    ASSERT_FALSE(st);
    const HostKeyError* hk = As<HostKeyError>(st.error());
    ASSERT_NE(hk, nullptr) << st.error().Message();
    EXPECT_FALSE(hk->Changed);
    EXPECT_EQ(hk->Host, bracket);
    EXPECT_EQ(hk->Hop, hop);
    EXPECT_EQ(hk->KeyType, "ssh-ed25519");
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The fingerprint after SHA256: depends on the server's key and is left out of the
    // comparison.
    EXPECT_EQ(st.error().Message().rfind("The SSH host key of " + hop + " is not known yet: ssh-ed25519 SHA256:", 0),
              0u);
    EXPECT_EQ(t.Status().Detail, ShortError(st.error()));
    // The connect error itself carries the host name and the key to be stored, so no second
    // connection is needed to fetch them. The file must then hold exactly what was presented.
    ASSERT_TRUE(TrustHostKey(app, &st.error()));
    std::ifstream in(app);
    std::stringstream ss;
    ss << in.rdbuf();
    // The key text is trimmed at its end before the comparison: find_last_not_of gives the index
    // of the last character to keep, and adding 1 turns it into a length.
    EXPECT_EQ(ss.str(), bracket + " " + key1.substr(0, key1.find_last_not_of(" \n") + 1) + "\n");
    SSH again(KeyProfile(s, s.ssh1), o);
    EXPECT_TRUE(again.Start(Context::Background())) << "the trusted key is read on the next connect";
  }

  std::string hashed = dir.WriteFile("hashed", bracket + " " + key1 + "\n");
  // The -H option replaces the host names in the file with hashes in place, so a plain text search
  // for the host no longer finds the entry.
  ASSERT_EQ(RunCommand({"ssh-keygen", "-q", "-H", "-f", hashed}).exitCode, 0);
  struct Case {
    std::string name, known, config;
    bool ok;
    std::string wantKnown;  // the Known text of a changed key
  } cases[] = {
      {"hashed entry", hashed, "", true, ""},
      {"host-key alias", dir.WriteFile("alias", fmt::format("[dbkey]:{} {}\n", s.ssh1, key1)),
       "Host " + s.host + "\n HostKeyAlias dbkey\n", true, ""},
      {"changed", dir.WriteFile("changed", "# old\n" + bracket + " " + key2 + "\n"), "", false, "~/changed:2 (ssh-ed25519 "},
      {"revoked", dir.WriteFile("revoked", bracket + " " + key1 + "\n@revoked * " + key1 + "\n"), "", false,
       "a @revoked line of ~/revoked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = SSHOpts(dir, s);
    o.KnownHosts = std::vector<std::string>{c.known};
    o.ConfigFiles = std::vector<std::string>{dir.WriteFile("cfg", c.config)};
    SSH t(KeyProfile(s, s.ssh1), o);
    auto st = t.Start(Context::Background());
    if (c.ok) {
      EXPECT_TRUE(st) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st);
    const HostKeyError* hk = As<HostKeyError>(st.error());
    ASSERT_NE(hk, nullptr) << st.error().Message();
    // A revoked key is reported like a changed one. Both count as a mismatch that the trust
    // question cannot settle, as the last check of the loop shows.
    EXPECT_TRUE(hk->Changed);
    ASSERT_EQ(hk->Known.size(), 1u);
    EXPECT_EQ(hk->Known[0].rfind(c.wantKnown, 0), 0u) << hk->Known[0];
    EXPECT_NE(st.error().Message().find("remove its old key (ssh-keygen -R " + bracket + ")"), std::string::npos);
    // Trusting is limited to keys of unknown hosts. For a changed or revoked key the call must
    // refuse, so the user has to remove the old entry by hand, as the message tells them.
    EXPECT_EQ(TrustHostKey(app, &st.error()).error().Message(), "transport: only an unknown host key can be trusted");
  }
}


// The ssh3 server lets the user sign in but refuses forwarding, while ssh1 allows it. Both
// transports are up before the first dial, so each failure belongs to the channel and not to the
// connect.
TEST(SSHTransportTest, ForwardRefusals) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  std::string pgTCP = fmt::format("127.0.0.1:{}", s.pgPort);
  std::string pgSock = fmt::format("{}/.s.PGSQL.{}", s.pgSocketDir, s.pgPort);
  std::string hop1 = fmt::format("{}@{}:{}", s.user, s.host, s.ssh1);
  std::string hop3 = fmt::format("{}@{}:{}", s.user, s.host, s.ssh3);
  SSH t1(KeyProfile(s, s.ssh1), SSHOpts(dir, s));
  ASSERT_TRUE(t1.Start(Context::Background()));
  SSH t3(KeyProfile(s, s.ssh3), SSHOpts(dir, s));
  ASSERT_TRUE(t3.Start(Context::Background()));
  struct Case {
    SSH* t;
    std::string network, address, want;
  } cases[] = {
      {&t3, "tcp", pgTCP,
       "SSH server " + hop3 + " refused to forward to " + pgTCP +
           ": forwarding is turned off there (AllowTcpForwarding, PermitOpen)"},
      // sshd answers a forbidden stream-local forward exactly as a missing
      // socket, so the message cannot name the setting.
      {&t3, "unix", pgSock,
       "SSH server " + hop3 + " could not reach " + pgSock +
           ": connect failed: no socket there, or the SSH user may not open it"},
      {&t1, "unix", "/nonexistent.sock",
       "SSH server " + hop1 + " could not reach /nonexistent.sock: connect failed: no socket there, or the SSH user "
       "may not open it"},
      {&t1, "tcp", "127.0.0.1:1", "SSH server " + hop1 + " could not reach 127.0.0.1:1: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = c.t->DialContext(Context::Background(), c.network, c.address);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    ASSERT_NE(As<SSHError>(r.error()), nullptr);
    EXPECT_EQ(As<SSHError>(r.error())->Step, "forward");
    EXPECT_EQ(c.t->Status().State, State::Up) << "a failed dial is no loss";
  }
  // A jump host that refuses to forward stops the chain at connect.
  SSH jump(KeyProfile(s, s.ssh1, fmt::format("{}:{}", s.host, s.ssh3)), SSHOpts(dir, s));
  auto st = jump.Start(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "SSH server " + hop3 + " refused to forward to " + fmt::format("{}:{}", s.host, s.ssh1) +
                                      ": forwarding is turned off there (AllowTcpForwarding, PermitOpen)");
  // The step is connect and not forward, because the refused channel was meant to carry the next
  // hop. The error's Hop names the server that could not be reached, while its message names the
  // jump host that refused.
  EXPECT_EQ(As<SSHError>(st.error())->Step, "connect");
  EXPECT_EQ(As<SSHError>(st.error())->Hop, hop1);
}


using Recorder = testing::StatusRecorder;

// Shortened timings for the keepalive and reconnect tests.
class ShortTimings {
 public:
  // The limits are globals, so their old values are saved here and put back by the destructor. In
  // the reconnect tests this object is declared before the transport and therefore destroyed after
  // it; the other order would change the values while the transport's tasks may still read them.
  ShortTimings() : limit_(SSHHandshakeLimit), tick_(SSHTick) {
    SSHHandshakeLimit = std::chrono::seconds(1);
    SSHTick = std::chrono::milliseconds(50);
  }
  ~ShortTimings() {
    SSHHandshakeLimit = limit_;
    SSHTick = tick_;
  }
  // The waits are chosen to match the 50 ms tick: 100 ms is 2 ticks and 200 ms is 4, which the
  // reconnect test reads as 2 s and 4 s in the countdown. One attempt may take 500 ms for the dial
  // plus the 1 s handshake limit.
  static void Apply(SSHOptions& o) {
    o.KeepAlive = std::chrono::milliseconds(150);
    o.KeepAliveMax = 2;
    o.BackoffMin = std::chrono::milliseconds(100);
    o.BackoffMax = std::chrono::milliseconds(200);
    o.DialTimeout = std::chrono::milliseconds(500);
  }

 private:
  Duration limit_, tick_;
};

std::string Texts(const std::vector<TransportStatus>& seen) {
  std::string out;
  for (const auto& st : seen) out += fmt::format("[{} {} gen={}] ", StateText(st.State), st.Detail, st.Generation);
  return out;
}

// Index of the first status at or after `from` matching state and detail.
size_t Find(const std::vector<TransportStatus>& seen, size_t from, State state, const std::string& detail) {
  for (size_t i = from; i < seen.size(); i++)
    if (seen[i].State == state && seen[i].Detail == detail) return i;
  // Callers assert on this value before they use the result as an index.
  return std::string::npos;
}

TEST(SSHTransportTest, KeepaliveLossAndReconnect) {
  REQUIRE_SERVERS(s);
  ShortTimings timings;
  TempDir dir;
  Proxy proxy(s.ssh1);
  auto o = SSHOpts(dir, s);
  ShortTimings::Apply(o);
  // Host keys are looked up under the port that was dialed. The server's real key is therefore
  // written down again under the proxy's port, or the connect would stop at an unknown host key.
  o.KnownHosts = std::vector<std::string>{
      dir.WriteFile("kh", fmt::format("[{}]:{} {}\n", s.host, proxy.Port(), ServerKey(s, s.ssh1)))};
  Recorder rec;  // outlives the transport, which may report to it until it is gone
  SSH t(KeyProfile(s, proxy.Port()), o);
  t.Watch(rec.Func());
  ASSERT_TRUE(t.Start(Context::Background())) << t.Status().Detail;
  ASSERT_TRUE(rec.WaitFor([](const auto& st) { return st.State == State::Up && st.RTT > Duration::zero(); }))
      << "the first keepalive answer is reported";
  std::string pgTCP = fmt::format("127.0.0.1:{}", s.pgPort);
  EXPECT_EQ(Query(t, s, pgTCP, "select 1"), "1");

  // The proxy stops passing data but does not end the connection, so the unanswered keepalives are
  // what reveals the loss. Waiting for attempt 2 makes sure that a failed first attempt and both
  // countdowns have been recorded.
  proxy.Freeze(true);
  ASSERT_TRUE(rec.WaitFor([](const auto& st) { return st.Detail == "Reconnecting (attempt 2)"; })) << Texts(rec.Copy());
  // A dial during the reconnect waits for the chain to come back.
  std::optional<Result<Conn>> dialed;
  // The dial blocks until the chain is back, so it needs its own thread while this one thaws the
  // proxy. The result is read after the join, which makes the unguarded variable safe to share.
  std::thread dialer([&] { dialed = t.DialContext(Context::Background(), "tcp", pgTCP); });
  proxy.Freeze(false);
  ASSERT_TRUE(rec.WaitFor([](const auto& st) { return st.State == State::Up && st.Generation == 2; }))
      << Texts(rec.Copy());
  dialer.join();
  ASSERT_TRUE(dialed && dialed->has_value()) << (dialed ? dialed->error().Message() : "no dial");
  EXPECT_EQ(Query(t, s, pgTCP, "select 2"), "2");

  auto seen = rec.Copy();
  SCOPED_TRACE(Texts(seen));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].State, State::Starting);
  EXPECT_EQ(seen[0].Detail, "Connecting to " + s.host);
  EXPECT_EQ(seen[1].State, State::Up);
  EXPECT_EQ(seen[1].Generation, 1u);
  EXPECT_EQ(seen[1].RTT, Duration::zero());
  // The transport reports Up twice for the first chain: once on connecting with no round-trip
  // time, and again when the first keepalive has been answered and measured.
  EXPECT_EQ(seen[2].State, State::Up);
  EXPECT_GT(seen[2].RTT, Duration::zero());
  size_t i = Find(seen, 0, State::Down, "Connection lost");
  ASSERT_NE(i, std::string::npos);
  EXPECT_EQ(seen[i].Err->Message(), "connection lost: no answer to 2 keepalives in a row");
  // Waits count down in ticks before each attempt; the first wait is 2
  // ticks, the next ones 4.
  std::vector<std::pair<State, std::string>> order = {
      {State::Down, "Reconnecting in 2 s"},        {State::Down, "Reconnecting in 1 s"},
      {State::Starting, "Reconnecting (attempt 1)"}, {State::Down, "Reconnecting in 4 s"},
      {State::Down, "Reconnecting in 1 s"},        {State::Starting, "Reconnecting (attempt 2)"},
  };
  // Each search starts after the previous match, so the order is checked while other statuses may
  // lie between. The second wait, for example, counts down from 4 s, and the steps before 1 s are
  // skipped over.
  for (const auto& [state, detail] : order) {
    size_t next = Find(seen, i + 1, state, detail);
    ASSERT_NE(next, std::string::npos) << detail;
    EXPECT_TRUE(seen[next].Err.has_value()) << detail << ": the last error stays visible";
    i = next;
  }
  EXPECT_EQ(seen.back().Generation, 2u);
  EXPECT_TRUE(t.Close());
}

// Options for a transport that reaches the first server through the
// proxy, whose key is known under the proxy's port; only the end of the
// connection counts (the keepalive misses nothing in a test's time).
SSHOptions ProxiedOpts(const TempDir& dir, const Servers& s, const Proxy& proxy) {
  auto o = SSHOpts(dir, s);
  ShortTimings::Apply(o);
  // This has to follow Apply, which sets 150 ms. With 30 s no keepalive can go unanswered twice
  // within a test, so the loss is noticed by the end of the connection itself.
  o.KeepAlive = std::chrono::seconds(30);
  o.KnownHosts = std::vector<std::string>{
      dir.WriteFile("kh", fmt::format("[{}]:{} {}\n", s.host, proxy.Port(), ServerKey(s, s.ssh1)))};
  return o;
}

// The server ends the connection while a database stream runs through
// the tunnel, as in everyday use: the loss still reads as a clean close.
TEST(SSHTransportTest, CleanCloseWithAnOpenStream) {
  REQUIRE_SERVERS(s);
  ShortTimings timings;
  TempDir dir;
  Proxy proxy(s.ssh1);
  Recorder rec;  // outlives the transport, which may report to it until it is gone
  SSH t(KeyProfile(s, proxy.Port()), ProxiedOpts(dir, s, proxy));
  t.Watch(rec.Func());
  ASSERT_TRUE(t.Start(Context::Background()));
  // The stream is kept in a variable to the end of the test, so a channel is still open when the
  // proxy cuts the connection.
  auto stream = t.DialContext(Context::Background(), "tcp", fmt::format("127.0.0.1:{}", s.pgPort));
  ASSERT_TRUE(stream) << stream.error().Message();
  proxy.Cut();
  ASSERT_TRUE(rec.WaitFor([](const auto& st) { return st.Detail == "Connection lost"; })) << Texts(rec.Copy());
  auto seen = rec.Copy();
  size_t lost = Find(seen, 0, State::Down, "Connection lost");
  ASSERT_NE(lost, std::string::npos) << Texts(seen);
  EXPECT_EQ(seen[lost].Err->Message(), "connection lost: the SSH server closed the connection");
  EXPECT_TRUE(t.Close());
}

TEST(SSHTransportTest, ClosedConnectionAndChangedKeyStopReconnecting) {
  REQUIRE_SERVERS(s);
  ShortTimings timings;
  TempDir dir;
  Proxy proxy(s.ssh1);
  Recorder rec;  // outlives the transport, which may report to it until it is gone
  // Held in an optional so that the test can destroy the transport early and look at the recorder
  // afterwards, when no task is left that could report.
  std::optional<SSH> tt(std::in_place, KeyProfile(s, proxy.Port()), ProxiedOpts(dir, s, proxy));
  SSH& t = *tt;
  t.Watch(rec.Func());
  ASSERT_TRUE(t.Start(Context::Background()));
  // The target is switched before the cut. In the other order a quick reconnect could still reach
  // the first server and succeed with the known key.
  proxy.Target(s.ssh2);  // another server answers the reconnect, with another key
  proxy.Cut();
  ASSERT_TRUE(rec.WaitFor([](const auto& st) { return st.State == State::Failed; })) << Texts(rec.Copy());
  auto seen = rec.Copy();
  size_t lost = Find(seen, 0, State::Down, "Connection lost");
  ASSERT_NE(lost, std::string::npos) << Texts(seen);
  EXPECT_EQ(seen[lost].Err->Message(), "connection lost: the SSH server closed the connection");
  auto st = t.Status();
  ASSERT_TRUE(st.Err);
  const HostKeyError* hk = As<HostKeyError>(*st.Err);
  ASSERT_NE(hk, nullptr) << st.Err->Message();
  EXPECT_TRUE(hk->Changed);
  EXPECT_EQ(st.Detail, ShortError(*st.Err));
  auto d = t.DialContext(Context::Background(), "tcp", "127.0.0.1:1");
  ASSERT_FALSE(d);
  // In the Failed state a dial does not wait, as no reconnect is coming. It returns at once with
  // the error that ended the loop.
  EXPECT_EQ(d.error().Message(), "the SSH tunnel is down: " + st.Err->Message());
  EXPECT_TRUE(t.Start(Context::Background())) << "started once: Start changes nothing";
  EXPECT_EQ(t.Status().State, State::Failed);
  // A loop that went on would report its countdown right after the
  // failure; once the transport has stopped and waited for its tasks, the
  // failure is still the last word.
  tt.reset();
  ASSERT_FALSE(rec.Copy().empty());
  EXPECT_EQ(rec.Copy().back().State, State::Failed) << "no further attempt after a host-key failure";
}

TEST(SSHTransportTest, CancelWhileConnecting) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  Proxy proxy(s.ssh1);
  // Frozen before Start, so the TCP connection is accepted but no handshake data arrives.
  proxy.Freeze(true);
  auto o = SSHOpts(dir, s);
  SSH t(KeyProfile(s, proxy.Port()), o);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling after the proxy has accepted the connection makes sure that the cancel lands in a
  // running connect and not before it.
  std::thread canceller([&, c = cancel] {
    EXPECT_TRUE(proxy.WaitAccepted(1));  // connected, and the handshake hangs
    c();
  });
  auto st = t.Start(ctx);
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled)) << st.error().Message();
  EXPECT_EQ(st.error().Message(), fmt::format("cancelled while connecting to {}:{}", s.host, proxy.Port()));
  EXPECT_EQ(t.Status().State, State::Failed);

  // A server that stops answering runs into the handshake limit.
  ShortTimings timings;
  SSH slow(KeyProfile(s, proxy.Port()), o);
  auto late = slow.Start(Context::Background());
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), ErrDeadlineExceeded)) << late.error().Message();
  EXPECT_EQ(late.error().Message(),
            fmt::format("{}@{}:{} stopped answering during the SSH handshake", s.user, s.host, proxy.Port()));
  EXPECT_EQ(As<SSHError>(late.error())->Step, "handshake");
}


// An sshd of this test's own with an RSA and an ed25519 host key, letting
// the key user in with an RSA key.
class RSAServer {
 public:
  // Each failing setup step returns early and leaves pid_ at -1, so Up stays false and the test
  // stops at its first assertion.
  RSAServer(const TempDir& dir, const Servers& s) {
    std::string d = dir.Path();
    fs::create_directories("/run/sshd");  // sshd's privilege separation directory
    // The first element spells out its pair type, which gives the whole list one type; the other
    // elements are then converted to it.
    for (auto [type, file] : {std::pair{"rsa", "/host_rsa"}, {"ed25519", "/host_ed25519"}, {"rsa", "/user_rsa"},
                              {"ed25519", "/user_ca"}, {"ed25519", "/user_cert"}})
      if (RunCommand({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", d + file}).exitCode != 0) return;
    // user_cert signs in only with its certificate, which the server's
    // trusted user CA signed.
    if (RunCommand({"ssh-keygen", "-q", "-s", d + "/user_ca", "-I", "test", "-n", s.user, d + "/user_cert.pub"})
            .exitCode != 0)
      return;
    // Just the RSA user key is authorized. The user_cert key is left out on purpose, so that a
    // sign-in with it proves that the certificate was used.
    fs::copy_file(d + "/user_rsa.pub", d + "/authorized_keys");
    // sshd reads the key file with the rights of the user signing in, who may differ from the
    // owner of this directory. Others therefore need to enter the directory and read the file.
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(d + "/authorized_keys", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
    // Finds a free port: binding with port 0 lets the system choose one, and getsockname reads the
    // choice back. The probe is closed before sshd starts because sshd has to bind the same port.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(probe);
    pidFile_ = d + "/sshd.pid";
    std::string cfg = dir.WriteFile(
        "sshd_config",
        fmt::format("Port {}\nListenAddress 127.0.0.1\nHostKey {}/host_ed25519\nHostKey {}/host_rsa\nPidFile {}\n"
                    "AuthorizedKeysFile {}/authorized_keys\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nAllowUsers {}\nAllowTcpForwarding yes\nTrustedUserCAKeys {}/user_ca.pub\n",
                    port, d, d, pidFile_, d, s.user, d));
    // sshd goes on in the background while the started command exits, so its process number comes
    // from the pid file and not from the command.
    if (RunCommand({"/usr/sbin/sshd", "-f", cfg, "-E", d + "/sshd.log"}).exitCode != 0) return;
    // sshd writes its pid file once it listens.
    std::string pid = WaitForLine(pidFile_);
    if (!pid.empty()) pid_ = std::stoi(pid);
    std::ifstream pub(d + "/host_rsa.pub");
    std::getline(pub, hostRSA);
  }
  ~RSAServer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool Up() const { return pid_ > 0; }
  int port = 0;
  std::string hostRSA;  // "ssh-rsa AAAA... comment"

 private:
  std::string pidFile_;
  int pid_ = -1;
};

TEST(SSHTransportTest, RSAKeysAndCertificates) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  RSAServer srv(dir, s);
  ASSERT_TRUE(srv.Up());
  auto p = KeyProfile(s, srv.port);
  p.Transport.SSH.KeyFile = dir.Path() + "/user_rsa";
  auto o = SSHOpts(dir, s);
  // Only the RSA host key is known: the server must be asked for that one
  // although it holds an ed25519 key too.
  o.KnownHosts = std::vector<std::string>{
      dir.WriteFile("kh", fmt::format("[{}]:{} {}\n", s.host, srv.port, srv.hostRSA))};
  SSH t(p, o);
  auto st = t.Start(Context::Background());
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(Query(t, s, fmt::format("127.0.0.1:{}", s.pgPort), "select 'rsa'"), "rsa");
  // A certificate beside a key file is presented with the key.
  p.Transport.SSH.KeyFile = dir.Path() + "/user_cert";
  SSH cert(p, o);
  auto cst = cert.Start(Context::Background());
  EXPECT_TRUE(cst) << cst.error().Message();
  // Taking away the certificate is the one change between the last two sign-ins: the key file,
  // profile and options stay the same, so the refusal shows that the certificate had let the first
  // one in.
  fs::remove(dir.Path() + "/user_cert-cert.pub");
  SSH bare(p, o);
  auto bst = bare.Start(Context::Background());
  ASSERT_FALSE(bst) << "the bare key is not authorized";
  EXPECT_EQ(As<SSHError>(bst.error())->Step, "auth");
  // Without a known key the ed25519 key comes first, and is unknown.
  o.KnownHosts = std::vector<std::string>{};
  SSH fresh(p, o);
  auto unknown = fresh.Start(Context::Background());
  ASSERT_FALSE(unknown);
  ASSERT_NE(As<HostKeyError>(unknown.error()), nullptr);
  EXPECT_EQ(As<HostKeyError>(unknown.error())->KeyType, "ssh-ed25519");
}

// Three spaces in the jump field must count as no jump list. The ProxyCommand from ssh_config then
// applies and is refused; treating the blanks as a list would hide that line. ResolveSSH gets the
// same raw values and has to reach the same error.
TEST(SSHTransportTest, BlankJumpListIsNoJumpList) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  auto o = SSHOpts(dir, s);
  o.ConfigFiles = std::vector<std::string>{WriteConfig(dir, s, "Host " + s.host + "\n  ProxyCommand nc %h %p\n")};
  SSH t(KeyProfile(s, s.ssh1, "   "), o);
  auto st = t.Start(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ssh_config reaches " + s.host +
                                      " with a ProxyCommand, which Bexlune does not run: use ProxyJump, or fill in the "
                                      "jump hosts");
  EXPECT_EQ(As<SSHError>(st.error())->Step, "config");
  auto preview = ResolveSSH(s.host, s.user, s.ssh1, "   ", o);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().Message(), st.error().Message()) << "the preview and the connect agree";
}


TEST(SSHTransportTest, BulkAndConcurrentStreams) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  transport::Options all;
  all.SSH = SSHOpts(dir, s);
  auto p = KeyProfile(s, s.ssh2, fmt::format("{}:{}", s.host, s.ssh1));
  auto made = NewWith(p, all);
  ASSERT_TRUE(made) << made.error().Message();
  auto t = *made;
  // The factory returns a plain Transport, so callers find the optional interfaces by casting.
  // These checks break if the SSH transport stops offering one of them.
  ASSERT_NE(dynamic_cast<Watcher*>(t.get()), nullptr);
  ASSERT_NE(dynamic_cast<Describer*>(t.get()), nullptr);
  ASSERT_TRUE(t->Start(Context::Background()));
  std::string pgTCP = fmt::format("127.0.0.1:{}", s.pgPort);
  // Several megabytes each way at once, through two hops.
  std::vector<std::string> out(4);
  std::vector<std::thread> threads;
  // The vector already has its full size, so no element moves while the threads run, and each
  // thread writes its own element without a lock. The index is captured by value because the loop
  // variable changes while the threads start.
  for (size_t i = 0; i < out.size(); i++)
    threads.emplace_back([&, i] {
      out[i] = Query(*t, s, pgTCP,
                     fmt::format("select length(string_agg(md5(g::text), '')) + {} from generate_series(1, 100000) g",
                                 i));
    });
  for (auto& th : threads) th.join();
  // An md5 text has 32 characters, so 100,000 of them joined give 3,200,000. Adding the thread's
  // index makes the four answers differ, from 3200000 to 3200003, and an answer delivered to the
  // wrong stream would be noticed.
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], std::to_string(3200000 + i));
  EXPECT_EQ(Query(*t, s, pgTCP, "select count(*) from (select repeat('y', 1000) from generate_series(1, 20000)) x"),
            "20000");
  // This result brings 3,000,000 characters down through the tunnel, and the statement after the
  // next check sends as many up, so both directions have to carry far more than a single channel
  // window or packet.
  std::string big = Query(*t, s, pgTCP, "select repeat('z', 3000000)");
  EXPECT_EQ(big.size(), 3000000u);
  EXPECT_EQ(Query(*t, s, pgTCP, "select length('" + std::string(3000000, 'u') + "')"), "3000000");
  EXPECT_TRUE(t->Close());
}


TEST(SSHTransportTest, ConnectFailures) {
  REQUIRE_SERVERS(s);
  TempDir dir;
  // The three rows fail at different stages: nothing listens on the port, the name does not
  // resolve because .invalid is reserved for that, and the PostgreSQL port accepts the connection
  // but hangs up on an SSH greeting.
  struct Case {
    std::string host;
    int port;
    std::string want;
  } cases[] = {
      {"127.0.0.1", 1, "127.0.0.1:1 refused the connection: no SSH server listens on port 1 there"},
      {"nosuch.invalid", 22, "SSH host nosuch.invalid was not found: no DNS name or ssh_config alias by that name"},
      {"127.0.0.1", s.pgPort,
       fmt::format("{}@127.0.0.1:{} closed the connection during the SSH handshake: it may not be an SSH server, or "
                   "it turned this machine away (AllowUsers, MaxStartups, fail2ban)",
                   s.user, s.pgPort)},
  };
  for (const auto& c : cases) {
    auto p = KeyProfile(s, c.port);
    p.Transport.SSH.Host = c.host;
    SSH t(p, SSHOpts(dir, s));
    auto st = t.Start(Context::Background());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(t.Status().State, State::Failed);
  }
}


TEST(SSHTransportTest, CloseDuringReconnect) {
  REQUIRE_SERVERS(s);
  ShortTimings timings;
  TempDir dir;
  Proxy proxy(s.ssh1);
  auto o = SSHOpts(dir, s);
  ShortTimings::Apply(o);
  o.BackoffMin = std::chrono::seconds(30);  // a long wait, cut short by Close
  o.KnownHosts = std::vector<std::string>{
      dir.WriteFile("kh", fmt::format("[{}]:{} {}\n", s.host, proxy.Port(), ServerKey(s, s.ssh1)))};
  Recorder rec;  // outlives the transport, which may report to it until it is gone
  std::optional<SSH> tt(std::in_place, KeyProfile(s, proxy.Port()), o);
  SSH& t = *tt;
  t.Watch(rec.Func());
  ASSERT_TRUE(t.Start(Context::Background()));
  proxy.Cut();
  // Waits for the countdown so that Close arrives while the reconnect loop is running and not
  // while the chain is still up.
  ASSERT_TRUE(rec.WaitFor([](const auto& st) { return st.Detail.starts_with("Reconnecting in "); }));
  // The dial is waiting for the reconnect when Close comes, or comes after
  // it: either way it ends with the transport.
  std::optional<Result<Conn>> dialed;
  std::thread dialer([&] { dialed = t.DialContext(Context::Background(), "tcp", "127.0.0.1:1"); });
  ASSERT_TRUE(t.Close());
  dialer.join();
  ASSERT_TRUE(dialed && !dialed->has_value());
  EXPECT_TRUE(Is(dialed->error(), ErrClosed)) << "a waiting dial ends with the transport";
  // Counted after Close has returned and the waiting dial has ended. Comparing it again once the
  // destructor has waited for the tasks shows that none of them reported anything in between.
  size_t seen = rec.Copy().size();
  auto st = t.Status();
  // A transport closed on purpose is Down with neither detail nor error: the countdown text and
  // the loss that caused it are both cleared.
  EXPECT_EQ(st.State, State::Down);
  EXPECT_EQ(st.Detail, "");
  EXPECT_FALSE(st.Err.has_value());
  tt.reset();  // waits for every task the transport ran
  EXPECT_EQ(rec.Copy().size(), seen) << "no status after Close";
}

}  // namespace
}  // namespace bexlune::transport
