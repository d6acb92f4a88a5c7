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

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "bridge/channel.hpp"
#include "commands/command.hpp"

namespace vorn::test {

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

inline commands::Table test_table(std::shared_ptr<Gate> gate = std::make_shared<Gate>()) {
  using namespace commands;
  TableBuilder t;
  t.add("greet_name", Mode::blocking, keys("name"), [](std::string name) { return "hello " + name; });
  t.add("set_flag", Mode::quick, keys("on"), [](bool on) { return on; });
  t.add("nothing_back", Mode::blocking, keys(), []() -> Status { return {}; });
  t.add("park_body", Mode::blocking, keys(), [gate] { gate->enter_and_wait(); });
  t.add("quick_ping", Mode::quick, keys(), [] { return std::string("pong"); });
  t.add("thread_of", Mode::blocking, keys(), [] { return current_thread_name(); });
  t.add("quick_thread_of", Mode::quick, keys(), [] { return current_thread_name(); });
  t.add("sync_where", Mode::sync, keys("value"), [](CallingWindow window, nlohmann::json value) {
    return nlohmann::json{{"window", window.label}, {"value", value}};
  });
  t.add("read_store", Mode::blocking, keys("store"), [](State<FakeStore> store) { return store->value; });
  t.add("read_missing", Mode::blocking, keys("path", "thing"),
        [](const std::string&, State<NeverManaged>) {});
  t.add("refuse_it", Mode::blocking, keys(),
        []() -> Result<int> { return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch)); });
  t.add("small_number", Mode::quick, keys("n"), [](std::uint8_t n) { return n; });
  t.add("maybe_text", Mode::quick, keys("text"), [](std::optional<std::string> text) { return text; });
  t.add("bad_utf8", Mode::quick, keys(), [] { return std::string("\xff\xfe"); });
  t.add("stream_count", Mode::blocking, keys("count", "onItem"), [](std::uint32_t count, bridge::Channel items) {
    for (std::uint32_t i = 0; i < count; ++i) items.send(nlohmann::json(i));
    return count;
  });
  t.add("emit_event", Mode::quick, keys("target"), [](std::optional<std::string> target, App& app) {
    if (target) {
      app.emit_to(*target, "test-event", nlohmann::json(*target));
    } else {
      app.emit("test-event", nlohmann::json("all"));
    }
  });
  t.add("throw_inside", Mode::blocking, keys(), []() -> int { throw std::runtime_error("body failed"); });
  return std::move(t).build();
}

}  // namespace vorn::test
