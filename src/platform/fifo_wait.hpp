#pragma once
// Whether a process sits waiting to open a FIFO. Opening a FIFO waits until its other
// end is opened too; a program that opens what it takes for a plain file (git reading
// a ".gitignore" or an "info/exclude" that someone made a FIFO) waits there for ever,
// using no time and printing nothing. The kernel shows the wait in /proc.

#include <sys/types.h>

#include <optional>
#include <string>

namespace vorn::platform {

// The FIFO the process is waiting to open, as an absolute path when the open call's
// arguments can be read (an empty text when they cannot); none when it is not
// waiting on a FIFO's open, or is gone.
std::optional<std::string> fifo_being_opened(pid_t pid);

}  // namespace vorn::platform
