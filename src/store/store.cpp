#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/text.h"
#include "store/internal.h"
#include "store/sqlite.h"

namespace bexlune::store {

int64_t UnixNano(Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Time FromUnixNano(int64_t ns) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(ns)));
}

namespace detail {

namespace {

// A string as the library writes it (its text as it is, the escapes it
// uses); false, with out as it was, where the string is not well-formed
// UTF-8 (the library's replacement is then used).
bool AppendString(std::string& out, std::string_view s) {
  const size_t mark = out.size();
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t plain = 0;  // the start of the bytes copied as they are
  for (size_t i = 0; i < s.size();) {
    // Eight bytes at a time while none of them is a control character, a
    // quote, a backslash or past ASCII.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
      const uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
      // A byte's high bit set where it is below 0x20, a zero (the quote or
      // backslash matched), or is itself past ASCII.
      const uint64_t special = ((w - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | w) & kHigh;
      if (special) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      i++;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp;
      const size_t n = DecodeUTF8(s.substr(i), &cp);  // 0 where the bytes are not well-formed
      if (n == 0) {
        out.resize(mark);
        return false;
      }
      i += n;
      continue;
    }
    out.append(s.data() + plain, i - plain);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    plain = ++i;
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
  return true;
}

void AppendJSON(std::string& out, const nlohmann::ordered_json& j) {
  auto string = [&](const std::string& s) {
    if (!AppendString(out, s))
      out += nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        string(it.key());
        out += ':';
        AppendJSON(out, it.value());
      }
      out += '}';
      return;
    }
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < j.size(); i++) {
        if (i) out += ',';
        AppendJSON(out, j[i]);
      }
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::string:
      string(j.get_ref<const std::string&>());
      return;
    default:  // numbers, true, false, null: as the library writes them
      out += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

}  // namespace

std::string Dump(const nlohmann::ordered_json& j) {
  std::string out;
  AppendJSON(out, j);
  return out;
}

Result<nlohmann::ordered_json> Parse(std::string_view text) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(JSONError(e));
  }
}

}  // namespace detail

namespace {

Error OSError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Creates dir and every missing ancestor with permission 0700.
Status MkdirAll(const std::filesystem::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(OSError("mkdir", dir.string(), ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = MkdirAll(dir.parent_path()); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(OSError("mkdir", dir.string(), errno));
  return Ok();
}

// The file itself, created when missing, and its companions: owner-only.
Status OwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(OSError("open", path, errno));
  ::close(fd);
  for (const std::string& p : {path, path + "-wal", path + "-shm"}) {
    if (::chmod(p.c_str(), 0600) != 0 && errno != ENOENT) return Fail(OSError("chmod", p, errno));
  }
  return Ok();
}

// Runs step again while it fails as busy or locked, waiting 2 ms and then
// twice as long each time up to 100 ms, until migrateBusyBudget has passed
// since the first attempt or ctx ends.
Status BusyRetry(const Context& ctx, const std::function<Status()>& step) {
  auto start = Clock::now();
  auto wait = std::chrono::milliseconds(2);
  for (;;) {
    Status st = step();
    if (st) return st;
    int code = SqliteCode(st.error());
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) return st;
    if (Clock::now() - start >= migrateBusyBudget) return st;
    if (onMigrateBusy) onMigrateBusy();
    if (ctx.WaitFor(wait)) return st;
    wait = std::min(wait * 2, std::chrono::milliseconds(100));
  }
}

Error newerSchema(int64_t found, int64_t known) {
  return Error::Wrapping(ErrNewerSchema, fmt::format("{} (schema {}; this version knows {}). Update Bexlune to open it",
                                                     ErrNewerSchema.Message(), found, known));
}

// The schema version in an existing file's header, read without opening
// it as a database: opening it would switch it to the write-ahead log.
// None when the file is missing or is no SQLite database. A file already
// in WAL mode may hold a newer version in its log; Migrate checks again.
std::optional<int64_t> HeaderSchemaVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char h[64];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
  if (std::memcmp(h, "SQLite format 3", 16) != 0) return std::nullopt;
  // The user version: a big-endian 32-bit integer at offset 60.
  std::int32_t v = static_cast<std::int32_t>((std::uint32_t(h[60]) << 24) | (std::uint32_t(h[61]) << 16) |
                                             (std::uint32_t(h[62]) << 8) | std::uint32_t(h[63]));
  return v;
}

