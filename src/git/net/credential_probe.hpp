#pragma once
// The sign-in diagnosis after a failed fetch, push or remote-branch deletion, under
// its own registration so that the user can cancel it.

#include <string_view>

#include "base/error.hpp"
#include "git/net/sso.hpp"

namespace vorn::git::net {

// After a failed fetch, push or remote-branch deletion: ssoBlocked, and authFailed when
// `diagnose_auth` is set. Registers itself under the repository's key for its probes
// (the context's registry is required; its cancel source is replaced by that
// registration): cancelled at once while quitting; unregistered, and so not
// cancellable, when the repository has a running operation or its folder cannot be
// made canonical.
CommandError credential_helper_probe(CommandError error, sso::ProbeContext context, std::string_view git_error_text,
                                     bool diagnose_auth);

}  // namespace vorn::git::net
