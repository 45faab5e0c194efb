#pragma once
// The road from this machine to a database server. Every transport is a
// Dialer; it is built by NewWith for a profile, watched, started, dialled
// through and closed by the application core.
//
// Calling order: NewWith; Watch (when offered) before Start; Start with the
// connect context; on failure Close; on success Describe (when offered);
// DialContext any number of times from any thread; Status at any time;
// Close once at the end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "core/conn/profile.h"
#include "core/transport/conn.h"
#include "core/transport/options.h"

namespace bexlune::transport {

// Any operation after Close, and a connect that ended because the transport
// closed meanwhile.
inline const Error ErrClosed = Error::Sentinel("transport: closed");
// A dial before Start succeeded.
inline const Error ErrNotStarted = Error::Sentinel("transport: not started");

enum class State : int {
  Down = 0,      // not started, closed, or lost with a reconnect waiting
  Starting = 1,  // connecting or reconnecting
  Up = 2,        // ready to dial
  Failed = 3,    // the last attempt failed; no reconnect is pending
};
// "down", "starting", "up", "failed", else "State(%d)".
std::string StateText(State s);

// A snapshot of a transport, copied out under its lock.
struct TransportStatus {
  conn::TransportKind Kind;
  transport::State State = transport::State::Down;
  std::string Detail;          // short user text of the current step or failure
  Duration RTT{};              // last round trip or connect time; zero: unknown
  std::optional<Error> Err;    // the error behind a down or failed state
  uint64_t Generation = 0;     // successful connects so far
};

using WatchFunc = std::function<void(const TransportStatus&)>;

class Transport : public Dialer {
 public:
  // Brings the road up; returns when it is up or has failed.
  virtual bexlune::Status Start(const Context& ctx) = 0;
  virtual TransportStatus Status() = 0;
  virtual bexlune::Status Close() = 0;
  // DialContext(ctx, network, address) from Dialer.
};

// Optional on a transport: one status callback, called on the thread that
// made the change and never under the transport's lock. Null clears it.
class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual void Watch(WatchFunc fn) = 0;
};

// Optional on a transport: one line describing the live route.
class Describer {
 public:
  virtual ~Describer() = default;
  virtual std::string Describe() = 0;
};

// The transport for a profile (callers validate the profile first). SQLite
// gets a Direct whatever its kind; "ssh", "zidizud" and "cloudflare"
// validate their sub-record first and return its error unchanged; any other
// kind fails with "transport: unknown kind %q". Nothing is started.
Result<std::shared_ptr<Transport>> NewWith(const conn::Profile& p, const Options& o);

// Makers of the tunnel transports, called by NewWith after the sub-record
// checks. Each is defined beside its transport.
Result<std::shared_ptr<Transport>> BuildSSH(const conn::Profile& p, const SSHOptions& o);
Result<std::shared_ptr<Transport>> BuildTailscale(const conn::Profile& p, const TailscaleOptions& o);
Result<std::shared_ptr<Transport>> BuildZidizud(const conn::Profile& p, const ZidizudOptions& o);
Result<std::shared_ptr<Transport>> BuildCloudflare(const conn::Profile& p, const CloudflareOptions& o);

// The short form of an error for Detail: its text cut before the first
// ". " (when that is not at the start), then at most 120 bytes: longer
// texts keep their first 119 bytes or fewer, cut at a character boundary,
// followed by "…".
std::string ShortError(const Error& err);

}  // namespace bexlune::transport

template <>
struct fmt::formatter<bexlune::transport::State> : fmt::formatter<std::string_view> {
  auto format(bexlune::transport::State s, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(bexlune::transport::StateText(s), ctx);
  }
};
