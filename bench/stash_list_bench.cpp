// The body of list_stashes (the stash reflog and commits read in-process, and the JSON
// answer) against "git stash list" with its output read to the end, interleaved, as a
// ratio of medians (body / git, lower is better; the goal is at most 1.0).
//
// The repository holds VORN_BENCH_STASHES stashes (default 1,000), each its own
// commit, written with fast-import and a reflog written directly.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_tree.hpp"

#include "git/run/cli.hpp"
#include "git/commit/stash_ops.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::bench::write_text;
using Clock = std::chrono::steady_clock;

fs::path g_repo;
std::size_t g_stashes = 0;

// Setup and the timed loop both use this. A failed start or a non-zero exit ends the whole
// program, so callers use the output unchecked.
std::string git(const vorn::git::cli::Args& args, std::string_view input = {}) {
  auto run =
      vorn::git::cli::collect({.folder = g_repo, .args = args, .input = std::string(input), .accepted = {.any = true}});
  if (!run || run->status != 0) std::abort();
  return run->out;
}


// Builds the stash list by hand, in dependent steps: the base commit, the stash commits, their ids
// read back through the marks file, then the reflog and ref that name those ids.
bool make_repo(std::size_t stashes) {
  g_repo = vorn::bench::new_repo_folder();
  if (g_repo.empty()) return false;
  git({"init", "-q", "-b", "main"});
  write_text(g_repo / "a.txt", "a\n");
  git({"add", "a.txt"});
  git({"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "base"});
  std::string base = git({"rev-parse", "HEAD"});
  // Cuts the newline that rev-parse prints after the 40 hex digits; the id is spliced into the
  // middle of stream and reflog lines below.
  base.resize(40);

  // Each stash: a work-tree change over the base, with the base as both parents.
  std::string stream;
  for (std::size_t i = 0; i < stashes; ++i) {
    const std::string content = "stashed " + std::to_string(i) + "\n";
    const std::string message = "WIP on main: " + base.substr(0, 7) + " base\n";
    // Marks count from 1 because fast-import reserves :0. The explicit "from" keeps each commit on
    // the base instead of on the one before it on the same ref.
    stream += "commit refs/bench/stash\nmark :" + std::to_string(i + 1) + "\ncommitter Bench <bench@example.com> " +
              std::to_string(1'700'000'000 + i) + " +0200\ndata " + std::to_string(message.size()) + "\n" + message +
              "from " + base + "\nmerge " + base + "\nM 100644 inline a.txt\ndata " + std::to_string(content.size()) +
              "\n" + content + "\n";
  }
  const fs::path marks = g_repo.parent_path() / "marks";
  git({"fast-import", "--quiet", "--export-marks=" + marks.string()}, stream);
  // The commits stay in the object database without this ref, and refs/stash and its reflog name
  // them from here on.
  git({"update-ref", "-d", "refs/bench/stash"});
  std::ifstream in(marks);
  std::vector<std::string> ids(stashes);
  // A marks line is ":3 <id>", which goes to ids[2], so the order of the lines does not matter.
  for (std::string mark, id; in >> mark >> id;) ids[std::stoul(mark.substr(1)) - 1] = id;
  std::string reflog;
  std::string old(40, '0');
  for (std::size_t i = 0; i < stashes; ++i) {
    // Reflog lines run oldest first, each starting with the id the previous one ended with, and
    // the first with the all-zero id. The last line is therefore stash@{0}.
    reflog += old + " " + ids[i] + " Bench <bench@example.com> " + std::to_string(1'700'000'000 + i) +
              " +0200\tWIP on main: " + base.substr(0, 7) + " base\n";
    old = ids[i];
  }
  fs::create_directories(g_repo / ".git/logs/refs");
  write_text(g_repo / ".git/logs/refs/stash", reflog);
  // The ref has to hold the id of the newest reflog entry, which old is after the loop.
  write_text(g_repo / ".git/refs/stash", old + "\n");
  // Git itself must list the handwritten stashes, or main stops before measuring.
  return git({"stash", "list"}).size() > 0;
}

void BM_ListStashesAgainstGit(benchmark::State& state) {
  std::vector<double> body_ms, git_ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto listed = vorn::git::ops::list_stashes(g_repo);
    if (!listed) {
      state.SkipWithError(listed.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(*listed);
    auto t1 = Clock::now();
    std::string out = git({"stash", "list"});
    benchmark::DoNotOptimize(out);
    auto t2 = Clock::now();
    // Read after the last clock reading, so it counts towards neither side.
    bytes = listed->size();
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["stashes"] = double(g_stashes);
  state.counters["answer_bytes"] = double(bytes);
  vorn::bench::report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_ListStashesAgainstGit)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* count = std::getenv("VORN_BENCH_STASHES");
  // An unset or empty variable gives the default.
  g_stashes = count && *count ? std::size_t(std::strtoull(count, nullptr, 10)) : 1'000;
  if (!make_repo(g_stashes)) return 1;
  return vorn::bench::run_benchmarks(argc, argv, g_repo.parent_path());
}
