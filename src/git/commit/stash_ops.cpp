/*
 * Turns JSON requests into git stash runs, turns what git answers into an operation result or an
 * error, and writes the stash list as JSON text. A request is read by from_json, can be refused
 * early by a check that needs no repository, and is then carried out by a body that holds the
 * lock. Each body first requires an idle repository and, where a stash is named, resolves its id
 * to a list entry, both through the one shared handle. It resets that handle before the final
 * state is read, so whatever needs the handle must come earlier. Failures travel as unexpected
 * values, except in from_json, which throws.
 */
#include "git/commit/stash_ops.hpp"

#include <git2.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "git/commit/autostash.hpp"
#include "git/run/cli.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/commit/paused_step.hpp"
#include "git/store/repo.hpp"
#include "base/fields.hpp"
#include "git/staging/stage.hpp"
#include "git/ancestry/stash.hpp"

namespace vorn::git::ops {

namespace {

// Compared with the tree of a stash's third parent, so that a third parent which records no files
// counts as none.
constexpr ObjectId kEmptyTreeId{{0x4b, 0x82, 0x5d, 0xc6, 0x42, 0xcb, 0x6e, 0xb9, 0xa0, 0x60,
                                 0xe5, 0x4b, 0xf8, 0xd6, 0x92, 0x88, 0xfb, 0xee, 0x49, 0x04}};

// A message that trims to nothing is no message; any other goes to git as given.
Result<std::optional<std::string_view>> save_message(const StashSaveRequest& req) {
  if (!req.message || text::trim(*req.message).empty()) return std::nullopt;
  // A command argument ends at its first NUL, so git would silently get a shortened message.
  if (req.message->find('\0') != std::string::npos) return std::unexpected(CommandError::refused(ErrorCode::nulInMessage));
  // The view points into the request, which must outlive every use of it.
  return std::optional<std::string_view>(*req.message);
}

// git exits with 0 when there was nothing to stash, so its output text is the only sign. Ask this
// only after the exit status has been checked.
bool nothing_saved(const cli::GitOutput& run) {
  return failures::mentions(cli::to_text(run.out), failures::no_local_changes_to_save);
}

}  // namespace

void from_json(const nlohmann::json& value, StashSaveRequest& request) {
  auto f = fields::or_throw(fields::Record::read(value, {{"message", false}}, "a request object"));
  request.message = fields::or_throw(f.optional_string(0));
}

void from_json(const nlohmann::json& value, StashFilesRequest& request) {
  auto f = fields::or_throw(fields::Record::read(value, {"paths"}, "a request object"));
  const nlohmann::json& paths = f.at(0);
  if (!paths.is_array()) throw std::invalid_argument(fields::wrong_type("paths", "a sequence"));
  // Read into a local list first: a wrong element in the middle throws and leaves the request's
  // paths as they were.
  std::vector<std::string> read;
  read.reserve(paths.size());
  for (const auto& path : paths) {
    if (!path.is_string()) throw std::invalid_argument(fields::wrong_element_type("paths", "a string"));
    read.push_back(path.get<std::string>());
  }
  request.paths = std::move(read);
}

void from_json(const nlohmann::json& value, StashApplyRequest& request) {
  auto f = fields::or_throw(fields::Record::read(value, {"sha", "pop"}, "a request object"));
  // The braces follow the field order of StashApplyRequest, and both values are read before the
  // assignment, so a throw changes nothing.
  request = {fields::or_throw(f.string(0)), fields::or_throw(f.boolean(1))};
}

void from_json(const nlohmann::json& value, RestoreRequest& request) {
  auto f = fields::or_throw(fields::Record::read(value, {{"stash", false}}, "a request object"));
  request.stash = fields::or_throw(f.optional_string(0));
}

Result<bool> stash_has_untracked(git_repository* repo, const ObjectId& stash) {
  git_oid id;
  to_git(stash, id);
  CommitPtr commit;
  if (git_commit_lookup(out(commit), repo, &id) != 0) return std::unexpected(library_failure());
  // A stash commit has its base and its index commit as parents, and a third only when untracked
  // files were saved with it. A plain stash with two parents therefore ends here.
  if (git_commit_parentcount(commit.get()) < 3) return false;
  CommitPtr untracked;
  // Parents are counted from zero, so 2 is the third one.
  if (git_commit_parent(out(untracked), commit.get(), 2) != 0) return std::unexpected(library_failure());
  return from_git(*git_commit_tree_id(untracked.get())) != kEmptyTreeId;
}

Result<std::string> list_stashes(const std::filesystem::path& folder) {
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  auto stashes = stash::list(repo->get());
  if (!stashes) return std::unexpected(std::move(stashes.error()));
  // The entries are still read below, so they must own their data and not point into the closed
  // repository.
  repo->reset();
  std::string out = "[";
  for (const auto& entry : *stashes) {
    // Only the opening bracket is there before the first entry, so a size above 1 means that
    // another entry came before.
    if (out.size() > 1) out.push_back(',');
    // Looks at the last byte written: straight after the opening brace no comma is due, after a
    // value one is. A message ending in a brace does not confuse it, because the string's closing
    // quote follows.
    const auto key = [&out](std::string_view name) {
      if (out.back() != '{') out.push_back(',');
      json_text::append_key(out, name);
    };
    out.push_back('{');
    key("sha");
    json_text::append_string(out, entry.id.hex());
    key("index");
    json_text::append_number(out, entry.index);
    key("message");
    json_text::append_string(out, entry.message);
    key("summary");
    json_text::append_string(out, entry.summary);
    key("branch");
    if (entry.branch) json_text::append_string(out, *entry.branch);
    else out.append("null");
    key("parent");
    json_text::append_string(out, entry.base.hex());
    key("time");
    json_text::append_number(out, entry.time);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

// Uses the same reading of the message as stash_save and drops the value, so both refuse the same
// requests.
Status check_save(const StashSaveRequest& req) {
  if (auto message = save_message(req); !message) return std::unexpected(std::move(message.error()));
  return {};
}

Status check_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
  return {};
}

// Judges only the form of the id. Whether such a stash is listed is found out under the lock, by
// find_stash_entry.
Status check_stash_id(const std::string& sha) {
  if (auto id = parse_sha(sha); !id) return std::unexpected(std::move(id.error()));
  return {};
}

// Each body finds the repository idle, then closes its handle before git changes the
// stash list or the work tree under it.
Result<OpResult> stash_save(const LockedRepo& locked, const StashSaveRequest& req) {
  auto message = save_message(req);
  if (!message) return std::unexpected(std::move(message.error()));
  if (auto idle = require_idle(locked.handle.get()); !idle) return std::unexpected(std::move(idle.error()));
  // This empties the caller's handle too, since the repository is passed by reference.
  locked.handle.reset();
  auto saved = stash_push(locked.folder, *message);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::unexpected(CommandError::refused(ErrorCode::nothingToStash));
  return op_result_settled(locked.folder, std::nullopt);
}

Result<OpResult> stash_files(const LockedRepo& locked, const std::vector<std::string>& paths) {
  if (auto idle = require_idle(locked.handle.get()); !idle) return std::unexpected(std::move(idle.error()));
  locked.handle.reset();
  // Without --include-untracked, chosen files that git does not track yet would not be stashed.
  auto run = stage::run_with_paths(locked.folder, {"stash", "push", "--include-untracked"}, paths);
  if (!run) return std::unexpected(std::move(run.error()));
  // The status comes first: a failed run must not be reported as having nothing to stash.
  if (run->status != 0) return std::unexpected(failure_in(locked.folder, *run));
  if (nothing_saved(*run)) return std::unexpected(CommandError::refused(ErrorCode::nothingToStash));
  return op_result_settled(locked.folder, std::nullopt);
}

// Sorts a run of git into four ends: applied, refused over local changes, stopped with something
// left to settle, or failed. The third is a success that carries the stash's id, as when a pop
// exits non-zero and the status then lists a conflicted path.
Result<OpResult> stash_apply(const LockedRepo& locked, const StashApplyRequest& req) {
  auto id = parse_sha(req.sha);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string& path = locked.folder;
  if (auto idle = require_idle(locked.handle.get()); !idle) return std::unexpected(std::move(idle.error()));
  // A stash's position shifts when others are added or dropped, so it is looked up under the lock,
  // right before the run.
  auto selector = find_stash_entry(locked.handle.get(), *id);
  if (!selector) return std::unexpected(std::move(selector.error()));
  auto run = apply_stash_entry(path, *selector, req.pop);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) {
    locked.handle.reset();
    return op_result_settled(path, std::nullopt);
  }
  // From here the stash stays in the list: a failed pop never drops it.
  const std::string err = cli::to_text(run->err);
  if (cli::mentions_local_changes(err)) {
    // This lookup still needs the handle, so the reset follows it. A stash without untracked files
    // gives a plain localChanges error; one that has them is answered with the repository's
    // present state and the stash's id.
    auto untracked = stash_has_untracked(locked.handle.get(), *id);
    if (!untracked) return std::unexpected(std::move(untracked.error()));
    if (!*untracked) return std::unexpected(CommandError(ErrorKind::localChanges));
    locked.handle.reset();
    return op_result_settled(path, req.sha);
  }
  locked.handle.reset();
  if (failures::mentions(err, failures::stash_untracked_not_restored)) return op_result_settled(path, req.sha);
  auto result = op_result_settled(path, req.sha);
  if (!result) return std::unexpected(std::move(result.error()));
  // Conflicts explain the non-zero exit. With no conflicted path something else went wrong, and
  // git's own failure is reported.
  if (result->status.conflicted.empty()) return std::unexpected(cli::failure_error(*run));
  return result;
}

Result<OpResult> stash_drop(const LockedRepo& locked, const std::string& sha) {
  auto id = parse_sha(sha);
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto idle = require_idle(locked.handle.get()); !idle) return std::unexpected(std::move(idle.error()));
  // Must come before the reset below, as the lookup reads through the handle.
  auto selector = find_stash_entry(locked.handle.get(), *id);
  if (!selector) return std::unexpected(std::move(selector.error()));
  locked.handle.reset();
  if (auto dropped = drop_stash_entry(locked.folder, *selector); !dropped)
    return std::unexpected(std::move(dropped.error()));
  return op_result(locked.folder, std::nullopt);
}

}  // namespace vorn::git::ops
