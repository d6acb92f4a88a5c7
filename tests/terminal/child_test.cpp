/*
 * Fills a folder with files, links and a subfolder that differ in type and mode, then asks whether
 * their paths can be run as programs. A link counts as its target, and a path that leads nowhere
 * answers false.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "terminal/child.hpp"

using namespace vorn::test;
namespace fs = std::filesystem;

TEST(ExecutableFile, RegularFilesWithExecuteBitOnly) {
  TempDir dir;
  auto make = [&](const std::string& name, const std::string& content, fs::perms perms) {
    write_file(dir / name, content);
    fs::permissions(dir / name, perms);
    return (dir / name).string();
  };
  std::string script = make("tool.sh", "#!/bin/sh\necho hi\n", fs::perms::owner_all);
  std::string binary = dir.path() / "true-copy";
  fs::copy_file("/bin/true", binary);
  fs::permissions(binary, fs::perms::owner_all | fs::perms::group_exec);
  // The test's user owns this file, so the owner bits decide and the group's execute bit does not
  // help.
  std::string group_only = make("g", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::group_exec);
  std::string plain = make("plain.exe", "data", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir / "folder.exe");
  // With its execute bit set, the folder can be ruled out by its type alone.
  fs::permissions(dir / "folder.exe", fs::perms::owner_all);
  fs::create_symlink(script, dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");

  EXPECT_TRUE(vorn::terminal::is_executable_file(script));
  EXPECT_TRUE(vorn::terminal::is_executable_file(binary));
  EXPECT_TRUE(vorn::terminal::is_executable_file((dir / "link").string()));
  EXPECT_FALSE(vorn::terminal::is_executable_file(plain));
  EXPECT_FALSE(vorn::terminal::is_executable_file((dir / "folder.exe").string()));
  EXPECT_FALSE(vorn::terminal::is_executable_file((dir / "dangling").string()));
  EXPECT_FALSE(vorn::terminal::is_executable_file((dir / "missing").string()));
  EXPECT_FALSE(vorn::terminal::is_executable_file(""));
  // The length of 11 keeps the zero byte and the x; read as a C string, the text would end after
  // nine characters and name /bin/true.
  EXPECT_FALSE(vorn::terminal::is_executable_file(std::string("/bin/true\0x", 11)));
  // Any execute bit lets root run a file; others need their own bit.
  EXPECT_EQ(vorn::terminal::is_executable_file(group_only), ::geteuid() == 0);
}
