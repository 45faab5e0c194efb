#include "app/picker/picker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/hub/connection.h"
#include "app/picker/picker_test_util.h"
#include "core/conn/file.h"
#include "core/transport/zidizud.h"

namespace bexlune::app {
namespace {

using testutil::Gate;
using testutil::PickerFixture;
using testutil::serverForm;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Picker, StartsBlankWithTheSettingsDefaults) {
  PickerFixture fx;
  auto s = fx.app->Settings();
  s.ReadOnly = true;
  s.SafeMode = true;
  fx.app->SetSettings(s);
  EXPECT_FALSE(fx.p().Dirty());
  fx.p().New();
  EXPECT_TRUE(fx.p().Form.ReadOnly);
  EXPECT_TRUE(fx.p().Form.SafeMode);
  EXPECT_FALSE(fx.p().Dirty());
  fx.Load();
  EXPECT_TRUE(fx.p().Profiles().empty());
}

TEST(Picker, SavesWithSecretsAndLoadsInOrder) {
  PickerFixture fx;
  fx.Load();
  Form f = serverForm("Shop");
  f.Folder = "Work";
  f.Transport = "ssh";
  f.SSHHost = "bastion";
  f.Password = "pw";
  f.SSHPassphrase = "pp";
  f.CFServiceSecret = "not for this transport, stored anyway";
  fx.p().Form = f;
  EXPECT_TRUE(fx.p().Dirty());
  std::string savedID;
  fx.p().Save(Context::Background(), [&](const conn::Profile& p) { savedID = p.ID; });
  ASSERT_TRUE(fx.Until([&] { return !savedID.empty(); }));
  EXPECT_EQ(fx.p().Notice, "Saved Shop.");
  EXPECT_FALSE(fx.p().Error);
  EXPECT_FALSE(fx.p().Dirty());
  EXPECT_EQ(fx.p().Form.ID, savedID);
  EXPECT_EQ(fx.p().Form.Password, "");
  ASSERT_EQ(fx.p().Profiles().size(), 1u);
  EXPECT_EQ(fx.p().Folders(), std::vector<std::string>{"Work"});
  EXPECT_EQ(fx.backend->Value("profile/" + savedID + "/password"), "pw");
  EXPECT_EQ(fx.backend->Value("profile/" + savedID + "/ssh-passphrase"), "pp");
  EXPECT_EQ(fx.backend->Value("profile/" + savedID + "/ssh-password"), "<none>");
  EXPECT_EQ(fx.backend->Value("profile/" + savedID + "/cf-service-secret"), "not for this transport, stored anyway");

  // The secrets the transport needs are found for a connect.
  auto cred = fx.p().credentials(nullptr, "", fx.p().Profiles()[0]);
  ASSERT_TRUE(cred) << cred.error().Message();
  EXPECT_EQ(cred->Profile.Password.Reveal(), "pw");
  EXPECT_EQ(cred->Profile.SSHPassphrase.Reveal(), "pp");
  EXPECT_TRUE(cred->Profile.CFServiceSecret.Empty());
  EXPECT_FALSE(cred->AllowEmptyPassword);

  // A blank name takes the default; a second profile; loading selects.
  fx.p().New();
  fx.p().Form = serverForm("");
  fx.Save();
  EXPECT_EQ(fx.p().Form.Name, "shop on db.example.com");
  EXPECT_EQ(fx.p().Notice, "Saved shop on db.example.com.");
  fx.Restart();
  fx.p().ShowWhenLoaded(savedID);
  fx.Load();
  EXPECT_EQ(fx.p().Form.ID, savedID);
  EXPECT_EQ(fx.p().Form.Name, "Shop");
  fx.Restart();
  fx.Load();
  EXPECT_EQ(fx.p().Form.ID, fx.p().Profiles()[0].ID) << "a blank form gives way to the first profile";
  // An unsaved form is never replaced by a load.
  fx.Restart();
  fx.p().Form.Host = "typed";
  fx.p().ShowWhenLoaded(savedID);
  fx.Load();
  EXPECT_EQ(fx.p().Form.Host, "typed");
  EXPECT_EQ(fx.p().Form.ID, "");
}

TEST(Picker, SaveRefusesABadFormAndWhileBusy) {
  PickerFixture fx;
  fx.p().Form = serverForm("x");
  fx.p().Form.Port = "five";
  fx.p().Save(Context::Background());
  EXPECT_EQ(fx.p().Notice, "Can't save: port \"five\" is not a number.");
  EXPECT_TRUE(fx.p().Error);
  EXPECT_EQ(fx.p().Busy(), "");

  auto gate = fx.HoldSet("/password");
  fx.p().Form = serverForm("x");
  fx.p().Form.Password = "pw";
  fx.p().Save(Context::Background());
  EXPECT_EQ(fx.p().Busy(), "saving");
  gate->WaitEntered();
  fx.p().Save(Context::Background());
  fx.p().Delete(Context::Background());
  fx.p().Connect(Context::Background());
  EXPECT_EQ(fx.p().Busy(), "saving");
  gate->Open();
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_EQ(fx.p().Profiles().size(), 1u);
  EXPECT_EQ(fx.p().Notice, "Saved x.");
}

TEST(Picker, WithoutACredentialStoreSecretsAreKeptForTheRun) {
  struct Case {
    std::function<void(Form&)> typed;
    std::string notice;
  } cases[] = {
      {[](Form& f) { f.Password = "pw"; }, "Saved x. This system has no credential store, so its password is kept only until Bexlune quits."},
      {[](Form& f) { f.SSHPassphrase = "pp"; }, "Saved x. This system has no credential store, so its passwords are kept only until Bexlune quits."},
      {[](Form& f) { f.Password = "pw"; f.SSHPassphrase = "pp"; }, "Saved x. This system has no credential store, so its passwords are kept only until Bexlune quits."},
      {[](Form&) {}, "Saved x."},
  };
  for (const auto& c : cases) {
    PickerFixture fx(false);
    Form f = serverForm("x");
    f.Transport = "ssh";
    f.SSHHost = "bastion";
    c.typed(f);
    fx.p().Form = f;
    fx.Save();
    EXPECT_EQ(fx.p().Notice, c.notice);
    EXPECT_FALSE(fx.p().Error);
    ASSERT_EQ(fx.p().Profiles().size(), 1u);
    conn::Profile saved = fx.p().Profiles()[0];
    auto cred = fx.p().credentials(nullptr, "", saved);
    ASSERT_TRUE(cred) << cred.error().Message();
    EXPECT_EQ(cred->Profile.Password.Reveal(), f.Password);
    EXPECT_EQ(cred->Profile.SSHPassphrase.Reveal(), f.SSHPassphrase);
    EXPECT_EQ(cred->AllowEmptyPassword, f.Password.empty());
    // A new run of the program finds none of them.
    fx.Restart();
    auto again = fx.p().credentials(nullptr, "", saved);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Profile.Password.Empty());
    EXPECT_TRUE(again->Profile.SSHPassphrase.Empty());
    EXPECT_TRUE(again->AllowEmptyPassword);
  }
}

