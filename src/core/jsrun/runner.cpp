// Scripts run in a runner process: the program's side (spawning runners
// ahead, serving their queries, enforcing the time limits and the caller's
// cancel with SIGKILL) and the runner's side (one run, then exit). The two
// talk over one socket in frames: a 32-bit length, a type byte, and the
// fields in this machine's byte order (both ends are the same build).

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/shipped.h"
#include "base/text.h"
#include "core/jsrun/engine.h"
#include "core/jsrun/jsrun.h"

namespace bexlune::jsrun {

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 10ms;
constexpr std::uint32_t kMaxFrame = 1u << 30;
constexpr size_t kInlineFrame = 64 << 10;
// Beyond the machine's own limit, what the runner's code, stacks and
// allocator need of address space.
constexpr std::int64_t kAddressHeadroom = std::int64_t{256} << 20;

// Frame types.
constexpr char kRunFrame = 'R';     // to the runner: the run
constexpr char kStartFrame = 'S';   // from the runner: the script starts
constexpr char kQueryFrame = 'Q';   // from the runner: a query_select call
constexpr char kRowsFrame = 'r';    // to the runner: its rows
constexpr char kQueryErr = 'e';     // to the runner: its error
constexpr char kMappedFrame = 'M';  // to the runner: the frame is in a memory file
constexpr char kOutputFrame = 'O';  // from the runner: the script's table
constexpr char kFailFrame = 'F';    // from the runner: the script's error

// A frame being written: room for the header, then the fields.
class Writer {
 public:
  explicit Writer(char type) : b_(5, '\0') { b_[4] = type; }
  void u8(std::uint8_t v) { b_.push_back(static_cast<char>(v)); }
  template <typename T>
  void raw(T v) {
    b_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void i64(std::int64_t v) { raw(v); }
  void u32(std::uint32_t v) { raw(v); }
  void str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    b_.append(s);
  }
  void cell(const std::optional<std::string>& c) {
    u8(c ? 1 : 0);
    if (c) str(*c);
  }
  void columns(const std::vector<driver::Column>& cols) {
    u32(static_cast<std::uint32_t>(cols.size()));
    for (const auto& c : cols) {
      str(c.Name);
      u8(static_cast<std::uint8_t>(c.Kind));
    }
  }
  // Rows are most of what crosses: sized first, then written in place.
  void rows(const std::vector<std::vector<std::optional<std::string>>>& rows) {
    size_t size = 4;
    for (const auto& row : rows) {
      size += 4;
      for (const auto& c : row) size += c ? 5 + c->size() : 1;
    }
    size_t at = b_.size();
    b_.resize(at + size);
    char* p = b_.data() + at;
    auto put32 = [&](size_t v) {
      std::uint32_t n = static_cast<std::uint32_t>(v);
      std::memcpy(p, &n, 4);
      p += 4;
    };
    put32(rows.size());
    for (const auto& row : rows) {
      put32(row.size());
      for (const auto& c : row) {
        *p++ = c ? 1 : 0;
        if (!c) continue;
        put32(c->size());
        std::memcpy(p, c->data(), c->size());
        p += c->size();
      }
    }
  }
  // Sends the frame whole; false when the other end is gone. The program
  // hands a large frame to its runner in a sealed memory file instead of
  // through the socket, whose small buffer would make both sides take turns
  // many times over.
  // tail, when given, is the rest of the frame, sent as it is.
  bool Send(int fd, bool mapped = false, std::string_view tail = {}) {
    std::uint32_t len = static_cast<std::uint32_t>(b_.size() - 4 + tail.size());
    std::memcpy(b_.data(), &len, 4);
    if (mapped && tail.empty() && b_.size() > kInlineFrame && SendMapped(fd)) return true;
    iovec parts[2] = {{.iov_base = b_.data(), .iov_len = b_.size()},
                      {.iov_base = const_cast<char*>(tail.data()), .iov_len = tail.size()}};
    for (iovec* at = parts; at != parts + 2;) {
      if (at->iov_len == 0) {
        ++at;
        continue;
      }
      msghdr msg{};
      msg.msg_iov = at;
      msg.msg_iovlen = static_cast<size_t>(parts + 2 - at);
      ssize_t k = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      for (size_t done = static_cast<size_t>(k); done > 0;) {
        size_t step = std::min(done, at->iov_len);
        at->iov_base = static_cast<char*>(at->iov_base) + step;
        at->iov_len -= step;
        done -= step;
        if (at->iov_len == 0) ++at;
      }
    }
    return true;
  }

