#include "ui/shell/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <latch>
#include <mutex>

namespace bexlune::ui::shell {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t quitSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kQuitSignals) sigaddset(&set, s);
  return set;
}

// The pipe the handler writes to; made once, kept for the process's life.
int pipeFds[2] = {-1, -1};

extern "C" void onQuitSignal(int sig) {
  // Async-signal-safe: one write, errno as the interrupted code left it.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!write(pipeFds[1], &b, 1);  // a full pipe already holds a wake-up; nothing else is safe here
  errno = saved;
}

std::mutex installMu;
bool installed = false;

Status install() {
  std::lock_guard lock(installMu);
  if (installed) return Ok();
  if (pipeFds[0] < 0 && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Fail(Errorf("signals: {}", std::strerror(errno)));
  }
  struct sigaction sa{};
  sa.sa_handler = onQuitSignal;
  sa.sa_flags = SA_RESTART;
  sigfillset(&sa.sa_mask);
  for (int s : kQuitSignals) {
    if (sigaction(s, &sa, nullptr) != 0) return Fail(Errorf("signals: {}", std::strerror(errno)));
  }
  installed = true;
  return Ok();
}

// The default actions back, and nothing left in the pipe for a later watcher.
void uninstall() {
  std::lock_guard lock(installMu);
  if (!installed) return;
  for (int s : kQuitSignals) signal(s, SIG_DFL);
  installed = false;
  unsigned char buf[64];
  while (read(pipeFds[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

Status catchQuitSignals() {
  sigset_t set = quitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return install();
}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(std::function<void(int)> onSignal) {
  if (Status st = install(); !st) return Fail(st.error());
  std::unique_ptr<SignalWatcher> w(new SignalWatcher());
  w->onSignal_ = std::move(onSignal);
  w->stopfd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->stopfd_ < 0) return Fail(Errorf("signals: {}", std::strerror(errno)));
  std::latch started(1);
  SignalWatcher* self = w.get();
  w->thread_ = std::jthread([self, &started] {
    // The one thread of ours where the signals are never held back.
    sigset_t s = quitSet();
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    self->tid_ = pid_t(syscall(SYS_gettid));
    started.count_down();
    pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {self->stopfd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      unsigned char sig = 0;
      while (read(pipeFds[0], &sig, 1) == 1) {
        if (self->onSignal_) self->onSignal_(int(sig));
      }
    }
  });
  started.wait();
  return w;
}

SignalWatcher::~SignalWatcher() {
  if (stopfd_ >= 0) {
    uint64_t one = 1;
    (void)!write(stopfd_, &one, sizeof one);  // a full eventfd already wakes the watcher
  }
  if (thread_.joinable()) thread_.join();
  if (stopfd_ >= 0) close(stopfd_);
  uninstall();
}

}  // namespace bexlune::ui::shell
