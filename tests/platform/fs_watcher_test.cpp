// The inotify watcher on its own: the kinds and hints of its reports, folders made
// or removed while it watches, and the walk again after lost reports.

#include <sys/inotify.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/fs_watcher.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {
namespace {

using platform::FsReport;
using Kind = FsReport::Kind;
using Item = FsReport::Item;

struct Seen {
  Kind kind;
  Item item;
  std::string path;  // relative to the root
  bool operator==(const Seen&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << int(s.kind) << "/" << int(s.item) << " " << s.path;
  }
};

class FsWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(dir.path());
    auto created = platform::FsWatcher::create([this](platform::FsResult result) {
      std::lock_guard lock(mutex);
      if (!result) {
        ++errors;
        return;
      }
      if (result->rescan) ++rescans;
      // Lexically: the reported path may already be gone, and the test removes folders
      // while the watcher thread reports.
      for (const auto& p : result->paths)
        seen.push_back({result->kind, result->item, p.lexically_relative(root).string()});
    });
    ASSERT_TRUE(created);
    watcher = std::move(*created);
  }
  // What the watcher reported since the last call, once everything done so far was
  // read; a report repeated at once is kept once (one write may modify twice).
  std::vector<Seen> take() {
    watcher->sync();
    std::lock_guard lock(mutex);
    auto out = std::exchange(seen, {});
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  static std::string record(int wd, std::uint32_t mask) {
    inotify_event event{};
    event.wd = wd;
    event.mask = mask;
    std::string bytes(sizeof event, '\0');
    std::memcpy(bytes.data(), &event, sizeof event);
    return bytes;
  }

  TempDir dir;
  fs::path root;
  std::mutex mutex;
  std::vector<Seen> seen;
  int errors = 0;
  int rescans = 0;
  std::unique_ptr<platform::FsWatcher> watcher;
};

TEST_F(FsWatcherTest, ReportsKindsAndFollowsFolders) {
  fs::create_directories(root / "a/b");
  ASSERT_FALSE(watcher->watch_recursive(root));
  EXPECT_EQ(watcher->watched(), 3u);

  write_file(root / "a/b/f.txt", "x");
  EXPECT_EQ(take(), (std::vector<Seen>{{Kind::create, Item::file, "a/b/f.txt"},
                                       {Kind::modify, Item::unknown, "a/b/f.txt"}}));

  // A folder made with something already in it: its watch, and what it held.
  TempDir elsewhere;
  fs::create_directories(elsewhere / "outside/inner");
  write_file(elsewhere / "outside/inner/g.txt", "x");
  fs::rename(elsewhere / "outside", root / "a/in");
  EXPECT_EQ(take(), (std::vector<Seen>{{Kind::create, Item::folder, "a/in"},
                                       {Kind::create, Item::unknown, "a/in/inner"},
                                       {Kind::create, Item::unknown, "a/in/inner/g.txt"}}));
  EXPECT_EQ(watcher->watched(), 5u);
  write_file(root / "a/in/inner/g.txt", "y");
  EXPECT_EQ(take(), (std::vector<Seen>{{Kind::modify, Item::unknown, "a/in/inner/g.txt"}}));

  fs::remove_all(root / "a/in");
  auto removed = take();
  EXPECT_NE(std::find(removed.begin(), removed.end(), Seen{Kind::remove, Item::folder, "a/in"}), removed.end());
  EXPECT_NE(std::find(removed.begin(), removed.end(), Seen{Kind::remove, Item::file, "a/in/inner/g.txt"}),
            removed.end());
  EXPECT_EQ(watcher->watched(), 3u);
  EXPECT_EQ(errors, 0);
}

TEST_F(FsWatcherTest, LostReportsWalkTheTreeAgain) {
  ASSERT_FALSE(watcher->watch_recursive(root));
  // The kernel numbers a new instance's watches from 1: the root. Forgetting it the
  // way a dropped watch is forgotten stands for folders whose reports were lost.
  watcher->inject(record(1, IN_IGNORED));
  watcher->sync();
  EXPECT_EQ(watcher->watched(), 0u);
  write_file(root / "lost.txt", "x");
  EXPECT_EQ(take(), std::vector<Seen>{});

  watcher->inject(record(-1, IN_Q_OVERFLOW));
  EXPECT_EQ(take(), std::vector<Seen>{});
  EXPECT_EQ(rescans, 1);
  EXPECT_EQ(watcher->watched(), 1u);
  write_file(root / "found.txt", "x");
  EXPECT_EQ(take(), (std::vector<Seen>{{Kind::create, Item::file, "found.txt"},
                                       {Kind::modify, Item::unknown, "found.txt"}}));
}

TEST_F(FsWatcherTest, AMissingRootIsAnError) {
  auto ec = watcher->watch_recursive(root / "missing");
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(watcher->watched(), 0u);
}

}  // namespace
}  // namespace vorn::test
