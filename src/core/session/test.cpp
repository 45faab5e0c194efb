// The connection test: the transport step, then the engine's own steps as
// its Prober reports them.

#include <fmt/format.h>

#include "core/session/session.h"

namespace bexlune::session {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Walks a connection through its steps and reports how each one went. Test looks up the engine's
// driver and hands over to TestWith, which refuses bad input before recording a hop, starts the
// transport unless the engine is SQLite, and then matches the hops the driver's Prober reports
// against a fixed plan. Once those early checks pass, planned steps that the driver leaves out are
// filled in as skipped, so the report keeps the plan's order and length. The lambdas in TestWith
// share the report and its progress by reference, so they are valid only during that call.
const char* kNotRun = "Not run: an earlier step failed";
const char* kNotReported = "Not reported";

std::string transportLabel(const conn::TransportKind& k) { return driver::HopLabel(driver::HopKind::Transport, "", k.String()); }

}  // namespace

std::optional<driver::Hop> TestReport::Failed() const {
  for (const auto& h : Hops)
    if (h.State == driver::HopState::Failed) return h;
  return std::nullopt;
}

TestReport Test(const Context& ctx, const conn::Profile& profile, transport::Transport& tr, const TestOptions& opts) {
  return TestWith(ctx, DriverFor(profile.Engine), profile, tr, opts);
}

TestReport TestWith(const Context& ctx, std::shared_ptr<driver::Driver> drv, const conn::Profile& profile,
                    transport::Transport& tr, const TestOptions& opts) {
  TestReport rep;
  const std::string engine = profile.Engine.String();
  if (!drv) {
    rep.Err = Errorf("session: engine {} is not supported yet", Quote(engine));
    return rep;
  }
  auto* prober = dynamic_cast<driver::Prober*>(drv.get());
  if (prober == nullptr) {
    rep.Err = Errorf("session: engine {} cannot be tested yet", Quote(engine));
    return rep;
  }
  auto t0 = SteadyClock::now();
  auto total = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0); };
  if (auto v = profile.Validate(); !v) {
    rep.Err = Wrap(v.error(), "session");
    rep.Total = total();
    return rep;
  }
  bool sqlite = profile.Engine == conn::EngineSQLite;
  // Checked before the transport starts, so a missing password opens no tunnel. SQLite is exempt.
  if (!sqlite && profile.Password.Reveal().empty() && !opts.AllowEmptyPassword) {
    rep.Err = ErrNoPassword;
    rep.Total = total();
    return rep;
  }
  using driver::HopKind;
  std::vector<HopKind> planned = sqlite ? std::vector<HopKind>{HopKind::File, HopKind::Open, HopKind::Version}
                                        : std::vector<HopKind>{HopKind::TCP, HopKind::TLS, HopKind::Auth, HopKind::Version};
  auto record = [&](driver::Hop h) {
    rep.Hops.push_back(h);
    if (opts.OnHop) opts.OnHop(h);
  };
  auto skipped = [&](HopKind kind, const char* detail) {
    record(driver::Hop{.Kind = kind, .Label = driver::HopLabel(kind, profile), .Detail = detail,
                       .State = driver::HopState::Skipped});
  };

  if (!sqlite) {
    auto ts = SteadyClock::now();
    auto st = tr.Start(ctx);
    driver::Hop h{.Kind = HopKind::Transport, .Label = transportLabel(profile.Transport.Kind),
                  .Took = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - ts)};
    if (!st) {
      h.State = driver::HopState::Failed;
      h.Detail = st.error().Message();
      record(h);
      for (const auto& k : planned) skipped(k, kNotRun);
      rep.Err = st.error();
      rep.Total = total();
      return rep;
    }
    if (profile.Transport.Kind == conn::TransportDirect) {
      h.Detail = "No tunnel: dials from this machine";
    } else {
      auto* d = dynamic_cast<transport::Describer*>(&tr);
      std::string desc = d ? d->Describe() : std::string();
      h.Detail = desc.empty() ? "Up" : desc;
    }
    record(h);
  }

  size_t next = 0;
  bool failed = false;
  // Searches forward from next only, which drops unplanned and repeated kinds. With TCP done, next
  // is 1; an Auth hop is then found at 2, TLS is recorded as skipped, and next becomes 3.
  auto report = [&](const driver::Hop& hop) {
    size_t found = next;
    while (found < planned.size() && planned[found] != hop.Kind) found++;
    if (found == planned.size()) return;  // not planned, or already passed
    for (size_t i = next; i < found; i++) skipped(planned[i], failed ? kNotRun : kNotReported);
    next = found + 1;
    if (!failed) {
      record(hop);
    } else {
      // Keeps the driver's label, but a step after a failure must not show a result or a duration.
      driver::Hop h = hop;
      h.State = driver::HopState::Skipped;
      h.Detail = kNotRun;
      h.Took = {};
      record(h);
    }
    // Set after recording, so the failing hop itself keeps its own state and detail.
    if (hop.State == driver::HopState::Failed) failed = true;
  };
  auto err = prober->Probe(ctx, profile, tr, report);
  // An error without a failed hop is charged to the first step still unreported. If the whole plan
  // was reported, next equals its size and only rep.Err carries the error.
  if (!err && !failed && next < planned.size()) {
    record(driver::Hop{.Kind = planned[next], .Label = driver::HopLabel(planned[next], profile),
                       .Detail = err.error().Message(), .State = driver::HopState::Failed});
    failed = true;
    next++;
  }
  for (size_t i = next; i < planned.size(); i++) skipped(planned[i], failed ? kNotRun : kNotReported);
  if (!err) rep.Err = err.error();
  rep.Total = total();
  return rep;
}

}  // namespace bexlune::session
