// The tunnel guide: the map, facts, commands and caution of each transport,
// built from the form as it is typed.

#include <arpa/inet.h>

#include <cstring>

#include "app/hub/connection.h"
#include "base/text.h"
#include "core/conn/hostport.h"
#include "core/conn/profile.h"
#include "ui/picker/picker.h"

namespace bexlune::ui::picker {

namespace {

using kit::TunnelLinkKind;
using kit::TunnelNode;
using kit::TunnelZone;

// Shared by the SSH and zidizud guides. It is fixed text that isn't computed from the real
// intervals, so it has to be changed by hand along with them.
constexpr std::string_view kStaysUp =
    "A check every 30 s; after 3 missed the tunnel is down, and Bexlune reconnects after 1, 2, 4 … 30 s and opens "
    "new sessions.";

std::string hostPort(std::string_view host, std::string_view port) { return conn::JoinHostPort(host, port); }

// In describes the link by which traffic arrives at this node, from the node before it on the map.
// The first node of a map has none, hence the default.
TunnelNode node(std::string name, std::string detail, kit::TunnelLink in = {}) {
  TunnelNode n;
  n.Name = std::move(name);
  n.Detail = std::move(detail);
  n.In = std::move(in);
  return n;
}

TunnelNode database(std::string detail, kit::TunnelLink in) {
  TunnelNode n = node("Database", std::move(detail), std::move(in));
  n.Database = true;
  return n;
}

// For a tunnel whose client is part of Bexlune itself: one node with the client named inside it,
// as opposed to a separate program drawn as its own node.
TunnelNode inside(std::string inner) {
  TunnelNode n;
  n.Name = "Bexlune";
  n.Inside = std::move(inner);
  return n;
}

// An IP address that is not a loopback one.
bool exitNodeHost(std::string_view host) {
  // An empty host stands for the far machine itself, so it is not an exit-node target.
  if (host.empty()) return false;
  // inet_pton needs a terminated string, which a string_view doesn't promise.
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] != 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // IPv6 has a single loopback address, ::1, so all 16 bytes are compared. Names, "localhost"
    // among them, parse as neither family and end at the false below.
    return std::memcmp(buf, loop, 16) != 0;
  }
  return false;
}

}  // namespace

std::vector<std::string> splitJumps(std::string_view text) { return conn::SplitJumps(text); }

std::string howLabel(std::string_view transport) {
  if (transport == "ssh") return "How the SSH tunnel works";
  return "How " + app::TransportTitle(transport) + " works";
}

