/*
 * Puts chosen paths back to what a commit or its first parent holds, and removes those the chosen
 * source lacks. restore_files sorts the requested paths into present and absent, checks where each
 * may be written or deleted, and only then changes anything: git restore for the present paths,
 * git rm for the index entries of the absent ones, and last the removal of the absent files
 * themselves. A refusal in the checking half therefore leaves the index and work tree as they
 * were. The JSON readers and check_restore_request only prepare and vet the request.
 */
#include "file_menu/restore.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "file_menu/repo_files.hpp"
#include "git/run/cli.hpp"
#include "git/store/commit_file.hpp"
#include "git/store/commit_parent.hpp"
#include "git/ops/ops.hpp"
#include "git/store/repo.hpp"
#include "git/conflicts/resolve.hpp"

namespace vorn::file_menu {
namespace {

using Failure = std::unexpected<std::string>;

// The mode git gives a folder inside a tree. restore_files compares with it to turn away a path
// that names a folder in the source.
constexpr std::uint32_t tree_mode = 0040000;


std::string joined(const std::string& folder, std::string_view relative) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += relative;
  return path;
}

// A present path may be written only through plain folders, and not onto a folder.
// Missing entries are git's to create. '/' alone separates: '\' and ':' are ordinary
// characters in a name here.
Status check_restore_target(const std::string& folder, std::string_view relative) {
  // The path grows by one component per turn: for "a/b/c" the entries looked at are folder/a,
  // folder/a/b and folder/a/b/c.
  std::string path = folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string_view component = relative.substr(start, last ? std::string_view::npos : end - start);
    // An empty component comes from a leading, doubled or trailing '/', and ".." would climb back
    // out of the folder.
    if (component.empty() || component == "." || component == "..")
      return std::unexpected(CommandError::refused(ErrorCode::restoreBlocked));
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
    struct stat entry {};
    // lstat reports a link itself, not what it points to, so a link to a folder in a middle
    // position is no folder to the test below and is refused.
    if (::lstat(path.c_str(), &entry) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(CommandError::from_errno(errno));
    }
    // The rule turns round at the last component: before it only folders pass, at it everything
    // but a folder does.
    if (last ? S_ISDIR(entry.st_mode) : !S_ISDIR(entry.st_mode))
      return std::unexpected(CommandError::refused(ErrorCode::restoreBlocked));
    if (last) return {};
    start = end + 1;
  }
}

// The file's canonical path; none when it or a parent folder is missing.
Result<std::optional<std::string>> canonical_file(const std::string& path) {
  // With a null buffer realpath allocates the result by malloc, hence the std::free deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (resolved) return std::optional<std::string>(resolved.get());
  // ENOTDIR arises when a parent in the path is a plain file, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  return std::unexpected(CommandError::from_errno(errno));
}

// Full paths of the absent paths' files that may be deleted: reached without a link,
// and not the same file as a present path.
Result<std::vector<std::string>> deletion_list(const std::string& folder, const std::vector<std::string>& present,
                                               const std::vector<std::string>& absent) {
  // Canonical paths of the files to keep. Two spellings that resolve to one file compare equal
  // here, so a file that is being restored is not then deleted under its other name.
  std::set<std::string> kept;
  for (const std::string& path : present) {
    auto canonical = canonical_file(joined(folder, path));
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    // A present path may not exist yet, since git restore runs later; it then has nothing to
    // protect.
    if (*canonical) kept.insert(std::move(**canonical));
  }
  std::vector<std::string> doomed;
  for (const std::string& path : absent) {
    auto state = git::resolve::walk_worktree_path(folder, path);
    if (auto* failure = std::get_if<git::resolve::WorktreeFailure>(&state))
      return std::unexpected(CommandError::from_error_code(failure->error));
    auto* found = std::get_if<git::resolve::WorktreeFound>(&state);
    // The path stays in the caller's absent list, so its index entry is still removed; only the
    // file deletion is skipped.
    if (!found) continue;
    auto canonical = canonical_file(found->path.native());
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (*canonical && kept.contains(**canonical)) continue;
    doomed.push_back(found->path.native());
  }
  return doomed;
}

}  // namespace

