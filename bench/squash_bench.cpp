// A squash of two picks with one commit between them and 250 commits above, through
// squash_preview's and finish_squash's bodies, against git's own way to make the same
// fixup, a scripted "rebase -i" (GIT_SEQUENCE_EDITOR as a sed script that moves the
// newer pick under the older one as "fixup"), interleaved, as a ratio of medians
// (bodies / git, lower is better; the goal is at most 1.0). The branch is reset to its
// tip before each run, untimed. Run it with git 2.47 first on PATH: both sides use it.
//
// Also the top 300 commits (and the top 3) squashed into one through the same bodies,
// against `git reset --soft HEAD~N` and `git commit` with the same message (goal: at
// most 2.0 for 300), and the object databases and repositories a squash selection of
// that many commits opens.
//
// The tree holds VORN_BENCH_SQUASH_FILES tracked files (default 100).

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/locks.hpp"
#include "bench_tree.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_ops.hpp"
#include "git/replay/finish.hpp"
#include "git/replay/preview.hpp"
#include "git/store/locked.hpp"
#include "git/store/objects.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::bench;

constexpr int kAbove = 250;
constexpr int kBelow = 60;
fs::path g_repo;
std::string g_landing, g_picked, g_tip;

std::string git(const vorn::git::cli::Args& args, const vorn::git::cli::EnvVars& env = {}) {
  return run_git(g_repo, args, env);
}

