#include "process/process.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/app_dirs.hpp"
#include "git/run/cli.hpp"
#include "git/run/config.hpp"
#include "platform/job.hpp"
#include "platform/spawn.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TempDir;

Command sh(const std::string& script) {
  Command cmd("sh");
  cmd.args({"-c", script});
  return cmd;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(Command, EnvironmentChangesApplyInOrder) {
  test::ScopedEnv a("VORN_T_A", "inherited");
  test::ScopedEnv b("VORN_T_B", "inherited");
  Command cmd("x");
  cmd.env("VORN_T_A", "one").env_remove("VORN_T_B").env("VORN_T_C", "c").env("VORN_T_A", "two");
  auto env = cmd.environment();
  auto count = [&](const std::string& entry) { return std::count(env.begin(), env.end(), entry); };
  EXPECT_EQ(count("VORN_T_A=two"), 1);
  EXPECT_EQ(count("VORN_T_A=one") + count("VORN_T_A=inherited"), 0);
  EXPECT_EQ(count("VORN_T_B=inherited"), 0);
  EXPECT_EQ(count("VORN_T_C=c"), 1);
  EXPECT_TRUE(std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PATH="); }));
}

TEST(Run, AnswersOutputOnSuccessAndNothingOnFailure) {
  auto ok = run(sh("printf 'out'; echo err >&2"), std::nullopt, 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::optional<std::string>("out"));

  auto failed = run(sh("printf 'out'; exit 1"), std::nullopt, 5);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, std::nullopt);
}

TEST(Run, FeedsInputAndCollectsLargeOutput) {
  std::string input(10 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = char('a' + i % 26);
  auto out = run(Command("cat"), input, 10);
  ASSERT_TRUE(out);
  ASSERT_TRUE(*out);
  EXPECT_TRUE(**out == input);
}

TEST(Run, InputToAChildThatNeverReadsIsNotABrokenPipe) {
  // With SIGPIPE at its default (as in this test program) a broken pipe would end the
  // whole process; the runner must answer instead.
  auto out = run(Command("true"), std::string(10 * 1024 * 1024, 'x'), 5);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::optional<std::string>(""));
}

TEST(Run, TimeLimitKillsTheWholeTree) {
  TempDir dir;
  test::KillAtEnd cleanup;
  const auto pids = dir / "pids";
  auto start = Clock::now();
  auto out = run(sh("echo $$ > '" + pids.string() + "'; sleep 30 & echo $! >> '" + pids.string() + "'; sleep 30"),
                 std::nullopt, 1);
  double took = seconds_since(start);
  auto ids = test::wait_for_pids(pids, 2, 0ms);
  cleanup.add(ids);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::timedOut));
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 15.0);  // the limit ended it, not the 30 s sleeps
  ASSERT_EQ(ids.size(), 2u);
  for (pid_t p : ids) EXPECT_TRUE(test::wait_gone(p)) << p;
}

TEST(Run, LimitOfZeroTimesOutAtOnce) {
  auto start = Clock::now();
  auto out = run(Command("sleep").arg("5"), std::nullopt, 0);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::timedOut));
  EXPECT_LT(seconds_since(start), 4.0);  // not the 5 s sleep
}

TEST(Run, ExitWhileADescendantHoldsThePipeAnswersWhatWasRead) {
  TempDir dir;
  test::KillAtEnd cleanup;
  const auto pid_file = dir / "pid";
  auto start = Clock::now();
  auto out = run(sh("printf 'early'; sleep 30 & echo $! > '" + pid_file.string() + "'; exit 0"), std::nullopt, 10);
  double took = seconds_since(start);
  auto ids = test::wait_for_pids(pid_file, 1);
  cleanup.add(ids);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::optional<std::string>("early"));
  EXPECT_GE(took, 0.2);  // the 250 ms allowance for the rest of the output
  EXPECT_LT(took, 8.0);  // not the 10 s limit
  // A plain run does not take its leftovers with it.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_FALSE(test::process_gone(ids[0]));
}

TEST(Run, StartFailureIsIo) {
  auto out = run(Command("vorn-no-such-program"), std::nullopt, 5);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::io));
}

TEST(KillTree, EndsAStartedChildAndIsHarmlessAfterwards) {
  auto child = start(Command("sleep").arg("30"));
  ASSERT_TRUE(child);
  pid_t pid = child->id();
  kill_tree(*child);
  EXPECT_TRUE(child->reaped());
  EXPECT_TRUE(test::wait_gone(pid));
  kill_tree(*child);  // already reaped: nothing happens
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
}

TEST(Child, DroppingAnUnwaitedChildKillsIt) {
  pid_t pid;
  {
    auto child = start(Command("sleep").arg("30"));
    ASSERT_TRUE(child);
    pid = child->id();
  }
  EXPECT_TRUE(test::wait_gone(pid));
}

