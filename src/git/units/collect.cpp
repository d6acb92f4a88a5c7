/*
 * Gathers the uncommitted changes of a work tree, measured against HEAD, into numbered units with
 * keys and a fingerprint. collect drives it: a diff against the base runs beside a scan for
 * untracked files, the patch is cut into one section per file, and paths dropped from the index
 * but still on disk are compared with their old content instead of being shown as deleted.
 * Attributes and size then decide whether a file carries text, hunks or just a note. Statistics
 * and sections are matched by position, and sections are offsets into the patch, so the three must
 * come from the same diff.
 */
#include "git/units/collect.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "base/text.hpp"
#include "git/units/hash_files.hpp"
#include "git/run/cli.hpp"
#include "git/store/library.hpp"
#include "git/store/oid.hpp"
#include "git/store/repo.hpp"
#include "git/units/patch_text.hpp"
#include "git/units/sections.hpp"

namespace vorn::git::units {

namespace {

// With this set to 0, git skips locks it can do without, such as the one for refreshing the index,
// so these reads do not get in the way of another git command.
const cli::EnvVars no_optional_locks{{"GIT_OPTIONAL_LOCKS", "0"}};

// The commit HEAD names as 40 hex digits, or the empty tree for an unborn HEAD.
Result<std::string> diff_base(git_repository& repo) {
  if (git_repository_head_unborn(&repo) == 1) return std::string(kEmptyTree);
  ReferencePtr head;
  if (git_repository_head(out(head), &repo) != 0) return std::unexpected(library_failure());
  ObjectPtr commit;
  if (git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT) != 0) return std::unexpected(library_failure());
  return from_git(*git_object_id(commit.get())).hex();
}

// The removed-from-index paths R: deletions (and rename sources) whose file is still
// in the work tree as an untracked or ignored file.
Result<std::unordered_set<std::string>> removed_paths(const std::filesystem::path& folder,
                                                      const std::vector<FileStat>& stats,
                                                      const FileSections& sections,
                                                      const std::vector<WorktreeEntry>& untracked) {
  std::vector<std::string> candidates;
  for (std::size_t k = 0; k < stats.size(); ++k) {
    // A rename offers its old path, a plain deletion its own path, and other changes offer
    // nothing. What remains is kept if something other than a directory still stands there.
    const std::string* path = stats[k].old_path ? &*stats[k].old_path : sections.deleted[k] ? &stats[k].path : nullptr;
    if (path && is_file_entry(folder, *path)) candidates.push_back(*path);
  }
  std::unordered_set<std::string> removed;
  if (candidates.empty()) return removed;
  std::unordered_set<std::string_view> untracked_paths;
  for (const auto& entry : untracked) untracked_paths.insert(entry.path);
  std::vector<std::string> rest;
  // The untracked list is already at hand, so it is tried first; git is asked for ignored files
  // just for the paths it does not explain.
  for (auto& path : candidates) {
    if (untracked_paths.contains(path)) removed.insert(std::move(path));
    else rest.push_back(std::move(path));
  }
  if (rest.empty()) return removed;
  auto listing = cli::collect({.folder = folder,
                               .args = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"},
                               .env = no_optional_locks,
                               .failure = cli::exit_failure});
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::unordered_set<std::string_view> ignored;
  for (std::string_view record : nul_records(listing->out)) ignored.insert(record);
  for (auto& path : rest) {
    bool hit = ignored.contains(path);
    // With --directory, git folds a wholly ignored folder into one record ending in a slash. For
    // "build/out/a.o" this tries "build/" and then "build/out/", because the file itself may not
    // be listed.
    for (std::size_t slash = path.find('/'); !hit && slash != std::string::npos; slash = path.find('/', slash + 1))
      hit = ignored.contains(std::string_view(path).substr(0, slash + 1));
    if (hit) removed.insert(std::move(path));
  }
  return removed;
}

bool byte_less(const WorktreeEntry& a, const WorktreeEntry& b) { return a.path < b.path; }

}  // namespace

