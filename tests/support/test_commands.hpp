#pragma once
// Commands that exist only in the test binaries: one of each kind the wrapper
// contract knows, built with the same declarations the program's commands use.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/channel.hpp"
#include "commands/command.hpp"

namespace vorn::test {

// The byte messages "stream_bytes" sends, one per chunk: NUL and 0xFF, bytes that are
// not UTF-8, a euro sign split after its second byte, and an empty chunk.
inline const std::vector<std::string> byte_chunks = {
    std::string("a\0b\xff", 4), "\xc3\x28\xfe\xe2\x82", "\xac\n\r\x1b[0m", "", std::string(70000, '\xff')};

// Holds bodies until it opens, and counts those that reached it.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_entered(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
  }
  std::size_t entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t entered_ = 0;
  bool open_ = false;
};

// A managed object that tests register, and one that nobody registers.
struct FakeStore {
  int value = 42;
};
struct NeverManaged {};

inline std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The test commands in a table of their own; the gate holds park_body.
commands::Table test_table(std::shared_ptr<Gate> gate = std::make_shared<Gate>());

}  // namespace vorn::test
