#include "core/transport/ssh_agent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace bexlune::transport {

namespace {

constexpr uint8_t kFailure = 5;
constexpr uint8_t kRequestIdentities = 11;
constexpr uint8_t kIdentitiesAnswer = 12;
constexpr uint8_t kSignRequest = 13;
constexpr size_t kMaxMessage = 256 * 1024;

void putU32(std::string& s, uint32_t v) {
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

void putString(std::string& s, const std::string& v) {
  putU32(s, uint32_t(v.size()));
  s += v;
}

bool getU32(std::string_view& s, uint32_t& v) {
  if (s.size() < 4) return false;
  v = (uint8_t(s[0]) << 24) | (uint8_t(s[1]) << 16) | (uint8_t(s[2]) << 8) | uint8_t(s[3]);
  s.remove_prefix(4);
  return true;
}

bool getString(std::string_view& s, std::string& v) {
  uint32_t n;
  if (!getU32(s, n) || n > s.size()) return false;
  v.assign(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

bool writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += size_t(n);
  }
  return true;
}

bool readAll(int fd, char* buf, size_t n) {
  size_t off = 0;
  while (off < n) {
    ssize_t r = ::read(fd, buf + off, n - off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    off += size_t(r);
  }
  return true;
}

// Reads one length-prefixed message body; nullopt at end of file or error.
std::optional<std::string> readMessage(int fd) {
  char hdr[4];
  if (!readAll(fd, hdr, 4)) return std::nullopt;
  uint32_t n = (uint8_t(hdr[0]) << 24) | (uint8_t(hdr[1]) << 16) | (uint8_t(hdr[2]) << 8) | uint8_t(hdr[3]);
  if (n == 0 || n > kMaxMessage) return std::nullopt;
  std::string body(n, '\0');
  if (!readAll(fd, body.data(), n)) return std::nullopt;
  return body;
}

std::string frame(const std::string& body) {
  std::string out;
  putU32(out, uint32_t(body.size()));
  return out + body;
}

}  // namespace

Result<std::shared_ptr<AgentClient>> AgentClient::Dial(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof sa.sun_path) return Fail(std::string("invalid agent socket path"));
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    Error e = Errorf("connect {}: {}", path, std::strerror(errno));
    ::close(fd);
    return Fail(e);
  }
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return std::shared_ptr<AgentClient>(new AgentClient(fd));
}

AgentClient::~AgentClient() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> AgentClient::Call(const std::string& request) {
  std::lock_guard lk(mu_);
  if (!writeAll(fd_, frame(request))) return Fail(Errorf("write to ssh-agent: {}", std::strerror(errno)));
  auto reply = readMessage(fd_);
  if (!reply) return Fail(std::string("ssh-agent closed the connection"));
  return *reply;
}

Result<std::vector<AgentKey>> AgentClient::List() {
  auto reply = Call(std::string(1, char(kRequestIdentities)));
  if (!reply) return Fail(reply.error());
  std::string_view s = *reply;
  if (s.empty() || uint8_t(s[0]) != kIdentitiesAnswer)
    return Fail(std::string("ssh-agent refused to list its keys"));
  s.remove_prefix(1);
  uint32_t n;
  if (!getU32(s, n)) return Fail(std::string("ssh-agent sent a malformed key list"));
  std::vector<AgentKey> keys;
  for (uint32_t i = 0; i < n; i++) {
    AgentKey k;
    if (!getString(s, k.blob) || !getString(s, k.comment))
      return Fail(std::string("ssh-agent sent a malformed key list"));
    keys.push_back(std::move(k));
  }
  return keys;
}

Result<std::unique_ptr<FilteringAgent>> FilteringAgent::Start(std::shared_ptr<AgentClient> agent,
                                                              std::vector<AgentKey> keys) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return Fail(Errorf("socketpair: {}", std::strerror(errno)));
  std::unique_ptr<FilteringAgent> f(new FilteringAgent());
  f->agent_ = std::move(agent);
  f->keys_ = std::move(keys);
  f->serverFd_ = sv[0];
  f->clientFd_ = sv[1];
  f->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // Without it the server thread could never be told to stop.
  if (f->stopFd_ < 0) return Fail(Errorf("eventfd: {}", std::strerror(errno)));
  f->thread_.Go([p = f.get()](const Context&) { p->serve(); });
  return f;
}

FilteringAgent::~FilteringAgent() {
  uint64_t one = 1;
  if (stopFd_ >= 0) (void)!::write(stopFd_, &one, sizeof one);  // a full eventfd already wakes the reader
  thread_.Wait();
  if (serverFd_ >= 0) ::close(serverFd_);
  if (clientFd_ >= 0) ::close(clientFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

int FilteringAgent::TakeClientFd() { return std::exchange(clientFd_, -1); }

void FilteringAgent::serve() {
  for (;;) {
    pollfd p[2] = {{serverFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    auto msg = readMessage(serverFd_);
    if (!msg) return;
    std::string reply;
    uint8_t type = uint8_t((*msg)[0]);
    if (type == kRequestIdentities) {
      reply.push_back(char(kIdentitiesAnswer));
      putU32(reply, uint32_t(keys_.size()));
      for (const auto& k : keys_) {
        putString(reply, k.blob);
        putString(reply, k.comment);
      }
    } else if (type == kSignRequest) {
      std::string_view s = std::string_view(*msg).substr(1);
      std::string blob;
      bool allowed = false;
      if (getString(s, blob))
        for (const auto& k : keys_) allowed = allowed || k.blob == blob;
      auto r = allowed ? agent_->Call(*msg) : Result<std::string>(Fail(std::string("not allowed")));
      reply = r ? *r : std::string(1, char(kFailure));
    } else {
      reply = std::string(1, char(kFailure));
    }
    if (!writeAll(serverFd_, frame(reply))) return;
  }
}

}  // namespace bexlune::transport
