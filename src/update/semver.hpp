#pragma once
// Semantic versions (SemVer 2.0): the release manifest's "version" and the running
// program's. Precedence ignores build metadata. A valid version is also a safe folder
// name: only [0-9A-Za-z.+-].

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty: a release
  std::string build;
};

std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: <0 when a comes first, 0 when equal (build metadata ignored), >0 after.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace vorn::update
