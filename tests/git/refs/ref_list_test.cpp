// The ref listing read from real repositories: remotes and their addresses with
// credentials removed, the split of remote-tracking names, HEAD in its states, branches
// checked out elsewhere, and the byte order of names.

#include "git/refs/ref_list.hpp"

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/held_repo.hpp"

namespace vorn::git::refs {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;

RefList ref_listing(const fs::path& folder) {
  auto list = list_refs(test::opened(folder).get());
  EXPECT_TRUE(list.has_value()) << (list ? "" : list.error().message());
  return list ? *list : RefList{};
}

TEST(SplitRemoteRef, LongestConfiguredRemoteWinsElseFirstSlash) {
  struct Case {
    std::string name;
    std::vector<std::string> remotes;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases{
      {"team/x/main", {"team", "team/x"}, std::pair{"team/x", "main"}},
      {"team/x/main", {"team/x", "team"}, std::pair{"team/x", "main"}},
      {"team/x/main", {"team"}, std::pair{"team", "x/main"}},
      {"old/main", {"origin"}, std::pair{"old", "main"}},
      {"origin/feature/a", {"origin"}, std::pair{"origin", "feature/a"}},
      // A remote equal to the whole name is no prefix of it.
      {"team/x", {"team/x"}, std::pair{"team", "x"}},
      {"lonely", {"lonely"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_remote_ref(c.name, c.remotes), c.expected) << c.name;
}

TEST(ListRefs, RemotesLoseCredentialsPerSchemeAndKeepEveryUrlFlag) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  auto add = [&](const std::string& key, const std::string& value) { repo.git({"config", "--add", key, value}); };
  add("remote.https.url", "https://user:secret@example.com/r.git");
  add("remote.user.url", "https://user@example.com/r.git");
  add("remote.ssh.url", "ssh://user:secret@example.com/r.git");
  add("remote.sshuser.url", "ssh://user@example.com/r.git");
  add("remote.scp.url", "user:secret@example.com:r.git");
  add("remote.second.url", "https://example.com/a.git");
  add("remote.second.url", "https://me:pw@example.com/b.git");
  add("remote.pushonly.pushurl", "https://me:pw@example.com/p.git");
  add("remote.pushonly.pushurl", "git@example.com:p.git");
  add("remote.fetchonly.fetch", "+refs/heads/*:refs/remotes/fetchonly/*");
  add("remote.Upper.url", "/srv/upper");

  const std::vector<RemoteInfo> expected{
      {"Upper", "/srv/upper", {}, false},
      {"fetchonly", std::nullopt, {}, false},
      {"https", "https://example.com/r.git", {}, true},
      {"pushonly", std::nullopt, {"https://example.com/p.git", "git@example.com:p.git"}, true},
      {"scp", "user:secret@example.com:r.git", {}, false},
      {"second", "https://example.com/a.git", {}, true},
      {"ssh", "ssh://user@example.com/r.git", {}, true},
      {"sshuser", "ssh://user@example.com/r.git", {}, false},
      {"user", "https://example.com/r.git", {}, true},
  };
  EXPECT_EQ(ref_listing(repo.path()).remotes, expected);
}

TEST(ListRefs, RemoteBranchesSplitAgainstConfiguredRemotesAndGoneOnesStay) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  repo.git({"remote", "add", "team", "/srv/team"});
  repo.git({"remote", "add", "team/x", "/srv/team-x"});
  for (const char* ref : {"refs/remotes/team/x/main", "refs/remotes/team/dev", "refs/remotes/gone/main",
                          "refs/remotes/noslash", "refs/remotes/team/HEAD"})
    repo.git({"update-ref", ref, head});

  const std::vector<RemoteBranch> expected{
      {"gone", "main", head},
      {"team", "dev", head},
      {"team/x", "main", head},
  };
  EXPECT_EQ(ref_listing(repo.path()).remote, expected);
}

TEST(ListRefs, BranchesAndTagsSortByBytesWithPeeledTagsAndTheHead) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first");
  repo.tag("v1", "annotated");
  repo.git({"tag", "Light"});
  const std::string second = repo.commit("second");
  repo.branch("alpha", first);
  repo.branch("Zeta");

  RefList list = ref_listing(repo.path());
  EXPECT_EQ(list.head, (HeadInfo{"main", second}));
  const std::vector<LocalBranch> local{
      {"Zeta", second, false, std::nullopt},
      {"alpha", first, false, std::nullopt},
      {"main", second, true, std::nullopt},
  };
  EXPECT_EQ(list.local, local);
  const std::vector<TagInfo> tags{{"Light", first}, {"v1", first}};
  EXPECT_EQ(list.tags, tags);
  ASSERT_EQ(list.worktrees.size(), 1u);
  EXPECT_TRUE(list.worktrees[0].current);
}

TEST(ListRefs, UnbornAndDetachedHeads) {
  IsolatedHome home;
  GitRepo unborn;
  RefList fresh = ref_listing(unborn.path());
  EXPECT_EQ(fresh.head, (HeadInfo{"main", std::nullopt}));
  EXPECT_TRUE(fresh.local.empty());
  EXPECT_TRUE(fresh.tags.empty());
  ASSERT_EQ(fresh.worktrees.size(), 1u);
  EXPECT_EQ(fresh.worktrees[0].target, std::nullopt);

  GitRepo detached;
  const std::string head = detached.commit("first");
  detached.git({"checkout", "-q", "--detach"});
  RefList list = ref_listing(detached.path());
  EXPECT_EQ(list.head, (HeadInfo{std::nullopt, head}));
  ASSERT_EQ(list.local.size(), 1u);
  EXPECT_FALSE(list.local[0].isHead);
}

TEST(ListRefs, ABranchCheckedOutElsewhereNamesThatWorktree) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  TempDir parent;
  const fs::path linked = parent.path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  const std::string linked_path = paths::canonicalize(linked)->string();

  RefList from_main = ref_listing(repo.path());
  const std::vector<LocalBranch> main_view{{"main", head, true, std::nullopt}, {"side", head, false, linked_path}};
  EXPECT_EQ(from_main.local, main_view);
  ASSERT_EQ(from_main.worktrees.size(), 2u);

  RefList from_linked = ref_listing(linked);
  EXPECT_EQ(from_linked.head, (HeadInfo{"side", head}));
  const std::vector<LocalBranch> linked_view{
      {"main", head, false, paths::canonicalize(repo.path())->string()}, {"side", head, true, std::nullopt}};
  EXPECT_EQ(from_linked.local, linked_view);
  ASSERT_EQ(from_linked.worktrees.size(), 2u);
  EXPECT_TRUE(from_linked.worktrees[1].current);
}

TEST(ListRefs, AnUnreadableHead) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  // HEAD replaced by a folder: the repository opens no more, or its HEAD cannot be read.
  fs::remove(repo.path() / ".git" / "HEAD");
  fs::create_directory(repo.path() / ".git" / "HEAD");
  auto opened = repo::open(repo.path());
  auto broken = opened ? list_refs(opened->get()) : Result<RefList>(std::unexpected(std::move(opened.error())));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(ErrorKind::repoRead)) << broken.error().message();
}

}  // namespace
}  // namespace vorn::git::refs
