/*
 * Turns a connection profile into an unstarted transport, and renders states and errors as short
 * text. NewWith creates the direct transport itself and passes each tunnel kind to its maker; only
 * Tailscale goes there without a settings check here.
 */
#include "core/transport/transport.h"

#include "base/text.h"
#include "core/transport/direct.h"

namespace bexlune::transport {

std::string StateText(State s) {
  switch (s) {
    case State::Down: return "down";
    case State::Starting: return "starting";
    case State::Up: return "up";
    case State::Failed: return "failed";
  }
  return fmt::format("State({})", static_cast<int>(s));
}

std::string ShortError(const Error& err) {
  std::string_view s = err.Message();
  // A stop at index 0 is left alone, since cutting there would leave an empty text.
  if (size_t i = s.find(". "); i != std::string_view::npos && i > 0) s = s.substr(0, i);
  if (s.size() > 120) return std::string(TruncateUTF8(s, 119)) + "…";
  return std::string(s);
}

Result<std::shared_ptr<Transport>> NewWith(const conn::Profile& p, const Options& o) {
  const auto& kind = p.Transport.Kind;
  // Tested before the kind, so that leftover tunnel settings cannot make a SQLite profile fail.
  if (p.Engine == conn::EngineSQLite) return std::make_shared<Direct>();
  if (kind == conn::TransportSSH) {
    // Checking first means that BuildSSH gets only settings that passed Validate.
    if (auto r = p.Transport.SSH.Validate(); !r) return Fail(r.error());
    return BuildSSH(p, o.SSH);
  }
  if (kind == conn::TransportDirect) return std::make_shared<Direct>();
  if (kind == conn::TransportZidizud) {
    if (auto r = p.Transport.Zidizud.Validate(); !r) return Fail(r.error());
    return BuildZidizud(p, o.Zidizud);
  }
  if (kind == conn::TransportTailscale) return BuildTailscale(p, o.Tailscale);
  if (kind == conn::TransportCloudflare) {
    if (auto r = p.Transport.Cloudflare.Validate(); !r) return Fail(r.error());
    return BuildCloudflare(p, o.Cloudflare);
  }
  return Fail(fmt::format("transport: unknown kind {}", Quote(kind.String())));
}

}  // namespace bexlune::transport
