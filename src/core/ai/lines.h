#pragma once
// Splits a streamed body into lines (a line ends at a line feed; one
// carriage return before it is dropped), with a limit on a line's length.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bexlune::ai {

class LineSplitter {
 public:
  explicit LineSplitter(size_t maxLine) : max_(maxLine) {}

  // Hands each complete line of what has arrived so far to onLine, in
  // order. Gives false once onLine returned false (the rest is not read),
  // and an error when a line grows past the limit.
  Result<bool> Feed(std::string_view chunk, const std::function<bool(std::string_view line)>& onLine);

  // The last line, when the body ended without a line feed after it.
  std::string_view Rest() const { return std::string_view(buf_).substr(start_); }

 private:
  size_t max_;
  std::string buf_;
  size_t start_ = 0;  // the first byte not yet handed out
};

}  // namespace bexlune::ai
