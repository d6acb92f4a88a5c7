#pragma once
// A window's page as the back end reaches it: the carrier's sink for outgoing
// messages, under the window's label.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vorn::bridge {

// What a carrier implements for one connected page.
class Sink {
 public:
  virtual ~Sink() = default;
  // Hands one protocol message (a JSON text) to the page. Called from any thread,
  // worker threads included, so it must queue and return at once: it never waits
  // for a window's thread. Messages reach the page in the order they were handed
  // over, from whatever threads: one handed over after another returned comes after
  // it (an update's state, sent by a command and then by its task, relies on that).
  // May be called after close(); drop then.
  virtual void deliver(std::string message) = 0;
  // Hands one byte message of a channel to the page, under deliver's rules and in
  // order with it. By default it goes as JSON text, its bytes in Base64; a carrier
  // whose page takes binary messages sends it as one (bridge/protocol.hpp).
  virtual void deliver_bytes(std::uint32_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes);
  // The page is no longer the window's (window closed, page replaced by a newer
  // connection): the carrier ends its connection. At most one of close and
  // replaced is called, once.
  virtual void close() {}
  // A newer page of the same window took this one's place; the carrier may tell
  // the page so. By default as close().
  virtual void replaced() { close(); }
};

// One connected page of one window. Answers go to the port the call came
// through; events go to the window's current port.
class Port {
 public:
  Port(std::string label, std::shared_ptr<Sink> sink);
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // The window label the carrier gave when the page connected.
  const std::string& label() const { return label_; }
  bool open() const { return open_.load(std::memory_order_acquire); }
  // False (and nothing sent) once the port is closed.
  bool deliver(std::string message);
  bool deliver_bytes(std::uint32_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes);
  // Idempotent; the sink is told once, by whichever of the two comes first.
  void close();
  void replace();

 private:
  std::string label_;
  std::shared_ptr<Sink> sink_;
  std::atomic<bool> open_{true};
};

}  // namespace vorn::bridge
