/*
 * Tests the connections file from three sides: the exact text of an export, what an import accepts
 * or refuses with which message, and the replacement of a file on disk. Time zone, file size limit
 * and signal handling belong to the whole process, so the tests that change them put them back
 * before going on. The fixed moment kMoment keeps the exported text the same on each run.
 */
#include "core/conn/file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace bexlune::conn {
namespace {

// A profile that passes ValidateSaved as it stands; tests change single fields from here. The
// identifier is set so that its removal on import can be seen.
Profile named(const std::string& name) {
  Profile p;
  p.ID = "00000000000000ff";
  p.Name = name;
  p.Env = EnvDev;
  p.Engine = EnginePostgres;
  p.Host = "db";
  p.Port = 5432;
  p.User = "u";
  p.TLS.Mode = TLSPrefer;
  p.Transport.Kind = TransportDirect;
  return p;
}

// Runs fn with the local time zone set to tz.
template <typename F>
void inZone(const char* tz, F fn) {
  const char* old = getenv("TZ");
  // Copied before setenv, which may make the pointer from getenv invalid.
  std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  // A failed ASSERT inside fn returns from the lambda only, so the zone is still restored below.
  fn();
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// The extra 750 ms must vanish in the export: the time reads 22:13:20 and is not rounded up to 21.
const auto kMoment = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(750);

TEST(ConnectionsFile, ExportLayout) {
  Profile p = named("prod");
  p.Password = Secret("hunter2");
  p.SSHPassword = Secret("hunter3");
  p.CFServiceSecret = Secret("hunter4");
  inZone("UTC", [&] {
    auto out = ExportJSON({p}, kMoment);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, R"({
  "format": "bexlune-connections",
  "version": 1,
  "exported": "2023-11-14T22:13:20Z",
  "note": "Exported from Bexlune without passwords or other secrets; enter them again after importing.",
  "connections": [
    {
      "id": "00000000000000ff",
      "name": "prod",
      "env": "dev",
      "engine": "postgres",
      "host": "db",
      "port": 5432,
      "user": "u",
      "tls": {
        "mode": "prefer"
      },
      "transport": {
        "kind": "direct"
      }
    }
  ]
}
)");
    // Catches the three passwords under whatever key they might appear, since their values share
    // this prefix.
    EXPECT_EQ(out->find("hunter"), std::string::npos);
  });
  inZone("Asia/Kolkata", [&] {
    auto out = ExportJSON({}, kMoment);
    ASSERT_TRUE(out);
    // 22:13:20 UTC plus 5:30 is 03:43:20 on the next day, so the date has to move with the zone.
    EXPECT_NE(out->find(R"("exported": "2023-11-15T03:43:20+05:30")"), std::string::npos) << *out;
    EXPECT_NE(out->find(R"("connections": [])"), std::string::npos) << *out;
    auto back = ImportJSON(*out);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
  });
  // An offset that is negative and not a whole hour: 22:13:20 less 3:30 is 18:43:20, with the
  // minutes written without a second sign.
  inZone("America/St_Johns", [&] { EXPECT_EQ(FormatRFC3339Local(kMoment), "2023-11-14T18:43:20-03:30"); });
}

TEST(ConnectionsFile, RoundTripClearsIdentifiersAndSecrets) {
  Profile a = named("a"), b = named("b");
  b.Engine = EngineSQLite;
  b.Host.clear();
  b.Database = "/srv/b.db";
  // The transport is direct, so this host has no use, yet it must survive the round trip like the
  // other fields.
  b.Transport.SSH.Host = "kept-but-unread";
  a.Password = Secret("pw");
  auto out = ExportJSON({a, b}, kMoment);
  ASSERT_TRUE(out);
  auto back = ImportJSON(*out);
  ASSERT_TRUE(back) << back.error().Message();
  // Brings the originals to the state import promises, so that the comparison covers the remaining
  // fields.
  a.ID.clear();
  a.Password = Secret();
  b.ID.clear();
  EXPECT_EQ(*back, (std::vector<Profile>{a, b}));
}

