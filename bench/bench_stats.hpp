#pragma once
// The statistics every benchmark reports: timings vary run to run, so each reports
// the middle of its series rather than its mean.

#include <algorithm>
#include <vector>

namespace vorn::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace vorn::bench
