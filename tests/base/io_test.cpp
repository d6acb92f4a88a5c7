#include "base/io.hpp"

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
