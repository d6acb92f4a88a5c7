// The guarded ref transaction and the check of the paths a new tree adds, against
// real repositories.

#include "git/replay/ref_transaction.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git::squash {
namespace ref_transaction_test {

std::string line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class TransactionFixture : public ::testing::Test {
 protected:
  test::IsolatedHome home;
  test::GitRepo repo;
  std::string old = repo.commit("old", {{"keep.txt", "k\n"}});
  std::string rev(const std::string& name) const { return line(repo.git({"rev-parse", name})); }
  // A commit on top of the old one with the files added, leaving the work tree at old.
  std::string adding(const std::map<std::string, std::string>& files) {
    const std::string made = repo.commit("new", files);
    repo.git({"reset", "-q", "--hard", old});
    return made;
  }
  Status check(const std::string& made) {
    auto opened = repo::open(repo.path());
    return check_added_paths(opened->get(), repo.path(), old, made);
  }
};

TEST_F(TransactionFixture, CommitsBothUpdatesOrNone) {
  const std::string next = repo.commit("next");
  repo.git({"reset", "-q", "--hard", old});
  auto started = RefTransaction::start(
      repo.path(), {{"refs/heads/main", next, old}, {"ORIG_HEAD", old, std::nullopt}});
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(rev("main"), old);
  ASSERT_TRUE(std::move(*started).commit());
  EXPECT_EQ(rev("main"), next);
  EXPECT_EQ(rev("ORIG_HEAD"), old);
  EXPECT_EQ(repo.git({"reflog", "show", "-n", "1", "--format=%gs", "main"}), "vorn: squash\n");

  auto aborted = RefTransaction::start(repo.path(), {{"refs/heads/main", old, next}});
  ASSERT_TRUE(aborted);
  ASSERT_TRUE(std::move(*aborted).abort());
  {
    auto dropped = RefTransaction::start(repo.path(), {{"refs/heads/main", old, next}});
    ASSERT_TRUE(dropped);
  }
  EXPECT_EQ(rev("main"), next);

  struct Case {
    std::string ref, expected;
    const char* kind;
  };
  const Case cases[] = {{"refs/heads/main", old, "branchMoved"}, {"refs/heads/gone", next, "branchMoved"}};
  for (const Case& c : cases) {
    auto refused = RefTransaction::start(repo.path(), {{c.ref, old, c.expected}, {"ORIG_HEAD", next, std::nullopt}});
    ASSERT_FALSE(refused) << c.ref;
    EXPECT_EQ(refused.error().kind().name(), c.kind) << refused.error().message();
  }
  test::write_file(repo.path() / ".git/refs/heads/main.lock", "");
  auto busy = RefTransaction::start(repo.path(), {{"refs/heads/main", old, next}});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(ErrorKind::repoBusy)) << busy.error().message();
  EXPECT_EQ(rev("main"), next);
  EXPECT_EQ(rev("ORIG_HEAD"), old);
}

// git runs the reference-transaction hook inside its replies: standard error is read
// while a reply is awaited, and the limits end a hook that never returns.
TEST_F(TransactionFixture, AHookInsideAReplyNeitherStallsNorOutlastsTheLimit) {
  const std::string next = repo.commit("next");
  repo.git({"reset", "-q", "--hard", old});
  const std::filesystem::path hook = repo.path() / ".git/hooks/reference-transaction";
  // More than a pipe holds, on git's standard error, before "prepare: ok".
  test::write_script(hook, "cat >/dev/null\n[ \"$1\" = prepared ] && head -c 300000 /dev/zero | tr '\\0' e >&2\nexit 0\n");
  auto started = RefTransaction::start(repo.path(), {{"refs/heads/main", next, old}});
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(std::move(*started).commit());
  EXPECT_EQ(rev("main"), next);

  test::write_script(hook, "cat >/dev/null\n[ \"$1\" = prepared ] && exec sleep 300\nexit 0\n");
  auto stuck = RefTransaction::start(repo.path(), {{"refs/heads/main", old, next}}, {.time = std::chrono::milliseconds(300)});
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().is(ErrorKind::timedOut)) << stuck.error().message();
  EXPECT_EQ(rev("main"), next);
}

TEST_F(TransactionFixture, AddedPathsThatClashWithUntrackedThings) {
  repo.commit("docs file", {{"docs", "tracked\n"}, {"caf\xe9/x.txt", "x\n"}});
  old = repo.head();
  const auto local = [](const Status& status) { return !status && status.error().is(ErrorKind::localChanges); };

  // An untracked file where the new tree adds one.
  const std::string readme = adding({{"src/Readme.md", "new\n"}});
  test::write_file(repo.path() / "src/Readme.md", "mine\n");
  EXPECT_TRUE(local(check(readme)));
  std::filesystem::remove_all(repo.path() / "src");
  // A folder that does not exist yet.
  EXPECT_TRUE(check(readme));

  // A tracked "docs" file replaced by a folder: git replaces the tracked file.
  repo.git({"rm", "-q", "docs"});
  const std::string docs_folder = adding({{"docs/a.txt", "a\n"}});
  EXPECT_TRUE(check(docs_folder));
  // An untracked "docs" file where nothing was tracked.
  repo.git({"rm", "-q", "--cached", "docs"});
  repo.git({"commit", "-q", "-m", "untrack docs"});
  old = repo.head();
  std::filesystem::remove(repo.path() / "docs");
  const std::string over_untracked = adding({{"docs/a.txt", "a\n"}});
  test::write_file(repo.path() / "docs", "untracked\n");
  EXPECT_TRUE(local(check(over_untracked)));
  std::filesystem::remove(repo.path() / "docs");

  // A folder of ignored files where the new tree adds a file.
  test::write_file(repo.path() / ".git/info/exclude", "build/\n");
  const std::string build = adding({{"build", "now a file\n"}});
  test::write_file(repo.path() / "build/out.o", "ignored\n");
  EXPECT_TRUE(local(check(build)));
  std::filesystem::remove_all(repo.path() / "build");

  // A link to a folder is no folder.
  std::filesystem::create_directory(repo.path() / "real");
  const std::string through_link = adding({{"lnk/x.txt", "x\n"}});
  std::filesystem::create_directory_symlink(repo.path() / "real", repo.path() / "lnk");
  EXPECT_TRUE(local(check(through_link)));
  std::filesystem::remove(repo.path() / "lnk");

  // Names that are not UTF-8 are ordinary names: a tracked folder, and a file the
  // index tracks where the new tree adds it.
  const std::string latin = adding({{"caf\xe9/y.txt", "y\n"}, {"n\xe9.txt", "n\n"}});
  test::write_file(repo.path() / "n\xe9.txt", "n\n");
  repo.git({"add", "n\xe9.txt"});
  EXPECT_TRUE(check(latin));
  repo.git({"rm", "-q", "--cached", "n\xe9.txt"});
  EXPECT_TRUE(local(check(latin)));
}

}  // namespace ref_transaction_test
}  // namespace vorn::git::squash
