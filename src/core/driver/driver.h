#pragma once
// The engine-neutral contract between the session layer and the database
// drivers: the operations a driver offers, its optional capabilities (each
// its own abstract class, found with dynamic_cast), the values that cross
// the contract, the schema model a catalog is read into, and structure
// changes with their plans.
//
// Every value crosses as text: a driver turns what the server sends into a
// Cell. Binary values travel as "\x" followed by lower-case hex.
//
// Naming note: inside bexlune::driver, `ServerError` is the server error record
// below; the general error value is `bexlune::Error`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/conn/profile.h"
#include "core/transport/conn.h"
#include "sqltext/lex.h"

namespace bexlune::driver {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The engine a driver serves, as its registry key: "postgres", "mysql",
// "mariadb" or "sqlite".
using Engine = conn::Engine;

// ---------------------------------------------------------------------------
// Fixed errors, compared by identity through any wrapping.

inline const bexlune::Error ErrStatementCanceled = bexlune::Error::Sentinel("statement cancelled");
inline const bexlune::Error ErrConnLost = bexlune::Error::Sentinel("the connection to the database was lost");
// The end of a result: RawRows::Next gives it, with no rows, after the last batch.
inline const bexlune::Error ErrEOF = bexlune::Error::Sentinel("EOF");
// Errors that also mean the connection is gone (see ConnLost).
inline const bexlune::Error ErrBadConn = bexlune::Error::Sentinel("driver: bad connection");
inline const bexlune::Error ErrUnexpectedEOF = bexlune::Error::Sentinel("unexpected EOF");
inline const bexlune::Error ErrNetClosed = bexlune::Error::Sentinel("use of closed network connection");

// A failed network operation (read, write, dial...), carried as the payload
// of a bexlune::Error. Errno is the system error number, 0 when none.
struct NetOpError {
  std::string Op;
  int Errno = 0;
};
// "op: message" carrying a NetOpError.
bexlune::Error NetError(std::string op, int errnum, std::string_view message);

// ---------------------------------------------------------------------------
// Values.

struct Cell {
  bool Null = false;
  std::string Text;  // empty when null

