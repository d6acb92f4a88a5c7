// The `--headless` server's WebSocket, byte by byte: the handshake's answer, the
// frames a page sends and the frames the server writes.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "carriers/http_message.hpp"
#include "carriers/websocket.hpp"

using namespace vorn::bridge;
using websocket::Opcode;

namespace {

// The fixed mask key that client_frame puts in every frame. Masking XORs payload byte i with key
// byte i mod 4, so a fixed key gives each masked frame predictable bytes.
constexpr websocket::MaskKey key{0x37, 0xfa, 0x21, 0x3d};
// 1 MiB, for tests that are not about the limit. It is well above the largest payload read under
// it, 65536 bytes, so a failure there cannot be too_big.
constexpr std::size_t limit = 1 << 20;

// Takes ints so that values above 0x7f can be listed without a narrowing error. Appending one char
// at a time keeps zero bytes, which a C string literal would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

// A frame as a page sends it: masked.
std::string client_frame(Opcode opcode, std::string_view payload, bool fin = true) {
  // Passing the key is what makes the frame masked; write_frame called without one writes the
  // server's unmasked form.
  return websocket::write_frame(opcode, payload, fin, key);
}

// Feeds the whole input but takes only one result. Further messages in the input wait for more
// calls of next(), and a reader used before carries its state into this call.
websocket::Read read_all(websocket::Reader& reader, std::string_view input) {
  reader.feed(input);
  return reader.next();
}

// Null when the read holds NeedMore or a Failure, so the tests assert on it before they
// dereference it. The pointer points into the given Read, which must therefore outlive it: keep
// the result of next() in a variable first.
const websocket::Message* message(const websocket::Read& read) { return std::get_if<websocket::Message>(&read); }

// Returns a copy, unlike message(), so it can be called on a temporary. A message or NeedMore
// gives nullopt, which compares unequal to every Failure.
std::optional<websocket::Failure> failure(const websocket::Read& read) {
  if (auto* f = std::get_if<websocket::Failure>(&read)) return *f;
  return std::nullopt;
}

// The accept key is the Base64 of a SHA-1 digest: 20 bytes make 28 characters, the last one "="
// padding.
TEST(WebSocketHandshake, TheAcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(websocket::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, AnUpgradeIsAnsweredWith101AndTheKey) {
  // Stops after a complete header line, without the blank line that ends a request, so each case
  // can add its key line and then the ending. "Upgrade" stands second in the Connection list, so
  // comparing the whole header value would miss it.
  const std::string head =
      "GET /bridge HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  // std::get throws unless the text parses as a complete request. Each case below is therefore
  // sound HTTP, and its refusal comes from the handshake and not from the parser.
  auto read = [](const std::string& text) { return std::get<http::Complete>(http::read_request(text)).request; };

  http::Request good = read(head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  ASSERT_TRUE(websocket::is_upgrade(good));
  EXPECT_EQ(websocket::handshake_response(good),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");

  struct Case {
    const char* name;
    std::string request;
  };
  // The last three cases spell out their own request, because head already fixes the version,
  // HTTP/1.1 and the Upgrade header that they change. A refusal is nullopt, not a response with an
  // error status.
  const Case refused[] = {
      {"no key", head + "\r\n"},
      {"key of 15 bytes", head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ\r\n\r\n"},
      {"key not base64", head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j*Q==\r\n\r\n"},
      {"version 8",
       "GET /bridge HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
      {"HTTP/1.0",
       "GET /bridge HTTP/1.0\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
      {"no Upgrade header",
       "GET /bridge HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
  };
  for (const auto& c : refused) EXPECT_EQ(websocket::handshake_response(read(c.request)), std::nullopt) << c.name;
}

TEST(WebSocketFrames, EachLengthFormIsWrittenAndReadBack) {
  struct Case {
    std::size_t size;
    std::string header;  // of the server's unmasked frame
  };
  // The sizes sit on both sides of each change of form. Up to 125 the length is the second byte
  // itself; 126 there announces a 16-bit length and 127 a 64-bit one, both big-endian. So 126 is
  // written as 126, 0x00, 0x7e, 65535 still fits as 0xff, 0xff, and 65536 (0x10000) needs the
  // eight bytes 0 0 0 0 0 1 0 0.
  const Case cases[] = {
      {0, bytes({0x81, 0})},
      {125, bytes({0x81, 125})},
      {126, bytes({0x81, 126, 0x00, 0x7e})},
      {65535, bytes({0x81, 126, 0xff, 0xff})},
      {65536, bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const auto& c : cases) {
    std::string payload(c.size, 'x');
    std::string server = websocket::write_frame(Opcode::text, payload);
    EXPECT_EQ(server.substr(0, c.header.size()), c.header) << c.size;
    // The exact size shows that nothing, such as a mask key, stands between the header and the
    // payload.
    EXPECT_EQ(server.size(), c.header.size() + c.size);

    // The Sender says whose frames the reader takes in, not who is reading: frames from a server
    // must be unmasked, those from a client masked.
    websocket::Reader from_server(websocket::Sender::server, limit);
    auto read = read_all(from_server, server);
    ASSERT_TRUE(message(read)) << c.size;
    EXPECT_EQ(message(read)->payload, payload);

    // The client's frame: the mask bit, the key after the length, the payload masked.
    std::string client = client_frame(Opcode::text, payload);
    std::string masked_header = c.header;
    // The mask bit is the top bit of the second byte and leaves the seven length bits alone: 126
    // becomes 0xfe. The extended length bytes after it do not change.
    masked_header[1] = char(masked_header[1] | 0x80);
    EXPECT_EQ(client.substr(0, masked_header.size()), masked_header);
    EXPECT_EQ(client.substr(masked_header.size(), 4), bytes({0x37, 0xfa, 0x21, 0x3d}));
    websocket::Reader from_client(websocket::Sender::client, limit);
    read = read_all(from_client, client);
    ASSERT_TRUE(message(read)) << c.size;
    EXPECT_EQ(message(read)->payload, payload);
  }
}

TEST(WebSocketFrames, TheProtocolsMaskedExampleReadsHello) {
  // A single-frame masked text message "Hello", as the protocol shows it.
  std::string frame = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  // Each byte is XORed with the key in turn: 'H' 0x48 ^ 0x37 = 0x7f, 'e' 0x65 ^ 0xfa = 0x9f, 'l'
  // 0x6c ^ 0x21 = 0x4d, 'l' 0x6c ^ 0x3d = 0x51. The fifth byte starts the key again: 'o' 0x6f ^
  // 0x37 = 0x58.
  EXPECT_EQ(client_frame(Opcode::text, "Hello"), frame);
  websocket::Reader reader(websocket::Sender::client, limit);
  auto read = read_all(reader, frame);
  ASSERT_TRUE(message(read));
  EXPECT_EQ(message(read)->opcode, Opcode::text);
  EXPECT_EQ(message(read)->payload, "Hello");
}

TEST(WebSocketFrames, AFrameSplitAtAnyByteNeedsMoreUntilItsLastByte) {
  // 300 bytes need the 16-bit length, so the splits also fall inside the extended length and the
  // key. The first frame has 2 + 2 + 4 + 300 = 308 bytes, the second 2 + 4 + 1 = 7.
  std::string two = client_frame(Opcode::text, std::string(300, 'a')) + client_frame(Opcode::binary, "b");
  websocket::Reader reader(websocket::Sender::client, limit);
  std::vector<websocket::Message> got;
  for (char c : two) {
    reader.feed(std::string_view(&c, 1));
    // Drains the reader after each byte. A failure is not NeedMore and next() keeps returning it,
    // so the assertion inside is also what ends the loop in that case.
    for (auto r = reader.next(); !std::holds_alternative<websocket::NeedMore>(r); r = reader.next()) {
      ASSERT_TRUE(message(r));
      got.push_back(*message(r));
    }
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, std::string(300, 'a'));
  EXPECT_EQ(got[1].opcode, Opcode::binary);
  EXPECT_EQ(got[1].payload, "b");
}

TEST(WebSocketFrames, FragmentsMakeOneMessageAndControlFramesMayComeBetween) {
  websocket::Reader reader(websocket::Sender::client, limit);
  // The ping is complete in its own frame and so comes out first, although the text message began
  // before it. The text comes out only at the frame with fin set, under the opcode of its first
  // frame, since continuation frames carry none of their own.
  reader.feed(client_frame(Opcode::text, "one ", false) + client_frame(Opcode::ping, "p") +
              client_frame(Opcode::continuation, "two ", false) + client_frame(Opcode::continuation, "three"));
  auto ping = reader.next();
  ASSERT_TRUE(message(ping));
  EXPECT_EQ(message(ping)->opcode, Opcode::ping);
  EXPECT_EQ(message(ping)->payload, "p");
  auto whole = reader.next();
  ASSERT_TRUE(message(whole));
  EXPECT_EQ(message(whole)->opcode, Opcode::text);
  EXPECT_EQ(message(whole)->payload, "one two three");
  // Nothing is left over: the fragments are not also handed out one by one.
  EXPECT_TRUE(std::holds_alternative<websocket::NeedMore>(reader.next()));
}

TEST(WebSocketFrames, TheLimitCountsTheWholeMessage) {
  struct Case {
    const char* name;
    std::string input;
    bool fits;
  };
  // 60 + 40 bytes just reach the limit of 100 and 60 + 41 pass it, though each fragment alone
  // would fit. In the last case 0xff is the mask bit with length mark 127, and the eight bytes 0 0
  // 0 1 0 0 0 0 give 2^32. Only the 14 header bytes are fed, so a reader that waited for the
  // payload would answer NeedMore.
  const Case cases[] = {
      {"one frame at the limit", client_frame(Opcode::text, std::string(100, 'a')), true},
      {"one frame over the limit", client_frame(Opcode::text, std::string(101, 'a')), false},
      {"fragments at the limit",
       client_frame(Opcode::binary, std::string(60, 'a'), false) + client_frame(Opcode::continuation, std::string(40, 'a')),
       true},
      {"fragments over the limit",
       client_frame(Opcode::binary, std::string(60, 'a'), false) + client_frame(Opcode::continuation, std::string(41, 'a')),
       false},
      // Refused from the header alone: the 64-bit length of an enormous frame.
      {"header of 4 GiB", bytes({0x81, 0xff, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}), false},
  };
  for (const auto& c : cases) {
    websocket::Reader reader(websocket::Sender::client, 100);
    auto read = read_all(reader, c.input);
    if (c.fits) {
      ASSERT_TRUE(message(read)) << c.name;
      EXPECT_EQ(message(read)->payload.size(), 100u) << c.name;
    } else {
      EXPECT_EQ(failure(read), websocket::Failure::too_big) << c.name;
      // 1009 is the protocol's close code for a message too big to process.
      EXPECT_EQ(websocket::close_code_of(*failure(read)), 1009);
    }
  }
}

TEST(WebSocketFrames, ALimitChangedBetweenMessagesHoldsFromTheNextFrame) {
  websocket::Reader reader(websocket::Sender::client, 64);
  // These 64 bytes fill the first limit exactly. The second message passes only if the raised
  // limit applies and the count starts again from zero for each message.
  auto first = read_all(reader, client_frame(Opcode::text, std::string(64, 's')));
  ASSERT_TRUE(message(first));
  reader.limit(100);
  auto second = read_all(reader, client_frame(Opcode::text, std::string(100, 'a')));
  ASSERT_TRUE(message(second));
  EXPECT_EQ(message(second)->payload.size(), 100u);

  // Lowered under a message already begun, the rest of it is refused.
  websocket::Reader lowered(websocket::Sender::client, 100);
  // 80 bytes are within 100, but without fin there is no message to hand out yet.
  ASSERT_TRUE(std::holds_alternative<websocket::NeedMore>(
      read_all(lowered, client_frame(Opcode::text, std::string(80, 'a'), false))));
  lowered.limit(64);
  // The continuation is empty, so the refusal comes from the 80 bytes already held, which exceed
  // the new limit of 64.
  EXPECT_EQ(failure(read_all(lowered, client_frame(Opcode::continuation, ""))), websocket::Failure::too_big);
}

TEST(WebSocketFrames, FramesThatBreakTheProtocolAreRefused) {
  struct Case {
    const char* name;
    // The side whose frames the reader expects. It decides the first two cases, where the mask is
    // missing from a client's frame or present on a server's.
    websocket::Sender from;
    std::string input;
    websocket::Failure failure;
  };
  using enum websocket::Failure;
  const auto client = websocket::Sender::client;
  // In the hand-written frames 0xc1 is fin (0x80) with a reserved bit (0x40) and the text opcode,
  // 0x83 is fin with the undefined opcode 3, and 0xfe spends the 16-bit form on a length of 5,
  // which must use the short one. Code 1005 may not be sent in a close frame. 0xc3 needs a
  // following byte from 0x80 to 0xbf, which 0x28 is not, and 0xed 0xa0 0x80 would encode the
  // surrogate U+D800.
  const Case cases[] = {
      {"unmasked client frame", client, websocket::write_frame(Opcode::text, "hi"), protocol_error},
      {"masked server frame", websocket::Sender::server, client_frame(Opcode::text, "hi"), protocol_error},
      {"control frame of 126 bytes", client, client_frame(Opcode::ping, std::string(126, 'p')), protocol_error},
      {"fragmented control frame", client, client_frame(Opcode::ping, "p", false), protocol_error},
      {"continuation without a start", client, client_frame(Opcode::continuation, "x"), protocol_error},
      {"new message inside a fragmented one", client,
       client_frame(Opcode::text, "a", false) + client_frame(Opcode::text, "b"), protocol_error},
      {"reserved bit", client, bytes({0xc1, 0x80, 0, 0, 0, 0}), protocol_error},
      {"unknown opcode", client, bytes({0x83, 0x80, 0, 0, 0, 0}), protocol_error},
      {"16-bit length for a short payload", client, bytes({0x81, 0xfe, 0, 5, 0, 0, 0, 0, 1, 2, 3, 4, 5}),
       protocol_error},
      {"close with a one-byte payload", client, client_frame(Opcode::close, "x"), protocol_error},
      {"close with a reserved code", client, client_frame(Opcode::close, websocket::close_payload(1005)),
       protocol_error},
      {"text not UTF-8", client, client_frame(Opcode::text, "\xc3\x28"), invalid_text},
      {"text with a surrogate", client, client_frame(Opcode::text, "\xed\xa0\x80"), invalid_text},
  };
  for (const auto& c : cases) {
    websocket::Reader reader(c.from, limit);
    auto read = read_all(reader, c.input);
    EXPECT_EQ(failure(read), c.failure) << c.name;
    // Once broken, the connection stays broken whatever comes next.
    reader.feed(client_frame(Opcode::text, "fine"));
    // For the readers of client frames the frame just fed is valid by itself, so this failure can
    // only be the earlier one, kept.
    EXPECT_EQ(failure(reader.next()), c.failure) << c.name;
  }
}

TEST(WebSocketFrames, ControlFramesOfAtMost125BytesAreRead) {
  struct Case {
    Opcode opcode;
    std::string payload;
  };
  // 125 bytes is the most a control frame may carry, the largest length without an extended field.
  // A close payload is either empty or a two-byte code followed by a UTF-8 reason, here "bye é".
  const Case cases[] = {
      {Opcode::ping, std::string(125, 'p')},
      {Opcode::pong, ""},
      {Opcode::close, ""},
      {Opcode::close, websocket::close_payload(1000) + "bye \xc3\xa9"},
  };
  for (const auto& c : cases) {
    websocket::Reader reader(websocket::Sender::client, limit);
    auto read = read_all(reader, client_frame(c.opcode, c.payload));
    ASSERT_TRUE(message(read));
    EXPECT_EQ(message(read)->opcode, c.opcode);
    EXPECT_EQ(message(read)->payload, c.payload);
  }
  EXPECT_EQ(websocket::close_code_in(websocket::close_payload(1009)), 1009);
  // The code is big-endian: 1000 is 0x03e8.
  EXPECT_EQ(websocket::close_payload(1000), bytes({0x03, 0xe8}));
  // A close frame may leave out its code, and that is told apart from every real code.
  EXPECT_EQ(websocket::close_code_in(""), std::nullopt);
}

TEST(WebSocketFrames, AServersFrameIsUnmaskedWithFinAndOpcode) {
  // The first byte is fin (0x80) plus the opcode: pong 0xa gives 0x8a and close 0x8 gives 0x88.
  // Binary without fin stays 0x02. Code 1002 is 0x03ea.
  EXPECT_EQ(websocket::write_frame(Opcode::pong, "ab"), bytes({0x8a, 2, 'a', 'b'}));
  EXPECT_EQ(websocket::write_frame(Opcode::binary, "", false), bytes({0x02, 0}));
  EXPECT_EQ(websocket::write_frame(Opcode::close, websocket::close_payload(1002)), bytes({0x88, 2, 0x03, 0xea}));
}

}  // namespace
