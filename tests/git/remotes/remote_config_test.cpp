// The remote readers that walk the configuration themselves answer what the Git
// library's own lookups answer (git_remote_list, whether git_remote_lookup loads a
// remote, git_branch_upstream_name), configuration by configuration: those lookups
// match names with patterns that leak in libgit2 1.5, so the program no longer calls
// them, and the library stands here as the measure of the answers. A remote's URL is
// measured against git's own ("ls-remote --get-url"), which differs from the library's.

#include <git2.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "git/remotes/git_urls.hpp"
#include "git/remotes/remote_config.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::remotes {
namespace {

using test::GitRepo;

// The library's own answers, by pattern.
std::vector<std::string> library_list(git_repository* repo) {
  StrArray names;
  if (git_remote_list(names.get(), repo) != 0) return {"<failed>"};
  return names.texts();
}

bool library_loads(git_repository* repo, const std::string& name) {
  RemotePtr remote;
  return git_remote_lookup(out(remote), repo, name.c_str()) == 0;
}

std::optional<std::string> library_upstream(git_repository* repo, const std::string& branch_ref) {
  git_buf buf = GIT_BUF_INIT;
  std::optional<std::string> found;
  if (git_branch_upstream_name(&buf, repo, branch_ref.c_str()) == 0) found = std::string(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return found;
}

ConfigPtr snapshot(git_repository* repo) {
  ConfigPtr config;
  EXPECT_EQ(git_repository_config_snapshot(out(config), repo), 0);
  return config;
}

struct Case {
  const char* name;
  const char* global;  // appended to the user's global configuration
  const char* local;   // appended to the repository's own
};

const Case cases[] = {
    {"one remote", "",
     "[remote \"origin\"]\n\turl = https://host/o.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"},
    {"url only, push only, fetch only and no subsection", "",
     "[remote \"b\"]\n\turl = /srv/b\n[remote \"a\"]\n\tpushurl = /srv/a\n[remote \"f\"]\n\tfetch = "
     "+refs/heads/*:refs/remotes/f/*\n[remote]\n\turl = /srv/none\n"},
    {"cases of section and key, dotted and upper-case names", "",
     "[Remote \"Up.Stream\"]\n\tURL = /srv/up\n\tFetch = +refs/heads/*:refs/remotes/Up.Stream/*\n"
     "[REMOTE \"z\"]\n\tPushUrl = /srv/z\n"},
    {"the same remote twice, URLs repeated: git takes the first", "",
     "[remote \"o\"]\n\turl = /srv/first\n[remote \"o\"]\n\turl = /srv/second\n\tpushurl = /srv/p\n"},
    {"global and local levels: the global URL comes first", "[remote \"o\"]\n\turl = /srv/global\n[remote \"g\"]\n\turl = /g\n",
     "[remote \"o\"]\n\turl = /srv/local\n"},
    {"empty and valueless URLs", "", "[remote \"e\"]\n\turl =\n[remote \"v\"]\n\turl\n[remote \"w\"]\n\turl = /w\n"},
    {"insteadOf: the longest prefix, the first base of equal ones, any case", "",
     "[url \"https://github.com/\"]\n\tinsteadOf = gh:\n[url \"https://long.example/\"]\n\tInsteadOf = gh:own\n"
     "[url \"https://second.example/\"]\n\tinsteadof = gh:own\n[url \"ssh://push/\"]\n\tpushInsteadOf = gh:\n"
     "[remote \"a\"]\n\turl = gh:owner/repo\n[remote \"b\"]\n\turl = gh:other/repo\n[remote \"c\"]\n\turl = plain:x\n"},
    {"insteadOf from the global file", "[url \"https://mirror/\"]\n\tinsteadOf = m:\n",
     "[remote \"a\"]\n\turl = m:x\n"},
    {"a name that makes no ref", "", "[remote \"bad name\"]\n\turl = /srv/x\n[remote \"ok\"]\n\turl = /srv/ok\n"},
    {"refspecs that do not parse", "",
     "[remote \"f\"]\n\turl = /srv/f\n\tfetch = refs/heads/a:refs/heads/b:c\n[remote \"p\"]\n\turl = /srv/p\n\tpush = "
     "refs/heads/*:refs/heads/x\n[remote \"v\"]\n\turl = /srv/v\n\tfetch\n[remote \"ok\"]\n\turl = /srv/ok\n\tpush = "
     "refs/heads/main\n"},
    {"prune settings", "", "[remote \"a\"]\n\turl = /a\n\tprune = maybe\n[remote \"b\"]\n\turl = /b\n\tprune = yes\n"},
    {"a fetch.prune that is no boolean", "", "[fetch]\n\tprune = perhaps\n[remote \"a\"]\n\turl = /a\n"},
    {"a remote prune overrides fetch.prune", "",
     "[fetch]\n\tprune = perhaps\n[remote \"a\"]\n\turl = /a\n\tprune = false\n"},
};

TEST(RemoteConfig, ListsAndLoadsRemotesAsTheLibraryDoes) {
  test::IsolatedHome home;
  const std::string global_base = test::library_global_base(home);
  const std::filesystem::path global = home.home() / ".gitconfig";
  for (const Case& c : cases) {
    test::write_file(global, global_base + c.global);
    GitRepo repo;
    std::ofstream(repo.path() / ".git/config", std::ios::app) << c.local;
    auto open = repo::open(repo.path());
    ASSERT_TRUE(open) << c.name;
    ConfigPtr config = snapshot(open->get());

    const std::vector<std::string> expected = library_list(open->get());
    auto listed = listed_names(config.get());
    ASSERT_TRUE(listed) << c.name;
    EXPECT_EQ(*listed, expected) << c.name;
    for (const std::string& name : *listed) {
      // A remote the library would not load has no URL here, nor one without a url line
      // (git fetches from its name as a path); the others have git's.
      const bool has_url = repo.try_git({"config", "--get-all", "remote." + name + ".url"}).status == 0;
      const std::optional<std::string> expected = library_loads(open->get(), name) && has_url
                                                      ? test::git_fetch_url("git", repo.path(), name)
                                                      : std::nullopt;
      EXPECT_EQ(fetch_url(config.get(), name), expected) << c.name << ": " << name;
    }
    EXPECT_EQ(fetch_url(config.get(), "missing"), std::nullopt) << c.name;
  }
}

TEST(RemoteConfig, RewritesInsteadOfAndLeavesOutWhatTheLibraryWouldNotLoad) {
  // The table above must hold remotes both kinds, or comparing would prove little.
  test::IsolatedHome home;
  GitRepo repo;
  std::ofstream(repo.path() / ".git/config", std::ios::app)
      << "[url \"https://github.com/\"]\n\tinsteadOf = gh:\n[remote \"a\"]\n\turl = gh:o/r\n"
         "[remote \"b\"]\n\turl = /b\n\tfetch = ^refs/heads/x\n[remote \"c d\"]\n\turl = /c\n";
  auto open = repo::open(repo.path());
  ASSERT_TRUE(open);
  ConfigPtr config = snapshot(open->get());
  EXPECT_EQ(listed_names(config.get()), (std::vector<std::string>{"a", "b", "c d"}));
  EXPECT_EQ(fetch_url(config.get(), "a"), "https://github.com/o/r");
  EXPECT_EQ(fetch_url(config.get(), "b"), std::nullopt);
  EXPECT_EQ(fetch_url(config.get(), "c d"), std::nullopt);
}

struct UpstreamCase {
  const char* name;
  const char* config;
  const char* branch;
  std::optional<std::string> upstream;
};

const UpstreamCase upstream_cases[] = {
    {"the default refspec", "[remote \"origin\"]\n\turl = /o\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                            "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n",
     "refs/heads/main", "refs/remotes/origin/main"},
    {"the first matching refspec maps it",
     "[remote \"o\"]\n\turl = /o\n\tfetch = +refs/heads/other:refs/remotes/o/other\n\tfetch = "
     "+refs/heads/*:refs/remotes/mirror/*\n\tfetch = +refs/heads/*:refs/remotes/late/*\n"
     "[branch \"topic\"]\n\tremote = o\n\tmerge = refs/heads/topic\n",
     "refs/heads/topic", "refs/remotes/mirror/topic"},
    {"no refspec matches", "[remote \"o\"]\n\turl = /o\n\tfetch = +refs/heads/x:refs/remotes/o/x\n"
                           "[branch \"main\"]\n\tremote = o\n\tmerge = refs/heads/main\n",
     "refs/heads/main", std::nullopt},
    {"a local upstream", "[branch \"main\"]\n\tremote = .\n\tmerge = refs/heads/base\n", "refs/heads/main",
     "refs/heads/base"},
    {"a dotted branch name and entry cases",
     "[remote \"o\"]\n\turl = /o\n\tfetch = +refs/heads/*:refs/remotes/o/*\n"
     "[Branch \"fix.a\"]\n\tRemote = o\n\tMerge = refs/heads/fix.a\n",
     "refs/heads/fix.a", "refs/remotes/o/fix.a"},
    {"the last merge line counts", "[remote \"o\"]\n\turl = /o\n\tfetch = +refs/heads/*:refs/remotes/o/*\n"
                                   "[branch \"main\"]\n\tremote = o\n\tmerge = refs/heads/a\n\tmerge = refs/heads/b\n",
     "refs/heads/main", "refs/remotes/o/b"},
    {"a remote without URL does not load", "[remote \"o\"]\n\tfetch = +refs/heads/*:refs/remotes/o/*\n"
                                           "[branch \"main\"]\n\tremote = o\n\tmerge = refs/heads/main\n",
     "refs/heads/main", std::nullopt},
    {"a remote with a broken prune does not load",
     "[remote \"o\"]\n\turl = /o\n\tfetch = +refs/heads/*:refs/remotes/o/*\n\tprune = maybe\n"
     "[branch \"main\"]\n\tremote = o\n\tmerge = refs/heads/main\n",
     "refs/heads/main", std::nullopt},
    // libgit2 1.5 refuses negative refspecs, and with them the whole remote.
    {"a negative refspec",
     "[remote \"o\"]\n\turl = /o\n\tfetch = ^refs/heads/main\n\tfetch = +refs/heads/*:refs/remotes/o/*\n"
     "[branch \"b\"]\n\tremote = o\n\tmerge = refs/heads/b\n",
     "refs/heads/b", std::nullopt},
    {"no merge line", "[remote \"o\"]\n\turl = /o\n\tfetch = +refs/heads/*:refs/remotes/o/*\n"
                      "[branch \"main\"]\n\tremote = o\n",
     "refs/heads/main", std::nullopt},
    {"an empty remote", "[branch \"main\"]\n\tremote =\n\tmerge = refs/heads/main\n", "refs/heads/main", std::nullopt},
    {"the branch name is case-sensitive", "[remote \"o\"]\n\turl = /o\n\tfetch = +refs/heads/*:refs/remotes/o/*\n"
                                          "[branch \"Main\"]\n\tremote = o\n\tmerge = refs/heads/main\n",
     "refs/heads/main", std::nullopt},
};

TEST(RemoteConfig, DerivesUpstreamsAsTheLibraryDoes) {
  test::IsolatedHome home;
  init_library();
  for (const UpstreamCase& c : upstream_cases) {
    GitRepo repo;
    std::ofstream(repo.path() / ".git/config", std::ios::app) << c.config;
    auto open = repo::open_with_options(repo.path(), false);
    ASSERT_TRUE(open) << c.name;
    ConfigPtr config = snapshot(open->get());
    EXPECT_EQ(upstream_ref(config.get(), c.branch), c.upstream) << c.name;
    EXPECT_EQ(upstream_ref(config.get(), c.branch), library_upstream(open->get(), c.branch)) << c.name;
  }
}

}  // namespace
}  // namespace vorn::git::remotes
