// The watcher registry on real repositories: inotify reports of real changes, the
// debounce on a clock the test moves, one watcher per path, stopping, failures.

#include <sys/inotify.h>

#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "watch/debounce.hpp"
#include "watch/mod.hpp"
#include "watch_support.hpp"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using watch::RepoChanged;

class WatchRepo : public ::testing::Test {
 protected:
  void SetUp() override { repo.commit("first", {{"a.txt", "a\n"}, {".gitignore", "build/\n"}}); }

  Status watch(const std::string& path) {
    return watchers.watch(path, [events = events](const RepoChanged& change) { (*events)(change); });
  }
  std::string path() const { return repo.path().string(); }
  // Every change made so far has been handled; no time has passed for the debounce.
  void settle(const std::string& p) { ASSERT_TRUE(watchers.settle(p)); }
  // Handles what happened, lets the quiet time pass and answers the n-th event.
  std::optional<RepoChanged> burst_ends(std::size_t n, const std::string& p) {
    settle(p);
    clock->advance(watch::quiet_time);
    return events->wait_for(n);
  }
  // No event beyond the n already seen, even once a long time has passed.
  void nothing_more(std::size_t n, const std::string& p) {
    settle(p);
    clock->advance(10s);
    settle(p);
    EXPECT_EQ(events->count(), n);
  }

  IsolatedHome home;
  GitRepo repo;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  watch::Watchers watchers{clock};
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
};

TEST_F(WatchRepo, WorkTreeIndexAndReferenceChangesEachGiveTheirFlag) {
  ASSERT_TRUE(watch(path()));
  fs::last_write_time(repo.path() / "a.txt", fs::file_time_type::clock::now());  // touch
  settle(path());
  clock->advance(watch::quiet_time - 1ms);
  settle(path());
  EXPECT_EQ(events->count(), 0u);  // not before the quiet time has passed
  clock->advance(1ms);
  EXPECT_EQ(events->wait_for(1), (RepoChanged{path(), false, false, true}));

  write_file(repo.path() / "a.txt", "b\n");
  ASSERT_TRUE(burst_ends(2, path()));
  repo.git({"add", "a.txt"});
  EXPECT_EQ(burst_ends(3, path()), (RepoChanged{path(), false, true, false}));

  repo.git({"commit", "-q", "-m", "second"});
  auto committed = burst_ends(4, path());
  ASSERT_TRUE(committed);
  EXPECT_TRUE(committed->refs);
  EXPECT_FALSE(committed->worktree);
  nothing_more(4, path());
}

TEST_F(WatchRepo, ABurstOfAThousandWritesIsOneEvent) {
  ASSERT_TRUE(watch(path()));
  for (int i = 0; i < 1000; ++i) write_file(repo.path() / ("f" + std::to_string(i) + ".txt"), "x");
  // Past the path limit: every flag.
  EXPECT_EQ(burst_ends(1, path()), (RepoChanged{path(), true, true, true}));
  nothing_more(1, path());
}

TEST_F(WatchRepo, FoldersCreatedLaterAreWatchedAndIgnoredOnesCountForNothing) {
  ASSERT_TRUE(watch(path()));
  fs::create_directories(repo.path() / "new/deeper/still");
  ASSERT_TRUE(burst_ends(1, path()));
  write_file(repo.path() / "new/deeper/still/file.txt", "x");
  EXPECT_EQ(burst_ends(2, path()), (RepoChanged{path(), false, false, true}));

  write_file(repo.path() / "build/out/app.bin", "x");
  nothing_more(2, path());

  // A folder removed is forgotten; one made again under its name is watched anew.
  fs::remove_all(repo.path() / "new");
  ASSERT_TRUE(burst_ends(3, path()));
  fs::create_directories(repo.path() / "new");
  ASSERT_TRUE(burst_ends(4, path()));
  write_file(repo.path() / "new/again.txt", "x");
  EXPECT_EQ(burst_ends(5, path()), (RepoChanged{path(), false, false, true}));

  // A folder renamed is watched under its new name: under the old, ignored one its
  // changes would count for nothing.
  fs::create_directories(repo.path() / "build/inner");
  fs::rename(repo.path() / "build", repo.path() / "moved");
  ASSERT_TRUE(burst_ends(6, path()));
  write_file(repo.path() / "moved/inner/file.txt", "x");
  EXPECT_EQ(burst_ends(7, path()), (RepoChanged{path(), false, false, true}));
}

TEST(WatchEmit, AFailedEmitIsLogged) {
  LogLines logs;
  std::string sent;
  watch::emit_repo_changed(
      [&](std::string_view event, const nlohmann::ordered_json& payload) {
        sent = std::string(event) + " " + payload.dump();
        return false;
      },
      {"/r", false, true, false});
  EXPECT_EQ(sent, R"(repo-changed {"path":"/r","refs":false,"index":true,"worktree":false})");
  EXPECT_EQ(logs.take(), (std::vector<LogLines::Line>{{logging::LogLevel::warn, "vorn_lib::watch",
                                                        "could not emit repo-changed"}}));
}

TEST_F(WatchRepo, EditingGitignoreOrTheIndexRebuildsTheRulesAfterTheEvent) {
  ASSERT_TRUE(watch(path()));
  write_file(repo.path() / "gen/out.txt", "x");  // "gen" is now known as not ignored
  ASSERT_TRUE(burst_ends(1, path()));
  write_file(repo.path() / ".gitignore", "build/\ngen/\n");
  EXPECT_EQ(burst_ends(2, path()), (RepoChanged{path(), false, false, true}));
  write_file(repo.path() / "gen/out.txt", "y");
  nothing_more(2, path());

  // A file forced into the index under an ignored folder counts once the index is read again.
  write_file(repo.path() / "gen/keep.txt", "x");
  nothing_more(2, path());
  repo.git({"add", "-f", "gen/keep.txt"});
  EXPECT_EQ(burst_ends(3, path()), (RepoChanged{path(), false, true, false}));
  write_file(repo.path() / "gen/keep.txt", "y");
  EXPECT_EQ(burst_ends(4, path()), (RepoChanged{path(), false, false, true}));
}

