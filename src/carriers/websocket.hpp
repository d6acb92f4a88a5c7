#pragma once
// The WebSocket protocol that the `--headless` server speaks, as pure functions
// over bytes: the opening handshake's answer, a reader that turns received bytes
// into messages, and the frame writer. No sockets here.
//
// The reader takes the frames of one side of a connection. A client masks every
// frame it sends and a server none; a frame masked the other way is a protocol
// error. Control frames (close, ping, pong) carry at most 125 bytes and are never
// fragmented; they may come between the fragments of a message. A text or binary
// message may come in fragments and is handed over whole, once it has come.
// No extension is ever agreed, so any reserved bit is a protocol error too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn::bridge::http {
struct Request;
}

namespace vorn::bridge::websocket {

// The key a server answers a client's Sec-WebSocket-Key with: base64 of the SHA-1
// of the key and the protocol's fixed GUID.
std::string accept_key(std::string_view client_key);

// Whether the request asks to become a WebSocket (a GET of HTTP/1.1 with
// "Connection: upgrade" and "Upgrade: websocket"); whether it may is the server's.
bool is_upgrade(const http::Request& request);
// The "101 Switching Protocols" answer to an upgrade; nullopt when the request
// lacks a well-formed Sec-WebSocket-Key or asks for a version other than 13.
std::optional<std::string> handshake_response(const http::Request& request);

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// The close codes this side sends.
namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t invalid_text = 1007;
inline constexpr std::uint16_t too_big = 1009;
// Of the range RFC 6455 leaves to applications: a newer page of the same window
// took this page's place.
inline constexpr std::uint16_t replaced = 4000;
}  // namespace close_code

inline constexpr std::size_t max_control_payload = 125;

// A whole text or binary message, or one control frame.
struct Message {
  Opcode opcode = Opcode::text;
  std::string payload;
};

enum class Failure {
  protocol_error,  // a frame this side may not send, or a malformed one
  invalid_text,    // a text message (or close reason) that is not UTF-8
  too_big,         // a message over the reader's limit
};
// The close code that tells the peer why.
std::uint16_t close_code_of(Failure failure);

enum class Sender { client, server };

struct NeedMore {};
using Read = std::variant<NeedMore, Message, Failure>;

class Reader {
 public:
  // Reads the frames `from` sends; a message may be at most `max_message` bytes.
  Reader(Sender from, std::size_t max_message);

  // From the next frame on, a message may be at most `max_message` bytes.
  void limit(std::size_t max_message);

  // Bytes as they came from the connection.
  void feed(std::string_view bytes);
  // The next message or control frame of the bytes fed so far; NeedMore until one
  // is whole. After a failure every call answers that failure again.
  Read next();

 private:
  Failure fail(Failure failure);

  Sender from_;
  std::size_t max_message_;
  std::string buffer_;
  std::size_t start_ = 0;  // bytes of buffer_ already read
  std::optional<Opcode> message_opcode_;  // of a fragmented message under way
  std::string message_;
  std::optional<Failure> failed_;
};

using MaskKey = std::array<unsigned char, 4>;

// One frame: a server's unmasked, a client's masked with `mask`.
std::string write_frame(Opcode opcode, std::string_view payload, bool fin = true,
                        std::optional<MaskKey> mask = std::nullopt);

// A close frame's payload: the code, two bytes in network order.
std::string close_payload(std::uint16_t code);
// The code of a close frame's payload; nullopt when it has none.
std::optional<std::uint16_t> close_code_in(std::string_view payload);

}  // namespace vorn::bridge::websocket
