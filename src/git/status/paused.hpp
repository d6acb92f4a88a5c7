#pragma once
// The details of a paused merge, cherry-pick, revert, rebase or "am", read from the
// state files git leaves in the git folder. Nothing here fails: a file that is
// missing or unusable leaves its field absent or takes a fallback.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/store/handles.hpp"

namespace vorn::git {

// The operation git left paused; "am" counts as a rebase.
enum class Operation : std::uint8_t { merge, rebase, cherryPick, revert };

// One side of a paused operation: a branch by name, a commit by id, the patch being
// applied, or the inverse of the commit being reverted.
struct PausedSide {
  enum class Kind : std::uint8_t { branch, commit, patch, revert };
  Kind kind = Kind::commit;
  std::string value;  // the branch's short name, or the commit id; empty for patch and revert
  static PausedSide branch(std::string name) { return {Kind::branch, std::move(name)}; }
  static PausedSide commit(std::string sha) { return {Kind::commit, std::move(sha)}; }
  bool operator==(const PausedSide&) const = default;
};

struct PausedStep {
  std::uint32_t at = 0;
  std::uint32_t of = 0;
  bool operator==(const PausedStep&) const = default;
};

struct PausedCommit {
  std::string sha;
  std::string summary;
  bool operator==(const PausedCommit&) const = default;
};

struct PausedOp {
  PausedSide ours;
  PausedSide theirs;
  std::optional<PausedStep> step;
  std::optional<PausedCommit> commit;
  bool can_skip = false;
  bool operator==(const PausedOp&) const = default;
};

}  // namespace vorn::git

namespace vorn::git::paused {

// The operation whose state files the git folder holds, tested in the order
// rebase-merge, rebase-apply, MERGE_HEAD, CHERRY_PICK_HEAD, REVERT_HEAD; the first
// present decides. Never fails: what cannot be examined counts as absent.
std::optional<Operation> operation_in_progress(const std::filesystem::path& git_folder);

// Ours, theirs, step, stopped commit and whether the step can be skipped, for the
// operation in progress (as operation_in_progress names it).
PausedOp detect(git_repository* repo, Operation operation);

// The git command word that continues, skips or aborts the operation paused in the
// git folder: "merge", "am", "rebase", "cherry-pick" or "revert"; nothing when no
// operation is in progress. Agrees with operation_in_progress.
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
