#include "askpass/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "base/text.hpp"

namespace vorn::askpass::client {
namespace {

// A blocking socket connected to the port, or none.
io::UniqueFd connect_loopback(std::uint16_t port) {
  io::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return {};
  int fd = socket.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&p, 1, connect_timeout_ms);
    while (ready < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
  }
  if (rc != 0) return {};
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return socket;
}

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

}  // namespace

std::optional<std::string> read_reply_line(int fd) {
  std::string line;
  // Reserved once so that a growing reply never leaves copies of the answer in
  // released buffers.
  line.reserve(max_reply_line);
  char piece[read_piece];
  bool complete = false;
  while (line.size() < max_reply_line) {
    std::size_t want = std::min(read_piece, max_reply_line - line.size());
    ssize_t n = ::recv(fd, piece, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    if (const void* lf = std::memchr(piece, '\n', std::size_t(n))) {
      line.append(piece, static_cast<const char*>(lf) - piece);
      complete = true;
      break;
    }
    line.append(piece, std::size_t(n));
  }
  ::explicit_bzero(piece, sizeof piece);
  if (!complete || !valid_utf8(line)) {
    secret::clear(line);
    return std::nullopt;
  }
  return line;
}

std::optional<Reply> parse_reply(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  std::optional<Reply> reply;
  if (!doc.is_discarded() && doc.is_object()) {
    auto type = doc.find("type");
    if (type != doc.end() && type->is_string()) {
      const auto& name = type->get_ref<const std::string&>();
      if (name == "cancel") {
        reply = Reply::cancel();
      } else if (name == "answer") {
        auto value = doc.find("value");
        if (value != doc.end() && value->is_string()) {
          reply = Reply::answer(std::move(value->get_ref<std::string&>()));
        }
      }
    }
  }
  // Leave no copy of an answer behind in the parsed document.
  if (!doc.is_discarded() && doc.is_object()) {
    for (auto& item : doc.items())
      if (item.value().is_string()) secret::clear(item.value().get_ref<std::string&>());
  }
  return reply;
}

int run(const std::string& raw_prompt) {
  // git may have closed its end of our output; that is a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  Request request;
  request.prompt = text::utf8_lossy(raw_prompt);
  auto port_text = env_text(port_variable);
  if (!port_text) return 1;
  auto port = parse_port(*port_text);
  if (!port) return 1;
  auto nonce = env_text(nonce_variable);
  if (!nonce) return 1;
  request.nonce = std::move(*nonce);
  request.ssh_mode = env_text(ssh_prompt_variable);
  // The asking process (git's remote helper, or ssh): a credential kept for a
  // follow-up prompt only answers the process that asked for the user name.
  request.ppid = static_cast<std::uint32_t>(::getppid());

  std::optional<Reply> reply;
  {
    io::UniqueFd conn = connect_loopback(*port);
    if (!conn) return 1;
    if (io::send_all(conn.get(), encode_request(request))) return 1;
    auto line = read_reply_line(conn.get());
    if (!line) return 1;
    reply = parse_reply(*line);
    secret::clear(*line);
  }
  if (!reply || !reply->is_answer()) return 1;
  std::string out;
  out.reserve(reply->value.view().size() + 1);
  out += reply->value.view();
  out += '\n';
  bool written = !io::write_all(STDOUT_FILENO, out);
  secret::clear(out);
  return written ? 0 : 1;
}

}  // namespace vorn::askpass::client
