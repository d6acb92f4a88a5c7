#pragma once
// One running instance per user session: the first start holds a lock file and
// listens on a Unix-domain socket beside it (both in the private runtime folder);
// a later start finds the lock taken and hands its arguments and working folder
// to the first over that socket.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace vorn::platform {

// What a later start handed over: its arguments (program path first) and its
// working folder, as text.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The first instance: holds the lock and serves hand-overs on a thread of its own
// ("single-instance") until destroyed.
class InstanceLock {
 public:
  using Receiver = std::function<void(HandOver)>;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts serving; the receiver runs on the serving thread, once per accepted
  // hand-over, before the later start is told that it was received. It must not
  // block: post the work elsewhere. Call once.
  void serve(Receiver receiver);
  // Stops serving and waits for the serving thread; the lock stays held. Safe to
  // call more than once.
  void stop();
  const std::filesystem::path& socket_path() const;

  struct State;
  explicit InstanceLock(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Another instance holds the lock.
struct OtherInstance {
  std::filesystem::path socket_path;
};

using Claim = std::variant<std::unique_ptr<InstanceLock>, OtherInstance>;

// Takes the lock in the folder (made private: owned by this user, mode 0700) and
// binds the socket, or reports that another instance holds it. Fails when the
// folder cannot be made safe or the lock or socket cannot be set up.
Result<Claim> claim_instance(const std::filesystem::path& folder);

// Hands the arguments over to the instance that holds the lock. It waits for that
// instance to be listening (it may be starting) and for its receipt, within the
// time limit. The peer must run as this user.
Status hand_over(const OtherInstance& other, const HandOver& what,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

// The file names inside the runtime folder.
inline constexpr const char* lock_file_name = "vorn.lock";
inline constexpr const char* socket_file_name = "vorn.sock";

}  // namespace vorn::platform
