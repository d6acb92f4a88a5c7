#pragma once
// Whether the GitHub repository behind a remote URL is a fork, and if so its parent,
// so the remotes view can offer the parent as a further remote.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "git/run/net_ops.hpp"
#include "http/client.hpp"

namespace vorn::github {

struct ForkParent {
  std::string fullName;
  std::string httpsUrl;
  std::string sshUrl;
  bool operator==(const ForkParent&) const = default;
};
// {"fullName", "httpsUrl", "sshUrl"} in that order.
nlohmann::ordered_json fork_parent_json(const ForkParent& parent);

namespace api {

// Owner and name each made only of ASCII letters, digits, '-', '.' and '_'.
bool plain_repo_part(std::string_view part);

// GET "/repos/{owner}/{name}" for a GitHub remote URL, with the token of the login the
// repository saves for GitHub when one is found (none found, or a failed lookup, sends
// the request without "Authorization"). None for a URL that is not a GitHub repository,
// an unusual owner or name, a 404, or a repository that is not a fork or whose parent
// GitHub did not report; authFailed for 401; githubFailed for any other status outside
// 200-299 or a body that does not decode; transport failures pass through.
Result<std::optional<ForkParent>> fork_parent(git::NetOps& net, const std::filesystem::path& folder,
                                              std::string_view url, const http::Agent& agent = http::agent());

}  // namespace api
}  // namespace vorn::github
