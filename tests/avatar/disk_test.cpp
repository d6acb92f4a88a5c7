/*
 * Checks the avatar cache's disk layer against a real temporary folder: what a cached file means
 * at a given age, what a store leaves in the folder and in memory, and which files a prune
 * removes. The tests place files with chosen bytes and write times, and the state reads its wall
 * clock from the fixture, so ages are set and not waited for. The file body carries the meaning:
 * image bytes are a picture, while n and an empty file are two kinds of miss.
 */
#include "avatar/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "avatar/fetch.hpp"
#include "base/replace_file.hpp"
#include "support/fixtures.hpp"
#include "support/flush_log.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

namespace disk = avatar::disk;
using avatar::WallTime;
using Kind = disk::CacheRead::Kind;
using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string disk_png = "\x89PNG\r\n\x1A\n"s;

// A cache folder and a wall clock the test sets.
struct Cache {
  // Declared before the state because config() reads it while the state is being built.
  TempDir dir;
  WallTime now = std::chrono::file_clock::now();
  avatar::AvatarsState state;
  explicit Cache(bool enabled = true) : state(config(), enabled) {}
  avatar::AvatarsState::Config config() {
    auto c = avatar::AvatarsState::at(dir / "avatars");
    // Captures this, so a later change of now is seen at the next call, and a Cache must stay
    // where it was built.
    c.clock = [this] { return now; };
    return c;
  }
  fs::path file(const std::string& name) const { return dir / "avatars" / name; }
  void put(const std::string& name, const std::string& bytes, WallTime written) {
    fs::create_directories(dir / "avatars");
    write_file(file(name), bytes);
    // Comes after the write, which would otherwise set the time to the real present.
    fs::last_write_time(file(name), written);
  }
  // Looks straight into the map under its lock, with no check of expiry, so a test sees the entry
  // as it was stored.
  std::optional<avatar::CachedAvatar> memory(const std::string& email) {
    std::lock_guard g(state.memory_lock);
    auto it = state.memory.find(email);
    if (it == state.memory.end()) return std::nullopt;
    return it->second;
  }
};

