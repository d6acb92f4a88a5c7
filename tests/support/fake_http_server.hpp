#pragma once
// A scripted HTTP server on 127.0.0.1 standing in for GitHub's interfaces: a handler
// answers each request with a status, raw header lines (any bytes), a body and a
// delay; every request is logged with its headers, and the requests in flight are
// counted so a test can wait for them instead of timing them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::test {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // the target before '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any case), if sent.
  std::optional<std::string> header(std::string_view name) const;
  // The value of a query parameter, if present.
  std::optional<std::string> query(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  // Header lines, each ending in "\r\n"; sent as they are. Content-Length and
  // "Connection: close" are added unless the lines already hold a Content-Length.
  std::string headers;
  std::string body;
  // Held back this long before the answer (ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // The body in pieces of this size (0: at once), with this pause before each
  // piece after the first.
  std::size_t chunk = 0;
  std::chrono::milliseconds pace{0};
  // After this many body bytes: stall until the client closes the connection (or the
  // server stops), or close the connection at once.
  std::optional<std::size_t> stall_after{};
  std::optional<std::size_t> close_after{};
  // No Content-Length: the end of the connection ends the body.
  bool no_length = false;

  static HttpResponse json(std::string body, int status = 200) {
    return {status, "Content-Type: application/json\r\n", std::move(body), {}};
  }
};

class FakeHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit FakeHttpServer(Handler handler = {});
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void set_handler(Handler handler);
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;

  std::vector<HttpRequest> requests() const;
  // Requests whose path is `path`.
  std::vector<HttpRequest> requests_to(std::string_view path) const;
  int in_flight() const;
  int max_in_flight() const;
  // Waits until at least `count` requests are in flight at once; false after `limit`.
  bool wait_in_flight(int count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits until `count` requests have been received in all; false after `limit`.
  bool wait_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // Connections that the client closed while a response stalled.
  int closed_by_client() const;
  bool wait_closed_by_client(int count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits until a response has stalled `count` times in all.
  bool wait_stalled(int count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // A port on 127.0.0.1 where nothing listens.
  static std::uint16_t closed_port();

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  bool stopping_ = false;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<HttpRequest> log_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  int closed_by_client_ = 0;
  int stalled_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace vorn::test