// Computes the whole guide from its arguments, with no connection made, so it can run on every
// pass while the user types. Each transport has a branch that returns; what is left at the end is
// treated as a direct connection. Zones are pushed in the order traffic crosses them, from this
// computer to the database. Empty fields get example values, so the map is complete even for a
// blank form.
Guide tunnelGuide(std::string_view zidizudKey, const app::Form& f) {
  Guide g;
  std::string host(TrimSpace(f.Host));
  std::string port(TrimSpace(f.Port));
  if (port.empty()) port = app::portText(f.Engine);
  const std::string& kind = f.Transport;

  if (kind == "ssh") {
    g.Zones.push_back({"This computer", {inside("SSH client")}});
    // One untitled zone per jump host, in the order they are dialled. "ops@a:22, b" puts two of
    // them between this computer and the database network.
    for (const std::string& j : splitJumps(f.SSHJumps)) {
      g.Zones.push_back({"", {node("Jump host", j, {"SSH", "", TunnelLinkKind::Stream})}});
    }
    // An empty host becomes localhost, because the name is resolved on the SSH server and not on
    // this computer.
    g.Zones.push_back({"Database network",
                       {node("SSH server", std::string(TrimSpace(f.SSHHost)), {"SSH", "", TunnelLinkKind::Stream}),
                        database(hostPort(host.empty() ? "localhost" : host, port), {"TCP", "", TunnelLinkKind::Plain})}});
    g.Facts = {{"Server", "The database as the SSH server sees it: localhost when it runs there, or its private address."},
               {"Sign-in", "ssh-agent, a key file or a password. The server's host key is checked against ~/.ssh/known_hosts."},
               {"Stays up", std::string(kStaysUp)}};
    return g;
  }
  if (kind == "zidizud") {
    bool exitNode = exitNodeHost(host);
    g.Zones.push_back({"This computer", {inside("zidizud client")}});
    g.Zones.push_back({"", {node("DERP relay", "until a direct path", {"WireGuard", "tc... address", TunnelLinkKind::WireGuard})}});
    if (exitNode) {
      g.Zones.push_back({"Database network",
                         {node("zidizud serve", "exit-node", {"WireGuard", "ping 30 s", TunnelLinkKind::WireGuard}),
                          database(hostPort(host, port), {"TCP", "", TunnelLinkKind::Plain})}});
    } else {
      g.Zones.push_back({"Database's machine",
                         {node("zidizud serve", port, {"WireGuard", "ping 30 s", TunnelLinkKind::WireGuard}),
                          database("localhost:" + port, {"TCP", "", TunnelLinkKind::Plain})}});
    }
    // Ends in a space, as the port or "exit-node" is appended directly. The key is inserted as it
    // is, so it must bring its own prefix; without one the command shows "nodekey:..." for the
    // user to replace.
    std::string k = "--allow=" + (zidizudKey.empty() ? std::string("nodekey:...") : std::string(zidizudKey)) + " ";
    if (exitNode) g.Commands.push_back({"On a machine that reaches " + host + ":", "zidizud serve " + k + "exit-node"});
    else g.Commands.push_back({"On the database's machine:", "zidizud serve " + k + port});
    g.Facts = {{"Server", "localhost when zidizud serve runs on the database's machine, or an IP address it reaches as an "
                          "exit node. Not a name: zidizud can't look names up at the far end."},
               {"Sign-in", "The server lets in only the keys in --allow: Bexlune's key, the same for every connection."},
               {"Stays up", std::string(kStaysUp)},
               {"Given a command?",
                "A zidizud forward command is the same tunnel seen from a client. Paste it into Address and Bexlune reads "
                "the address and the server's port. In 13306:3306 the Port is 3306; 13306 is only the local port of that "
                "command. In 3001:10.0.0.5:3306 the Server is the IP."},
               {"Local port", "Bexlune dials through the tunnel itself, so it never needs one. Once connected, the "
                              "connection line can open one on 127.0.0.1 for psql or another tool."}};
    return g;
  }
  if (kind == "tailscale") {
    bool embedded = f.TailscaleMode == "embedded";
    if (embedded) {
      g.Zones.push_back({"This computer", {inside("Tailscale node")}});
    } else {
      // The app is a program apart from Bexlune, so it gets its own node, marked as Other. Bexlune
      // reaches it over plain TCP, and WireGuard begins only at the next link.
      TunnelNode app = node("Tailscale app", "", {"TCP", "", TunnelLinkKind::Plain});
      app.Other = true;
      g.Zones.push_back({"This computer", {node("Bexlune", "dials as Direct"), app}});
    }
    g.Zones.push_back({"Tailnet",
                       {node("Tailnet machine", host.empty() ? "db.tail1234.ts.net" : host,
                             {"WireGuard", "direct or relayed", TunnelLinkKind::WireGuard}),
                        database(":" + port, {"TCP", "", TunnelLinkKind::Plain})}});
    g.Commands.push_back({"The database must listen on the machine's tailnet address. If it listens only on localhost, "
                          "run this on that machine:",
                          "tailscale serve --bg --tcp=" + port + " tcp://localhost:" + port});
    // The proxy connects to the database from the same machine, so a rule that lets local
    // connections in without a password would apply to the whole tailnet. This is the one guide
    // with a caution.
    g.Caution = "Through tailscale serve the database sees every tailnet connection as local. Don't let local "
                "connections in without a password.";
    if (embedded) {
      g.Facts = {{"Server", "The machine's 100.x address or MagicDNS name, on the tailnet Bexlune's node signs in to."},
                 {"Sign-in", "Once for the whole app, with the auth key or in the browser. The node stays signed in "
                             "across launches."},
                 {"Stays up", "The node keeps its own tunnel. If it gets signed out, connections stop until Reconnect "
                              "signs it in again."}};
    } else {
      g.Facts = {{"Server", "The machine's 100.x address or MagicDNS name. On the wire this is Direct: the Tailscale app "
                            "carries it."},
                 {"Sign-in", "In the Tailscale app. Bexlune checks that the app is connected before it dials."},
                 {"Stays up", "The Tailscale app keeps its own tunnel."}};
    }
    return g;
  }
  if (kind == "cloudflare") {
    std::string cf(TrimSpace(f.CFHostname));
    g.Zones.push_back({"This computer", {inside("WebSocket client")}});
    g.Zones.push_back({"", {node("Cloudflare Access", cf.empty() ? "db.example.com" : cf,
                                 {"wss://", "", TunnelLinkKind::Stream})}});
    // The link is labelled outbound because cloudflared dials out to Cloudflare, so the database
    // network needs no open inbound port.
    g.Zones.push_back({"Database network",
                       {node("cloudflared", "connector", {"Tunnel", "outbound", TunnelLinkKind::Stream}),
                        database(hostPort(host.empty() ? "localhost" : host, port), {"TCP", "", TunnelLinkKind::Plain})}});
    g.Facts = {{"Server", "The database as cloudflared sees it. Bexlune sends it as the destination, for an application in "
                          "bastion mode."},
               {"Sign-in", TrimSpace(f.CFAuth) == "service"
                               ? "The service token's client ID and secret, sent with each WebSocket."
                               : "In the browser, through cloudflared access login; the token is reused until it expires."},
               {"Stays up", "One WebSocket per database session, each pinged every 30 s. When one fails, Bexlune tries a "
                            "new one, and reconnects with backoff if that fails too."},
               {"Far end", "A Cloudflare Tunnel to the database's network and an Access application on this hostname."}};
    return g;
  }
  // Reached by a direct connection and by a transport that matched no branch above. It has no
  // commands or caution, since nothing needs to run at the far end.
  g.Zones.push_back({"This computer", {node("Bexlune", "dials host:port")}});
  g.Zones.push_back({"Database network",
                     {database(hostPort(host.empty() ? "db.example.com" : host, port), {"TCP", "", TunnelLinkKind::Plain})}});
  g.Facts = {{"Server", "A name or address this computer reaches."},
             {"Encryption", "Only the database's own TLS, in Encryption below."}};
  return g;
}

}  // namespace bexlune::ui::picker
