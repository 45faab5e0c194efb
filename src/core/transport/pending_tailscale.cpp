// Stand-in until the Tailscale transport lands beside this file: its maker
// replaces this one (delete this file when defining BuildTailscale).
#include "core/transport/transport.h"

namespace bexlune::transport {

Result<std::shared_ptr<Transport>> BuildTailscale(const conn::Profile&, const TailscaleOptions&) {
  return Fail("transport: the Tailscale transport is not part of this build yet");
}

}  // namespace bexlune::transport
