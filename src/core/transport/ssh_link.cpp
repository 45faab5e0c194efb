#include "core/transport/ssh_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/server.h>  // ssh_send_keepalive

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/conn/hostport.h"
#include "core/transport/ssh_errors.h"

namespace bexlune::transport {

namespace {

constexpr size_t kChunk = 32768;

void setNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// "Channel opening failure: channel 3 error (1) administratively prohibited"
std::optional<ChannelRefusal> parseRefusal(std::string_view text) {
  size_t at = text.find("error (");
  if (text.find("Channel opening failure") == std::string_view::npos || at == std::string_view::npos)
    return std::nullopt;
  size_t i = at + 7;
  int code = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    code = code * 10 + (text[i] - '0');
    i++;
    digits = true;
  }
  if (!digits || i >= text.size() || text[i] != ')') return std::nullopt;
  i++;
  while (i < text.size() && text[i] == ' ') i++;
  return ChannelRefusal{code, std::string(text.substr(i))};
}

}  // namespace

struct SSHLink::Bridge {
  SSHChannelPtr ch;
  int fd = -1;
  std::string toLocal;  // read from the channel, not yet written to fd
  size_t toLocalOff = 0;
  std::string toChan;   // read from fd, not yet written to the channel
  size_t toChanOff = 0;
  bool localEOF = false;   // fd gave end of file; EOF sent to the channel
  bool remoteEOF = false;  // the channel gave end of file; fd's write side shut
  bool dead = false;
};

void FreeSession(ssh_session s) {
  // libssh closes a socket handed to it with SSH_OPTIONS_FD only when the
  // connection failed (it then reports no descriptor); otherwise the socket
  // is still ours to close.
  int fd = ssh_get_fd(s);
  ssh_disconnect(s);
  ssh_free(s);
  if (fd >= 0) ::close(fd);
}

SSHLink::SSHLink(SSHSessionPtr s) : s_(std::move(s)) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ssh_set_counters(s_.get(), &counter_, nullptr);
}

Result<std::shared_ptr<SSHLink>> SSHLink::Start(SSHSessionPtr session) {
  ssh_set_blocking(session.get(), 0);
  std::shared_ptr<SSHLink> l(new SSHLink(std::move(session)));
  // Without its wake-up descriptor the thread could not be stopped.
  if (l->wakeFd_ < 0) return Fail(Errorf("ssh: eventfd: {}", std::strerror(errno)));
  l->thread_.Go([p = l.get()](const Context&) { p->run(); });
  return l;
}

SSHLink::~SSHLink() {
  Close();
  // The thread frees the session when it ends; one that never started
  // leaves it to s_'s owner here.
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SSHLink::Close() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake();
  thread_.Wait();  // on the link's own thread, returns without waiting for itself
}

void SSHLink::wake() {
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);  // a full eventfd already wakes the loop
}

void SSHLink::endWith(std::string reason) {
  std::lock_guard lk(mu_);
  if (!ended_) ended_ = std::move(reason);
  cv_.notify_all();
}

Result<Conn> SSHLink::Open(const Context& ctx, std::string_view network, std::string_view address) {
  if (network != "tcp" && network != "unix") return Fail(Errorf("ssh: unsupported network {}", network));
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return Fail(Errorf("socketpair: {}", std::strerror(errno)));
  Conn mine(sv[0], std::string(address));
  auto req = std::make_shared<OpenRequest>();
  req->network = std::string(network);
  req->address = std::string(address);
  req->fd = sv[1];
  {
    std::lock_guard lk(mu_);
    if (ended_ || stop_) {
      ::close(sv[1]);
      return Fail(Errorf("ssh: the connection ended: {}", ended_.value_or("closed")));
    }
    opens_.push_back(req);
  }
  wake();
  auto reg = ctx.OnDone([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return req->done || ctx.Done(); });
  if (!req->done) {
    req->abandoned = true;  // the thread closes what it opens later
    return Fail(*ctx.Err());
  }
  if (req->err) return Fail(*req->err);
  return mine;
}

