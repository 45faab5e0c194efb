#include "ui/webview/gtkloop.h"

#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "ui/webview/module.h"

namespace bexlune::ui::webview {
namespace {

// GLib's main context as a source of the host's loop: the UI thread
// prepares and queries the context, a watcher thread polls its descriptors
// while the host waits and wakes the host when one is ready, and the UI
// thread then checks and dispatches (GLib's own external-poll protocol).
class GLibPump final : public platform::LoopSource {
 public:
  explicit GLibPump(platform::Host& host) : host_(host), ctx_(g_main_context_default()) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_main_context_acquire(ctx_);
    watcher_ = std::jthread([this](std::stop_token st) { watch(st); });
  }
  ~GLibPump() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    interrupt();
    cv_.notify_all();
    watcher_.request_stop();
    watcher_.join();
    g_main_context_release(ctx_);
    ::close(wake_);
  }

  std::chrono::milliseconds Prepare(std::chrono::milliseconds wait) override {
    gboolean ready = g_main_context_prepare(ctx_, &priority_);
    int timeout = -1;
    fds_.resize(std::max<size_t>(fds_.size(), 8));
    int n;
    while ((n = g_main_context_query(ctx_, priority_, &timeout, fds_.data(), int(fds_.size()))) > int(fds_.size()))
      fds_.resize(size_t(n));
    fds_.resize(size_t(n));
    {
      std::lock_guard lock(mu_);
      polling_ = true;
      ++round_;
    }
    cv_.notify_all();
    if (ready || timeout == 0) return std::chrono::milliseconds(0);
    if (timeout < 0) return wait;
    return std::min(wait, std::chrono::milliseconds(timeout));
  }

  void Dispatch() override {
    {
      std::unique_lock lock(mu_);
      if (polling_) {
        interrupt();
        cv_.wait(lock, [&] { return !polling_; });
      }
    }
    uint64_t drained;
    while (::read(wake_, &drained, sizeof drained) > 0) {
    }
    if (g_main_context_check(ctx_, priority_, fds_.data(), int(fds_.size()))) g_main_context_dispatch(ctx_);
  }

 private:
  void interrupt() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);  // a full eventfd already wakes the loop
  }

  void watch(std::stop_token st) {
    uint64_t seen = 0;
    std::vector<pollfd> pfds;
    while (true) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || (polling_ && round_ != seen); });
        if (stopping_) return;
        seen = round_;
      }
      // fds_ is the UI thread's again only once polling_ is false.
      pfds.clear();
      for (const GPollFD& f : fds_) pfds.push_back({f.fd, short(f.events), 0});
      pfds.push_back({wake_, POLLIN, 0});
      int r;
      do {
        r = ::poll(pfds.data(), pfds.size(), -1);
      } while (r < 0 && errno == EINTR && !st.stop_requested());
      bool woken = pfds.back().revents != 0;
      for (size_t i = 0; i < fds_.size(); ++i) fds_[i].revents = static_cast<gushort>(pfds[i].revents);
      {
        std::lock_guard lock(mu_);
        polling_ = false;
      }
      cv_.notify_all();
      if (!woken) services().Wake(host_);
    }
  }

  platform::Host& host_;
  GMainContext* ctx_;
  int priority_ = 0;
  std::vector<GPollFD> fds_;
  int wake_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool polling_ = false;
  bool stopping_ = false;
  uint64_t round_ = 0;
  std::jthread watcher_;
};

std::optional<Status> started;
// The pump lives with the host that runs it; a later host gets its own.
std::weak_ptr<GLibPump> pump;

}  // namespace

Status StartGtk(platform::Host& host) {
  if (!started) {
    // GTK must not change the process's locale: numbers are read and
    // written in the C locale everywhere.
    gtk_disable_setlocale();
    started = gtk_init_check(nullptr, nullptr) ? Ok() : Fail(Errorf("web view: GTK cannot open the display"));
  }
  if (*started && pump.expired()) {
    auto p = std::make_shared<GLibPump>(host);
    pump = p;
    services().AddSource(host, std::move(p));
  }
  return *started;
}

bool GtkStarted() { return started && *started; }

void RunGLibUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace bexlune::ui::webview
