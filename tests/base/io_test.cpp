/*
 * Checks the file helpers against real files, links, FIFOs and folders in a temporary folder.
 * Writers return an error code, where false means success; readers return either the bytes or an
 * error. The tests for reading from a descriptor also read on from the same descriptor afterwards,
 * which shows exactly where the helper stopped.
 */
#include "base/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace vorn;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;

TEST(WriteFile, ReplacesTheWholeContentWithOrWithoutSync) {
  TempDir dir;
  for (auto sync : {io::Sync::no, io::Sync::yes}) {
    // The long content is put back for each mode, so a write that did not truncate would leave its
    // tail behind "new".
    write_file(dir / "f", "a much longer earlier content");
    ASSERT_FALSE(io::write_file((dir / "f").c_str(), "new", sync));
    EXPECT_EQ(read_file(dir / "f"), "new");
  }
}

TEST(WriteFile, AnswersTheSystemsErrorWhenTheFileCannotBeWritten) {
  TempDir dir;
  write_file(dir / "folder" / "inside", "x");
  EXPECT_EQ(io::write_file((dir / "folder").c_str(), "x"), std::errc::is_a_directory);
  write_file(dir / "plain", "x");
  // A plain file stands where the path needs a folder, so the open itself fails.
  EXPECT_EQ(io::write_file((dir / "plain" / "below").c_str(), "x"), std::errc::not_a_directory);
}

namespace {

namespace fs = std::filesystem;

// A FIFO with no writer would block a plain open for reading forever; a link to
// /dev/zero would feed a plain read without end.
void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

}  // namespace

TEST(ReadRegularFile, AnswersOnlyForARegularFileOfAtMostTheBound) {
  TempDir dir;
  write_file(dir / "plain", "12345");
  fs::create_symlink(dir / "plain", dir / "to-plain");
  make_fifo(dir / "fifo");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directories(dir / "folder");

  // The bound is inclusive: five bytes pass with a bound of 5 and fail with 4. A file over the
  // bound is an error, not a shortened text.
  EXPECT_EQ(io::read_regular_file((dir / "plain").c_str(), 5).value(), "12345");
  // Links are followed, and it is the target that must be a regular file; the link to /dev/zero
  // below is refused for that reason.
  EXPECT_EQ(io::read_regular_file((dir / "to-plain").c_str(), 5).value(), "12345");
  EXPECT_EQ(io::read_regular_file((dir / "plain").c_str(), 4).error(), std::errc::file_too_large);
  EXPECT_EQ(io::read_regular_file((dir / "fifo").c_str(), 5).error(), io::not_regular_file());
  EXPECT_EQ(io::read_regular_file((dir / "zero").c_str(), 5).error(), io::not_regular_file());
  // A folder gets the system's own error and not not_regular_file, so callers can tell the two
  // apart.
  EXPECT_EQ(io::read_regular_file((dir / "folder").c_str(), 5).error(), std::errc::is_a_directory);
  EXPECT_EQ(io::read_regular_file((dir / "missing").c_str(), 5).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(io::not_regular_file().message(), "not a regular file");
}

TEST(WriteNewFile, ReplacesALinkAtThePathInsteadOfWritingThroughIt) {
  TempDir dir;
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "new");
  ASSERT_FALSE(io::write_new_file((dir / "new").c_str(), "fresh", io::Sync::yes));
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  // symlink_status looks at the name itself. A plain status would follow a link and report a
  // regular file even if the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "new")));
  EXPECT_EQ(read_file(dir / "new"), "fresh");

  // A stale file is replaced whole; a folder at the name is an error.
  ASSERT_FALSE(io::write_new_file((dir / "new").c_str(), "x"));
  EXPECT_EQ(read_file(dir / "new"), "x");
  write_file(dir / "folder" / "inside", "x");
  EXPECT_EQ(io::write_new_file((dir / "folder").c_str(), "x"), std::errc::is_a_directory);
}

