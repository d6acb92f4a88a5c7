// The profile-sync worker in process, with a real store, locks, registry and
// repositories: each test waits for the worker's steps, never for a time.

#include "profile_sync/worker.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "profiles/repo_resolution.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"

namespace vorn::profile_sync {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;

// The clone marks the library would report.
class Cloning : public settings::LibraryLink {
 public:
  // Hands out a copy made under the mutex, because the worker's thread can ask while a test is
  // changing the list.
  std::vector<std::string> cloning_repos() const override {
    std::lock_guard lock(mutex);
    return paths;
  }
  mutable std::mutex mutex;
  std::vector<std::string> paths;
};

// Runs the real worker loop on its own thread and counts its finished steps through a hook. A test
// sets up the settings, calls start, hands over work and waits for the count to rise before it
// looks at the repositories. The count is guarded by this struct's own mutex, apart from the lock
// of the sync queue.
struct SyncWorld {
  IsolatedHome home;
  settings::Store store{home.config(), false};
  RepoLocks locks;
  git::NetOps net;
  ProfileSync sync;
  WorkerHooks hooks;
  std::shared_ptr<Cloning> cloning = std::make_shared<Cloning>();
  std::mutex mutex;
  std::condition_variable stepped;
  int steps = 0;
  std::thread thread;

  SyncWorld() {
    // The tests rely on these tools: the w profile stands for claude and the c profile for
    // copilot.
    for (auto [slug, name, ai] : {std::tuple{"w", "Work", "claude"}, {"c", "Copilot", "copilot"}}) {
      fs::path file = home.home() / (std::string(".gitconfig-") + slug);
      test::run({"git", "config", "-f", file.string(), "vorn.name", name});
      test::run({"git", "config", "-f", file.string(), "vorn.ai", ai});
    }
    store.set_library_link(cloning);
    settings({"~/.gitconfig-w", "~/.gitconfig-c"}, {});
  }
  // The worker uses the members by reference, so it has to be joined before they are destroyed. A
  // test that never called start has no thread to stop.
  ~SyncWorld() {
    if (!thread.joinable()) return;
    {
      // The stop flag is set with the queue held, so the worker cannot find it false and then miss
      // the wake on its way into the wait.
      auto queue = sync.queue();
      hooks.stop = true;
    }
    sync.wake();
    thread.join();
  }
  // Replaces both lists as a whole, so a call has to name the profiles and groups that should
  // stay. It does not tell the worker; the test does that with a hand-over or a library change.
  void settings(std::vector<std::string> files, std::vector<settings::RepoGroup> groups) {
    ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.profileFiles = files;
      s.groups = groups;
      return {};
    }));
  }
  void start() {
    // The hook is set before the thread exists, so the worker's first step is counted too.
    hooks.after_step = [this] {
      std::lock_guard lock(mutex);
      ++steps;
      stepped.notify_all();
    };
    thread = std::thread([this] { run_until(sync, store, locks, net, hooks); });
    // The first step fills in the assignments, which tests read right after start. Settings they
    // depend on must therefore be written before it.
    wait_steps(1);
  }
  // Waits until the worker finished `n` steps in all (a generous limit only guards a hang).
  void wait_steps(int n) {
    std::unique_lock lock(mutex);
    // On a timeout the assertion leaves just this helper and prints the count reached; the calling
    // test goes on.
    ASSERT_TRUE(stepped.wait_for(lock, std::chrono::minutes(2), [&] { return steps >= n; })) << steps;
  }
  int done() {
    std::lock_guard lock(mutex);
    return steps;
  }
  // Hands the repositories over and waits for the batch.
  void hand_over(std::vector<std::string> repos) {
    // The count is read before the submit. Read afterwards, it could already include the batch,
    // and the wait would be for a step that never comes.
    int before = done();
    submit(sync, repos);
    wait_steps(before + 1);
  }
  void library_change() {
    int before = done();
    library_changed(sync);
    wait_steps(before + 1);
  }
};

settings::RepoGroup team(std::vector<std::string> repos, std::optional<std::string> profile) {
  return {"g", "Team", settings::GroupColor::of_name(settings::NamedGroupColor::secondary), {}, std::move(repos),
          std::move(profile)};
}

