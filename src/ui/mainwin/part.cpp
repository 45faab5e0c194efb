/*
 * Forwards the workspace questions and tab steps of a feature part to the hub, unchanged and
 * without checks of its own. The bodies stand here because the header only forward-declares Hub,
 * so parts can include part.h without pulling in the hub's header.
 */
#include "ui/mainwin/part.h"

#include "app/hub/hub.h"

namespace bexlune::ui::mainwin {

std::shared_ptr<app::OpenConn> Part::activeConn() const { return a->ActiveConn(); }
std::shared_ptr<app::OpenConn> Part::openConn(std::string_view key) const { return a->Conn(key); }
app::Settings Part::settings() const { return a->Settings(); }
int Part::pageSize() const { return a->TablePageSize(); }
bool Part::serverWarnings() const { return a->ServerWarnings(); }
void Part::openTable(const std::string& schema, const std::string& name) { a->OpenTable(schema, name); }
void Part::openTablePreview(const std::string& schema, const std::string& name) { a->OpenTablePreview(schema, name); }
void Part::openAssistantTab() { a->OpenAssistantTab(); }
bool Part::cancelActive() { return a->CancelActive(); }
void Part::editorChanged(const std::shared_ptr<app::Tab>& t) { a->EditorChanged(t); }

}  // namespace bexlune::ui::mainwin
