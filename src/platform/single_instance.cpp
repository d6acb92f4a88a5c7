/*
 * Settles by an flock on a file which process is the first, and carries one JSON message from a
 * later process to it over a Unix socket. claim_instance takes the lock before it touches the
 * socket, and yields either the InstanceLock or the path for hand_over to connect to. A message
 * has no length field: the sender shuts down its writing side, and that end of file completes it.
 * The receiver runs before the receipt goes back. The serving thread borrows State, so it must be
 * joined before State goes.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "base/io.hpp"
#include "base/threads.hpp"

namespace vorn::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t max_message = 1 << 20;
// Connections are served one at a time, so this bounds how long a silent peer keeps the others
// waiting.
constexpr auto connection_limit = std::chrono::milliseconds(2000);
constexpr std::string_view receipt = "ok\n";

using Fd = io::UniqueFd;

// False when the path and its terminating NUL do not fit: with Linux's 108-byte sun_path, 107
// characters pass and 108 fail.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Cut to whole milliseconds, so 0.6 ms left counts as over. Never negative, which poll would take
// as waiting without end.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Reads until end of file, the size limit or the deadline.
bool read_limited(int fd, std::string& out, std::size_t limit, Clock::time_point deadline) {
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file is the one successful way out; a peer that sends nothing gives true with empty
    // text, which parse_hand_over then refuses.
    if (n == 0) return true;
    out.append(buf, std::size_t(n));
    // Checked after the append, so the text may pass the limit by up to one buffer before it is
    // refused; exactly the limit is accepted.
    if (out.size() > limit) return false;
  }
}

std::optional<HandOver> parse_hand_over(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is_object() turns away
  // below.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string())
    return std::nullopt;
  HandOver h;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = j["cwd"].get<std::string>();
  return h;
}

}  // namespace

// Members are destroyed in reverse order, so the lock outlasts the listener. The thread must be
// joined by then, or its destructor ends the program.
struct InstanceLock::State {
  Fd lock;
  Fd listener;
  Fd wake;
  std::filesystem::path socket_path;
  std::thread thread;
};

InstanceLock::InstanceLock(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Not joinable means never served or already stopped. Calling this from the receiver would make
// the thread join itself.
void InstanceLock::stop() {
  if (state_->thread.joinable()) {
    std::uint64_t one = 1;
    // Nothing reads the counter back, so the wake-up stays visible even if the thread is busy with
    // a connection; that one is finished first.
    [[maybe_unused]] auto n = ::write(state_->wake.get(), &one, sizeof one);
    state_->thread.join();
  }
}

InstanceLock::~InstanceLock() {
  stop();
  // The socket goes first so that a later start never connects to a dead name
  // while the lock still looks taken.
  std::error_code ec;
  std::filesystem::remove(state_->socket_path, ec);
}

const std::filesystem::path& InstanceLock::socket_path() const { return state_->socket_path; }

void InstanceLock::serve(Receiver receiver) {
  State* st = state_.get();
  st->thread = threads::spawn("single-instance", [st, receiver = std::move(receiver)] {
    for (;;) {
      pollfd fds[2] = {{st->listener.get(), POLLIN, 0}, {st->wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so stopping wins over connections still queued.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(st->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      // Another user's process never gets to hand anything over.
      if (!peer_is_this_user(conn.get())) continue;
      std::string text;
      if (!read_limited(conn.get(), text, max_message, Clock::now() + connection_limit)) continue;
      auto what = parse_hand_over(text);
      if (!what) continue;
      receiver(std::move(*what));
      (void)io::send_all(conn.get(), receipt);
    }
  });
}

Result<Claim> claim_instance(const std::filesystem::path& folder) {
  if (!app_dirs::ensure_private_folder(folder))
    return std::unexpected(CommandError::io("runtime folder is not private"));
  auto lock_path = folder / lock_file_name;
  auto socket_path = folder / socket_file_name;
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return std::unexpected(CommandError::io("socket path too long"));

  // The lock belongs to the open file, so a child that inherited the descriptor could keep it held
  // after we exit; hence close-on-exec. The file itself is left in place: after an unlink, another
  // process could lock a new file of the same name.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(CommandError::from_errno(errno, "lock file"));
  struct stat st{};
  // Examines the opened descriptor, not the path, so what is checked is what gets locked.
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
    return std::unexpected(CommandError::io("lock file is not ours"));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Claim{OtherInstance{socket_path}};
    return std::unexpected(CommandError::from_errno(errno, "lock"));
  }

  // We hold the lock, so a socket left there belongs to an instance that ended.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(CommandError::from_errno(errno, "socket"));
  // bind creates the socket file with 0777 less the mask: 0777 & ~0177 = 0600. The mask is
  // process-wide, so it is put back at once.
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return std::unexpected(CommandError::from_errno(bind_errno, "bind"));
  // From here connects succeed even before serve() runs; they wait in the queue while the sender's
  // wait for a receipt is already counting.
  if (::listen(listener.get(), 16) != 0) return std::unexpected(CommandError::from_errno(errno, "listen"));
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return std::unexpected(CommandError::from_errno(errno, "eventfd"));

  auto state = std::make_unique<InstanceLock::State>();
  state->lock = std::move(lock);
  state->listener = std::move(listener);
  state->wake = std::move(wake);
  state->socket_path = socket_path;
  return Claim{std::make_unique<InstanceLock>(std::move(state))};
}

// The limit covers the connection attempts; the receipt has a separate second of its own.
Status hand_over(const OtherInstance& other, const HandOver& what, std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  if (!fill_address(other.socket_path, addr)) return std::unexpected(CommandError::io("socket path too long"));
  auto deadline = Clock::now() + limit;
  Fd conn;
  // The first instance may hold the lock but not listen yet: try again briefly.
  for (;;) {
    conn = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!conn) return std::unexpected(CommandError::from_errno(errno, "socket"));
    if (::connect(conn.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    // ENOENT means the name is not bound yet, ECONNREFUSED that nobody listens on it yet. Errors
    // outside this list end the attempt at once.
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || remaining_ms(deadline) == 0)
      return std::unexpected(CommandError::from_errno(err, "connect"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!peer_is_this_user(conn.get())) return std::unexpected(CommandError::io("running instance is another user's"));

  nlohmann::json j = {{"args", what.args}, {"cwd", what.cwd}};
  // Arguments may hold bytes that are not UTF-8, on which dump would throw by default; they arrive
  // as replacement characters instead.
  if (std::error_code sent = io::send_all(conn.get(), j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
    return std::unexpected(CommandError::from_error_code(sent, "send"));
  ::shutdown(conn.get(), SHUT_WR);
  std::string reply;
  // Reads until the peer closes. A refused message closes without a receipt, so it ends up here as
  // an error too.
  if (!read_limited(conn.get(), reply, 64, Clock::now() + std::chrono::milliseconds(1000)) || reply != receipt)
    return std::unexpected(CommandError::io("no receipt from the running instance"));
  return {};
}

}  // namespace vorn::platform
