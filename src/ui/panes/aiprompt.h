#pragma once
// The assistant pane's small views: the prompt at its foot (a growing text
// box, the run-mode and role menus, Send or Stop), the welcome with its
// grid of starters, and the thinking dots shown while a reply has no text.

#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/icons.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

// The prompt's draft and its pending requests; owned by the caller, the
// zero value is ready.
struct AIPromptState {
  std::string Text;            // the draft question
  platform::FocusHandle input;  // the text box
  bool focus = false;          // move the focus into the text box next frame
  bool enter = false;          // Enter was pressed: send next frame

  // Asks for the keyboard focus in the text box on the prompt's next frame.
  void Focus() { focus = true; }
};

struct AIPromptProps {
  std::string Placeholder;
  bool Busy = false;               // a reply is being written: Stop, and nothing is sent
  std::vector<std::string> Modes;  // run-mode labels; the first is the neutral mode
  int Mode = 0;
  std::vector<std::string> Roles;  // role names
  int Role = 0;
  std::string DefaultRole;  // the role new chats start with
  float PadX = 0;           // side padding; 0 is 12
};

struct AIPromptResult {
  std::string Send;  // the trimmed question to send, or empty
  bool Stop = false;
  int Mode = -1;  // the run mode chosen, or -1
  int Role = -1;  // the role chosen, or -1
  bool RoleSettings = false;
};

AIPromptResult AIPrompt(Frame& f, Element& into, AIPromptState& st, const AIPromptProps& p);

// The role button's tooltip.
std::string roleTip(std::string_view defaultRole);

// One suggestion of the welcome.
struct AIStarter {
  std::string Title;  // also its accessible name
  std::string Detail;
  kit::IconName Icon;
  bool Danger = false;  // icon and detail in Danger, the detail monospaced
};

// The welcome: a title, a subtitle and the grid of starters (two columns
// when wide and there are two or more). The index clicked, or -1.
int AIStarters(Frame& f, Element& into, std::string_view title, std::string_view subtitle,
               const std::vector<AIStarter>& starters, bool wide);

// Three pulsing dots and a label; draws at 30 frames a second while shown.
Element AIThinking(Frame& f, std::string_view label);
// A dot's brightness at a phase of its 1.2 s cycle: up from a quarter to
// full and back in the first half, a quarter in the second.
float aiDotAlpha(double phase);

}  // namespace bexlune::ui::panes
