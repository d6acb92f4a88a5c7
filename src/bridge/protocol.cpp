/*
 * Reads the messages pages send and builds the texts sent back. An incoming text has its nesting
 * measured before the JSON parser sees it; when it is refused, readable_id can still search the
 * raw text for an id with the Scanner, so that the page gets a rejection. Outgoing messages are
 * joined from pieces that are JSON already, and only names and plain text pass through quoted()
 * for escaping.
 */
#include "bridge/protocol.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace vorn::bridge {

namespace {

std::string quoted(std::string_view text) {
  // Invalid UTF-8 becomes the replacement character instead of an exception, so a rejection or an
  // event name can always be written.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer(std::string_view id_json, std::string_view key, std::string_view value_json) {
  std::string out;
  // The fixed characters come to 11, so 16 spare bytes let the text be built in one allocation: 7,
  // ok and null give {"id":7,"ok":null}.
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
      // The character after a backslash is passed over unseen, so an escaped quote does not end
      // the string and a bracket after it is not counted.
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
      // Reached only above zero, as the unsigned depth would wrap on a stray closing bracket; the
      // parser refuses such text later.
      --depth;
    }
  }
  return true;
}

// Just enough of JSON to find a member of the top-level object: strings are taken
// whole and other values skipped, at any depth, without recursion or decoding.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t at() const { return at_; }
  bool ends() const { return at_ >= text_.size(); }
  // Needs ends() to be false; callers check that first.
  char next() const { return text_[at_]; }
  void blanks() {
    while (!ends() && (next() == ' ' || next() == '\t' || next() == '\n' || next() == '\r')) ++at_;
  }
  bool take(char c) {
    blanks();
    if (ends() || next() != c) return false;
    ++at_;
    return true;
  }
  // A string's text between its quotes, escapes as written.
  std::optional<std::string_view> string() {
    blanks();
    if (ends() || next() != '"') return std::nullopt;
    const std::size_t start = ++at_;
    while (!ends()) {
      if (next() == '\\') {
        // Skips the escaped character too. A text that stops right after a backslash puts at_ one
        // past the end, which is why ends() tests with >= and not ==.
        at_ += 2;
      } else if (next() == '"') {
        // The length is taken before at_ steps over the closing quote: for "id" at the start of
        // the text, start is 1 and at_ is 3, giving two characters and leaving at_ at 4.
        return text_.substr(start, at_++ - start);
      } else {
        ++at_;
      }
    }
    return std::nullopt;
  }
  // The digits of an integer that ends its member; its text.
  std::optional<std::string_view> integer() {
    blanks();
    const std::size_t start = at_;
    if (!ends() && next() == '-') ++at_;
    const std::size_t digits = at_;
    while (!ends() && next() >= '0' && next() <= '9') ++at_;
    const std::size_t count = at_ - digits;
    // Eighteen digits always fit a signed 64-bit integer. A leading zero, as in 07, is not JSON
    // and would spoil the answer that echoes it.
    if (count == 0 || count > 18 || (count > 1 && text_[digits] == '0')) return std::nullopt;
    const std::size_t end = at_;
    blanks();
    // Without this check 1.5 or 1e3 would be read as the id 1.
    if (ends() || (next() != ',' && next() != '}')) return std::nullopt;
    return text_.substr(start, end - start);
  }
  // Counts brackets without matching their kinds. A plain value ends after one pass with depth 0;
  // for [1,{"a":2}] the depth goes 1, 2, 1, 0 and the loop stops behind the last bracket.
  bool skip_value() {
    std::size_t depth = 0;
    do {
      blanks();
      if (ends()) return false;
      const char c = next();
      if (c == '"') {
        if (!string()) return false;
      } else if (c == '[' || c == '{') {
        ++depth;
        ++at_;
      } else if (c == ']' || c == '}' || c == ',' || c == ':') {
        // At depth 0 a value was due, so a comma, colon or closing bracket means it is missing, as
        // in {"a":,.
        if (depth == 0) return false;
        if (c == ']' || c == '}') --depth;
        ++at_;
      } else {
        while (!ends() && std::string_view(" \t\n\r,:[]{}\"").find(next()) == std::string_view::npos) ++at_;
      }
    } while (depth > 0);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> readable_id(std::string_view text) {
  Scanner scan(text);
  if (!scan.take('{')) return std::nullopt;
  for (;;) {
    auto key = scan.string();
    if (!key || !scan.take(':')) return std::nullopt;
    // Keys are compared as written, and the first top-level match decides. In
    // {"args":{"id":5},"id":7, the inner id is skipped along with its object and 7 is returned,
    // although the text breaks off.
    if (*key == "id") {
      scan.blanks();
      if (!scan.ends() && scan.next() == '"') {
        const std::size_t start = scan.at();
        auto value = scan.string();
        if (!value) return std::nullopt;
        // The id is pasted unchanged into the answer, so anything that might make that invalid
        // JSON is refused.
        for (char c : *value)
          if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return std::nullopt;
        // Cut from the opening quote to just behind the closing one, so the result is itself a
        // JSON string.
        return std::string(text.substr(start, scan.at() - start));
      }
      auto number = scan.integer();
      if (!number) return std::nullopt;
      return std::string(*number);
    }
    // No comma after a value means that the object ended or is broken; either way there is no id.
    if (!scan.skip_value() || !scan.take(',')) return std::nullopt;
  }
}

std::optional<nlohmann::json> parse_message(std::string_view text) {
  if (!nests_within(text, max_message_depth)) return std::nullopt;
  // The false turns exceptions off: bad text comes back as a discarded value.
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
  // A number above 4294967295 fails here with an out-of-range error instead of wrapping to another
  // channel's number.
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
  // The bare null cannot be mistaken for a window labelled null, whose name is written with
  // quotes.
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

std::string channel_bytes_message(std::uint32_t channel, std::uint64_t index, std::string_view base64) {
  std::string out = "{\"channel\":" + std::to_string(channel) + ",\"index\":" + std::to_string(index) + ",\"bytes\":\"";
  // The Base64 alphabet holds nothing that JSON must escape, so the text goes in directly.
  out += base64;
  out += "\"}";
  return out;
}

std::string channel_binary_message(std::uint32_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(channel_binary_header + bytes.size());
  // Shifting from the top byte down gives the same order on any machine: channel 258 becomes 0, 0,
  // 1, 2. These 4 bytes and the 8 of the index must add up to channel_binary_header.
  for (int shift = 24; shift >= 0; shift -= 8) out += char((channel >> shift) & 0xFF);
  for (int shift = 56; shift >= 0; shift -= 8) out += char((index >> shift) & 0xFF);
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return out;
}

std::string channel_end(std::uint32_t channel, std::uint64_t index) {
  return "{\"channel\":" + std::to_string(channel) + ",\"index\":" + std::to_string(index) + ",\"end\":true}";
}

}  // namespace vorn::bridge
