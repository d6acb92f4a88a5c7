#pragma once
// Explaining a failed network git run whose error output showed a single sign-on block
// or an authentication failure: a few short questions to git about the remote and the
// user's configuration fill the SsoBlock or AuthFailure record the error can carry, from
// which the user interface picks its advice. Only a cancellation met on the way changes
// the error's kind (to cancelled).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_ops.hpp"

namespace vorn::git::sso {

// What a failed clone knows.
struct CloneProbe {
  std::optional<std::string> include;   // the identity profile file given to the clone, if any
  std::string url;                       // the clone URL (trimmed)
  cli::EnvVars env;                      // extra environment (the clone passes none)
  NetOps* registry = nullptr;            // the running-operations registry
  const NetRegistration* registration = nullptr;  // the clone's registration (its cancel flag)
};

// Diagnoses an ssoBlocked or authFailed error of a failed clone; anything else comes back unchanged.
CommandError diagnose(CommandError error, const CloneProbe& probe, std::string_view git_error_text);

// What every diagnosis works from.
struct ProbeContext {
  // Passed to git with "-C".
  std::filesystem::path folder;
  // The remote's name, or a URL when the command worked on a URL.
  std::string remote;
  // Placed before "-C" in every probe (such as "-c", "include.path=<profile file>").
  cli::Args leading;
  cli::EnvVars env;
  // The failed command pushed: the push URL is the one examined.
  bool push = false;
  // For the credential fill; without it the credential is left unknown.
  NetOps* registry = nullptr;
  // The registration whose cancel flag the probes watch; none: they cannot be cancelled.
  const NetRegistration* cancel_source = nullptr;
};

// git [leading...] -C folder args... with the context's environment, 5 seconds, no
// input: the first line of standard output, trimmed, after exit 0; none for an empty
// line, any other exit, a time-out or any failure.
std::optional<std::string> run_with_timeout(const ProbeContext& context, const cli::Args& args);

// Which failures a diagnosis explains: single sign-on blocks only, or authentication
// failures as well.
enum class Scope : std::uint8_t { ssoOnly, ssoAndAuth };

// Whether the error is one the scope explains and carries no record yet.
bool wanted(const CommandError& error, Scope scope);

// The diagnosis itself: the error with its record filled in, or cancelled when the
// context's cancel source was set on the way; any error it does not want comes back.
CommandError run_diagnosis(CommandError error, const ProbeContext& context, std::string_view git_error_text,
                           Scope scope);

// After a failed URL test: ssoBlocked and authFailed.
CommandError probe_url_task(CommandError error, const ProbeContext& context, std::string_view git_error_text);
// After a failed listing of a remote's tags: ssoBlocked only.
CommandError probe_remote_task(CommandError error, const ProbeContext& context, std::string_view git_error_text);

// The remote's URL as configured, and as git connects to it after insteadOf and
// pushInsteadOf rewriting.
struct RemoteUrls {
  std::string configured;
  std::string effective;
};
Result<RemoteUrls> remote_urls(const ProbeContext& context, const std::function<bool()>& cancelled);

// The organisation named in GitHub's "The '<org>' organization has enabled or enforced
// SAML SSO" text: 1 to 100 ASCII letters, digits, '-', '.' or '_'.
std::optional<std::string> org_from_message(std::string_view text);

// The prefix GitHub gives its classic personal access tokens.
inline constexpr std::string_view classic_token_prefix = "ghp_";

}  // namespace vorn::git::sso
