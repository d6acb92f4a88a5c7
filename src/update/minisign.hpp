#pragma once
// Minisign signatures, checked with OpenSSL. The public key is the base64 text of a
// minisign public-key file ("untrusted comment" line, then base64 of "Ed", an 8-byte
// key id and a 32-byte Ed25519 key). A signature is the base64 text of a .minisig
// file: "ED" (Ed25519 over the BLAKE2b-512 of the data, minisign's default) or "Ed"
// (over the data itself), the key id and the signature; then the trusted comment and
// the global signature over the signature and that comment.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::update {

// Strict base64 (padding required, no blanks); none on anything else.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// True only when every part reads and both signatures verify with the key.
bool minisign_verify(std::string_view public_key_text, std::string_view signature_text, std::string_view data);

}  // namespace vorn::update
