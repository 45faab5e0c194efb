// Stand-in until the zidizud transport lands beside this file: its maker
// replaces this one (delete this file when defining BuildZidizud).
#include "core/transport/transport.h"

namespace bexlune::transport {

Result<std::shared_ptr<Transport>> BuildZidizud(const conn::Profile&, const ZidizudOptions&) {
  return Fail("transport: the zidizud transport is not part of this build yet");
}

}  // namespace bexlune::transport
