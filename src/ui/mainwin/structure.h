#pragma once
// The structure part of the main window: structure and routine tabs, the
// data/structure toggle, structure edits staged for review and the schema
// tree's actions, drawn from the structures' model (structure.cpp).

#include <memory>
#include <string>
#include <utility>

#include "core/driver/driver.h"
#include "ui/kit/ddl_pane.h"
#include "ui/kit/schematree.h"
#include "ui/mainwin/part.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::app {
class Connecting;
class Structures;
class Workspace;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

struct tabView;

class StructurePart : Part {
 public:
  StructurePart(app::Hub& hub, app::Structures& structures, app::Connecting& connecting, app::Workspace& workspace,
                Services& sv)
      : Part(hub, sv), structures_(structures), connecting_(connecting), workspace_(workspace) {}

  void structureTab(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                    const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv);
  void functionTab(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                   const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv);
  // The data/structure toggle of a table tab.
  void modeToggle(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::Tab>& t);
  // Carries out a structure edit asked for a table tab: stages it, opens
  // its dialog, opens the review, or discards staged changes.
  void structureEdit(const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv,
                     const driver::Table& table, kit::StructureEditKind kind, const std::string& name,
                     bool constraint);
  // Stages one operation: the toast's text, and whether it is staged (or
  // was already).
  std::pair<std::string, bool> stageMessage(const std::shared_ptr<app::OpenConn>& oc, const driver::DDLOp& op);
  // Carries out what the schema tree asked for an item of the schema it shows.
  void sidebarAction(const std::shared_ptr<app::OpenConn>& oc, connView& cv, const kit::SchemaResult& r);
  // Toasts the DDL copy that finished.
  void clip(const std::shared_ptr<app::OpenConn>& oc);

 private:
  void structureToolbar(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                        const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t);
  void editDialog(platform::Frame& f, const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t,
                  tabView& tv, const driver::Table& table);
  bool stage(const std::shared_ptr<app::OpenConn>& oc, const driver::DDLOp& op);
  bool Run(std::string_view id) { return sv_.Run(id); }
  app::Structures& structures() { return structures_; }
  app::Connecting& connecting() { return connecting_; }
  app::Workspace& workspace() { return workspace_; }

  app::Structures& structures_;
  app::Connecting& connecting_;
  app::Workspace& workspace_;
};

}  // namespace bexlune::ui::mainwin
