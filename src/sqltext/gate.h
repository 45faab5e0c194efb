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
// server files, or runs SQL handed to it as text) that the statement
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

}  // namespace bexlune::sqltext
