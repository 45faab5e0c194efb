// The connection life of the workspace's connections: waking, connecting
// (sharing a sibling's transport, waiting for one that is connecting, or
// connecting anew), the transport watch and the reopening of the sessions
// after a drop, switching the active connection, a second database beside
// a connection, host keys, and leaving the workspace.
//
// Everything here runs on the UI thread. Blocking steps run as the App's
// background work (cancelled and joined by Close); each completion first
// checks that its OpenConn and Connection are still the ones it started
// from. A Connection that nobody takes is closed in a task of the App, never
// on the UI thread.

#include <algorithm>

#include "app/connecting/connecting.h"

#include "app/hub/hub.h"
#include "app/hub/changes.h"
#include "app/hub/connection.h"
#include "app/diagnostics/diagnostics.h"
#include "app/picker/picker.h"
#include "base/log.h"
#include "core/transport/ssh_known_hosts.h"

namespace bexlune::app {

namespace {

constexpr std::string_view kRolledBack =
    " The open transaction ended with the old connection, and the server rolled it back.";

// The event a transport status change reports.
diag::Event transportEvent(const std::string& id, const std::string& kind, const transport::TransportStatus& st) {
  const std::string title = TransportTitle(kind);
  diag::Event e{.At = std::chrono::system_clock::now(), .ConnectionID = id, .Kind = diag::EventKind::Transport};
  switch (st.State) {
    case transport::State::Starting:
      e.Text = st.Err ? title + " dropped: " + st.Err->Message() + "; reconnecting" : title + " dropped; reconnecting";
      e.Failed = true;
      break;
    case transport::State::Up:
      e.Text = title + " came back";
      break;
    default:
      e.Text = title + " down";
      if (st.Err) e.Text += ": " + st.Err->Message();
      e.Failed = true;
      break;
  }
  return e;
}

}  // namespace

void Connecting::dropMade(std::shared_ptr<Handover> h) {
  if (!h || !h->c) return;
  // The task holds the only reference, so the close runs there.
  // Refused once Close has begun: the connection then closes here, with the lambda.
  (void)app_.Tasks().Go([h = std::move(h)](const Context&) mutable { h.reset(); });
}

// ---- activating and waking ----

void Connecting::SetActive(std::string_view id) {
  auto oc = app_.Conn(id);
  if (!oc || app_.ActiveKey() == oc->ID()) return;
  app_.Activate(oc->ID());
  wake(oc);
  if (oc->schemaDue(std::chrono::system_clock::now())) {
    loadSchema(oc);
  } else {
    app_.ensureRows(oc);
  }
  app_.WorkspaceChanged();
}

void Connecting::wake(const std::shared_ptr<OpenConn>& oc) {
  if (!oc || oc->State != ConnIdle) return;
  if (oc->Profile.Env == conn::EnvProduction) {
    oc->State = ConnHeld;
    return;
  }
  connect(oc);
}

void Connecting::Reconnect(std::string_view id) {
  auto oc = app_.Conn(id);
  if (!oc) return;
  // An open connection whose "Work" session was given up (the end of a
  // transaction or a commit got no answer) opens its sessions again.
  if (oc->State == ConnOpen && oc->Conn &&
      (oc->EditorTx().Unknown || (oc->Changes && !oc->Changes->unknown.empty()) || oc->Conn->Work()->Broken())) {
    oc->Conn->Work()->Break();
    reopen(oc, oc->Conn, true);
    return;
  }
  if (oc->State == ConnFailed || oc->State == ConnHeld || oc->State == ConnIdle) connect(oc);
}

void Connecting::Decline(std::string_view id) {
  auto oc = app_.Conn(id);
  if (!oc || oc->State != ConnHeld) return;
  oc->State = ConnFailed;
  oc->Err.reset();
}

// ---- connecting ----

void Connecting::connect(const std::shared_ptr<OpenConn>& oc) {
  oc->State = ConnConnecting;
  oc->Err.reset();
  oc->Notice.clear();
  oc->Progress.clear();
  Connecting::Of(*oc).waiting = false;
  const std::string id = oc->ID();
  const conn::Profile p = oc->Profile;
  using Made = std::shared_ptr<Handover>;

  for (const auto& sib : app_.Siblings(*oc)) {
    if (sib->State != ConnOpen || !sib->Conn || sib->Conn->Transport().State != transport::State::Up) continue;
    diagnostics_.event(id, diag::EventKind::Transport, "Shares the transport of " + sib->CurrentDatabase());
    app_.Do<Made>(
        [sc = sib->Conn, db = p.Database, id](const Context& ctx) -> Outcome<Made> {
          auto c = sc->OpenDatabase(ctx, db, id);
          if (!c) return c.error();
          return std::make_shared<Handover>(std::move(*c));
        },
        [this, oc](Made h, std::optional<Error> err) { connected(oc, h ? h->take() : nullptr, std::move(err)); });
    return;
  }
  for (const auto& sib : app_.Siblings(*oc)) {
    if (sib->State == ConnConnecting && !Connecting::Of(*sib).waiting) {
      Connecting::Of(*oc).waiting = true;
      return;
    }
  }

  ConnectOptions co;
  co.Diag = diagnostics_.Diag();
  co.Warnings = [w = app_.WarningsFlag()] { return w->load(); };
  co.ConnID = id;
  co.Tasks = &app_.Tasks();
  {
    std::weak_ptr<OpenConn> woc = oc;
    std::weak_ptr<bool> alive = app_.Alive();
    Poster* win = &app_.Win();
    co.Progress = [this, woc, alive, win, id](const std::string& text) {
      win->Update([this, woc, alive, id, text] {
        auto oc = woc.lock();
        if (!alive.lock() || !oc || app_.Conn(id) != oc || oc->State != ConnConnecting) return;
        oc->Progress = text;
      });
    };
  }
  app_.Do<Made>(
      [job = picker_.connectJob(p, std::move(co))](const Context& ctx) -> Outcome<Made> {
        auto made = job.Run(ctx);
        if (!made) return made.error();
        return std::make_shared<Handover>(std::move(*made));
      },
      [this, oc](Made h, std::optional<Error> err) { connected(oc, h ? h->take() : nullptr, std::move(err)); });
}

void Connecting::connected(const std::shared_ptr<OpenConn>& oc, std::shared_ptr<app::Connection> c,
                           std::optional<Error> err) {
  if (app_.Conn(oc->ID()) == oc && oc->State == ConnConnecting && !Connecting::Of(*oc).waiting) {
    if (err || !c) {
      oc->State = ConnFailed;
      oc->Err = err ? *err : Error("app: the connection was not made");
      app_.closeInBackground(std::move(c));
    } else {
      oc->Conn = std::move(c);
      oc->State = ConnOpen;
      oc->resetWork();
      watchTransport(oc, oc->Conn);
      loadSchema(oc);
      opened(oc);
    }
  } else {
    app_.closeInBackground(std::move(c));
  }
  wakeSiblings(oc);
}

void Connecting::opened(const std::shared_ptr<OpenConn>& oc) {
  auto cc = Connecting::SharedOf(*oc);
  if (cc->givenUp.empty() || !oc->Conn) {
    cc->ended.clear();
    for (const auto& f : opened_) f(oc);
    return;
  }
  // Sessions given up before their answer may live on at the server, and a
  // COMMIT sent on one may still be written: the first session that answers
  // ends them, before anything looks at what the server holds.
  const std::vector<ConnectingConn::GivenUp> list = cc->givenUp;
  auto c = oc->Conn;
  std::weak_ptr<OpenConn> woc = oc;
  cc->ending = true;
  auto [ctx, cancel] = WithTimeout(app_.BackgroundCtx(), EndGivenUpLimit);
  app_.Do<None>(
      ctx,
      [c, list, cancel](const Context& ctx) -> Outcome<None> {
        Defer end([&] { cancel(); });
        for (const auto& g : list)
          if (auto st = c->Browse()->EndOther(ctx, g.ID, g.Opened); !st) return st.error();
        return None{};
      },
      [this, woc, c, list](None, std::optional<Error> err) {
        auto oc = woc.lock();
        if (!oc) return;
        auto cc = Connecting::SharedOf(*oc);
        cc->ending = false;
        // Replaced meanwhile: the next sessions' opening ends them.
        if (app_.Conn(oc->ID()) != oc || oc->Conn != c) return;
        const std::string& name = oc->Profile.Name;
        if (err) {
          // Tried again from the sessions of the next reconnect.
          cc->ended = "Bexlune could not end the given-up session on " + name + ": " + err->Message() +
                      (oc->commitAdrift ? ". The commit sent on it may still be written." : ".");
        } else {
          // Only those ended: a session given up meanwhile is ended next.
          std::erase_if(cc->givenUp, [&](const ConnectingConn::GivenUp& g) {
            return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.ID == g.ID; });
          });
          if (!cc->givenUp.empty()) return opened(oc);
          cc->ended = oc->commitAdrift ? "Bexlune ended the given-up session at " + name +
                                             " first: nothing it sent can be written later, so what is there now is final."
                                       : "";
          oc->commitAdrift = false;
        }
        if (!cc->ended.empty()) oc->Notice += (oc->Notice.empty() ? "" : " ") + cc->ended;
        for (const auto& f : opened_) f(oc);
      });
}

