#pragma once
// The window host's link to the accessibility bus (see accessbus.h): it
// watches the session's accessibility status, opens the module when it is
// on, hands it each window's record after a frame, and carries out what
// the bus asks on the UI thread. Internal to the platform.

#include <dlfcn.h>

#include <memory>
#include <stop_token>
#include <thread>

#include "ui/platform/accessbus.h"

namespace bexlune::ui::platform {

class Host;
class Window;

// The key an SDL_SYSWMEVENT of X carries, if it carries a key press or
// release (xkey.cpp).
std::optional<AccessKey> AccessKeyOf(const void* sdlEvent);

class AccessHub {
 public:
  // Starts watching the session's accessibility status (not under
  // NO_AT_BRIDGE=1, nor without a session bus).
  explicit AccessHub(Host& host);
  ~AccessHub();
  AccessHub(const AccessHub&) = delete;
  AccessHub& operator=(const AccessHub&) = delete;

  // After a frame of `w`, with what it announced.
  void Drew(Window& w, const std::vector<std::string>& announced);
  void Closed(Window& w);
  // Whether the module is open and serving the bus.
  bool Serving() const { return bridge_ != nullptr; }
  // Offers a key to the bus's key listeners first; true when consumed.
  bool OfferKey(const AccessKey& k) { return bridge_ && bridge_->OfferKey(k); }

 private:
  void watch(std::stop_token stop);
  void enable();  // on the UI thread
  void apply(const AccessRequest& r);  // on the UI thread
  AccessWindow snapshot(Window& w, const std::vector<std::string>& announced) const;

  Host& host_;
  std::unique_ptr<AccessBridge> bridge_;
  bool tried_ = false;
  uint64_t applied_ = 0;  // the last request carried out
  int wake_ = -1;  // ends the watch's wait
  std::jthread watch_;
};

}  // namespace bexlune::ui::platform
