#include "base/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorn::io {

void UniqueFd::reset(int fd) {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

template <class Write>
std::error_code write_each(std::string_view data, Write write) {
  while (!data.empty()) {
    ssize_t n = write(data);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

std::error_code write_opened(UniqueFd fd, std::string_view text, Sync sync) {
  if (!fd) return {errno, std::generic_category()};
  std::error_code ec = write_all(fd.get(), text);
  if (!ec && sync == Sync::yes && ::fsync(fd.get()) != 0) ec = {errno, std::generic_category()};
  if (std::error_code closed = close(std::move(fd)); closed && !ec) ec = closed;
  return ec;
}

class NotRegularCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "vorn.io"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code not_regular_file() {
  static const NotRegularCategory category;
  return {1, category};
}

std::error_code write_file(const char* path, std::string_view text, Sync sync) {
  return write_opened(UniqueFd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), text, sync);
}

std::error_code write_new_file(const char* path, std::string_view text, Sync sync, Access access) {
  if (::unlink(path) != 0 && errno != ENOENT) return {errno, std::generic_category()};
  // O_EXCL never follows a link: one put there after the unlink fails the open. The
  // mode is the file's from its creation on: no moment when others could open it.
  const mode_t mode = access == Access::owner ? 0600 : 0644;
  return write_opened(UniqueFd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)), text, sync);
}

std::expected<std::string, std::error_code> read_regular_file(const char* path, std::size_t max_bytes) {
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
  if (std::uintmax_t(st.st_size) > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  // The file can still grow while it is read: the bound holds for what is read.
  return read_all(fd.get(), max_bytes);
}

std::error_code check_replaceable(const char* path) {
  struct stat st{};
  // A path that cannot be looked at is left to the write to report.
  if (::stat(path, &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  return not_regular_file();
}

std::expected<std::string, std::error_code> read_all(int fd, std::size_t max_bytes) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) return bytes;
    if (bytes.size() + std::size_t(n) > max_bytes) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    bytes.append(buf, std::size_t(n));
  }
}

std::expected<std::string, std::error_code> read_up_to(int fd, std::size_t max_bytes, std::size_t expected) {
  std::string bytes;
  while (bytes.size() < max_bytes) {
    const std::size_t used = bytes.size();
    // Steps that grow with what came keep a large file to few reads.
    const std::size_t step = std::max<std::size_t>(used == 0 ? expected : used, 65536);
    const std::size_t want = std::min<std::size_t>(max_bytes - used, step);
    // The new room is read into as it is: clearing it first would cost a pass over
    // every byte of a large file.
    ssize_t n = 0;
    bytes.resize_and_overwrite(used + want, [&](char* data, std::size_t) {
      n = ::read(fd, data + used, want);
      return used + std::size_t(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
  }
  return bytes;
}

std::error_code read_chunks(int fd, const std::function<bool(std::string_view chunk)>& each,
                            std::size_t chunk_size) {
  std::string buffer(std::max<std::size_t>(chunk_size, 1), '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (n == 0 || !each(std::string_view(buffer.data(), std::size_t(n)))) return {};
  }
}

std::error_code close(UniqueFd fd) {
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd && ::close(fd.release()) != 0) return {errno, std::generic_category()};
  return {};
}

std::expected<std::string, std::error_code> read_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  return read_all(fd.get());
}

std::error_code write_all(int fd, std::string_view data) {
  return write_each(data, [fd](std::string_view d) { return ::write(fd, d.data(), d.size()); });
}

std::error_code send_all(int fd, std::string_view data) {
  return write_each(data, [fd](std::string_view d) { return ::send(fd, d.data(), d.size(), MSG_NOSIGNAL); });
}

}  // namespace vorn::io
