#include "base/datadir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/process.h"

namespace bexlune {
namespace {

namespace fs = std::filesystem;

fs::perms modeOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// The folder is made owner-only when it is new, one that is there keeps
// the access it has, and one that cannot be made is an error naming it.
TEST(DataDir, MakesTheFolderOwnerOnly) {
  struct Case {
    const char* name;
    // Prepares the base folder; the data folder is base/"Bexlune".
    void (*setUp)(const fs::path& base);
    bool ok;
    fs::perms mode;       // the data folder's afterwards, when ok
    const char* errPart;  // in the error's text, when not ok
  } cases[] = {
      {"new folder and its parents", [](const fs::path&) {}, true, fs::perms::owner_all, ""},
      {"existing folder with another mode",
       [](const fs::path& base) {
         fs::create_directories(base / "Bexlune");
         ::chmod((base / "Bexlune").c_str(), 0755);
       },
       true, fs::perms(0755), ""},
      {"a file where the folder goes",
       [](const fs::path& base) {
         fs::create_directories(base);
         std::ofstream(base / "Bexlune") << "not a folder";
       },
       false, {}, "data dir: cannot create"},
      {"a file where a parent goes",
       [](const fs::path& base) {
         fs::create_directories(base.parent_path());
         std::ofstream(base) << "not a folder";
       },
       false, {}, "data dir: cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    fs::path base = fs::path(tmp.Path()) / "share" / "deeper";
    c.setUp(base);
    auto dir = DataDirUnder(base, "Bexlune");
    if (!c.ok) {
      ASSERT_FALSE(dir);
      EXPECT_NE(dir.error().Message().find(c.errPart), std::string::npos) << dir.error().Message();
      EXPECT_NE(dir.error().Message().find("Bexlune"), std::string::npos) << dir.error().Message();
      continue;
    }
    ASSERT_TRUE(dir) << dir.error().Message();
    EXPECT_EQ(*dir, base / "Bexlune");
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(modeOf(*dir), c.mode);
  }
}

}  // namespace
}  // namespace bexlune
