// The index refresh a command that rewrote the work tree ends with: which entries git
// cannot trust, when the refresh is worth its wait, and what it leaves, on real
// repositories whose file and index times are set so that each case holds on any clock.

#include "git/ops/index_refresh.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>

#include <gtest/gtest.h>

#include "git/store/index_file.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "support/racy_index.hpp"

namespace vorn::test {
namespace index_refresh_test {

using git::ops::RacyEntries;

void set_mtime(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t now_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now.tv_sec;
}

std::string index_bytes(const GitRepo& repo) { return read_file(repo.path() / ".git" / "index"); }

std::optional<git::index_file::Identity> index_identity(const GitRepo& repo) {
  return git::index_file::identity(repo.path() / ".git" / "index");
}

// Gives every tracked file the last-write second `second`, has git record it, and
// stamps the index itself with that second too: the state git leaves when it writes
// the files and the index within one second, whatever the clock did meanwhile.
void make_racy(const GitRepo& repo, std::int64_t second) {
  for (const auto& entry : fs::recursive_directory_iterator(repo.path())) {
    if (entry.path().string().find("/.git") != std::string::npos || !entry.is_regular_file()) continue;
    set_mtime(entry.path(), second);
  }
  repo.git({"update-index", "-q", "--really-refresh"});
  set_mtime(repo.path() / ".git" / "index", second);
}

TEST(RacyEntries, CountsTheFilesOfTheIndexsOwnSecond) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("files", {{"a.txt", "aaa"}, {"b.txt", "bbbbb"}, {"c.txt", "c"}, {"d.txt", "dddddddd"}});
  const std::string commit = repo.head();
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",sub"});
  repo.git({"update-index", "--skip-worktree", "c.txt"});
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) set_mtime(repo.path() / name, 5000);
  set_mtime(repo.path() / "d.txt", 4999);
  repo.git({"update-index", "-q", "--really-refresh"});
  const std::string bytes = index_bytes(repo);

  // The gitlink and the skip-worktree entry are never compared with a file.
  const struct {
    std::int64_t second;
    RacyEntries racy;
  } cases[] = {{5000, {2, 8}}, {4999, {1, 8}}, {5001, {0, 0}}, {0, {0, 0}}};
  for (const auto& c : cases) {
    auto racy = git::ops::racy_entries(bytes, c.second);
    ASSERT_TRUE(racy) << c.second;
    EXPECT_EQ(*racy, c.racy) << c.second;
  }
  EXPECT_FALSE(git::ops::racy_entries("DIRC and nothing more", 5000));
  EXPECT_FALSE(git::ops::racy_entries(bytes.substr(0, bytes.size() - 1), 5000));
}

