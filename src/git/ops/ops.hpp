#pragma once
// What every command that changes history, refs or the stash asks first: whether the
// repository is free for it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/store/oid.hpp"
#include "git/status/status.hpp"

struct git_repository;

namespace vorn::git::ops {

// The answer of every command that changes history, refs or the stash list.
struct OpResult {
  RepoStatus status;                      // read after the command's git work
  std::optional<std::string> head;        // HEAD's commit id; none when unborn or not an id
  std::optional<std::string> kept_stash;  // an automatic stash still in the list
};

// {"status", "head", "keptStash"} in that order, absent values as null.
std::string to_json_text(OpResult result);

// The status, then HEAD, of the work tree at the folder; `kept` is passed through
// unchanged. Called last, inside the command's lock.
Result<OpResult> op_result(const std::filesystem::path& folder, std::optional<std::string> kept);
// op_result() of a command in which git rewrote the work tree (a checkout, a merge, a
// reset, a stash put back, a paused step): settle_index() first, so that this status
// read and every later one cost what git's own status does.
Result<OpResult> op_result_settled(const std::filesystem::path& folder, std::optional<std::string> kept);

// What to do with a kept stash once nothing is paused any more: re-apply and remove
// it, or only remove it (its changes are already in the work tree).
enum class StashFinish : std::uint8_t { pop, drop };

// A kept stash as the user interface sends it back; the id is checked by its user.
struct KeptStash {
  std::string sha;
  StashFinish finish = StashFinish::pop;
  bool operator==(const KeptStash&) const = default;
};

// Reads {"sha", "finish"} (other keys ignored) or [sha, finish]; any finish but
// "pop" or "drop", a missing key or a non-string sha fails with the reader's text.
std::expected<KeptStash, std::string> kept_stash_from_json(const nlohmann::json& value);
// For the command layer's argument reader: the failure thrown as std::invalid_argument.
void from_json(const nlohmann::json& value, KeptStash& kept);

// The commit a revision text names, read in-process: 40 lower-case digits are looked
// up as an object (`unknownCommit` when absent); anything else as a ref, tried as
// itself, then under "refs/", "refs/tags/", "refs/heads/", "refs/remotes/" and as
// "refs/remotes/<text>/HEAD" (`noSuchRef` when none exists). Tags are peeled; a tree,
// a blob, an unborn ref, a malformed name or a read failure is `repoRead`.
Result<ObjectId> resolve_commit(git_repository* repo, std::string_view text);

// Nothing when the repository is idle; else the refusal code that makes it busy:
// `operationInProgress` while a merge, rebase, cherry-pick or revert is paused (the
// index is then not read), else `unresolvedConflicts` for any index entry at a stage
// other than 0. An unreadable index is `repoRead`. Changes nothing.
Result<std::optional<ErrorCode>> check_idle(git_repository* repo);

// Whether any index entry of the repository is at a conflict stage; a missing index
// is empty, an unreadable one `repoRead`. The one reader of conflict stages: the file
// is read directly (git/index_file.hpp), and through the library only when that
// reader does not take it.
Result<bool> index_has_conflicts(git_repository* repo);

// check_idle() as a guard: a busy repository becomes the refusal with its code.
Status require_idle(git_repository* repo);

// require_idle(), then HEAD must be born (`headUnborn`): what a reset and a commit
// applied onto HEAD need.
Status require_idle_and_born(git_repository* repo);

// Whether another process holds the index lock of the git folder.
bool index_lock_held(const std::filesystem::path& git_folder);

// cli::failure_error() of a run in the work tree at the folder, except that git's exit
// 1 without a word while another process holds the index lock (as its stash does) is
// `repoBusy`.
CommandError failure_in(const std::filesystem::path& folder, const cli::GitOutput& output);

}  // namespace vorn::git::ops
