/*
 * Checks how ignore rules become lines of .gitignore, from a single rule up to whole requests on
 * real repositories. A request is read from JSON, checked without a repository, and then carried
 * out by ignore_files, which appends the lines that are not there yet and, with consent, takes
 * matching tracked files out of the index. The helpers file, folder and ext build the rules for
 * these stages. The tests on repositories pass a held lock to each call, and after refusals they
 * look at the disk to see that nothing was written.
 */
#include "git/staging/ignore.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/held_repo.hpp"

namespace ignore_test {

using namespace vorn::git::ignore;
using vorn::ErrorCode;
using vorn::RepoLocks;
using vorn::test::GitRepo;
using vorn::test::read_file;
using vorn::test::write_file;
namespace fs = std::filesystem;

IgnoreRule file(std::string path) { return {RuleKind::file, std::move(path)}; }
IgnoreRule folder(std::string path) { return {RuleKind::folder, std::move(path)}; }
IgnoreRule ext(std::string e) { return {RuleKind::extension, std::move(e)}; }

TEST(IgnoreRuleLine, EscapesPatternCharactersAndTrailingBlanks) {
  const std::vector<std::pair<IgnoreRule, std::string>> cases = {
      {file("docs/a.txt"), "/docs/a.txt"},   {folder("build"), "/build/"},
      {ext("log"), "*.log"},                 {file("a[1].txt"), "/a\\[1\\].txt"},
      {file("#notes"), "/\\#notes"},         {file("x#y!"), "/x#y!"},
      {ext("!x"), "*.\\!x"},                 {file("a*b?c\\d"), "/a\\*b\\?c\\\\d"},
      {file("notes "), "/notes\\ "},         {folder("two  "), "/two  /"},
      {file("ü ß"), "/ü ß"},
  };
  for (const auto& [rule, line] : cases) {
    auto got = rule_line(rule);
    ASSERT_TRUE(got) << rule.value;
    EXPECT_EQ(*got, line) << rule.value;
  }
  // An extension may not hold either kind of slash, and no value may break its line. Paths may not
  // have empty or "." parts.
  for (const IgnoreRule& bad : {ext(""), ext("tar/gz"), ext("a\\b"), ext(std::string("a\0b", 3)), ext("a\nb"),
                                file("a//b"), file("a/"), file("./a"), file("a/./b"), file("a\rb")})
    EXPECT_FALSE(rule_line(bad)) << bad.value;
}

TEST(IgnoreRequestReader, ReadsTaggedRulesAndRefusesOtherKinds) {
  auto read = request_from_json(nlohmann::json::parse(
      R"({"rules":[{"kind":"file","path":"a"},{"kind":"extension","ext":"log"},{"kind":"folder","path":"b"}],)"
      R"("untrack":true,"other":1})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (IgnoreRequest{{file("a"), ext("log"), folder("b")}, true}));
  // The array form gives the same fields by position: the rules, then untrack.
  auto array = request_from_json(nlohmann::json::parse(R"([[{"kind":"file","path":"a"}],false])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (IgnoreRequest{{file("a")}, false}));
  auto other = request_from_json(nlohmann::json::parse(R"({"rules":[{"kind":"glob","path":"a"}],"untrack":true})"));
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("`file`, `extension`, `folder`"), std::string::npos);
  EXPECT_FALSE(request_from_json(nlohmann::json::parse(R"({"rules":[{"kind":"file","ext":"a"}],"untrack":true})")));
  EXPECT_FALSE(request_from_json(nlohmann::json::parse(R"({"rules":[]})")));
}

TEST(IgnoreFiles, TheCheckRefusesBadRequestsInOrder) {
  // One more than the 500 rules a request may hold.
  const std::vector<IgnoreRule> five_hundred_one(501, ext("log"));
  // A malformed path is reported before one outside the repository, wherever it stands: "/abs"
  // followed by "a//b" gives invalidIgnoreRule. A bad extension has no such precedence, so "/abs"
  // followed by an empty extension gives pathOutsideRepo. Paths into .git count as outside.
  const std::vector<std::pair<std::vector<IgnoreRule>, ErrorCode>> cases = {
      {{}, ErrorCode::invalidIgnoreRule},
      {five_hundred_one, ErrorCode::invalidIgnoreRule},
      {{file("a//b")}, ErrorCode::invalidIgnoreRule},
      {{file("/abs"), file("a//b")}, ErrorCode::invalidIgnoreRule},
      {{file("/etc/x")}, ErrorCode::pathOutsideRepo},
      {{file("\\x")}, ErrorCode::pathOutsideRepo},
      {{file("a/../b")}, ErrorCode::pathOutsideRepo},
      {{folder(".git/info")}, ErrorCode::pathOutsideRepo},
      {{file("C:x")}, ErrorCode::pathOutsideRepo},
      {{file("/abs"), ext("")}, ErrorCode::pathOutsideRepo},
      {{ext("tar/gz")}, ErrorCode::invalidIgnoreRule},
  };
  for (const auto& [rules, code] : cases) {
    auto result = check_request({rules, false});
    ASSERT_FALSE(result) << rules.size();
    EXPECT_TRUE(result.error().is(code)) << result.error().message();
  }
  EXPECT_TRUE(check_request({{ext("log"), folder("out")}, false}));
}

TEST(IgnoreFiles, AppendsOnlyUnknownLinesKeepingTheFilesOwnEndings) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  RepoLocks locks;
  const fs::path gitignore = repo.path() / ".gitignore";

  // The rule given twice is written once.
  auto created = ignore_files(vorn::test::held(locks, repo.path()), {{ext("log"), folder("out"), ext("log")}, false});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(read_file(gitignore), "*.log\n/out/\n");

  // "/build/" is recognised in spite of its carriage return. The last line has no newline, so one
  // is added before the new rule, or the two would merge into one pattern. Existing bytes stay,
  // and added endings are plain newlines.
  write_file(gitignore, "/build/\r\n# kept\r\n*.tmp");
  auto appended = ignore_files(vorn::test::held(locks, repo.path()), {{folder("build"), file("c d ")}, false});
  ASSERT_TRUE(appended) << appended.error().message();
  EXPECT_EQ(read_file(gitignore), "/build/\r\n# kept\r\n*.tmp\n/c d\\ \n");

  // Known lines only: the file is not touched, and a stray temporary file is not looked at.
  write_file(repo.path() / ".gitignore.vorn-tmp", "left over");
  struct stat before {};
  ASSERT_EQ(::stat(gitignore.c_str(), &before), 0);
  auto known = ignore_files(vorn::test::held(locks, repo.path()), {{ext("tmp"), folder("build")}, false});
  ASSERT_TRUE(known) << known.error().message();
  struct stat after {};
  ASSERT_EQ(::stat(gitignore.c_str(), &after), 0);
  // The same inode rules out a replaced file, and the same time a rewrite in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // The most rules a request may hold, all known already.
  auto most = ignore_files(vorn::test::held(locks, repo.path()), {std::vector<IgnoreRule>(500, ext("tmp")), false});
  ASSERT_TRUE(most) << most.error().message();

  // A new line does need the temporary file, and one that already exists is neither overwritten
  // nor removed.
  auto blocked = ignore_files(vorn::test::held(locks, repo.path()), {{ext("new")}, false});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is(ErrorCode::gitignoreTempExists));
  EXPECT_EQ(read_file(repo.path() / ".gitignore.vorn-tmp"), "left over");
}

TEST(IgnoreFiles, TrackedMatchesNeedConsentAndThenLeaveTheIndexOnly) {
  GitRepo repo;
  // Unescaped, the pattern "a[1].txt" would match a1.txt instead, so a1.txt must still be tracked
  // at the end.
  repo.commit("one", {{"keep.txt", "k\n"}, {"logs/x.log", "x\n"}, {"a[1].txt", "a\n"}, {"a1.txt", "b\n"}});
  RepoLocks locks;
  auto refused = ignore_files(vorn::test::held(locks, repo.path()), {{ext("log")}, false});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::ignoreTracked));
  // The refusal comes before anything is written.
  EXPECT_FALSE(fs::exists(repo.path() / ".gitignore"));

