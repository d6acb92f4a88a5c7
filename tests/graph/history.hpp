#pragma once
// Histories for the graph tests, written by git fast-import (one git run for any
// number of commits), and what git itself says about them.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "git/store/oid.hpp"
#include "graph/commit.hpp"
#include "support/fixtures.hpp"

namespace vorn::test::graph {

// Commits in fast-import's terms: each is a mark, made on a ref with a committer
// time and parents named by their marks.
class History {
 public:
  // The commit's mark.
  int commit(const std::string& ref, std::int64_t time, const std::vector<int>& parents = {}) {
    const int mark = ++marks_;
    if (parents.empty()) out_ << "reset " << ref << "\n";
    out_ << "commit " << ref << "\nmark :" << mark << "\ncommitter C <c@example.com> " << time << " +0000\n";
    const std::string message = "commit " + std::to_string(mark) + "\n";
    out_ << "data " << message.size() << "\n" << message;
    for (std::size_t i = 0; i < parents.size(); ++i)
      out_ << (i == 0 ? "from :" : "merge :") << parents[i] << "\n";
    out_ << "\n";
    return mark;
  }
  // Points a ref at a commit.
  void ref(const std::string& ref, int mark) { out_ << "reset " << ref << "\nfrom :" << mark << "\n\n"; }

  // Imports everything written so far and starts afresh; marks stay valid for the
  // next import through the marks file.
  void import(const fs::path& repo) {
    const fs::path marks = repo / ".git" / "test-marks";
    std::vector<std::string> args{"git", "-C", repo.string(), "fast-import", "--quiet", "--force",
                                  "--export-marks=" + marks.string()};
    if (imported_) args.push_back("--import-marks=" + marks.string());
    const RunResult r = run(args, {}, {}, out_.str());
    ASSERT_EQ(r.status, 0) << r.err;
    out_.str("");
    imported_ = true;
  }

 private:
  std::ostringstream out_;
  int marks_ = 0;
  bool imported_ = false;
};

// One commit as `git log --format='%H %ct %P'` prints it.
struct LogEntry {
  std::int64_t time = 0;
  std::vector<std::string> parents;
  bool operator==(const LogEntry&) const = default;
};

// Every commit reachable from any ref, by id.
inline std::map<std::string, LogEntry> git_log(const fs::path& repo) {
  std::map<std::string, LogEntry> log;
  std::istringstream lines(git(repo, {"log", "--all", "--format=%H %ct %P"}));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id;
    LogEntry entry;
    fields >> id >> entry.time;
    for (std::string parent; fields >> parent;) entry.parents.push_back(parent);
    log.emplace(id, entry);
  }
  return log;
}

inline git::ObjectId oid(const std::string& hex) {
  auto id = git::parse_sha(hex);
  EXPECT_TRUE(id.has_value()) << hex;
  return id.value_or(git::ObjectId{});
}

// A repository without files of its own, for histories made by History.
inline fs::path empty_repo(const TempDir& dir) {
  const fs::path repo = dir / "repo";
  git(dir.path(), {"init", "-q", "-b", "main", repo.string()});
  return repo;
}

inline fs::path objects(const fs::path& repo) { return repo / ".git" / "objects"; }

// A repository for a History, in a private folder.
struct HistoryRepo {
  TempDir dir;
  fs::path path = empty_repo(dir);
  History history;
  std::string git(const std::vector<std::string>& args) const { return test::git(path, args); }
  fs::path objects() const { return graph::objects(path); }
};

// A commit source over an objects folder, with the commit graph found there or none.
inline vorn::graph::CommitSource source_over(const fs::path& objects, bool with_graph,
                                             std::vector<git::ObjectId> shallow = {}) {
  auto source = vorn::graph::open_source(
      objects, with_graph ? vorn::graph::commit_graph::CommitGraph::open(objects) : std::nullopt, std::move(shallow));
  EXPECT_TRUE(source.has_value());
  return std::move(*source);
}

}  // namespace vorn::test::graph
