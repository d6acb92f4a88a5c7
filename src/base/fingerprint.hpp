#pragma once
// The fingerprint of what the user interface was shown: the SHA-1 of exactly those
// bytes, so a command acting on it can tell whether it changed meanwhile.

#include <string>

#include "base/sha1dc.hpp"

namespace vorn::fingerprint {

// Fed by the caller with the exact bytes, in one or more pieces.
using Hasher = sha1dc::Hasher;

// 40 lowercase hexadecimal digits; for input crafted for a SHA-1 collision attack
// "unhashed-" and a number never handed out before in this process, so that it
// matches no other fingerprint and the acting command refuses as for a stale view.
std::string finish(Hasher&& hasher);

}  // namespace vorn::fingerprint
