#pragma once
// Copies of old file versions live under "versions" in the cache folder while the
// program runs; each start removes the whole folder once.

#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "base/error.hpp"

namespace vorn::file_menu {

// Held by the sweep for its whole run and by the writer of a file version while it
// creates the folders and writes its copy, so a copy is never swept half-written
// and a copy requested during the sweep is written after it.
extern std::mutex VERSIONS_LOCK;

// Removes "versions" under the cache folder with everything in it. A missing folder
// is success; any other failure is logged ("version cache sweep failed") and what
// resisted stays for the next start. Set-up runs it once, on a thread of its own.
void sweep_version_cache(const std::filesystem::path& cache);

namespace testing {
// The sweep with the removal of the folder replaced, so a test can make it fail or
// hold it half-way. Answers the failure that was logged.
using RemoveTree = std::function<std::error_code(const std::filesystem::path&)>;
Status sweep_version_cache(const std::filesystem::path& cache, const RemoveTree& remove);
}  // namespace testing

}  // namespace vorn::file_menu
