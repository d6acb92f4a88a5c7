// The debounce's parts on their own: the classification of git-folder paths, the
// burst's deadlines and flags, the ignore matcher's caches and index lookups, and
// the classification of changed paths in a real repository.

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"
#include "watch_support.hpp"
#include "watch/debounce.hpp"
#include "watch/mod.hpp"

namespace vorn::test {
namespace {

using watch::Burst;
using watch::Classified;
using watch::PathClass;
using Item = platform::FsReport::Item;
using namespace std::chrono_literals;

// Both classifiers see the same relative paths and differ in one row: index counts in the
// repository's own git folder and not in the common one.
TEST(WatchClassify, PathsOfTheGitFolder) {
  // A name ending in .lock is git's temporary file and is passed over, but just when something
  // stands before the ending: main.lock is skipped, while a file named .lock, main.LOCK and
  // main.locks count as refs. Below worktrees, HEAD and gitdir count directly in a worktree's
  // folder and not deeper. Names are matched with their case, and paths are normalised first, so
  // ./refs//heads/main is still a ref.
  const struct {
    const char* path;
    PathClass git_dir;  // relative to the repository's own git folder
    PathClass common;   // relative to the common folder
  } cases[] = {
      {"index", PathClass::index, PathClass::nothing},
      {"HEAD", PathClass::refs, PathClass::refs},
      {"packed-refs", PathClass::refs, PathClass::refs},
      {"config", PathClass::refs, PathClass::refs},
      {"shallow", PathClass::refs, PathClass::refs},
      {"refs/heads/main", PathClass::refs, PathClass::refs},
      {"refs/tags/v1", PathClass::refs, PathClass::refs},
      {"refs/heads/main.lock", PathClass::nothing, PathClass::nothing},
      {"refs/heads/a.b.lock", PathClass::nothing, PathClass::nothing},
      {"refs/heads/.lock", PathClass::refs, PathClass::refs},
      {"refs/heads/main.LOCK", PathClass::refs, PathClass::refs},
      {"refs/heads/main.locks", PathClass::refs, PathClass::refs},
      {"refs/heads/main.lock.1", PathClass::refs, PathClass::refs},
      {"index.lock", PathClass::nothing, PathClass::nothing},
      {"FETCH_HEAD", PathClass::nothing, PathClass::nothing},
      {"ORIG_HEAD", PathClass::nothing, PathClass::nothing},
      {"logs/HEAD", PathClass::nothing, PathClass::nothing},
      {"objects/ab/cdef", PathClass::nothing, PathClass::nothing},
      {"hooks/pre-commit", PathClass::worktree, PathClass::worktree},
      {"hooks/pre-commit.lock", PathClass::nothing, PathClass::nothing},
      {"worktrees/wt1/HEAD", PathClass::refs, PathClass::refs},
      {"worktrees/wt1/gitdir", PathClass::refs, PathClass::refs},
      {"worktrees/wt1/index", PathClass::nothing, PathClass::nothing},
      {"worktrees/wt1/x/HEAD", PathClass::nothing, PathClass::nothing},
      {"Config", PathClass::nothing, PathClass::nothing},
      {"refs", PathClass::refs, PathClass::refs},
      {"./refs//heads/main", PathClass::refs, PathClass::refs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watch::classify_git_dir_path(c.path), c.git_dir) << c.path;
    EXPECT_EQ(watch::classify_git_path(c.path), c.common) << c.path;
  }
}

TEST(WatchClassify, RelativeUnderComparesComponents) {
  EXPECT_EQ(watch::relative_under("/a/b/c", "/a/b"), fs::path("c"));
  // The folder itself gives an empty path, which is a different answer from no path at all, the
  // one for places outside.
  EXPECT_EQ(watch::relative_under("/a/b", "/a/b/"), fs::path());
  EXPECT_EQ(watch::relative_under("/a//b/./c", "/a/b"), fs::path("c"));
  // A comparison of the text alone would find /a/b at the start of /a/bc; by components, bc is not
  // b.
  EXPECT_FALSE(watch::relative_under("/a/bc", "/a/b"));
  EXPECT_FALSE(watch::relative_under("/a", "/a/b"));
  EXPECT_EQ(watch::relative_under(".git/index", ".git"), fs::path("index"));
}

TEST(WatchPayload, KeysInTheirOrder) {
  // Compared as text because the order of the keys matters: a plain nlohmann::json object would
  // sort them as index, path, refs, worktree.
  EXPECT_EQ(watch::repo_changed_json({"C:\\r", true, false, true}).dump(),
            R"({"path":"C:\\r","refs":true,"index":false,"worktree":true})");
}

// Burst is handed the time with each change, so the test makes up its instants and never waits.
TEST(WatchBurst, QuietTimeAndLongestBurst) {
  const watch::Instant t0{std::chrono::hours(1)};
  Burst burst;
  EXPECT_FALSE(burst.pending());
  // The second member asks for a rebuild of the ignore rules. On a path of no class it is dropped
  // with the rest.
  burst.add({PathClass::nothing, true}, t0);
  EXPECT_FALSE(burst.pending());  // a path of no class neither starts nor prolongs a burst
  EXPECT_FALSE(burst.rebuild);

  // Two saves 100 ms apart: due 250 ms after the second.
  burst.add({PathClass::worktree, false}, t0);
  burst.add({PathClass::worktree, false}, t0 + 100ms);
  // The second save came at 100 ms, and 100 + 250 = 350.
  EXPECT_EQ(burst.deadline(), t0 + 350ms);
  EXPECT_FALSE(burst.refs || burst.index);

  // A change every 100 ms: due 1 s after the first, however busy.
  for (auto at = t0 + 200ms; at <= t0 + 900ms; at += 100ms) burst.add({PathClass::index, true}, at);
  // The last change came at 900 ms and would put the deadline at 1150 ms, but the first one at 0
  // caps it at 1000 ms, so steady activity cannot hold the event back.
  EXPECT_EQ(burst.deadline(), t0 + 1000ms);
  // Flags add up over a burst: index and rebuild come from the later changes, while the earlier
  // ones set neither.
  EXPECT_TRUE(burst.index && burst.rebuild);
  EXPECT_FALSE(burst.refs);
}

TEST(WatchBurst, PathLimitSetsEveryFlag) {
  const watch::Instant t0{std::chrono::hours(1)};
  Burst burst;
  // The limit counts paths and not time, as all of them come at t0. After 127 worktree paths the
  // flags still tell the truth; the next one gives up telling them apart and reports everything
  // changed.
  for (int i = 0; i < 127; ++i) burst.add({PathClass::worktree, false}, t0);
  EXPECT_FALSE(burst.refs || burst.index);
  burst.add({PathClass::worktree, false}, t0);  // the 128th relevant path
  EXPECT_TRUE(burst.refs && burst.index && burst.worktree);

  Burst error;
  error.add_everything(t0);
  EXPECT_TRUE(error.pending() && error.refs && error.index && error.worktree);
}

TEST(WatchMatcher, FolderAnswersAreRememberedAndFileAnswersAreNot) {
  // Records each question the matcher puts to the rules, which makes its cache visible: an answer
  // from memory leaves no entry here.
  std::vector<std::pair<std::string, bool>> asked;
  // The tracked paths are given unsorted, and the lookups below must still find them. The rule
  // calls everything starting with b ignored, b.txt included.
  watch::IgnoreMatcher matcher({"b/keep.txt", "a/x", "b/sub/y"}, [&](std::string_view path, bool as_folder) {
    asked.emplace_back(std::string(path), as_folder);
    return std::optional<bool>(path.starts_with("b"));
  });
  EXPECT_TRUE(watch::is_ignored(matcher, "b", true));
  EXPECT_TRUE(watch::is_ignored(matcher, "b/sub", true));  // under the last ignored folder: not asked
  EXPECT_FALSE(watch::is_ignored(matcher, "a/c", true));
  // A folder that is not ignored cannot lie under an ignored one, so the answer for a/c settles a
  // without a question.
  EXPECT_FALSE(watch::is_ignored(matcher, "a", true));  // an ancestor of the last not-ignored folder
  EXPECT_TRUE(watch::is_ignored(matcher, "b.txt", false));
  EXPECT_TRUE(watch::is_ignored(matcher, "b.txt", false));  // files are asked every time
  // Six questions were put to the matcher and four reached the rules. b.txt is among them although
  // b is remembered as ignored, because it lies beside that folder and not in it.
  const std::vector<std::pair<std::string, bool>> expected{{"b", true}, {"a/c", true}, {"b.txt", false},
                                                           {"b.txt", false}};
  EXPECT_EQ(asked, expected);

  // A file is tracked when its exact path is in the index; a folder is when some entry lies
  // beneath it. So b/su is not, though b/sub/y begins with the same letters, and a/x as a folder
  // is not, being a file with nothing beneath.
  EXPECT_TRUE(watch::is_tracked(matcher, "b/keep.txt", false));
  EXPECT_FALSE(watch::is_tracked(matcher, "b/keep", false));
  EXPECT_TRUE(watch::is_tracked(matcher, "b", true));
  EXPECT_TRUE(watch::is_tracked(matcher, "b/sub", true));
  EXPECT_FALSE(watch::is_tracked(matcher, "b/su", true));
  EXPECT_FALSE(watch::is_tracked(matcher, "a/x", true));
  EXPECT_FALSE(watch::is_tracked(matcher, std::string("b/\xff"), false));  // not UTF-8

  // A failing question counts, and is remembered, as not ignored; no rules ignore nothing.
  watch::IgnoreMatcher failing({}, [](std::string_view, bool) { return std::optional<bool>(); });
  EXPECT_FALSE(watch::is_ignored(failing, "b", true));
  // An empty function stands for a matcher without rules, so it must be tested before it is
  // called.
  watch::IgnoreMatcher none({}, {});
  EXPECT_FALSE(watch::is_ignored(none, "b", true));
  EXPECT_FALSE(watch::is_ignored(none, "b", false));
}

// Trailing and doubled separators and single dots make no difference, nor do the two kinds of
// slash after a drive letter or the case of that letter. The case of the other components does, a
// .. is not resolved, and a relative path never equals an absolute one.
TEST(WatchRegistryKey, ComparesAsPaths) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/work/repo", "/work/repo/", true},
      {"/work/repo", "/work//./repo", true},
      {"C:/work/repo", "C:\\work\\repo\\", true},
      {"C:\\work\\repo", "c:\\work\\repo", true},
      {"C:\\Work\\repo", "C:\\work\\repo", false},
      {"/work/repo", "/work/repo/..", false},
      {"/work/repo", "work/repo", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(watch::registry_key(c.a) == watch::registry_key(c.b), c.same) << c.a << " vs " << c.b;
}

// A repository with an ignored folder holding one tracked file.
class WatchClassifyRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.commit("first", {{".gitignore", "build/\n*.log\n"}, {"src/a.txt", "a\n"}});
    write_file(repo.path() / "build/keep.txt", "keep\n");
    // The folder is ignored, so a plain add would refuse the file; -f puts it in the index all the
    // same, which makes it ignored and tracked at once.
    repo.git({"add", "-f", "build/keep.txt"});
    repo.git({"commit", "-q", "-m", "keep"});
    auto opened = git::repo::open(repo.path());
    ASSERT_TRUE(opened.has_value());
    context.repository = std::move(*opened);
    // The root is made canonical first and the other folders are built from it, so a temporary
    // folder reached through a symbolic link still compares equal.
    context.root = fs::canonical(repo.path());
    context.git_folder = context.root / ".git";
    // The same as the git folder, because this is a main work tree and not a linked one.
    context.common_folder = context.root / ".git";
    context.git_folder_in_root = ".git";
    context.exclude_file = context.root / ".git/info/exclude";
  }
  // Builds a new matcher for each question, so no answer remembered from an earlier row can hide a
  // mistake in a later one.
  Classified at(const std::string& relative, Item item = Item::unknown) {
    auto matcher = watch::ignore_rules(context.repository);
    return watch::classify(context, matcher, context.root / relative, item);
  }