std::expected<RestoreFilesRequest, std::string> restore_request_from_json(const nlohmann::json& value) {
  // The positions 0, 1 and 2 read below follow this key list, so its order and theirs must change
  // together.
  auto f = fields::Record::read(value, {"paths", "source", "sha"}, "struct RestoreFilesRequest");
  if (!f) return Failure(std::move(f.error()));
  RestoreFilesRequest request;
  auto paths = f->strings(0, "a sequence of strings");
  if (!paths) return Failure(std::move(paths.error()));
  request.paths = std::move(*paths);
  auto source = f->string(1);
  if (!source) return Failure(std::move(source.error()));
  const std::string& name = *source;
  if (name == "commit") request.source = RestoreSource::commit;
  else if (name == "parent") request.source = RestoreSource::parent;
  else return Failure(fields::unknown_variant(name, "`commit` or `parent`"));
  auto sha = f->string(2);
  if (!sha) return Failure(std::move(sha.error()));
  request.sha = std::move(*sha);
  return request;
}

void from_json(const nlohmann::json& value, RestoreFilesRequest& request) {
  auto read = restore_request_from_json(value);
  if (!read) throw std::invalid_argument(read.error());
  // Assigned only after the whole read succeeded; a throw leaves the caller's request untouched.
  request = std::move(*read);
}

Status check_restore_request(const RestoreFilesRequest& req) {
  auto sha = git::parse_sha(req.sha);
  if (!sha) return std::unexpected(std::move(sha.error()));
  return check_repo_paths(req.paths);
}

Result<git::RepoStatus> restore_files(const git::LockedRepo& locked, const RestoreFilesRequest& req) {
  const std::string& folder = locked.folder;
  const git::RepositoryPtr* repo = &locked.handle;
  auto sha = git::parse_sha(req.sha);
  if (!sha) return std::unexpected(std::move(sha.error()));
  // Two layers: the outer error means the check itself failed, the inner value is the reason the
  // repository is not idle.
  auto idle = git::ops::check_idle(repo->get());
  if (!idle) return std::unexpected(std::move(idle.error()));
  if (*idle) return std::unexpected(CommandError::refused(**idle));

  auto commit = find_commit(*repo, *sha);
  if (!commit) return std::unexpected(std::move(commit.error()));
  // Stays empty only when the parent is asked for and the commit has none. Every path then counts
  // as absent, so restoring to the parent of a root commit removes the files.
  std::optional<git::CommitPtr> source;
  if (req.source == RestoreSource::commit) {
    source = std::move(*commit);
  } else if (auto parent = git::first_parent_id(*commit)) {
    // A commit can name a parent whose object is not in the repository. Asking first gives that
    // case its own refusal, and keeps it apart from a commit without a parent.
    auto held = git::has_object(*repo, *parent);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) return std::unexpected(CommandError::refused(ErrorCode::shallowHistory));
    auto found = find_commit(*repo, *parent);
    if (!found) return std::unexpected(std::move(found.error()));
    source = std::move(*found);
  }

  // Every refusal comes before the first change.
  std::vector<std::string> present;
  std::vector<std::string> absent;
  for (const std::string& path : req.paths) {
    if (!source) {
      absent.push_back(path);
      continue;
    }
    auto entry = git::entry_at(*source, path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) {
      absent.push_back(path);
      continue;
    }
    if ((*entry)->mode == tree_mode) return std::unexpected(CommandError::refused(ErrorCode::restoreBlocked));
    // Only present paths are tested here; absent ones are walked by deletion_list.
    if (auto safe = check_restore_target(folder, path); !safe) return std::unexpected(std::move(safe.error()));
    present.push_back(path);
  }
  auto doomed = deletion_list(folder, present, absent);
  if (!doomed) return std::unexpected(std::move(doomed.error()));

  // git restore fails without a pathspec, so an empty list must skip the call; the same holds for
  // git rm below.
  if (source && !present.empty()) {
    const std::string tree = "--source=" + git::commit_tree_id(*source).hex();
    if (auto restored = git::cli::collect(
            {.folder = folder, .args = {"restore", tree, "--staged", "--worktree"}, .pathspecs = present});
        !restored)
      return std::unexpected(std::move(restored.error()));
  }
  // With --cached git drops only the index entries and leaves the files to the loop below, which
  // deletes just what deletion_list allowed. --ignore-unmatch lets a path that is not in the index
  // pass.
  if (!absent.empty())
    if (auto removed = git::cli::collect(
            {.folder = folder, .args = {"rm", "-q", "-f", "--ignore-unmatch", "--cached"}, .pathspecs = absent});
        !removed)
      return std::unexpected(std::move(removed.error()));
  // Stops at the first file that cannot be removed; the changes already made stay.
  for (const std::string& path : *doomed)
    if (std::error_code error = remove_file_forced(path)) return std::unexpected(CommandError::from_error_code(error));
  return git::status::read_status(folder);
}

}  // namespace vorn::file_menu
