#include "settings/consent.hpp"

namespace vorn::settings {

Result<bool> global_config_consent(Store& store) {
  auto guard = store.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto doc = load(store.folder());
  if (!doc) return std::unexpected(std::move(doc.error()));
  return doc->globalConfigConsent;
}

Status set_global_config_consent(Store& store) {
  auto guard = store.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto doc = load(store.folder());
  if (!doc) return std::unexpected(std::move(doc.error()));
  doc->globalConfigConsent = true;
  return save(store.folder(), *doc);
}

git::net::ConsentAccess consent_access(std::shared_ptr<Store> store) {
  return {[store] { return global_config_consent(*store); }, [store] { return set_global_config_consent(*store); }};
}

}  // namespace vorn::settings
