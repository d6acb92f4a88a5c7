/*
 * Checks that first_conflict_line gives the 1-based number of the first line that opens with a
 * conflict marker, ours or theirs. It runs over files written to a temporary folder. The answer
 * has two layers: an outer result that fails on an I/O error, and an inner optional that is empty
 * when the file has no marker or is not a regular file. The tests therefore assert the outer layer
 * before they read the inner one.
 */
#include "editor/conflict_line.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::editor {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "line " + std::to_string(i + 1) + "\n";
  return out;
}

TEST(FirstConflictLine, Markers) {
  // Longer than the 8000 bytes named in the cases, so a NUL placed after it lies beyond that
  // point.
  std::string long_head(9000, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::uint32_t> line;
  } cases[] = {
      {"ours at line 40", lines(39) + "<<<<<<< HEAD\na\n=======\nb\n>>>>>>> other\n", 40},
      {"markers removed", lines(39) + "a\nb\n", std::nullopt},
      {"theirs first", lines(2) + ">>>>>>> theirs\n<<<<<<< HEAD\n", 3},
      {"bare marker is none", "<<<<<<<\nx\n<<<<<<< HEAD\n", 3},
      {"short line", "<<<<<<\n", std::nullopt},
      {"separator is none", "=======\n", std::nullopt},
      {"crlf", "a\r\n<<<<<<< HEAD\r\n", 2},
      {"marker mid line", "x<<<<<<< HEAD\n", std::nullopt},
      {"no final newline", "a\n<<<<<<< ", 2},
      {"nul before 8000", std::string("a\0b\n", 4) + "<<<<<<< HEAD\n", std::nullopt},
      {"nul after 8000", long_head + "\n" + std::string("\0\n", 2) + "<<<<<<< HEAD\n", 3},
      {"marker past 8000", lines(2000) + "<<<<<<< HEAD\n", 2001},
      {"long line then marker", long_head + "\n<<<<<<< HEAD\n", 2},
      {"empty", "", std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    fs::path file = dir / "f.txt";
    test::write_file(file, c.content);
    auto line = first_conflict_line(file);
    ASSERT_TRUE(line) << c.name;
    EXPECT_EQ(*line, c.line) << c.name;
  }
}

TEST(FirstConflictLine, OnlyRegularFiles) {
  TempDir dir;
  test::write_file(dir / "m.txt", "<<<<<<< HEAD\n");
  fs::create_symlink(dir / "m.txt", dir / "link");
  fs::create_directory(dir / "folder");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"missing", "link", "folder", "fifo"}) {
    auto line = first_conflict_line(dir / name);
    ASSERT_TRUE(line) << name;
    EXPECT_EQ(*line, std::nullopt) << name;
  }
  // A path through a file is no missing path but a failure.
  auto through = first_conflict_line(dir / "m.txt/x");
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().is(ErrorKind::io)) << through.error().message();
}

}  // namespace
}  // namespace vorn::editor
