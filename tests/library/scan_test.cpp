// The folder scan: which repositories it finds, what it skips, its messages,
// cancellation and the registry slot.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "library/scan.hpp"
#include "library_fixture.hpp"
#include "support/test_commands.hpp"

namespace vorn::test {
namespace {

using library::ScanEvent;
using library::ScanSummary;
using Kind = ScanEvent::Kind;

// A folder that git would call a repository: enough for the scan, which only looks.
void fake_repo(const fs::path& folder) { fs::create_directories(folder / ".git"); }

// Keeps a walk's events together with the time at which each arrived. events[i] and times[i]
// describe the same event, so the two vectors must grow in step.
struct Recorder {
  std::vector<ScanEvent> events;
  std::vector<std::chrono::steady_clock::time_point> times;
  // The returned sink captures this, so the Recorder has to outlive the walk and stay where it is
  // while the walk runs.
  library::ScanSink sink() {
    return [this](const ScanEvent& e) {
      events.push_back(e);
      times.push_back(std::chrono::steady_clock::now());
    };
  }
  // Order and duplicates are kept, so a test can compare the sequence or notice a repository that
  // was reported twice.
  std::vector<std::string> found() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == Kind::found) out.push_back(e.path);
    return out;
  }
  std::vector<ScanEvent> of(Kind kind) const {
    std::vector<ScanEvent> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
};

// The cancel flag is local and nobody sets it, so a walk started here runs to its end. Tests of
// cancellation call library::walk with a flag of their own.
Result<ScanSummary> walk(const fs::path& root, Recorder& rec, library::ScanOptions options = {}) {
  std::atomic<bool> cancel{false};
  return library::walk(root.string(), cancel, rec.sink(), options);
}

// The tree of most cases below: repositories where the scan looks and where it must not.
struct Tree {
  // dir must stay declared before root, whose initializer uses it. The walk starts at root, which
  // leaves room in dir for things that only a link can reach.
  TempDir dir;
  fs::path root = dir / "root";
  std::set<std::string> expected;
  Tree() {
    // Creates a repository and, when found is true, adds it to expected. With false the case
    // proves that the walk stays out, since a wrong visit would show up as an extra path.
    auto repo = [&](const fs::path& rel, bool found) {
      fake_repo(root / rel);
      if (found) expected.insert((root / rel).string());
    };
    repo("a", true);
    repo("a/inside-a-repo", false);  // never entered
    // The deepest repository still reported: b, c, d and depth4 are levels 1 to 4 below the root.
    // The next case sits at level 5 and is out of reach.
    repo("b/c/d/depth4", true);
    repo("b/c/d/e/depth5", false);
    // Below the root, a folder whose name begins with '.' is not entered.
    repo(".archive/hidden", false);
    repo("node_modules/pkg", false);
    repo("b/Node_modules/kept", true);  // names compare with case
    // A linked worktree or submodule: a ".git" file; not reported, not entered.
    write_file(root / "wt/.git", "gitdir: /elsewhere\n");
    repo("wt/below", false);
    // A bare repository: not reported, not entered.
    write_file(root / "bare.git/HEAD", "ref: refs/heads/main\n");
    // HEAD, objects and refs together mark a bare repository. The three are needed here, as the
    // half folder further down shows.
    fs::create_directories(root / "bare.git/objects");
    fs::create_directories(root / "bare.git/refs");
    repo("bare.git/below", false);
    // Only two of the three marks: entered like any folder.
    write_file(root / "half/HEAD", "x");
    fs::create_directories(root / "half/objects");
    repo("half/below", true);
    // A link to a repository is not followed; a ".git" link is a git file.
    fake_repo(dir / "outside");
    // The target is a real repository outside root, so following the link would add a path that
    // expected lacks.
    fs::create_directory_symlink(dir / "outside", root / "link");
    fs::create_directories(root / "gitlink");
    // The link points to a directory, yet the entry itself is a link. The folder is therefore
    // treated like wt above: neither reported nor entered.
    fs::create_directory_symlink(dir / "outside/.git", root / "gitlink/.git");
    repo("gitlink/below", false);
  }
};

TEST(Scan, FindsExactlyTheRepositoriesWithinReach) {
  Tree t;
  Recorder rec;
  auto summary = walk(t.root, rec);
  ASSERT_TRUE(summary) << summary.error().message();
  auto found = rec.found();
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), t.expected);
  // The comparison of sets above hides duplicates. Equal sizes show that no repository was
  // reported twice.
  EXPECT_EQ(found.size(), t.expected.size());
  EXPECT_EQ(summary->repos, t.expected.size());
  EXPECT_FALSE(summary->cancelled);
  ASSERT_FALSE(rec.events.empty());
  // The walk closes with a progress event whose totals equal the returned summary, so a listener
  // has the final counts without waiting for the result.
  const ScanEvent& last = rec.events.back();
  EXPECT_EQ(last.kind, Kind::progress);
  EXPECT_EQ(last.folders, summary->folders);
  EXPECT_EQ(last.repos, summary->repos);
  EXPECT_TRUE(rec.of(Kind::unreadable).empty());
}

