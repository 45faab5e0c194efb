// The assistant's panel for real on a virtual X server, over a real SQLite
// file and a scripted model on loopback: opened from the title bar with the
// prompt focused, a question typed and sent with Enter, Stop, a run mode
// and a role chosen, a new chat, the history menu opening and deleting a
// stored chat, the assistant moved into a tab, the set-up card without a
// provider and the error notice's two actions. Screenshots
// (main_assistant_*.png in the build folder) in both themes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/assistant/ai.h"
#include "app/assistant/assistant.h"
#include "app/fake_model_test.h"
#include "core/ai/persona.h"
#include "testing/display.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using platform::Event;
using platform::Key;
using platform::Mods;
using platform::Role;
using testutil::Main;

std::string shop(const std::string& dir) {
  std::string path = dir + "/shop.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
                         "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, created_at TIMESTAMP);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return path;
}

struct Panel {
  Main m;
  app::testutil::FakeModel model;
  std::shared_ptr<app::OpenConn> oc;

  explicit Panel(bool provider = true) {
    auto p = app::testutil::SQLiteProfile(shop(m.dir.Path()));
    p.Name = "Shop";
    oc = m.connectSaved(p);
    if (provider) model.Use(m.app());
  }
  app::Assistant& as() { return m.app().AI().Assistant(oc); }
  mainwin::View& view() { return m.shell->mainView(); }
  platform::Window* win() { return m.win(); }
  const platform::AccessNode* find(std::string_view label, Role role = Role::None) {
    return win()->Find(label, role);
  }
  const platform::AccessNode* starting(std::string_view prefix, Role role = Role::None) {
    for (const auto& n : win()->Accessibility())
      if (n.Label.starts_with(prefix) && (role == Role::None || n.Role == role)) return &n;
    return nullptr;
  }
  // Draws again and waits for the window to show something.
  bool shows(std::string_view label, Role role = Role::None) {
    return m.until([&] {
      win()->Redraw();
      return find(label, role) != nullptr;
    });
  }
  void type(const std::string& text) {
    win()->Inject(Event::Typed(text));
    m.settle();
  }
  void key(Key k, Mods mods = Mods::None) { m.key(win(), k, mods); }
  // Opens the panel from the title bar and waits for the prompt.
  void open() {
    m.press("Show assistant", Role::Button);
    win()->Inject(Event::Move(400, 600));  // the pointer leaves the toggle: no tip over the header
    m.settle();
    ASSERT_TRUE(shows("Ask the assistant", Role::TextField)) << m.labels();
  }
  // Asks through the prompt and waits for the assistant's error.
  void askForError(const std::string& q) {
    type(q);
    key(Key::Enter);
    ASSERT_TRUE(m.until([&] { return as().Err().has_value(); }))
        << as().Messages().size() << " messages, sending " << as().Sending() << ", " << model.Hits() << " requests, "
        << (as().Messages().empty() ? "" : as().Messages().back()->Err) << " prompt " << view().conn(oc->ID()).ai.prompt.Text;
    m.settle();
  }
  std::string all() {
    std::string out;
    for (const auto& n : win()->Accessibility()) out += "[" + n.Label + "] ";
    return out;
  }
  bool focusedPrompt() {
    const auto* n = find("Ask the assistant", Role::TextField);
    return n && n->Focused;
  }
};

TEST(AssistantPanelWindowTest, SetUpCardWithoutAProvider) {
  BEXLUNE_REQUIRE_DISPLAY();
  Panel t(false);
  t.m.press("Show assistant", Role::Button);
  ASSERT_TRUE(t.shows("Set up the assistant")) << t.m.labels();
  EXPECT_NE(t.find("It sends the schema of Shop and your question. Rows are sent only when you share them."),
            nullptr);
  EXPECT_EQ(t.find("Ask the assistant", Role::TextField), nullptr);  // nothing can be asked
  t.m.shot("assistant_setup");
  t.m.press("Open Settings", Role::Button);
  EXPECT_TRUE(t.m.until([&] { return t.m.shell->settings() != nullptr; }));
  t.m.quit();
}

