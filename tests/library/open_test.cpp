// Repository summaries, opening and initialising repositories, and recording them
// in the library, on real repositories.

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "library/open.hpp"
#include "library_fixture.hpp"
#include "settings/edit.hpp"
#include "settings/store.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryData;
using library::LibraryEntry;
using library::RepoSummary;

TEST(Summary, DescribesWorkingTrees) {
  IsolatedHome home;
  GitRepo unborn;
  GitRepo repo = committed_repo();
  fs::create_directories(repo.path() / "lib" / "deep");
  LinkedWorktree wt = add_worktree(repo, "feature");
  GitRepo detached = committed_repo();
  detached.git({"checkout", "-q", "--detach"});

  auto top = library::repo_summary((repo.path() / "lib" / "deep").string());
  ASSERT_TRUE(top) << top.error().message();
  EXPECT_EQ(*top, (RepoSummary{repo.path().string(), "repo", std::nullopt, "main", false, repo.path().string()}));

  auto fresh = library::repo_summary(unborn.path().string());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->headBranch, "main");
  EXPECT_FALSE(fresh->isDetached);

  auto det = library::repo_summary(detached.path().string());
  ASSERT_TRUE(det);
  EXPECT_FALSE(det->headBranch);
  EXPECT_TRUE(det->isDetached);

  auto linked = library::repo_summary(wt.path.string());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->path, wt.path.string());
  EXPECT_EQ(linked->headBranch, "feature");
  EXPECT_EQ(linked->mainPath, repo.path().string());
  EXPECT_EQ(library::summary_entry_path(*linked), repo.path().string());
  EXPECT_EQ(library::summary_entry_path(*top), repo.path().string());
}

TEST(Summary, RefusesWhatIsNoWorkingTree) {
  IsolatedHome home;
  TempDir dir;
  GitRepo bare = GitRepo::bare();
  write_file(dir / "file", "x");
  fs::create_directories(dir / "plain");
  GitCallLog calls;
  const std::string cases[] = {
      "repos/x", "", (dir / "plain").string(), (dir / "missing").string(), (dir / "file").string(), bare.path().string(),
      (bare.path() / "refs").string(),
  };
  for (const std::string& folder : cases) {
    auto s = library::repo_summary(folder);
    ASSERT_FALSE(s) << folder;
    EXPECT_TRUE(s.error().is(ErrorKind::notARepo)) << folder << ": " << s.error().message();
    EXPECT_EQ(s.error().text(), folder);
  }
  // A relative path is refused before git runs.
  EXPECT_EQ(calls.calls().size(), std::size(cases) - 2);
}

TEST(Summary, AliasIsLookedUpByExactPath) {
  IsolatedHome home;
  GitRepo repo;
  library::Aliases aliases{{repo.path().string() + "/", "slash"}};
  EXPECT_FALSE(library::repo_summary(repo.path().string(), &aliases)->alias);
  aliases[repo.path().string()] = "App";
  EXPECT_EQ(library::repo_summary(repo.path().string(), &aliases)->alias, "App");
}

struct OpenFixture : ::testing::Test {
  IsolatedHome home;
  TempDir config_dir;
  settings::Store store{config_dir.path(), false};
  RecordedLibrary lib;
  std::vector<std::function<void()>> jobs;
  library::Background background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };

  Result<RepoSummary> open(const fs::path& path) { return library::open_repo(store, *lib.state, path.string(), background); }
  nlohmann::json settings_file() { return nlohmann::json::parse(read_file(config_dir / "settings.json")); }
};

TEST_F(OpenFixture, OpenRecordsTheRepositoryAndRemembersIt) {
  GitRepo repo = committed_repo();
  repo.add_bare_remote();
  repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
  fs::create_directories(repo.path() / "sub");

  auto s = open(repo.path() / "sub");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->path, repo.path().string());
  EXPECT_EQ(settings_file()["lastOpenRepo"], repo.path().string());
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, repo.path().string());
  EXPECT_EQ(entries[0].addedBy, AddedBy::opened);
  EXPECT_TRUE(entries[0].lastOpened);
  EXPECT_EQ(entries[0].lastBranch, "main");
  EXPECT_EQ(entries[0].cloneUrl, (repo.remote()->path()).string());
  EXPECT_EQ(lib.events(), 1u);

  // The background job refreshes the entry's tracking counts.
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  ASSERT_TRUE(lib.entries()[0].tracking);
  EXPECT_EQ(lib.events(), 2u);
}

