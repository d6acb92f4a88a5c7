#pragma once
// The HTTP/1.1 that the `--headless` server speaks, as pure functions over bytes:
// reading one request from what a connection has received so far, and writing a
// response. No sockets here; the server feeds bytes in and sends what comes out.
//
// A request is its head (request line, header lines, an empty line) and, when
// Content-Length says so, a body. The head may be at most head_limit bytes and the
// body at most body_limit; anything over either, any malformed line and any
// Transfer-Encoding is a bad request (the server closes the connection then).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn::bridge::http {

inline constexpr std::size_t head_limit = 16 * 1024;
inline constexpr std::size_t body_limit = 16 * 1024;

struct Header {
  std::string name;  // as sent; compared without regard to letter case
  std::string value; // without the white space around it
};

struct Request {
  std::string method;  // case-sensitive, e.g. "GET"
  std::string target;  // e.g. "/index.html?x"
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<Header> headers;
  std::string body;

  // The value of the first header of that name; nullopt when there is none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The value of the only header of that name; nullopt when there is none or
  // more than one (two Host headers name no host).
  std::optional<std::string_view> only_header(std::string_view name) const;
  // Whether the header of that name holds this token in its comma-separated list
  // (letter case ignored), as Connection and Upgrade do.
  bool has_token(std::string_view name, std::string_view token) const;
  // Whether the client keeps the connection: HTTP/1.1 unless "Connection: close",
  // HTTP/1.0 only with "Connection: keep-alive".
  bool keep_alive() const;
};

struct NeedMore {};
struct BadRequest {};
struct Complete {
  Request request;
  std::size_t used = 0;  // bytes of the input the request took (head and body)
};
using ReadResult = std::variant<NeedMore, Complete, BadRequest>;

// Reads the request at the start of `received`, everything the connection has
// received and not used yet. NeedMore until a whole request is there.
ReadResult read_request(std::string_view received);

struct Response {
  unsigned status = 200;
  int version = 11;
  std::vector<Header> headers;  // written in this order; Content-Length is the caller's
  std::string_view body;
};

// The status line, the headers, the empty line and the body.
std::string write_response(const Response& response);

// "OK", "Not Found", ...; empty for a status this server never sends.
std::string_view reason(unsigned status);

}  // namespace vorn::bridge::http