  IsolatedHome home;
  GitRepo repo;
  watch::WatchContext context;
};

TEST_F(WatchClassifyRepo, WorkTreePaths) {
  write_file(repo.path() / "build/out/app.bin", "x");
  fs::create_directories(repo.path() / "src/new");
  // The second member of an expected value asks for new ignore rules. It is set for .gitignore at
  // any depth shown, for info/exclude and for the index, since the matcher takes its tracked paths
  // from there. An empty value means the change is not reported.
  const struct {
    const char* path;
    Item item;
    Classified expected;
  } cases[] = {
      {"src/a.txt", Item::unknown, {PathClass::worktree, false}},
      {"src/a.txt", Item::file, {PathClass::worktree, false}},
      {"src/new", Item::folder, {PathClass::worktree, false}},
      {"src/new", Item::unknown, {PathClass::worktree, false}},
      {".gitignore", Item::unknown, {PathClass::worktree, true}},
      {"src/.gitignore", Item::file, {PathClass::worktree, true}},
      {"debug.log", Item::file, {}},
      {"build/out/app.bin", Item::file, {}},
      {"build/out/app.bin", Item::unknown, {}},
      {"build/out", Item::folder, {}},                           // an ignored folder that still exists
      {"build/keep.txt", Item::unknown, {PathClass::worktree, false}},  // ignored, but tracked
      {"build/keep.txt", Item::file, {PathClass::worktree, false}},
      {"build", Item::folder, {}},  // still there: its contents report for themselves
      {"", Item::unknown, {}},      // the root itself
      {".git/index", Item::unknown, {PathClass::index, true}},
      {".git/refs/heads/main", Item::file, {PathClass::refs, false}},
      {".git/info/exclude", Item::unknown, {PathClass::worktree, true}},
      {".git/objects/ab/cd", Item::file, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.path, c.item), c.expected) << c.path;
  auto matcher = watch::ignore_rules(context.repository);
  // A path outside the work tree and the git folder belongs to nobody here and counts for nothing.
  EXPECT_EQ(watch::classify(context, matcher, "/elsewhere/file", Item::file), Classified{});
}

