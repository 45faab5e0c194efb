#pragma once
// The assistant's conversation as the kit draws it: the user's own
// message (a bubble, or the muted line of results shared with the
// assistant) and the prose theme the replies' Markdown is drawn in.

#include <string_view>

#include "ui/kit/markdown.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

// One message of the user at a font size (13 in the panel, 14.5 in a
// tab). A shared message stands for results shared with the assistant.
Element AIUserMessage(Frame& f, std::string_view text, bool shared, float size = 13);

// The text of a shared message's line: "You shared " and the text, less a
// leading "Shared ".
std::string sharedLine(std::string_view text);

// The prose theme of replies at a size and line height (a multiple of the
// size, of which the body takes a 1.2th).
kit::MarkdownTheme AIProse(const theme::Tokens& tk, float size, float lineHeight);
// The theme of reply prose in the side panel: AIProse(tk, 13, 1.62).
kit::MarkdownTheme AIMarkdown(const theme::Tokens& tk);

// A stand-in for the thinking indicator: three dots that pulse in turn
// and the label, in Muted.
Element AIThinkingDots(Frame& f, std::string_view label);

}  // namespace bexlune::ui::panes
