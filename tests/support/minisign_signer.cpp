/*
 * Makes a random key id and Ed25519 pair per object, then builds minisign texts from them. A
 * signature file uses the raw signer twice: first over the data or its digest, then over that
 * signature joined to the trusted comment. The base64 text forms encode the finished file again,
 * so its key or signature lines end up encoded twice.
 */
#include "support/minisign_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "update/minisign.hpp"

namespace vorn::test {
namespace {

std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string blake2b(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_blake2b512(), nullptr);
  return bytes(out, n);
}

}  // namespace

MinisignKey::MinisignKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) throw std::runtime_error("keygen");
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
  std::size_t n = public_.size();
  EVP_PKEY_get_raw_public_key(key, public_.data(), &n);
  // The length goes in as the buffer's capacity and comes back as the bytes written, so it is set
  // again here.
  n = seed_.size();
  EVP_PKEY_get_raw_private_key(key, seed_.data(), &n);
  RAND_bytes(key_id.data(), int(key_id.size()));
}

MinisignKey::~MinisignKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string MinisignKey::public_file() const {
  std::string raw = "Ed" + bytes(key_id.data(), 8) + bytes(public_.data(), 32);
  // The tool's own comment names the key id as sixteen hex digits (little-endian).
  char id[17];
  // Each call's NUL is overwritten by the next pair of digits; the last lands at id[16], hence 17
  // chars.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", unsigned(key_id[7 - i]));
  return "untrusted comment: minisign public key " + std::string(id, 16) + "\n" + update::base64_encode(raw) + "\n";
}

std::string MinisignKey::public_key_text() const { return update::base64_encode(public_file()); }

std::string MinisignKey::sign_raw(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t n = sizeof sig;
  // Ed25519 does its own hashing, so no digest is named and the message goes in whole.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("sign");
  EVP_MD_CTX_free(ctx);
  return bytes(sig, n);
}

std::string MinisignKey::signature_file(std::string_view data, const Variant& v) const {
  std::string message = v.algorithm == "ED" ? blake2b(data) : std::string(data);
  std::string sig = sign_raw(message);
  std::string id = bytes(key_id.data(), 8);
  // Alters only the copied id, after signing, so the signature itself still matches this key.
  if (v.other_key_id) id[0] = char(id[0] ^ 0x5a);
  // Covers the 64 signature bytes and the comment's text, without its label or newline.
  std::string global = sign_raw(sig + v.trusted_comment);
  return "untrusted comment: signature from a test key\n" + update::base64_encode(v.algorithm + id + sig) +
         "\ntrusted comment: " + v.trusted_comment + "\n" + update::base64_encode(global) + "\n";
}

std::string MinisignKey::signature_text(std::string_view data, const Variant& v) const {
  return update::base64_encode(signature_file(data, v));
}

}  // namespace vorn::test