namespace {

vorn::io::UniqueFd open_read(const fs::path& path) {
  return vorn::io::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

TEST(ReadUpTo, StopsAtTheCapAndLeavesTheRestUnread) {
  TempDir dir;
  // Longer than one read step, so the cap falls inside a later read.
  const std::string big(200000, 'x');
  write_file(dir / "big", big + "tail");
  struct Case {
    std::size_t cap;
    std::size_t expected;
    std::size_t size_hint = 0;  // the size the caller expects, wrong or right
  };
  // The file holds 200000 + 4 = 200004 bytes, so a cap of 500000 yields 200004. The hints are
  // exact, too small (100), too large (400000) and far above the cap (5 against 200004); none of
  // them may change what is read.
  for (const Case& c : {Case{0, 0}, Case{5, 5}, Case{200000, 200000}, Case{200004, 200004}, Case{500000, 200004},
                        Case{200004, 200004, 200004}, Case{500000, 200004, 100}, Case{500000, 200004, 400000},
                        Case{5, 5, 200004}}) {
    // Opened anew for each case, because the read position moves with the descriptor and the
    // previous case has used it up.
    auto fd = open_read(dir / "big");
    auto bytes = io::read_up_to(fd.get(), c.cap, c.size_hint);
    ASSERT_TRUE(bytes) << c.cap;
    EXPECT_EQ(bytes->size(), c.expected) << c.cap;
    EXPECT_EQ(*bytes, (big + "tail").substr(0, c.expected));
    // What lies beyond the cap is still there for the next read.
    EXPECT_EQ(io::read_all(fd.get()).value(), (big + "tail").substr(c.expected)) << c.cap;
  }
  // A folder cannot be read: the system's error, nothing made up.
  fs::create_directories(dir / "folder");
  auto folder = open_read(dir / "folder");
  EXPECT_EQ(io::read_up_to(folder.get(), 10).error(), std::errc::is_a_directory);
}

TEST(ReadChunks, HandsEveryChunkInOrderAndStopsWhenAsked) {
  TempDir dir;
  std::string content;
  // Running numbers make each part of the content different, so a lost, repeated or swapped chunk
  // shows in the comparison.
  for (int i = 0; i < 5000; ++i) content += std::to_string(i) + ",";
  write_file(dir / "f", content);

  auto fd = open_read(dir / "f");
  std::string seen;
  std::size_t chunks = 0, largest = 0;
  ASSERT_FALSE(io::read_chunks(
      fd.get(),
      [&](std::string_view chunk) {
        seen.append(chunk);
        ++chunks;
        largest = std::max(largest, chunk.size());
        return true;
      },
      1000));
  EXPECT_EQ(seen, content);
  EXPECT_LE(largest, 1000u);
  // The content is 23890 bytes long, and 23890 / 1000 gives 23, so at least 24 chunks must have
  // come.
  EXPECT_GT(chunks, content.size() / 1000);

  // Answering false stops the reading: no error, and the rest stays unread.
  auto again = open_read(dir / "f");
  std::string first;
  ASSERT_FALSE(io::read_chunks(
      again.get(),
      [&](std::string_view chunk) {
        first.assign(chunk);
        return false;
      },
      100));
  // The callback ran once and got the first 100 bytes. The next check finds the rest from byte 100
  // on, so nothing was read ahead and dropped.
  EXPECT_EQ(first, content.substr(0, 100));
  EXPECT_EQ(io::read_all(again.get()).value(), content.substr(100));

  fs::create_directories(dir / "folder");
  auto folder = open_read(dir / "folder");
  // The callback never asks to stop, so the error can come only from the read.
  EXPECT_EQ(io::read_chunks(folder.get(), [](std::string_view) { return true; }), std::errc::is_a_directory);
}

TEST(Close, ClosesTheDescriptorAndAcceptsAnEmptyOwner) {
  TempDir dir;
  write_file(dir / "f", "x");
  EXPECT_FALSE(io::close(open_read(dir / "f")));
  // An owner that holds no descriptor has nothing to close, and that counts as success.
  EXPECT_FALSE(io::close(io::UniqueFd()));
  // The descriptor is gone afterwards.
  auto fd = open_read(dir / "f");
  // The number is kept before the move, because the owner is empty afterwards and could no longer
  // tell it.
  const int raw = fd.get();
  ASSERT_FALSE(io::close(std::move(fd)));
  EXPECT_FALSE(fd);
  // F_GETFD fails on a number that is not open. Nothing may open a descriptor between the close
  // and this check, or the system could hand out the same number again.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
