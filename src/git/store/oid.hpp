#pragma once
// Object ids as the program passes them around, and the one parser of the commit
// and stash ids that arrive from the user interface.

#include <array>
#include <compare>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct git_oid;

namespace vorn::git {

struct ObjectId {
  std::array<unsigned char, 20> bytes{};
  // 40 lowercase hexadecimal digits.
  std::string hex() const;
  auto operator<=>(const ObjectId&) const = default;
};

// Exactly 40 characters of 0-9 and a-f; anything else (upper case, a line feed, 39 or
// 41 digits) is refused with `malformedSha`, so one id has one spelling.
Result<ObjectId> parse_sha(std::string_view text);

ObjectId from_git(const git_oid& id);
void to_git(const ObjectId& id, git_oid& out);

}  // namespace vorn::git
