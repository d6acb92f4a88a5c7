#pragma once
// The askpass client mode: git or SSH starts the program with the prompt as its
// only argument; the prompt goes to the running instance over its Unix-domain
// socket (the path in VORN_ASKPASS_PORT) and the user's answer is printed.
// Nothing is logged and nothing goes to standard error: the exit status (0
// answered, 1 otherwise) is the whole report.

#include <optional>
#include <string>
#include <string_view>

#include "askpass/protocol.hpp"

namespace vorn::askpass::client {

inline constexpr int connect_timeout_ms = 5000;

// Runs the client with the raw prompt argument; answers the exit status.
int run(const std::string& raw_prompt);

// Reads one reply line (without its line feed) from a connected socket: pieces of
// at most 8192 bytes, at most 1,048,576 bytes in all, stopping at the first line
// feed. Nothing when the data ends before a line feed or is not UTF-8.
std::optional<std::string> read_reply_line(int fd);

// {"type":"answer","value":..} or {"type":"cancel"}, keys in any order, unknown keys ignored.
std::optional<Reply> parse_reply(std::string_view text);

}  // namespace vorn::askpass::client
