/*
 * Builds and reads the protocol's lines. The encoders write the JSON by hand, which fixes the key
 * order, and the request parser turns malformed input into an empty result. The UTF-8 and socket
 * path checks are independent helpers without state.
 */
#include "askpass/protocol.hpp"

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace vorn::askpass {

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  // The bounds test makes a sequence cut off by the end of the text invalid instead of reading
  // past it.
  auto cont = [&](std::size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      unsigned char c1 = s[i + 1];
      // Refuses overlong forms after E0 and surrogates after ED: ED A0 80 would be U+D800.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      unsigned char c1 = s[i + 1];
      // Refuses overlong forms after F0 and values above U+10FFFF: F4 90 80 80 would be U+110000.
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::string> parse_socket_path(std::string_view text) {
  if (!text.starts_with('/') || text.size() > max_socket_path || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(text);
}

std::string encode_request(const Request& request) {
  std::string line = "{\"nonce\":";
  json_text::append_string(line, request.nonce);
  line += ",\"prompt\":";
  json_text::append_string(line, request.prompt);
  line += ",\"ssh_mode\":";
  // A missing value is written as null, which parse_request reads the same way as an absent key.
  if (request.ssh_mode) json_text::append_string(line, *request.ssh_mode);
  else line += "null";
  line += ",\"ppid\":";
  line += request.ppid ? std::to_string(*request.ppid) : std::string("null");
  line += "}\n";
  return line;
}

std::optional<Request> parse_request(std::string_view line) {
  auto doc = nlohmann::json::parse(line, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Request request;
  auto nonce = doc.find("nonce");
  auto prompt = doc.find("prompt");
  if (nonce == doc.end() || !nonce->is_string() || prompt == doc.end() || !prompt->is_string()) return std::nullopt;
  request.nonce = nonce->get<std::string>();
  request.prompt = prompt->get<std::string>();
  if (auto mode = doc.find("ssh_mode"); mode != doc.end() && !mode->is_null()) {
    if (!mode->is_string()) return std::nullopt;
    request.ssh_mode = mode->get<std::string>();
  }
  if (auto ppid = doc.find("ppid"); ppid != doc.end() && !ppid->is_null()) {
    // Negative numbers and fractions fail here. The range test below comes before the cast, which
    // would turn 4294967296 into 0.
    if (!ppid->is_number_unsigned()) return std::nullopt;
    auto value = ppid->get<std::uint64_t>();
    if (value > 0xFFFFFFFFULL) return std::nullopt;
    request.ppid = static_cast<std::uint32_t>(value);
  }
  return request;
}

std::string encode_reply(const Reply& reply) {
  if (!reply.is_answer()) return "{\"type\":\"cancel\"}\n";
  std::string line;
  // The fixed text takes 29 bytes with the value's quotes, so a value that needs no escaping fits
  // without the buffer growing and leaving an old copy of the secret behind.
  line.reserve(reply.value.view().size() + 32);
  line += "{\"type\":\"answer\",\"value\":";
  // Written straight into the line, never through a JSON value, so the secret is
  // copied only here.
  json_text::append_string(line, reply.value.view());
  line += "}\n";
  return line;
}

}  // namespace vorn::askpass
