#pragma once
// The Git library's process-wide set-up and its failures as the program's errors.

#include "base/error.hpp"

namespace vorn::git {

// Readies the library once for the program's whole run; every in-process reader
// calls it before its first use of the library.
void init_library();
// Whether that set-up has finished, so that a first use of the library waits for
// nothing; never waits itself.
bool library_ready();

// CommandError::from_display of the library's last failure on this thread.
CommandError library_failure();

}  // namespace vorn::git
