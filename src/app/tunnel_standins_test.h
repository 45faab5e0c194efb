#pragma once
// Stand-ins of the tunnels that cannot run here, for tests of the picker:
// a zidizud relay client and a Tailscale node library whose far ends are
// this machine's loopback ports.

#include <mutex>
#include <string>

#include "core/transport/direct.h"
#include "core/transport/tailscale.h"
#include "core/transport/zidizud.h"

namespace bexlune::app::testutil {

// A stand-in of the zidizud relay client: the server's ports are this
// machine's loopback ports.
class StandInRelay : public transport::ZidizudRelayClient {
 public:
  Result<transport::Duration> Ping(const Context&) override { return transport::Duration(std::chrono::milliseconds(1)); }
  Result<std::optional<transport::ZidizudDisco>> DiscoPing(const Context&) override {
    return std::optional<transport::ZidizudDisco>(transport::ZidizudDisco{"", 0.001, "", "stand-in"});
  }
  Result<transport::Conn> DialServerPort(const Context& ctx, int port) override {
    return transport::DialNet(ctx, "tcp", "127.0.0.1:" + std::to_string(port), std::chrono::seconds(5), {});
  }
  Result<transport::Conn> DialExitNode(const Context&, const std::string&) override {
    return Fail(Error("stand-in: no exit node"));
  }
  std::string PublicKey() const override { return ""; }
  bexlune::Status Close() override { return Ok(); }
};

// A stand-in of the Tailscale node library: a node that is signed in and
// whose tailnet is this machine's loopback.
struct StandInNode : transport::TailscaleNodeServer, transport::TailscaleLocalAPI {
  std::mutex mu;
  std::string state = "Running";
  bexlune::Status Start() override { return Ok(); }
  TailscaleLocalAPI& LocalClient() override { return *this; }
  Result<transport::Conn> Dial(const Context& ctx, std::string_view network, std::string_view address) override {
    return transport::DialNet(ctx, network, address, std::chrono::seconds(5), {});
  }
  std::string Hostname() const override { return "bexlune-test"; }
  bexlune::Status Close() override { return Ok(); }
  Result<transport::TailscaleAppStatus> Status(const Context&, bool) override {
    std::lock_guard lk(mu);
    transport::TailscaleAppStatus st;
    st.BackendState = state;
    if (state == "Running") st.TailscaleIPs = {"100.64.0.9"};
    st.TailnetName = "example.ts.net";
    return st;
  }
  bexlune::Status LoginInteractive(const Context&) override { return Ok(); }
  bexlune::Status Logout(const Context&) override {
    std::lock_guard lk(mu);
    state = "NeedsLogin";
    return Ok();
  }
};

}  // namespace bexlune::app::testutil
