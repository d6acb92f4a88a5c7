/*
 * Reads and sets one consent flag in the settings document, and wraps both operations as callbacks
 * for the git credential code.
 */
#include "settings/consent.hpp"

namespace vorn::settings {

Result<bool> global_config_consent(Store& store) {
  auto doc = store.read();
  if (!doc) return std::unexpected(std::move(doc.error()));
  return doc->globalConfigConsent;
}

Status set_global_config_consent(Store& store) {
  return store.update([](Settings& doc) -> Status {
    doc.globalConfigConsent = true;
    return {};
  });
}

git::net::ConsentAccess consent_access(std::shared_ptr<Store> store) {
  // Each callback holds its own shared pointer, keeping the store alive as long as either exists.
  return {[store] { return global_config_consent(*store); }, [store] { return set_global_config_consent(*store); }};
}

}  // namespace vorn::settings