void Connecting::EndGivenUp(const std::shared_ptr<OpenConn>& oc) {
  if (!oc || app_.Conn(oc->ID()) != oc || oc->State != ConnOpen || !oc->Conn || Connecting::Of(*oc).reopening ||
      Connecting::Of(*oc).ending || Connecting::Of(*oc).givenUp.empty())
    return;
  opened(oc);
}

void Connecting::noteGivenUp(const std::shared_ptr<OpenConn>& oc, const session::Session& s) {
  if (s.ServerID().empty()) return;
  auto& list = Connecting::Of(*oc).givenUp;
  if (std::none_of(list.begin(), list.end(), [&](const auto& g) { return g.ID == s.ServerID(); }))
    list.push_back({s.ServerID(), s.OpenedAt()});
}

void Connecting::noteGivenUp(const std::shared_ptr<OpenConn>& oc, const app::Connection& c) {
  for (const auto* s : {c.Browse().get(), c.Work().get()})
    if (s && s->Broken()) noteGivenUp(oc, *s);
}

void Connecting::wakeSiblings(const std::shared_ptr<OpenConn>& oc) {
  for (const auto& sib : app_.Siblings(*oc))
    if (Connecting::Of(*sib).waiting && sib->State == ConnConnecting) connect(sib);
}

