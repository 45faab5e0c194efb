/*
 * Finds the cloudflared program and runs it with its output collected, giving back the last line
 * it printed. RunCloudflared starts the child in its own process group and then waits in one poll
 * loop for output, the child's exit and the end of the context. When the context ends first, the
 * whole group is killed and the child reaped. LooksLikeJWT also keeps a token printed on standard
 * error out of error texts.
 */
#include "core/transport/cloudflare_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/spawn.h"
#include "base/text.h"

namespace bexlune::transport {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isNotFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Reads what fd has now; false once it reached its end or failed.
bool readSome(int fd, std::string& into) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      // A short read means the pipe is drained for now. After a full buffer the loop reads again,
      // so fd must be non-blocking: an empty pipe then gives EAGAIN instead of hanging.
      if (static_cast<size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

Error runError(int status) {
  if (WIFEXITED(status)) return Errorf("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    // Lowers the first letter of the system's text, so "Killed" reads "signal: killed".
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Errorf("signal: {}", name);
  }
  return Errorf("wait status {}", status);
}

}  // namespace

Result<std::string> FindCloudflared(const std::string& configured) {
  // A configured path is not checked here; a wrong one shows up as a start error in
  // RunCloudflared.
  if (!configured.empty()) return configured;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      // An empty PATH entry, as in "/bin::/usr/bin", means the current folder.
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/cloudflared";
      if (isExecutableFile(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
    std::string candidate = std::string(dir) + "/cloudflared";
    if (isNotFolder(candidate)) return candidate;
  }
  return Fail(
      "signing in to Cloudflare Access needs cloudflared: install it (brew install cloudflared), or use a service "
      "token");
}

std::string LastLine(std::string_view text) {
  std::string_view t = TrimSpace(text);
  size_t nl = t.rfind('\n');
  if (nl != std::string_view::npos) t = t.substr(nl + 1);
  return std::string(TrimSpace(t));
}

bool LooksLikeJWT(std::string_view text) {
  size_t dots = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t') return false;
    if (c == '.') ++dots;
  }
  return dots == 2;
}

Result<std::string> RunCloudflared(const Context& ctx, const std::string& path, Duration limit,
                                   const std::vector<std::string>& args) {
  auto [rctx, cancel] = WithTimeout(ctx, limit);
  Defer cancelled([cancel] { cancel(); });
  // Made before the program starts: without it a time-out could not end it.
  DoneFd done(rctx);
  if (auto r = done.Ready(); !r) return Fail(r.error());

  // Close-on-exec keeps these descriptors out of other programs that the process may start at the
  // same time.
  int outp[2], errp[2];
  if (::pipe2(outp, O_CLOEXEC) != 0) return Fail(fmt::format("pipe: {}", std::strerror(errno)));
  if (::pipe2(errp, O_CLOEXEC) != 0) {
    ::close(outp[0]);
    ::close(outp[1]);
    return Fail(fmt::format("pipe: {}", std::strerror(errno)));
  }
  Defer closePipes([&] {
    // Entries set to -1 were closed earlier and are skipped, so a number that has been reused is
    // not closed by mistake.
    for (int fd : {outp[0], outp[1], errp[0], errp[1]})
      if (fd >= 0) ::close(fd);
  });

  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  // A group of its own, so that a time-out ends whatever it started too.
  SpawnOptions so{.Out = outp[1], .Err = errp[1], .NewGroup = true, .DefaultSigpipe = true};
  pid_t pid = -1;
  int rc = Spawn(argv, so, &pid);
  if (rc != 0) return Fail(fmt::format("fork/exec {}: {}", path, std::strerror(rc)));
  ::close(std::exchange(outp[1], -1));
  ::close(std::exchange(errp[1], -1));
  // The parent's write ends are closed by now; had they stayed open, the pipes would not reach
  // their end. Non-blocking mode is what readSome relies on.
  fcntl(outp[0], F_SETFL, O_NONBLOCK);
  fcntl(errp[0], F_SETFL, O_NONBLOCK);

  // A process handle becomes readable when the child exits, so poll can wait for it next to the
  // pipes. If the kernel refuses one, pidfd is negative and the end of both pipes stands for the
  // exit.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Defer closePidfd([pidfd] {
    if (pidfd >= 0) ::close(pidfd);
  });
  std::string out, err;
  bool outOpen = true, errOpen = true;
  int status = 0;
  for (;;) {
    // At most two pipes, the process handle and the context. An index of -1 marks an entry left
    // out of this round.
    pollfd fds[4];
    int n = 0;
    int iOut = -1, iErr = -1, iPid = -1;
    if (outOpen) iOut = n, fds[n++] = {outp[0], POLLIN, 0};
    if (errOpen) iErr = n, fds[n++] = {errp[0], POLLIN, 0};
    if (pidfd >= 0) iPid = n, fds[n++] = {pidfd, POLLIN, 0};
    int iDone = n;
    fds[n++] = {done.fd(), POLLIN, 0};
    if (pidfd < 0 && !outOpen && !errOpen) {
      // Without a process handle: the pipes' end is the program's end.
      status = WaitExit(pid);
      break;
    }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      ::kill(-pid, SIGKILL);
      status = WaitExit(pid);
      return Fail(fmt::format("poll: {}", std::strerror(errno)));
    }
    if (fds[iDone].revents) {
      ::kill(-pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay behind as a zombie.
      status = WaitExit(pid);
      return Fail(*rctx.Err());
    }
    // Any event counts, a hang-up included; readSome then finds the end and the pipe leaves the
    // poll set.
    if (iOut >= 0 && fds[iOut].revents) outOpen = readSome(outp[0], out);
    if (iErr >= 0 && fds[iErr].revents) errOpen = readSome(errp[0], err);
    if (iPid >= 0 && fds[iPid].revents) {
      status = WaitExit(pid);
      // Take what is already written; a process it left behind may hold
      // the pipes open for long, so nothing more is waited for.
      if (outOpen) readSome(outp[0], out);
      if (errOpen) readSome(errp[0], err);
      break;
    }
  }
  // Success is settled before the context is asked, so a run that ended well counts even if its
  // time ran out just then.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return LastLine(out);
  if (auto e = rctx.Err()) return Fail(*e);
  Error runErr = runError(status);
  std::string line = LastLine(err);
  // The last line may be a token; it is then left out and the exit status stands alone.
  if (line.empty() || LooksLikeJWT(line)) return Fail(runErr);
  return Fail(Error::Wrapping(runErr, runErr.Message() + ": " + line));
}

}  // namespace bexlune::transport
