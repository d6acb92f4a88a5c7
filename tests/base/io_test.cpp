#include "base/io.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace vorn;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;

TEST(WriteFile, ReplacesTheWholeContentWithOrWithoutSync) {
  TempDir dir;
  for (auto sync : {io::Sync::no, io::Sync::yes}) {
    write_file(dir / "f", "a much longer earlier content");
    ASSERT_FALSE(io::write_file((dir / "f").c_str(), "new", sync));
    EXPECT_EQ(read_file(dir / "f"), "new");
  }
}

TEST(WriteFile, AnswersTheSystemsErrorWhenTheFileCannotBeWritten) {
  TempDir dir;
  write_file(dir / "folder" / "inside", "x");
  EXPECT_EQ(io::write_file((dir / "folder").c_str(), "x"), std::errc::is_a_directory);
  write_file(dir / "plain", "x");
  EXPECT_EQ(io::write_file((dir / "plain" / "below").c_str(), "x"), std::errc::not_a_directory);
}

namespace {

namespace fs = std::filesystem;

// A FIFO with no writer would block a plain open for reading forever; a link to
// /dev/zero would feed a plain read without end.
void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

}  // namespace

TEST(ReadRegularFile, AnswersOnlyForARegularFileOfAtMostTheBound) {
  TempDir dir;
  write_file(dir / "plain", "12345");
  fs::create_symlink(dir / "plain", dir / "to-plain");
  make_fifo(dir / "fifo");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directories(dir / "folder");

  EXPECT_EQ(io::read_regular_file((dir / "plain").c_str(), 5).value(), "12345");
  EXPECT_EQ(io::read_regular_file((dir / "to-plain").c_str(), 5).value(), "12345");
  EXPECT_EQ(io::read_regular_file((dir / "plain").c_str(), 4).error(), std::errc::file_too_large);
  EXPECT_EQ(io::read_regular_file((dir / "fifo").c_str(), 5).error(), io::not_regular_file());
  EXPECT_EQ(io::read_regular_file((dir / "zero").c_str(), 5).error(), io::not_regular_file());
  EXPECT_EQ(io::read_regular_file((dir / "folder").c_str(), 5).error(), std::errc::is_a_directory);
  EXPECT_EQ(io::read_regular_file((dir / "missing").c_str(), 5).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(io::not_regular_file().message(), "not a regular file");
}

TEST(WriteNewFile, ReplacesALinkAtThePathInsteadOfWritingThroughIt) {
  TempDir dir;
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "new");
  ASSERT_FALSE(io::write_new_file((dir / "new").c_str(), "fresh", io::Sync::yes));
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "new")));
  EXPECT_EQ(read_file(dir / "new"), "fresh");

  // A stale file is replaced whole; a folder at the name is an error.
  ASSERT_FALSE(io::write_new_file((dir / "new").c_str(), "x"));
  EXPECT_EQ(read_file(dir / "new"), "x");
  write_file(dir / "folder" / "inside", "x");
  EXPECT_EQ(io::write_new_file((dir / "folder").c_str(), "x"), std::errc::is_a_directory);
}
