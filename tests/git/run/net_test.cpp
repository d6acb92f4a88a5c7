#include "git/net/failure.hpp"
#include "git/run/net_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/logging.hpp"
#include "platform/job.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- OpKey and NetOps ----

TEST(OpKey, NamesKindsAndEquality) {
  struct Case {
    OpKey key;
    std::string_view name;
    OperationKind kind;
  } cases[] = {
      {OpKey::repo("/r"), "repo", OperationKind::remote},
      {OpKey::clone(7), "clone", OperationKind::clone},
      {OpKey::github_sign_in(), "githubSignIn", OperationKind::signIn},
      {OpKey::github_lookup(9), "githubLookup", OperationKind::githubLookup},
      {OpKey::ai("/r"), "ai", OperationKind::ai},
      {OpKey::commit("/r"), "commit", OperationKind::commit},
      {OpKey::rebase("/r"), "rebase", OperationKind::rebase},
      {OpKey::remote_tags("/r", "origin"), "remoteTags", OperationKind::remote},
      {OpKey::remote_test("/r"), "remoteTest", OperationKind::remote},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.key.name(), c.name);
    EXPECT_EQ(c.key.kind(), c.kind) << c.name;
  }
  EXPECT_EQ(operation_kind_name(OperationKind::githubLookup), "githubLookup");
  EXPECT_EQ(OpKey::repo("/a//b"), OpKey::repo("/a/b"));     // component by component
  EXPECT_NE(OpKey::repo("/a/B"), OpKey::repo("/a/b"));      // letter case counts
  EXPECT_NE(OpKey::repo("/a/b"), OpKey::commit("/a/b"));
  EXPECT_NE(OpKey::remote_tags("/a", "x"), OpKey::remote_tags("/a", "y"));
  EXPECT_NE(OpKey::clone(1), OpKey::clone(2));
}

TEST(NetOps, SecondBeginOnATakenKeyIsBusy) {
  NetOps ops;
  auto first = ops.begin(OpKey::repo("/r"));
  ASSERT_TRUE(first);
  auto second = ops.begin(OpKey::repo("/r"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorKind::repoBusy));
  EXPECT_FALSE(first->cancelled());  // the first is unaffected
  EXPECT_TRUE(ops.begin(OpKey::commit("/r")));  // another variant of the same repository may run
  first->end();
  EXPECT_TRUE(ops.begin(OpKey::repo("/r")));
}

TEST(NetOps, CancelSetsTheFlagOfARunningEntryOnly) {
  NetOps ops;
  EXPECT_FALSE(ops.cancel(OpKey::repo("/r")));
  auto reg = ops.begin(OpKey::repo("/r"));
  ASSERT_TRUE(reg);
  auto other = ops.begin(OpKey::repo("/s"));
  EXPECT_TRUE(ops.cancel(OpKey::repo("/r")));
  EXPECT_TRUE(reg->cancelled());
  EXPECT_TRUE(reg->cancel_flag()->load());
  EXPECT_FALSE(other->cancelled());
}

TEST(NetOps, CancelAllClosesTheRegistry) {
  NetOps ops;
  auto a = ops.begin(OpKey::repo("/r"));
  auto b = ops.begin(OpKey::clone(3));
  ops.cancel_all();
  EXPECT_TRUE(a->cancelled());
  EXPECT_TRUE(b->cancelled());
  auto late = ops.begin(OpKey::clone(4));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrorKind::cancelled));
}

TEST(NetOps, TagsDecideWhichAiJobIsCancelled) {
  NetOps ops;
  auto untagged = ops.begin(OpKey::ai("/u"));
  auto yes = ops.begin(OpKey::ai("/y"), true);
  auto no = ops.begin(OpKey::ai("/n"), false);
  EXPECT_EQ(ops.lookup(OpKey::ai("/y")), std::optional<bool>(true));
  EXPECT_EQ(ops.lookup(OpKey::ai("/n")), std::optional<bool>(false));
  EXPECT_EQ(ops.lookup(OpKey::ai("/u")), std::nullopt);
  EXPECT_EQ(ops.lookup(OpKey::ai("/missing")), std::nullopt);

  ops.cancel_with_tag(OpKey::ai("/y"), false);  // a different value: keeps running
  ops.cancel_with_tag(OpKey::ai("/n"), false);
  ops.cancel_with_tag(OpKey::ai("/u"), true);   // no tag: always cancelled
  ops.cancel_with_tag(OpKey::ai("/missing"), true);
  EXPECT_FALSE(yes->cancelled());
  EXPECT_TRUE(no->cancelled());
  EXPECT_TRUE(untagged->cancelled());
}

