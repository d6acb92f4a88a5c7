#include "editor/conflict_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "base/io.hpp"

namespace vorn::editor {
namespace {

constexpr std::size_t binary_probe = 8000;
constexpr std::size_t read_buffer = 8192;
constexpr std::size_t marker_size = 8;

CommandError io_error(int error) { return CommandError::io(std::error_code(error, std::generic_category()).message()); }

// Reads up to `size` bytes, going on after interruptions; fewer only at the end.
std::expected<std::size_t, int> read_some(int fd, char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, into + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  return done;
}

// Follows the lines across reads; only the first eight bytes of a line are looked at.
class MarkerScan {
 public:
  // The line of the first marker in the bytes so far, when found.
  std::optional<std::uint32_t> feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        next_line();
        continue;
      }
      if (prefix_size_ == marker_size) continue;
      prefix_[prefix_size_++] = c;
      if (prefix_size_ == marker_size && is_marker()) return line_;
    }
    return std::nullopt;
  }

 private:
  bool is_marker() const {
    std::string_view p(prefix_.data(), marker_size);
    return p == "<<<<<<< " || p == ">>>>>>> ";
  }
  void next_line() {
    if (line_ < std::numeric_limits<std::uint32_t>::max()) ++line_;
    prefix_size_ = 0;
  }
  std::array<char, marker_size> prefix_{};
  std::size_t prefix_size_ = 0;
  std::uint32_t line_ = 1;
};

}  // namespace

Result<std::optional<std::uint32_t>> first_conflict_line(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(io_error(errno));
  }
  // Only a regular file is read: a FIFO or a device could block or never end.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(io_error(errno));

  std::array<char, read_buffer> buffer{};
  auto head = read_some(fd.get(), buffer.data(), binary_probe);
  if (!head) return std::unexpected(io_error(head.error()));
  std::string_view first(buffer.data(), *head);
  if (first.find('\0') != std::string_view::npos) return std::nullopt;

  MarkerScan scan;
  if (auto line = scan.feed(first)) return line;
  if (*head < binary_probe) return std::nullopt;
  for (;;) {
    auto got = read_some(fd.get(), buffer.data(), buffer.size());
    if (!got) return std::unexpected(io_error(got.error()));
    if (auto line = scan.feed(std::string_view(buffer.data(), *got))) return line;
    if (*got < buffer.size()) return std::nullopt;
  }
}

}  // namespace vorn::editor
