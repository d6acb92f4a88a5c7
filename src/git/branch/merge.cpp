#include "git/branch/merge.hpp"

#include <git2.h>

#include "base/fields.hpp"
#include "git/commit/autostash.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/branch/merge_run.hpp"
#include "git/refs/refs.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::ops {

namespace {

// A symbolic source is followed at most this many levels before it is given up on.
constexpr int symbolic_levels = 4;

struct MergeSource {
  // The direct ref the source leads to and its own target (a tag object stays a tag);
  // none when a symbolic chain could not be followed to one.
  std::optional<std::pair<std::string, ObjectId>> direct;
};

// The ref named exactly by the source, followed through symbolic refs.
Result<MergeSource> read_source_ref(git_repository* repo, const std::string& name) {
  ReferencePtr ref;
  const int found = git_reference_lookup(out(ref), repo, name.c_str());
  if (found == GIT_ENOTFOUND) return std::unexpected(CommandError::refused(ErrorCode::noSuchRef));
  if (found != 0) return std::unexpected(library_failure());
  for (int level = 0; git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC; ++level) {
    if (level == symbolic_levels) return MergeSource{};
    ReferencePtr next;
    // A dangling or unreadable level leaves the merge to git, without a message.
    if (git_reference_lookup(out(next), repo, git_reference_symbolic_target(ref.get())) != 0) return MergeSource{};
    ref = std::move(next);
  }
  const git_oid* target = git_reference_target(ref.get());
  ObjectPtr object;
  if (git_object_lookup(out(object), repo, target, GIT_OBJECT_ANY) != 0) return std::unexpected(library_failure());
  ObjectPtr commit;
  if (git_object_peel(out(commit), object.get(), GIT_OBJECT_COMMIT) != 0) return std::unexpected(library_failure());
  return MergeSource{std::pair(cli::to_text(git_reference_name(ref.get())), from_git(*target))};
}

}  // namespace

void from_json(const nlohmann::json& value, MergeRequest& request) {
  using fields::or_throw;
  auto f = or_throw(fields::Record::read(value, {"source", "stash"}, "a merge request object"));
  request = {or_throw(f.string(0)), or_throw(f.boolean(1))};
}

Status check_merge(const MergeRequest& request) { return refs::check_revision(request.source); }

Result<OpResult> merge(const LockedRepo& locked, const MergeRequest& request) {
  const std::filesystem::path folder = locked.folder;
  const RepositoryPtr& repo = locked.handle;
  if (auto idle = require_idle(repo.get()); !idle) return std::unexpected(std::move(idle.error()));
  const int detached = git_repository_head_detached(repo.get());
  if (detached < 0) return std::unexpected(library_failure());
  if (detached == 1) return std::unexpected(CommandError::refused(ErrorCode::headDetached));

  std::optional<std::string> message;
  if (parse_sha(request.source)) {
    if (auto commit = resolve_commit(repo.get(), request.source); !commit)
      return std::unexpected(std::move(commit.error()));
  } else {
    auto source = read_source_ref(repo.get(), request.source);
    if (!source) return std::unexpected(std::move(source.error()));
    if (source->direct) {
      auto written = merge_message(folder, source->direct->first, source->direct->second);
      if (!written) return std::unexpected(std::move(written.error()));
      message = std::move(*written);
    }
  }
  const std::filesystem::path git_folder = repo::git_dir(repo.get());

  const cli::Args args = merge_args(message, request.source);
  auto kept = run_with_autostash(folder, request.stash, "merge",
                                 [&]() { return run_merge_like(folder, git_folder, args); });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return op_result_settled(folder, std::move(*kept));
}

}  // namespace vorn::git::ops