 private:
  bool SendMapped(int fd) {
    int mfd = ::memfd_create("bexlune-jsrun-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mfd < 0) return false;
    Defer closeMfd([&] { ::close(mfd); });
    for (size_t at = 0; at < b_.size();) {
      ssize_t k = ::write(mfd, b_.data() + at, b_.size() - at);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      at += static_cast<size_t>(k);
    }
    if (::fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0) return false;
    char head[5];
    std::uint32_t one = 1;
    std::memcpy(head, &one, 4);
    head[4] = kMappedFrame;
    iovec iov{.iov_base = head, .iov_len = sizeof head};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &mfd, sizeof(int));
    ssize_t k;
    do {
      k = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    return k == static_cast<ssize_t>(sizeof head);
  }

  std::string b_;
};

bool ReadFull(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A frame read: its type and fields, read in order; ok() turns false at the
// first field that is not there.
class Reader {
 public:
  Reader() = default;
  // A frame already in memory, its type byte first.
  explicit Reader(std::string_view frame) : b_(frame), at_(1), ok_(!frame.empty()) {
    if (ok_) type_ = frame[0];
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { Unmap(); }

  // Reads one frame; false when the other end is gone or sent nonsense.
  // Only the runner takes frames in memory files (mapped): the program
  // never maps what a runner sends.
  bool Receive(int fd, bool mapped = false) {
    Unmap();
    std::uint32_t len = 0;
    int passed = -1;
    if (!(mapped ? ReadHead(fd, &len, &passed) : ReadFull(fd, reinterpret_cast<char*>(&len), 4)) || len == 0 ||
        len > kMaxFrame) {
      if (passed >= 0) ::close(passed);
      return false;
    }
    own_.resize(len);
    if (!ReadFull(fd, own_.data(), len)) {
      if (passed >= 0) ::close(passed);
      return false;
    }
    b_ = own_;
    if (len == 1 && own_[0] == kMappedFrame) {
      if (passed < 0 || !Map(passed)) {
        if (passed >= 0) ::close(passed);
        return false;
      }
      ::close(passed);
    } else if (passed >= 0) {
      ::close(passed);
    }
    type_ = b_[0];
    at_ = 1;
    ok_ = true;
    return true;
  }
  char type() const { return type_; }
  bool ok() const { return ok_; }

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(b_[at_++]);
  }
  template <typename T>
  T raw() {
    T v{};
    if (!need(sizeof v)) return v;
    std::memcpy(&v, b_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::int64_t i64() { return raw<std::int64_t>(); }
  std::uint32_t u32() { return raw<std::uint32_t>(); }
  std::string str() {
    std::uint32_t n = u32();
    if (!need(n)) return {};
    std::string s(b_.substr(at_, n));
    at_ += n;
    return s;
  }
  std::optional<std::string> cell() {
    if (u8() == 0) return std::nullopt;
    return str();
  }
  // A cell as a view into the frame.
  std::optional<std::string_view> cellView() {
    if (u8() == 0) return std::nullopt;
    std::uint32_t n = u32();
    if (!need(n)) return std::string_view();
    std::string_view v = b_.substr(at_, n);
    at_ += n;
    return v;
  }
  // A count of items that each take at least a byte.
  size_t count() {
    std::uint32_t n = u32();
    if (!need(0) || n > b_.size() - at_) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  std::vector<driver::Column> columns(bool script) {
    std::vector<driver::Column> cols(count());
    for (auto& c : cols) {
      c.Name = str();
      c.Kind = static_cast<driver::Kind>(u8());
      if (script) {
        c.DBType = "script";
        c.Nullable = true;
      }
    }
    return cols;
  }
  // The rows of a result table of width columns, as TableFrame wrote
  // them; no more than maxRows rows, nor more cells in all than maxCells
  // (a few bytes of frame must not make a table of any size).
  std::vector<std::vector<std::optional<std::string>>> table(size_t width, size_t maxRows, size_t maxCells) {
    std::vector<std::vector<std::optional<std::string>>> out;
    std::uint32_t rows = u32();
    if (!ok_ || rows > maxRows || (width > 0 && rows > maxCells / width) || rows > (b_.size() - at_) / 4) {
      ok_ = false;
      return out;
    }
    out.resize(rows);
    for (auto& row : out) {
      row.resize(width);
      std::uint32_t cells = u32();
      if (!ok_ || cells > width) {
        ok_ = false;
        break;
      }
      for (std::uint32_t i = 0; i < cells; ++i) {
        std::uint32_t col = u32();
        std::uint32_t n = u32();
        if (!need(n) || col >= width) {
          ok_ = false;
          break;
        }
        row[col].emplace(b_.data() + at_, n);
        at_ += n;
      }
      if (!ok_) break;
    }
    return out;
  }

 private:
  // The length of the next frame, and a descriptor passed with it.
  static bool ReadHead(int fd, std::uint32_t* len, int* passed) {
    char* p = reinterpret_cast<char*>(len);
    size_t got = 0;
    while (got < 4) {
      iovec iov{.iov_base = p + got, .iov_len = 4 - got};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t k = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
        int one;
        std::memcpy(&one, CMSG_DATA(cm), sizeof one);
        if (*passed >= 0) ::close(*passed);
        *passed = one;
      }
      got += static_cast<size_t>(k);
    }
    return true;
  }
  // Reads the frame a memory file holds (its length, then the frame).
  bool Map(int mfd) {
    struct stat st;
    if (::fstat(mfd, &st) < 0 || st.st_size <= 4) return false;
    size_t size = static_cast<size_t>(st.st_size);
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, mfd, 0);
    if (m == MAP_FAILED) return false;
    map_ = m;
    mapSize_ = size;
    std::uint32_t len = 0;
    std::memcpy(&len, m, 4);
    if (len == 0 || len != size - 4) return false;
    b_ = std::string_view(static_cast<const char*>(m) + 4, len);
    return true;
  }
  void Unmap() {
    if (map_ != nullptr) ::munmap(map_, mapSize_);
    map_ = nullptr;
    b_ = {};
  }

  bool need(size_t n) {
    if (!ok_ || b_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  std::string own_;
  std::string_view b_;  // the frame: own_, or a mapped memory file
  void* map_ = nullptr;
  size_t mapSize_ = 0;
  size_t at_ = 0;
  char type_ = 0;
  bool ok_ = false;
};

// The cells of a rows frame, read in place.
class FrameCells : public CellSource {
 public:
  explicit FrameCells(Reader& in) : in_(in) {}
  size_t Cells() override { return in_.count(); }
  std::optional<std::string_view> Cell() override { return in_.cellView(); }

 private:
  Reader& in_;
};

// The script's result rows written straight into the answer's frame as
// they are read: a row is its count of cells, then each cell that is not
// null as its column and text.
class TableFrame : public TableSink {
 public:
  TableFrame() : b_(4, '\0') {}
  // Room for short rows, up to a point: the texts' own size is not known.
  void Reserve(size_t rows) override { b_.reserve(4 + std::min<size_t>(rows, 1 << 16) * 64); }
  void Row() override {
    row_ = b_.size();
    b_.append(4, '\0');
    ++rows_;
  }
  void Cell(size_t col, std::string& text) override {
    put32(col);
    put32(text.size());
    b_.append(text);
    std::uint32_t n;
    std::memcpy(&n, b_.data() + row_, 4);
    ++n;
    std::memcpy(b_.data() + row_, &n, 4);
  }
  void End(std::vector<driver::Column> columns) override { columns_ = std::move(columns); }

  const std::vector<driver::Column>& columns() const { return columns_; }
  // The rows part of the frame: their count, then the rows.
  std::string_view rows() {
    std::uint32_t n = static_cast<std::uint32_t>(rows_);
    std::memcpy(b_.data(), &n, 4);
    return b_;
  }

 private:
  void put32(size_t v) {
    std::uint32_t n = static_cast<std::uint32_t>(v);
    b_.append(reinterpret_cast<const char*>(&n), 4);
  }
  std::string b_;
  std::vector<driver::Column> columns_;
  size_t rows_ = 0;
  size_t row_ = 0;
};

// The script's table from a runner's answer; nullopt when the frame is cut
// short or does not hold together, or holds more than opt lets a script
// return.
std::optional<Output> ReadTable(Reader& in, const Options& opt) {
  Output o;
  o.Columns = in.columns(true);
  o.Truncated = in.u8() != 0;
  o.None = in.u8() != 0;
  for (const auto& c : o.Columns)
    if (c.Kind != driver::Kind::Text && c.Kind != driver::Kind::Float && c.Kind != driver::Kind::Bool) return {};
  o.Rows = in.table(o.Columns.size(), static_cast<size_t>(opt.MaxRows),
                    static_cast<size_t>(opt.Memory) / sizeof(std::optional<std::string>));
  if (!in.ok()) return {};
  return o;
}

ScriptError EngineFailed(const std::string& why) { return ScriptError{.Message = "the script engine failed: " + why}; }

// Where the runner program is (base/shipped.h); empty when it is nowhere.
std::string RunnerPath() {
  return FindShipped(kRunnerName, ShippedDir::Libexec, [](const std::filesystem::path& p) {
    return ::access(p.c_str(), X_OK) == 0;
  }).string();
}

// A runner process and the program's end of its socket; ended with SIGKILL
// and reaped when dropped.
class Runner {
 public:
  Runner(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  Runner(Runner&& o) noexcept : pid_(std::exchange(o.pid_, -1)), fd_(std::exchange(o.fd_, -1)) {}
  Runner& operator=(Runner&&) = delete;
  ~Runner() {
    Kill();
    (void)Reap();  // a destructor has no one to tell; the child is killed already
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // Waits for the process to end; its wait status.
  int Reap() {
    if (pid_ <= 0) return status_;
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_;
  int fd_;
  int status_ = 0;
};

Result<Runner> Spawn() {
  std::string path = RunnerPath();
  if (path.empty()) return Fail(fmt::format("its runner program {} is missing", kRunnerName));
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
    return Fail(fmt::format("socketpair: {}", std::strerror(errno)));
  // The runner gets its socket as standard input, nothing for its output,
  // and no other descriptor; signals as a new program has them.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {path.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return Fail(fmt::format("starting {}: {}", kRunnerName, std::strerror(rc)));
  }
  return Runner(pid, sv[0]);
}

// The runner started ahead for the next run.
struct Spare {
  std::mutex mu;
  std::optional<Runner> runner;
};
Spare& TheSpare() {
  static Spare s;
  return s;
}

// Starts the runner for the next run, unless one is waiting.
void StartAhead() {
  Spare& s = TheSpare();
  {
    std::lock_guard lock(s.mu);
    if (s.runner) return;
  }
  if (auto next = Spawn()) {
    std::lock_guard lock(s.mu);
    if (!s.runner) s.runner.emplace(std::move(*next));
  }
}

// A fresh runner for one run: the one started ahead, or a new one.
Result<Runner> TakeRunner() {
  Spare& s = TheSpare();
  std::optional<Runner> got;
  {
    std::lock_guard lock(s.mu);
    if (s.runner) {
      got.emplace(std::move(*s.runner));
      s.runner.reset();
    }
  }
  if (!got) {
    auto r = Spawn();
    if (!r) return Fail(r.error());
    got.emplace(std::move(*r));
  }
  return std::move(*got);
}

std::string SignalName(int sig) {
  const char* d = ::strsignal(sig);
  return d ? fmt::format("signal {} ({})", sig, d) : fmt::format("signal {}", sig);
}

}  // namespace

Result<Output> Run(const Context& ctx, const std::string& code, Options opt) {
  opt = WithDefaults(std::move(opt));
  auto started = Clock::now();
  auto [runCtx, release] = WithDeadline(ctx, started + opt.Wall);
  Defer releaseRun([&] { release(); });
  auto now = [&] { return opt.Now ? opt.Now() : Clock::now(); };

  // Taken before anything else: every run uses up the runner it was given.
  // The next run's runner is started once the script has its first rows
  // (below), else once this run has ended, so that it does not load while
  // this run's runner does.
  Defer ahead([] { StartAhead(); });
  auto taken = TakeRunner();
  if (!taken) return Fail(EngineFailed(taken.error().Message()).AsError());
  Runner runner = std::move(*taken);

  int n = 0;  // queries started
  Clock::time_point jsStart = now();
  Clock::duration spent{0};  // inside queries
  auto withQueries = [&](ScriptError se) {
    se.Queries = n;
    return Fail(se.AsError());
  };
  // The end of the run by its limits or the caller: the runner is killed.
  auto stopped = [&]() -> std::optional<Result<Output>> {
    if (runCtx.Done()) {
      runner.Kill();
      if (ctx.Done()) return Fail(*ctx.Err());
      return withQueries(WallLimitError(opt.Wall));
    }
    if (now() - jsStart - spent > opt.CPU) {
      runner.Kill();
      return withQueries(JavaScriptLimitError(opt.CPU));
    }
    return std::nullopt;
  };
  // The runner went away without an answer.
  auto died = [&]() -> Result<Output> {
    runner.Kill();
    int st = runner.Reap();
    if (auto e = stopped()) return *e;
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGXCPU)
      return withQueries(JavaScriptLimitError(opt.CPU));
    if (WIFSIGNALED(st)) return withQueries(EngineFailed("its process was killed by " + SignalName(WTERMSIG(st))));
    return withQueries(EngineFailed(fmt::format("its process ended with status {} before the script did",
                                                WIFEXITED(st) ? WEXITSTATUS(st) : st)));
  };

  if (auto e = stopped()) return *e;
  Writer run(kRunFrame);
  run.i64(opt.Memory);
  run.i64(opt.CPU.count());
  run.i64(opt.Wall.count());
  run.u32(static_cast<std::uint32_t>(opt.MaxQueries));
  run.u32(static_cast<std::uint32_t>(opt.MaxRows));
  run.u8(opt.Query ? 1 : 0);
  run.str(code);
  if (!run.Send(runner.fd(), true)) return died();
  // JavaScript time counts from the runner's start of the script: a runner
  // started just before may still be loading.
  bool began = false;

  DoneFd done(runCtx);
  Reader in;
  for (;;) {
    if (!began) jsStart = now();
    if (auto e = stopped()) return *e;
    pollfd fds[2] = {{.fd = runner.fd(), .events = POLLIN, .revents = 0}, {.fd = done.fd(), .events = POLLIN, .revents = 0}};
    int k = ::poll(fds, done.fd() >= 0 ? 2 : 1, static_cast<int>(kTick.count()));
    if (k <= 0 || fds[0].revents == 0) continue;
    if (!in.Receive(runner.fd())) return died();
    switch (in.type()) {
      case kStartFrame:
        began = true;
        jsStart = now();
        break;
      case kQueryFrame: {
        std::string sql = in.str();
        int q = ++n;
        Clock::time_point asked = now();
        if (opt.OnProgress) opt.OnProgress(Progress{q, sql});
        Result<QueryRows> rows = opt.Query ? opt.Query(runCtx, sql) : Fail("query_select is not available here");
        spent += now() - asked;
        if (opt.OnProgress) opt.OnProgress(Progress{q, ""});
        Writer reply(rows ? kRowsFrame : kQueryErr);
        if (rows) {
          reply.columns(rows->Columns);
          reply.u8(rows->Truncated ? 1 : 0);
          reply.rows(rows->Rows);
        } else {
          reply.str(rows.error().Message());
        }
        if (!reply.Send(runner.fd(), true)) return died();
        // The runner has the rows to build and the script to finish: time
        // this task would otherwise spend waiting, and the next run's runner
        // is started in it rather than after the answer.
        StartAhead();
        break;
      }
      case kOutputFrame: {
        // The runner has nothing more to say: its end overlaps the reading.
        runner.Kill();
        auto o = ReadTable(in, opt);
        if (!o) return withQueries(EngineFailed("its answer could not be read"));
        o->Queries = n;
        o->Took = Clock::now() - started;
        return std::move(*o);
      }
      case kFailFrame: {
        if (auto e = stopped()) return *e;
        ScriptError se;
        se.Name = in.str();
        se.Message = in.str();
        se.Line = static_cast<int>(in.u32());
        se.Query = static_cast<int>(in.u32());
        se.SQL = in.str();
        if (!in.ok()) return withQueries(EngineFailed("its answer could not be read"));
        return withQueries(std::move(se));
      }
      default:
        return withQueries(EngineFailed("its answer could not be read"));
    }
  }
}

Result<Output> ReadAnswerTable(std::string_view frame, const Options& opt) {
  Reader in(frame);
  std::optional<Output> o;
  if (in.ok() && in.type() == kOutputFrame) o = ReadTable(in, WithDefaults(opt));
  if (!o) return Fail(EngineFailed("its answer could not be read").AsError());
  return std::move(*o);
}

int ServeRunner(int fd) {
  // A runner writes nothing and leaves no core behind.
  rlimit zero{0, 0};
  ::setrlimit(RLIMIT_CORE, &zero);
  ::setrlimit(RLIMIT_FSIZE, &zero);

  // A fresh process would give every large block back to the system when
  // freed and fault its pages in again on the next: the script's rows are
  // many such blocks. Keep the heap for the process's short life.
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  ::mallopt(M_TOP_PAD, 16 << 20);

  auto machine = std::make_unique<Machine>();

  Reader in;
  if (!in.Receive(fd, true) || in.type() != kRunFrame) return 0;  // the program went away first
  Options opt;
  opt.Memory = in.i64();
  opt.CPU = std::chrono::milliseconds(in.i64());
  opt.Wall = std::chrono::milliseconds(in.i64());
  opt.MaxQueries = static_cast<int>(in.u32());
  opt.MaxRows = static_cast<int>(in.u32());
  bool canQuery = in.u8() != 0;
  std::string code = in.str();
  if (!in.ok()) return 2;

  // Past the machine's own limit the allocator fails, whatever asks. The
  // address-space limit cannot be had under AddressSanitizer, whose shadow
  // memory takes terabytes of it.
#ifndef __SANITIZE_ADDRESS__
  rlim_t as = static_cast<rlim_t>(opt.Memory + kAddressHeadroom);
  rlimit mem{as, as};
  ::setrlimit(RLIMIT_AS, &mem);
#endif
  // The program stops the script at its JavaScript limit; the system stops
  // a runner that would outlive it by two seconds of processor time.
  rlim_t cpu = static_cast<rlim_t>((opt.CPU.count() + 999) / 1000 + 2);
  rlimit cpuLimit{cpu, cpu + 1};
  ::setrlimit(RLIMIT_CPU, &cpuLimit);

  if (!Writer(kStartFrame).Send(fd)) return 0;
  RowsFunc rows;
  if (canQuery) {
    rows = [fd](JSContext* c, const std::string& sql) -> Result<JSValue> {
      Writer ask(kQueryFrame);
      ask.str(sql);
      Reader answer;
      if (!ask.Send(fd) || !answer.Receive(fd, true)) ::_exit(0);  // the program went away
      if (answer.type() == kQueryErr) {
        std::string msg = answer.str();
        return Fail(msg);
      }
      if (answer.type() != kRowsFrame) return Fail("query_select's rows could not be read");
      std::vector<driver::Column> columns = answer.columns(false);
      bool truncated = answer.u8() != 0;
      size_t n = answer.count();
      FrameCells cells(answer);
      JSValue v = RowsValue(c, columns, truncated, n, cells);
      if (!answer.ok()) {
        JS_FreeValue(c, v);
        return Fail("query_select's rows could not be read");
      }
      return v;
    };
  }
  // The machine is closed only once the answer is out: the program ends
  // the runner as soon as it has it.
  TableFrame table;
  auto r = RunInProcess(Context::Background(), code, opt, std::move(rows), machine.get(), &table);
  if (r) {
    Writer out(kOutputFrame);
    out.columns(table.columns());
    out.u8(r->Truncated ? 1 : 0);
    out.u8(r->None ? 1 : 0);
    return out.Send(fd, false, table.rows()) ? 0 : 1;
  }
  const ScriptError* se = As<ScriptError>(r.error());
  ScriptError e = se ? *se : ScriptError{.Message = r.error().Message()};
  Writer out(kFailFrame);
  out.str(e.Name);
  out.str(e.Message);
  out.u32(static_cast<std::uint32_t>(e.Line));
  out.u32(static_cast<std::uint32_t>(e.Query));
  out.str(e.SQL);
  return out.Send(fd) ? 0 : 1;
}

}  // namespace bexlune::jsrun
