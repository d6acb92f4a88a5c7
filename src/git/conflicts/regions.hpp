#pragma once
// Intraline marks between the two sides of a conflict region.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/intraline/marks.hpp"

namespace vorn::conflict {

// One conflict region; the marker lines themselves belong to no text.
struct ConflictRegion {
  std::uint32_t index = 0;  // counting regions only, from 0
  std::uint32_t line = 0;   // 1-based line of the opening marker
  std::string ours;
  std::optional<std::string> base;  // none without a base part
  std::string theirs;
  bool operator==(const ConflictRegion&) const = default;
};

}  // namespace vorn::conflict

namespace vorn::git::regions {

// One list of marks per line of a side.
struct RegionMarks {
  std::vector<std::vector<intraline::Mark>> ours;
  std::vector<std::vector<intraline::Mark>> theirs;
};

// The text's lines without their line ends ("\n", or "\r\n"); an empty text has none.
std::vector<std::string> side_lines(std::string_view text);

// Ours as the old side, theirs as the new; the base gets no marks.
RegionMarks region_marks(const conflict::ConflictRegion& region, intraline::IntralineBudget& budget);

}  // namespace vorn::git::regions