// ---- the transport watch and reopening ----

void Connecting::watchTransport(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<app::Connection>& c) {
  const std::string id = oc->ID();
  std::weak_ptr<OpenConn> woc = oc;
  std::weak_ptr<app::Connection> wc = c;
  std::weak_ptr<bool> alive = app_.Alive();
  Poster* win = &app_.Win();
  // Both callbacks run on session and transport tasks: they touch only the
  // state cell and the hub, and post the rest.
  c->WatchLost([this, woc, wc, alive, win] {
    win->Update([this, woc, wc, alive] {
      auto oc = woc.lock();
      auto c = wc.lock();
      if (alive.lock() && oc && c) reopen(oc, c, true);
    });
  });
  struct cell {
    std::mutex mu;
    transport::State last;
  };
  auto state = std::make_shared<cell>();
  state->last = c->Transport().State;
  // The transport outlives its callbacks: it clears them before it closes.
  transport::Transport* tr = c->Shared()->tr.get();
  c->WatchTransport([this, woc, alive, win, state, tr, hub = diagnostics_.Diag(), id,
                     kind = oc->Profile.Transport.Kind.String()] {
    transport::TransportStatus st = tr->Status();
    transport::State prev;
    {
      std::lock_guard lk(state->mu);
      prev = std::exchange(state->last, st.State);
    }
    if (prev != st.State) hub->Event(transportEvent(id, kind, st));
    win->Update([this, woc, alive] {
      auto oc = woc.lock();
      if (alive.lock() && oc) transportChanged(oc);
    });
  });
}