TEST(Child, ADetachedChildOutlivesItsOwner) {
  pid_t pid;
  {
    auto child = start(Command("sleep").arg("600").detached());
    ASSERT_TRUE(child);
    pid = child->id();
  }
  // Neither killed nor reaped: it still runs, and its exit is still to be collected.
  auto state = platform::peek_exit(pid);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, std::nullopt);
  platform::kill_group(pid);
  EXPECT_TRUE(platform::reap(pid));
}

// Every child but a detached one is in the program's job from its start until its exit
// is seen; quitting kills only the runs marked for it, the others finish.
TEST(Child, IsInTheJobUntilItsExitIsSeen) {
  test::KillAtEnd cleanup;
  const int before = platform::job_group_count();
  auto plain = start(Command("sleep").arg("30"));
  auto stopped = start(Command("sleep").arg("30").quit_stops());
  auto detached = start(Command("sleep").arg("30").detached());
  ASSERT_TRUE(plain && stopped && detached);
  cleanup.add(std::vector<pid_t>{plain->id(), stopped->id(), detached->id()});
  EXPECT_TRUE(plain->in_job());
  EXPECT_TRUE(stopped->in_job());
  EXPECT_FALSE(detached->in_job());
  EXPECT_EQ(platform::job_group_count(), before + 2);

  platform::kill_job_groups();  // what quitting does
  EXPECT_EQ(stopped->wait(), 128 + SIGKILL);
  EXPECT_FALSE(stopped->in_job());
  auto still = plain->try_wait();
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, std::nullopt);
  EXPECT_TRUE(plain->in_job());
  EXPECT_EQ(platform::job_group_count(), before + 1);
  kill_tree(*plain);
  EXPECT_FALSE(plain->in_job());
  EXPECT_EQ(platform::job_group_count(), before);
  platform::kill_group(detached->id());
  EXPECT_TRUE(platform::reap(detached->id()));

  // An exit seen by try_wait takes the group out before anything reaps the child.
  auto quick = start(Command("sh").args({"-c", "exit 3"}));
  ASSERT_TRUE(quick);
  EXPECT_TRUE(test::eventually([&] {
    auto state = quick->try_wait();
    return state && *state == std::optional<int>(3);
  }, 30s));
  EXPECT_FALSE(quick->in_job());
  EXPECT_FALSE(quick->reaped());
  EXPECT_EQ(quick->wait(), 3);

  // A whole run through the one wait loop leaves the job as it was.
  auto out = run(sh("echo done"), std::nullopt, 600);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::optional<std::string>("done\n"));
  EXPECT_EQ(platform::job_group_count(), before);
}

TEST(Command, AClearedEnvironmentHoldsOnlyWhatIsSet) {
  test::ScopedEnv a("VORN_T_A", "inherited");
  Command cmd("env");
  cmd.env("VORN_T_B", "dropped").env_clear().env("VORN_T_C", "c");
  EXPECT_EQ(cmd.environment(), std::vector<std::string>{"VORN_T_C=c"});
  // Without PATH the program is still found on the system's search path.
  auto out = run(std::move(cmd), std::nullopt, 600);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->has_value());
  // Beside what was set, only the mark of the program's job, which every child it
  // waits for carries.
  const std::string mark = "VORN_JOB_RUN=" + std::to_string(::getpid()) + ".";
  EXPECT_TRUE((*out)->starts_with("VORN_T_C=c\n" + mark)) << **out;
  EXPECT_EQ(std::count((*out)->begin(), (*out)->end(), '\n'), 2) << **out;
}

// A detached child is not the program's: it carries no mark of the job, not even one
// the program inherited.
TEST(Command, ADetachedChildCarriesNoMarkOfTheJob) {
  test::ScopedEnv inherited("VORN_JOB_RUN", "1.1");
  auto child = start(Command("env").env("VORN_T_C", "c").detached().stdout_io(Stdio::pipe));
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->in_job());
  auto out = io::read_all(child->stdout_pipe().get());
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("VORN_T_C=c\n"), std::string::npos);
  EXPECT_EQ(out->find("VORN_JOB_RUN="), std::string::npos) << *out;
  EXPECT_EQ(child->wait(), 0);
}

// ---- Session ----

// A session test: a folder for the pid files its scripts write, and every process
// named there killed at the end.
class SessionRun : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
  // The ids the script wrote to the file, once there are `count` of them.
  std::vector<pid_t> pids(const std::string& name, std::size_t count) {
    auto ids = test::wait_for_pids(dir / name, count);
    cleanup.add(ids);
    return ids;
  }
  static OutputSink into(std::string& text) {
    return [&text](std::string_view chunk, std::chrono::milliseconds) { text.append(chunk); };
  }

  TempDir dir;
  test::KillAtEnd cleanup;
};

