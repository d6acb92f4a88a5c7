// Terminals through vorn-harness: real shells on real pseudo terminals in real repositories.

#include <regex>
#include <tuple>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/terminal_bursts.hpp"

namespace vorn::test {
namespace terminal_harness {

using nlohmann::json;

// Writes the shell preference into the isolated home's settings. The tests call it before they
// start the harness, so the choice is in place at the first open.
void choose_shell(const IsolatedHome& home, const std::string& shell) {
  fs::create_directories(home.config());
  // The braces build nested objects, since the JSON library reads a list of pairs that start with
  // strings as an object: {"preferences":{"shell":{"kind":"path","path":...}}}.
  write_file(home.config() / "settings.json",
             json{{"preferences", {{"shell", {{"kind", "path"}, {"path", shell}}}}}}.dump());
}

// One terminal opened through the harness, with its two channels.
struct Term {
  // Channel numbers picked on the test's side and sent with the open; the id and title come back
  // in the answer.
  int output = 0, exit = 0;
  std::uint32_t id = 0;
  std::string title;
};

// Opens terminals and reads them back. Output is not kept here: it is rebuilt from the payloads
// the harness client holds, so several terminals can be read in turn. Use one instance per
// harness, as its channel numbers start again at 1.
class Terminals {
 public:
  explicit Terminals(HarnessProcess& h) : h_(h) {}

  Term open(const fs::path& repo, int cols = 80, int rows = 24) {
    Term t;
    // send overwrites the whole of `t`, so the id and title can be filled in only after it.
    json opened = h_.ok(send(repo, {{"kind", "shell"}}, t, cols, rows));
    t.id = opened.value("id", 0u);
    t.title = opened.value("title", "");
    return t;
  }
  // The answer of an open of this kind; `t` gets its channels.
  json send(const fs::path& repo, const json& kind, Term& t, int cols = 80, int rows = 24) {
    // Clears any id and title left from an earlier open. The first open gets channels 1 and 2, the
    // second 3 and 4. Numbers are used up even when the open is refused, so no two opens share a
    // channel.
    t = Term{next_channel_, next_channel_ + 1};
    next_channel_ += 2;
    json req{{"kind", kind}, {"cols", cols}, {"rows", rows}};
    return h_.call("terminal_open", {{"path", repo.string()},
                                     {"req", req},
                                     {"output", "__CHANNEL__:" + std::to_string(t.output)},
                                     {"exit", "__CHANNEL__:" + std::to_string(t.exit)}});
  }
  // Joins all output so far, the terminal's echo of typed commands included. Joining first lets a
  // search match text that was split over two messages.
  std::string text(const Term& t) {
    std::string out;
    for (const auto& payload : h_.payloads(t.output))
      for (const auto& byte : payload) out.push_back(char(byte.get<int>()));
    return out;
  }
  bool wait_text(const Term& t, const std::string& wanted) {
    // The second search covers text that is already there when read_until ends without a match,
    // for instance because no further line came.
    return h_.read_until([&](const json&) { return text(t).find(wanted) != std::string::npos; }).has_value() ||
           text(t).find(wanted) != std::string::npos;
  }
  std::optional<json> wait_exit(const Term& t) {
    // The default of -1 matches no terminal, since channels start at 1.
    auto line = h_.read_until([&](const json& m) { return m.value("channel", -1) == t.exit && m.contains("payload"); });
    return line ? std::optional<json>((*line)["payload"]) : std::nullopt;
  }
  // Returns the raw answer, so a test can look at "ok", "err" or "reject" itself.
  json write(const Term& t, const std::string& data, bool binary = false) {
    return h_.answer(h_.call("terminal_write", {{"id", t.id}, {"data", data}, {"binary", binary}}));
  }
  // The shell's pid, as it prints it ("PID-<pid>-2"; the echoed command line holds no digits there).
  pid_t pid(const Term& t) {
    // The shell expands $((1+1)) to 2, so the "-2" ending appears only in its answer.
    write(t, "echo PID-$$-$((1+1))\r");
    auto parse = [&]() -> pid_t {
      std::string out = text(t);
      for (auto at = out.find("PID-"); at != std::string::npos; at = out.find("PID-", at + 1)) {
        std::size_t end = at + 4;
        while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
        // Takes the digits only once the ending has arrived. "PID-4321-2\r" gives 4321, while
        // output cut after "PID-43" is passed over instead of being read as 43. The "\r" is there
        // because the terminal ends lines with "\r\n".
        if (end > at + 4 && out.compare(end, 3, "-2\r") == 0) return pid_t(std::stol(out.substr(at + 4, end - at - 4)));
      }
      return -1;
    };
    // The result is ignored because the parse below decides: it gives -1 when no complete line
    // came, which callers must check before using the pid.
    h_.read_until([&](const json&) { return parse() > 0; });
    return parse();
  }

