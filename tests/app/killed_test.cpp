// A back end killed outright (SIGKILL: no exit path of its own runs) takes with it
// every process tree it started for a network run, a commit and its hooks, an AI run,
// a terminal and a plain git run; a commit whose hook was running is never made.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_ai.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"

namespace vorn::test {
namespace killed_program_test {

using nlohmann::json;
using namespace std::chrono_literals;

// One process as /proc shows it. The start time tells a pid taken again by a new
// process from the one that was seen.
struct Seen {
  pid_t pid = 0;
  pid_t parent = 0;
  unsigned long long started = 0;
  std::string name;
};

std::optional<Seen> read_stat(pid_t pid) {
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  std::error_code ec;
  if (!fs::exists(stat, ec)) return std::nullopt;
  std::string text;
  try {
    text = read_file(stat);
  } catch (...) {
    return std::nullopt;
  }
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  if (text[close + 2] == 'Z' || text[close + 2] == 'X') return std::nullopt;  // ended, waiting to be reaped
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  Seen seen;
  seen.pid = pid;
  seen.name = text.substr(open + 1, close - open - 1);
  // After the name: state, ppid, then 18 more fields up to the start time.
  for (int k = 1; k <= 20 && fields >> field; ++k) {
    if (k == 2) seen.parent = pid_t(std::stol(field));
    if (k == 20) seen.started = std::stoull(field);
  }
  return seen;
}

bool still_running(const Seen& seen) {
  auto now = read_stat(seen.pid);
  return now && now->started == seen.started;
}

// Every live process below `root`.
std::vector<Seen> descendants(pid_t root) {
  std::multimap<pid_t, Seen> by_parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (auto seen = read_stat(pid_t(std::stol(name)))) by_parent.emplace(seen->parent, *seen);
  }
  std::vector<Seen> found;
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    pid_t parent = open.back();
    open.pop_back();
    for (auto [it, end] = by_parent.equal_range(parent); it != end; ++it) {
      found.push_back(it->second);
      open.push_back(it->second.pid);
    }
  }
  return found;
}

// The number a shell printed as "<tag>-<digits>-2" (the echoed command line shows
// "$((1+1))" there, never "2").
pid_t printed_number(const std::string& text, const std::string& tag) {
  for (auto at = text.find(tag + "-"); at != std::string::npos; at = text.find(tag + "-", at + 1)) {
    std::size_t begin = at + tag.size() + 1, end = begin;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > begin && text.compare(end, 2, "-2") == 0) return pid_t(std::stol(text.substr(begin, end - begin)));
  }
  return -1;
}

// Kills whatever of the seen processes still runs, however the test went.
class KillSeenAtEnd {
 public:
  ~KillSeenAtEnd() {
    for (const Seen& s : seen)
      if (still_running(s)) ::kill(s.pid, SIGKILL);
  }
  std::vector<Seen> seen;
};

