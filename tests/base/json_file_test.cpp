/*
 * Checks that JSON and text files are replaced as a whole through a temporary file beside the
 * target, named like it with ".tmp" added. The new content is written there and then takes the
 * target's place, so a failed write leaves the old file untouched. Around this path the tests
 * check flushing, access modes, links and special files, and the copy set aside under a stamped
 * name.
 */
#include "base/json_file.hpp"

#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "support/fixtures.hpp"
#include "support/flush_log.hpp"

using namespace vorn;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

TEST(JsonFile, WritesPrettyJsonWithTwoSpacesAndLeavesNoTemporary) {
  TempDir dir;
  // The ordered type keeps the keys as inserted, so "b" must stay before "a"; plain nlohmann::json
  // would sort them.
  nlohmann::ordered_json v{{"b", 1}, {"a", {1, 2}}};
  ASSERT_FALSE(json_file::write_atomic(dir / "x.json", v));
  EXPECT_EQ(read_file(dir / "x.json"), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_FALSE(fs::exists(dir / "x.json.tmp"));
}

// The owned files (settings, the library, the crash record) wait for the disk; a
// cache's file may say it need not.
TEST(JsonFile, WritesAreFlushedUnlessACacheSaysNot) {
  TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  // Must exist before the writes so that it sees their flushes.
  test::FlushLog flushes;
  ASSERT_FALSE(json_file::write_atomic(folder / "owned.json", nlohmann::json::object()));
  ASSERT_FALSE(json_file::write_text_atomic(folder / "private.json", "{}", io::Access::owner));
  ASSERT_FALSE(json_file::write_text_atomic(folder / "cache.json", "{}", io::Access::owner, io::Flush::none));
  // The names logged are the temporary ones: the content is flushed before it takes the final
  // name. The cache's file is missing from the list because it asked for no flush.
  EXPECT_EQ(flushes.under(folder), (std::vector<fs::path>{folder / "owned.json.tmp", folder / "private.json.tmp"}));
  EXPECT_EQ(read_file(folder / "cache.json"), "{}");
}

TEST(JsonFile, FailedWriteKeepsTheOldFileWhole) {
  TempDir dir;
  write_file(dir / "x.json", "{\"old\": true}");
  // A folder with something in it can be neither opened for writing nor simply removed, so the
  // write has to fail before the target is touched.
  write_file(dir / "x.json.tmp" / "blocker", "a folder stands where the temporary file goes");
  EXPECT_TRUE(json_file::write_atomic(dir / "x.json", nlohmann::json{{"new", true}}));
  EXPECT_EQ(read_file(dir / "x.json"), "{\"old\": true}");

  TempDir other;
  write_file(other / "gone", "the folder of the target is a file");
  EXPECT_TRUE(json_file::write_atomic(other / "gone" / "x.json", nlohmann::json::object()));
}

// The process's umask for a scope.
struct ScopedUmask {
  // umask sets the new mask and returns the previous one, which the destructor puts back even when
  // a failed assertion leaves the scope early. The mask belongs to the whole process, so other
  // threads creating files would be affected too.
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

// Keeps only the permission bits and drops the file type. A failed stat gives 0, which matches
// none of the modes expected below.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file of the owner's alone is made so, whatever the umask allows, and replaces one
// that others could read; a shared one is 0644 as the umask leaves it.
TEST(JsonFile, WritesTheAccessAskedFor) {
  TempDir dir;
  // With 022 a request for 0666 would also end as 0644; the mask 0 takes nothing away and so shows
  // that 0644 itself is asked for.
  for (mode_t mask : {mode_t(022), mode_t(0)}) {
    ScopedUmask umask(mask);
    SCOPED_TRACE(mask);
    // In the second round the file is still 0600 from the first, so this also shows that the mode
    // comes from the call and not from the file being replaced.
    ASSERT_FALSE(json_file::write_text_atomic(dir / "shared.json", "{}"));
    EXPECT_EQ(mode_of(dir / "shared.json"), 0644u);
    ASSERT_FALSE(json_file::write_text_atomic(dir / "shared.json", "{}", io::Access::owner));
    EXPECT_EQ(mode_of(dir / "shared.json"), 0600u);
    EXPECT_EQ(read_file(dir / "shared.json"), "{}");
    ASSERT_FALSE(io::write_new_file((dir / "new").c_str(), "x", io::Sync::no, io::Access::owner));
    EXPECT_EQ(mode_of(dir / "new"), 0600u);
  }
}

TEST(JsonFile, CopiesAsideWithACompactUtcStamp) {
  TempDir dir;
  write_file(dir / "settings.json", "{broken");
  std::error_code ec;
  auto aside = json_file::copy_aside(dir / "settings.json", ec);
  ASSERT_TRUE(aside) << ec.message();
  // The stamp is eight digits, a T, six digits and a Z, with no colons or dashes inside it.
  EXPECT_TRUE(std::regex_match(aside->filename().string(),
                               std::regex(R"(settings\.json\.bak-\d{8}T\d{6}Z)")));
  EXPECT_EQ(read_file(*aside), "{broken");
  // The original stays in place: it is copied, not moved.
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  // With no source file the result is empty and the reason is in ec.
  EXPECT_FALSE(json_file::copy_aside(dir / "missing.json", ec));
  EXPECT_TRUE(ec);
}

TEST(JsonFile, ALinkAtTheTemporaryNameIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir / "victim", "precious");
  write_file(dir / "x.json", "{}");
  fs::create_symlink(dir / "victim", dir / "x.json.tmp");
  ASSERT_FALSE(json_file::write_atomic(dir / "x.json", nlohmann::json{{"new", true}}));
  // Had the link been followed, the new JSON would have landed in the victim.
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "x.json")));
  EXPECT_EQ(read_file(dir / "x.json"), "{\n  \"new\": true\n}");
  // Checked on the name itself, so a link left behind would count even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "x.json.tmp")));
}

TEST(JsonFile, NeverReplacesSomethingThatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.json");
  for (const char* name : {"fifo.json", "zero.json"}) {
    // The link to /dev/zero is judged by what it points to, so it is refused just like the FIFO.
    EXPECT_EQ(json_file::write_text_atomic(dir / name, "{}"), io::not_regular_file()) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (std::string(name) + ".tmp")))) << name;
  }
  // The refusal must leave both names as they were: still a FIFO, and still a link to the same
  // target.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo.json")));
  EXPECT_EQ(fs::read_symlink(dir / "zero.json"), "/dev/zero");
  // A link to a regular file is still written, as before.
  write_file(dir / "real.json", "old");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_FALSE(json_file::write_text_atomic(dir / "link.json", "new"));
  EXPECT_EQ(read_file(dir / "link.json"), "new");
}
