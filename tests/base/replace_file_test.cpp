// Replacing a file through a temporary file beside it: what each way out leaves.

#include "base/replace_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/flush_log.hpp"

using namespace vorn;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

mode_t permissions_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in a folder, to tell that a failure left nothing behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Writes past this many bytes fail with EFBIG for the scope, root's as any other
// process's; the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

}  // namespace

TEST(ReplaceFile, WritesTheWholeFileWithItsModeAndLeavesNoTemporary) {
  TempDir dir;
  write_file(dir / "f", "old");
  const mode_t old_mask = ::umask(0);
  EXPECT_FALSE(io::replace_file(dir / "f", "new", {.mode = io::mode_of(io::Access::owner)}));
  EXPECT_EQ(permissions_of(dir / "f"), 0600u);
  EXPECT_FALSE(io::replace_file(dir / "g", "made", {.temporary = "g.vorn-tmp", .mode = 0666}));
  EXPECT_EQ(permissions_of(dir / "g"), 0666u);
  ::umask(old_mask);
  EXPECT_EQ(read_file(dir / "f"), "new");
  EXPECT_EQ(read_file(dir / "g"), "made");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"f", "g"}));
}

// A replacement waits for the disk before its rename, unless it is told that its file
// is a cache's; both end with the whole new file and nothing beside it.
TEST(ReplaceFile, FlushesBeforeTheRenameUnlessTold) {
  TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  struct Case {
    io::ReplaceOptions options;
    std::vector<fs::path> flushed;
  } cases[] = {
      {{}, {folder / "f.tmp"}},
      {{.mode = 0600}, {folder / "f.tmp"}},
      {{.flush = io::Flush::none}, {}},
      {{.mode = 0600, .flush = io::Flush::none}, {}},
      {{.temporary = "f.lock", .flush = io::Flush::before_rename}, {folder / "f.lock"}},
  };
  for (const auto& c : cases) {
    test::FlushLog flushes;
    auto replacement = io::Replacement::begin(folder / "f", c.options);
    ASSERT_TRUE(replacement);
    ASSERT_FALSE(replacement->write("new"));
    ASSERT_FALSE(replacement->commit(c.options.mode == 0600 ? std::optional<mode_t>(0600) : std::nullopt));
    EXPECT_EQ(flushes.under(folder), c.flushed) << c.options.temporary;
    EXPECT_EQ(read_file(folder / "f"), "new");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"f"}));
  }
  test::FlushLog flushes;
  ASSERT_FALSE(io::replace_file(folder / "g", "one"));
  ASSERT_FALSE(io::replace_file(folder / "g", "two", {.flush = io::Flush::none}));
  EXPECT_EQ(flushes.under(folder), std::vector<fs::path>{folder / "g.tmp"});
  EXPECT_EQ(read_file(folder / "g"), "two");
}

// Every failure leaves the old file whole and no temporary file of the replacement's.
TEST(ReplaceFile, AFailureAnywhereLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* what;
    // Puts the fault in place in the folder, whose file "f" holds "old".
    std::function<void(const fs::path&)> fault;
    io::Leftover leftover;
    std::errc error;
    // What the folder holds afterwards besides "f".
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {"a folder at the temporary name, someone else's", [](const fs::path& d) { fs::create_directory(d / "f.tmp"); },
       io::Leftover::refuse, std::errc::file_exists, {"f.tmp"}},
      {"a folder at the temporary name, taken for a left-over",
       [](const fs::path& d) { write_file(d / "f.tmp" / "inside", "x"); }, io::Leftover::remove,
       std::errc::is_a_directory, {"f.tmp"}},
      {"a folder where the target is", [](const fs::path& d) {
         fs::remove(d / "f");
         write_file(d / "f" / "inside", "old");
       },
       io::Leftover::remove, std::errc::is_a_directory, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "f", "old");
    c.fault(dir.path());
    EXPECT_EQ(io::replace_file(dir / "f", "new", {.leftover = c.leftover}), std::make_error_code(c.error));
    if (fs::is_regular_file(dir / "f")) {
      EXPECT_EQ(read_file(dir / "f"), "old");
    }
    std::set<std::string> expected = c.left;
    expected.insert("f");
    EXPECT_EQ(names_in(dir.path()), expected);
  }

  TempDir other;
  write_file(other / "file", "the target's folder is a file");
  EXPECT_EQ(io::replace_file(other / "file" / "f", "new"), std::make_error_code(std::errc::not_a_directory));
}

