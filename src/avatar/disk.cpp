/*
 * Keeps avatar outcomes as small files in one folder and mirrors fresh ones in the memory table. A
 * caller tries load first and hands store whatever the outside sources then give. Both end in
 * remember, which alone writes the table here and takes its lock. A file's modification time is
 * its only date, so anything that touches a file prolongs its life. prune works on the folder
 * alone and leaves memory as it is.
 */
#include "avatar/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>


#include "avatar/fetch.hpp"
#include "base/io.hpp"
#include "base/replace_file.hpp"
#include "base/logging.hpp"

namespace vorn::avatar::disk {
namespace {

namespace fs = std::filesystem;
using logging::LogField;

// The system time from stat is moved onto the file clock, so that it can be compared with the time
// from state.clock().
WallTime file_time(const timespec& t) {
  using namespace std::chrono;
  return file_clock::from_sys(sys_time<nanoseconds>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

// Now minus the time, a time in the future counting as age 0.
std::chrono::nanoseconds age_of(WallTime now, WallTime written) {
  return written > now ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(now - written);
}

// A null data_url records that no image was found. The caller must not hold memory_lock.
void remember(AvatarsState& state, std::string_view email, std::shared_ptr<const std::string> data_url,
              bool github_tried, WallTime expires) {
  std::lock_guard g(state.memory_lock);
  state.memory.insert_or_assign(std::string(email), CachedAvatar{std::move(data_url), github_tried, expires});
}

}  // namespace

std::string cache_name(std::string_view email) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(email.data()), email.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  // The high half of each byte comes first: 0x3f gives '3' and then 'f'.
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

CacheRead load(AvatarsState& state, std::string_view email, std::string_view name) {
  const fs::path path = state.folder / name;
  const WallTime now = state.clock();
  auto failed = [](int err) {
    if (err != ENOENT) logging::warn(logging::modules::avatar_disk, "avatar cache read failed", {LogField::io(std::error_code(err, std::generic_category()))});
    return CacheRead{};
  };
  // O_NONBLOCK keeps the open from hanging if a FIFO lies at this path.
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  // One byte more than an image may have tells a longer file apart.
  auto bytes = io::read_up_to(fd.get(), max_image_bytes + 1);
  if (!bytes) return failed(bytes.error().value());

  const auto age = age_of(now, file_time(st.st_mtim));
  // A lone byte other than 'n' is no marker: it falls through, fails the image check and reads as
  // absent.
  if (bytes->size() <= 1 && (bytes->empty() || (*bytes)[0] == 'n')) {
    const bool github_tried = bytes->empty();
    if (age > no_image_lifetime) return {};
    // The remaining life counts from the file's time, not from this read: a marker written 20
    // hours ago stays in memory for 4 more.
    remember(state, email, nullptr, github_tried, now + (no_image_lifetime - age));
    return {CacheRead::Kind::freshNoImage, {}, github_tried};
  }
  if (bytes->size() > max_image_bytes) return {};
  auto mime = fetch::sniff_image(*bytes);
  if (!mime) return {};
  auto data_url = std::make_shared<const std::string>(fetch::data_url(*mime, *bytes));
  // A stale image is returned as a fallback but not remembered, so memory cannot pass it off as
  // fresh.
  if (age > image_lifetime) return {CacheRead::Kind::staleImage, *data_url, false};
  remember(state, email, data_url, false, now + (image_lifetime - age));
  return {CacheRead::Kind::freshImage, *data_url, false};
}

bool store(AvatarsState& state, std::string_view email, std::string_view name, const CacheContent& content) {
  // Held until the function returns, so a switch-off that needs the writer lock cannot fall
  // between the check and the writes.
  auto held = state.hold_enabled();
  if (!state.enabled_held()) return false;

  std::string_view bytes = content.image ? std::string_view(content.bytes)
                                         : (content.githubTried ? std::string_view() : std::string_view("n"));
  std::error_code ec;
  fs::create_directories(state.folder, ec);
  // Several stores of one address may run at once: each has a temporary file of its own.
  // A picture lost or cut short in a power cut is fetched again, so nothing waits for
  // the disk.
  if (!ec)
    ec = io::replace_file(state.folder / name, bytes,
                          {.temporary = io::unique_temporary_name(name), .flush = io::Flush::none});
  if (ec) logging::warn(logging::modules::avatar_disk, "avatar cache write failed", {LogField::io(ec)});

  const WallTime now = state.clock();
  // A full lifetime starts here even when the write failed, which spares the outside sources a
  // repeat request until it runs out.
  if (content.image)
    remember(state, email, std::make_shared<const std::string>(content.dataUrl), false, now + image_lifetime);
  else
    remember(state, email, nullptr, content.githubTried, now + no_image_lifetime);
  return true;
}

void prune(AvatarsState& state) {
  const WallTime now = state.clock();
  DIR* dir = ::opendir(state.folder.c_str());
  if (!dir) {
    if (errno != ENOENT)
      logging::warn(logging::modules::avatar_disk, "avatar cache prune failed", {LogField::io(std::error_code(errno, std::generic_category()))});
    return;
  }
  const int dfd = ::dirfd(dir);
  // A failed read of the next entry ends the walk, like the end of the listing.
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Never follows a link: links and folders are not the cache's files.
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    const WallTime written = file_time(st.st_mtim);
    // Files dated in the future are kept, and testing for them first means the subtraction is
    // never negative.
    if (written > now || now - written <= prune_age) continue;
    if (::unlinkat(dfd, entry->d_name, 0) != 0)
      logging::warn(logging::modules::avatar_disk, "avatar cache prune failed", {LogField::io(std::error_code(errno, std::generic_category()))});
  }
  ::closedir(dir);
}

}  // namespace vorn::avatar::disk