TEST(Picker, CredentialsLookUpInOrder) {
  PickerFixture fx;
  Secrets s(fx.backend);
  ASSERT_TRUE(s.Set("profile/aaaaaaaaaaaaaaaa/password", "stored"));
  ASSERT_TRUE(s.Set("profile/aaaaaaaaaaaaaaaa/ssh-password", "ssh-stored"));
  ASSERT_TRUE(s.Set("profile/aaaaaaaaaaaaaaaa/zidizud-addr", "tcaddr"));
  conn::Profile p = *serverForm("x").Profile();
  p.ID = "aaaaaaaaaaaaaaaa";
  struct Case {
    std::string name;
    std::function<void(conn::Profile&)> edit;
    TypedSecrets typed;
    std::string copyFrom;
    std::string password, ssh, addr;
    bool allowEmpty;
  } cases[] = {
      {"stored", [](conn::Profile&) {}, {}, "", "stored", "", "", false},
      {"typed wins", [](conn::Profile&) {}, {{"password", Secret("typed")}}, "", "typed", "", "", false},
      {"ssh password sign-in", [](conn::Profile& q) { q.Transport.Kind = conn::TransportSSH; q.Transport.SSH.Auth = conn::SSHAuthPassword; }, {}, "", "stored", "ssh-stored", "", false},
      {"zidizud", [](conn::Profile& q) { q.Transport.Kind = conn::TransportZidizud; }, {}, "", "stored", "", "tcaddr", false},
      {"unsaved duplicate", [](conn::Profile& q) { q.ID = ""; }, {}, "aaaaaaaaaaaaaaaa", "stored", "", "", false},
      {"unsaved, no source", [](conn::Profile& q) { q.ID = ""; }, {}, "", "", "", "", true},
      {"nothing stored", [](conn::Profile& q) { q.ID = "bbbbbbbbbbbbbbbb"; }, {}, "", "", "", "", true},
      {"sqlite", [](conn::Profile& q) { q.Engine = conn::EngineSQLite; }, {{"password", Secret("typed")}}, "", "", "", "", true},
  };
  for (const auto& c : cases) {
    conn::Profile q = p;
    c.edit(q);
    auto r = fx.p().credentials(&c.typed, c.copyFrom, q);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->Profile.Password.Reveal(), c.password) << c.name;
    EXPECT_EQ(r->Profile.SSHPassword.Reveal(), c.ssh) << c.name;
    EXPECT_EQ(r->Profile.ZidizudAddr.Reveal(), c.addr) << c.name;
    EXPECT_EQ(r->AllowEmptyPassword, c.allowEmpty) << c.name;
  }
  fx.backend->failOn = {"profile/aaaaaaaaaaaaaaaa/ssh-passphrase"};
  conn::Profile q = p;
  q.Transport.Kind = conn::TransportSSH;
  auto r = fx.p().credentials(nullptr, "", q);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "could not read the SSH key passphrase from the keyring: keyring exploded");
}

