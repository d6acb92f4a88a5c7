/*
 * Checks that one process at a time holds the instance lock of a folder and that later starts pass
 * their arguments and working folder to it. A claim yields either the lock, whose holder then
 * calls serve to receive hand-overs, or a description of the other instance, which is given to
 * hand_over. Received messages arrive on another thread and are collected in an Inbox, so the
 * tests wait on it before they look at the contents. The remaining cases cover leftovers of ended
 * instances, unusable folders, a silent holder and malformed messages.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "base/app_dirs.hpp"
#include "support/fixtures.hpp"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Collects hand-overs from the serving thread.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<HandOver> got;

  InstanceLock::Receiver receiver() {
    return [this](HandOver h) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(h));
      changed.notify_all();
    };
  }
  // The condition is tested before sleeping, so a hand-over that came in before this call counts
  // too. False means the limit passed with fewer than n received.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
};

// Gives null both for an error and for a lock held elsewhere, with a separate failure message for
// each. The failure doesn't end the test, so callers assert on the result before using it.
std::unique_ptr<InstanceLock> take(Result<Claim> claim) {
  if (!claim) {
    ADD_FAILURE() << claim.error().message();
    return nullptr;
  }
  auto* lock = std::get_if<std::unique_ptr<InstanceLock>>(&*claim);
  if (!lock) {
    ADD_FAILURE() << "another instance holds the lock";
    return nullptr;
  }
  return std::move(*lock);
}

TEST(SingleInstance, LaterClaimHandsOverToTheFirst) {
  TempDir dir;
  auto folder = dir / "run";
  auto first = take(claim_instance(folder));
  ASSERT_TRUE(first);
  Inbox inbox;
  first->serve(inbox.receiver());

  auto later = claim_instance(folder);
  ASSERT_TRUE(later);
  auto* other = std::get_if<OtherInstance>(&*later);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(hand_over(*other, {{"/usr/bin/vorn", "/some/path", "--flag"}, "/home/me/work"}));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"/usr/bin/vorn", "/some/path", "--flag"}));
  EXPECT_EQ(inbox.got[0].cwd, "/home/me/work");
  // The claim created the folder, and it must be open to its owner alone. The mask leaves just the
  // nine permission bits for the comparison.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(SingleInstance, SecondStartOfTheProgramHandsOverAndExitsWithoutLogging) {
  test::IsolatedHome home;
  // Without a display a start that tried to open a window would fail.
  test::ScopedEnv no_display("DISPLAY", std::nullopt), no_wayland("WAYLAND_DISPLAY", std::nullopt);
  // The lock is taken in the runtime folder the started program will use itself, so that start
  // finds an instance already there.
  auto first = take(claim_instance(app_dirs::runtime()));
  ASSERT_TRUE(first);
  Inbox inbox;
  first->serve(inbox.receiver());
  TempDir cwd;

  auto started = std::chrono::steady_clock::now();
  auto r = test::run({test::vorn_executable().string(), "/some/path"}, cwd.path());
  auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, 4s);  // typically well under a second; generous for a loaded test machine
  ASSERT_TRUE(inbox.wait_for(1));
  // The program hands over its resolved path, not the spelling it was started with, hence the
  // canonical form here.
  EXPECT_EQ(inbox.got[0].args,
            (std::vector<std::string>{std::filesystem::canonical(test::vorn_executable()).string(), "/some/path"}));
  EXPECT_EQ(inbox.got[0].cwd, cwd.path().string());
  EXPECT_FALSE(std::filesystem::exists(home.log() / "vorn.log"));
}

TEST(SingleInstance, SocketLeftByAnEndedInstanceIsReplaced) {
  TempDir dir;
  auto folder = dir / "run";
  ASSERT_TRUE(app_dirs::ensure_private_folder(folder));
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (folder / socket_file_name).string();
    std::strcpy(addr.sun_path, path.c_str());
    // Binding creates a file at this path. As long as it exists, another bind to the same name
    // fails, so the next instance has to replace it before it can serve.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the name stays, nobody listens
  }
  auto first = take(claim_instance(folder));
  ASSERT_TRUE(first);
  Inbox inbox;
  first->serve(inbox.receiver());
  auto later = claim_instance(folder);
  ASSERT_TRUE(later && std::holds_alternative<OtherInstance>(*later));
  EXPECT_TRUE(hand_over(std::get<OtherInstance>(*later), {{"vorn"}, "/"}));
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstance, EndedInstanceFreesTheLockAndTheName) {
  TempDir dir;
  auto folder = dir / "run";
  auto first = take(claim_instance(folder));
  ASSERT_TRUE(first);
  first->serve([](HandOver) {});
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(folder / socket_file_name));
  // Claiming again within the same process works only if destroying the first lock really let go
  // of it.
  EXPECT_TRUE(take(claim_instance(folder)));
}

TEST(SingleInstance, RuntimeFolderThatIsAFileIsRefused) {
  TempDir dir;
  test::write_file(dir / "run", "not a folder");
  auto claim = claim_instance(dir / "run");
  EXPECT_FALSE(claim);
}

TEST(SingleInstance, LockFileThatIsAFolderIsRefused) {
  TempDir dir;
  auto folder = dir / "run";
  std::filesystem::create_directories(folder / lock_file_name);
  EXPECT_FALSE(claim_instance(folder));
}

TEST(SingleInstance, HandOverGivesUpWhenNobodyListens) {
  TempDir dir;
  auto folder = dir / "run";
  ASSERT_TRUE(app_dirs::ensure_private_folder(folder));
  // A holder of the lock that never listens.
  int held = ::open((folder / lock_file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // An flock belongs to the open file description, so this separate open shuts out claim_instance
  // just as a lock in another process would.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto later = claim_instance(folder);
  ASSERT_TRUE(later && std::holds_alternative<OtherInstance>(*later));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(hand_over(std::get<OtherInstance>(*later), {{"vorn"}, "/"}, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // the holder never listens
  ::close(held);
}

TEST(SingleInstance, MalformedHandOverIsIgnoredAndServingGoesOn) {
  TempDir dir;
  auto folder = dir / "run";
  auto first = take(claim_instance(folder));
  ASSERT_TRUE(first);
  Inbox inbox;
  first->serve(inbox.receiver());
  // In turn: no JSON at all, args that is a string and not a list, a list holding a number, and a
  // message without cwd.
  for (std::string junk : {"not json", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, first->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    ::shutdown(fd, SHUT_WR);
    // The read blocks until the server answers or closes, so each bad message has been dealt with
    // before the next is sent. A receipt would make it return 1.
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0) << junk;  // closed without a receipt
    ::close(fd);
  }
  auto later = claim_instance(folder);
  ASSERT_TRUE(later && std::holds_alternative<OtherInstance>(*later));
  EXPECT_TRUE(hand_over(std::get<OtherInstance>(*later), {{"vorn", "/p"}, "/"}));
  ASSERT_TRUE(inbox.wait_for(1));
  // Exactly one entry shows that none of the malformed messages reached the receiver, since they
  // were all finished before this hand-over began.
  EXPECT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"vorn", "/p"}));
}

}  // namespace
}  // namespace vorn::platform
