// Stand-in until the Cloudflare Access transport lands beside this file: its maker
// replaces this one (delete this file when defining BuildCloudflare).
#include "core/transport/transport.h"

namespace bexlune::transport {

Result<std::shared_ptr<Transport>> BuildCloudflare(const conn::Profile&, const CloudflareOptions&) {
  return Fail("transport: the Cloudflare Access transport is not part of this build yet");
}

}  // namespace bexlune::transport
