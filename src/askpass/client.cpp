#include "askpass/client.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "base/text.hpp"

namespace vorn::askpass::client {
namespace {

// A blocking socket connected to the server's socket, or none. A server too busy
// to take the connection is waited for at most `connect_timeout_ms`.
io::UniqueFd connect_socket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  io::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return {};
  int fd = socket.get();
  timeval limit{connect_timeout_ms / 1000, (connect_timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int rc;
  do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  // The nonce goes only to a server of our own user.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return {};
  timeval none{};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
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
  auto path_text = env_text(port_variable);
  if (!path_text) return 1;
  auto path = parse_socket_path(*path_text);
  if (!path) return 1;
  auto nonce = env_text(nonce_variable);
  if (!nonce) return 1;
  request.nonce = std::move(*nonce);
  request.ssh_mode = env_text(ssh_prompt_variable);
  // The asking process (git's remote helper, or ssh): a credential kept for a
  // follow-up prompt only answers the process that asked for the user name.
  request.ppid = static_cast<std::uint32_t>(::getppid());

  std::optional<Reply> reply;
  {
    io::UniqueFd conn = connect_socket(*path);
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