// With -z, git writes the numstat records, an empty record, and then the patch.
// "1\t0\ta.txt\0\0diff ..." thus splits at the second NUL: the statistics lie before it and the
// patch after. Without an empty record the whole output is taken as statistics and the patch is
// empty.
WorktreeDiff split_diff_output(std::string_view output) {
  std::size_t at = 0, skip = 0;
  while (at < output.size()) {
    const std::size_t nul = output.find('\0', at);
    if (nul == std::string_view::npos) break;
    const std::string_view record = output.substr(at, nul - at);
    if (skip > 0) {
      --skip;
    } else if (record.empty()) {
      return {std::string(output.substr(nul + 1)), parse_numstat(output.substr(0, nul + 1))};
    } else {
      const std::size_t tab1 = record.find('\t');
      const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : record.find('\t', tab1 + 1);
      // A rename record ends right after its second tab, and its old and new paths follow as two
      // records of their own. Skipping both keeps a path that holds tabs from being taken for a
      // record.
      if (tab2 != std::string_view::npos && tab2 + 1 == record.size()) skip = 2;
    }
    at = nul + 1;
  }
  return {std::string(), parse_numstat(output)};
}

// The base is compared with the work tree, not just the index. The options pin down what the
// user's configuration could change, such as prefixes, colour, external diff tools and path
// quoting, because the output is parsed. Full-length ids are requested since new_side takes ids
// from the section headers.
Result<WorktreeDiff> diff_worktree(const std::filesystem::path& folder, std::string_view base, bool renames) {
  cli::Args args = {"-c", "core.quotepath=false", "-c", "diff.renameLimit=1000", "diff-index", "-p",
                    renames ? "-M" : "--no-renames", "--full-index", "--numstat", "-z", "--no-color",
                    "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", "-U3", "--src-prefix=a/",
                    "--dst-prefix=b/", std::string(base), "--"};
  auto output = cli::collect({.folder = folder, .args = args, .env = no_optional_locks, .failure = cli::exit_failure});
  if (!output) return std::unexpected(std::move(output.error()));
  return split_diff_output(output->out);
}

Result<FileSections> file_sections(std::string_view patch, std::size_t stat_count) {
  FileSections sections;
  sections.ranges = split_files(patch);
  // Section k must describe the same file as statistic k. A differing count means the two no
  // longer line up, so nothing is returned.
  if (sections.ranges.size() != stat_count) return std::unexpected(CommandError::io("the work tree diff could not be read"));
  for (const auto& [start, end] : sections.ranges) sections.deleted.push_back(deleted_side(patch.substr(start, end - start)));
  return sections;
}

Result<AttrMap> check_attrs(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  if (paths.empty()) return AttrMap{};
  std::string input;
  // Paths go in on standard input, ended by NUL, so a line feed in a name does no harm and a long
  // list does not hit the limit on argument length.
  for (const auto& path : paths) {
    input += path;
    input += '\0';
  }
  auto output = cli::collect({.folder = folder,
                              .args = {"check-attr", "-z", "--stdin", "linguist-generated", "diff", "filter", "text",
                                       "eol", "ident", "working-tree-encoding", "crlf"},
                              .input = std::string(input),
                              .accepted = {.any = true}});
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->status != 0) return std::unexpected(CommandError::io("git check-attr failed"));
  return parse_attrs(output->out);
}

// Git config exits with 1 when no key matches. That is an ordinary case here, so the code is
// accepted and the empty output is parsed.
Result<CoreSettings> core_settings(const std::filesystem::path& folder) {
  auto output = cli::collect({.folder = folder,
                              .args = {"config", "-z", "--get-regexp", "^core\\.(filemode|symlinks|autocrlf)$"},
                              .accepted = {.codes = {1}},
                              .failure = cli::exit_failure});
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_core_settings(output->out);
}

