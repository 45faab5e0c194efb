#pragma once
// Pieces of the PostgreSQL driver shared between its files and its tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "base/context.h"
#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::conn {
struct Profile;
}

namespace bexlune::driver::postgres {

// ---- text helpers (dialect.cpp) -------------------------------------------

// The type name without its first parenthesised group, trimmed.
std::string baseType(std::string_view type);
// An optionally negative decimal number with optional fraction and exponent.
bool plainNumber(std::string_view s);
// Always quoted, inner double quotes doubled.
std::string quoteIdent(std::string_view name);
// "schema"."name", or "name" alone without a schema.
std::string relation(const TableRef& t);
// A text read as a boolean column: true exactly for "t".
inline bool truth(std::string_view s) { return s == "t"; }

// Runs sql and hands every row to visit, reading at most 1000 rows a batch.
using RowVisitor = std::function<Status(const Row&)>;
Status queryEachArgs(const Context& ctx, RawSession& raw, std::string_view sql, const Args& args,
                     const RowVisitor& visit);
inline Status queryEach(const Context& ctx, RawSession& raw, std::string_view sql, const RowVisitor& visit) {
  return queryEachArgs(ctx, raw, sql, {}, visit);
}

// ---- structure-change plans (plan.cpp) ------------------------------------

// Whether a default expression calls something outside the known calls.
bool mayRewrite(std::string_view def);
// The sequence named by a nextval('...') default, else empty.
std::string nextvalSequence(std::string_view def);
Status checkSequenceName(std::string_view seq);

// ---- table DDL text (ddl.cpp) ---------------------------------------------

struct ddlColumn {
  std::string name;
  std::string typ;
  std::string collation;
  bool notNull = false;
  std::string identity;
  std::string generated;
  std::string def;
  std::string comment;
  bool serial = false;
};

struct ddlConstraint {
  std::string name;
  std::string def;
  bool notValid = false;
};

struct ddlTrigger {
  std::string def;
  std::string name;
  bool disabled = false;
};

struct tableDef {
  std::string oid;
  std::string kind;
  std::string persistence;
  std::string name;
  std::string partKey;
  std::vector<std::string> options;
  std::string tablespace;
  std::string comment;
  std::string viewDef;
  bool populated = false;
  std::string server;
  std::vector<std::string> ftOptions;
  std::vector<std::string> inherits;
  std::vector<ddlColumn> columns;
  std::vector<ddlConstraint> constraints;
  std::vector<std::string> indexes;
  std::vector<ddlTrigger> triggers;
};

std::vector<std::string> splitList(std::string_view s);
std::string viewBody(std::string_view query);
std::string columnDef(const ddlColumn& c);
std::string buildTableDDL(const tableDef& def);

// ---- types (types.cpp) -----------------------------------------------------

// pg_type's name of a built-in type OID, or "oid:<n>".
std::string typeName(std::uint32_t oid);
driver::Kind kindOf(std::uint32_t oid);

// ---- connection (session.cpp) ---------------------------------------------

// One attempt's libpq settings, keyword and value, in order.
using ConnParams = std::vector<std::pair<std::string, std::string>>;

// What one connect attempt needs beyond the profile.
struct Attempt {
  std::string sslmode;     // what libpq is told
  std::string rootcert;    // the CA file libpq verifies with ("" = none)
  bool fallback = false;   // a failed TLS handshake may be retried in plain text
};

// The attempts for a profile's TLS mode, in order ("prefer" gives TLS
// without verification, then plain text).
std::vector<Attempt> attemptsFor(const conn::Profile& p);

// Every TLS file the attempts hand libpq must be readable: libpq would only
// find out during the handshake, and for "require" it silently skips a
// missing CA file instead of verifying against it.
bexlune::Status checkTLSFiles(const conn::Profile& p, const std::vector<Attempt>& plan);

// libpq settings for one attempt: host is the profile's host (certificate
// check and SNI), hostaddr and port the loopback forward's.
ConnParams buildParams(const conn::Profile& p, const Attempt& a, std::string_view forwardHost,
                       std::string_view forwardPort);

// The run-time parameters sent at start-up, as a libpq "options" value.
std::string runtimeOptions(bool readOnly);

// Encodes statement arguments as text (nullopt is NULL).
Result<std::vector<std::optional<std::string>>> encodeArgs(const Args& args);

// The rows affected: the decimal digits at the end of a completion tag.
std::int64_t rowsAffected(std::string_view tag);

// A connect failure's libpq text, turned into an error: the "connection to
// server at ... failed: " prefix dropped, a server error record parsed into
// a driver ServerError, the forward's address replaced by the profile's.
bexlune::Error connectError(std::string_view libpqText, std::string_view addr, std::string_view forwardAddr);

// Owners of libpq's handles: a connection is finished and a result cleared
// when its owner goes, on every path.
struct PGconnFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PGresultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PGconnPtr = std::unique_ptr<PGconn, PGconnFinish>;
using PGresultPtr = std::unique_ptr<PGresult, PGresultClear>;

// One libpq connect attempt, driven without blocking within ctx.
struct PollResult {
  PGconnPtr conn;  // set on success
  std::optional<bexlune::Error> err;
  bool sawTLS = false;       // the TLS start-up was seen
  bool tlsUp = false;        // the TLS handshake completed
  bool serverSpoke = false;  // the server answered with an error record
};
// Called after every poll step with the connection, its status and whether
// the TLS start-up has been seen.
using PollObserver = std::function<void(PGconn* c, ConnStatusType status, bool sawTLS)>;
PollResult pollConnect(const Context& ctx, const ConnParams& params, PQnoticeReceiver receiver, void* receiverArg,
                       std::string_view addr, std::string_view fwdAddr, const PollObserver& observe);

// Replaces the forward's loopback address and port in a libpq text.
std::string rewriteAddr(std::string text, std::string_view addr, std::string_view forwardHost,
                        std::string_view forwardPort);

// How long a statement whose context ended may take to stop after the
// cancel request before its connection is cut (tests shorten it).
inline Clock::duration CancelGrace = std::chrono::seconds(5);
// The limit of a whole connect, TLS and sign-in included.
inline Clock::duration ConnectLimit = std::chrono::seconds(30);

// The file the system keeps its trusted root certificates in.
inline constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";
// A path that never exists: given to libpq where a file must not apply, so
// that it does not fall back to ~/.postgresql/*.
inline constexpr const char* kNoFile = "/nonexistent/bexlune/none";

}  // namespace bexlune::driver::postgres
