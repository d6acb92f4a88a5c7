/*
 * Splits both sides of a conflict region into lines and spreads the marks of paired lines over two
 * lists that run parallel to those lines.
 */
#include "git/conflicts/regions.hpp"

namespace vorn::git::regions {

std::vector<std::string> side_lines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  // Dropping one final '\n' keeps "a\nb\n" at two lines instead of adding an empty third.
  if (text.back() == '\n') text.remove_suffix(1);
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

RegionMarks region_marks(const conflict::ConflictRegion& region, intraline::IntralineBudget& budget) {
  const std::vector<std::string> ours = side_lines(region.ours);
  const std::vector<std::string> theirs = side_lines(region.theirs);
  RegionMarks marks;
  // Sized up front, so a line in no pair keeps an empty list.
  marks.ours.resize(ours.size());
  marks.theirs.resize(theirs.size());
  for (auto& pair : intraline::mark_block(budget, ours, theirs)) {
    marks.ours[pair.old_index] = std::move(pair.old_marks);
    marks.theirs[pair.new_index] = std::move(pair.new_marks);
  }
  return marks;
}

}  // namespace vorn::git::regions
