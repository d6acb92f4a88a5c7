#pragma once
// An owned file descriptor, closed when its owner ends.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vorn::io {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Reads to the end, going on after interruptions by signals.
std::expected<std::string, std::error_code> read_all(int fd);
// The whole file at the path (links followed).
std::expected<std::string, std::error_code> read_file(const char* path);
// Writes all of the data, going on after interruptions by signals; the error of the
// first write that failed.
std::error_code write_all(int fd, std::string_view data);
// The same over a socket whose peer may be gone: no SIGPIPE, just the error.
std::error_code send_all(int fd, std::string_view data);

enum class Sync : bool { no, yes };
// Writes the text as the whole content of a new or truncated file (mode 0644); with
// Sync::yes it is on disk before the answer. A failed close is an error too: it is
// where some file systems report a failed write.
std::error_code write_file(const char* path, std::string_view text, Sync sync = Sync::no);

}  // namespace vorn::io
