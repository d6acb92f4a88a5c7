#pragma once
// For the start benchmarks (bench/first_rows.mjs): when "VORN_LAUNCH_TRACE" names a file,
// each step of a start is appended to it as one line "<ms> <window> <kind>", the
// milliseconds on the monotonic clock. The steps: the launch messages and show requests,
// the calls of each page and their answers ("call:<command>", "answer:<command>"), and the
// program's own steps on the way to its windows. Nothing is written without the variable,
// and a failed write is ignored.

#include <string_view>

namespace vorn::launch_trace {

// Whether steps are noted now (the variable is read each time, so a test may set it).
bool on();
void note(std::string_view window, std::string_view kind);

}  // namespace vorn::launch_trace