TEST_F(OpenFixture, DetachedHeadAndNoRemoteClearTheEntryValues) {
  GitRepo repo = committed_repo();
  repo.git({"checkout", "-q", "--detach"});
  LibraryEntry old = entry(repo.path().string() + "/", AddedBy::cloned, "2020-01-01T00:00:00Z");
  old.cloneUrl = "https://old/url.git";
  old.lastBranch = "main";
  lib.state->lock()->entries.push_back(old);
  ASSERT_TRUE(open(repo.path()));
  LibraryEntry e = lib.entries().at(0);
  EXPECT_FALSE(e.lastBranch);
  EXPECT_FALSE(e.cloneUrl);
  EXPECT_EQ(e.addedBy, AddedBy::cloned);
  EXPECT_EQ(e.addedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(e.path, old.path);
}

TEST_F(OpenFixture, LinkedWorktreeIsRecordedUnderItsMainWorkingTree) {
  GitRepo repo = committed_repo();
  LinkedWorktree wt = add_worktree(repo, "feature");
  LibraryEntry old = entry(repo.path().string());
  old.lastBranch = "main";
  lib.state->lock()->entries.push_back(old);
  auto s = open(wt.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mainPath, repo.path().string());
  EXPECT_EQ(settings_file()["lastOpenRepo"], wt.path.string());
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].lastBranch, "main");
  EXPECT_TRUE(entries[0].lastOpened);
}

TEST_F(OpenFixture, FailuresWriteNothing) {
  GitRepo bare = GitRepo::bare();
  auto s = open(bare.path());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::notARepo));
  EXPECT_FALSE(fs::exists(config_dir / "settings.json"));
  EXPECT_EQ(lib.events(), 0u);
  EXPECT_TRUE(jobs.empty());
}

TEST_F(OpenFixture, OpeningWhileAliasesAreSetLosesNoWrite) {
  GitRepo one = committed_repo();
  GitRepo two = committed_repo();
  const fs::path repos[] = {one.path(), two.path()};
  // Aliases pile up meanwhile, so an alias lost to a stale write stays lost; a few
  // hundred are plenty to meet every open and keep each write small.
  std::atomic<bool> opening = true;
  std::atomic<bool> started = false;
  std::atomic<int> named = 0;
  std::thread naming([&] {
    do {
      auto set = settings::set_alias(store, "/r/" + std::to_string(named.load()), "A");
      if (set) ++named;
      else ADD_FAILURE() << set.error().message();
      started = true;
      started.notify_all();
      if (!set) return;
    } while (opening && named < 500);
  });
  started.wait(false);
  auto open_all = [&] {
    for (int i = 0; i < 30; ++i) {
      const fs::path& repo = repos[i % 2];
      ASSERT_TRUE(open(repo));
      // Opening alone writes lastOpenRepo: a read shows the last one opened.
      auto doc = store.read();
      ASSERT_TRUE(doc);
      ASSERT_EQ(doc->lastOpenRepo, repo.string()) << "open " << i;
    }
  };
  open_all();
  opening = false;
  naming.join();

  auto doc = store.read();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->aliases.size(), std::size_t(named.load()));
  for (int i = 0; i < named; ++i) EXPECT_TRUE(doc->aliases.contains("/r/" + std::to_string(i))) << i;
  EXPECT_EQ(doc->lastOpenRepo, (repos[1]).string());
}

// ---- init_repo -------------------------------------------------------------------

