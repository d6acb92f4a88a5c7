/*
 * Feeds NUL-split name-status tokens one at a time to a parser that keeps its state in the list
 * between calls, then checks the collected changes and the point at which it asks to stop.
 */
#include "git/status/changed_files.hpp"

#include <gtest/gtest.h>

namespace {

using vorn::git::ChangeStatus;
using vorn::git::FileChange;
using vorn::git::squash::ChangedFileList;
using vorn::git::squash::push_changed_file;

// Feeds the tokens until the parser asks to stop; how many it took.
std::size_t feed(ChangedFileList& list, const std::vector<std::string>& tokens) {
  // The token that triggers the stop is counted as taken.
  std::size_t taken = 0;
  for (const std::string& token : tokens) {
    ++taken;
    if (push_changed_file(list, token)) break;
  }
  return taken;
}

TEST(ChangedFiles, ReadsEachStatusAndSkipsUnknownLetters) {
  ChangedFileList list;
  // An empty token in place of a status is skipped. R and C take two paths, the old one first,
  // while U and X use up their path without adding an entry. The invalid byte FF becomes U+FFFD.
  const std::vector<std::string> tokens{
      "A", "new.txt", "M", "dir/changed", "", "D", "gone", "R100", "old name", "new name", "C075", "src.c", "copy.c",
      "T", "link", "U", "unmerged", "X", "unknown", "M", "caf\xC3\xA9\xFF"};
  EXPECT_EQ(feed(list, tokens), tokens.size());
  const std::vector<FileChange> want{
      {"new.txt", std::nullopt, ChangeStatus::added},
      {"dir/changed", std::nullopt, ChangeStatus::modified},
      {"gone", std::nullopt, ChangeStatus::deleted},
      {"new name", "old name", ChangeStatus::renamed},
      {"copy.c", "src.c", ChangeStatus::copied},
      {"link", std::nullopt, ChangeStatus::typeChanged},
      {"caf\xC3\xA9\xEF\xBF\xBD", std::nullopt, ChangeStatus::modified},
  };
  EXPECT_EQ(list.files, want);
  EXPECT_FALSE(list.truncated);
  EXPECT_FALSE(list.pending);
}

TEST(ChangedFiles, StopsAtTheEntryAfterTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    std::size_t taken;  // tokens read before the stop (all when no stop)
    bool truncated;
  };
  // With a limit of 2, the third change is read to its end before the stop: 4 + 2 = 6 tokens, or 4
  // + 3 = 7 for a rename with two paths.
  const Case cases[] = {
      {"exactly full", {"M", "a", "M", "b"}, 4, false},
      {"one more", {"M", "a", "M", "b", "M", "c", "M", "d"}, 6, true},
      {"a rename beyond the limit", {"M", "a", "D", "b", "R050", "x", "y"}, 7, true},
      {"skipped paths do not count", {"M", "a", "U", "u", "M", "b"}, 6, false},
  };
  for (const Case& c : cases) {
    ChangedFileList list;
    list.limit = 2;
    EXPECT_EQ(feed(list, c.tokens), c.taken) << c.name;
    EXPECT_EQ(list.truncated, c.truncated) << c.name;
    EXPECT_EQ(list.files.size(), 2u) << c.name;
  }
}

}  // namespace
