#pragma once
// Running git's merge and rebase: the message git writes for merging a ref, the
// words of a merge commit, and the one runner that tells a stop on conflicts from a
// refusing hook, local changes in the way and other failures.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::ops {

// git fmt-merge-msg for merging the ref (under refs/heads/, refs/remotes/ or
// refs/tags/) whose target is `id`; none for any other ref (git does not run) or when
// git writes only white space. A failed run is cli::failure_error().
Result<std::optional<std::string>> merge_message(const std::filesystem::path& folder, std::string_view reference,
                                                 const ObjectId& id);

// merge --no-ff --no-edit --no-autostash [-m message] -- revision
cli::Args merge_args(const std::optional<std::string>& message, std::string_view revision);

// Runs a merge or rebase. Success when git finished, or stopped on conflicts with the
// operation left in progress. A merge commit a hook refused is aborted and answered
// `hookFailed`, as is a refused rebase; then `localChanges`, else git's failure.
Status run_merge_like(const std::filesystem::path& folder, const std::filesystem::path& git_folder,
                      const cli::Args& args);

}  // namespace vorn::git::ops
