/*
 * Runs real fetches against bare repositories on disk and checks what is counted as new, which
 * remotes are refused and how a run ends when it is cancelled or stalls. New commits are put into
 * the remote directly, so the fetching repository learns of them only through the fetch. For the
 * slow cases a script takes the place of the remote's upload-pack and holds the run open until it
 * is stopped. The fetches of a test share one NetOps, through which a second fetch finds the
 * repository busy and a cancel reaches the running one.
 */
#include "git/sync/fetch.hpp"

#include <future>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "support/fixtures.hpp"
#include "support/held_repo.hpp"
#include "support/processes.hpp"

namespace {

using vorn::ErrorCode;
using vorn::ErrorKind;
using vorn::test::GitRepo;
using vorn::test::TempDir;
namespace fs = std::filesystem;
namespace fetch = vorn::git::fetch;
namespace git = vorn::git;
namespace test = vorn::test;
using namespace std::chrono_literals;

// Adds `count` commits on top of the branch of a bare repository with one fast-import.
std::string grow(const GitRepo& bare, int count, const std::string& branch = "main") {
  // An id has 40 hex digits; cutting there drops the newline of git's output.
  const std::string tip = bare.git({"rev-parse", branch}).substr(0, 40);
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string message = "grown " + std::to_string(i) + "\n";
    // The data header must give the exact byte count of the message, newline included: "grown 1\n"
    // is 8. Dates rise by a second per commit, so the last one is also the newest.
    stream += "commit refs/heads/" + branch + "\ncommitter T <t@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata " + std::to_string(message.size()) + "\n" + message;
    // Only the first commit names the old tip as its parent; the later ones continue from the
    // commit before them in the stream. Without it the new history would not be attached to the
    // existing branch.
    if (i == 1) stream += "from " + tip + "\n";
    stream += "\n";
  }
  auto done = vorn::test::run({"git", "-C", bare.path().string(), "fast-import", "--quiet"}, {}, {}, stream);
  EXPECT_EQ(done.status, 0) << done.err;
  return bare.git({"rev-parse", branch}).substr(0, 40);
}

fs::path canonical(const GitRepo& repo) { return *vorn::paths::canonicalize(repo.path()); }

TEST(Fetch, CountsTheNewCommitsUpToAHundred) {
  GitRepo repo;
  repo.commit("base");
  const GitRepo& remote = repo.add_bare_remote();
  const std::string tip = grow(remote, 250);
  git::NetOps net;
  // The first fetch: nothing was tracked before, everything new counts.
  auto first = fetch::fetch({repo.path().string(), "origin", false}, test::opened(repo.path().string()), git::net::NetContext(net));
  ASSERT_TRUE(first) << first.error().message();
  // The count stops at 100 although 250 commits arrived, while newest is still the true tip. The
  // next check shows that the cap limits the counting and not the fetch.
  EXPECT_EQ(*first, (fetch::FetchResult{100, tip}));
  EXPECT_EQ(repo.git({"rev-parse", "origin/main"}).substr(0, 40), tip);
  auto again = fetch::fetch({repo.path().string(), std::nullopt, true}, test::opened(repo.path().string()), git::net::NetContext(net));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, (fetch::FetchResult{0, std::nullopt}));
  EXPECT_EQ(nlohmann::ordered_json(*again).dump(), R"({"newCommits":0,"newest":null})");

  // Three more: counted against what the refs held before.
  const std::string newer = grow(remote, 3);
  auto three = fetch::fetch({repo.path().string(), std::nullopt, false}, test::opened(repo.path().string()), git::net::NetContext(net));
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (fetch::FetchResult{3, newer}));
  EXPECT_EQ(nlohmann::ordered_json(*three).dump(), R"({"newCommits":3,"newest":")" + newer + "\"}");
  // A branch that has them already leaves none to count.
  repo.git({"branch", "have", "origin/main"});
  // The empty second argument carries no earlier state, so the local branch accounts for the zero.
  EXPECT_EQ(fetch::count_new_commits(repo.path().string(), {}), (fetch::FetchResult{0, std::nullopt}));
}

TEST(Fetch, RemotesAreCheckedBeforeGitRuns) {
  GitRepo lonely;
  lonely.commit("base");
  git::NetOps net;
  EXPECT_TRUE(fetch::fetch({lonely.path().string(), std::nullopt, false}, test::opened(lonely.path().string()), git::net::NetContext(net)).error().is(ErrorKind::noRemote));
  // With no remote configured, even a named one gives noRemote and not unknownRemote.
  EXPECT_TRUE(fetch::fetch({lonely.path().string(), "origin", false}, test::opened(lonely.path().string()), git::net::NetContext(net)).error().is(ErrorKind::noRemote));

  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  // A remote without a URL is still a configured remote.
  repo.git({"config", "remote.nourl.fetch", "+refs/heads/*:refs/remotes/nourl/*"});
  // Names must match whole and in the same letter case, so a prefix, a longer name and capitals
  // all fail. "-x" is refused in the same way, before git could take it for an option.
  for (const char* name : {"origin2", "-x", "origi", "ORIGIN"})
    EXPECT_TRUE(fetch::fetch({repo.path().string(), name, false}, test::opened(repo.path().string()), git::net::NetContext(net)).error().is(ErrorCode::unknownRemote)) << name;
  // This name passes the check for configured remotes, so the failure comes from the fetch itself
  // and has a different kind.
  auto nourl = fetch::fetch({repo.path().string(), "nourl", true}, test::opened(repo.path().string()), git::net::NetContext(net));
  ASSERT_FALSE(nourl);
  EXPECT_TRUE(nourl.error().is(ErrorKind::networkFailed)) << nourl.error().message();
}

