#pragma once
// The frames of the three windows until their own views take over: the
// picker's and the settings window's backgrounds, and the main window's
// own title bar (it has no system one) with the questions it asks before a
// quit or a close.

#include <functional>
#include <string>
#include <vector>

#include "ui/platform/frame.h"
#include "ui/platform/window.h"
#include "ui/shell/model.h"

namespace bexlune::ui::shell {

platform::Element pickerFrame(platform::Frame& f);
platform::Element settingsFrame(platform::Frame& f);

struct MainFrame {
  platform::Window* Win = nullptr;
  std::string Title = "Bexlune";
  std::function<void()> OnClose;  // the bar's close button

  // The quit question: "Roll back and quit" runs quitFn; "Cancel" keeps
  // everything as it was. Asking again refreshes the list.
  bool quitAsk = false;
  std::vector<OpenTx> quitTxs;
  std::function<void()> quitFn;
  void AskQuit(std::vector<OpenTx> txs, std::function<void()> resume);

  // The close question, in the same form: "Disconnect and close" runs closeFn.
  bool closeAsk = false;
  std::vector<PendingConn> closePending;
  std::function<void()> closeFn;
  void AskClose(std::vector<PendingConn> pending, std::function<void()> close);

  // Regions of the bar that are not for dragging (its buttons), for the
  // window's hit-test map; the bar's width in logical pixels.
  static std::vector<platform::Rect> NoDrag(float width);

  platform::Element operator()(platform::Frame& f);
};

}  // namespace bexlune::ui::shell
