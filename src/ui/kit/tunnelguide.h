#pragma once
// The tunnel guide of the connection picker's profile editor: a map of the
// machines and networks on the way to the database with the links between
// them, a few facts, the commands the user may run on the far side with a
// copy button each, and a warning; and the disclosure toggle that opens it.

#include <string>
#include <utility>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

enum class TunnelLinkKind : uint8_t { Plain = 0, Stream = 1, WireGuard = 2 };

struct TunnelLink {
  std::string Label;
  std::string Note;
  TunnelLinkKind Kind = TunnelLinkKind::Plain;
};

struct TunnelNode {
  std::string Name;
  std::string Detail;
  std::string Inside;
  bool Other = false;
  bool Database = false;
  TunnelLink In;
};

struct TunnelZone {
  std::string Name;
  std::vector<TunnelNode> Nodes;
};

struct TunnelCommand {
  std::string Note;
  std::string Line;
};

using TunnelFact = std::pair<std::string, std::string>;

// The panel, added to `into`; the line of the command whose copy button
// was clicked, or empty.
std::string TunnelGuidePanel(Frame& f, Element& into, const std::vector<TunnelZone>& zones,
                             const std::vector<TunnelFact>& facts, const std::vector<TunnelCommand>& commands,
                             std::string_view warning);

// The toggle that opens the panel; a click flips *open.
Element Disclosure(Frame& f, std::string_view label, bool* open);

// "Route map: A → SSH → B → C (D)".
std::string routeLabel(const std::vector<TunnelZone>& zones);

}  // namespace bexlune::ui::kit