void Connecting::transportChanged(const std::shared_ptr<OpenConn>& oc) {
  if (app_.Conn(oc->ID()) != oc || !oc->Conn) return;
  if (oc->Conn->Reopened()) reopen(oc, oc->Conn, false);
}

void Connecting::reopen(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<app::Connection>& c, bool lost) {
  // Noted even when the sessions are opened again already: one given up
  // while they open is ended from the new ones.
  if (app_.Conn(oc->ID()) == oc) noteGivenUp(oc, *c);
  if (app_.Conn(oc->ID()) != oc || oc->State != ConnOpen || oc->Conn != c || Connecting::Of(*oc).reopening) return;
  Connecting::Of(*oc).reopening = true;
  // A transaction whose end was in flight, or got no answer, may have been
  // committed: only one still open is known to be rolled back.
  const EditorTxView tx = oc->EditorTx();
  const bool txOpen = tx.Status != driver::TxStatus::Idle && oc->work != WorkHolder::Tx && !tx.Unknown;
  const std::optional<Error> unknownErr = tx.UnknownErr;
  const std::string& name = oc->Profile.Name;
  // A session Bexlune gave up itself (a cancel or a limit the server did
  // not answer in time, or Reconnect) was not lost: opening it again is no
  // news, and no banner says the connection was lost.
  const bool givenUp = lost && ((c->Browse() && c->Browse()->Broken()) || (c->Work() && c->Work()->Broken()));
  reopenWhy why =
      givenUp ? reopenWhy{"the sessions given up could not open again",
                          "The sessions given up could not open again",
                          "Opened the sessions again after one was given up", ""}
      : lost ? reopenWhy{"the connection to the database was lost, and could not open again",
                       "The connection to the database was lost, and the sessions could not open again",
                       "Opened the sessions again after the connection to the database was lost",
                       "The connection to " + name + " was lost: Bexlune reconnected."}
           : reopenWhy{"the tunnel came back, but the database did not",
                       "The tunnel came back, but the sessions could not open again",
                       "Opened the sessions again after the tunnel came back",
                       TransportTitle(oc->Profile.Transport.Kind.String()) + " to " + name +
                           " dropped and came back: Bexlune reconnected."};
  using Made = std::shared_ptr<Handover>;
  app_.Do<Made>(
      [c](const Context& ctx) -> Outcome<Made> {
        auto n = c->Reopen(ctx);
        if (!n) return n.error();
        // Its transport reference is still the old connection's.
        return std::make_shared<Handover>(std::move(*n), true);
      },
      [this, oc, c, why, txOpen, unknownErr](Made h, std::optional<Error> err) {
        Connecting::Of(*oc).reopening = false;
        const std::string id = oc->ID();
        if (app_.Conn(id) != oc || oc->Conn != c) return dropMade(std::move(h));
        if (err || !h) {
          Error e = err ? *err : Error("app: the sessions were not opened");
          oc->Conn.reset();
          oc->State = ConnFailed;
          oc->Err = Wrap(e, why.down);
          diagnostics_.event(id, diag::EventKind::Reconnect, why.failed + ": " + e.Message(), {}, true);
          app_.closeInBackground(c);
          return;
        }
        diagnostics_.event(id, diag::EventKind::Reconnect, why.opened);
        auto n = h->take();
        c->HandOver(n);
        oc->Conn = n;
        watchTransport(oc, n);
        oc->resetWork();
        oc->Notice = why.notice + (txOpen ? std::string(kRolledBack) : std::string());
        if (oc->Notice.starts_with(' ')) oc->Notice.erase(0, 1);
        // What ended the old session stays in view until the user has checked.
        if (unknownErr) oc->ShowTxErr(*unknownErr);
        opened(oc);
        if (oc->schemaErr || !oc->schema || Connecting::Of(*oc).schemaAgain) {
          Connecting::Of(*oc).schemaAgain = false;
          loadSchema(oc);
        } else {
          app_.ensureRows(oc);
        }
      });
}

