#pragma once
// The MySQL/MariaDB dialect: quoting, literals and arguments, the catalog
// read from information_schema, structure-change plans, and the server's
// own CREATE texts. An immutable value built from the server's identity.

#include <memory>
#include <string>
#include <string_view>

#include "core/driver/driver.h"
#include "core/driver/mysql/server_info.h"

namespace bexlune::driver::mysql {

class MySQLDialect final : public Dialect, public Sequencer, public Warner, public SessionEnder {
 public:
  MySQLDialect(ServerInfo info, bool noBackslash) : info_(std::move(info)), noBackslash_(noBackslash) {}

  const ServerInfo& Server() const { return info_; }
  bool NoBackslash() const { return noBackslash_; }
  std::string String() const { return info_.String(); }
  // "MariaDB" or "MySQL".
  std::string Product() const { return info_.mariadb ? "MariaDB" : "MySQL"; }
  bool CastsToFloat() const;
  bool RenamesColumns() const;
  bool TreeExplain() const;

  // Dialect.
  Value Bind(const Cell& cell, std::string_view dbType) const override;
  std::string ExplainPrefix() const override;
  sqltext::Flavor Flavor() const override;
  Result<std::string> FunctionDDL(const Context& ctx, RawSession& raw, const driver::Function& fn) const override;
  std::string InsertDefaults(std::string_view quotedTable) const override;
  Result<driver::Schema> Introspect(const Context& ctx, RawSession& raw) const override;
  std::string NullSafeEqual(std::string_view left, std::string_view dbType, std::string_view right) const override;
  std::string Placeholder(int n) const override;
  Result<driver::DDL> PlanDDL(const DDLOp& op) const override;
  std::string QuoteIdent(std::string_view name) const override;
  std::string QuoteLiteral(const Cell& cell, std::string_view dbType) const override;
  std::string ReadOnlyTxBegin() const override;
  Result<std::string> TableDDL(const Context& ctx, RawSession& raw, const TableRef& ref) const override;
  std::string TextOf(std::string_view expr) const override;
  std::string TxBegin() const override;

  // Sequencer.
  Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context& ctx, RawSession& raw,
                                                             const driver::Table& table) const override;
  // Warner.
  std::string WarningsSQL() const override { return "SHOW WARNINGS"; }
  // SessionEnder.
  Status EndSession(const Context& ctx, RawSession& raw, std::string_view id,
                    std::chrono::nanoseconds opened) const override;

  // The catalog queries for this server by name; empty when the server has
  // no such query ("checks" before MySQL 8.0.16).
  std::string IntrospectSQL(std::string_view name) const;

  std::string QuoteString(std::string_view text) const;
  std::string ColumnDefault(const Cell& def, std::string_view extra, std::string_view dataType) const;
  Result<driver::DDL> PlanNextValue(const DDLOp& op) const;

 private:
  Result<driver::DDL> planDDL(const DDLOp& op) const;
  Result<driver::DDL> createIndex(const DDLOp& op) const;
  std::string columnDef(const TableColumn& current, std::string_view type, bool nullable) const;
  bool exprOnlyDefault(std::string_view type) const;
  std::string defaultFor(std::string_view type, std::string_view def) const;

  ServerInfo info_;
  bool noBackslash_ = false;
};

// The dialect for a server identity; an unknown version stands for
// MariaDB 10.6 (engine "mariadb") or MySQL 8.0.
std::shared_ptr<const MySQLDialect> NewDialect(ServerInfo info, std::string_view engine, bool noBackslash);

// Shared helpers.
std::string QuoteIdentifier(std::string_view name);
std::string Relation(std::string_view schema, std::string_view name);
std::string BaseType(std::string_view type);
bool PlainNumber(std::string_view text);
std::optional<std::string> HexBytes(std::string_view text);
std::string UnwrapParens(std::string_view text);
std::string UnquoteIdent(std::string_view text);
bool IsCurrentTimestamp(std::string_view text);
bool IsLiteral(std::string_view text);
std::string LiteralOrParens(std::string_view text);
// The contract's kind for a type name the client library reports.
Kind KindOf(std::string_view libraryTypeName);
// Runs sql and calls fn for every row, in batches of 1000.
Status QueryEach(const Context& ctx, RawSession& raw, std::string_view sql, const Args& args,
                 const std::function<Status(const Row&)>& fn);
// One stored definition as a runnable script (DELIMITER ;; around a body
// of several statements).
std::string Script(std::string_view text);

}  // namespace bexlune::driver::mysql
