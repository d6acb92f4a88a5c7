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
    return std::unexpected(CommandError::from_errno(errno));
  }
  // Only a regular file is read: a FIFO or a device could block or never end.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(CommandError::from_errno(errno));

  auto head = io::read_up_to(fd.get(), binary_probe);
  if (!head) return std::unexpected(CommandError::from_error_code(head.error()));
  if (head->find('\0') != std::string::npos) return std::nullopt;

  MarkerScan scan;
  std::optional<std::uint32_t> found = scan.feed(*head);
  if (found || head->size() < binary_probe) return found;
  std::error_code failed = io::read_chunks(
      fd.get(),
      [&](std::string_view chunk) {
        found = scan.feed(chunk);
        return !found;
      },
      read_buffer);
  if (failed) return std::unexpected(CommandError::from_error_code(failed));
  return found;
}

}  // namespace vorn::editor
