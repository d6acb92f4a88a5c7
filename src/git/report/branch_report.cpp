/*
 * Compares local and remote-tracking branches with one base commit: how far each is ahead and
 * behind, who wrote the commits it adds, and whether it counts as the user's. build_report settles
 * the base, gathers the other branches and reads the base's whole history once into a BaseHistory
 * that its rows share. For each row the ahead walk collects the points where the tip's history
 * meets the base's, and the behind count starts from those points, so the two run in that order.
 * The first library failure ends the report with an error instead of partial rows.
 */
#include "git/report/branch_report.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <git2.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/remotes/remote_config.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/refs/ref_list.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::branch_report {
namespace {

constexpr std::string_view heads_prefix = "refs/heads/";
constexpr std::string_view remotes_prefix = "refs/remotes/";

// ASCII only: addresses are compared as git stores them, and non-ASCII addresses
// differing only in case are rare enough not to matter here.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

git_oid to_oid(const ObjectId& id) {
  git_oid out;
  to_git(id, out);
  return out;
}

// Follows annotated tags down to a commit. A missing object, or one that leads to no commit, gives
// nothing instead of an error, so build_report just leaves such a ref out.
std::optional<ObjectId> peel_commit(git_repository* repo, const git_oid& id) {
  ObjectPtr object;
  if (git_object_lookup(out(object), repo, &id, GIT_OBJECT_ANY) != 0) return std::nullopt;
  ObjectPtr commit;
  if (git_object_peel(out(commit), object.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  return from_git(*git_object_id(commit.get()));
}

// Saturates instead of wrapping: 4294967296 gives 4294967295, where a plain cast would give 0.
std::uint32_t clamp32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Commit ids are digests, so their leading bytes are already well spread and serve as the hash
// directly. Copying them with memcpy avoids a misaligned read; the id must be at least as long as
// a size_t.
struct IdHash {
  std::size_t operator()(const ObjectId& id) const {
    std::size_t h;
    std::memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

// Everything the base commit reaches, numbered so that each commit comes after all of
// its children among them. Walking these commits lowest number first meets a commit
// only once every path into it from the base has been followed, which a walk ordered by
// commit dates cannot promise: a commit written with a clock set back sorts after its
// own ancestors, and such a walk stops before it has seen them all. The numbers come
// from one topological walk of the whole history, with no cut-off.
class BaseHistory {
 public:
  static Result<BaseHistory> read(git_repository* repo, const ObjectId& base) {
    RevwalkPtr w;
    if (git_revwalk_new(out(w), repo) != 0) return std::unexpected(library_failure());
    git_revwalk_sorting(w.get(), GIT_SORT_TOPOLOGICAL);
    const git_oid start = to_oid(base);
    if (git_revwalk_push(w.get(), &start) != 0) return std::unexpected(library_failure());
    BaseHistory history;
    for (;;) {
      git_oid id;
      const int rc = git_revwalk_next(&id, w.get());
      if (rc == GIT_ITEROVER) break;
      if (rc != 0) return std::unexpected(library_failure());
      // A commit's number is its position in the walk, so it must be taken before ids_ grows, and
      // ids_ then maps the number back to the id. For a base C with parent B and grandparent A, C
      // gets 0, B gets 1 and A gets 2.
      history.number_.emplace(from_git(id), static_cast<std::uint32_t>(history.ids_.size()));
      history.ids_.push_back(from_git(id));
    }
    // Only the room is made here; parents_of fills an entry when a count first needs it.
    history.parents_.resize(history.ids_.size());
    history.parents_read_.assign(history.ids_.size(), false);
    history.marks_.assign(history.ids_.size(), 0);
    history.repo_ = repo;
    // `base` must be the id of a commit itself, since the walk yields only commits and another
    // object's id would have no number. build_report peels its base before it calls this.
    history.base_ = *history.number(base);
    return history;
  }

  // An empty result means the base does not reach the commit. row_against uses this to tell a
  // branch's own commits from shared history.
  std::optional<std::uint32_t> number(const ObjectId& id) const {
    auto found = number_.find(id);
    if (found == number_.end()) return std::nullopt;
    return found->second;
  }

  // Commits reachable from the base and not from any of `reached`, which are the base's
  // commits the tip reaches first; counted up to `limit`, then capped.
  Result<std::pair<std::uint32_t, bool>> count_behind(const std::vector<std::uint32_t>& reached,
                                                      std::uint32_t limit) {
    // Each bit tells who reaches a commit, and both are passed from child to parent. A commit that
    // carries from_base alone when it is taken off the queue is one the tip lacks.
    constexpr std::uint8_t from_base = 1, from_tip = 2;
    // std::greater puts the lowest number on top. Children have lower numbers than their parents,
    // so once a commit is taken, its queued children have already handed down their bits and its
    // own marks are final.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> queue;
    std::vector<std::uint32_t> touched;
    std::size_t base_only = 0;  // queued commits only the base reaches
    auto mark = [&](std::uint32_t n, std::uint8_t bits) {
      const std::uint8_t old = marks_[n];
      const std::uint8_t now = old | bits;
      // No new bit means nothing to do, which also makes duplicates in `reached` harmless. A
      // commit is queued only on its first mark.
      if (old == now) return;
      marks_[n] = now;
      if (old == 0) {
        queue.push(n);
        touched.push_back(n);
      }
      // Keeps base_only exact when a waiting commit turns out to be reached by the tip as well: it
      // stops being base-only and leaves the count.
      if (old == from_base) --base_only;
      if (now == from_base) ++base_only;
    };
    mark(base_, from_base);
    for (std::uint32_t n : reached) mark(n, from_tip);
    std::uint32_t counted = 0;
    bool capped = false;
    Result<void> failed;
    // Once no base-only commit is queued, the tip reaches the rest and all their ancestors, so
    // nothing more can count. With base C (0), parent B (1), grandparent A (2) and `reached`
    // holding 1, C is counted and passes from_base to B, which already has from_tip; base_only is
    // 0 and the answer is 1.
    while (base_only > 0) {
      const std::uint32_t n = queue.top();
      queue.pop();
      const std::uint8_t bits = marks_[n];
      if (bits == from_base) {
        --base_only;
        // The cap is reported only when a further commit really exists. With a limit of 2, two
        // base-only commits give 2 and not capped; a third gives 2 and capped.
        if (counted == limit) {
          capped = true;
          break;
        }
        ++counted;
      }
      auto parents = parents_of(n);
      if (!parents) {
        failed = std::unexpected(std::move(parents.error()));
        break;
      }
      for (std::uint32_t p : **parents) mark(p, bits);
    }
    // Runs after a cap or a failed lookup too, because the next row uses the same marks. Resetting
    // only the touched entries keeps the cost to the commits visited, not the whole history.
    for (std::uint32_t n : touched) marks_[n] = 0;
    if (!failed) return std::unexpected(std::move(failed.error()));
    return std::pair{counted, capped};
  }

 private:
  // Reads a commit's parents once and keeps them, so later rows crossing the same stretch need no
  // further lookup. The returned pointer stays good because parents_ keeps its size after read().
  Result<const std::vector<std::uint32_t>*> parents_of(std::uint32_t n) {
    if (!parents_read_[n]) {
      CommitPtr commit;
      const git_oid id = to_oid(ids_[n]);
      if (git_commit_lookup(out(commit), repo_, &id) != 0) return std::unexpected(library_failure());
      const unsigned count = git_commit_parentcount(commit.get());
      for (unsigned i = 0; i < count; ++i)
        // A parent outside the walk is beyond a shallow clone's end.
        if (auto p = number(from_git(*git_commit_parent_id(commit.get(), i)))) parents_[n].push_back(*p);
      // Set only after a successful lookup, so a failed one is not remembered as a commit without
      // parents.
      parents_read_[n] = true;
    }
    return &parents_[n];
  }

  git_repository* repo_ = nullptr;
  std::uint32_t base_ = 0;
  std::unordered_map<ObjectId, std::uint32_t, IdHash> number_;
  std::vector<ObjectId> ids_;  // by number
  std::vector<std::vector<std::uint32_t>> parents_;
  std::vector<bool> parents_read_;
  std::vector<std::uint8_t> marks_;  // all zero between walks
};

// The address is lower-cased to match the keys of mine_set, and missing fields become empty text.
// The time is the author's, which can differ from the commit time that orders the ahead walk.
Author author_of(const git_commit* commit) {
  const git_signature* sig = git_commit_author(commit);
  return {lower(text::utf8_lossy(sig->email ? sig->email : "")), text::utf8_lossy(sig->name ? sig->name : ""),
          static_cast<std::int64_t>(sig->when.time)};
}

struct Tally {
  std::string name;  // the newest commit's name for the address
  std::uint32_t count = 0;
};

}  // namespace

MineSet mine_set(const std::vector<std::string>& addresses) {
  MineSet set;
  for (const std::string& address : addresses) {
    std::string key = lower(text::trim(address));
    // An empty key would make commits without an author address count as the user's.
    if (!key.empty()) set.insert(std::move(key));
  }
  return set;
}

// `git config --get` exits with a non-zero status when the key is unset. Accepting any status
// turns that into an empty result, and only a failed run is an error.
Result<std::optional<std::string>> repository_email(const std::filesystem::path& folder) {
  auto run = cli::collect(
      {.folder = folder, .args = {"config", "--get", "user.email"}, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status != 0) return std::nullopt;
  return text::utf8_lossy(run->out);
}

// A remote's HEAD, such as refs/remotes/origin/HEAD, points at another branch and would list it
// twice. The suffix test also leaves out a local branch whose name ends in "/HEAD".
bool is_branch_ref(std::string_view name) {
  const bool branch = name.size() >= heads_prefix.size() && name.starts_with(heads_prefix);
  const bool remote = name.size() >= remotes_prefix.size() && name.starts_with(remotes_prefix);
  return (branch || remote) && !name.ends_with("/HEAD");
}

// A failed listing counts as no remotes; resolve_base then has no remote HEAD to try and goes on
// to the local main and master.
std::vector<std::string> remote_names(git_repository* repo) {
  auto listed = remotes::listed_names(repo);
  return listed ? std::move(*listed) : std::vector<std::string>{};
}

Result<std::optional<ObjectId>> ref_commit(git_repository* repo, const std::string& name) {
  ReferencePtr ref;
  const int rc = git_reference_lookup(out(ref), repo, name.c_str());
  // A missing or malformed name is an empty result and not an error, which lets resolve_base move
  // on when a stored base has been deleted.
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return std::nullopt;
  if (rc != 0) return std::unexpected(library_failure());
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  return peel_commit(repo, *git_reference_target(ref.get()));
}

// With a remote "origin", refs/remotes/origin/topic gets the short name "origin/topic" and the
// branch "topic". If no remote matches, the branch is the whole short name; a ref under neither
// prefix leaves both empty.
BaseRef base_ref(const std::string& name, const ObjectId& tip, const std::vector<std::string>& remotes,
                 bool automatic) {
  BaseRef base{name, {}, {}, tip, automatic};
  if (name.starts_with(heads_prefix)) {
    base.shortName = name.substr(heads_prefix.size());
    base.branch = base.shortName;
  } else if (name.starts_with(remotes_prefix)) {
    base.shortName = name.substr(remotes_prefix.size());
    auto split = refs::split_remote_ref(base.shortName, remotes);
    base.branch = split ? split->second : base.shortName;
  }
  return base;
}

// Treats counterparts of the base as the base itself: with refs/heads/main as base,
// refs/remotes/origin/main gets no row, and neither does main on another configured remote.
bool same_branch_as_base(std::string_view name, const BaseRef& base, const std::vector<std::string>& remotes) {
  if (name == base.refName) return true;
  if (name.starts_with(heads_prefix) && name.substr(heads_prefix.size()) == base.branch) return true;
  if (name.starts_with(remotes_prefix)) {
    auto split = refs::split_remote_ref(name.substr(remotes_prefix.size()), remotes);
    if (split && split->second == base.branch) return true;
  }
  return false;
}

// Tries the stored name, then each remote's HEAD, then local main and master. Only the stored name
// yields a base that is not marked automatic.
Result<std::optional<BaseRef>> resolve_base(git_repository* repo, const std::optional<std::string>& stored,
                                            const std::vector<std::string>& remotes) {
  auto from = [&](const std::string& name, bool automatic) -> Result<std::optional<BaseRef>> {
    auto commit = ref_commit(repo, name);
    if (!commit) return std::unexpected(std::move(commit.error()));
    if (!*commit) return std::nullopt;
    return base_ref(name, **commit, remotes, automatic);
  };
  if (stored && is_branch_ref(*stored)) {
    auto base = from(*stored, false);
    // Returns on an error as well as on a find; only a clean "no such commit" falls through to the
    // next choice. The same test guards the later steps.
    if (!base || *base) return base;
  }
  // "origin" goes first if it exists, and the other remotes keep their given order.
  std::vector<std::string> order;
  if (std::ranges::find(remotes, "origin") != remotes.end()) order.push_back("origin");
  for (const std::string& remote : remotes)
    if (remote != "origin") order.push_back(remote);
  for (const std::string& remote : order) {
    ReferencePtr head;
    const std::string head_name = std::string(remotes_prefix) + remote + "/HEAD";
    const int rc = git_reference_lookup(out(head), repo, head_name.c_str());
    if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) continue;
    if (rc != 0) return std::unexpected(library_failure());
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) continue;
    // A remote's HEAD can still name a branch that is gone. That gives an empty result, and the
    // next remote is tried.
    auto base = from(git_reference_symbolic_target(head.get()), true);
    if (!base || *base) return base;
  }
  for (const char* name : {"refs/heads/main", "refs/heads/master"}) {
    auto base = from(name, true);
    if (!base || *base) return base;
  }
  return std::nullopt;
}

Result<Author> commit_author(git_repository* repo, const ObjectId& commit) {
  CommitPtr c;
  const git_oid id = to_oid(commit);
  if (git_commit_lookup(out(c), repo, &id) != 0) return std::unexpected(library_failure());
  return author_of(c.get());
}

namespace {

// A commit of the ahead walk, newest commit time first; equal times in the order met.
struct Pending {
  std::int64_t time;
  std::uint64_t met;
  ObjectId id;
  // priority_queue hands out the greatest element, so of two equal times the one met earlier must
  // compare as greater: with met 0 and 1, 0 comes out first.
  bool operator<(const Pending& other) const {
    return time != other.time ? time < other.time : met > other.met;
  }
};

// `name` must pass is_branch_ref, because a name not under refs/heads/ is cut by the length of the
// remotes prefix. `history` is not const: counting uses its marks and fills its parent lists.
Result<ReportRow> row_against(git_repository* repo, BaseHistory& history, const std::string& name,
                              const ObjectId& tip, const std::vector<std::string>& remotes, const MineSet& mine,
                              std::uint32_t limit) {
  ReportRow row;
  row.refName = name;
  row.tip = tip;
  CommitPtr tip_commit;
  const git_oid tip_id = to_oid(tip);
  if (git_commit_lookup(out(tip_commit), repo, &tip_id) != 0) return std::unexpected(library_failure());
  const Author tip_author = author_of(tip_commit.get());
  const bool tip_author_mine = mine.contains(tip_author.email);
  const unsigned tip_parents = git_commit_parentcount(tip_commit.get());
  row.lastTime = tip_author.time;

  // The ahead walk keeps away from the base's history as a whole rather than stopping
  // by dates, and goes on past the limit, without counting, to find every commit of
  // the base's history the tip reaches: the behind count starts from them.
  std::map<std::string, Tally> others;  // keyed by lower-cased address
  std::vector<std::uint32_t> reached;
  {
    std::priority_queue<Pending> queue;
    std::unordered_set<ObjectId, IdHash> seen;
    std::uint64_t met = 0;
    // A tip inside the base's history has nothing ahead. The queue stays empty and the behind
    // count starts from the tip itself.
    if (auto n = history.number(tip)) {
      reached.push_back(*n);
    } else {
      seen.insert(tip);
      queue.push({git_commit_time(tip_commit.get()), met++, tip});
    }
    std::uint32_t counted = 0;
    while (!queue.empty()) {
      const ObjectId id = queue.top().id;
      queue.pop();
      CommitPtr commit;
      const git_oid raw = to_oid(id);
      if (git_commit_lookup(out(commit), repo, &raw) != 0) return std::unexpected(library_failure());
      const unsigned parents = git_commit_parentcount(commit.get());
      for (unsigned i = 0; i < parents; ++i) {
        const git_oid* parent_id = git_commit_parent_id(commit.get(), i);
        const ObjectId parent = from_git(*parent_id);
        // Where a path enters the base's history, the meeting point is noted and the path ends.
        // The same point may be noted several times.
        if (auto n = history.number(parent)) {
          reached.push_back(*n);
          continue;
        }
        if (seen.contains(parent)) continue;
        CommitPtr read;
        const int rc = git_commit_lookup(out(read), repo, parent_id);
        if (rc == GIT_ENOTFOUND) continue;  // beyond a shallow clone's end
        if (rc != 0) return std::unexpected(library_failure());
        // Marked when queued, not when taken, so a commit with two children in the walk is queued
        // and counted once.
        seen.insert(parent);
        queue.push({git_commit_time(read.get()), met++, parent});
      }
      // Has to come after the parent loop: commits past the limit are no longer counted, but their
      // parents must still be followed to find every meeting point.
      if (row.aheadCapped) continue;
      if (counted == limit) {
        row.aheadCapped = true;
        continue;
      }
      ++counted;
      // Merges count as ahead but say nothing about authorship, so they stay out of commitsTotal.
      // Three ordinary commits and one merge give ahead 4 and commitsTotal 3.
      if (parents > 1) continue;
      Author author = author_of(commit.get());
      if (mine.contains(author.email)) {
        row.myCommits.push_back({id, author.time});
      } else {
        Tally& tally = others[author.email];
        if (tally.count == 0) tally.name = std::move(author.name);
        ++tally.count;
      }
      ++row.commitsTotal;
    }
    row.ahead = counted;
  }
  // The limit applies to each direction separately, so a capped ahead count does not shorten this
  // one.
  auto behind = history.count_behind(reached, limit);
  if (!behind) return std::unexpected(std::move(behind.error()));
  row.behind = behind->first;
  row.behindCapped = behind->second;

  const std::size_t mine_count = row.myCommits.size();
  // The tip decides first. The user's own tip settles it if it is not a merge, or if the branch
  // adds no ordinary commits; the user's merge on top of ordinary commits is judged by share
  // below.
  if (tip_author_mine && (row.commitsTotal == 0 || tip_parents < 2)) {
    row.ownership = Ownership::mine;
    row.tipMine = true;
  } else if (mine_count == 0) {
    // Tested before the share, because with no ordinary commits at all 0 < 0 is false and the
    // branch would pass as the user's.
    row.ownership = Ownership::other;
  } else {
    // Half is enough for `mine`: 2 of 4 gives 4 < 4, which is false, while 2 of 5 gives 4 < 5 and
    // so `contributed`. When the ahead count is capped, only the counted commits weigh in.
    row.ownership = 2 * mine_count < row.commitsTotal ? Ownership::contributed : Ownership::mine;
  }
  // The map walks addresses in byte order, so the first of equal counts wins.
  const Tally* best = nullptr;
  for (const auto& [email, tally] : others)
    if (!best || tally.count > best->count) best = &tally;
  if (best) row.otherAuthor = best->name;

  if (name.starts_with(heads_prefix)) {
    row.shortName = name.substr(heads_prefix.size());
  } else {
    row.shortName = name.substr(remotes_prefix.size());
    if (auto split = refs::split_remote_ref(row.shortName, remotes)) row.remote = split->first;
  }
  return row;
}

}  // namespace

// Walks the base's whole history for this single row, so for many branches it costs far more than
// build_report, which shares one history.
Result<ReportRow> report_row(git_repository* repo, const std::string& name, const ObjectId& tip,
                             const ObjectId& base, const std::vector<std::string>& remotes, const MineSet& mine,
                             std::uint32_t limit) {
  auto history = BaseHistory::read(repo, base);
  if (!history) return std::unexpected(std::move(history.error()));
  return row_against(repo, *history, name, tip, remotes, mine, limit);
}

// An unset repository address is simply left out, and the profile addresses still apply.
Result<MineSet> mine_for(const std::filesystem::path& folder, const std::vector<std::string>& profile_emails) {
  auto own = repository_email(folder);
  if (!own) return std::unexpected(std::move(own.error()));
  std::vector<std::string> addresses;
  if (*own) addresses.push_back(**own);
  addresses.insert(addresses.end(), profile_emails.begin(), profile_emails.end());
  return mine_set(addresses);
}

Result<BranchReport> build_report(git_repository* repo, const std::optional<std::string>& stored,
                                  const MineSet& mine) {
  const std::vector<std::string> remotes = remote_names(repo);

  BranchReport report;
  auto base = resolve_base(repo, stored, remotes);
  if (!base) return std::unexpected(std::move(base.error()));
  report.base = *base;
  if (report.base) {
    if (report.base->automatic) {
      // An automatic base came from the same search that the detected one would, so it is reused.
      // With a stored base the search runs again without the stored name.
      report.detected = report.base;
    } else {
      auto detected = resolve_base(repo, std::nullopt, remotes);
      if (!detected) return std::unexpected(std::move(detected.error()));
      report.detected = *detected;
    }
  }
  // Finding no base is a valid outcome: the report has no rows and is not an error.
  if (!report.base) return report;
  // The ref is looked up again, and if it has vanished since it was resolved, the base is dropped
  // and the report stays without rows.
  auto base_commit = ref_commit(repo, report.base->refName);
  if (!base_commit) return std::unexpected(std::move(base_commit.error()));
  if (!*base_commit) {
    report.base.reset();
    return report;
  }

  std::vector<std::pair<std::string, ObjectId>> candidates;
  ReferenceIteratorPtr it;
  if (git_reference_iterator_new(out(it), repo) != 0) return std::unexpected(library_failure());
  for (;;) {
    git_reference* raw = nullptr;
    const int rc = git_reference_next(&raw, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return std::unexpected(library_failure());
    // Ownership is taken at once, so the `continue` paths below release the reference too.
    ReferencePtr ref(raw);
    const std::string name = git_reference_name(ref.get());
    if (!is_branch_ref(name) || same_branch_as_base(name, *report.base, remotes)) continue;
    if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    if (auto commit = peel_commit(repo, *git_reference_target(ref.get())))
      candidates.emplace_back(name, *commit);
  }
  // Sorting before the cut makes the kept rows depend on the names and not on the iterator's
  // order; the names that sort last are dropped.
  std::ranges::sort(candidates, {}, &std::pair<std::string, ObjectId>::first);
  if (candidates.size() > max_rows) {
    report.truncated = true;
    candidates.resize(max_rows);
  }
  // Leaves before the history is read, since that walk covers every commit the base reaches and
  // there is nothing to compare.
  if (candidates.empty()) return report;
  report.rows.reserve(candidates.size());
  auto history = BaseHistory::read(repo, **base_commit);
  if (!history) return std::unexpected(std::move(history.error()));
  for (const auto& [name, tip] : candidates) {
    auto row = row_against(repo, *history, name, tip, remotes, mine, walk_limit);
    if (!row) return std::unexpected(std::move(row.error()));
    report.rows.push_back(std::move(*row));
  }
  return report;
}

namespace {

nlohmann::ordered_json base_json(const std::optional<BaseRef>& base) {
  if (!base) return nullptr;
  return {{"refName", base->refName},
          {"short", base->shortName},
          {"branch", base->branch},
          {"tip", base->tip.hex()},
          {"auto", base->automatic}};
}

std::string_view ownership_name(Ownership o) {
  switch (o) {
    case Ownership::mine: return "mine";
    case Ownership::contributed: return "contributed";
    case Ownership::other: return "other";
  }
  // The switch has no default, so compilers can warn about an enumerator left out; this return
  // covers values outside the enumeration.
  return "other";
}

}  // namespace

nlohmann::ordered_json to_json(const BranchReport& report) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const ReportRow& row : report.rows) {
    nlohmann::ordered_json mine = nlohmann::ordered_json::array();
    for (const MyCommit& c : row.myCommits) mine.push_back({{"sha", c.sha.hex()}, {"time", c.time}});
    // commitsMine is taken from the length of the myCommits list when the row is written, so the
    // two cannot disagree below the 32-bit ceiling.
    rows.push_back({{"refName", row.refName},
                    {"short", row.shortName},
                    {"remote", row.remote ? nlohmann::ordered_json(*row.remote) : nlohmann::ordered_json(nullptr)},
                    {"tip", row.tip.hex()},
                    {"ahead", row.ahead},
                    {"aheadCapped", row.aheadCapped},
                    {"behind", row.behind},
                    {"behindCapped", row.behindCapped},
                    {"commitsTotal", row.commitsTotal},
                    {"commitsMine", clamp32(row.myCommits.size())},
                    {"tipMine", row.tipMine},
                    {"ownership", ownership_name(row.ownership)},
                    {"otherAuthor", row.otherAuthor ? nlohmann::ordered_json(*row.otherAuthor)
                                                    : nlohmann::ordered_json(nullptr)},
                    {"lastTime", row.lastTime},
                    {"myCommits", std::move(mine)}});
  }
  return {{"base", base_json(report.base)},
          {"detected", base_json(report.detected)},
          {"rows", std::move(rows)},
          {"truncated", report.truncated}};
}

}  // namespace vorn::git::branch_report