TEST(NetOps, SnapshotListsEveryKey) {
  NetOps ops;
  auto a = ops.begin(OpKey::clone(2));
  auto b = ops.begin(OpKey::repo("/r"));
  auto c = ops.begin(OpKey::remote_tags("/r", "origin"));
  auto keys = ops.snapshot();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], OpKey::repo("/r"));
  EXPECT_EQ(keys[1], OpKey::clone(2));
  EXPECT_EQ(keys[2], OpKey::remote_tags("/r", "origin"));
}

TEST(NetOps, TheGuardEndsItsEntryOnEveryWayOut) {
  NetOps ops;
  const OpKey key = OpKey::repo("/r");
  { auto reg = ops.begin(key); }  // scope end
  EXPECT_TRUE(ops.snapshot().empty());

  std::optional<NetRegistration> moved;
  {
    auto reg = ops.begin(key);
    moved.emplace(std::move(*reg));
  }  // the moved-from guard ends nothing
  EXPECT_EQ(ops.snapshot().size(), 1u);
  moved.reset();
  EXPECT_TRUE(ops.snapshot().empty());

  // Ended early, a guard never removes a later registration of the same key.
  auto early = ops.begin(key);
  early->end();
  auto later = ops.begin(key);
  ASSERT_TRUE(later);
  early->end();
  { auto dropped = std::move(early); }
  EXPECT_EQ(ops.snapshot().size(), 1u);
  later->end();

  // A run that fails before its child starts still leaves the table.
  IsolatedHome home;
  TempDir empty;
  {
    test::ScopedEnv path("PATH", empty.path().string());
    net_run::NetRunRequest req;
    req.folder = empty.path();
    req.args = {"fetch"};
    auto out = net_run::run_registered(ops, key, std::move(req));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(ErrorKind::gitMissing));
  }
  EXPECT_TRUE(ops.snapshot().empty());

  // A refused registration leaves the holder in place.
  auto holder = ops.begin(key);
  auto refused = net_run::run_registered(ops, key, net_run::NetRunRequest{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::repoBusy));
  EXPECT_EQ(ops.snapshot().size(), 1u);
}

// Whether the thread sits in a futex wait (a condition variable's, here): /proc shows
// the system call a blocked thread is in.
bool blocked_in_futex(pid_t tid) {
  std::string call = test::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  // A wait that a stop signal interrupted goes on in restart_syscall.
  return call.starts_with(std::to_string(SYS_futex) + " ") || call.starts_with(std::to_string(SYS_restart_syscall) + " ");
}

// Runs wait_empty(limit) on a thread of its own.
class Waiter {
 public:
  Waiter(NetOps& ops, std::chrono::milliseconds limit)
      : thread_([this, &ops, limit] {
          tid_ = ::gettid();
          auto start = Clock::now();
          ops.wait_empty(limit);
          returned_at_ = Clock::now();
          took_ = std::chrono::duration<double>(returned_at_ - start).count();
          left_ = ops.snapshot().size();
          returned_ = true;
        }) {}
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }
  // Once the waiter has returned or sits in its wait.
  bool waiting_or_returned() { return returned_ || (tid_ && blocked_in_futex(tid_)); }
  bool returned() const { return returned_; }
  void join() { thread_.join(); }
  double took() const { return took_; }
  Clock::time_point returned_at() const { return returned_at_; }
  std::size_t left() const { return left_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> returned_{false};
  double took_ = 0;
  Clock::time_point returned_at_;
  std::size_t left_ = 0;
  std::thread thread_;
};

