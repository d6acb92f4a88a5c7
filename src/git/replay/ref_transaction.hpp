#pragma once
// Moving a checked-out branch to a new commit with nothing else changing: git's
// "update-ref --stdin" as one transaction whose refs are locked and verified before
// the work tree is touched, the index refresh before the work tree is compared, and
// the check that every file the new tree adds can be written without overwriting or
// shadowing anything git does not track.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "process/process.hpp"

struct git_repository;

namespace vorn::git::squash {

struct RefUpdate {
  std::string ref;
  std::string new_id;
  std::optional<std::string> old_id;  // none: git does not check the current value
};

// A prepared "update-ref -m "vorn: squash" --stdin" transaction. Dropping it closes
// git's input and waits for git, which aborts a transaction that was not committed.
class RefTransaction {
 public:
  // Spawns git, exchanges "start", writes the updates and exchanges "prepare". The
  // limits hold for each exchange and for git's end, each on its own (git runs the
  // reference-transaction hook in them); a broken one ends git with its error.
  static Result<RefTransaction> start(const std::filesystem::path& dir, const std::vector<RefUpdate>& updates,
                                      cli::Limits limits = {});
  Status commit() &&;
  Status abort() &&;

  RefTransaction(RefTransaction&&) noexcept;
  RefTransaction& operator=(RefTransaction&&) noexcept;
  RefTransaction(const RefTransaction&) = delete;
  RefTransaction& operator=(const RefTransaction&) = delete;
  ~RefTransaction();

 private:
  RefTransaction(process::Session session, std::shared_ptr<std::string> errors, cli::Limits limits);
  // The lines before a command (none or the updates), the command and its
  // "<command>: ok" reply; anything else ends git and answers the transaction error
  // of its standard error.
  Status exchange(std::string_view lines, std::string_view command);
  Status end(std::string_view command);
  // Closes the input, reads the outputs to their end and waits for git: its exit code
  // and standard error.
  Result<std::pair<int, std::string>> finish();
  CommandError failed();
  process::WaitPolicy policy() const;

  std::optional<process::Session> session_;
  // git's standard error as it comes; shared with the session's sink.
  std::shared_ptr<std::string> errors_;
  cli::Limits limits_;
};

// `branchMoved` when git says a ref no longer has its expected value or cannot be
// resolved; else failure_error() of the run.
CommandError transaction_error(std::string_view error_text, int exit_code);

// Refuses `localChanges` when a file the new commit's tree adds would overwrite or
// shadow something in the work tree that git does not track.
Status check_added_paths(git_repository* repo, const std::filesystem::path& dir, std::string_view old_id,
                         std::string_view new_id);

}  // namespace vorn::git::squash
