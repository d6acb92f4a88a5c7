// Profile sync's queue and assignment state, as the library and the group
// commands hand work to it.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "profile_sync/profile_sync.hpp"

namespace vorn {
namespace {

// What a record holds is the profiles module's business; the queue only keeps them.
ProfileSync::ProfileRecord profile() { return nullptr; }

TEST(ProfileSync, SubmitQueuesEachRepositoryOnceWithItsRecords) {
  ProfileSync sync;
  // With no repositories in the call nothing is queued at all: the record handed over with it is
  // left out too.
  profile_sync::submit(sync, {}, {profile()});
  {
    // The braces end this hold on the queue before the next submit, which has to take the queue
    // itself.
    auto q = sync.queue();
    EXPECT_TRUE(q->pending.empty());
    EXPECT_TRUE(q->profiles.empty());
  }
  profile_sync::submit(sync, {"/r/b", "/r/a"}, {profile()});
  profile_sync::submit(sync, {"/r/a"}, {profile()});
  auto q = sync.queue();
  // The order of arrival is lost: b, a and then a again come out as a, b, sorted and without the
  // repeat.
  EXPECT_EQ(std::vector<std::string>(q->pending.begin(), q->pending.end()), (std::vector<std::string>{"/r/a", "/r/b"}));
  ASSERT_EQ(q->profiles.size(), 2u);  // records are not deduplicated
  EXPECT_FALSE(q->library_changed);
}

TEST(ProfileSync, LibraryChangeWakesTheWaitingWorker) {
  ProfileSync sync;
  std::atomic<bool> woke{false};
  std::atomic<bool> waiting{false};
  std::thread worker([&] {
    auto q = sync.queue();
    // Raised while the queue is held, so the change below cannot slip in between the check of the
    // flag and the wait.
    waiting = true;
    while (!q->library_changed) q.wait();
    q->library_changed = false;
    woke = true;
  });
  while (!waiting) std::this_thread::yield();
  profile_sync::library_changed(sync);
  worker.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(sync.queue()->library_changed);
}

TEST(ProfileSync, ChangedRepositories) {
  struct Case {
    ProfileSync::Assignments a, b;
    std::vector<std::string> changed;
  };
  // A repository counts as changed when just one side has it or the two sides give it different
  // profiles. In the fourth case /c has /p on both sides and drops out, which leaves /a and /b.
  // The last case shows byte order, with /R before /r. The loop runs each pair in both directions,
  // as the answer must not depend on which side is older.
  const Case cases[] = {
      {{}, {}, {}},
      {{{"/r", "/p1"}}, {{"/r", "/p1"}}, {}},
      {{{"/r", "/p1"}}, {{"/r", "/p2"}}, {"/r"}},
      {{{"/a", "/p"}, {"/c", "/p"}}, {{"/b", "/p"}, {"/c", "/p"}}, {"/a", "/b"}},
      {{{"/z", "/p"}}, {{"/R", "/p"}, {"/r", "/p"}}, {"/R", "/r", "/z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile_sync::changed_repos(c.a, c.b), c.changed);
    EXPECT_EQ(profile_sync::changed_repos(c.b, c.a), c.changed);
  }
}

TEST(ProfileSync, AssignmentsAreReplacedUnderTheirLock) {
  ProfileSync sync;
  { *sync.assignments() = {{"/r", "/p"}}; }
  EXPECT_EQ(sync.assignments()->at("/r"), "/p");
}

}  // namespace
}  // namespace vorn
