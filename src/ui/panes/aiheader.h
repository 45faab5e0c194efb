#pragma once
// The bar at the top of the assistant pane, in the side panel or filling a
// tab: the context button with its popover (what a question carries), the
// chat history menu, the database rules button, a new chat and, in the
// side panel, "open in a tab" and close. Also the pane's error notice.

#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/controls.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

// One stored chat of the history menu.
struct AIChatItem {
  std::string ID;
  std::string Title;  // empty for a chat without one
  std::string When;   // a short time text at the item's right
};

// What a question carries; Database and Tab are empty when there is none.
struct AIContextProps {
  std::string Engine;  // the engine's name, and the server version once open
  std::string Database;
  std::string Tab;
  std::string Env;   // "local", "dev", "staging", "production"
  std::string Note;  // what goes with the question
};

struct AIPanelHeaderProps {
  std::vector<AIChatItem> Chats;
  std::string ChatID;  // the chat on screen; empty while it is not stored
  bool HasRules = false;
  AIContextProps Context;
  bool InTab = false;
};

// What the user did in this frame.
struct AIPanelHeaderResult {
  bool NewChat = false;
  bool Rules = false;
  bool Close = false;
  bool History = false;  // the history menu opened in this frame
  bool OpenTab = false;
  std::string Open;    // a chat chosen in the history menu
  std::string Delete;  // the chat to delete (the one on screen)
};

AIPanelHeaderResult AIPanelHeader(Frame& f, Element& into, const AIPanelHeaderProps& p);

// The context button with its popover.
Element AIContextMenu(Frame& f, bool inTab, const AIContextProps& c);
// The context button's text: the engine first in a tab or without a
// database, then the database and the tab, joined by " · ".
std::string contextText(bool inTab, const AIContextProps& c);
// The history menu's items: "open:<id>" per chat, "delete" for the chat
// on screen.
std::vector<platform::MenuItem> historyItems(const std::vector<AIChatItem>& chats, const std::string& chatID);

// The pane's error notice: an alert banner with one action; true in the
// frame in which the action is pressed.
bool AINotice(Frame& f, Element& into, std::string_view text, std::string_view action);

}  // namespace bexlune::ui::panes
