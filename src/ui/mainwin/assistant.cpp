// The assistant's panel and tab: the frame around the body, the body in
// each of its states (waiting for the key check, the set-up card, the
// thread or the welcome, the error notice, the share question and the
// prompt), the header and the dialogs.

#include <ctime>

#include <fmt/format.h>

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/hub/openconn.h"
#include "app/hub/settings.h"
#include "app/hub/connection.h"
#include "base/text.h"
#include "ui/kit/ago.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/mainwin/aipanel.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {

using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Justify;
using platform::Role;

// ---- What the panel shows ----

int runModeIndex(std::string_view value) {
  for (size_t i = 0; i < aiRunModes.size(); i++) {
    if (aiRunModes[i].Value == value) return int(i);
  }
  // A value that matches no mode counts as the first one, so the result can index aiRunModes as
  // long as that list is not empty.
  return 0;
}

// The place of a persona in ai::Personas(), the same list that fills the prompt's roles, so the
// two indexes agree. An unlisted persona gives 0.
int roleIndex(const ai::Persona& p) {
  const auto& all = ai::Personas();
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i] == p) return int(i);
  }
  return 0;
}

std::string engineName(const conn::Engine& e) {
  if (e == conn::EngineMySQL) return "MySQL";
  if (e == conn::EngineSQLite) return "SQLite";
  if (e == conn::EngineMariaDB) return "MariaDB";
  // Any engine not named above is shown as PostgreSQL.
  return "PostgreSQL";
}

// Only the three named environments keep their own word; anything else, an unset one included,
// reads "local".
std::string envWord(const conn::Env& e) {
  if (e == conn::EnvDev || e == conn::EnvStaging || e == conn::EnvProduction) return e.String();
  return "local";
}

// The schema may not be loaded yet, or may carry no database name; the profile's name stands in
// for both cases.
std::string databaseLabel(const app::OpenConn& oc) {
  if (oc.schema && !oc.schema->Database.empty()) return oc.schema->Database;
  return oc.Profile.Name;
}

// The line under the prompt's context that says what leaves the machine. Pending shares replace
// the schema part; the warning about staged writes goes in front of either. With sample rows on, a
// production profile and mode "all", it starts "Writes are staged here" and goes on with "Schema
// only" and the reason.
std::string aiNote(const app::Settings& s, const conn::Profile& p, int pendingShares) {
  bool production = p.Env == conn::EnvProduction;
  std::string note;
  if (pendingShares > 0) {
    note = plural(pendingShares, "shared result", "shared results") + " go with your next question";
  } else {
    if (s.AISampleRows && production) {
      note = "Schema only \u00b7 sample rows off for production";
    } else if (!s.AISampleRows || production || p.SafeMode) {
      // Production with sample rows on was handled above, so this is reached when the setting is
      // off or the profile is in safe mode.
      note = "Schema only \u00b7 no sample rows";
    } else {
      note = "Schema and up to 5 sample rows a table";
    }
    if (runModeIndex(s.AIRunMode) != 0) note += " \u00b7 results of automatic runs are shared";
  }
  if (s.AIRunMode == "all" && (production || p.ReadOnly || p.SafeMode)) note = "Writes are staged here \u00b7 " + note;
  return note;
}

// Fields stay empty while their source is missing: no database before the schema is loaded, no tab
// name without a context tab, and no server version unless the connection is open.
panes::AIContextProps aiContext(const app::Settings& s, const app::OpenConn& oc, const app::Assistant& as) {
  panes::AIContextProps c;
  c.Engine = engineName(oc.Profile.Engine);
  if (oc.State == app::ConnOpen && oc.Conn) {
    if (std::string v = oc.Conn->ServerVersion(); !v.empty()) c.Engine += " " + v;
  }
  if (oc.schema) c.Database = oc.schema->Database;
  if (auto t = oc.ContextTab()) c.Tab = t->Name();
  c.Env = envWord(oc.Profile.Env);
  c.Note = aiNote(s, oc.Profile, as.PendingShares());
  return c;
}