TEST(ConnectionsFile, ImportRefusals) {
  // An object body without its braces, so that each case can add further fields after it.
  const std::string ok = R"("format":"bexlune-connections")";
  const std::string pgFields = R"("engine":"postgres","host":"db","port":5432,"user":"u","tls":{"mode":"prefer"},"transport":{"kind":"direct"})";
  struct {
    std::string in;
    std::string want;  // empty: imports
  } cases[] = {
      {"{" + ok + R"(,"version":2})", "the file was exported by a newer Bexlune (format 2); update Bexlune to import it"},
      {"{" + ok + R"(,"version":-3,"connections":null})", ""},
      {"{" + ok + R"(} trailing text is never read)", ""},
      {R"({"version":1})", "not a Bexlune connections file"},
      {R"({"format":"Bexlune-Connections"})", "not a Bexlune connections file"},
      {"{" + ok + R"(,"connections":[{"name":"a",)" + pgFields + R"(},{"name":"b",)" + pgFields + R"(},{"name":"  ",)" +
           pgFields + "}]}",
       "connection number 3 in the file: name is required"},
      {"{" + ok + R"(,"connections":[{"name":"prod","engine":"postgres"}]})",
       "connection \"prod\" in the file: host is required"},
      // A name too long to draw is refused, and not repeated in the message.
      {"{" + ok + R"(,"connections":[{"name":")" + std::string(8 << 20, 'n') + R"(",)" + pgFields + "}]}",
       "connection number 1 in the file: name is 8388608 bytes long; a name may have at most 256 bytes"},
      {"{" + ok + R"(,"connections":[{"name":")" + std::string(MaxNameBytes, 'n') + R"(",)" + pgFields + "}]}", ""},
  };
  for (const auto& c : cases) {
    auto r = ImportJSON(c.in);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.in << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), c.want) << c.in;
    }
  }
  // Decoder failures keep the decoder's reason after the fixed prefix.
  for (const std::string in : {std::string("not json"), std::string("[]"), "{" + ok + R"(,"connections":{}})",
                               "{" + ok + R"(,"connections":[{"port":"5432"}]})", std::string("{\"format\":1}")}) {
    auto r = ImportJSON(in);
    ASSERT_FALSE(r) << in;
    EXPECT_TRUE(r.error().Message().starts_with("not a Bexlune connections file: ")) << r.error().Message();
    // The decoder's error has to stay attached as the cause, besides appearing in the text.
    EXPECT_NE(r.error().Cause(), nullptr);
  }
  // The validation error stays reachable through the wrapping.
  auto r = ImportJSON("{" + ok + R"(,"connections":[{"name":"m","engine":"sqlite","database":":memory:"}]})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrInMemory));
}

TEST(ConnectionsFile, ImportNeverKeepsAPasswordOrIdentifier) {
  auto r = ImportJSON(R"({"format":"bexlune-connections","connections":[{"id":"abc","name":"x","password":"pw",)"
                      R"("engine":"sqlite","database":"/x.db"}]})");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ID, "");
  EXPECT_TRUE((*r)[0].Password.Empty());
}

std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Counts files and directories alike, leaving out names that start with a dot, among them the
// entries for the directory itself and its parent.
int filesIn(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

TEST(ConnectionsFile, ExportFileReplacesWholeOrNotAtAll) {
  // The process ID in the name keeps parallel runs out of each other's directory, which the counts
  // below depend on.
  std::string dir = ::testing::TempDir() + "connfile-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/" + std::string(ConnectionsFileName);
  std::vector<Profile> one = {named("one")};
  ASSERT_TRUE(ExportFile(path, one, kMoment));
  const std::string before = readAll(path);
  EXPECT_EQ(before, *ExportJSON(one, kMoment));

  // A write that fails midway (file size limit) leaves the old file as it
  // was and no temporary beside it.
  std::vector<Profile> many(50, named("many"));
  // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
  // the write fail with an error that the export can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Lowers only the soft limit, which may be raised again later. Ten bytes above the one-profile
  // file is far too little for fifty.
  small.rlim_cur = before.size() + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = ExportFile(path, many, kMoment);
  // Restored before the assertions, because a failed ASSERT leaves the test at once and the limit
  // would stay for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "export connections: write " + path + ": File too large");
  EXPECT_EQ(readAll(path), before);
  EXPECT_EQ(filesIn(dir), 1);

  // A target that cannot be replaced fails the same clean way.
  std::string sub = dir + "/sub";
  mkdir(sub.c_str(), 0700);
  // Makes sub a directory that is not empty, which a rename cannot replace. The export therefore
  // gets through its write and fails at the last step.
  std::string blocker = sub + "/x";
  mkdir(blocker.c_str(), 0700);
  r = ExportFile(sub, one, kMoment);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("export connections: replace " + sub + ": ")) << r.error().Message();
  // The connections file and sub itself are the two entries expected.
  EXPECT_EQ(filesIn(dir), 2);

  // With the limit lifted the same export succeeds, so the earlier failure came from the limit and
  // left nothing in the way.
  ASSERT_TRUE(ExportFile(path, many, kMoment));
  auto back = ImportJSON(readAll(path));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 50u);
  // Innermost first, as rmdir removes only empty directories.
  rmdir(blocker.c_str());
  rmdir(sub.c_str());
  unlink(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace bexlune::conn