  auto status = ignore_files(vorn::test::held(locks, repo.path()), {{ext("log"), file("a[1].txt")}, true});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(read_file(repo.path() / ".gitignore"), "*.log\n/a\\[1\\].txt\n");
  EXPECT_EQ(repo.git({"ls-files"}), "a1.txt\nkeep.txt\n");
  EXPECT_TRUE(fs::exists(repo.path() / "logs/x.log"));
  EXPECT_TRUE(fs::exists(repo.path() / "a[1].txt"));
  // These are the two removals from the index; the new .gitignore is not staged.
  EXPECT_EQ(status->staged.size(), 2u);
}

TEST(IgnoreFiles, RefusesAGitignoreThatIsNotAFileAndAPausedOperation) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  RepoLocks locks;
  write_file(repo.path() / "target", "*.x\n");
  // A link is refused even though its target is an ordinary file.
  fs::create_symlink("target", repo.path() / ".gitignore");
  auto linked = ignore_files(vorn::test::held(locks, repo.path()), {{ext("log")}, false});
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().is(ErrorCode::gitignoreNotAFile));
  fs::remove(repo.path() / ".gitignore");
  fs::create_directory(repo.path() / ".gitignore");
  auto folder_ignore = ignore_files(vorn::test::held(locks, repo.path()), {{ext("log")}, false});
  ASSERT_FALSE(folder_ignore);
  EXPECT_TRUE(folder_ignore.error().is(ErrorCode::gitignoreNotAFile));
  fs::remove(repo.path() / ".gitignore");
  // A blocking open of a FIFO for reading waits for a writer, so without a check of the file type
  // first this call would hang.
  ASSERT_EQ(::mkfifo((repo.path() / ".gitignore").c_str(), 0600), 0);
  auto fifo = ignore_files(vorn::test::held(locks, repo.path()), {{ext("log")}, false});  // returns: nothing reads it
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().is(ErrorCode::gitignoreNotAFile));
  fs::remove(repo.path() / ".gitignore");

  // Both branches change the only line of a.txt, so the rebase stops on a conflict and leaves the
  // operation in progress. The earlier .gitignore had to be removed for the last check to mean
  // anything.
  repo.branch("side");
  repo.commit("two", {{"a.txt", "main\n"}});
  repo.checkout("side");
  repo.commit("three", {{"a.txt", "side\n"}});
  ASSERT_NE(repo.try_git({"rebase", "main"}).status, 0);
  auto paused = ignore_files(vorn::test::held(locks, repo.path()), {{ext("log")}, false});
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().is(ErrorCode::operationInProgress));
  EXPECT_FALSE(fs::exists(repo.path() / ".gitignore"));
}

}  // namespace ignore_test