TEST(KilledProgram, LeavesNoRunHookAiToolOrTerminalBehind) {
  IsolatedHome home;
  FakeAi fake;
  GitRepo fetching, committing, asking;

  // A remote that takes the connection and never answers: git waits in git-remote-http.
  FakeHttpServer remote([](const HttpRequest&) {
    HttpResponse stalled{200, "Content-Type: application/x-git-upload-pack-advertisement\r\n", std::string(64, '0'), {}};
    stalled.stall_after = 0;
    return stalled;
  });
  fetching.commit("base");
  fetching.git({"remote", "add", "origin", remote.base() + "/slow.git"});

  // A pre-commit hook that runs until the test lets it finish; git would then commit.
  committing.commit("first", {{"a.txt", "1\n"}});
  TempDir marks;
  const fs::path hook_pid = marks / "hook.pid", go = marks / "go";
  write_script(committing.path() / ".git" / "hooks" / "pre-commit",
               "echo $$ > '" + hook_pid.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.1; done\n");
  write_file(committing.path() / "a.txt", "2\n");
  committing.git({"add", "a.txt"});
  const std::string head_before = committing.head();

  // An AI tool that has started a child of its own and never answers.
  asking.commit("one", {{"a.txt", "a\n"}});
  write_file(asking.path() / "a.txt", "b\n");
  asking.git({"add", "a.txt"});
  fake.set("claude", "grandchild", "");
  fake.set("claude", "hang", "");

  fs::create_directories(home.config());
  write_file(home.config() / "settings.json",
             json{{"aiRepos", {{fs::canonical(asking.path()).string(), json::array({"claude"})}}},
                  {"preferences", {{"shell", {{"kind", "path"}, {"path", "/bin/sh"}}}}}}
                 .dump());

  HarnessProcess h(fake.env());
  KillSeenAtEnd cleanup;

  h.call("fetch", {{"path", fetching.path().string()}, {"remote", "origin"}, {"background", false}});
  h.call("commit", {{"path", committing.path().string()},
                    {"req", {{"message", "never made"}, {"amend", false}, {"skipHooks", false}}},
                    {"onHook", "__CHANNEL__:1"}});
  h.call("ai_message", {{"path", asking.path().string()}, {"req", {{"amend", false}}}});
  const json opened = h.ok(h.call("terminal_open", {{"path", committing.path().string()},
                                                    {"req", {{"kind", {{"kind", "shell"}}}, {"cols", 80}, {"rows", 24}}},
                                                    {"output", "__CHANNEL__:2"},
                                                    {"exit", "__CHANNEL__:3"}}));
  ASSERT_TRUE(opened.contains("id"));
  // The shell and a job it runs in the background, in a process group of its own.
  h.call("terminal_write", {{"id", opened["id"]},
                            {"data", "echo SHELL-$$-$((1+1)); sleep 600 & echo JOB-$!-$((1+1))\r"},
                            {"binary", false}});
  auto terminal_text = [&] {
    std::string out;
    for (const auto& payload : h.payloads(2))
      for (const auto& byte : payload) out.push_back(char(byte.get<int>()));
    return out;
  };
  ASSERT_TRUE(h.read_until([&](const json&) { return printed_number(terminal_text(), "JOB") > 0; }));
  const pid_t shell = printed_number(terminal_text(), "SHELL"), job = printed_number(terminal_text(), "JOB");

  ASSERT_TRUE(remote.wait_stalled(1));
  const auto hook = wait_for_pids(hook_pid, 1);
  ASSERT_EQ(hook.size(), 1u);
  ASSERT_TRUE(fake.wait_started("claude"));
  const pid_t grandchild = fake.grandchild("claude");

  cleanup.seen = descendants(h.pid());
  std::set<pid_t> pids;
  std::set<std::string> names;
  for (const Seen& s : cleanup.seen) {
    pids.insert(s.pid);
    names.insert(s.name);
  }
  // Each tree is there before the kill: the fetch's remote helper, the hook, the AI
  // tool's child, the terminal's shell and its job.
  EXPECT_TRUE(names.count("git-remote-http")) << ::testing::PrintToString(names);
  EXPECT_TRUE(names.count("claude")) << ::testing::PrintToString(names);
  for (pid_t p : {hook[0], grandchild, shell, job}) EXPECT_TRUE(pids.count(p)) << p;

  ASSERT_EQ(::kill(h.pid(), SIGKILL), 0);
  eventually([&] { return std::ranges::none_of(cleanup.seen, still_running); }, 60s);
  for (const Seen& s : cleanup.seen) EXPECT_FALSE(still_running(s)) << s.name << " " << s.pid << " outlived the program";

  // Had git lived on, the hook's end would let it make the commit.
  write_file(go, "");
  for (const Seen& s : cleanup.seen)
    for (const Seen& hook_seen : cleanup.seen)
      if (hook_seen.pid == hook[0] && s.pid == hook_seen.parent) eventually([&] { return !still_running(s); }, 60s);
  EXPECT_EQ(committing.head(), head_before);
  EXPECT_FALSE(fs::exists(committing.path() / ".git" / "index.lock"));
}

// A read's git (the status of get_status) is as much the program's as a network run:
// here it is a stand-in on the login shell's PATH that starts a child and waits, the
// way a slow git status waits on its own children. It first fills its error pipe past
// what the pipe holds, so that it tells its pid only once the program reads that pipe:
// by then the program has put the run in its job (a kill between a start and the
// joining is the one gap the job has, and this test is not about it).
TEST(KilledProgram, LeavesNoPlainGitRunBehind) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("one", {{"a.txt", "1\n"}});
  TempDir bin;
  const fs::path git_pid = bin / "git.pid", child_pid = bin / "child.pid";
  write_script(bin / "git", "for a in \"$@\"; do\n  if [ \"$a\" = status ]; then\n    head -c 200000 /dev/zero >&2\n    echo $$ > '" + git_pid.string() +
                                "'\n    sleep 600 &\n    echo $! > '" + child_pid.string() +
                                "'\n    wait\n    exit 1\n  fi\ndone\nexec '" + real_git() + "' \"$@\"\n");
  HarnessProcess h({{"PATH", bin.path().string() + ":" + std::getenv("PATH")}});
  KillSeenAtEnd cleanup;

  h.call("get_status", {{"path", repo.path().string()}});
  const auto git = wait_for_pids(git_pid, 1), child = wait_for_pids(child_pid, 1);
  ASSERT_EQ(git.size(), 1u);
  ASSERT_EQ(child.size(), 1u);
  for (pid_t p : {git[0], child[0]})
    if (auto seen = read_stat(p)) cleanup.seen.push_back(*seen);
  ASSERT_EQ(cleanup.seen.size(), 2u);

  ASSERT_EQ(::kill(h.pid(), SIGKILL), 0);
  eventually([&] { return std::ranges::none_of(cleanup.seen, still_running); }, 60s);
  for (const Seen& s : cleanup.seen) EXPECT_FALSE(still_running(s)) << s.name << " " << s.pid << " outlived the program";
}

}  // namespace killed_program_test
}  // namespace vorn::test
