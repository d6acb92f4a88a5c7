/*
 * Tries merging branch refs into a base commit and reports for each ref whether it is already
 * contained, merges cleanly, conflicts, or could not be judged. A request goes first through
 * checks_without_repository, which may settle it alone; otherwise run_checks resolves the base to
 * a commit and tree, check_refs sets up one temporary object store shared by the refs, and
 * check_one runs git's merge-tree for a single ref. A problem with the base fails the whole
 * request, while a problem with one ref only makes that ref unknown. to_json turns the outcomes
 * into the answer.
 */
#include "git/branch/branch_checks.hpp"

#include <stdlib.h>

#include <cerrno>
#include <limits>
#include <set>
#include <utility>

#include <git2.h>
#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "base/io.hpp"
#include "git/ancestry/ancestry.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/objects.hpp"
#include "git/refs/refs.hpp"
#include "git/store/repo.hpp"
#include "git/ancestry/merge_tree.hpp"
#include "base/logging.hpp"

namespace vorn::git::branch_report {
namespace {

constexpr logging::Module log_module{"src/git/branch_report"};
constexpr std::string_view empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// --attr-source came with git 2.42; without it the trial merge would read the
// repository's own attributes and could run its merge drivers.
constexpr std::uint32_t needed_minor = 42;

CheckOutcome unknown() { return {}; }

// Turns an error into an outcome, so one bad ref cannot end the loop over the others; the cause
// survives only in the log.
CheckOutcome failed(const CommandError& error) {
  logging::log(log_module, logging::LogLevel::warn, "branch check failed", {logging::LogField::kind(error)});
  return unknown();
}

// A private object store for the trial merges: merge-tree writes the trees and blobs
// of each merge, and they go here instead of into the repository, whose objects this
// store borrows through its alternates entry. Removed with everything in it at the
// end of the checks.
class TrialObjects {
 public:
  // Builds a folder that git accepts as an object directory: new objects land in it, and
  // info/alternates names the repository's own objects folder so that existing commits and trees
  // are still found.
  static Result<TrialObjects> make(git_repository* repo) {
    const std::filesystem::path objects = objects::folder(*repo);
    const std::string entry = objects.lexically_normal().string();
    // The alternates file holds one folder a line.
    if (objects.empty() || entry.find('\n') != std::string::npos)
      return std::unexpected(CommandError::io("objects folder unusable for a trial merge"));
    const std::string pattern = (app_dirs::temp() / "merge-check-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return std::unexpected(CommandError::from_errno(errno));
    // From here the object owns the folder, so the error returns below also remove it from disk.
    TrialObjects made(std::filesystem::path(buffer.data()));
    std::error_code ec;
    std::filesystem::create_directory(made.folder_ / "info", ec);
    if (ec) return std::unexpected(CommandError::from_error_code(ec));
    if (auto failed = io::write_file((made.folder_ / "info" / "alternates").c_str(), entry + "\n"))
      return std::unexpected(CommandError::from_error_code(failed));
    return made;
  }
  // A moved-from path need not be empty, so the source is emptied explicitly; otherwise its
  // destructor would delete the folder the new owner still uses.
  TrialObjects(TrialObjects&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  TrialObjects& operator=(TrialObjects&&) = delete;
  ~TrialObjects() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit TrialObjects(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// Goes from cheap to costly: the base's own branch and a ref without a commit are unknown, an
// ancestor of the base is answered from history alone, and only the rest start a git process.
CheckOutcome check_one(const std::string& name, const std::filesystem::path& folder, git_repository* repo,
                       const CheckBase& base, const std::vector<std::string>& remotes, const TrialObjects& trial) {
  if (same_branch_as_base(name, base.ref, remotes)) return unknown();
  auto commit = ref_commit(repo, name);
  if (!commit) return failed(commit.error());
  if (!*commit) return unknown();
  auto merge_base = ops::merge_base(repo, **commit, base.commit);
  if (!merge_base) return failed(merge_base.error());
  // When the merge base is the ref's own commit, the base already contains that commit, so there
  // is nothing to merge and squashed stays false.
  if (*merge_base == **commit) return {CheckKind::inBase, false, 0};
  // The attributes come from the empty tree and no file: a repository cannot bring
  // attributes (and with them merge drivers) into the trial merge.
  auto run = cli::collect({.folder = folder,
                           .args = {"--attr-source=" + std::string(empty_tree), "-c", "core.attributesFile=/dev/null",
                                    "merge-tree", "--write-tree", "-z", base.commit.hex(), (*commit)->hex()},
                           .env = {{"GIT_ATTR_NOSYSTEM", "1"}, {"GIT_OBJECT_DIRECTORY", trial.folder().string()}},
                           .input = "",
                           .accepted = {.any = true}});
  if (!run) return failed(run.error());
  // merge-tree exits with 0 for a clean merge and 1 for conflicts; both are results, and another
  // status is a failure. This is why the call accepts any exit status and sorts it out here.
  if (run->status > 1 || run->status < 0) return failed(cli::failure_error(*run));
  auto parsed = squash::parse_merge_tree(run->out, run->status == 1);
  if (!parsed) return failed(parsed.error());
  // A clean merge whose tree equals the base's tree would change nothing, so the ref's content is
  // already there although its commit is not: inBase with squashed true.
  if (run->status == 0)
    return parsed->tree == base.tree ? CheckOutcome{CheckKind::inBase, true, 0} : CheckOutcome{CheckKind::clean};
  // Git lists a conflicted path once per index stage, so the set counts files rather than entries:
  // a.txt at stages 1, 2 and 3 plus b.txt at stages 2 and 3 are five entries but two files.
  std::set<std::string> paths;
  for (const squash::ConflictEntry& entry : parsed->conflicts) paths.insert(entry.path);
  if (paths.empty()) return failed(CommandError::repo_read("merge-tree listed no conflicts"));
  // Clamped before the cast, since narrowing a larger count to 32 bits would wrap to a small wrong
  // number.
  const std::size_t files = std::min<std::size_t>(paths.size(), std::numeric_limits<std::uint32_t>::max());
  return {CheckKind::conflicts, false, static_cast<std::uint32_t>(files)};
}

std::string_view kind_name(CheckKind kind) {
  switch (kind) {
    case CheckKind::inBase: return "inBase";
    case CheckKind::clean: return "clean";
    case CheckKind::conflicts: return "conflicts";
    case CheckKind::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

}  // namespace

std::vector<BranchCheck> all_unknown(const std::vector<std::string>& refs) {
  std::vector<BranchCheck> out;
  out.reserve(refs.size());
  for (const std::string& ref : refs) out.push_back({ref, unknown()});
  return out;
}

std::vector<BranchCheck> check_refs(const std::vector<std::string>& refs, const std::filesystem::path& folder,
                                    git_repository* repo, const CheckBase& base,
                                    const std::vector<std::string>& remotes) {
  auto trial = TrialObjects::make(repo);
  if (!trial) {
    // Called for its log line alone; without the temporary store no merge can be tried, so every
    // ref is unknown.
    failed(trial.error());
    return all_unknown(refs);
  }
  std::vector<BranchCheck> out;
  out.reserve(refs.size());
  for (const std::string& ref : refs) out.push_back({ref, check_one(ref, folder, repo, base, remotes, *trial)});
  return out;
}

// The order decides which answer wins: a missing git fails even an empty request, and a malformed
// ref is refused even when git is too old. An empty vector is a finished answer, whereas nullopt
// tells the caller to go on to run_checks.
Result<std::optional<std::vector<BranchCheck>>> checks_without_repository(const std::vector<std::string>& refs) {
  auto version = version::installed();
  if (!version) return std::unexpected(std::move(version.error()));
  if (refs.size() > max_checks) return std::unexpected(CommandError::refused(ErrorCode::tooManyRefs));
  if (refs.empty()) return std::vector<BranchCheck>{};
  for (const std::string& ref : refs)
    if (!is_branch_ref(ref) || !git::refs::check_revision(ref))
      return std::unexpected(CommandError::refused(ErrorCode::malformedRevision));
  if (!version::at_least(*version, 2, needed_minor)) return all_unknown(refs);
  return std::nullopt;
}

// Having no base, or a base ref that yields no commit, is not an error: the refs just come back
// unknown.
Result<std::vector<BranchCheck>> run_checks(git_repository* repo, const std::filesystem::path& folder,
                                            const std::optional<std::string>& stored,
                                            const std::vector<std::string>& refs) {
  const std::vector<std::string> remotes = remote_names(repo);
  auto base = resolve_base(repo, stored, remotes);
  if (!base) return std::unexpected(std::move(base.error()));
  if (!*base) return all_unknown(refs);
  auto base_commit = ref_commit(repo, (*base)->refName);
  if (!base_commit) return std::unexpected(std::move(base_commit.error()));
  if (!*base_commit) return all_unknown(refs);
  CommitPtr commit;
  git_oid id;
  to_git(**base_commit, id);
  if (git_commit_lookup(out(commit), repo, &id) != 0) return std::unexpected(library_failure());
  // The tree id points into the commit object, so it is converted while commit is still alive.
  // check_one later compares merged trees with it.
  const CheckBase check_base{**base, **base_commit, from_git(*git_commit_tree_id(commit.get()))};
  return check_refs(refs, folder, repo, check_base, remotes);
}

// squashed and files are written only for the kind they belong to, so a conflict in two files
// gives {"kind": "conflicts", "files": 2} and a clean merge gives the kind alone.
nlohmann::ordered_json to_json(const std::vector<BranchCheck>& checks) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const BranchCheck& check : checks) {
    nlohmann::ordered_json outcome = {{"kind", kind_name(check.outcome.kind)}};
    if (check.outcome.kind == CheckKind::inBase) outcome["squashed"] = check.outcome.squashed;
    if (check.outcome.kind == CheckKind::conflicts) outcome["files"] = check.outcome.files;
    out.push_back({{"refName", check.refName}, {"outcome", std::move(outcome)}});
  }
  return out;
}

}  // namespace vorn::git::branch_report
