/*
 * Runs real child programs in terminals and checks how the registry lets them go: by a close, a
 * normal exit, a failing output channel, a main page load or a close of many at once. A start
 * first takes a place in pending_opens and becomes an entry in sessions once it succeeds; the
 * limits count both. The tests order the threads with gates and held starts rather than guessed
 * delays. They read a child's process id while its session is registered, because closing removes
 * the entry.
 */
#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/session_job.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "terminal/terminal_support.hpp"

namespace vorn::terminal {
namespace {

namespace fs = std::filesystem;
using test::Terms;
using test::Recorder;
using test::sh;

// Runs the opens' threads to a latch: each start stops after its limit checks until released.
class HeldStarts {
 public:
  // The hook runs on the thread that opens the terminal. It adds itself to the count and then
  // sleeps; the wait gives up the mutex, so further starts can be counted meanwhile. After the
  // release it returns at once. The hook keeps a pointer to this object, which therefore has to
  // outlive the starts that run it.
  explicit HeldStarts(Terminals& t) {
    t.on_start_reserved = [this] {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    };
  }
  // The count never falls, so this also holds for starts already released. A timeout is recorded
  // as a fatal failure but returns from this function alone; the calling test goes on.
  void wait_held(int n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ >= n; }));
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    // One condition variable serves the held starts and wait_held, so everyone is woken and checks
    // their own condition.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

TEST(TerminalRegistry, CloseTwiceAnswersTrueThenFalseWithOneExit) {
  test::GitRepo repo;
  Terms terms;
  Recorder rec;
  // With exec the shell becomes the sleep, so the process id read below belongs to the program
  // that has to be gone.
  auto id = test::open_terminal(terms.t, repo.path(), sh("echo up; exec sleep 300"), rec);
  ASSERT_TRUE(rec.wait_text("up"));
  pid_t child = terms.t.get(id)->killer;
  EXPECT_TRUE(close(terms.t, id));
  EXPECT_FALSE(close(terms.t, id));
  ASSERT_TRUE(rec.wait_exit());
  EXPECT_TRUE(test::wait_gone(child));
  // 137 is 128 + 9, the number of SIGKILL. Comparing the whole list also shows that the second
  // close sent no further exit.
  EXPECT_EQ(rec.exits(), std::vector<nlohmann::json>{(nlohmann::json{{"id", id}, {"code", 137}})});
}

TEST(TerminalRegistry, CloseEndsTheBackgroundProgramsOfTheSession) {
  test::GitRepo repo;
  test::TempDir dir;
  test::KillAtEnd cleanup;
  Terms terms;
  Recorder rec;
  auto pids = (dir / "pids").string();
  // The first sleep is a job of the shell itself. The second is started by a subshell that ends at
  // once, so it is no longer below the shell in the process tree; only its session still ties it
  // to the terminal.
  auto id = test::open_terminal(
      terms.t, repo.path(),
      sh("sleep 300 & echo $! >> " + pids + "; (sleep 301 & echo $! >> " + pids + "); echo up; exec sleep 302",
         "/bin/bash"),
      rec);
  auto started = test::wait_for_pids(dir / "pids", 2);
  // Registered before the count is checked, so a failed assertion still leaves no sleep behind.
  cleanup.add(started);
  ASSERT_EQ(started.size(), 2u);
  ASSERT_TRUE(rec.wait_text("up"));
  EXPECT_TRUE(close(terms.t, id));
  ASSERT_TRUE(rec.wait_exit());
  EXPECT_TRUE(test::wait_gone(started[0]));
  EXPECT_TRUE(test::wait_gone(started[1]));
}

// The shell's normal exit leaves a program that ignores SIGHUP running and holding the
// terminal open; the terminal still ends and stops counting against the limits.
TEST(TerminalRegistry, BackgroundProgramOutlivesANormalExit) {
  // An ignored signal stays ignored across exec, so the sleep keeps what the trap set. The shell
  // waits in read until the test sends a newline, and the 0 it then exits with is its own code,
  // not that of a kill.
  test::GitRepo repo;
  test::KillAtEnd cleanup;
  Terms terms;
  Recorder rec;
  // The shell exits once the program ignores SIGHUP: before, the hang-up could end it.
  auto id = test::open_terminal(terms.t, repo.path(),
                                sh("(trap '' HUP; echo started; exec sleep 300) & read x; exit 0"), rec);
  pid_t child = terms.t.get(id)->killer;
  ASSERT_TRUE(rec.wait_text("started"));
  EXPECT_EQ(write(terms.t, id, "\n", false), true);
  ASSERT_TRUE(rec.wait_exit());
  EXPECT_EQ(rec.exits()[0], (nlohmann::json{{"id", id}, {"code", 0}}));
  EXPECT_EQ(write(terms.t, id, "x", false), false);
  // Reaped once settled: the session's id is free, the program lives on in it.
  std::vector<pid_t> left;
  // The child leads its session, so its process id is also the session's id and still finds the
  // members after the child has gone.
  for (pid_t p : platform::session_members(child)) left.push_back(p);
  cleanup.add(left);
  ASSERT_EQ(left.size(), 1u);
  // A repository may have eight terminals. All eight opens succeed only if the ended one no longer
  // counts, although its background program still runs.
  std::vector<Recorder> more(8);
  for (auto& r : more) test::open_terminal(terms.t, repo.path(), sh("exec cat"), r);
  EXPECT_FALSE(test::process_gone(left[0]));
}

TEST(TerminalRegistry, PendingOutputOfAClosedTerminalIsNeverSent) {
  test::GitRepo repo;
  Terms terms;
  Recorder rec;
  std::mutex gate;
  // Locked before the terminal opens, so the first send is sure to stop at the gate.
  std::unique_lock hold(gate);
  std::atomic<bool> first{true}, held{false};
  rec.on_output = [&](const Bytes&) {
    if (first.exchange(false)) {
      held = true;
      std::lock_guard wait(gate);  // the first send waits while the test closes
    }
    return true;
  };
  auto id = test::open_terminal(terms.t, repo.path(), sh("while :; do echo line; done"), rec);
  auto session = terms.t.get(id);
  // The reader goes on filling the window while the first send is held.
  for (;;) {
    // Both conditions are needed: the first send is stopped, and the reader has put more output in
    // pending. Closing earlier could pass with nothing there to drop. The state is read under its
    // mutex because the reader changes it.
    if (held) {
      std::lock_guard lock(session->state_mutex);
      if (!session->state.pending.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(close(terms.t, id));
  hold.unlock();
  ASSERT_TRUE(rec.wait_exit());
  // The one batch is the send that was already under way at the close; the output waiting in
  // pending was dropped.
  EXPECT_EQ(rec.batches().size(), 1u);
}

TEST(TerminalRegistry, AFailingOutputChannelClosesTheTerminal) {
  test::GitRepo repo;
  Terms terms;
  Recorder rec;
  // The failing send waits until the test has read the child's id: the failure closes
  // the terminal, and with it the registry's entry.
  std::promise<void> seen;
  std::shared_future<void> child_known = seen.get_future().share();
  // The shared future is copied into the callback and can be waited on again, so a further call
  // would pass straight through once the value is set.
  rec.on_output = [child_known](const Bytes&) {
    child_known.wait();
    return false;
  };
  auto id = test::open_terminal(terms.t, repo.path(), sh("echo up; exec sleep 300"), rec);
  auto session = terms.t.get(id);
  // A missing session gives 0 instead of ending the test here: the send is still waiting, so the
  // check comes after set_value. The reference is dropped first, so the test does not keep the
  // session alive while it closes.
  const pid_t child = session ? session->killer : 0;
  session.reset();
  seen.set_value();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(rec.wait_exit());
  EXPECT_EQ(rec.exits()[0]["code"], 137);
  EXPECT_TRUE(test::wait_gone(child));
}

TEST(TerminalRegistry, Limits) {
  test::GitRepo repo;
  Terms terms;
  fs::create_directory_symlink(repo.path(), repo.path().parent_path() / "link");
  std::vector<Recorder> recs(70);
  // Every try takes the next recorder, refused or not: 64 opens and 3 refusals use 67 of the 70.
  std::size_t next = 0;
  auto open = [&](const fs::path& path) {
    return start_session(terms.t, path, sh("exec cat"), "t", 80, 24, recs[next++].outlet(), terms.t.epoch());
  };
  auto refused = [](const std::expected<Opened, StartError>& r, ErrorCode code) {
    return !r && std::holds_alternative<CommandError>(r.error()) && std::get<CommandError>(r.error()).is(code);
  };
  for (int i = 0; i < 8; ++i) {
    // The plain path, a trailing slash and a link take turns; if they counted as different
    // repositories, the ninth open below would not be refused.
    const fs::path variants[] = {repo.path(), repo.path().string() + "/", repo.path().parent_path() / "link"};
    EXPECT_TRUE(open(variants[i % 3])) << i;
  }
  EXPECT_TRUE(refused(open(repo.path()), ErrorCode::tooManyRepoTerminals));
  std::vector<std::unique_ptr<test::GitRepo>> others;
  for (int i = 8; i < 64; ++i) {
    // A new repository at 8, 16 and so on up to 56 makes seven with eight terminals each: 56, and
    // 64 with the first repository's. No repository passes its own limit on the way to the total.
    if (i % 8 == 0) others.push_back(std::make_unique<test::GitRepo>());
    EXPECT_TRUE(open(others.back()->path())) << i;
  }
  test::GitRepo fresh;
  EXPECT_TRUE(refused(open(fresh.path()), ErrorCode::tooManyTerminals));
  EXPECT_TRUE(refused(open(repo.path()), ErrorCode::tooManyTerminals));  // both reached: the total wins
}

TEST(TerminalRegistry, LimitsCountOpensStillStarting) {
  test::GitRepo repo;
  Terms terms;
  HeldStarts held(terms.t);
  std::vector<Recorder> recs(64);
  std::vector<std::thread> opens;
  std::vector<std::unique_ptr<test::GitRepo>> others;
  // Filled beforehand so that each thread writes its own slot and the vector never grows. A slot
  // left untouched would hold SpawnFailure, not the CommandError expected below.
  std::vector<std::expected<Opened, StartError>> results(64, std::unexpected(StartError(SpawnFailure{})));
  const std::uint64_t epoch = terms.t.epoch();
  for (int i = 0; i < 64; ++i) {
    if (i >= 8 && i % 8 == 0) others.push_back(std::make_unique<test::GitRepo>());
    fs::path path = i < 8 ? repo.path() : others.back()->path();
    // The index and path are copied because the loop changes them while the threads run.
    opens.emplace_back([&, i, path] {
      results[i] = start_session(terms.t, path, sh("exec cat"), "t", 80, 24, recs[i].outlet(), epoch);
    });
  }
  held.wait_held(64);
  Recorder extra;
  test::GitRepo fresh;
  // This runs on the test's own thread. The refusal comes before the hook; a start that passed the
  // limits would be held here with the others.
  auto total = start_session(terms.t, fresh.path(), sh("exec cat"), "t", 80, 24, extra.outlet(), epoch);
  ASSERT_FALSE(total);
  EXPECT_TRUE(std::get<CommandError>(total.error()).is(ErrorCode::tooManyTerminals));
  // All of them are taken for closing meanwhile: the held opens fail and start nothing.
  {
    std::lock_guard lock(terms.t.registry->mutex);
    // The held starts are still pending and have no session yet, so nothing is handed back to
    // close. The caller has to hold the registry's mutex, and gives it up before the starts go on.
    EXPECT_TRUE(Terminals::take_all(*terms.t.registry).empty());
  }
  held.release();
  for (auto& t : opens) t.join();
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::get<CommandError>(r.error()).is(ErrorKind::terminalFailed));
  }
  std::lock_guard lock(terms.t.registry->mutex);
  EXPECT_TRUE(terms.t.registry->pending_opens.empty());
  EXPECT_TRUE(terms.t.registry->sessions.empty());
}

TEST(TerminalRegistry, RepoLimitCountsOpensStillStarting) {
  test::GitRepo repo;
  Terms terms;
  HeldStarts held(terms.t);
  std::vector<Recorder> recs(9);
  std::vector<std::thread> opens;
  for (int i = 0; i < 8; ++i)
    opens.emplace_back([&, i] { test::open_terminal(terms.t, repo.path(), sh("exec cat"), recs[i]); });
  held.wait_held(8);
  // Eight places are taken while no session exists yet, so the refusal has to come from the
  // pending opens.
  auto ninth = start_session(terms.t, repo.path(), sh("exec cat"), "t", 80, 24, recs[8].outlet(), terms.t.epoch());
  ASSERT_FALSE(ninth);
  EXPECT_TRUE(std::get<CommandError>(ninth.error()).is(ErrorCode::tooManyRepoTerminals));
  held.release();
  for (auto& t : opens) t.join();
  std::lock_guard lock(terms.t.registry->mutex);
  EXPECT_EQ(terms.t.registry->sessions.size(), 8u);
}

TEST(TerminalRegistry, MainPageLoadClosesEverythingAndFailsHeldOpens) {
  test::GitRepo repo;
  Terms terms;
  Recorder a, b, c;
  auto first = test::open_terminal(terms.t, repo.path(), sh("exec sleep 300"), a);
  auto second = test::open_terminal(terms.t, repo.path(), sh("exec sleep 300"), b);
  pid_t pa = terms.t.get(first)->killer, pb = terms.t.get(second)->killer;
  // Other windows and the end of a load change nothing.
  on_main_page_load(&terms.t, "splash", PageLoad::started);
  on_main_page_load(&terms.t, "main", PageLoad::finished);
  // A load without terminals is accepted and does nothing.
  on_main_page_load(nullptr, "main", PageLoad::started);
  EXPECT_TRUE(terms.t.get(first));

  HeldStarts held(terms.t);
  std::expected<Opened, StartError> late = std::unexpected(StartError(SpawnFailure{}));
  // Read before the page load, so the held start carries the epoch of the page that is about to
  // go.
  const std::uint64_t arrived = terms.t.epoch();
  std::thread open([&] {
    late = start_session(terms.t, repo.path(), sh("echo $$ > started; exec sleep 300"), "t", 80, 24,
                         c.outlet(), arrived);
  });
  held.wait_held(1);
  on_main_page_load(&terms.t, "main", PageLoad::started);
  EXPECT_FALSE(terms.t.get(first));
  EXPECT_FALSE(terms.t.get(second));
  held.release();
  open.join();
  ASSERT_FALSE(late);
  EXPECT_TRUE(std::get<CommandError>(late.error()).is(ErrorKind::terminalFailed));
  EXPECT_TRUE(test::wait_gone(pa));
  EXPECT_TRUE(test::wait_gone(pb));
  ASSERT_TRUE(a.wait_exit());
  ASSERT_TRUE(b.wait_exit());
  // The late start was closed before it answered: its child, if it ran, is gone.
  if (std::string text = fs::exists(repo.path() / "started") ? test::read_file(repo.path() / "started") : "";
      !text.empty()) {
    // The shell writes its process id before exec, so the number in the file is also that of the
    // sleep.
    EXPECT_TRUE(test::wait_gone(pid_t(std::stol(text))));
  }
  // Ids keep growing.
  terms.t.on_start_reserved = nullptr;
  Recorder d;
  // With first at 1 the new id has to be 4 or more, which leaves 2 and 3 for the second terminal
  // and the failed start.
  EXPECT_GT(test::open_terminal(terms.t, repo.path(), sh("exec cat"), d), first + 2);
}

TEST(TerminalRegistry, CloseAllWaitsOnceForAll) {
  std::vector<std::shared_ptr<Session>> never;
  for (int i = 0; i < 3; ++i)
    never.push_back(std::make_shared<Session>("/r", std::nullopt, std::nullopt, 0, std::nullopt));
  auto t = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  std::vector<std::chrono::steady_clock::time_point> deadlines;
  CloseClock clock;
  clock.now = [&] { return t; };
  // Time stands still except here, where a wait jumps to its deadline. The first session uses up
  // the 250 ms; the other two find the time passed and add no wait, so the total is 250 ms and not
  // 750.
  clock.wait_until = [&](std::condition_variable&, std::unique_lock<std::mutex>&,
                         std::chrono::steady_clock::time_point deadline) {
    deadlines.push_back(deadline);
    t = deadline;  // nothing reports before the deadline
  };
  const auto start = t;
  close_all(never, clock);
  ASSERT_EQ(deadlines.size(), 1u);  // the later records find the deadline passed
  EXPECT_EQ(deadlines[0], start + std::chrono::milliseconds(250));
  // Sessions that never reported an end are marked closed all the same.
  for (const auto& s : never) EXPECT_TRUE(s->state.closed);
}

}  // namespace
}  // namespace vorn::terminal