TEST(AssistantPanelWindowTest, AskStopChooseAndStartAgain) {
  BEXLUNE_REQUIRE_DISPLAY();
  Panel t;
  t.open();
  EXPECT_TRUE(t.focusedPrompt());
  EXPECT_TRUE(t.view().AssistantOpen());
  const auto* title = t.starting("What do you want to know about ");
  ASSERT_NE(title, nullptr);
  EXPECT_NE(t.find("Tour the database", Role::Button), nullptr);
  EXPECT_NE(t.find("Write SQL from a description", Role::Button), nullptr);
  t.m.shot("assistant_welcome");

  // A question typed over two lines and sent with Enter.
  t.model.Then(app::testutil::Reply{.Deltas = {"There are ", "no orders yet."}});
  t.type("How many");
  t.key(Key::Enter, Mods::Shift);
  t.type("orders?");
  t.key(Key::Enter);
  ASSERT_TRUE(t.m.until([&] { return !t.as().Sending() && t.as().Messages().size() == 2; }));
  auto msgs = t.as().Messages();
  EXPECT_EQ(msgs[0]->Role, "user");
  EXPECT_EQ(msgs[0]->Text, "How many\norders?");
  EXPECT_EQ(msgs[1]->Role, "assistant");
  EXPECT_EQ(msgs[1]->Text, "There are no orders yet.");
  EXPECT_EQ(t.view().conn(t.oc->ID()).ai.prompt.Text, "");
  EXPECT_NE(t.model.Last(0).find("How many\norders?"), std::string::npos);

  // Stop while the reply streams: what came is kept with the stop note.
  t.model.Then(app::testutil::Reply{.Deltas = {"Half a "}, .Hang = true});
  t.type("Go on");
  t.key(Key::Enter);
  ASSERT_TRUE(t.shows("Stop", Role::Button));
  EXPECT_EQ(t.find("Send", Role::Button), nullptr);
  ASSERT_TRUE(t.m.until([&] { return t.as().Messages().size() == 4 && t.as().Messages()[3]->Text == "Half a "; }));
  t.m.press("Stop", Role::Button);
  ASSERT_TRUE(t.m.until([&] { return !t.as().Sending(); }));
  t.model.ReleaseHangs();
  EXPECT_EQ(t.as().Messages().back()->Err, "Stopped. The reply so far is kept.");
  ASSERT_TRUE(t.shows("Send", Role::Button));
  EXPECT_TRUE(t.focusedPrompt());
  // Ctrl+. in the prompt stops a reply too.
  t.model.Then(app::testutil::Reply{.Deltas = {"Another "}, .Hang = true});
  t.type("And?");
  t.key(Key::Enter);
  ASSERT_TRUE(t.m.until([&] { return t.as().Messages().size() == 6 && t.as().Messages()[5]->Text == "Another "; }));
  t.key(platform::KeyChar('.'), Mods::Ctrl);
  ASSERT_TRUE(t.m.until([&] { return !t.as().Sending(); }));
  EXPECT_EQ(t.as().Messages().back()->Err, "Stopped. The reply so far is kept.");
  t.model.ReleaseHangs();

  // A run mode: the setting and the toast; the same mode again says nothing.
  t.m.press("Run queries: Manual", Role::Button);
  ASSERT_TRUE(t.shows("Auto: reads", Role::MenuItem));
  t.m.shot("assistant_mode_menu");
  t.m.press("Auto: reads", Role::MenuItem);
  EXPECT_EQ(t.m.app().AI().AIRunMode(), "reads");
  EXPECT_EQ(t.view().lastToast(), "Run queries: reads automatically");
  t.view().Toast("");
  t.m.press("Run queries: Auto: reads", Role::Button);
  t.m.press("Auto: reads", Role::MenuItem);
  EXPECT_EQ(t.view().waitingToast(), "");

  // A role for this chat.
  std::string developer(ai::PersonaDeveloper.Name()), data(ai::PersonaData.Name());
  t.m.press("Role: " + developer, Role::Button);
  ASSERT_TRUE(t.shows(data, Role::MenuItem));
  EXPECT_NE(t.find("Default for new chats: " + developer + "\u2026", Role::MenuItem), nullptr);
  t.m.shot("assistant_role_menu");
  t.m.press(data, Role::MenuItem);
  EXPECT_EQ(t.m.app().AI().AIPersona(t.oc), ai::PersonaData);
  EXPECT_EQ(t.view().lastToast(), "This chat answers as the " + data);
  ASSERT_TRUE(t.shows("Role: " + data, Role::Button));

  // A new chat: the welcome again, the prompt focused.
  std::string first = t.as().ChatID();
  ASSERT_FALSE(first.empty());
  t.m.press("New chat", Role::Button);
  EXPECT_TRUE(t.as().Messages().empty());
  ASSERT_TRUE(t.shows("Tour the database", Role::Button));
  EXPECT_TRUE(t.focusedPrompt());

  // The history menu lists the stored chat; choosing it opens it.
  t.m.press("Chat history", Role::Button);
  ASSERT_TRUE(t.shows("How many orders?", Role::MenuItem)) << t.all();
  // The list is loaded once for the opening, not again on every frame.
  // What was still being stored before (the last chat's messages, each
  // followed by loading the list again) lands first: on a busy machine it
  // can come within the frames counted below.
  for (int i = 0; i < 3; i++) {
    t.m.app().WaitRegistered();
    t.m.settle();
  }
  int64_t version = t.as().Version();
  for (int i = 0; i < 20; i++) t.m.host->Turn(std::chrono::milliseconds(10));
  EXPECT_EQ(t.as().Version(), version);
  t.m.shot("assistant_history");
  t.m.press("How many orders?", Role::MenuItem);
  ASSERT_TRUE(t.m.until([&] { return t.as().ChatID() == first && t.as().Messages().size() == 6; }));
  // Deleting it leaves an empty chat and no stored one.
  t.m.press("Chat history", Role::Button);
  ASSERT_TRUE(t.shows("Delete this chat", Role::MenuItem));
  t.m.press("Delete this chat", Role::MenuItem);
  ASSERT_TRUE(t.m.until([&] { return t.as().ChatID().empty() && t.as().Chats().empty(); }));
  EXPECT_TRUE(t.as().Messages().empty());
  t.m.quit();
}

