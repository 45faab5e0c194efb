/*
 * Turns connection, catalog, pending-work and palette state into the strings, widths, tones and
 * ordered lists that the main window draws. The functions work from their arguments and keep
 * nothing between calls; the current time, where needed, is passed in. Small helpers feed larger
 * ones: copiedToast builds on plural, which builds on group, and TunnelText starts from
 * bannerTransportLabel and fills the note that bannersOf reads from BannerFacts. parseQuick splits
 * the palette's input into a scope and a trimmed search, the same two values that paletteEmpty
 * phrases. A connection's Conn and schema may be unset, so both are tested before use.
 */
#include "ui/mainwin/texts.h"

#include "ui/kit/copy.h"
#include "ui/kit/detail.h"
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/hub/connection.h"
#include "app/hub/openconn.h"

namespace bexlune::ui::mainwin {

// The header only forward-declares ConnState, so its default states are written there as the
// numbers 0 and 1. Reordering the enum would change those defaults without a word; this stops the
// build instead.
static_assert(app::ConnState{0} == app::ConnConnecting && app::ConnState{1} == app::ConnOpen,
              "BannerFacts and PaletteFacts start connecting and open");

std::string windowTitle(const app::OpenConn* active) {
  if (!active) return "Bexlune";
  auto tab = active->ActiveTab();
  if (!tab) return active->Profile.Name;
  return active->Profile.Name + " · " + tab->Name();
}

// The test for a value comes first so that an empty optional is never dereferenced; no error
// counts as no cancel.
bool Cancelled(const std::optional<Error>& err) { return err && driver::IsCanceled(*err); }

// The unit is chosen from the raw count, before rounding, so a value just under a limit may round
// up to it: 999,500 gives (999500 + 500) / 1000, "~1000k" and not "~1.0M". A negative count yields
// an empty string.
std::string Estimate(int64_t rows) {
  if (rows < 0) return "";
  if (rows < 1000) return std::to_string(rows);
  if (rows < 1000000) return fmt::format("~{}k", (rows + 500) / 1000);
  if (rows < 10000000) {
    // Counts in units of 100,000 to keep one decimal without floating point: 2,450,000 + 50,000 is
    // 25 tenths, "~2.5M"; 9,950,000 is 100 tenths, "~10.0M".
    int64_t tenths = (rows + 50000) / 100000;
    return fmt::format("~{}.{}M", tenths / 10, tenths % 10);
  }
  return fmt::format("~{}M", (rows + 500000) / 1000000);
}

namespace {

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

std::string defaultSchema(const driver::Schema& s) {
  // The search path is the outer loop, so its order decides and not the order of the tables. An
  // entry that owns no table is passed over: path audit, public with only public.users gives
  // public.
  for (const std::string& p : s.SearchPath) {
    for (const driver::Table& t : s.Tables)
      if (t.Ref.Schema == p) return p;
  }
  // The empty check also protects the last line, where front() on an empty vector would be
  // undefined.
  if (s.Schemas.empty() || has(s.Schemas, "public")) return "public";
  // Only the first path entry is tried here. With schemas a and b, path b gives b, while path c is
  // not listed and falls through to a.
  if (!s.SearchPath.empty() && has(s.Schemas, s.SearchPath.front())) return s.SearchPath.front();
  return s.Schemas.front();
}

kit::RailPending RailPendingOf(const app::Pending& p, std::chrono::steady_clock::time_point frameNow,
                               std::chrono::system_clock::time_point wallNow) {
  kit::RailPending r;
  r.Changes = p.Changes;
  // At most three names are asked for; the rest arrive as a count, so four changed tables give
  // three names and 1 more.
  auto [names, more] = p.TableNames(3);
  r.Tables = std::move(names);
  r.More = more;
  r.Tx = p.Tx == driver::TxStatus::Active ? 1 : p.Tx == driver::TxStatus::Failed ? 2 : 0;
  // The two clocks have unrelated epochs, so only the age crosses over: begun 90 s before wallNow
  // becomes frameNow minus 90 s. Both times should be read at about the same moment, or the gap
  // shifts the age shown. Without a transaction TxSince keeps its default.
  if (r.Tx != 0) r.TxSince = frameNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(wallNow - p.TxSince);
  return r;
}

std::string railDatabase(const app::OpenConn& oc) {
  const conn::Engine& e = oc.Profile.Engine;
  if (oc.schema && e != conn::EngineSQLite && !oc.schema->Database.empty()) {
    bool mysql = e == conn::EngineMySQL || e == conn::EngineMariaDB;
    const auto& sc = oc.schema->Schemas;
    // For MySQL and MariaDB a current database that is not among the schemas is ignored: "gone"
    // with schemas {shop} falls through to the names below.
    if (!mysql || std::find(sc.begin(), sc.end(), oc.schema->Database) != sc.end()) return oc.schema->Database;
  }
  // Reached when the catalog gives no usable name. The connection's own other database goes before
  // the profile's label.
  if (!oc.OtherDatabase().empty()) return oc.OtherDatabase();
  return app::DatabaseLabel(oc.Profile);
}

// An engine that matches none of the three tests is drawn as PostgreSQL.
kit::Engine kitEngine(const conn::Engine& e) {
  if (e == conn::EngineMySQL) return kit::Engine::MySQL;
  if (e == conn::EngineMariaDB) return kit::Engine::MariaDB;
  if (e == conn::EngineSQLite) return kit::Engine::SQLite;
  return kit::Engine::PostgreSQL;
}

std::string themeEnv(const conn::Env& e) {
  if (e == conn::EnvDev || e == conn::EnvStaging || e == conn::EnvProduction) return e.String();
  return "local";
}

std::vector<grid::GridColumn> GridColumns(const std::vector<driver::Column>& cols) {
  // Sized up front so that output column i belongs to input column i. Fields not set in the loop
  // keep their defaults.
  std::vector<grid::GridColumn> out(cols.size());
  for (size_t i = 0; i < cols.size(); i++) {
    const driver::Column& c = cols[i];
    grid::GridColumn& g = out[i];
    g.Name = c.Name;
    g.Type = c.DBType;
    g.Numeric = driver::Numeric(c.Kind);
    // The value kind decides before the type name does. The uuid test is an exact, lower-case
    // match, so a text column typed "UUID" gets the general 140.
    if (g.Numeric) g.Width = 104;
    else if (c.Kind == driver::Kind::Bool) g.Width = 72;
    else if (c.Kind == driver::Kind::Time) g.Width = 196;
    else if (c.Kind == driver::Kind::JSON) g.Width = 240;
    else if (c.DBType == "uuid") g.Width = 290;
    else g.Width = 140;
  }
  return out;
}

std::string group(int64_t n) { return kit::group(n); }

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular; 0 reads "0 rows".
  return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", group(n), many);
}

std::string sentence(std::string_view text) { return kit::sentence(text); }

std::string copiedToast(int64_t rows, int64_t leftOut, std::string_view format) {
  std::string s = "Copied " + plural(rows, "row", "rows") + " as " + std::string(format);
  // The two counts are worded separately, so "3 rows" can stand beside "1 new row".
  if (leftOut > 0) s += " (" + plural(leftOut, "new row", "new rows") + " not in the database left out)";
  return s;
}

std::string_view copyFormatName(int kind) {
  switch (kind) {
    case 1: return "CSV";
    case 2: return "JSON";
    case 3: return "INSERT statements";
    default: return "UPDATE statements";
  }
}

std::string lineTransportLabel(const conn::Profile& p) {
  // Tested before the transport: a SQLite profile reads as a local file whatever route it still
  // holds.
  if (p.Engine == conn::EngineSQLite) return "Local file";
  const auto& k = p.Transport.Kind;
  if (k == conn::TransportTailscale)
    return p.Transport.Tailscale.Mode == conn::TailscaleEmbeddedMode ? "Tailscale (embedded)" : "Tailscale";
  if (k == conn::TransportSSH) return "SSH";
  if (k == conn::TransportZidizud) return "zidizud";
  if (k == conn::TransportCloudflare) return "Cloudflare Access";
  return "Direct";
}

// TunnelText puts this before " to " and the profile's name, so each label has to read as a noun
// there.
std::string bannerTransportLabel(const conn::Profile& p) {
  const auto& k = p.Transport.Kind;
  if (k == conn::TransportTailscale) return "Tailscale";
  if (k == conn::TransportSSH) return "SSH tunnel";
  if (k == conn::TransportZidizud) return "zidizud";
  if (k == conn::TransportCloudflare) return "Cloudflare Access";
  return "Direct";
}

TunnelNote TunnelText(const conn::Profile& p, const transport::TransportStatus& st) {
  // The empty text is what tells bannersOf to show no tunnel banner.
  if (st.State == transport::State::Up) return {};
  std::string head = bannerTransportLabel(p) + " to " + p.Name;
  std::string err = st.Err ? ": " + st.Err->Message() : "";
  if (st.State == transport::State::Failed) return {head + " stopped" + err, true};
  // Every state but Up and Failed ends here, Starting included.
  std::string text = head + " is down" + err + ".";
  // Details are recognised by their wording: "Reconnecting in 3 s" is appended with an ellipsis,
  // other details are left out.
  if (st.Detail.starts_with("Reconnecting")) text += " " + st.Detail + "…";
  return {text, false};
}

std::string roundTrip(app::ConnState state, const transport::TransportStatus& st) {
  // A round trip of zero is treated as not measured; without this test it would go on to be
  // formatted as a time.
  if (state != app::ConnOpen || st.State != transport::State::Up || st.RTT <= transport::Duration::zero()) return "";
  return kit::RoundTrip(std::chrono::duration_cast<std::chrono::nanoseconds>(st.RTT));
}

kit::ConnectionLineProps ConnectionLineOf(const app::OpenConn& oc) {
  kit::ConnectionLineProps p;
  p.Transport.Kind = lineTransportLabel(oc.Profile);
  p.Env = themeEnv(oc.Profile.Env);
  p.ReadOnly = oc.Profile.ReadOnly;
  app::Pending pend = oc.Pending();
  // Same coding as RailPendingOf: 1 active, 2 failed, 0 otherwise.
  p.Tx = pend.Tx == driver::TxStatus::Active ? 1 : pend.Tx == driver::TxStatus::Failed ? 2 : 0;
  using S = kit::TransportState;
  switch (oc.State) {
    case app::ConnConnecting:
      p.Transport.State = S::Connecting;
      p.Transport.Detail = oc.Progress.empty() ? "connecting" : oc.Progress;
      break;
    case app::ConnOpen: {
      // An open state without a Conn has nothing to ask, so the transport, server and port fields
      // keep what they had.
      if (!oc.Conn) break;
      transport::TransportStatus st = oc.Conn->Transport();
      switch (st.State) {
        case transport::State::Starting: p.Transport.State = S::Connecting; break;
        case transport::State::Up: p.Transport.State = S::Up; break;
        case transport::State::Down: p.Transport.State = S::Down; break;
        case transport::State::Failed: p.Transport.State = S::Failed; break;
      }
      p.Transport.Detail = st.Detail;
      p.Transport.RTT = std::chrono::duration_cast<std::chrono::nanoseconds>(st.RTT);
      // Asks the live connection for its engine, not the profile.
      std::string engine = oc.Conn->Engine().String();
      std::string name = engine == "mysql" ? "MySQL" : engine == "mariadb" ? "MariaDB" : engine == "sqlite" ? "SQLite"
                                                                                                            : "PostgreSQL";
      p.Server = name + " " + oc.Conn->ServerVersion();
      if (oc.Conn->CanOpenLocalPort()) {
        p.LocalPort = oc.Conn->LocalPort();
        // An empty LocalPort means no port is open, and that alone turns the action from closing
        // to opening.
        p.PortAction = p.LocalPort.empty() ? "Open on a local port" : "Close local port " + p.LocalPort;
      }
      break;
    }
    default:
      // A recorded error separates a failed connection from one that is merely down; the detail is
      // the same for both.
      p.Transport.State = oc.Err ? S::Failed : S::Down;
      p.Transport.Detail = "not connected";
      break;
  }
  return p;
}

std::string closeBlocked(const app::OpenConn& oc) {
  app::Pending p = oc.Pending();
  // A failed transaction blocks closing too, since only Idle counts as none.
  return p.Changes > 0 || p.Tx != driver::TxStatus::Idle ? std::string(CloseBlockedText) : "";
}

DetailToggle detailToggle(bool structure, bool shown) {
  if (structure) return {shown ? "Hide column inspector" : "Show column inspector", shown};
  // The label names what the next click does, while the mark shows the present state.
  return {shown ? "Hide row detail" : "Show row detail", shown};
}

float clampSplit(float split) { return std::clamp(split, 25.0f, 85.0f); }

std::vector<BannerSpec> bannersOf(const BannerFacts& f) {
  std::vector<BannerSpec> out;
  // Connecting is neither open nor down, so it gets its own banner and none of those tied to the
  // other two.
  bool down = f.State == app::ConnFailed || f.State == app::ConnHeld || f.State == app::ConnIdle;
  if (f.State == app::ConnConnecting) out.push_back({"connecting", 1, "Connecting to " + f.Name + "…", ""});
  if (f.State == app::ConnOpen && !f.Tunnel.Text.empty())
    out.push_back({"tunnel", uint8_t(f.Tunnel.Stopped ? 2 : 1), f.Tunnel.Text, f.Tunnel.Stopped ? "Reconnect" : ""});
  if (f.State == app::ConnOpen && !f.Notice.empty()) out.push_back({"notice", 0, f.Notice, "Dismiss"});
  // The host key's banner replaces the general one, even when Err is also set, so the two never
  // appear together.
  if (down && f.HostKey) {
    out.push_back({"hostkey", 2, "Could not connect to " + f.Name + ": " + *f.HostKey, "Trust and connect"});
  } else if (down) {
    out.push_back({"down", 2, f.Err ? "Could not connect to " + f.Name + ": " + *f.Err : f.Name + " is not connected.",
                   "Reconnect"});
  }
  // From here to the commit error the connection's state plays no part: these banners can join any
  // of those above.
  if (f.LogFailing) out.push_back({"log-err", 2, "The query log is not saving: recent statements may be missing from it.", ""});
  if (f.SaveErr)
    out.push_back({"save-err", 2,
                   "The workspace is not being saved: " + *f.SaveErr + ". Open tabs may not come back after a restart.",
                   ""});
  // Held back while the review is open, as its only action is to open it.
  if (f.CommitErr && !f.ReviewOpen) out.push_back({"commit-err", 2, *f.CommitErr, "Review"});
  if (f.State == app::ConnOpen && f.Undecided) out.push_back({"undecided", 2, *f.Undecided, "Allow committing again"});
  return out;
}

namespace {

// The casts matter: isspace is undefined for negative values, which the bytes of UTF-8 text can be
// where char is signed.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string quoted(std::string_view s) { return "“" + std::string(s) + "”"; }

}  // namespace

std::pair<QuickScope, std::string> parseQuick(std::string_view query, QuickScope chosen) {
  // The prefix has to be the very first character, because trimming happens after this test. ">
  // run " gives Commands and "run".
  if (query.starts_with(">")) return {QuickScope::Commands, trim(query.substr(1))};
  if (query.starts_with("@")) return {QuickScope::Connections, trim(query.substr(1))};
  // Commands and Connections last only as long as their prefix: "ord" with Connections chosen
  // searches All, while Tables is kept.
  return {chosen == QuickScope::Commands || chosen == QuickScope::Connections ? QuickScope::All : chosen, trim(query)};
}

std::string palettePlaceholder(QuickScope s) {
  switch (s) {
    case QuickScope::Tables: return "Search tables, views and functions";
    case QuickScope::Queries: return "Search saved queries";
    case QuickScope::Tabs: return "Search open tabs";
    case QuickScope::Connections: return "Search connections";
    case QuickScope::Commands: return "Search commands";
    default: return "Search tables, queries and tabs";
  }
}

std::string paletteEmpty(QuickScope s, std::string_view search, const PaletteFacts& f) {
  // Connections and commands are answered first because they need no active connection.
  if (s == QuickScope::Connections)
    return search.empty() ? "No connections are saved yet." : "No connection matches " + quoted(search) + ".";
  if (s == QuickScope::Commands) return "No command matches " + quoted(search) + ".";
  if (!f.Active) return "No connection is open. Type @ to open one, or > for commands.";
  // Saved queries and tabs do not wait for the catalog, so they are answered before the
  // connection's state is looked at. A loaded catalog likewise still answers after the connection
  // goes down.
  if (f.CatalogLoaded || s == QuickScope::Queries || s == QuickScope::Tabs) {
    if (!search.empty()) {
      switch (s) {
        case QuickScope::Tables: return "No tables, views or functions match " + quoted(search) + ".";
        case QuickScope::Queries: return "No saved queries match " + quoted(search) + ".";
        case QuickScope::Tabs: return "No tabs match " + quoted(search) + ".";
        default: return "Nothing matches " + quoted(search) + ".";
      }
    }
    switch (s) {
      case QuickScope::Tables: return "This database has no tables.";
      case QuickScope::Queries: return "No saved queries yet. Save one from a query tab.";
      case QuickScope::Tabs: return "No tabs are open.";
      default: return "Nothing to open yet.";
    }
  }
  // Only All and Tables without a catalog get here. A lost connection is named before a failed
  // read; what remains is a read still under way.
  if (f.State == app::ConnFailed || f.State == app::ConnHeld || f.State == app::ConnIdle) return f.Name + " is not connected.";
  if (f.CatalogFailed) return "The schema of " + f.Name + " could not be read.";
  return "Reading the schema…";
}

}  // namespace bexlune::ui::mainwin
