#include "git/run/stream.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/io.hpp"
#include "base/text.hpp"
#include "base/threads.hpp"
#include "process/process.hpp"

namespace vorn::git::cli {

namespace {

// git's standard error, read to its end on a thread of its own so that git never
// stalls on a full error pipe. The thread shares this with its starter, so either
// may be the last to let go.
struct ErrorDrain {
  io::UniqueFd fd;
  std::string text;
};

std::thread drain_errors(const std::shared_ptr<ErrorDrain>& drain) {
  return threads::spawn("git-err", [drain] {
    try {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(drain->fd.get(), buf, sizeof buf);
        if (n > 0) drain->text.append(buf, std::size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // the end, or a failure that keeps what was read
      }
    } catch (...) {
      // Out of memory: git's error output counts as empty.
      drain->text.clear();
    }
  });
}

// How reading git's output ended.
enum class Reading : std::uint8_t { to_end, stopped, failed };

// Writes the input to git's standard input and closes it. A write to a git that went
// away answers EPIPE here rather than a signal: SIGPIPE stays blocked on this thread
// until it ends, and a pending one ends with it.
std::thread feed_input(io::UniqueFd fd, std::string input) {
  return threads::spawn("git-in", [fd = std::move(fd), input = std::move(input)]() mutable {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    (void)io::write_all(fd.get(), input);
    fd.reset();
  });
}

}  // namespace

Status read_stream(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                   const std::optional<std::string>& input, const ChunkReader& take) {
  process::Command cmd = command();
  cmd.arg("-C").arg(folder.string());
  cmd.args(args);
  for (const auto& [name, value] : env) cmd.env(name, value);
  cmd.stdin_io(input ? process::Stdio::pipe : process::Stdio::null)
      .stdout_io(process::Stdio::pipe)
      .stderr_io(process::Stdio::pipe);
  auto started = process::start(cmd);
  if (!started) {
    if (started.error().not_found) return std::unexpected(CommandError(ErrorKind::gitMissing));
    return std::unexpected(CommandError::io(started.error().error.message()));
  }
  process::Child child = std::move(*started);
  if (input && !child.stdin_pipe()) {
    process::kill_tree(child);
    return std::unexpected(CommandError::io("git stdin unavailable"));
  }
  if (!child.stdout_pipe() || !child.stderr_pipe()) {
    process::kill_tree(child);
    return std::unexpected(CommandError::io("git pipes unavailable"));
  }
  auto errors = std::make_shared<ErrorDrain>();
  errors->fd = std::move(child.stderr_pipe());
  std::thread error_thread = drain_errors(errors);
  std::thread input_thread;
  if (input) input_thread = feed_input(std::move(child.stdin_pipe()), *input);
  const auto join_all = [&] {
    error_thread.join();
    if (input_thread.joinable()) input_thread.join();
  };

  Reading reading = Reading::to_end;
  std::error_code read_error;
  {
    io::UniqueFd output = std::move(child.stdout_pipe());
    char buf[8192];
    while (reading == Reading::to_end) {
      ssize_t n = ::read(output.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        read_error = {errno, std::system_category()};
        reading = Reading::failed;
      } else if (n == 0) {
        break;
      } else if (!take(std::string_view(buf, std::size_t(n)))) {
        reading = Reading::stopped;
      }
    }
  }  // the output pipe closes here

  int code = 0;
  if (reading != Reading::to_end) {
    // Killing git closes its ends of the other pipes, so both threads finish.
    process::kill_tree(child);
  } else if (auto waited = child.wait(); waited) {
    code = *waited;
  } else {
    // git cannot be waited for: kill what is left of it so that its pipes close and
    // the threads end.
    process::kill_tree(child);
    join_all();
    return std::unexpected(CommandError::io(waited.error().message()));
  }
  join_all();
  if (reading == Reading::failed) return std::unexpected(CommandError::io(read_error.message()));
  if (reading == Reading::to_end && code != 0)
    return std::unexpected(CommandError::git(std::string(text::trim(text::utf8_lossy(errors->text))), code));
  return {};
}

Status read_records(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                    const RecordReader& take, const std::optional<std::string>& input) {
  std::string pending;  // a record cut at the end of the last piece
  bool stopped = false;
  auto read = read_stream(folder, args, env, input, [&](std::string_view chunk) {
    for (std::size_t nul; (nul = chunk.find('\0')) != std::string_view::npos;) {
      bool go_on;
      if (pending.empty()) {
        go_on = take(chunk.substr(0, nul));
      } else {
        pending.append(chunk.substr(0, nul));
        go_on = take(pending);
        pending.clear();
      }
      chunk.remove_prefix(nul + 1);
      if (!go_on) {
        stopped = true;
        return false;
      }
    }
    pending.append(chunk);
    return true;
  });
  if (!read) return read;
  // The last record without its NUL: only when git ended on its own and well.
  if (!stopped && !pending.empty()) take(pending);
  return {};
}

}  // namespace vorn::git::cli
