#pragma once
// The read test's questions to the engine's catalog (sqltext::ReadCatalog),
// asked inside the read-only transaction an automatic read is about to run
// in, so that names resolve as they will for the read itself.

#include <memory>

#include "base/context.h"
#include "core/conn/profile.h"
#include "core/session/session.h"
#include "sqltext/gate.h"

namespace bexlune::app {

// The catalog of engine as tx sees it; tx and ctx must outlive it.
std::unique_ptr<sqltext::ReadCatalog> readCatalog(const conn::Engine& engine, session::Tx& tx, const Context& ctx);

}  // namespace bexlune::app
