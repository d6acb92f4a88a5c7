/*
 * Checks how files, symbolic links and git's listing of untracked paths become WorktreeEntry
 * values, with git itself as the judge of modes and blob ids. The tests build real trees in
 * temporary folders, read them through read_worktree_entry, entries_from_listing or
 * untracked_paths, and compare the results with what git staged or hashed. Three outcomes are kept
 * apart throughout: an entry, no entry for a path that is missing or a folder, and an error for
 * what cannot be read.
 */
#include "git/store/worktree_entry.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::git::units::entries_from_listing;
using vorn::git::units::untracked_paths;
using vorn::git::units::read_worktree_entry;
using vorn::git::units::WorktreeEntry;
using namespace vorn::test;

// The id of a blob with no bytes; it is the same in every SHA-1 repository, because a blob's id
// depends on its content alone.
constexpr const char* kEmptyBlob = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";

// Mode and blob id of every path git stages, as "ls-files -s" shows them.
std::map<std::string, std::pair<std::string, std::string>> staged(const GitRepo& repo) {
  // Staging makes git compute the blob ids, so this must run after the files are written.
  repo.git({"add", "-A"});
  std::map<std::string, std::pair<std::string, std::string>> out;
  // With -z each record ends in a NUL and names come unquoted, so names with odd bytes still match
  // as keys.
  std::string listing = repo.git({"ls-files", "-s", "-z"});
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\0', at);
    std::string rec = listing.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = rec.find('\t');
    // A record reads "100644 <40 digits> 0<tab>path": the mode is characters 0 to 5, the id starts
    // at 7 after the space, and the path is all that follows the tab.
    out[rec.substr(tab + 1)] = {rec.substr(0, 6), rec.substr(7, 40)};
  }
  return out;
}

// Unwraps both layers of the result, the error outside and the missing path inside. A failure is
// recorded and a blank entry returned, since ASSERT macros cannot be used in a function that
// returns a value.
WorktreeEntry read_present(const fs::path& folder, const std::string& rel) {
  auto entry = read_worktree_entry(folder / rel, rel);
  EXPECT_TRUE(entry.has_value()) << rel << ": " << (entry ? "" : entry.error().message());
  if (!entry || !*entry) {
    ADD_FAILURE() << rel << " read as missing";
    return {};
  }
  return **entry;
}

// The same size and seed give the same bytes on every platform, as the standard fixes this
// generator's output and no distribution is used. About one byte in 64 is a line feed and, with
// with_nul, one in 64 a NUL; the rest are letters, so r = 27 gives 'b'.
std::string patterned(std::size_t size, std::uint64_t seed, bool with_nul) {
  std::mt19937_64 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) {
    const auto r = rng() % 64;
    c = r == 0 ? '\n' : (r == 1 && with_nul) ? '\0' : char('a' + r % 26);
  }
  return s;
}

struct FileCase {
  const char* name;
  std::string content;
  // Whether the entry holds the content itself; the fingerprint, line count and binary flag are
  // expected either way.
  bool kept;
  // A last line without a line feed counts too: "a\nb" and "a\nb\n" both have 2, and an empty file
  // has 0.
  std::uint32_t lines;
  bool binary;
};

