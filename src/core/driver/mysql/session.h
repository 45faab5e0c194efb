#pragma once
// The MySQL/MariaDB raw session: statements over the text protocol (no
// arguments) or server-prepared statements (arguments), rows read in
// batches, values turned into cells, errors into records, and cancel by
// KILL QUERY over a second connection.

#include <atomic>
#include <memory>
#include <mutex>

#include "core/driver/mysql/mysql.h"

struct st_mysql_stmt;

namespace bexlune::driver::mysql {

// The client library's error record, before it is classified.
struct ClientFailure {
  unsigned number = 0;
  std::string sqlstate;
  std::string message;
};

class MySQLSession;

// Builds the session for a connection that Connect opened.
std::unique_ptr<MySQLSession> NewSession(RawConn rc, transport::Dialer& dialer, const conn::Profile& p);

class MySQLSession final : public RawSession,
                           public Starter,
                           public SessionDialect,
                           public EngineReporter,
                           public SideLogger,
                           public Describer,
                           public Breaker {
 public:
  MySQLSession(RawConn rc, transport::Dialer& dialer, const conn::Profile& p);
  ~MySQLSession() override;

  // RawSession.
  Status Cancel(const Context& ctx) override;
  Status Close() override;
  std::string Database() override { return p_.Database; }
  Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override;
  Result<std::unique_ptr<RawRows>> Query(const Context& ctx, std::string_view sql, const Args& args) override;
  std::string ServerVersion() override { return rc_.server.String(); }
  driver::TxStatus TxStatus() override;

  // Optional capabilities.
  Status Start(const Context& ctx, RawSession& internal) override;
  std::shared_ptr<const driver::Dialect> Dialect() const override;
  driver::Engine Engine() const override;
  void OnSideStatement(SideStatementFunc fn) override;
  SessionInfo Describe() override;
  void Break() override;

  // Server status flags of the last reply.
  unsigned Flags() const;
  uint32_t ConnectionID() const { return rc_.server.connectionID; }

 private:
  friend class MySQLRows;
  class Watcher;
  class Watch;
  Watcher& watcher();
  std::unique_ptr<Watch> watch(const Context& ctx);
  Status kill(const Context& ctx);
  bexlune::Error fail(const Context& ctx, const bexlune::Error& err, std::string_view sql);
  // The library's last error on the connection or a statement, raw.
  bexlune::Error clientErrorRaw();
  bexlune::Error stmtErrorRaw(st_mysql_stmt* st);

  RawConn rc_;
  transport::Dialer& dialer_;
  conn::Profile p_;
  std::atomic<bool> running_{false};
  bool rolledBack_ = false;
  std::mutex mu_;
  SideStatementFunc sideLog_;
  std::once_flag watcherOnce_;
  std::unique_ptr<Watcher> watcher_;  // last: it stops before the rest goes
};

}  // namespace bexlune::driver::mysql
