// The assistant pane's header, prompt, starters and thinking dots without
// a window: what each reports for clicks and keys, which buttons and facts
// they show for their props, and the dots' brightness over a cycle.

#include <gtest/gtest.h>

#include "ui/kit/kit_testing.h"
#include "ui/panes/aiheader.h"
#include "ui/panes/aiprompt.h"

namespace bexlune::ui::panes {
namespace {

using kit::testing::Driver;
using platform::Event;
using platform::Key;
using platform::Mods;
using platform::Role;

// ---- The prompt ----

struct Prompt {
  // The build closure below holds this fixture's address, so a Prompt has to stay where it was
  // made: a copy would go on drawing the original's state and props.
  Driver d;
  AIPromptState st;
  AIPromptProps props;
  AIPromptResult last;
  // One entry per frame built, while last keeps only the newest. A question is reported in a
  // single frame, so without this list a later frame would hide it from sent().
  std::vector<AIPromptResult> all;

  Prompt() {
    props.Placeholder = "Ask about shop, or describe a query";
    props.Modes = {"Manual", "Auto: reads", "Auto: all"};
    props.Roles = {"BI analyst", "Data engineer", "Developer"};
    props.Role = 2;
    props.DefaultRole = "Developer";
    d.build = [this](platform::Frame& f) {
      auto root = f.Column().Grow();
      last = AIPrompt(f, root, st, props);
      all.push_back(last);
      return root;
    };
    // The request is made before any frame exists. After the two runs the text box holds the
    // focus, so tests can press keys at once.
    st.Focus();
    d.Run();
    d.Run();
  }
  // Every question sent since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : all)
      if (!r.Send.empty()) out.push_back(r.Send);
    all.clear();
    return out;
  }
  void type(const std::string& s) { d.Run({Event::Typed(s)}); }
  void key(Key k, Mods m = Mods::None) {
    // Enter only raises st.enter and the question goes out on the following frame, so one more
    // frame has to run before a test looks at the result.
    d.Key(k, m);
    d.Run();
  }
};

// The fixture has already asked and run its frames, so only the outcome is checked. The flag must
// be down as well, or the box would pull the focus back on later frames.
TEST(AIPrompt, FocusRequestIsTakenOnTheNextFrame) {
  Prompt p;
  EXPECT_TRUE(p.d.FocusedOn("Ask the assistant", Role::TextField));
  EXPECT_FALSE(p.st.focus);
}

// Typing and Shift+Enter go through the window's text input: the window
// tests of the main window type into the prompt.
TEST(AIPrompt, EnterSendsTheTrimmedTextAndEmptiesTheBox) {
  Prompt p;
  // Spaces at both ends must go, while the line feed inside the question has to survive the
  // trimming.
  p.st.Text = "  select the\ntop rows  ";
  p.d.Run();
  // Drops the results of the set-up frames, so that sent() covers the key press alone.
  p.all.clear();
  p.key(Key::Enter);
  EXPECT_EQ(p.sent(), std::vector<std::string>{"select the\ntop rows"});
  EXPECT_EQ(p.st.Text, "");
}

TEST(AIPrompt, BlankOrBusyEnterSendsNothingAndIsForgotten) {
  Prompt p;
  // Trims to nothing. The box still keeps its three spaces afterwards: only a question really sent
  // empties it.
  p.st.Text = "   ";
  p.d.Run();
  p.key(Key::Enter);
  EXPECT_TRUE(p.sent().empty());
  EXPECT_EQ(p.st.Text, "   ");
  EXPECT_TRUE(p.d.Find("Send", Role::Button)->Disabled);

  p.st.Text = "why";
  // There is real text now, so Busy alone can be what holds the question back.
  p.props.Busy = true;
  p.d.Run();
  p.key(Key::Enter);
  EXPECT_TRUE(p.sent().empty());
  EXPECT_EQ(p.st.Text, "why");
  // A flag left up here would send the question by itself in the first idle frame.
  EXPECT_FALSE(p.st.enter);
  // While busy the Send button is gone, not merely disabled as it was for blank text.
  EXPECT_EQ(p.d.Find("Send", Role::Button), nullptr);
  // Busy ends: the Enter pressed meanwhile is not sent later.
  p.props.Busy = false;
  // Two frames, because a remembered Enter would act one frame late and a single run could miss
  // it.
  p.d.Run();
  p.d.Run();
  EXPECT_TRUE(p.sent().empty());
  // The text outlived the busy spell, so the button can still send it.
  p.d.Click("Send", Role::Button);
  EXPECT_EQ(p.sent(), std::vector<std::string>{"why"});
}

TEST(AIPrompt, StopWhileBusy) {
  Prompt p;
  p.props.Busy = true;
  p.d.Run();
  p.all.clear();
  // Tap stops at the frame that reports the press, so last can be read straight away; the next run
  // must bring Stop back to false, or one press would stop twice.
  p.d.Tap("Stop", Role::Button);
  EXPECT_TRUE(p.last.Stop);
  p.d.Run();
  EXPECT_FALSE(p.last.Stop);
}

TEST(AIPrompt, MenuButtonsShowOnlyForAnIndexInTheirList) {
  struct Case {
    std::vector<std::string> modes;
    int mode;
    std::vector<std::string> roles;
    int role;
    bool modeShown, roleShown;
  };
  // Indexes in range show a button. Hidden ones cover the ways to be out of range: mode 1 of one
  // label, role -1, index 0 of an empty list, and role 2 of two names.
  const Case cases[] = {
      {{"Manual", "Auto: reads"}, 1, {"Developer"}, 0, true, true},
      {{"Manual"}, 1, {"Developer"}, -1, false, false},
      {{}, 0, {}, 0, false, false},
      {{"Manual"}, 0, {"A", "B"}, 2, true, false},
  };
  for (const auto& c : cases) {
    Prompt p;
    p.props.Modes = c.modes;
    p.props.Mode = c.mode;
    p.props.Roles = c.roles;
    p.props.Role = c.role;
    p.d.Run();
    bool mode = false, role = false;
    // Matched by prefix, since the rest of each label is the entry now chosen, as in "Role:
    // Developer".
    for (const auto& n : p.d.access) {
      if (n.Label.starts_with("Run queries: ")) mode = true;
      if (n.Label.starts_with("Role: ")) role = true;
    }
    EXPECT_EQ(mode, c.modeShown) << c.mode;
    EXPECT_EQ(role, c.roleShown) << c.role;
  }
}

TEST(AIPrompt, MenusReportTheChoiceOnce) {
  Prompt p;
  ASSERT_NE(p.d.Find("Run queries: Manual", Role::Button), nullptr);
  p.d.Click("Run queries: Manual", Role::Button);
  p.all.clear();
  // The third of the three labels, hence index 2. The frame after it must report -1 again, so a
  // caller does not apply the choice repeatedly.
  p.d.Tap("Auto: all");
  EXPECT_EQ(p.last.Mode, 2);
  p.d.Run();
  EXPECT_EQ(p.last.Mode, -1);

  p.d.Click("Role: Developer", Role::Button);
  p.d.Tap("Data engineer");
  EXPECT_EQ(p.last.Role, 1);
  EXPECT_FALSE(p.last.RoleSettings);
  p.d.Run();
  // The button still says Developer although Data engineer was chosen: the prompt only reports a
  // choice, and this test never writes it back to props.Role.
  p.d.Click("Role: Developer", Role::Button);
  p.d.Tap("Default for new chats: Developer\u2026");
  // The settings entry shares the menu with the roles but has its own flag. Role stays -1, so a
  // caller cannot mistake it for a role index.
  EXPECT_TRUE(p.last.RoleSettings);
  EXPECT_EQ(p.last.Role, -1);
  EXPECT_EQ(roleTip("Developer"),
            "The role the assistant answers in: its goal, point of view and voice. For this chat. New chats start "
            "as Developer.");
}

// ---- The starters and the dots ----

TEST(AIStarters, ColumnsAndTheClickedIndex) {
  struct Case {
    bool wide;
    size_t n;
    bool sideBySide;  // the first two share a line
  };
  // Two columns need both width and a second starter: three when wide share a line, a single one
  // does not, and three when narrow are stacked.
  const Case cases[] = {{true, 3, true}, {true, 1, false}, {false, 3, false}};
  for (const auto& c : cases) {
    std::vector<AIStarter> items;
    // The first starter has no detail and the others do, so both shapes are laid out and can be
    // pressed.
    for (size_t i = 0; i < c.n; i++) items.push_back({"Starter " + std::to_string(i), i == 0 ? "" : "detail", "db"});
    int got = -1;
    Driver d;
    d.size = {700, 500};
    d.build = [&](platform::Frame& f) {
      auto root = f.Column().Grow();
      got = AIStarters(f, root, "What do you want to know about shop?", "Ask in plain words.", items, c.wide);
      return root;
    };
    d.Run();
    d.Run();
    ASSERT_NE(d.Find("Starter 0", Role::Button), nullptr);
    // With one starter there is no neighbour to compare, so sideBySide goes unused for that case.
    if (c.n > 1) {
      auto a = d.Find("Starter 0", Role::Button)->Bounds, b = d.Find("Starter 1", Role::Button)->Bounds;
      // Equal top edges mean the two stand on the same line.
      EXPECT_EQ(a.Y == b.Y, c.sideBySide) << c.wide << " " << c.n;
    }
    // The last starter is pressed. With three in two columns that is index 2, on the grid's second
    // line, so the index has to count across lines.
    d.Tap("Starter " + std::to_string(c.n - 1), Role::Button);
    EXPECT_EQ(got, int(c.n - 1));
    d.Run();
    EXPECT_EQ(got, -1);
  }
}

TEST(AIThinking, DotBrightnessOverTheCycle) {
  struct Case {
    double phase;
    float want;
  };
  // Phases outside 0 to 1 wrap: 1.25 acts as 0.25, the peak, while -0.18 and -0.36 act as 0.82 and
  // 0.64, in the dim half. At 0.125 the result is about 0.78, where a straight ramp would give
  // 0.625, so that case pins the curve's shape.
  const Case cases[] = {
      {0, 0.25f}, {0.25, 1.0f}, {0.5, 0.25f}, {0.75, 0.25f}, {-0.18, 0.25f}, {-0.36, 0.25f},
      {1.25, 1.0f}, {0.125, 0.25f + 0.75f * 0.70710678f},
  };
  for (const auto& c : cases) EXPECT_NEAR(aiDotAlpha(c.phase), c.want, 1e-5) << c.phase;
}

TEST(AIThinking, AsksForFramesOnlyWhileShown) {
  // One window state serves both passes, so the second, without dots, also shows that no redraw
  // request lingers from the first.
  platform::WindowState st;
  for (bool shown : {true, false}) {
    platform::Frame f(st, {}, {400, 200}, {});
    theme::Apply(f);
    auto root = f.Column();
    if (shown) root.Add(AIThinking(f, "Thinking\u2026"));
    f.Finish(root);
    bool labelled = false;
    for (const auto& n : f.Accessibility()) labelled |= n.Label == "Thinking\u2026";
    EXPECT_EQ(labelled, shown);
    EXPECT_EQ(f.RedrawAt().has_value(), shown);
    if (shown) {
      // Thirty frames a second is 33.3 ms a frame, rounded up here to whole milliseconds.
      EXPECT_LE(*f.RedrawAt() - f.Now(), std::chrono::milliseconds(34));
    }
  }
}

// ---- The header ----

TEST(AIPanelHeader, ContextText) {
  struct Case {
    bool inTab;
    std::string db, tab;
    std::string want;
  };
  // In a tab the engine leads the text. In the panel it is left out as long as there is a
  // database, and stands in when there is none, so the text is not empty even with no database and
  // no tab.
  const Case cases[] = {
      {false, "shop", "orders", "shop \u00b7 orders"},
      {true, "shop", "orders", "PostgreSQL 16 \u00b7 shop \u00b7 orders"},
      {false, "", "orders", "PostgreSQL 16 \u00b7 orders"},
      {true, "", "", "PostgreSQL 16"},
      {false, "", "", "PostgreSQL 16"},
      {false, "shop", "", "shop"},
  };
  for (const auto& c : cases) {
    // Env and Note are filled in although no expected text contains them: they must stay out of
    // this line.
    AIContextProps p{.Engine = "PostgreSQL 16", .Database = c.db, .Tab = c.tab, .Env = "local", .Note = "n"};
    EXPECT_EQ(contextText(c.inTab, p), c.want);
  }
}

TEST(AIPanelHeader, HistoryItems) {
  std::vector<AIChatItem> chats{{"a", "Orders by month", "2 hours ago"}, {"b", "", "Mar 7"}};
  struct Case {
    std::vector<AIChatItem> chats;
    std::string chatID;
    std::vector<std::string> labels;
    int checked;  // index among the labels, or -1
    bool deletable;
  };
  // The empty label is the separator before the delete entry. That entry follows from a chat ID
  // being given, even "zz", which matches no chat and so checks nothing; with no ID both separator
  // and entry are absent. A chat without a title is listed as "Untitled chat".
  const Case cases[] = {
      {{}, "", {"No chats kept yet"}, -1, false},
      {chats, "b", {"Orders by month", "Untitled chat", "", "Delete this chat"}, 1, true},
      {chats, "zz", {"Orders by month", "Untitled chat", "", "Delete this chat"}, -1, true},
      {chats, "", {"Orders by month", "Untitled chat"}, -1, false},
  };
  for (const auto& c : cases) {
    auto items = historyItems(c.chats, c.chatID);
    std::vector<std::string> labels;
    int checked = -1;
    for (size_t i = 0; i < items.size(); i++) {
      labels.push_back(items[i].Label);
      if (items[i].Checked) checked = int(i);
    }
    EXPECT_EQ(labels, c.labels) << c.chatID;
    EXPECT_EQ(checked, c.checked) << c.chatID;
    if (c.chats.empty()) {
      EXPECT_TRUE(items[0].Disabled);
    }
    if (c.deletable) {
      EXPECT_TRUE(items.back().Danger);
    }
  }
  auto items = historyItems(chats, "");
  // The chat's age is shown in the place of a menu item's shortcut.
  EXPECT_EQ(items[0].Shortcut, "2 hours ago");
}

struct Header {
  Driver d;
  AIPanelHeaderProps props;
  AIPanelHeaderResult last;

