#pragma once
// Diagnostics records that sessions and the application emit about a
// connection: events (steps of connecting, with their time) and messages
// (server notices and warnings), the sink that receives them, and the ring
// in which the newest records of a connection are kept.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/querylog/entry.h"

namespace bexlune::diag {

using Time = std::chrono::system_clock::time_point;

// What an event is about. The core emits dial, tls, login, session and
// server events; the application transport, reconnect and close.
enum class EventKind : std::uint8_t { Dial, TLS, Login, Session, Server, Transport, Reconnect, Close };
// "dial", "tls", "login", "session", "server", "transport", "reconnect",
// "close"; "?" for a value outside the enumeration.
std::string_view String(EventKind k);

// The session a record comes from: one of a connection's three, or none
// (a session opened on its own, or the connection itself).
enum class SessionRole : std::uint8_t { None, Browse, Work, AI };
// "", "Browse", "Work", "AI"; "?" for a value outside the enumeration.
std::string_view String(SessionRole r);

struct Event {
  Time At{};
  std::string ConnectionID;
  SessionRole Session = SessionRole::None;
  EventKind Kind = EventKind::Dial;
  std::string Text;
  std::chrono::nanoseconds Took{};
  bool Failed = false;
  std::vector<std::pair<std::string, std::string>> Attrs;

  friend bool operator==(const Event&, const Event&) = default;
};

// The statement that was running when a message arrived.
struct Statement {
  Time At{};
  std::string SQL;
  querylog::Source Source = querylog::Source::None;
  friend bool operator==(const Statement&, const Statement&) = default;
};

struct Message {
  Time At{};
  std::string ConnectionID;
  SessionRole Session = SessionRole::None;
  std::string Severity;
  std::string Code;
  std::string Text;
  std::string Detail;
  std::string Hint;
  std::string Where;
  std::string Channel;
  diag::Statement Statement;

  friend bool operator==(const Message&, const Message&) = default;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Event(const diag::Event& e) = 0;
  virtual void Message(const diag::Message& m) = 0;
};

// A sink that drops everything; safe from any thread.
class Discard final : public Sink {
 public:
  void Event(const diag::Event&) override {}
  void Message(const diag::Message&) override {}
};
Sink& DiscardSink();

// A bounded buffer of the newest elements with a running sequence number.
// Element numbers start at 1. No lock: its owner serialises calls.
template <typename T>
class Ring {
 public:
  // A capacity below 1 holds one element.
  explicit Ring(int capacity) : cap_(capacity < 1 ? 1 : static_cast<size_t>(capacity)) { buf_.reserve(cap_); }

  void Append(T v) {
    seq_++;
    if (buf_.size() < cap_) {
      buf_.push_back(std::move(v));
      return;
    }
    buf_[next_] = std::move(v);
    next_ = (next_ + 1) % cap_;
  }
  size_t Len() const { return buf_.size(); }
  uint64_t Seq() const { return seq_; }

  // The elements appended after element number s, oldest first; those
  // already overwritten are missing.
  std::vector<T> Since(uint64_t s) const {
    if (s >= seq_) return {};
    uint64_t count = seq_ - s;
    size_t len = buf_.size();
    if (count > len) count = len;
    std::vector<T> out;
    out.reserve(count);
    for (size_t i = len - count; i < len; i++) out.push_back(buf_[(i + next_) % len]);
    return out;
  }

 private:
  std::vector<T> buf_;
  size_t cap_;
  size_t next_ = 0;
  uint64_t seq_ = 0;
};

}  // namespace bexlune::diag
