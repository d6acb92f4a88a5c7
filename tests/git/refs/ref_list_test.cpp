// The ref listing read from real repositories: remotes and their addresses with
// credentials removed, the split of remote-tracking names, HEAD in its states, branches
// checked out elsewhere, and the byte order of names.

#include "git/refs/ref_list.hpp"

#include <git2.h>
#include <git2/sys/config.h>
#include <git2/sys/repository.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/paths.hpp"
#include "git/store/handles.hpp"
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

// A configuration that counts the entries every walk of it passes over: a read-only
// level over the repository's own file, answered through the library's public calls.
struct CountingConfig {
  git_config_backend parent;
  git_config* inner;
  std::size_t* visits;
};

struct CountingIterator {
  git_config_iterator parent;
  git_config_iterator* inner;
  std::size_t* visits;
};

git_config_backend* counting_config(git_config* inner, std::size_t* visits, bool readonly) {
  auto* self = new CountingConfig{};
  git_config_init_backend(&self->parent, GIT_CONFIG_BACKEND_VERSION);
  self->parent.readonly = readonly;
  self->inner = inner;
  self->visits = visits;
  self->parent.open = [](git_config_backend*, git_config_level_t, const git_repository*) { return 0; };
  self->parent.get = [](git_config_backend* b, const char* key, git_config_entry** entry) {
    return git_config_get_entry(entry, reinterpret_cast<CountingConfig*>(b)->inner, key);
  };
  self->parent.iterator = [](git_config_iterator** out, git_config_backend* b) {
    auto* config = reinterpret_cast<CountingConfig*>(b);
    auto* it = new CountingIterator{{b, 0, nullptr, nullptr}, nullptr, config->visits};
    it->parent.next = [](git_config_entry** entry, git_config_iterator* i) {
      auto* self = reinterpret_cast<CountingIterator*>(i);
      const int status = git_config_next(entry, self->inner);
      if (status == 0) ++*self->visits;
      return status;
    };
    it->parent.free = [](git_config_iterator* i) {
      auto* self = reinterpret_cast<CountingIterator*>(i);
      git_config_iterator_free(self->inner);
      delete self;
    };
    if (git_config_iterator_new(&it->inner, config->inner) != 0) {
      delete it;
      return -1;
    }
    *out = &it->parent;
    return 0;
  };
  self->parent.snapshot = [](git_config_backend** out, git_config_backend* b) {
    auto* config = reinterpret_cast<CountingConfig*>(b);
    git_config* snapshot = nullptr;
    if (git_config_snapshot(&snapshot, config->inner) != 0) return -1;
    *out = counting_config(snapshot, config->visits, true);
    return 0;
  };
  self->parent.lock = [](git_config_backend*) { return 0; };
  self->parent.unlock = [](git_config_backend*, int) { return 0; };
  self->parent.free = [](git_config_backend* b) {
    auto* config = reinterpret_cast<CountingConfig*>(b);
    git_config_free(config->inner);
    delete config;
  };
  return &self->parent;
}

TEST(ListRefs, ReadsTheConfigurationOnceForAnyNumberOfRemotes) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  {
    std::ofstream config(repo.path() / ".git/config", std::ios::app);
    for (int i = 0; i < 300; ++i)
      config << "[remote \"r" << i << "\"]\n\turl = https://host/r" << i << ".git\n\tfetch = +refs/heads/*:refs/remotes/r"
             << i << "/*\n";
  }
  test::git(repo.path(), {"update-ref", "refs/remotes/r7/main", "HEAD"});
  RepositoryPtr opened = test::opened(repo.path());
  git_config* file = nullptr;
  ASSERT_EQ(git_config_open_ondisk(&file, (repo.path() / ".git/config").c_str()), 0);
  std::size_t visits = 0;
  ConfigPtr counted;
  ASSERT_EQ(git_config_new(out(counted)), 0);
  ASSERT_EQ(git_config_add_backend(counted.get(), counting_config(file, &visits, false), GIT_CONFIG_LEVEL_LOCAL,
                                   opened.get(), 0),
            0);
  ASSERT_EQ(git_repository_set_config(opened.get(), counted.get()), 0);

  // One walk's worth of entries, to measure the listing by.
  ConfigIteratorPtr iterator;
  ASSERT_EQ(git_config_iterator_new(out(iterator), counted.get()), 0);
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, iterator.get()) == 0) {
  }
  const std::size_t one_walk = visits;
  ASSERT_GT(one_walk, 600u);

  visits = 0;
  auto list = list_refs(opened.get());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->remotes.size(), 300u);
  EXPECT_EQ(list->remotes[0].url, "https://host/r0.git");
  EXPECT_EQ(list->remote, (std::vector<RemoteBranch>{{"r7", "main", repo.head()}}));
  // The remotes and their addresses in one walk, the remote-tracking names in another.
  EXPECT_GE(visits, one_walk);
  EXPECT_LE(visits, 2 * one_walk);
}

TEST(SplitRemoteRef, LongestConfiguredRemoteWinsElseFirstSlash) {
  struct Case {
    std::string name;
    std::vector<std::string> remotes;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases{
      {"team/x/main", {"team", "team/x"}, std::pair{"team/x", "main"}},
      {"team/x/main", {"team", "team/x", "teams"}, std::pair{"team/x", "main"}},
      {"a/b/c/d", {"a", "a/b/c", "b"}, std::pair{"a/b/c", "d"}},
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
