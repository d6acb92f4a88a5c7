/*
 * Turns a stream of file reports into few change events. run takes messages from the channel,
 * classify sorts each path with the help of an IgnoreMatcher, and a Burst gathers the classes
 * until its deadline passes and one event goes out. The matcher is a snapshot of index and exclude
 * rules; paths that alter either mark the burst for a rebuild, which follows the event. All this
 * state belongs to the one thread in run, so it has no locks.
 */
#include "watch/debounce.hpp"

#include <algorithm>
#include <system_error>

#include "base/text.hpp"
#include "git/store/watch_queries.hpp"
#include "base/logging.hpp"

namespace vorn::watch {

namespace {

namespace fs = std::filesystem;

// The components of a path that count: empty and "." ones do not.
std::vector<std::string> parts(const fs::path& path) {
  // A trailing slash yields an empty last component, so "a/b/" and "./a/b" both come out as a, b.
  // A ".." is kept as it is.
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    out.push_back(std::move(text));
  }
  return out;
}

fs::path joined(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
  fs::path out;
  for (auto it = begin; it != end; ++it) out /= *it;
  return out;
}

// main.lock and a.b.lock, not .lock, main.LOCK or main.lock.1.
bool is_lock_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "lock";
}

std::string first_of(const std::vector<std::string>& p) { return p.empty() ? std::string() : p.front(); }

// The text the index holds for a path: UTF-8 with '/' between components.
std::optional<std::string> index_text(const fs::path& relative) {
  std::string text;
  for (const auto& part : parts(relative)) {
    if (!text.empty()) text += '/';
    text += part;
  }
  // A text that the conversion alters has no UTF-8 form to look up, and is_tracked then answers
  // false.
  if (text::utf8_lossy(text) != text) return std::nullopt;
  return text;
}

enum class Hint : std::uint8_t { file, folder, unspecified };

Hint hint_of(platform::FsReport::Item item) {
  switch (item) {
    case platform::FsReport::Item::file: return Hint::file;
    case platform::FsReport::Item::folder: return Hint::folder;
    case platform::FsReport::Item::unknown: break;
  }
  return Hint::unspecified;
}

// What the index decides for a path under an ignored folder (or ignored itself).
Classified ignored_route(IgnoreMatcher& matcher, const fs::path& absolute, const fs::path& relative, Hint hint) {
  // A path known to be a folder cannot be an index entry itself, so only the other hints look for
  // an exact match.
  if (hint != Hint::folder && is_tracked(matcher, relative, false)) return {PathClass::worktree, false};
  if (hint == Hint::file) return {};
  std::error_code ec;
  (void)fs::status(absolute, ec);
  const bool gone = bool(ec);
  // With "build" ignored but "build/keep.txt" in the index, the removal of "build" counts as a
  // work tree change; while the folder can still be read, its own report gives nothing.
  if (gone && is_tracked(matcher, relative, true)) return {PathClass::worktree, false};
  return {};
}

Classified work_tree_path(IgnoreMatcher& matcher, const fs::path& absolute, const fs::path& relative, Hint hint) {
  auto components = parts(relative);
  if (components.empty()) return ignored_route(matcher, absolute, relative, hint);
  // Asks about the parents from the outside in: for "build/out/a.o" first "build", then
  // "build/out". Git cannot re-include a file below an excluded folder, so one ignored parent
  // settles it. The order also supports the shortcuts in is_ignored.
  for (std::size_t depth = 1; depth < components.size(); ++depth)
    if (is_ignored(matcher, joined(components.begin(), components.begin() + long(depth)), true))
      return ignored_route(matcher, absolute, relative, hint);

  bool worktree = false;
  switch (hint) {
    case Hint::file: worktree = !is_ignored(matcher, relative, false); break;
    case Hint::folder: worktree = !is_ignored(matcher, relative, true); break;
    case Hint::unspecified:
      // With the kind unknown, both questions are put. If only the folder form is ignored, as with
      // the pattern "build/", the disk decides: an existing "build" that is not a directory counts
      // as a change.
      if (is_ignored(matcher, relative, false)) break;
      if (!is_ignored(matcher, relative, true)) {
        worktree = true;
        break;
      }
      {
        std::error_code ec;
        auto type = fs::status(absolute, ec).type();
        worktree = !ec && type != fs::file_type::directory && type != fs::file_type::not_found;
      }
      break;
  }
  if (!worktree) return ignored_route(matcher, absolute, relative, hint);
  return {PathClass::worktree, components.back() == ".gitignore"};
}

}  // namespace

