#pragma once
// Finding the user's GitHub token where a Git user already keeps it: git's credential
// helper first, then the GitHub command-line tool "gh". Nothing is cached; a token
// lives only as long as its caller keeps the value, whose buffer is wiped when it goes.
// Tokens are never logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_run.hpp"

namespace vorn::github {

// Where a GitHub token came from, as the repository lists report it.
enum class TokenSource : std::uint8_t { gh, credentialManager, classicPat };
// "gh", "credentialManager" or "classicPat".
std::string_view token_source_name(TokenSource source);
std::optional<TokenSource> token_source_from_name(std::string_view name);

}  // namespace vorn::github

namespace vorn::github::token {

using Secret = secret::SecretString;

struct TokenLookup {
  Secret token;
  // From the GitHub command-line tool (true) or git's credential helper (false).
  bool fromCli = false;
};

// The GitHub user name the repository's configuration keeps for the credential helper
// ("credential.https://<web host>.username"); none when unset or empty. Not checked.
Result<std::optional<std::string>> saved_username(const std::filesystem::path& folder);

// What "git credential fill" reads: protocol, host, the user name when given, and the
// empty line. A given login must pass validate_login.
Result<std::string> credential_input(std::optional<std::string_view> login);

// A fresh key for one credential fill, so a fill never collides with another operation.
git::OpKey next_lookup_key();

// git [leading...] credential fill, registered under the key, run from the private
// temporary folder with the input on standard input and the limit (seconds) as the run's
// stall limit. Answers git's standard output after exit 0; authFailed (without details)
// after another exit; the run's own failure (cancelled, timedOut, repoBusy, gitMissing...).
Result<Secret> credential_fill(git::NetOps& ops, git::OpKey key, bool no_prompts, int limit_seconds,
                               const git::cli::Args& leading, const git::cli::EnvVars& env, std::string input);

// The trimmed value of the first line that begins "password=" (exact case); none when
// there is no such line or its value is empty.
std::optional<Secret> parse_password(std::string_view output);

// How long gh may take to answer.
inline constexpr std::chrono::milliseconds gh_time_limit = std::chrono::seconds(15);

// gh auth token --hostname <web host> [--user login], within the limit, no prompts. None
// when gh is missing, exits with a failure (older gh without "--user" among them) or
// prints nothing; timedOut when it does not answer in time (its tree is killed). A login
// is checked first.
Result<std::optional<Secret>> from_gh(std::optional<std::string_view> login,
                                      std::chrono::milliseconds limit = gh_time_limit);

// The credential helper first (15 seconds without activity), then gh within its limit.
// No token anywhere is none, unless the fill failed for a reason other than refusing the
// credentials.
Result<std::optional<TokenLookup>> from_credential_helper(git::NetOps& ops, std::optional<std::string_view> login,
                                                          std::chrono::milliseconds gh_limit = gh_time_limit);

// The git configuration pattern that matches credential.helper, alone or scoped to the
// GitHub web address.
std::string helper_pattern();

// gh for a token from the GitHub CLI or when a configured helper is
// "gh auth git-credential"; else classicPat for GitHub's classic token prefix, and
// credentialManager for anything else.
TokenSource detect_source(std::string_view token, bool from_cli);

// The two lookups the avatar resolver needs, bound to a registry and a repository.
class GithubCredentials {
 public:
  GithubCredentials(git::NetOps& ops, std::filesystem::path folder) : ops_(ops), folder_(std::move(folder)) {}
  virtual ~GithubCredentials() = default;
  virtual Result<std::optional<std::string>> saved_username() { return token::saved_username(folder_); }
  // from_credential_helper() answering the token alone.
  virtual Result<std::optional<Secret>> token_for(std::optional<std::string_view> login);

 private:
  git::NetOps& ops_;
  std::filesystem::path folder_;
};

}  // namespace vorn::github::token
