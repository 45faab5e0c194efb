#pragma once
// Stricter questions for statements that run without anyone reviewing
// them (the assistant's automatic runs, its script bridge and the blocks
// it offers to run as reads). Classify answers what a statement is by its
// verb and a few words; these also look for what it does beside that:
// code hidden in MySQL's executable comments, functions that act on the
// server outside the transaction, and writes whose reach cannot be read
// from their text.

#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

#include "sqltext/lex.h"

namespace bexlune::sqltext {

// True when a script only reads as far as its text shows: ClassifyScript
// says ClassRead, no statement holds an executable comment or calls a
// function that acts, and no string has a backslash before a quote (where
// such a string ends depends on a setting of the server). What the text
// cannot show (functions of users, views) CheckRead asks the catalog.
bool ReadsOnly(Flavor flavor, std::string_view script);

// True when text holds a MySQL executable comment ("/*!…*/", or
// MariaDB's "/*M!…*/"): the server runs its body as code. Never in the
// other flavours, where such a comment is only a comment.
bool HasExecutableComment(Flavor flavor, std::string_view text);

// The first function of the flavour's acting list (one that takes locks,
// signals or ends sessions, changes settings or sequences, reads or writes
// server files, sleeps, or runs SQL handed to it as text) that the statement
// calls, as written there; "" when it calls none. A call is a name,
// bare, quoted or schema-qualified, in any letter case, followed by "(".
std::string ActingCall(Flavor flavor, std::string_view statement);

// True for a statement whose effect cannot be read from its text: the
// verbs DO, CALL and EXECUTE.
bool Opaque(Flavor flavor, std::string_view statement);

// True when an UPDATE or DELETE of the statement (its own, or one in a
// WITH clause or under EXPLAIN ANALYZE) has no WHERE of its own, so it
// reaches every row.
bool EveryRow(Flavor flavor, std::string_view statement);

// True when an UPDATE or DELETE of the statement has a WHERE that names no
// column in one of its OR branches (WHERE 1 = 1, WHERE true, WHERE a = 1 OR
// 1): such a condition is the same for every row, so it reaches them all
// whatever it says.
bool ConstantWhere(Flavor flavor, std::string_view statement);

// True for a statement that grants or revokes privileges, or makes,
// changes, renames or drops a user or role (passwords included), or takes
// another role for the session.
bool Grants(Flavor flavor, std::string_view statement);

// True for a CREATE of a trigger, a rule or an event (PostgreSQL's event
// triggers too): code that runs later, on its own.
bool CreatesTrigger(Flavor flavor, std::string_view statement);

// True for an ALTER that renames (a table, a column, a constraint, an
// index; MySQL's CHANGE of a column too) and for RENAME.
bool Renames(Flavor flavor, std::string_view statement);

// True for a statement that runs a program or reads or writes files on the
// database's host: PostgreSQL's COPY to or from a file or a PROGRAM,
// MySQL's LOAD and SELECT … INTO OUTFILE or DUMPFILE, SQLite's ATTACH and
// VACUUM INTO.
bool HostFiles(Flavor flavor, std::string_view statement);

}  // namespace bexlune::sqltext