TEST(NetOps, WaitEmptyWakesWhenTheLastEntryLeaves) {
  NetOps ops;
  auto start = Clock::now();
  ops.wait_empty(2s);
  EXPECT_LT(seconds_since(start), 0.1);  // nothing registered: at once

  auto a = ops.begin(OpKey::repo("/a"));
  auto b = ops.begin(OpKey::repo("/b"));
  Waiter waiter(ops, 60s);
  ASSERT_TRUE(test::eventually([&] { return waiter.waiting_or_returned(); }, 10s));
  a->end();  // others remain: nobody wakes
  ASSERT_TRUE(test::eventually([&] { return waiter.waiting_or_returned(); }, 10s));
  EXPECT_FALSE(waiter.returned());
  const auto last_left = Clock::now();
  b->end();
  waiter.join();
  EXPECT_EQ(waiter.left(), 0u);
  EXPECT_LT(waiter.returned_at() - last_left, 30s);  // woken, not at its 60 s limit
}

TEST(NetOps, WaitEmptyGivesUpAtItsLimit) {
  // One leaves while it waits; the other keeps it waiting. A loaded machine can let
  // the limit pass before the first leaves: the limit doubles until one left in time.
  for (auto limit = 300ms; limit <= 20s; limit *= 2) {
    NetOps ops;
    auto a = ops.begin(OpKey::repo("/a"));
    auto b = ops.begin(OpKey::repo("/b"));
    Waiter waiter(ops, limit);
    ASSERT_TRUE(test::eventually([&] { return waiter.waiting_or_returned(); }, 60s));
    a->end();
    waiter.join();
    EXPECT_GE(waiter.took(), std::chrono::duration<double>(limit).count() - 0.01);  // the other never leaves
    if (waiter.left() == 1u) return;
    ASSERT_EQ(waiter.left(), 2u);  // it gave up before the first left
  }
  FAIL() << "the first operation never left while the waiter waited";
}

// ---- network runs ----

std::vector<std::string> env_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class NetRun : public ::testing::Test {
 protected:
  IsolatedHome home;
  GitRepo repo;
  TempDir scratch;
  NetOps ops;
  test::KillAtEnd cleanup;

  // An ssh stand-in that records its own pid and a child's, then waits silently.
  fs::path pids = scratch / "pids";
  void use_silent_ssh() {
    auto script = test::write_script(scratch / "fake-ssh",
                                     "echo $$ >> \"$VORN_TEST_PIDS\"\nsleep 30 &\necho $! >> \"$VORN_TEST_PIDS\"\nwait\n");
    repo.git({"config", "core.sshCommand", script.string()});
  }
  net_run::NetRunRequest ssh_ls_remote() {
    net_run::NetRunRequest req;
    req.folder = repo.path();
    req.args = {"ls-remote", "ssh://127.0.0.1/nothing.git"};
    req.env = {{"VORN_TEST_PIDS", pids.string()}};
    return req;
  }
};

TEST_F(NetRun, LsRemoteOfABareRepositoryOnDisk) {
  std::string head = repo.commit("first", {{"a.txt", "a\n"}});
  repo.add_bare_remote();
  net_run::NetRunRequest req;
  req.folder = repo.path();
  req.args = {"ls-remote", repo.remote()->path().string()};
  req.stall_limit = 120s;
  req.env = {{"GIT_TRACE", (scratch / "trace").string()}};
  auto out = net_run::run_registered(ops, OpKey::repo(repo.path()), std::move(req));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->status, 0);
  EXPECT_NE(out->out.find(head + "\trefs/heads/main"), std::string::npos) << out->out;
  EXPECT_TRUE(fs::exists(scratch / "trace"));
  EXPECT_TRUE(ops.snapshot().empty());
}

TEST_F(NetRun, FlagSetBeforeTheStartNeverStartsGit) {
  auto reg = ops.begin(OpKey::repo(repo.path()));
  ASSERT_TRUE(reg);
  ops.cancel(OpKey::repo(repo.path()));
  net_run::NetRunRequest req;
  req.folder = repo.path();
  req.args = {"status"};
  req.env = {{"GIT_TRACE", (scratch / "trace").string()}};
  auto out = net_run::run(*reg, std::move(req));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::cancelled));
  EXPECT_FALSE(fs::exists(scratch / "trace"));
}

