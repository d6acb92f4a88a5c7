#pragma once
// The GitHub repository behind the repository's remotes, with the account's token,
// worked out at most once per avatar call for the lookup of commit authors; and, per
// login for the whole run, the token found or how long to wait before asking again.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "avatar/state.hpp"
#include "git/github/hosts.hpp"
#include "git/github/token.hpp"

namespace vorn::avatar::resolve {

using github::hosts::github_owner_repo;

// How long a login waits after no token (or an invalid saved login), after another
// failure of the lookup, and after GitHub refused the token.
inline constexpr std::chrono::seconds no_token_wait{600};
inline constexpr std::chrono::seconds failed_lookup_wait{30};

struct GithubTarget {
  std::string owner;
  std::string repo;
  std::optional<std::string> login;
  secret::SecretString authorization;  // "Bearer " and the token
};

// One call's target: not yet computed, none, or a target. It is computed at most once
// per call and may turn none afterwards (GitHub refused the token).
class TargetSlot {
 public:
  TargetSlot(std::filesystem::path folder, github::token::GithubCredentials& credentials)
      : folder_(std::move(folder)), credentials_(credentials) {}
  enum class Kind : std::uint8_t { notComputed, none, target };
  Kind kind() const { return kind_; }
  void set_none() {
    kind_ = Kind::none;
    target_.reset();
  }

 private:
  friend const GithubTarget* github_target(TargetSlot& slot, AvatarsState& state);
  std::filesystem::path folder_;
  github::token::GithubCredentials& credentials_;
  Kind kind_ = Kind::notComputed;
  std::optional<GithubTarget> target_;
};

// The slot's target, computing it first when not yet computed: "origin", else the
// remote whose name sorts first, that is on GitHub; the login the repository saves;
// the login's token (asked at most once at a time per login, and not again while its
// wait runs). None when any of it is missing.
const GithubTarget* github_target(TargetSlot& slot, AvatarsState& state);

// The login's cell, made when missing (no token until now).
std::shared_ptr<TokenCell> token_cell(AvatarsState& state, const std::optional<std::string>& login);

// The login may not ask for a token again for the wait.
void block_login(AvatarsState& state, const std::optional<std::string>& login, std::chrono::seconds wait);

}  // namespace vorn::avatar::resolve
