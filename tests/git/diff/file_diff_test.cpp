/*
 * Follows one file's diff from the request to the JSON given out, using real repositories.
 * get_diff takes git's text for the requested side, fingerprints it and parses it into hunks, and
 * file_diff_json writes the result. Expected fingerprints are computed independently with sha1sum
 * over the text git prints.
 */
#include "git/diff/file_diff.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

namespace {

using namespace vorn::git::diff;
using vorn::test::GitRepo;
using vorn::test::write_file;

// sha1sum prints the 40 hex digits first and then a file name, so the rest is cut off.
std::string sha1_of(const std::string& bytes) {
  auto r = vorn::test::run({"sha1sum"}, {}, {}, bytes);
  return r.out.substr(0, 40);
}

TEST(FileDiff, AnswersTheParsedTextWithItsFingerprint) {
  GitRepo repo;
  const std::string body = "int f(void) {\n  int a = 1;\n  int b = 2;\n  int c = 3;\n";
  repo.commit("one", {{"src/a.c", body + "  return foo(a, b);\n}\n"}});
  write_file(repo.path() / "src/a.c", body + "  return foo(a, c);\n}\n");

  DiffRequest req{"src/a.c", std::nullopt, UnstagedSide{}, false};
  auto diff = get_diff(repo.path(), req);
  ASSERT_TRUE(diff) << diff.error().message();
  const std::string text = repo.git({"diff", "--", "src/a.c"});
  // Marks are half-open ranges in the line: the differing letter stands at offset 16, hence
  // [16,17]. Pairs are indexes in the hunk, where the removed line is 3 and the added one 4.
  EXPECT_EQ(file_diff_json(*diff).dump(),
            R"({"path":"src/a.c","oldPath":null,"binary":false,"truncated":false,"fingerprint":")" + sha1_of(text) +
                R"(","hunks":[{"oldStart":2,"oldLines":5,"newStart":2,"newLines":5,"header":"int f(void) {",)"
                R"("partial":false,"lines":[)"
                R"({"kind":"context","text":"  int a = 1;","marks":[]},)"
                R"({"kind":"context","text":"  int b = 2;","marks":[]},)"
                R"({"kind":"context","text":"  int c = 3;","marks":[]},)"
                R"({"kind":"del","text":"  return foo(a, b);","marks":[[16,17]],"pair":4},)"
                R"({"kind":"add","text":"  return foo(a, c);","marks":[[16,17]],"pair":3},)"
                R"({"kind":"context","text":"}","marks":[]}]}]})");
}

TEST(FileDiff, BinaryAndUnchangedFiles) {
  GitRepo repo;
  // The length is given because a plain literal would end at the zero byte, and that byte is what
  // makes git treat the file as binary.
  repo.commit("one", {{"img.bin", std::string("a\0b", 3)}, {"same.txt", "x\n"}});
  write_file(repo.path() / "img.bin", std::string("c\0d", 3));

  auto binary = get_diff(repo.path(), {"img.bin", std::nullopt, StagedSide{}, false});
  ASSERT_TRUE(binary);
  EXPECT_FALSE(binary->binary);  // nothing staged yet
  repo.git({"add", "img.bin"});
  binary = get_diff(repo.path(), {"img.bin", std::nullopt, StagedSide{}, false});
  ASSERT_TRUE(binary) << binary.error().message();
  EXPECT_TRUE(binary->binary);
  EXPECT_TRUE(binary->hunks.empty());

  // An unchanged file is a success with no hunks. Its old path is still handed back, and its
  // fingerprint is the hash of an empty text.
  auto same = get_diff(repo.path(), {"same.txt", std::string("old.txt"), StagedSide{}, true});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->fingerprint, sha1_of(""));
  EXPECT_EQ(same->old_path, "old.txt");
  EXPECT_TRUE(same->hunks.empty());
}

}  // namespace
