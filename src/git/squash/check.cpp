/*
 * Works out how a set of picked commits lies on a branch and whether they can be squashed there.
 * check_selection() validates the ids and passes them to analyse_selection(), which starts from
 * HEAD's branch or a named target and may move to another branch that holds picks. It reads that
 * branch's first-parent line, newest first, and splits the picks into members on the branch and
 * copies off it. Positions in that line, counted from the tip, then decide the shape. A selection
 * that cannot be squashed is still a successful answer with a blocked shape; errors are for
 * refused input and failed reads.
 */
#include "git/squash/check.hpp"

#include <git2.h>

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/objects.hpp"
#include "git/ancestry/ancestry.hpp"
#include "git/ops/ops.hpp"
#include "git/ops/branch_free.hpp"
#include "git/squash/commit_record.hpp"
#include "git/squash/lookups.hpp"
#include "git/store/worktree.hpp"

namespace vorn::git::squash {

namespace {

using Kind = SquashShape::Kind;
constexpr std::string_view heads = "refs/heads/";
// Branches measured per group in the candidate search.
constexpr std::size_t group_limit = 100;

std::string_view shape_name(Kind kind) {
  // Indexed by the enumerator's value, so the order here must follow the declaration of
  // SquashShape::Kind; a kind added there needs its name at the same position.
  static constexpr std::string_view names[] = {"noneOnBranch", "mergeSelected", "insideMerge", "tooMany",
                                               "oneCommit",    "inWorktree",    "inARow",      "apart"};
  return names[static_cast<std::size_t>(kind)];
}

// Shapes that can be squashed are written flat, such as kind "apart" with between 2. Every other
// kind becomes "blocked" with a nested reason, which carries a sha, a count or a branch where the
// kind has one.
nlohmann::ordered_json shape_json(const SquashShape& shape) {
  if (shape.kind == Kind::inARow) return {{"kind", "inARow"}};
  if (shape.kind == Kind::apart) return {{"kind", "apart"}, {"between", shape.number}};
  nlohmann::ordered_json reason{{"kind", shape_name(shape.kind)}};
  if (shape.kind == Kind::mergeSelected || shape.kind == Kind::insideMerge) reason["sha"] = shape.text;
  if (shape.kind == Kind::tooMany) reason["count"] = shape.number;
  if (shape.kind == Kind::inWorktree) reason["branch"] = shape.text;
  return {{"kind", "blocked"}, {"reason", std::move(reason)}};
}

SquashShape blocked(Kind kind, std::uint32_t number = 0, std::string text = {}) {
  return SquashShape{kind, number, std::move(text)};
}

std::string short_branch(std::string_view full) {
  return std::string(full.starts_with(heads) ? full.substr(heads.size()) : full);
}

bool valid_ref_name(const std::string& name) {
  int valid = 0;
  // The C string ends at the first NUL, so without the search a name with a NUL inside would be
  // judged by its front part alone.
  return name.find('\0') == std::string::npos && git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid;
}

std::string id_lines(const std::vector<std::string>& ids) {
  std::string input;
  for (const std::string& id : ids) input += id + "\n";
  return input;
}

// Asks git for the commits from `rev` along first parents, newest first and cut at pick_limit. A
// result of exactly that length may therefore be incomplete, which the shape decision takes into
// account.
Result<std::vector<std::string>> first_parent_list(const std::filesystem::path& path, std::string_view rev) {
  auto output = cli::collect(
      {.folder = path,
       .args = {"rev-list", "--first-parent", "--max-count=" + std::to_string(pick_limit), std::string(rev)},
       .failure = cli::exit_failure,
       .text = true});
  if (!output) return std::unexpected(std::move(output.error()));
  auto ids = parse_rev_list(output->out);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<std::string> out;
  out.reserve(ids->size());
  for (const ObjectId& id : *ids) out.push_back(id.hex());
  return out;
}

// first_parent_list() of a commit read in-process where git reads the history as the
// library does; none where git is to answer (another history, a commit the objects do
// not hold as one).
std::optional<std::vector<std::string>> first_parent_line(const std::filesystem::path& path, git_repository* repo,
                                                          const ObjectId& tip) {
  if (!ops::reads_as_git(path, repo)) return std::nullopt;
  std::vector<std::string> out;
  std::optional<ObjectId> at = tip;
  while (at && out.size() < pick_limit) {
    auto parents = parent_ids(repo, *at);
    // A gap anywhere discards the part already read, so the caller never mistakes a broken line
    // for a complete one.
    if (!parents || !*parents) return std::nullopt;
    out.push_back(at->hex());
    // A root commit has no parents and ends the walk; otherwise the first listed parent continues
    // the line.
    at = (*parents)->empty() ? std::nullopt : std::optional<ObjectId>((*parents)->front());
  }
  return out;
}

// The branch under analysis.
struct Analysed {
  std::string ref;
  std::string name;
  ObjectId tip;
  // True while this is HEAD's own branch, whose picks may already have been measured; false once a
  // target or the search has chosen another.
  bool checked_out = false;
};

// Step 9: the other local branches that hold picks, best first; moves the analysed
// branch when the checked-out one holds none of them.
struct CandidateSearch {
  // Short names of the branches with a pick on their first-parent line, leaving out HEAD's branch
  // and those checked out in a worktree.
  std::vector<std::string> names;
  // The first-parent line already read for the analysed branch, kept so that the caller need not
  // read it again.
  std::optional<std::vector<std::string>> reused_list;
};

// Lists the branches that contain a pick, measures them with branch_hits() and ranks them.
// `analysed` is changed only when `move_branch` is set, and stays as it was when no branch
// qualifies.
Result<CandidateSearch> search_candidates(const std::filesystem::path& path, git_repository* repo,
                                          const std::vector<std::string>& ids, const std::string& head_ref,
                                          bool move_branch, Analysed& analysed) {
  cli::Args args{"for-each-ref", "--format=%(refname)\t%(symref)"};
  // With several --contains options, git lists a ref that contains at least one of the commits.
  for (const std::string& id : ids) args.insert(args.end(), {"--contains", id});
  args.emplace_back("refs/heads/");
  auto listing = cli::collect({.folder = path, .args = args, .failure = cli::exit_failure, .text = true});
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<std::string> refs;
  std::string_view rest = listing->out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::size_t tab = line.find('\t');
    // The second field is empty for an ordinary branch, so its line ends right after the tab. A
    // symbolic ref names its target there and is skipped.
    if (tab == std::string_view::npos || tab + 1 != line.size()) continue;
    const std::string_view name = line.substr(0, tab);
    if (name.size() <= heads.size() || !name.starts_with(heads) || name == head_ref) continue;
    refs.emplace_back(name);
  }
  // Sorted before the groups are cut, so the same branches are measured each time and the lists
  // built without further sorting stay in name order.
  std::ranges::sort(refs);