Result<Duration> SSHLink::Keepalive(Duration limit) {
  std::unique_lock lk(mu_);
  if (ended_ || stop_) return Fail(std::string("keepalive: the connection ended"));
  kaRequested_ = true;
  kaAnswered_ = false;
  kaWaiting_ = false;
  lk.unlock();
  wake();
  lk.lock();
  bool ok = cv_.wait_for(lk, limit, [&] { return kaAnswered_ || ended_.has_value() || stop_; });
  if (ok && kaAnswered_) {
    kaAnswered_ = false;
    return kaRTT_;
  }
  kaRequested_ = false;
  kaWaiting_ = false;
  if (ended_ || stop_) return Fail(std::string("keepalive: the connection ended"));
  return Fail(std::string("keepalive timed out"));
}

std::optional<std::string> SSHLink::WaitEnded(Clock::time_point until) {
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, until, [&] { return ended_.has_value() || stop_; });
  return ended_;
}

void SSHLink::finishOpen(const std::shared_ptr<OpenRequest>& r, std::optional<Error> err) {
  std::lock_guard lk(mu_);
  r->done = true;
  r->err = std::move(err);
  cv_.notify_all();
}

void SSHLink::run() {
  struct EventFree {
    void operator()(ssh_event e) const { ssh_event_free(e); }
  };
  std::unique_ptr<ssh_event_struct, EventFree> ev(ssh_event_new());
  ssh_event_add_session(ev.get(), s_.get());
  struct Pending {
    std::shared_ptr<OpenRequest> req;
    SSHChannelPtr ch;
  };
  std::vector<Pending> pending;
  std::vector<std::unique_ptr<Bridge>> bridges;
  std::vector<char> buf(kChunk);

  auto closeBridge = [&](Bridge& b) {
    if (b.ch.get()) {
      ssh_channel_close(b.ch.get());
      b.ch.reset();
    }
    if (b.fd >= 0) ::close(b.fd);
    b.fd = -1;
    b.dead = true;
  };

  std::string endReason;
  for (;;) {
    // Take new requests.
    bool sendKA = false;
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
      while (!opens_.empty()) {
        auto r = opens_.front();
        opens_.pop_front();
        SSHChannelPtr ch(ssh_channel_new(s_.get()));
        if (!ch) {
          ::close(r->fd);
          r->done = true;
          r->err = Error(std::string("ssh: could not create a channel: ") + ssh_get_error(s_.get()));
          cv_.notify_all();
          continue;
        }
        pending.push_back({r, std::move(ch)});
      }
      if (kaRequested_) {
        kaRequested_ = false;
        sendKA = true;
      }
    }
    // Drive pending channel opens.
    for (auto it = pending.begin(); it != pending.end();) {
      int rc;
      if (it->req->network == "unix") {
        rc = ssh_channel_open_forward_unix(it->ch.get(), it->req->address.c_str(), "127.0.0.1", 0);
      } else {
        auto hp = conn::SplitHostPort(it->req->address);
        if (!hp) {
          rc = SSH_ERROR;
        } else {
          rc = ssh_channel_open_forward(it->ch.get(), hp->first.c_str(), std::atoi(hp->second.c_str()), "127.0.0.1", 0);
        }
      }
      if (rc == SSH_AGAIN) {
        ++it;
        continue;
      }
      auto req = it->req;
      SSHChannelPtr ch = std::move(it->ch);
      it = pending.erase(it);
      bool abandoned;
      {
        std::lock_guard lk(mu_);
        abandoned = req->abandoned;
      }
      if (rc == SSH_OK && !abandoned) {
        auto b = std::make_unique<Bridge>();
        b->ch = std::move(ch);
        b->fd = req->fd;
        setNonBlocking(b->fd);
        bridges.push_back(std::move(b));
        finishOpen(req, std::nullopt);
        continue;
      }
      std::optional<Error> err;
      if (rc != SSH_OK) {
        std::string text = ssh_get_error(s_.get());
        if (auto r = parseRefusal(text))
          err = Error::WithPayload(fmt::format("ssh: channel open refused: {} ({})", r->message, r->reason), *r);
        else
          err = Error("ssh: " + text);
      } else {
        ssh_channel_close(ch.get());
      }
      ch.reset();
      ::close(req->fd);
      finishOpen(req, err);
    }

    // The keep-alive after the opens: sending one collects the answer to
    // the one before, and a refused one sets the session's error text,
    // which must not replace a refused channel's before it is read.
    if (sendKA) {
      uint64_t mark = counter_.in_bytes;
      uint64_t out = counter_.out_bytes;
      ssh_send_keepalive(s_.get());
      // A reply to an earlier request may have been pending: then libssh
      // only collects it, and a second call sends the new request.
      if (counter_.out_bytes == out) ssh_send_keepalive(s_.get());
      std::lock_guard lk(mu_);
      kaMark_ = mark;
      kaSent_ = Clock::now();
      kaWaiting_ = true;
    }

    // Pump the bridges.
    for (auto& bp : bridges) {
      Bridge& b = *bp;
      if (b.dead) continue;
      // channel -> local
      if (b.toLocalOff == b.toLocal.size() && !b.remoteEOF) {
        int n = ssh_channel_read_nonblocking(b.ch.get(), buf.data(), uint32_t(buf.size()), 0);
        if (n > 0) {
          b.toLocal.assign(buf.data(), size_t(n));
          b.toLocalOff = 0;
        } else if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(b.ch.get()))) {
          b.remoteEOF = true;
          ::shutdown(b.fd, SHUT_WR);
        } else if (n == SSH_ERROR) {
          closeBridge(b);
          continue;
        }
      }
      if (b.toLocalOff < b.toLocal.size()) {
        ssize_t w = ::send(b.fd, b.toLocal.data() + b.toLocalOff, b.toLocal.size() - b.toLocalOff, MSG_NOSIGNAL);
        if (w > 0) {
          b.toLocalOff += size_t(w);
          if (b.toLocalOff == b.toLocal.size()) {
            b.toLocal.clear();
            b.toLocalOff = 0;
          }
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          closeBridge(b);
          continue;
        }
      }
      // local -> channel
      if (b.toChanOff == b.toChan.size() && !b.localEOF) {
        uint32_t win = ssh_channel_window_size(b.ch.get());
        if (win > 0) {
          ssize_t r = ::read(b.fd, buf.data(), std::min<size_t>(buf.size(), win));
          if (r > 0) {
            b.toChan.assign(buf.data(), size_t(r));
            b.toChanOff = 0;
          } else if (r == 0) {
            b.localEOF = true;
            ssh_channel_send_eof(b.ch.get());
          } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            closeBridge(b);
            continue;
          }
        }
      }
      if (b.toChanOff < b.toChan.size()) {
        int w = ssh_channel_write(b.ch.get(), b.toChan.data() + b.toChanOff, uint32_t(b.toChan.size() - b.toChanOff));
        if (w == SSH_ERROR) {
          closeBridge(b);
          continue;
        }
        if (w > 0) b.toChanOff += size_t(w);
        if (b.toChanOff == b.toChan.size()) {
          b.toChan.clear();
          b.toChanOff = 0;
        }
      }
      bool drained = b.toLocalOff == b.toLocal.size();
      bool closed = ssh_channel_is_closed(b.ch.get());
      if (drained && (b.remoteEOF || closed) && ((b.localEOF && b.toChan.empty()) || closed)) closeBridge(b);
    }
    std::erase_if(bridges, [](const auto& b) { return b->dead; });

    // Has the connection ended? libssh words an end of stream as
    // "disconnected", or as a socket error whose errno is 0 ("Success"); a
    // hang-up seen while channels are busy comes with the errno of the last
    // read that found nothing to read (EAGAIN), which is no failure either.
    int status = ssh_get_status(s_.get());
    if (!ssh_is_connected(s_.get()) || (status & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
      std::string text = ssh_get_error(s_.get());
      if (text.empty() || text.find("disconnected") != std::string::npos ||
          text.find("Connection closed") != std::string::npos || text.ends_with(": Success") ||
          text.ends_with(std::string(": ") + std::strerror(EAGAIN)) || !(status & SSH_CLOSED_ERROR))
        endReason = "the SSH server closed the connection";
      else
        endReason = "the SSH connection broke: " + text;
      break;
    }

    // Wait for something to do.
    std::vector<pollfd> pfds;
    pfds.push_back({wakeFd_, POLLIN, 0});
    short sess = POLLIN;
    if (ssh_get_poll_flags(s_.get()) & SSH_WRITE_PENDING) sess |= POLLOUT;
    pfds.push_back({ssh_get_fd(s_.get()), sess, 0});
    bool busy = false;
    for (auto& b : bridges) {
      short e = 0;
      if (b->toLocalOff < b->toLocal.size()) e |= POLLOUT;
      if (!b->localEOF && b->toChan.empty() && ssh_channel_window_size(b->ch.get()) > 0) e |= POLLIN;
      // libssh may have read packets into its own buffers during the calls
      // above, which the descriptor no longer shows: data or window that is
      // already there means another round at once.
      if (b->toChanOff < b->toChan.size() && ssh_channel_window_size(b->ch.get()) > 0) busy = true;
      if (b->toLocal.empty() && !b->remoteEOF && ssh_channel_poll(b->ch.get(), 0) != 0) busy = true;
      // A socket we want nothing from stays out of the poll: its peer's
      // hang-up would wake every round.
      pfds.push_back({e ? b->fd : -1, e, 0});
    }
    // A channel being opened is checked every 2 ms: its answer may also
    // have been read by an earlier call.
    int timeout = busy ? 0 : (pending.empty() ? 500 : 2);
    int pr = ::poll(pfds.data(), pfds.size(), timeout);
    if (pr < 0 && errno != EINTR) {
      endReason = fmt::format("the SSH connection broke: poll: {}", std::strerror(errno));
      break;
    }
    if (pfds[0].revents & POLLIN) {
      uint64_t v;
      (void)!::read(wakeFd_, &v, sizeof v);  // only empties the wake-up counter
    }
    // Let libssh read and flush the session (an error shows at the top of
    // the next round). On TCP, ask for immediate ACKs again after reading:
    // the kernel drops back to delayed ACKs, which stall small exchanges
    // with sshd (Nagle on its side) by about 40 ms.
    if (pfds[1].revents & POLLIN) {
      int one = 1;
      ::setsockopt(pfds[1].fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    (void)ssh_event_dopoll(ev.get(), 0);  // a broken session shows on the channels' next read
    {
      std::lock_guard lk(mu_);
      if (kaWaiting_ && counter_.in_bytes > kaMark_) {
        kaWaiting_ = false;
        kaAnswered_ = true;
        kaRTT_ = std::chrono::duration_cast<Duration>(Clock::now() - kaSent_);
        cv_.notify_all();
      }
    }
  }

  // Shut everything down.
  for (auto& b : bridges) closeBridge(*b);
  for (auto& p : pending) {
    p.ch.reset();
    ::close(p.req->fd);
    finishOpen(p.req, Error("ssh: the connection ended before the channel opened"));
  }
  {
    std::lock_guard lk(mu_);
    for (auto& r : opens_) {
      ::close(r->fd);
      r->done = true;
      r->err = Error("ssh: the connection ended before the channel opened");
    }
    opens_.clear();
  }
  ssh_event_remove_session(ev.get(), s_.get());
  ev.reset();
  s_.reset();
  endWith(endReason.empty() ? "closed" : endReason);
}

}  // namespace bexlune::transport
