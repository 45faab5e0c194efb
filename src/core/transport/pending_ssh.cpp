// Stand-in until the SSH transport lands beside this file: its maker
// replaces this one (delete this file when defining BuildSSH).
#include "core/transport/transport.h"

namespace bexlune::transport {

Result<std::shared_ptr<Transport>> BuildSSH(const conn::Profile&, const SSHOptions&) {
  return Fail("transport: the SSH transport is not part of this build yet");
}

}  // namespace bexlune::transport
