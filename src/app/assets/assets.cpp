/*
 * Finds embedded files by exact path with a binary search, which works only while the table stays
 * sorted by the same bytewise order as the comparison.
 */
#include "app/assets/assets.hpp"

#include <algorithm>

#include "app/assets/table.hpp"

namespace vorn::assets {

std::span<const Asset> all() { return {table::entries, table::entry_count}; }

const Asset* find(std::string_view path) {
  const auto entries = all();
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}


}  // namespace vorn::assets
