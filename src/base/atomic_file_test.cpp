#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/process.h"

namespace bexlune {
namespace {

WriteOutcome writeText(const std::string& path, const std::string& text) {
  return WriteFileAtomic(Context::Background(), path, 0644, [&](FileWriter& w) -> WriteOutcome {
    return {static_cast<int64_t>(text.size()), w.Write(text)};
  });
}

// A name the file system takes must be writable, however near its limit:
// the temporary file beside it must not need more room than the name.
TEST(WriteFileAtomic, NamesUpToTheLimit) {
  testing::TempDir dir;
  const std::string e = "\xc3\xa9";  // é, two bytes
  struct Case {
    std::string name;
  } cases[] = {{std::string(1, 'a')},
               {std::string(247, 'a')},
               {std::string(248, 'b')},
               {std::string(250, 'c') + ".db"},
               {std::string(255, 'd')},
               {std::string(121, 'x') + [&] {
                  std::string s;
                  for (int i = 0; i < 67; ++i) s += e;
                  return s;
                }()}};  // 255 bytes, cut inside é would leave a broken character
  for (const auto& c : cases) {
    ASSERT_LE(c.name.size(), 255u);
    std::string path = dir.Path() + "/" + c.name;
    auto out = writeText(path, "hello " + std::to_string(c.name.size()));
    ASSERT_TRUE(out.Written) << c.name.size() << ": " << out.Written.error().Message();
    EXPECT_EQ(testing::FileText(path), "hello " + std::to_string(c.name.size()));
    // Written twice: the second replaces the first.
    ASSERT_TRUE(writeText(path, "again").Written);
    EXPECT_EQ(testing::FileText(path), "again");
  }
  size_t files = 0;
  for (const auto& ent : std::filesystem::directory_iterator(dir.Path())) {
    (void)ent;
    ++files;
  }
  EXPECT_EQ(files, std::size(cases)) << "no temporary file is left behind";
}

}  // namespace
}  // namespace bexlune
