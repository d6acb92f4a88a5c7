#pragma once
// What a benchmark takes from its environment: a count, or a list of tree sizes, each
// with the default a plain run uses.

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vorn::bench {

inline int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A comma-separated list of sizes, such as "4800,100000".
inline std::vector<std::size_t> size_list(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::stringstream list(v && *v ? v : fallback);
  std::vector<std::size_t> sizes;
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) sizes.push_back(std::size_t(std::strtoull(item.c_str(), nullptr, 10)));
  return sizes;
}

}  // namespace vorn::bench
