#include "core/diag/diag.h"

namespace bexlune::diag {

Sink& DiscardSink() {
  static Discard d;
  return d;
}

}  // namespace bexlune::diag
