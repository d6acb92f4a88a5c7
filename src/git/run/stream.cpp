#include "git/run/stream.hpp"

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

}  // namespace

Status read_records(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                    const RecordReader& take) {
  process::Command cmd = command();
  cmd.arg("-C").arg(folder.string());
  cmd.args(args);
  for (const auto& [name, value] : env) cmd.env(name, value);
  cmd.stdin_io(process::Stdio::null).stdout_io(process::Stdio::pipe).stderr_io(process::Stdio::pipe);
  auto started = process::start(cmd);
  if (!started) {
    if (started.error().not_found) return std::unexpected(CommandError(ErrorKind::gitMissing));
    return std::unexpected(CommandError::io(started.error().error.message()));
  }
  process::Child child = std::move(*started);
  if (!child.stdout_pipe() || !child.stderr_pipe()) {
    process::kill_tree(child);
    return std::unexpected(CommandError::io("git pipes unavailable"));
  }
  auto errors = std::make_shared<ErrorDrain>();
  errors->fd = std::move(child.stderr_pipe());
  std::thread error_thread = drain_errors(errors);

  Reading reading = Reading::to_end;
  std::error_code read_error;
  {
    io::UniqueFd output = std::move(child.stdout_pipe());
    std::string pending;  // a record cut at the end of the last chunk
    char buf[8192];
    while (reading == Reading::to_end) {
      ssize_t n = ::read(output.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        read_error = {errno, std::system_category()};
        reading = Reading::failed;
        break;
      }
      if (n == 0) {
        if (!pending.empty() && !take(pending)) reading = Reading::stopped;
        break;
      }
      std::string_view chunk(buf, std::size_t(n));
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
          reading = Reading::stopped;
          break;
        }
      }
      if (reading == Reading::to_end) pending.append(chunk);
    }
  }  // the output pipe closes here

  int code = 0;
  if (reading != Reading::to_end) {
    process::kill_tree(child);
  } else if (auto waited = child.wait(); waited) {
    code = *waited;
  } else {
    // git cannot be waited for: the error reader ends on its own when git does.
    error_thread.detach();
    return std::unexpected(CommandError::io(waited.error().message()));
  }
  error_thread.join();
  if (reading == Reading::failed) return std::unexpected(CommandError::io(read_error.message()));
  if (reading == Reading::to_end && code != 0)
    return std::unexpected(CommandError::git(std::string(text::trim(text::utf8_lossy(errors->text))), code));
  return {};
}

}  // namespace vorn::git::cli
