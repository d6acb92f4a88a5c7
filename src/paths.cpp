/*
 * Resolves a path with realpath and reports failure as an io error.
 */
#include "paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vorn::paths {

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(CommandError::io(std::strerror(ENOENT)));
  // Given no buffer, realpath allocates the result with malloc, hence the free below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(CommandError::io(std::strerror(errno)));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace vorn::paths