std::string local_list(const GitRepo& repo) { return repo.git({"config", "--local", "--list"}); }
// Asks for the include as it is spelled and for the group mark beside it. The newline after each
// value keeps a longer path with the same beginning from matching.
bool has_group_include(const GitRepo& repo, const std::string& file) {
  std::string list = local_list(repo);
  return list.find("include.path=" + file + "\n") != std::string::npos &&
         list.find("vorn.scope=group\n") != std::string::npos;
}

TEST(ProfileSyncWorker, WritesAndRemovesTheGroupsInclude) {
  SyncWorld w;
  GitRepo a, own;
  // An include set by hand, without the group mark: the worker has to leave it alone both when the
  // group has a profile and when it loses it.
  own.git({"config", "include.path", "~/.gitconfig-w"});
  w.settings({"~/.gitconfig-w", "~/.gitconfig-c"}, {team({a.path().string(), own.path().string()}, "~/.gitconfig-w")});
  w.start();
  EXPECT_EQ(w.sync.assignments()->size(), 2u);
  w.hand_over({a.path().string(), own.path().string()});
  EXPECT_TRUE(has_group_include(a, "~/.gitconfig-w")) << local_list(a);
  EXPECT_EQ(local_list(own).find("vorn.scope"), std::string::npos);  // its own choice stays

  // The same profile spelled another way writes nothing.
  const fs::path config = a.path() / ".git" / "config";
  // Moving the time back an hour makes a rewrite visible even when it falls within the same clock
  // tick as the first write. The stamp is read back afterwards, since the file system may round
  // it.
  fs::last_write_time(config, fs::last_write_time(config) - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(config);
  w.settings({"~/.gitconfig-w", "~/.gitconfig-c"},
             {team({a.path().string()}, (w.home.home() / ".gitconfig-w").string())});
  w.hand_over({a.path().string()});
  EXPECT_EQ(fs::last_write_time(config), stamp);

  // The group loses its profile: only the marked include goes.
  w.settings({"~/.gitconfig-w", "~/.gitconfig-c"}, {team({a.path().string(), own.path().string()}, std::nullopt)});
  w.hand_over({a.path().string(), own.path().string()});
  EXPECT_EQ(local_list(a).find("include.path"), std::string::npos) << local_list(a);
  EXPECT_NE(local_list(own).find("include.path=~/.gitconfig-w"), std::string::npos);
}

TEST(ProfileSyncWorker, ABusyRepositoryIsTriedAgainUntilItsLockIsFree) {
  SyncWorld w;
  GitRepo a;
  const std::string path = a.path().string();
  w.settings({"~/.gitconfig-w"}, {team({path}, "~/.gitconfig-w")});
  w.start();
  // Holds the lock the worker needs, so the batch ends without a write and the repository moves to
  // the deferred set with a time for the retry.
  auto held = w.locks.acquire(path);
  ASSERT_TRUE(held);
  w.hand_over({path});
  std::optional<ProfileSync::Clock::time_point> first;
  {
    // Held for this block alone: the worker needs the queue to run its retry.
    auto queue = w.sync.queue();
    EXPECT_TRUE(queue->deferred.contains(path));
    first = queue->retry_at;
  }
  ASSERT_TRUE(first);
  // The retry finds it busy again and sets a later retry (it retries for as long as
  // the lock is held, so waiting for one more step cannot miss).
  w.wait_steps(w.done() + 1);
  {
    auto queue = w.sync.queue();
    ASSERT_TRUE(queue->retry_at);
    EXPECT_GT(*queue->retry_at, *first);
  }
  EXPECT_FALSE(has_group_include(a, "~/.gitconfig-w"));
  { auto drop = std::move(*held); }
  // The next retry writes it.
  for (int n = w.done(); !has_group_include(a, "~/.gitconfig-w"); n = w.done()) w.wait_steps(n + 1);
  auto queue = w.sync.queue();
  EXPECT_TRUE(queue->deferred.empty());
}

TEST(ProfileSyncWorker, SkipsGoneFoldersAndClonesQuietlyAndRecomputesOnLibraryChanges) {
  SyncWorld w;
  GitRepo a;
  const std::string path = a.path().string();
  {
    std::lock_guard lock(w.cloning->mutex);
    // Marked before the worker starts, so its first assignments are already worked out without
    // this repository.
    w.cloning->paths = {path};
  }
  w.settings({"~/.gitconfig-w"}, {team({path, "/no/such/repo"}, "~/.gitconfig-w")});
  // Collects from before the start, so a line logged by the worker's first step would fail the
  // test as well.
  LogLines log;
  w.start();
  EXPECT_EQ(w.sync.assignments()->count(path), 0u);  // being cloned
  w.hand_over({path, "/no/such/repo"});
  EXPECT_FALSE(has_group_include(a, "~/.gitconfig-w"));
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());

  // The clone ends: the library change brings the repository in.
  {
    std::lock_guard lock(w.cloning->mutex);
    w.cloning->paths.clear();
  }
  // Start and the hand-over made two steps, so the wait below is for the fourth: the third works
  // out the assignments again, and the fourth writes the repository that came in.
  const int before = w.done();
  library_changed(w.sync);
  w.wait_steps(before + 2);  // the recompute, then the batch it queued
  EXPECT_TRUE(has_group_include(a, "~/.gitconfig-w")) << local_list(a);

  // A library change that changes no assignment queues nothing.
  w.library_change();
  EXPECT_TRUE(w.sync.queue()->pending.empty());
}

