#pragma once
// Recording a repository in the library: an opened, cloned or created one, and
// the mark of a clone that is running into its folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/mod.hpp"

namespace vorn::library {

// A change of "lastBranch": nothing keeps it, a value (text or none) sets it.
using BranchChange = std::optional<std::optional<std::string>>;
inline constexpr BranchChange keep_branch = std::nullopt;
inline BranchChange set_branch(std::optional<std::string> branch) { return BranchChange(std::in_place, std::move(branch)); }

// Records a repository: updates the entry found for the path (opening time when
// given, cloneUrl always, lastBranch as asked, clone mark cleared) or appends a
// new one. Always counts as a change.
void touch(LibraryState& library, const std::string& path, AddedBy added_by, std::optional<std::string> clone_url,
           BranchChange last_branch, std::optional<Clock::time_point> opened, Clock::time_point now);

// Marks the folder as the target of clone `id`: an existing entry gets the mark
// (keeping an earlier mark's "fresh"), otherwise a fresh "cloned" entry is
// appended. Always counts as a change.
void mark_cloning(LibraryState& library, std::uint32_t id, std::string_view address, const std::string& folder,
                  Clock::time_point now = Clock::now());

}  // namespace vorn::library
