// The picker window for real: the program's shell over a real App on a
// virtual X server, driven through the accessibility record as a user
// would, against the test servers. A PostgreSQL URL pasted, tested and
// connected (the main window takes over); an SSH route whose host key is
// not known yet (the question, trust, the test again); the connections
// file exported and imported through the shell's file dialogs, answered by
// the test; the editor's sections for each engine and transport; a typed
// password that a SQLite profile never stores. Screenshots (picker_*.png in
// the build folder) in both themes.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "app/picker/picker.h"
#include "app/picker/picker_test_util.h"
#include "app/tunnel_standins_test.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "testing/sdl_input.h"
#include "testing/servers.h"
#include "testing/worldtext.h"
#include "testing/process.h"
#include "ui/picker/picker.h"
#include "ui/platform/field.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_test_util.h"

namespace bexlune::ui::picker {
namespace {

using namespace std::chrono_literals;
using app::testutil::TestSecrets;
using platform::Event;
using platform::Host;
using platform::Key;
using platform::Role;
using platform::ThemeSource;
using platform::Window;

struct PickerWindow {
  bexlune::testing::TempDir dir;
  std::shared_ptr<TestSecrets> keyring = std::make_shared<TestSecrets>();
  std::unique_ptr<Host> host;
  std::unique_ptr<shell::Shell> sh;
  app::App* app = nullptr;
  std::mutex mu;
  std::vector<shell::FileRequest> asked;  // what the file dialogs were asked
  std::string answer;                     // the path they answer with
  std::function<void(app::Picker&)> setup;  // before the window opens

  void Start() {
    BEXLUNE_REQUIRE_DISPLAY();
    ASSERT_TRUE(theme::RegisterFonts());
    auto h = Host::Create();
    ASSERT_TRUE(h) << h.error().Message();
    host = std::move(*h);
    host->SetThemeSource(ThemeSource::Light);
    shell::ShellOptions o;
    o.BoundsPath = dir.Path() + "/windows.json";
    o.WatchSignals = false;
    sh = std::make_unique<shell::Shell>(
        *host,
        [&](app::Poster& p) {
          auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
          EXPECT_TRUE(st);
          auto a = shell::testutil::NewApp(*st, std::make_shared<app::Secrets>(keyring), p);
          app = a.get();
          // Only the program's own files: no ssh_config, agent or
          // known_hosts of the machine running the tests.
          auto& ssh = a->Picker().TransportOptions.SSH;
          ssh.ConfigFiles = std::vector<std::string>{};
          ssh.KnownHosts = std::vector<std::string>{};
          ssh.AgentSocket = dir.Path() + "/no-agent";
          ssh.Home = dir.Path();
          if (setup) setup(a->Picker());
          return shell::AppModel(std::move(a));
        },
        o);
    sh->fileDialogs().SetChooser([this](const Context&, const shell::FileRequest& r) {
      std::lock_guard lk(mu);
      asked.push_back(r);
      return shell::FileAnswer{answer, std::nullopt};
    });
    ASSERT_TRUE(sh->Start());
    ASSERT_TRUE(Until([&] { return sh->picker() != nullptr && pk().Loaded(); }));
    Settle();
  }
  ~PickerWindow() {
    if (sh && !sh->Finished()) {
      sh->RequestQuit(false);
      Until([&] { return sh->Finished(); });
    }
    sh.reset();
    host.reset();
  }

  app::Picker& pk() { return app->Picker(); }
  Window* win() { return sh->picker(); }
  View& view() { return *sh->pickerView(); }