TEST(Picker, DuplicateCopiesStoredSecretsAndTypedOnesWin) {
  PickerFixture fx;
  Form f = serverForm("Shop");
  f.Transport = "ssh";
  f.SSHHost = "bastion";
  f.Password = "pw";
  f.SSHPassphrase = "pp";
  fx.p().Form = f;
  fx.Save();
  std::string source = fx.p().Form.ID;
  fx.p().Duplicate();
  EXPECT_EQ(fx.p().Notice, "A copy of Shop; save it to keep it.");
  EXPECT_EQ(fx.p().Form.Name, "Shop copy");
  EXPECT_EQ(fx.p().Form.ID, "");
  EXPECT_EQ(fx.p().CopyFrom(), source);
  EXPECT_TRUE(fx.p().Dirty());
  // An unsaved copy tests with its source's secrets.
  auto cred = fx.p().credentials(nullptr, fx.p().CopyFrom(), *fx.p().Form.Profile());
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->Profile.Password.Reveal(), "pw");
  fx.p().Form.SSHPassphrase = "new pp";
  fx.Save();
  std::string copy = fx.p().Form.ID;
  ASSERT_NE(copy, source);
  EXPECT_EQ(fx.p().CopyFrom(), "");
  EXPECT_EQ(fx.p().Profiles().size(), 2u);
  EXPECT_EQ(fx.backend->Value("profile/" + copy + "/password"), "pw");
  EXPECT_EQ(fx.backend->Value("profile/" + copy + "/ssh-passphrase"), "new pp");
  EXPECT_EQ(fx.backend->Value("profile/" + source + "/ssh-passphrase"), "pp");
}

// A form edited while its save runs is still that profile: it takes the
// saved id, so the next save updates the profile instead of making another.
TEST(Picker, AFormEditedDuringItsSaveAdoptsTheSavedID) {
  PickerFixture fx;
  auto gate = fx.HoldSet("/password");
  fx.p().Form = serverForm("Shop");
  fx.p().Form.Password = "first";
  fx.p().Form.SSHPassword = "stays typed";
  fx.p().Save(Context::Background());
  gate->WaitEntered();
  // The user keeps typing while the profile's password is being stored.
  fx.p().Form.Host = "db2.example.com";
  fx.p().Form.Password = "second";
  gate->Open();
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_EQ(fx.p().Notice, "Saved Shop.");
  ASSERT_EQ(fx.p().Profiles().size(), 1u);
  std::string id = fx.p().Profiles()[0].ID;
  EXPECT_EQ(fx.p().Form.ID, id);
  EXPECT_EQ(fx.p().Form.Host, "db2.example.com");
  EXPECT_EQ(fx.p().Form.Password, "second") << "typed after the save started";
  EXPECT_EQ(fx.p().Form.SSHPassword, "") << "stored by the save";
  EXPECT_TRUE(fx.p().Dirty());
  EXPECT_EQ(fx.p().Saved().ID, id);
  EXPECT_EQ(fx.p().Saved().Host, "db.example.com");
  EXPECT_EQ(fx.backend->Value("profile/" + id + "/password"), "first");

  fx.backend->gate = nullptr;
  fx.Save();
  ASSERT_EQ(fx.p().Profiles().size(), 1u) << "the second save updates the same profile";
  EXPECT_EQ(fx.p().Profiles()[0].Host, "db2.example.com");
  EXPECT_EQ(fx.backend->Value("profile/" + id + "/password"), "second");
  EXPECT_FALSE(fx.p().Dirty());
}

