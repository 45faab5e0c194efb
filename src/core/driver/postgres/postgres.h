#pragma once
// The PostgreSQL driver: raw sessions over libpq, reached through a
// per-session loopback forward that dials through the transport's Dialer,
// and the PostgreSQL dialect (quoting, catalog reading, structure-change
// plans, table and routine DDL text).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::driver::postgres {

// The PostgreSQL dialect. It holds no state; any number of callers may use
// it at once.
class Dialect final : public driver::Dialect, public driver::Sequencer, public driver::SessionEnder {
 public:
  Value Bind(const Cell& cell, std::string_view dbType) const override;
  std::string ExplainPrefix() const override { return "EXPLAIN "; }
  sqltext::Flavor Flavor() const override;
  Result<std::string> FunctionDDL(const Context& ctx, RawSession& raw, const driver::Function& fn) const override;
  std::string InsertDefaults(std::string_view quotedTable) const override;
  Result<driver::Schema> Introspect(const Context& ctx, RawSession& raw) const override;
  std::string NullSafeEqual(std::string_view left, std::string_view dbType, std::string_view right) const override;
  std::string Placeholder(int n) const override;
  Result<driver::DDL> PlanDDL(const DDLOp& op) const override;
  std::string QuoteIdent(std::string_view name) const override;
  std::string QuoteLiteral(const Cell& cell, std::string_view dbType) const override;
  std::string ReadOnlyTxBegin() const override { return "BEGIN READ ONLY"; }
  Result<std::string> TableDDL(const Context& ctx, RawSession& raw, const TableRef& ref) const override;
  std::string TextOf(std::string_view expr) const override;
  std::string TxBegin() const override { return "BEGIN"; }

  Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context& ctx, RawSession& raw,
                                                             const driver::Table& table) const override;
  Status EndSession(const Context& ctx, RawSession& raw, std::string_view id,
                    std::chrono::nanoseconds opened) const override;

 private:
  Result<driver::Schema> readCatalog(const Context& ctx, RawSession& raw) const;
};

// The PostgreSQL driver: engine "postgres".
class Driver final : public driver::Driver, public driver::Prober {
 public:
  std::shared_ptr<const driver::Dialect> Dialect() const override;
  driver::Engine Engine() const override { return "postgres"; }
  Result<std::unique_ptr<RawSession>> Open(const Context& ctx, const conn::Profile& profile,
                                           transport::Dialer& dialer) override;
  // The connection test: steps "tcp", "tls", "auth" and "version" (probe.cpp).
  Status Probe(const Context& ctx, const conn::Profile& profile, transport::Dialer& dialer,
               const HopReport& report) override;
};

// Removes every PG* variable from the process environment, so that libpq
// takes nothing from it: it reads them for every setting left empty, and
// some (PGDATESTYLE, PGTZ, PGSERVICE) even when every setting is given.
// The program's start-up calls it (drivers::RegisterAll) before any thread
// starts; it is not safe while other threads read the environment.
void ClearLibpqEnvironment();

}  // namespace bexlune::driver::postgres
