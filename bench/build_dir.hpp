#pragma once
// The build folder, found from the running benchmark (build/bench/<name>) rather than
// compiled in: a path on the compile line would make every clone miss the compiler cache.

#include <filesystem>

namespace vorn::bench {

inline std::filesystem::path build_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

}  // namespace vorn::bench
