/*
 * Holds the steps that commands changing a repository share at their start and end. Before the
 * work, guards test for a paused operation, conflicts and an unborn HEAD, and a text from the
 * caller is resolved to a commit id. Afterwards the new status and HEAD are read from the folder
 * into one result, which is written out as JSON. A failed git run is turned into an error here
 * too, with a held index lock told apart from other failures.
 */
#include "git/ops/ops.hpp"

#include <git2.h>

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "git/ops/index_refresh.hpp"
#include "git/store/handles.hpp"
#include "git/store/index_file.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"
#include "git/status/status.hpp"

namespace vorn::git::ops {

Result<std::optional<ErrorCode>> check_idle(git_repository* repo) {
  if (status::operation_in_progress(git_repository_path(repo))) return ErrorCode::operationInProgress;
  auto conflicts = index_has_conflicts(repo);
  if (!conflicts) return std::unexpected(std::move(conflicts.error()));
  if (*conflicts) return ErrorCode::unresolvedConflicts;
  return std::nullopt;
}

Result<bool> index_has_conflicts(git_repository* repo) {
  // The direct reader settles the usual case without the library. Only an undecided answer leaves
  // the switch, and then the library's index has the last word.
  switch (index_file::read(repo::git_dir(repo) / "index")) {
    case index_file::Stages::none: return false;
    case index_file::Stages::conflicts: return true;
    case index_file::Stages::undecided: break;
  }
  // The library reads what the direct reader does not take, and reports its faults.
  // A repository without an index file reads as an empty index.
  auto read = repo::library_index(repo);
  if (!read) return std::unexpected(std::move(read.error()));
  const IndexPtr index = std::move(*read);
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i)
    if (git_index_entry_stage(git_index_get_byindex(index.get(), i)) != 0) return true;
  return false;
}

Status require_idle(git_repository* repo) {
  auto idle = check_idle(repo);
  if (!idle) return std::unexpected(idle.error());
  if (*idle) return std::unexpected(CommandError::refused(**idle));
  return {};
}

Status require_idle_and_born(git_repository* repo) {
  // Idleness is tested first, so a repository that is both busy and unborn reports what makes it
  // busy.
  if (auto idle = require_idle(repo); !idle) return idle;
  const int unborn = git_repository_head_unborn(repo);
  // The library answers 1 for unborn, 0 for born and a negative number for an error, so the error
  // has to be told apart before the value is used as an answer.
  if (unborn < 0) return std::unexpected(library_failure());
  if (unborn == 1) return std::unexpected(CommandError::refused(ErrorCode::headUnborn));
  return {};
}

