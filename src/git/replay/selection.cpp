/*
 * Works out the tree that a pick of commits would squash into and the files that tree changes.
 * squash_selection gates the request, analyses it and splits the picks into members and copies;
 * selection_files then orders them, reads their records and either takes the last commit's tree as
 * it stands or builds one by merging commit after commit. That tree is compared with the first
 * commit's parent by a git diff-tree process. A conflict, or a git too old for the merges, is a
 * successful result without a tree, while errors travel back through each Result.
 */
#include "git/replay/selection.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/status/changed_files.hpp"
#include "git/ops/ops.hpp"
#include "git/replay/replay.hpp"
#include "git/squash/texts.hpp"
#include "git/store/partial_clone.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::squash {

namespace {


// An absent value becomes JSON null, so its key stays in the output. Both branches name the JSON
// type because the conditional needs one common type.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The file list is empty and not truncated here, since with no tree there is nothing to compare
// with the base.
SelectionFiles without_tree(std::string base, std::optional<std::string> conflict) {
  return SelectionFiles{std::move(base), std::nullopt, {}, std::move(conflict), false};
}

// Writes to `files` only after the process has ended well, so an error leaves the caller's struct
// as it was.
Status list_changed_files(const std::filesystem::path& dir, git_repository* repo, const std::string& base,
                          const std::string& tree, SelectionFiles& files) {
  // File contents may be absent in a partial clone. Finding similar files means reading them,
  // while the 100% threshold pairs files by equal object id and needs no contents.
  const bool partial = is_partial_clone(repo);
  cli::Args args{"-c", "diff.renameLimit=1000", "diff-tree", "-r"};
  args.insert(args.end(), {partial ? "-M100%" : "-M", partial ? "-C100%" : "-C"});
  // With -z paths come unquoted and NUL-terminated, so names holding quotes or line breaks stay
  // whole.
  args.insert(args.end(), {"-z", "--name-status", "--ignore-submodules=none", base, tree});
  cli::EnvVars env;
  // Keeps git from fetching missing objects on demand while it compares the trees.
  if (partial) env.emplace_back("GIT_NO_LAZY_FETCH", "1");
  ChangedFileList list;
  list.limit = selection_file_limit;
  auto read = cli::stream({.folder = dir, .args = args, .env = env, .failure = cli::git_failure},
                          [&](std::string_view token) { return !push_changed_file(list, token); });
  if (!read) return std::unexpected(std::move(read.error()));
  files.files = std::move(list.files);
  files.files_truncated = list.truncated;
  return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SelectionFiles& files) {
  j = nlohmann::ordered_json::object();
  j["base"] = files.base;
  j["tree"] = text_or_null(files.tree);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileChange& change : files.files)
    list.push_back({{"path", change.path},
                    {"oldPath", text_or_null(change.old_path)},
                    {"status", change_status_name(change.status)}});
  j["files"] = std::move(list);
  j["conflict"] = text_or_null(files.conflict);
  j["filesTruncated"] = files.files_truncated;
}

void to_json(nlohmann::ordered_json& j, const SquashSelection& selection) {
  j = nlohmann::ordered_json::object();
  j["check"] = selection.check;
  j["files"] = selection.files;
}

// Looks at neighbours only, so an empty or single-record list is a chain. A merge passes when its
// first parent is the record before it; a root commit passes only in first place.
bool is_first_parent_chain(const std::vector<std::pair<ObjectId, CommitRecord>>& records) {
  for (std::size_t i = 1; i < records.size(); ++i)
    if (records[i].second.parents.empty() || records[i].second.parents.front() != records[i - 1].first) return false;
  return true;
}

// The two groups are ordered separately, so a copy follows the members even when it is older:
// members m1, m2 and copy c1 give m1, m2, c1.
Result<std::vector<ObjectId>> squash_order(const std::filesystem::path& path, const std::vector<ObjectId>& members,
                                           const std::vector<ObjectId>& copies) {
  auto order = order_selection(path, members);
  if (!order) return std::unexpected(std::move(order.error()));
  auto rest = order_selection(path, copies);
  if (!rest) return std::unexpected(std::move(rest.error()));
  order->insert(order->end(), rest->begin(), rest->end());
  return order;
}

