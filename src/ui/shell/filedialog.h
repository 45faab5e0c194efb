#pragma once
// File dialogs without a toolkit in the program: a zenity child process
// (argument list, never a shell), waited for on a task of the service, its
// answer handed to the UI thread through the poster. Tests replace the
// chooser (ChooseFile) and never open a dialog.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/hub/poster.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"

namespace bexlune::ui::shell {

struct FileFilter {
  std::string Name;                   // "SQL scripts"
  std::vector<std::string> Patterns;  // "*.sql"
};

struct FileRequest {
  bool Save = false;
  std::string Title;
  std::string Suggested;  // a file name (save) or a path to start from
  std::string Folder;     // where to start; empty for the dialog's own choice
  std::vector<FileFilter> Filters;
};

struct [[nodiscard]] FileAnswer {
  std::string Path;  // empty when cancelled or failed
  std::optional<Error> Err;
  bool Cancelled() const { return Path.empty() && !Err; }
};

using ChooseFile = std::function<FileAnswer(const Context&, const FileRequest&)>;

// zenity's arguments for a request (without the program's path).
std::vector<std::string> zenityArgs(const FileRequest& r);
// Runs zenity and waits for its answer; ctx ending closes the dialog.
FileAnswer zenityChoose(const Context& ctx, const FileRequest& r);

class FileDialogs {
 public:
  explicit FileDialogs(app::Poster& poster, ChooseFile choose = zenityChoose);
  ~FileDialogs();  // closes open dialogs and waits for their tasks
  // Asks; done runs on the UI thread with the answer (unless closed first).
  void Choose(FileRequest r, std::function<void(FileAnswer)> done);
  void SetChooser(ChooseFile choose) { choose_ = std::move(choose); }

 private:
  app::Poster& poster_;
  ChooseFile choose_;
  TaskGroup tasks_;
};

}  // namespace bexlune::ui::shell