// The walk's order: depth first, each folder's children in the system's listing order.
void expected_order(const fs::path& folder, std::uint32_t depth, std::vector<std::string>& out) {
  // symlink_status does not follow links, so a ".git" link does not make the folder a repository
  // here, just as in the walk.
  if (fs::is_directory(fs::symlink_status(folder / ".git"))) {
    out.push_back(folder.string());
    return;
  }
  // The depth check comes after the ".git" check: a folder at the limit can still be a repository
  // itself, but its children are not listed.
  if (depth >= library::max_scan_depth) return;
  DIR* d = ::opendir(folder.c_str());
  std::vector<std::string> names;
  // The names stay unsorted, because the order under test is the one readdir gives. The rules for
  // node_modules, bare repositories and ".git" files are not modelled, so this helper fits only
  // trees without them.
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && e->d_type == DT_DIR && !n.starts_with('.')) names.push_back(n);
  }
  ::closedir(d);
  // The names were collected and the handle closed before this recursion, so one directory at a
  // time is open however deep the tree goes.
  for (const auto& n : names) expected_order(folder / n, depth + 1, out);
}

TEST(Scan, ReportsInDepthFirstListingOrder) {
  TempDir dir;
  for (const char* rel : {"x/r1", "x/y/r2", "x/y/z/r3", "w/r4", "v", "u/t/r5", "u/r6"}) fake_repo(dir / rel);
  Recorder rec;
  ASSERT_TRUE(walk(dir.path(), rec));
  std::vector<std::string> order;
  expected_order(dir.path(), 0, order);
  EXPECT_EQ(rec.found(), order);
  // Seven repositories were made. Without this check, two equally incomplete lists would pass the
  // comparison above.
  EXPECT_EQ(order.size(), 7u);
}

TEST(Scan, RootCases) {
  Recorder as_repo;
  TempDir dir;
  fake_repo(dir / "repo");
  fake_repo(dir / "repo/nested");
  auto s = walk(dir / "repo", as_repo);
  ASSERT_TRUE(s);
  // The root counts as a folder and as a repository, giving 1 and 1. Since a repository is not
  // entered, the nested one adds nothing.
  EXPECT_EQ(*s, (ScanSummary{1, 1, false}));
  ASSERT_EQ(as_repo.events.size(), 2u);
  EXPECT_EQ(as_repo.events[0].kind, Kind::found);
  EXPECT_EQ(as_repo.events[1].kind, Kind::progress);

  // A root whose own name begins with '.' is walked; paths are reported canonically.
  fake_repo(dir / ".hidden-root/r");
  // The root may be a link and is followed, unlike links met below it. The reported path names the
  // target, not via-link.
  fs::create_directory_symlink(dir / ".hidden-root", dir / "via-link");
  Recorder hidden;
  ASSERT_TRUE(walk(dir / "via-link", hidden));
  EXPECT_EQ(hidden.found(), (std::vector<std::string>{(dir / ".hidden-root/r").string()}));

  write_file(dir / "file", "x");
  struct Case {
    std::string root;
    ErrorCode code;
  };
  const Case refused[] = {
      {"relative/root", ErrorCode::pathNotAbsolute},
      {"", ErrorCode::pathNotAbsolute},
      {(dir / "missing").string(), ErrorCode::scanRootMissing},
      {(dir / "file").string(), ErrorCode::scanRootMissing},
  };
  // Roots that are relative or empty fail as not absolute; a missing root and a plain file share
  // the other code. A refused root sends no event at all, not even the closing progress.
  for (const Case& c : refused) {
    Recorder rec;
    std::atomic<bool> cancel{false};
    auto r = library::walk(c.root, cancel, rec.sink());
    ASSERT_FALSE(r) << c.root;
    EXPECT_TRUE(r.error().is(c.code)) << c.root;
    EXPECT_TRUE(rec.events.empty());
  }
}

