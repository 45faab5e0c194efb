// Installed faces through fontconfig, against a configuration of our own
// that names one folder with one known face.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ui/platform/system_fonts.h"
#include "ui/theme/font_files.h"

namespace bexlune::ui::platform {
namespace {

TEST(SystemFontsTest, FindsAFaceByFileAndAsksOncePerCodePoint) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("bexlune-fc-" + std::to_string(getpid()));
  fs::create_directories(dir / "fonts");
  // The Greek file of the monospaced face is the known face.
  const theme::FontFile* greek = nullptr;
  for (const auto& f : theme::fontdata::Faces) {
    if (std::string_view(f.Name) == "jetbrains-mono-greek-wght-normal.ttf") greek = &f;
  }
  ASSERT_NE(greek, nullptr);
  fs::path face = dir / "fonts" / "greek.ttf";
  {
    std::ofstream out(face, std::ios::binary);
    out.write(reinterpret_cast<const char*>(greek->Bytes.data()), std::streamsize(greek->Bytes.size()));
  }
  fs::path conf = dir / "fonts.conf";
  {
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>"
        << (dir / "fonts").string() << "</dir>\n<cachedir>" << (dir / "cache").string() << "</cachedir>\n</fontconfig>\n";
  }
  const char* before = std::getenv("FONTCONFIG_FILE");
  std::string saved = before ? before : "";
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  {
    SystemFonts sys;
    if (before) {
      setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    } else {
      unsetenv("FONTCONFIG_FILE");
    }
    auto lambda = sys.For(U'\u03bb');
    ASSERT_TRUE(lambda);
    EXPECT_EQ(fs::path(lambda->Path), face);
    EXPECT_EQ(lambda->Index, 0);
    EXPECT_EQ(sys.Queries(), 1);
    // A character no face of the folder has: a miss, asked once.
    EXPECT_FALSE(sys.For(U'\u4e2d'));
    EXPECT_EQ(sys.Queries(), 2);
    for (int i = 0; i < 100; i++) {
      EXPECT_FALSE(sys.For(U'\u4e2d'));
      EXPECT_EQ(sys.For(U'\u03bb'), lambda);
    }
    EXPECT_EQ(sys.Queries(), 2);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace bexlune::ui::platform
