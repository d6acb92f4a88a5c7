#pragma once
// What the AI benchmarks share: a Claude Code stand-in first on PATH that reads its
// input and answers one value at once, and the state an AI request takes, with the
// repository allowed to use Claude Code.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/tools.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_ops.hpp"
#include "settings/store.hpp"

namespace vorn::bench {

// Writes the file, making its folders first.
inline void write_in_folders(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The number the variable holds, or the fallback when it is unset or empty.
inline std::size_t count_from_env(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// A fresh folder for this run holding an empty repository "repo" on "main", with a
// fixed identity for the commits the benchmark makes. The caller removes the folder.
inline std::filesystem::path fresh_root(const std::string& prefix) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  for (const char* key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(key, "Bench", 1);
  for (const char* key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(key, "bench@example.com", 1);
  git::cli::collect({.folder = std::filesystem::temp_directory_path(),
                     .args = {"init", "-q", "-b", "main", (root / "repo").string()},
                     .input = "",
                     .text = true});
  return root;
}

struct BenchAi {
  std::filesystem::path claude;
  settings::Store store;
  RepoLocks locks;
  git::NetOps net;
  ai::Bins bins;

  BenchAi(const std::filesystem::path& root, const std::filesystem::path& repo, const nlohmann::json& answer)
      : claude(root / "bin" / "claude"), store(root / "config", false) {
    std::filesystem::create_directories(claude.parent_path());
    const std::string envelope =
        nlohmann::json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"structured_output", answer}}
            .dump();
    std::ofstream(claude, std::ios::binary) << "#!/bin/sh\ncat > /dev/null\nprintf '%s' '" << envelope << "'\n";
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
    ::setenv("PATH", (claude.parent_path().string() + ":" + std::getenv("PATH")).c_str(), 1);
    store.update([&](settings::Settings& s) -> Status {
      s.aiRepos[std::filesystem::canonical(repo).string()] = {AiProvider::claude};
      return {};
    });
  }
};

}  // namespace vorn::bench
