#pragma once
// Connecting: bringing workspace connections up, again after a failure or a
// lost transport, host keys, other databases of a server, and reading the
// schema with the editor's completer built from it.
//
// Relies on the Hub's rules (hub.h): UI thread; identity (a Connection lands
// only on the OpenConn it was made for, a schema only on the Connection it was
// read from); root-derived work (connecting, reopening, schema reads,
// completers).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hub/parts.h"
#include "base/context.h"
#include "base/error.h"

namespace bexlune::editorlang {
class CompletionSource;
}
namespace bexlune::driver {
struct Schema;
}
namespace bexlune::session {
class Session;
}

namespace bexlune::app {

class Hub;
class Diagnostics;
class Picker;
class Connection;
class Completer;
struct Handover;
struct OpenConn;

// How old a schema read may grow before the connection's activation or
// the window's focus reads it again.
inline Clock::duration SchemaStale = std::chrono::seconds(60);
// How long one schema read may wait on the server; past it, or on the
// user's cancel, the "Browse" session is given up and opened again.
inline Clock::duration SchemaLimit = std::chrono::seconds(60);

// What bringing one open connection up and reading its schema keeps (an
// OpenConn's `connecting`).
// How long ending the sessions given up at the server may take.
inline std::chrono::nanoseconds EndGivenUpLimit = std::chrono::seconds(10);

struct ConnectingConn : FeaturePart {
  std::string chosen;  // the database chosen in place, for a profile that names none
  bool choosing = false;
  bool waiting = false;  // for a sibling that connects its transport first
  bool schemaLoading = false;
  bool schemaAgain = false;
  CancelFunc schemaCancel;  // ends the read that runs
  std::chrono::system_clock::time_point schemaAt{};
  bool reopening = false;
  // Sessions given up at the server's end that are still to be ended
  // there, from the next sessions that open: a COMMIT sent on one may
  // still be written until then.
  struct GivenUp {
    std::string ID;  // the server's ID of the session
    std::chrono::steady_clock::time_point Opened;
  };
  std::vector<GivenUp> givenUp;
  bool ending = false;  // they are being ended now
  // What became of the last given-up sessions, said after the outcome of
  // the commit they carried; empty when none was given up.
  std::string ended;
  // The SQL editor's completer for the schema it was built from.
  std::shared_ptr<const Completer> completer;
  std::shared_ptr<const driver::Schema> completerOf;
  bool completerBuilding = false;

  bool SchemaLoading() const { return schemaLoading; }
};

class Connecting {
 public:
  Connecting(Hub& app, Diagnostics& diagnostics, Picker& picker)
      : app_(app), diagnostics_(diagnostics), picker_(picker) {}
  Connecting(const Connecting&) = delete;
  Connecting& operator=(const Connecting&) = delete;

  // What connecting keeps of a connection.
  static ConnectingConn& Of(const OpenConn& oc);
  static std::shared_ptr<ConnectingConn> SharedOf(const OpenConn& oc);
  // The database chosen in place for a profile that names none, or "".
  const std::string& Chosen(const OpenConn& oc) const { return Of(oc).chosen; }
  void Choose(const OpenConn& oc, std::string database) { Of(oc).chosen = std::move(database); }
  // Its sessions are being opened again.
  bool Reopening(const OpenConn& oc) const { return Of(oc).reopening; }
  // What became of the last given-up sessions, or "".
  const std::string& Ended(const OpenConn& oc) const { return Of(oc).ended; }
  // It no longer waits for a sibling to connect its transport.
  void StopWaiting(const OpenConn& oc) { Of(oc).waiting = false; }

  // ---- the SQL editor ----
  // The completer of a connection's current schema. While a new schema's
  // completer is built in the background the last one serves (a keyword
  // completer before the first), so a frame never waits for it.
  std::shared_ptr<const Completer> CompleterOf(const std::shared_ptr<OpenConn>& oc);
  // The editor's completion source of a connection's query tabs.
  std::shared_ptr<editorlang::CompletionSource> CompletionSourceOf(const std::shared_ptr<OpenConn>& oc);

  // ---- connecting and the schema ----
  // Makes a connection the active one, wakes it and reads a stale schema.
  void SetActive(std::string_view id);
  // Connects a failed, held or idle connection again.
  void Reconnect(std::string_view id);
  // A held production connection is not connected: it becomes failed.
  void Decline(std::string_view id);
  // Drops an open connection's Connection and connects anew.
  void RestartTransport(std::string_view id);
  // Opens another database of the same server beside a connection.
  void OpenDatabase(std::string_view id, const std::string& database);
  void ToggleLocalPort(std::string_view id);
  // The unknown SSH host key a failed connection stopped at.
  std::optional<Error> HostKey(std::string_view id) const;
  void TrustHostKey(std::string_view id);
  void DismissNotice(std::string_view id);
  // Reads the active connection's schema again now.
  void RefreshSchema();
  // Stops the connection's schema read: its session is given up and the
  // sessions open again.
  void CancelSchema(std::string_view id);
  // The main window gained the focus: a stale schema is read again.
  void WindowFocused();
  // Moves an open connection to another database on the same transport.
  void chooseDatabase(const std::shared_ptr<OpenConn>& oc, const std::string& database);
  // Hooks, run on the UI thread, in the order they were added:
  //   - after every successful schema read of oc, before the active tab
  //     loads what it shows;
  //   - after oc's sessions opened (a connect or a reopen), before its
  //     schema is read.
  using ConnHook = std::function<void(const std::shared_ptr<OpenConn>&)>;
  void WhenSchemaRead(ConnHook f) { schemaRead_.push_back(std::move(f)); }
  void WhenOpened(ConnHook f) { opened_.push_back(std::move(f)); }

  // ---- steps the App takes when connections join and leave ----
  // Connects an idle connection, or holds it when it is tagged production.
  void wake(const std::shared_ptr<OpenConn>& oc);
  void connect(const std::shared_ptr<OpenConn>& oc);
  // Connects the siblings that waited for oc to bring its transport up.
  void wakeSiblings(const std::shared_ptr<OpenConn>& oc);
  void watchTransport(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<app::Connection>& c);
  void loadSchema(const std::shared_ptr<OpenConn>& oc);
  // Notes the given-up sessions of c (or the session s, given up with a
  // COMMIT on its way), to be ended at the server from the connection's
  // next sessions, before anything looks at what the server holds.
  void noteGivenUp(const std::shared_ptr<OpenConn>& oc, const app::Connection& c);
  void noteGivenUp(const std::shared_ptr<OpenConn>& oc, const session::Session& s);
  // Ends the noted sessions now from oc's open sessions, when they opened
  // before a session was given up (they were replaced under it).
  void EndGivenUp(const std::shared_ptr<OpenConn>& oc);

 private:
  void connected(const std::shared_ptr<OpenConn>& oc, std::shared_ptr<app::Connection> c, std::optional<Error> err);
  void transportChanged(const std::shared_ptr<OpenConn>& oc);
  struct reopenWhy {
    std::string down, failed, opened, notice;
  };
  void reopen(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<app::Connection>& c, bool lost);
  void opened(const std::shared_ptr<OpenConn>& oc);
  // A Connection made for a completion that does not take it is closed in
  // a task of the App.
  void dropMade(std::shared_ptr<Handover> h);

  Hub& app_;
  Diagnostics& diagnostics_;
  Picker& picker_;
  std::vector<ConnHook> schemaRead_;
  std::vector<ConnHook> opened_;
};

}  // namespace bexlune::app
