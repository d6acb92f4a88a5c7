// Terminal throughput and key echo.
//
// Throughput: `cat` of a 64 MiB file in a terminal, each output batch encoded as the
// page's byte message and acknowledged at once, against
// `script -qc 'cat <file>' /dev/null > /dev/null` (the same pseudo terminal path
// without us), interleaved. Target: ratio <= 1.5.
//
// Key echo: one typed key written to an interactive shell until its echo comes back
// through the output batches; median and 95th percentile over 200 keys.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"
#include <nlohmann/json.hpp>

#include "bridge/channel.hpp"
#include "bridge/port.hpp"
#include "terminal/registry.hpp"

extern char** environ;

namespace {

using vorn::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t file_size = 64u << 20;

// A work tree holding the file to print: lines of 79 letters, as a build log or a
// long listing would be.
class Fixture {
 public:
  Fixture() {
    char folder[] = "/tmp/vorn-terminal-bench-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    root_ = folder;
    if (std::system(("git init -q " + root_.string()).c_str()) != 0) std::abort();
    file_ = root_ / "big.txt";
    std::string line;
    for (int i = 0; i < 79; ++i) line += char('a' + i % 26);
    line += '\n';
    std::string block;
    while (block.size() + line.size() <= (1u << 20)) block += line;
    block.resize(1u << 20, '.');
    std::ofstream out(file_, std::ios::binary);
    for (std::size_t i = 0; i < file_size / block.size(); ++i) out.write(block.data(), std::streamsize(block.size()));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  const fs::path& file() const { return file_; }

 private:
  fs::path root_, file_;
};

// The page's end of the channel: takes each protocol message as the carrier would
// hand it on, and counts it.
class CountingSink : public vorn::bridge::Sink {
 public:
  void deliver(std::string message) override { chars.fetch_add(message.size(), std::memory_order_relaxed); }
  std::atomic<std::uint64_t> chars{0};
};

// Output as the command sends it (a byte message on a channel), acknowledged at once,
// with the raw bytes kept where the caller wants to look at them.
class Page {
 public:
  Page()
      : sink_(std::make_shared<CountingSink>()),
        channel_(std::make_shared<vorn::bridge::Port>("main", sink_), 1) {}

  vorn::terminal::Outlet outlet(vorn::terminal::Terminals& terminals, std::uint32_t id, bool keep) {
    return {[this, &terminals, id, keep](vorn::terminal::Bytes&& batch) {
              const auto start = Clock::now();
              if (!channel_.send_bytes(batch)) return false;
              const auto encoded = Clock::now() - start;
              vorn::terminal::ack(terminals, id, std::uint32_t(batch.size()));
              {
                std::lock_guard lock(mutex_);
                bytes_ += batch.size();
                ++batches_;
                encoding_ += encoded;
                if (keep) text_.append(batch.begin(), batch.end());
              }
              changed_.notify_all();
              return true;
            },
            [this](const nlohmann::ordered_json&) {
              {
                std::lock_guard lock(mutex_);
                exited_ = true;
              }
              changed_.notify_all();
              return true;
            }};
  }

  void wait_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exited_; });
  }
  // Waits until the kept text, from `from` on, holds `needle`; answers where it ends.
  std::size_t wait_text(std::size_t from, std::string_view needle) {
    std::unique_lock lock(mutex_);
    std::size_t at = std::string::npos;
    changed_.wait(lock, [&] {
      at = text_.find(needle, from);
      return at != std::string::npos || exited_;
    });
    if (at == std::string::npos) std::abort();
    return at + needle.size();
  }
  std::uint64_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::uint64_t batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  // Time spent encoding and handing over the batches, on the pump's thread.
  double encoding_seconds() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(encoding_).count();
  }
  std::uint64_t message_chars() const { return sink_->chars.load(); }

 private:
  std::shared_ptr<CountingSink> sink_;
  vorn::bridge::Channel channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t bytes_ = 0, batches_ = 0;
  Clock::duration encoding_{};
  std::string text_;
  bool exited_ = false;
};

vorn::terminal::EnvList child_env() { return {{"PATH", "/usr/bin:/bin"}, {"HOME", "/"}, {"TERM", "xterm-256color"}}; }