std::optional<fs::path> relative_under(const fs::path& path, const fs::path& folder) {
  auto p = parts(path);
  auto f = parts(folder);
  // The size test must precede std::equal, which reads as many components of the path as the
  // folder has. Whole components are compared, so "/a/bc" does not lie under "/a/b", while
  // "/a/b/c" gives "c".
  if (path.is_absolute() != folder.is_absolute() || f.size() > p.size()) return std::nullopt;
  if (!std::equal(f.begin(), f.end(), p.begin())) return std::nullopt;
  return joined(p.begin() + long(f.size()), p.end());
}

PathClass classify_git_dir_path(const fs::path& relative) {
  auto p = parts(relative);
  // Only the repository's own index counts; classify_git_path gives nothing for an index, such as
  // that of another linked work tree.
  if (p.size() == 1 && p[0] == "index") return PathClass::index;
  if (p.size() == 1 && p[0] == "HEAD") return PathClass::refs;
  return classify_git_path(relative);
}

PathClass classify_git_path(const fs::path& relative) {
  auto p = parts(relative);
  if (p.size() == 1 && (p[0] == "packed-refs" || p[0] == "HEAD" || p[0] == "shallow" || p[0] == "config"))
    return PathClass::refs;
  if (p.size() == 3 && p[0] == "worktrees" && (p[2] == "HEAD" || p[2] == "gitdir")) return PathClass::refs;
  // An empty path gives an empty name here and matches neither folder, so p.back() is reached only
  // with components present. "refs/heads/main" gives refs, "refs/heads/main.lock" nothing.
  const std::string top = first_of(p);
  if (top == "refs") return is_lock_name(p.back()) ? PathClass::nothing : PathClass::refs;
  if (top == "hooks") return is_lock_name(p.back()) ? PathClass::nothing : PathClass::worktree;
  return PathClass::nothing;
}

IgnoreMatcher::IgnoreMatcher(std::vector<std::string> index_paths, Query query)
    : index_(std::move(index_paths)), query_(std::move(query)) {
  // is_tracked searches by bisection and relies on this order.
  std::sort(index_.begin(), index_.end());
}

bool is_ignored(IgnoreMatcher& matcher, const fs::path& relative, bool as_folder) {
  if (!as_folder) {
    if (!matcher.query_) return false;
    // A failed query counts as not ignored, so the change is reported.
    return matcher.query_(relative.string(), false).value_or(false);
  }
  // The empty test is needed: every relative path lies under the empty path, so without it all
  // folders would be ignored before the first query.
  if (!matcher.last_ignored_.empty() && relative_under(relative, matcher.last_ignored_)) return true;
  // If "src/net" was not ignored, neither was "src". This holds because callers ask about the
  // parents of a folder first.
  if (!matcher.last_not_ignored_.empty() && relative_under(matcher.last_not_ignored_, relative)) return false;
  if (!matcher.query_) return false;
  bool ignored = matcher.query_(relative.string(), true).value_or(false);
  (ignored ? matcher.last_ignored_ : matcher.last_not_ignored_) = relative;
  return ignored;
}

bool is_tracked(const IgnoreMatcher& matcher, const fs::path& relative, bool as_folder) {
  auto text = index_text(relative);
  if (!text) return false;
  const auto& index = matcher.index_;
  if (!as_folder) return std::binary_search(index.begin(), index.end(), *text);
  // The slash keeps siblings out. With "src.txt" and "src/a.c" in the index, the search for "src/"
  // passes the first and lands on the second.
  std::string prefix = *text + "/";
  auto it = std::lower_bound(index.begin(), index.end(), prefix);
  return it != index.end() && it->starts_with(prefix);
}

