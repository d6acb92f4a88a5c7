/*
 * Turns the error output of a failed git run into a network failure class by searching it for
 * known phrases, and reads the host out of a changed-key message.
 */
#include "git/net/failure.hpp"

#include "base/text.hpp"
#include "git/run/failure_texts.hpp"

namespace vorn::git::net {

namespace {

// The first line with the lead decides: a host that is empty, has 256 characters or more, starts
// with "-" or holds a character not listed below gives nothing, and later lines are not tried.
std::optional<std::string> changed_host(std::string_view text) {
  constexpr std::string_view lead = failures::host_key_for;
  while (!text.empty()) {
    std::string_view line = vorn::text::take_line(text);
    if (line.size() < lead.size() || !line.starts_with(lead)) continue;
    std::string_view host = line.substr(lead.size());
    if (auto end = host.find(failures::host_key_has_changed); end != std::string_view::npos) host = host.substr(0, end);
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

// The first match wins, so output that mentions both a changed host key and failed authentication
// counts as a changed key.
std::optional<CommandError> classify_failure(std::string_view text) {
  using namespace failures;
  if (mentions(text, host_key_changed)) return CommandError::host_key_changed(changed_host(text));
  if (mentions(text, host_key_unknown)) return CommandError(ErrorKind::hostKeyUnknown);
  if (mentions(text, sso_blocked)) return CommandError::sso_blocked();
  if (mentions(text, auth_failed)) return CommandError::auth_failed();
  if (mentions(text, network_failed)) return CommandError(ErrorKind::networkFailed);
  return std::nullopt;
}

}  // namespace vorn::git::net
