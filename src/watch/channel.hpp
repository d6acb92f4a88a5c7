#pragma once
// What a watched repository's two threads share: the clock the debounce reads,
// the messages and the unbounded queue that carries them from the file-system
// watcher (and from unwatching) to the debounce thread, and the event's payload.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/store/handles.hpp"
#include "platform/fs_watcher.hpp"

namespace vorn::watch {

using Instant = std::chrono::steady_clock::time_point;

// The monotonic clock of the debounce. Tests put a clock of their own here, which
// they move by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  // Called with `lock` held on the channel's mutex: blocks on `wake` until it is
  // notified or, with a deadline, until this clock reaches it. It may return early.
  virtual void wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                    std::optional<Instant> deadline) = 0;
};
// The system's steady clock.
std::shared_ptr<Clock> steady_clock();

// One item of a repository's queue.
struct WatchMessage {
  enum class Type : std::uint8_t { event, error, stop };
  Type type = Type::event;
  platform::FsReport report;  // for event
};

// An unbounded first-in-first-out queue with one receiver and counted senders.
class Channel {
 public:
  // A sending end; the channel counts them, so the receiver learns when all are gone.
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Channel> channel);
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept;
    ~Sender();
    // Queues the message; dropped when the receiver is gone. Never blocks.
    void send(WatchMessage message) const;

   private:
    std::shared_ptr<Channel> channel_;
  };

  enum class Outcome : std::uint8_t { message, timeout, closed };
  struct Received {
    Outcome outcome = Outcome::closed;
    WatchMessage message;
  };
  // The next message; a time-out once the clock reaches the deadline; closed when
  // the queue is empty and no sender is left.
  Received receive(Clock& clock, std::optional<Instant> deadline);
  // The receiver is gone: later messages are dropped.
  void close();

  // Test seam: returns once the receiver waits on an empty queue (everything sent
  // before has been taken and handled), or the receiver is gone.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<WatchMessage> queue_;
  int senders_ = 0;
  bool closed_ = false;
  bool waiting_ = false;
};

// The payload of "repo-changed".
struct RepoChanged {
  std::string path;
  bool refs = false;
  bool index = false;
  bool worktree = false;
  bool operator==(const RepoChanged&) const = default;
};
nlohmann::ordered_json repo_changed_json(const RepoChanged& change);

// Everything the debounce thread owns.
struct WatchContext {
  git::RepositoryPtr repository;
  std::shared_ptr<Channel> receiver;
  std::filesystem::path root;        // canonical
  std::filesystem::path git_folder;  // canonical
  std::filesystem::path common_folder;
  std::filesystem::path git_folder_in_root;  // relative to the root, or ".git"
  std::filesystem::path exclude_file;
  std::string payload_path;  // the caller's text, unchanged
  std::function<void(const RepoChanged&)> emit;
  std::shared_ptr<Clock> clock;
};

}  // namespace vorn::watch
