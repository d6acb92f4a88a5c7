// The work trees of a repository, listed from real repositories with linked worktrees.

#include "git/store/worktree.hpp"

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::worktree {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;

// The result is dereferenced unchecked, so the path must be one that canonicalize can resolve. The
// deleted worktree further down is therefore compared by its plain string.
std::string canonical_text(const fs::path& path) { return paths::canonicalize(path)->string(); }

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Any failure is recorded without ending the test, and an empty list comes back. The caller's
// comparison then fails too, instead of reading a value that is not there.
std::vector<WorktreeInfo> listed(const fs::path& folder) {
  auto repo = repo::open(folder);
  EXPECT_TRUE(repo.has_value());
  if (!repo) return {};
  auto infos = list(repo->get());
  // The message is built only when the check fails, so error() is not called on a successful
  // result.
  EXPECT_TRUE(infos.has_value()) << infos.error().text();
  return infos ? *infos : std::vector<WorktreeInfo>{};
}

TEST(WorktreeList, MainWorkTreeAloneIsCurrentOnItsBranch) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  // The values after the folder name are the branch, the target commit, the detached flag and the
  // current flag. The last flag is true below just for the worktree whose folder was deleted.
  const std::vector<WorktreeInfo> expected{
      {canonical_text(repo.path()), "repo", "main", head, false, true, false},
  };
  EXPECT_EQ(listed(repo.path()), expected);
}

TEST(WorktreeList, UnbornBranchHasNoTarget) {
  IsolatedHome home;
  GitRepo repo;
  // HEAD already names main before any commit exists, so the branch is known while the target
  // stays empty.
  const std::vector<WorktreeInfo> expected{{canonical_text(repo.path()), "repo", "main", std::nullopt, false, true, false}};
  EXPECT_EQ(listed(repo.path()), expected);
}

// Linked worktrees in every state: on a branch, detached, deleted, in the middle of a
// rebase, and with a HEAD that is no ref and no id; listed by folder after the main one.
TEST(WorktreeList, LinkedWorktreesInEveryState) {
  IsolatedHome home;
  GitRepo repo;
  // Both side branches stay on this commit while main moves on to the second one. All three lines
  // of work change the single line of file.txt, which is what later makes the rebase conflict.
  const std::string first = repo.commit("first", {{"file.txt", "one\n"}});
  repo.branch("topic");
  repo.branch("rebased");
  const std::string second = repo.commit("second", {{"file.txt", "two\n"}});
  TempDir place;
  // The worktrees are added as b, a, gone, rebasing, odd but expected as a, b, gone, odd,
  // rebasing, so a list in creation order would fail.
  const fs::path b = place / "b", a = place / "a", gone = place / "gone", rebasing = place / "rebasing",
                 odd = place / "odd";
  repo.git({"worktree", "add", "-q", b.string(), "topic"});
  repo.git({"worktree", "add", "-q", "--detach", a.string(), first});
  repo.git({"worktree", "add", "-q", "--detach", gone.string(), second});
  repo.git({"worktree", "add", "-q", rebasing.string(), "rebased"});
  repo.git({"worktree", "add", "-q", "--detach", odd.string(), second});
  // Only the folder goes. Git's own record under .git/worktrees remains, so the entry is still
  // listed, with the target read from that record.
  fs::remove_all(gone);

  // A rebase of "rebased" onto main that stops at a conflict.
  test::write_file(rebasing / "file.txt", "three\n");
  test::git(rebasing, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-am", "third"});
  // A non-zero status is the wanted outcome here, so the result is kept and checked on the next
  // statement.
  test::RunResult stopped = test::run({"git", "-C", rebasing.string(), "-c", "user.name=T", "-c",
                                       "user.email=t@example.com", "rebase", "-q", "main"});
  ASSERT_NE(stopped.status, 0) << "the rebase was meant to stop at a conflict";
  // While a rebase is stopped, HEAD is detached and no longer on the branch tip, so the expected
  // target is read from the worktree itself.
  const std::string rebasing_head = trimmed(test::git(rebasing, {"rev-parse", "HEAD"}));

  const fs::path admin = repo.path() / ".git" / "worktrees";
  // Git keeps a linked worktree's HEAD in this folder, named here after the worktree. With neither
  // a ref nor an id in it, the row has no branch and no target, and does not count as detached.
  test::write_file(admin / "odd" / "HEAD", "not a ref and not an id\n");

  const std::string head = repo.head();
  // The rebasing row is the one that has a branch and is detached as well: the branch being
  // rebased is still reported although HEAD does not name it.
  const std::vector<WorktreeInfo> expected{
      {canonical_text(repo.path()), "repo", "main", head, false, true, false},
      {canonical_text(a), "a", std::nullopt, first, true, false, false},
      {canonical_text(b), "b", "topic", first, false, false, false},
      {gone.string(), "gone", std::nullopt, second, true, false, true},
      {canonical_text(odd), "odd", std::nullopt, std::nullopt, false, false, false},
      {canonical_text(rebasing), "rebasing", "rebased", rebasing_head, true, false, false},
  };
  EXPECT_EQ(listed(repo.path()), expected);
}

TEST(WorktreeList, OpenedAtALinkedWorktreeThatOneIsCurrent) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  TempDir place;
  repo.git({"worktree", "add", "-q", "-b", "side", (place / "side").string()});
  const std::vector<WorktreeInfo> infos = listed(place / "side");
  // This must stop the test on a mismatch, because both elements are indexed below.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].path, canonical_text(repo.path()));
  EXPECT_FALSE(infos[0].current);
  EXPECT_EQ(infos[1].path, canonical_text(place / "side"));
  EXPECT_EQ(infos[1].branch, "side");
  EXPECT_EQ(infos[1].target, head);
  EXPECT_TRUE(infos[1].current);
}

