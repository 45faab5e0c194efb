// The connection test of a database file: is it there, does it open as a
// database, and which library reads it.

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/driver/sqlite/sqlite.h"

namespace bexlune::driver::sqlite {

std::string HumanSize(int64_t n) {
  if (n < 1024) return fmt::format("{} bytes", n);
  static constexpr char kUnits[] = "KMGT";
  double v = static_cast<double>(n);
  int i = -1;
  while (v >= 1024 && i < 3) {
    v /= 1024;
    i++;
  }
  return fmt::format("{:.1f} {}B", v, kUnits[i]);
}

bexlune::Status Driver::Probe(const Context& ctx, const conn::Profile& p, transport::Dialer&,
                              const HopReport& report) {
  using SteadyClock = std::chrono::steady_clock;
  auto since = [](SteadyClock::time_point t) {
    return std::chrono::duration_cast<Duration>(SteadyClock::now() - t);
  };
  auto emit = [&](HopKind kind, std::string detail, Duration took, HopState state) {
    report(Hop{kind, HopLabel(kind, p), std::move(detail), took, state});
  };

  auto start = SteadyClock::now();
  auto path = CheckProfile(p);
  if (!path) {
    emit(HopKind::File, path.error().Message(), {}, HopState::Failed);
    return Fail(path.error());
  }
  auto size = CheckFile(*path);
  if (!size) {
    emit(HopKind::File, size.error().Message(), since(start), HopState::Failed);
    return Fail(Wrap(size.error(), "sqlite"));
  }
  emit(HopKind::File, *path + " \xC2\xB7 " + HumanSize(*size), since(start), HopState::OK);

  auto opening = SteadyClock::now();
  if (ctx.Done()) {
    auto err = CanceledError(ctx);
    emit(HopKind::Open, err.Message(), {}, HopState::Failed);
    return Fail(err);
  }
  auto readOnly = OpenCheck(*path, p.ReadOnly);
  if (!readOnly) {
    emit(HopKind::Open, readOnly.error().Message(), since(opening), HopState::Failed);
    return Fail(Wrapf(readOnly.error(), "sqlite: open {}", *path));
  }
  // The library falls back to read-only on a file it cannot write; say so
  // rather than promise writes that will fail.
  emit(HopKind::Open, std::string("A database, opened ") + (*readOnly ? "read-only" : "read-write"), since(opening),
       HopState::OK);
  emit(HopKind::Version, std::string("SQLite ") + sqlite3_libversion(), {}, HopState::OK);
  return Ok();
}

}  // namespace bexlune::driver::sqlite