 private:
  HarnessProcess& h_;
  int next_channel_ = 1;
};

TEST(TerminalHarness, BashOpensAsALoginShellAndTheCommandsAnswer) {
  IsolatedHome home;
  GitRepo repo;
  choose_shell(home, "/bin/bash");
  HarnessProcess h;
  Terminals terms(h);
  Term t = terms.open(repo.path());
  EXPECT_EQ(t.title, "bash");
  // The sum keeps the echoed command from matching: only the shell's own output can hold
  // "LOGIN-42", and only if the login_shell test succeeded.
  EXPECT_EQ(terms.write(t, "shopt -q login_shell && echo LOGIN-$((6*7))\r")["ok"], true);
  EXPECT_TRUE(terms.wait_text(t, "LOGIN-42"));
  // These two bytes are UTF-8 for U+0100, or 256, one more than a byte can hold, so a binary write
  // refuses them.
  EXPECT_EQ(terms.write(t, "\xC4\x80", true)["err"]["kind"], "notAByte");
  EXPECT_EQ(h.err(h.call("terminal_resize", {{"id", t.id}, {"cols", 1}, {"rows", 24}}))["kind"], "terminalSize");
  EXPECT_EQ(h.ok(h.call("terminal_resize", {{"id", t.id}, {"cols", 100}, {"rows", 30}})), true);
  EXPECT_EQ(terms.write(t, "stty size\r")["ok"], true);
  // stty prints rows before columns, the reverse of the order in the resize call.
  EXPECT_TRUE(terms.wait_text(t, "30 100"));
  EXPECT_EQ(h.ok(h.call("terminal_ack", {{"id", t.id}, {"bytes", 100}})), nullptr);
  EXPECT_EQ(h.ok(h.call("terminal_close", {{"id", t.id}})), true);
  // Closing again is no error; false says there was nothing left to close.
  EXPECT_EQ(h.ok(h.call("terminal_close", {{"id", t.id}})), false);
  auto exit = terms.wait_exit(t);
  ASSERT_TRUE(exit);
  // 137 is 128 + 9, the usual code for a process ended by SIGKILL.
  EXPECT_EQ(*exit, (json{{"id", t.id}, {"code", 137}}));
  // A number as data is rejected for its type, even though the terminal is already closed.
  EXPECT_TRUE(h.answer(h.call("terminal_write", {{"id", t.id}, {"data", 5}, {"binary", false}})).contains("reject"));
}

TEST(TerminalHarness, ReloadClosesEveryTerminal) {
  IsolatedHome home;
  GitRepo repo;
  choose_shell(home, "/bin/sh");
  HarnessProcess h;
  Terminals terms(h);
  Term a = terms.open(repo.path()), b = terms.open(repo.path());
  EXPECT_EQ(a.title, "sh");
  // The pids must be read before the reload, while the shells can still answer.
  pid_t pa = terms.pid(a), pb = terms.pid(b);
  ASSERT_GT(pa, 0);
  ASSERT_GT(pb, 0);
  h.send_line(R"({"control":"reload"})");
  // The harness repeats the control line back; the writes that must fail are sent only after that.
  ASSERT_TRUE(h.read_until([](const json& m) { return m == json{{"control", "reload"}}; }));
  EXPECT_EQ(terms.write(a, "x")["ok"], false);
  EXPECT_EQ(terms.write(b, "x")["ok"], false);
  EXPECT_TRUE(wait_gone(pa));
  EXPECT_TRUE(wait_gone(pb));
  EXPECT_TRUE(terms.wait_exit(a));
  EXPECT_TRUE(terms.wait_exit(b));
  // Ids keep growing after the reload.
  Term c = terms.open(repo.path());
  // The first two terminals had ids 1 and 2, so a counter restarted by the reload would show here.
  EXPECT_EQ(c.id, 3u);
}

TEST(TerminalHarness, ExitLeavesNoChild) {
  IsolatedHome home;
  GitRepo repo;
  choose_shell(home, "/bin/sh");
  HarnessProcess h;
  Terminals terms(h);
  std::vector<pid_t> pids;
  KillAtEnd cleanup;
  for (int i = 0; i < 3; ++i) {
    Term t = terms.open(repo.path());
    pids.push_back(terms.pid(t));
    ASSERT_GT(pids.back(), 0);
  }
  // Only pids that passed the check above are added, so a -1 from a failed read never gets in.
  cleanup.add(pids);
  h.send_line(R"({"control":"exit"})");
  EXPECT_EQ(h.finish(), 0);
  // Checked directly after the harness has ended: the shells must be gone by then.
  for (pid_t p : pids) EXPECT_TRUE(process_gone(p)) << p;
}

TEST(TerminalHarness, RemovingAWorktreeClosesOnlyItsTerminals) {
  IsolatedHome home;
  GitRepo repo;
  // Gives the new branch of the linked worktree a commit to start from.
  repo.commit("first");
  TempDir parent;
  const fs::path linked = parent.path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  choose_shell(home, "/bin/sh");
  HarnessProcess h;
  Terminals terms(h);
  Term in_linked = terms.open(linked), in_main = terms.open(repo.path());
  pid_t pl = terms.pid(in_linked);
  ASSERT_GT(pl, 0);
  // The canonical path has to be taken now, while the folder still exists.
  json req{{"worktree", paths::canonicalize(linked)->string()}, {"force", true}, {"deleteBranch", false},
           {"forceBranch", false}};
  h.ok(h.call("remove_worktree", {{"path", repo.path().string()}, {"req", req}}));
  EXPECT_TRUE(wait_gone(pl));
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_EQ(terms.write(in_linked, "x")["ok"], false);
  // The terminal in the main worktree must still take input and answer after the removal.
  EXPECT_EQ(terms.write(in_main, "echo still-$((1+1))\r")["ok"], true);
  EXPECT_TRUE(terms.wait_text(in_main, "still-2"));
}

// The harness's lines as a burst's peer: calls go out at once, byte messages come in Base64.
class HarnessPeer : public BurstPeer {
 public:
  explicit HarnessPeer(HarnessProcess& h) : h_(h) {}
  // Returns without reading the answer, so many calls can be sent before the first answer is
  // handled.
  int call(const std::string& cmd, const json& args) override { return h_.call(cmd, args); }
  std::optional<Received> next() override {
    // Waits up to 60 seconds for a line; an empty result tells the caller that none came.
    auto line = h_.next(std::chrono::seconds(60));
    if (!line) return std::nullopt;
    Received m;
    // A line with an id answers a call and is passed on whole. A line that is neither an answer
    // nor a byte message comes back as an empty Received, not as the end.
    if (line->contains("id")) {
      m.answer = (*line)["id"].get<int>();
      m.value = *line;
    } else if (line->contains("channel") && line->contains("bytes")) {
      m.channel = (*line)["channel"].get<std::uint32_t>();
      for (const auto& byte : base64_numbers((*line)["bytes"].get<std::string>())) m.bytes.push_back(char(byte.get<int>()));
    }
    return m;
  }

