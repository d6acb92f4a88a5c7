#include "bridge/protocol.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace vorn::bridge {

namespace {

std::string quoted(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer(std::string_view id_json, std::string_view key, std::string_view value_json) {
  std::string out;
  out.reserve(id_json.size() + key.size() + value_json.size() + 16);
  out += "{\"id\":";
  out += id_json;
  out += ",\"";
  out += key;
  out += "\":";
  out += value_json;
  out += '}';
  return out;
}

// Whether arrays and objects nest at most `limit` deep, brackets inside strings
// aside. For any text that is JSON this is its depth exactly.
bool nests_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_message(std::string_view text) {
  if (!nests_within(text, max_message_depth)) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::uint32_t> parse_channel_argument(std::string_view value) {
  if (!value.starts_with(channel_prefix)) return std::nullopt;
  std::string_view digits = value.substr(channel_prefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string answer_ok(std::string_view id_json, std::string_view value_json) {
  return answer(id_json, "ok", value_json);
}

std::string answer_err(std::string_view id_json, std::string_view error_json) {
  return answer(id_json, "err", error_json);
}

std::string answer_reject(std::string_view id_json, std::string_view text) {
  return answer(id_json, "reject", quoted(text));
}

std::string event_message(std::string_view event, std::string_view payload_json,
                          std::optional<std::string_view> target) {
  std::string out = "{\"event\":" + quoted(event) + ",\"payload\":";
  out += payload_json;
  out += ",\"target\":";
  out += target ? quoted(*target) : std::string("null");
  out += '}';
  return out;
}

std::string channel_message(std::uint32_t channel, std::uint64_t index, std::string_view payload_json) {
  std::string out = "{\"channel\":" + std::to_string(channel) + ",\"index\":" + std::to_string(index) + ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

std::string channel_end(std::uint32_t channel, std::uint64_t index) {
  return "{\"channel\":" + std::to_string(channel) + ",\"index\":" + std::to_string(index) + ",\"end\":true}";
}

}  // namespace vorn::bridge
