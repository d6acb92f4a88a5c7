#pragma once
// The details of a paused merge, cherry-pick, revert, rebase or "am", read from the
// state files git leaves in the git folder. Nothing here fails: a file that is
// missing or unusable leaves its field absent or takes a fallback.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/handles.hpp"
#include "git/status.hpp"

namespace vorn::git::paused {

// Ours, theirs, step, stopped commit and whether the step can be skipped, for the
// operation in progress (as status::operation_in_progress names it).
PausedOp detect(git_repository* repo, Operation operation);

// The git command word that continues, skips or aborts the operation paused in the
// git folder: "merge", "am", "rebase", "cherry-pick" or "revert"; nothing when no
// operation is in progress. Agrees with status::operation_in_progress.
std::optional<std::string_view> which_op(const std::filesystem::path& git_folder);

// The file's first line (without its line ending), trimmed; nothing for a missing or
// unreadable file, text that is not UTF-8 and an empty line.
std::optional<std::string> read_first_line(const std::filesystem::path& file);

// The first line of the file in the git folder, only when it is a full hexadecimal
// object id (returned unchanged).
std::optional<std::string> read_head_file(const std::filesystem::path& git_folder, std::string_view name);

// The first line of the state folder's file as an unsigned 32-bit decimal number:
// digits with one optional leading '+', nothing else.
std::optional<std::uint32_t> read_number(const std::filesystem::path& git_folder, std::string_view state_folder,
                                         std::string_view name);
// The same rule on a text.
std::optional<std::uint32_t> parse_number(std::string_view text);

// The commit HEAD resolves to; forty '0' when it resolves to none (an unborn branch).
PausedSide head_side(git_repository* repo);

// The first name, in byte order and without the prefix ("refs/heads/" or
// "refs/remotes/"), of the refs under the prefix that hold exactly that id
// (symbolic refs are passed over, nothing is peeled).
std::optional<std::string> branch_at(git_repository* repo, std::string_view sha, std::string_view prefix);

// A local branch at the commit, else a remote-tracking one, else the commit itself;
// the commit too when the text is no full object id.
PausedSide side_for_commit(git_repository* repo, const std::string& sha);

// git's subject line of a commit message: its first paragraph, lines joined by
// single spaces, trimmed.
std::string summary_of(std::string_view message);

}  // namespace vorn::git::paused