TEST(AvatarDisk, TheNameIsTheEmailsSha256InLowerHex) {
  EXPECT_EQ(disk::cache_name("ann@example.com"), "71d4f55f72fa128dfb468a1a3901507c804b74316488744d769d7f4b16696476");
  EXPECT_EQ(disk::cache_name(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The limits are inclusive: a miss aged exactly a day still counts, and one nanosecond more makes
// it absent. A picture past its week is reported as stale, with its bytes, instead of absent. Of
// the two miss bodies, the empty file reads back as GitHub tried and n as not tried.
TEST(AvatarDisk, AgesLifetimesAndContents) {
  const auto day = disk::no_image_lifetime, week = disk::image_lifetime;
  // 8 signature bytes and 65,528 fillers make the largest size accepted; one more byte turns the
  // file into an absent one.
  const std::string big_png = disk_png + std::string(65'536 - disk_png.size(), 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::chrono::nanoseconds age;
    Kind kind;
    bool github_tried = false;
  } cases[] = {
      {"n aged exactly a day", "n", day, Kind::freshNoImage, false},
      {"n a nanosecond older", "n", day + 1ns, Kind::absent},
      {"empty aged exactly a day", "", day, Kind::freshNoImage, true},
      {"empty a nanosecond older", "", day + 1ns, Kind::absent},
      {"image aged exactly a week", disk_png, week, Kind::freshImage},
      {"image older", disk_png, week + 1ns, Kind::staleImage},
      {"image written in the future", disk_png, -1h, Kind::freshImage},
      {"image of 65,536 bytes", big_png, 0ns, Kind::freshImage},
      {"image of 65,537 bytes", big_png + "x", 0ns, Kind::absent},
      {"capital N", "N", 0ns, Kind::absent},
      {"not an image", "<html>", 0ns, Kind::absent},
  };
  for (const auto& c : cases) {
    Cache cache;
    cache.put("name", c.bytes, cache.now - c.age);
    auto read = disk::load(cache.state, "e@x", "name");
    EXPECT_EQ(read.kind, c.kind) << c.name;
    auto remembered = cache.memory("e@x");
    // A stale picture goes back to the caller but is not put into memory.
    const bool fresh = c.kind == Kind::freshImage || c.kind == Kind::freshNoImage;
    EXPECT_EQ(remembered.has_value(), fresh) << c.name;
    if (c.kind == Kind::freshNoImage) { EXPECT_EQ(read.githubTried, c.github_tried) << c.name; }
    if (c.kind == Kind::freshImage || c.kind == Kind::staleImage) {
      EXPECT_EQ(read.dataUrl, avatar::fetch::data_url("image/png", c.bytes)) << c.name;
    }
    if (remembered) {
      // Expiry: the write time plus the lifetime, or now plus the whole lifetime for a future time.
      const auto lifetime = c.kind == Kind::freshImage ? std::chrono::nanoseconds(week) : std::chrono::nanoseconds(day);
      // A negative age, from a write time ahead of the clock, counts as zero. A picture aged
      // exactly a week has nothing left of its lifetime, so its entry expires at now itself.
      const auto age = c.age < 0ns ? 0ns : c.age;
      EXPECT_EQ(remembered->expires, cache.now + (lifetime - age)) << c.name;
      EXPECT_EQ(remembered->dataUrl != nullptr, c.kind == Kind::freshImage) << c.name;
    }
  }
}

TEST(AvatarDisk, AMissingFileIsAbsentSilentlyAnotherFailureIsLogged) {
  Cache cache;
  LogLines logs;
  EXPECT_EQ(disk::load(cache.state, "e@x", "missing").kind, Kind::absent);
  EXPECT_EQ(logs.size(), 0u);
  // A folder under the file's name makes the read fail for a reason other than absence.
  fs::create_directories(cache.file("folder"));
  EXPECT_EQ(disk::load(cache.state, "e@x", "folder").kind, Kind::absent);
  EXPECT_EQ(logs.count("avatar cache read failed\x1FIsADirectory"), 1);
}

TEST(AvatarDisk, StoreWritesTheFileAndMemory) {
  Cache cache;
  const std::string url = avatar::fetch::data_url("image/png", disk_png);
  struct Case {
    disk::CacheContent content;
    std::string bytes;
  } cases[] = {{disk::CacheContent::of_image(disk_png, url), disk_png},
               {disk::CacheContent::no_image(false), "n"},
               {disk::CacheContent::no_image(true), ""}};
  // The three stores share one name, so each must replace the file before it; the count of one
  // below relies on that.
  for (const auto& c : cases) {
    ASSERT_TRUE(disk::store(cache.state, "e@x", "name", c.content));
    EXPECT_EQ(read_file(cache.file("name")), c.bytes);
    auto remembered = cache.memory("e@x");
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->expires, cache.now + (c.content.image ? disk::image_lifetime : disk::no_image_lifetime));
    EXPECT_EQ(remembered->githubTried, !c.content.image && c.content.githubTried);
  }
  // Nothing but the final file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.dir / "avatars"), fs::directory_iterator()), 1);
}

// A picture is a cache's entry: its store waits for no flush to the disk, where a file
// that must survive a power cut, written beside it, does.
TEST(AvatarDisk, AStoreWaitsForNoFlush) {
  Cache cache;
  FlushLog flushes;
  const std::string url = avatar::fetch::data_url("image/png", disk_png);
  ASSERT_TRUE(disk::store(cache.state, "e@x", "one", disk::CacheContent::of_image(disk_png, url)));
  ASSERT_TRUE(disk::store(cache.state, "f@x", "two", disk::CacheContent::no_image(false)));
  // A false result is success here: the folder ends up with three entries, this file among them.
  // Its flush is recorded under the temporary name, so it happens before the rename.
  ASSERT_FALSE(io::replace_file(cache.file("kept"), "x"));
  // canonical fails on a path that does not exist, so it runs after the stores have created the
  // folder.
  const fs::path folder = fs::canonical(cache.dir / "avatars");
  EXPECT_EQ(flushes.under(folder), std::vector<fs::path>{folder / "kept.tmp"});
  EXPECT_EQ(read_file(cache.file("one")), disk_png);
  EXPECT_EQ(read_file(cache.file("two")), "n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// The folder is not even created, and the false result tells the caller that nothing was kept.
TEST(AvatarDisk, AStoreWhileOffWritesNothing) {
  Cache cache(false);
  EXPECT_FALSE(disk::store(cache.state, "e@x", "name", disk::CacheContent::no_image(true)));
  EXPECT_FALSE(fs::exists(cache.dir / "avatars"));
  EXPECT_FALSE(cache.memory("e@x"));
}

TEST(AvatarDisk, AFailedRenameIsLoggedAndStillRemembered) {
  Cache cache;
  LogLines logs;
  fs::create_directories(cache.file("name"));  // a folder where the file goes
  // A file cannot be renamed over a folder, yet the store answers true, since memory still took
  // the entry. The single directory entry at the end is the folder itself, so no temporary file is
  // left.
  EXPECT_TRUE(disk::store(cache.state, "e@x", "name", disk::CacheContent::no_image(true)));
  EXPECT_EQ(logs.count("avatar cache write failed\x1FIsADirectory"), 1);
  auto remembered = cache.memory("e@x");
  ASSERT_TRUE(remembered);
  EXPECT_TRUE(remembered->githubTried);
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.dir / "avatars"), fs::directory_iterator()), 1);
}

// The age must exceed the limit: a file of exactly that age stays and one nanosecond more goes,
// leftover temporary files included. Folders and symbolic links stay even when they are far older.
TEST(AvatarDisk, PruneDeletesOnlyFilesOlderThanThirtyDays) {
  Cache cache;
  const auto month = disk::prune_age;
  cache.put("exactly", "n", cache.now - month);
  cache.put("old.123.4.tmp", "", cache.now - month - 1ns);
  cache.put("future", "n", cache.now + 1h);
  cache.put("target", "n", cache.now);
  fs::create_directories(cache.file("folder"));
  fs::last_write_time(cache.file("folder"), cache.now - 2 * month);
  fs::create_symlink(cache.file("target"), cache.file("link"));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};  // the link itself, very old
  // Without the no-follow flag the call would age the target instead, and the prune would then
  // delete that file.
  ASSERT_EQ(::utimensat(AT_FDCWD, cache.file("link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  LogLines logs;
  disk::prune(cache.state);
  EXPECT_TRUE(fs::exists(cache.file("exactly")));
  EXPECT_FALSE(fs::exists(cache.file("old.123.4.tmp")));
  EXPECT_TRUE(fs::exists(cache.file("future")));
  EXPECT_TRUE(fs::is_directory(cache.file("folder")));
  EXPECT_TRUE(fs::is_symlink(cache.file("link")));
  EXPECT_EQ(logs.size(), 0u);
}

TEST(AvatarDisk, PruneOfAMissingFolderDoesNothingAndAFileThereIsLogged) {
  Cache cache;
  LogLines logs;
  disk::prune(cache.state);
  EXPECT_EQ(logs.size(), 0u);
  // A plain file now stands where the folder should be, so listing it fails, unlike the missing
  // folder above.
  write_file(cache.dir / "avatars", "x");
  disk::prune(cache.state);
  EXPECT_EQ(logs.count("avatar cache prune failed\x1FNotADirectory"), 1);
}

}  // namespace
}  // namespace vorn::test
