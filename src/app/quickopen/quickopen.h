#pragma once
// Quick open: the palette's entries for a typed text (tables, routines,
// snippets, saved connections and commands).
//
// Relies on the Hub's rules (hub/hub.h): UI thread; root-derived work (reading the
// saved profiles).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/quickopen/records.h"
#include "core/conn/profile.h"

namespace bexlune::app {

class Hub;
class Connecting;
class Picker;
class TableData;
class Workspace;
struct OpenConn;

class QuickOpen {
 public:
  QuickOpen(Hub& app, Connecting& connecting, Picker& picker, TableData& tableData, Workspace& workspace)
      : app_(app), connecting_(connecting), tableData_(tableData), workspace_(workspace), picker_(picker) {}
  QuickOpen(const QuickOpen&) = delete;
  QuickOpen& operator=(const QuickOpen&) = delete;

  // The entries for a text typed in the palette on the connection of key;
  // computed again only when the text, the scope or what it searches moved.
  // The answer stays valid until the next call.
  const QuickResult& QuickOpenItems(const std::string& key, std::string_view text, QuickScope scope);
  // The commands the palette offers now.
  std::vector<app::Action> Actions() const;
  // Reads the saved profiles in the background unless the picker has.
  void LoadSaved();
  // The picker's profiles when it has read them, else those LoadSaved read.
  const std::vector<conn::Profile>& SavedConnections() const;
  // Activates or opens the connection of a connection entry; false when
  // the profile is gone.
  bool OpenSaved(const std::string& id);

 private:
  // narrow: the table and routine names that matched a query this one
  // extends (only they can match it); hits gets those that match this one.
  QuickResult quickSearch(const std::shared_ptr<OpenConn>& oc, QuickScope scope, const std::string& query,
                          const std::vector<uint32_t>* narrow, std::vector<uint32_t>* hits);
  std::string quickStamp(const std::shared_ptr<OpenConn>& oc, QuickScope scope) const;

  Hub& app_;
  Connecting& connecting_;
  TableData& tableData_;
  Workspace& workspace_;
  Picker& picker_;
  std::vector<conn::Profile> saved_;
  uint64_t savedVer_ = 0;
  struct quickCache {
    std::string stamp;  // what the search read, but the query
    std::string query;
    bool done = false;
    QuickResult result;
    std::vector<uint32_t> hits;
  } quick_;
  quickNames quickNames_[2];  // bare, qualified
};

}  // namespace bexlune::app
