#pragma once
// One running terminal: its record, shared by the registry and the terminal's four
// threads (writer, reader, pump, child waiter), the flow control of its output, and
// close, the one way a terminal is closed.
//
// Output flows with two brakes: at most one read window of unsent output is held,
// and once unsent plus unacknowledged output passes the pause level the reader stops
// until acknowledgements bring it back to the resume level, so a child that writes
// faster than the page draws blocks on its own terminal instead of filling memory.
//
// Locks: `master`, `input`, `state`, `killer` and `job` each have their own; no code
// holds two at once, nor one of them together with the registry's.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/pty.hpp"
#include "platform/session_job.hpp"

namespace vorn::terminal {

inline constexpr std::size_t read_window = 65536;
inline constexpr std::uint64_t pause_level = 1048576;
inline constexpr std::uint64_t resume_level = 262144;
inline constexpr std::chrono::milliseconds batch_delay{4};

using Bytes = std::vector<std::uint8_t>;

// Where a terminal's messages go: "output" batches and the one exit message
// {"id":<id>,"code":<code or null>}. Each answers false when the send failed.
struct Outlet {
  std::function<bool(Bytes&&)> output;
  std::function<bool(const nlohmann::ordered_json&)> exit;
};

// The terminal's input: an unbounded queue of byte blocks with one sending end (the
// record's `input`) and one receiving end (the writer thread).
class InputQueue {
 public:
  // False once the receiver has gone.
  bool send(Bytes block);
  // The next block; none once the sender has gone and nothing is queued.
  std::optional<Bytes> receive();
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Bytes> blocks_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// The sending end: dropping it lets the writer finish what is queued and end.
class InputSender {
 public:
  explicit InputSender(std::shared_ptr<InputQueue> queue) : queue_(std::move(queue)) {}
  ~InputSender() {
    if (queue_) queue_->close_sender();
  }
  InputSender(InputSender&&) noexcept = default;
  InputSender& operator=(InputSender&&) = delete;
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;
  bool send(Bytes block) const { return queue_->send(std::move(block)); }

 private:
  std::shared_ptr<InputQueue> queue_;
};

struct Registry;

class Session {
 public:
  struct State {
    Bytes pending;                          // read and not yet sent
    std::optional<std::uint32_t> exit_code;
    std::uint64_t unacked = 0;              // sent and not yet acknowledged
    bool eof = false;                       // the reader has finished
    bool closed = false;                    // closed by a command or at shutdown
    bool exited = false;                    // the child has ended
    bool close_done = false;                // close has finished with the child's pid
  };

  // `child` 0: no child to kill (records built by tests).
  Session(std::filesystem::path repo, std::optional<platform::pty::Master> master, std::optional<InputSender> input,
          pid_t child, std::optional<platform::SessionJob> job);

  const std::filesystem::path repo;

  std::mutex master_mutex;
  std::optional<platform::pty::Master> master;
  std::mutex input_mutex;
  std::optional<InputSender> input;
  std::mutex state_mutex;
  State state;
  std::condition_variable changed;
  std::mutex killer_mutex;
  pid_t killer;
  std::mutex job_mutex;
  std::optional<platform::SessionJob> job;

  // Marks the terminal closed, drops its input, kills the child unless it had ended
  // and closes the job, which ends every process still in it. Answers the master
  // (dropping it closes the terminal), or none when it was taken already. A second
  // close does nothing.
  std::optional<platform::pty::Master> close();

  // Acknowledged output: lowers `unacked` (not below 0) and wakes a paused reader
  // once unsent plus unacknowledged output is at the resume level or below.
  void acknowledge(std::uint64_t bytes);
};

// The thread bodies.
void write_loop(std::shared_ptr<Session> session, std::shared_ptr<InputQueue> queue, platform::pty::Writer writer);
void read_loop(std::shared_ptr<Session> session, platform::pty::Reader reader);
void pump(std::shared_ptr<Session> session, Outlet outlet, std::shared_ptr<Registry> registry, std::uint32_t id);
void wait_child(std::shared_ptr<Session> session, pid_t child);

}  // namespace vorn::terminal
