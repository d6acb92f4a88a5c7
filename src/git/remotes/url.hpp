#pragma once
// Rules for remote URLs: which texts git may be given as a remote or clone source,
// credentials stripped before a URL is stored, shown or logged, the transport, the
// GitHub host test, and the URL the library records for a repository.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vorn::git::url {

// The trimmed text when git may be given it as a remote or clone source: a scheme URL
// of ssh, git, http, https, file, git+ssh or ssh+git; an absolute local path; or an
// scp-like address. Refuses option-like texts, line breaks, remote-helper forms
// ("ext::...", "x::...") and hosts that begin with "-".
std::optional<std::string> valid_remote_url(std::string_view text);

// The address a clone hands to git: the trimmed text under the rules of
// valid_remote_url(), or nothing when git may not be given it.
inline std::optional<std::string> host(std::string_view text) { return valid_remote_url(text); }

// The URL without embedded credentials, and whether anything was removed: http(s)
// loses its whole user-info, other schemes lose only a password.
std::pair<std::string, bool> strip_credentials(std::string_view text);

// ssh for ssh://, git+ssh://, ssh+git:// and scp-like addresses; https otherwise.
Transport transport(std::string_view text);

// Whether the URL's host, without user-info and port, is GitHub's web host
// (github::hosts::web_host()).
bool is_github_host(std::string_view text, Transport transport);

// The URL the library records for a repository: the fetch URL of "origin", else of the
// remote whose name sorts first, as git fetches from it (remotes::RemoteConfig::
// fetch_url(), with the includes git follows and the library does not), without
// credentials, as valid UTF-8 (invalid bytes replaced); nothing when there is none
// or git may not be given it.
std::optional<std::string> remote_url(const std::filesystem::path& folder);

// Every remote of the repository that has a fetch URL, as (name, URL as git fetches
// from it, read as for remote_url()), in the library's listing order; empty when the
// repository cannot be opened. A remote the library would not load is left out.
std::vector<std::pair<std::string, std::string>> fetch_urls(const std::filesystem::path& folder);

}  // namespace vorn::git::url
