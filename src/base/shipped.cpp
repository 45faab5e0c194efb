#include "base/shipped.h"

#include <algorithm>

// The build says where it and an install put the shipped files.
#ifndef BEXLUNE_SHIPPED_LIBEXEC
#define BEXLUNE_SHIPPED_LIBEXEC "../libexec/bexlune"
#endif
#ifndef BEXLUNE_SHIPPED_LIB
#define BEXLUNE_SHIPPED_LIB "../lib/bexlune"
#endif

// A build's test and bench executables are linked with buildtree.cpp, which
// says where their build is; the program is not, and these stay null.
extern "C" [[gnu::weak]] const char* bexlune_build_dir();
extern "C" [[gnu::weak]] const char* bexlune_built_dir();

namespace bexlune {

namespace fs = std::filesystem;

namespace {

// Whether path lies inside folder (both absolute and without "." or "..").
bool inside(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  auto f = folder.begin(), fe = folder.end();
  auto p = path.begin(), pe = path.end();
  // A trailing separator leaves an empty last element.
  if (f != fe && std::prev(fe)->empty()) --fe;
  for (; f != fe; ++f, ++p) {
    if (p == pe || *p != *f) return false;
  }
  return true;
}

}  // namespace

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

ShippedLayout ShippedLayout::Build() {
  ShippedLayout l;
  l.Libexec = BEXLUNE_SHIPPED_LIBEXEC;
  l.Lib = BEXLUNE_SHIPPED_LIB;
  std::error_code ec;
  if (bexlune_build_dir && bexlune_built_dir && *bexlune_build_dir()) {
    l.BuildDir = fs::weakly_canonical(bexlune_build_dir(), ec);
    if (ec) l.BuildDir.clear();
    if (!l.BuildDir.empty()) l.BuiltDir = bexlune_built_dir();
  }
  return l;
}

std::vector<fs::path> ShippedCandidates(std::string_view name, ShippedDir dir, const fs::path& exe,
                                        const ShippedLayout& layout) {
  std::vector<fs::path> out;
  if (!exe.empty()) {
    fs::path folder = exe.parent_path();
    out.push_back(folder / name);
    const fs::path& installed = dir == ShippedDir::Libexec ? layout.Libexec : layout.Lib;
    if (!installed.empty()) out.push_back((folder / installed / name).lexically_normal());
  }
  if (!layout.BuiltDir.empty() && inside(exe, layout.BuildDir)) {
    fs::path built = layout.BuiltDir / name;
    if (std::find(out.begin(), out.end(), built) == out.end()) out.push_back(std::move(built));
  }
  return out;
}

fs::path FindShipped(std::string_view name, ShippedDir dir, const std::function<bool(const fs::path&)>& usable) {
  for (const fs::path& p : ShippedCandidates(name, dir, ExecutablePath(), ShippedLayout::Build())) {
    std::error_code ec;
    if (usable ? usable(p) : fs::exists(p, ec)) return p;
  }
  return {};
}

bool InstalledProgram(const fs::path& exe, std::string_view runner, const ShippedLayout& layout) {
  if (exe.empty() || layout.Libexec.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file((exe.parent_path() / layout.Libexec / runner).lexically_normal(), ec);
}

}  // namespace bexlune