TEST_F(NetRun, CancelStopsASilentSshWithinAPass) {
  use_silent_ssh();
  auto reg = ops.begin(OpKey::repo(repo.path()));
  ASSERT_TRUE(reg);
  Clock::time_point cancelled_at{};
  std::vector<pid_t> seen;
  std::thread canceller([&] {
    seen = test::wait_for_pids(pids, 2);
    cancelled_at = Clock::now();
    ops.cancel(OpKey::repo(repo.path()));
  });
  auto out = net_run::run(*reg, ssh_ls_remote());
  auto returned_at = Clock::now();
  canceller.join();
  cleanup.add(seen);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::cancelled));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_LT(std::chrono::duration<double>(returned_at - cancelled_at).count(), 10.0);  // the run never ends on its own
  for (pid_t p : seen) EXPECT_TRUE(test::wait_gone(p)) << p;
  EXPECT_EQ(platform::job_group_count(), 0);
}

TEST_F(NetRun, StallLimitStopsASilentRun) {
  use_silent_ssh();
  auto req = ssh_ls_remote();
  req.stall_limit = 2s;
  auto start = Clock::now();
  auto out = net_run::run_registered(ops, OpKey::repo(repo.path()), std::move(req));
  double took = seconds_since(start);
  auto seen = test::wait_for_pids(pids, 2, 0ms);
  cleanup.add(seen);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::timedOut));
  EXPECT_GE(took, 1.95);
  EXPECT_LT(took, 15.0);  // the silent ssh never ends on its own
  ASSERT_EQ(seen.size(), 2u);
  for (pid_t p : seen) EXPECT_TRUE(test::wait_gone(p)) << p;
}

TEST_F(NetRun, NoPromptsEnvironment) {
  repo.git({"config", "alias.env", "!env"});
  test::ScopedEnv inherited("GIT_ASKPASS", std::nullopt);
  net_run::NetRunRequest req;
  req.folder = repo.path();
  req.args = {"env"};
  req.no_prompts = true;
  auto out = net_run::run_registered(ops, OpKey::repo(repo.path()), req);
  ASSERT_TRUE(out);
  auto lines = env_lines(out->out);
  EXPECT_TRUE(has(lines, "GIT_ASKPASS="));
  EXPECT_TRUE(has(lines, "SSH_ASKPASS_REQUIRE=never"));
  EXPECT_TRUE(has(lines, "GCM_INTERACTIVE=never"));
  EXPECT_TRUE(has(lines, "GIT_TERMINAL_PROMPT=0"));

  req.no_prompts = false;  // and no bridge: no askpass variables at all
  out = net_run::run_registered(ops, OpKey::repo(repo.path()), req);
  ASSERT_TRUE(out);
  lines = env_lines(out->out);
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("GIT_ASKPASS="); }));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("GCM_INTERACTIVE="); }));
}

// A stand-in for the credential bridge's registration of one run.
struct FakeSession : net_run::AskpassSession {
  struct Record {
    std::vector<bool> announced;
    std::vector<bool> finished;
    bool pending = false;
    CancelFlag flag;
    // Where each announcement is marked as a file, "announced-1" or "announced-0",
    // for a child that waits on it.
    std::optional<std::filesystem::path> marks;
  };
  explicit FakeSession(std::shared_ptr<Record> r) : record(std::move(r)) {}
  cli::EnvVars variables() const override { return {{"GIT_ASKPASS", "/bridge"}, {"VORN_ASKPASS_NONCE", "n"}}; }
  bool is_pending() const override { return record->pending; }
  void announce_wait(bool waiting) override {
    record->announced.push_back(waiting);
    if (record->marks) test::write_file(*record->marks / (waiting ? "announced-1" : "announced-0"), "");
  }
  void finished(bool success) override { record->finished.push_back(success); }
  std::shared_ptr<Record> record;
};

