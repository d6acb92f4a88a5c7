#pragma once
// The automatic stash around commands that move HEAD or rewrite the work tree: local
// changes (untracked files too) are stashed first and put back afterwards, or left in
// the stash list, found again later by the stash commit's id.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::ops {

// The stash message of an automatic stash: "VORN: " and the operation's label.
std::string autostash_message(std::string_view label);

// Runs the step; with `stash`, inside an automatic stash labelled "VORN: <label>".
// The answer is the id of a stash left in the list (the step paused or the changes
// did not go back), else none. A failed step fails the whole with its own error after
// the changes were put back as far as git allows; when they could not be, the error
// names the stash that holds them (CommandError::kept_stash). The caller holds the repository
// lock and has checked that the repository is idle.
Result<std::optional<std::string>> run_with_autostash(const std::filesystem::path& folder, bool stash,
                                                      std::string_view label, const std::function<Status()>& step);

// "stash push --include-untracked [-m message]": the new stash commit's id, or none
// when there was nothing to save.
Result<std::optional<std::string>> stash_push(const std::filesystem::path& folder,
                                              std::optional<std::string_view> message);

// Pops the stash with that commit id: none when it went back and left the list, the
// id again when git kept the entry (conflicts, changes in the way).
Result<std::optional<std::string>> restore_kept_stash(const std::filesystem::path& folder, std::string_view sha);

// "stash@{n}" of the entry holding that stash commit, counted from the newest;
// `unknownCommit` when no entry does.
Result<std::string> find_stash_entry(git_repository* repo, const ObjectId& id);

// find_stash_entry() in the repository of the work tree at the folder, for an id as
// text (`malformedSha` unless 40 lower-case digits).
Result<std::string> find_kept_entry(const std::filesystem::path& folder, std::string_view sha);

// "stash pop|apply --index <selector>"; when git says its index has conflicts, once
// more without "--index". The last run's output, whatever its exit.
Result<cli::GitOutput> apply_stash_entry(const std::filesystem::path& folder, const std::string& selector, bool pop);

}  // namespace vorn::git::ops
