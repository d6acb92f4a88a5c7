#pragma once
// The statistics every benchmark reports: timings vary run to run, so each reports
// the middle of its series rather than its mean.

#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace vorn::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The machine's load over the last minute, as uptime shows it: a side-by-side figure
// means more beside it.
inline double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace vorn::bench
