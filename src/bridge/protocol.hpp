#pragma once
// The bridge protocol between a window's page and the back end: one framing for
// every carrier (the WebKit message handler in a window, the loopback WebSocket of
// `--headless`, and the vorn-harness lines). Every message is one JSON object in
// one text frame (one line for the harness), but for the binary form of a byte
// message below.
//
// Page -> back end, a call:
//   {"id": <number or string>, "cmd": "<command name>", "args": {<key>: <value>, ...}}
//   "args" may be left out (no arguments). The window is never named here: the
//   carrier knows which window's page sent the message.
//
// Back end -> page, exactly one answer per call, echoing its id:
//   {"id": 7, "ok": <value>}          the command's result (null for none)
//   {"id": 7, "err": {<error object>}} a failed command: the ten-key error object
//   {"id": 7, "reject": "<text>"}      the calling machinery refused the call
//                                      ("Command x not found", bad arguments, ...)
//
// Back end -> page, an event (sent to one window's page or to every page):
//   {"event": "<name>", "payload": <value>, "target": "<label>" | null}
//   "target" names the window it was addressed to, null when sent to all.
//
// Back end -> page, channel messages of one call. The page makes a channel, gives
// it a number, and passes it as an argument value "__CHANNEL__:<number>":
//   {"channel": <number>, "index": <n>, "payload": <value>}
//   {"channel": <number>, "index": <n>, "end": true}
//   Indexes count 0, 1, 2, ... per channel; the end marker takes the next index
//   and comes last; after it the page releases the channel. A byte message
//   carries its bytes in standard Base64 instead of a payload, a third of the
//   text a JSON array of numbers would take:
//   {"channel": <number>, "index": <n>, "bytes": "<base64>"}
//   A carrier whose page takes binary messages (the loopback WebSocket) sends a
//   byte message as one binary message instead, sparing the encoding on this side
//   and the decoding on the page's: a 12-byte header, the channel (4 bytes) and the
//   index (8 bytes), both unsigned and most significant byte first, then the bytes
//   as they are. A window's page takes only text and keeps the JSON form.
//
// A message that is not a call object (no usable "id" or "cmd"), that nests deeper
// than max_message_depth or that is not JSON (a lone surrogate, not UTF-8) is
// answered with the rejection "malformed message" when its id can still be read
// (see readable_id), and otherwise dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::bridge {

// The deepest nesting of arrays and objects a page's message may have: twice what
// a stored document may hold, so a call carrying one fits. Printing and copying a
// value recurse once per level, so a deeper one could exhaust a thread's stack.
inline constexpr std::size_t max_message_depth = 256;

// A page's message as JSON; nullopt for text that is not JSON or nests deeper than
// max_message_depth, refused before any of it is built.
std::optional<nlohmann::json> parse_message(std::string_view text);

// The id of a call message as JSON text, read without decoding the rest: the
// top-level object's "id" member when it is an integer or a string of printable ASCII
// without escapes. Nothing for any other text.
std::optional<std::string> readable_id(std::string_view text);

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// "__CHANNEL__:" followed by a decimal number (digits only, at most 4294967295).
std::optional<std::uint32_t> parse_channel_argument(std::string_view value);

// Message texts. Values are JSON texts already; `text` and names are escaped here.
std::string answer_ok(std::string_view id_json, std::string_view value_json);
std::string answer_err(std::string_view id_json, std::string_view error_json);
std::string answer_reject(std::string_view id_json, std::string_view text);
// A null target means "every window".
std::string event_message(std::string_view event, std::string_view payload_json,
                          std::optional<std::string_view> target);
std::string channel_message(std::uint32_t channel, std::uint64_t index, std::string_view payload_json);
std::string channel_bytes_message(std::uint32_t channel, std::uint64_t index, std::string_view base64);
std::string channel_end(std::uint32_t channel, std::uint64_t index);

inline constexpr std::size_t channel_binary_header = 12;
// A byte message as the payload of a binary message: the header, then the bytes.
std::string channel_binary_message(std::uint32_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes);

}  // namespace vorn::bridge