void Connecting::RestartTransport(std::string_view id) {
  auto oc = app_.Conn(id);
  if (!oc || oc->State != ConnOpen || !oc->Conn) return;
  app_.closeInBackground(std::exchange(oc->Conn, nullptr));
  connect(oc);
}

void Connecting::OpenDatabase(std::string_view id, const std::string& database) {
  auto oc = app_.Conn(id);
  if (!oc || database.empty() || !serverEngine(oc->Profile.Engine)) return;
  if (oc->CurrentDatabase().empty()) return chooseDatabase(oc, database);
  if (oc->CurrentDatabase() == database) return SetActive(oc->ID());
  for (const auto& sib : app_.Siblings(*oc))
    if (sib->CurrentDatabase() == database) return SetActive(sib->ID());
  conn::Profile p = oc->Profile;
  p.Database = database;
  auto n = newOpenConn(p);
  if (database != oc->ownDatabase()) {
    n->other = database;
    n->home = oc->ownDatabase();
  }
  // The profile's own database under its bare id may still be open on
  // another database it chose: that one is shown instead.
  if (auto same = app_.Conn(n->ID())) return SetActive(same->ID());
  app_.Join(n, {.place = Joining::Place::AfterSiblings, .start = Joining::Starting::Connect});
}

void Connecting::ToggleLocalPort(std::string_view id) {
  auto oc = app_.Conn(id);
  if (!oc || !oc->Conn || !oc->Conn->CanOpenLocalPort()) return;
  if (!oc->Conn->LocalPort().empty()) {
    oc->Conn->CloseLocalPort();
    return;
  }
  if (auto port = oc->Conn->OpenLocalPort(); !port)
    oc->Notice = "Could not open a local port for " + oc->Profile.Name + ": " + port.error().Message();
}

std::optional<Error> Connecting::HostKey(std::string_view id) const {
  auto oc = app_.Conn(id);
  if (!oc || oc->State != ConnFailed || !oc->Err) return std::nullopt;
  const auto* hk = As<transport::HostKeyError>(*oc->Err);
  if (!hk || hk->Changed) return std::nullopt;
  return oc->Err;
}

void Connecting::TrustHostKey(std::string_view id) {
  auto key = HostKey(id);
  if (!key) return;
  auto oc = app_.Conn(id);
  oc->State = ConnConnecting;
  oc->Err.reset();
  std::string path = picker_.transportOptions().SSH.AppKnownHosts;
  app_.Do<None>(
      [key = *key, path](const Context&) -> Outcome<None> { return transport::TrustHostKey(path, &key); },
      [this, oc](None, std::optional<Error> err) {
        if (app_.Conn(oc->ID()) != oc) return;
        if (err) {
          oc->State = ConnFailed;
          oc->Err = Wrap(*err, "could not save the host key");
          return;
        }
        connect(oc);
      });
}

void Connecting::DismissNotice(std::string_view id) {
  if (auto oc = app_.Conn(id)) oc->Notice.clear();
}

ConnectingConn& Connecting::Of(const OpenConn& oc) { return oc.Part<ConnectingConn>(); }
std::shared_ptr<ConnectingConn> Connecting::SharedOf(const OpenConn& oc) { return oc.SharedPart<ConnectingConn>(); }

}  // namespace bexlune::app
