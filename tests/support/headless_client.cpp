/*
 * Plays the browser's part against the headless server over plain sockets. Connection moves raw
 * bytes and reports how a stream stopped as an Ending; PageClient adds the WebSocket handshake and
 * frames, and read_answer handles ordinary HTTP. A page is opened by parsing its address,
 * completing the handshake and sending the secret as the first message, after which read() gives
 * one JSON message at a time. ServingThread runs the server in the background for its own
 * lifetime.
 */
#include "support/headless_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/app.hpp"
#include "bridge/windows.hpp"

namespace vorn::test {

namespace websocket = bridge::websocket;
using websocket::Opcode;

PageAddress parse_page_address(const std::string& url) {
  PageAddress a;
  const std::string prefix = "http://127.0.0.1:";
  std::size_t slash = url.find('/', prefix.size());
  std::size_t hash = url.find('#');
  if (url.rfind(prefix, 0) != 0 || slash == std::string::npos || hash == std::string::npos || hash < slash) {
    ADD_FAILURE() << "not a page address: '" << url << "'";
    return a;
  }
  a.port = std::uint16_t(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  a.path = url.substr(slash, hash - slash);
  a.secret = url.substr(hash + 1);
  return a;
}

std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
std::string origin_of(std::uint16_t port) { return "http://" + host_of(port); }

std::ostream& operator<<(std::ostream& out, Ending ending) {
  // Indexed by the enumerator's value, so the names must keep the order of Ending.
  constexpr const char* names[] = {"dropped", "close_frame", "refused", "broken", "timeout"};
  return out << names[int(ending)];
}

Connection::Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "connect to " << port;
}

Connection::~Connection() { ::close(fd_); }

void Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(std::size_t(n));
  }
}

// No value means that bytes were appended; an Ending means that nothing more was read. Each call
// waits at most 30 seconds and reads once.
std::optional<Ending> Connection::receive(std::string& into) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 30000) <= 0) return Ending::timeout;
  char chunk[64 * 1024];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return Ending::dropped;  // the end of the stream, or a reset
  into.append(chunk, std::size_t(n));
  return std::nullopt;
}

Ending Connection::end() {
  std::string more;
  std::optional<Ending> ending = receive(more);
  // Bytes that arrive where the stream should have stopped count as broken.
  return ending ? *ending : Ending::broken;
}

std::optional<Ending> PageClient::open(std::uint16_t port, std::string host, std::optional<std::string> origin,
                                       std::string path) {
  // An empty host or an absent origin stands for the server's own. An origin that is present but
  // empty sends no Origin header at all.
  if (host.empty()) host = host_of(port);
  if (!origin) origin = origin_of(port);
  connection_.emplace(port);
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin->empty()) request += "Origin: " + *origin + "\r\n";
  connection_->send(request + "\r\n");

  std::string received;
  std::size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    // A stream that stops before its first byte reports how it stopped; one cut off inside the
    // head is broken.
    if (auto ending = connection_->receive(received)) return received.empty() ? *ending : Ending::broken;
  }
  // Keeps the CRLF of the last header, so the search below, which needs a CRLF on both sides, can
  // match that one too.
  std::string head = received.substr(0, head_end + 2);
  if (!head.starts_with("HTTP/1.1 101 ")) return Ending::refused;
  if (head.find("\r\nSec-WebSocket-Accept: " + websocket::accept_key(key) + "\r\n") == std::string::npos) {
    return Ending::broken;
  }
  // The server's first frames may have come in the same read as the head, so the rest goes to the
  // reader.
  reader_.feed(std::string_view(received).substr(head_end + 4));
  return std::nullopt;
}

std::optional<Ending> PageClient::open_page(const PageAddress& page) {
  std::optional<Ending> ending = open(page.port);
  if (!ending) send(page.secret);
  return ending;
}

void PageClient::send_frame(Opcode opcode, std::string_view payload, bool fin) {
  connection_->send(websocket::write_frame(opcode, payload, fin, next_mask()));
}

std::expected<websocket::Message, Ending> PageClient::frame() {
  for (;;) {
    // The reader is asked before the socket, because one receive may have brought several frames;
    // waiting first could time out with a message already held.
    websocket::Read next = reader_.next();
    if (auto* m = std::get_if<websocket::Message>(&next)) return std::move(*m);
    if (std::holds_alternative<websocket::Failure>(next)) return std::unexpected(Ending::broken);
    std::string bytes;
    if (auto ending = connection_->receive(bytes)) return std::unexpected(*ending);
    reader_.feed(bytes);
  }
}

