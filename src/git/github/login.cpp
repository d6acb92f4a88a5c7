/*
 * Tests a login's length, then each byte, then the places of '-', and gives the same refusal
 * whichever test fails.
 */
#include "git/github/login.hpp"

#include <expected>

namespace vorn::github {

Status validate_login(std::string_view login) {
  auto refused = [] { return std::unexpected(CommandError::refused(ErrorCode::githubLoginInvalid)); };
  if (login.empty() || login.size() > 39) return refused();
  for (char c : login) {
    bool ok = c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return refused();
  }
  // front() and back() need a login that is not empty, which the length test has ensured.
  if (login.front() == '-' || login.back() == '-') return refused();
  if (login.find("--") != std::string_view::npos) return refused();
  return {};
}

}  // namespace vorn::github
