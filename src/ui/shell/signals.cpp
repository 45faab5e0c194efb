#include "ui/shell/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <latch>

namespace bexlune::ui::shell {
namespace {

sigset_t quitSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void blockQuitSignals() {
  sigset_t set = quitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(std::function<void(int)> onSignal) {
  std::unique_ptr<SignalWatcher> w(new SignalWatcher());
  w->onSignal_ = std::move(onSignal);
  sigset_t set = quitSet();
  w->sigfd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (w->sigfd_ < 0) return Fail(Errorf("signals: {}", std::strerror(errno)));
  w->stopfd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->stopfd_ < 0) return Fail(Errorf("signals: {}", std::strerror(errno)));
  std::latch started(1);
  SignalWatcher* self = w.get();
  w->thread_ = std::jthread([self, &started] {
    sigset_t s = quitSet();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    self->tid_ = pid_t(syscall(SYS_gettid));
    started.count_down();
    pollfd fds[2] = {{self->sigfd_, POLLIN, 0}, {self->stopfd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      signalfd_siginfo info{};
      while (read(self->sigfd_, &info, sizeof info) == ssize_t(sizeof info)) {
        if (self->onSignal_) self->onSignal_(int(info.ssi_signo));
      }
    }
  });
  started.wait();
  return w;
}

SignalWatcher::~SignalWatcher() {
  if (stopfd_ >= 0) {
    uint64_t one = 1;
    (void)!write(stopfd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (sigfd_ >= 0) close(sigfd_);
  if (stopfd_ >= 0) close(stopfd_);
}

}  // namespace bexlune::ui::shell
