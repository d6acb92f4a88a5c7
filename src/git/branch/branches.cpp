/*
 * Validates branch names and carries out checkout, create, rename and delete on a repository whose
 * lock the caller already holds. The four commands share one course: require an idle repository,
 * check names and commits through libgit2 and git, and only then let the git program make the
 * change, so a refused request leaves the refs as they were. Checkout, and creation with checkout,
 * run their switch through run_with_autostash; the other changes go through run_branch_command.
 * The from_json readers fill the request structs and report bad input by throwing.
 */
#include "git/branch/branches.hpp"

#include <git2.h>

#include <array>
#include <functional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"

#include "git/commit/autostash.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/refs/refs.hpp"
#include "git/store/repo.hpp"
#include "git/ops/branch_free.hpp"
#include "git/branch/switch.hpp"

namespace vorn::git {

using fields::or_throw;

namespace {

constexpr std::string_view kHeads = "refs/heads/";

}  // namespace

namespace ops {

Status require_idle(const LockedRepo& repo) { return require_idle(repo.handle.get()); }

}  // namespace ops

namespace refs {

// Not found is an answer here, not an error. Other lookup failures, including a name libgit2
// rejects as malformed, become errors, so callers in this code validate the name first.
Result<bool> ref_exists(git_repository* repo, const std::string& full) {
  ReferencePtr ref;
  const int found = git_reference_lookup(out(ref), repo, full.c_str());
  if (found == GIT_ENOTFOUND) return false;
  if (found != 0) return std::unexpected(library_failure());
  return true;
}

Result<std::string> check_branch_name(git_repository* repo, const std::filesystem::path& folder,
                                      std::string_view name) {
  const auto invalid = [] { return std::unexpected(CommandError(ErrorKind::invalidRefName)); };
  // Git reads a lone @ as HEAD, and a NUL would end the command-line argument early, so git would
  // judge a shorter name than the one given.
  if (name == "@" || name.find('\0') != std::string_view::npos) return invalid();
  auto checked = cli::collect({.folder = folder,
                               .args = {"check-ref-format", "--branch", std::string(name)},
                               .input = "",
                               .accepted = {.any = true}});
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Git prints the name followed by a newline; just that one is dropped so that the comparison
  // below is exact.
  std::string_view given = checked->out;
  if (given.ends_with('\n')) given.remove_suffix(1);
  // A zero exit is not enough, because git expands shorthand: for "@{-1}" it may print "main",
  // which differs from the input and is refused.
  if (checked->status != 0 || given != name) return invalid();
  std::string full = std::string(kHeads) + std::string(name);
  if (!check_revision(full)) return invalid();
  // Looked up last, so branchExists is reported only for a name that is otherwise valid.
  auto exists = ref_exists(repo, full);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return std::unexpected(CommandError(ErrorKind::branchExists));
  return full;
}

// Takes the short name, not a full ref: "main" becomes "refs/heads/main", while "refs/heads/main"
// would be looked up as "refs/heads/refs/heads/main". Unlike check_branch_name, it starts no git
// process.
Result<std::string> existing_branch(git_repository* repo, std::string_view name) {
  if (name == "@" || name.starts_with('-')) return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  std::string full = std::string(kHeads) + std::string(name);
  if (auto valid = check_revision(full); !valid) return std::unexpected(std::move(valid.error()));
  auto exists = ref_exists(repo, full);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch));
  return full;
}

}  // namespace refs

namespace ops {

Status run_branch_command(const std::filesystem::path& folder, const cli::Args& args) {
  // Any exit status is accepted so that a nonzero one comes back with the run's result and can be
  // classified here, instead of failing as a general command error.
  auto ran = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status != 0) return std::unexpected(classify_branch_failure(*ran));
  return {};
}

void from_json(const nlohmann::json& value, CreateBranchRequest& request) {
  // The numbers passed to f are positions in this key list, so reordering the keys means
  // renumbering the reads. The request is assigned only after the reads succeed, so a throw leaves
  // it untouched.
  auto f = or_throw(fields::Record::read(value, {"name", "at", "checkout", "stash"}, "a request object"));
  request = {or_throw(f.string(0)), or_throw(f.string(1)), or_throw(f.boolean(2)), or_throw(f.boolean(3))};
}

void from_json(const nlohmann::json& value, RenameBranchRequest& request) {
  auto f = or_throw(fields::Record::read(value, {"from", "to"}, "a request object"));
  request = {or_throw(f.string(0)), or_throw(f.string(1))};
}

void from_json(const nlohmann::json& value, DeleteBranchRequest& request) {
  auto f = or_throw(fields::Record::read(value, {"name", "force"}, "a request object"));
  request = {or_throw(f.string(0)), or_throw(f.boolean(1))};
}

// The target's kind selects both the enumerator and the key holding its text: {"kind": "commit",
// "sha": "..."} is read from sha, and a local one from name. An unknown kind throws before that
// text or the stash flag is read.
void from_json(const nlohmann::json& value, CheckoutRequest& request) {
  auto f = or_throw(fields::Record::read(value, {"target", "stash"}, "a request object"));
  const nlohmann::json& target = f.at(0);
  if (!target.is_object()) throw std::invalid_argument(fields::wrong_type("target", "a checkout target object"));
  const std::string word = or_throw(fields::string(target, "kind"));
  CheckoutRequest read;
  const char* key = "name";
  if (word == "commit") {
    read.kind = CheckoutRequest::Kind::commit;
    key = "sha";
  } else if (word != "local") {
    throw std::invalid_argument(fields::unknown_variant(word, "`local` or `commit`"));
  }
  read.target = or_throw(fields::string(target, key));
  read.stash = or_throw(f.boolean(1));
  request = std::move(read);
}

