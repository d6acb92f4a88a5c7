// The program's own path and its stable form under the updater's versioned layout.

#include "platform/program_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

TEST(ProgramPaths, StablePathFollowsTheVersionedLayoutOnlyWithACurrentLink) {
  test::TempDir root;
  fs::create_directories(root / "linked/versions/1.0.0");
  // The target is relative, so it is resolved from the folder that holds the link.
  fs::create_directory_symlink("versions/1.0.0", root / "linked/current");
  fs::create_directories(root / "folder/versions/1.0.0");
  fs::create_directories(root / "folder/current");  // a folder, not a link

  struct Case {
    fs::path running, executable, stable;
  };
  // A harness path maps to "vorn" beside it. The stable form puts "current" in place of
  // "versions/1.0.0", but only where "current" is a link, so the "folder" tree keeps its versioned
  // path. In the last case the program sits directly in "versions" with no version folder between,
  // and the path stays as it is.
  const Case cases[] = {
      {"/opt/vorn/vorn", "/opt/vorn/vorn", "/opt/vorn/vorn"},
      {"/build/vorn-harness", "/build/vorn", "/build/vorn"},
      {root / "linked/versions/1.0.0/vorn", root / "linked/versions/1.0.0/vorn", root / "linked/current/vorn"},
      {root / "linked/versions/1.0.0/vorn-harness", root / "linked/versions/1.0.0/vorn", root / "linked/current/vorn"},
      {root / "folder/versions/1.0.0/vorn", root / "folder/versions/1.0.0/vorn", root / "folder/versions/1.0.0/vorn"},
      {root / "linked/versions/vorn", root / "linked/versions/vorn", root / "linked/versions/vorn"},
  };
  for (const Case& c : cases) {
    auto paths = platform::program_paths_of(c.running);
    EXPECT_EQ(paths.executable, c.executable) << c.running;
    EXPECT_EQ(paths.stable, c.stable) << c.running;
  }
}

TEST(ProgramPaths, ThisProcessIsTheTestProgram) {
  auto paths = platform::program_paths();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->executable, fs::read_symlink("/proc/self/exe"));
  // The test program doesn't run from a versioned layout, so both forms must be the same path.
  EXPECT_EQ(paths->stable, paths->executable);
}

}  // namespace
