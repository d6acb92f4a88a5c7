#pragma once
// Shared helpers of the library tests: a library state in a private folder whose
// change hook records every view, a configuration folder to load the library
// from, and small repository builders.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/load.hpp"
#include "library/mod.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::test {

// A LibraryState over a private folder; each change's view is kept in `views`.
class RecordedLibrary {
 public:
  explicit RecordedLibrary(library::LibraryData data = {}) : folder_(dir_.path() / "config") {
    state = std::make_shared<library::LibraryState>(folder_, std::move(data), [this](const library::LibraryView& v) {
      std::lock_guard lock(mutex_);
      views_.push_back(v);
    });
  }
  const fs::path& folder() const { return folder_; }
  fs::path file() const { return folder_ / "library.json"; }
  std::vector<library::LibraryView> views() const {
    std::lock_guard lock(mutex_);
    return views_;
  }
  std::size_t events() const { return views().size(); }
  std::vector<library::LibraryEntry> entries() { return state->lock()->entries; }

  std::shared_ptr<library::LibraryState> state;

 private:
  TempDir dir_;
  fs::path folder_;
  mutable std::mutex mutex_;
  std::vector<library::LibraryView> views_;
};

// A configuration folder; load() reads the library there as set-up does, with a
// settings store that existed at start when "settings.json" exists.
struct LoadFixture : ::testing::Test {
  TempDir dir;
  fs::path folder = dir.path() / "config";
  fs::path file = folder / "library.json";
  LoadFixture() { fs::create_directories(folder); }
  settings::Store store(bool settings_existed = true) { return settings::Store(folder, settings_existed); }
  library::LibraryData load(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
    auto s = store(fs::exists(folder / "settings.json"));
    return library::load(folder, s, now);
  }
};

inline library::LibraryEntry entry(std::string path, library::AddedBy by = library::AddedBy::opened,
                                   std::string added_at = "2026-01-01T00:00:00Z") {
  library::LibraryEntry e;
  e.path = std::move(path);
  e.addedBy = by;
  e.addedAt = std::move(added_at);
  return e;
}

inline library::LibraryData with_entries(std::vector<library::LibraryEntry> entries) {
  library::LibraryData data;
  data.entries = std::move(entries);
  return data;
}

inline std::vector<std::string> paths_of(const std::vector<library::LibraryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

// A repository with one commit on "main".
inline GitRepo committed_repo() {
  GitRepo repo;
  repo.commit("first");
  return repo;
}

// A linked worktree of the repository on a new branch, in a new private folder.
struct LinkedWorktree {
  std::shared_ptr<TempDir> dir = std::make_shared<TempDir>();
  fs::path path;
};
inline LinkedWorktree add_worktree(const GitRepo& repo, const std::string& branch) {
  LinkedWorktree wt;
  wt.path = wt.dir->path() / ("wt-" + branch);
  repo.git({"worktree", "add", "-q", "-b", branch, wt.path.string()});
  return wt;
}

// Puts a "git" first on PATH that writes its arguments, one call per line, to a
// log file and then runs the real git. Shows which git processes a step started.
class GitCallLog {
 public:
  GitCallLog() {
    write_script(dir_ / "git", "printf '%s\\n' \"$*\" >> '" + log_.string() + "'\nexec '" + real_git() + "' \"$@\"\n");
    const char* old = std::getenv("PATH");
    path_ = std::make_unique<ScopedEnv>("PATH", dir_.path().string() + ":" + (old ? old : ""));
  }
  // The calls so far, each as its arguments joined by spaces; start-up's own
  // "git --version" (for the log's version line) is left out.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::string text = read_file(log_);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      if (text.compare(start, nl - start, "--version") != 0) out.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }
  void clear() { write_file(log_, ""); }

 private:
  TempDir dir_;
  fs::path log_ = dir_ / "calls.log";
  std::unique_ptr<ScopedEnv> path_;
};

// The git subcommand of a logged call ("-C <folder> rev-parse ..." -> "rev-parse").
inline std::string subcommand(const std::string& call) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= call.size()) {
    std::size_t sp = call.find(' ', start);
    if (sp == std::string::npos) sp = call.size();
    words.push_back(call.substr(start, sp - start));
    start = sp + 1;
  }
  std::size_t i = 0;
  while (i < words.size() && (words[i] == "-C" || words[i] == "-c")) i += 2;
  return i < words.size() ? words[i] : std::string();
}

}  // namespace vorn::test