// Moves the entries of removed paths out of the untracked list and reads the others, which are
// ignored files, from disk. Then it gives them blob ids as fingerprints, so that collect can
// compare them with the old ids in the patch.
Result<std::map<std::string, WorktreeEntry>> removed_entries(const std::filesystem::path& folder,
                                                             const std::unordered_set<std::string>& removed,
                                                             std::vector<WorktreeEntry>& untracked) {
  std::map<std::string, WorktreeEntry> entries;
  if (removed.empty()) return entries;
  std::vector<WorktreeEntry> kept;
  for (auto& entry : untracked) {
    if (removed.contains(entry.path)) entries.emplace(entry.path, std::move(entry));
    else kept.push_back(std::move(entry));
  }
  untracked = std::move(kept);
  for (const auto& path : removed) {
    if (entries.contains(path)) continue;
    auto entry = read_worktree_entry(folder / path, path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // An empty entry means there was nothing to read at the path, which is then left out without
    // an error.
    if (*entry) entries.emplace(path, std::move(**entry));
  }
  // Files can vanish while this runs. If hashing yields no ids, paths that are gone or have become
  // directories are dropped and the rest is hashed again: of three files with one deleted, the
  // second round hashes two. A further round needs at least one drop, so the loop ends.
  for (;;) {
    std::vector<std::string> round;
    for (const auto& [path, entry] : entries)
      if (entry.mode != "120000") round.push_back(path);
    if (round.empty()) return entries;
    auto hashed = hash_files(folder, round, WriteBlobs::no);
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    if (hashed->ids) {
      for (std::size_t k = 0; k < round.size(); ++k) entries.at(round[k]).fingerprint = text::utf8_lossy((*hashed->ids)[k]);
      return entries;
    }
    bool dropped = false;
    for (const auto& path : round) {
      struct stat info {};
      const bool gone = ::lstat((folder / path).c_str(), &info) != 0 || S_ISDIR(info.st_mode);
      if (gone) {
        entries.erase(path);
        dropped = true;
      }
    }
    if (!dropped) return std::unexpected(CommandError::io("git hash-object failed"));
  }
}

// The section header usually gives mode and id. A pure rename has neither, and a pure mode change
// has no id, because git prints no index line for them; what is missing is taken from HEAD's tree
// at lookup_path.
Result<NewSide> new_side(git_repository& repo, std::string_view section, std::string_view lookup_path) {
  if (deleted_side(section)) return NewSide::absent();
  HeaderSide side = header_side(section);
  if (!side.mode || !side.id) {
    ReferencePtr head;
    if (git_repository_head(out(head), &repo) != 0) return std::unexpected(library_failure());
    ObjectPtr commit;
    if (git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT) != 0) return std::unexpected(library_failure());
    TreePtr tree;
    if (git_commit_tree(out(tree), reinterpret_cast<git_commit*>(commit.get())) != 0)
      return std::unexpected(library_failure());
    TreeEntryPtr entry;
    const int found = git_tree_entry_bypath(out(entry), tree.get(), std::string(lookup_path).c_str());
    if (found == GIT_ENOTFOUND) return std::unexpected(CommandError::repo_read("a file's mode could not be read"));
    if (found != 0) return std::unexpected(library_failure());
    if (!side.id) side.id = from_git(*git_tree_entry_id(entry.get())).hex();
    if (!side.mode) {
      const git_filemode_t mode = git_tree_entry_filemode(entry.get());
      switch (git_tree_entry_type(entry.get())) {
        case GIT_OBJECT_TREE: side.mode = "40000"; break;
        case GIT_OBJECT_BLOB:
          // The owner's execute bit decides for ordinary files: 0100755 & 0100 is not zero and
          // gives "100755", while 0100644 & 0100 is zero and gives "100644".
          side.mode = mode == GIT_FILEMODE_LINK ? "120000" : (mode & 0100) ? "100755" : "100644";
          break;
        default: side.mode = "160000"; break;
      }
    }
  }
  if (*side.mode == "160000") return NewSide::gitlink(*side.id);
  // Git writes an id of zeros where it has no object to name, so such an id is stored as none.
  const bool unknown = side.id->empty() || side.id->find_first_not_of('0') == std::string::npos;
  return NewSide::file(*side.mode, unknown ? std::nullopt : std::optional<std::string>(*side.id));
}

// Picks renames without hunks whose id cannot stand in for the bytes on disk: line-ending or
// attribute conversion applies, or there is no id. A rename with an id and no conversion is
// skipped; the same one under autocrlf is read. The keys are positions in files, so its order must
// hold until assign_keys has used them.
Result<std::map<std::size_t, WorktreeEntry>> rename_entries(const std::filesystem::path& folder,
                                                            const std::vector<UnitFile>& files, bool autocrlf,
                                                            const AttrMap& attrs) {
  std::map<std::size_t, WorktreeEntry> entries;
  for (std::size_t p = 0; p < files.size(); ++p) {
    const UnitFile& file = files[p];
    if (file.new_side.kind != NewSide::Kind::file || !file.old_path || !file.hunks.empty()) continue;
    const auto attr = attrs.find(file.path);
    const bool converts = attr != attrs.end() && attr->second.converts;
    if (!autocrlf && !converts && file.new_side.id) continue;
    auto entry = read_worktree_entry(folder / file.path, file.path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry) entries.emplace(p, std::move(**entry));
  }
  return entries;
}