TEST(Picker, ASaveFinishingUnderAnotherFormLeavesThatForm) {
  PickerFixture fx;
  auto gate = fx.HoldSet("/password");
  fx.p().Form = serverForm("Shop");
  fx.p().Form.Password = "pw";
  bool called = false;
  fx.p().Save(Context::Background(), [&](const conn::Profile&) { called = true; });
  gate->WaitEntered();
  fx.p().New();
  fx.p().Form.Name = "another";
  gate->Open();
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_TRUE(called);
  EXPECT_EQ(fx.p().Form.ID, "");
  EXPECT_EQ(fx.p().Form.Name, "another");
  EXPECT_EQ(fx.p().Profiles().size(), 1u);
}

TEST(Picker, DeleteRemovesSecretsThenTheProfile) {
  PickerFixture fx;
  for (std::string name : {"A", "B"}) {
    fx.p().New();
    Form f = serverForm(name);
    f.Password = "pw" + name;
    fx.p().Form = f;
    fx.Save();
  }
  std::string b = fx.p().Form.ID;
  std::string a = fx.p().Profiles()[0].ID == b ? fx.p().Profiles()[1].ID : fx.p().Profiles()[0].ID;
  std::vector<std::string> told;
  fx.p().onDeleted = [&](const std::string& id) { told.push_back(id); };

  // A secret that cannot be removed keeps the profile.
  fx.backend->failOn = {"profile/" + b + "/ssh-password"};
  fx.p().Delete(Context::Background());
  EXPECT_EQ(fx.p().Busy(), "deleting");
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_EQ(fx.p().Notice,
            "Could not delete B: its secrets could not be removed from the keyring, so it was kept: keyring exploded.");
  EXPECT_TRUE(fx.p().Error);
  EXPECT_EQ(fx.p().Profiles().size(), 2u);
  EXPECT_TRUE(told.empty());

  fx.backend->failOn.clear();
  fx.p().Delete(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_EQ(fx.p().Notice, "Deleted B and its saved password.");
  EXPECT_EQ(told, std::vector<std::string>{b});
  EXPECT_EQ(fx.backend->Value("profile/" + b + "/password"), "<none>");
  EXPECT_EQ(fx.backend->Value("profile/" + a + "/password"), "pwA");
  ASSERT_EQ(fx.p().Profiles().size(), 1u);
  EXPECT_EQ(fx.p().Form.ID, a) << "the first remaining profile is shown";
  fx.p().Delete(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_TRUE(fx.p().Profiles().empty());
  EXPECT_EQ(fx.p().Form, NewForm()) << "a new form when none is left";
}

TEST(Picker, DeletingAProfileDisconnectsItsConnections) {
  PickerFixture fx;
  fx.p().Form = serverForm("A");
  fx.Save();
  conn::Profile p = fx.p().Profiles()[0];
  fx.app->AddIdle(p);
  ASSERT_EQ(fx.app->Conns().size(), 1u);
  fx.p().Delete(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_TRUE(fx.app->Conns().empty());
}

TEST(Picker, PasteFillsTheForm) {
  PickerFixture fx;
  fx.p().URL = "postgresql://alice:s3cret@db.example.com:6543/sales?sslmode=require";
  fx.p().Paste();
  const Form& f = fx.p().Form;
  EXPECT_EQ(f.Engine, "postgres");
  EXPECT_EQ(f.Host, "db.example.com");
  EXPECT_EQ(f.Port, "6543");
  EXPECT_EQ(f.User, "alice");
  EXPECT_EQ(f.Database, "sales");
  EXPECT_EQ(f.TLSMode, "require");
  EXPECT_EQ(f.Password, "s3cret");
  EXPECT_EQ(f.Name, "sales");
  EXPECT_EQ(fx.p().URL, "");
  EXPECT_TRUE(fx.p().Notice.starts_with("Filled in from the URL.")) << fx.p().Notice;
  EXPECT_FALSE(fx.p().Error);

  fx.p().Form.Name = "Mine";
  fx.p().Form.ReadOnly = false;
  fx.p().URL = "sqlite:///var/data/app.db?mode=ro";
  fx.p().Paste();
  EXPECT_EQ(f.Engine, "sqlite");
  EXPECT_EQ(f.Host, "");
  EXPECT_EQ(f.Port, "");
  EXPECT_EQ(f.Database, "/var/data/app.db");
  EXPECT_TRUE(f.ReadOnly);
  EXPECT_EQ(f.Name, "Mine");

  // Enter on the emptied line (or one of spaces) reads nothing: the
  // notice of the paste before it stays, and no error shows.
  for (const char* empty : {"", "  \t"}) {
    fx.p().URL = empty;
    fx.p().Paste();
    EXPECT_FALSE(fx.p().Error) << fx.p().Notice;
    EXPECT_TRUE(fx.p().Notice.starts_with("Filled in from the URL.")) << fx.p().Notice;
    EXPECT_EQ(f.Database, "/var/data/app.db");
  }

  fx.p().URL = "mysql://h:notaport/x";
  fx.p().Paste();
  EXPECT_TRUE(fx.p().Error);
  EXPECT_EQ(fx.p().URL, "mysql://h:notaport/x");
  EXPECT_EQ(f.Engine, "sqlite") << "a failed paste changes nothing";
}

std::string connectionsFile(const std::vector<std::pair<std::string, std::string>>& folderNames) {
  std::vector<conn::Profile> ps;
  for (const auto& [folder, name] : folderNames) {
    conn::Profile p = *serverForm(name).Profile();
    p.Folder = folder;
    ps.push_back(p);
  }
  return *conn::ExportJSON(ps, std::chrono::system_clock::now());
}

TEST(Picker, ImportNumbersClashingNames) {
  PickerFixture fx;
  fx.p().Form = serverForm("Shop");
  fx.p().Form.Folder = "Work";
  fx.Save();
  std::string path = fx.dir.WriteFile(
      "in.json", connectionsFile({{"work", "SHOP"}, {"Work", "shop"}, {"", "Shop"}, {"", "Shop"}, {"", "Shop"}}));
  fx.p().Import(Context::Background(), path);
  ASSERT_TRUE(fx.Until([&] { return fx.p().Profiles().size() == 6; })) << fx.p().Notice;
  EXPECT_EQ(fx.p().Notice, "Imported 5 connections. Passwords are not in export files: enter them before connecting.");
  std::multiset<std::string> names;
  std::set<std::string> ids;
  for (const auto& p : fx.p().Profiles()) {
    names.insert(p.Folder + "/" + p.Name);
    ids.insert(p.ID);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"Work/Shop", "work/SHOP (2)", "Work/shop (3)", "/Shop", "/Shop (2)",
                                               "/Shop (3)"}));
  EXPECT_EQ(ids.size(), 6u);

  fx.p().Import(Context::Background(), fx.dir.WriteFile("one.json", connectionsFile({{"x", "y"}})));
  ASSERT_TRUE(fx.Until([&] { return fx.p().Profiles().size() == 7; }));
  EXPECT_EQ(fx.p().Notice, "Imported 1 connection. Passwords are not in export files: enter them before connecting.");

  fx.p().Import(Context::Background(), fx.dir.Path() + "/missing.json");
  ASSERT_TRUE(fx.Until([&] { return fx.p().Error; }));
  EXPECT_TRUE(fx.p().Notice.starts_with("Could not import: ")) << fx.p().Notice;
}

TEST(Picker, ImportReadsAtMostEightMebibytes) {
  PickerFixture fx;
  std::string body = connectionsFile({{"", "Big"}});
  ASSERT_EQ(body.back(), '\n');
  std::string exact = body + std::string(conn::MaxConnectionsFileSize - body.size(), ' ');
  ASSERT_EQ(exact.size(), 8388608u);
  fx.p().Import(Context::Background(), fx.dir.WriteFile("exact.json", exact));
  ASSERT_TRUE(fx.Until([&] { return !fx.p().Notice.empty(); }));
  EXPECT_EQ(fx.p().Notice, "Imported 1 connection. Passwords are not in export files: enter them before connecting.");
  fx.p().Notice.clear();
  fx.p().Import(Context::Background(), fx.dir.WriteFile("over.json", exact + " "));
  ASSERT_TRUE(fx.Until([&] { return !fx.p().Notice.empty(); }));
  EXPECT_EQ(fx.p().Notice, "Could not import: the file is larger than a connections file can be.");
  EXPECT_TRUE(fx.p().Error);
  EXPECT_EQ(fx.p().Profiles().size(), 1u);
}

TEST(Picker, ImportRefusesWhatIsNotARegularFile) {
  PickerFixture fx;
  std::string fifo = fx.dir.Path() + "/pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string sock = fx.dir.Path() + "/s.json";
  int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof(sa.sun_path));
  std::memcpy(sa.sun_path, sock.c_str(), sock.size());
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  Defer closeSock([sfd] { ::close(sfd); });
  struct Case {
    std::string path, kind;
  } cases[] = {{fifo, "a named pipe"}, {"/dev/zero", "a device"}, {sock, "a socket"}, {fx.dir.Path(), "a folder"}};
  for (const auto& c : cases) {
    fx.p().Notice.clear();
    fx.p().Import(Context::Background(), c.path);
    ASSERT_TRUE(fx.Until([&] { return !fx.p().Notice.empty(); })) << c.path;
    EXPECT_EQ(fx.p().Notice, "Could not import: " + c.path + " is " + c.kind + ", not a connections file.");
    EXPECT_TRUE(fx.p().Error);
  }
  EXPECT_TRUE(fx.p().Profiles().empty());
}

