#pragma once
// A generated work tree for the benchmarks of commands that change one: git run on
// it through the program's own runner, and the median of a series of timings.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_stats.hpp"
#include "git/run/cli.hpp"

namespace vorn::bench {

namespace fs = std::filesystem;

// The status reader's own git words, for the direct runs a command is measured against.
inline const git::cli::Args kStatusArgs{"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all",
                                        "--no-ahead-behind", "--find-renames"};

// git -C repo args...; any failure ends the benchmark.
inline std::string run_git(const fs::path& repo, const git::cli::Args& args, const git::cli::EnvVars& env = {}) {
  auto run = git::cli::collect({.folder = repo, .args = args, .env = env, .input = "", .accepted = {.any = true}});
  if (!run || run->status != 0) std::abort();
  return run->out;
}

inline std::string first_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline void write_text(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) std::abort();
}

// A new private folder's "repo" subfolder, created; empty on failure. Removing the
// parent folder at the end takes everything else the benchmark wrote beside it.
inline fs::path new_repo_folder(const std::string& prefix = "vorn-bench") {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return {};
  const fs::path repo = fs::path(tmpl) / "repo";
  fs::create_directories(repo);
  return repo;
}

// The tracked file number i of a generated tree, 500 to a folder.
inline fs::path tree_file(const fs::path& repo, std::size_t i) {
  return repo / ("d" + std::to_string(i / 500)) / ("file" + std::to_string(i) + ".txt");
}

// git with a fixed identity and unsigned commits.
inline void commit_all(const fs::path& repo, const std::string& message) {
  run_git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "-c", "commit.gpgsign=false",
                 "commit", "-q", "-am", message});
}

// A new repository "repo" in a private temporary folder, on "main", with `files`
// tracked files in one commit and an identity for the commits the runs make; empty on
// failure. The caller removes the parent folder.
inline fs::path make_tree(std::size_t files, const std::string& prefix) {
  const fs::path repo = new_repo_folder(prefix);
  if (repo.empty()) return {};
  run_git(repo, {"init", "-q", "-b", "main"});
  // No repack in the background: one the first commit started would run beside the
  // measured rounds, and write into the folder after the benchmark removed it.
  run_git(repo, {"config", "gc.auto", "0"});
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path file = tree_file(repo, i);
    if (i % 500 == 0) fs::create_directories(file.parent_path());
    write_text(file, "line one of file " + std::to_string(i) + "\nline two\n");
  }
  run_git(repo, {"add", "-A"});
  commit_all(repo, "files");
  run_git(repo, {"config", "user.name", "Bench"});
  run_git(repo, {"config", "user.email", "bench@example.com"});
  run_git(repo, {"config", "commit.gpgsign", "false"});
  return repo;
}

// The medians of both series, and body / git (lower is better), as the counters.
inline void report_ratio(benchmark::State& state, const std::vector<double>& body_ms,
                         const std::vector<double>& git_ms) {
  const double b = median(body_ms), g = median(git_ms);
  state.counters["body_ms"] = b;
  state.counters["git_ms"] = g;
  state.counters["ratio"] = g > 0 ? b / g : 0;
}

// Runs the benchmarks the command line selects, then removes the scratch folder the
// program made for them.
inline int run_benchmarks(int argc, char** argv, const fs::path& scratch) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}

// A benchmark program's whole run: the repository that `make` builds for $<files_var>
// tracked files (default `fallback`), the benchmarks, and the folder removed again.
inline int run_on_tree(int argc, char** argv, const char* files_var, fs::path (*make)(std::size_t files),
                       std::size_t fallback = 100'000) {
  const char* files = std::getenv(files_var);
  const fs::path repo = make(files && *files ? std::size_t(std::strtoull(files, nullptr, 10)) : fallback);
  if (repo.empty()) return 1;
  return run_benchmarks(argc, argv, repo.parent_path());
}

}  // namespace vorn::bench
