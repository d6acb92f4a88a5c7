/*
 * Replays a commit onto a new base by running git merge-tree and turning its result into a step: a
 * tree, a conflict, or a file the AI cannot take. A conflicted merge goes to the resolver when the
 * context has one, and each merged text is written as a blob and put into the tree git had already
 * built. Objects are written to the repository along the way, but no ref, index or work tree is
 * changed here. The caller passes one context through successive steps, and its done count
 * advances with each.
 */
#include "git/replay/replay.hpp"

#include <git2.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::squash {

namespace {

// One conflicted path that passed every check, waiting for its AI merge.
struct PendingMerge {
  // The path as valid text, for messages and the resolver; path below keeps git's exact bytes,
  // which the tree update needs.
  std::string file;
  std::string path;
  ObjectId ours;
  ObjectId theirs;
  git_filemode_t mode = GIT_FILEMODE_BLOB;
  // Empty when the conflict has no stage 1 entry, as when both sides added the file.
  std::optional<ObjectId> base;
};

// Stages follow git's index: 1 is the base, 2 ours, 3 theirs. A null answer means that side has no
// file at the path. The pointer refers into merge and lives no longer than it.
const ConflictEntry* first_entry(const MergeTreeResult& merge, std::string_view path, std::uint8_t stage) {
  for (const ConflictEntry& entry : merge.conflicts)
    if (entry.stage == stage && entry.path == path) return &entry;
  return nullptr;
}

// Leaves out links (120000) and submodules (160000), whose content is not file text to merge.
bool regular_mode(std::string_view mode) { return mode == "100644" || mode == "100755"; }

// Asks for the object's header, as the size is wanted before any content is loaded for merging.
Result<std::uint64_t> object_size(git_odb* odb, const ObjectId& id) {
  git_oid oid;
  to_git(id, oid);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb, &oid) != 0) return std::unexpected(library_failure());
  return static_cast<std::uint64_t>(size);
}

Result<std::string> blob_text(git_odb* odb, const ObjectId& id) {
  git_oid oid;
  to_git(id, oid);
  Handle<git_odb_object> object;
  if (git_odb_read(out(object), odb, &oid) != 0) return std::unexpected(library_failure());
  // The length comes from the object, so NUL bytes inside the content are kept.
  return std::string(static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get()));
}

// Leaves resolved false: a file that stops the replay is an ordinary answer, not an error, and the
// caller tells the two apart by that flag.
ConflictResolution in_the_way(std::string_view commit, std::string file) {
  ConflictResolution out;
  out.commit = std::string(commit);
  out.file = std::move(file);
  return out;
}

std::uint32_t saturating_next(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

}  // namespace

std::uint32_t saturating_count(std::size_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(value);
}

void to_json(nlohmann::ordered_json& j, const SquashProgress& progress) {
  j = nlohmann::ordered_json::object();
  j["done"] = progress.done;
  j["total"] = progress.total;
  j["commit"] = progress.commit;
  // The key is present in every message and is null when no AI file is being merged.
  j["aiFile"] = progress.ai_file ? nlohmann::ordered_json(*progress.ai_file) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const AiMergedFile& file) {
  j = nlohmann::ordered_json::object();
  j["commit"] = file.commit;
  j["summary"] = file.summary;
  j["file"] = file.file;
  j["rebased"] = file.rebased;
  j["dropped"] = file.dropped;
  j["explanation"] = file.explanation;
}