Result<SelectionFiles> selection_files(const std::filesystem::path& dir, git_repository* repo,
                                       const std::vector<std::string>& ids,
                                       const std::unordered_set<std::string>& copies) {
  std::vector<ObjectId> members, copied;
  // Copies are recognised by their text before parsing, so `ids` and `copies` must spell an id the
  // same way. An id not found in `copies` is taken as a member.
  for (const std::string& text : ids) {
    auto id = parse_sha(text);
    if (!id) return std::unexpected(std::move(id.error()));
    (copies.contains(text) ? copied : members).push_back(*id);
  }
  auto order = squash_order(dir, members, copied);
  if (!order) return std::unexpected(std::move(order.error()));
  if (order->empty()) return std::unexpected(CommandError::refused(ErrorCode::noSuchCommit));
  auto records = read_commits(repo, *order);
  if (!records) return std::unexpected(std::move(records.error()));

  const CommitRecord& first = records->front().second;
  // A root commit has no parent to compare with; against the empty tree its files all show as
  // added.
  const std::string base = first.parents.empty() ? std::string(empty_tree) : first.parents.front().hex();
  // In an unbroken chain the last commit's tree already contains the changes of the earlier picks,
  // so no merge is needed.
  ObjectId tree = records->back().second.tree;
  if (!is_first_parent_chain(*records)) {
    // merge-tree's --merge-base needs git 2.40; an older git gets the commits one by one.
    auto new_enough = git_is_new_enough();
    if (!new_enough) return std::unexpected(std::move(new_enough.error()));
    if (!*new_enough) return without_tree(base, std::nullopt);
    // The first pick's change comes in through its own tree, so merging starts with the second.
    ObjectId target = records->front().first;
    for (std::size_t i = 1; i < records->size(); ++i) {
      const auto& [id, record] = (*records)[i];
      // With the commit's own first parent as merge base, the merge brings over just the change
      // that commit made, as a cherry-pick does.
      const std::optional<ObjectId> merge_base =
          record.parents.empty() ? std::nullopt : std::optional<ObjectId>(record.parents.front());
      auto merge = merge_tree(dir, merge_base, target, id);
      if (!merge) return std::unexpected(std::move(merge.error()));
      if (!merge->clean)
        return without_tree(base, merge->conflicts.empty()
                                      ? std::nullopt
                                      : std::optional<std::string>(text::utf8_lossy(merge->conflicts.front().path)));
      // The next round merges onto a commit, so the merged tree is wrapped in one, while `tree`
      // keeps the bare tree id for the final comparison.
      auto temporary = write_temporary_commit(repo, record, merge->tree);
      if (!temporary) return std::unexpected(std::move(temporary.error()));
      target = *temporary;
      tree = merge->tree;
    }
  }
  SelectionFiles files{base, tree.hex(), {}, std::nullopt, false};
  if (auto listed = list_changed_files(dir, repo, base, tree.hex(), files); !listed)
    return std::unexpected(std::move(listed.error()));
  return files;
}

Result<SquashSelection> squash_selection(git_repository* repo, const std::filesystem::path& path,
                                         const std::vector<std::string>& shas, const std::optional<std::string>& target) {
  if (auto idle = ops::require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  auto ids = parse_selection(shas);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::refused(ErrorCode::noSuchCommit));
  // Stops oversized picks before the analysis; exactly pick_limit ids still pass.
  if (ids->size() > pick_limit) return std::unexpected(CommandError::refused(ErrorCode::tooManyToRewrite));
  auto check = analyse_selection(path, repo, *ids, target, true);
  if (!check) return std::unexpected(std::move(check.error()));
  // For the inWorktree shape the copies are worked out here against the analysed head; for other
  // shapes the check already carries them.
  std::unordered_set<std::string> copies;
  if (check->shape.kind == SquashShape::Kind::inWorktree) {
    auto off = commits_off_branch(path, check->head, *ids);
    if (!off) return std::unexpected(std::move(off.error()));
    copies = std::move(*off);
  } else {
    copies.insert(check->copies.begin(), check->copies.end());
  }
  auto files = selection_files(path, repo, *ids, copies);
  if (!files) return std::unexpected(std::move(files.error()));
  return SquashSelection{std::move(*check), std::move(*files)};
}

}  // namespace vorn::git::squash