TEST_F(NetRun, AskpassSessionGivesItsVariablesAndHearsTheEnd) {
  repo.git({"config", "alias.env", "!env"});
  auto record = std::make_shared<FakeSession::Record>();
  net_run::NetRunRequest req;
  req.folder = repo.path();
  req.args = {"env"};
  req.askpass = [&](const CancelFlag& flag) {
    record->flag = flag;
    return std::make_unique<FakeSession>(record);
  };
  auto reg = ops.begin(OpKey::repo(repo.path()));
  auto out = net_run::run(*reg, req);
  ASSERT_TRUE(out);
  auto lines = env_lines(out->out);
  EXPECT_TRUE(has(lines, "GIT_ASKPASS=/bridge"));
  EXPECT_TRUE(has(lines, "VORN_ASKPASS_NONCE=n"));
  EXPECT_EQ(record->flag, reg->cancel_flag());  // the bridge can cancel the run
  EXPECT_EQ(record->finished, std::vector<bool>{true});
  EXPECT_TRUE(record->announced.empty());

  req.no_prompts = true;  // no prompts: the bridge is never asked
  record->finished.clear();
  record->flag.reset();
  ASSERT_TRUE(net_run::run(*reg, req));
  EXPECT_EQ(record->flag, nullptr);
  EXPECT_TRUE(record->finished.empty());
}

net_run::RunSetup setup_with(std::shared_ptr<FakeSession::Record> record) {
  net_run::RunSetup setup;
  setup.askpass = std::make_unique<FakeSession>(std::move(record));
  return setup;
}

process::Command sh(const std::string& script) {
  process::Command cmd("sh");
  cmd.args({"-c", script});
  return cmd;
}

// A shell line that waits until the file exists.
std::string wait_for_file(const std::filesystem::path& file) {
  return "while [ ! -e '" + file.string() + "' ]; do sleep 0.01; done";
}

TEST(SpawnAndWait, WaitNoticeIsAnnouncedOnceAndWithdrawnByOutput) {
  // The child stays silent until the notice is out, and runs on until it is
  // withdrawn: however slow the machine, each pass has something to see.
  TempDir dir;
  auto record = std::make_shared<FakeSession::Record>();
  record->marks = dir.path();
  auto setup = setup_with(record);
  setup.wait_notice_delay = 200ms;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto started = Clock::now();
  auto out = net_run::spawn_and_wait(
      flag,
      sh(wait_for_file(dir / "announced-1") + "; echo late >&2; " + wait_for_file(dir / "announced-0")),
      std::move(setup));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->err, "late\n");
  EXPECT_EQ(record->announced, (std::vector<bool>{true, false}));
  EXPECT_GE(Clock::now() - started, 200ms);  // not before its delay
}

TEST(SpawnAndWait, AnOpenPromptIsNotAStall) {
  // The child stays silent for three stall limits: only the open prompt keeps it
  // alive. A silent run without the prompt times out.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto record = std::make_shared<FakeSession::Record>();
  record->pending = true;
  auto setup = setup_with(record);
  setup.stall_limit = 300ms;
  auto out = net_run::spawn_and_wait(flag, sh("sleep 0.9"), std::move(setup));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->status, 0);
  EXPECT_TRUE(record->announced.empty());  // a pending prompt needs no wait notice

  record->pending = false;
  setup = setup_with(record);
  setup.stall_limit = 300ms;
  auto stalled = net_run::spawn_and_wait(flag, sh("exec sleep 300"), std::move(setup));
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().is(ErrorKind::timedOut));
}

TEST(SpawnAndWait, OutputKeepsARunAliveAndReachesTheObserverInOrder) {
  // Five lines a half stall limit apart outlast the limit. Each line is written once
  // the observer has seen the one before, so each comes as its own chunk while the
  // run goes on. A loaded machine can stretch a gap past the limit: the limit
  // doubles, and the gaps with it, until a run has ended on its own.
  TempDir dir;
  Result<net_run::NetRunOutput> out = std::unexpected(CommandError(ErrorKind::timedOut));
  std::string seen;
  int chunks = 0;
  for (auto limit = 400ms; limit <= 26s; limit *= 2) {
    const auto marks = dir / std::to_string(limit.count());
    fs::create_directories(marks);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    net_run::RunSetup setup;
    setup.stall_limit = limit;
    seen.clear();
    chunks = 0;
    setup.progress = [&](std::string_view c) {
      seen.append(c);
      ++chunks;
      test::write_file(marks / ("seen-" + std::to_string(std::count(seen.begin(), seen.end(), '\n'))), "");
    };
    const std::string gap = std::to_string(double(limit.count()) / 2000);
    out = net_run::spawn_and_wait(flag,
                              sh("for i in 1 2 3 4 5; do echo step $i >&2; while [ ! -e '" + marks.string() +
                                 "/seen-'$i ]; do sleep 0.01; done; sleep " + gap + "; done; echo done"),
                              std::move(setup));
    if (out || !out.error().is(ErrorKind::timedOut)) break;
  }
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->out, "done\n");
  EXPECT_EQ(out->err, "step 1\nstep 2\nstep 3\nstep 4\nstep 5\n");
  EXPECT_EQ(seen, out->err);
  EXPECT_EQ(chunks, 5);
}