TEST(AssistantPanelWindowTest, ContextPopoverTabAndClose) {
  BEXLUNE_REQUIRE_DISPLAY();
  Panel t;
  t.oc->Profile.Env = conn::EnvProduction;  // the dot on the button, the badge in the popover
  t.m.app().OpenTable("main", "orders");
  t.m.settle();
  t.open();
  const auto* context = t.starting("Context: ", Role::Button);
  ASSERT_NE(context, nullptr);
  std::string label = context->Label;
  EXPECT_TRUE(label.ends_with("orders")) << label;
  EXPECT_EQ(label.find("SQLite"), std::string::npos) << label;  // the panel names the database
  EXPECT_NE(t.find("Describe orders", Role::Button), nullptr);
  EXPECT_NE(t.find("Chart orders over time", Role::Button), nullptr);
  t.m.press(label, Role::Button);
  ASSERT_TRUE(t.shows("Context", Role::Dialog));
  EXPECT_NE(t.find("Schema only \u00b7 no sample rows"), nullptr);
  EXPECT_NE(t.find("Production"), nullptr);
  t.m.shot("assistant_context");
  t.key(Key::Escape);

  // Into a tab: the header leads with the engine and names its buttons.
  t.m.press("Open the assistant in a tab", Role::Button);
  ASSERT_TRUE(t.m.until([&] {
    auto tab = t.oc->ActiveTab();
    return tab && tab->Kind == app::TabAssistant;
  }));
  ASSERT_TRUE(t.m.until([&] {
    t.win()->Redraw();
    const auto* c = t.starting("Context: SQLite", Role::Button);
    return c != nullptr;
  }));
  EXPECT_EQ(t.find("Close assistant", Role::Button), nullptr);
  EXPECT_NE(t.find("History"), nullptr);
  t.m.shot("assistant_tab");

  // Back to a table tab, the panel is drawn again; Close closes it.
  t.m.app().OpenTable("main", "customers");
  ASSERT_TRUE(t.shows("Close assistant", Role::Button));
  t.m.press("Close assistant", Role::Button);
  EXPECT_FALSE(t.view().AssistantOpen());
  EXPECT_TRUE(t.shows("Show assistant", Role::Button));
  t.m.quit();
}

TEST(AssistantPanelWindowTest, ErrorNoticeActions) {
  BEXLUNE_REQUIRE_DISPLAY();
  Panel t;
  t.open();
  t.model.Then(app::testutil::Reply{.Status = 500, .Body = R"({"error":{"message":"overloaded"}})"});
  t.askForError("Hello?");
  ASSERT_TRUE(t.as().Err());
  ASSERT_TRUE(t.shows("Dismiss", Role::Button)) << t.m.labels();
  t.m.shot("assistant_error");
  t.m.press("Dismiss", Role::Button);
  EXPECT_FALSE(t.as().Err());
  EXPECT_TRUE(t.focusedPrompt());
  EXPECT_EQ(t.m.shell->settings(), nullptr);

  t.model.Then(app::testutil::Reply{.Status = 401, .Body = R"({"error":{"message":"invalid api key"}})"});
  t.askForError("Hello again?");
  ASSERT_TRUE(t.as().Err());
  ASSERT_NE(t.as().Err()->Message().find("401"), std::string::npos) << t.as().Err()->Message();
  ASSERT_TRUE(t.shows("Open Settings", Role::Button)) << t.m.labels();
  t.m.press("Open Settings", Role::Button);
  EXPECT_FALSE(t.as().Err());
  EXPECT_TRUE(t.m.until([&] { return t.m.shell->settings() != nullptr; }));
  t.m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
