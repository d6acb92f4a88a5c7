// The back end's start to its first status: a whole vorn-harness process that answers
// one get_status and ends, against a whole `git status` process, on a generated work
// tree, in alternating runs. Goal: at most 1.5x git status's wall time.
//
//   build/bench/status_start_bench
//
// The harness runs with HOME and the XDG folders in a temporary folder of its own (its
// settings, library, logs and caches stay there); the first start, which finds none of
// them, is made before the measured runs, as a user's first start is made once.
// $VORN_BENCH_STATUS_FILES sets the tracked files (default 5,000); $VORN_BENCH_RUNS the
// runs of each side (default 15). $VORN_BENCH_BASELINE names another vorn-harness (an
// older build) that runs in turn with both, for before and after from one run. Without
// one, a third series runs the status command the back end gives git, from this process
// with nothing else, against git status: the ratio no program that runs it can beat.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_process.hpp"
#include "bench_settings.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::bench::ProcessCost;
using vorn::bench::setting;

bool git(const fs::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return vorn::bench::program(argv).ok;
}

}  // namespace

int main() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path harness = self.parent_path().parent_path() / "vorn-harness";
  const fs::path root = fs::temp_directory_path() / ("vorn-status-start-" + std::to_string(::getpid()));
  const fs::path repo = root / "repo", home = root / "home";
  fs::create_directories(repo / "src");
  fs::create_directories(home);

  const int files = setting("VORN_BENCH_STATUS_FILES", 5000);
  for (int i = 0; i < files; ++i) {
    const fs::path folder = repo / "src" / ("d" + std::to_string(i / 100));
    fs::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << "file " << i << "\n";
  }
  bool ready = git(repo, {"init", "-q"}) && git(repo, {"add", "-A"}) &&
               git(repo, {"-c", "user.name=B", "-c", "user.email=b@example.com", "commit", "-qm", "files"});
  std::ofstream(repo / "src/d0/f0.txt") << "changed\n";
  std::ofstream(repo / "new.txt") << "untracked\n";
  ready = ready && git(repo, {"status"});  // git refreshes the index once, as it does for its users

  const fs::path request = root / "request", answer = root / "answer";
  std::ofstream(request) << R"({"id":1,"cmd":"get_status","args":{"path":")" << repo.string() << "\"}}\n";
  const std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_CACHE_HOME=" + (home / "cache").string(),
                                     "XDG_STATE_HOME=" + (home / "state").string()};
  const auto start_of = [&](const fs::path& program) {
    ProcessCost cost = vorn::bench::program({program.string()}, env, request.string(), answer.string());
    std::ifstream in(answer);
    std::stringstream text;
    text << in.rdbuf();
    cost.ok = cost.ok && text.str().find("\"id\":1,\"ok\":") != std::string::npos;
    return cost;
  };
  const auto start = [&] { return start_of(harness); };
  ready = ready && start().ok;  // the first start of all
  if (!ready) {
    std::printf("the work tree or the first start failed\n");
    fs::remove_all(root);
    return 1;
  }

  const auto git_status = [&] { return vorn::bench::program({"git", "-C", repo.string(), "status"}); };
  const char* baseline = std::getenv("VORN_BENCH_BASELINE");
  const std::vector fields{&ProcessCost::wall_ms, &ProcessCost::cpu_ms};
  bool ok = true;
  if (baseline && *baseline) {
    ok = start_of(baseline).ok;  // its own first start
    vorn::bench::Comparison ours, before, against;
    for (int i = 0, runs = setting("VORN_BENCH_RUNS", 15); ok && i < runs; ++i) {
      const ProcessCost now = start(), then = start_of(baseline), git = git_status();
      ours.ours.push_back(now), ours.theirs.push_back(git);
      before.ours.push_back(then), before.theirs.push_back(git);
      against.ours.push_back(now), against.theirs.push_back(then);
      ok = now.ok && then.ok && git.ok;
    }
    ok = vorn::bench::print("baseline get_status from process start", before, fields) && ok;
    ok = vorn::bench::print("this build against the baseline", against, fields) && ok;
    ok = vorn::bench::print("get_status from process start (goal <= 1.5x)", ours, fields) && ok;
  } else {
    // The status command the back end runs, started straight from this process: no
    // program that answers with git's porcelain status can take less than this, so it
    // is the floor the first line's ratio can reach.
    const auto porcelain = [&] {
      return vorn::bench::program({"git", "-C", repo.string(), "status", "--porcelain=v2", "-z", "--branch",
                                   "--untracked-files=all", "--no-ahead-behind", "--find-renames"},
                                  {"GIT_OPTIONAL_LOCKS=0"});
    };
    vorn::bench::Comparison ours, lowest;
    for (int i = 0, runs = setting("VORN_BENCH_RUNS", 15); ok && i < runs; ++i) {
      const ProcessCost now = start(), git = git_status(), bare = porcelain();
      ours.ours.push_back(now), ours.theirs.push_back(git);
      lowest.ours.push_back(bare), lowest.theirs.push_back(git);
      ok = now.ok && git.ok && bare.ok;
    }
    ok = vorn::bench::print("get_status from process start (goal <= 1.5x)", ours, fields) && ok;
    ok = vorn::bench::print("git's porcelain status alone (the floor)", lowest, fields) && ok;
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}
