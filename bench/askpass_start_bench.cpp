// The askpass client's start: git starts `vorn` for every credential prompt, so the
// whole life of that process (start, one local-socket exchange with the running
// instance, the answer on standard output, exit) is measured against the start of
// `git --version`, interleaved, with each process's peak resident memory.
// Targets: the client's median wall time <= 40 ms and its peak <= 15 MB.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"
#include "build_dir.hpp"

#include "askpass/protocol.hpp"

extern char** environ;

namespace {

using vorn::bench::median;

using Clock = std::chrono::steady_clock;

// The running instance's side, reduced to what one prompt needs: accept on a Unix
// socket in a private folder, read the request line, answer it.
class Answerer {
 public:
  Answerer() {
    char folder[] = "/tmp/vorn-askpass-bench-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    folder_ = folder;
    path_ = folder_ + "/askpass";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~Answerer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    const std::string reply = vorn::askpass::encode_reply(vorn::askpass::Reply::answer("s3cret"));
    for (;;) {
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      std::string line;
      char buf[4096];
      for (ssize_t n; line.find('\n') == std::string::npos && (n = ::recv(conn, buf, sizeof buf, 0)) > 0;)
        line.append(buf, std::size_t(n));
      (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }
  int fd_ = -1;
  std::string folder_, path_;
  std::thread thread_;
};

struct Run {
  double ms = 0;
  long peak_kb = 0;
  std::string out;
};

// Starts the program with the extra variables, reads its standard output to the end
// and reaps it; the wall time covers all of that.
Run run(std::vector<std::string> argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env, args;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  Run r;
  auto start = Clock::now();
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.out = "exit " + std::to_string(status);
  return r;
}

void BM_AskpassClientAgainstGitVersion(benchmark::State& state) {
  Answerer answerer;
  const std::string vorn = (vorn::bench::build_dir() / "vorn").string();
  const std::vector<std::string> env = {"VORN_ASKPASS_PORT=" + answerer.path(),
                                        "VORN_ASKPASS_NONCE=" + std::string(64, 'a')};
  std::vector<double> client_ms, git_ms;
  long client_peak = 0, git_peak = 0;
  for (auto _ : state) {
    Run client = run({vorn, "Password for 'https://example.com': "}, env);
    Run git = run({"git", "--version"}, {});
    if (client.out != "s3cret\n" || !git.out.starts_with("git version")) {
      state.SkipWithError(("unexpected answer: " + client.out + " / " + git.out).c_str());
      return;
    }
    client_ms.push_back(client.ms);
    git_ms.push_back(git.ms);
    client_peak = std::max(client_peak, client.peak_kb);
    git_peak = std::max(git_peak, git.peak_kb);
  }
  double c = median(client_ms);
  state.counters["client_ms"] = c;
  state.counters["git_version_ms"] = median(git_ms);
  state.counters["client_peak_MB"] = double(client_peak) / 1024;
  state.counters["git_peak_MB"] = double(git_peak) / 1024;
  state.counters["within_goal"] = c <= 40 && client_peak <= 15 * 1024 ? 1 : 0;
}
BENCHMARK(BM_AskpassClientAgainstGitVersion)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