TEST_F(SessionRun, StallLimitCountsFromTheLastOutput) {
  // Eight lines a quarter of the stall limit apart outlast the limit, then silence. A
  // loaded machine can stretch a gap past the limit: the limit doubles, and the gaps
  // with it, until a run has written every line; every run must end timed out.
  std::string out;
  int run = 0;
  for (auto limit = 400ms; out != "1\n2\n3\n4\n5\n6\n7\n8\n" && limit <= 26s; limit *= 2, ++run) {
    out.clear();
    const std::string pid_file = "pid" + std::to_string(run);
    const std::string gap = std::to_string(double(limit.count()) / 4000);
    SessionIo io;
    io.on_stdout = into(out);
    auto session = Session::start(sh("echo $$ > " + file(pid_file) + "; for i in 1 2 3 4 5 6 7 8; do echo $i; sleep " +
                                     gap + "; done; exec sleep 300"),
                                  std::move(io));
    ASSERT_TRUE(session) << session.error().message();
    WaitPolicy policy;
    policy.stall_limit = limit;
    auto ended = session->wait(policy);
    ASSERT_FALSE(ended);
    ASSERT_TRUE(ended.error().is(ErrorKind::timedOut)) << ended.error().message();
    // The tree is killed; a shell that got as far as its first line wrote its id.
    auto ids = test::wait_for_pids(dir / pid_file, 1, 0ms);
    cleanup.add(ids);
    if (!out.empty()) {
      ASSERT_EQ(ids.size(), 1u);
    }
    for (pid_t id : ids) EXPECT_TRUE(test::wait_gone(id));
  }
  EXPECT_EQ(out, "1\n2\n3\n4\n5\n6\n7\n8\n");  // the output kept it alive to its end
}

TEST_F(SessionRun, CancelFlagStopsTheWholeTree) {
  auto session =
      Session::start(sh("echo $$ > " + file("pids") + "; sleep 30 & echo $! >> " + file("pids") + "; wait"), SessionIo{});
  ASSERT_TRUE(session) << session.error().message();
  std::atomic<bool> cancel{false};
  std::vector<pid_t> seen;
  std::thread canceller([&] {
    seen = pids("pids", 2);
    cancel = true;
  });
  WaitPolicy policy;
  policy.cancel = &cancel;
  auto ended = session->wait(policy);
  canceller.join();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is(ErrorKind::cancelled));
  ASSERT_EQ(seen.size(), 2u);
  for (pid_t p : seen) EXPECT_TRUE(test::wait_gone(p)) << p;
}

TEST_F(SessionRun, DrainEndsWhileADescendantKeepsThePipesOpen) {
  std::string out, err;
  SessionIo io;
  io.on_stdout = into(out);
  io.on_stderr = into(err);
  auto session =
      Session::start(sh("printf out; printf err >&2; sleep 30 & echo $! > " + file("pid") + "; exit 4"), std::move(io));
  ASSERT_TRUE(session) << session.error().message();
  auto ended = session->wait(WaitPolicy{});
  auto ids = pids("pid", 1);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->code, 4);
  EXPECT_EQ(out, "out");
  EXPECT_EQ(err, "err");
  // A normal end leaves what the child started running.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_FALSE(test::process_gone(ids[0]));
}

TEST_F(SessionRun, AnErrorFromTheExitHookEndsTheRunAndWhatTheChildLeft) {
  auto session =
      Session::start(sh("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > " + file("pid") + "; exit 3"), SessionIo{});
  ASSERT_TRUE(session) << session.error().message();
  std::vector<int> codes;
  WaitPolicy policy;
  policy.on_exit = [&](int code) -> Status {
    codes.push_back(code);
    return std::unexpected(CommandError(ErrorKind::cancelled));
  };
  auto ended = session->wait(policy);
  auto ids = pids("pid", 1);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is(ErrorKind::cancelled));
  EXPECT_EQ(codes, std::vector<int>{3});
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(test::wait_gone(ids[0]));
}

TEST_F(SessionRun, ExchangesLinesAndLeavesTheEndToWait) {
  std::string err, out;
  SessionIo io;
  io.line_input = true;
  io.on_stderr = into(err);
  io.on_stdout = into(out);
  // A reply written in two pieces, and two lines of input answered one by one; a
  // second line of the last reply stays for wait().
  auto session = Session::start(sh("while read l; do printf 'got '; echo \"$l\" >&2; echo \"$l\"; "
                                   "[ \"$l\" = last ] && echo after; done; exit 5"),
                                std::move(io));
  ASSERT_TRUE(session) << session.error().message();
  auto first = session->exchange("one\n", WaitPolicy{});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "got one\n");
  auto both = session->exchange("two\nlast\n", WaitPolicy{});
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(*both, "got two\n");
  auto next = session->exchange("", WaitPolicy{});
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(*next, "got last\n");
  auto ended = session->wait(WaitPolicy{});
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->code, 5);
  EXPECT_EQ(out, "after\n");
  EXPECT_EQ(err, "one\ntwo\nlast\n");
}

