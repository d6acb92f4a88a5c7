// Who may reach the askpass server: processes of other users are turned away
// before anything is read and take none of its places, and a flood of refusals
// writes a bounded number of log lines that carry the count.

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "askpass/loopback.hpp"
#include "askpass/refusals.hpp"
#include "askpass/server.hpp"
#include "askpass/sink.hpp"
#include "base/io.hpp"
#include "support/fixtures.hpp"

namespace vorn::askpass::peer_tests {
namespace {

using namespace std::chrono_literals;
namespace lb = test::loopback;

constexpr uid_t other_uid = 65534;
const std::string cancelled = "{\"type\":\"cancel\"}\n";

// A clock the test moves by hand.
struct ManualClock {
  std::atomic<std::int64_t> ms{0};
  SteadyNow now() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
  }
};

// Runs `body` in a child process whose effective user is another one. With
// `reach_folder` the child keeps this user's identity for file access only, so
// that it gets through the private folder to the socket and the server's check
// of the peer is what stands in its way. Answers the child's exit status.
int as_other_user(bool reach_folder, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    uid_t saved = reach_folder ? ::getuid() : other_uid;
    if (::setresuid(other_uid, other_uid, saved) != 0) ::_exit(90);
    if (reach_folder) ::setfsuid(saved);
    if (::geteuid() != other_uid) ::_exit(91);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Connects without allocating (the child of a threaded process may not).
int connect_raw(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Whether the peer closed the connection without sending a byte (a peer that
// closes with our request unread resets the connection).
bool closed_without_reply(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 20000) != 1) return false;
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

class AskpassPeerTest : public ::testing::Test {
 protected:
  void start(server::Options options = {}) {
    options.socket_folder = dir.path() / "run";
    auto started = server::start(sink, test::vorn_executable(), std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    srv = *started;
    address = lb::address_of(srv->socket_path());
  }
  void TearDown() override {
    if (srv) srv->shutdown();
  }
  Registration cancelled_run() {
    auto cancel = std::make_shared<std::atomic<bool>>(true);  // answers at once, without a prompt
    return srv->register_run(PromptTarget::repo("/r", RepoOp::fetch), cancel);
  }
  std::string request(const std::string& nonce) { return encode_request({nonce, "Password: ", {}, 7}); }

  test::TempDir dir;
  std::shared_ptr<test::RecordingEvents> sink = std::make_shared<test::RecordingEvents>();
  std::shared_ptr<AskpassServer> srv;
  sockaddr_un address{};
};

TEST_F(AskpassPeerTest, AnotherUserIsRefused) {
  start();
  test::LogLines log;
  auto run = cancelled_run();
  const std::string line = request(run.nonce());

  // Through the file system the socket is out of reach.
  EXPECT_EQ(as_other_user(false, [&] { return connect_raw(address) < 0 && errno == EACCES ? 0 : 1; }), 0);

  // A peer that does reach the socket is closed before its request, even one
  // with the right nonce, and the refusal is logged.
  EXPECT_EQ(as_other_user(true, [&] {
              int fd = connect_raw(address);
              if (fd < 0) return 2;
              (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
              return closed_without_reply(fd) ? 0 : 3;
            }),
            0);
  EXPECT_EQ(log.count("askpass connection refused\x1f" "1"), 1u);
  EXPECT_EQ(srv->active_connections(), 0u);  // it never took a place

  // This user's client is served as before.
  EXPECT_EQ(lb::exchange(srv->socket_path(), line), cancelled);
}

TEST_F(AskpassPeerTest, AnotherUsersHeldConnectionsDoNotBlockOurClient) {
  start();
  auto run = cancelled_run();
  int ready[2], go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  constexpr int held = 2 * int(max_connections);
  auto child = std::async(std::launch::async, [&] {
    return as_other_user(true, [&] {
      int fds[held];
      for (int& fd : fds)
        if ((fd = connect_raw(address)) < 0) return 2;
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) return 3;
      if (::read(go[0], &c, 1) != 1) return 4;
      // Every one was closed by the server, not held.
      for (int fd : fds)
        if (!closed_without_reply(fd)) return 5;
      return 0;
    });
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // All of the other user's connections are open on its side; ours is answered.
  EXPECT_EQ(lb::exchange(srv->socket_path(), request(run.nonce()), 10s), cancelled);
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  EXPECT_EQ(child.get(), 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(AskpassPeerTest, RefusalFloodWritesOneLinePerIntervalWithTheCount) {
  ManualClock clock;
  server::Options options;
  options.refusal_log_interval = 10s;
  options.now = clock.now();
  start(std::move(options));
  test::LogLines log;
  auto run = cancelled_run();
  std::string wrong = run.nonce();
  wrong.back() = wrong.back() == '0' ? '1' : '0';

  // Each refusal is logged (or counted) before its connection closes.
  constexpr int flood = 300;
  for (int i = 0; i < flood; ++i) ASSERT_EQ(lb::exchange(srv->socket_path(), request(wrong)), "");
  EXPECT_EQ(as_other_user(true, [&] {
              for (int i = 0; i < flood; ++i) {
                int fd = connect_raw(address);
                if (fd < 0 || !closed_without_reply(fd)) return 2;
                ::close(fd);
              }
              return 0;
            }),
            0);
  auto lines = log.lines();
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(log.count("askpass request refused\x1f" "1"), 1u);
  EXPECT_EQ(log.count("askpass connection refused\x1f" "1"), 1u);

  // Still within the interval: counted only.
  clock.ms += 9'999;
  ASSERT_EQ(lb::exchange(srv->socket_path(), request(wrong)), "");
  EXPECT_EQ(log.lines().size(), 2u);
  // Once it passed, the next refusal writes the count since the last line.
  clock.ms += 1;
  ASSERT_EQ(lb::exchange(srv->socket_path(), request(wrong)), "");
  EXPECT_EQ(log.count("askpass request refused\x1f" + std::to_string(flood + 1)), 1u);
  EXPECT_EQ(log.lines().size(), 3u);

  // The server still serves its run.
  EXPECT_EQ(lb::exchange(srv->socket_path(), request(run.nonce())), cancelled);
}

}  // namespace
}  // namespace vorn::askpass::peer_tests