 private:
  HarnessProcess& h_;
};

TEST(TerminalHarness, WritesSentInOneBurstReachTheChildInTheirOrder) {
  IsolatedHome home;
  GitRepo repo;
  // cat stands in for the shell because it gives back its input unchanged, which makes the order
  // of the writes visible in the output.
  choose_shell(home, "/bin/cat");
  HarnessProcess h;
  HarnessPeer peer(h);
  BurstTerminal t = open_burst_terminal(peer, repo.path(), 1);
  ASSERT_NE(t.id, 0u);
  expect_writes_in_order(peer, t);
}

TEST(TerminalHarness, TheLastOfResizesSentInOneBurstStaysInForce) {
  IsolatedHome home;
  GitRepo repo;
  choose_shell(home, "/bin/sh");
  HarnessProcess h;
  HarnessPeer peer(h);
  BurstTerminal t = open_burst_terminal(peer, repo.path(), 1);
  ASSERT_NE(t.id, 0u);
  expect_last_size_in_force(peer, t);
}

// The prompt is JSON so that null can stand for no prompt at all.
json ai_kind(bool resume, const json& prompt) { return {{"kind", "ai"}, {"resume", resume}, {"prompt", prompt}}; }

TEST(TerminalHarness, AiTerminalsRunTheRepositorysToolInItsOwnMode) {
  IsolatedHome home;
  FakeAi fake;
  GitRepo repo;
  fake.set("claude", "interactive", "");
  HarnessProcess h(fake.env());
  Terminals terms(h);
  Term t;
  // Not allowed in the repository yet: nothing starts.
  EXPECT_EQ(h.err(terms.send(repo.path(), ai_kind(false, nullptr), t))["kind"], "aiNotAllowed");
  fs::create_directories(home.config());
  // Written while the harness is already running: the next opens must see the new permission
  // without a restart.
  write_file(home.config() / "settings.json",
             json{{"aiRepos", {{fs::canonical(repo.path()).string(), {"claude"}}}}}.dump());
  // Each prompt breaks one rule: text together with resume, a line break, and a leading dash that
  // a tool could take for an option.
  for (auto [resume, prompt, refusal] : {std::tuple{true, json("go on"), "promptWithResume"},
                                         std::tuple{false, json("two\nlines"), "promptControlChar"},
                                         std::tuple{false, json("-p"), "promptLeadingDash"}})
    EXPECT_EQ(h.err(terms.send(repo.path(), ai_kind(resume, prompt), t))["kind"], refusal) << refusal;
  EXPECT_TRUE(fake.starts("claude").empty());

  // Each kind with the arguments the tool must receive. "split it" has to arrive as one argument,
  // not two.
  const std::vector<std::pair<json, json>> cases{{ai_kind(false, "split it"), json::array({"split it"})},
                                                 {ai_kind(true, nullptr), json::array({"--continue"})},
                                                 {ai_kind(false, nullptr), json::array()}};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    json opened = h.ok(terms.send(repo.path(), cases[k].first, t));
    t.id = opened.value("id", 0u);
    EXPECT_EQ(opened["title"], "Claude");
    // Must come before the read below, which indexes the list of starts and needs entry k to
    // exist.
    ASSERT_TRUE(fake.wait_started("claude", int(k) + 1));
    const json start = fake.starts("claude")[k];
    EXPECT_EQ(start["argv"], cases[k].second);
    EXPECT_EQ(start["cwd"], fs::canonical(repo.path()).string());
    EXPECT_EQ(start["env"]["TERM_PROGRAM"], "VORN");
  }
  // The tool reads what is typed into its terminal.
  EXPECT_EQ(terms.write(t, "delete it\r")["ok"], true);
  // Polls for at most 6000 times 10 ms, about a minute. The 3 picks the third start, the one `t`
  // refers to after the loop. The typed "\r" reaches the tool as "\n" through the terminal's input
  // translation.
  for (int k = 0; k < 6000 && fake.input("claude", 3) != "delete it\n"; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake.input("claude", 3), "delete it\n");
}

// A repository whose own `claude` and `bin/claude` leave a mark when they run.
struct PlantedTools {
  GitRepo repo;
  TempDir marks;
  PlantedTools() {
    for (auto [tool, mark] : {std::pair{"claude", "top"}, std::pair{"bin/claude", "bin"}}) {
      fs::create_directories((repo.path() / tool).parent_path());
      // The script needs only the shell's built-in ":" and a redirection, so it can leave its mark
      // whatever PATH it is given.
      write_script(repo.path() / tool, ": > '" + (marks.path() / mark).string() + "'\n");
    }
  }
  // The marks lie in a folder of their own, so one entry there is enough to show that a planted
  // tool ran.
  bool ran() const { return !fs::is_empty(marks.path()); }
};

// The entries of a search path that name absolute folders, in order.
std::string absolute_entries(const std::string& search_path) {
  std::string kept;
  std::size_t start = 0;
  // The "<=" also visits an empty entry after a trailing colon. For ".:bin::/usr/bin" the starts
  // are 0, 2, 6 and 7, and only the last entry is kept.
  while (start <= search_path.size()) {
    std::size_t end = std::min(search_path.find(':', start), search_path.size());
    if (search_path.compare(start, 1, "/") == 0)
      kept += (kept.empty() ? "" : ":") + search_path.substr(start, end - start);
    start = end + 1;
  }
  return kept;
}

TEST(TerminalHarness, TheAiTerminalFindsItsToolInAbsoluteFoldersOfPathOnly) {
  IsolatedHome home;
  FakeAi fake;
  fake.set("claude", "interactive", "");
  PlantedTools planted;
  fs::create_directories(home.config());
  write_file(home.config() / "settings.json",
             json{{"aiRepos", {{fs::canonical(planted.repo.path()).string(), {"claude"}}}}}.dump());
  // The program started in the repository, with ".", "bin" and the empty entry (the
  // current folder) before the folder of the real tool.
  auto env = fake.env();
  env["PATH"] = ".:bin::" + fake.search_path();
  // The third argument starts the harness inside the planted repository, so relative entries would
  // resolve to the planted tools.
  HarnessProcess h(env, {}, planted.repo.path());
  Terminals terms(h);
  Term t;
  const std::vector<json> kinds{ai_kind(false, nullptr), ai_kind(false, "split it")};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    EXPECT_EQ(h.ok(terms.send(planted.repo.path(), kinds[k], t))["title"], "Claude");
    // Ends as soon as either the real or a planted tool has run, so a wrong choice shows at once
    // and not after the full minute.
    for (int i = 0; i < 6000 && fake.starts("claude").size() <= k && !planted.ran(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(planted.ran()) << k;
    ASSERT_EQ(fake.starts("claude").size(), k + 1);
    // The tool's own PATH must be filtered too, or programs it starts could come from the
    // repository.
    EXPECT_EQ(fake.starts("claude")[k]["env"]["PATH"], absolute_entries(fake.search_path())) << k;
  }
  EXPECT_EQ(fake.starts("claude")[1]["argv"], json::array({"split it"}));
}

TEST(TerminalHarness, TheShellIsGivenOnlyTheAbsoluteEntriesOfPath) {
  IsolatedHome home;
  PlantedTools planted;
  choose_shell(home, "/bin/sh");
  HarnessProcess h({{"PATH", ":.:bin:/usr/bin:/bin"}}, {}, planted.repo.path());
  Terminals terms(h);
  Term t = terms.open(planted.repo.path());
  // The shell runs in the repository: an empty or relative entry would find its `claude`.
  EXPECT_EQ(terms.write(t, "claude; echo \"P=$PATH=E\"\r")["ok"], true);
  // The echoed command line has "$PATH" where the shell's answer has the value.
  const std::regex printed("P=([^$=\r\n]*)=E");
  std::smatch found;
  std::string text;
  // `text` lives outside the lambda because `found` points into it and is read afterwards. This
  // line is printed after `claude` was tried, so the check for marks below comes late enough.
  ASSERT_TRUE(h.read_until([&](const json&) { return std::regex_search(text = terms.text(t), found, printed); }));
  EXPECT_EQ(found[1].str(), "/usr/bin:/bin");
  EXPECT_FALSE(planted.ran());
}

TEST(TerminalHarness, ListsOfShellsAndFonts) {
  IsolatedHome home;
  HarnessProcess h;
  json shells = h.ok(h.call("list_shells"));
  ASSERT_TRUE(shells.is_array());
  ASSERT_FALSE(shells.empty());
  EXPECT_EQ(shells[0], (json{{"path", "/bin/sh"}, {"name", "sh"}}));
  json fonts = h.ok(h.call("list_fonts"));
  ASSERT_TRUE(fonts.is_array());
  // Stays false when the font is not listed at all, so the final check covers both a missing font
  // and one not marked as monospaced.
  bool mono = false;
  for (const auto& f : fonts)
    if (f["name"] == "DejaVu Sans Mono") mono = f["mono"];
  EXPECT_TRUE(mono) << fonts.dump();
}

}  // namespace terminal_harness
}  // namespace vorn::test
