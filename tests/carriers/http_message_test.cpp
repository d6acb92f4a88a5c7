// The `--headless` server's HTTP, byte by byte: reading a request head (and a small
// body) from what has come so far, and writing an answer.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "carriers/http_message.hpp"

using namespace vorn::bridge;

namespace {

// It has no Content-Length, so the blank line ends the request. Tests below count on its three
// headers and on Host coming first.
const std::string browser_get =
    "GET /index.html?x=1 HTTP/1.1\r\n"
    "Host: 127.0.0.1:4000\r\n"
    "Accept: text/html\r\n"
    "Connection: keep-alive\r\n"
    "\r\n";

// Null when the result is any other alternative, so tests assert on it before reading through it.
// The pointer leads into the result: the result must be kept in a variable if the pointer is used
// past the same expression.
const http::Complete* complete(const http::ReadResult& result) { return std::get_if<http::Complete>(&result); }

TEST(HttpRequest, ABrowsersRequestIsReadWhole) {
  auto result = http::read_request(browser_get + "GET /next");
  const auto* done = complete(result);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->used, browser_get.size());  // the next request's bytes stay
  const http::Request& r = done->request;
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/index.html?x=1");
  // The version is one number, major times ten plus minor: HTTP/1.1 is 11, HTTP/1.0 is 10.
  EXPECT_EQ(r.version, 11);
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0].name, "Host");
  EXPECT_EQ(r.headers[0].value, "127.0.0.1:4000");
  // Lookup ignores the case of the name, while the stored name keeps the spelling it came with. An
  // absent header gives nullopt, not an empty string.
  EXPECT_EQ(r.header("host"), "127.0.0.1:4000");
  EXPECT_EQ(r.header("ACCEPT"), "text/html");
  EXPECT_EQ(r.header("Origin"), std::nullopt);
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpRequest, AHeaderGivenTwiceHasNoOnlyValue) {
  struct Case {
    std::string headers;
    std::optional<std::string_view> only;
  };
  // A second Host leaves no value even when both agree, when the names differ in case, or when
  // another header stands between them.
  const Case cases[] = {
      {"Host: 127.0.0.1:4000\r\n", "127.0.0.1:4000"},
      {"host: 127.0.0.1:4000\r\n", "127.0.0.1:4000"},
      {"", std::nullopt},
      {"Host: 127.0.0.1:4000\r\nHost: evil.example\r\n", std::nullopt},
      {"Host: 127.0.0.1:4000\r\nHOST: 127.0.0.1:4000\r\n", std::nullopt},
      {"Host: 127.0.0.1:4000\r\nAccept: */*\r\nhost: evil.example\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = http::read_request("GET / HTTP/1.1\r\n" + c.headers + "\r\n");
    const auto* done = complete(result);
    ASSERT_TRUE(done) << c.headers;
    EXPECT_EQ(done->request.only_header("Host"), c.only) << c.headers;
  }
}

TEST(HttpRequest, ARequestSplitAtAnyByteNeedsMoreUntilItsLastByte) {
  const std::string with_body =
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  for (const std::string& whole : {browser_get, with_body}) {
    // The cuts start at zero, so empty input also needs more. In with_body the head takes 48 of
    // the 53 bytes: cuts from 48 on have a whole head but only 0 to 4 of the 5 body bytes
    // announced.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      EXPECT_TRUE(std::holds_alternative<http::NeedMore>(http::read_request(whole.substr(0, cut))))
          << "cut at " << cut << " of " << whole;
    }
    auto result = http::read_request(whole);
    ASSERT_TRUE(complete(result)) << whole;
    EXPECT_EQ(complete(result)->used, whole.size());
  }
  auto result = http::read_request(with_body);
  // No null check is needed: the loop above has already asserted that this same string is
  // complete.
  EXPECT_EQ(complete(result)->request.body, "hello");
}

TEST(HttpRequest, MalformedRequestsAreBad) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each head here ends with its blank line, so NeedMore would be a wrong answer too. The
  // oversized lengths are refused from the header alone, with no body sent. The twenty-digit one
  // does not fit in 64 bits and must not wrap round to a small number.
  const Case cases[] = {
      {"no target", "GET HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"unknown version", "GET / HTTP/2.0\r\nHost: h\r\n\r\n"},
      {"lowercase version", "GET / http/1.1\r\nHost: h\r\n\r\n"},
      {"space in the method", "G T / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"control character in the target", std::string("GET /\x01 HTTP/1.1\r\nHost: h\r\n\r\n")},
      {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n"},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n"},
      {"folded header line", "GET / HTTP/1.1\r\nHost: h\r\n  more\r\n\r\n"},
      {"control character in a value", std::string("GET / HTTP/1.1\r\nHost: h\x7f\r\n\r\n")},
      {"chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"length not a number", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5x\r\n\r\n"},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"body over 16 KiB", "POST / HTTP/1.1\r\nContent-Length: 16385\r\n\r\n"},
      {"length beyond any body", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::holds_alternative<http::BadRequest>(http::read_request(c.bytes))) << c.name;
  }
}

