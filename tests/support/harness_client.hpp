#pragma once
// Drives a running vorn-harness: call lines in, answer, event and channel lines
// out, one at a time, so a test can act between messages (cancel a stream, make
// the next call only after an answer). The harness inherits the test's
// environment (use IsolatedHome) plus the variables given.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

namespace vorn::test {

// Standard Base64 text (as a byte message carries its bytes) as a JSON array of the byte
// values; throws on a character outside the alphabet or padding inside the text.
inline nlohmann::json base64_numbers(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) throw std::runtime_error("Base64 text of a length that is not whole groups");
  nlohmann::json out = nlohmann::json::array();
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (text.size() - i > 2 || text.substr(i).find_first_not_of('=') != std::string_view::npos)
        throw std::runtime_error("Base64 padding inside the text");
      break;
    }
    const auto value = alphabet.find(text[i]);
    if (value == std::string_view::npos) throw std::runtime_error("not a Base64 character");
    group = group << 6 | std::uint32_t(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back((group >> bits) & 0xff);
    }
  }
  return out;
}

class HarnessProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs the built vorn-harness, or the copy of it given, in the test's folder or the one given.
  explicit HarnessProcess(const std::map<std::string, std::string>& env = {}, const fs::path& copy = {},
                          const fs::path& cwd = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    const std::string program = (copy.empty() ? build_dir() / "vorn-harness" : copy).string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~HarnessProcess() {
    if (pid_ > 0) {
      close_input();
      if (!wait_exit(std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    for (int fd : {out_, err_})
      if (fd >= 0) ::close(fd);
  }
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  // Sends one call and answers its id.
  int call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    int id = next_id_++;
    send_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }
  void send_line(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("harness input closed");
      }
      done += std::size_t(n);
    }
  }

  // The next output line, or none when nothing came within the limit or the
  // harness ended. Every line read is also kept in `seen`.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        seen.push_back(nlohmann::json::parse(line));
        lines.push_back(std::move(line));
        return seen.back();
      }
      if (out_ < 0) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(fds, err_ >= 0 ? 2 : 1, int(left)) < 0 && errno != EINTR) return std::nullopt;
      if (err_ >= 0 && fds[1].revents) drain(err_, errors_);
      if (fds[0].revents && !drain(out_, buffer_)) {
        ::close(out_);
        out_ = -1;
      }
    }
  }

  // The first line seen so far or read from now on that matches. Reads until the
  // answer of call `id`; a null JSON when none came in time.
  nlohmann::json answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return read_until([id](const nlohmann::json& m) { return m.contains("id") && m["id"] == id; }, limit)
        .value_or(nlohmann::json());
  }
  std::optional<nlohmann::json> read_until(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    for (const auto& m : seen)
      if (match(m)) return m;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = next(left);
      if (!line) return std::nullopt;
      if (match(*line)) return line;
    }
  }

  // Lines seen so far that are events of that name, in order.
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& m : seen)
      if (m.contains("event") && m["event"] == name) out.push_back(m);
    return out;
  }
  // Lines seen so far of channel `channel`, in order (the end marker included).
  std::vector<nlohmann::json> channel(int channel) const {
    std::vector<nlohmann::json> out;
    for (const auto& m : seen)
      if (m.contains("channel") && m["channel"] == channel) out.push_back(m);
    return out;
  }

  // The payloads of channel `id` seen so far, in order (the end marker left out); a
  // byte message's bytes as an array of numbers.
  std::vector<nlohmann::json> payloads(int id) const {
    std::vector<nlohmann::json> out;
    for (const auto& m : channel(id)) {
      if (m.contains("payload")) out.push_back(m["payload"]);
      if (m.contains("bytes")) out.push_back(base64_numbers(m["bytes"].get<std::string>()));
    }
    return out;
  }

  // The harness's process id (it stays the same across an exec).
  pid_t pid() const { return pid_; }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Closes standard input, reads every remaining line and waits for the exit status.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    close_input();
    while (next(limit)) {
    }
    int status = wait_exit(limit) ? status_ : -1;
    return status;
  }
  const std::string& errors() {
    if (err_ >= 0) drain(err_, errors_);
    return errors_;
  }

  std::vector<nlohmann::json> seen;
  // The same lines as the harness wrote them, for answers compared byte for byte.
  std::vector<std::string> lines;

  // The call's value, failing the test (and answering null) when it did not succeed.
  nlohmann::json ok(int id) { return part(id, "ok"); }
  // The call's error object, failing the test (and answering null) when it did not fail.
  nlohmann::json err(int id) { return part(id, "err"); }

  // The call's "ok" value exactly as the harness wrote it (key order kept); empty
  // when the call failed.
  std::string raw_ok(int id) {
    nlohmann::json got = answer(id);
    EXPECT_TRUE(got.contains("ok")) << got.dump();
    const std::string key = "\"id\":" + std::to_string(id) + ",\"ok\":";
    for (const std::string& line : lines) {
      auto at = line.find(key);
      if (at != std::string::npos && line.back() == '}')
        return line.substr(at + key.size(), line.size() - at - key.size() - 1);
    }
    return {};
  }

 private:
  nlohmann::json part(int id, const char* key) {
    nlohmann::json got = answer(id);
    EXPECT_TRUE(got.contains(key)) << got.dump();
    return got.contains(key) ? got[key] : nlohmann::json();
  }

  // Reads what is there; false at the end of the stream.
  static bool drain(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, std::size_t(n));
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EINTR;
    }
  }
  bool wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return true;
    const auto end = Clock::now() + limit;
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return true;
      }
      if (Clock::now() > end) return false;
      if (out_ >= 0) next(std::chrono::milliseconds(10));  // keep the pipe from filling
      else ::usleep(10'000);
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::string errors_;
};

}  // namespace vorn::test
