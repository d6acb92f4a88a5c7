/*
 * Decides which remote texts git may be given, removes credentials from them, and tells their
 * transport and host. These text rules share one way of splitting: the scheme ends at the first
 * "://", the authority at the first "/", "?" or "#", and the host starts after the last "@".
 * remote_url() and fetch_urls() read the repository's configuration through read_as_git();
 * remote_url() then passes its choice through the stripping and validity rules, while fetch_urls()
 * returns what the configuration yields.
 */
#include "git/remotes/url.hpp"

#include <git2.h>

#include <algorithm>
#include <vector>

#include "git/remotes/remote_config.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/repo.hpp"
#include "git/github/hosts.hpp"
#include "base/text.hpp"

namespace vorn::git::url {
namespace {

constexpr std::string_view scheme_mark = "://";

// Only A to Z change, whatever the locale; other bytes pass through untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The authority of a scheme URL: after "://" up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view text, std::size_t mark) {
  std::string_view rest = text.substr(mark + scheme_mark.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string_view host_part(std::string_view authority) {
  // The last "@" splits, so one inside the user-info stays there: "a@b@host" gives "host".
  std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// On Linux a local path is absolute when it begins at the root.
bool is_absolute_local_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

// Unicode-aware trimming needs valid text; invalid bytes are never a valid URL anyway.
std::string_view trimmed(std::string_view text) { return text::trim(text); }

}  // namespace

std::optional<std::string> valid_remote_url(std::string_view raw) {
  std::string_view t = trimmed(raw);
  if (t.empty()) return std::nullopt;
  if (t.front() == '-') return std::nullopt;
  // The explicit length 3 is needed because the literal begins with NUL; without it the view would
  // be empty and match nothing.
  if (t.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return std::nullopt;

  std::size_t mark = t.find(scheme_mark);
  std::size_t helper = t.find("::");
  if (helper != std::string_view::npos && (mark == std::string_view::npos || helper < mark)) return std::nullopt;

  if (mark != std::string_view::npos) {
    std::string_view scheme = t.substr(0, mark);
    if (scheme.empty()) return std::nullopt;
    static constexpr std::string_view allowed[] = {"ssh", "git", "http", "https", "file", "git+ssh", "ssh+git"};
    std::string s = lower(scheme);
    if (std::find(std::begin(allowed), std::end(allowed), s) == std::end(allowed)) return std::nullopt;
    std::string_view host = host_part(authority_of(t, mark));
    if (!host.empty() && host.front() == '-') return std::nullopt;
    return std::string(t);
  }

  // Runs before the scp-like rules, so a path with a colon, such as "/srv/a:b", is taken as a
  // path.
  if (is_absolute_local_path(t)) return std::string(t);

  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view before = t.substr(0, colon);
  // A separator before the first colon means a relative path such as "./a:b", not a host.
  if (before.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  // A single letter before the colon reads as a drive, as in "C:repo", not as a host.
  if (before.size() == 1 && ((before[0] >= 'a' && before[0] <= 'z') || (before[0] >= 'A' && before[0] <= 'Z')))
    return std::nullopt;
  std::string_view host = host_part(before);
  if (!host.empty() && host.front() == '-') return std::nullopt;
  return std::string(t);
}

std::pair<std::string, bool> strip_credentials(std::string_view text) {
  std::size_t mark = text.find(scheme_mark);
  // Scp-like addresses and paths come back unchanged, user name included.
  if (mark == std::string_view::npos) return {std::string(text), false};
  std::string_view authority = authority_of(text, mark);
  // Searching only the authority leaves an "@" in the path or query alone.
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {std::string(text), false};
  const std::size_t auth_start = mark + scheme_mark.size();
  const std::size_t at_pos = auth_start + at;
  std::string scheme = lower(text.substr(0, mark));
  if (scheme == "http" || scheme == "https") {
    return {std::string(text.substr(0, auth_start)) + std::string(text.substr(at_pos + 1)), true};
  }
  std::string_view user_info = authority.substr(0, at);
  std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return {std::string(text), false};
  return {std::string(text.substr(0, auth_start + colon)) + std::string(text.substr(at_pos)), true};
}

Transport transport(std::string_view text) {
  if (std::size_t mark = text.find(scheme_mark); mark != std::string_view::npos) {
    std::string_view scheme = text.substr(0, mark);
    if (iequals(scheme, "ssh") || iequals(scheme, "git+ssh") || iequals(scheme, "ssh+git")) return Transport::ssh;
    return Transport::https;
  }
  std::size_t colon = text.find(':');
  // A colon at 0 or 1 leaves no host or a single letter, which valid_remote_url() does not take as
  // a host either.
  if (colon == std::string_view::npos || colon <= 1) return Transport::https;
  if (text.substr(0, colon).find('/') != std::string_view::npos) return Transport::https;
  return Transport::ssh;
}

bool is_github_host(std::string_view text, Transport t) {
  std::string_view part;
  if (std::size_t mark = text.find(scheme_mark); mark != std::string_view::npos) {
    part = authority_of(text, mark);
  } else {
    // Without a scheme, only an scp-like address names a host; the caller's transport tells it
    // from a local path.
    if (t == Transport::https) return false;
    part = text.substr(0, text.find(':'));
  }
  part = host_part(part);
  // An IPv6 host holds colons itself, so it is cut at the bracket: "[::1]:22" gives "::1".
  if (part.starts_with('[')) {
    part.remove_prefix(1);
    part = part.substr(0, part.find(']'));
  } else {
    part = part.substr(0, part.find(':'));
  }
  // Only the text's side is lowered, so web_host() has to be in lower case to match.
  return !part.empty() && lower(part) == github::hosts::web_host();
}

namespace {

// The remotes of the repository's configuration as git reads them: from the walk, or
// from git's own listing when an include depends on the remotes' URLs, which the
// library does not follow.
std::optional<remotes::RemoteConfig> read_as_git(const std::filesystem::path& folder) {
  auto repo = repo::open(folder);
  if (!repo) return std::nullopt;
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo->get()) != 0) return std::nullopt;
  auto walked = remotes::read_config(config.get());
  if (!walked) return std::nullopt;
  if (!walked->has_conditional_includes()) return std::move(*walked);
  // With -z each entry ends in NUL, so values that contain line breaks stay whole.
  auto listing = cli::collect({.folder = folder, .args = {"config", "-z", "--list"}, .failure = cli::exit_failure});
  // A configuration git cannot read gives it nothing to fetch from.
  if (!listing) return std::nullopt;
  return remotes::parse_listing(listing->out);
}

}  // namespace

std::optional<std::string> remote_url(const std::filesystem::path& folder) {
  const auto config = read_as_git(folder);
  if (!config) return std::nullopt;
  const std::vector<std::string> remotes = config->listed();
  if (remotes.empty()) return std::nullopt;
  std::string name = "origin";
  // The binary search relies on listed() being sorted, which also makes front() the first name in
  // that order.
  if (!std::ranges::binary_search(remotes, name)) name = remotes.front();

  // With the "insteadOf" rewrites applied: the URL git itself would fetch from.
  auto fetch_url = config->fetch_url(name);
  if (!fetch_url) return std::nullopt;

  // Stripping comes before the validity check, and byte replacement comes last, so the check sees
  // the configured bytes.
  auto [stripped, removed] = strip_credentials(*fetch_url);
  (void)removed;
  if (!valid_remote_url(stripped)) return std::nullopt;
  return text::utf8_lossy(stripped);  // the configuration may hold any bytes; the library stores text
}

std::vector<std::pair<std::string, std::string>> fetch_urls(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> found;
  const auto config = read_as_git(folder);
  if (!config) return found;
  for (const std::string& name : config->listed()) {
    // The URL keeps any credentials it embeds, unlike the one from remote_url();
    // strip_credentials() is left to the caller.
    if (auto url = config->fetch_url(name)) found.emplace_back(name, std::move(*url));
  }
  return found;
}

}  // namespace vorn::git::url
