/*
 * Checks that sweep_version_cache removes the versions folder from a cache folder and leaves the
 * rest. A missing folder counts as success, while another failure is logged and returned. The
 * variant in the testing namespace takes the removal step as a callable, which lets a test inject
 * an error or hold the sweep midway. The sweep keeps VERSIONS_LOCK while it removes, so a writer
 * taking the same lock waits for it.
 */
#include "file_menu/file_menu.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/log_lines.hpp"

namespace vorn::file_menu {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
namespace fs = std::filesystem;

// The hex escape stops at the i, which is no hex digit, so the byte 0x1f is followed by the text
// io.
constexpr std::string_view failed_line = "version cache sweep failed\x1fio";

TEST(VersionCacheSweep, RemovesTheVersionsFolderAndNothingElse) {
  TempDir cache;
  test::write_file(cache / "versions/abc/1/file.txt", "old");
  test::write_file(cache / "versions/top.txt", "x");
  fs::create_symlink(cache / "elsewhere", cache / "versions/link");
  test::write_file(cache / "elsewhere/kept.txt", "kept");
  test::write_file(cache / "no-hooks/h", "h");
  test::LogLines log;
  sweep_version_cache(cache.path());
  EXPECT_FALSE(fs::exists(cache / "versions"));
  EXPECT_EQ(test::read_file(cache / "elsewhere/kept.txt"), "kept");  // a link is removed, not followed
  EXPECT_TRUE(fs::exists(cache / "no-hooks/h"));
  EXPECT_EQ(log.size(), 0u);
}

TEST(VersionCacheSweep, FirstStartWithoutTheFolderLogsNothing) {
  TempDir cache;
  test::LogLines log;
  sweep_version_cache(cache.path());
  sweep_version_cache(cache / "not-made-yet");
  EXPECT_EQ(log.size(), 0u);
  // Even when the removal step itself reports a missing folder, the sweep succeeds.
  EXPECT_TRUE(testing::sweep_version_cache(cache.path(), [](const fs::path&) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }));
  EXPECT_EQ(log.size(), 0u);
}

TEST(VersionCacheSweep, AFileThatResistsIsLoggedOnceAndLeftForTheNextStart) {
  TempDir cache;
  test::write_file(cache / "versions/held.txt", "held");
  test::LogLines log;
  // What removing a file that another program holds looks like to the sweep.
  auto resisting = [](const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
  auto failed = testing::sweep_version_cache(cache.path(), resisting);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::io));
  EXPECT_EQ(failed.error().text(), std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(log.count(failed_line), 1);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(fs::exists(cache / "versions/held.txt"));
  sweep_version_cache(cache.path());  // the next start
  EXPECT_FALSE(fs::exists(cache / "versions"));
  // Still the one line from the failed sweep: the successful one added none.
  EXPECT_EQ(log.size(), 1u);
}

TEST(VersionCacheSweep, AVersionWrittenDuringTheSweepWaitsAndSurvivesIt) {
  TempDir cache;
  test::write_file(cache / "versions/old.txt", "old");
  std::promise<void> sweeping, finish;
  auto finish_future = finish.get_future().share();
  std::thread sweep([&] {
    (void)testing::sweep_version_cache(cache.path(), [&](const fs::path& folder) {
      // Signalled from inside the removal, so the writer starts only once the sweep holds the
      // lock; otherwise it might write first and have its file removed.
      sweeping.set_value();
      finish_future.wait();
      std::error_code ec;
      fs::remove_all(folder, ec);
      return ec;
    });
  });
  sweeping.get_future().wait();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::lock_guard lock(VERSIONS_LOCK);
    test::write_file(cache / "versions/new/file.txt", "new");
    written = true;
  });
  // Gives the writer time to reach the lock; without the pause, written could be false merely
  // because the thread had not run yet.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(written.load());  // held back while the sweep runs
  finish.set_value();
  sweep.join();
  writer.join();
  EXPECT_FALSE(fs::exists(cache / "versions/old.txt"));
  EXPECT_EQ(test::read_file(cache / "versions/new/file.txt"), "new");
}

}  // namespace
}  // namespace vorn::file_menu
