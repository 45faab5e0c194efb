/*
 * Tests the known_hosts code from parsing to trusting, on real files in a temporary directory. The
 * look-up tests write a file and ask for hosts with fixed keys. The SSHHostKeys tests add the user
 * messages, the preferred algorithms and the paths that are left out. The trust tests obtain an
 * unknown-key error from check(), hand it to TrustHostKey and look at the file that results. Line
 * numbers in the expected messages depend on the order of the lines written, so adding a line to a
 * fixture shifts them.
 */
#include "core/transport/ssh_known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace bexlune::transport {
namespace {

namespace fs = std::filesystem;

// Three public keys made with ssh-keygen, and a hashed file (ssh-keygen -H)
// holding K1 for hashed.example and K2 for [hashed.example]:2222.
const std::string K1 = "AAAAC3NzaC1lZDI1NTE5AAAAIMXdiyMa4pSjrAg1TBPYcEmixSa3Avw30bIFuoc8SdQ+";
// The fingerprints are fixed texts and not computed here, so they check sshFingerprint
// independently.
const std::string K1FP = "SHA256:gAzHOv2h5t0+reWrp9FaCVBpV1wxTDRJ29E3Rb4EPZc";
const std::string K2 = "AAAAC3NzaC1lZDI1NTE5AAAAILOZoYFaW23ki9lHL+9Ygl9v4rI0Pp9zp4nKlIZClJzG";
// An RSA key, where K1 and K2 are Ed25519. The tests need it for a change of key type and for the
// RSA signature names.
const std::string K3 =
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQC/jk0cP/RGN58sBgjUAsvS4c+lb73zw77RSdZE7O7zrNUEaJJIZQUPGqW4CXK+CNqGhDTg+RxMKgGwUxkGW33KsC3"
    "khsRUf+2XqqGs/5HL1etxQrwjoHAxkiQ6w1gsiCqDzE6eELtCWtDE8xO2xHnxXJw/IBjC0qr4OhlEqwy7Fw==";
const std::string K3FP = "SHA256:XqtxcRuP4am7aO78kSc03D5RTf6iJcDtma5jmqAxV8A";
const std::string Hashed =
    "|1|x42UCDFm6LDLmqH0K+1YTBfOJmw=|IvC7+fIliDUYAwDgPiZno7NBVok= ssh-ed25519 " + K1 + "\n" +
    "|1|9aq1V8ZhCsHDrwjR8oAVdwKNk7s=|798uNwJEU21UiyjvaUoIaE1kHmE= ssh-ed25519 " + K2 + "\n";

// Dereferences without a check, so it is only for the valid constants above.
std::string Blob(const std::string& b64) { return *base64Decode(b64); }

// Gives each test a fresh directory that plays the user's home and is removed afterwards.
class KnownHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/bexlune-kh-XXXXXX";
    home_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(home_); }
  // Creates missing parent directories, replaces an existing file and returns the full path.
  std::string Write(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(home_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  std::string home_;
};

// Runs one database made of a plain and a hashed file through all four look-up results.
TEST_F(KnownHostsTest, LookupCases) {
  std::string plain = Write(".ssh/known_hosts",
                            "# comment\n"
                            "db.example,10.0.0.5 ssh-ed25519 " + K1 + "\n"
                            "[db.example]:2222 ssh-rsa " + K3 + " comment here\n"
                            "*.wild.example,!bad.wild.example ssh-ed25519 " + K2 + "\n"
                            "@cert-authority *.example ssh-ed25519 " + K2 + "\n"
                            "@revoked * ssh-rsa " + K3 + "\n");
  std::string hashed = Write("hashed", Hashed);
  auto db = KnownHostsDB::Load({plain, hashed});
  ASSERT_TRUE(db) << db.error().Message();
  // The last field is the number of keys reported back. It is 1 only for a Mismatch, because the
  // other results return no known keys.
  struct Case {
    std::string host, key;
    HostKeyLookup::Kind want;
    size_t known;
  } cases[] = {
      {"db.example:22", K1, HostKeyLookup::Match, 0},
      {"10.0.0.5:22", K1, HostKeyLookup::Match, 0},
      {"db.example:22", K2, HostKeyLookup::Mismatch, 1},
      {"db.example:2222", K1, HostKeyLookup::Mismatch, 1},
      {"db.example:2200", K1, HostKeyLookup::Unknown, 0},
      {"a.wild.example:22", K2, HostKeyLookup::Match, 0},
      {"bad.wild.example:22", K2, HostKeyLookup::Unknown, 0},
      {"hashed.example:22", K1, HostKeyLookup::Match, 0},
      {"Hashed.EXAMPLE:22", K1, HostKeyLookup::Match, 0},
      {"DB.example:22", K1, HostKeyLookup::Match, 0},
      {"hashed.example:22", K2, HostKeyLookup::Mismatch, 1},
      {"hashed.example:2222", K2, HostKeyLookup::Match, 0},
      {"other.example:22", K3, HostKeyLookup::Revoked, 0},
  };
  for (const auto& c : cases) {
    // Rows worth noting: port 2200 is Unknown although db.example has entries for other ports, the
    // negated bad.wild.example is Unknown and not a Mismatch, and upper-case names match plain and
    // hashed entries alike.
    auto r = db->Lookup(c.host, Blob(c.key));
    EXPECT_EQ(r.kind, c.want) << c.host;
    EXPECT_EQ(r.known.size(), c.known) << c.host;
  }
  auto mm = db->Lookup("db.example:2222", Blob(K1));
  ASSERT_EQ(mm.known.size(), 1u);
  EXPECT_EQ(mm.known[0].file, plain);
  EXPECT_EQ(mm.known[0].line, 3);
  // No line names "x" except the revoked "*", and the result still says which file revoked the
  // key.
  EXPECT_EQ(db->Lookup("x:22", Blob(K3)).revokedFile, plain);
}

TEST_F(KnownHostsTest, MalformedLinesNameFileAndLine) {
  std::string bad = Write(".ssh/known_hosts", "db ssh-ed25519 " + K1 + "\nhost ssh-ed25519 !!notbase64\n");
  auto hk = SSHHostKeys::Load({bad}, home_);
  ASSERT_FALSE(hk);
  EXPECT_EQ(hk.error().Message(),
            "could not read known hosts: ~/.ssh/known_hosts:2: the key is not valid base64 key data");
}

// Follows one loaded set through each result of check(): match, unknown, changed and revoked.
TEST_F(KnownHostsTest, HostKeyErrorsAndMessages) {
  std::string plain = Write(".ssh/known_hosts", "db ssh-ed25519 " + K1 + "\n[db]:2222 ssh-rsa " + K3 + "\n");
  std::string revoked = Write("app/known_hosts", "@revoked * ssh-ed25519 " + K2 + "\n");
  // The empty, repeated and missing names must be dropped before parsing, since KnownHostsDB::Load
  // fails on a file it cannot read.
  auto hk = SSHHostKeys::Load({plain, "", plain, revoked, home_ + "/missing"}, home_);
  ASSERT_TRUE(hk) << hk.error().Message();
  EXPECT_TRUE(hk->check("me@db", "db:22", "ssh-ed25519", Blob(K1)));

  // No line names this host, so the key is unknown even though the same key is recorded for "db".
  auto unknown = hk->check("me@new:2222", "new:2222", "ssh-ed25519", Blob(K1));
  ASSERT_FALSE(unknown);
  const HostKeyError* u = As<HostKeyError>(unknown.error());
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->Changed);
  EXPECT_EQ(u->Host, "[new]:2222");
  EXPECT_EQ(u->Fingerprint, K1FP);
  // The line must be complete and ready to append, with the port in brackets.
  EXPECT_EQ(u->line, "[new]:2222 ssh-ed25519 " + K1);
  EXPECT_EQ(unknown.error().Message(),
            "The SSH host key of me@new:2222 is not known yet: ssh-ed25519 " + K1FP +
                ". Check this fingerprint with the server's administrator, then trust it to connect.");

  // Port 2222 has only the RSA key on record, so an Ed25519 key counts as changed although it is
  // right for port 22.
  auto changed = hk->check("me@db:2222", "db:2222", "ssh-ed25519", Blob(K1));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Message(),
            "The SSH host key of me@db:2222 has changed: it is now ssh-ed25519 " + K1FP +
                ", not the one in ~/.ssh/known_hosts:2 (ssh-rsa " + K3FP +
                "). Someone may be in the middle, so Bexlune refuses to connect. If the server was reinstalled, remove "
                "its old key (ssh-keygen -R [db]:2222) and connect again.");

  // The files hold K1 for this host, but the revoked line decides, so Known names that line and
  // not K1.
  auto rev = hk->check("me@db", "db:22", "ssh-ed25519", Blob(K2));
  ASSERT_FALSE(rev);
  const HostKeyError* r = As<HostKeyError>(rev.error());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->Changed);
  EXPECT_EQ(r->Known, (std::vector<std::string>{"a @revoked line of ~/app/known_hosts"}));

  // One RSA entry expands to three signature names, while the Ed25519 entry stays a single one.
  EXPECT_EQ(hk->algorithms("db:2222"), (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
  EXPECT_EQ(hk->algorithms("db:22"), (std::vector<std::string>{"ssh-ed25519"}));
  EXPECT_TRUE(hk->algorithms("nobody:22").empty());

  // No file at all: every key is unknown.
  auto none = SSHHostKeys::Load({home_ + "/nothing"}, home_);
  // Having no file at all is a normal first start and not an error.
  ASSERT_TRUE(none);
  auto nk = none->check("me@db", "db:22", "ssh-ed25519", Blob(K1));
  ASSERT_FALSE(nk);
  EXPECT_FALSE(As<HostKeyError>(nk.error())->Changed);
  EXPECT_TRUE(none->algorithms("db:22").empty());
}

// A host name from outside (a shared connections file) that is a pattern,
// a list or holds a line break is never written into the file.
TEST_F(KnownHostsTest, TrustRefusesHostPatterns) {
  // With no files every host is unknown, which yields the kind of error TrustHostKey would
  // otherwise accept.
  auto hk = SSHHostKeys::Load({}, home_);
  ASSERT_TRUE(hk);
  std::string path = home_ + "/store/known_hosts";
  for (std::string host : {"a,*", "*", "!x", "db\nevil", "a|b", "h?st"}) {
    SCOPED_TRACE(host);
    // Port 2222 puts the name in brackets, so the refusal has to look inside them. The expected
    // message quotes the bare name.
    auto unknown = hk->check("me@" + host, host + ":2222", "ssh-ed25519", Blob(K1));
    ASSERT_FALSE(unknown);
    ASSERT_NE(As<HostKeyError>(unknown.error()), nullptr);
    auto st = TrustHostKey(path, &unknown.error());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "transport: the host key of " + Quote(host) +
                                        " was not saved: that is not one host name or address");
  }
  // The refusals come before any directory or file is created.
  EXPECT_FALSE(fs::exists(path));
}

