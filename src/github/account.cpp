/*
 * Gets a GitHub token from git's credential helper and lists the repositories it can reach. Both
 * sign_in and list_for check the login, draw a ticket from the cache, obtain a token, call
 * api::list_repos and save the result under that ticket; an error on the way returns before the
 * save. sign_in may prompt and confirms the account, while list_for takes only what is already at
 * hand and saves a signed-out state when there is no token.
 */
#include "github/account.hpp"

#include "base/secret.hpp"
#include "base/text.hpp"
#include "git/github/login.hpp"
#include "git/github/token.hpp"
#include "git/run/cli.hpp"

namespace vorn::github {
namespace {

// The first "username=" line's value, untrimmed.
std::optional<std::string_view> filled_username(std::string_view output) {
  // The returned view points into the output, so the credential must outlive it; an empty value
  // still counts as found.
  constexpr std::string_view lead = "username=";
  while (!output.empty()) {
    std::string_view line = text::take_line(output);
    if (line.size() >= lead.size() && line.starts_with(lead)) return line.substr(lead.size());
  }
  return std::nullopt;
}

Status check_login(const std::optional<std::string>& login) {
  if (login) return validate_login(*login);
  return {};
}

}  // namespace

Result<GithubListing> sign_in(git::NetOps& net, cache::GithubCache& cache, const std::optional<std::string>& login,
                              const api::PageSink& sink, const http::Agent& agent, int fill_limit_seconds) {
  if (auto ok = check_login(login); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint64_t ticket = cache.begin(login);
  auto input = token::credential_input(login ? std::optional<std::string_view>(*login) : std::nullopt);
  if (!input) return std::unexpected(std::move(input.error()));
  // Runs under the same key that cancel_sign_in cancels, which is how a waiting prompt gets
  // stopped.
  auto filled = token::credential_fill(net, git::OpKey::github_sign_in(), false, fill_limit_seconds, {}, {},
                                       std::move(*input));
  if (!filled) return std::unexpected(std::move(filled.error()));
  auto password = token::parse_password(filled->view());
  if (!password) return std::unexpected(CommandError::auth_failed());
  if (login) {
    auto name = filled_username(filled->view());
    // The helper may answer with another account than the one asked for. Case is ignored, as
    // GitHub does for logins: "Dev-One" matches "dev-one".
    if (!name || !text::ascii_iequal(*name, *login)) return std::unexpected(CommandError::refused(ErrorCode::githubAccountMismatch));
  }
  const TokenSource source = token::detect_source(password->view(), false);
  // Listing comes before approve, so a token that GitHub refuses is not handed back to the helper
  // to keep.
  auto listing = api::list_repos(password->view(), source, sink, agent);
  if (!listing) return std::unexpected(std::move(listing.error()));
  // The helper keeps the credential it gave; whether it managed to is its business.
  (void)git::cli::run_quick({"credential", "approve"}, filled->view());
  return cache.save(login, std::move(*listing), ticket);
}

bool cancel_sign_in(git::NetOps& net) { return net.cancel(git::OpKey::github_sign_in()); }

Result<bool> account(git::NetOps& net, const std::string& login) {
  if (auto ok = validate_login(login); !ok) return std::unexpected(std::move(ok.error()));
  auto found = token::from_credential_helper(net, login);
  if (!found) return std::unexpected(std::move(found.error()));
  // True says that a token exists; no request is made here to see whether GitHub accepts it.
  return found->has_value();
}

bool can_sign_in() {
  auto helpers = git::cli::run_quick({"config", "--get-all", "credential.helper"});
  // Looks through all configured values at once, so one value containing "manager" is enough; an
  // unset key or a failed run gives false.
  return helpers && *helpers && git::cli::to_text(**helpers).find("manager") != std::string::npos;
}

Result<GithubListing> list_for(git::NetOps& net, cache::GithubCache& cache, const std::optional<std::string>& login,
                               const api::PageSink& sink, const http::Agent& agent) {
  if (auto ok = check_login(login); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint64_t ticket = cache.begin(login);
  auto found = token::from_credential_helper(net, login ? std::optional<std::string_view>(*login) : std::nullopt);
  if (!found) return std::unexpected(std::move(found.error()));
  GithubListing outcome;
  if (!*found) {
    outcome = SignedOut{can_sign_in()};
  } else {
    const TokenSource source = token::detect_source((*found)->token.view(), (*found)->fromCli);
    auto listing = api::list_repos((*found)->token.view(), source, sink, agent);
    if (!listing) return std::unexpected(std::move(listing.error()));
    outcome = std::move(*listing);
  }
  return cache.save(login, std::move(outcome), ticket);
}

}  // namespace vorn::github
