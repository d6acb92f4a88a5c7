/*
 * Decides by name which variables an AI tool's child may inherit, and derives a repeatable session
 * name from a repository's path.
 */
#include "terminal/ai_child.hpp"

#include <cstdint>
#include <cstdio>

#include "base/text.hpp"
#include "terminal/env.hpp"

namespace vorn::terminal {

bool keep_env_name(std::string_view name) {
  for (std::string_view token : {"GH_TOKEN", "GITHUB_TOKEN", "COPILOT_GITHUB_TOKEN"})
    if (same_env_name(name, token)) return false;
  return true;
}

std::string ai_session_name(const std::filesystem::path& canonical_repo) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text::utf8_lossy(canonical_repo.string())) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  // Twelve digits and the terminating zero: the mask keeps 48 bits, so a thirteenth digit can't
  // occur.
  char digits[13];
  std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFULL));
  return std::string("vorn:") + digits;
}

}  // namespace vorn::terminal
