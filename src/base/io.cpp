#include "base/io.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

std::error_code write_file(const char* path, std::string_view text, Sync sync) {
  UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return {errno, std::generic_category()};
  std::error_code ec = write_all(fd.get(), text);
  if (!ec && sync == Sync::yes && ::fsync(fd.get()) != 0) ec = {errno, std::generic_category()};
  if (::close(fd.release()) != 0 && !ec) ec = {errno, std::generic_category()};
  return ec;
}

std::expected<std::string, std::error_code> read_all(int fd) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) return bytes;
    bytes.append(buf, std::size_t(n));
  }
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
