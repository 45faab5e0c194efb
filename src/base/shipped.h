#pragma once
// Where the program's own files are: the running executable, and the files
// it ships beside its executable (the script runner, the web view module).
// They are found one way, wherever the program runs from: its build tree
// (everything beside the program), an install (<prefix>/bin for the
// program, the runner under <prefix>/libexec/bexlune, the module under
// <prefix>/lib/bexlune), or a folder it was unpacked into. Tests, which run
// from the build tree away from the program, also find them where their
// build put them.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace bexlune {

// The running executable (symbolic links resolved); empty when it cannot
// be told.
std::filesystem::path ExecutablePath();

// Where an install puts a shipped file.
enum class ShippedDir {
  Libexec,  // programs the program starts (<prefix>/libexec/bexlune)
  Lib,      // modules the program opens (<prefix>/lib/bexlune)
};

// Where a build and an install put the shipped files, for an executable.
struct ShippedLayout {
  std::filesystem::path Libexec;   // from the executable's folder to the installed runner's folder
  std::filesystem::path Lib;       // from the executable's folder to the installed modules' folder
  std::filesystem::path BuildDir;  // the build tree (empty: none)
  std::filesystem::path BuiltDir;  // where that build puts the shipped files
  // This build's layout.
  static ShippedLayout Build();
};

// The places to look for a shipped file named `name`, in order, for an
// executable at `exe`: beside it, then where an install puts it; and, only
// for an executable inside the build tree, where the build put it. An
// installed program never reaches into a build tree.
std::vector<std::filesystem::path> ShippedCandidates(std::string_view name, ShippedDir dir,
                                                     const std::filesystem::path& exe,
                                                     const ShippedLayout& layout);

// The first of the running executable's candidates that `usable` accepts
// (by default, one that exists); empty when none does.
std::filesystem::path FindShipped(std::string_view name, ShippedDir dir,
                                  const std::function<bool(const std::filesystem::path&)>& usable = {});

// Whether the executable at `exe` is an installed program: the runner
// `runner` lies where an install puts it, not beside the executable.
bool InstalledProgram(const std::filesystem::path& exe, std::string_view runner, const ShippedLayout& layout);

}  // namespace bexlune
