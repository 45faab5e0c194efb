#pragma once
// Test helper: a loopback TCP proxy in front of a server (an sshd) that can
// freeze (stop moving bytes while keeping every connection open), resume,
// cut every connection and switch its target.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "testing/signal.h"

namespace bexlune::testing {

class Proxy {
 public:
  explicit Proxy(int target) : target_(target) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "proxy: pipe2");
    thread_ = std::thread([this] { run(); });
  }
  ~Proxy() {
    stop_ = true;
    poke();
    thread_.join();
    for (auto& [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    for (int c : closing_) ::close(c);
    ::close(lfd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int Port() const { return port_; }
  void Freeze(bool on) {
    frozen_ = on;
    poke();
  }
  // Every byte either way is read and lost on the way (a network that drops
  // its packets), while each connection stays open.
  void Lose(bool on) {
    lose_ = on;
    poke();
  }
  // Once a client sends a chunk holding needle on a connection, the
  // server's answers on that connection are lost from then on (what the
  // client sends still arrives).
  void MuteAfter(std::string needle) {
    std::lock_guard lk(needleMu_);
    needle_ = std::move(needle);
  }
  // Once a client sends a chunk holding needle on a connection, that chunk
  // and everything after it on that connection, either way, is held on the
  // way (a link frozen under that one connection, as under a COMMIT on the
  // wire) while every other connection, and every new one, moves bytes.
  // Release sends what was held on and lets the connection move again.
  void HoldAfter(std::string needle) {
    std::lock_guard lk(needleMu_);
    holdNeedle_ = std::move(needle);
  }
  // Waits until n chunks in all were held by HoldAfter.
  bool WaitHeld(int n) {
    return heldSig_.Until([&] { return heldCount_ >= n; });
  }
  void Release() {
    release_ = true;
    poke();
  }
  // Waits until n released connections in all have sent what they held on
  // and then ended (the server's end or the client's closed).
  bool WaitReleased(int n) {
    return releasedSig_.Until([&] { return releasedCount_ >= n; });
  }
  // Waits until n connections in all were muted by MuteAfter.
  bool WaitMuted(int n) {
    return mutedSig_.Until([&] { return mutedCount_ >= n; });
  }
  void Cut() {
    cut_ = true;
    poke();
  }
  void Target(int port) { target_ = port; }
  // Waits until the proxy has taken n connections in all.
  bool WaitAccepted(int n) {
    return accepted_.Until([&] { return acceptedCount_ >= n; });
  }

 private:
  void poke() { (void)!::write(wake_[1], "x", 1); }  // a full pipe already holds a wake-up
  void run() {
    char buf[65536];
    while (!stop_) {
      if (release_.exchange(false)) {
        for (auto& [fd, bytes] : held_) {
          for (auto& [a, b] : pairs_)
            if (a == fd) (void)!::send(b, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          releasing_.push_back(fd);
        }
        held_.clear();
      }
      if (cut_.exchange(false)) {
        // The client sees the server's end as a clean end of stream: its
        // side is half-closed and read until the client closes too, since
        // closing a socket with unread input would reset the connection.
        for (auto& [a, b] : pairs_) {
          ::shutdown(a, SHUT_WR);
          ::close(b);
          closing_.push_back(a);
        }
        pairs_.clear();
      }
      std::vector<pollfd> p = {{wake_[0], POLLIN, 0}, {lfd_, POLLIN, 0}};
      for (auto& [a, b] : pairs_) {
        // A held connection is not looked at at all, not even for its end.
        const bool held = held_.contains(a);
        p.push_back({held ? -1 : a, short(frozen_ ? 0 : POLLIN), 0});
        p.push_back({held ? -1 : b, short(frozen_ ? 0 : POLLIN), 0});
      }
      const size_t firstClosing = p.size();
      for (int c : closing_) p.push_back({c, POLLIN, 0});
      if (::poll(p.data(), p.size(), 1000) < 0) continue;
      if (p[0].revents) (void)!::read(wake_[0], buf, sizeof buf);  // only empties the wake-up pipe
      for (size_t i = closing_.size(); i-- > 0;) {
        if (!p[firstClosing + i].revents) continue;
        if (::read(closing_[i], buf, sizeof buf) > 0) continue;
        ::close(closing_[i]);
        closing_.erase(closing_.begin() + long(i));
      }
      if (p[1].revents & POLLIN) {
        int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(target_.load()));
        if (c >= 0 && ::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          pairs_.push_back({c, u});
          accepted_.Change([&] { ++acceptedCount_; });
        } else {
          if (c >= 0) ::close(c);
          ::close(u);
        }
        continue;
      }
      std::vector<size_t> dead;
      for (size_t i = 0; i < pairs_.size(); i++) {
        for (int side = 0; side < 2; side++) {
          if (!(p[2 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          int from = side ? pairs_[i].second : pairs_[i].first, to = side ? pairs_[i].first : pairs_[i].second;
          ssize_t n = ::read(from, buf, sizeof buf);
          if (n > 0 && side == 0) {
            std::lock_guard lk(needleMu_);
            if (!holdNeedle_.empty() &&
                std::string_view(buf, size_t(n)).find(holdNeedle_) != std::string_view::npos) {
              held_[from] = std::string(buf, size_t(n));
              holdNeedle_.clear();
              heldSig_.Change([&] { ++heldCount_; });
              break;
            }
            if (!needle_.empty() && std::string_view(buf, size_t(n)).find(needle_) != std::string_view::npos) {
              muted_.push_back(pairs_[i].first);
              needle_.clear();
              mutedSig_.Change([&] { ++mutedCount_; });
            }
          }
          bool mutedPair = std::find(muted_.begin(), muted_.end(), pairs_[i].first) != muted_.end();
          if (n > 0 && (lose_ || (side == 1 && mutedPair))) continue;
          if (n <= 0 || ::send(to, buf, size_t(n), MSG_NOSIGNAL) != n) {
            dead.push_back(i);
            break;
          }
        }
      }
      for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
        if (std::erase(releasing_, pairs_[*it].first) > 0) releasedSig_.Change([&] { ++releasedCount_; });
        std::erase(muted_, pairs_[*it].first);
        ::close(pairs_[*it].first);
        ::close(pairs_[*it].second);
        pairs_.erase(pairs_.begin() + long(*it));
      }
    }
  }
  std::atomic<int> target_;
  std::atomic<bool> frozen_{false}, cut_{false}, stop_{false}, lose_{false};
  std::mutex needleMu_;
  std::string needle_;      // guarded by needleMu_
  std::vector<int> muted_;  // client ends whose answers are lost (proxy thread)
  std::string holdNeedle_;  // guarded by needleMu_
  std::map<int, std::string> held_;  // client ends held, with the chunk held back (proxy thread)
  std::vector<int> releasing_;       // client ends released and not yet ended (proxy thread)
  std::atomic<bool> release_{false};
  Signal heldSig_;
  int heldCount_ = 0;  // guarded by heldSig_
  Signal releasedSig_;
  int releasedCount_ = 0;  // guarded by releasedSig_
  int lfd_ = -1, port_ = 0, wake_[2]{-1, -1};
  std::vector<std::pair<int, int>> pairs_;
  std::vector<int> closing_;  // cut: half-closed toward the client, read until it closes
  Signal accepted_;
  int acceptedCount_ = 0;  // guarded by accepted_
  Signal mutedSig_;
  int mutedCount_ = 0;  // guarded by mutedSig_
  std::thread thread_;
};

}  // namespace bexlune::testing
