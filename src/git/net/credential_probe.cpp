/*
 * Runs the sign-in diagnosis of a failed network run under a registration of its own, after first
 * returning any error that needs no diagnosis unchanged and unregistered.
 */
#include "git/net/credential_probe.hpp"

#include <optional>

#include "base/paths.hpp"

namespace vorn::git::net {

CommandError credential_helper_probe(CommandError error, sso::ProbeContext context, std::string_view git_error_text,
                                     bool diagnose_auth) {
  const auto scope = diagnose_auth ? sso::Scope::ssoAndAuth : sso::Scope::ssoOnly;
  if (!sso::wanted(error, scope)) return error;
  std::optional<NetRegistration> registration;
  if (context.registry && context.folder.is_absolute()) {
    if (auto canonical = paths::canonicalize(context.folder)) {
      auto begun = context.registry->begin(OpKey::repo(std::move(*canonical)));
      if (begun) registration.emplace(std::move(*begun));
      else if (begun.error().is(ErrorKind::cancelled)) return begun.error();
    }
  }
  // Points at the local registration, which lives until the diagnosis has returned; null means
  // that nothing can cancel it.
  context.cancel_source = registration ? &*registration : nullptr;
  return sso::run_diagnosis(std::move(error), context, git_error_text, scope);
}

}  // namespace vorn::git::net