// The tree, 60 one-file commits, then L, X and M (each a file of its own) and 250
// one-file commits above them, written by fast-import.
fs::path make_repo(std::size_t files) {
  g_repo = make_tree(files, "vorn-bench-squash");
  if (g_repo.empty()) return {};
  const std::string base = first_line(git({"rev-parse", "HEAD"}));
  std::string stream;
  const auto commit = [&](int i, const std::string& path, const std::string& body) {
    stream += "commit refs/heads/main\ncommitter Bench <bench@example.com> " + std::to_string(1800000000 + i) +
              " +0000\ndata 7\ncommit\n" + (i == -kBelow ? "from " + base + "\n" : std::string()) + "M 100644 inline " +
              path + "\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  };
  // Enough commits below the picks that the top 300 are all one-parent commits.
  for (int i = 0; i < kBelow; ++i) commit(i - kBelow, "below.txt", "change " + std::to_string(i) + "\n");
  commit(0, "landing.txt", "L\n");
  commit(1, "between.txt", "X\n");
  commit(2, "picked.txt", "M\n");
  for (int i = 0; i < kAbove; ++i) commit(3 + i, "above.txt", "change " + std::to_string(i) + "\n");
  auto imported = vorn::git::cli::collect(
      {.folder = g_repo, .args = {"fast-import", "--quiet"}, .input = std::string(stream), .accepted = {.any = true}});
  if (!imported || imported->status != 0) return {};
  git({"reset", "-q", "--hard"});
  g_tip = first_line(git({"rev-parse", "HEAD"}));
  g_picked = first_line(git({"rev-parse", "HEAD~" + std::to_string(kAbove)}));
  g_landing = first_line(git({"rev-parse", "HEAD~" + std::to_string(kAbove + 2)}));
  return g_repo;
}

void BM_SquashAgainstRebase(benchmark::State& state) {
  auto locks = std::make_shared<vorn::RepoLocks>();
  vorn::git::NetOps net;
  const vorn::git::squash::SquashRequest request{"main", g_tip, {g_picked, g_landing}, false};
  std::vector<double> body_ms, git_ms;
  for (auto _ : state) {
    git({"reset", "-q", "--hard", g_tip});
    auto t0 = Clock::now();
    auto preview = vorn::git::squash::preview(net, g_repo, request, {}, {});
    if (!preview || preview->kind != vorn::git::squash::SquashPreview::Kind::preview) {
      state.SkipWithError(preview ? "no preview" : preview.error().message().c_str());
      return;
    }
    const vorn::git::squash::FinishSquashRequest finish{"main",   preview->old, preview->head, preview->squashed,
                                                        preview->landing, "commit\n", false, true};
    vorn::git::RepoTicket ticket(g_repo.string(), locks);
    auto done = vorn::git::squash::finish_squash(ticket, finish);
    auto t1 = Clock::now();
    if (!done) {
      state.SkipWithError(done.error().message().c_str());
      return;
    }
    git({"reset", "-q", "--hard", g_tip});
    auto t2 = Clock::now();
    git({"rebase", "-q", "-i", g_landing + "^"},
        {{"GIT_SEQUENCE_EDITOR", "sed -i '2{h;d};3{s/^pick/fixup/;G}'"}, {"GIT_EDITOR", "true"}});
    auto t3 = Clock::now();
    body_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    git_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  report_ratio(state, body_ms, git_ms);
}
BENCHMARK(BM_SquashAgainstRebase)->Iterations(5)->Unit(benchmark::kMillisecond);

// The newest `count` commits of the branch squashed into one (they are all above the
// landing of the first benchmark's picks, so the branch is the same history).
void BM_SquashTopAgainstResetAndCommit(benchmark::State& state) {
  const int count = int(state.range(0));
  auto locks = std::make_shared<vorn::RepoLocks>();
  vorn::git::NetOps net;
  std::vector<std::string> shas;
  {
    std::string listed = git({"rev-list", "--max-count=" + std::to_string(count), g_tip});
    for (std::size_t at = 0; at < listed.size();) {
      const std::size_t nl = listed.find('\n', at);
      shas.push_back(listed.substr(at, nl - at));
      at = nl == std::string::npos ? listed.size() : nl + 1;
    }
  }
  const vorn::git::squash::SquashRequest request{"main", g_tip, shas, false};
  // Both sides' rounds, each from the branch at its tip; the body's time, or an error.
  const auto body = [&]() -> std::expected<double, std::string> {
    git({"reset", "-q", "--hard", g_tip});
    auto t0 = Clock::now();
    auto preview = vorn::git::squash::preview(net, g_repo, request, {}, {});
    if (!preview || preview->kind != vorn::git::squash::SquashPreview::Kind::preview)
      return std::unexpected(preview ? std::string("no preview") : preview.error().message());
    const vorn::git::squash::FinishSquashRequest finish{"main",   preview->old, preview->head, preview->squashed,
                                                        preview->landing, "squashed\n", false, true};
    vorn::git::RepoTicket ticket(g_repo.string(), locks);
    auto done = vorn::git::squash::finish_squash(ticket, finish);
    if (!done) return std::unexpected(done.error().message());
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const auto plain = [&] {
    git({"reset", "-q", "--hard", g_tip});
    auto t0 = Clock::now();
    git({"reset", "-q", "--soft", "HEAD~" + std::to_string(count)});
    auto committed = vorn::git::cli::collect(
        {.folder = g_repo, .args = {"commit", "-q", "-F", "-"}, .input = "squashed\n", .accepted = {.any = true}});
    if (!committed || committed->status != 0) std::abort();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  // The warm-up round.
  if (auto warm = body(); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  plain();
  std::vector<double> body_ms, git_ms;
  std::uint64_t opened = 0;
  for (auto _ : state) {
    const std::uint64_t before = vorn::git::objects::databases_opened();
    auto ours = body();
    opened = vorn::git::objects::databases_opened() - before;
    if (!ours) {
      state.SkipWithError(ours.error().c_str());
      return;
    }
    body_ms.push_back(*ours);
    git_ms.push_back(plain());
  }
  git({"reset", "-q", "--hard", g_tip});
  report_ratio(state, body_ms, git_ms);
  state.counters["databases_opened"] = double(opened);
}
BENCHMARK(BM_SquashTopAgainstResetAndCommit)->Arg(3)->Arg(300)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_on_tree(argc, argv, "VORN_BENCH_SQUASH_FILES", make_repo, 100); }
