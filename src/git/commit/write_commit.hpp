#pragma once
// Writing one commit with git's own "commit", message on standard input, hooks traced
// while it runs, and every way that run can end turned into one answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/hooks/events.hpp"
#include "git/run/net_ops.hpp"

struct git_repository;

namespace vorn::git::hooks::tracer {
struct HookRun;
}

namespace vorn::git::write_commit {

struct WriteCommitRequest {
  std::string message;                               // to git's standard input byte for byte
  std::optional<std::filesystem::path> hooks_folder; // skip hooks: core.hooksPath points here
  std::optional<std::string> profile_file;           // an extra configuration include for this run
  bool amend = false;
};

// Runs `git -C repo [-c include.path=P] [-c core.hooksPath=F] commit -q
// --cleanup=whitespace -F - [--amend]` under the registration's cancel flag, its hooks
// traced unless git could start none (hooks::may_run_hooks). Success means HEAD names
// the new commit (also when a cancel came after git had written it).
// HEAD and the git folder are read through `open` when the caller holds the
// repository open at the path, else through a handle of the run's own.
Status write_commit(const std::filesystem::path& repo, const NetRegistration& registration,
                    const WriteCommitRequest& request, hooks::HookEventSink sink = {},
                    git_repository* open = nullptr);

// The commit command's work on a repository its caller holds open, under its commit
// slot and operation lock: the message checked, `nothingToCommit` for a plain commit
// with nothing staged (unless a merge is being concluded), the commit written with
// hooks skipped through an empty hooks folder when asked. Answers HEAD's new commit.
struct CommitJob {
  std::string message;
  bool amend = false;
  bool skip_hooks = false;
  std::optional<std::string> profile_file;  // an extra configuration include for this run
};
Result<std::string> commit(git_repository* repo, const std::filesystem::path& path, const NetRegistration& registration,
                           const CommitJob& job, hooks::HookEventSink sink);

// "-c", "core.hooksPath=<folder>" for a folder; nothing without one.
cli::Args hooks_path_args(const std::optional<std::filesystem::path>& folder);
// True when the index has nothing staged against HEAD.
Result<bool> staged_nothing(const std::filesystem::path& repo);
// The same on the repository the caller holds open at the path.
Result<bool> staged_nothing(git_repository* handle, const std::filesystem::path& repo);
// The commit HEAD resolves to, read afresh; none for no repository or an unborn HEAD.
std::optional<std::string> read_head(const std::filesystem::path& repo);
// Both texts trimmed, the non-empty ones joined by "\n", cleaned of terminal control
// and cut to at most 65536 bytes on a character boundary.
std::string hook_failure_output(std::string_view out, std::string_view err);
// The error for a commit run that exited non-zero and no traced hook explains.
CommandError classify_commit_failure(const std::filesystem::path& repo, const cli::GitOutput& output, bool hooks_ran);
// The error of a run whose traced hooks failed, when one of the commit's own hooks did.
std::optional<CommandError> failed_commit_hook(const std::vector<hooks::tracer::HookRun>& runs);

// The tip commit's message and whether its branch's upstream already holds it.
struct AmendInfo {
  std::string message;
  bool pushed = false;
  bool operator==(const AmendInfo&) const = default;
};
// {"message", "pushed"}
std::string to_json_text(const AmendInfo& info);
// Of the repository open at the folder.
Result<AmendInfo> amend_info(git_repository* repo, const std::filesystem::path& folder);

}  // namespace vorn::git::write_commit