TEST(SpawnAndWait, CancelledPromptFailureIsCancelled) {
  // Answering "cancel" at a prompt sets the flag and git exits non-zero: with a bridge
  // registration that is the user's cancel, not a git failure.
  // The child exits only once the flag is set, as git does after the prompt's answer.
  TempDir dir;
  const auto answered = dir / "answered";
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto record = std::make_shared<FakeSession::Record>();
  auto setup = setup_with(record);
  setup.progress = [&](std::string_view) {
    flag->store(true);
    test::write_file(answered, "");
  };
  auto out = net_run::spawn_and_wait(
      flag,
      sh("echo 'could not read Username' >&2; while [ ! -e '" + answered.string() + "' ]; do sleep 0.01; done; exit 128"),
      std::move(setup));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::cancelled));
  EXPECT_TRUE(record->finished.empty());
}

TEST(SpawnAndWait, MissingProgramAnswersTheRunsOwnError) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  net_run::RunSetup setup;
  setup.missing_program = CommandError::ai(ErrorKind::aiMissing, AiProvider::claude);
  auto out = net_run::spawn_and_wait(flag, process::Command("vorn-no-such-tool"), std::move(setup));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrorKind::aiMissing));
}

TEST(SpawnAndWait, RunsBelongToTheJobOnlyWhileTheyRun) {
  TempDir dir;
  test::KillAtEnd cleanup;
  auto flag = std::make_shared<std::atomic<bool>>(false);

  // Quitting kills a run that is still going.
  const auto pid_file = dir / "pid";
  std::vector<pid_t> running;
  std::thread quitter([&] {
    running = test::wait_for_pids(pid_file, 1, 30s);
    // The child may write its pid before the runner has put its group in the job.
    test::eventually([] { return platform::job_group_count() == 1; }, 30s);
    platform::kill_job_groups();
  });
  auto killed = net_run::spawn_and_wait(flag, sh("echo $$ > '" + pid_file.string() + "'; sleep 30"), net_run::RunSetup{});
  quitter.join();
  cleanup.add(running);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, 128 + SIGKILL);

  // A run that ended normally leaves what it started running, outside the job: an
  // echo through the process it left, sent after the kill, comes back.
  const auto in = dir / "in", out = dir / "out", left_file = dir / "left";
  ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  // Both ends held here, so the leftover's opens never block.
  io::UniqueFd to_left(::open(in.c_str(), O_RDWR | O_CLOEXEC)), from_left(::open(out.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(to_left && from_left);
  auto ended = net_run::spawn_and_wait(flag,
                                   sh("cat <'" + in.string() + "' >'" + out.string() + "' 2>/dev/null & echo $! > '" +
                                      left_file.string() + "'"),
                                   net_run::RunSetup{});
  auto left = test::wait_for_pids(left_file, 1);
  cleanup.add(left);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
  EXPECT_EQ(platform::job_group_count(), 0);
  platform::kill_job_groups();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_FALSE(io::write_all(to_left.get(), "ping\n"));
  pollfd answer{from_left.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&answer, 1, 10'000), 1) << "the process the run left did not survive";
  char buf[16];
  ssize_t n = ::read(from_left.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, std::size_t(std::max<ssize_t>(0, n))), "ping\n");
}

TEST(SpawnAndWait, DetailedLogsNameTheOperationAndItsOutcome) {
  std::vector<std::string> lines;
  logging::detailed_logs = true;
  {
    logging::testing::Capture capture([&](logging::LogLevel level, std::string_view target, std::string_view line) {
      if (level == logging::LogLevel::debug && target == "vorn_lib::git::net") lines.emplace_back(line);
    });
    auto flag = std::make_shared<std::atomic<bool>>(false);
    net_run::run_logged(OpKey::Variant::clone, flag, sh("exit 0"), net_run::RunSetup{});
    flag->store(true);
    net_run::run_logged(OpKey::Variant::remoteTest, flag, sh("exit 0"), net_run::RunSetup{});
  }
  logging::detailed_logs = false;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("network op finished\x1f" "clone, ok, ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ms"));
  EXPECT_TRUE(lines[1].starts_with("network op finished\x1f" "remoteTest, cancelled, ")) << lines[1];
}

