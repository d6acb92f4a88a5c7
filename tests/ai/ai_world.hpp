#pragma once
// One repository with the fake AI tools first on PATH, the settings store and the
// registries an AI request takes, for running requests in the test process.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/runner.hpp"
#include "ai/tools.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/store.hpp"
#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {

struct AiWorld {
  IsolatedHome home;
  FakeAi fake;
  std::vector<std::unique_ptr<ScopedEnv>> scope = fake.in_process();
  settings::Store store{home.config(), false};
  RepoLocks locks;
  git::NetOps net;
  ai::Bins bins;
  GitRepo repo;

  std::string canonical() const { return fs::canonical(repo.path()).string(); }
  void allow(std::vector<AiProvider> tools) {
    EXPECT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.aiRepos[canonical()] = tools;
      return {};
    }));
  }
  void override_with(settings::AiOverride choice) {
    EXPECT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.aiOverrides[canonical()] = choice;
      return {};
    }));
  }
  // Copilot CLI chosen and allowed, the repository's GitHub login set, gh answering a token.
  void use_copilot(const std::string& login = "octo") {
    allow({AiProvider::copilot});
    override_with(settings::AiOverride::copilot);
    repo.git({"config", "credential.https://github.com.username", login});
    fake.set("gh", "out", "gho_secret\n");
  }

  // Resolves, registers as the command does, runs the task; the value the decoder got.
  Result<nlohmann::json> run(const ai::AiTask& task, const std::string& payload = "data") {
    auto resolved = ai::resolve_repo_tool(store, locks, repo.path().string());
    if (!resolved) return std::unexpected(resolved.error());
    auto job = net.begin(git::OpKey::ai(resolved->canonical), profiles::ai_tag(resolved->tool));
    if (!job) return std::unexpected(job.error());
    nlohmann::json got;
    auto ran = ai::run_task({store, locks, bins, *job}, *resolved, task, payload,
                            [&](const nlohmann::json& value) {
                              if (!value.is_object()) throw std::invalid_argument("not an object");
                              got = value;
                            });
    if (!ran) return std::unexpected(ran.error());
    return got;
  }
};

// A task like the compose task, with a limit a test can wait out.
inline ai::AiTask quick_task(std::chrono::milliseconds limit = std::chrono::seconds(1)) {
  return {std::nullopt, "Do it.", "System text.", R"({"type":"object","properties":{"items":{"type":"array","maxItems":2}}})",
          "sonnet", "claude-sonnet-5.5", limit};
}

}  // namespace vorn::test
