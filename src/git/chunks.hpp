#pragma once
// Cutting a list of names into pieces that fit on one git command line.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vorn::git {

// Consecutive pieces of `items`: a piece takes items while the sum of (bytes + 1)
// stays at most `limit`, and always at least one, so a longer item stands alone.
inline std::vector<std::span<const std::string>> chunk_by_bytes(const std::vector<std::string>& items,
                                                                std::size_t limit = 8192) {
  std::vector<std::span<const std::string>> chunks;
  std::size_t begin = 0, used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t cost = items[i].size() + 1;
    if (i > begin && used + cost > limit) {
      chunks.emplace_back(items.data() + begin, i - begin);
      begin = i;
      used = 0;
    }
    used += cost;
  }
  if (begin < items.size()) chunks.emplace_back(items.data() + begin, items.size() - begin);
  return chunks;
}

}  // namespace vorn::git