Result<ConflictResolution> resolve_conflicted_tree(git_repository* repo, MergeResolver& resolver,
                                                   std::string_view commit, std::string_view summary,
                                                   const MergeTreeResult& merge, const NetRegistration& registration,
                                                   const std::function<void(std::string)>& progress) {
  // A path has up to three conflict entries, one per stage, but must be merged once. The views
  // point into merge.conflicts, and the search keeps the order of first appearance.
  std::vector<std::string_view> paths;
  for (const ConflictEntry& entry : merge.conflicts)
    if (std::ranges::find(paths, std::string_view(entry.path)) == paths.end()) paths.emplace_back(entry.path);

  OdbPtr odb;
  if (git_repository_odb(out(odb), repo) != 0) return std::unexpected(library_failure());

  // Every path is checked before any content is read or any AI call is made.
  std::vector<PendingMerge> pending;
  for (std::string_view path : paths) {
    const ConflictEntry* ours = first_entry(merge, path, 2);
    const ConflictEntry* theirs = first_entry(merge, path, 3);
    // A missing side means the file was deleted or moved away there, which leaves no two texts to
    // merge.
    if (!ours || !theirs) return in_the_way(commit, text::utf8_lossy(path));
    const ConflictEntry* base = first_entry(merge, path, 1);
    // Both sides must agree on the mode: 100644 against 100755 stops here. A base of 100755 with
    // 100644 on both sides passes, because the base needs only to be a regular file.
    if (ours->mode != theirs->mode || !regular_mode(ours->mode) || (base && !regular_mode(base->mode)))
      return in_the_way(commit, text::utf8_lossy(path));
    std::uint64_t base_size = 0;
    if (base) {
      auto size = object_size(odb.get(), base->id);
      if (!size) return std::unexpected(std::move(size.error()));
      base_size = *size;
    }
    auto ours_size = object_size(odb.get(), ours->id);
    if (!ours_size) return std::unexpected(std::move(ours_size.error()));
    auto theirs_size = object_size(odb.get(), theirs->id);
    if (!theirs_size) return std::unexpected(std::move(theirs_size.error()));
    // The sizes come from object headers, so a file that is too large is turned away before its
    // text is read.
    if (!resolver.fits(*ours_size, *theirs_size, base != nullptr, base_size))
      return in_the_way(commit, text::utf8_lossy(path));
    pending.push_back(PendingMerge{text::utf8_lossy(path), std::string(path), ours->id, theirs->id,
                                   ours->mode == "100755" ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB,
                                   base ? std::optional<ObjectId>(base->id) : std::nullopt});
  }

  git_oid merged_tree;
  to_git(merge.tree, merged_tree);
  Handle<git_tree> baseline;
  // The tree git wrote for the conflicted merge already holds the cleanly merged paths, so just
  // the conflicted ones have to be replaced in it.
  if (git_tree_lookup(out(baseline), repo, &merged_tree) != 0) return std::unexpected(library_failure());

  NetOps* registry = registration.registry();
  // Closes the AI step opened below. Each way out between begin_ai_step and the end of the
  // resolver call must run it, including the failed reads, or the registry would keep the step
  // open.
  const auto step_over = [&] {
    if (registry) registry->end_ai_step(registration.key());
  };
  std::vector<git_oid> blobs;
  blobs.reserve(pending.size());
  std::vector<ResolvedFile> resolved;
  for (const PendingMerge& file : pending) {
    // Checked again before each file, so a cancel during one merge stops the next from starting.
    if (registration.cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
    progress(file.file);
    std::optional<std::string> base;
    if (file.base) {
      auto text = blob_text(odb.get(), *file.base);
      if (!text) return std::unexpected(std::move(text.error()));
      base = std::move(*text);
    }
    if (registry) registry->begin_ai_step(registration.key());
    auto ours = blob_text(odb.get(), file.ours);
    if (!ours) {
      step_over();
      return std::unexpected(std::move(ours.error()));
    }
    auto theirs = blob_text(odb.get(), file.theirs);
    if (!theirs) {
      step_over();
      return std::unexpected(std::move(theirs.error()));
    }
    auto merged = resolver.resolve(file.file, base, *ours, *theirs, commit, summary, registration.cancel_flag());
    step_over();
    if (!merged) {
      // The resolver may still decline a file that passed the size check. This is reported like a
      // failed check, and blobs already written for earlier files stay in the database without a
      // tree using them.
      if (merged.error().is(ErrorKind::aiUnsupported)) return in_the_way(commit, file.file);
      return std::unexpected(std::move(merged.error()));
    }
    // The database hashes first and does not write an object it already holds.
    git_oid blob;
    if (git_blob_create_from_buffer(&blob, repo, merged->text.data(), merged->text.size()) != 0)
      return std::unexpected(library_failure());
    // Each failure above returns, so when the loop ends blobs has one entry per pending file at
    // the same index. The update loop below relies on that.
    blobs.push_back(blob);
    resolved.push_back(ResolvedFile{file.file, std::move(merged->explanation)});
  }

  std::vector<git_tree_update> updates(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // An upsert replaces the entry at that path, or adds it if the tree has none.
    updates[i].action = GIT_TREE_UPDATE_UPSERT;
    updates[i].id = blobs[i];
    updates[i].filemode = pending[i].mode;
    // The update borrows this pointer, so pending must stay unchanged until the tree has been
    // created.
    updates[i].path = pending[i].path.c_str();
  }
  git_oid tree;
  if (git_tree_create_updated(&tree, repo, baseline.get(), updates.size(), updates.data()) != 0)
    return std::unexpected(library_failure());
  ConflictResolution out;
  out.resolved = true;
  out.tree = from_git(tree);
  out.files = std::move(resolved);
  return out;
}

Result<MergeTreeResult> merge_tree(const std::filesystem::path& dir, const std::optional<ObjectId>& base,
                                   const ObjectId& ours, const ObjectId& theirs) {
  cli::Args args{"merge-tree", "--write-tree", "-z"};
  // A commit without parents has no base to name, and git would refuse to merge histories that
  // share no commit without this flag.
  args.push_back(base ? "--merge-base=" + base->hex() : std::string("--allow-unrelated-histories"));
  args.push_back(ours.hex());
  args.push_back(theirs.hex());
  // Any exit status is accepted because 1 is a normal result here: it means conflicts, and the
  // output still has to be parsed.
  auto run = cli::collect({.folder = dir, .args = args, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0 || run->status == 1) return parse_merge_tree(run->out, run->status == 1);
  return std::unexpected(cli::failure_error(*run));
}

std::string commit_summary(const CommitRecord& record) {
  std::string_view line = record.message;
  line = line.substr(0, line.find('\n'));
  // The carriage return goes only if a line feed followed it: "Fix\r\nmore" gives "Fix", while a
  // message that is just "Fix\r" keeps its last byte.
  if (line.size() < record.message.size() && line.ends_with('\r')) line.remove_suffix(1);
  return text::utf8_lossy(line);
}

ReplayStep conflict_outcome(std::string commit, std::string summary, const MergeTreeResult& merge) {
  ReplayStep step;
  step.kind = ReplayStep::Kind::conflict;
  step.commit = std::move(commit);
  step.summary = std::move(summary);
  std::vector<std::string_view> seen;
  for (const ConflictEntry& entry : merge.conflicts) {
    // A path listed under stages 1, 2 and 3 yields one file name. The comparison uses the raw
    // bytes, before the lossy conversion could make two different paths look alike.
    if (std::ranges::find(seen, std::string_view(entry.path)) != seen.end()) continue;
    seen.emplace_back(entry.path);
    step.files.push_back(text::utf8_lossy(entry.path));
  }
  return step;
}

void report_ai_file(const ReplayContext& context, const std::string& commit, std::string path) {
  // Sends the current done count without advancing it, so a commit's AI files are reported under
  // that commit's number.
  if (context.progress) context.progress(SquashProgress{context.done, context.total, commit, std::move(path)});
}

Result<ReplayStep> replay_commit(ReplayContext& context, const ObjectId& id, const CommitRecord& record,
                                 const ObjectId& onto) {
  const std::string commit = id.hex();
  const std::string summary = commit_summary(record);
  // Counted before the work starts, so with a total of 5 and a fresh context the first commit
  // reports 1 of 5, also when it then conflicts or is cancelled.
  context.done = saturating_next(context.done);
  if (context.progress) context.progress(SquashProgress{context.done, context.total, commit, std::nullopt});
  if (context.registration && context.registration->cancelled())
    return std::unexpected(CommandError(ErrorKind::cancelled));
  // For a merge commit the first parent is the base, so its change is what it brought to that
  // parent's line.
  const std::optional<ObjectId> base =
      record.parents.empty() ? std::nullopt : std::optional<ObjectId>(record.parents.front());
  // The new base is "ours" and the replayed commit "theirs". With the parent as merge base, the
  // result is the new base plus this commit's own change, and stages 2 and 3 of a conflict follow
  // the same order.
  auto merge = merge_tree(context.dir, base, onto, id);
  if (!merge) return std::unexpected(std::move(merge.error()));
  if (merge->clean) {
    ReplayStep step;
    step.tree = merge->tree;
    return step;
  }
  // An unclean merge that lists no paths must stop here: the resolver would find nothing to do and
  // hand back git's tree as if it were resolved. The registration is needed as well, since it is
  // dereferenced below.
  if (!context.resolver || merge->conflicts.empty() || !context.registration)
    return conflict_outcome(commit, summary, *merge);
  auto resolution =
      resolve_conflicted_tree(context.repo, *context.resolver, commit, summary, *merge, *context.registration,
                              [&](std::string path) { report_ai_file(context, commit, std::move(path)); });
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  ReplayStep step;
  // The step carries no tree in this case, so the caller must look at kind before using it.
  if (!resolution->resolved) {
    step.kind = ReplayStep::Kind::aiUnsupported;
    step.commit = std::move(resolution->commit);
    step.file = std::move(resolution->file);
    return step;
  }
  step.tree = resolution->tree;
  step.ai_merged = std::move(resolution->files);
  return step;
}

Result<ObjectId> write_temporary_commit(git_repository* repo, const CommitRecord& templ, const ObjectId& tree) {
  // Works on a copy, so the template keeps its tree and parents and can be used again.
  CommitRecord copy = templ;
  copy.tree = tree;
  copy.parents.clear();
  auto id = write_commit_object(repo, copy);
  if (!id) return std::unexpected(write_error(std::move(id.error())));
  return *id;
}

void ai_merged_entries(const std::string& commit, const std::string& summary, const std::vector<ResolvedFile>& files,
                       const ObjectId& rebased, bool dropped, std::vector<AiMergedFile>& target) {
  // All files of one step get the same commit, summary, new id and dropped flag. An empty list
  // adds nothing, so steps without AI merges can be passed too.
  for (const ResolvedFile& file : files)
    target.push_back(AiMergedFile{commit, summary, file.file, rebased.hex(), dropped, file.explanation});
}

}  // namespace vorn::git::squash