TEST(WorktreeEntry, FilesMatchGitsBlobIdsAndTheirBoundaries) {
  IsolatedHome home;
  GitRepo repo;
  // Only a NUL among the first 8000 bytes makes a file binary, so index 7999 is the last that
  // counts and 8000 the first that does not.
  std::string nul_at_7999(9000, 'x'), nul_at_8000(9000, 'x');
  nul_at_7999[7999] = '\0';
  nul_at_8000[8000] = '\0';
  const std::string big = patterned(300'000, 3, false);  // five read chunks, the last one short
  const std::string noisy = patterned(70'000, 4, true);
  std::string big_nul_late = big;
  big_nul_late[70'000] = '\0';
  auto count_lf = [](const std::string& s) { return std::uint32_t(std::count(s.begin(), s.end(), '\n')); };
  // The content limit is inclusive: 99,999 letters and a line feed make 100,000 bytes and are
  // kept, while 100,001 bytes are not.
  const FileCase cases[] = {
      {"empty", "", true, 0, false},
      {"two-lines", "a\nb", true, 2, false},
      {"two-lines-ended", "a\nb\n", true, 2, false},
      {"line-feed", "\n", true, 1, false},
      {"at-limit", std::string(99'999, 'y') + "\n", true, 1, false},
      {"over-limit", std::string(100'001, 'z'), false, 1, false},
      {"nul-at-7999", nul_at_7999, true, 1, true},
      {"nul-at-8000", nul_at_8000, true, 1, false},
      {"big", big, false, count_lf(big) + (big.back() == '\n' ? 0 : 1), false},
      {"big-nul-late", big_nul_late, false, count_lf(big) + (big.back() == '\n' ? 0 : 1), false},
      {"noisy", noisy, true, count_lf(noisy) + (noisy.back() == '\n' ? 0 : 1),
       noisy.substr(0, 8000).find('\0') != std::string::npos},
  };
  for (const auto& c : cases) write_file(repo.path() / c.name, c.content);
  const auto git_view = staged(repo);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WorktreeEntry e = read_present(repo.path(), c.name);
    EXPECT_EQ(e.path, c.name);
    EXPECT_EQ(e.path_text, c.name);
    EXPECT_EQ(e.mode, "100644");
    EXPECT_EQ(e.fingerprint, git_view.at(c.name).second);
    EXPECT_EQ(e.lines, c.lines);
    EXPECT_EQ(e.binary, c.binary);
    EXPECT_EQ(e.content.has_value(), c.kept);
    // Compared inside EXPECT_TRUE, so a mismatch does not print up to 100,000 bytes.
    if (e.content) {
      EXPECT_TRUE(*e.content == c.content);
    }
    EXPECT_FALSE(e.untracked);
  }
  EXPECT_EQ(read_present(repo.path(), "empty").fingerprint, kEmptyBlob);
}

// Git stores a link as a blob holding the target's text, so neither link may be followed: one
// leads nowhere and the other to a folder, which would give no entry.
TEST(WorktreeEntry, SymbolicLinksCarryTheirTarget) {
  IsolatedHome home;
  GitRepo repo;
  fs::create_directory(repo.path() / "folder");
  fs::create_symlink("missing/target file.txt", repo.path() / "dangling");
  fs::create_directory_symlink("folder", repo.path() / "folder-link");
  write_file(repo.path() / "folder" / "inside.txt", "x\n");
  const auto git_view = staged(repo);

  for (const std::string name : {"dangling", "folder-link"}) {
    SCOPED_TRACE(name);
    const std::string target = fs::read_symlink(repo.path() / name).string();
    const WorktreeEntry e = read_present(repo.path(), name);
    EXPECT_EQ(e.mode, "120000");
    EXPECT_EQ(git_view.at(name).first, "120000");
    EXPECT_EQ(e.fingerprint, git_view.at(name).second);
    ASSERT_TRUE(e.content.has_value());
    EXPECT_EQ(*e.content, target);
    EXPECT_EQ(e.lines, 1u);
    EXPECT_FALSE(e.binary);
  }
}

// The byte 0xff occurs nowhere in valid UTF-8, so this target cannot be taken as text, and the
// read fails instead of altering it.
TEST(WorktreeEntry, SymbolicLinkToNonUtf8TargetFails) {
  TempDir dir;
  fs::create_symlink(std::string("bad-\xff-target"), dir / "link");
  auto e = read_worktree_entry(dir / "link", "link");
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().is(vorn::ErrorKind::io));
  EXPECT_EQ(e.error().text(), "a symlink target could not be read");
}

// The outer result holds a value, so nothing failed, and the inner one is empty.
TEST(WorktreeEntry, MissingPathsAndFoldersAreNotEntries) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  for (const std::string name : {"folder", "nothing-here", "folder/nothing"}) {
    auto e = read_worktree_entry(dir / name, name);
    ASSERT_TRUE(e.has_value()) << name;
    EXPECT_FALSE(e->has_value()) << name;
  }
}

// The path runs through a regular file, which the system reports as ENOTDIR rather than ENOENT, so
// it is an error and not a missing path.
TEST(WorktreeEntry, AnEntryThatCannotBeExaminedFailsWithTheSystemsText) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  auto e = read_worktree_entry(dir / "file.txt" / "below", "file.txt/below");
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().is(vorn::ErrorKind::io));
  EXPECT_EQ(e.error().text(), "Not a directory");
}

// A FIFO opened for reading would wait for a writer forever; sockets and devices
// are no files to read either. None of them may be opened.
TEST(WorktreeEntry, FifosSocketsAndDevicesFailWithoutBeingOpened) {
  TempDir dir;
  const fs::path fifo = dir / "fifo", socket_path = dir / "socket";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  for (const fs::path& special : {fifo, socket_path, fs::path("/dev/null")}) {
    SCOPED_TRACE(special.string());
    // Read on another thread so that a blocked read shows as a timeout. The future waits for that
    // thread when it is destroyed, so leaving the test without freeing the reader would hang.
    auto pending = std::async(std::launch::async, [&] { return read_worktree_entry(special, "special"); });
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Release a reader stuck on the FIFO so the test can end.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // Without a reader waiting, a non-blocking open for writing fails, and there is nothing to
      // close.
      if (w >= 0) ::close(w);
      FAIL() << "reading blocked";
    }
    auto e = pending.get();
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(e.error().is(vorn::ErrorKind::io));
    EXPECT_EQ(e.error().text(), "not a regular file");
  }
  ::close(sock);
}

TEST(WorktreeEntry, UntrackedListingIsReadInGitsOrder) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"tracked.txt", "t\n"}, {".gitignore", "ignored.txt\n"}});
  write_file(repo.path() / "b.txt", "bee\n");
  write_file(repo.path() / "a dir" / "c.txt", "sea");
  write_file(repo.path() / "ignored.txt", "no");
  write_file(repo.path() / "gone.txt", "soon deleted");
  write_file(repo.path() / std::string("bad-\xff.txt"), "not utf-8 name");
  fs::create_symlink("b.txt", repo.path() / "link");
  GitRepo nested;
  nested.commit("inner");
  // A repository inside the tree is listed as one path, "sub/", which is a folder when read and so
  // gives no entry.
  fs::rename(nested.path(), repo.path() / "sub");

  const std::string listing = repo.git({"ls-files", "-z", "--others", "--exclude-standard"});
  ASSERT_NE(listing.find(std::string("sub/") + '\0'), std::string::npos) << "git lists the nested repository whole";
  ASSERT_NE(listing.find("bad-\xff.txt"), std::string::npos);
  fs::remove(repo.path() / "gone.txt");  // vanished between listing and reading

  auto entries = entries_from_listing(repo.path(), listing);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  std::vector<std::string> paths;
  for (const auto& e : *entries) {
    paths.push_back(e.path);
    EXPECT_TRUE(e.untracked) << e.path;
    // A link's target is hashed from standard input, because hash-object given the path would
    // follow the link and hash b.txt. Files are hashed with --no-filters, so the id covers the
    // bytes on disk.
    const std::string expected =
        e.mode == "120000"
            ? run({"git", "hash-object", "--stdin"}, repo.path(), {}, fs::read_symlink(repo.path() / e.path).string()).out
            : repo.git({"hash-object", "--no-filters", e.path});
    EXPECT_EQ(e.fingerprint + "\n", expected) << e.path;
  }
  // Of the listed paths, gone.txt, the name that is not UTF-8 and sub/ are dropped without failing
  // the list; the others keep the listing's order.
  EXPECT_EQ(paths, (std::vector<std::string>{"a dir/c.txt", "b.txt", "link"}));
  EXPECT_EQ((*entries)[2].mode, "120000");
}

