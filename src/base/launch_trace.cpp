/*
 * Appends time-stamped lines to a file named by the environment. Both public functions ask file(),
 * for which an empty variable counts as unset, and the file is opened and closed again for each
 * note.
 */
#include "base/launch_trace.hpp"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/io.hpp"

namespace vorn::launch_trace {
namespace {

const char* file() {
  const char* name = std::getenv("VORN_LAUNCH_TRACE");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

}  // namespace

bool on() { return file() != nullptr; }

void note(std::string_view window, std::string_view kind) {
  const char* name = file();
  if (name == nullptr) return;
  // The clock's zero point is arbitrary, so only differences mean something: 1500.0 and 1512.5 are
  // 12.5 ms apart.
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.1f ", ms);
  std::string line(stamp);
  line.append(window).append(1, ' ').append(kind).append(1, '\n');
  // One write of the whole line with O_APPEND, so lines from several threads never mix.
  io::UniqueFd fd(::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd) (void)io::write_all(fd.get(), line);
}

}  // namespace vorn::launch_trace
