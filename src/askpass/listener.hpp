#pragma once
// The askpass server's listening socket, a Unix-domain socket in the user's
// private runtime folder, and the accept loop that hands each connection from
// this user's processes to a thread of its own.

#include <filesystem>

#include "base/error.hpp"
#include "base/io.hpp"

namespace vorn::askpass {

struct ListeningSocket {
  io::UniqueFd fd;
  std::filesystem::path path;
};

// A stream socket bound to a fresh name ("askpass-<process>-<n>") in `folder`,
// listening with a backlog of 128. The folder is made private (this user's, mode
// 0700) first, so that no other user can reach the socket; a folder that cannot
// be made so, a path too long for a socket, and every socket call's failure are
// `io` errors.
Result<ListeningSocket> listen_in_folder(const std::filesystem::path& folder);

// Whether the connected peer runs as this process's user.
bool peer_is_this_user(int fd);

}  // namespace vorn::askpass