TEST_F(SessionRun, AnExchangeWithAChildThatEndsAnswersWhatCame) {
  SessionIo io;
  io.line_input = true;
  auto session = Session::start(sh("read l; printf 'no newline'; exit 3"), std::move(io));
  ASSERT_TRUE(session) << session.error().message();
  auto reply = session->exchange("x\n", WaitPolicy{});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "no newline");
  auto again = session->exchange("y\n", WaitPolicy{});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, "");
  auto ended = session->wait(WaitPolicy{});
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->code, 3);
}

TEST_F(SessionRun, AnExchangeReadsStandardErrorWhileItWaitsForTheReply) {
  // More than a pipe holds goes to standard error before the reply: a reader of
  // standard output alone would wait for ever.
  std::string err;
  SessionIo io;
  io.line_input = true;
  io.on_stderr = into(err);
  auto session = Session::start(sh("read l; head -c 300000 /dev/zero | tr '\\0' e >&2; echo ok"), std::move(io));
  ASSERT_TRUE(session) << session.error().message();
  auto reply = session->exchange("go\n", WaitPolicy{});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "ok\n");
  ASSERT_TRUE(session->wait(WaitPolicy{}));
  EXPECT_EQ(err.size(), 300000u);
  EXPECT_EQ(err.find_first_not_of('e'), std::string::npos);
}

TEST_F(SessionRun, AnExchangeBreakingItsTimeLimitKillsTheTree) {
  SessionIo io;
  io.line_input = true;
  auto session = Session::start(sh("echo $$ > " + file("pid") + "; read l; exec sleep 300"), std::move(io));
  ASSERT_TRUE(session) << session.error().message();
  WaitPolicy policy;
  policy.time_limit = 200ms;
  auto reply = session->exchange("x\n", policy);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is(ErrorKind::timedOut)) << reply.error().message();
  auto ids = pids("pid", 1);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(test::wait_gone(ids[0]));
}

TEST(RunQuick, RunsGitFromThePrivateTemporaryFolder) {
  test::IsolatedHome home;
  auto out = git::cli::run_quick({"-c", "alias.where=!pwd", "where"});
  ASSERT_TRUE(out);
  ASSERT_TRUE(*out);
  EXPECT_EQ(**out, app_dirs::temp().string() + "\n");

  // Outside any repository, so git finds none there.
  auto top = git::cli::run_quick({"rev-parse", "--git-dir"});
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, std::nullopt);
}

TEST(ConfigGetRegexp, AnswersMatchesOrEmptyText) {
  test::IsolatedHome home;
  test::GitRepo repo;
  repo.git({"config", "vorn.first", "1"});
  repo.git({"config", "vorn.second", "two words"});
  EXPECT_EQ(git::config::get_regexp({}, repo.path(), "^vorn\\.", {}, 5), "vorn.first 1\nvorn.second two words\n");
  EXPECT_EQ(git::config::get_regexp({}, repo.path(), "^nothing\\.", {}, 5), "");
  EXPECT_EQ(git::config::get_regexp({"-c", "extra.key=x"}, std::nullopt, "^extra\\.", {}, 5), "extra.key x\n");
  EXPECT_EQ(git::config::get_regexp({}, std::nullopt, "^from\\.", {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "from.env"},
                                                                  {"GIT_CONFIG_VALUE_0", "y"}}, 5),
            "from.env y\n");
}

// A child that opens a FIFO nobody writes to waits for ever, printing nothing: with the
// limit set it is ended and the answer names the FIFO; a child that is merely quiet,
// or reads a pipe, runs to its end.
TEST_F(SessionRun, AChildWaitingToOpenAFifoIsEndedAndTheFifoNamed) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  WaitPolicy policy;
  policy.fifo_open_limit = 200ms;
  Command waits = sh("cd " + file("") + " && exec cat pipe");
  auto session = Session::start(std::move(waits), SessionIo{});
  ASSERT_TRUE(session) << session.error().message();
  auto ended = session->wait(policy);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is(ErrorKind::io));
  EXPECT_EQ(ended.error().text(), (dir / "pipe").string() + ": not a regular file");

  std::string out;
  SessionIo io;
  io.on_stdout = into(out);
  // Quiet for longer than the limit, then a read of its own pipe: neither is a FIFO's open.
  auto quiet = Session::start(sh("sleep 1; echo done | cat"), std::move(io));
  ASSERT_TRUE(quiet) << quiet.error().message();
  auto finished = quiet->wait(policy);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->code, 0);
  EXPECT_EQ(out, "done\n");
}

}  // namespace
}  // namespace vorn::process
