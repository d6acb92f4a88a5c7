/*
 * Converts object ids between 40-digit text, the program's 20 bytes and the library's git_oid,
 * keeping the bytes in the same order throughout.
 */
#include "git/store/oid.hpp"

#include <cstring>

#include <git2.h>

namespace vorn::git {

// from_git() and to_git() copy raw bytes between the two arrays, so their sizes must agree.
static_assert(sizeof(git_oid::id) == sizeof(ObjectId::bytes));

std::string ObjectId::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(40, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

Result<ObjectId> parse_sha(std::string_view text) {
  const auto refused = [] { return std::unexpected(CommandError::refused(ErrorCode::malformedSha)); };
  if (text.size() != 40) return refused();
  ObjectId id;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int value;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else return refused();
    // An even position sets the byte's high half, the odd one after it adds the low half: "a7"
    // gives 10 << 4 = 160, then 160 | 7 = 167.
    id.bytes[i / 2] = static_cast<unsigned char>(i % 2 == 0 ? value << 4 : id.bytes[i / 2] | value);
  }
  return id;
}

ObjectId from_git(const git_oid& id) {
  ObjectId out;
  std::memcpy(out.bytes.data(), id.id, out.bytes.size());
  return out;
}

void to_git(const ObjectId& id, git_oid& out) { std::memcpy(out.id, id.bytes.data(), id.bytes.size()); }

}  // namespace vorn::git
