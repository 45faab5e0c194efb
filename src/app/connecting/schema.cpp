// The schema of each open connection: read from its "Browse" session in
// the background, never two reads of one connection at once (requests made
// while one runs fold into one more read), read again once it is older than
// SchemaStale when the connection becomes active or the window gains the
// focus, and the database of a connection whose profile names none, chosen
// in place; and the SQL editor's completer built from the schema read.

#include <atomic>

#include "app/connecting/connecting.h"
#include "core/changeset/changeset.h"

#include "app/hub/hub.h"
#include "app/connecting/complete.h"
#include "app/hub/connection.h"
#include "app/diagnostics/diagnostics.h"

namespace bexlune::app {

// An open connection is due only when no read or reopening is under way, since either will bring a
// fresh schema by itself. A zero schemaAt must be ruled out by name: subtracted from now it would
// give an age of decades and always look stale.
bool OpenConn::schemaDue(TimePoint now) const {
  return State == ConnOpen && Conn && !Connecting::Of(*this).schemaLoading && !Connecting::Of(*this).reopening &&
         Connecting::Of(*this).schemaAt != TimePoint{} && now - Connecting::Of(*this).schemaAt >= SchemaStale;
}

// Returns a copy, empty both until a schema is held and for engines that serverEngine turns down.
std::vector<std::string> OpenConn::Databases() const {
  if (!schema || !serverEngine(Profile.Engine)) return {};
  return schema->Databases;
}

void Connecting::loadSchema(const std::shared_ptr<OpenConn>& oc) {
  // Only a flag is set, so three requests during one read still lead to a single further read,
  // started by the completion below.
  if (Connecting::Of(*oc).schemaLoading) {
    Connecting::Of(*oc).schemaAgain = true;
    return;
  }
  if (!oc->Conn) return;
  Connecting::Of(*oc).schemaLoading = true;
  // The completion compares this with oc->Conn to tell whether the sessions were replaced while
  // the read ran.
  auto c = oc->Conn;
  // True only when a schema is already held; a failed read clears it, so the read after a failure
  // passes false.
  const bool refresh = oc->schema != nullptr;
  using Read = std::shared_ptr<const driver::Schema>;
  auto [ctx, cancel] = WithTimeout(app_.BackgroundCtx(), SchemaLimit);
  Connecting::Of(*oc).schemaCancel = cancel;
  const auto limit = SchemaLimit;
  // Shared by the task and its completion, which needs to tell a read that was cut off from one
  // the server refused; the error alone would not say so.
  auto cut = std::make_shared<std::atomic<bool>>(false);
  app_.Do<Read>(
      ctx,
      [c, refresh, limit, cut](const Context& ctx) -> Outcome<Read> {
        Result<driver::Schema> s = Fail("no schema");
        {
          // Past the limit or on a cancel, the "Browse" session is given up.
          auto reg = ctx.OnDone([c] { c->Browse()->Break(); });
          s = c->Schema(ctx, refresh);
        }
        if (s) return Read(std::make_shared<const driver::Schema>(std::move(*s)));
        if (auto why = ctx.Err()) {
          cut->store(true);
          return Error::Wrapping(*why, Is(*why, ErrDeadlineExceeded)
                                           ? changeset::NoAnswerWithin(limit)
                                           : "the schema read was cancelled");
        }
        return s.error();
      },
      [this, oc, c, cut](Read schema, std::optional<Error> err) {
        // Cleared before anything else: a loadSchema called further down would otherwise only set
        // schemaAgain, and no read would start.
        Connecting::Of(*oc).schemaLoading = false;
        if (oc->Conn == c) Connecting::Of(*oc).schemaCancel = nullptr;
        if (oc->Conn == c && cut->load()) {
          // The session that read it was given up: the schema is read
          // again on the fresh sessions.
          oc->schema = nullptr;
          oc->schemaErr = std::move(err);
          Connecting::Of(*oc).schemaAgain = false;
          reopen(oc, c, true);
          return;
        }
        if (oc->Conn == c) {
          // Stamped for a failed read as well, so schemaDue does not ask again on every focus
          // while the server keeps failing.
          Connecting::Of(*oc).schemaAt = std::chrono::system_clock::now();
          // With another request waiting, this result is dropped, because it may predate what that
          // request wanted to see; the previous schema stays until the next read ends.
          if (!Connecting::Of(*oc).schemaAgain) {
            oc->schema = err ? nullptr : std::move(schema);
            oc->schemaErr = std::move(err);
            if (!oc->schemaErr) {
              for (const auto& f : schemaRead_) f(oc);
            }
            app_.ensureRows(oc);
            return;
          }
        } else if (!Connecting::Of(*oc).schemaAgain || oc->State != ConnOpen || !oc->Conn || Connecting::Of(*oc).reopening) {
          // The result belongs to sessions no longer in use and is ignored. Another read follows
          // only if one was asked for and the present connection can serve it.
          return;
        }
        Connecting::Of(*oc).schemaAgain = false;
        // The connection may have been closed meanwhile, or its id may now belong to another
        // OpenConn; neither gets a new read.
        if (app_.Conn(oc->ID()) == oc) loadSchema(oc);
      });
}

// The cancel function is taken out before it is called, so a second call finds null and does
// nothing. schemaLoading stays true until the completion runs, which then reopens the sessions.
void Connecting::CancelSchema(std::string_view id) {
  auto oc = app_.Conn(id);
  if (!oc || !Connecting::Of(*oc).schemaLoading || !Connecting::Of(*oc).schemaCancel) return;
  auto cancel = std::exchange(Connecting::Of(*oc).schemaCancel, nullptr);
  cancel();
}

// Unlike WindowFocused, this reads whatever the age of the schema.
void Connecting::RefreshSchema() {
  auto oc = app_.ActiveConn();
  if (oc && oc->State == ConnOpen && oc->Conn) loadSchema(oc);
}

void Connecting::WindowFocused() {
  auto oc = app_.ActiveConn();
  if (oc && oc->schemaDue(std::chrono::system_clock::now())) loadSchema(oc);
}

// The new sessions are opened in the background while the old ones stay in place; they are swapped
// only on success, so a failure costs nothing but a Notice. The choosing flag keeps a second
// choice from starting meanwhile.
void Connecting::chooseDatabase(const std::shared_ptr<OpenConn>& oc, const std::string& database) {
  if (!oc || oc->State != ConnOpen || !oc->Conn || Connecting::Of(*oc).choosing) return;
  if (oc->Pending().Any()) {
    oc->Notice = "Commit or discard what is pending on " + oc->Profile.Name + " before choosing a database.";
    return;
  }
  Connecting::Of(*oc).choosing = true;
  auto old = oc->Conn;
  using Made = std::shared_ptr<Handover>;
  app_.Do<Made>(
      [old, database, id = oc->ID()](const Context& ctx) -> Outcome<Made> {
        auto c = old->OpenDatabase(ctx, database, id);
        if (!c) return c.error();
        return std::make_shared<Handover>(std::move(*c));
      },
      [this, oc, old, database](Made h, std::optional<Error> err) {
        Connecting::Of(*oc).choosing = false;
        // If the connection was closed or its sessions were replaced during the wait, the newly
        // made one has no owner and goes to dropMade.
        if (app_.Conn(oc->ID()) != oc || oc->Conn != old) return dropMade(std::move(h));
        if (err || !h) {
          oc->Notice = "Could not open " + database + ": " + (err ? err->Message() : std::string("no connection"));
          return;
        }
        oc->Conn = h->take();
        oc->Notice.clear();
        oc->Profile.Database = database;
        Connecting::Of(*oc).chosen = database;
        watchTransport(oc, oc->Conn);
        app_.closeInBackground(old);
        oc->resetWork();
        diagnostics_.event(oc->ID(), diag::EventKind::Session, "Opened the sessions again on database " + database);
        // Must come after the swap, so that the new sessions are read. If a read of the old ones
        // is still running, this only sets schemaAgain, and that read's completion starts the one
        // on the new Conn.
        loadSchema(oc);
        app_.WorkspaceChanged();
      });
}

// ---- the SQL editor's completer ----

std::shared_ptr<const Completer> Connecting::CompleterOf(const std::shared_ptr<OpenConn>& oc) {
  // Never waits for a build: the first call makes a completer without a schema, and later calls
  // return the one at hand while a newer is built.
  if (!oc) return nullptr;
  if (!Connecting::Of(*oc).completer) Connecting::Of(*oc).completer = std::make_shared<const Completer>(oc->Profile.Engine.String(), nullptr);
  // Compares pointers, not contents: each successful read makes a new schema object and so causes
  // one rebuild.
  if (oc->schema == Connecting::Of(*oc).completerOf || Connecting::Of(*oc).completerBuilding) return Connecting::Of(*oc).completer;
  Connecting::Of(*oc).completerBuilding = true;
  std::weak_ptr<OpenConn> woc = oc;
  using Built = std::shared_ptr<const Completer>;
  app_.Do<Built>(
      [engine = oc->Profile.Engine.String(), schema = oc->schema](const Context&) -> Outcome<Built> {
        return Built(std::make_shared<const Completer>(engine, schema));
      },
      [woc, schema = oc->schema](Built c, std::optional<Error>) {
        auto oc = woc.lock();
        if (!oc) return;
        // Cleared even when no completer came back, so that a later call can try again.
        Connecting::Of(*oc).completerBuilding = false;
        if (!c) return;
        Connecting::Of(*oc).completer = std::move(c);
        // Records the schema this completer was built from, not the current one; if another
        // arrived during the build, the next call sees the difference and builds again.
        Connecting::Of(*oc).completerOf = schema;
      });
  return Connecting::Of(*oc).completer;
}

// The source asks for the completer through the callback instead of holding one, so a new schema
// reaches an editor already open. Here oc must not be null, and this object must outlive the
// source's calls.
std::shared_ptr<editorlang::CompletionSource> Connecting::CompletionSourceOf(const std::shared_ptr<OpenConn>& oc) {
  std::weak_ptr<OpenConn> woc = oc;
  return std::make_shared<CompleterSource>(flavorOf(oc->Profile.Engine),
                                           [this, woc]() -> std::shared_ptr<const Completer> {
                                             auto oc = woc.lock();
                                             return oc ? CompleterOf(oc) : nullptr;
                                           });
}

}  // namespace bexlune::app
