/*
 * Checks the cutting of a list of names into pieces by their size in bytes, and the opposite way,
 * the reading of NUL-separated names.
 */
#include "git/run/chunks.hpp"

#include <gtest/gtest.h>

namespace chunks_test {

using vorn::git::chunk_by_bytes;

TEST(ChunkByBytes, FillsEachPieceUpTo8192BytesWithTerminators) {
  // Nine characters and a terminator make 10 bytes; an 820th name would reach 8200. The pieces
  // hold 819, 819, 819 and 543.
  const std::vector<std::string> nine(3000, "123456789");
  auto chunks = chunk_by_bytes(nine);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].size(), 819u);  // 819 x 10 = 8190
  EXPECT_EQ(chunks[3].size(), 3000u - 3 * 819);
  // The second piece points into `nine` itself, so the list must outlive its pieces.
  EXPECT_EQ(chunks[1].data(), nine.data() + 819);

  const std::vector<std::string> long_one = {"a", std::string(8192, 'x'), "b"};
  auto alone = chunk_by_bytes(long_one);
  // With its terminator the long name is 8193 bytes, over the limit: it gets a piece of its own,
  // neither dropped nor cut.
  ASSERT_EQ(alone.size(), 3u);
  EXPECT_EQ(alone[1].front().size(), 8192u);
  EXPECT_TRUE(chunk_by_bytes({}).empty());
}

TEST(ForEachName, SkipsEmptyPieces) {
  std::vector<std::string> names;
  // The length is given because the text contains NULs, at which a plain literal would end.
  vorn::git::for_each_name(std::string_view("a\0\0b c\0d", 8), [&](std::string_view n) { names.emplace_back(n); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b c", "d"}));
}

}  // namespace chunks_test
