#pragma once
// Signing in to GitHub through git's own credential helper, checking that a token is
// at hand, and the repository list commands. The program keeps no token: the helper
// (or the GitHub CLI) holds it, and it lives only in these bodies' memory.

#include <optional>
#include <string>

#include "git/run/net_ops.hpp"
#include "github/api.hpp"
#include "github/cache.hpp"
#include "http/client.hpp"

namespace vorn::github {

// How long the sign-in's credential fill may go without git writing to its error
// output (the helper may show its own sign-in).
inline constexpr int sign_in_fill_limit_seconds = 300;

// Fills a credential for GitHub (prompts allowed), checks that it belongs to the login,
// proves it by listing the repositories (pages go to the sink), has the helper keep it,
// and saves the list. One sign-in at a time; the login is checked by the caller.
Result<GithubListing> sign_in(git::NetOps& net, cache::GithubCache& cache, const std::optional<std::string>& login,
                              const api::PageSink& sink, const http::Agent& agent = http::agent(),
                              int fill_limit_seconds = sign_in_fill_limit_seconds);

// Stops a sign-in that waits for the credential helper; false when none does.
bool cancel_sign_in(git::NetOps& net);

// Whether a token for the login is at hand, without any prompt.
Result<bool> account(git::NetOps& net, const std::string& login);

// A fresh list with the login's token; signed out (and the saved list gone) without one.
Result<GithubListing> list_for(git::NetOps& net, cache::GithubCache& cache, const std::optional<std::string>& login,
                               const api::PageSink& sink, const http::Agent& agent = http::agent());

// Whether git's configured credential helper can sign in ("manager" among its values).
bool can_sign_in();

}  // namespace vorn::github