  auto trees = worktree::list(repo);
  if (!trees) return std::unexpected(std::move(trees.error()));
  std::unordered_set<std::string> checked_out;
  for (const worktree::WorktreeInfo& tree : *trees)
    if (tree.branch) checked_out.insert(*tree.branch);
  std::vector<std::string> group_a, group_b;
  for (const std::string& ref : refs) {
    // Group A holds branches checked out in a worktree, group B the free ones. Each has its own
    // limit, because measuring a branch costs a git run and a full group must not crowd out the
    // other.
    auto& group = checked_out.contains(short_branch(ref)) ? group_a : group_b;
    if (group.size() < group_limit) group.push_back(ref);
  }

  const std::unordered_set<std::string> picked(ids.begin(), ids.end());
  std::vector<std::string> a_hits, a_none;
  std::vector<BranchHits> c_list, d_list;
  for (const std::string& ref : group_a) {
    auto hits = branch_hits(path, ref, picked);
    if (!hits) return std::unexpected(std::move(hits.error()));
    if (*hits) ((*hits)->hits >= 1 ? a_hits : a_none).push_back(ref);
  }
  for (const std::string& ref : group_b) {
    auto hits = branch_hits(path, ref, picked);
    if (!hits) return std::unexpected(std::move(hits.error()));
    // No hits means the branch contains a pick only off the first-parent line that was read, for
    // example behind a merge. Such a branch is no candidate, but can still become the analysed
    // one.
    if (*hits) ((*hits)->hits >= 1 ? c_list : d_list).push_back(std::move(**hits));
  }
  // More hits win, then the hit nearest the tip, then the name. Two hits starting at position 5
  // thus rank before one hit at position 0.
  std::ranges::sort(c_list, [](const BranchHits& x, const BranchHits& y) {
    if (x.hits != y.hits) return x.hits > y.hits;
    if (x.newest_hit != y.newest_hit) return x.newest_hit < y.newest_hit;
    return x.name < y.name;
  });

