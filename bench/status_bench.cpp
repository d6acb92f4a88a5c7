// The body of get_status (the status read and its JSON answer) on a generated work
// tree, against the same git command line run directly with GIT_OPTIONAL_LOCKS=0 and
// its output read to the end, interleaved, as a ratio of medians (body / git, lower
// is better; the goal is at most 1.05).
//
// The tree holds VORN_BENCH_STATUS_FILES tracked files (default 100,000) and
// VORN_BENCH_STATUS_CHANGES changes (default 1,000: a third modified in the work
// tree, a third staged, a sixth deleted, a sixth untracked), and the index has been
// refreshed once. Smaller figures make a quick run, for example in CI.

#include <fcntl.h>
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

#include "git/status/status.hpp"

extern char** environ;

namespace {

using vorn::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_repo;
std::size_t g_changes = 0;

std::size_t setting(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::size_t(std::strtoull(v, nullptr, 10));
}

void write(const fs::path& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size())) std::abort();
  ::close(fd);
}

// Runs git in the repository; its standard output, read to the end, or an abort on
// failure (a non-zero exit too, when checked).
std::string git(const std::vector<std::string>& args, bool optional_locks_off = false, bool check_exit = true) {
  std::vector<std::string> argv{"git", "-C", g_repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  if (optional_locks_off) env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  std::vector<char*> env_raw;
  for (auto& e : env) env_raw.push_back(e.data());
  env_raw.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  if (::posix_spawnp(&pid, "git", &fa, nullptr, raw.data(), env_raw.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    out.append(buf, std::size_t(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (check_exit && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) std::abort();
  return out;
}

// files tracked files in folders of 500, committed; then the changes; then one refresh.
fs::path make_repo(std::size_t files, std::size_t changes) {
  std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  g_repo = fs::path(tmpl) / "repo";
  fs::create_directories(g_repo);
  git({"init", "-q", "-b", "main"});
  auto file = [](std::size_t i) {
    return g_repo / ("d" + std::to_string(i / 500)) / ("file" + std::to_string(i) + ".txt");
  };
  for (std::size_t i = 0; i < files; ++i) {
    if (i % 500 == 0) fs::create_directories(file(i).parent_path());
    write(file(i), "line one of file " + std::to_string(i) + "\nline two\n");
  }
  git({"add", "-A"});
  git({"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "-c", "commit.gpgsign=false", "commit", "-q",
       "-m", "files"});

  // Spread the changes over the tree: modified, staged, deleted, untracked.
  const std::size_t step = std::max<std::size_t>(1, files / std::max<std::size_t>(1, changes));
  std::vector<std::string> staged;
  for (std::size_t c = 0; c < changes; ++c) {
    std::size_t i = (c * step) % files;
    switch (c % 6) {
      case 0:
      case 1: write(file(i), "changed in the work tree\n"); break;
      case 2:
      case 3:
        write(file(i), "changed and staged\n");
        staged.push_back(file(i).lexically_relative(g_repo).string());
        break;
      case 4: fs::remove(file(i)); break;
      case 5: write(file(i).parent_path() / ("new" + std::to_string(c) + ".txt"), "untracked\n"); break;
    }
  }
  for (std::size_t at = 0; at < staged.size(); at += 200) {
    std::vector<std::string> args{"add", "--"};
    for (std::size_t k = at; k < std::min(staged.size(), at + 200); ++k) args.push_back(staged[k]);
    git(args);
  }
  // The index as any earlier git command that may write it would leave it; exit 1
  // only says that some files differ.
  git({"update-index", "-q", "--refresh"}, false, false);
  return g_repo;
}

const std::vector<std::string> status_args{"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all",
                                           "--no-ahead-behind", "--find-renames"};

void BM_StatusAgainstGit(benchmark::State& state) {
  std::vector<double> body_ms, git_ms;
  std::size_t entries = 0, bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto status = vorn::git::status::read_status(g_repo);
    if (!status) {
      state.SkipWithError(status.error().message().c_str());
      return;
    }
    entries = status->staged.size() + status->unstaged.size();
    std::string body = vorn::git::to_json_text(std::move(*status));
    benchmark::DoNotOptimize(body);
    auto t1 = Clock::now();
    std::string out = git(status_args, true);
    benchmark::DoNotOptimize(out);
    auto t2 = Clock::now();
    bytes = body.size();
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double b = median(body_ms), g = median(git_ms);
  state.counters["entries"] = double(entries);
  state.counters["changes"] = double(g_changes);
  state.counters["answer_bytes"] = double(bytes);
  state.counters["body_ms"] = b;
  state.counters["git_ms"] = g;
  state.counters["ratio"] = g > 0 ? b / g : 0;
}
BENCHMARK(BM_StatusAgainstGit)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_changes = setting("VORN_BENCH_STATUS_CHANGES", 1'000);
  if (make_repo(setting("VORN_BENCH_STATUS_FILES", 100'000), g_changes).empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_repo.parent_path(), ec);
  return 0;
}