TEST(FetchFailureText, OnlyWholeLinesNameARemote) {
  const std::vector<std::string> names = {"origin", "origin2", "up stream", "fork"};
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // The result follows the order of the names, not of the text: fork fails first in the third case
  // but origin is listed first. A line may end in CR LF or in nothing, a repeated line counts
  // once, and a leading space or another prefix rules the line out.
  const Case cases[] = {
      {"error: could not fetch origin2\n", {"origin2"}},
      {"error: could not fetch origin x\n", {}},
      {"error: could not fetch fork\r\nerror: could not fetch origin", {"origin", "fork"}},
      {"error: could not fetch up stream\nerror: could not fetch up stream\n", {"up stream"}},
      {"warning: could not fetch origin\n error: could not fetch fork\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(git::net::fetch_failure_text(names, c.text), c.expected) << c.text;
  EXPECT_EQ(git::net::fetch_failure_text({"a", "a"}, "error: could not fetch a\n"), std::vector<std::string>{"a"});
}

// A remote whose git side records its process id and then waits for a file that
// never comes (the run is stopped first).
struct SlowPeer {
  TempDir dir;
  fs::path pids = dir / "pids";
  // Git runs the configured command in place of its own helper on the remote side. The script
  // writes its process id before it waits, so the file's content proves that the peer is running.
  // The SlowPeer must outlive the run, since its folder holds the script.
  void install(const GitRepo& repo, const char* key) const {
    const fs::path script = vorn::test::write_script(
        dir / "peer", "echo $$ >> '" + pids.string() + "'\nwhile [ ! -e '" + (dir / "never").string() +
                          "' ]; do sleep 0.05; done\nexec git-" + (std::string(key) == "uploadpack" ? "upload-pack" : "receive-pack") +
                          " \"$@\"\n");
    repo.git({"config", std::string("remote.origin.") + key, script.string()});
  }
};

TEST(Fetch, ASlowFetchIsBusyForOthersAndStopsWhenCancelled) {
  GitRepo repo;
  repo.commit("base");
  grow(repo.add_bare_remote(), 1);
  SlowPeer peer;
  peer.install(repo, "uploadpack");
  git::NetOps net;
  auto running = std::async(std::launch::async, [&] { return fetch::fetch({repo.path().string(), "origin", false}, test::opened(repo.path().string()), git::net::NetContext(net)); });
  // Waiting for the process id ensures the first fetch is under way before the second one starts;
  // otherwise either could win.
  const auto pids = vorn::test::wait_for_pids(peer.pids, 1, 30s);
  ASSERT_EQ(pids.size(), 1u);

  EXPECT_TRUE(fetch::fetch({repo.path().string(), std::nullopt, true}, test::opened(repo.path().string()), git::net::NetContext(net)).error().is(ErrorKind::repoBusy));

  // Operations are keyed by the canonical path, so the key has to be built from that and not from
  // the path as given.
  EXPECT_TRUE(net.cancel(git::OpKey::repo(canonical(repo))));
  auto cancelled = running.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled));
  // Cancelling must end the peer process too, not just the git command that started it.
  EXPECT_TRUE(vorn::test::wait_gone(pids[0]));
  EXPECT_TRUE(net.snapshot().empty());
}

TEST(Fetch, ASilentPeerTimesOut) {
  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  SlowPeer peer;
  peer.install(repo, "uploadpack");
  git::NetOps net;
  git::net::NetContext context(net);
  // A loaded machine can take longer than a short limit to start the peer at all;
  // the limit doubles until a run reaches it, and every run must end timed out.
  std::vector<pid_t> pids;
  // The limits run 300 ms, 600 ms and so on up to 38.4 s, at most eight runs, and the loop ends
  // once a peer has written its id.
  for (auto limit = 300ms; pids.empty() && limit <= 40s; limit *= 2) {
    context.stall_limit = limit;
    auto stalled = fetch::fetch({repo.path().string(), "origin", false}, test::opened(repo.path().string()), context);
    ASSERT_FALSE(stalled);
    ASSERT_TRUE(stalled.error().is(ErrorKind::timedOut)) << stalled.error().message();
    // The run is over and its tree killed, so a peer that started has written its id.
    pids = vorn::test::wait_for_pids(peer.pids, 1, 0ms);
  }
  // Still empty if no run lasted long enough to start the peer, so this has to stop the test
  // before the element is read.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(vorn::test::wait_gone(pids[0]));
}

}  // namespace
