// The SSH files a user names (a key, the config and what it includes,
// known_hosts) are refused at once when the path is a named pipe, a device
// or a socket: opening a pipe would wait for a writer forever, and reading
// a device may never end.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "core/transport/ssh_auth.h"
#include "core/transport/ssh_config.h"
#include "core/transport/ssh_known_hosts.h"
#include "testing/process.h"

namespace bexlune::transport {
namespace {

struct Special {
  std::string path;
  std::string kind;
};

// A named pipe and a socket in dir, and a device.
std::vector<Special> specials(const std::string& dir, std::vector<int>& keep) {
  std::string fifo = dir + "/pipe";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string sock = dir + "/sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  keep.push_back(fd);
  return {{fifo, "a named pipe"}, {sock, "a socket"}, {"/dev/zero", "a device"}};
}

TEST(SSHFiles, SpecialFilesAreRefusedWithoutWaiting) {
  testing::TempDir dir;
  std::vector<int> fds;
  std::string home = dir.Path();
  struct Reader {
    const char* name;
    std::function<Status(const std::string&)> read;
  } readers[] = {
      {"key", [](const std::string& p) -> Status {
         auto k = loadKey(p, p, true, Secret());
         return k ? Ok() : Fail(k.error());
       }},
      {"config", [&](const std::string& p) -> Status {
         auto c = SSHConfig::Load({p}, home);
         return c ? Ok() : Fail(c.error());
       }},
      {"included config", [&](const std::string& p) -> Status {
         std::string top = home + "/config";
         std::ofstream(top) << "Include " << p << "\n";
         auto c = SSHConfig::Load({top}, home);
         return c ? Ok() : Fail(c.error());
       }},
      {"known_hosts", [](const std::string& p) -> Status {
         auto db = KnownHostsDB::Load({p});
         return db ? Ok() : Fail(db.error());
       }},
  };
  for (const Special& s : specials(dir.Path(), fds)) {
    for (const Reader& r : readers) {
      Status st = r.read(s.path);
      ASSERT_FALSE(st) << r.name << " " << s.path;
      EXPECT_NE(st.error().Message().find("it is " + s.kind), std::string::npos)
          << r.name << ": " << st.error().Message();
    }
  }
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace bexlune::transport
