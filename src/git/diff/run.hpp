#pragma once
// One file's unified diff as git prints it, for the side a DiffRequest names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/diff/request.hpp"
#include "git/store/handles.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::diff {

// The file's state in the index, as the unstaged side found it; every other side
// answers tracked.
enum class DiffFileState : std::uint8_t { tracked, intentToAdd, untracked };

struct DiffBlock {
  // git's output for the file, from its "diff --git " line up to the next file's
  // header or the end; empty when git printed no header. Bytes: fingerprints and
  // hunk patches work on exactly these.
  std::string text;
  DiffFileState state = DiffFileState::tracked;
};

// Checks the request's paths, opens the repository and runs git once (never with a
// lock, and with GIT_OPTIONAL_LOCKS=0). Failures: the path refusal, the opener's
// error, `unknownCommit` for a commit or range id that is not 40 hexadecimal digits
// (or, for a commit, not a commit here), `repoRead` for what the library cannot
// read or "diff block not found", and git's own failures.
Result<DiffBlock> run_diff(const std::filesystem::path& folder, const DiffRequest& request);
// run_diff's checks of the request's paths, made before the repository is opened.
Status check_request(const std::filesystem::path& folder, const DiffRequest& request);
// run_diff after the checks, on the repository the caller opened at the folder; the
// handle is let go (reset) before git's output is read.
Result<DiffBlock> run_diff(const std::filesystem::path& folder, RepositoryPtr& repo, const DiffRequest& request);
// The same with the repository opened by `open`, on the unstaged side once git already
// works on a tracked file's diff (the side and state most diffs ask for) when the open
// would wait for the Git library's set-up; the open's failure is the answer. When that
// run prints the file's block, the index is not read: git prints one only for an entry
// of the index, and the state is as its header tells (an intended file's says it is
// new).
Result<DiffBlock> run_diff(const std::filesystem::path& folder, const repo::OpenLater& open, const DiffRequest& request);

// The requested file's block of git's output: from the first "diff --git " line that
// names it (old or new path on the "a/" side, path on the "b/" side, quoted as git
// quotes them) to the first later header that names something else. An empty text
// for output without headers; none when headers exist but none names the file.
std::optional<std::string> cut_block(std::string_view output, std::string_view path,
                                     const std::optional<std::string>& old_path);

}  // namespace vorn::git::diff