TEST(ReplaceFile, AFailedWriteRemovesTheTemporaryFile) {
  TempDir dir;
  write_file(dir / "f", "old");
  std::error_code written;
  {
    FileSizeLimit limit(4);
    written = io::replace_file(dir / "f", "more than four bytes");
  }
  EXPECT_EQ(written, std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(read_file(dir / "f"), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f"});
}

TEST(ReplaceFile, AFailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  auto replacement = io::Replacement::begin(dir / "f");
  ASSERT_TRUE(replacement) << replacement.error().message();
  ASSERT_FALSE(replacement->write("new"));
  // A folder takes the target's place before the rename.
  write_file(dir / "f" / "inside", "x");
  EXPECT_EQ(replacement->commit(), std::make_error_code(std::errc::is_a_directory));
  EXPECT_FALSE(present(dir / "f.tmp"));
  EXPECT_EQ(read_file(dir / "f" / "inside"), "x");
}

TEST(ReplaceFile, ASecondWriterIsRefusedWhileTheFirstHoldsTheTemporaryFile) {
  TempDir dir;
  write_file(dir / "config", "old");
  const io::ReplaceOptions lock{.temporary = "config.lock"};
  auto first = io::Replacement::begin(dir / "config", lock);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_FALSE(first->write("first"));
  auto second = io::Replacement::begin(dir / "config", lock);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(io::replace_file(dir / "config", "third", lock), std::make_error_code(std::errc::file_exists));
  // The refused writers left the first one's file alone.
  EXPECT_EQ(read_file(dir / "config.lock"), "first");
  ASSERT_FALSE(first->commit());
  EXPECT_EQ(read_file(dir / "config"), "first");
  EXPECT_FALSE(present(dir / "config.lock"));
  // Once the first is done the next may begin.
  EXPECT_FALSE(io::replace_file(dir / "config", "next", lock));
  EXPECT_EQ(read_file(dir / "config"), "next");
}

TEST(ReplaceFile, ADroppedReplacementRemovesItsTemporaryFileOnly) {
  TempDir dir;
  write_file(dir / "f", "old");
  {
    auto replacement = io::Replacement::begin(dir / "f");
    ASSERT_TRUE(replacement);
    ASSERT_FALSE(replacement->write("new"));
    io::Replacement moved = std::move(*replacement);
    EXPECT_TRUE(present(dir / "f.tmp"));
  }
  EXPECT_FALSE(present(dir / "f.tmp"));
  EXPECT_EQ(read_file(dir / "f"), "old");

  // A refused replacement never removes what it found.
  write_file(dir / "f.tmp", "someone else's");
  EXPECT_FALSE(io::Replacement::begin(dir / "f"));
  EXPECT_EQ(read_file(dir / "f.tmp"), "someone else's");
}

TEST(ReplaceFile, ALeftOverIsReplacedAndALinkThereNeverFollowed) {
  TempDir dir;
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "f.tmp");
  EXPECT_EQ(io::replace_file(dir / "f", "new"), std::make_error_code(std::errc::file_exists));
  ASSERT_FALSE(io::replace_file(dir / "f", "new", {.leftover = io::Leftover::remove}));
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_EQ(read_file(dir / "f"), "new");
  EXPECT_FALSE(present(dir / "f.tmp"));
}

TEST(ReplaceFile, UniqueTemporaryNamesDiffer) {
  const std::string a = io::unique_temporary_name("avatar");
  const std::string b = io::unique_temporary_name("avatar");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("avatar.")) << a;
  EXPECT_TRUE(a.ends_with(".tmp")) << a;
}