bool is_file_entry(const std::filesystem::path& folder, std::string_view path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link counts as a file entry even when it points to
  // a directory or to nothing.
  if (::lstat((folder / path).c_str(), &info) != 0) return false;
  return !S_ISDIR(info.st_mode);
}

void untracked_worker(const std::filesystem::path& folder, UntrackedSlot& slot) {
  slot.result = untracked_paths(folder);
}

Result<CollectedUnits> collect(const std::filesystem::path& folder) {
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  auto base = diff_base(**repo);
  if (!base) return std::unexpected(std::move(base.error()));

  UntrackedSlot slot;
  // An exception leaving a thread would end the whole program, so it is caught and turned into an
  // empty slot, which is reported after the join.
  std::thread worker([&folder, &slot] {
    try {
      untracked_worker(folder, slot);
    } catch (...) {
      slot.result.reset();
    }
  });
  auto diff = diff_worktree(folder, *base, true);
  // The join comes before the error tests because destroying a thread that is still joinable
  // terminates the program. After it, the slot can be read without a lock.
  worker.join();
  if (!diff) return std::unexpected(std::move(diff.error()));
  if (!slot.result) return std::unexpected(CommandError::io("the untracked files could not be read"));
  if (!*slot.result) return std::unexpected(std::move(slot.result->error()));
  std::vector<WorktreeEntry> untracked = std::move(**slot.result);

  auto sections = file_sections(diff->patch, diff->stats.size());
  if (!sections) return std::unexpected(std::move(sections.error()));
  auto removed = removed_paths(folder, diff->stats, *sections, untracked);
  if (!removed) return std::unexpected(std::move(removed.error()));
  const bool source_removed = std::any_of(diff->stats.begin(), diff->stats.end(), [&](const FileStat& stat) {
    return stat.old_path && removed->contains(*stat.old_path);
  });
  // If the source of a rename is still on disk, the pairing hides its deletion. Say a was paired
  // with b while a still exists: the second diff lists a as deleted and b as added, so a can be
  // matched with its file below. The sections are cut again because their offsets belong to the
  // new patch.
  if (source_removed) {
    diff = diff_worktree(folder, *base, false);
    if (!diff) return std::unexpected(std::move(diff.error()));
    sections = file_sections(diff->patch, diff->stats.size());
    if (!sections) return std::unexpected(std::move(sections.error()));
  }

  // The paths are gathered before removed_entries takes some out of the untracked list, so those
  // have their attributes looked up as well.
  std::vector<std::string> attr_paths;
  for (const auto& stat : diff->stats) attr_paths.push_back(stat.path);
  for (const auto& entry : untracked) attr_paths.push_back(entry.path);
  auto attrs = check_attrs(folder, attr_paths);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  const auto attrs_of = [&](const std::string& path) {
    auto it = attrs->find(path);
    return it == attrs->end() ? PathAttrs{} : it->second;
  };
  auto removed_files = removed_entries(folder, *removed, untracked);
  if (!removed_files) return std::unexpected(std::move(removed_files.error()));
  auto& m = *removed_files;

  // The settings matter for removed files (symlinks) and renames (autocrlf). With neither present,
  // the extra git run is saved and the defaults stay.
  CoreSettings core;
  const bool renamed = std::any_of(diff->stats.begin(), diff->stats.end(), [](const FileStat& s) { return s.old_path.has_value(); });
  if (renamed || !m.empty()) {
    auto read = core_settings(folder);
    if (!read) return std::unexpected(std::move(read.error()));
    core = *read;
  }

  // This is a view into diff->patch, which must stay untouched until the last use; the patch is
  // therefore moved out at the very end.
  const std::string_view patch = diff->patch;
  std::vector<WorktreeEntry> seen;
  std::vector<UnitFile> files;
  std::vector<FileStat> stats;
  for (std::size_t k = 0; k < diff->stats.size(); ++k) {
    FileStat stat = std::move(diff->stats[k]);
    const auto [start, end] = sections->ranges[k];
    const std::string_view section = patch.substr(start, end - start);
    const bool binary = stat.note == "binary";
    stat.note.reset();
    UnitFile file;
    file.path = stat.path;
    file.old_path = stat.old_path;
    const PathAttrs attr = attrs_of(stat.path);
    const auto& deleted = sections->deleted[k];
    if (auto it = deleted ? m.find(stat.path) : m.end(); it != m.end()) {
      WorktreeEntry entry = std::move(it->second);
      m.erase(it);
      // The file on disk equals the committed one, so there is no change to show. It still goes
      // into seen and so counts towards the fingerprint.
      if (entry.fingerprint == deleted->old_id && modes_match(deleted->mode, entry.mode, core.symlinks)) {
        seen.push_back(std::move(entry));
        continue;
      }
      file.new_side = NewSide::file(pick_mode(deleted->mode, entry.mode, core.symlinks), entry.fingerprint);
      stat.note = classify(stat.path, binary || entry.binary, attr.generated, attr.no_diff);
      // A file removed from the index ends up with a note in either case and carries no patch
      // text.
      if (!stat.note) stat.note = "removed from index";
      stat.added = entry.binary ? 0 : entry.lines;
      seen.push_back(std::move(entry));
    } else {
      // HEAD knows a renamed file by its old path, so that is the one to look up.
      auto side = new_side(**repo, section, stat.old_path ? *stat.old_path : stat.path);
      if (!side) return std::unexpected(std::move(side.error()));
      file.new_side = std::move(*side);
      stat.note = classify(stat.path, binary, attr.generated, attr.no_diff);
      if (!stat.note) {
        // The size test comes first, so a section over the limit is not copied. Renames and
        // whole-file sections stay in one piece; other changes are split into hunks.
        if (section.size() > kSectionLimit) stat.note = "large";
        else if (stat.old_path || is_whole_file(section)) stat.text = std::string(section);
        else split_hunks(patch, start, end, file, stat);
      }
    }
    // Files and statistics grow together, so the same position in both describes the same file.
    files.push_back(std::move(file));
    stats.push_back(std::move(stat));
  }

  const std::size_t listed = untracked.size();
  // What is left in m was not claimed by a deletion in the diff. Entries that came from the
  // untracked list return there, and sorting restores byte order: [a, c] plus b becomes [a, b, c].
  for (auto& [path, entry] : m)
    if (entry.untracked) untracked.push_back(std::move(entry));
  if (untracked.size() != listed) std::stable_sort(untracked.begin(), untracked.end(), byte_less);

  for (auto& entry : untracked) {
    const PathAttrs attr = attrs_of(entry.path);
    FileStat stat;
    stat.path = entry.path_text;
    stat.note = classify(entry.path_text, entry.binary, attr.generated, attr.no_diff);
    if (!stat.note) {
      // An entry without content was read without keeping its bytes, so there is no patch to build
      // and a note takes its place.
      if (!entry.content) stat.note = "large";
      else stat.text = new_file_patch(entry.path_text, entry.mode, *entry.content);
    }
    stat.added = entry.binary ? 0 : entry.lines;
    UnitFile file;
    file.path = entry.path_text;
    // The recorded mode just tells links from files; an executable untracked file is entered as
    // 100644 here, while its patch text is built from the mode that was read.
    file.new_side = NewSide::file(entry.mode == "120000" ? "120000" : "100644", std::nullopt);
    file.untracked = true;
    files.push_back(std::move(file));
    stats.push_back(std::move(stat));
    seen.push_back(std::move(entry));
  }

  // The order matters from here on: units are numbered from the files as fit_payload leaves them,
  // the fingerprint covers those units, and the keys are built with the fingerprint. Files are
  // moved into the result after the last step that reads them.
  fit_payload(files, std::move(stats));
  CollectedUnits collected;
  collected.units = number_units(files);
  collected.fingerprint = fingerprint(patch, seen, files, collected.units);
  auto renames = rename_entries(folder, files, core.autocrlf, *attrs);
  if (!renames) return std::unexpected(std::move(renames.error()));
  assign_keys(collected.units, patch, seen, *renames, files, collected.fingerprint);
  collected.files = std::move(files);
  collected.diff = std::move(diff->patch);
  return collected;
}

}  // namespace vorn::git::units
