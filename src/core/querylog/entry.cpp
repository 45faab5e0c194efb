#include "core/querylog/entry.h"

namespace bexlune::querylog {

bool Valid(std::string_view s) {
  return s == SourceEditor || s == SourceGrid || s == SourceStructure || s == SourceAI || s == SourceInternal;
}

}  // namespace bexlune::querylog
