// The tunnel guide of each transport, and the jump-host list.

#include <gtest/gtest.h>

#include "app/picker/connform.h"
#include "ui/picker/picker.h"

namespace bexlune::ui::picker {
namespace {

std::vector<std::string> zoneNames(const Guide& g) {
  std::vector<std::string> out;
  for (const auto& z : g.Zones) out.push_back(z.Name);
  return out;
}

const kit::TunnelNode& databaseNode(const Guide& g) {
  for (const auto& z : g.Zones)
    for (const auto& n : z.Nodes)
      if (n.Database) return n;
  static kit::TunnelNode none;
  return none;
}

TEST(TunnelGuide, SplitJumps) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"none", {}},
      {"none,  , a@j1:22, j2", {"a@j1:22", "j2"}},
      {" j1 ,j2,", {"j1", "j2"}},
      {"nonesuch", {"nonesuch"}},
      {"NONE, j1", {"j1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitJumps(c.text), c.want) << c.text;
}

TEST(TunnelGuide, DatabaseNodeByTransportAndHost) {
  struct Case {
    std::string transport, host, port, want;
  };
  const std::vector<Case> cases = {
      {"direct", "", "", "db.example.com:5432"},
      {"direct", "::1", "5433", "[::1]:5433"},
      {"ssh", "", "", "localhost:5432"},
      {"ssh", "fd00::5", "", "[fd00::5]:5432"},
      {"cloudflare", "2001:db8::1", "6432", "[2001:db8::1]:6432"},
      {"tailscale", "db", "3306", ":3306"},
      {"zidizud", "localhost", "", "localhost:5432"},
      {"zidizud", "10.1.2.3", "", "10.1.2.3:5432"},
      {"odd", "db", "1", "db:1"},
  };
  for (const auto& c : cases) {
    app::Form f = app::NewForm();
    f.Transport = c.transport;
    f.Host = c.host;
    f.Port = c.port;
    EXPECT_EQ(databaseNode(tunnelGuide("", f)).Detail, c.want) << c.transport << " " << c.host;
  }
}

TEST(TunnelGuide, SSHJumpZonesInOrder) {
  app::Form f = app::NewForm();
  f.Transport = "ssh";
  f.SSHHost = "bastion";
  f.SSHJumps = "none,   , ops@j1:2222, j2";
  Guide g = tunnelGuide("", f);
  EXPECT_EQ(zoneNames(g), (std::vector<std::string>{"This computer", "", "", "Database network"}));
  EXPECT_EQ(g.Zones[1].Nodes[0].Detail, "ops@j1:2222");
  EXPECT_EQ(g.Zones[2].Nodes[0].Detail, "j2");
  EXPECT_EQ(g.Zones[3].Nodes[0].Detail, "bastion");
  EXPECT_EQ(g.Zones[0].Nodes[0].Inside, "SSH client");
  EXPECT_TRUE(g.Commands.empty());
  EXPECT_TRUE(g.Caution.empty());
  EXPECT_EQ(g.Facts.size(), 3u);
}

TEST(TunnelGuide, ZidizudExitNodeOrLocalServer) {
  struct Case {
    std::string host;
    bool exitNode;
  };
  const std::vector<Case> cases = {
      {"10.0.0.5", true}, {"fd00::9", true}, {"localhost", false}, {"127.0.0.1", false},
      {"::1", false},     {"db.lan", false}, {"", false},
  };
  for (const auto& c : cases) {
    app::Form f = app::NewForm();
    f.Transport = "zidizud";
    f.Host = c.host;
    Guide g = tunnelGuide("nodekey:abc", f);
    ASSERT_EQ(g.Commands.size(), 1u);
    if (c.exitNode) {
      EXPECT_EQ(g.Commands[0].Note, "On a machine that reaches " + c.host + ":");
      EXPECT_EQ(g.Commands[0].Line, "zidizud serve --allow=nodekey:abc exit-node");
      EXPECT_EQ(g.Zones.back().Name, "Database network");
    } else {
      EXPECT_EQ(g.Commands[0].Note, "On the database's machine:") << c.host;
      EXPECT_EQ(g.Commands[0].Line, "zidizud serve --allow=nodekey:abc 5432");
      EXPECT_EQ(g.Zones.back().Name, "Database's machine");
    }
    EXPECT_EQ(g.Facts.size(), 5u);
  }
  app::Form f = app::NewForm();
  f.Transport = "zidizud";
  EXPECT_EQ(tunnelGuide("", f).Commands[0].Line, "zidizud serve --allow=nodekey:... 5432") << "key not known yet";
}

TEST(TunnelGuide, TailscaleCommandAndCaution) {
  app::Form f = app::NewForm();
  f.SetEngine("mysql");
  f.Transport = "tailscale";
  Guide g = tunnelGuide("", f);
  ASSERT_EQ(g.Commands.size(), 1u);
  EXPECT_EQ(g.Commands[0].Line, "tailscale serve --bg --tcp=3306 tcp://localhost:3306");
  EXPECT_FALSE(g.Caution.empty());
  ASSERT_EQ(g.Zones[0].Nodes.size(), 2u);
  EXPECT_TRUE(g.Zones[0].Nodes[1].Other) << "the Tailscale app is another program";
  f.TailscaleMode = "embedded";
  g = tunnelGuide("", f);
  ASSERT_EQ(g.Zones[0].Nodes.size(), 1u);
  EXPECT_EQ(g.Zones[0].Nodes[0].Inside, "Tailscale node");
  EXPECT_EQ(g.Zones[1].Nodes[0].Detail, "db.tail1234.ts.net");
}

TEST(TunnelGuide, CloudflareSignIn) {
  app::Form f = app::NewForm();
  f.Transport = "cloudflare";
  Guide g = tunnelGuide("", f);
  EXPECT_EQ(g.Zones[1].Nodes[0].Detail, "db.example.com");
  EXPECT_EQ(g.Facts[1].second, "In the browser, through cloudflared access login; the token is reused until it expires.");
  f.CFAuth = "service";
  f.CFHostname = "pg.example.org";
  g = tunnelGuide("", f);
  EXPECT_EQ(g.Zones[1].Nodes[0].Detail, "pg.example.org");
  EXPECT_EQ(g.Facts[1].second, "The service token's client ID and secret, sent with each WebSocket.");
  EXPECT_EQ(g.Facts.size(), 4u);
}

TEST(TunnelGuide, ThisComputerNotThisMac) {
  for (std::string t : {"direct", "ssh", "zidizud", "tailscale", "cloudflare"}) {
    app::Form f = app::NewForm();
    f.Transport = t;
    Guide g = tunnelGuide("", f);
    EXPECT_EQ(g.Zones[0].Name, "This computer") << t;
    for (const auto& [label, text] : g.Facts) EXPECT_EQ(text.find("Mac"), std::string::npos) << t << ": " << text;
  }
}

}  // namespace
}  // namespace bexlune::ui::picker
