// Stamps of ref files: reused while a file is unchanged, by size and time once the
// time is old enough, by contents while it is recent.

#include "graph/ref_scan.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::graph::ref_scan {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr FileTime second = 10'000'000;
constexpr FileTime base_time = 133'000'000'000'000'000;  // some day in 2022

TEST(FileTime, CountsFrom1601InHundredsOfNanoseconds) {
  EXPECT_EQ(file_time(0, 0), 116'444'736'000'000'000);
  EXPECT_EQ(file_time(1, 250), 116'444'736'010'000'002);
  EXPECT_GT(now(), file_time(1'700'000'000, 0));
}

TEST(Scan, OldFileIsStampedBySizeAndTimeWithoutReadingIt) {
  TempDir dir;
  StampMap old_stamps, new_stamps;
  // The file does not exist: only its listed size and time can have made the stamp.
  ASSERT_TRUE(scan(old_stamps, new_stamps, dir / "absent", base_time, 41, base_time + 2 * second));
  ASSERT_EQ(new_stamps.size(), 1u);
  const FileStamp stamp = new_stamps.at(dir / "absent");
  EXPECT_EQ(stamp.size, 41u);
  EXPECT_EQ(stamp.mtime, base_time);
  EXPECT_EQ(stamp.stamped_at, base_time + 2 * second);

  StampMap other;
  ASSERT_TRUE(scan(old_stamps, other, dir / "absent", base_time, 42, base_time + 2 * second));
  EXPECT_NE(other.at(dir / "absent").hash, stamp.hash);
}

TEST(Scan, RecentFileIsStampedByItsContents) {
  TempDir dir;
  const fs::path ref = dir / "main";
  const FileTime recent_now = base_time + 2 * second - 1;
  std::uint64_t hashes[2];
  const char* contents[2] = {"aaaa\n", "bbbb\n"};
  for (int i = 0; i < 2; ++i) {
    test::write_file(ref, contents[i]);
    StampMap old_stamps, new_stamps;
    ASSERT_TRUE(scan(old_stamps, new_stamps, ref, base_time, 5, recent_now));
    hashes[i] = new_stamps.at(ref).hash;
  }
  // Same size, same time: only the contents tell the two apart.
  EXPECT_NE(hashes[0], hashes[1]);

  StampMap old_stamps, new_stamps;
  ASSERT_TRUE(scan(old_stamps, new_stamps, dir / "vanished", base_time, 5, recent_now));
  EXPECT_TRUE(new_stamps.empty());

  fs::create_directory(dir / "folder");
  auto failed = scan(old_stamps, new_stamps, dir / "folder", base_time, 5, recent_now);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is(ErrorKind::io));
}

TEST(Scan, ReusesAStampTakenLongEnoughAfterTheChange) {
  TempDir dir;
  const fs::path ref = dir / "main";
  test::write_file(ref, "aaaa\n");
  struct Case {
    const char* name;
    FileStamp old;
    std::uint64_t size;
    FileTime mtime;
    bool reused;
  } cases[] = {
      {"unchanged", {5, base_time, base_time + 2 * second, 7}, 5, base_time, true},
      {"stamped too soon after the change", {5, base_time, base_time + second, 7}, 5, base_time, false},
      {"other size", {4, base_time, base_time + 2 * second, 7}, 5, base_time, false},
      {"other time", {5, base_time - 1, base_time + 2 * second, 7}, 5, base_time, false},
      {"no time", {5, std::nullopt, base_time + 2 * second, 7}, 5, base_time, false},
  };
  for (const Case& c : cases) {
    StampMap old_stamps{{ref, c.old}}, new_stamps;
    ASSERT_TRUE(scan(old_stamps, new_stamps, ref, c.mtime, c.size, base_time + 5 * second)) << c.name;
    EXPECT_TRUE(old_stamps.empty()) << c.name;
    ASSERT_EQ(new_stamps.count(ref), 1u) << c.name;
    EXPECT_EQ(new_stamps.at(ref) == c.old, c.reused) << c.name;
    if (!c.reused) {
      EXPECT_EQ(new_stamps.at(ref).stamped_at, base_time + 5 * second) << c.name;
    }
  }
}

TEST(ScanDir, StampsRefFilesBelowTheFolderButNotLockFiles) {
  TempDir dir;
  const fs::path heads = dir / "refs" / "heads";
  test::write_file(heads / "main", "x\n");
  test::write_file(heads / "feature.lock", "x\n");
  test::write_file(heads / ".lock", "x\n");
  test::write_file(heads / ".hidden.lock", "x\n");
  test::write_file(heads / "release" / "next", "xy\n");
  test::write_file(dir / "elsewhere" / "ref", "x\n");
  fs::create_directory_symlink(dir / "elsewhere", heads / "linked");

  StampMap old_stamps, new_stamps;
  // Stamped as if some seconds later: by size and time, so the link is never opened.
  ASSERT_TRUE(scan_dir(old_stamps, new_stamps, heads, now() + 10 * second));
  std::vector<fs::path> stamped;
  for (const auto& [path, stamp] : new_stamps) stamped.push_back(path);
  std::ranges::sort(stamped);
  const std::vector<fs::path> expected{heads / ".lock", heads / "linked", heads / "main", heads / "release" / "next"};
  EXPECT_EQ(stamped, expected);
  EXPECT_EQ(new_stamps.at(heads / "release" / "next").size, 3u);

  struct stat info {};
  ASSERT_EQ(::stat((heads / "main").c_str(), &info), 0);
  EXPECT_EQ(new_stamps.at(heads / "main").mtime, file_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
}

TEST(ScanDir, MissingFolderIsFineAFileInItsPlaceIsNot) {
  TempDir dir;
  StampMap old_stamps, new_stamps;
  EXPECT_TRUE(scan_dir(old_stamps, new_stamps, dir / "missing", now()));
  EXPECT_TRUE(new_stamps.empty());
  test::write_file(dir / "file", "x\n");
  auto failed = scan_dir(old_stamps, new_stamps, dir / "file", now());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is(ErrorKind::io));
  EXPECT_EQ(failed.error().text(), std::system_category().message(ENOTDIR));
}

// A ref rewritten within the same second with contents of the same length: the next
// scan within 2 seconds of the change sees it.
TEST(ScanDir, SameSizeRewriteWithinTheWindowChangesTheStamp) {
  TempDir dir;
  const fs::path ref = dir / "main";
  test::write_file(ref, "aaaa\n");
  const fs::file_time_type when = fs::last_write_time(ref);
  struct stat info {};
  ASSERT_EQ(::stat(ref.c_str(), &info), 0);
  const FileTime mtime = file_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);

  StampMap none, first;
  ASSERT_TRUE(scan_dir(none, first, dir.path(), mtime + second));
  const FileStamp before = first.at(ref);
  test::write_file(ref, "bbbb\n");
  fs::last_write_time(ref, when);
  StampMap again;
  ASSERT_TRUE(scan_dir(first, again, dir.path(), mtime + second + second / 2));
  EXPECT_EQ(again.at(ref).size, before.size);
  EXPECT_EQ(again.at(ref).mtime, before.mtime);
  EXPECT_NE(again.at(ref).hash, before.hash);
}

// A FIFO among the refs that always looks fresh, and refs nested far deeper than any
// branch name: the scan answers, stamping the FIFO by its listing.
TEST(ScanDir, AFifoAndDeepFoldersAreStampedWithoutWaitingOrRecursing) {
  TempDir dir;
  const fs::path refs = dir / "refs";
  fs::create_directories(refs / "heads");
  ASSERT_EQ(::mkfifo((refs / "heads" / "fifo").c_str(), 0600), 0);
  // Folders opened one level at a time, as deep as a path may go.
  fs::path deep = refs / "tags";
  std::string relative;
  while (relative.size() < 2000) relative += "d/";
  fs::create_directories(deep);
  ASSERT_EQ(test::run({"mkdir", "-p", relative}, deep).status, 0);
  test::write_file(deep / relative / "tip", "abc\n");
  StampMap old_stamps, new_stamps;
  ASSERT_TRUE(scan_dir(old_stamps, new_stamps, refs, now()));
  EXPECT_TRUE(new_stamps.contains(refs / "heads" / "fifo"));
  EXPECT_TRUE(new_stamps.contains(deep / relative / "tip"));
}

}  // namespace
}  // namespace vorn::graph::ref_scan