TEST(Picker, ExportWritesTheFileWholeOrNotAtAll) {
  PickerFixture fx;
  fx.p().Form = serverForm("Shop");
  fx.p().Form.Password = "never in the file";
  fx.Save();
  std::string path = fx.dir.WriteFile("out.json", "old bytes", 0600);
  fx.p().Export(Context::Background(), path);
  ASSERT_TRUE(fx.Until([&] { return !fx.p().Notice.starts_with("Saved"); }));
  EXPECT_EQ(fx.p().Notice, "Exported 1 connection without passwords to " + path + ".");
  std::string bytes = readFile(path);
  EXPECT_EQ(bytes.find("never in the file"), std::string::npos);
  auto back = conn::ImportJSON(bytes);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].Name, "Shop");
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);

  // A target that cannot be replaced is left as it was, with no temporary
  // file beside it.
  std::string dirTarget = fx.dir.Path() + "/taken";
  std::filesystem::create_directories(dirTarget + "/inside");
  fx.p().Export(Context::Background(), dirTarget);
  ASSERT_TRUE(fx.Until([&] { return fx.p().Error; }));
  EXPECT_TRUE(fx.p().Notice.starts_with("Could not export: ")) << fx.p().Notice;
  EXPECT_TRUE(std::filesystem::is_directory(dirTarget + "/inside"));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(fx.dir.Path())) entries += e.path().filename().string().starts_with(".taken") ? 1 : 0;
  EXPECT_EQ(entries, 0);
}

