#pragma once
// The empty hooks folder that commits which skip their hooks point "core.hooksPath" at.

#include <filesystem>
#include <optional>
#include <system_error>

namespace vorn::git::hooks {

// Makes "<cache>/no-hooks" (with parents), removes everything in it and records it
// once. A different folder recorded before is an already-exists failure.
std::error_code prepare_no_hooks_folder(const std::filesystem::path& cache_folder);

// The recorded folder, when set-up made one.
std::optional<std::filesystem::path> no_hooks_folder();

namespace testing {
// Forgets the recorded folder, so that a test can record its own.
void forget_no_hooks_folder();
}  // namespace testing

}  // namespace vorn::git::hooks