TEST(ProfileSyncWorker, AnUnreadableSettingsFileDropsTheBatchWithOneLine) {
  SyncWorld w;
  GitRepo a;
  w.settings({"~/.gitconfig-w"}, {team({a.path().string()}, "~/.gitconfig-w")});
  w.start();
  // Created after the first step, so the single line expected below belongs to the batch.
  LogLines log;
  fs::remove(w.home.config() / "settings.json");
  // A folder under the file's name makes the read fail for whichever user runs the test;
  // permission bits would not stop root.
  fs::create_directories(w.home.config() / "settings.json");
  w.hand_over({a.path().string()});
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  // The 0x1f byte ends the message and starts what follows it, so this prefix fixes the message in
  // full.
  EXPECT_TRUE(lines[0].text.starts_with("profile sync failed\x1f")) << lines[0].text;
  EXPECT_EQ(lines[0].target, "vorn_lib::profile_sync");
  EXPECT_FALSE(has_group_include(a, "~/.gitconfig-w"));
  // The failed batch is not put back in the queue, so the repository would have to be handed over
  // again.
  EXPECT_TRUE(w.sync.queue()->pending.empty());
}

TEST(ProfileSyncWorker, CancelsTheAiJobsWhoseToolChanged) {
  SyncWorld w;
  GitRepo toCopilot, stays;
  w.settings({"~/.gitconfig-w", "~/.gitconfig-c"},
             {team({toCopilot.path().string()}, "~/.gitconfig-c"),
              {"h", "Home", settings::GroupColor::of_hue(5), {}, {stays.path().string()}, std::string("~/.gitconfig-w")}});
  w.start();
  // Both jobs are tagged claude, the tool that applies while a repository has no profile. The keys
  // use the canonical path, as the temporary folder may be reached through a link.
  auto moved = w.net.begin(git::OpKey::ai(fs::canonical(toCopilot.path())), profiles::ai_tag(AiProvider::claude));
  auto kept = w.net.begin(git::OpKey::ai(fs::canonical(stays.path())), profiles::ai_tag(AiProvider::claude));
  ASSERT_TRUE(moved && kept);
  // One batch writes both includes. The first repository goes from claude to copilot and loses its
  // job; the second gets a profile that also says claude, so its job goes on.
  w.hand_over({toCopilot.path().string(), stays.path().string()});
  EXPECT_TRUE(has_group_include(toCopilot, "~/.gitconfig-c"));
  EXPECT_TRUE(has_group_include(stays, "~/.gitconfig-w"));
  EXPECT_TRUE(moved->cancelled());
  EXPECT_FALSE(kept->cancelled());
}

}  // namespace
}  // namespace vorn::profile_sync
