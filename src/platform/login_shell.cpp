/*
 * Appends candidates in order of preference, so /bin/sh comes last and the list is never empty; a
 * path named by both sources appears twice.
 */
#include "platform/login_shell.hpp"

#include <pwd.h>
#include <unistd.h>

namespace vorn::platform {

std::vector<std::string> login_shell_candidates(std::optional<std::string_view> shell_variable) {
  std::vector<std::string> out;
  if (shell_variable && shell_variable->starts_with('/')) out.emplace_back(*shell_variable);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && pw->pw_shell[0] == '/') out.emplace_back(pw->pw_shell);
  out.emplace_back("/bin/sh");
  return out;
}

}  // namespace vorn::platform