  CandidateSearch out;
  for (const BranchHits& c : c_list) out.names.push_back(c.name);
  if (move_branch) {
    const auto take = [&](const std::string& ref, ObjectId tip) {
      analysed = Analysed{ref, short_branch(ref), tip, false};
    };
    const auto take_ref = [&](const std::string& ref) -> Status {
      auto tip = resolve_branch(repo, ref);
      if (!tip) return std::unexpected(std::move(tip.error()));
      take(ref, *tip);
      return {};
    };
    // Preference runs from free branches with hits, through worktree branches with hits, to free
    // and then worktree branches without any. A worktree branch chosen here is still put to the
    // caller's worktree check.
    if (!c_list.empty()) {
      // Takes the tip from the measured list rather than looking the ref up again, so tip and list
      // belong together even if the branch moves meanwhile.
      take(std::string(heads) + c_list.front().name, *parse_sha(c_list.front().tip));
    } else if (!a_hits.empty()) {
      if (auto took = take_ref(a_hits.front()); !took) return std::unexpected(std::move(took.error()));
    } else if (!d_list.empty()) {
      take(std::string(heads) + d_list.front().name, *parse_sha(d_list.front().tip));
    } else if (!a_none.empty()) {
      if (auto took = take_ref(a_none.front()); !took) return std::unexpected(std::move(took.error()));
    }
  }
  const std::string tip = analysed.tip.hex();
  for (const auto* list : {&c_list, &d_list})
    for (const BranchHits& b : *list)
      if (b.name == analysed.name && b.tip == tip) out.reused_list = b.first_parent;
  return out;
}

}  // namespace

// Landing and upstream are written as null when absent, so the keys are present in every answer.
// The first-parent line kept in `check.line` is not written out.
void to_json(nlohmann::ordered_json& j, const SquashCheck& check) {
  j = nlohmann::ordered_json::object();
  j["branch"] = check.branch;
  j["head"] = check.head;
  j["landing"] = check.landing ? nlohmann::ordered_json(*check.landing) : nlohmann::ordered_json(nullptr);
  j["members"] = check.members;
  j["copies"] = check.copies;
  j["shape"] = shape_json(check.shape);
  j["upstream"] = check.upstream ? nlohmann::ordered_json(*check.upstream) : nlohmann::ordered_json(nullptr);
  j["checkedOut"] = check.checked_out;
  j["candidates"] = check.candidates;
}

// One malformed id refuses the whole selection. Repeats are dropped at their later places, so a,
// b, a becomes a, b and the counts that follow see distinct picks.
Result<std::vector<std::string>> parse_selection(const std::vector<std::string>& shas) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& sha : shas) {
    if (!parse_sha(sha)) return std::unexpected(CommandError::refused(ErrorCode::malformedSha));
    if (seen.insert(sha).second) out.push_back(sha);
  }
  return out;
}

Result<SquashCheck> check_selection(git_repository* repo, const std::filesystem::path& path,
                                    const std::vector<std::string>& shas, const std::optional<std::string>& target,
                                    bool with_candidates) {
  if (auto idle = ops::require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  auto ids = parse_selection(shas);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return analyse_selection(path, repo, *ids, target, with_candidates);
}

// Three answers must be told apart: an error when reading or parsing fails, none when the id is
// absent or no commit, and a list that is empty for a root commit. The header order is kept, so
// the front entry is the first parent.
Result<std::optional<std::vector<ObjectId>>> parent_ids(git_repository* repo, const ObjectId& id) {
  auto odb = objects::of(*repo);
  if (!odb) return std::unexpected(std::move(odb.error()));
  std::string bytes;
  auto kind = objects::read_if_present(**odb, id, bytes);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!*kind || **kind != objects::Kind::commit) return std::nullopt;
  auto headers = parse_commit_headers(bytes);
  if (!headers) return std::unexpected(CommandError::repo_read(headers.error()));
  std::vector<ObjectId> parents;
  for (const auto& [name, value] : headers->headers) {
    if (name != "parent") continue;
    auto parent = parse_sha(value);
    if (!parent) return std::unexpected(CommandError::repo_read("malformed parent id in commit"));
    parents.push_back(*parent);
  }
  return parents;
}

