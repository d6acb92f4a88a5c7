#pragma once
// Everything the branch side bar shows of one repository in one read: HEAD, the local
// and remote-tracking branches, the remotes with their addresses (credentials
// removed), the tags and the work trees. Read in-process; nothing is written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/worktree.hpp"

struct git_config;

namespace vorn::git::refs {

struct HeadInfo {
  std::optional<std::string> branch;  // short name; also for an unborn branch; none when detached
  std::optional<std::string> target;  // 40 hex digits; none when unborn
  bool operator==(const HeadInfo&) const = default;
};

struct LocalBranch {
  std::string name;
  std::string target;
  bool isHead = false;
  std::optional<std::string> worktree;  // another work tree that has it checked out
  bool operator==(const LocalBranch&) const = default;
};

struct RemoteBranch {
  std::string remote;
  std::string name;
  std::string target;
  bool operator==(const RemoteBranch&) const = default;
};

struct RemoteInfo {
  std::string name;
  std::optional<std::string> url;  // the first url, credentials removed
  std::vector<std::string> pushUrls;
  bool urlHasCredentials = false;  // any url or pushurl carried credentials
  bool operator==(const RemoteInfo&) const = default;
};

struct TagInfo {
  std::string name;
  std::string target;  // peeled to its commit
  bool operator==(const TagInfo&) const = default;
};

struct RefList {
  HeadInfo head;
  std::vector<LocalBranch> local;
  std::vector<RemoteBranch> remote;
  std::vector<RemoteInfo> remotes;
  std::vector<TagInfo> tags;
  std::vector<worktree::WorktreeInfo> worktrees;
};

// Every value of the remote's key as text (invalid UTF-8 replaced), in configuration order.
std::vector<std::string> remote_values(git_config* config, std::string_view remote, std::string_view key);

// A remote-tracking short name split into (remote, branch): the longest configured
// remote that the name continues with '/', else the part before the first '/'; none
// for a name without '/'. `remotes` is in byte order (as listed_names() answers).
std::optional<std::pair<std::string, std::string>> split_remote_ref(std::string_view name,
                                                                    const std::vector<std::string>& remotes);

// The listing of the opened repository; `repoRead` when HEAD, the work trees or the
// refs cannot be read.
Result<RefList> list_refs(git_repository* repo);

nlohmann::ordered_json to_json(const RefList& list);
nlohmann::ordered_json to_json(const worktree::WorktreeInfo& tree);

}  // namespace vorn::git::refs
