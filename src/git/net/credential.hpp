#pragma once
// Credential helpers: which helper of the user's git configuration applies to a
// host (and so what a credential prompt may offer), and storing a credential the
// user asked to remember through git's own credential machinery.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/secret.hpp"
#include "base/error.hpp"

namespace vorn::git::net {

enum class CredentialHelper : std::uint8_t { osxkeychain, manager, gh, store, other };
// "osxkeychain", "manager", "gh", "store", "other".
std::string_view helper_name(CredentialHelper helper);

enum class RememberKind : std::uint8_t { byHelper, offer, unavailable };
std::string_view remember_kind_name(RememberKind kind);

// What a prompt may offer; the helper means something for byHelper and offer only.
struct RememberOffer {
  RememberKind kind = RememberKind::unavailable;
  CredentialHelper helper = CredentialHelper::other;

  static RememberOffer unavailable() { return {}; }
  static RememberOffer by_helper(CredentialHelper h) { return {RememberKind::byHelper, h}; }
  static RememberOffer offer(CredentialHelper h) { return {RememberKind::offer, h}; }
  bool operator==(const RememberOffer&) const = default;
};
// {"kind":"byHelper","helper":..}, {"kind":"offer","helper":..} or {"kind":"unavailable"}.
void to_json(nlohmann::ordered_json& j, const RememberOffer& offer);

// A credential to store once the network run that used it has succeeded.
struct RememberEntry {
  std::string scheme;
  std::string host;
  std::string username;
  secret::SecretString secret;
  CredentialHelper helper = CredentialHelper::manager;  // the helper to configure

  // Same scheme, host and username.
  bool same_credential(const RememberEntry& other) const {
    return scheme == other.scheme && host == other.host && username == other.username;
  }
};

// The two operations the askpass server uses; set-up installs the program's
// implementation, bound to the settings store.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Never fails: anything that cannot be decided is unavailable.
  virtual RememberOffer helper_status(const std::optional<std::string>& folder, const std::string& host,
                                      const std::optional<std::string>& username) = 0;
  virtual Status remember(const RememberEntry& entry) = 0;
};

// --- helper detection -------------------------------------------------------

// Whether a host-specific key's URL pattern (the text between "credential." and
// ".helper") applies to a prompt's host and user name.
bool helper_pattern_matches(std::string_view pattern, std::string_view host,
                            const std::optional<std::string>& username);

// The helper named by a "credential.helper" value.
CredentialHelper classify_helper(std::string_view value);

// The outcome of looking up the credential-helper settings.
struct HelperLookup {
  enum class Outcome : std::uint8_t { found, none, unknown };
  Outcome outcome = Outcome::unknown;
  std::string text;  // "key value" lines when found
};

// Decides the offer from a lookup's outcome; `manager_answers` is asked only when
// no helper is configured.
RememberOffer offer_from_lookup(const HelperLookup& lookup, std::string_view host,
                                const std::optional<std::string>& username,
                                const std::function<bool()>& manager_answers);

// Whether git has a global configuration to look in: a home folder exists and
// "GIT_CONFIG_GLOBAL" is not set to the empty text.
bool global_config_known();

// Which helper applies to the host, as `CredentialStore::helper_status` answers.
RememberOffer detect_credential_helper(const std::optional<std::string>& folder, const std::string& host,
                                       const std::optional<std::string>& username);

// --- remembering -------------------------------------------------------------

// The settings' "globalConfigConsent": read it, and record it as given.
struct ConsentAccess {
  std::function<Result<bool>()> read;
  std::function<Status()> grant;
};

// Refuses with `credentialNotSaved` unless the scheme is "https" and host, user
// name and secret are non-empty and free of NUL, CR and LF.
Status check_storable(const RememberEntry& entry);

// Adds the helper to the global configuration when it is missing there (with the
// user's consent recorded) and hands the credential to "git credential approve".
Status remember_credential(const RememberEntry& entry, const ConsentAccess& consent);

// The program's credential store.
class GitCredentialStore : public CredentialStore {
 public:
  explicit GitCredentialStore(ConsentAccess consent) : consent_(std::move(consent)) {}
  RememberOffer helper_status(const std::optional<std::string>& folder, const std::string& host,
                              const std::optional<std::string>& username) override;
  Status remember(const RememberEntry& entry) override;

 private:
  ConsentAccess consent_;
};

}  // namespace vorn::git::net
