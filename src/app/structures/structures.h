#pragma once
// Structure and function tabs: a table's definition, its staged structure
// edits and the DDL copied from it, and a routine's definition.
//
// Relies on the Hub's rules (hub/hub.h): UI thread; identity (a definition lands
// only on its tab); root-derived work (definition and DDL reads).

#include <functional>
#include <memory>
#include <string>

#include "app/hub/parts.h"
#include "base/error.h"

namespace bexlune {
class Context;
}

namespace bexlune::driver {
struct Function;
struct DDLOp;
}  // namespace bexlune::driver

namespace bexlune::app {

class Hub;
class Connecting;
class TableData;
struct OpenConn;
struct Tab;
struct Structure;
struct Definition;
struct Clip;

// A tab's structure or routine definition, loaded when the tab shows it.
struct StructuresTab : FeaturePart {
  std::shared_ptr<app::Structure> structure;
  std::shared_ptr<app::Definition> def;

  const std::shared_ptr<app::Structure>& Structure() const { return structure; }
  const std::shared_ptr<app::Definition>& Definition() const { return def; }
};

// A connection's clipboard fetch of DDL.
struct StructuresConn : FeaturePart {
  std::shared_ptr<app::Clip> clip;

  const std::shared_ptr<app::Clip>& Clip() const { return clip; }
  // The finished clip, taken from the connection; null while loading.
  std::shared_ptr<app::Clip> TakeClip();
};

class Structures {
 public:
  // Refreshes the open structure tabs after every schema read.
  Structures(Hub& app, Connecting& connecting, TableData& tableData);
  Structures(const Structures&) = delete;
  Structures& operator=(const Structures&) = delete;

  // The connection's and the tab's part in structures.
  static StructuresConn& Of(const OpenConn& oc);
  static std::shared_ptr<StructuresConn> SharedOf(const OpenConn& oc);
  static StructuresTab& Of(const Tab& tab);
  // Forgets what a tab shows (a function tab's definition, a table tab's
  // structure) so that it is read again.
  void unload(const Tab& tab);

  void OpenStructure(const std::string& schema, const std::string& name);
  void OpenFunction(const driver::Function& fn);
  void SetMode(const std::shared_ptr<Tab>& tab, const std::string& mode);
  void ReloadStructure(const std::shared_ptr<Tab>& tab);
  void ensureStructure(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab);
  void ensureFunction(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab);
  // After the schema was read again: tabs forget their structure and
  // definition, overlays get their followable keys again.
  void refreshStructure(const std::shared_ptr<OpenConn>& oc);
  void CopyTableDDL(const std::string& schema, const std::string& name);
  void CopyFunctionDDL(const driver::Function& fn);
  // Stages a structure edit; false when the same statement was staged.
  Result<bool> StageEdit(const std::shared_ptr<OpenConn>& oc, driver::DDLOp op);

 private:
  void copyDDL(const std::shared_ptr<OpenConn>& oc, std::string what,
               std::function<Result<std::string>(const Context&)> fetch);

  Hub& app_;
  Connecting& connecting_;
  TableData& tableData_;
};

}  // namespace bexlune::app
