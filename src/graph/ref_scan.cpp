#include "graph/ref_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "base/siphash.hpp"

namespace vorn::graph::ref_scan {

namespace fs = std::filesystem;

namespace {

// The stamp's digest: SipHash-1-3 under the all-zero key, with integers fed as their
// little-endian bytes.
class StampHasher {
 public:
  void write(std::string_view bytes) { hash_.update(bytes); }
  void write_u8(std::uint8_t value) { write(std::string_view(reinterpret_cast<const char*>(&value), 1)); }
  void write_u64(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = char((value >> (8 * i)) & 0xff);
    write(std::string_view(bytes, 8));
  }
  std::uint64_t finish() const { return hash_.finish(); }

 private:
  base::SipHash13 hash_;
};

FileTime plus_two_seconds(FileTime time) {
  return time > std::numeric_limits<FileTime>::max() - two_seconds ? std::numeric_limits<FileTime>::max()
                                                                    : time + two_seconds;
}

// git writes a ref as "<name>.lock" and renames it; a name that is only ".lock" is no such file.
bool is_lock_file(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "lock";
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

FileTime file_time(std::int64_t seconds, std::int64_t nanoseconds) {
  // 1601-01-01 lies 11644473600 seconds before 1970-01-01.
  return (seconds + 11'644'473'600LL) * 10'000'000LL + nanoseconds / 100;
}

FileTime now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return file_time(seconds.count(), nanoseconds.count());
}

namespace {

// Larger than any ref file or packed-refs git writes.
constexpr std::size_t largest_read = std::size_t{1} << 30;

}  // namespace

Status scan(StampMap& old_stamps, StampMap& new_stamps, const fs::path& path, std::optional<FileTime> mtime,
            std::uint64_t size, FileTime now) {
  if (auto old = old_stamps.extract(path)) {
    const FileStamp& stamp = old.mapped();
    if (stamp.size == size && mtime && stamp.mtime == mtime && stamp.stamped_at >= plus_two_seconds(*mtime)) {
      new_stamps.insert(std::move(old));
      return {};
    }
  }
  StampHasher hasher;
  const auto by_metadata = [&] {
    hasher.write_u8(0xff);
    hasher.write_u64(size);
    hasher.write_u64(1);
    hasher.write_u64(std::uint64_t(mtime.value_or(0)));
  };
  if (mtime && now >= plus_two_seconds(*mtime)) {
    by_metadata();
  } else {
    // Opened without blocking: a FIFO in the refs (its time set ahead, so it always
    // looks fresh) must not hold the scan for ever. Anything but a file is stamped by
    // what its listing says.
    auto content = io::read_regular_file(path.c_str(), largest_read);
    if (content) {
      hasher.write(*content);
    } else if (content.error() == io::not_regular_file()) {
      by_metadata();
    } else {
      if (content.error() == std::errc::no_such_file_or_directory) return {};
      return std::unexpected(CommandError::from_error_code(content.error()));
    }
  }
  new_stamps.insert_or_assign(path, FileStamp{size, mtime, now, hasher.finish()});
  return {};
}

namespace {

// One folder's entries as its listing gave them, each as it is itself (a link not
// followed), and the next one to stamp.
struct Listed {
  fs::path folder;
  std::vector<std::pair<std::string, struct stat>> entries;
  std::size_t next = 0;
};

// The folder's entries, read whole and the folder closed again, so that a deep tree
// holds no folder open per level; none when the folder is gone.
Result<std::optional<Listed>> list_folder(const fs::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(CommandError::from_errno(errno));
  }
  Listed listed{folder, {}, 0};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(CommandError::from_errno(errno));
      return listed;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || is_lock_file(name)) continue;
    // The entry itself, as a listing reports it: a link is stamped, never followed.
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing
      return std::unexpected(CommandError::from_errno(errno));
    }
    listed.entries.emplace_back(std::string(name), info);
  }
}

}  // namespace

Status scan_dir(StampMap& old_stamps, StampMap& new_stamps, const fs::path& folder, FileTime now) {
  // The folders being listed stand on a stack of their own, not the thread's: the refs
  // folder of a repository may nest as deep as its maker liked.
  std::vector<Listed> open;
  auto first = list_folder(folder);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return {};
  open.push_back(std::move(**first));
  while (!open.empty()) {
    Listed& listed = open.back();
    if (listed.next == listed.entries.size()) {
      open.pop_back();
      continue;
    }
    const auto& [name, info] = listed.entries[listed.next++];
    const fs::path path = listed.folder / name;
    if (S_ISDIR(info.st_mode)) {
      auto inner = list_folder(path);
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (*inner) open.push_back(std::move(**inner));
      continue;
    }
    if (auto done = scan(old_stamps, new_stamps, path, file_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                         std::uint64_t(info.st_size), now);
        !done)
      return done;
  }
  return {};
}

}  // namespace vorn::graph::ref_scan
