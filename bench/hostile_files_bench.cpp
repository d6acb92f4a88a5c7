// What a hostile index costs the commands that read it: each case runs in a forked
// child, so that its wall time and peak resident memory are its own, against a bound
// (`within` is 1 when both hold):
//
//   index_sparse_1_5GiB  a valid index grown to 1.5 GiB with a sparse tail: the
//                        commit's staged check and the bodies of get_status and
//                        get_diff answer at once (bound: 64 MiB, 500 ms);
//   index_sparse_900MiB  the same under the size cap: read mapped, refused at the first
//                        fault (bound: 64 MiB, 500 ms);
//   tree_claims_6M       a 24 MiB cache-tree extension whose root claims 6 million
//                        subtrees: the staged check reads the file and takes no room
//                        for the claim (bound: 96 MiB, 2 s);
//   index_fifo           a FIFO as the index: the bodies of get_status and get_diff
//                        answer (bound: 64 MiB, 500 ms; a fault would hold the child
//                        for ever).
//
// The work tree holds VORN_BENCH_HOSTILE_FILES tracked files (default 1,000).

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_process.hpp"
#include "bench_tree.hpp"
#include "git/commit/write_commit.hpp"
#include "git/diff/file_diff.hpp"
#include "git/diff/request.hpp"
#include "git/store/repo.hpp"
#include "git/status/status.hpp"

namespace {

using namespace vorn;
using namespace vorn::bench;

fs::path g_repo;
std::string g_index;  // the index as git wrote it

fs::path make(std::size_t files) {
  g_repo = make_tree(files, "vorn-hostile-bench");
  if (!g_repo.empty()) g_index = first_line(run_git(g_repo, {"rev-parse", "--git-path", "index"}));
  return g_repo;
}

fs::path index_file() { return fs::absolute(g_repo / g_index); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The index with a cache-tree extension appended whose root claims `subtrees` folders
// and holds only filler, resealed with the checksum git would write.
std::string with_claiming_tree(std::string index, std::size_t subtrees) {
  index.resize(index.size() - 20);
  std::string extension = std::string("\0", 1) + "-1 " + std::to_string(subtrees) + "\n";
  extension.append(subtrees * 4, 'x');
  const auto size = std::uint32_t(extension.size());
  index += "TREE";
  for (int shift = 24; shift >= 0; shift -= 8) index.push_back(char((size >> shift) & 0xff));
  index += extension;
  index.append(20, '\0');  // "no checksum written", which git and the reader take
  return index;
}

void measure(benchmark::State& state, double bound_mib, double bound_ms, const std::function<bool()>& body) {
  std::vector<double> wall, peak;
  for (auto _ : state) {
    const ProcessCost cost = in_child(body);
    wall.push_back(cost.wall_ms);
    peak.push_back(cost.peak_mib);
  }
  const double w = median(wall), p = median(peak);
  state.counters["wall_ms"] = w;
  state.counters["peak_mib"] = p;
  state.counters["within"] = (w <= bound_ms && p <= bound_mib) ? 1 : 0;
}

// Each answers, whatever the answer: the measure is that it comes, and what it costs.
bool staged_check_answers() {
  (void)git::write_commit::staged_nothing(g_repo);
  return true;
}
bool status_answers() {
  (void)git::status::read_status(g_repo);
  return true;
}
bool diff_answers() {
  git::diff::DiffRequest request;
  request.path = fs::relative(tree_file(g_repo, 0), g_repo).string();
  request.side = git::diff::UnstagedSide{};
  (void)git::diff::get_diff(g_repo, [] { return git::repo::open(g_repo); }, request);
  return true;
}

void BM_IndexSparse(benchmark::State& state) {
  const std::string saved = read_all(index_file());
  fs::resize_file(index_file(), std::uintmax_t(state.range(0)) << 20);
  measure(state, 64, 500, [] { return staged_check_answers() && status_answers() && diff_answers(); });
  write_text(index_file(), saved);
}
BENCHMARK(BM_IndexSparse)->Name("index_sparse_1_5GiB")->Arg(1536)->Iterations(5)->Unit(benchmark::kMillisecond);
// Under the cap: read mapped, so only the pages up to the first fault come in.
BENCHMARK(BM_IndexSparse)->Name("index_sparse_900MiB")->Arg(900)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TreeClaims(benchmark::State& state) {
  const std::string saved = read_all(index_file());
  write_text(index_file(), with_claiming_tree(saved, 6'000'000));
  measure(state, 96, 2000, staged_check_answers);
  write_text(index_file(), saved);
}
BENCHMARK(BM_TreeClaims)->Name("tree_claims_6M")->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IndexFifo(benchmark::State& state) {
  const std::string saved = read_all(index_file());
  fs::remove(index_file());
  if (::mkfifo(index_file().c_str(), 0600) != 0) std::abort();
  measure(state, 64, 500, [] { return status_answers() && diff_answers(); });
  fs::remove(index_file());
  write_text(index_file(), saved);
}
BENCHMARK(BM_IndexFifo)->Name("index_fifo")->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_on_tree(argc, argv, "VORN_BENCH_HOSTILE_FILES", make, 1'000);
}
