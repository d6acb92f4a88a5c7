/*
 * Rebuilds the header git puts before an object's bytes, hashes both with SHA-1 and compares the
 * digest with the id. Each hasher owns one digest context, which every check starts afresh; when
 * the context or the SHA-1 method could not be had, matches answers false.
 */
#include "git/objects/object_hash.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>

namespace vorn::git::objects {

namespace {

// Fetched once for the process and shared by every hasher: a fetch takes OpenSSL's
// shared locks and searches its providers, which costs more than hashing a tree.
const EVP_MD* sha1_method() {
  // The static is initialised once even when threads meet here, and a failed fetch stays null for
  // the rest of the process.
  static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return method;
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::commit: return "commit";
    case Kind::tree: return "tree";
    case Kind::blob: return "blob";
    case Kind::tag: return "tag";
    case Kind::other: break;
  }
  return {};
}

ObjectHasher::ObjectHasher() : digest_(EVP_MD_CTX_new()) {}

ObjectHasher::~ObjectHasher() { EVP_MD_CTX_free(digest_); }

bool ObjectHasher::matches(const ObjectId& id, Kind kind, std::string_view bytes) {
  const std::string_view name = kind_name(kind);
  if (name.empty()) return false;
  char header[32];
  std::memcpy(header, name.data(), name.size());
  char* end = header + name.size();
  *end++ = ' ';
  // The longest name (6), the space, 20 digits and the zero byte make 28, so a 64-bit size fits in
  // the 32 bytes.
  end = std::to_chars(end, header + sizeof header - 1, bytes.size()).ptr;
  *end++ = '\0';
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD* sha1 = sha1_method();
  if (digest_ == nullptr || sha1 == nullptr || EVP_DigestInit_ex(digest_, sha1, nullptr) != 1 ||
      EVP_DigestUpdate(digest_, header, static_cast<std::size_t>(end - header)) != 1 ||
      EVP_DigestUpdate(digest_, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(digest_, out, &length) != 1)
    return false;
  return length == 20 && std::memcmp(out, id.bytes.data(), 20) == 0;
}

}  // namespace vorn::git::objects
