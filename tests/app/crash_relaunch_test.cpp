// The crash test of the real program: "VORN_CRASH_TEST" makes `vorn` panic 20 seconds
// after set-up; the panic writes "crash.json" and starts a fresh copy of the program
// that waits for the crashed one and runs without the variable. The fresh copy is a
// desktop run (no arguments), so it gets a private X server; every process of a
// test carries a tag in its environment, by which the test finds the relaunched copy
// and makes sure nothing is left behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/crash.hpp"
#include "support/display.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using vorn::test::read_file;

std::vector<std::string> null_separated(const fs::path& file) {
  const std::string content = read_file(file);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    if (end == std::string::npos) end = content.size();
    parts.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

struct Process {
  pid_t pid;
  std::vector<std::string> environment, args;
  fs::path exe;
  bool has(const std::string& variable) const {
    return std::find(environment.begin(), environment.end(), variable) != environment.end();
  }
  bool has_name(const std::string& name) const {
    return std::any_of(environment.begin(), environment.end(),
                       [&](const std::string& v) { return v.starts_with(name + "="); });
  }
};

// Every live process whose environment holds the tag.
std::vector<Process> tagged(const std::string& tag) {
  std::vector<Process> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    Process p{pid_t(std::stol(name)), null_separated(entry.path() / "environ"), {}, {}};
    if (!p.has("VORN_TEST_TAG=" + tag) || vorn::test::process_gone(p.pid)) continue;
    p.args = null_separated(entry.path() / "cmdline");
    p.exe = fs::read_symlink(entry.path() / "exe", ec);
    out.push_back(std::move(p));
  }
  return out;
}

// A `vorn` run with the crash test asked for, under its own home; at the end every
// tagged process is killed.
class CrashTestRun {
 public:
  CrashTestRun(const std::string& mode, std::vector<std::string> args) {
    std::random_device rd;
    tag_ = std::to_string(rd()) + std::to_string(rd());
    vorn::test::ScopedEnv crash_test("VORN_CRASH_TEST", mode);
    vorn::test::ScopedEnv tag("VORN_TEST_TAG", tag_);
    started_ = std::chrono::steady_clock::now();
    // The child has its own copy of the environment; this process goes back to its own.
    run_ = std::make_unique<vorn::test::VornRun>(std::move(args), err_file());
    EXPECT_GT(run_->pid(), 0);
  }
  ~CrashTestRun() {
    run_.reset();
    // Rounds until none is left: a process killed while it was starting another (the
    // relaunched copy's web processes) leaves that one for the next round.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (auto left = tagged(tag_); !left.empty() && std::chrono::steady_clock::now() < deadline;
         left = tagged(tag_)) {
      for (const auto& p : left) ::kill(p.pid, SIGKILL);
      for (const auto& p : left) vorn::test::wait_gone(p.pid, 5000ms);
    }
    auto left = tagged(tag_);
    std::string shown;
    for (const auto& p : left) shown += "\n  " + std::to_string(p.pid) + ": " + (p.args.empty() ? "?" : p.args[0]);
    EXPECT_TRUE(left.empty()) << "processes left behind:" << shown;
  }

  // Waits for the original process to end; its wait status, or -1 after the limit.
  int wait_end(std::chrono::seconds limit) {
    pid_t pid = run_->pid();
    auto status = run_->wait_end(limit);
    if (!status) return -1;
    ended_ = std::chrono::steady_clock::now();
    ended_pid_ = pid;
    return *status;
  }
  std::chrono::steady_clock::duration lived() const { return ended_ - started_; }
  pid_t pid() const { return run_->pid(); }
  pid_t ended_pid() const { return ended_pid_; }

  // The copy that the crash started: the program itself, with no arguments.
  std::optional<Process> relaunched(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto self = fs::canonical(vorn::test::vorn_executable());
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& p : tagged(tag_))
        if (p.exe == self) return p;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::string stderr_text() const { return read_file(err_file()); }

 private:
  fs::path err_file() const { return home_.home() / "stderr.txt"; }

  vorn::test::IsolatedHome home_;
  std::string tag_;
  std::unique_ptr<vorn::test::VornRun> run_;
  pid_t ended_pid_ = -1;
  std::chrono::steady_clock::time_point started_, ended_;

 public:
  const vorn::test::IsolatedHome& home() const { return home_; }
};

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void expect_crash_and_relaunch(CrashTestRun& run, const std::string& thread) {
  int status = run.wait_end(60s);
  ASSERT_NE(status, -1) << "the program did not end; stderr:\n" << run.stderr_text();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_GE(run.lived(), 20s);
  EXPECT_NE(run.stderr_text().find("panicked at"), std::string::npos) << run.stderr_text();

  fs::path logs = run.home().log();
  auto record = vorn::crash::read_record(logs);
  ASSERT_TRUE(record) << read_file(logs / "crash.json");
  EXPECT_EQ(record->kind, vorn::crash::CrashKind::panic);
  EXPECT_EQ(record->thread, thread);
  EXPECT_FALSE(record->message);
  EXPECT_TRUE(record->relaunched);
  EXPECT_EQ(record->vorn, VORN_VERSION);
  ASSERT_TRUE(record->location);
  EXPECT_TRUE(record->location->starts_with("src/app/crash_commands.cpp:")) << *record->location;
  EXPECT_FALSE(record->backtrace.empty());

  auto copy = run.relaunched(10s);
  ASSERT_TRUE(copy) << "no fresh copy started";
  EXPECT_EQ(copy->args.size(), 1u);  // no arguments
  EXPECT_TRUE(copy->has("VORN_AFTER_CRASH=" + std::to_string(run.ended_pid())));
  EXPECT_FALSE(copy->has_name("VORN_CRASH_TEST"));
  // It runs the program: its own set-up writes its start record into the same log.
  EXPECT_TRUE(vorn::test::eventually([&] { return count_of(read_file(logs / "vorn.log"), "run started") == 2; }, 20s))
      << read_file(logs / "vorn.log");
  std::string log = read_file(logs / "vorn.log");
  EXPECT_EQ(count_of(log, "panic at " + *record->location + " on " + thread), 1) << log;
  EXPECT_EQ(read_file(logs / "crash.json").find("ghp_"), std::string::npos);
  EXPECT_EQ(log.find("ghp_"), std::string::npos);
  // The panic record stays: the fresh copy found no running marker to call unclean.
  auto after = vorn::crash::read_record(logs);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *record);
}

// The one run of the real program; the panic-main mode differs only in the thread
// that panics, and the crash command tests run it below the process.
TEST(CrashTestRun, PanicThreadEndsTheProgramRecordsItAndStartsAFreshCopy) {
  vorn::test::ensure_display();  // for the fresh copy, a desktop run
  CrashTestRun run("panic-thread", {"--headless"});
  // The main thread carries the name that a panic on it records.
  fs::path log = run.home().log() / "vorn.log";
  ASSERT_TRUE(vorn::test::eventually([&] { return count_of(read_file(log), "run started") >= 1; }, 20s))
      << run.stderr_text();
  EXPECT_EQ(read_file("/proc/" + std::to_string(run.pid()) + "/comm"), "main\n");
  expect_crash_and_relaunch(run, "crash-test");
}

}  // namespace