// 604800 seconds are seven days. A chat younger than that gets a relative time, an older one of
// this year a form like "Mar 5", and one of another year a form like "2021-03-05".
std::string chatWhen(app::TimePoint now, app::TimePoint t) {
  if (now - t < std::chrono::seconds(604800)) return kit::Ago(now, t);
  auto local = [](app::TimePoint p) {
    std::time_t s = std::chrono::system_clock::to_time_t(p);
    std::tm tm{};
    localtime_r(&s, &tm);
    return tm;
  };
  // Both times are turned into local time first, so the year compared is the one on the user's
  // calendar.
  std::tm n = local(now), w = local(t);
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (n.tm_year == w.tm_year) return fmt::format("{} {}", months[w.tm_mon], w.tm_mday);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions; the month table above
  // takes tm_mon as it is.
  return fmt::format("{:04}-{:02}-{:02}", w.tm_year + 1900, w.tm_mon + 1, w.tm_mday);
}

// Chooses the button by looking for words in the error's text. assistantBody compares the answer
// with "Open Settings", so that label must be the same in both places.
std::string noticeAction(std::string_view err) {
  for (std::string_view w : {"API key", "Settings", "401"}) {
    if (err.find(w) != std::string_view::npos) return "Open Settings";
  }
  return "Dismiss";
}

// Runs `content` exactly once, before returning, so callers can capture locals by reference and
// read results straight after. The panel draws directly into `into`; the tab gets a centred column
// of at most 800.
void aiColumn(Frame& f, bool wide, Element& into, const std::function<void(Element&)>& content) {
  if (!wide) {
    content(into);
    return;
  }
  auto row = f.Row().Shrink(0).JustifyContent(Justify::Center).AlignItems(Align::Start);
  auto col = f.Column().Grow().MinWidth(0).MaxWidth(800);
  content(col);
  row.Add(col);
  into.Add(row);
}

// ---- The panel ----

void View::ToggleAssistant() {
  aiOpen = !aiOpen;
  // Focus moves to the prompt only on opening, and only with a connection to type for.
  if (!aiOpen || !a) return;
  if (auto oc = activeConn()) conn(oc->ID()).ai.prompt.Focus();
}

void AssistantPart::assistant(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                     connView& cv) {
  auto panel = f.Column().Key("assistant").Width(340).Shrink(1).MinWidth(AssistantMinWidth).Background(tk.Sunken)
                   .MinHeight(0)
                   .SetRole(platform::Role::Group).Label("Assistant");
  kit::EdgeLine(panel, kit::Edge::Left, 1, tk.Line);
  assistantBody(f, tk, panel, oc, cv.ai, false);
  into.Add(panel);
  // Drawn after the panel has been added to `into`, as in assistantTab.
  assistantDialogs(f, oc, cv);
}

void AssistantPart::assistantTab(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                        connView& cv) {
  auto col = f.Column().Key("assistant").Grow(1).MinHeight(0).Background(tk.Milk)
                 .SetRole(platform::Role::Group).Label("Assistant");
  assistantBody(f, tk, col, oc, cv.ai, true);
  into.Add(col);
  assistantDialogs(f, oc, cv);
}

