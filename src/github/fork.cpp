/*
 * Looks up the parent of a forked GitHub repository with a single REST request. The remote URL is
 * first reduced to an owner and a name, and anything that does not fit ends with an empty answer
 * before a credential is read or a request sent. A token is then added if one is found, and the
 * reply's status and body decide between a parent, an empty answer and an error.
 */
#include "github/fork.hpp"

#include "base/secret.hpp"
#include "git/github/hosts.hpp"
#include "git/github/token.hpp"
#include "git/remotes/url.hpp"
#include "github/records.hpp"

namespace vorn::github {

nlohmann::ordered_json fork_parent_json(const ForkParent& parent) {
  nlohmann::ordered_json j;
  j["fullName"] = parent.fullName;
  j["httpsUrl"] = parent.httpsUrl;
  j["sshUrl"] = parent.sshUrl;
  return j;
}

namespace api {

// The parts are joined into the request path without escaping, so characters such as '/', '?', '%'
// and spaces must not get through.
bool plain_repo_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::optional<ForkParent>> fork_parent(git::NetOps& net, const std::filesystem::path& folder,
                                              std::string_view url, const http::Agent& agent) {
  auto usable = git::url::host(url);
  if (!usable) return std::optional<ForkParent>{};
  auto named = hosts::github_owner_repo(*usable);
  if (!named || !plain_repo_part(named->owner) || !plain_repo_part(named->repo)) return std::optional<ForkParent>{};

  // Neither a missing login nor a failed token lookup stops the request: a public fork
  // answers without a token.
  std::optional<std::string> login;
  if (auto saved = token::saved_username(folder)) login = std::move(*saved);
  std::optional<secret::SecretString> bearer;
  // The lookup can fail or succeed without a token, hence the two checks before the value is used.
  if (auto found = token::from_credential_helper(net, login); found && *found) {
    std::string value = "Bearer ";
    value += (*found)->token.view();
    bearer.emplace(std::move(value));
  }

  http::Headers headers{{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
  if (bearer) headers.emplace_back("Authorization", std::string(bearer->view()));
  auto reply = agent.get(hosts::api_base() + "/repos/" + named->owner + "/" + named->repo, headers, false);
  // The headers hold a plain copy of the token, so they are cleared before any of the returns
  // below.
  for (auto& [name, value] : headers) secret::clear(value);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status == 401) return std::unexpected(CommandError::auth_failed());
  // This must precede the general status check, which would turn a 404 into an error.
  if (reply->status == 404) return std::optional<ForkParent>{};
  if (reply->status < 200 || reply->status > 299) return std::unexpected(CommandError(ErrorKind::githubFailed));
  auto fork = decode_fork(reply->body);
  if (!fork) return std::unexpected(CommandError(ErrorKind::githubFailed));
  if (!fork->fork || !fork->parent) return std::optional<ForkParent>{};
  return std::optional<ForkParent>{ForkParent{fork->parent->full_name, fork->parent->clone_url, fork->parent->ssh_url}};
}

}  // namespace api
}  // namespace vorn::github