TEST(Scan, SkipsTheProfilesAppData) {
  TempDir dir;
  fs::path profile = dir / "home";
  // Only the AppData directly inside the profile is skipped. The one under work has the same name
  // but another parent, so its repository is found.
  fake_repo(profile / "AppData/Local/app");
  fake_repo(profile / "work/AppData/r");
  fake_repo(profile / "r");
  library::ScanOptions options;
  options.profile = profile;

  Recorder rec;
  ASSERT_TRUE(walk(profile, rec, options));
  auto found = rec.found();
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
            (std::set<std::string>{(profile / "work/AppData/r").string(), (profile / "r").string()}));

  // Reached through a link to the profile, the canonical comparison applies.
  fs::create_directory_symlink(profile, dir / "profile-link");
  Recorder via_link;
  ASSERT_TRUE(walk(dir / "profile-link", via_link, options));
  EXPECT_EQ(via_link.found().size(), 2u);

  // The rule concerns a folder met during the walk, not the root: someone who picks AppData itself
  // gets its repositories.
  Recorder appdata_root;
  ASSERT_TRUE(walk(profile / "AppData", appdata_root, options));
  EXPECT_EQ(appdata_root.found(), (std::vector<std::string>{(profile / "AppData/Local/app").string()}));
}

TEST(Scan, UnreadableFoldersAreReportedAndSkipped) {
  TempDir dir;
  fake_repo(dir / "denied/r");
  fake_repo(dir / "broken/r");
  fake_repo(dir / "fine/r");
  library::ScanOptions options;
  const std::string denied = (dir / "denied").string();
  const std::string broken = (dir / "broken").string();
  // Failures are produced by this hook rather than by file modes, which the root user would
  // bypass. The comma expressions set errno and then yield -1, as a failing open does, and the
  // reported reason follows that errno.
  options.open_folder = [&](const char* path) {
    if (path == denied) return errno = EACCES, -1;
    if (path == broken) return errno = EIO, -1;
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  };
  Recorder rec;
  auto s = walk(dir.path(), rec, options);
  ASSERT_TRUE(s);
  EXPECT_EQ(rec.found(), (std::vector<std::string>{(dir / "fine/r").string()}));
  // Both unreadable folders still count as visited, but denied/r and broken/r are never reached.
  auto unreadable = rec.of(Kind::unreadable);
  ASSERT_EQ(unreadable.size(), 2u);
  for (const auto& e : unreadable) {
    EXPECT_EQ(e.reason, e.path == denied ? library::UnreadableReason::noPermission : library::UnreadableReason::other)
        << e.path;
  }
  EXPECT_EQ(s->folders, 5u);  // root, three folders, fine/r

  Recorder root_only;
  // An unreadable root is no error of the walk. It succeeds with one folder and no repository,
  // after one unreadable event and the closing progress.
  library::ScanOptions root_fails;
  root_fails.open_folder = [](const char*) { return errno = EACCES, -1; };
  EXPECT_EQ(*walk(dir.path(), root_only, root_fails), (ScanSummary{1, 0, false}));
  ASSERT_EQ(root_only.events.size(), 2u);
  EXPECT_EQ(root_only.events[0].kind, Kind::unreadable);
  EXPECT_EQ(root_only.events[0].path, dir.path().string());
}

TEST(Scan, ProgressIsThrottledToOneIn100Milliseconds) {
  TempDir dir;
  for (int i = 0; i < 12; ++i) fs::create_directories(dir / ("f" + std::to_string(i)));
  library::ScanOptions slow;
  // Thirteen opens of 30 ms make the walk last about 390 ms, enough for a progress event after the
  // first 100 ms.
  slow.open_folder = [](const char* path) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  };
  Recorder rec;
  // Taken before the walk begins, so the distance to the first progress event cannot come out
  // shorter than the walk's own measure.
  const auto start = std::chrono::steady_clock::now();
  auto s = walk(dir.path(), rec, slow);
  ASSERT_TRUE(s);
  auto progress = rec.of(Kind::progress);
  ASSERT_GE(progress.size(), 2u);  // at least one during the walk (13 folders of 30 ms), and the last
  std::vector<std::chrono::steady_clock::time_point> times;
  for (std::size_t i = 0; i < rec.events.size(); ++i)
    if (rec.events[i].kind == Kind::progress) times.push_back(rec.times[i]);
  EXPECT_GE(times[0] - start, std::chrono::milliseconds(100));
  // The bound i + 1 < size leaves out the last event, which closes the walk and may follow the
  // previous one sooner than 100 ms.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(100));
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].folders, progress[i - 1].folders);
  EXPECT_EQ(progress.back().folders, 13u);
}

