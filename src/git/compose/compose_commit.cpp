/*
 * Turns a plan that sorts collected changes into several commits into those commits, working
 * through the index and leaving the work tree's files alone. commit_planned leads: resolve_units
 * maps the plan's ids to files and hunks, stage_units stores whole files as blobs and refuses a
 * stale plan, and check_unstage makes sure that clearing the index loses nothing. Only then is the
 * index reset, and each commit is staged by apply_units and written in turn. AppliedHunks passes
 * from commit to commit, because hunks already applied shift the line numbers of later ones. A
 * failure in that loop keeps the commits made so far and ends the plan.
 */
#include "git/compose/compose_commit.hpp"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/logging.hpp"
#include "git/commit/write_commit.hpp"
#include "git/units/hash_files.hpp"
#include "git/run/cli.hpp"
#include "git/run/index_info.hpp"
#include "git/staging/stage.hpp"
#include "git/staging/stage_hunk.hpp"
#include "git/store/library.hpp"
#include "git/store/oid.hpp"
#include "git/store/repo.hpp"
#include "git/units/collect.hpp"
#include "git/units/patch_text.hpp"

namespace vorn::git::compose_commit {

namespace {

using units::CollectedUnits;
using units::NewSide;
using units::UnitFile;

// Used for the runs that only read, so that git does not take the index lock merely to refresh it.
const cli::EnvVars no_optional_locks{{"GIT_OPTIONAL_LOCKS", "0"}};

CommandError stale() { return CommandError(ErrorKind::staleDiff); }

// git writes an id of zeros where it does not know the object.
bool all_zero(std::string_view id) { return id.find_first_not_of('0') == std::string_view::npos; }

// Signed, because a hunk can shrink a file: 5 old and 2 new lines give -3, where the unsigned
// counts would wrap.
std::int64_t growth(const units::HunkSpan& hunk) { return std::int64_t(hunk.new_lines) - std::int64_t(hunk.old_lines); }

// The objects of the whole files to be staged, by file index.
using Objects = std::unordered_map<std::size_t, std::string>;

// Phase 1: links become blobs here; regular files are listed for hash-object.
Status read_whole_files(const std::filesystem::path& folder, git_repository& repo, const CollectedUnits& set,
                        const std::set<std::size_t>& wanted, Objects& objects, std::vector<std::size_t>& regular) {
  // Fills `objects` for links and `regular` for files still to be hashed, both by index into
  // set.files. A path that is gone or has become a directory makes the plan stale.
  for (std::size_t index : wanted) {
    const UnitFile& file = set.files[index];
    // Deletions and submodules have no blob to write; compose_index_info handles them from the
    // collected data alone.
    if (file.new_side.kind != NewSide::Kind::file) continue;
    const std::filesystem::path full = folder / file.path;
    struct stat info {};
    // lstat looks at the link itself; following it would test or store the target's content
    // instead.
    if (::lstat(full.c_str(), &info) != 0) {
      // ENOTDIR means that a parent folder was replaced by something else, so the path is gone as
      // well.
      if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(stale());
      return std::unexpected(CommandError::from_errno(errno));
    }
    if (S_ISDIR(info.st_mode)) return std::unexpected(stale());
    if (S_ISLNK(info.st_mode)) {
      // The collected mode must be a link's too, or the path has changed its type since then.
      if (file.new_side.mode != "120000") return std::unexpected(stale());
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(full, ec).string();
      if (ec) return std::unexpected(CommandError::from_error_code(ec));
      git_oid id;
      // git stores a link as a blob that holds the target's path.
      if (git_blob_create_from_buffer(&id, &repo, target.data(), target.size()) != 0)
        return std::unexpected(library_failure());
      objects[index] = from_git(id).hex();
      continue;
    }
    regular.push_back(index);
  }
  return {};
}

// Phase 2: one hash-object run writes the regular files' blobs.
Status hash_regular_files(const std::filesystem::path& folder, const CollectedUnits& set,
                          const std::vector<std::size_t>& regular, Objects& objects) {
  if (regular.empty()) return {};
  std::vector<std::string> paths;
  for (std::size_t index : regular) paths.push_back(set.files[index].path);
  auto hashed = units::hash_files(folder, paths, units::WriteBlobs::yes);
  if (!hashed) return std::unexpected(std::move(hashed.error()));
  if (hashed->ids) {
    // The ids come back in the order of `paths`, which was built from `regular`, so position k
    // belongs to the same file in both.
    for (std::size_t k = 0; k < regular.size(); ++k) objects[regular[k]] = std::move((*hashed->ids)[k]);
    return {};
  }
  // Without ids the run failed. If one of the files has vanished or is no longer regular, that is
  // the reason and the plan is stale; otherwise git's own failure is passed on.
  for (std::size_t index : regular) {
    struct stat info {};
    if (::lstat((folder / set.files[index].path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return std::unexpected(stale());
  }
  return std::unexpected(cli::failure_error(hashed->run));
}

// A file whose content changed since the units were collected is still fine when the
// index holds what the plan saw and the work tree has not moved on from the index.
Status accept_staged_content(const std::filesystem::path& folder, const CollectedUnits& set,
                             const std::vector<std::size_t>& differing, Objects& objects) {
  if (differing.empty()) return {};
  // Lists the paths whose work tree content differs from the index.
  auto changed = cli::collect({.folder = folder,
                               .args = {"diff-files", "-z", "--name-only"},
                               .env = no_optional_locks,
                               .failure = cli::exit_failure});
  if (!changed) return std::unexpected(std::move(changed.error()));
  std::unordered_set<std::string_view> modified;
  for (std::string_view path : units::nul_records(changed->out)) modified.insert(path);
  std::vector<std::string> paths;
  for (std::size_t index : differing) paths.push_back(set.files[index].path);
  std::unordered_map<std::string, std::string> staged;
  // The paths are split over several runs, because the length of a command line is limited.
  for (std::span<const std::string> chunk : stage::path_chunks(paths)) {
    // Literal pathspecs make a file name with a star or a bracket match only itself.
    cli::Args args{"--literal-pathspecs", "ls-files", "-z", "-s", "--"};
    args.insert(args.end(), chunk.begin(), chunk.end());
    auto listing =
        cli::collect({.folder = folder, .args = args, .env = no_optional_locks, .failure = cli::exit_failure});
    if (!listing) return std::unexpected(std::move(listing.error()));
    for (std::string_view record : units::nul_records(listing->out)) {
      const std::size_t tab = record.find('\t');
      const std::size_t space = record.find(' ');
      if (tab == std::string_view::npos || space == std::string_view::npos || space > tab) continue;
      // A record reads "100644 <id> 0", a tab, then the path. The part between the first space and
      // the tab is "<id> 0", and its first word is the id.
      const std::string_view rest = record.substr(space + 1, tab - space - 1);
      staged[std::string(record.substr(tab + 1))] = std::string(rest.substr(0, rest.find(' ')));
    }
  }
  for (std::size_t index : differing) {
    const UnitFile& file = set.files[index];
    auto it = staged.find(file.path);
    // The id can be read without a test, since stage_units lists only files that have one as
    // differing.
    if (it == staged.end() || it->second != *file.new_side.id || modified.contains(file.path))
      return std::unexpected(stale());
    // Replaces the work tree's hash with the id that the plan saw, so the commit gets the planned
    // content.
    objects[index] = *file.new_side.id;
  }
  return {};
}

// Builds the text that apply_units later feeds to update-index. An entry with mode 0 removes its
// path.
Status compose_index_info(const CollectedUnits& set, ResolvedCommit& commit, const Objects& objects) {
  std::unordered_set<std::string_view> paths;
  // A rename removes its old path, unless the same commit also writes a file there. If a becomes b
  // and a new a is added, removing a could undo the new entry.
  for (std::size_t index : commit.files) paths.insert(set.files[index].path);
  for (std::size_t index : commit.files) {
    const UnitFile& file = set.files[index];
    if (file.old_path && !paths.contains(*file.old_path))
      stage::push_index_info(commit.index_info, "0", stage::kNullId, *file.old_path);
    switch (file.new_side.kind) {
      case NewSide::Kind::absent: stage::push_index_info(commit.index_info, "0", stage::kNullId, file.path); break;
      case NewSide::Kind::gitlink: {
        const std::string id = file.new_side.id.value_or("");
        // A submodule entry records a commit id, and unlike for a file there is no content here
        // from which to compute it.
        if (id.empty() || all_zero(id)) return std::unexpected(CommandError::repo_read("a submodule's commit is unknown"));
        stage::push_index_info(commit.index_info, "160000", id, file.path);
        break;
      }
      case NewSide::Kind::file: {
        // A file that read_whole_files and the hashing gave no object cannot be staged.
        auto it = objects.find(index);
        if (it == objects.end()) return std::unexpected(stale());
        stage::push_index_info(commit.index_info, file.new_side.mode, it->second, file.path);
        break;
      }
    }
  }
  return {};
}

// The hunk's "@@" line renumbered, then the rest of its text.
Result<std::string> rewrite_hunk(std::string_view text, std::int64_t old_start, std::uint32_t old_lines,
                                 std::int64_t new_start, std::uint32_t new_lines) {
  const std::size_t nl = text.find('\n');
  const std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
  // Searching from position 2 skips the opening marker, and searching only the first line keeps a
  // "@@" in the hunk's body from being taken for the closing one.
  const std::size_t close = line.size() < 2 ? std::string_view::npos : line.find("@@", 2);
  if (text.empty() || close == std::string_view::npos)
    return std::unexpected(CommandError::repo_read("malformed hunk header"));
  // What follows the closing marker is kept as it was, so for "@@ -10,3 +12,4 @@ f()" the " f()"
  // and all the body lines stay.
  return "@@ -" + std::to_string(old_start) + "," + std::to_string(old_lines) + " +" + std::to_string(new_start) + "," +
         std::to_string(new_lines) + " @@" + std::string(text.substr(close + 2));
}

}  // namespace

void from_json(const nlohmann::json& value, PlannedCommit& commit) {
  const auto record = fields::or_throw(fields::Record::read(value, {"summary", "body", "units"}, "struct PlannedCommit"));
  commit.summary = fields::or_throw(record.string(0));
  commit.body = fields::or_throw(record.string(1));
  commit.units = fields::or_throw(record.strings(2, "a sequence of strings"));
}

void to_json(nlohmann::ordered_json& json, const PlannedCommit& commit) {
  json = nlohmann::ordered_json{{"summary", commit.summary}, {"body", commit.body}, {"units", commit.units}};
}

void to_json(nlohmann::ordered_json& json, const PlanOutcome& outcome) {
  json = nlohmann::ordered_json::object();
  json["shas"] = outcome.shas;
  // The key is present on success too, as null.
  if (!outcome.failure) {
    json["failure"] = nullptr;
    return;
  }
  nlohmann::ordered_json failure = nlohmann::ordered_json::object();
  failure["at"] = outcome.failure->at;
  failure["kind"] = std::string(outcome.failure->kind.name());
  failure["detail"] = outcome.failure->detail ? nlohmann::ordered_json(*outcome.failure->detail) : nullptr;
  json["failure"] = std::move(failure);
}

Result<std::vector<ResolvedCommit>> resolve_units(const CollectedUnits& set, const std::vector<PlannedCommit>& commits) {
  // The map holds views and pointers into set.units, so the set must stay unchanged while it is
  // used.
  std::unordered_map<std::string_view, const units::ChangeUnit*> by_id;
  for (const auto& unit : set.units) by_id[unit.id] = &unit;
  std::vector<ResolvedCommit> resolved;
  for (const auto& planned : commits) {
    ResolvedCommit commit;
    for (const auto& id : planned.units) {
      auto it = by_id.find(id);
      if (it == by_id.end()) return std::unexpected(CommandError::refused(ErrorCode::noSuchChange));
      // A unit with a hunk number adds that hunk to its file; one without stands for the whole
      // file.
      if (it->second->hunk) commit.hunks[it->second->file].push_back(*it->second->hunk);
      else commit.files.push_back(it->second->file);
    }
    // One result for each planned commit in the same order, empty ones included; commit_planned
    // pairs them with the messages by position.
    resolved.push_back(std::move(commit));
  }
  return resolved;
}

Status stage_units(const std::filesystem::path& folder, git_repository& repo, const CollectedUnits& set,
                   std::vector<ResolvedCommit>& commits) {
  // A set, so that a file named by several commits is read and hashed once.
  std::set<std::size_t> wanted;
  for (const auto& commit : commits) wanted.insert(commit.files.begin(), commit.files.end());
  Objects objects;
  std::vector<std::size_t> regular;
  if (Status read = read_whole_files(folder, repo, set, wanted, objects, regular); !read) return read;
  if (Status hashed = hash_regular_files(folder, set, regular, objects); !hashed) return hashed;
  std::vector<std::size_t> differing;
  for (std::size_t index : regular) {
    const auto& id = set.files[index].new_side.id;
    // A file collected without an id has nothing to compare with and is taken as it is now.
    if (id && *id != objects.at(index)) differing.push_back(index);
  }
  if (Status accepted = accept_staged_content(folder, set, differing, objects); !accepted) return accepted;
  // The index text of all commits is composed before the first is written, so a stale file refuses
  // the whole plan while the index is still untouched.
  for (auto& commit : commits)
    if (Status composed = compose_index_info(set, commit, objects); !composed) return composed;
  return {};
}

// One empty list per file, so that applied[index] is valid for each index into set.files.
AppliedHunks fresh_applied(const CollectedUnits& set) { return AppliedHunks(set.files.size()); }

// Sets the index back to HEAD and leaves the work tree's files alone.
Status reset_index(const std::filesystem::path& folder) {
  auto reset = cli::collect({.folder = folder, .args = {"reset", "-q"}, .input = "", .text = true});
  if (!reset) return std::unexpected(std::move(reset.error()));
  return {};
}

// Finds out whether the reset would lose staged content that exists nowhere else. Only paths that
// are both staged and changed again in the work tree are at risk. For these the staged patch is
// tried in reverse on the work tree: if it applies, the staged change is still in the files.
Status check_unstage(const std::filesystem::path& folder) {
  const bool unborn = !write_commit::read_head(folder);
  // Before the first commit there is no HEAD to compare with, so the empty tree takes its place.
  const std::string base = unborn ? std::string(units::kEmptyTree) : std::string("HEAD");
  auto staged = cli::collect({.folder = folder,
                              .args = {"diff-index", "--cached", "--name-only", "-z", base, "--"},
                              .env = no_optional_locks,
                              .failure = cli::exit_failure});
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (staged->out.empty()) return {};
  auto changed = cli::collect({.folder = folder,
                               .args = {"diff-files", "--name-only", "-z"},
                               .env = no_optional_locks,
                               .failure = cli::exit_failure});
  if (!changed) return std::unexpected(std::move(changed.error()));
  std::unordered_set<std::string_view> in_work_tree;
  for (std::string_view path : units::nul_records(changed->out)) in_work_tree.insert(path);
  std::vector<std::string> both;
  for (std::string_view path : units::nul_records(staged->out))
    if (in_work_tree.contains(path)) both.emplace_back(path);
  for (std::span<const std::string> chunk : stage::path_chunks(both)) {
    // The fixed prefixes and switched-off colours, external diffs and text conversion give a patch
    // that git apply can read whatever the user has configured.
    cli::Args args{"--literal-pathspecs", "diff", "--cached", "--binary", "--no-color", "--no-ext-diff",
                   "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/", "--"};
    args.insert(args.end(), chunk.begin(), chunk.end());
    auto patch = cli::collect({.folder = folder, .args = args, .env = no_optional_locks, .failure = cli::exit_failure});
    if (!patch) return std::unexpected(std::move(patch.error()));
    // git apply treats empty input as an error, so there is nothing to check for this chunk.
    if (patch->out.empty()) continue;
    // With --check nothing is written, and without --cached the test runs against the work tree.
    // An edit over the same staged line makes it fail and gives localChanges; an edit far from it
    // does not.
    auto check = cli::collect({.folder = folder,
                               .args = {"apply", "-R", "--check", "-"},
                               .input = std::move(patch->out),
                               .accepted = {.any = true}});
    if (!check) return std::unexpected(std::move(check.error()));
    if (check->status != 0) return std::unexpected(CommandError(ErrorKind::localChanges));
  }
  return {};
}

// Builds one patch against the index as the earlier commits left it. The collected line numbers
// assume that all hunks are applied together, so both starts of each chosen hunk are computed
// anew.
Result<std::string> hunk_patch(const CollectedUnits& set, const ResolvedCommit& commit, const AppliedHunks& applied) {
  std::string patch;
  const std::string_view diff = set.diff;
  for (const auto& [index, planned] : commit.hunks) {
    const UnitFile& file = set.files[index];
    std::vector<std::uint32_t> order = planned;
    // The patch needs its hunks in ascending order, and the running sum in `before` relies on that
    // too. A repeated number is used once here.
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // After sorting, the last number is the largest, so this one test covers them all.
    if (order.empty() || order.back() >= file.hunks.size())
      return std::unexpected(CommandError::refused(ErrorCode::noSuchHunk));
    patch += stage::header_without_modes(diff.substr(file.header_start, file.header_end - file.header_start));
    std::int64_t before = 0;
    for (std::uint32_t u : order) {
      // `earlier` is the growth from hunks above this one that previous commits applied, `skipped`
      // the growth from all hunks above it, which its collected new start already includes.
      std::int64_t earlier = 0, skipped = 0;
      for (std::uint32_t done : applied[index])
        if (done < u) earlier += growth(file.hunks[done]);
      for (std::uint32_t k = 0; k < u; ++k) skipped += growth(file.hunks[k]);
      const units::HunkSpan& hunk = file.hunks[u];
      // Take hunks with old starts 10, 20, 30, new starts 10, 22, 33 and growths 2, 1, 0. If the
      // first commit takes the middle one, its new start is 22 - 2 = 20. If the second takes the
      // other two, the last has old start 30 + 1 = 31 and new start 33 + 1 + 2 - 3 = 33.
      auto line = rewrite_hunk(diff.substr(hunk.start, hunk.end - hunk.start), std::int64_t(hunk.old_start) + earlier,
                               hunk.old_lines, std::int64_t(hunk.new_start) + earlier + before - skipped,
                               hunk.new_lines);
      if (!line) return std::unexpected(std::move(line.error()));
      patch += *line;
      // Added after the hunk is written, because its own growth moves only the hunks below it.
      before += growth(hunk);
    }
  }
  return patch;
}

// Whole files go in first through update-index, then the hunks as a patch. Both change only the
// index.
Status apply_units(const std::filesystem::path& folder, const CollectedUnits& set, const ResolvedCommit& commit,
                   AppliedHunks& applied) {
  if (!commit.index_info.empty()) {
    // --replace lets an entry push out one that stands in its way, as when a folder's place is
    // taken by a file.
    auto updated = cli::collect({.folder = folder,
                                 .args = {"update-index", "-z", "--replace", "--index-info"},
                                 .input = std::string(commit.index_info),
                                 .text = true});
    if (!updated) return std::unexpected(std::move(updated.error()));
  }
  if (commit.hunks.empty()) return {};
  auto patch = hunk_patch(set, commit, applied);
  if (!patch) return std::unexpected(std::move(patch.error()));
  auto result = cli::collect({.folder = folder,
                              .args = {"apply", "--cached", "--whitespace=nowarn", "-"},
                              .input = std::string(*patch),
                              .text = true});
  if (!result) return std::unexpected(std::move(result.error()));
  // Recorded only once git has accepted the patch; hunk_patch counts these hunks when it places
  // the next commit's.
  for (const auto& [index, planned] : commit.hunks)
    applied[index].insert(applied[index].end(), planned.begin(), planned.end());
  return {};
}

// An error before the loop comes back as an error, with no commit made. Inside the loop a failure
// is put into the outcome, next to the ids of the commits already written.
Result<PlanOutcome> commit_planned(const std::filesystem::path& folder, const NetRegistration& registration,
                                   git_repository& repo, const CollectedUnits& set,
                                   const std::vector<PlannedCommit>& commits, const std::vector<std::string>& messages,
                                   const std::optional<ProfileChoice>& profile) {
  auto resolved = resolve_units(set, commits);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (Status staged = stage_units(folder, repo, set, *resolved); !staged) return std::unexpected(std::move(staged.error()));
  // Must run before the reset, while the staged content can still be compared.
  if (Status safe = check_unstage(folder); !safe) return std::unexpected(std::move(safe.error()));
  if (Status reset = reset_index(folder); !reset) return std::unexpected(std::move(reset.error()));

  AppliedHunks applied = fresh_applied(set);
  PlanOutcome outcome;
  // Commits and messages are paired by position, so the shorter list sets the count.
  const std::size_t count = std::min(resolved->size(), messages.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<CommandError> failure;
    if (Status put = apply_units(folder, set, (*resolved)[i], applied); !put) {
      failure = std::move(put.error());
    } else {
      write_commit::WriteCommitRequest request;
      request.message = messages[i];
      // The profile file is used only for the commit that the choice names by its position.
      if (profile && profile->commit == i) request.profile_file = profile->file;
      if (Status written = write_commit::write_commit(folder, registration, request); !written) {
        failure = std::move(written.error());
        if (failure->is(ErrorKind::hookFailed)) {
          // A hook can fail merely because the commit is empty. If nothing is staged, that is
          // reported as the cause in place of the hook.
          auto nothing = write_commit::staged_nothing(folder);
          if (!nothing) failure = std::move(nothing.error());
          else if (*nothing) failure = CommandError(ErrorKind::nothingToCommit);
        }
      } else if (auto head = repo::head_commit(&repo); !head) {
        failure = std::move(head.error());
      } else {
        outcome.shas.push_back(std::move(*head));
      }
    }
    if (failure) {
      // Clears what the failed commit had staged. If this fails as well it is only logged, so the
      // first failure stays the one reported.
      if (Status reset = reset_index(folder); !reset)
        logging::warn(logging::modules::git_compose_commit, "compose reset failed", {logging::LogField::kind(reset.error())});
      // `at` is the position of the failed commit in the plan. Only a hook's failure carries its
      // text; the others are told by their kind.
      outcome.failure = PlanFailure{
          std::uint32_t(std::min<std::size_t>(i, UINT32_MAX)), failure->kind(),
          failure->is(ErrorKind::hookFailed) ? std::optional<std::string>(failure->text()) : std::nullopt};
      return outcome;
    }
  }
  return outcome;
}

}  // namespace vorn::git::compose_commit