// Opens a terminal with the page's outlet; the id is the registry's next one, known
// before the start so that the first batch can already be acknowledged.
std::uint32_t open(vorn::terminal::Terminals& terminals, const fs::path& repo, const vorn::terminal::ChildSpec& spec,
                   Page& page, bool keep) {
  const std::uint32_t id = terminals.next_id.load() + 1;
  auto opened = vorn::terminal::start_session(terminals, repo, spec, "bench", 80, 24,
                                              page.outlet(terminals, id, keep), terminals.epoch());
  if (!opened || opened->id != id) std::abort();
  return id;
}

struct Ours {
  double seconds = 0, encoding_seconds = 0;
  std::uint64_t bytes = 0, batches = 0, message_chars = 0;
};

Ours cat_through_terminal(const Fixture& fixture) {
  vorn::terminal::Terminals terminals;
  Page page;
  const auto start = Clock::now();
  open(terminals, fixture.root(), {"/bin/sh", {"-c", "cat '" + fixture.file().string() + "'"}, child_env()}, page,
       false);
  page.wait_exit();
  Ours r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.bytes = page.bytes();
  r.batches = page.batches();
  r.message_chars = page.message_chars();
  r.encoding_seconds = page.encoding_seconds();
  vorn::terminal::close_at_exit(terminals);
  return r;
}

double cat_through_script(const Fixture& fixture) {
  std::vector<std::string> argv = {"script", "-qc", "cat '" + fixture.file().string() + "'", "/dev/null"};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid;
  if (::posix_spawnp(&pid, "script", &fa, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return seconds;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void BM_CatThroughTerminalAgainstScript(benchmark::State& state) {
  Fixture fixture;
  std::vector<double> ours_s, script_s;
  Ours last;
  for (auto _ : state) {
    last = cat_through_terminal(fixture);
    // The line discipline turns each "\n" into "\r\n": at least the file comes through.
    if (last.bytes < file_size) {
      state.SkipWithError(("short output: " + std::to_string(last.bytes)).c_str());
      return;
    }
    ours_s.push_back(last.seconds);
    script_s.push_back(cat_through_script(fixture));
  }
  const double ours = median(ours_s), script = median(script_s);
  state.counters["ours_ms"] = ours * 1000;
  state.counters["script_ms"] = script * 1000;
  state.counters["ratio"] = ours / script;
  state.counters["MiB_per_s"] = double(last.bytes) / (1 << 20) / ours;
  state.counters["batches"] = double(last.batches);
  state.counters["encoding_ms"] = last.encoding_seconds * 1000;
  state.counters["message_MiB"] = double(last.message_chars) / (1 << 20);
  state.counters["within_goal"] = ours / script <= 1.5 ? 1 : 0;
}
BENCHMARK(BM_CatThroughTerminalAgainstScript)->Iterations(5)->Unit(benchmark::kMillisecond);

// An interactive shell with a plain prompt; each key typed at an empty line is timed
// until its echo arrives, then erased (its echo awaited, untimed) so that the line
// stays short.
void BM_KeyEcho(benchmark::State& state) {
  Fixture fixture;
  const std::string shell = fs::exists("/bin/bash") ? "/bin/bash" : "/bin/sh";
  std::vector<std::string> args = {"-i"};
  if (shell == "/bin/bash") args = {"--norc", "--noprofile", "-i"};
  auto env = child_env();
  env.emplace_back("PS1", "vorn$ ");
  std::vector<double> echo_ms;
  for (auto _ : state) {
    vorn::terminal::Terminals terminals;
    Page page;
    const std::uint32_t id = open(terminals, fixture.root(), {shell, args, env}, page, true);
    std::size_t seen = page.wait_text(0, "vorn$ ");
    for (int i = 0; i < 200; ++i) {
      const char key = char('a' + i % 26);
      const auto start = Clock::now();
      if (!vorn::terminal::write(terminals, id, std::string_view(&key, 1), false)) std::abort();
      seen = page.wait_text(seen, std::string_view(&key, 1));
      echo_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!vorn::terminal::write(terminals, id, "\x7f", false)) std::abort();
      seen = page.wait_text(seen, "\b");
    }
    (void)vorn::terminal::write(terminals, id, "exit\r", false);
    page.wait_exit();
    vorn::terminal::close_at_exit(terminals);
  }
  state.counters["keys"] = double(echo_ms.size());
  state.counters["echo_median_ms"] = median(echo_ms);
  state.counters["echo_p95_ms"] = percentile(echo_ms, 0.95);
}
BENCHMARK(BM_KeyEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
