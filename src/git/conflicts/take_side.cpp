#include "git/conflicts/take_side.hpp"

#include <stdexcept>

#include "base/paths.hpp"
#include "git/run/cli.hpp"
#include "git/run/index_info.hpp"
#include "git/store/repo.hpp"

namespace vorn::conflict {

namespace {

using DecodeFailure = std::unexpected<std::string>;

}  // namespace

std::expected<TakeSideRequest, std::string> take_side_request_from_json(const nlohmann::json& value) {
  const nlohmann::json* paths = nullptr;
  const nlohmann::json* side = nullptr;
  if (value.is_array()) {
    if (value.size() != 2)
      return DecodeFailure("invalid length " + std::to_string(value.size()) + ", expected 2 elements");
    paths = &value[0];
    side = &value[1];
  } else if (value.is_object()) {
    auto p = value.find("paths");
    if (p == value.end()) return DecodeFailure("missing field `paths`");
    auto s = value.find("side");
    if (s == value.end()) return DecodeFailure("missing field `side`");
    paths = &*p;
    side = &*s;
  } else {
    return DecodeFailure("invalid type: expected struct TakeSideRequest");
  }
  TakeSideRequest request;
  if (!paths->is_array()) return DecodeFailure("invalid type for `paths`: expected a sequence of strings");
  for (const nlohmann::json& path : *paths) {
    if (!path.is_string()) return DecodeFailure("invalid type for `paths`: expected a sequence of strings");
    request.paths.push_back(path.get<std::string>());
  }
  if (!side->is_string()) return DecodeFailure("invalid type for `side`: expected a string");
  const std::string& name = side->get_ref<const std::string&>();
  if (name == "ours") request.side = ConflictSide::ours;
  else if (name == "theirs") request.side = ConflictSide::theirs;
  else return DecodeFailure("unknown variant `" + name + "`, expected `ours` or `theirs`");
  return request;
}

void from_json(const nlohmann::json& value, TakeSideRequest& request) {
  auto read = take_side_request_from_json(value);
  if (!read) throw std::invalid_argument(read.error());
  request = std::move(*read);
}

Status check_conflict_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
  for (const auto& path : paths)
    if (Status checked = paths::check_relative(path); !checked) return checked;
  return {};
}

Result<git::resolve::UnmergedMap> conflicted_entries(const std::string& folder,
                                                      const std::vector<std::string>& paths) {
  {
    auto repo = git::repo::open(folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
  }
  auto map = git::resolve::unmerged_entries(folder, paths);
  if (!map) return map;
  for (const auto& path : paths)
    if (!map->contains(path)) return std::unexpected(CommandError::refused(ErrorCode::notConflicted));
  return map;
}

Result<git::RepoStatus> take_side(RepoLocks& locks, const std::string& folder, const TakeSideRequest& req) {
  if (Status checked = check_conflict_paths(req.paths); !checked) return std::unexpected(std::move(checked.error()));
  auto guard = locks.acquire(folder);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto map = conflicted_entries(folder, req.paths);
  if (!map) return std::unexpected(std::move(map.error()));

  const std::size_t stage = req.side == ConflictSide::ours ? 2 : 3;
  std::vector<std::string> checkout, removed;
  std::string gitlinks;
  for (const auto& path : req.paths) {
    const auto& entry = map->at(path)[stage];
    if (!entry) {
      removed.push_back(path);
    } else if (entry->mode == "160000") {
      git::stage::push_index_info(gitlinks, entry->mode, entry->object_id, path);
    } else {
      checkout.push_back(path);
    }
  }
  if (!checkout.empty()) {
    const char* which = req.side == ConflictSide::ours ? "--ours" : "--theirs";
    if (Status out = git::cli::run_with_pathspecs(folder, {"checkout", which}, checkout); !out)
      return std::unexpected(std::move(out.error()));
    if (Status added = git::cli::run_with_pathspecs(folder, {"add", "-A"}, checkout); !added)
      return std::unexpected(std::move(added.error()));
  }
  if (!gitlinks.empty()) {
    auto set = git::cli::run_text(folder, {"update-index", "-z", "--index-info"}, gitlinks);
    if (!set) return std::unexpected(std::move(set.error()));
  }
  if (!removed.empty()) {
    if (Status gone = git::cli::run_with_pathspecs(folder, {"rm", "-q", "-f"}, removed); !gone)
      return std::unexpected(std::move(gone.error()));
  }
  return git::status::read_status(folder);
}

}  // namespace vorn::conflict
