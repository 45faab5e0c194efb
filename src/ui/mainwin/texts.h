#pragma once
// The main window's texts and small decisions, apart from any frame: the
// window title, the row estimate, the default schema of a catalog, the
// pending work of a rail chip, grid columns, the banners of a connection
// in their order, the transport and round-trip texts, the copy toast, the
// detail toggle's label, the debug split's bounds and the palette's empty
// texts. All pure, so the tables of cases test them without a window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/copyfmt/copyfmt.h"
#include "core/driver/driver.h"
#include "core/transport/transport.h"
#include "ui/grid/grid.h"
#include "ui/kit/rail.h"
#include "ui/kit/status.h"

namespace bexlune::app {
struct OpenConn;
struct Pending;
enum class ConnState : uint8_t;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

// The window title: "Bexlune"; the profile's name; or name · tab name.
std::string windowTitle(const app::OpenConn* active);

// Whether an error is the user's cancel (the driver's own test: a
// cancelled statement, PostgreSQL's 57014, the MariaDB and SQLite
// interrupts, a cancelled context) and not a failure that merely mentions
// the word.
bool Cancelled(const std::optional<Error>& err);

// The short row estimate: "", "999", "~1k", "~2.5M", "~12M". Ties round up
// (half away from zero) in integer arithmetic: 1,150,000 reads ~1.2M.
std::string Estimate(int64_t rows);

// The schema the sidebar starts on.
std::string defaultSchema(const driver::Schema& s);

// A rail chip's pending work; the transaction's start is moved onto the
// frame's steady clock.
kit::RailPending RailPendingOf(const app::Pending& p, std::chrono::steady_clock::time_point frameNow,
                               std::chrono::system_clock::time_point wallNow);

// The database a rail chip shows: the catalog's current database where it
// names one (MySQL and MariaDB only when it is among the schemas; never for
// SQLite), else the connection's own database label.
std::string railDatabase(const app::OpenConn& oc);

// The kit's engine and theme environment of a profile.
kit::Engine kitEngine(const conn::Engine& e);
std::string themeEnv(const conn::Env& e);

// Grid columns of driver columns, with default widths by value kind.
std::vector<grid::GridColumn> GridColumns(const std::vector<driver::Column>& cols);

// "1,234,567".
std::string group(int64_t n);
// "1 row" / "2 rows".
std::string plural(int64_t n, std::string_view one, std::string_view many);
// First letter upper-cased, a full stop added unless present.
std::string sentence(std::string_view text);

// "Copied 12,400 rows as INSERT statements (2 new rows not in the database left out)".
std::string copiedToast(int64_t rows, int64_t leftOut, std::string_view format);
// The copy format name of a grid copy kind (any other kind: UPDATE).
std::string_view copyFormatName(int kind);

// The transport banner's text, and whether the transport stopped (then
// "Reconnect" is offered). Empty while the transport is up.
struct TunnelNote {
  std::string Text;
  bool Stopped = false;
};
TunnelNote TunnelText(const conn::Profile& p, const transport::TransportStatus& st);
// The route's label on the connection line and in the banner.
std::string lineTransportLabel(const conn::Profile& p);
std::string bannerTransportLabel(const conn::Profile& p);
// The round trip: "", "<1 ms", "12 ms".
std::string roundTrip(app::ConnState state, const transport::TransportStatus& st);

// The connection line's props of a connection (without the close texts
// and result pointers).
kit::ConnectionLineProps ConnectionLineOf(const app::OpenConn& oc);

// The sentence that blocks closing a connection with pending work.
inline constexpr std::string_view CloseBlockedText = "Commit or discard what is pending first: closing would lose it";
// The sentence, or empty when the connection may close.
std::string closeBlocked(const app::OpenConn& oc);

// The detail toggle's label and mark: structure mode names the column
// inspector, any other mode the row detail.
struct DetailToggle {
  std::string Label;
  bool Marked = false;
};
DetailToggle detailToggle(bool structure, bool shown);

// The debug split's percentage as stored: 25..85.
float clampSplit(float split);

// A banner of the active connection.
struct BannerSpec {
  std::string Key;
  uint8_t Tone = 0;
  std::string Text;
  std::string Action;
  friend bool operator==(const BannerSpec&, const BannerSpec&) = default;
};
struct BannerFacts {
  std::string Name;
  app::ConnState State{0};  // connecting
  TunnelNote Tunnel;
  std::string Notice;
  std::optional<std::string> HostKey;  // the untrusted host key's error text
  std::optional<std::string> Err;      // the connection's error text
  bool LogFailing = false;
  std::optional<std::string> SaveErr;
  std::optional<std::string> CommitErr;  // the commit error's sentence
  // Why committing is refused after a commit the lookup by key could not
  // place (the changes may be applied twice).
  std::optional<std::string> Undecided;
  bool ReviewOpen = false;
};
std::vector<BannerSpec> bannersOf(const BannerFacts& f);

// The tab strip's two-frame protocol: the kit writes the user's pick into
// idx; the next frame applies it unless seen is -2.
struct TabPick {
  int idx = 0;
  int seen = -2;
  // The index the user picked in the previous frame, or -1.
  int pick() const { return idx != seen && seen != -2 ? idx : -1; }
  void sync(int active) { idx = seen = active; }
  void stale() { seen = -2; }
};

// Palette scopes.
enum class QuickScope : uint8_t { All = 0, Tables = 1, Queries = 2, Tabs = 3, Connections = 4, Commands = 5 };
// The scope a query asks for, and its search text without the prefix.
std::pair<QuickScope, std::string> parseQuick(std::string_view query, QuickScope chosen);
std::string palettePlaceholder(QuickScope s);
struct PaletteFacts {
  bool Active = false;          // a connection is active
  std::string Name;             // its profile's name
  bool CatalogLoaded = false;
  app::ConnState State{1};  // open
  bool CatalogFailed = false;
};
std::string paletteEmpty(QuickScope s, std::string_view search, const PaletteFacts& f);

}  // namespace bexlune::ui::mainwin
