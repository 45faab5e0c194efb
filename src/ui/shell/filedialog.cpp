/*
 * Turns a file request into zenity's command line, runs zenity as a child process and reads the
 * chosen path from its standard output. Choose starts a task that calls the chooser, which blocks
 * there until the dialog ends or the context does. The answer then goes through the poster to the
 * caller's callback. An answer with neither path nor error means the user cancelled.
 */
#include "ui/shell/filedialog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace bexlune::ui::shell {

std::vector<std::string> zenityArgs(const FileRequest& r) {
  std::vector<std::string> a = {"--file-selection"};
  if (!r.Title.empty()) a.push_back("--title=" + r.Title);
  if (r.Save) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
  }
  std::string start;
  // "/home/u" and "q.sql" give "/home/u/q.sql"; an absolute Suggested replaces the folder, as
  // path's operator/ does.
  if (!r.Folder.empty()) start = (std::filesystem::path(r.Folder) / r.Suggested).string();
  else start = r.Suggested;
  if (!r.Folder.empty() && r.Suggested.empty() && !start.ends_with('/')) start += '/';
  if (!start.empty()) a.push_back("--filename=" + start);
  for (const FileFilter& f : r.Filters) {
    // Name "SQL" with patterns "*.sql" and "*.ddl" becomes "SQL | *.sql *.ddl".
    std::string s = f.Name + " |";
    for (const std::string& p : f.Patterns) s += " " + p;
    a.push_back("--file-filter=" + s);
  }
  if (!r.Filters.empty()) a.push_back("--file-filter=All files | *");
  return a;
}

FileAnswer zenityChoose(const Context& ctx, const FileRequest& r) {
  std::vector<std::string> args = zenityArgs(r);
  args.insert(args.begin(), "zenity");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {{}, Errorf("file dialog: {}", std::strerror(errno))};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy on descriptor 1 loses close-on-exec, so the child keeps its output while both
  // original pipe ends close.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the program's blocked quit signals are not the dialog's
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // The error comes back as the return value, so the checks below read rc and not errno.
  int rc = posix_spawnp(&pid, "zenity", &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While this process held a write end, read would never report end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    if (rc == ENOENT) return {{}, Errorf("no file dialog is available: install zenity")};
    return {{}, Errorf("file dialog: {}", std::strerror(rc))};
  }
  std::string text;
  DoneFd done(ctx);
  bool cancelled = false;
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {done.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the pipe, so cancelling wins over output that is already waiting.
    if (fds[1].revents) {
      cancelled = true;
      kill(pid, SIGTERM);
      break;
    }
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Comes before the status checks, since a child ended by SIGTERM would otherwise be reported as
  // an error with status -1.
  if (cancelled) return {};
  // zenity answers 0 with the path, 1 when cancelled.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return {text, std::nullopt};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return {};
  return {{}, Errorf("file dialog: zenity ended with status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
}

FileDialogs::FileDialogs(app::Poster& poster, ChooseFile choose) : poster_(poster), choose_(std::move(choose)) {}

FileDialogs::~FileDialogs() { tasks_.Stop(); }

void FileDialogs::Choose(FileRequest r, std::function<void(FileAnswer)> done) {
  // The task gets its own copy, so a later SetChooser affects only later requests.
  ChooseFile choose = choose_;
  tasks_.Go([this, choose, r = std::move(r), done = std::move(done)](const Context& ctx) mutable {
    FileAnswer a = choose(ctx, r);
    // Once the context has ended, done is not called at all.
    if (ctx.Done()) return;
    poster_.Update([a = std::move(a), done = std::move(done)]() mutable {
      if (done) done(std::move(a));
    });
  });
}

}  // namespace bexlune::ui::shell
