#pragma once
// The user's consent to the program changing their global git configuration
// ("globalConfigConsent" in "settings.json").

#include <memory>

#include "base/error.hpp"
#include "git/net/credential.hpp"
#include "settings/store.hpp"

namespace vorn::settings {

// Whether the consent was given (false when the settings say nothing).
Result<bool> global_config_consent(Store& store);

// Records the consent: locks the store, re-reads "settings.json", sets
// "globalConfigConsent" and writes the file back.
Status set_global_config_consent(Store& store);

// The consent as the credential store asks for it, kept in this store.
git::net::ConsentAccess consent_access(std::shared_ptr<Store> store);

}  // namespace vorn::settings
