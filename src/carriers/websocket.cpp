/*
 * Answers WebSocket upgrade requests and converts between raw bytes and messages. Received bytes
 * enter a Reader through feed, and next is then called until it answers NeedMore, since one feed
 * may complete several frames. Fragments gather in message_ while message_opcode_ keeps the type
 * of the message under way. A violation goes through fail, which makes it permanent, and
 * close_code_of gives the code to close with.
 */
#include "carriers/websocket.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "carriers/http_message.hpp"

namespace vorn::bridge::websocket {
namespace {

constexpr std::string_view handshake_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
      // surrogate, as in ED A0 80 for U+D800.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before p[1] is read: a text ending in E2 82 has 2 bytes left and extra is 2, so it
    // is refused as cut short.
    if (std::size_t(end - p) <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

bool is_control(Opcode op) { return static_cast<std::uint8_t>(op) >= 8; }

bool is_known(std::uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

// Codes a peer may send in a close frame.
bool is_sendable_close_code(std::uint16_t code) {
  // 1005 and 1006 fall in the gap because they only report a close locally and may not appear in a
  // frame.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

bool is_base64_key(std::string_view key) {
  // 16 bytes in base64: 22 digits and "==".
  if (key.size() != 24 || !key.ends_with("==")) return false;
  return std::ranges::all_of(key.substr(0, 22), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t n = 0;
  // The cast stops a byte of 0x80 or more from being sign-extended over the higher bits; 01 00
  // gives 256.
  for (char c : bytes) n = (n << 8) | static_cast<unsigned char>(c);
  return n;
}

}  // namespace

std::string accept_key(std::string_view client_key) {
  std::string joined = std::string(client_key) + std::string(handshake_guid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  // 20 digest bytes make 7 groups of 4 characters, so 28, plus one for the terminating zero that
  // EVP_EncodeBlock writes but does not count in n.
  unsigned char text[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(text), std::size_t(n));
}

bool is_upgrade(const http::Request& request) {
  return request.method == "GET" && request.version >= 11 && request.has_token("Connection", "upgrade") &&
         request.has_token("Upgrade", "websocket");
}

std::optional<std::string> handshake_response(const http::Request& request) {
  std::optional<std::string_view> key = request.header("Sec-WebSocket-Key");
  // A missing version header is nullopt, which compares unequal to "13" and so is refused too.
  if (!is_upgrade(request) || !key || !is_base64_key(*key) || request.header("Sec-WebSocket-Version") != "13") {
    return std::nullopt;
  }
  http::Response response;
  response.status = 101;
  response.headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", accept_key(*key)}};
  return http::write_response(response);
}

std::uint16_t close_code_of(Failure failure) {
  switch (failure) {
    case Failure::invalid_text: return close_code::invalid_text;
    case Failure::too_big: return close_code::too_big;
    case Failure::protocol_error: break;
  }
  return close_code::protocol_error;
}

Reader::Reader(Sender from, std::size_t max_message) : from_(from), max_message_(max_message) {}

// May come in the middle of a fragmented message. next compares message_.size() with the limit
// before subtracting, so a limit lowered below what is already held gives too_big and not a
// wrapped difference.
void Reader::limit(std::size_t max_message) { max_message_ = max_message; }

void Reader::feed(std::string_view bytes) {
  // Dropping read bytes here, not after each frame, moves the remaining bytes once per feed
  // however many frames next took.
  buffer_.erase(0, start_);
  start_ = 0;
  buffer_.append(bytes);
}

Failure Reader::fail(Failure failure) {
  failed_ = failure;
  buffer_.clear();
  start_ = 0;
  message_.clear();
  return failure;
}

Read Reader::next() {
  if (failed_) return *failed_;
  // Goes round again only after a fragment that does not end its message. Each NeedMore leaves
  // start_ at the beginning of the frame, so its header is parsed afresh when more bytes have
  // come.
  for (;;) {
    std::string_view in = std::string_view(buffer_).substr(start_);
    if (in.size() < 2) return NeedMore{};
    auto b0 = static_cast<unsigned char>(in[0]);
    auto b1 = static_cast<unsigned char>(in[1]);
    bool fin = b0 & 0x80;
    auto code = std::uint8_t(b0 & 0x0F);
    bool masked = b1 & 0x80;
    if ((b0 & 0x70) || !is_known(code) || masked != (from_ == Sender::client)) return fail(Failure::protocol_error);
    auto opcode = Opcode(code);

    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126 || length == 127) {
      // 126 and 127 are markers, not lengths: 126 followed by 00 C8 means 200 bytes.
      std::size_t field = length == 126 ? 2 : 8;
      if (in.size() < header + field) return NeedMore{};
      length = big_endian(in.substr(header, field));
      header += field;
      // The shortest form only, and the top bit of the 64-bit form is never set.
      bool shortest = field == 2 ? length >= 126 : length > 0xFFFF && length >> 63 == 0;
      if (!shortest) return fail(Failure::protocol_error);
    }
    if (is_control(opcode)) {
      if (!fin || length > max_control_payload) return fail(Failure::protocol_error);
    } else {
      bool continues = opcode == Opcode::continuation;
      // A continuation needs a message under way, and a text or binary frame needs that there is
      // none.
      if (continues != message_opcode_.has_value()) return fail(Failure::protocol_error);
      // Refused before its bytes come: the limit bounds what is held.
      if (message_.size() > max_message_ || length > max_message_ - message_.size()) return fail(Failure::too_big);
    }
    MaskKey mask{};
    if (masked) {
      if (in.size() < header + mask.size()) return NeedMore{};
      std::copy_n(in.begin() + std::ptrdiff_t(header), mask.size(), mask.begin());
      header += mask.size();
    }
    // The subtraction cannot wrap, as the checks above ensure that header bytes are there. Adding
    // length to header instead could overflow for a huge length.
    if (in.size() - header < length) return NeedMore{};

    std::string payload(in.substr(header, std::size_t(length)));
    start_ += header + std::size_t(length);
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ mask[i % 4]);
    }

    if (opcode == Opcode::close) {
      // A close payload is empty or starts with a two-byte code; a single byte is half a code.
      if (payload.size() == 1) return fail(Failure::protocol_error);
      if (auto c = close_code_in(payload); c && !is_sendable_close_code(*c)) return fail(Failure::protocol_error);
      if (payload.size() > 2 && !is_utf8(std::string_view(payload).substr(2))) return fail(Failure::invalid_text);
    }
    // Returned before message_ and message_opcode_ are touched, so a ping between two fragments
    // leaves the message under way intact.
    if (is_control(opcode)) return Message{opcode, std::move(payload)};

    if (!message_opcode_) message_opcode_ = opcode;
    message_ += payload;
    if (!fin) continue;
    Message whole{*message_opcode_, std::move(message_)};
    message_opcode_.reset();
    message_.clear();
    // Checked on the whole message only, because a fragment may end in the middle of a character.
    if (whole.opcode == Opcode::text && !is_utf8(whole.payload)) return fail(Failure::invalid_text);
    return whole;
  }
}

std::string write_frame(Opcode opcode, std::string_view payload, bool fin, std::optional<MaskKey> mask) {
  std::string out;
  // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask.
  out.reserve(payload.size() + 14);
  out += char((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode));
  unsigned char mask_bit = mask ? 0x80 : 0;
  std::size_t n = payload.size();
  // Picks the shortest length form, the only one Reader accepts: 125 fits the second byte, 200
  // becomes 126 then 00 C8, and 70000 becomes 127 then eight bytes ending in 01 11 70.
  if (n < 126) {
    out += char(mask_bit | n);
  } else if (n <= 0xFFFF) {
    out += char(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += char((n >> shift) & 0xFF);
  } else {
    out += char(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += char((std::uint64_t(n) >> shift) & 0xFF);
  }
  if (!mask) {
    out += payload;
    return out;
  }
  out.append(reinterpret_cast<const char*>(mask->data()), mask->size());
  for (std::size_t i = 0; i < n; ++i) out += char(payload[i] ^ (*mask)[i % 4]);
  return out;
}

// High byte first: 1000 becomes 03 E8, which close_code_in reads back.
std::string close_payload(std::uint16_t code) { return {char(code >> 8), char(code & 0xFF)}; }

std::optional<std::uint16_t> close_code_in(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  return std::uint16_t(big_endian(payload.substr(0, 2)));
}

}  // namespace vorn::bridge::websocket
