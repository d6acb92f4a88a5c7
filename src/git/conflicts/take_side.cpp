/*
 * Resolves conflicted paths by taking one side's version of each whole. A JSON request is decoded
 * into paths and a side; take_side then looks up the paths' conflict stages, sorts each path into
 * one of three groups by what the chosen stage holds, and runs git for each group that has
 * members. The answer is the repository's status, read after those runs.
 */
#include "git/conflicts/take_side.hpp"

#include <stdexcept>

#include "base/fields.hpp"
#include "base/paths.hpp"
#include "git/run/cli.hpp"
#include "git/run/index_info.hpp"
#include "git/store/repo.hpp"

namespace vorn::conflict {

namespace {

using DecodeFailure = std::unexpected<std::string>;

}  // namespace

std::expected<TakeSideRequest, std::string> take_side_request_from_json(const nlohmann::json& value) {
  // The positions 0 and 1 read below follow the order of this key list, so the two have to change
  // together.
  auto f = fields::Record::read(value, {"paths", "side"}, "struct TakeSideRequest");
  if (!f) return DecodeFailure(std::move(f.error()));
  TakeSideRequest request;
  auto paths = f->strings(0, "a sequence of strings");
  if (!paths) return DecodeFailure(std::move(paths.error()));
  request.paths = std::move(*paths);
  auto side = f->string(1);
  if (!side) return DecodeFailure(std::move(side.error()));
  const std::string& name = *side;
  if (name == "ours") request.side = ConflictSide::ours;
  else if (name == "theirs") request.side = ConflictSide::theirs;
  else return DecodeFailure(fields::unknown_variant(name, "`ours` or `theirs`"));
  return request;
}

void from_json(const nlohmann::json& value, TakeSideRequest& request) {
  request = fields::or_throw(take_side_request_from_json(value));
}

Status check_conflict_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
  for (const auto& path : paths)
    if (Status checked = paths::check_relative(path); !checked) return checked;
  return {};
}

Result<git::resolve::UnmergedMap> conflicted_entries(const std::string& folder,
                                                      const std::vector<std::string>& paths) {
  auto map = git::resolve::unmerged_entries(folder, paths);
  if (!map) return map;
  // One path without conflict stages refuses the whole request. take_side calls this before its
  // first git command, so nothing has been changed by then, and its later lookup with at() finds
  // every path.
  for (const auto& path : paths)
    if (!map->contains(path)) return std::unexpected(CommandError::refused(ErrorCode::notConflicted));
  return map;
}

Result<git::RepoStatus> take_side(const git::LockedRepo& repo, const TakeSideRequest& req) {
  const std::string& folder = repo.folder;
  auto map = conflicted_entries(folder, req.paths);
  if (!map) return std::unexpected(std::move(map.error()));

  // Git numbers the stages of a conflict 1 for the common base, 2 for ours and 3 for theirs, and
  // the entry array is indexed by that number.
  const std::size_t stage = req.side == ConflictSide::ours ? 2 : 3;
  std::vector<std::string> checkout, removed;
  std::string gitlinks;
  for (const auto& path : req.paths) {
    const auto& entry = map->at(path)[stage];
    // An empty stage means the chosen side deleted the file, so taking that side means removing
    // the path.
    if (!entry) {
      removed.push_back(path);
    } else if (entry->mode == "160000") {
      // Mode 160000 marks a submodule, whose id names a commit and not a blob. There is no file
      // content to check out, so the entry is collected for the index directly.
      git::stage::push_index_info(gitlinks, entry->mode, entry->object_id, path);
    } else {
      checkout.push_back(path);
    }
  }
  if (!checkout.empty()) {
    const char* which = req.side == ConflictSide::ours ? "--ours" : "--theirs";
    if (Status out = git::cli::succeeded(
            git::cli::collect({.folder = folder, .args = {"checkout", which}, .pathspecs = checkout}));
        !out)
      return std::unexpected(std::move(out.error()));
    // Checking out a side writes the work tree's file but leaves the path unmerged in the index.
    // Adding it replaces the conflict stages with one normal entry.
    if (Status added =
            git::cli::succeeded(git::cli::collect({.folder = folder, .args = {"add", "-A"}, .pathspecs = checkout}));
        !added)
      return std::unexpected(std::move(added.error()));
  }
  if (!gitlinks.empty()) {
    auto set = git::cli::collect({.folder = folder,
                                  .args = {"update-index", "-z", "--index-info"},
                                  .input = std::string(gitlinks),
                                  .text = true});
    if (!set) return std::unexpected(std::move(set.error()));
  }
  if (!removed.empty()) {
    if (Status gone = git::cli::succeeded(
            git::cli::collect({.folder = folder, .args = {"rm", "-q", "-f"}, .pathspecs = removed}));
        !gone)
      return std::unexpected(std::move(gone.error()));
  }
  return git::status::read_status(folder);
}

}  // namespace vorn::conflict