TEST(RacyEntries, WorthSettlingFromTenThousandFilesOrSixteenMebibytes) {
  const struct {
    RacyEntries racy;
    bool worth;
  } cases[] = {
      {{0, 0}, false},
      {{9999, (16u << 20) - 1}, false},
      {{10000, 0}, true},
      {{1, 16u << 20}, true},
      {{50000, std::uint64_t(1) << 40}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(git::ops::worth_settling(c.racy), c.worth) << c.racy.count << " " << c.racy.bytes;
}

// One large file, enough on its own.
std::map<std::string, std::string> large_tree() {
  return {{"big.bin", std::string(git::ops::settle_min_bytes, 'x')}, {"small.txt", "s\n"}, {"dir/more.txt", "m\n"}};
}

TEST(SettleIndex, ManyRacyBytesAreRefreshedOnceTheirSecondHasPassed) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("large", large_tree());
  const std::int64_t second = now_seconds();
  make_racy(repo, second);
  ASSERT_EQ(racy_paths(repo.path()), (std::vector<std::string>{"big.bin", "dir/more.txt", "small.txt"}));

  git::ops::settle_index(repo.path());
  EXPECT_EQ(racy_paths(repo.path()), std::vector<std::string>{});
  struct stat st{};
  ASSERT_EQ(::stat((repo.path() / ".git" / "index").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, second);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// A command's few racy files are left to the statuses; a new clone's are not.
TEST(SettleIndex, FewRacyFilesAreRefreshedOnlyWhenAnyIsAsked) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("small", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  make_racy(repo, now_seconds());
  const auto before = index_identity(repo);
  ASSERT_TRUE(before);
  git::ops::settle_index(repo.path());
  EXPECT_EQ(index_identity(repo), before);
  EXPECT_EQ(racy_paths(repo.path()).size(), 2u);

  git::ops::settle_index(repo.path(), git::ops::SettleWhen::any);
  EXPECT_NE(index_identity(repo), before);
  EXPECT_EQ(racy_paths(repo.path()), std::vector<std::string>{});
}

// A name the reader leaves to the Git library keeps it from counting: a command leaves
// such an index to the statuses, a clone has git refresh it all the same.
TEST(SettleIndex, AnIndexTheReaderDoesNotTakeIsRefreshedOnlyWhenAnyIsAsked) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("odd name", {{".\xc3\xa9t\xc3\xa9", "summer\n"}, {"big.bin", std::string(git::ops::settle_min_bytes, 'x')}});
  make_racy(repo, now_seconds());
  ASSERT_FALSE(git::ops::racy_entries(index_bytes(repo), 0));
  const auto before = index_identity(repo);
  git::ops::settle_index(repo.path());
  EXPECT_EQ(index_identity(repo), before);
  git::ops::settle_index(repo.path(), git::ops::SettleWhen::any);
  EXPECT_EQ(racy_paths(repo.path()), std::vector<std::string>{});
}

// An index that trusts every entry is not written again.
TEST(SettleIndex, NoRacyFileLeavesTheIndexAlone) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("small", {{"a.txt", "a\n"}});
  make_racy(repo, now_seconds() - 10);
  set_mtime(repo.path() / ".git" / "index", now_seconds() - 5);
  const auto before = index_identity(repo);
  git::ops::settle_index(repo.path(), git::ops::SettleWhen::any);
  EXPECT_EQ(index_identity(repo), before);
}

// An index stamped in a later second than the clock's: no wait would pass it.
TEST(SettleIndex, AnIndexFromTheFutureIsNotWaitedFor) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("large", large_tree());
  make_racy(repo, now_seconds() + 3600);
  const auto before = index_identity(repo);
  git::ops::settle_index(repo.path());
  EXPECT_EQ(index_identity(repo), before);
}

// The command has done its work: a refresh that git refuses is logged, and the
// index and the lock that stopped it stay as they were.
TEST(SettleIndex, ARefusedRefreshIsLoggedAndChangesNothing) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("large", large_tree());
  make_racy(repo, now_seconds());
  write_file(repo.path() / ".git" / "index.lock", "someone else's\n");
  const auto before = index_identity(repo);
  LogLines logs;
  git::ops::settle_index(repo.path());
  EXPECT_EQ(logs.count("index refresh failed\x1Fgit"), 1) << ::testing::PrintToString(logs.texts());
  EXPECT_EQ(index_identity(repo), before);
  EXPECT_EQ(read_file(repo.path() / ".git" / "index.lock"), "someone else's\n");
}

TEST(SettleIndex, NoIndexOrNoRepositoryIsNoFailure) {
  IsolatedHome home;
  GitRepo fresh;
  LogLines logs;
  git::ops::settle_index(fresh.path());
  EXPECT_TRUE(logs.texts().empty()) << ::testing::PrintToString(logs.texts());
  EXPECT_FALSE(fs::exists(fresh.path() / ".git" / "index"));
  TempDir plain;
  git::ops::settle_index(plain.path());
  EXPECT_EQ(logs.count("index refresh failed\x1FnotARepo"), 1) << ::testing::PrintToString(logs.texts());
}

TEST(RefreshIndex, EntriesThatNeedUpdatingAreNoFailure) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"keep.txt", "kept\n"}, {"same.txt", "same\n"}});
  write_file(repo.path() / "keep.txt", "changed\n");
  EXPECT_TRUE(git::ops::refresh_index(repo.path()));
  // git takes the lock only to write what it refreshed, and a change made a second after
  // the commit leaves nothing to write: same.txt's new time, with its text unchanged, is
  // such a refresh on any clock.
  const auto same = repo.path() / "same.txt";
  fs::last_write_time(same, fs::last_write_time(same) - std::chrono::hours(1));
  write_file(repo.path() / ".git" / "index.lock", "");
  EXPECT_FALSE(git::ops::refresh_index(repo.path()));
}

}  // namespace index_refresh_test
}  // namespace vorn::test
