/*
 * Serves one askpass connection from request line to reply. The line is read against a deadline,
 * parsed and classified; its nonce must then belong to a registered run, which counts the attempt
 * and may supply a stored follow-up answer. Failing that, the user is asked. A bad line or an
 * unknown nonce ends the connection without a reply.
 */
#include "askpass/connection.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "askpass/protocol.hpp"
#include "askpass/server.hpp"
#include "base/logging.hpp"

namespace vorn::askpass {
namespace {

// 0 removes the time-out.
void set_receive_timeout(int fd, std::uint64_t ms) {
  timeval tv{};
  tv.tv_sec = time_t(ms / 1000);
  tv.tv_usec = suseconds_t((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

std::optional<std::string> read_request_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char piece[read_piece];
  while (line.size() < max_request_line) {
    // Worked out afresh for each piece, so a slow sender cannot stretch the deadline.
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    // Rounded up because a time-out of 0 means none: 0.4 ms left becomes 1 ms, not an endless
    // wait.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    set_receive_timeout(fd, std::min<std::uint64_t>(std::uint64_t(ms), 4'294'967'295ULL));
    std::size_t want = std::min(read_piece, max_request_line - line.size());
    ssize_t n = ::recv(fd, piece, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // timed out or failed
    }
    if (n == 0) return std::nullopt;
    // Bytes after the first line feed are dropped; a line that fills the limit without one is
    // refused.
    if (const void* lf = std::memchr(piece, '\n', std::size_t(n))) {
      line.append(piece, static_cast<const char*>(lf) - piece);
      if (!valid_utf8(line)) return std::nullopt;
      return line;
    }
    line.append(piece, std::size_t(n));
  }
  return std::nullopt;
}

void AskpassServer::handle_connection(Connection connection) {
  int fd = connection.fd();
  auto line = read_request_line(fd, std::chrono::steady_clock::now() + request_timeout_);
  if (!line) return;
  auto request = parse_request(*line);
  if (!request) return;
  set_receive_timeout(fd, 0);  // the wait for the user has no limit of its own
  prompt::Prompt p = prompt::classify(request->prompt, request->ssh_mode);

  std::optional<Reply> from_stored;
  PromptTarget target;
  CancelFlag cancel;
  std::uint32_t attempt = 1;
  // Copies out what the reply needs, so the long wait for the user happens after visit() has
  // returned.
  bool known = registrations_.visit(request->nonce, [&](RegisteredRun& run) {
    attempt = run.count_attempt(request->ppid, request->prompt);
    from_stored = take_follow_up(run, *request, p);
    target = run.target;
    cancel = run.cancel;
  });
  if (!known) {
    request_refusals_.refused();
    return;
  }

  Reply reply;
  // Cancellation outranks a stored answer; the flag may be null.
  if (cancel && cancel->load()) reply = Reply::cancel();
  else if (from_stored) reply = std::move(*from_stored);
  else reply = ask_user(request->nonce, p, request->ppid, attempt, target, cancel);

  std::string out = encode_reply(reply);
  (void)io::send_all(fd, out);
  // The encoded text can hold the user's answer, so it is wiped whether or not the send worked.
  secret::clear(out);
}

}  // namespace vorn::askpass