TEST(Picker, ResolvesTheSSHRouteOncePerKey) {
  PickerFixture fx;
  fx.p().TransportOptions.SSH.ConfigFiles = std::vector<std::string>{};
  fx.p().TransportOptions.SSH.Home = fx.dir.Path();
  fx.p().Form = serverForm("x");
  // Tasks that end meanwhile only lower the count; a new one would raise it.
  size_t before = fx.app->Running();
  fx.p().ResolveSSH(Context::Background());
  EXPECT_LE(fx.app->Running(), before) << "no SSH transport: nothing to resolve";
  fx.p().Form.Transport = "ssh";
  fx.p().Form.SSHHost = "bastion";
  fx.p().Form.SSHUser = "ops";
  fx.p().Form.SSHJumps = "jump.example.com:2200";
  before = fx.app->Running();
  for (int frame = 0; frame < 3; ++frame) fx.p().ResolveSSH(Context::Background());
  EXPECT_LE(fx.app->Running(), before + 1);
  ASSERT_TRUE(fx.Until([&] { return fx.p().SSHRoute().second; }));
  fx.app->Tasks().Wait();
  const auto& route = fx.p().SSHRoute().first;
  EXPECT_FALSE(route.Err) << route.Err->Message();
  ASSERT_EQ(route.Hops.size(), 2u);
  EXPECT_EQ(route.Hops[0].HostName, "jump.example.com");
  EXPECT_EQ(route.Hops[0].Port, 2200);
  EXPECT_EQ(route.Hops[1].HostName, "bastion");
  EXPECT_EQ(route.Hops[1].User, "ops");
  // Every later frame with the same route starts no work.
  before = fx.app->Running();
  fx.p().ResolveSSH(Context::Background());
  EXPECT_LE(fx.app->Running(), before);
  // A changed route is resolved anew; the old one no longer belongs.
  fx.p().Form.SSHPort = "2222";
  EXPECT_FALSE(fx.p().SSHRoute().second);
  fx.p().ResolveSSH(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().SSHRoute().second; }));
  EXPECT_EQ(fx.p().SSHRoute().first.Hops.back().Port, 2222);
}

}  // namespace
}  // namespace bexlune::app
