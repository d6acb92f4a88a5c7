// The checks and steps behind the remote configuration: names, the configured
// remotes, clearing push URLs and the network claim over every work tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/paths.hpp"
#include "git/remotes/remote_rules.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn {
namespace {

using test::GitRepo;
using test::TempDir;

std::string kind_of(const Status& status) { return status ? "ok" : std::string(status.error().kind().name()); }

TEST(CheckRemoteName, FollowsGitsRefNameRules) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"origin", true},       {"up/stream", true},  {"Ünïcode", true},   {"a.b", true},
      {"", false},            {"-x", false},        {"a..b", false},     {"x.lock", false},
      {"a/", false},          {"a b\x01", false},   {"tab\there", false}, {"del\x7f", false},
      {"c1\xc2\x85", false},  {"a:b", false},       {"a~b", false},      {"@", true},
      {".hidden", false},     {"a//b", false},      {"a\\b", false},     {"x?", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kind_of(git::remotes::check_remote_name(c.name)), c.valid ? "ok" : "invalidRemoteName") << c.name;
}

TEST(RemoteNames, ListsEveryRemoteSectionOnceInByteOrder) {
  GitRepo repo;
  repo.git({"remote", "add", "origin", "/srv/o.git"});
  repo.git({"config", "remote.Origin.fetch", "+refs/heads/*:refs/remotes/Origin/*"});
  repo.git({"config", "--add", "remote.origin.url", "/srv/second.git"});
  auto opened = git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  auto names = git::remotes::remote_names(opened->get());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"Origin", "origin"}));
}

TEST(CountValues, CountsEverySectionOfTheRemote) {
  GitRepo repo;
  repo.git({"remote", "add", "origin", "/srv/o.git"});
  test::write_file(repo.path() / ".git/config", test::read_file(repo.path() / ".git/config") +
                                                   "[remote \"other\"]\n\turl = /srv/x.git\n"
                                                   "[Remote \"origin\"]\n\tURL = /srv/second.git\n");
  auto opened = git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  EXPECT_EQ(git::remotes::count_values(opened->get(), "origin", "url"), 2u);
  EXPECT_EQ(git::remotes::count_values(opened->get(), "origin", "pushurl"), 0u);
  EXPECT_EQ(git::remotes::count_values(opened->get(), "Origin", "url"), 0u);
}

TEST(UnsetPushUrl, ClearsEveryPushUrlAndToleratesNone) {
  GitRepo repo;
  repo.git({"remote", "add", "origin", "/srv/o.git"});
  repo.git({"config", "--add", "remote.origin.pushurl", "/srv/p1.git"});
  repo.git({"config", "--add", "remote.origin.pushurl", "/srv/p2.git"});
  EXPECT_EQ(kind_of(git::remotes::unset_push_url(repo.path(), "origin")), "ok");
  EXPECT_NE(repo.try_git({"config", "--get-all", "remote.origin.pushurl"}).status, 0);
  EXPECT_EQ(kind_of(git::remotes::unset_push_url(repo.path(), "origin")), "ok");
  // Another command holds the configuration's lock.
  repo.git({"config", "--add", "remote.origin.pushurl", "/srv/p1.git"});
  test::write_file(repo.path() / ".git/config.lock", "");
  EXPECT_EQ(kind_of(git::remotes::unset_push_url(repo.path(), "origin")), "repoBusy");
  EXPECT_EQ(repo.git({"config", "--get-all", "remote.origin.pushurl"}), "/srv/p1.git\n");
}

TEST(ClaimNetwork, HoldsTheRepositoryAndEveryWorkTree) {
  GitRepo repo;
  repo.commit("base");
  TempDir trees;
  repo.git({"worktree", "add", "-q", (trees / "one").string(), "-b", "one"});
  repo.git({"worktree", "add", "-q", (trees / "gone").string(), "-b", "gone"});
  std::filesystem::remove_all(trees / "gone");
  auto opened = git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  git::NetOps net;
  const auto main_key = git::OpKey::repo(*paths::canonicalize(repo.path()));
  const auto linked_key = git::OpKey::repo(*paths::canonicalize(trees / "one"));
  {
    auto claim = git::remotes::claim_network(net, repo.path().string(), opened->get());
    ASSERT_TRUE(claim) << claim.error().message();
    EXPECT_EQ(claim->size(), 2u);
    std::vector<git::OpKey> held = net.snapshot(), expected{main_key, linked_key};
    std::sort(held.begin(), held.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, expected);
    EXPECT_TRUE(net.begin(linked_key).error().is(ErrorKind::repoBusy));
  }
  EXPECT_TRUE(net.snapshot().empty());

  // A run in the linked work tree refuses the claim, and the main key is given back.
  auto running = net.begin(linked_key);
  ASSERT_TRUE(running);
  auto refused = git::remotes::claim_network(net, repo.path().string(), opened->get());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::repoBusy));
  EXPECT_EQ(net.snapshot(), std::vector<git::OpKey>{linked_key});
  running->end();

  EXPECT_TRUE(git::remotes::claim_network(net, "relative", opened->get()).error().is(ErrorKind::notARepo));
  EXPECT_TRUE(git::remotes::claim_network(net, (repo.path() / "missing").string(), opened->get())
                  .error()
                  .is(ErrorKind::notARepo));
  net.cancel_all();
  EXPECT_TRUE(git::remotes::claim_network(net, repo.path().string(), opened->get()).error().is(ErrorKind::cancelled));
}

}  // namespace
}  // namespace vorn