TEST(Scan, CancelStopsAtTheNextFolder) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) fake_repo(dir / ("r" + std::to_string(i)));
  std::atomic<bool> cancel{false};
  std::vector<ScanEvent> events;
  // The flag is set inside the sink, while the third repository is being reported. The walk must
  // notice it before it visits a fourth.
  auto s = library::walk(dir.path().string(), cancel, [&](const ScanEvent& e) {
    events.push_back(e);
    if (e.kind == Kind::found && events.size() == 3) cancel = true;
  });
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->cancelled);
  EXPECT_EQ(s->repos, 3u);
  EXPECT_EQ(s->folders, 4u);  // the root and the three repositories
  // Three found events and the closing progress, which is sent for a cancelled walk too.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back().kind, Kind::progress);
  EXPECT_EQ(events.back().repos, 3u);
}

TEST(Scan, RegistryHoldsOneScanAtATime) {
  library::WatchRegistry registry;
  // With nothing registered there is nothing to stop, and the call says so.
  EXPECT_FALSE(library::cancel_scan(registry));

  TempDir dir;
  for (int i = 0; i < 5; ++i) fs::create_directories(dir / ("f" + std::to_string(i)));
  // Scan options whose first folder open waits at the gate.
  auto held_by = [](std::shared_ptr<Gate> gate) {
    library::ScanOptions held;
    // The gate is captured by value, so each copy of the options shares ownership of it and the
    // hook cannot outlive it.
    held.open_folder = [gate](const char* path) {
      gate->enter_and_wait();
      return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    return held;
  };
  auto gate = std::make_shared<Gate>();
  // Result needs a value before the thread runs. An error is used so that a scan that never stored
  // its answer fails the check below.
  Result<ScanSummary> first = std::unexpected(CommandError::io("not run"));
  std::thread t([&] { first = library::scan_folder(registry, dir.path().string(), {}, held_by(gate)); });
  // Once the hook has been entered, the first scan holds the slot and is stuck in opening its
  // root. Only then is the takeover below certain to meet a running scan.
  ASSERT_TRUE(gate->wait_entered(1));

  // A second scan takes over the slot and stops the first; its own end leaves the slot empty.
  Recorder second;
  // The relative root is refused, yet the call has already taken the slot and cancelled the first
  // scan, as the checks after the join show.
  auto refused = library::scan_folder(registry, "relative", second.sink());
  // Not an ASSERT: the held scan's thread must still be joined.
  EXPECT_TRUE(!refused && refused.error().is(ErrorCode::pathNotAbsolute));
  gate->open();
  // first is written by the thread, so it may be read only after this join.
  t.join();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->cancelled);
  // The root was counted before its open was held. The flag was already set when the gate opened,
  // so none of the five children was visited.
  EXPECT_EQ(first->folders, 1u);
  EXPECT_FALSE(library::cancel_scan(registry));

  // cancel_scan stops the registered scan, once.
  auto gate2 = std::make_shared<Gate>();
  Result<ScanSummary> third = std::unexpected(CommandError::io("not run"));
  std::thread t3([&] { third = library::scan_folder(registry, dir.path().string(), {}, held_by(gate2)); });
  ASSERT_TRUE(gate2->wait_entered(1));
  EXPECT_TRUE(library::cancel_scan(registry));
  // A successful cancel also empties the slot, so the second call finds nothing, even though the
  // scan's thread is still waiting at the gate.
  EXPECT_FALSE(library::cancel_scan(registry));
  gate2->open();
  t3.join();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->cancelled);
  EXPECT_EQ(third->folders, 1u);
}

TEST(Scan, AnOlderScanNeverUnregistersANewerOne) {
  library::WatchRegistry registry;
  auto older = std::make_shared<std::atomic<bool>>(false);
  auto newer = std::make_shared<std::atomic<bool>>(false);
  registry.register_scan(older);
  registry.register_scan(newer);
  // Registering a scan sets the flag of the one it replaces.
  EXPECT_TRUE(*older);
  // The older scan ends after it was replaced. Its unregister must compare flags and leave the
  // slot alone; otherwise the cancel below would find nothing and the newer scan could not be
  // stopped.
  registry.unregister_scan(older);
  EXPECT_TRUE(registry.cancel());
  EXPECT_TRUE(*newer);
}

}  // namespace
}  // namespace vorn::test
