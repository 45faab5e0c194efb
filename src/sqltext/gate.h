#pragma once
// Stricter questions for statements that run without anyone reviewing
// them (the assistant's automatic runs, its script bridge and the blocks
// it offers to run as reads). Classify answers what a statement is by its
// verb and a few words; these also look for what it does beside that:
// code hidden in MySQL's executable comments, functions that act on the
// server outside the transaction, and writes whose reach cannot be read
// from their text.

#include <string>
#include <string_view>

#include "sqltext/lex.h"

namespace bexlune::sqltext {

// True when a script only reads and may run unreviewed: ClassifyScript
// says ClassRead, no statement holds an executable comment or calls a
// function that acts, and no string has a backslash before a quote (where
// such a string ends depends on a setting of the server).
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