// ---- failure classification ----

TEST(ClassifyFailure, GitsFixedTexts) {
  const std::string changed_block =
      "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
      "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
      "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
      "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n";
  struct Case {
    std::string text;
    std::optional<ErrorKind> kind;
    std::optional<std::string> host = std::nullopt;
  } cases[] = {
      {changed_block + "Host key for github.com has changed and you have requested strict checking.\r\n"
                       "Host key verification failed.\n",
       ErrorKind::hostKeyChanged, "github.com"},
      {changed_block + "Host key for [::1]:2222 has changed and you have requested strict checking.\n",
       ErrorKind::hostKeyChanged, "[::1]:2222"},
      {changed_block + "Host key for -oProxy has changed\n", ErrorKind::hostKeyChanged},
      {changed_block + "Host key for bad/host has changed\n", ErrorKind::hostKeyChanged},
      {changed_block + "Host key for two words has changed\n", ErrorKind::hostKeyChanged},
      {changed_block + "Host key for " + std::string(256, 'a') + " has changed\n", ErrorKind::hostKeyChanged},
      {changed_block + "Host key for " + std::string(255, 'a') + " has changed\n", ErrorKind::hostKeyChanged,
       std::string(255, 'a')},
      {changed_block + "Host key for example.org\n", ErrorKind::hostKeyChanged, "example.org"},
      {changed_block, ErrorKind::hostKeyChanged},
      {"No ECDSA host key is known for h and you have requested strict checking.\nHost key verification failed.\n"
       "fatal: Could not read from remote repository.\n",
       ErrorKind::hostKeyUnknown},
      {"remote: The 'org' organization has enabled or enforced SAML SSO.\nfatal: Authentication failed",
       ErrorKind::ssoBlocked},
      {"ERROR: ... SAML enforcement ...\nfatal: Could not read from remote repository.", ErrorKind::ssoBlocked},
      {"fatal: Authentication failed for 'https://h/x'", ErrorKind::authFailed},
      {"fatal: could not read Username for 'https://h': terminal prompts disabled", ErrorKind::authFailed},
      {"remote: git@h: Permission denied (publickey).", ErrorKind::authFailed},
      {"fatal: unable to access 'https://h/x/': The requested URL returned error: 403", ErrorKind::authFailed},
      {"fatal: unable to access 'https://h/x/': Could not resolve host: h", ErrorKind::networkFailed},
      {"ssh: connect to host h port 22: Connection refused", ErrorKind::networkFailed},
      {"ssh: connect to host h port 22: Connection timed out", ErrorKind::networkFailed},
      {"ssh: connect to host h port 22: Network is unreachable", ErrorKind::networkFailed},
      {"fatal: unable to access 'https://h/x/': SSL certificate problem", ErrorKind::networkFailed},
      {"fatal: Could not read from remote repository.", ErrorKind::networkFailed},
      {"fatal: authentication failed", std::nullopt},  // the tests are case-sensitive
      {"fatal: couldn't find remote ref nope", std::nullopt},
      {" ! [rejected]        main -> main (fetch first)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto e = net::classify_failure(c.text);
    ASSERT_EQ(e.has_value(), c.kind.has_value());
    if (!e) continue;
    EXPECT_TRUE(e->is(*c.kind)) << e->kind().name();
    EXPECT_EQ(e->host(), c.host);
    EXPECT_FALSE(e->auth());
    EXPECT_FALSE(e->sso());
  }
}

}  // namespace
}  // namespace vorn::git
