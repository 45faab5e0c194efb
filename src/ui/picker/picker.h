#pragma once
// The connection picker window: a pure view over the application's Picker
// model. The window lists the saved connections, shows one as a summary
// with its route and its connection test, edits a profile (the connection
// form, the tunnel, encryption and safety sections and the tunnel guide),
// pastes connection URLs, imports and exports the connections file, and
// hands a freshly connected connection to the shell.
//
// All data lives in the model; View keeps only what the window shows
// (which pane, which sections are open, the questions being asked). The
// pure helpers below build the texts and lists the window draws, so that
// they are tested without a window.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/picker/connform.h"
#include "app/picker/picker.h"
#include "app/hub/poster.h"
#include "base/context.h"
#include "base/error.h"
#include "ui/kit/choice.h"
#include "ui/kit/connlist.h"
#include "ui/kit/controls.h"
#include "ui/kit/fold.h"
#include "ui/kit/status.h"
#include "ui/kit/tunnelguide.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::app {
class Connection;
}
namespace bexlune::ui::platform {
class Window;
}

namespace bexlune::ui::picker {

using platform::Element;
using platform::Frame;

// A question to the platform's file dialog.
struct FileAsk {
  bool Save = false;
  std::string Title;
  std::string Suggested;                   // the file name a save suggests
  std::string FilterName;                  // empty: no file-type filter
  std::vector<std::string> FilterPatterns; // "*.json"
};
// Shows the dialog without holding up the window; `done` runs on the UI
// thread with the chosen path, or an empty path when the user cancelled,
// or an error.
using FileChooser =
    std::function<void(FileAsk ask, std::function<void(std::string path, std::optional<Error> err)> done)>;

// The file question `choose` asks: the connections file's name and type
// for an export and an import, no filter for the editor's other files.
FileAsk fileAsk(bool save, std::string_view title);

// ---- texts and lists (pure) ----

// A profile's environment as the theme knows it: "dev", "staging",
// "production", else "local".
std::string_view env(std::string_view profileEnv);
// The body of the host-key question.
std::string HostKeyText(const transport::HostKeyError& e);
// The second line of a list row: the file of a SQLite profile, else the
// host and "/database" when set.
std::string where(std::string_view engine, std::string_view host, std::string_view database);
// The right-hand text of a list row: the engine's name for a direct or
// file profile, else the transport's title.
std::string meta(std::string_view engine, std::string_view transport);
// The second line of a welcome page card.
std::string engineNote(std::string_view engine);
// "PostgreSQL", "MySQL", "MariaDB", "SQLite"; the value itself otherwise.
std::string engineName(std::string_view engine);
// The rows of the list.
std::vector<kit::ConnectionItem> listItems(const std::vector<conn::Profile>& profiles);
// The list's action for a search text that is a connection URL.
std::optional<kit::ConnectionAction> urlAction(std::string_view search);
// Whether a saved profile sits on the server of the URL in the search.
bool sameServer(std::string_view search, const conn::Profile& p);

// Whole milliseconds and " ms".
std::string ms(std::chrono::nanoseconds d);
// The sentence for a TLS mode.
std::string tlsSummary(std::string_view mode);
// The hint under the TLS row (empty for a mode outside the five).
std::string tlsHint(std::string_view mode);
// The three safety words joined with " · ".
std::string safetySummary(const app::Form& f);
// The summary's facts, in order.
std::vector<std::pair<std::string, std::string>> facts(const app::Form& f);
// The subtitle: engine, folder, last test.
std::string subtitle(const app::Form& f, const std::optional<app::LastTest>& last);
// The hop of an SSH route a host-key error names, or -1.
int hostKeyHop(const transport::HostKeyError& hk, const std::vector<transport::SSHRouteHop>& hops);
// The stops of the form's route, marked by the test steps (none: every
// stop unmarked). `ssh` is the resolved route when it belongs to the form;
// failedHop the hop of it a failed tunnel stopped at, when known.
std::vector<kit::RouteStop> routeStops(const app::Form& f, const app::SSHRoute* ssh,
                                       const std::vector<driver::Hop>* steps, int failedHop = -1);

// The verdict line of a connection test.
std::string testSummary(bool running, std::string_view progress, const std::vector<driver::Hop>& steps,
                        const std::optional<Error>& err, std::chrono::nanoseconds total, std::string_view name);
// The rows of the test card: the steps so far and, while running, those
// still expected.
std::vector<kit::Hop> hops(const app::Form& f, const app::TestState& t);
// "Test again" once the test has steps, else "Test".
std::string testLabel(const app::TestState& t);
// Whether a step failed whose label starts with prefix.
bool failedAt(const std::vector<driver::Hop>& steps, std::string_view prefix);

// The placeholder of the Host box for a transport.
std::string hostHint(std::string_view transport);
// The hints under the Via and SSH sign-in rows.
std::string viaHint(std::string_view transport);
std::string sshAuthHint(std::string_view auth);
// The detail of the Tunnel section's head.
std::string tunnelDetail(const app::Form& f);
// The section title of the header: the name, the default name of a saved
// profile, or "New connection".
std::string headerTitle(const app::Form& f);

// The jump hosts of a comma list as the SSH transport reads them: trimmed,
// without empty entries and "none".
std::vector<std::string> splitJumps(std::string_view text);

struct Guide {
  std::vector<kit::TunnelZone> Zones;
  std::vector<kit::TunnelFact> Facts;
  std::vector<kit::TunnelCommand> Commands;
  std::string Caution;
};
// The tunnel guide of the form's transport.
Guide tunnelGuide(std::string_view zidizudKey, const app::Form& f);
// The label of the guide's toggle.
std::string howLabel(std::string_view transport);

// The editor's Via and Tailscale node choices: those this build cannot run
// are shown as coming soon, disabled unless the form already holds them.
std::vector<kit::Option<std::string>> viaOptions(const app::Picker& pk);
std::vector<kit::Option<std::string>> nodeOptions(const app::Picker& pk);
// The TLS modes, built once.
const std::vector<kit::Option<std::string>>& tlsOptions();

// "JetBrains Mono" at a size, without ligatures.
platform::FontStyle monoFont(float size);

// A kit button with a stable identity under `key`.
Element button(Frame& f, std::string_view key, std::string_view label, const kit::ButtonProps& props = {});

// ---- the window ----

class View {
 public:
  View(app::Picker& pk, app::Poster& poster, std::function<void(std::shared_ptr<app::Connection>)> onConnect);

