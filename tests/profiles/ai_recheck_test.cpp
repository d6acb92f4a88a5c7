// AI jobs around a repository's profile change: registrations the test makes in the
// registry stand for running jobs; the re-check cancels those whose tool no longer
// applies.

#include "profiles/repo_resolution.hpp"

#include <gtest/gtest.h>

#include "profiles/profile_commands.hpp"
#include "git/store/repo_keys.hpp"
#include "profiles/repo_identity_commands.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/recording_git.hpp"

namespace vorn::profiles {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;
using git::identity::AiChoice;
using git::identity::RepoScope;

// Holds three repositories: a and b start without a profile, and off has AI switched off in the
// settings. Tests register jobs with job, change a profile through the real command with choose,
// and then look at which registrations were cancelled.
struct AiWorld {
  IsolatedHome home;
  settings::Store store{home.config(), false};
  RepoLocks locks;
  git::NetOps net;
  GitRepo a, b, off;
  AiWorld() {
    for (auto [slug, ai] : {std::pair{"c", "copilot"}, {"k", "claude"}}) {
      fs::path file = home.home() / (std::string(".gitconfig-") + slug);
      run({"git", "config", "-f", file.string(), "vorn.ai", ai});
    }
    EXPECT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.profileFiles = {"~/.gitconfig-c", "~/.gitconfig-k"};
      // The override is keyed by the canonical path, the same form job uses for its key.
      s.aiOverrides[fs::canonical(off.path()).string()] = settings::AiOverride::none;
      return {};
    }));
  }
  // The caller owns the registration, which stands for a running job for as long as the test keeps
  // it or until it calls end.
  git::NetRegistration job(const GitRepo& repo, AiProvider tool) {
    auto reg = net.begin(git::OpKey::ai(fs::canonical(repo.path())), ai_tag(tool));
    EXPECT_TRUE(reg);
    return std::move(*reg);
  }
  // The lock is passed as a function, so the command decides when to take it, after its own
  // checks.
  Status choose(const std::string& path, const std::string& file) {
    return set_repo_profile(store, locks, net, path, {RepoScope::Kind::repo, {}}, file,
                            [&] { return locks.acquire(git::identity::lock_key(path)); });
  }
};

TEST(AiRecheck, CancelsTheJobsWhoseToolNoLongerApplies) {
  AiWorld w;
  auto moved = w.job(w.a, AiProvider::claude);
  auto kept = w.job(w.b, AiProvider::claude);
  auto off = w.job(w.off, AiProvider::claude);
  // Only the first repository changes, yet the job of the switched-off one is cancelled as well:
  // the re-check goes over the registered jobs, not just those of the repository at hand.
  ASSERT_TRUE(w.choose(w.a.path().string(), "~/.gitconfig-c"));
  EXPECT_TRUE(moved.cancelled());
  EXPECT_FALSE(kept.cancelled());
  EXPECT_TRUE(off.cancelled());  // AI is off for it: any change cancels

  // A new profile alone is no reason to cancel: this one also says claude, the tool the job runs
  // with.
  ASSERT_TRUE(w.choose(w.b.path().string(), "~/.gitconfig-k"));
  EXPECT_FALSE(kept.cancelled());

  // A refused change still runs the re-check.
  off.end();
  // A fresh job is needed, because the earlier one is already marked cancelled and would pass
  // without a re-check.
  auto again = w.job(w.off, AiProvider::claude);
  EXPECT_TRUE(w.choose("relative", "~/.gitconfig-k").error().is(ErrorCode::pathNotAbsolute));
  EXPECT_TRUE(again.cancelled());
  EXPECT_FALSE(kept.cancelled());
}

TEST(AiRecheck, WithoutAiJobsNoRepositoryIsResolved) {
  AiWorld w;
  RecordingGit git;
  // The returned guard keeps the recording git on the PATH and has to live until the end of the
  // test.
  auto path = git.on_path();
  ASSERT_TRUE(w.choose(w.a.path().string(), "~/.gitconfig-c"));
  EXPECT_FALSE(git.mentioned("--show-origin")) << git.calls();
  // The direct resolution is the counter-check: it shows that resolving does leave --show-origin
  // in the recorded calls, so its absence above means something.
  EXPECT_EQ(repo_resolution(w.store, w.locks, w.a.path().string()).value(), AiChoice::copilot);
  EXPECT_TRUE(git.mentioned("--show-origin"));
}

TEST(AiRecheck, SavingAProfileCancelsTheJobsOfItsRepositories) {
  AiWorld w;
  ASSERT_TRUE(w.choose(w.a.path().string(), "~/.gitconfig-k"));
  ASSERT_TRUE(w.choose(w.b.path().string(), "~/.gitconfig-c"));
  auto switched = w.job(w.a, AiProvider::claude);
  auto kept = w.job(w.b, AiProvider::copilot);
  ProfileFields fields;
  fields.name = "K";
  fields.ai = AiChoice::copilot;
  // The first repository includes the saved file and goes from claude to copilot, so its claude
  // job is stale. The second gets its tool from the other file, which the save does not touch.
  ASSERT_TRUE(save_profile(w.store, w.locks, w.net, std::string("~/.gitconfig-k"), fields));
  EXPECT_TRUE(switched.cancelled());
  EXPECT_FALSE(kept.cancelled());
}

// In these rows a running value of false is a claude job and true a copilot job. A known tool
// decides alone: copilot now with a claude job is stale even if the choice before was copilot.
// With no known tool the choice before is compared with the one now, and the job stays if that is
// missing too. If the choice now is none or could not be found, the job is cancelled.
TEST(AiRecheck, StaleRules) {
  const std::optional<AiChoice> claude = AiChoice::claude, copilot = AiChoice::copilot, none = AiChoice::none;
  struct Case {
    std::optional<AiChoice> now;
    std::optional<bool> running;
    std::optional<AiChoice> before;
    bool cancel;
  } cases[] = {
      {claude, false, claude, false},       {copilot, false, copilot, true}, {none, {}, {}, true},
      {std::nullopt, false, claude, true},  {claude, {}, none, true},         {copilot, true, {}, false},
      {claude, {}, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai_op_stale(c.now, c.running, c.before), c.cancel)
        << (c.now ? int(*c.now) : -1) << " " << (c.running ? int(*c.running) : -1);
}

}  // namespace
}  // namespace vorn::profiles