// The good entry before the FIFO is not returned: one unreadable path fails the whole list.
TEST(WorktreeEntry, FirstUnreadableListedEntryFailsTheList) {
  TempDir dir;
  write_file(dir / "ok.txt", "fine");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The NULs are added as single characters, since one inside a literal would end the string
  // there.
  const std::string listing = std::string("ok.txt") + '\0' + "pipe" + '\0' + "later.txt" + '\0';
  auto entries = entries_from_listing(dir.path(), listing);
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().text(), "not a regular file");

  // Two NULs make two empty names, which yield no entries and no error.
  auto empty = entries_from_listing(dir.path(), std::string(1, '\0') + '\0');
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(WorktreeEntry, UntrackedPathsListsThroughGit) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"tracked.txt", "t\n"}, {".gitignore", "*.log\n"}});
  write_file(repo.path() / "new.txt", "");
  write_file(repo.path() / "noise.log", "ignored");
  auto entries = untracked_paths(repo.path());
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].path, "new.txt");
  EXPECT_EQ((*entries)[0].fingerprint, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");

  // Outside a repository the listing command itself fails, which is reported as a git error rather
  // than an empty list.
  TempDir not_a_repo;
  auto failed = untracked_paths(not_a_repo.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is(vorn::ErrorKind::git));
}

}  // namespace
