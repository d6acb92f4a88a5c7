#pragma once
// The fake AI tools (tests/programs/fake_ai.cpp) linked as "claude", "copilot" and
// "gh" into a folder of their own, with the scenario folder that says what they
// answer and records what they were given.

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

namespace vorn::test {

class FakeAi {
 public:
  FakeAi() {
    for (const char* name : {"claude", "copilot", "gh"}) fs::create_symlink(program(), bin_ / name);
  }
  static fs::path program() { return build_dir() / "tests/fake-ai"; }
  const fs::path& bin() const { return bin_.path(); }
  const fs::path& scenario() const { return scenario_.path(); }
  // PATH with the tools first and VORN_FAKE_AI, for a harness.
  std::map<std::string, std::string> env() const {
    return {{"PATH", search_path()}, {"VORN_FAKE_AI", scenario().string()}};
  }
  std::string search_path() const { return bin().string() + ":" + std::getenv("PATH"); }
  // The same for the test process itself, for the scope of the answer.
  std::vector<std::unique_ptr<ScopedEnv>> in_process() const {
    std::vector<std::unique_ptr<ScopedEnv>> scope;
    scope.push_back(std::make_unique<ScopedEnv>("PATH", search_path()));
    scope.push_back(std::make_unique<ScopedEnv>("VORN_FAKE_AI", scenario().string()));
    return scope;
  }

  // What the tool answers: "out", "err", "code", "errticks", "outticks", "grandchild"
  // or "hang"; for one start only when `start` is given.
  void set(const std::string& tool, const std::string& what, const std::string& bytes, int start = 0) const {
    write_file(scenario() / (tool + (start ? "." + std::to_string(start) : std::string()) + "." + what), bytes);
  }
  // A Claude Code envelope that answers the value.
  void claude_answers(const nlohmann::json& value) const {
    set("claude", "out",
        nlohmann::json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"structured_output", value}}
            .dump());
  }

  // Each start's record: {"argv", "cwd", "env"}.
  std::vector<nlohmann::json> starts(const std::string& tool) const {
    std::vector<nlohmann::json> out;
    const fs::path log = scenario() / (tool + ".log");
    if (!fs::exists(log)) return out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::string input(const std::string& tool, int start = 1) const {
    return read_file(scenario() / (tool + "." + std::to_string(start) + ".stdin"));
  }
  // Waits until the tool's start has reached its answer (it sleeps there when told to hang).
  bool wait_started(const std::string& tool, int start = 1) const {
    const fs::path marker = scenario() / (tool + "." + std::to_string(start) + ".started");
    for (int k = 0; k < 6000 && !fs::exists(marker); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(marker);
  }
  // Whether the process has ended (gone, or a zombie no one reaped yet), waiting for
  // a kill already sent to land.
  static bool ended(pid_t pid) {
    for (int k = 0; k < 3000; ++k) {
      const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
      std::string text = fs::exists(stat) ? read_file(stat) : std::string();
      const auto close = text.rfind(')');
      if (text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  pid_t grandchild(const std::string& tool, int start = 1) const {
    return pid_t(std::stol(read_file(scenario() / (tool + "." + std::to_string(start) + ".grandchild"))));
  }

 private:
  TempDir bin_;
  TempDir scenario_;
};

}  // namespace vorn::test
