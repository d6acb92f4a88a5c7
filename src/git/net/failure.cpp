#include "git/net/failure.hpp"

#include "base/text.hpp"

namespace vorn::git::net {

namespace {

std::optional<std::string> changed_host(std::string_view text) {
  constexpr std::string_view lead = "Host key for ";
  while (!text.empty()) {
    std::string_view line = vorn::text::take_line(text);
    if (line.size() < lead.size() || !line.starts_with(lead)) continue;
    std::string_view host = line.substr(lead.size());
    if (auto end = host.find(" has changed"); end != std::string_view::npos) host = host.substr(0, end);
    if (host.empty() || host.size() >= 256 || host.front() == '-') return std::nullopt;
    for (char c : host) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == ':' || c == '[' || c == ']' || c == '_';
      if (!ok) return std::nullopt;
    }
    return std::string(host);
  }
  return std::nullopt;
}

}  // namespace

std::optional<CommandError> classify_failure(std::string_view text) {
  auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has("REMOTE HOST IDENTIFICATION HAS CHANGED")) return CommandError::host_key_changed(changed_host(text));
  if (has("Host key verification failed")) return CommandError(ErrorKind::hostKeyUnknown);
  if (has("SAML SSO") || has("SAML enforcement")) return CommandError::sso_blocked();
  for (auto s : {"Authentication failed", "could not read Username", "terminal prompts disabled", "Permission denied (",
                 "The requested URL returned error: 403"})
    if (has(s)) return CommandError::auth_failed();
  for (auto s : {"Could not resolve host", "Connection refused", "Connection timed out", "Network is unreachable",
                 "unable to access", "Could not read from remote repository"})
    if (has(s)) return CommandError(ErrorKind::networkFailed);
  return std::nullopt;
}

}  // namespace vorn::git::net