TEST_F(WatchClassifyRepo, RemovedIgnoredFolderCountsOnlyWithTrackedEntries) {
  fs::create_directories(repo.path() / "build/empty");
  // Built while the folders still exist; the index is not touched by the removals, so
  // build/keep.txt stays tracked throughout.
  auto matcher = watch::ignore_rules(context.repository);
  fs::remove_all(repo.path() / "build/empty");
  // Nothing tracked lay in this ignored folder, so its removal changes nothing that git would
  // show.
  EXPECT_EQ(watch::classify(context, matcher, context.root / "build/empty", Item::folder), Classified{});
  fs::remove_all(repo.path() / "build");
  // The same ignored folder counts for nothing while it exists. Once gone, it has taken
  // build/keep.txt with it, and git shows that file as deleted.
  EXPECT_EQ(watch::classify(context, matcher, context.root / "build", Item::folder),
            (Classified{PathClass::worktree, false}));
}

TEST_F(WatchClassifyRepo, ARepositoryWithoutAnIndexClassifiesWithAnEmptyOne) {
  fs::remove(repo.path() / ".git/index");
  LogLines logs;
  // The build must not fail: a missing index gives a warning and a matcher without tracked paths,
  // so build/keep.txt is now just an ignored file.
  auto matcher = watch::ignore_rules(context.repository);
  (void)watch::ignore_rules(context.repository);
  const LogLines::Line said{logging::LogLevel::warn, "vorn_lib::watch::debounce",
                            "could not read the index; tracked files under ignored paths will not be reported"};
  EXPECT_EQ(logs.take(), (std::vector{said, said}));  // at every build
  EXPECT_FALSE(watch::is_tracked(matcher, "build/keep.txt", false));
  EXPECT_EQ(watch::classify(context, matcher, context.root / "build/keep.txt", Item::unknown), Classified{});
}