TEST(WorktreeList, BareRepositoryHasNoMainWorkTree) {
  IsolatedHome home;
  GitRepo source;
  const std::string head = source.commit("first");
  GitRepo& bare = source.add_bare_remote();
  TempDir place;
  // The bare repository has no work tree holding main, so git lets the linked one check it out.
  test::git(bare.path(), {"worktree", "add", "-q", (place / "wt").string(), "main"});
  const std::vector<WorktreeInfo> expected{{canonical_text(place / "wt"), "wt", "main", head, false, true, false}};
  // Opened at the linked worktree, since the bare repository has no work tree to open.
  EXPECT_EQ(listed(place / "wt"), expected);
}

// Calls read_info directly on a temporary folder that holds nothing but a handwritten HEAD, so
// contents that git would not write itself can be tried.
TEST(WorktreeReadInfo, HeadThatIsNoTextOrNamesAnotherRef) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  // An annotated tag is an object of its own, so its ref does not hold the commit id. The expected
  // target below is the commit behind it.
  repo.tag("v1", "annotated");
  auto opened = repo::open(repo.path());
  ASSERT_TRUE(opened.has_value());
  TempDir admin;
  struct Case {
    const char* name;
    std::string head_file;
    std::optional<std::string> branch;
    std::optional<std::string> target;
    bool detached;
  } cases[] = {
      {"invalid UTF-8", "ref: refs/heads/main\xff\n", std::nullopt, std::nullopt, false},
      {"tag ref peeled to its commit", "ref: refs/tags/v1\n", std::nullopt, head, false},
      {"ref outside refs/heads that does not exist", "ref: x", std::nullopt, std::nullopt, false},
      {"id in upper case", [&] {
         std::string upper = head;
         // The cast matters because std::toupper is undefined for negative char values. The
         // expected target is the lower-case id, so the letters' case must be normalised on
         // reading.
         for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
         return upper + "\n";
       }(), std::nullopt, head, true},
      {"39 digits", head.substr(1), std::nullopt, std::nullopt, false},
      {"refs/heads/ alone", "ref: refs/heads/", "", std::nullopt, false},
  };
  // Each case overwrites HEAD and starts with a fresh list, so exactly one row has to be added per
  // call.
  for (const Case& c : cases) {
    test::write_file(admin / "HEAD", c.head_file);
    std::vector<WorktreeInfo> out;
    Listing listing{opened->get(), repo.path() / ".git", out};
    read_info(listing, repo.path(), admin.path());
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].branch, c.branch) << c.name;
    EXPECT_EQ(out[0].target, c.target) << c.name;
    EXPECT_EQ(out[0].detached, c.detached) << c.name;
    EXPECT_FALSE(out[0].current) << c.name;
  }
}

}  // namespace
}  // namespace vorn::git::worktree