std::expected<nlohmann::json, Ending> PageClient::read() {
  auto next = frame();
  if (!next) return std::unexpected(next.error());
  if (next->opcode == Opcode::close) {
    close_code = websocket::close_code_in(next->payload);
    // Answers the close with the same status code, which is the first two bytes of the payload;
    // any reason text after it is left out.
    send_frame(Opcode::close, next->payload.substr(0, 2));
    return std::unexpected(Ending::close_frame);
  }
  if (next->opcode != Opcode::text) return std::unexpected(Ending::broken);
  return nlohmann::json::parse(next->payload);
}

void PageClient::expect_closed_without_answer() {
  auto m = read();
  // ASSERT leaves the function on failure, so error() below is not called on a result that holds a
  // message.
  ASSERT_FALSE(m) << "got " << m->dump();
  EXPECT_EQ(m.error(), Ending::dropped);
}

void PageClient::expect_closed(std::uint16_t code) {
  auto m = read();
  ASSERT_FALSE(m) << "got " << m->dump();
  EXPECT_EQ(m.error(), Ending::close_frame);
  EXPECT_EQ(close_code, code);
  // After the close frames the server must also end the connection, with no further bytes.
  EXPECT_EQ(connection_->end(), Ending::dropped);
}

websocket::MaskKey PageClient::next_mask() {
  ++masks_;  // a key of its own for each frame, as a browser's
  // The first frame gets 37, 12, 0, 0xa5. The first byte repeats only after 256 frames, when the
  // third has moved on, so keys stay distinct for 65536 frames.
  return {std::uint8_t(masks_ * 37), std::uint8_t(masks_ * 11 + 1), std::uint8_t(masks_ >> 8), 0xa5};
}

// Matches the name exactly, case included, and gives an empty string when the header is absent.
// The leading CRLF keeps a name from matching the tail of a longer one.
std::string HttpAnswer::header(const std::string& name) const {
  std::string key = "\r\n" + name + ": ";
  std::size_t at = head.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

// `received` carries bytes left from one answer to the next, so the caller must pass the same
// string for each answer on a connection. Set head_only for a HEAD request, whose Content-Length
// announces a body that is not sent.
std::expected<HttpAnswer, Ending> read_answer(Connection& connection, std::string& received, bool head_only) {
  std::size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (auto ending = connection.receive(received)) return std::unexpected(*ending);
  }
  HttpAnswer answer;
  answer.head = received.substr(0, head_end + 2);
  received.erase(0, head_end + 4);
  answer.status = unsigned(std::stoul(answer.head.substr(answer.head.find(' ') + 1, 3)));
  // The leading "0" turns a missing length into 0 and leaves others unchanged: "012" is read as
  // decimal 12.
  std::size_t length = head_only ? 0 : std::stoul("0" + answer.header("Content-Length"));
  while (received.size() < length) {
    if (auto ending = connection.receive(received)) return std::unexpected(*ending);
  }
  answer.body = received.substr(0, length);
  received.erase(0, length);
  return answer;
}

std::string request_text(const std::string& method, const std::string& target, const std::string& host,
                         const std::string& more_headers) {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + more_headers + "\r\n";
}

HttpAnswer http_get(std::uint16_t port, const std::string& target, const std::string& host) {
  Connection connection(port);
  connection.send(request_text("GET", target, host, "Connection: close\r\n"));
  std::string received;
  auto answer = read_answer(connection, received);
  EXPECT_TRUE(answer) << answer.error();
  // A failed read has already failed the test; the empty answer lets the caller continue.
  return answer.value_or(HttpAnswer{});
}

ServingThread::ServingThread(App& app, bridge::HeadlessLimits limits) {
  app.windows().create("main", false);
  app.windows().create("splash", true);
  auto started = bridge::HeadlessServer::start(app.hub(), app.windows(), bridge::default_pages(), limits);
  EXPECT_TRUE(started) << started.error().message();
  // With no server, no thread is started and the destructor has nothing to stop or join.
  if (!started) return;
  server_ = std::move(*started);
  // The thread borrows a plain pointer; server_ keeps ownership and must outlive run().
  loop_ = std::thread([server = server_.get()] { server->run(); });
}

ServingThread::~ServingThread() {
  // stop() has to come first: the join waits for run() to return, and only then may the server be
  // destroyed.
  if (server_) server_->stop();
  if (loop_.joinable()) loop_.join();
}

PageAddress ServingThread::page(const std::string& label) const {
  return parse_page_address(server_->page_address(label));
}

}  // namespace vorn::test