// The thread's loop on messages the test sends itself.
TEST_F(WatchClassifyRepo, TheLoopOnMessages) {
  // Time moves when the test advances it, so the deadlines below are reached exactly and without
  // waiting.
  auto clock = std::make_shared<ManualClock>();
  auto events = std::make_shared<Recorder>();
  auto channel = std::make_shared<watch::Channel>();
  auto sender = std::make_unique<watch::Channel::Sender>(channel);
  context.receiver = channel;
  context.clock = clock;
  context.payload_path = "the/path";
  context.emit = [events](const watch::RepoChanged& change) { (*events)(change); };
  // The context moves into the thread, and the fixture's own copy must not be used after this;
  // that is why root is worked out again from the repository's path.
  std::thread thread([context = std::move(context)]() mutable { watch::run(std::move(context)); });
  auto event = [](platform::FsReport::Kind kind, fs::path path) {
    watch::WatchMessage message;
    message.report.kind = kind;
    message.report.paths.push_back(std::move(path));
    return message;
  };
  const fs::path root = fs::canonical(repo.path());
  using Kind = platform::FsReport::Kind;

  // Access reports count for nothing, whatever their paths.
  sender->send(event(Kind::access, root / "src/a.txt"));
  channel->wait_idle();
  // Ten seconds are far beyond the longest burst of one second, so an event that was due would
  // have come by now.
  clock->advance(10s);
  channel->wait_idle();
  EXPECT_EQ(events->count(), 0u);

  // An error of the watcher: every flag.
  sender->send({watch::WatchMessage::Type::error, {}});
  // The loop must have taken the message before the clock moves. Otherwise the burst would start
  // at the later time, and advancing by quiet_time would not reach its deadline.
  channel->wait_idle();
  clock->advance(watch::quiet_time);
  // The event carries payload_path as it was given, not the repository's real folder.
  EXPECT_EQ(events->wait_for(1), (watch::RepoChanged{"the/path", true, true, true}));

  // Stop while a burst is pending: no event, and the thread ends.
  sender->send(event(Kind::modify, root / "src/a.txt"));
  channel->wait_idle();
  sender->send({watch::WatchMessage::Type::stop, {}});
  // The join returns just when the loop has ended; the count after it is still the one event from
  // the error, so the open burst was dropped.
  thread.join();
  EXPECT_EQ(events->count(), 1u);
}

}  // namespace
}  // namespace vorn::test
