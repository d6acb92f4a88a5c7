#pragma once
// Intraline marks between the two sides of a conflict region.

#include <string>
#include <string_view>
#include <vector>

#include "git/conflict.hpp"
#include "git/intraline/marks.hpp"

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
