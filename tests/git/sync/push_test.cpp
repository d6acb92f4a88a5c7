/*
 * Tests pushing at three levels: a filter that takes git's closing failure line out of the hook
 * output, the mapping of git's error text to an ErrorKind, and real runs against a local bare
 * remote. The real runs of a test share one NetOps, which lets a single network run at a time work
 * on a repository. To show that, a peer script blocks the first run, and further pushes and
 * fetches must be refused until that run is cancelled.
 */
#include "git/sync/push.hpp"

#include <future>

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "git/sync/fetch.hpp"
#include "support/fixtures.hpp"
#include "support/held_repo.hpp"
#include "support/processes.hpp"

namespace {

using vorn::ErrorKind;
using vorn::test::GitRepo;
using vorn::test::TempDir;
namespace fs = std::filesystem;
namespace git = vorn::git;
namespace hooks = vorn::git::hooks;
using git::push::PushLineFilter;
using namespace std::chrono_literals;

// This start of git's closing line is 35 characters long, so the cases cut at 9, 13 and 19 stop
// inside it, while the cut at 40 lies past it, in the quoted address.
constexpr std::string_view failed = "error: failed to push some refs to ";

struct Recorder {
  std::vector<hooks::HookEvent> events;
  // The sink captures this, so a Recorder must not move and has to outlive the filter that writes
  // to it; the tests declare it first for that reason.
  hooks::HookEventSink sink() {
    return [this](hooks::HookEvent e) { events.push_back(std::move(e)); };
  }
};

hooks::HookEvent output(std::string text) { return hooks::HookOutput{"pre-push", std::move(text)}; }

// Text that could still grow into the closing line is held back until later input decides. After
// "error: fa" comes "tal", which breaks the match at the "t", so both pieces go out joined as one
// event. Once the whole start has matched, the rest is dropped up to the newline, across as many
// pieces as it takes.
TEST(PushLineFilter, GitsClosingLineNeverPassesEvenInPieces) {
  struct Case {
    const char* name;
    std::vector<hooks::HookEvent> in;
    std::vector<hooks::HookEvent> out;
  };
  const std::string line = std::string(failed) + "'/srv/origin.git'\n";
  const Case cases[] = {
      {"split after 19 bytes",
       {output("checking\n" + line.substr(0, 19)), output(line.substr(19) + "last\n")},
       {output("checking\n"), output("last\n")}},
      {"a short complete line is passed on whole", {output(line.substr(0, 13) + "\n")}, {output(line.substr(0, 13) + "\n")}},
      {"a withheld start goes out before finished",
       {output("a\n" + line.substr(0, 9)), hooks::HookFinished{"pre-push", 1}},
       {output("a\n"), output(line.substr(0, 9)), hooks::HookFinished{"pre-push", 1}}},
      {"the rest of a long line is skipped",
       {output(line.substr(0, 40)), output(line.substr(40, 3)), output(line.substr(43) + "after\n")},
       {output("after\n")}},
      {"a start that turns into another line", {output("error: fa"), output("tal\n")}, {output("error: fatal\n")}},
      {"started passes through", {hooks::HookStarted{"pre-push"}, output(line)}, {hooks::HookStarted{"pre-push"}}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    PushLineFilter filter(recorder.sink());
    for (const auto& e : c.in) filter(e);
    filter.finish();
    EXPECT_EQ(recorder.events, c.out) << c.name;
  }
  // Here no finished event arrives, so finish() alone has to release the three held characters.
  Recorder recorder;
  PushLineFilter filter(recorder.sink());
  filter(output("err"));
  filter.finish();
  EXPECT_EQ(recorder.events, std::vector<hooks::HookEvent>{output("err")});
}

// The flag matters for "(already exists)": it gives tagExists when true and pushRejected when
// false. "(stale info)" gives staleLease either way.
TEST(PushFailure, ClassifiedByGitsTexts) {
  struct Case {
    const char* text;
    bool tags;
    ErrorKind expected;
  };
  const Case cases[] = {
      {" ! [rejected] main -> main (stale info)\n", false, ErrorKind::staleLease},
      {" ! [rejected] main -> main (fetch first)\n", false, ErrorKind::pushRejected},
      {" ! [rejected] main -> main (non-fast-forward)\n", false, ErrorKind::pushRejected},
      {" ! [rejected] v1 -> v1 (already exists)\n", true, ErrorKind::tagExists},
      {" ! [rejected] v1 -> v1 (already exists)\n", false, ErrorKind::pushRejected},
      {" ! [rejected] v1 -> v1 (stale info)\n", true, ErrorKind::staleLease},
      {"ssh: Could not resolve host: example.invalid\n", false, ErrorKind::networkFailed},
      {"fatal: Authentication failed for 'https://x/'\n", false, ErrorKind::authFailed},
      {"fatal: something else\n", false, ErrorKind::git},
      {"error: cannot lock ref 'refs/remotes/origin/main': Unable to create '/r/.git/refs/remotes/origin/main.lock': File exists.\n",
       false, ErrorKind::repoBusy},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(git::push::classify_push_failure({1, "", c.text}, c.tags).is(c.expected)) << c.text;
}

TEST(PushRejections, ATagTheRemoteHasAlready) {
  GitRepo repo;
  repo.commit("base");
  repo.tag("v1");
  repo.add_bare_remote();
  repo.git({"push", "-q", "origin", "v1"});
  repo.commit("more");
  // Repointing v1 makes the local and remote tags differ. An unchanged tag would count as up to
  // date and git would not refuse it.
  repo.git({"tag", "-f", "v1"});
  git::NetOps net;
  const git::cli::Args words{"push", "--progress", "--", "origin", "refs/tags/v1:refs/tags/v1"};
  auto refused = git::net::parse_push_rejections(git::net::NetContext(net), repo.path().string(), "origin", words);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::tagExists)) << refused.error().message();
  // The same words sent through push_and_classify come back as pushRejected, so the kind of error
  // depends on the route taken and not on git's text alone.
  auto branch = git::push::push_and_classify(git::net::NetContext(net), {repo.path().string(), "origin"}, words,
                                             std::nullopt, {});
  EXPECT_TRUE(branch.error().is(ErrorKind::pushRejected));
  repo.git({"tag", "v2"});
  EXPECT_TRUE(git::net::parse_push_rejections(git::net::NetContext(net), repo.path().string(), "origin",
                                              {"push", "--progress", "--", "origin", "refs/tags/v2:refs/tags/v2"}));
  EXPECT_TRUE(net.snapshot().empty());
}

// Replaces the remote side of push and fetch with a script that appends its pid to a file and then
// sleeps until a file appears that the tests never create. A run therefore stays blocked until it
// is stopped, and the growing pid file tells how many runs have reached the peer.
struct SlowReceiver {
  TempDir dir;
  // Built from dir, so it has to be declared after it.
  fs::path pids = dir / "pids";
  explicit SlowReceiver(const GitRepo& repo) {
    const fs::path script =
        vorn::test::write_script(dir / "peer", "echo $$ >> '" + pids.string() + "'\nwhile [ ! -e '" + (dir / "never").string() +
                                                   "' ]; do sleep 0.05; done\nexec git-receive-pack \"$@\"\n");
    repo.git({"config", "remote.origin.receivepack", script.string()});
    repo.git({"config", "remote.origin.uploadpack", script.string()});
  }
};

TEST(Push, BusyBesideASlowRunAndCancelled) {
  GitRepo repo;
  repo.commit("base");
  repo.add_bare_remote();
  repo.commit("more");
  SlowReceiver peer(repo);
  git::NetOps net;
  const git::push::PushRequest request{"origin", std::nullopt, std::nullopt, false};
  auto running = std::async(std::launch::async, [&] {
    return git::push::push(git::net::NetContext(net), repo.path().string(), test::opened(repo.path()), request, {});
  });
  // The pid proves that the first push is under way. Without this wait the second push could get
  // in first and block on the peer itself.
  const auto pids = vorn::test::wait_for_pids(peer.pids, 1, 30s);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(git::push::push(git::net::NetContext(net), repo.path().string(), test::opened(repo.path()), request, {}).error().is(ErrorKind::repoBusy));
  EXPECT_TRUE(git::fetch::fetch({repo.path().string(), "origin", true}, test::opened(repo.path().string()), git::net::NetContext(net)).error().is(ErrorKind::repoBusy));
  EXPECT_TRUE(net.cancel(git::OpKey::repo(*vorn::paths::canonicalize(repo.path()))));
  auto cancelled = running.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled));
  // The script has to be gone as well as git, because left alone it would go on sleeping.
  EXPECT_TRUE(vorn::test::wait_gone(pids[0]));

  // A push while a fetch waits on the peer is refused just the same.
  auto fetching = std::async(std::launch::async, [&] {
    return git::fetch::fetch({repo.path().string(), "origin", false}, test::opened(repo.path().string()), git::net::NetContext(net));
  });
  // The file still holds the first peer's pid, so the fetch's peer is the second entry.
  const auto second = vorn::test::wait_for_pids(peer.pids, 2, 30s);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(git::push::push(git::net::NetContext(net), repo.path().string(), test::opened(repo.path()), request, {}).error().is(ErrorKind::repoBusy));
  EXPECT_TRUE(net.cancel(git::OpKey::repo(*vorn::paths::canonicalize(repo.path()))));
  EXPECT_TRUE(fetching.get().error().is(ErrorKind::cancelled));

  // A silent peer times out; the limit doubles until a run has reached the peer, as a
  // loaded machine can take longer than a short limit to start it.
  git::net::NetContext impatient(net);
  std::vector<pid_t> third;
  // At most eight tries: 300 ms doubled seven times is 38.4 s, and the next value, 76.8 s, is over
  // the bound.
  for (auto limit = 300ms; third.size() < 3 && limit <= 40s; limit *= 2) {
    impatient.stall_limit = limit;
    auto stalled = git::push::push(impatient, repo.path().string(), test::opened(repo.path()), request, {});
    ASSERT_FALSE(stalled);
    ASSERT_TRUE(stalled.error().is(ErrorKind::timedOut)) << stalled.error().message();
    // The run has ended, so there is nothing to wait for; fewer than three pids means it was
    // stopped before its peer had started.
    third = vorn::test::wait_for_pids(peer.pids, 3, 0ms);
  }
  ASSERT_EQ(third.size(), 3u);
  EXPECT_TRUE(vorn::test::wait_gone(third[2]));
}

}  // namespace