TEST(HttpRequest, TheHeadIsAtMost16KiB) {
  const std::string start = "GET / HTTP/1.1\r\nX: ";
  const std::string end = "\r\n\r\n";
  // The limit counts the request line and the closing blank line too: 19 bytes of start, 16361 of
  // filler and 4 of end make 16384.
  std::string fits = start + std::string(http::head_limit - start.size() - end.size(), 'a') + end;
  ASSERT_EQ(fits.size(), 16u * 1024);
  EXPECT_TRUE(complete(http::read_request(fits)));

  std::string over = start + std::string(http::head_limit - start.size() - end.size() + 1, 'a') + end;
  EXPECT_TRUE(std::holds_alternative<http::BadRequest>(http::read_request(over)));
  // Refused once 16 KiB have come without the head's end, not only when it ends.
  std::string endless = start + std::string(http::head_limit, 'a');
  // At 16383 bytes without an end the reader still waits. The whole string, 19 + 16384 = 16403
  // bytes, is refused.
  EXPECT_TRUE(std::holds_alternative<http::NeedMore>(http::read_request(endless.substr(0, http::head_limit - 1))));
  EXPECT_TRUE(std::holds_alternative<http::BadRequest>(http::read_request(endless)));
}

TEST(HttpRequest, ABodyOfExactly16KiBIsRead) {
  std::string head = "POST / HTTP/1.1\r\nContent-Length: 16384\r\n\r\n";
  // Head and body have separate limits: together these bytes are more than 16 KiB and are still
  // accepted. One more body byte is refused, as the 16385 case above shows.
  auto result = http::read_request(head + std::string(16 * 1024, 'b'));
  ASSERT_TRUE(complete(result));
  EXPECT_EQ(complete(result)->request.body.size(), 16u * 1024);
}

TEST(HttpRequest, KeepAliveAndTokensFollowTheRequest) {
  struct Case {
    std::string version;
    std::string connection;  // empty: no Connection header
    bool keep_alive;
  };
  // Without a Connection header the version decides: 1.1 stays open, 1.0 closes. A token overrides
  // that in any case of letters, and close wins when both are listed.
  const Case cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "keep-alive", true},
      {"HTTP/1.1", "close", false},
      {"HTTP/1.1", "Keep-Alive, CLOSE", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Keep-Alive", true},
  };
  for (const auto& c : cases) {
    std::string bytes = "GET / " + c.version + "\r\n";
    if (!c.connection.empty()) bytes += "Connection: " + c.connection + "\r\n";
    auto result = http::read_request(bytes + "\r\n");
    ASSERT_TRUE(complete(result)) << bytes;
    EXPECT_EQ(complete(result)->request.keep_alive(), c.keep_alive) << bytes;
  }

  auto result = http::read_request("GET / HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n");
  const http::Request& r = complete(result)->request;
  // Names and tokens match without regard to case, but a token must match a whole item of the
  // comma-separated list: "keep" is not found in "keep-alive". An absent header has no tokens.
  EXPECT_TRUE(r.has_token("connection", "upgrade"));
  EXPECT_TRUE(r.has_token("Upgrade", "WebSocket"));
  EXPECT_FALSE(r.has_token("Connection", "keep"));
  EXPECT_FALSE(r.has_token("Origin", "upgrade"));
}

TEST(HttpResponse, IsTheStatusLineHeadersAndBody) {
  http::Response response;
  response.status = 404;
  response.headers = {{"Content-Length", "3"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = "abc";
  // The reason phrase comes from the status, and the headers go out in the order given.
  EXPECT_EQ(http::write_response(response),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nX-Content-Type-Options: nosniff\r\n\r\nabc");
  response.version = 10;
  response.status = 200;
  response.headers.clear();
  response.body = {};
  // The writer adds no header of its own, not even Content-Length, so whoever builds the response
  // must set it.
  EXPECT_EQ(http::write_response(response), "HTTP/1.0 200 OK\r\n\r\n");
}

}  // namespace
