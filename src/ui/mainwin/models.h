#pragma once
// The models the main window draws, all of one workspace, and the few steps
// of the application beyond them that the window starts. The shell makes
// them from its App (ModelsOf); the window never sees the App itself.

#include <functional>
#include <string_view>

namespace bexlune::app {
class Hub;
class AI;
class AIAccount;
class Connecting;
class Diagnostics;
class QuickOpen;
class Runs;
class Structures;
class TableData;
class Workspace;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

struct Models {
  app::Hub& hub;  // the connections, their tabs, the settings
  app::Connecting& connecting;
  app::Runs& runs;
  app::TableData& tableData;
  app::Structures& structures;
  app::Workspace& workspace;
  app::QuickOpen& quickOpen;
  app::Diagnostics& diagnostics;
  app::AI& ai;
  app::AIAccount& aiAccount;
  // Loads what the active tab shows again.
  std::function<void()> reloadTab;
  // Removes a connection from the workspace and closes it.
  std::function<void(std::string_view key)> disconnect;
  // At the start of a frame: the previous one has painted.
  std::function<void()> endFrame;
};

// The models of an App (anything that hands out the same models and steps),
// for whoever holds one: the shell, the benches, the tests.
template <class A>
Models ModelsOf(A& a) {
  return Models{.hub = a,
                .connecting = a.Connecting(),
                .runs = a.Runs(),
                .tableData = a.TableData(),
                .structures = a.Structures(),
                .workspace = a.Workspace(),
                .quickOpen = a.QuickOpen(),
                .diagnostics = a.Diagnostics(),
                .ai = a.AI(),
                .aiAccount = a.AIAccount(),
                .reloadTab = [&a] { a.ReloadTab(); },
                .disconnect = [&a](std::string_view key) { a.Disconnect(key); },
                .endFrame = [&a] { a.EndFrame(); }};
}

}  // namespace bexlune::ui::mainwin
