#include "platform/fifo_wait.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/io.hpp"

namespace vorn::platform {

namespace {

std::string proc_file(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// A file of /proc, read in one call: they are small and say they are empty.
std::optional<std::string> read_small(const std::string& path) {
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::array<char, 4096> buf{};
  const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  return std::string(buf.data(), std::size_t(n));
}

std::optional<std::string> link_target(const std::string& path) {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0 || std::size_t(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), std::size_t(n));
}

// The text at `address` in the process's memory, up to its NUL.
std::optional<std::string> text_at(pid_t pid, unsigned long long address) {
  io::UniqueFd mem(::open(proc_file(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem) return std::nullopt;
  std::string text;
  std::array<char, 256> buf{};
  while (text.size() < 4096) {
    const ssize_t n = ::pread(mem.get(), buf.data(), buf.size(), off_t(address + text.size()));
    if (n <= 0) return std::nullopt;
    const std::string_view got(buf.data(), std::size_t(n));
    if (const auto end = got.find('\0'); end != std::string_view::npos) return text.append(got.substr(0, end));
    text.append(got);
  }
  return std::nullopt;
}

// The path the process's open call names, made absolute: the call and its arguments
// from /proc/<pid>/syscall ("<number> <arg0> <arg1> ..."), the folder from its
// working folder or the folder descriptor it passed.
std::optional<std::string> opened_path(pid_t pid) {
  auto line = read_small(proc_file(pid, "syscall"));
  if (!line) return std::nullopt;
  std::vector<unsigned long long> fields;
  for (const char* p = line->c_str(); *p;) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p, &end, 0);
    if (end == p) break;
    fields.push_back(value);
    p = end;
  }
  if (fields.size() < 3) return std::nullopt;
  long dir_fd = AT_FDCWD;
  unsigned long long name = 0;
  if (long(fields[0]) == SYS_openat) {
    dir_fd = long(int(fields[1]));
    name = fields[2];
#ifdef SYS_open
  } else if (long(fields[0]) == SYS_open) {
    name = fields[1];
#endif
  } else {
    return std::nullopt;
  }
  auto path = text_at(pid, name);
  if (!path) return std::nullopt;
  if (path->starts_with('/')) return path;
  auto base = link_target(dir_fd == AT_FDCWD ? proc_file(pid, "cwd") : proc_file(pid, ("fd/" + std::to_string(dir_fd)).c_str()));
  if (!base) return std::nullopt;
  return *base + "/" + *path;
}

}  // namespace

std::optional<std::string> fifo_being_opened(pid_t pid) {
  auto wchan = read_small(proc_file(pid, "wchan"));
  if (!wchan) return std::nullopt;
  // The kernel's function that waits for the other end; "fifo_open" where it is inlined.
  if (*wchan != "wait_for_partner" && *wchan != "fifo_open") return std::nullopt;
  return opened_path(pid).value_or(std::string());
}

}  // namespace vorn::platform
