/*
 * Applies one commit with the git command named by the caller's leading words, inside the optional
 * automatic stash. The library first checks the repository's state and reads the commit, then its
 * handle is dropped and git does the work.
 */
#include "git/commit/apply_commit.hpp"

#include <git2.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"

#include "git/commit/autostash.hpp"
#include "git/commit/history.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::ops {

namespace {

// The number of "parent" lines of the commit's header; an undecodable header ends
// the count where it stands.
Result<std::size_t> parent_count(git_repository* repo, const ObjectId& id) {
  OdbPtr objects;
  if (git_repository_odb(out(objects), repo) != 0) return std::unexpected(library_failure());
  git_oid oid;
  to_git(id, oid);
  OdbObjectPtr object;
  if (git_odb_read(out(object), objects.get(), &oid) != 0) return std::unexpected(library_failure());
  std::string_view rest(static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get()));
  std::size_t parents = 0;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The blank line ends the header, so a message line starting with "parent " is not counted.
    if (line.empty()) break;
    if (line.starts_with("parent ")) ++parents;
  }
  return parents;
}

}  // namespace

void from_json(const nlohmann::json& value, PickRequest& request) {
  using fields::or_throw;
  // The indexes below follow the order of these names.
  auto f = or_throw(fields::Record::read(value, {"sha", "stash"}, "a pick request object"));
  request = {or_throw(f.string(0)), or_throw(f.boolean(1))};
}

Result<OpResult> run_commit_op(const LockedRepo& locked, std::string_view sha, bool stash, std::string_view label,
                               const cli::Args& leading) {
  const std::string& path = locked.folder;
  git_repository* const repo = locked.handle.get();
  // These checks come before the stash, so a refusal leaves local changes untouched.
  if (auto ready = require_idle_and_born(repo); !ready) return std::unexpected(std::move(ready.error()));
  auto commit = resolve_commit(repo, sha);
  if (!commit) return std::unexpected(std::move(commit.error()));
  auto parents = parent_count(repo, *commit);
  if (!parents) return std::unexpected(std::move(parents.error()));
  // `repo` points into this handle and must not be used after the reset.
  locked.handle.reset();

  // Extended as a copy, because run_op also receives the bare leading words. With {"revert"} and a
  // commit of two parents the result is revert -m 1 -- <sha>; with one parent, revert -- <sha>.
  cli::Args args = leading;
  // A merge commit is applied relative to its first parent.
  if (*parents > 1) args.insert(args.end(), {"-m", "1"});
  args.insert(args.end(), {"--", std::string(sha)});
  auto kept = run_with_autostash(path, stash, label, [&]() { return history::run_op(path, leading, args); });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return op_result_settled(path, std::move(*kept));
}

}  // namespace vorn::git::ops