// First the calls that must be refused, then two that succeed, then the file, its modes and
// reading it back.
TEST_F(KnownHostsTest, TrustHostKey) {
  auto hk = SSHHostKeys::Load({}, home_);
  ASSERT_TRUE(hk);
  auto unknown = hk->check("me@db", "db:22", "ssh-ed25519", Blob(K1));
  ASSERT_FALSE(unknown);
  std::string path = home_ + "/store/dir/known_hosts";

  EXPECT_EQ(TrustHostKey("", &unknown.error()).error().Message(), "transport: no known_hosts file to save the key in");
  EXPECT_EQ(TrustHostKey(path, nullptr).error().Message(), "transport: only an unknown host key can be trusted");
  Error other("something else");
  EXPECT_EQ(TrustHostKey(path, &other).error().Message(), "transport: only an unknown host key can be trusted");
  std::string plain = Write("kh", "db ssh-ed25519 " + K2 + "\n");
  auto changed = SSHHostKeys::Load({plain}, home_)->check("me@db", "db:22", "ssh-ed25519", Blob(K1));
  // Wrapping must not hide that the key has changed: the payload is still found, and refused.
  Error wrapped = Wrap(changed.error(), "connect");
  EXPECT_EQ(TrustHostKey(path, &wrapped).error().Message(), "transport: only an unknown host key can be trusted");
  EXPECT_FALSE(fs::exists(path));

  // An unknown key is still accepted when a caller has added context to the error.
  Error wrappedUnknown = Wrap(unknown.error(), "connect");
  ASSERT_TRUE(TrustHostKey(path, &wrappedUnknown));
  // The second call appends the same line again. Duplicates are not filtered, and the text below
  // expects both.
  ASSERT_TRUE(TrustHostKey(path, &unknown.error()));
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "db ssh-ed25519 " + K1 + "\ndb ssh-ed25519 " + K1 + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
  // The directory was created by the call itself, and its mode is set explicitly and so does not
  // depend on the umask.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The trusted line is read back as a match.
  auto again = SSHHostKeys::Load({path}, home_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->check("me@db", "db:22", "ssh-ed25519", Blob(K1)));
}

// Checks the small helpers directly, without files from the fixture.
TEST(KnownHostsHelpersTest, Forms) {
  EXPECT_EQ(KnownHostsFile("/home/me/.local/share/bexlune/store.db"), "/home/me/.local/share/bexlune/known_hosts");
  EXPECT_EQ(KnownHostsFile(""), "");
  EXPECT_EQ(knownHostsForm("db:22"), "db");
  EXPECT_EQ(knownHostsForm("db:2222"), "[db]:2222");
  // An IPv6 address loses its brackets on port 22 and keeps them on any other port.
  EXPECT_EQ(knownHostsForm("[::1]:22"), "::1");
  EXPECT_EQ(knownHostsForm("[::1]:2222"), "[::1]:2222");
  // The lengths cover every padding case and the empty text; the last entry adds a zero byte and
  // one above 0x7f.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto d = base64Decode(base64Encode(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(keyBlobType(Blob(K3)), "ssh-rsa");
  EXPECT_EQ(sshFingerprint(Blob(K1)), K1FP);
}

}  // namespace
}  // namespace bexlune::transport
