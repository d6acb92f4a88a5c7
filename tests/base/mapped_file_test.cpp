#include "base/mapped_file.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace vorn;
using vorn::test::TempDir;
using vorn::test::write_file;
using Mode = io::MappedFile::Mode;

namespace {

std::string text_of(std::span<const unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Several pages, so that a cut leaves some whole pages behind the new end.
std::string pages_of_text() {
  std::string text;
  for (int i = 0; text.size() < 5 * 4096 + 100; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(MappedFile, GivesTheWholeFileAndExactRangesEitherWay) {
  TempDir dir;
  const std::string text = pages_of_text();
  write_file(dir / "f", text);
  write_file(dir / "empty", "");
  for (const Mode mode : {Mode::map, Mode::read}) {
    auto file = io::MappedFile::open(dir / "f", mode);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mapped(), mode == Mode::map);
    EXPECT_EQ(text_of(file->bytes()), text);
    EXPECT_EQ(text_of(*file->range(5, 3)), text.substr(5, 3));
    EXPECT_EQ(text_of(*file->range(text.size() - 2, 2)), text.substr(text.size() - 2));
    EXPECT_TRUE(file->range(text.size(), 0));
    EXPECT_FALSE(file->range(text.size() - 1, 2));
    EXPECT_FALSE(file->range(~0ull, 2));

    auto empty = io::MappedFile::open(dir / "empty", mode);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_FALSE(io::MappedFile::open(dir / "missing", mode));
    EXPECT_FALSE(io::MappedFile::open(dir.path(), mode)) << "a folder";
  }
}

// A file cut short in place under a mapping: the pages past its new end read as zeros
// instead of ending the process; bytes read into memory stay as they were.
TEST(MappedFile, FileCutShortUnderItReadsZerosPastTheCut) {
  TempDir dir;
  const std::string text = pages_of_text();
  for (const Mode mode : {Mode::map, Mode::read}) {
    write_file(dir / "f", text);
    auto file = io::MappedFile::open(dir / "f", mode);
    ASSERT_TRUE(file);
    std::filesystem::resize_file(dir / "f", 4096);
    const auto bytes = file->bytes();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != static_cast<unsigned char>(text[i])) {
        EXPECT_EQ(bytes[i], 0) << i;
        EXPECT_GE(i, 4096u);
        ++changed;
      }
    EXPECT_EQ(changed > 0, mode == Mode::map);
    // The cut file opens again at its new length.
    auto again = io::MappedFile::open(dir / "f", mode);
    ASSERT_TRUE(again);
    EXPECT_EQ(text_of(again->bytes()), text.substr(0, 4096));
  }
}