  static Cell Of(std::string text) { return Cell{false, std::move(text)}; }
  static Cell NullCell() { return Cell{true, {}}; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

using Row = std::vector<Cell>;

enum class Kind : std::uint8_t {
  Other = 0,
  Int = 1,
  Float = 2,
  Decimal = 3,
  Text = 4,
  Bool = 5,
  Time = 6,
  JSON = 7,
  Bytes = 8,
};
std::string String(Kind k);
bool Numeric(Kind k);

struct Origin {
  std::uint32_t TableOID = 0;
  std::int16_t Attnum = 0;
  std::string Schema;
  std::string Table;
  std::string Column;

  bool Known() const { return TableOID != 0 || !Table.empty(); }
  friend bool operator==(const Origin&, const Origin&) = default;
};

struct Column {
  std::string Name;
  std::string DBType;
  driver::Kind Kind = driver::Kind::Other;
  bool Nullable = false;
  driver::Origin Origin;
  friend bool operator==(const Column&, const Column&) = default;
};

struct ExecResult {
  std::int64_t RowsAffected = 0;
  std::string Tag;
  friend bool operator==(const ExecResult&, const ExecResult&) = default;
};

enum class TxStatus : std::uint8_t { Idle = 0, Active = 1, Failed = 2 };
std::string String(TxStatus s);

// A server error record. Drivers return it as the payload of a
// bexlune::Error (see ToError) so callers can read it with As<ServerError>.
struct ServerError {
  std::string Severity;
  std::string Code;  // SQLSTATE, server error number or engine code name
  std::string Message;
  std::string Detail;
  std::string Hint;
  int Position = 0;  // 1-based place in the statement text, 0 when unknown
  bool Canceled = false;

  // "SEVERITY: message (CODE)", each part only when set.
  std::string Text() const;
};
// A bexlune::Error whose message is rec.Text() and whose payload is rec;
// with Canceled set it also matches ErrStatementCanceled through Is. A
// message longer than ErrorTextBytes is whole in the record only: the
// error's text holds its head and " … (N more bytes)".
inline constexpr size_t ErrorTextBytes = 64 * 1024;
bexlune::Error ToError(ServerError rec);

// A statement text holding a NUL byte is never sent: a server or a client
// library that reads C strings would end the statement there and run less
// than what was shown and checked. NulRefusal gives the error that refuses
// such a text (matching ErrNulInStatement through Is, and carrying a
// ServerError record whose Position points at the NUL), or none.
inline const bexlune::Error ErrNulInStatement =
    bexlune::Error::Sentinel("the statement holds a NUL character (U+0000)");
std::optional<bexlune::Error> NulRefusal(std::string_view sql);

// Whether the work behind err was cancelled rather than failed: a cancelled
// statement (ErrStatementCanceled, or a ServerError record with Canceled
// set), or a context that was cancelled or ran out of time. The one check
// for "was cancelled" wherever an error is reported or logged.
bool IsCanceled(const bexlune::Error& err);

// Whether an error means the database connection is gone.
bool ConnLost(const bexlune::Error& err);
bool ConnLost(const std::optional<bexlune::Error>& err);

struct Notice {
  std::string Severity;  // "NOTIFY" for a notification on a channel
  std::string Code;
  std::string Message;
  std::string Detail;
  std::string Hint;
  std::string Where;
  std::string Channel;
};

// A statement the driver ran on its own, outside the session's views.
struct SideStatement {
  std::string SQL;
  Time Start{};
  Duration Took{};
  std::optional<bexlune::Error> Err;
};

struct SessionInfo {
  std::string PID;
  std::string TLS;
  std::string User;
  std::vector<std::pair<std::string, std::string>> Params;
};

// ---------------------------------------------------------------------------
// Statement arguments. What Dialect::Bind returns and what Query and Exec
// accept: NULL, a boolean, a signed or unsigned 64-bit integer, a double,
// text, or bytes.

struct Bytes {
  std::string Data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Bytes>;
using Args = std::vector<Value>;

// NULL for a null cell, else the cell's text.
Value ValueOf(const Cell& c);
// The text of a NULL, boolean or number argument: "NULL", "true" or
// "false", the digits, or FormatFloat's form. Nothing for text and bytes,
// whose form each caller chooses.
std::optional<std::string> ScalarText(const Value& v);
// A readable text of an argument for logs: NULL, true/false, the number,
// the text in single quotes, bytes as "\x" hex.
std::string FormatValue(const Value& v);

// Lower-case "\x" hex of raw bytes, and back (nullopt when s is not that form).
std::string HexText(std::string_view bytes);
std::optional<std::string> ParseHexText(std::string_view s);

// ---------------------------------------------------------------------------
// Schema model.

using TableKind = std::string;  // "table", "view", "materialized view", "foreign table", "partitioned table"
inline constexpr std::string_view TableKindTable = "table";
inline constexpr std::string_view TableKindView = "view";
inline constexpr std::string_view TableKindMaterializedView = "materialized view";
inline constexpr std::string_view TableKindForeignTable = "foreign table";
inline constexpr std::string_view TableKindPartitionedTable = "partitioned table";

struct TableRef {
  std::string Schema;
  std::string Name;

  // "schema.name", or the name alone when the schema is empty.
  std::string String() const;
  friend bool operator==(const TableRef&, const TableRef&) = default;
};

struct TableColumn {
  std::string Name;
  std::int16_t Number = 0;
  std::string Type;
  bool Nullable = false;
  std::string Default;  // for a generated column, its generation expression
  bool Identity = false;
  std::string IdentityKind;  // "always", "by default", or MySQL's "auto increment"
  bool Computed = false;
  std::string Generated;  // "stored" or "virtual"
  std::string Comment;
  std::string Charset;
  std::string Collation;
  std::string OnUpdate;
  bool Invisible = false;
  // The function a table's rows read the column through, for its text form
  // as the engine's own client shows it (MySQL's geometry: "ST_AsText");
  // empty for the column as it is. Its rows are edited in that form; a key
  // column is always read as it is, so its rows can be found.
  std::string ReadAs;
  // The function that makes the column's value from that text form
  // ("ST_GeomFromText"), for statements written from the rows read.
  std::string WriteAs;
  // A geometry read in its text form, and the SRID the column declares (0
  // when none). Its text form names a value's own SRID ahead of the WKT
  // ("SRID=3857;POINT(1 2)") when it is not the declared one, so what is
  // shown, edited, copied and written back keeps it.
  bool Spatial = false;
  std::uint32_t SRID = 0;
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

struct Index {
  std::string Name;
  std::vector<std::string> Columns;
  std::vector<std::string> Include;
  std::string Method;
  bool Unique = false;
  bool Primary = false;
  std::string Constraint;
  std::string Predicate;
  bool Invalid = false;
  bool Invisible = false;
  std::string Def;
  friend bool operator==(const Index&, const Index&) = default;
};

struct ForeignKey {
  std::string Name;
  std::vector<std::string> Columns;
  TableRef Ref;
  std::vector<std::string> RefColumns;
  std::string OnUpdate;
  std::string OnDelete;
  std::string Match;
  bool Deferrable = false;
  bool Deferred = false;
  bool NotValid = false;
  std::string Def;
  friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct Check {
  std::string Name;
  std::string Expr;
  bool NoInherit = false;
  bool NotValid = false;
  std::string Def;
  friend bool operator==(const Check&, const Check&) = default;
};

struct Trigger {
  std::string Name;
  std::string Timing;
  std::vector<std::string> Events;
  bool Row = false;
  std::string Function;
  bool Disabled = false;
  std::string Def;
  friend bool operator==(const Trigger&, const Trigger&) = default;
};

struct Function {
  std::string Schema;
  std::string Name;
  std::string Args;
  std::string Result;
  bool Procedure = false;
  friend bool operator==(const Function&, const Function&) = default;
};

class Dialect;

struct Table {
  TableRef Ref;
  std::uint32_t OID = 0;
  TableKind Kind;
  std::int64_t EstimatedRows = -1;  // negative when unknown
  std::string Comment;
  std::vector<TableColumn> Columns;
  std::vector<std::string> PrimaryKey;
  std::vector<std::vector<std::string>> UniqueKeys;
  std::vector<Index> Indexes;
  std::vector<ForeignKey> ForeignKeys;
  std::vector<driver::Check> Checks;
  std::vector<driver::Trigger> Triggers;

  // The first column with exactly that name, or nullptr.
  const TableColumn* Column(std::string_view name) const;
  // The columns that identify a row for editing; empty when none do.
  std::vector<std::string> EditKey() const;
  // Whether the column leads the primary key or any index.
  bool Indexed(std::string_view column) const;
  // What a read of the table's rows selects: "*", or each column by name
  // with the ones read through a function (ReadAs) named as themselves.
  std::string SelectList(const Dialect& d) const;
};

// The text form of a column's value as it is written back: the text
// without a leading "SRID=<n>;" and the SRID it names (the column's declared
// one when it names none).
struct TextForm {
  std::string Text;
  std::uint32_t SRID = 0;
};

// What a read of the column selects for it, quoted being its quoted name:
// the column itself, or its text form.
std::string ReadForm(const TableColumn& c, const std::string& quoted);
// Whether the cell holds the column's text form: the column has one and the
// cell is neither NULL nor "\x" hex (the rows of a query of the raw column
// hold its bytes).
bool HoldsTextForm(const TableColumn& c, const Cell& cell);
// The text form of a value as written back, or why the text is none: a
// geometry's text must be WKT that the server makes a value of (MariaDB
// makes NULL of any other text, without an error).
Result<TextForm> ParseTextForm(const TableColumn& c, std::string_view text);
// The expression that makes the column's value from arg, the SQL of the
// form's Text (a placeholder or a literal).
std::string WriteForm(const TableColumn& c, const std::string& arg, const TextForm& v);

struct Referrer {
  TableRef Table;  // the referring table
  ForeignKey Key;
};

struct Schema {
  std::string Database;
  std::vector<std::string> Schemas;
  std::vector<std::string> Databases;
  std::vector<std::string> SearchPath;
  std::vector<driver::Table> Tables;
  std::vector<driver::Function> Functions;

  // The first table whose schema and name equal ref exactly, or nullptr.
  const driver::Table* Table(const TableRef& ref) const;
  // The foreign keys that point at ref, ordered by referring schema, table
  // and key name (stable).
  std::vector<Referrer> ReferencedBy(const TableRef& ref) const;
};

struct AutoIncrement {
  std::string Column;
  std::int64_t Next = 0;
  std::int64_t Max = 0;
  bool HasMax = false;
  std::string Sequence;
  friend bool operator==(const AutoIncrement&, const AutoIncrement&) = default;
};

// A typed count or next value: nullopt for blank text; the error
// "not a whole number: <text>" for anything but a signed 64-bit integer.
Result<std::optional<std::int64_t>> ParseCount(std::string_view text);
// "the next value must be 1 or more" below 1.
Status CheckNext(std::int64_t next);

// ---------------------------------------------------------------------------
// Structure changes.

enum class DDLKind : std::uint8_t {
  AddColumn = 1,
  RenameColumn = 2,
  DropColumn = 3,
  ChangeType = 4,
  SetNullable = 5,
  SetDefault = 6,
  AddIndex = 7,
  DropIndex = 8,
  RenameTable = 9,
  Truncate = 10,
  DropTable = 11,
  SetNextValue = 12,
};
std::string String(DDLKind k);

struct IndexColumn {
  std::string Name;
  bool Desc = false;
  friend bool operator==(const IndexColumn&, const IndexColumn&) = default;
};

struct IndexSpec {
  std::string Name;
  std::vector<IndexColumn> Columns;
  bool Unique = false;
  std::string Method;
  std::string Where;
  bool Concurrently = false;
  friend bool operator==(const IndexSpec&, const IndexSpec&) = default;
};

// One structure change. Current points at the column's present definition
// (owned by the caller, e.g. a copy kept with the change), or is null.
struct DDLOp {
  DDLKind Kind = DDLKind::AddColumn;
  TableRef Table;
  driver::TableKind TableKind;
  std::string Column;
  std::string NewName;
  std::string Type;
  std::string Using;
  bool Nullable = false;
  std::string Default;
  const TableColumn* Current = nullptr;
  IndexSpec Index;
  std::string IndexName;
  bool Constraint = false;
  std::int64_t Next = 0;
  std::string Sequence;
};

// The plan of one structure change.
struct DDL {
  std::string SQL;
  std::vector<std::string> Notes;
  bool Outside = false;
  std::string RenameTo;
  friend bool operator==(const DDL&, const DDL&) = default;
};

// ---------------------------------------------------------------------------
// Connection-test steps.

// What a step checks: the tunnel, then a server's TCP connect, TLS, sign-in
// and version, or a file's presence, opening and version.
enum class HopKind : std::uint8_t { Transport, TCP, TLS, Auth, File, Open, Version };
// "transport", "tcp", "tls", "auth", "file", "open", "version".
std::string String(HopKind k);
enum class HopState : std::uint8_t { OK = 0, Failed = 1, Skipped = 2 };
std::string String(HopState s);

struct Hop {
  HopKind Kind;
  std::string Label;
  std::string Detail;
  Duration Took{};
  HopState State = HopState::OK;
};

// The label of a test step. tlsMode and transportKind are the profile's.
std::string HopLabel(HopKind kind, std::string_view tlsMode, std::string_view transportKind);

// The detail of a TLS step: "TLS 1.3 · certificate verified for db.example"
// and the like. level 0: not verified, 1: chain only, 2: chain and host
// name (the host part of address, or all of it when it has no port).
std::string TLSDetail(std::string_view version, int level, std::string_view mode, std::string_view address);
inline std::string HopLabel(HopKind kind, const conn::Profile& p) {
  return HopLabel(kind, p.TLS.Mode.String(), p.Transport.Kind.String());
}

// ---------------------------------------------------------------------------
// The operations.

class RawSession;
class CellWriter;

// One statement's result. Read with Next until ErrEOF or an error, or
// abandon with Close; Close may be called again; then read Result.
// Lifetime: it uses the RawSession that made it, which must outlive it, and
// it occupies that session: no other statement runs on the session until
// it is read to its end, closed or destroyed.
class RawRows {
 public:
  virtual ~RawRows() = default;
  virtual Status Close() = 0;
  virtual const std::vector<driver::Column>& Columns() const = 0;
  // Up to max rows (max below 1 counts as 1); ErrEOF with no rows after
  // the last batch.
  virtual bexlune::Result<std::vector<Row>> Next(const Context& ctx, int max) = 0;
  // Next into the caller's storage: batch is replaced by up to max rows,
  // and the rows and texts it already holds are written over where they
  // fit, so a reader that keeps passing the same batch allocates almost
  // nothing. On ErrEOF or an error batch is left empty. By default, Next's
  // rows are moved in.
  virtual Status NextInto(const Context& ctx, int max, std::vector<Row>& batch);
  // Next written into w (core/driver/cells.h): up to max rows, ended by
  // EndRow; when w refuses a row, the batch ends there. ErrEOF, or an
  // error, with nothing written. By default, NextInto reads into w's
  // scratch rows and their cells are written from there.
  virtual Status NextPacked(const Context& ctx, int max, CellWriter& w);
  virtual ExecResult Result() const = 0;
};

// One live connection, running one statement at a time. Only Cancel comes
// from another task while a statement runs.
class RawSession {
 public:
  virtual ~RawSession() = default;
  virtual Status Cancel(const Context& ctx) = 0;
  virtual Status Close() = 0;
  virtual std::string Database() = 0;
  virtual bexlune::Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) = 0;
  virtual bexlune::Result<std::unique_ptr<RawRows>> Query(const Context& ctx, std::string_view sql,
                                                          const Args& args) = 0;
  virtual std::string ServerVersion() = 0;
  virtual driver::TxStatus TxStatus() = 0;
};

class Dialect {
 public:
  virtual ~Dialect() = default;
  // The argument to pass for a cell going into a column of dbType.
  virtual Value Bind(const Cell& cell, std::string_view dbType) const = 0;
  // What goes before a statement to get its plan, ending in a blank.
  virtual std::string ExplainPrefix() const = 0;
  virtual sqltext::Flavor Flavor() const = 0;
  virtual bexlune::Result<std::string> FunctionDDL(const Context& ctx, RawSession& raw,
                                                   const driver::Function& fn) const = 0;
  virtual std::string InsertDefaults(std::string_view quotedTable) const = 0;
  virtual bexlune::Result<driver::Schema> Introspect(const Context& ctx, RawSession& raw) const = 0;
  virtual std::string NullSafeEqual(std::string_view left, std::string_view dbType,
                                    std::string_view right) const = 0;
  virtual std::string Placeholder(int n) const = 0;
  virtual bexlune::Result<driver::DDL> PlanDDL(const DDLOp& op) const = 0;
  virtual std::string QuoteIdent(std::string_view name) const = 0;
  virtual std::string QuoteLiteral(const Cell& cell, std::string_view dbType) const = 0;
  virtual std::string ReadOnlyTxBegin() const = 0;
  virtual bexlune::Result<std::string> TableDDL(const Context& ctx, RawSession& raw, const TableRef& ref) const = 0;
  virtual std::string TextOf(std::string_view expr) const = 0;
  virtual std::string TxBegin() const = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::shared_ptr<const driver::Dialect> Dialect() const = 0;
  virtual driver::Engine Engine() const = 0;
  // Opens a raw session, dialing only through dialer. The dialer must
  // outlive the session: the session's loopback forward dials through it
  // for every connection the client library opens (the cancel's too).
  virtual bexlune::Result<std::unique_ptr<RawSession>> Open(const Context& ctx, const conn::Profile& profile,
                                                            transport::Dialer& dialer) = 0;
};

// ---------------------------------------------------------------------------
// Optional capabilities.

using HopReport = std::function<void(const Hop&)>;
using NoticeFunc = std::function<void(const Notice&)>;
using SideStatementFunc = std::function<void(const SideStatement&)>;

// On a Driver: the connection test.
class Prober {
 public:
  virtual ~Prober() = default;
  virtual Status Probe(const Context& ctx, const conn::Profile& profile, transport::Dialer& dialer,
                       const HopReport& report) = 0;
};

// On a Dialect: a table's next auto-increment value (nullopt: none).
class Sequencer {
 public:
  virtual ~Sequencer() = default;
  virtual bexlune::Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context& ctx, RawSession& raw,
                                                                              const driver::Table& table) const = 0;
};

// The text of the first column of sql's first row; nullopt when it gave no
// row. The rest is read and dropped.
bexlune::Result<std::optional<std::string>> FirstText(const Context& ctx, RawSession& raw, std::string_view sql,
                                                      const Args& args = {});

// On a Dialect: ends another session of the same server, one this program
// opened and gave up, from raw: id is the server's ID of it (the backend's
// process ID, the connection ID) and opened how long ago it opened. Waits
// until the server has ended it, so its open transaction is rolled back
// and its locks are released, and whatever it still receives is never
// run. Ok when it is gone already. Only a session of raw's own user that
// opened about that long ago is ended, so an ID the server gave again
// (after a restart, or a reused process ID) is left alone.
class SessionEnder {
 public:
  virtual ~SessionEnder() = default;
  virtual Status EndSession(const Context& ctx, RawSession& raw, std::string_view id,
                            std::chrono::nanoseconds opened) const = 0;
};

// On a Dialect: the statement that lists the last statement's warnings.
class Warner {
 public:
  virtual ~Warner() = default;
  virtual std::string WarningsSQL() const = 0;
};

// On a RawSession: receives server notices and notifications (any task).
class Noticer {
 public:
  virtual ~Noticer() = default;
  virtual void OnNotice(NoticeFunc fn) = 0;
};

// On a RawSession: receives statements the driver runs on its own.
class SideLogger {
 public:
  virtual ~SideLogger() = default;
  virtual void OnSideStatement(SideStatementFunc fn) = 0;
};

// On a RawSession: start-up statements, run through the session given.
class Starter {
 public:
  virtual ~Starter() = default;
  virtual Status Start(const Context& ctx, RawSession& raw) = 0;
};

// The error of a connect whose time ran out: which limit passed during
// which step ("while signing in"), with the context's deadline error kept
// as the cause, so that it still counts as one.
bexlune::Error ConnectTimedOut(const bexlune::Error& deadline, Clock::duration limit, std::string_view step);

// On a RawSession: ends the connection's stream at once, so that a call
// blocked on it (a statement the network never answers) fails. Any task may
// call it, also while a statement runs; the session is only good for Close
// afterwards.
class Breaker {
 public:
  virtual ~Breaker() = default;
  virtual void Break() = 0;
};

// On a RawSession whose engine has no statement for a read-only
// transaction: runs sql (its dialect's ReadOnlyTxBegin, the text the log
// shows) and makes the transaction it opens read-only by other means.
class ReadOnlyBeginner {
 public:
  virtual ~ReadOnlyBeginner() = default;
  virtual bexlune::Result<ExecResult> BeginReadOnly(const Context& ctx, std::string_view sql) = 0;
};

// On a RawSession: a dialect fitted to the connected server.
class SessionDialect {
 public:
  virtual ~SessionDialect() = default;
  virtual std::shared_ptr<const driver::Dialect> Dialect() const = 0;
};

// On a RawSession: the engine actually found.
class EngineReporter {
 public:
  virtual ~EngineReporter() = default;
  virtual driver::Engine Engine() const = 0;
};

// On a RawSession: facts shown when the session opens.
class Describer {
 public:
  virtual ~Describer() = default;
  virtual SessionInfo Describe() = 0;
};

}  // namespace bexlune::driver
