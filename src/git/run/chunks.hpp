#pragma once
// Names to and from git: a list cut into pieces that fit on one command line, and
// git's NUL-separated name output taken apart.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::git {

// Consecutive pieces of `items`: a piece takes items while the sum of (bytes + 1)
// stays at most `limit`, and always at least one, so a longer item stands alone.
inline std::vector<std::span<const std::string>> chunk_by_bytes(std::span<const std::string> items,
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

// Calls `each` with every non-empty piece of NUL-separated output, in order.
template <class F>
void for_each_name(std::string_view output, F&& each) {
  while (!output.empty()) {
    const std::size_t end = output.find('\0');
    const std::string_view name = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!name.empty()) each(name);
  }
}

}  // namespace vorn::git