TEST_F(WatchRepo, AnOverflowSaysEverythingChanged) {
  ASSERT_TRUE(watch(path()));
  inotify_event overflow{};
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  std::string record(sizeof overflow, '\0');
  std::memcpy(record.data(), &overflow, sizeof overflow);
  ASSERT_TRUE(watchers.inject(path(), record));
  EXPECT_EQ(burst_ends(1, path()), (RepoChanged{path(), true, true, true}));
}

TEST_F(WatchRepo, OneWatcherPerPathAndUnwatchStopsIt) {
  ASSERT_TRUE(watch(path()));
  ASSERT_TRUE(watch(path() + "/"));  // the same key: nothing changes
  ASSERT_TRUE(watch(path()));
  EXPECT_EQ(watchers.size(), 1u);

  // A burst still pending when unwatching is dropped, and nothing comes afterwards.
  write_file(repo.path() / "a.txt", "pending\n");
  settle(path());
  ASSERT_TRUE(watchers.unwatch(path() + "/."));
  EXPECT_EQ(watchers.size(), 0u);
  clock->advance(10s);
  write_file(repo.path() / "a.txt", "after\n");
  EXPECT_FALSE(watchers.settle(path()));
  EXPECT_EQ(events->count(), 0u);

  EXPECT_TRUE(watchers.unwatch(path()));  // not watched: fine
  auto relative = watchers.unwatch("repo");
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().is(ErrorKind::notARepo));
  EXPECT_EQ(relative.error().text(), "repo");
}

TEST_F(WatchRepo, ThePayloadCarriesTheCallersText) {
  const std::string spelled = path() + "//";
  ASSERT_TRUE(watch(spelled));
  write_file(repo.path() / "a.txt", "c\n");
  auto event = burst_ends(1, spelled);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->path, spelled);
}

TEST_F(WatchRepo, FailuresLeaveNothingBehind) {
  TempDir plain;
  auto not_repo = watch(plain.path().string());
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().is(ErrorKind::notARepo));

  // ".git" names a folder that is not there: the library cannot open it.
  TempDir broken;
  write_file(broken / ".git", "gitdir: " + (broken / "missing").string() + "\n");
  auto unreadable = watch(broken.path().string());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is(ErrorKind::repoRead));
  EXPECT_EQ(watchers.size(), 0u);
}

TEST_F(WatchRepo, AnUnusableRegistryRefusesEveryOperation) {
  try {
    auto guard = watch::lock_registry(watchers);
    ASSERT_TRUE(guard);
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  for (auto result : {watch(path()), watchers.unwatch(path())}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::io));
    EXPECT_EQ(result.error().text(), "watcher registry is unavailable");
  }
}

TEST_F(WatchRepo, ALinkedWorktreeWatchesTheCommonFolderToo) {
  TempDir place;
  const fs::path wt = place / "wt";
  repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
  ASSERT_TRUE(watch(wt.string()));

  // The main repository's HEAD lies under the common folder, outside the worktree.
  repo.git({"checkout", "-q", "-b", "other"});
  auto moved = burst_ends(1, wt.string());
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->refs);

  // The worktree's own index lies under its git folder, inside the common folder.
  write_file(wt / "a.txt", "changed\n");
  ASSERT_TRUE(burst_ends(2, wt.string()));
  test::git(wt, {"add", "a.txt"});
  EXPECT_EQ(burst_ends(3, wt.string()), (RepoChanged{wt.string(), false, true, false}));
}

std::size_t folders_in(const fs::path& root) {
  std::size_t count = 1;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_directory() && !entry.is_symlink()) ++count;
  return count;
}

TEST(WatchLimit, MeetingTheSystemsLimitIsSaidOnce) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a/b/c.txt", "c\n"}});
  const std::string path = repo.path().string();
  const std::size_t needed = folders_in(repo.path());
  LogLines logs;
  auto clock = std::make_shared<ManualClock>();
  auto events = std::make_shared<Recorder>();
  auto emit = [events](const RepoChanged& change) { (*events)(change); };
  const LogLines::Line said{logging::LogLevel::warn, "vorn_lib::watch",
                            "could not watch every folder: the system's limit of file watches "
                            "(fs.inotify.max_user_watches) is reached"};

  // One watch short: the repository cannot be watched, and nothing stays behind.
  watch::Watchers short_one(clock, needed - 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = short_one.watch(path, emit);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::io));
    EXPECT_EQ(refused.error().text(), "could not watch the repository");
  }
  EXPECT_EQ(short_one.size(), 0u);
  EXPECT_EQ(logs.take(), std::vector{said});

  // Exactly enough to start: a folder made later cannot be watched, which says
  // everything may have changed.
  watch::Watchers exact(clock, needed);
  ASSERT_TRUE(exact.watch(path, emit));
  fs::create_directories(repo.path() / "later");
  ASSERT_TRUE(exact.settle(path));
  clock->advance(watch::quiet_time);
  EXPECT_EQ(events->wait_for(1), (RepoChanged{path, true, true, true}));
  EXPECT_EQ(logs.take(), std::vector{said});
}

}  // namespace
}  // namespace vorn::test