// A commit whose parent is not in the object store marks the edge of a shallow history, and the
// operation is refused. A root commit passes at once with its empty list.
Status ensure_parents_present(git_repository* repo, const std::vector<ObjectId>& ids) {
  if (ids.empty()) return {};
  auto odb = objects::of(*repo);
  if (!odb) return std::unexpected(std::move(odb.error()));
  for (const ObjectId& id : ids)
    if (id.hex() != empty_tree && !objects::exists(**odb, id))
      return std::unexpected(CommandError::refused(ErrorCode::shallowHistory));
  return {};
}

Result<std::unordered_set<std::string>> commits_off_branch(const std::filesystem::path& path, std::string_view tip,
                                                           const std::vector<std::string>& ids) {
  auto output = cli::collect({.folder = path,
                              .args = {"rev-list", "--stdin", "^" + std::string(tip)},
                              .input = std::string(id_lines(ids)),
                              .text = true});
  if (!output) return std::unexpected(std::move(output.error()));
  auto listed = parse_rev_list(output->out);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::unordered_set<std::string> out;
  for (const ObjectId& id : *listed) out.insert(id.hex());
  return out;
}

// Measures one branch against the picks along its first-parent line. Answers none if git lists no
// commit for it.
Result<std::optional<BranchHits>> branch_hits(const std::filesystem::path& path, std::string_view ref,
                                              const std::unordered_set<std::string>& picked) {
  auto list = first_parent_list(path, ref);
  if (!list) return std::unexpected(std::move(list.error()));
  if (list->empty()) return std::nullopt;
  BranchHits out{short_branch(ref), std::move(*list), {}, 0, std::nullopt};
  out.tip = out.first_parent.front();
  for (std::size_t i = 0; i < out.first_parent.size(); ++i) {
    if (!picked.contains(out.first_parent[i])) continue;
    // The list runs from the tip down, so the first match is the newest. Picks at positions 2 and
    // 5 give a newest hit of 2 and two hits.
    if (!out.newest_hit) out.newest_hit = static_cast<std::uint32_t>(i);
    ++out.hits;
  }
  return out;
}

// Returns the commits oldest first, in an order where a parent comes before its children. Fewer
// than two need no git run.
Result<std::vector<ObjectId>> order_selection(const std::filesystem::path& path, const std::vector<ObjectId>& ids) {
  if (ids.size() < 2) return ids;
  std::vector<std::string> texts;
  for (const ObjectId& id : ids) texts.push_back(id.hex());
  std::string input = id_lines(texts);
  // Looks for a common ancestor to bound the walk below. Failure here is not an error: without a
  // bound rev-list walks further, but the filter still leaves just the picks.
  cli::Args base_args{"merge-base", "--octopus"};
  base_args.insert(base_args.end(), texts.begin(), texts.end());
  if (auto base = cli::collect({.folder = path, .args = base_args, .failure = cli::exit_failure, .text = true})) {
    if (auto parents = cli::collect({.folder = path,
                                     .args = {"rev-parse", std::string(text::trim(base->out)) + "^@"},
                                     .failure = cli::exit_failure,
                                     .text = true})) {
      std::string_view rest = parents->out;
      while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Excludes the base's parents, not the base, since the base can be a pick itself. For
        // picks A and its child B the base is A, and "^A" would drop it from the result.
        input += "^" + std::string(line) + "\n";
      }
    }
  }
  auto output = cli::collect(
      {.folder = path, .args = {"rev-list", "--topo-order", "--stdin"}, .input = std::string(input), .text = true});
  if (!output) return std::unexpected(std::move(output.error()));
  auto listed = parse_rev_list(output->out);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const std::unordered_set<std::string> picked(texts.begin(), texts.end());
  std::vector<ObjectId> out;
  // The walk also lists commits between the picks, so they are filtered out before the
  // newest-first order is turned round.
  for (const ObjectId& id : *listed)
    if (picked.contains(id.hex())) out.push_back(id);
  std::ranges::reverse(out);
  return out;
}

Result<ObjectId> resolve_branch(git_repository* repo, const std::string& full_ref) {
  ReferencePtr ref;
  const int rc = git_reference_lookup(out(ref), repo, full_ref.c_str());
  if (rc == GIT_ENOTFOUND) return std::unexpected(CommandError::refused(ErrorCode::notABranchRef));
  if (rc != 0) return std::unexpected(library_failure());
  // A symbolic ref is refused like a missing one. What passes is direct and so has a target id to
  // dereference below.
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
    return std::unexpected(CommandError::refused(ErrorCode::notABranchRef));
  return from_git(*git_reference_target(ref.get()));
}

