#pragma once
// The answer handle of one call: resolves or rejects the page's promise once.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::bridge {

class Port;

// Counts calls that have not been answered yet (the harness waits for zero).
class CallCounter {
 public:
  void add();
  void remove();
  std::size_t outstanding() const;
  void wait_idle() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::size_t count_ = 0;
};

class Reply {
 public:
  Reply() = default;  // answers nowhere
  Reply(std::shared_ptr<Port> port, std::string id_json, std::shared_ptr<CallCounter> counter);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // A call dropped without an answer (the program is exiting) is never answered.
  ~Reply();

  // Each answers only if nothing has answered before; later answers are ignored.
  void ok(std::string_view value_json);
  void err(const CommandError& error);
  void reject(std::string_view text);

  bool answered() const { return answered_; }
  // The page the call came through; channels of the call send there.
  const std::shared_ptr<Port>& port() const { return port_; }
  const std::string& id_json() const { return id_; }
  // Notes the answer in the start's trace (base/launch_trace.hpp) when it is sent.
  void trace_answer(std::string window, std::string_view cmd);

 private:
  void send(std::string message);
  void release();
  std::shared_ptr<Port> port_;
  std::string id_;
  std::shared_ptr<CallCounter> counter_;
  std::string traced_window_;  // empty: not traced
  std::string traced_kind_;
  bool answered_ = true;
};

}  // namespace vorn::bridge
