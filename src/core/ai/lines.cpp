/*
 * Cuts arriving chunks into lines over one buffer: start_ marks the first byte not yet handed out,
 * and an unfinished line waits there for the next Feed or for Rest.
 */
#include "core/ai/lines.h"

namespace bexlune::ai {

Result<bool> LineSplitter::Feed(std::string_view chunk, const std::function<bool(std::string_view)>& onLine) {
  size_t scanFrom = buf_.size();
  buf_.append(chunk);
  for (;;) {
    size_t nl = buf_.find('\n', scanFrom);
    if (nl == std::string::npos) break;
    std::string_view line = std::string_view(buf_).substr(start_, nl - start_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > max_) return Fail(Errorf("stream line longer than {} bytes", max_));
    start_ = nl + 1;
    scanFrom = start_;
    if (!onLine(line)) return false;
  }
  // The limit also holds for an unfinished line, so a body without line feeds cannot grow the
  // buffer without end.
  if (buf_.size() - start_ > max_) return Fail(Errorf("stream line longer than {} bytes", max_));
  // Drop what was handed out once it outweighs what is kept.
  if (start_ > 0 && start_ >= buf_.size() - start_) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  return true;
}

}  // namespace bexlune::ai
