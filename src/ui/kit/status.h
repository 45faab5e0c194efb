#pragma once
// How a connection stands: the status line of an open connection (full
// and compact), banners across a pane, the bar that asks a question with
// an action and an alternative, the connection test card, and the short
// texts for round trips and held times.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// "<1 ms" below one millisecond (zero and negative spans included),
// otherwise the whole number of milliseconds, truncated, as "%d ms".
std::string RoundTrip(std::chrono::nanoseconds d);
std::string rtt(std::chrono::nanoseconds d);

// How long something has lasted: "%02d:%02d" of minutes and seconds below
// one hour, "%d:%02d:%02d" from one hour; negative spans count as zero.
std::string clock(std::chrono::nanoseconds d);
// A count of writes: "no writes", "1 write", "3 writes".
std::string writes(int n);

// The display name of a route: "Direct", "SSH", "Tailscale", ...
using TransportKind = std::string;

enum class TransportState : uint8_t { Up = 0, Connecting = 1, Down = 2, Failed = 3 };
// "Up", "Connecting", "Down", "Failed".
std::string_view transportStateName(TransportState s);

struct Transport {
  TransportKind Kind;
  TransportState State = TransportState::Up;
  std::chrono::nanoseconds RTT{0};
  std::string Detail;
};

// The connection's editor transaction: 0 none, 1 open, 2 failed.
using TxNote = uint8_t;

struct ConnectionLineProps {
  kit::Transport Transport;
  std::string Server;
  std::string Env;
  bool ReadOnly = false;
  TxNote Tx = 0;
  std::string Close;
  std::string CloseBlocked;
  bool* Closed = nullptr;
  std::string LocalPort;
  std::string PortAction;
  bool* PortToggled = nullptr;
  bool* Copied = nullptr;
  bool Sub = false;
};

// The line's summary (its accessible label, and the full form's tooltip).
std::string lineSummary(const ConnectionLineProps& p);
// The state text: the kind when up, else "kind · detail" or "kind · state".
std::string lineStateText(const Transport& t);
// The note shown: Tx while the route is up, else 0.
TxNote shownNote(const ConnectionLineProps& p);

Element ConnectionLine(Frame& f, const ConnectionLineProps& p);

enum BannerTone : uint8_t { BannerInfo = 0, BannerQuiet = 1, BannerDanger = 2 };
// The most of a banner's text that is laid out.
inline constexpr size_t BannerBytes = 2048;
// A notice across a pane; true in the frame in which its action was pressed.
bool Banner(Frame& f, Element& into, uint8_t tone, std::string_view text, std::string_view action);

// A question with an action and an alternative: (action, alternative) pressed.
std::pair<bool, bool> AskBar(Frame& f, Element& into, std::string_view title, std::string_view detail,
                             std::string_view action, std::string_view alternative);

enum class HopState : uint8_t { Pending = 0, Passed = 1, Failed = 2, Skipped = 3 };
struct Hop {
  std::string Label;
  std::string Detail;
  std::chrono::nanoseconds Duration{0};
  HopState State = HopState::Pending;
};
// The time shown after a hop: "—" without one.
std::string hopTime(const Hop& h);
Element ConnectionTest(Frame& f, const std::vector<Hop>& hops);

}  // namespace bexlune::ui::kit
