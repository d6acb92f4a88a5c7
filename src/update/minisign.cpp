/*
 * Checks a detached minisign signature over a block of bytes, with the base64 codec that needs.
 * Key and signature both arrive wrapped twice: the outer base64 layer yields a small text file,
 * and single lines of that file decode again to raw bytes. Those are cut at fixed offsets, the key
 * ids compared, and two Ed25519 checks run through OpenSSL, the second covering the first
 * signature and its comment. Bad text and OpenSSL errors alike end as an empty optional or false.
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace vorn::update {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The position in the alphabet is the 6-bit value. '=' is not in it and gives -1, so the decoder
// has to deal with padding before it asks here.
int value_of(char c) {
  auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : int(at);
}

// The lines of a text file; a final newline ends the last line, "\r\n" counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them; minisign_verify keeps the
  // decoded files in locals for that.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    // A newline at the very end leaves nothing to read, so "a\nb\n" gives two lines, not three.
    text.remove_prefix(end + 1);
  }
  return out;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL offers it only
  // through the one-shot verify call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because a negative error code would otherwise convert to true.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_blake2b512(), nullptr) != 1 || length != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string; callers that need content check
  // the length.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the last group. Anywhere else '=' goes on to
      // value_of and fails there.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = value_of(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values form 24 bits, cut into up to three bytes. "TWE=" gives 19, 22, 4 and a
    // padded 0, so n is 0x4D6100: 'M' and 'a' go out and the third byte is dropped.
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out += char(n >> 16);
    if (pad < 2) out += char((n >> 8) & 0xff);
    if (pad < 1) out += char(n & 0xff);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Without the unsigned cast a byte above 0x7f could be sign-extended and spill ones over the
    // higher bits.
    std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    // One leftover byte ends in two '=' signs, two leftover bytes in one: "M" becomes "TQ==".
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

bool minisign_verify(std::string_view public_key_text, std::string_view signature_text, std::string_view data) {
  auto key_file = base64_decode(public_key_text);
  auto sig_file = base64_decode(signature_text);
  if (!key_file || !sig_file) return false;

  auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment: ")) return false;
  auto key = base64_decode(key_lines[1]);
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return false;
  const std::string_view key_id = std::string_view(*key).substr(2, 8);
  const std::string_view key_bytes = std::string_view(*key).substr(10, 32);

  auto sig_lines = lines_of(*sig_file);
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment: ")) return false;
  auto sig = base64_decode(sig_lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature. The algorithm is judged further down,
  // where it picks the message.
  if (!sig || sig->size() != 74) return false;
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  const std::string_view sig_id = std::string_view(*sig).substr(2, 8);
  const std::string_view sig_bytes = std::string_view(*sig).substr(10, 64);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (!sig_lines[2].starts_with(trusted_prefix)) return false;
  const std::string_view trusted = sig_lines[2].substr(trusted_prefix.size());
  auto global = base64_decode(sig_lines[3]);
  if (!global || global->size() != 64 || sig_id != key_id) return false;

  // Declared outside the branches because message may be a view into it and has to stay valid
  // until the verify call.
  std::optional<std::string> hashed;
  std::string_view message;
  if (algorithm == "ED") {
    hashed = blake2b512(data);
    if (!hashed) return false;
    message = *hashed;
  } else if (algorithm == "Ed") {
    message = data;
  } else {
    return false;
  }
  if (!ed25519_verify(key_bytes, sig_bytes, message)) return false;
  // The global signature covers the 64 raw signature bytes followed by the trusted comment without
  // its prefix or line end. A changed comment therefore fails even when the data's own signature
  // holds.
  std::string signed_comment(sig_bytes);
  signed_comment += trusted;
  return ed25519_verify(key_bytes, *global, signed_comment);
}

}  // namespace vorn::update
