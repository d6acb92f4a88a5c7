#pragma once
// The askpass protocol between the askpass client (the program started by git or
// SSH) and the running instance: one JSON line each way over loopback TCP.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace vorn::askpass {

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

// A port as the variable holds it: one optional "+", then ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace vorn::askpass