TEST_F(OpenFixture, InitMakesARepositoryOnMainOrTheConfiguredBranch) {
  GitCallLog calls;
  TempDir dir;
  fs::create_directories(dir / "plain");
  {
    ScopedEnv no_global("GIT_CONFIG_GLOBAL", (dir / "empty-config").string());
    auto made = library::init_repo(*lib.state, (dir / "plain").string());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, (library::RepoLocation{(dir / "plain").string(), "plain"}));
  }
  EXPECT_EQ(test::git(dir / "plain", {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_EQ(lib.entries().at(0).addedBy, AddedBy::created);
  EXPECT_FALSE(lib.entries().at(0).lastOpened);
  EXPECT_EQ(lib.entries().at(0).lastBranch, "main");

  fs::create_directories(dir / "trunk");
  write_file(dir / "trunk-config", "[init]\n\tdefaultBranch = trunk\n");
  calls.clear();
  {
    ScopedEnv trunk("GIT_CONFIG_GLOBAL", (dir / "trunk-config").string());
    ASSERT_TRUE(library::init_repo(*lib.state, (dir / "trunk").string()));
  }
  EXPECT_EQ(test::git(dir / "trunk", {"symbolic-ref", "HEAD"}), "refs/heads/trunk\n");
  auto all = calls.calls();
  auto init = std::find_if(all.begin(), all.end(), [](const std::string& c) { return subcommand(c) == "init"; });
  ASSERT_NE(init, all.end());
  EXPECT_EQ(init->find("-b"), std::string::npos) << *init;
}

TEST_F(OpenFixture, InitOnAnExistingTopRecordsWithoutRunningInit) {
  GitRepo repo = committed_repo();
  GitRepo known = committed_repo();
  GitCallLog calls;
  lib.state->lock()->entries.push_back(entry(known.path().string(), AddedBy::cloned));
  ASSERT_TRUE(library::init_repo(*lib.state, repo.path().string()));
  ASSERT_TRUE(library::init_repo(*lib.state, known.path().string()));
  for (const auto& c : calls.calls()) EXPECT_NE(subcommand(c), "init") << c;
  auto entries = lib.entries();
  EXPECT_EQ(entries[0].addedBy, AddedBy::cloned);
  EXPECT_EQ(entries[1].addedBy, AddedBy::opened);
}

TEST_F(OpenFixture, InitRefusals) {
  GitRepo repo = committed_repo();
  GitRepo bare = GitRepo::bare();
  TempDir dir;
  fs::create_directories(repo.path() / "sub");
  write_file(dir / "file", "x");
  struct Case {
    std::string path;
    ErrorKind kind;
  };
  const Case cases[] = {
      {(repo.path() / "sub").string(), ErrorKind::insideRepo},
      {(repo.path() / ".git").string(), ErrorKind::insideRepo},
      {(repo.path() / ".git" / "refs").string(), ErrorKind::insideRepo},
      {bare.path().string(), ErrorKind::insideRepo},
      {"relative", ErrorKind::notARepo},
      {(dir / "file").string(), ErrorKind::notARepo},
      {(dir / "missing").string(), ErrorKind::notARepo},
  };
  for (const Case& c : cases) {
    auto r = library::init_repo(*lib.state, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().is(c.kind)) << c.path << ": " << r.error().message();
  }
  EXPECT_FALSE(fs::exists(repo.path() / "sub" / ".git"));
  EXPECT_EQ(lib.events(), 0u);
}

TEST_F(OpenFixture, InitRefusesALinkedGitFolderAndWritesNothing) {
  TempDir dir;
  GitRepo elsewhere = committed_repo();
  fs::create_directories(dir / "target");
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "to-repo");
  fs::create_directories(dir / "dangling");
  fs::create_directory_symlink(dir / "target", dir / "plain" / ".git");
  fs::create_directory_symlink(elsewhere.path() / ".git", dir / "to-repo" / ".git");
  fs::create_directory_symlink(dir / "nowhere", dir / "dangling" / ".git");
  for (const fs::path& folder : {dir / "plain", dir / "to-repo", dir / "dangling"}) {
    auto r = library::init_repo(*lib.state, folder.string());
    ASSERT_FALSE(r) << folder;
    EXPECT_TRUE(r.error().is(ErrorKind::notARepo)) << folder << ": " << r.error().message();
    EXPECT_TRUE(fs::is_symlink(folder / ".git")) << folder;
  }
  EXPECT_TRUE(fs::is_empty(dir / "target"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(lib.events(), 0u);

  // Without the link the same folder is initialised as usual.
  fs::remove(dir / "plain" / ".git");
  auto made = library::init_repo(*lib.state, (dir / "plain").string());
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(dir / "plain" / ".git"));
  EXPECT_FALSE(fs::is_symlink(dir / "plain" / ".git"));
  EXPECT_TRUE(fs::is_empty(dir / "target"));
}

TEST(FolderExists, AnswersForAbsoluteFolders) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {"", false},      {"work", false}, {"C:work", false}, {(dir / "file").string(), false}, {(dir / "missing").string(), false},
      {"/", true},      {(dir / "folder").string(), true},       {(dir / "link").string(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(library::folder_exists(c.path), c.exists) << c.path;
}

}  // namespace
}  // namespace vorn::test
