#pragma once
// The main window's commands: the ids the dispatcher (View::Run) knows,
// each with the label the command palette shows for it.

#include <span>
#include <string_view>

namespace bexlune::ui::mainwin {

struct Command {
  std::string_view ID;
  std::string_view Label;
};

// Every command, in the palette's order.
std::span<const Command> Commands();
// Whether the dispatcher knows id.
bool KnownCommand(std::string_view id);

}  // namespace bexlune::ui::mainwin
