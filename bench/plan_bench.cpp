// Change units and planned commits on generated repositories, each against the plain
// git runs it stands for, as a ratio of medians (lower is better):
//
// - rekey_plan's body on a work tree of VORN_BENCH_PLAN_FILES modified files (default
//   5,000) with three hunks each and VORN_BENCH_PLAN_UNTRACKED untracked files
//   (default 1,000), against `git diff-index -p -M --numstat -z HEAD` followed by
//   `git ls-files -z --others --exclude-standard` (goal: at most 1.5);
// - commit_planned of 20 planned commits of three files each, against a script of
//   `git apply --cached` and `git commit -F -` per commit (goal: at most 1.3).

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ai/plan.hpp"
#include "git/compose/compose_commit.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_ops.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"
#include "git/units/collect.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vorn;

// An unset or empty variable gives the fallback. Text that doesn't start with a number parses as
// 0, since no end pointer is passed to tell the two apart.
std::size_t setting(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::size_t(std::strtoull(v, nullptr, 10)) : fallback;
}

// Replaces a file that already exists. The temporary stream closes at the end of the statement, so
// the content has been flushed before the next git run looks at it.
void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An error from collect ends the whole process, so a broken setup step can't go on to produce a
// ratio.
std::string git(const fs::path& repo, const git::cli::Args& args, std::string_view input = {}) {
  auto out = git::cli::collect({.folder = repo, .args = args, .input = std::string(input), .text = true});
  if (!out) {
    std::fprintf(stderr, "git failed: %s\n", out.error().message().c_str());
    std::abort();
  }
  return out->out;
}

// With an empty tag the text must stay identical to that of changed() outside its three marked
// lines, or the diffs grow beyond three hunks.
std::string lines(int count, const std::string& tag) {
  std::string out;
  for (int k = 0; k < count; ++k) out += "line " + std::to_string(k) + tag + "\n";
  return out;
}

// Three changed lines far apart: three hunks.
std::string changed(int count) {
  std::string out;
  for (int k = 0; k < count; ++k) out += "line " + std::to_string(k) + (k == 2 || k == 30 || k == 58 ? " changed" : "") + "\n";
  return out;
}