// Prepares the switch as a step without running it, so a missing branch, one in use elsewhere or a
// bad commit id is refused before run_with_autostash is entered.
Result<OpResult> checkout(const LockedRepo& repo, const CheckoutRequest& request) {
  const std::string& path = repo.folder;
  if (auto idle = require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  std::function<Status()> step;
  if (request.kind == CheckoutRequest::Kind::local) {
    auto full = refs::existing_branch(repo.handle.get(), request.target);
    if (!full) return std::unexpected(std::move(full.error()));
    if (auto free = squash::ensure_branch_free(repo.handle.get(), *full); !free)
      return std::unexpected(std::move(free.error()));
    // The step runs before this function returns, so path can be held by reference; the name is
    // copied and the full ref moved in because full is local to this block.
    step = [&path, name = request.target, full = std::move(*full)] { return switch_branch(path, name, full); };
  } else {
    // Parsed only to reject text that is not a full commit id; the id used for the switch is the
    // one resolve_commit returns, which differs when the request named a tag object.
    if (auto id = parse_sha(request.target); !id) return std::unexpected(std::move(id.error()));
    auto commit = resolve_commit(repo.handle.get(), request.target);
    if (!commit) return std::unexpected(std::move(commit.error()));
    step = [&path, commit = *commit] { return switch_detach(path, commit.hex(), commit); };
  }
  auto kept = run_with_autostash(path, request.stash, "checkout", step);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return op_result_settled(path, std::move(*kept));
}

Status check_create_branch(const CreateBranchRequest& request) {
  // A malformed start point is refused even while another command holds the lock.
  return refs::check_revision(request.at);
}

Result<OpResult> create_branch(const LockedRepo& repo, const CreateBranchRequest& request) {
  const std::string& path = repo.folder;
  if (auto idle = require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  auto full = refs::check_branch_name(repo.handle.get(), path, request.name);
  if (!full) return std::unexpected(std::move(full.error()));
  // Only verified: git receives the start point as sent, so a branch starts at the
  // ref's commit as git itself reads it.
  if (auto start = resolve_commit(repo.handle.get(), request.at); !start)
    return std::unexpected(std::move(start.error()));

  // Stays empty without checkout, where the request's stash flag is ignored because creating a
  // branch does not touch the work tree.
  std::optional<std::string> kept;
  if (request.checkout) {
    auto ran = run_with_autostash(path, request.stash, "create branch", [&] {
      // Gets the full ref as well as the short name, as switch_branch does in checkout.
      return switch_create_no_track(path, request.name, request.at, *full);
    });
    if (!ran) return std::unexpected(std::move(ran.error()));
    kept = std::move(*ran);
  } else if (auto made = run_branch_command(path, {"branch", "--no-track", "--", request.name, request.at}); !made) {
    return std::unexpected(std::move(made.error()));
  }
  if (request.checkout) return op_result_settled(path, std::move(kept));
  return op_result(path, std::move(kept));
}

// The new name must be free, so renaming a branch to its current name ends in branchExists before
// git's rename is run.
Result<OpResult> rename_branch(const LockedRepo& repo, const RenameBranchRequest& request) {
  const std::string& path = repo.folder;
  if (auto idle = require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  if (auto from = refs::existing_branch(repo.handle.get(), request.from); !from)
    return std::unexpected(std::move(from.error()));
  if (auto to = refs::check_branch_name(repo.handle.get(), path, request.to); !to)
    return std::unexpected(std::move(to.error()));
  if (auto renamed = run_branch_command(path, {"branch", "-m", "--", request.from, request.to}); !renamed)
    return std::unexpected(std::move(renamed.error()));
  return op_result(path, std::nullopt);
}

Result<OpResult> delete_branch(const LockedRepo& repo, const DeleteBranchRequest& request) {
  const std::string& path = repo.folder;
  if (auto idle = require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  git_repository* handle = repo.handle.get();
  auto full = refs::existing_branch(handle, request.name);
  if (!full) return std::unexpected(std::move(full.error()));
  ReferencePtr head;
  // HEAD is looked up without being resolved, so the branch it names can be compared even if HEAD
  // points at a branch with no commit yet.
  if (git_reference_lookup(out(head), handle, "HEAD") != 0) return std::unexpected(library_failure());
  // The type is tested first because a detached HEAD has no symbolic target: libgit2 returns null
  // for it, which must not reach the string comparison.
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC && git_reference_symbolic_target(head.get()) == *full)
    return std::unexpected(CommandError::refused(ErrorCode::branchCheckedOut));
  if (auto free = squash::ensure_branch_free(handle, *full); !free) return std::unexpected(std::move(free.error()));
  // -d leaves the merged check to git, whose refusal comes back through run_branch_command's
  // classification; -D skips that check.
  if (auto deleted = run_branch_command(path, {"branch", request.force ? "-D" : "-d", "--", request.name}); !deleted)
    return std::unexpected(std::move(deleted.error()));
  return op_result(path, std::nullopt);
}

}  // namespace ops

}  // namespace vorn::git
