/*
 * Hangs up a connection's socket, if held.
 */
#include "core/transport/conn.h"

#include <unistd.h>

namespace bexlune::transport {

void Conn::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second Close do nothing.
    fd_ = -1;
  }
}

}  // namespace bexlune::transport