// Builds a repository whose only commit holds files of 60 lines each. The caller removes the
// returned folder.
fs::path make_repo(const std::string& name, std::size_t files) {
  // Git prefers these variables to user.name and user.email, and the scripted commits pass no
  // identity of their own.
  for (const char* key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(key, "Bench", 1);
  for (const char* key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(key, "bench@example.com", 1);
  const fs::path repo = fs::temp_directory_path() / ("vorn-plan-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(repo);
  // Started from the temporary folder because the repository's own folder doesn't exist until init
  // creates it.
  git::cli::collect({.folder = fs::temp_directory_path(),
                     .args = {"init", "-q", "-b", "main", repo.string()},
                     .input = "",
                     .text = true});
  // File k goes to folder k % 50, so 123 becomes d23/f123.txt. Both benchmarks rebuild these paths
  // to overwrite the same files.
  for (std::size_t k = 0; k < files; ++k) write(repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"), lines(60, ""));
  git(repo, {"add", "-A"});
  git(repo, {"-c", "user.name=b", "-c", "user.email=b@e", "commit", "-q", "-m", "base"});
  return repo;
}

void BM_RekeyPlanVersusGit(benchmark::State& state) {
  git::init_library();
  const std::size_t files = setting("VORN_BENCH_PLAN_FILES", 5000);
  const std::size_t untracked = setting("VORN_BENCH_PLAN_UNTRACKED", 1000);
  const fs::path repo = make_repo("rekey", files);
  // Same paths as in make_repo, so these count as modifications of tracked files, not as new ones.
  for (std::size_t k = 0; k < files; ++k) write(repo / ("d" + std::to_string(k % 50)) / ("f" + std::to_string(k) + ".txt"), changed(60));
  for (std::size_t k = 0; k < untracked; ++k) write(repo / "new" / ("n" + std::to_string(k) + ".txt"), lines(5, " new"));
  // Refreshes the index's cached file stats before the loop, outside both measures. Exit status 1
  // is accepted because git uses it for files that differ from the index.
  benchmark::DoNotOptimize(git::cli::collect({.folder = repo,
                                              .args = {"update-index", "-q", "--refresh"},
                                              .accepted = {.codes = {1}},
                                              .failure = git::cli::exit_failure}));
  const ai::RekeyRequest request{{ai::KeyedCommit{"s", "", {"none"}}}};
  std::vector<double> body, plain;
  for (auto _ : state) {
    auto start = Clock::now();
    auto answer = ai::rekey_plan(repo, request);
    if (!answer || answer->plan.units.size() < files) std::abort();
    body.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    // The two git runs make up one sample. Turning optional locks off keeps git from taking the
    // index lock just to save refreshed stats.
    benchmark::DoNotOptimize(git::cli::collect({.folder = repo,
                                                .args = {"diff-index", "-p", "-M", "--numstat", "-z", "HEAD"},
                                                .env = {{"GIT_OPTIONAL_LOCKS", "0"}},
                                                .failure = git::cli::exit_failure}));
    benchmark::DoNotOptimize(git::cli::collect({.folder = repo,
                                                .args = {"ls-files", "-z", "--others", "--exclude-standard"},
                                                .env = {{"GIT_OPTIONAL_LOCKS", "0"}},
                                                .failure = git::cli::exit_failure}));
    plain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(body.back());
  }
  std::sort(body.begin(), body.end());
  std::sort(plain.begin(), plain.end());
  // Needs the sorting above: with five samples, index 2 is the median.
  state.counters["ratio"] = body[body.size() / 2] / plain[plain.size() / 2];
  fs::remove_all(repo);
}

void BM_CommitPlannedVersusScript(benchmark::State& state) {
  git::init_library();
  constexpr int commits = 20, per_commit = 3;
  const fs::path repo = make_repo("commit", commits * per_commit);
  // Cuts off the trailing newline, taking the object name to be 40 hex digits.
  const std::string base = git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  const auto path_of = [](int k) { return "d" + std::to_string(k % 50) + "/f" + std::to_string(k) + ".txt"; };
  const auto prepare = [&] {
    // Drops the commits of the previous run and restores index and files, so engine and script
    // both start from base with the same edits.
    git(repo, {"reset", "-q", "--hard", base});
    for (int k = 0; k < commits * per_commit; ++k) write(repo / path_of(k), changed(60));
  };
  std::vector<double> engine, script;
  for (auto _ : state) {
    prepare();
    auto set = git::units::collect(repo);
    if (!set) std::abort();
    std::vector<git::compose_commit::PlannedCommit> plan(commits);
    std::vector<std::string> messages;
    // Reads the file number after "/f", where stoi stops at the dot: d3/f53.txt gives 53, and 53 /
    // 3 puts it in commit 17 with files 51 and 52. All units of a file land in the same commit.
    for (const auto& unit : set->units) plan[std::stoi(set->files[unit.file].path.substr(set->files[unit.file].path.find("/f") + 2)) / per_commit].units.push_back(unit.id);
    for (int c = 0; c < commits; ++c) messages.push_back("commit " + std::to_string(c) + "\n");
    // Registration, opening and the collecting above happen before the clock starts, so only
    // commit_planned and its result check are timed.
    git::NetOps net;
    auto registration = net.begin(git::OpKey::commit(repo));
    auto opened = git::repo::open(repo);
    if (!registration || !opened) std::abort();
    auto start = Clock::now();
    auto outcome = git::compose_commit::commit_planned(repo, *registration, **opened, *set, plan, messages, std::nullopt);
    if (!outcome || outcome->shas.size() != commits) std::abort();
    engine.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    prepare();
    std::vector<std::string> patches;
    for (int c = 0; c < commits; ++c) {
      // Compares the work tree with the index, which prepare() left at base. The patches are made
      // before the clock starts, so the script is charged for apply and commit alone.
      git::cli::Args args{"diff", "--"};
      for (int f = 0; f < per_commit; ++f) args.push_back(path_of(c * per_commit + f));
      patches.push_back(git(repo, args));
    }
    start = Clock::now();
    for (int c = 0; c < commits; ++c) {
      // Only the index changes, so the commit that follows takes exactly this patch and the other
      // edits stay unstaged in the work tree.
      git(repo, {"apply", "--cached", "-"}, patches[c]);
      git(repo, {"commit", "-q", "-F", "-"}, messages[c]);
    }
    script.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(engine.back());
  }
  std::sort(engine.begin(), engine.end());
  std::sort(script.begin(), script.end());
  state.counters["ratio"] = engine[engine.size() / 2] / script[script.size() / 2];
  fs::remove_all(repo);
}

// Manual time makes the reported time that of the measured body alone, as each iteration also runs
// the git side and its setup.
BENCHMARK(BM_RekeyPlanVersusGit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CommitPlannedVersusScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
