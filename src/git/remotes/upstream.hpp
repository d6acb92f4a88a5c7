#pragma once
// A ref's upstream as git's own configuration names it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::git::squash {

struct UpstreamRecord {
  std::string upstream;   // refs/remotes/origin/main
  std::string short_name; // origin/main
  std::string remote;     // origin
  std::string remote_ref; // refs/heads/main
  bool operator==(const UpstreamRecord&) const = default;
};

// Asks git's for-each-ref about exactly this ref (invalid UTF-8 replaced). None when
// the ref is missing, has no upstream, or the pattern matched another ref first; the
// runner's error when git fails.
Result<std::optional<UpstreamRecord>> upstream_of(const std::filesystem::path& dir, std::string_view ref);

// The same for git's output, for tests: the record when it has five NUL-separated
// fields, the first is the ref and the second not empty.
std::optional<UpstreamRecord> parse_upstream(std::string_view output, std::string_view ref);

}  // namespace vorn::git::squash
