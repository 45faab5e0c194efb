#include "ui/shell/views.h"

#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
#include "ui/kit/logos.h"
#include "ui/shell/options.h"
#include "ui/shell/quit.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::shell {

using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Role;

namespace {

Element emptyWindow(Frame& f, std::string_view label) {
  const auto& tk = theme::Apply(f);
  // The label both names the group and appears as its heading, so the two can't disagree.
  auto root = f.Column().Grow().Background(tk.Milk).TextColor(tk.Hide).AlignItems(Align::Center)
                  .JustifyContent(platform::Justify::Center).Gap(14).SetRole(Role::Group).Label(label);
  root.Add(kit::Mark(f, 56));
  root.Add(f.Text(label).FontSize(15).FontWeight(600).SetRole(Role::Heading));
  return root;
}

}  // namespace

Element pickerFrame(Frame& f) { return emptyWindow(f, "Connections"); }
Element settingsFrame(Frame& f) { return emptyWindow(f, "Settings"); }

}  // namespace bexlune::ui::shell
