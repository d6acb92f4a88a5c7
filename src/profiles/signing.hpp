#pragma once
// Commit signing keys: the one validation of a profile's key, and whether a key is
// usable on this machine.

#include <chrono>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "profiles/profiles.hpp"

namespace vorn::profiles {
// Reads {"format", "key", "signCommits"}; a missing member or a format other than
// "openpgp" and "ssh" throws the reader's error.
void from_json(const nlohmann::json& j, Signing& signing);
}  // namespace vorn::profiles

namespace vorn::signing {

enum class KeyCheck : unsigned char { found, missing, gpgMissing };
std::string_view key_check_name(KeyCheck check);

// The record with its key trimmed; `signingKeyInvalid` when the trimmed key has no
// character or more than 4096, or the key as given holds a control character.
Result<profiles::Signing> validate_key(profiles::Signing signing);

// SSH: an inline key is found, a file path (a leading "~/" from the home folder) is
// found when it names a file. OpenPGP: gpg's exit code for the key's secret key, with
// `gpg_limit` before it counts as missing gpg.
KeyCheck check_key(const profiles::Signing& signing, std::chrono::milliseconds gpg_limit = std::chrono::seconds(5));

}  // namespace vorn::signing
