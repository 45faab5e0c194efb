#pragma once
// The connection rail: one chip per open connection, a group chip for the
// databases opened from one saved connection, and the dashed button that
// opens a connection; a chip with pending work (staged changes, an open or
// failed transaction) shows a dot and, after the pointer rests on it, a
// hover card that tells the pending work in words.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/status.h"
#include "ui/kit/tables.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// Pending work of one connection.
struct RailPending {
  int Changes = 0;
  std::vector<std::string> Tables;  // at most three, qualified where names clash
  int More = 0;                     // further tables beyond those listed
  TxNote Tx = 0;
  std::chrono::steady_clock::time_point TxSince{};  // on the frame's clock

  bool Any() const { return Changes > 0 || Tx != 0; }
  // "3 pending changes", "1 open transaction" / "1 failed transaction".
  std::vector<std::string> words() const;
};

// "1 pending change" or "N pending changes".
std::string pendingChanges(int n);
// The tables phrase: "users, orders and 2 more"; empty without tables.
std::string tablesIn(const RailPending& p);

// One open connection as the rail shows it.
struct RailConnection {
  std::string ID;
  std::string Name;
  kit::Engine Engine = kit::Engine::PostgreSQL;
  std::string Database;
  std::string Env;
  bool Down = false;
  RailPending Pending;
  std::string Group;
};

struct RailResult {
  std::string Pick;
  bool Open = false;
  std::string Reconnect;
  std::string Edit;
  std::string Disconnect;
};

// The rail is added to `into`. Given the `room` it has (0: as much as it
// needs, its chips shrinking when there is less), the runs that do not fit
// whole go to a "+N" button's menu, the active connection's always shown.
RailResult ConnectionRail(Frame& f, Element& into, const std::vector<RailConnection>& connections,
                          std::string_view active, float room = 0);

// Which runs are shown, given each run's width, the room, the index of the
// active run (-1: none) and the width of the overflow button: all of them
// when they fit (or without room); otherwise the leading runs that fit
// beside the overflow button, and the active run wherever it stands.
std::vector<bool> railFit(const std::vector<float>& widths, float room, int active, float more);
// The width a run takes with its names whole (within the chip's bounds).
float railRunWidth(const std::vector<RailConnection>& connections, size_t from, size_t to);
// "Sales · orders": a connection as the overflow menu lists it.
std::string railMenuLabel(const RailConnection& c);

// Runs of the list: [first, end) index pairs of neighbours sharing a
// non-empty Group.
std::vector<std::pair<size_t, size_t>> railRuns(const std::vector<RailConnection>& connections);
// "Sales · orders · PostgreSQL · Production", its names as drawn.
std::string railDescription(const RailConnection& c);
// "Sales, production, 3 pending changes, 1 open transaction".
std::string railSpoken(const RailConnection& c);

// What a chip remembers between frames for its hover card.
struct railHover {
  bool open = false;
  bool dismissed = false;
  std::chrono::steady_clock::time_point since{};
  std::chrono::steady_clock::time_point left{};
  bool onCard = false;

  // One step of the card's timing, given the frame time and whether the
  // pointer is over the chip; how long until the next change (0: none).
  std::chrono::milliseconds step(std::chrono::steady_clock::time_point now, bool over);
  void dismiss() { *this = railHover{.dismissed = true}; }
};

inline constexpr std::chrono::milliseconds kRailCardOpen{450};
inline constexpr std::chrono::milliseconds kRailCardClose{200};

struct RailCardResult {
  bool Go = false;       // "Go to connection" was clicked
  bool Hovered = false;  // the pointer is over the card
  bool Dismiss = false;  // a press outside the card, or Escape
};

// The card itself. `attach` is given the card's element before its
// content is built (the rail places it below the chip).
RailCardResult RailCard(Frame& f, const std::function<void(Element)>& attach, std::string_view name,
                        theme::Env env, const RailPending& pending, std::chrono::nanoseconds held, bool offer);

// Once per frame for a chip or database item after building it: the card's
// timing, and the card while it is open. True when "Go to connection" was
// clicked.
bool railHoverCard(Frame& f, Element el, bool active, bool clicked, const RailConnection& c);

}  // namespace bexlune::ui::kit
