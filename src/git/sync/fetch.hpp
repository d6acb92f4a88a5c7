#pragma once
// Fetching one remote or all of them with git's own fetch, pruning what the remote no
// longer has, and counting the commits that arrived which no local branch has yet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/net/context.hpp"
#include "git/store/handles.hpp"

namespace vorn::git::fetch {

// The commits counted at most; the user interface only tells "100 or more".
inline constexpr std::uint32_t count_limit = 100;

struct FetchResult {
  std::uint32_t new_commits = 0;
  std::optional<std::string> newest;  // the first new commit git listed
  bool operator==(const FetchResult&) const = default;
};
// {"newCommits", "newest"}.
void to_json(nlohmann::ordered_json& j, const FetchResult& result);

struct FetchRequest {
  std::string path;                   // the work tree as the user interface sent it
  std::optional<std::string> remote;  // none: every remote
  bool background = false;            // the automatic fetch: no prompts, no sign-in diagnosis
};

// The fetch, registered under the repository's network key. A failure caused by
// sign-in is completed with what the credential probe finds, for the remote that
// caused it. The caller refreshes the library's tracking figures after success. Given
// the repository opened, which is released once the remote is found in it.
Result<FetchResult> fetch(const FetchRequest& request, RepositoryPtr repo, const net::NetContext& context);

// The commits reachable from remote-tracking branches, from no local branch and from
// nothing the snapshot (the ids refs pointed at before the fetch) names, at most 100,
// newest first; {0, none} when git fails.
FetchResult count_new_commits(const std::string& path, const std::vector<std::string>& snapshot);

}  // namespace vorn::git::fetch

namespace vorn::git::net {

// The names, in the given order, for which git's error output holds a line that is
// exactly "error: could not fetch " and the name.
std::vector<std::string> fetch_failure_text(const std::vector<std::string>& names, std::string_view text);

}  // namespace vorn::git::net