Result<int64_t> SchemaVersion(Conn& c) {
  auto v = c.QueryInt("PRAGMA user_version");
  if (!v) return Fail(Wrap(v.error(), "store: read schema version"));
  return v->value_or(0);
}

Status Apply(Conn& c, const Migration& m) {
  auto tx = Tx::Begin(c);
  if (!tx) return Fail(Wrapf(tx.error(), "store: migration {}", m.name));
  auto v = SchemaVersion(c);
  if (!v) return Fail(v.error());
  if (*v >= m.version) return Ok();  // another process applied it meanwhile
  if (auto r = c.ExecScript(m.sql); !r) return Fail(Wrapf(r.error(), "store: migration {}", m.name));
  if (auto r = c.Exec(fmt::format("PRAGMA user_version = {}", m.version)); !r)
    return Fail(Wrapf(r.error(), "store: migration {}", m.name));
  if (auto r = tx->Commit(); !r) return Fail(Wrapf(r.error(), "store: migration {}", m.name));
  return Ok();
}

Status Migrate(const Context& ctx, const std::shared_ptr<Pool>& pool, const std::vector<Migration>& migs) {
  auto lease = pool->Acquire(ctx);
  if (!lease) return Fail(Wrap(lease.error(), "store: read schema version"));
  auto v = SchemaVersion(**lease);
  if (!v) return Fail(v.error());
  int64_t n = static_cast<int64_t>(migs.size());
  if (*v > n) return Fail(newerSchema(*v, n));
  for (const Migration& m : migs) {
    if (m.version <= *v) continue;
    if (auto r = Apply(**lease, m); !r) return r;
  }
  return Ok();
}

}  // namespace

Result<Store> Store::Open(const Context& ctx, std::string_view path) {
  return OpenWith(ctx, path, EmbeddedMigrations());
}

Result<Store> Store::OpenWith(const Context& ctx, std::string_view path, std::span<const EmbeddedFile> migrations) {
  if (path.empty()) return Fail("store: no path");
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return Fail(Errorf("store: {}", ec.message()));
  abs = abs.lexically_normal();
  std::string absPath = abs.string();
  auto migs = LoadMigrations(migrations);
  if (!migs) return Fail(migs.error());
  // A file of a newer version is refused before anything about it changes.
  int64_t known = static_cast<int64_t>(migs->size());
  if (auto v = HeaderSchemaVersion(absPath); v && *v > known) return Fail(newerSchema(*v, known));
  if (auto r = MkdirAll(abs.parent_path()); !r) return Fail(Wrap(r.error(), "store"));
  if (auto r = OwnerOnly(absPath); !r) return Fail(Wrap(r.error(), "store"));

  auto pool = Pool::Open(FileURI(absPath));
  if (!pool) return Fail(Wrapf(pool.error(), "store: open {}", absPath));
  Defer closeOnFailure([&] { (*pool)->Close(); });

  if (auto r = BusyRetry(ctx, [&] { return Migrate(ctx, *pool, *migs); }); !r) return Fail(r.error());

  closeOnFailure.Dismiss();
  return Store(*pool, absPath);
}

Status Store::Close() {
  if (pool_) pool_->Close();
  return Ok();
}

Status Store::Secure(const Context& ctx, const std::function<Status(Conn&)>& work) const {
  auto lease = detail::Acquire(pool_, ctx);
  if (!lease) return Fail(lease.error());
  Conn& c = **lease;
  if (auto r = c.Exec("PRAGMA secure_delete = ON"); !r) return Fail(r.error());
  // Left on after a failure, secure_delete only makes later deletes slower.
  Defer off([&] { (void)c.Uncancelable([&] { return c.Exec("PRAGMA secure_delete = OFF"); }); });
  Status st = work(c);
  if (st) {
    // Copy the log into the file and empty it, so what was overwritten
    // leaves no copy behind in the log. Its outcome does not matter here.
    if (auto cp = c.Prepare("PRAGMA wal_checkpoint(TRUNCATE)")) (void)cp->Drain();
  }
  return st;
}

}  // namespace bexlune::store