namespace bexlune::sqltext {

// A name as a statement writes it, the quotes dropped: the schema (the
// database in MySQL) when the name is qualified, else "".
struct QualName {
  std::string schema;
  std::string name;
  friend bool operator==(const QualName&, const QualName&) = default;
};

// What the engine's catalog says of one function a call may reach.
struct FunctionFact {
  bool builtin = false;  // part of the engine, not made by a user
  // 'i' immutable, 's' stable, 'v' volatile. MySQL: 's' when declared
  // DETERMINISTIC with NO SQL or READS SQL DATA, else 'v'.
  char volatility = 'v';
  bool sql = false;   // its body is SQL text the gate can read
  std::string body;   // that text ("" when not sql)
  bool plain = true;  // a plain function (no aggregate, window or procedure)
  // The defaults of its arguments, as SQL expressions separated by commas
  // ("" for none): a call that leaves an argument out runs its default.
  std::string defaults;
  // The checks of the domains among its arguments' types, as SQL
  // expressions separated by commas: a call runs them on its arguments.
  std::string checks;
};

// What the catalog says of a relation a statement may read. Tables and
// names that are nothing are no fact at all.
struct RelationFact {
  enum Kind : uint8_t { View, Policies, Foreign } kind = View;
  // A view's query; for a table under row security, the conditions of its
  // policies as one SELECT of them.
  std::string body;
  bool volatileDeps = false;  // the engine records a volatile function among what it uses
};

// Operators and casts of users, found in the whole database: a read that
// could reach one runs that user's function without naming it.
struct CatalogHazards {
  std::vector<std::string> operators;  // names of operators whose function is not known to be harmless
  bool casts = false;                  // a cast of a user's function exists
  // Domains whose check calls a function not known to be harmless: a cast
  // to one of them runs that check.
  std::vector<std::string> domains;
  bool implicitCasts = false;          // one the engine applies without being asked
};

// The questions the read test asks the engine's catalog, on the session
// that is about to run the read (so names resolve as they will there).
class ReadCatalog {
 public:
  virtual ~ReadCatalog() = default;
  // For each name, every function a call of it may reach (every overload;
  // an unqualified name as the session's search finds it); empty when
  // there is none.
  virtual Result<std::vector<std::vector<FunctionFact>>> Functions(const std::vector<QualName>& names) = 0;
  // For each name, the view or policies it stands for, or none.
  virtual Result<std::vector<std::optional<RelationFact>>> Relations(const std::vector<QualName>& names) = 0;
  virtual Result<CatalogHazards> Hazards() { return CatalogHazards{}; }
};

struct ReadVerdict {
  bool read = false;
  std::string why;  // for a script that is no read: what it does, as "it calls …"
};

// The read test of a script about to run unreviewed. ReadsOnly (the text)
// decides first; then every function it calls and every name it may read
// must be vouched for: by catalog when given, else by the text alone, which
// knows only the flavour's built-ins that never act and no view.
// A function passes when it is a built-in that is immutable or stable (or
// one of the few volatile ones that only read a clock or a random source);
// a user's function when it is immutable or stable, plain, and its SQL body
// passes this test in turn; anything else (another language, an aggregate,
// no catalog entry for a name that is no known built-in) does not. A view
// passes when its query passes; a table under row security when its
// policies do; a foreign table never.
ReadVerdict CheckRead(Flavor flavor, std::string_view script, ReadCatalog* catalog);

// The first function the statement calls that is not one of the flavour's
// built-ins known not to act, as written; "" when there is none. SQLite
// has no functions of users: it answers "" there.
std::string UnknownCall(Flavor flavor, std::string_view statement);

// True for a statement that changes the session it runs on beyond its
// data, or ends a session: SET of any kind, SQLite's PRAGMA, RESET,
// DISCARD, USE, KILL, LISTEN, UNLISTEN and NOTIFY, PREPARE and DEALLOCATE,
// LOCK and UNLOCK, PostgreSQL's LOAD, the statements that begin or end
// transactions, handler and cursor statements, and MySQL's SELECT @v := ….
bool ChangesSession(Flavor flavor, std::string_view statement);

// True for a statement that changes the server beyond the data of tables:
// SET GLOBAL or PERSIST, ALTER SYSTEM, CREATE, ALTER or DROP of a
// subscription, publication, server, user mapping, extension, event,
// function, procedure, trigger, language, cast, operator, aggregate,
// database, schema, tablespace or policy, COMMENT ON, SECURITY LABEL,
// IMPORT FOREIGN SCHEMA, and the administrative statements (FLUSH, PURGE,
// INSTALL, SHUTDOWN, replication control, CHECKPOINT, VACUUM, …).
bool ChangesServer(Flavor flavor, std::string_view statement);

}  // namespace bexlune::sqltext
