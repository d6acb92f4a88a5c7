#include "terminal/child.hpp"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::terminal {

bool is_executable_file(std::string_view path) {
  if (path.empty()) return false;
  std::string p(path);
  if (p.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Root passes an access check for any file with one execute bit; others need their own.
  return (st.st_mode & 0111) != 0 && ::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace vorn::terminal
