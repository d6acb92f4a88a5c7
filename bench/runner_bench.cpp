// The git runner's own cost: `git rev-parse HEAD` through the runner against the same
// command started with posix_spawn directly, interleaved, as a ratio of medians.
// Target: ratio <= 1.10.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"

#include "git/run/cli.hpp"

// Builds a one-commit repository, times two ways of running the same git command in it, and
// deletes it. Each iteration makes one collect call and then one spawn_directly call, and keeps
// the two times only if the outputs match. main must set g_repo before the benchmarks run, since
// both sides read it.
extern char** environ;

namespace {

using vorn::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_repo;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// A repository with one commit in a fresh temporary folder.
fs::path make_repo() {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, so it needs the string's own writable buffer;
  // afterwards tmpl holds the real folder name.
  if (!::mkdtemp(tmpl.data())) return {};
  fs::path repo = tmpl;
  std::string q = "'" + repo.string() + "'";
  // The identity is passed with -c, so the commit works on a machine with no git user configured.
  if (!sh("git init -q " + q + " && git -C " + q + " -c user.name=b -c user.email=b@b commit -q --allow-empty -m one"))
    return {};
  return repo;
}

// The baseline: the same git call with posix_spawnp, both outputs drained, then reaped.
std::string spawn_directly(const fs::path& repo) {
  int out[2], err[2];
  // O_CLOEXEC closes the original pipe ends in the child at exec, leaving it just the copies that
  // dup2 puts on 1 and 2.
  if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::string dir = repo.string();
  const char* argv[] = {"git", "-C", dir.c_str(), "rev-parse", "HEAD", nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "git", &fa, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  std::string text;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // End of file arrives once no write end is left open, which is why the parent closed its own
  // copies above.
  int open_count = 2;
  char buf[8192];
  while (open_count > 0) {
    ::poll(fds, 2, -1);
    for (auto& f : fds) {
      if (f.fd < 0 || !f.revents) continue;
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n > 0) {
        // Error output is read but dropped; left unread, a full pipe could block git.
        if (f.fd == out[0]) text.append(buf, std::size_t(n));
      } else {
        ::close(f.fd);
        // poll skips negative descriptors and clears their revents, so a finished pipe is not read
        // again.
        f.fd = -1;
        --open_count;
      }
    }
  }
  int status;
  ::waitpid(pid, &status, 0);
  return text;
}

void BM_RunnerAgainstPosixSpawn(benchmark::State& state) {
  std::vector<double> runner, direct;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = vorn::git::cli::collect(
        {.folder = g_repo, .args = {"rev-parse", "HEAD"}, .failure = vorn::git::cli::exit_failure, .text = true});
    auto t1 = Clock::now();
    auto b = spawn_directly(g_repo);
    auto t2 = Clock::now();
    if (!a || a->out != b) {
      state.SkipWithError("the two runs disagree");
      return;
    }
    runner.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    direct.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  double r = median(runner), d = median(direct);
  state.counters["runner_us"] = r;
  state.counters["posix_spawn_us"] = d;
  // Medians of 1,100 and 1,000 us give 1.1; a zero baseline reports 0 instead of dividing.
  state.counters["ratio"] = d > 0 ? r / d : 0;
}
BENCHMARK(BM_RunnerAgainstPosixSpawn)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  g_repo = make_repo();
  if (g_repo.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With an error_code, a failed removal does not throw.
  fs::remove_all(g_repo, ec);
  return 0;
}
