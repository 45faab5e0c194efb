#pragma once
// The diagnostics hub and the debug pane's model. Sessions and transports
// report events and server messages to the hub from their own tasks; it
// keeps the newest of each per connection id under one lock and wakes the
// window when the watched connection gets something new. Once a frame the
// main window copies what is new into the active connection's DebugDock
// (UI thread), where the filters and unseen counters live. The pane's own
// state (open, tab, split) is a small JSON setting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/diag/diag.h"

namespace bexlune::app {

// How many messages and events the hub keeps per connection.
inline constexpr int HubMessages = 1000;
inline constexpr int HubEvents = 2000;

class diagHub final : public diag::Sink {
 public:
  // wake runs (outside the lock) after a record of the watched connection.
  explicit diagHub(std::function<void()> wake = nullptr) : wake_(std::move(wake)) {}

  void Event(const diag::Event& e) override;
  void Message(const diag::Message& m) override;

  // The running sequence numbers of the id's message and event rings.
  std::pair<uint64_t, uint64_t> seqs(const std::string& id) const;
  struct News {
    std::vector<diag::Message> msgs;   // oldest first
    std::vector<diag::Event> events;   // oldest first
    uint64_t msgSeq = 0, evSeq = 0;
  };
  // What was appended after the given sequence numbers.
  News since(const std::string& id, uint64_t msgSeq, uint64_t evSeq) const;
  void setWatch(const std::string& id);

 private:
  struct conn {
    diag::Ring<diag::Message> msgs{HubMessages};
    diag::Ring<diag::Event> events{HubEvents};
  };
  conn& at(const std::string& id);

  mutable std::mutex mu_;
  std::map<std::string, conn, std::less<>> conns_;
  std::string watch_;
  std::function<void()> wake_;
};

struct MessageLine {
  diag::Message Msg;
  uint64_t Seq = 0;
  std::string Time;
  std::string When;
  std::string Statement;
};

struct EventLine {
  diag::Event Event;
  uint64_t Seq = 0;
  std::string Time;
  std::string Took;
};

// The debug pane's lists of one connection (UI thread).
class DebugDock {
 public:
  std::string Severity;   // messages of this severity only (any case); empty: all
  bool Failures = false;  // failed events only

  const std::vector<MessageLine>& Messages();
  const std::vector<EventLine>& Events();
  size_t AllMessages() const { return msgs_.size(); }
  int NewMessages() const;
  int NewWarnings() const;
  int NewFailures() const;
  void SeeMessages() { msgSeen_ = msgSeq_; }
  void SeeEvents() { evSeen_ = evSeq_; }
  void ClearMessages();
  // The newest event of the kind that did not fail (of the session, when given).
  std::optional<EventLine> Latest(diag::EventKind kind, std::optional<diag::SessionRole> session = {}) const;
  int Version() const { return version_; }

  // Copies what the hub holds beyond this dock's numbers (engine: for the
  // statement's one-line text).
  void sync(const diagHub& hub, const std::string& id, std::string_view engine,
            std::chrono::system_clock::time_point now);

 private:
  std::vector<MessageLine> msgs_;  // newest first
  std::vector<EventLine> events_;  // newest first
  uint64_t msgSeq_ = 0, evSeq_ = 0, msgSeen_ = 0, evSeen_ = 0;
  int version_ = 0;
  std::vector<MessageLine> filtered_;
  int filteredOf_ = -1;
  std::string filteredBy_;
  std::vector<EventLine> evFiltered_;
  int evFilteredOf_ = -1;
};

// The debug pane's own state, stored as JSON under "debugPane".
struct DebugPaneState {
  bool Open = false;
  std::string Tab;  // "queries", "messages" or "connection"
  float Split = 0;  // per cent
  DebugPaneState Normalize() const;
  friend bool operator==(const DebugPaneState&, const DebugPaneState&) = default;
};
std::string EncodeDebugPane(const DebugPaneState& s);
Result<DebugPaneState> DecodeDebugPane(std::string_view text);

// The lines as plain text for the clipboard.
std::string MessagesText(const std::vector<MessageLine>& lines);
std::string EventsText(const std::vector<EventLine>& lines);

}  // namespace bexlune::app