  Header() {
    // As narrow as a side panel; the test for the tab layout widens it.
    d.size = {340, 400};
    props.Chats = {{"a", "Orders by month", "2 hours ago"}, {"b", "Top customers", "Mar 7"}};
    props.ChatID = "a";
    props.Context = {.Engine = "SQLite 3.40.1", .Database = "main", .Tab = "orders", .Env = "production",
                     .Note = "Schema only \u00b7 sample rows off for production"};
    d.build = [this](platform::Frame& f) {
      auto root = f.Column().Grow();
      last = AIPanelHeader(f, root, props);
      return root;
    };
    d.Run();
    d.Run();
  }
  bool has(std::string_view label) { return d.Find(label) != nullptr; }
};

TEST(AIPanelHeader, ButtonsInThePanelAndInATab) {
  Header h;
  for (auto l : {"Chat history", "Database rules", "New chat", "Open the assistant in a tab", "Close assistant",
                 "Context: main \u00b7 orders"})
    EXPECT_TRUE(h.has(l)) << l;
  h.props.HasRules = true;
  h.props.InTab = true;
  h.d.size = {800, 400};
  h.d.Run();
  // Having rules changes the button's accessible name, so the state can be told without seeing the
  // icon.
  EXPECT_TRUE(h.has("Database rules (set)"));
  EXPECT_TRUE(h.has("Context: SQLite 3.40.1 \u00b7 main \u00b7 orders"));
  EXPECT_FALSE(h.has("Open the assistant in a tab"));
  EXPECT_FALSE(h.has("Close assistant"));
  // In a tab the buttons carry their labels; in the panel they are icons.
  EXPECT_NE(h.d.Find("History", Role::Text), nullptr);
  // Only InTab goes back; the window is still 800 wide. The labels must therefore disappear
  // because of the mode and not for lack of room.
  h.props.InTab = false;
  h.d.Run();
  EXPECT_EQ(h.d.Find("History", Role::Text), nullptr);
}

TEST(AIPanelHeader, ClicksReportOnce) {
  struct Case {
    std::string label;
    // Reads the one flag its button should raise; the same check must hold in the frame of the
    // press and fail in the next.
    std::function<bool(const AIPanelHeaderResult&)> set;
  };
  const Case cases[] = {
      {"New chat", [](const auto& r) { return r.NewChat; }},
      {"Database rules", [](const auto& r) { return r.Rules; }},
      {"Open the assistant in a tab", [](const auto& r) { return r.OpenTab; }},
      {"Close assistant", [](const auto& r) { return r.Close; }},
  };
  for (const auto& c : cases) {
    Header h;
    h.d.Tap(c.label, Role::Button);
    EXPECT_TRUE(c.set(h.last)) << c.label;
    h.d.Run();
    EXPECT_FALSE(c.set(h.last)) << c.label;
  }
}

TEST(AIPanelHeader, HistoryMenuOpensAChatOrDeletesTheCurrentOne) {
  Header h;
  EXPECT_FALSE(h.last.History);
  h.d.Tap("Chat history", Role::Button);
  EXPECT_TRUE(h.last.History);  // once, as it opens
  h.d.Run();
  EXPECT_FALSE(h.last.History);
  ASSERT_NE(h.d.Find("Top customers"), nullptr);
  h.d.Tap("Top customers");
  // The choice comes back as the chat's ID, not its place in the list.
  EXPECT_EQ(h.last.Open, "b");
  h.d.Run();
  EXPECT_FALSE(h.last.History);
  EXPECT_EQ(h.last.Open, "");
  h.d.Click("Chat history", Role::Button);
  h.d.Tap("Delete this chat");
  // Still "a", though "b" was opened a moment ago: the entry deletes the chat named by
  // props.ChatID, which the test has not changed.
  EXPECT_EQ(h.last.Delete, "a");
  // No chats: only the disabled line, which chooses nothing.
  h.props.Chats.clear();
  h.props.ChatID.clear();
  h.d.Run();
  h.d.Click("Chat history", Role::Button);
  h.d.Tap("No chats kept yet");
  EXPECT_EQ(h.last.Open, "");
  EXPECT_EQ(h.last.Delete, "");
}

TEST(AIPanelHeader, ContextPopoverFacts) {
  struct Case {
    std::string env, db;
    bool badge;
  };
  // The badge belongs to production only, and an empty database must leave no line for it in the
  // popover.
  const Case cases[] = {{"production", "main", true}, {"staging", "", false}};
  for (const auto& c : cases) {
    Header h;
    h.props.Context.Env = c.env;
    h.props.Context.Database = c.db;
    h.d.Run();
    // The button's name depends on the facts, with the engine taking the place of a missing
    // database, so it is looked up by prefix.
    const auto* button = [&]() -> const platform::AccessNode* {
      for (const auto& n : h.d.access)
        if (n.Label.starts_with("Context: ")) return &n;
      return nullptr;
    }();
    ASSERT_NE(button, nullptr);
    h.d.Click(button->Label, Role::Button);
    ASSERT_NE(h.d.Find("Context", Role::Dialog), nullptr) << c.env;
    EXPECT_TRUE(h.has("SQLite 3.40.1"));
    EXPECT_EQ(h.has("main"), !c.db.empty());
    EXPECT_TRUE(h.has("orders"));
    EXPECT_TRUE(h.has(h.props.Context.Note));
    EXPECT_EQ(h.has("Production"), c.badge) << c.env;
    h.d.Key(Key::Escape);
    h.d.Run();
    EXPECT_EQ(h.d.Find("Context", Role::Dialog), nullptr);
  }
}

// Pressing the action is proved in the main window's tests (text has no
// width without a window).
TEST(AINotice, AnAlertWithItsAction) {
  Driver d;
  d.build = [&](platform::Frame& f) {
    auto root = f.Column().Grow();
    AINotice(f, root, "The API key was refused (401).", "Open Settings");
    return root;
  };
  d.Run();
  EXPECT_NE(d.Find("The API key was refused (401).", Role::Status), nullptr);
  EXPECT_NE(d.Find("Open Settings", Role::Button), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::panes
