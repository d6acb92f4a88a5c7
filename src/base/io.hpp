#pragma once
// An owned file descriptor, closed when its owner ends.

#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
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

// Reads to the end, going on after interruptions by signals; more than max_bytes is
// `file_too_large`.
std::expected<std::string, std::error_code> read_all(
    int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// Reads until max_bytes have come or the end, going on after interruptions by
// signals: fewer bytes only at the end. What lies beyond the cap stays unread, so a
// caller that must tell a longer file asks for one byte more than it keeps. A caller
// that knows the size to expect (a file's, from fstat) names it, and the first read
// asks for all of it.
std::expected<std::string, std::error_code> read_up_to(int fd, std::size_t max_bytes, std::size_t expected = 0);
// Hands each chunk to `each` as it is read (at most chunk_size bytes) until the end,
// a failed read (its error), or `each` answering false (which stops the reading
// early and is no error). Interruptions by signals are read through.
std::error_code read_chunks(int fd, const std::function<bool(std::string_view chunk)>& each,
                            std::size_t chunk_size = 65536);
// Closes the descriptor and answers close's error, where some file systems report a
// failed write.
std::error_code close(UniqueFd fd);
// The whole file at the path (links followed).
std::expected<std::string, std::error_code> read_file(const char* path);
// The same for a file the program owns and may find tampered with: the path (a link
// followed) must name a regular file of at most max_bytes. It is opened without
// blocking, so a FIFO or a device there never stalls the caller or feeds it without
// end. A folder answers EISDIR, any other kind of file not_regular_file(), a longer
// file EFBIG.
std::expected<std::string, std::error_code> read_regular_file(const char* path, std::size_t max_bytes);
// The error for something at a path that exists but is not a regular file.
std::error_code not_regular_file();
// The error of the system call that just failed on this thread (errno), the one way a
// failed call becomes an error code.
std::error_code last_error();
// Nothing when the path names nothing or (a link followed) a regular file, which a
// replacing write may put its new file in place of; else EISDIR for a folder and
// not_regular_file() for any other kind of file.
std::error_code check_replaceable(const char* path);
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
// Who may read a file the program makes: anyone the umask lets (mode 0644), or only
// its owner (0600), for files that hold account data or what was read from private
// repositories.
enum class Access : bool { shared, owner };
// The same, but whatever is at the path (a stale file, or a link placed there) is
// removed first and the file is created anew, never through a link, with the access
// asked for: for temporary and backup files that are then moved or kept under a name
// the program chose.
std::error_code write_new_file(const char* path, std::string_view text, Sync sync = Sync::no,
                               Access access = Access::shared);

}  // namespace vorn::io
