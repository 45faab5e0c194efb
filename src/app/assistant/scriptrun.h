#pragma once
// Script runs of the assistant: the query bridge the sandbox reads through
// (exactly one reading statement per call, on the connection's read-only
// "AI" session) and the texts that tell the user and the model how a script
// went.

#include <memory>
#include <string>

#include "app/assistant/airesult.h"
#include "core/ai/blocks.h"
#include "core/conn/profile.h"
#include "core/jsrun/jsrun.h"

namespace bexlune::app {

class Connection;

// The rows a script keeps and the rows one query_select call reads.
inline constexpr int ScriptRows = 300;
inline constexpr int ScriptQueryRows = 10000;

// Whether a block only reads: a script always; a sql block when its whole
// code reads under the engine's flavour; nothing else.
bool readsOnly(const conn::Engine& engine, const ai::Block& block);

// The statement query_select was given, checked: one reading statement with
// its trailing ";" and white space removed, or the error the script sees.
Result<std::string> scriptStatement(const conn::Engine& engine, std::string_view text);

// The sandbox's query function over a connection's "AI" session.
jsrun::QueryFunc scriptQuery(std::shared_ptr<Connection> c, const conn::Engine& engine);

// "1 query" / "1,234 queries"; likewise calls, rows and columns.
std::string queriesPhrase(int64_t n);
std::string callsPhrase(int64_t n);
std::string rowsPhrase(int64_t n);
std::string columnsPhrase(int64_t n);

// The short label of a script result in a shared message.
std::string scriptPart(const AIResult& r);
// What the model is told about a script result.
std::string scriptShare(const AIResult& r);
// What the model is told about a failed script.
std::string scriptFailure(const AIResult& r);

}  // namespace bexlune::app