  // One frame of the window.
  Element operator()(Frame& f);
  // The main window asks to edit a profile.
  void Edit(const std::string& id);
  bool Editing() const { return editing; }

  app::Picker& pk;
  platform::Window* Win = nullptr;
  std::function<void(std::shared_ptr<app::Connection>)> OnConnect;
  // The file dialogs; without one, the import, export and "Choose…"
  // buttons do nothing.
  FileChooser Choose;
  // The context of the work the view starts (never cancelled by the view).
  Context Ctx = Context::Background();

  kit::ConnectionListState list;
  bool editing = false;
  int engine = 0;
  std::string lastURL;
  std::string lastHost;
  bool openTunnel = false, openTLS = false, openSafety = false;
  bool nodeAsked = false;
  std::string tcNote;
  bool openHow = false;
  bool discard = false;
  std::function<void()> then;
  bool deleting = false;
  // The host key question's open flag: a modal's flag lives across frames
  // (it names the modal that owns the keys).
  bool hostKeyOpen = true;
  app::Poster& poster;
  bool testing = false;
  bool focusURL = false;  // the welcome page's URL field is to take the focus

  // ---- operations (UI thread) ----
  bool welcoming() const;
  void guard(std::function<void()> action);
  void startNew(std::function<void()> then = nullptr);
  void cancel();
  void save();
  void connect();
  void connectURL();        // a new connection from the URL in the search, connected
  bool urlPending() const;  // the list's search holds a connection URL
  void fromURL();
  void choose(bool save, std::string title, std::function<void(std::string)> done);
  void importFile();
  void exportFile();

 private:
  void keys(Frame& f);
  void alerts(Frame& f);
  // The notice line, and the test panel: invalid elements when there is
  // nothing to show.
  Element notice(Frame& f);
  // Copies a text; a copy the clipboard refused is the notice.
  void copyOrSay(std::string_view text, std::string_view what);
  Element footer(Frame& f);
  Element welcome(Frame& f);
  Element sidebar(Frame& f);
  Element importButton(Frame& f);
  Element summary(Frame& f);
  Element test(Frame& f, bool inEditor);
  Element editor(Frame& f);
  Element header(Frame& f);
  void form(Frame& f, Element& col);
  Element input(Frame& f, std::string_view key, std::string_view name, std::string& bound,
                std::string_view placeholder, bool mono, bool password = false);
  Element file(Frame& f, std::string_view key, std::string_view label, std::string& bound,
               std::string_view placeholder, std::string_view title = {}, std::string_view buttonLabel = {});
  void tunnel(Frame& f, Element& body);
  void sshFound(Frame& f, Element& body);
  void tailscale(Frame& f, Element& body);
  void zidizud(Frame& f, Element& body);
  void cloudflare(Frame& f, Element& body);
  void encryption(Frame& f, Element& body);
  void safety(Frame& f, Element& body);
  Element note(Frame& f, std::string_view label, const std::function<void(Element&)>& body);
  std::vector<kit::RouteStop> route(bool inEditor) const;

  platform::Rect paneRect_;  // the scrolling pane the test panel sits in
  std::chrono::nanoseconds nodeTestSeen_{-1};  // the test the node's state was asked after
  bool wasWelcoming_ = false;
  int reveal_ = 0;           // frames until the test panel scrolls into view
};

}  // namespace bexlune::ui::picker
