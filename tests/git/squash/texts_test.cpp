// Commit texts read through git in UTF-8, encodings, and the version gate.

#include "git/squash/texts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::squash {
namespace texts_test {

// Git ends its output with a newline, which has to go before the id is parsed.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(CommitTexts, ForeignCommitsComeBackInUtf8) {
  test::IsolatedHome home;
  test::GitRepo repo;
  repo.commit("base");
  // The encoding setting only labels the commit, as git does not convert what it is given. The
  // name and message therefore have to be Latin-1 bytes already, with \xe9 for the accented
  // letter.
  const auto latin = test::run({"git", "-C", repo.path().string(), "-c", "i18n.commitEncoding=ISO-8859-1", "-c",
                                "user.name=Jos\xe9", "-c", "user.email=j@x.org", "commit", "-q", "--allow-empty",
                                "-F", "-"},
                               {}, {}, "caf\xe9\n");
  ASSERT_EQ(latin.status, 0) << latin.err;
  const ObjectId id = *parse_sha(trimmed(repo.git({"rev-parse", "HEAD"})));
  auto opened = repo::open(repo.path());
  EXPECT_TRUE(is_foreign_encoded(*read_commit(opened->get(), id)));

  test::RecordingGit git;
  auto path = git.on_path();
  auto texts = read_commit_texts(repo.path(), {id});
  ASSERT_TRUE(texts) << texts.error().message();
  EXPECT_EQ(texts->at(id), (CommitText{"Jos\u00e9", "j@x.org", "caf\u00e9\n"}));
  // A repeated id is refused, so callers must pass each id once.
  auto twice = read_commit_texts(repo.path(), {id, id});
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().is(ErrorCode::unconvertibleEncoding));
  // With the log cleared, the empty record of calls below proves that an empty list is answered
  // without running git.
  git.clear();
  auto none = read_commit_texts(repo.path(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(git.calls(), "");
}

TEST(CommitTexts, OutputThatIsNotWhatWasAsked) {
  const ObjectId a = *parse_sha(std::string(40, 'a')), b = *parse_sha(std::string(40, 'b'));
  // The length is given because the text holds NULs. It counts the eight bytes written out and the
  // literal's own terminator, so a record ends in two NULs.
  const std::string one = std::string(40, 'a') + std::string("\0N\0e\0m\n\0", 9);
  EXPECT_TRUE(parse_commit_texts(one, {a}));
  // In order: two records for one id, one record for two ids, a name that is not UTF-8, and an id
  // in capitals.
  for (const std::string& output : {one + one, one, std::string(40, 'a') + std::string("\0N\xff\0e\0m\0", 9),
                                    std::string(40, 'A') + std::string("\0N\0e\0m\0", 8)}) {
    auto texts = parse_commit_texts(output, output == one ? std::vector{a, b} : std::vector{a});
    ASSERT_FALSE(texts);
    EXPECT_TRUE(texts.error().is(ErrorCode::unconvertibleEncoding));
  }
}

TEST(CommitTexts, EncodingHeaders) {
  // A missing header means UTF-8. Case does not matter, but the rest must match exactly, so "UTF8
  // " with its blank counts as foreign.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, false}, {"UTF-8", false}, {"utf8", false}, {"Utf-8", false},
      {"ISO-8859-1", true},  {"latin1", true}, {"UTF8 ", true}, {"utf-16", true}};
  for (const auto& [encoding, foreign] : cases) {
    CommitRecord record;
    record.encoding = encoding;
    EXPECT_EQ(is_foreign_encoded(record), foreign) << encoding.value_or("none");
  }
}

TEST(VersionGate, NoVersionIsGitMissing) {
  // The version is asked once per process: a fresh one answers for a git without one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can report only through its exit code, 0 for the expected error. The stub ends
  // --version successfully but prints nothing, so success alone does not prove a usable git.
  EXPECT_EXIT(
      {
        test::RecordingGit silent("[ \"$1\" = --version ] && exit 0\n");
        auto path = silent.on_path();
        auto gate = git_is_new_enough();
        std::exit(!gate && gate.error().is(ErrorKind::gitMissing) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CanonicalRepoPath, AbsoluteOnly) {
  test::TempDir dir;
  // The expected side is canonical too, since the temporary directory may itself lie behind a
  // symlink.
  EXPECT_EQ(canonical_repo_path(dir.path().string() + "/./"), std::filesystem::canonical(dir.path()));
  EXPECT_EQ(canonical_repo_path("relative/path"), std::nullopt);
  EXPECT_EQ(canonical_repo_path((dir / "missing").string()), std::nullopt);
}

}  // namespace texts_test
}  // namespace vorn::git::squash
