/*
 * Checks that RepoLocks keeps one lock for each real folder, whatever path names it, and that a
 * held lock keeps out only callers of that same folder. The tests work on real folders, since a
 * relative or missing path gives an error instead of a guard. acquire waits for the holder, while
 * try_acquire answers at once; the scope of the returned guard decides how long the lock lasts.
 */
#include "base/locks.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace vorn;
using vorn::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RepoLocks, OneFolderByAnyNameSharesOneLock) {
  TempDir dir;
  fs::create_directories(dir / "r");
  fs::create_symlink(dir / "r", dir / "link");
  RepoLocks locks;
  auto held = locks.acquire((dir / "r").string());
  ASSERT_TRUE(held);
  for (std::string other : {(dir / "r").string() + "/", (dir / "link").string(), (dir / "r" / ".." / "r").string()}) {
    // The result has two layers: the outer one says that the path names a folder, the inner one is
    // empty when the lock is taken.
    auto again = locks.try_acquire(other);
    ASSERT_TRUE(again) << other;
    EXPECT_FALSE(again->has_value()) << other;
  }
  EXPECT_EQ(locks.size(), 1u);
}

TEST(RepoLocks, SecondAcquireWaitsForTheFirstToRelease) {
  TempDir dir;
  RepoLocks locks;
  std::atomic<int> inside{0}, most{0};
  auto body = [&](std::string path) {
    for (int i = 0; i < 50; ++i) {
      auto g = locks.acquire(path);
      ASSERT_TRUE(g);
      int now = ++inside;
      most = std::max(most.load(), now);
      // Staying inside for a while gives the other threads time to get in, so a lock that fails
      // shows up as a count above 1.
      std::this_thread::sleep_for(100us);
      --inside;
    }
  };
  // One folder by three names: as given, with a trailing separator, through a link.
  TempDir links;
  fs::create_symlink(dir.path(), links / "link");
  std::string a = dir.path().string(), b = dir.path().string() + "/", c = (links / "link").string();
  std::thread t1(body, a), t2(body, b), t3(body, c);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(most.load(), 1);
}

TEST(RepoLocks, DifferentRepositoriesRunSideBySide) {
  TempDir one, two;
  RepoLocks locks;
  auto first = locks.acquire(one.path().string());
  ASSERT_TRUE(first);
  auto other = std::async(std::launch::async, [&] { return locks.acquire(two.path().string()).has_value(); });
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

TEST(RepoLocks, ReleasedOnEveryWayOutAndWakesAWaiter) {
  TempDir dir;
  RepoLocks locks;
  std::promise<void> taken;
  auto waiter = std::async(std::launch::async, [&] {
    taken.get_future().wait();
    return locks.acquire(dir.path().string()).has_value();
  });
  {
    auto g = locks.acquire(dir.path().string());
    ASSERT_TRUE(g);
    // The waiter is let go only once the guard is held, so it cannot take the lock first.
    taken.set_value();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
  }
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST(RepoLocks, RelativeOrMissingFoldersAreNotRepositories) {
  TempDir dir;
  RepoLocks locks;
  for (std::string path : {std::string("repo"), std::string(""), (dir / "missing").string()}) {
    auto g = locks.acquire(path);
    ASSERT_FALSE(g) << path;
    EXPECT_TRUE(g.error().is(ErrorKind::notARepo));
    EXPECT_EQ(g.error().text(), path);
    EXPECT_FALSE(locks.try_acquire(path));
  }
  // A refused path leaves no entry behind in the table.
  EXPECT_EQ(locks.size(), 0u);
}
