/*
 * Runs the back end from lines of text: a loop polls the input, cuts it at newlines and hands each
 * line to the hub as a call or to the app as a control request. Answers come back through one sink
 * per window label, and all sinks share a single locked writer. An exit can be asked for on
 * another thread, so it sets a flag and writes to a pipe that the poll also watches. How the loop
 * ended decides whether open calls are waited for before the pages are detached.
 */
#include "carriers/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/updates.hpp"
#include "base/io.hpp"
#include "bridge/hub.hpp"
#include "bridge/protocol.hpp"
#include "app/run_events.hpp"

namespace vorn::bridge {

namespace {

// Writes and flushes each line under one lock, so lines from different threads never mix and a
// reader at the other end sees each at once.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(std::string_view line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// One page: its messages become lines tagged with the window's label.
class LineSink : public Sink {
 public:
  LineSink(const std::string& label, std::shared_ptr<LineWriter> writer)
      : prefix_("{\"window\":" + nlohmann::json(label).dump() + ","), writer_(std::move(writer)) {}
  void deliver(std::string message) override {
    if (message.size() < 2 || message.front() != '{') return;
    std::string line = prefix_;
    // Skips the message's own opening brace, as the prefix brings one: for "main", {"id":1,"ok":2}
    // becomes {"window":"main","id":1,"ok":2}.
    line.append(message, 1);
    writer_->write(line);
  }

 private:
  std::string prefix_;
  std::shared_ptr<LineWriter> writer_;
};

// Lets an exit asked for on any thread wake the reading loop. Shared with the
// loop-exit function, which may run after the harness has returned.
struct ExitSignal {
  io::UniqueFd read_end, write_end;
  std::atomic<bool> asked{false};
  std::atomic<int> code{0};
  ExitSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  void ask(int c) {
    // Only the first request counts; a later one neither changes the code nor writes to the pipe.
    if (asked.exchange(true)) return;
    code = c;
    if (write_end) {
      // The result can be ignored because the flag carries the request; the byte only ends the
      // poll.
      [[maybe_unused]] auto n = ::write(write_end.get(), "x", 1);
    }
  }
};

}  // namespace

int run_harness(App& app, int input_fd, std::ostream& out) {
  auto writer = std::make_shared<LineWriter>(out);
  auto exit_signal = std::make_shared<ExitSignal>();
  Hub& hub = app.hub();

  std::map<std::string, std::shared_ptr<Port>, std::less<>> ports;
  // Attaches a page the first time its label is used and returns the same port afterwards. Only
  // the reading thread calls this, so the map needs no lock.
  auto port_for = [&](const std::string& label) {
    auto it = ports.find(label);
    if (it == ports.end()) it = ports.emplace(label, hub.attach(label, std::make_shared<LineSink>(label, writer))).first;
    return it->second;
  };
  port_for("main");
  app.set_loop_exit([exit_signal](int code) { exit_signal->ask(code); });

  // One line: a call, a control line, or something to report back.
  auto handle = [&](const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // A line that does not parse becomes a discarded value, which is not an object, so it falls
    // through to the malformed answer.
    nlohmann::json message = parse_message(line).value_or(nlohmann::json::value_t::discarded);
    if (message.is_object() && message.contains("control") && message["control"] == "exit") {
      bool allowed = app.request_exit();
      writer->write(nlohmann::json{{"control", "exit"}, {"prevented", !allowed}}.dump());
      return;
    }
    if (message.is_object() && message.contains("control") && message["control"] == "reload") {
      on_page_load(app, "main", true);
      writer->write(nlohmann::json{{"control", "reload"}}.dump());
      return;
    }
    if (message.is_object() && message.contains("cmd")) {
      std::string label = "main";
      if (auto w = message.find("window"); w != message.end() && w->is_string()) label = w->get<std::string>();
      // The label is the harness's own addition to the call, so it is taken out before the hub
      // sees the message.
      message.erase("window");
      hub.receive_parsed(port_for(label), std::move(message));
      return;
    }
    // The line may hold invalid UTF-8, which a strict dump would throw on.
    writer->write(nlohmann::json{{"malformed", line}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };

  std::string buffer;
  bool ended = false;
  while (!exit_signal->asked) {
    std::size_t newline;
    // Checks the flag between lines too, so lines already buffered behind an exit are not run.
    while (!exit_signal->asked && (newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      handle(line);
    }
    if (exit_signal->asked) break;
    if (ended) {
      // The last line may lack its newline; it is handled like the others.
      if (!buffer.empty()) handle(std::exchange(buffer, {}));
      break;
    }
    pollfd fds[2] = {{input_fd, POLLIN, 0}, {exit_signal->read_end.get(), POLLIN, 0}};
    // Without a pipe only the input is watched.
    if (::poll(fds, exit_signal->read_end ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      ended = true;
      continue;
    }
    // Only the pipe woke the poll; reading the input now could block, so go back and check the
    // flag.
    if (fds[0].revents == 0) continue;
    char chunk[65536];
    ssize_t n = ::read(input_fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, std::size_t(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ended = true;
    }
  }

  int code = 0;
  if (exit_signal->asked) {
    code = exit_signal->code;
    // A restart is asked for from inside a call: its answer still goes out first.
    if (code == restart::exit_code) hub.wait_idle();
  } else {
    hub.wait_idle();
  }
  app.set_loop_exit({});
  for (auto& [label, port] : ports) hub.detach(port);
  return code;
}

}  // namespace vorn::bridge