// Builds the header, then the first state that applies: the wait for the key check, the set-up
// card, or the thread or welcome with notice, share question and prompt. The early returns must
// add `body` themselves. What the prompt reports is acted on at the end, after the whole body has
// been built from one state.
void AssistantPart::assistantBody(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                         aiView& av, bool wide) {
  if (!a) return;
  auto& as = ai().Assistant(oc);
  // Comes before AIReady, whose `known` tells whether the check has an answer yet. Until then
  // `ready` is not looked at, so the set-up card does not flash up for a user who has a key.
  aiAccount().CheckAIKey();
  av.made = true;
  auto [ready, known] = aiAccount().AIReady();

  auto body = f.Column().Grow().MinHeight(0).AlignSelf(Align::Stretch);
  aiHeader(f, body, oc, as, av, wide);

  if (!known) {
    auto wait = f.Column().Grow().MinHeight(0).AlignItems(Align::Center).JustifyContent(Justify::Center);
    wait.Add(kit::Spinner(f, 16, tk.Muted).Size(16, 16).Label("Checking the assistant's key"));
    body.Add(wait);
    into.Add(body);
    return;
  }
  if (!ready) {
    auto setup = f.Column().Key("setup").Grow().MinHeight(0).JustifyContent(Justify::Center).Gap(12);
    setup.Add(kit::EmptyState(f, "Set up the assistant",
                              "Add an Anthropic API key, or an OpenAI-compatible endpoint such as a local model. The "
                              "key is kept in the system keyring.",
                              [&](Element& row) {
                                auto b = kit::Button(f, "Open Settings", {.Style = kit::ButtonPrimary});
                                b.Key("settings");
                                if (b.Clicked()) openAssistantSettings();
                                row.Add(b);
                              }));
    setup.Add(f.Text("It sends the schema of " + oc->Profile.Name +
                     " and your question. Rows are sent only when you share them.")
                  .FontSize(12).TextColor(tk.Muted).Wrap().Padding(24, 0, 24, 0).AlignSelf(Align::Center));
    body.Add(setup);
    into.Add(body);
    return;
  }

  // Sending alone is enough to show the thread: with no message yet, it still has the row of the
  // thinking indicator.
  if (!as.Messages().empty() || as.Sending()) {
    // The thread takes the height between the header and what follows it.
    auto thread = f.Column().Key("thread").Grow().MinHeight(0);
    aiThread(f, tk, thread, oc, as, av, as.Messages(), wide);
    body.Add(thread);
  } else {
    auto welcome = f.Column().Key("welcome").Grow().MinHeight(0).Clip().JustifyContent(Justify::Center)
                       .Padding(0, 16, 0, 16);
    aiColumn(f, wide, welcome, [&](Element& in) {
      auto pad = f.Column().Padding(wide ? 24 : 12, 0, wide ? 24 : 12, 0);
      aiStarters(f, pad, oc, av, wide);
      in.Add(pad);
    });
    body.Add(welcome);
  }

  if (const auto& err = as.Err()) {
    // The text and the action are copies, so they stay usable after DismissErr, while `err` is a
    // reference to what the assistant holds.
    std::string text = err->Message();
    std::string action = noticeAction(text);
    aiColumn(f, wide, body, [&](Element& in) {
      auto box = f.Column().Key("err").Padding(12, 0, 12, 8).Shrink(0);
      bool pressed = panes::AINotice(f, box, text, action);
      in.Add(box);
      if (pressed) {
        // The notice goes with the focus it had: typing goes on in the prompt.
        as.DismissErr();
        av.prompt.Focus();
        // Either button dismisses the notice; this one opens the settings as well.
        if (action == "Open Settings") openAssistantSettings();
      }
    });
  }

  if (auto ask = as.GetShareAsk()) {
    aiColumn(f, wide, body, [&](Element& in) { aiShareAsk(f, tk, in, oc, *ask); });
  }

  // The prompt.
  int mode = runModeIndex(ai().AIRunMode());
  ai::Persona persona = ai().AIPersona(oc);
  int role = roleIndex(persona);
  panes::AIPromptProps pp;
  pp.Placeholder = "Ask about " + databaseLabel(*oc) + ", or describe a query";
  pp.Busy = as.Sending();
  for (const auto& m : aiRunModes) pp.Modes.emplace_back(m.Label);
  pp.Mode = mode;
  for (const auto& p : ai::Personas()) pp.Roles.emplace_back(p.Name());
  pp.Role = role;
  // The default comes from the settings, while `role` above is the one this chat uses; the two can
  // differ.
  pp.DefaultRole = std::string(ai::Persona(settings().AIPersona).Name());
  pp.PadX = wide ? 24 : 0;
  panes::AIPromptResult r;
  aiColumn(f, wide, body, [&](Element& in) {
    auto box = f.Column().Key("prompt").Shrink(0);
    // `r` is declared outside the closure because the result is needed below, and aiColumn has run
    // the closure by then.
    r = panes::AIPrompt(f, box, av.prompt, pp);
    in.Add(box);
  });
  into.Add(body);

  // The range check turns away an index that names no mode, and the comparison with `mode` keeps
  // the setting from being stored, and the toast shown, when nothing has changed.
  if (r.Mode >= 0 && r.Mode < int(aiRunModes.size()) && r.Mode != mode) {
    const auto& m = aiRunModes[size_t(r.Mode)];
    ai().SetAIRunMode(std::string(m.Value));
    Toast("Run queries: " + std::string(m.Toast));
  }
  // Compares the persona itself rather than its index, since roleIndex gives 0 for a persona not
  // in the list as well as for the first one.
  if (r.Role >= 0 && r.Role < int(ai::Personas().size()) && ai::Personas()[size_t(r.Role)] != persona) {
    const auto& p = ai::Personas()[size_t(r.Role)];
    ai().SetAIPersona(oc, p.String());
    Toast("This chat answers as the " + std::string(p.Name()));
  }
  if (r.RoleSettings) openAssistantSettings();
  if (!r.Send.empty()) ai().AskAI(oc, r.Send);
  if (r.Stop) ai().StopAI(oc);
  // After Send or Stop by the pointer, typing goes on in the box.
  if (!r.Send.empty() || r.Stop) av.prompt.Focus();
}