  // Turns the loop until pred holds; the bound only guards a broken test.
  bool Until(const std::function<bool()>& pred) {
    for (int i = 0; i < 3000; i++) {
      if (pred()) return true;
      host->Turn(20ms);
    }
    return pred();
  }
  void Settle() {
    if (win()) host->Settle(*win());
  }
  const platform::AccessNode* Find(std::string_view label, Role role = Role::None) {
    return win()->Find(label, role);
  }
  void Press(std::string_view label, Role role = Role::None) {
    ASSERT_TRUE(win()->Press(label, role)) << "no " << label << " in" << Labels();
    Settle();
    Settle();
  }
  // A click into a text field, then the text as one input (a paste).
  void Paste(std::string_view field, std::string text) {
    Press(field, Role::TextField);
    win()->Inject(Event::KeyPress(platform::KeyChar('a'), platform::Primary));
    Settle();
    win()->Inject(Event::Typed(std::move(text)));
    Settle();
    Settle();
  }
  void Key(platform::Key k, platform::Mods m = platform::Mods::None) {
    win()->Inject(Event::KeyPress(k, m));
    Settle();
    Settle();
  }
  std::string Labels() {
    std::string out;
    for (const auto& a : win()->Accessibility()) out += " [" + a.Label + "]";
    return out;
  }
  // The wheel over the right pane.
  void Scroll(float lines) {
    win()->Inject(Event::Move(700, 300));
    win()->Inject(Event::WheelBy(0, lines));
    Settle();
    Settle();
  }
  std::string Value(std::string_view field) {
    const auto* a = Find(field, Role::TextField);
    return a ? a->Value.Text() : "<none>";
  }
  void Shot(const std::string& name) {
    for (auto [source, suffix] : {std::pair{ThemeSource::Light, "light"}, std::pair{ThemeSource::Dark, "dark"}}) {
      host->SetThemeSource(source);
      Settle();
      ASSERT_TRUE(win()->Draw("picker_" + name + "_" + suffix + ".png"));
    }
    host->SetThemeSource(ThemeSource::Light);
    Settle();
  }
};

// A relay client and a node of their own for the tunnels this build can't
// run, as the tests' stand-ins.
void standIns(app::Picker& pk) {
  pk.TransportOptions.Zidizud.NewClient =
      [](const transport::ZidizudClientConfig&) -> Result<std::unique_ptr<transport::ZidizudRelayClient>> {
    return std::unique_ptr<transport::ZidizudRelayClient>(new app::testutil::StandInRelay());
  };
  pk.NodeMaker = [](const transport::TailscaleNodeConfig&) -> Result<std::unique_ptr<transport::TailscaleNodeServer>> {
    return std::unique_ptr<transport::TailscaleNodeServer>(new app::testutil::StandInNode());
  };
}

#define REQUIRE_PG()                                                   \
  BEXLUNE_REQUIRE_SERVER(Postgres);                                     \
  const auto pgServer_ = ::bexlune::testing::Servers().Postgres;        \
  const std::string pgHost = pgServer_.Host;                            \
  const std::string pgPort = std::to_string(pgServer_.PlainPort);       \
  const std::string pgUser = pgServer_.User;                            \
  const std::string pgPassword = pgServer_.Password;                    \
  const std::string pgDatabase = pgServer_.Database

TEST(ConnectionPickerWindow, PastesAPostgresURLTestsItAndConnects) {
  REQUIRE_PG();
  PickerWindow w;
  w.Start();
  // No saved connection: the welcome page, its URL field focused.
  ASSERT_NE(w.Find("Paste URL", Role::TextField), nullptr);
  EXPECT_TRUE(w.Find("Paste URL", Role::TextField)->Focused);
  EXPECT_NE(w.Find("MariaDB", Role::Button), nullptr);
  w.Shot("welcome");

  // A URL pasted whole into the empty field is read at once; one that does
  // not parse keeps the page and shows why.
  w.win()->Inject(Event::Typed("postgres://db.example.com:abc/x"));
  w.Settle();
  w.Settle();
  EXPECT_FALSE(w.view().editing);
  EXPECT_TRUE(w.pk().Error);
  EXPECT_NE(w.Find(w.pk().Notice, Role::Status), nullptr) << w.pk().Notice;
  EXPECT_NE(w.Find("Continue", Role::Button), nullptr) << "still on the welcome page";
  w.Shot("welcome_error");

  // Typed over the bad one, a URL waits for Enter.
  std::string url = "postgres://" + pgUser + ":" + pgPassword + "@" + pgHost + ":" + pgPort + "/" + pgDatabase +
                    "?sslmode=disable";
  w.Key(platform::KeyChar('a'), platform::Primary);
  w.win()->Inject(Event::Typed(url));
  w.Settle();
  EXPECT_FALSE(w.view().editing);
  w.Key(Key::Enter);
  ASSERT_TRUE(w.view().editing) << w.pk().Notice;
  EXPECT_EQ(w.Value("Host"), pgHost);
  EXPECT_EQ(w.Value("Port"), pgPort);
  EXPECT_EQ(w.Value("User"), pgUser);
  EXPECT_EQ(w.Value("Database"), pgDatabase);
  EXPECT_EQ(w.Value("Paste URL"), "") << "the URL line empties once read";
  EXPECT_EQ(headerTitle(w.pk().Form), w.pk().Form.Name);
  EXPECT_NE(w.Find("Connection name", Role::Heading), nullptr);
  w.Shot("editor_pasted");


  // The test: every step shown, then the verdict.
  w.Press("Test", Role::Button);

  ASSERT_TRUE(w.Until([&] { return !w.pk().Test().Running; }));
  w.Settle();
  EXPECT_FALSE(w.pk().Test().Err) << w.pk().Test().Err->Message();
  ASSERT_GE(w.pk().Test().Hops.size(), 4u);
  for (const auto& h : w.pk().Test().Hops) EXPECT_NE(w.Find(h.Label), nullptr) << h.Label;
  bool verdict = false;
  for (const auto& a : w.win()->Accessibility()) verdict = verdict || a.Label.starts_with("Every step passed · ");
  EXPECT_TRUE(verdict);
  EXPECT_NE(w.Find("Test again", Role::Button), nullptr);
  w.Shot("editor_tested");

  // Connect saves first, then hands the connection to the main window and
  // the picker closes.
  w.Press("Connect", Role::Button);
  ASSERT_TRUE(w.Until([&] { return w.sh->main() != nullptr; })) << w.pk().Notice;
  ASSERT_TRUE(w.Until([&] { return w.sh->picker() == nullptr; }));
  ASSERT_EQ(w.app->Conns().size(), 1u);
  ASSERT_EQ(w.pk().Profiles().size(), 1u);
  EXPECT_EQ(w.keyring->Value(w.pk().Profiles()[0].PasswordKey()), pgPassword);
  // The main window takes over: its rail and the connection's schema.
  auto oc = w.app->Conns()[0];
  ASSERT_TRUE(w.Until([&] { return oc->schema != nullptr; }));
  ASSERT_TRUE(w.Until([&] { return w.sh->main()->Find("Open connections", Role::Group) != nullptr; }));
}

TEST(ConnectionPickerWindow, AnUnknownSSHHostKeyIsAskedTrustedAndTestedAgain) {
  REQUIRE_PG();
  BEXLUNE_REQUIRE_SERVER(SSH);
  const auto sshServers = ::bexlune::testing::Servers().SSH;
  const std::string sshHost = sshServers.Host;
  const std::string ssh1 = std::to_string(sshServers.Port1);
  const std::string sshUser = sshServers.User;
  const std::string sshKey = sshServers.Key;
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  ASSERT_TRUE(w.view().editing);
  w.Paste("Host", "localhost");
  w.Paste("Port", pgPort);
  w.Paste("User", pgUser);
  w.Paste("Password", pgPassword);
  w.Paste("Database", pgDatabase);
  w.Paste("Name", "through ssh");
  w.pk().Form.TLSMode = "disable";
  w.Press("Tunnel");
  w.Press("Via", Role::ComboBox);
  w.Press("SSH tunnel", Role::ListItem);
  ASSERT_EQ(w.pk().Form.Transport, "ssh");
  w.Paste("SSH host", sshHost);
  w.Paste("SSH port", ssh1);
  w.Paste("SSH user", sshUser);
  w.Press("SSH sign-in", Role::ComboBox);
  w.Press("Key file", Role::ListItem);
  w.Paste("Key file", sshKey);
  // The route preview: not in any ssh_config, dialled as typed.
  ASSERT_TRUE(w.Until([&] {
    w.Settle();
    return w.Find("SSH route hops") != nullptr;
  }));
  EXPECT_NE(w.Find("SSH route", Role::Group), nullptr);
  w.Shot("editor_ssh");

  w.Press("Test", Role::Button);
  ASSERT_TRUE(w.Until([&] { return w.pk().HostKey() != nullptr; })) << w.pk().Notice;
  w.Settle();
  const auto* hk = w.pk().HostKey();
  ASSERT_NE(hk, nullptr);
  ASSERT_NE(w.Find("Trust the SSH host key of " + hk->Host + "?"), nullptr);
  w.Shot("hostkey");
  w.Press("Trust", Role::Button);
  EXPECT_EQ(w.pk().HostKey(), nullptr);
  ASSERT_TRUE(w.Until([&] { return !w.pk().Test().Running && !w.pk().Test().Hops.empty() && !w.pk().Test().Err; }))
      << (w.pk().Test().Err ? w.pk().Test().Err->Message() : w.pk().Notice);
  w.Settle();
  EXPECT_NE(w.Find("SSH tunnel"), nullptr) << "the tunnel's step";
  EXPECT_EQ(w.pk().Notice.rfind("Trusted ", 0), 0u) << "the trust stays said: " << w.pk().Notice;
  EXPECT_NE(w.Find(w.pk().Notice, Role::Status), nullptr);
  EXPECT_TRUE(std::filesystem::exists(app::Picker::KnownHostsFile(w.app->Store())));
  w.Shot("ssh_tested");
}

TEST(ConnectionPickerWindow, ExportsAndImportsThroughTheFileDialogs) {
  PickerWindow w;
  w.Start();
  // Two saved profiles.
  for (const char* name : {"orders", "billing"}) {
    w.Press(w.view().welcoming() ? "Blank form" : "New connection", Role::Button);
    w.Paste("Host", std::string(name) + ".example.com");
    w.Paste("User", "app");
    w.Paste("Name", name);
    w.Paste("Folder", "prod");
    w.Press("Save", Role::Button);
    ASSERT_TRUE(w.Until([&] { return !w.view().editing; })) << w.pk().Notice;
  }
  ASSERT_EQ(w.pk().Profiles().size(), 2u);
  w.Settle();
  EXPECT_NE(w.Find("orders"), nullptr);

  // A new connection's Folder box suggests the folders in use.
  w.Press("New connection", Role::Button);
  w.Press("Folder", Role::TextField);
  ASSERT_NE(w.Find("Folder suggestions", Role::List), nullptr);
  w.Shot("folder_suggestions");
  w.Press("prod", Role::ListItem);
  EXPECT_EQ(w.pk().Form.Folder, "prod");
  // Leaving the edited new connection asks first.
  w.Press("Cancel", Role::Button);
  ASSERT_TRUE(w.view().discard);
  w.Press("Discard", Role::Button);
  EXPECT_FALSE(w.view().editing);

  const std::string file = w.dir.Path() + "/out.json";
  w.answer = file;
  w.Press("Export…", Role::Button);
  ASSERT_TRUE(w.Until([&] { return std::filesystem::exists(file) && w.pk().Busy().empty(); }));
  {
    std::lock_guard lk(w.mu);
    ASSERT_EQ(w.asked.size(), 1u);
    EXPECT_TRUE(w.asked[0].Save);
    EXPECT_EQ(w.asked[0].Title, "Export connections");
    EXPECT_EQ(w.asked[0].Suggested, "bexlune-connections.json");
    ASSERT_EQ(w.asked[0].Filters.size(), 1u);
    EXPECT_EQ(w.asked[0].Filters[0].Name, "Bexlune connections");
  }

  // A cancelled import changes nothing.
  w.answer.clear();
  w.Press("Import…", Role::Button);
  ASSERT_TRUE(w.Until([&] {
    std::lock_guard lk(w.mu);
    return w.asked.size() == 2;
  }));
  w.Settle();
  EXPECT_EQ(w.pk().Profiles().size(), 2u);

  // The file imported again: two more rows, with numbered names.
  w.answer = file;
  w.Press("Import…", Role::Button);
  ASSERT_TRUE(w.Until([&] { return w.pk().Profiles().size() == 4; })) << w.pk().Notice;
  w.Settle();
  EXPECT_NE(w.Find("orders (2)"), nullptr);
  EXPECT_NE(w.Find("billing (2)"), nullptr);
  {
    std::lock_guard lk(w.mu);
    EXPECT_EQ(w.asked.back().Title, "Import connections");
    EXPECT_FALSE(w.asked.back().Save);
    ASSERT_EQ(w.asked.back().Filters.size(), 1u);
  }
  w.Shot("imported");

  // A URL in the search offers a new connection and the same server's rows.
  w.Paste("Search connections", "postgres://app@orders.example.com/shop");
  EXPECT_NE(w.Find("New connection from this URL"), nullptr);
  w.Shot("search_url");
}

TEST(ConnectionPickerWindow, TheEditorsSectionsForEachEngineAndTransport) {
  PickerWindow w;
  // A relay client and a node of its own, as a build with them has.
  w.setup = standIns;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Press("Tunnel");
  w.Press("Encryption");
  w.Press("Safety");
  EXPECT_NE(w.Find("Via"), nullptr);
  EXPECT_NE(w.Find("TLS"), nullptr);
  EXPECT_NE(w.Find("Placeholders only", Role::CheckBox), nullptr);
  w.Shot("sections_direct");

  struct Case {
    const char* via;
    const char* value;
    std::vector<const char*> shows;
  };
  const Case cases[] = {
      {"Tailscale", "tailscale", {"Tailscale node"}},
      {"zidizud", "zidizud", {"Address", "DERP map"}},
      {"Cloudflare Access", "cloudflare", {"Hostname", "Cloudflare sign-in"}},
      {"SSH tunnel", "ssh", {"SSH host", "SSH port", "SSH user", "Jump hosts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.via);
    w.Press("Via", Role::ComboBox);
    w.Press(c.via, Role::ListItem);
    ASSERT_EQ(w.pk().Form.Transport, c.value);
    for (const char* label : c.shows) EXPECT_NE(w.Find(label), nullptr) << label;
    w.Shot(std::string("sections_") + c.value);
  }
  // The guide of the SSH tunnel.
  w.Press("How the SSH tunnel works");
  EXPECT_TRUE(w.view().openHow);
  w.Shot("guide_ssh");

  // The engines: MySQL takes its port, SQLite swaps the server rows for
  // the file and hides the tunnel and encryption.
  w.Press("MySQL");
  EXPECT_EQ(w.Value("Port"), "3306");
  w.Press("SQLite");
  EXPECT_EQ(w.Find("Host", Role::TextField), nullptr);
  EXPECT_NE(w.Find("Database file", Role::TextField), nullptr);
  EXPECT_EQ(w.Find("Via"), nullptr);
  EXPECT_NE(w.Find("Read-only", Role::CheckBox), nullptr);
  w.Shot("sections_sqlite");
}

TEST(ConnectionPickerWindow, AURLPastedIntoTheEditorEmptiesItsLine) {
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Paste("Paste URL", "postgres://ann:s3cret@db.example.com:5433/shop?sslmode=require");
  // Read at once, while the line still has the focus: the password leaves
  // the screen with the rest of the URL.
  ASSERT_NE(w.Find("Paste URL", Role::TextField), nullptr);
  EXPECT_TRUE(w.Find("Paste URL", Role::TextField)->Focused);
  EXPECT_EQ(w.Value("Paste URL"), "");
  EXPECT_EQ(w.pk().URL, "");
  EXPECT_EQ(w.Value("Host"), "db.example.com");
  EXPECT_EQ(w.Value("Port"), "5433");
  EXPECT_EQ(w.Value("User"), "ann");
  EXPECT_EQ(w.pk().Form.Password, "s3cret");
  EXPECT_EQ(w.pk().Notice.rfind("Filled in from the URL.", 0), 0u) << w.pk().Notice;
  w.Shot("url_pasted");
}

TEST(ConnectionPickerWindow, TunnelsThisBuildCannotRunAreComingSoon) {
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Press("Tunnel");
  w.Press("Via", Role::ComboBox);
  const auto* z = w.Find("zidizud, coming soon: this build has no relay client", Role::ListItem);
  ASSERT_NE(z, nullptr) << w.Labels();
  EXPECT_TRUE(z->Disabled);
  w.Shot("via_coming_soon");
  EXPECT_FALSE(w.win()->Press("zidizud, coming soon: this build has no relay client", Role::ListItem));
  w.Settle();
  EXPECT_EQ(w.pk().Form.Transport, "direct") << "a disabled choice is not taken";
  w.Key(Key::Escape);
  w.Press("Via", Role::ComboBox);
  w.Press("Tailscale", Role::ListItem);
  ASSERT_EQ(w.pk().Form.Transport, "tailscale");
  w.Press("Tailscale node", Role::ComboBox);
  const auto* own = w.Find("Bexlune's own node, coming soon: this build has no node of its own", Role::ListItem);
  ASSERT_NE(own, nullptr) << w.Labels();
  EXPECT_TRUE(own->Disabled);
  w.Shot("node_coming_soon");
  w.Key(Key::Escape);
  // A profile that already names one (imported, say) says why it can't run.
  w.pk().Form.TailscaleMode = "embedded";
  w.win()->Redraw();  // the model changed outside the poster
  w.Settle();
  EXPECT_NE(w.Find(w.pk().Unavailable("embedded")), nullptr) << w.Labels();
  EXPECT_EQ(w.Find("Auth key", Role::TextField), nullptr);
  w.pk().Form.Transport = "zidizud";
  w.win()->Redraw();
  w.Settle();
  EXPECT_NE(w.Find(w.pk().Unavailable("zidizud")), nullptr) << w.Labels();
  w.Shot("zidizud_unavailable");
  EXPECT_EQ(w.pk().Form.Transport, "zidizud") << "shown, not changed";
}

TEST(ConnectionPickerWindow, APasswordTypedBeforeSwitchingToSQLiteIsNeverStored) {
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Paste("Host", "db.example.com");
  w.Paste("User", "app");
  w.Paste("Password", "hunter2");
  w.Press("SQLite");
  w.Paste("Database file", w.dir.Path() + "/shop.db");
  w.Paste("Name", "shop");
  w.Key(platform::KeyChar('s'), platform::Primary);
  ASSERT_TRUE(w.Until([&] { return !w.view().editing; })) << w.pk().Notice;
  ASSERT_EQ(w.pk().Profiles().size(), 1u);
  EXPECT_EQ(w.keyring->Sets(), 0) << "no secret of a SQLite profile reaches the keyring";
  EXPECT_EQ(w.keyring->Value(w.pk().Profiles()[0].PasswordKey()), "<none>");
  w.Settle();
  w.Shot("summary_sqlite");
}

TEST(ConnectionPickerWindow, TunnelsThatCannotRunHereThroughTheirStandIns) {
  REQUIRE_PG();
  PickerWindow w;
  w.setup = standIns;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Paste("Host", "localhost");
  w.Paste("Port", pgPort);
  w.Paste("User", pgUser);
  w.Paste("Password", pgPassword);
  w.Paste("Database", pgDatabase);
  w.pk().Form.TLSMode = "disable";
  w.Press("Tunnel");
  auto routeLabel = [&] {
    for (const auto& a : w.win()->Accessibility())
      if (a.Label.starts_with("Route:")) return a.Label;
    return std::string();
  };

  // zidizud: the program's key shows once made; the test goes through the
  // relay's stand-in and marks the route.
  w.Press("Via", Role::ComboBox);
  w.Press("zidizud", Role::ListItem);
  w.Paste("Address", "tc" + std::string(64, 'c'));
  ASSERT_TRUE(w.Until([&] {
    w.Settle();
    return w.Find("Copy zidizud key") != nullptr;
  })) << w.Labels();
  w.Press("Test", Role::Button);
  ASSERT_TRUE(w.Until([&] { return !w.pk().Test().Running; }));
  w.Settle();
  ASSERT_FALSE(w.pk().Test().Err) << w.pk().Test().Err->Message();
  EXPECT_EQ(w.pk().Test().Hops.front().Label, "zidizud");
  EXPECT_NE(routeLabel().find("zidizud server passed"), std::string::npos) << routeLabel();
  w.Shot("zidizud_tested");

  // The program's own Tailscale node: its state, a test through it, and
  // its sign-out.
  w.Press("Via", Role::ComboBox);
  w.Press("Tailscale", Role::ListItem);
  w.Scroll(-10);  // the node's row is under the test panel's last place
  w.Press("Tailscale node", Role::ComboBox);
  w.Press("Bexlune's own node", Role::ListItem);
  ASSERT_EQ(w.pk().Form.TailscaleMode, "embedded");
  ASSERT_NE(w.Find("Auth key", Role::TextField), nullptr);
  w.Press("Test again", Role::Button);
  ASSERT_TRUE(w.Until([&] { return !w.pk().Test().Running; }));
  w.Settle();
  ASSERT_FALSE(w.pk().Test().Err) << w.pk().Test().Err->Message();
  EXPECT_NE(routeLabel().find("Bexlune's Tailscale node passed"), std::string::npos) << routeLabel();
  // The test started the node: its note says so, with a way to sign out.
  ASSERT_TRUE(w.Until([&] {
    w.Settle();
    return w.Find("Sign out", Role::Button) != nullptr;
  })) << w.Labels();
  EXPECT_EQ(w.pk().TailscaleNodeState().State, "Running");
  w.Shot("tailscale_tested");
  w.Press("Sign out", Role::Button);
  ASSERT_TRUE(w.Until([&] { return w.pk().TailscaleNodeState().State == "NeedsLogin"; })) << w.pk().Notice;
  w.Settle();
  EXPECT_EQ(w.Find("Sign out", Role::Button), nullptr);
}

// The SSH fields stay where they were while the host is typed key by key
// and its route note comes: a click aimed at a field before the note lands
// on it after. With a jump host, the footer's route shortens the stops in
// its middle and keeps the server whole.
TEST(ConnectionPickerWindow, SSHFieldsStayPutAndTheRouteKeepsItsServer) {
  BEXLUNE_REQUIRE_SERVER(SSH);
  const auto ssh = ::bexlune::testing::Servers().SSH;
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Paste("Host", "127.0.0.1");
  w.Paste("Port", "5432");
  w.Press("Tunnel");
  w.Press("Via", Role::ComboBox);
  w.Press("SSH tunnel", Role::ListItem);
  const std::vector<std::pair<std::string, Role>> fields = {
      {"SSH host", Role::TextField}, {"SSH port", Role::TextField}, {"SSH user", Role::TextField},
      {"SSH sign-in", Role::ComboBox}, {"Jump hosts", Role::TextField}, {"SSH route", Role::Group}};
  auto places = [&] {
    std::vector<platform::Rect> out;
    for (const auto& [label, role] : fields) {
      const auto* a = w.Find(label, role);
      out.push_back(a ? a->Bounds : platform::Rect{-1, -1, 0, 0});
    }
    return out;
  };
  const auto before = places();
  for (const auto& r : before) ASSERT_GE(r.X, 0) << w.Labels();
  EXPECT_GE(before[5].Y, before[4].Bottom()) << "the note sits under the fields it describes";
  w.Shot("ssh_note_empty");

  w.Press("SSH host", Role::TextField);
  for (char c : ssh.Host) {
    w.win()->Inject(Event::Typed(std::string(1, c)));
    w.Settle();
  }
  ASSERT_TRUE(w.Until([&] {
    w.Settle();
    return w.Find("Not in ~/.ssh/config: dialled as typed") != nullptr;
  })) << w.Labels();
  const auto after = places();
  for (size_t i = 0; i < fields.size(); i++) {
    EXPECT_EQ(after[i].X, before[i].X) << fields[i].first;
    EXPECT_EQ(after[i].Y, before[i].Y) << fields[i].first;
    EXPECT_EQ(after[i].H, before[i].H) << fields[i].first;
  }
  // The click aimed before the note lands in the SSH user box.
  w.win()->Inject(Event::Move(before[2].Center().X, before[2].Center().Y));
  w.win()->Inject(Event::Down(before[2].Center().X, before[2].Center().Y));
  w.win()->Inject(Event::Up(before[2].Center().X, before[2].Center().Y));
  w.Settle();
  w.win()->Inject(Event::Typed(ssh.User));
  w.Settle();
  EXPECT_EQ(w.pk().Form.SSHUser, ssh.User);
  w.Shot("ssh_note");

  // Through a jump host: the route reads the last stop whole.
  const std::string jump = ssh.User + "@" + ssh.Host + ":" + std::to_string(ssh.Port1);
  w.Paste("SSH port", std::to_string(ssh.Port2));
  w.Paste("Jump hosts", jump);
  const std::string target = ssh.Host + ":" + std::to_string(ssh.Port2);
  ASSERT_TRUE(w.Until([&] {
    w.Settle();
    for (const auto& a : w.win()->Accessibility())
      if (a.Label.starts_with("Route:") && a.Label.find(std::to_string(ssh.Port1)) != std::string::npos) return true;
    return false;
  })) << w.Labels();
  w.Settle();
  const auto again = places();
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(again[i].Y, before[i].Y) << fields[i].first;
  const platform::AccessNode* route = nullptr;
  for (const auto& a : w.win()->Accessibility())
    if (a.Label.starts_with("Route:")) route = &a;
  ASSERT_NE(route, nullptr) << w.Labels();
  EXPECT_EQ(route->Label, "Route: This computer, " + ssh.Host + ":" + std::to_string(ssh.Port1) + ", " + target +
                              ", 127.0.0.1:5432");
  const platform::AccessNode* server = nullptr;
  for (const auto& a : w.win()->Accessibility())
    if (a.Label == "127.0.0.1:5432" && a.Bounds.Y >= route->Bounds.Y - 1 &&
        a.Bounds.Bottom() <= route->Bounds.Bottom() + 1)
      server = &a;
  ASSERT_NE(server, nullptr) << w.Labels();
  EXPECT_LE(server->Bounds.Right(), route->Bounds.Right()) << "the server's stop whole, in view";
  EXPECT_EQ(w.Find("\u2026"), nullptr) << "the route's end is not cut";
  w.Shot("ssh_jump_route");
}

// In the narrowest window the footer's route keeps to its own room: it ends
// before the first button, however long its stops.
TEST(ConnectionPickerWindow, TheFootersRouteEndsBeforeItsButtons) {
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Paste("Host", "orders.example.com");
  w.Paste("User", "app");
  w.Paste("Name", "orders");
  w.Press("Save", Role::Button);
  ASSERT_TRUE(w.Until([&] { return !w.view().editing; })) << w.pk().Notice;
  w.Press("New connection", Role::Button);
  w.Paste("Host", "warehouse-replica-02.eu-central.internal.example.com");
  w.Press("Tunnel");
  w.Press("Via", Role::ComboBox);
  w.Press("SSH tunnel", Role::ListItem);
  w.Paste("SSH host", "bastion-gateway.eu-central.example.com");
  SDL_SetWindowSize(SDL_GetWindowFromID(w.win()->SystemId()), 960, 640);
  w.Settle();
  w.Settle();
  const platform::AccessNode* route = nullptr;
  for (const auto& a : w.win()->Accessibility())
    if (a.Label.starts_with("Route:")) route = &a;
  ASSERT_NE(route, nullptr) << w.Labels();
  const auto* cancel = w.Find("Cancel", Role::Button);
  ASSERT_NE(cancel, nullptr);
  EXPECT_LE(route->Bounds.Right(), cancel->Bounds.X) << route->Label;
  const auto* cut = w.Find("\u2026");
  ASSERT_NE(cut, nullptr) << "the cut route ends in a mark";
  EXPECT_LE(cut->Bounds.Right(), route->Bounds.Right());
  w.Shot("footer_route_narrow");
}

// A URL pasted into the list's search while a saved connection is shown:
// the list offers the URL, and Ctrl+Enter connects to the URL's database,
// never to the connection beside it.
TEST(ConnectionPickerWindow, CtrlEnterOnAPastedURLConnectsToTheURL) {
  REQUIRE_PG();
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Paste("Host", "orders.example.com");
  w.Paste("User", "app");
  w.Paste("Name", "orders");
  w.Press("Save", Role::Button);
  ASSERT_TRUE(w.Until([&] { return !w.view().editing; })) << w.pk().Notice;
  ASSERT_EQ(w.pk().Form.Name, "orders");
  std::string url = "postgres://" + pgUser + ":" + pgPassword + "@" + pgHost + ":" + pgPort + "/" + pgDatabase +
                    "?sslmode=disable";
  w.Paste("Search connections", url);
  ASSERT_NE(w.Find("New connection from this URL", Role::Button), nullptr) << w.Labels();
  // The shown connection's Connect offers no Ctrl+Enter of its own.
  const auto* connect = w.Find("Connect", Role::Button);
  ASSERT_NE(connect, nullptr);
  for (const auto& a : w.win()->Accessibility())
    if (a.Label == "Ctrl" || a.Label == "\u21b5")
      EXPECT_FALSE(connect->Bounds.Contains(a.Bounds.Center())) << a.Label << " on Connect";
  w.Shot("search_url");
  w.Key(Key::Enter, platform::Primary);
  ASSERT_TRUE(w.Until([&] { return w.sh->main() != nullptr; })) << w.pk().Notice;
  ASSERT_EQ(w.app->Conns().size(), 1u);
  const auto& p = w.app->Conns()[0]->Profile;
  EXPECT_EQ(p.Host, pgHost);
  EXPECT_EQ(p.Database, pgDatabase);
  EXPECT_EQ(w.pk().Profiles().size(), 2u) << "the URL's connection is saved beside the first";
}

// In a window of the usual size the footer's route gives way in its
// tunnel's stops: the server at its end reads whole.
TEST(ConnectionPickerWindow, TheFootersRouteKeepsItsServerReadable) {
  PickerWindow w;
  w.Start();
  w.Press("Blank form", Role::Button);
  w.Paste("Host", "127.0.0.1");
  w.Paste("Port", "5432");
  w.Paste("User", "app");
  w.Press("Tunnel");
  w.Press("Via", Role::ComboBox);
  w.Press("SSH tunnel", Role::ListItem);
  w.Paste("SSH host", "bastion-gateway.eu-central.internal.example.com");
  w.Settle();
  const platform::AccessNode* route = nullptr;
  for (const auto& a : w.win()->Accessibility())
    if (a.Label.starts_with("Route:")) route = &a;
  ASSERT_NE(route, nullptr) << w.Labels();
  const platform::AccessNode* server = nullptr;
  for (const auto& a : w.win()->Accessibility())
    if (a.Label == "127.0.0.1:5432" && a.Bounds.Y >= route->Bounds.Y - 1 && a.Bounds.Bottom() <= route->Bounds.Bottom() + 1)
      server = &a;
  ASSERT_NE(server, nullptr) << w.Labels();
  EXPECT_LE(server->Bounds.Right(), route->Bounds.Right()) << "the server's stop in view";
  EXPECT_EQ(w.Find("\u2026"), nullptr) << "nothing cut off the route's end";
  w.Shot("footer_route_server");
}

// A file of no bytes is no database: connecting to it says so, and the
// file stays as it was.
TEST(ConnectionPickerWindow, AnEmptyFileIsNotOpenedAsADatabase) {
  PickerWindow w;
  w.Start();
  const std::string file = w.dir.WriteFile("empty.db", "");
  w.win()->Inject(Event::Typed("sqlite://" + file));
  w.Settle();
  w.Settle();
  ASSERT_TRUE(w.view().editing) << w.pk().Notice;
  w.Key(Key::Enter, platform::Primary);
  ASSERT_TRUE(w.Until([&] { return w.pk().Busy().empty() && w.pk().Error; })) << w.pk().Notice;
  w.Settle();
  EXPECT_NE(w.pk().Notice.find("is empty (0 bytes), not a database"), std::string::npos) << w.pk().Notice;
  EXPECT_NE(w.Find(w.pk().Notice, Role::Status), nullptr);
  EXPECT_EQ(w.sh->main(), nullptr);
  EXPECT_EQ(std::filesystem::file_size(file), 0u) << "nothing was written into it";
  w.Shot("empty_file");
}

// The editor's fields hold texts of every script typed through the window
// system's events (a character every 10 ms, the window drawing after every
// other one) or pasted, byte for byte; a profile saved with them keeps them.
TEST(ConnectionPickerWindow, WorldTextsTypedAndPastedIntoTheEditorAreSavedWhole) {
  PickerWindow w;
  w.Start();
  std::vector<std::string_view> texts;
  for (const auto& t : bexlune::testing::kWorldTexts)
    if (t.Valid) texts.push_back(t.Text);
  uint32_t ms = SDL_GetTicks();
  auto enter = [&](std::string_view field, std::string_view text, bool paste) {
    w.Press(field, Role::TextField);
    uint32_t id = w.win()->SystemId();
    ASSERT_TRUE(bexlune::testing::PushSdlKey(id, SDLK_a, KMOD_LCTRL, {}, ms += 10));
    if (paste) {
      ASSERT_TRUE(platform::SetClipboardText(std::string(text)));
      ASSERT_TRUE(bexlune::testing::PushSdlKey(id, SDLK_v, KMOD_LCTRL, {}, ms += 10));
    } else {
      ASSERT_TRUE(bexlune::testing::PushSdlKey(id, SDLK_BACKSPACE, 0, {}, ms += 10));
      int queued = 0;
      for (size_t a = 0; a < text.size();) {
        size_t b = platform::NextGrapheme(text, a);
        ASSERT_TRUE(bexlune::testing::PushSdlText(id, text.substr(a, b - a), ms += 10));
        if (++queued % 2 == 0) w.host->Turn(0ms);
        a = b;
      }
    }
    w.Settle();
    w.Settle();
    EXPECT_EQ(w.Value(field), text) << field;
  };
  for (size_t i = 0; i < texts.size(); i++) {
    SCOPED_TRACE(texts[i]);
    w.Press(w.Find("Blank form", Role::Button) ? "Blank form" : "New connection", Role::Button);
    ASSERT_TRUE(w.view().editing);
    for (std::string_view field : {"Host", "User", "Database"}) enter(field, texts[i], i % 2 == 1);
    {
      // The engine's choice in the editor: the last "SQLite", after the list's.
      const platform::AccessNode* sqlite = nullptr;
      for (const auto& n : w.win()->Accessibility())
        if (n.Label == "SQLite") sqlite = &n;
      ASSERT_NE(sqlite, nullptr);
      auto c = sqlite->Bounds.Center();
      w.win()->Inject(Event::Move(c.X, c.Y));
      w.win()->Inject(Event::Down(c.X, c.Y, 0));
      w.win()->Inject(Event::Up(c.X, c.Y, 0));
      w.Settle();
      w.Settle();
    }
    enter("Database file", w.dir.Path() + "/" + std::string(texts[i]) + ".db", i % 2 == 0);
    enter("Name", texts[i], i % 2 == 1);
    if (i == 0 || i == 3) w.Shot("world_text_" + std::to_string(i));
    w.Key(platform::KeyChar('s'), platform::Primary);
    ASSERT_TRUE(w.Until([&] { return !w.view().editing; })) << w.pk().Notice;
  }
  std::map<std::string, std::string> saved;  // name → file
  for (const auto& p : w.pk().Profiles()) saved[p.Name] = p.Database;
  ASSERT_EQ(saved.size(), texts.size());
  for (auto t : texts) EXPECT_EQ(saved[std::string(t)], w.dir.Path() + "/" + std::string(t) + ".db") << t;
}

// A long Arabic name typed key by key into the editor's Database field
// reads from the right: while typing the caret and the text's end stand
// at the field's left, Home shows its start at the right edge, End its end
// again (picker_arabic_*.png).
TEST(ConnectionPickerWindow, ALongArabicNameReadsFromTheRightEdge) {
  PickerWindow w;
  w.Start();
  w.Press(w.Find("Blank form", Role::Button) ? "Blank form" : "New connection", Role::Button);
  ASSERT_TRUE(w.view().editing);
  const std::string text =
      "\u0642\u0627\u0639\u062f\u0629 \u0628\u064a\u0627\u0646\u0627\u062a \u0627\u0644\u0645\u0628\u064a\u0639\u0627\u062a "
      "\u0627\u0644\u0634\u0647\u0631\u064a\u0629 \u0644\u0641\u0631\u0639 \u0627\u0644\u0645\u062f\u064a\u0646\u0629 "
      "\u0627\u0644\u0642\u062f\u064a\u0645\u0629 \u0648\u0627\u0644\u0641\u0631\u0648\u0639 \u0627\u0644\u062c\u062f\u064a\u062f\u0629 "
      "\u0641\u064a \u0627\u0644\u0634\u0645\u0627\u0644";
  w.Press("Database", Role::TextField);
  uint32_t id = w.win()->SystemId(), ms = SDL_GetTicks();
  for (size_t a = 0; a < text.size();) {
    size_t b = platform::NextGrapheme(text, a);
    ASSERT_TRUE(bexlune::testing::PushSdlText(id, text.substr(a, b - a), ms += 10));
    w.host->Turn(0ms);
    a = b;
  }
  w.Settle();
  w.Settle();
  ASSERT_EQ(w.Value("Database"), text);
  const platform::AccessNode* f = w.Find("Database", Role::TextField);
  ASSERT_NE(f, nullptr);
  platform::Rect r = f->Bounds;
  EXPECT_LT(w.win()->Caret().X, r.X + r.W / 4) << "the end, where typing goes, is at the left";
  auto key = [&](SDL_Keycode k) {
    ASSERT_TRUE(bexlune::testing::PushSdlKey(id, k, 0, {}, ms += 10));
    w.Settle();
    w.Settle();
  };
  key(SDLK_HOME);
  EXPECT_EQ(w.Find("Database", Role::TextField)->Caret, 0u);
  EXPECT_GT(w.win()->Caret().X, r.Right() - 16) << "the start is shown at the right edge";
  w.Shot("arabic_home");
  key(SDLK_END);
  EXPECT_EQ(w.Find("Database", Role::TextField)->Caret, text.size());
  EXPECT_LT(w.win()->Caret().X, r.X + 16) << "the end is shown at the left edge";
  w.Shot("arabic_end");
  EXPECT_EQ(w.Value("Database"), text);
}

}  // namespace
}  // namespace bexlune::ui::picker
