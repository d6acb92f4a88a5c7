#pragma once
// Testing a remote URL before a remote is added or changed: how many branches git
// finds there, never prompting. And the two cancel switches of a repository's
// network work: its fetch or push, and its URL test.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/net/context.hpp"
#include "git/store/handles.hpp"

namespace vorn::git::remotes {

// The lines of ls-remote's output that hold a tab directly followed by "refs/heads/";
// a carriage return before a line feed goes.
std::uint32_t count_heads(std::string_view text);

// `invalidUrl` for a URL git may not be given, told before the repository is opened.
Status check_test_url(std::string_view url);
// Given the repository opened, which is released at once; then, registered under its
// URL-test key, ls-remote --heads of the trimmed URL. A failure git's text does not
// explain is `networkFailed`.
Result<std::uint32_t> test_remote_url(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                                      std::string_view url);

// Set the cancel flag of the repository's running network operation (fetch, push,
// remote ref deletion) or URL test: true when one runs. `notARepo` for a relative
// path; false for one that cannot be made canonical. Neither waits for the end.
Result<bool> cancel_network(NetOps& net, std::string_view path);
Result<bool> cancel_remote_test(NetOps& net, std::string_view path);

}  // namespace vorn::git::remotes
