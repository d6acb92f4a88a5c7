#pragma once
// The askpass protocol between the askpass client (the program started by git or
// SSH) and the running instance: one JSON line each way over a Unix-domain socket
// in the user's private runtime folder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace vorn::askpass {

// Kept under its old name, which also selects the client mode: it now holds the
// path of the server's socket rather than a TCP port.
inline constexpr const char* port_variable = "VORN_ASKPASS_PORT";
inline constexpr const char* nonce_variable = "VORN_ASKPASS_NONCE";
inline constexpr const char* ssh_prompt_variable = "SSH_ASKPASS_PROMPT";

// Line limits, line feed included.
inline constexpr std::size_t max_request_line = 8192;
inline constexpr std::size_t max_reply_line = 1'048'576;
// Both sides read through a buffer of this size.
inline constexpr std::size_t read_piece = 8192;
// A nonce: 32 random bytes as 64 lowercase hexadecimal digits.
inline constexpr std::size_t nonce_bytes = 32;

struct Request {
  std::string nonce;
  std::string prompt;
  std::optional<std::string> ssh_mode;
  std::optional<std::uint32_t> ppid;
  bool operator==(const Request&) const = default;
};

struct Reply {
  enum class Type : std::uint8_t { answer, cancel };
  Type type = Type::cancel;
  secret::SecretString value;  // the answer; empty for cancel

  static Reply answer(std::string value) { return {Type::answer, secret::SecretString(std::move(value))}; }
  static Reply cancel() { return {}; }
  bool is_answer() const { return type == Type::answer; }
};

// {"nonce":..,"prompt":..,"ssh_mode":..,"ppid":..} and a line feed, without white space.
std::string encode_request(const Request& request);
// Reads a request line (without its line feed). Keys in any order, unknown keys
// ignored, "ssh_mode" and "ppid" may be missing; "nonce" and "prompt" are required.
std::optional<Request> parse_request(std::string_view line);

// {"type":"answer","value":..} or {"type":"cancel"}, and a line feed.
std::string encode_reply(const Reply& reply);

bool valid_utf8(std::string_view text);

// Longest socket path, its terminating zero excluded (the size of sockaddr_un's path).
inline constexpr std::size_t max_socket_path = 107;

// The socket path as the variable holds it: absolute, without zero bytes, at most
// `max_socket_path` bytes.
std::optional<std::string> parse_socket_path(std::string_view text);

}  // namespace vorn::askpass
