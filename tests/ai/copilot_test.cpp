/*
 * Builds a temporary folder of look-alike entries, sets modification times on some, sweeps it and
 * checks what is left. Of these entries only the real directory that has the "vorn-copilot-"
 * prefix and was last modified 120 minutes ago goes.
 */
#include "ai/copilot.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

TEST(CopilotSweep, RemovesOnlyOldToolFolders) {
  TempDir tmp;
  auto age = [&](const fs::path& p, std::chrono::minutes minutes) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - minutes);
  };
  write_file(tmp / "vorn-copilot-old" / "inside.txt", "x");
  // The time is set after the file inside is written, since creating an entry in a directory
  // renews the directory's own modification time and would make it look new.
  age(tmp / "vorn-copilot-old", std::chrono::minutes(120));
  write_file(tmp / "vorn-copilot-new" / "inside.txt", "x");
  age(tmp / "vorn-copilot-new", std::chrono::minutes(10));
  write_file(tmp / "vorn-copilot-file", "x");
  age(tmp / "vorn-copilot-file", std::chrono::minutes(120));
  fs::create_directories(tmp / "target");
  fs::create_directory_symlink(tmp / "target", tmp / "vorn-copilot-link");
  write_file(tmp / "other-old" / "inside.txt", "x");
  age(tmp / "other-old", std::chrono::minutes(120));

  vorn::ai::copilot::sweep_stale_sandboxes_in(tmp.path());
  EXPECT_FALSE(fs::exists(tmp / "vorn-copilot-old"));
  EXPECT_TRUE(fs::exists(tmp / "vorn-copilot-new"));
  EXPECT_TRUE(fs::exists(tmp / "vorn-copilot-file"));
  EXPECT_TRUE(fs::is_symlink(tmp / "vorn-copilot-link"));
  EXPECT_TRUE(fs::exists(tmp / "target"));
  EXPECT_TRUE(fs::exists(tmp / "other-old"));
  vorn::ai::copilot::sweep_stale_sandboxes_in(tmp / "missing");  // nothing to list: no failure
}
