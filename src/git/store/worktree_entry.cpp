/*
 * Reads work-tree files directly and records their content, blob id, line count and binary flag.
 * untracked_paths runs git for the names, entries_from_listing splits them, and
 * read_worktree_entry turns each into an entry or into nothing when the path is gone or a folder.
 * Files and link targets both pass through one ContentScan, which must be given the size first,
 * then the pieces in order, and is used up by finish_into. Absence is kept apart from failure
 * throughout: an empty optional is skipped, an error ends the whole list.
 */
#include "git/store/worktree_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/fingerprint.hpp"
#include "git/run/cli.hpp"
#include "base/io.hpp"
#include "base/text.hpp"

namespace vorn::git::units {
namespace {


using text::utf8_lossy;
// The lossy conversion changes just the invalid sequences, so an unchanged result proves the bytes
// were valid.
bool is_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

// Everything an entry records about its content, gathered piece by piece.
class ContentScan {
 public:
  // The size has to be known before the first byte, because git's blob id hashes a header ahead of
  // the content: for "hello" that is "blob 5", a NUL, then the five bytes.
  ContentScan(std::uint64_t size, bool keep) : keep_(keep) {
    const std::string header = "blob " + std::to_string(size) + std::string(1, '\0');
    hasher_.update(header);
    if (keep_) content_.reserve(std::size_t(size));
  }

  void add(std::string_view piece) {
    if (piece.empty()) return;
    hasher_.update(piece);
    // The probe limit runs across pieces: with 8000 bytes to probe, a first piece of 5000 is
    // searched whole and the next only in its first 3000. A NUL beyond that does not make the
    // entry binary.
    if (probed_ < kBinaryProbeBytes) {
      const std::size_t n = std::min(piece.size(), kBinaryProbeBytes - probed_);
      if (piece.substr(0, n).find('\0') != std::string_view::npos) binary_ = true;
      probed_ += n;
    }
    line_feeds_ += std::uint64_t(std::count(piece.begin(), piece.end(), '\n'));
    ends_with_line_feed_ = piece.back() == '\n';
    any_ = true;
    if (keep_) content_.append(piece);
  }

  void finish_into(WorktreeEntry& entry) && {
    // "a\nb" has one line feed and an open last line, giving 2; "a\n" gives 1; empty content gives
    // 0 because any_ was never set.
    const std::uint64_t lines = line_feeds_ + ((any_ && !ends_with_line_feed_) ? 1 : 0);
    // The count is clamped before it is narrowed, since a plain cast would wrap a huge count to a
    // small one.
    entry.lines = std::uint32_t(std::min<std::uint64_t>(lines, std::numeric_limits<std::uint32_t>::max()));
    entry.binary = binary_;
    // Finishing consumes the hasher, which is why this method can only be called on a scan given
    // up with std::move.
    entry.fingerprint = fingerprint::finish(std::move(hasher_));
    if (keep_) entry.content = std::move(content_);
  }

 private:
  fingerprint::Hasher hasher_;
  bool keep_;
  std::string content_;
  std::size_t probed_ = 0;
  bool binary_ = false;
  std::uint64_t line_feeds_ = 0;
  bool ends_with_line_feed_ = false;
  bool any_ = false;
};

// The link's target, or the errno of the failure.
std::expected<std::string, int> read_link(const char* path) {
  // readlink neither ends the text with a NUL nor reports that it cut it short. A result that
  // fills the buffer may therefore be truncated and is read again at twice the size: a 256-byte
  // target fills the first buffer and is accepted from the 512-byte one.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path, target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (std::size_t(n) < target.size()) {
      target.resize(std::size_t(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

Result<std::optional<WorktreeEntry>> read_worktree_entry(const std::filesystem::path& full_path,
                                                         std::string_view relative_path) {
  WorktreeEntry entry;
  entry.path = std::string(relative_path);
  entry.path_text = utf8_lossy(relative_path);

  struct stat meta {};
  if (::lstat(full_path.c_str(), &meta) != 0) {
    // Only ENOENT counts as absent; other errors, such as a folder that may not be searched, are
    // reported.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(CommandError::from_errno(errno));
  }

  if (S_ISLNK(meta.st_mode)) {
    auto target = read_link(full_path.c_str());
    if (!target) {
      // The link can vanish between lstat and readlink, which is treated like a path that was
      // never there.
      if (target.error() == ENOENT) return std::nullopt;
      return std::unexpected(CommandError::from_errno(target.error()));
    }
    if (!is_utf8(*target)) return std::unexpected(CommandError::io("a symlink target could not be read"));
    // A link is hashed over its target text, as git stores it, and what it points to is never
    // opened.
    ContentScan scan(target->size(), target->size() <= kKeptContentBytes);
    scan.add(*target);
    std::move(scan).finish_into(entry);
    entry.mode = "120000";
    return entry;
  }
  if (S_ISDIR(meta.st_mode)) return std::nullopt;
  if (!S_ISREG(meta.st_mode)) return std::unexpected(CommandError::io("not a regular file"));

  // Not following links and not waiting on a FIFO, should the entry be swapped
  // for one after the check above.
  io::UniqueFd fd(::open(full_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(CommandError::from_errno(errno));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(CommandError::from_errno(errno));
  // The type is checked again on the open descriptor, which cannot be swapped, because the path
  // may name something else since lstat.
  if (!S_ISREG(opened.st_mode)) return std::unexpected(CommandError::io("not a regular file"));

  const std::uint64_t size = std::uint64_t(meta.st_size);
  ContentScan scan(size, size <= kKeptContentBytes);
  std::error_code failed = io::read_chunks(
      fd.get(),
      [&](std::string_view chunk) {
        scan.add(chunk);
        return true;
      },
      kReadChunkBytes);
  // Nothing gathered so far is returned on a read error, as a hash and line count over part of the
  // file would look valid.
  if (failed) return std::unexpected(CommandError::from_error_code(failed));
  std::move(scan).finish_into(entry);
  entry.mode = "100644";
  return entry;
}

Result<std::vector<WorktreeEntry>> entries_from_listing(const std::filesystem::path& folder,
                                                        std::string_view listing) {
  std::vector<WorktreeEntry> entries;
  while (!listing.empty()) {
    // With "a.txt", NUL, "sub/", NUL the first piece is read and the second skipped as a folder. A
    // last piece without its NUL is still taken, since a missing separator ends the loop by
    // emptying the listing.
    const std::size_t end = listing.find('\0');
    const std::string_view piece = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (piece.empty() || piece.back() == '/' || !is_utf8(piece)) continue;
    auto entry = read_worktree_entry(folder / std::filesystem::path(std::string(piece)), piece);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // An empty optional means the file went away or became a folder after git listed it, which is
    // no failure.
    if (!*entry) continue;
    (*entry)->untracked = true;
    entries.push_back(std::move(**entry));
  }
  return entries;
}

Result<std::vector<WorktreeEntry>> untracked_paths(const std::filesystem::path& folder) {
  // With -z git separates names by NUL and does not quote them, so the pieces can be used as paths
  // directly. GIT_OPTIONAL_LOCKS=0 keeps this background read from taking locks that another git
  // command may need.
  auto listing = cli::collect({.folder = folder,
                               .args = {"ls-files", "-z", "--others", "--exclude-standard"},
                               .env = {{"GIT_OPTIONAL_LOCKS", "0"}},
                               .failure = cli::exit_failure});
  if (!listing) return std::unexpected(std::move(listing.error()));
  return entries_from_listing(folder, listing->out);
}

}  // namespace vorn::git::units
