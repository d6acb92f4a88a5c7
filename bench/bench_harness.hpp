#pragma once
// A running vorn-harness for the benchmarks that time one command as a page sees it:
// the call's line written to the harness, timed to its answer's line read back. The
// harness runs with HOME and the XDG folders in a folder of the benchmark's own.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_process.hpp"

namespace vorn::bench {

// The vorn-harness beside the benchmarks' folder.
inline std::filesystem::path harness_program() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() / "vorn-harness";
}

// HOME and the XDG folders under `home`, for a harness that keeps its settings,
// library, logs and caches there.
inline std::vector<std::string> private_home(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_STATE_HOME=" + (home / "state").string()};
}

class Harness {
 public:
  struct Answer {
    std::string line;
    double ms = 0;  // from the call's line written to its answer read
    bool ok = false;  // an answer came and it is no error
  };

  // `env` is added to this process's environment, replacing variables of the same name.
  Harness(const std::filesystem::path& program, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> envp = environment_with(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) {
      char buf[4096];
      while (::read(out_, buf, sizeof buf) > 0) {
      }
      ::close(out_);
    }
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // One call, `args` a JSON object's text; waits for its answer (at most a minute).
  Answer call(std::string_view cmd, std::string_view args) {
    const int id = next_id_++;
    const std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) +
                             "\",\"args\":" + std::string(args) + "}\n";
    const std::string tag = "\"id\":" + std::to_string(id) + ",";
    Answer answer;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(in_, line.data() + done, line.size() - done);
      if (n <= 0) return answer;
      done += std::size_t(n);
    }
    const auto deadline = started + std::chrono::minutes(1);
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (got.find(tag) == std::string::npos) continue;  // events and channel messages
        answer.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        answer.ok = got.find(tag + "\"ok\":") != std::string::npos;
        answer.line = std::move(got);
        return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return answer;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, int(left.count())) < 0 && errno != EINTR) return answer;
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return answer;
      if (n > 0) buffer_.append(buf, std::size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int next_id_ = 1;
  std::string buffer_;
};

// A JSON string's text for a path or a word of the benchmarks' own (no escapes needed
// beyond quotes and backslashes).
inline std::string json_text(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One warm-up round of every side, then `runs` rounds taking the sides in turn; each
// side's times in the order run, or none when a call failed.
inline std::optional<std::vector<std::vector<double>>> alternate_calls(
    const std::vector<std::function<Harness::Answer()>>& sides, int runs) {
  for (const auto& side : sides)
    if (!side().ok) return std::nullopt;
  std::vector<std::vector<double>> ms(sides.size());
  for (int i = 0; i < runs; ++i)
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const auto answer = sides[s]();
      if (!answer.ok) return std::nullopt;
      ms[s].push_back(answer.ms);
    }
  return ms;
}

}  // namespace vorn::bench
