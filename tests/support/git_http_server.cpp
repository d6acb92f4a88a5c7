/*
 * Turns each HTTP request on a loopback socket into one run of git http-backend and sends its
 * output back as the answer. The constructor starts an accept thread, which gives each connection
 * a worker thread running serve(). A worker reads the head, runs a pending hold, checks the
 * credentials, reads the body and only then starts the CGI program. Workers share the hold and the
 * counters with the test's thread, through a lock and atomics.
 */
#include "support/git_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/fixtures.hpp"

namespace vorn::test {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(std::size_t(n));
  }
}

// Reads from the connection into `buffer` until it holds `want` bytes or the peer stops.
bool fill(int fd, std::string& buffer, std::size_t want) {
  char piece[65536];
  // `want` is the total size of the buffer, not the number of new bytes, and one recv may read
  // past it. The 30 second limit applies to each wait, not to the whole read.
  while (buffer.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buffer.append(piece, std::size_t(n));
  }
  return true;
}

// Reads until the buffer contains `marker`; answers its position.
std::optional<std::size_t> fill_until(int fd, std::string& buffer, std::string_view marker, std::size_t from = 0) {
  for (;;) {
    auto at = buffer.find(marker, from);
    if (at != std::string::npos) return at;
    // Stops a peer that never sends the marker from growing the buffer without end: 64 MiB is the
    // limit.
    if (buffer.size() > (64u << 20)) return std::nullopt;
    // Asking for one byte more than is held waits for whatever arrives next.
    if (!fill(fd, buffer, buffer.size() + 1)) return std::nullopt;
  }
}

// Decodes a chunked body that starts at `pos` in the buffer.
std::optional<std::string> read_chunked(int fd, std::string& buffer, std::size_t pos) {
  std::string body;
  for (;;) {
    auto eol = fill_until(fd, buffer, "\r\n", pos);
    if (!eol) return std::nullopt;
    // Each chunk is a hexadecimal size line, the data and a CRLF. For "5\r\nhello\r\n" at pos 0,
    // the size is 5, pos moves to 3, the data is taken from there and pos ends at 10, the next
    // size line.
    std::size_t size = std::stoul(buffer.substr(pos, *eol - pos), nullptr, 16);
    pos = *eol + 2;
    if (size == 0) {
      fill_until(fd, buffer, "\r\n", pos);  // the (empty) trailer
      return body;
    }
    if (!fill(fd, buffer, pos + size + 2)) return std::nullopt;
    body.append(buffer, pos, size);
    pos += size + 2;
  }
}

}  // namespace

// Packs three bytes into 24 bits and writes them as four 6-bit table indexes, so "Man" gives
// "TWFu". One or two bytes left over are padded with "=": "M" gives "TQ==" and "Ma" gives "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                 unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 | static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

GitHttpServer::GitHttpServer(std::filesystem::path root, std::string user, std::string password)
    : root_(std::move(root)), expected_auth_("Basic " + base64(user + ":" + password)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  // The address was bound with port 0, so the kernel picked a free port, which getsockname has
  // written into addr.
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket listens and the members the thread uses are constructed.
  acceptor_ = std::thread([this] { accept_loop(); });
}

GitHttpServer::~GitHttpServer() {
  // Set before the shutdown, so that when accept4 fails the loop sees the flag and returns instead
  // of trying again.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After this join no new worker can be added, so the loop below meets them all. The descriptor
  // is closed only afterwards, since accept_loop uses it until then.
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard guard(workers_lock_);
  for (auto& t : workers_) t.join();
}

std::string GitHttpServer::url(const std::string& repo) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + repo;
}

void GitHttpServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard guard(workers_lock_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void GitHttpServer::serve(int fd) {
  std::string buffer;
  auto end = fill_until(fd, buffer, "\r\n\r\n");
  if (!end) return;
  std::string head = buffer.substr(0, *end);
  std::size_t body_start = *end + 4;
  auto first_eol = head.find("\r\n");
  std::string request_line = head.substr(0, first_eol);
  std::map<std::string, std::string> headers;
  // pos stands on the CRLF before a header, so the name starts two characters later. Names are
  // stored in lower case because HTTP ignores their case; a repeated header keeps its last value.
  for (std::size_t pos = first_eol; pos != std::string::npos && pos < head.size();) {
    std::size_t start = pos + 2;
    std::size_t next = head.find("\r\n", start);
    std::string header = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (auto colon = header.find(':'); colon != std::string::npos)
      headers[lower(header.substr(0, colon))] = trim(header.substr(colon + 1));
    pos = next;
  }
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.find(' ', sp1 + 1);
  std::string method = request_line.substr(0, sp1);
  // For "GET /a.git/info/refs?service=x HTTP/1.1" the path becomes "/a.git/info/refs" and the
  // query "service=x".
  std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string path = target.substr(0, target.find('?'));
  std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);

  std::function<void()> hold;
  {
    std::lock_guard guard(hold_lock_);
    // Taking the function out makes it hold one request only. It is called after the lock is
    // released, so hold_next does not block meanwhile, and before the credentials are checked, so
    // a request that will be refused uses it up too.
    hold = std::exchange(hold_, {});
  }
  if (hold) hold();

  // A missing header reads as an empty string, which cannot equal a value starting with "Basic ".
  // Git usually asks first without credentials and repeats the request after the 401, so one git
  // command can raise both counters.
  if (headers["authorization"] != expected_auth_) {
    ++refused_;
    send_all(fd,
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vorn-test\"\r\n"
             "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  ++authorized_;

  // A client that sent this header may wait for the interim answer before it sends the body, so it
  // must go out before the body is read.
  if (lower(headers["expect"]) == "100-continue") send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  std::string body;
  if (lower(headers["transfer-encoding"]) == "chunked") {
    auto decoded = read_chunked(fd, buffer, body_start);
    if (!decoded) return;
    body = std::move(*decoded);
  } else if (headers.count("content-length")) {
    std::size_t length = std::stoul(headers["content-length"]);
    // Part of the body may have arrived with the head, so the wanted size counts from the start of
    // the buffer.
    if (!fill(fd, buffer, body_start + length)) return;
    body = buffer.substr(body_start, length);
  }

  std::map<std::string, std::string> env{
      {"GIT_PROJECT_ROOT", root_.string()}, {"GIT_HTTP_EXPORT_ALL", "1"},
      {"REQUEST_METHOD", method},           {"PATH_INFO", path},
      {"QUERY_STRING", query},              {"CONTENT_TYPE", headers["content-type"]},
      {"CONTENT_LENGTH", std::to_string(body.size())},
      {"REMOTE_USER", "test"},              {"REMOTE_ADDR", "127.0.0.1"},
      {"GATEWAY_INTERFACE", "CGI/1.1"},     {"SERVER_PROTOCOL", "HTTP/1.1"},
  };
  // These two are passed on only when the client sent them: the backend needs the first to unpack
  // a compressed body and the second to choose the protocol version.
  if (headers.count("content-encoding")) env["HTTP_CONTENT_ENCODING"] = headers["content-encoding"];
  if (headers.count("git-protocol")) env["HTTP_GIT_PROTOCOL"] = headers["git-protocol"];
  RunResult cgi = run({"git", "http-backend"}, {}, env, body);

  std::size_t split = cgi.out.find("\r\n\r\n");
  std::size_t skip = 4;
  // CGI programs may end their header lines with CRLF or a bare LF, so both forms of the blank
  // line are tried.
  if (split == std::string::npos) {
    split = cgi.out.find("\n\n");
    skip = 2;
  }
  if (cgi.status != 0 || split == std::string::npos) {
    send_all(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string status = "200 OK";
  std::string response_headers;
  std::string cgi_head = cgi.out.substr(0, split);
  for (std::size_t pos = 0; pos < cgi_head.size();) {
    std::size_t next = cgi_head.find('\n', pos);
    std::string header = trim(cgi_head.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next == std::string::npos ? cgi_head.size() : next + 1;
    if (header.empty()) continue;
    // CGI reports its status as a header: "Status: 404 Not Found" becomes the status line, and
    // without one the answer is 200 OK.
    if (lower(header.substr(0, 7)) == "status:") status = trim(header.substr(7));
    else response_headers += header + "\r\n";
  }
  std::string content = cgi.out.substr(split + skip);
  send_all(fd, "HTTP/1.1 " + status + "\r\n" + response_headers + "Content-Length: " + std::to_string(content.size()) +
                   "\r\nConnection: close\r\n\r\n" + content);
}

}  // namespace vorn::test
