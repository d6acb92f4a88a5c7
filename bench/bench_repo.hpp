#pragma once
// What the benchmarks on generated repositories share: a private folder for the
// repository, file writes that abort on failure, and the median of timings.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorn::bench {

// A new private folder's "repo" subfolder, created; empty on failure. Removing the
// parent folder at the end takes everything else the benchmark wrote beside it.
inline std::filesystem::path new_repo_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  const std::filesystem::path repo = std::filesystem::path(tmpl) / "repo";
  std::filesystem::create_directories(repo);
  return repo;
}

inline void write_text(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) std::abort();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace vorn::bench
