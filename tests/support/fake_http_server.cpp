/*
 * Serves scripted HTTP answers over plain sockets, one thread per connection and one request per
 * connection. An acceptor thread hands each accepted socket to a worker, which parses the request,
 * logs it, runs the handler and writes the answer whole, in pieces, cut short or stalled. The log,
 * the counters, the handler and the stop flag are shared under one mutex, and one condition
 * variable announces their changes. Tests block on it in the wait methods, and the destructor uses
 * it to cut pauses short before it joins the threads.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vorn::test {
namespace {

// Compares ASCII text without regard to case, as HTTP header names need. The casts matter because
// std::tolower is undefined for negative char values.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test process; on such an error
// the rest is dropped silently.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data.remove_prefix(std::size_t(n));
  }
}

// Binds to port 0, so the kernel picks a free port, and getsockname then reads back which one it
// chose.
int listen_on_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

// Walks the parts between '&' and returns the raw text, with no percent decoding. For "/a?x=1&y",
// x gives "1", y gives an empty string and z gives nullopt.
std::optional<std::string> HttpRequest::query(std::string_view name) const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    auto eq = part.find('=');
    if (part.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: raise the flag, wake the sleepers, shut the listening socket so that accept
// returns, and join the acceptor. Only then is the worker list final.
FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // The list is moved out so that the joins run without lock_, which the workers themselves need
  // in order to finish.
  std::vector<std::thread> workers;
  {
    std::lock_guard g(lock_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard g(lock_);
  handler_ = std::move(handler);
}

std::string FakeHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> FakeHttpServer::requests() const {
  std::lock_guard g(lock_);
  return log_;
}

// Works on the copy that requests() returns, so the lock is not held while filtering. The query is
// ignored: "/a?x=1" matches "/a".
std::vector<HttpRequest> FakeHttpServer::requests_to(std::string_view path) const {
  std::vector<HttpRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

int FakeHttpServer::in_flight() const {
  std::lock_guard g(lock_);
  return in_flight_;
}

int FakeHttpServer::max_in_flight() const {
  std::lock_guard g(lock_);
  return max_in_flight_;
}

// Returns at once if the count is already reached. Requests may finish right after, so the number
// can be lower again by the time the caller looks.
bool FakeHttpServer::wait_in_flight(int count, std::chrono::milliseconds limit) const {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, limit, [&] { return in_flight_ >= count; });
}

bool FakeHttpServer::wait_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, limit, [&] { return log_.size() >= count; });
}

int FakeHttpServer::closed_by_client() const {
  std::lock_guard g(lock_);
  return closed_by_client_;
}

bool FakeHttpServer::wait_closed_by_client(int count, std::chrono::milliseconds limit) const {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, limit, [&] { return closed_by_client_ >= count; });
}

bool FakeHttpServer::wait_stalled(int count, std::chrono::milliseconds limit) const {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, limit, [&] { return stalled_ >= count; });
}

// Takes a port from the kernel and gives it up again, so the number was free a moment ago and a
// connection to it should be refused.
std::uint16_t FakeHttpServer::closed_port() {
  std::uint16_t port = 0;
  int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard g(lock_);
    // A connection that arrives while the server stops is closed unanswered, and no new worker is
    // started for it.
    if (stopping_) {
      ::close(fd);
      return;
    }
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  // Reads one request: the head, then a body of the length it gives.
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Each wait for more of the head lasts at most 30 seconds. A connection that ends or falls
    // silent before the blank line is closed without being logged or counted.
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, std::size_t(n));
  }
  if (head_end == std::string::npos) {
    ::close(fd);
    return;
  }
  HttpRequest req;
  std::string_view head = std::string_view(data).substr(0, head_end);
  auto first_end = head.find("\r\n");
  std::string_view first = head.substr(0, first_end);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from 4
  // on, "/a?b=1", and the path is "/a".
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  req.path = req.target.substr(0, req.target.find('?'));
  std::string_view rest = first_end == std::string_view::npos ? std::string_view() : head.substr(first_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  std::size_t length = 0;
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  // The reads for the head may already have brought in some of the body, so that part is kept and
  // only the remainder is received.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, std::size_t(n));
  }

  // The handler is copied under the lock and called outside it. It may therefore run in several
  // workers at once, may call the server's own methods without deadlock, and can be replaced
  // meanwhile by set_handler.
  Handler handler;
  {
    std::lock_guard g(lock_);
    // Logged and counted in one step before the handler runs, so a test woken by wait_requests may
    // find the answer still being made.
    log_.push_back(req);
    ++in_flight_;
    if (in_flight_ > max_in_flight_) max_in_flight_ = in_flight_;
    handler = handler_;
  }
  changed_.notify_all();
  HttpResponse res = handler ? handler(req) : HttpResponse{404, "", "", {}};
  if (res.delay.count() > 0) {
    std::unique_lock g(lock_);
    changed_.wait_for(g, res.delay, [&] { return stopping_; });
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " Scripted\r\n" + res.headers;
  // The length announced is that of the whole body, even when stall_after or close_after cuts it
  // below. The client then sees a body that ends too early.
  if (res.no_length)
    out += "Connection: close\r\n";
  else if (res.headers.find("Content-Length") == std::string::npos)
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n";
  out += "\r\n";
  write_all(fd, out);
  std::string_view body = res.body;
  if (res.stall_after) body = body.substr(0, std::min(*res.stall_after, body.size()));
  if (res.close_after) body = body.substr(0, std::min(*res.close_after, body.size()));
  // At least 1, so that the loop's step is not zero. A body of 10 bytes with chunk 4 goes out as
  // 4, 4 and 2, with the pace before the second and third.
  const std::size_t piece = res.chunk ? res.chunk : std::max<std::size_t>(body.size(), 1);
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (at > 0 && res.pace.count() > 0) {
      std::unique_lock g(lock_);
      changed_.wait_for(g, res.pace, [&] { return stopping_; });
    }
    write_all(fd, body.substr(at, piece));
  }
  if (res.stall_after) {
    {
      std::lock_guard g(lock_);
      ++stalled_;
    }
    changed_.notify_all();
    // Holds the connection open until the client gives up on it.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Polls in steps of 100 ms because this wait watches the socket and not changed_; the stop
      // flag is looked at after each step.
      int ready = ::poll(&p, 1, 100);
      {
        std::lock_guard g(lock_);
        if (stopping_) break;
      }
      if (ready <= 0) continue;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) {
        std::lock_guard g(lock_);
        ++closed_by_client_;
        break;
      }
    }
    changed_.notify_all();
  }
  {
    std::lock_guard g(lock_);
    // Falls only after the answer is written, so a client may already hold the full body while its
    // request still counts as in flight.
    --in_flight_;
  }
  changed_.notify_all();
  ::shutdown(fd, SHUT_WR);
  // Lets the client read everything before the socket goes.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace vorn::test