// The steps build on each other: check the picks, settle the branch, read its line, sort the picks
// into members and copies, then choose the shape. Returns early where a later step would have
// nothing to decide.
Result<SquashCheck> analyse_selection(const std::filesystem::path& path, git_repository* repo,
                                      const std::vector<std::string>& ids, const std::optional<std::string>& target,
                                      bool with_candidates) {
  auto head = head_branch(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  Analysed analysed{head->ref, short_branch(head->ref), head->tip, true};
  if (target) {
    // `target` is a short name; "topic" becomes "refs/heads/topic". If that is HEAD's own branch,
    // the state set up above stays, including its checked-out mark.
    const std::string full = std::string(heads) + *target;
    if (!valid_ref_name(full)) return std::unexpected(CommandError::refused(ErrorCode::malformedRevision));
    if (full != head->ref) {
      auto tip = resolve_branch(repo, full);
      if (!tip) return std::unexpected(std::move(tip.error()));
      analysed = Analysed{full, *target, *tip, false};
    }
  }
  // Captures `analysed` by reference, so calling it again after the candidate search builds the
  // result for the branch chosen there.
  const auto start = [&analysed] {
    SquashCheck check;
    check.branch = analysed.name;
    check.head = analysed.tip.hex();
    check.candidates = {analysed.name};
    check.checked_out = analysed.checked_out;
    return check;
  };
  SquashCheck check = start();
  if (ids.size() > pick_limit) {
    // The count reported is the limit, not the number of picks given.
    check.shape = blocked(Kind::tooMany, pick_limit);
    return check;
  }
  std::vector<std::string> merges;
  for (const std::string& text : ids) {
    auto id = parse_sha(text);
    if (!id) return std::unexpected(std::move(id.error()));
    auto parents = parent_ids(repo, *id);
    if (!parents) return std::unexpected(std::move(parents.error()));
    if (!*parents) return std::unexpected(CommandError::unknown_commit(text));
    if (auto present = ensure_parents_present(repo, **parents); !present)
      return std::unexpected(std::move(present.error()));
    // Merges are only noted here. They block the squash later if they lie on the analysed branch;
    // one that is merely a copy does not.
    if ((*parents)->size() >= 2) merges.push_back(text);
  }
  // Shape questions need at least two picks. A single one has still been checked for existence and
  // present parents.
  if (ids.size() < 2) return check;

  std::optional<std::unordered_set<std::string>> head_off;
  if (!target) {
    auto off = commits_off_branch(path, head->tip.hex(), ids);
    if (!off) return std::unexpected(std::move(off.error()));
    head_off = std::move(*off);
  }
  const bool none_on_head = !target && head_off->size() == ids.size();
  std::optional<std::vector<std::string>> reused_list;
  if (none_on_head || (with_candidates && !analysed.checked_out)) {
    // The flag that lets the search move the branch is false whenever a target was named, so an
    // explicit choice is never replaced.
    auto search = search_candidates(path, repo, ids, head->ref, none_on_head, analysed);
    if (!search) return std::unexpected(std::move(search.error()));
    const std::vector<std::string> names = std::move(search->names);
    check = start();
    check.candidates = names;
    reused_list = std::move(search->reused_list);
  }

  // A branch other than HEAD's may be in use in another worktree; that blocks it, and no
  // candidates are offered.
  if (!analysed.checked_out) {
    auto elsewhere = checked_out_in_worktree(repo, analysed.name);
    if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
    if (*elsewhere) {
      check.shape = blocked(Kind::inWorktree, 0, analysed.name);
      check.candidates.clear();
      return check;
    }
  }

  std::vector<std::string> line;
  if (reused_list) {
    line = std::move(*reused_list);
  } else {
    // Reads in-process if possible and leaves to git the histories the library would read
    // differently.
    if (auto read = first_parent_line(path, repo, analysed.tip)) {
      line = std::move(*read);
    } else {
      auto listed = first_parent_list(path, analysed.tip.hex());
      if (!listed) return std::unexpected(std::move(listed.error()));
      line = std::move(*listed);
    }
  }

  std::unordered_set<std::string> off_set;
  // This set was measured against HEAD's tip, so it holds only while HEAD's branch is still the
  // one analysed.
  if (head_off && analysed.checked_out) {
    off_set = std::move(*head_off);
  } else if (const std::unordered_set<std::string> in_line(line.begin(), line.end());
             !std::ranges::all_of(ids, [&](const std::string& id) { return in_line.contains(id); })) {
    // Picks on the tip's first-parent line are reachable from it; git answers for others.
    auto off = commits_off_branch(path, analysed.tip.hex(), ids);
    if (!off) return std::unexpected(std::move(off.error()));
    off_set = std::move(*off);
  }
  std::vector<std::string> on_branch;
  std::vector<ObjectId> off_branch;
  for (const std::string& id : ids) {
    // The dereference relies on the loop above, which returned an error for any id that does not
    // parse.
    if (off_set.contains(id)) off_branch.push_back(*parse_sha(id));
    else on_branch.push_back(id);
  }

  auto ordered = order_selection(path, off_branch);
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  // Ordered oldest first, so walking backwards lists the copies newest first, as the members are.
  for (auto it = ordered->rbegin(); it != ordered->rend(); ++it) check.copies.push_back(it->hex());

  const std::unordered_set<std::string> on_set(on_branch.begin(), on_branch.end());
  std::unordered_set<std::string> member_set;
  std::size_t newest = 0, oldest = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!on_set.contains(line[i])) continue;
    // The line starts at the tip: the first match fixes `newest`, while `oldest` moves on with
    // each match.
    if (check.members.empty()) newest = i;
    oldest = i;
    check.members.push_back(line[i]);
    member_set.insert(line[i]);
  }
  // Members are newest first, so the last one is the oldest and becomes the landing commit.
  if (!check.members.empty()) check.landing = check.members.back();

  const std::unordered_set<std::string> merge_set(merges.begin(), merges.end());
  const auto merge_pick = std::ranges::find_if(on_branch, [&](const std::string& id) { return merge_set.contains(id); });
  // A stray is reachable from the tip but not in the line that was read: either it came in through
  // a merge's other parents, or it lies beyond the cut.
  const auto stray = std::ranges::find_if(on_branch, [&](const std::string& id) { return !member_set.contains(id); });
  // The order of these tests sets which reason wins: a selected merge is reported even if another
  // pick is a stray.
  if (on_branch.empty()) {
    check.shape = blocked(Kind::noneOnBranch);
  } else if (merge_pick != on_branch.end()) {
    check.shape = blocked(Kind::mergeSelected, 0, *merge_pick);
  } else if (line.size() < pick_limit && stray != on_branch.end()) {
    // A line shorter than the limit was not cut, so distance cannot explain the stray.
    check.shape = blocked(Kind::insideMerge, 0, *stray);
  } else if (line.size() >= pick_limit && (stray != on_branch.end() || oldest + 1 == pick_limit)) {
    // With a cut line a stray may simply lie deeper. A pick at the very last position is blocked
    // as well, as nothing below it was read. The landing is withdrawn because an older member may
    // exist.
    check.shape = blocked(Kind::tooMany, pick_limit);
    check.landing.reset();
  } else {
    // Counts the commits in the span that were not picked. Three members with newest 1 and oldest
    // 4 span four positions, so one lies between; newest 0 and oldest 2 leave none. No stray gets
    // this far, so there is at least one member and the subtraction cannot go below zero.
    const auto between = static_cast<std::uint32_t>(oldest - newest + 1 - check.members.size());
    check.shape = between == 0 ? SquashShape{Kind::inARow, 0, {}} : SquashShape{Kind::apart, between, {}};
  }

  if ((check.shape.kind == Kind::inARow || check.shape.kind == Kind::apart) && check.landing) {
    if (!valid_ref_name(analysed.ref)) return std::unexpected(CommandError::repo_read("invalid branch name"));
    auto upstream = remote_upstream(repo, path, analysed.ref);
    if (!upstream) return std::unexpected(std::move(upstream.error()));
    if (*upstream) {
      // Testing the landing commit is enough: the other members descend from it, so if the
      // upstream lacks it, it lacks them too.
      auto held = is_ancestor(path, *check.landing, (*upstream)->upstream);
      if (!held) return std::unexpected(std::move(held.error()));
      if (*held) check.upstream = (*upstream)->short_name;
    }
  }
  // With no pick on HEAD's branch and no move to another one, there is no branch to offer.
  if (check.shape.kind == Kind::noneOnBranch && check.checked_out) check.candidates.clear();
  // Moved last, since the members and the shape above are worked out from it.
  check.line = std::move(line);
  return check;
}

}  // namespace vorn::git::squash