namespace {

void append_text_or_null(std::string& out, const std::optional<std::string>& value) {
  if (value) json_text::append_string(out, *value);
  else out.append("null");
}

// HEAD's id without peeling: none when HEAD is unborn or its branch ref is itself
// symbolic.
Result<std::optional<std::string>> read_head_id(git_repository* repo) {
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  // A detached HEAD holds the id itself, so there is no branch to look up.
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return from_git(*git_reference_target(head.get())).hex();
  ReferencePtr branch;
  const int found = git_reference_lookup(out(branch), repo, git_reference_symbolic_target(head.get()));
  // HEAD names a branch that has no ref yet: this is the unborn case, an answer and not a failure.
  if (found == GIT_ENOTFOUND) return std::nullopt;
  if (found != 0) return std::unexpected(library_failure());
  if (git_reference_type(branch.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  return from_git(*git_reference_target(branch.get())).hex();
}

using KeptFailure = std::unexpected<std::string>;

// The object followed through annotated tags to a commit; a tree or blob is the
// library's mismatch text as `repoRead`.
Result<ObjectId> peel_object(git_object* object) {
  ObjectPtr commit;
  if (git_object_peel(out(commit), object, GIT_OBJECT_COMMIT) != 0) return std::unexpected(library_failure());
  return from_git(*git_object_id(commit.get()));
}

}  // namespace

std::string to_json_text(OpResult result) {
  // The object is put together by hand around the status text, which is already JSON. Both ids
  // keep their keys when absent and are written as null, so a reader finds the same three keys
  // each time.
  std::string out = "{\"status\":";
  out.append(git::to_json_text(std::move(result.status)));
  out.append(",\"head\":");
  append_text_or_null(out, result.head);
  out.append(",\"keptStash\":");
  append_text_or_null(out, result.kept_stash);
  out.push_back('}');
  return out;
}

Result<OpResult> op_result(const std::filesystem::path& folder, std::optional<std::string> kept) {
  auto status = status::read_status(folder);
  if (!status) return std::unexpected(std::move(status.error()));
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  auto head = read_head_id(repo->get());
  if (!head) return std::unexpected(std::move(head.error()));
  return OpResult{std::move(*status), std::move(*head), std::move(kept)};
}

Result<OpResult> op_result_settled(const std::filesystem::path& folder, std::optional<std::string> kept) {
  // This has to come before the status is read: the refresh may rewrite the index, and a status
  // read afterwards need not hash the racy files again. A failed refresh is only logged, so the
  // result is still read.
  settle_index(folder);
  return op_result(folder, std::move(kept));
}

std::expected<KeptStash, std::string> kept_stash_from_json(const nlohmann::json& value) {
  // The positions passed to string() below follow this list: 0 is "sha", 1 is "finish".
  auto f = fields::Record::read(value, {"sha", "finish"}, "a kept stash object");
  if (!f) return KeptFailure(std::move(f.error()));
  auto sha = f->string(0);
  if (!sha) return KeptFailure(std::move(sha.error()));
  auto finish = f->string(1);
  if (!finish) return KeptFailure(std::move(finish.error()));
  const std::string& word = *finish;
  KeptStash kept{std::move(*sha)};
  if (word == "pop") kept.finish = StashFinish::pop;
  else if (word == "drop") kept.finish = StashFinish::drop;
  else return KeptFailure(fields::unknown_variant(word, "`pop` or `drop`"));
  return kept;
}

void from_json(const nlohmann::json& value, KeptStash& kept) {
  // The JSON library calls this hook for conversions. It returns nothing, so a parse failure can
  // leave only as an exception.
  kept = fields::or_throw(kept_stash_from_json(value));
}

Result<ObjectId> resolve_commit(git_repository* repo, std::string_view text) {
  // A text that parses as an id is settled in this branch: if no object has it, the answer is an
  // unknown commit, and a ref of the same name is not tried.
  if (auto id = parse_sha(text)) {
    git_oid oid;
    to_git(*id, oid);
    ObjectPtr object;
    const int found = git_object_lookup(out(object), repo, &oid, GIT_OBJECT_ANY);
    if (found == GIT_ENOTFOUND) return std::unexpected(CommandError::unknown_commit(std::string(text)));
    if (found != 0) return std::unexpected(library_failure());
    return peel_object(object.get());
  }
  const std::string name(text);
  // The order decides between refs that share a short name: for "v1", refs/tags/v1 is tried before
  // refs/heads/v1, so the tag wins. The last spelling lets a remote's name alone stand for that
  // remote's HEAD.
  const std::array<std::string, 6> candidates = {name,
                                                 "refs/" + name,
                                                 "refs/tags/" + name,
                                                 "refs/heads/" + name,
                                                 "refs/remotes/" + name,
                                                 "refs/remotes/" + name + "/HEAD"};
  bool well_formed = false;
  for (const auto& candidate : candidates) {
    // A short name is no valid full name by itself; only the spellings the library
    // accepts are looked up, and a text none of them makes valid is malformed.
    int valid = 0;
    // The NUL test must come before c_str(), which would end the name at the NUL and have a
    // shorter, different ref looked up.
    if (candidate.find('\0') != std::string::npos || git_reference_name_is_valid(&valid, candidate.c_str()) != 0 ||
        !valid)
      continue;
    well_formed = true;
    ReferencePtr ref;
    const int found = git_reference_lookup(out(ref), repo, candidate.c_str());
    if (found == GIT_ENOTFOUND) continue;
    if (found != 0) return std::unexpected(library_failure());
    ReferencePtr resolved;
    // The first spelling that exists decides. If it is a symbolic ref that leads nowhere, the call
    // fails here and the later spellings are not tried.
    if (git_reference_resolve(out(resolved), ref.get()) != 0) return std::unexpected(library_failure());
    ObjectPtr object;
    if (git_object_lookup(out(object), repo, git_reference_target(resolved.get()), GIT_OBJECT_ANY) != 0)
      return std::unexpected(library_failure());
    return peel_object(object.get());
  }
  // "a..b" is invalid in all six spellings and ends here, while an absent "topic" is valid as
  // "refs/topic" and becomes `noSuchRef`.
  if (!well_formed) return std::unexpected(CommandError::repo_read("invalid reference name '" + name + "'"));
  return std::unexpected(CommandError::refused(ErrorCode::noSuchRef));
}

bool index_lock_held(const std::filesystem::path& git_folder) {
  std::error_code ec;
  // The link itself is examined, so a lock that is a dangling symbolic link still counts as held.
  // With the error code passed in, a path that cannot be examined does not throw and counts as not
  // held.
  return std::filesystem::exists(std::filesystem::symlink_status(git_folder / "index.lock", ec));
}

CommandError failure_in(const std::filesystem::path& folder, const cli::GitOutput& output) {
  // Only exit 1 with nothing but white space on the error stream is checked against the lock;
  // where git gave a reason, that reason is kept. The lock is looked for after git has ended, so
  // one released by then gives the ordinary failure.
  if (output.status == 1 && text::trim(cli::to_text(output.err)).empty()) {
    if (auto repo = repo::open(folder); repo && index_lock_held(repo::git_dir(repo->get())))
      return CommandError(ErrorKind::repoBusy);
  }
  return cli::failure_error(output);
}

}  // namespace vorn::git::ops
