#pragma once
// The SQLite driver: opens an existing database file and runs statements on
// it through the SQLite C library. One connection per session, one
// statement at a time, rows read in batches, cancel by sqlite3_interrupt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/conn/profile.h"
#include "core/driver/driver.h"

namespace bexlune::driver::sqlite {

// A statement after Close of its session.
inline const bexlune::Error ErrClosed = bexlune::Error::Sentinel("sqlite: the connection is closed");

// How long a connection waits for another's lock before failing.
inline int BusyTimeoutMillis = 5000;

class Driver final : public driver::Driver, public driver::Prober {
 public:
  std::shared_ptr<const driver::Dialect> Dialect() const override;
  driver::Engine Engine() const override { return conn::EngineSQLite; }
  bexlune::Result<std::unique_ptr<RawSession>> Open(const Context& ctx, const conn::Profile& profile,
                                                    transport::Dialer& dialer) override;
  // The connection test: steps "file", "open" and "version" (probe.cpp).
  bexlune::Status Probe(const Context& ctx, const conn::Profile& profile, transport::Dialer& dialer,
                        const HopReport& report) override;
};

// The SQLite dialect; stateless. Also a Sequencer (AUTOINCREMENT counters).
class Dialect final : public driver::Dialect, public driver::Sequencer {
 public:
  Value Bind(const Cell& cell, std::string_view declType) const override;
  std::string ExplainPrefix() const override { return "EXPLAIN QUERY PLAN "; }
  sqltext::Flavor Flavor() const override { return sqltext::FlavorSQLite; }
  bexlune::Result<std::string> FunctionDDL(const Context& ctx, RawSession& raw,
                                           const driver::Function& fn) const override;
  std::string InsertDefaults(std::string_view quotedTable) const override;
  bexlune::Result<driver::Schema> Introspect(const Context& ctx, RawSession& raw) const override;
  std::string NullSafeEqual(std::string_view left, std::string_view declType, std::string_view right) const override;
  std::string Placeholder(int n) const override;
  bexlune::Result<driver::DDL> PlanDDL(const DDLOp& op) const override;
  std::string QuoteIdent(std::string_view name) const override;
  std::string QuoteLiteral(const Cell& cell, std::string_view declType) const override;
  std::string ReadOnlyTxBegin() const override { return "BEGIN /* read only */"; }
  bexlune::Result<std::string> TableDDL(const Context& ctx, RawSession& raw, const TableRef& ref) const override;
  std::string TextOf(std::string_view expr) const override;
  std::string TxBegin() const override { return "BEGIN"; }

  bexlune::Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context& ctx, RawSession& raw,
                                                                      const driver::Table& table) const override;
};

// ---------------------------------------------------------------------------
// Helpers shared by the session, the dialect and the connection test.

// The absolute path of a profile's database file (the Database field).
bexlune::Result<std::string> FilePath(std::string_view database);
// Engine, validation and path of a profile.
bexlune::Result<std::string> CheckProfile(const conn::Profile& p);
// The file's size; refuses a missing file and a folder.
bexlune::Result<int64_t> CheckFile(const std::string& path);

// Opens path as a session opens it, reads PRAGMA schema_version and closes
// the connection again. Gives true when the library holds the file
// read-only (asked for, or the file cannot be written). Errors come as
// openHandle and the statement give them, without a prefix.
bexlune::Result<bool> OpenCheck(const std::string& path, bool readOnly);
// The error of an operation whose context has ended.
bexlune::Error CanceledError(const Context& ctx);
// A file size for people: "512 bytes", "1.5 KB", "3.0 MB" (up to TB).
std::string HumanSize(int64_t n);

// The name of an SQLite result code ("SQLITE_CONSTRAINT_UNIQUE").
std::string CodeName(int rc);

enum class Affinity { Blob, Text, Numeric, Integer, Real };
Affinity AffinityOf(std::string_view declType);
Kind KindOf(std::string_view declType);

// A double as SQLite's values are shown: "2.0", "0.5", "1e+15", "Inf".
std::string FormatFloat(double x);
// FormatFloat's text written at out, which has room for FloatChars
// (core/driver/cells.h); its length.
size_t FormatFloatTo(char* out, double x);
// The bytes of a "\x" hex text.
std::optional<std::string> HexBytes(std::string_view text);
// An optional sign, digits with at most one point, an optional exponent.
bool PlainNumber(std::string_view text);
// The argument for text going into a column of declType.
Value ValueFor(std::string_view text, std::string_view declType);

// The completion tag of a statement: "INSERT 2", "CREATE INDEX", "COMMIT".
std::string CompletionTag(std::string_view sql, int64_t count, bool hasCols);

// What the stored-SQL parser reads from a CREATE TABLE text.
struct TableDef {
  bool Virtual = false;
  bool WithoutRowid = false;
  bool Strict = false;
  bool Autoincrement = false;
  std::vector<std::pair<std::string, std::string>> Generated;  // column -> expression
  std::vector<driver::Check> Checks;

  const std::string* GeneratedOf(std::string_view column) const;
};
TableDef ParseTable(std::string_view text);

struct IndexDef {
  std::vector<std::string> Keys;
  std::string Where;
};
IndexDef ParseIndex(std::string_view text);

driver::Trigger ParseTrigger(std::string_view text);

}  // namespace bexlune::driver::sqlite