void AssistantPart::assistantDialogs(Frame& f, const std::shared_ptr<app::OpenConn>& oc, connView& cv) {
  if (!a) return;
  auto& as = ai().Assistant(oc);
  // The rules dialog, then the source dialog of a chart's data or a page's
  // source, which aiRulesDialog draws after it.
  aiRulesDialog(f, oc, as, cv.ai);
  // Comes last, when the body and the dialogs of this frame are done with the view state it
  // prunes.
  aiPrune(cv.ai, as.Messages());
}

// Sets the state outright and passes it to OnAssistant when that is set; it does not move the
// focus.
void View::showAssistant(bool open) {
  aiOpen = open;
  if (OnAssistant) OnAssistant(open);
}

// Opening a window must wait for the end of the frame being built.
void View::openAssistantSettings() {
  // The assistant's own settings page is preferred, then the general settings. With neither
  // callback set, nothing happens.
  if (OpenAssistantSettings) {
    later(OpenAssistantSettings);
  } else if (OpenSettings) {
    later(OpenSettings);
  }
}

// Fills the header from the assistant's state, draws it, and then carries out what was pressed, so
// a change shows from the next frame on.
void AssistantPart::aiHeader(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as,
                    aiView& av, bool wide) {
  // Read once, so that all chats in the list are dated against the same moment.
  auto now = std::chrono::system_clock::now();
  panes::AIPanelHeaderProps p;
  for (const auto& c : as.Chats()) p.Chats.push_back({c.ID, c.Title, chatWhen(now, c.Updated)});
  p.ChatID = as.ChatID();
  // Rules made only of white space count as none.
  p.HasRules = !TrimSpace(as.Rules()).empty();
  p.Context = aiContext(settings(), *oc, as);
  p.InTab = wide;
  auto box = f.Column().Key("ai-head").Shrink(0);
  auto r = panes::AIPanelHeader(f, box, p);
  into.Add(box);
  // One action at most is taken from this chain, the earlier branch winning.
  if (r.NewChat) {
    ai().NewAIChat(oc);
    av.prompt.Focus();
  } else if (!r.Open.empty()) {
    ai().OpenAIChat(oc, r.Open);
  } else if (!r.Delete.empty()) {
    ai().DeleteAIChat(oc, r.Delete);
  } else if (r.Rules) {
    // The rules dialog opens on the kept rules.
    av.rules.Show(as.Rules());
    av.draftSeen.clear();
  } else if (r.Close) {
    win_.showAssistant(false);
  } else if (r.OpenTab) {
    openAssistantTab();
  }
  // Outside the chain, so the list of chats is refreshed even when another action came in the same
  // frame.
  if (r.History) ai().RefreshAIChats(oc);
}

}  // namespace bexlune::ui::mainwin
