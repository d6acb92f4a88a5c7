#pragma once
// Where releases live: `R/versions/<version>/` holds one release (`vorn`,
// `vorn-shell.so`, ...) and `R/current` is a symbolic link to `versions/<version>`.
// Installing unpacks into a partial folder, renames it into place and then swaps
// `current` with one rename: a failure or a kill before that rename leaves the running
// version in force, and the running version's files are never written or removed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "update/facility.hpp"
#include "update/package.hpp"

namespace vorn::update {

struct Layout {
  std::filesystem::path root;  // R
  std::string running;         // the version folder the program runs from
};

// The layout of a program at that path: it lies in `R/versions/<name>/` and `R/current`
// is a symbolic link. None otherwise (a build tree, a system package).
std::optional<Layout> layout_of(const std::filesystem::path& executable);
// The same for this process.
std::optional<Layout> running_layout();

// Puts the checked package in place as `versions/<version>` and points `current` at
// it. File errors give Failure::io; the partial folder is removed on failure.
std::expected<void, Failure> install_into(const Layout& layout, const Package& package, const std::string& version);

// Removes what an interrupted install left and every version folder that is neither
// `current`'s target nor the running one. An install and a clean-up in this process
// never run at once: each waits for the other to end.
void clean_layout(const Layout& layout);

}  // namespace vorn::update