IgnoreMatcher ignore_rules(const git::RepositoryPtr& repository) {
  auto index = git::watch_queries::index_paths(repository);
  if (!index)
    logging::warn(logging::modules::watch_debounce,
                  "could not read the index; tracked files under ignored paths will not be reported");
  IgnoreMatcher::Query query;
  // Otherwise the query stays empty and is_ignored answers false for paths of either kind.
  if (git::watch_queries::exclude_rules_ready(repository))
    query = [repo = &repository](std::string_view relative, bool as_folder) {
      return git::watch_queries::is_excluded(*repo, relative, as_folder);
    };
  return IgnoreMatcher(index ? std::move(*index) : std::vector<std::string>{}, std::move(query));
}

Classified classify(const WatchContext& context, IgnoreMatcher& matcher, const fs::path& path,
                    platform::FsReport::Item item) {
  // Must come first: the exclude file lies in the common folder, whose rules would class
  // "info/exclude" as nothing.
  if (!parts(path).empty() && parts(path) == parts(context.exclude_file)) return {PathClass::worktree, true};
  if (auto r = relative_under(path, context.root)) {
    if (auto g = relative_under(*r, context.git_folder_in_root)) {
      PathClass c = classify_git_dir_path(*g);
      return {c, c == PathClass::index};
    }
    return work_tree_path(matcher, path, *r, hint_of(item));
  }
  // Tested before the common folder, because a linked work tree's git folder lies inside it. There
  // its index would appear as "worktrees/name/index" and be passed over.
  if (auto g = relative_under(path, context.git_folder)) {
    PathClass c = classify_git_dir_path(*g);
    return {c, c == PathClass::index};
  }
  if (auto g = relative_under(path, context.common_folder)) return {classify_git_path(*g), false};
  return {};
}

Instant Burst::deadline() const {
  Instant start = first.value_or(last);
  // Each new path postpones the event by 250 ms, but not beyond 1000 ms after the first. With
  // paths at 0, 200, 400, 600 and 800 ms, the deadline is 1000, not 1050.
  return std::min(last + quiet_time, start + longest_burst);
}

void Burst::add(Classified classified, Instant now) {
  switch (classified.path_class) {
    // Leaves the times alone, so irrelevant paths neither begin a burst nor prolong one.
    case PathClass::nothing: return;
    case PathClass::refs: refs = true; break;
    case PathClass::index: index = true; break;
    case PathClass::worktree: worktree = true; break;
  }
  if (counter < UINT32_MAX) ++counter;
  // From the 128th relevant path on, the burst reports all three classes, whatever the paths were.
  // The counter stops at its maximum instead of wrapping.
  if (counter >= path_limit) refs = index = worktree = true;
  if (classified.rebuild) rebuild = true;
  if (!first) first = now;
  last = now;
}

void Burst::add_everything(Instant now) {
  refs = index = worktree = true;
  if (!first) first = now;
  last = now;
}

void run(WatchContext context) {
  IgnoreMatcher matcher = ignore_rules(context.repository);
  Burst burst;
  Clock& clock = *context.clock;
  for (;;) {
    // Without a pending burst there is no deadline, and the thread sleeps until a message comes or
    // the senders are gone.
    auto got = context.receiver->receive(clock, burst.pending() ? std::optional(burst.deadline()) : std::nullopt);
    const Instant now = clock.now();
    if (got.outcome == Channel::Outcome::closed) break;
    if (got.outcome == Channel::Outcome::message) {
      const auto& message = got.message;
      // Leaving here or on a closed channel drops a pending burst without an event.
      if (message.type == WatchMessage::Type::stop) break;
      if (message.type == WatchMessage::Type::error || message.report.rescan) {
        burst.add_everything(now);
      } else if (message.report.kind != platform::FsReport::Kind::access) {
        for (const auto& path : message.report.paths)
          burst.add(classify(context, matcher, path, message.report.item), now);
      }
    }
    // Checked after messages as well as time-outs, so a steady stream of changes cannot hold the
    // event back past the longest burst.
    if (burst.pending() && now >= burst.deadline()) {
      context.emit(RepoChanged{context.payload_path, burst.refs, burst.index, burst.worktree});
      // One rebuild serves the whole burst; until then its paths are judged by the old rules.
      if (burst.rebuild) matcher = ignore_rules(context.repository);
      burst = Burst{};
    }
  }
  // Drops what is still queued or sent later, and releases a caller blocked in wait_idle.
  context.receiver->close();
}

}  // namespace vorn::watch
