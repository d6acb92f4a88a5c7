// Setting the groups and relocating a repository, in process against a real
// "settings.json", profile files made by git and AI jobs the test registers.

#include "profile_sync/changes.hpp"

#include <gtest/gtest.h>

#include "github/cache.hpp"
#include "library/mod.hpp"
#include "library/relocate.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"

namespace vorn::profile_sync {
namespace {

using namespace vorn::test;
using settings::GroupColor;
using settings::RepoGroup;

// Checks how group lists are validated and stored, and what a change of groups, profile or path
// sets off elsewhere. World holds the shared state: a settings store in an isolated home, the
// queue of repositories whose profile must be looked at again, the locks and the registered
// network jobs. Each test changes the settings through the functions under test, then reads the
// file, the queue or a job's cancelled state. The queue keeps its entries between calls, so a test
// clears it before checking what one later call adds.
struct World {
  IsolatedHome home;
  // The home is declared first because members are built in order, and both the store and the
  // profile path are derived from it.
  settings::Store store{home.config(), false};
  ProfileSync sync;
  RepoLocks locks;
  git::NetOps net;
  std::string w = (home.home() / ".gitconfig-w").string();
  World() {
    run({"git", "config", "-f", w, "vorn.ai", "none"});
    // A profile must be listed in profileFiles before a group may name it; otherwise the list is
    // refused with unknownProfile.
    EXPECT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.profileFiles = {w};
      return {};
    }));
  }
  std::string file() const { return read_file(home.config() / "settings.json"); }
  Status set(std::vector<RepoGroup> groups) { return set_groups_checked(store, sync, locks, net, std::move(groups)); }
  std::vector<std::string> pending() {
    auto q = sync.queue();
    return {q->pending.begin(), q->pending.end()};
  }
};

// The name gets a "G " prefix, so a group with an empty id still has a usable name and is refused
// for its id alone.
RepoGroup top(std::string id, std::vector<std::string> repos = {}, std::optional<std::string> profile = {}) {
  return {id, "G " + id, GroupColor::of_hue(10), std::nullopt, std::move(repos), std::move(profile)};
}
RepoGroup sub(std::string id, std::string parent) {
  return {id, "S " + id, std::nullopt, std::move(parent), {}, std::nullopt};
}

// When nested, every group after g0 is a child of g0. That gives 257 groups with a single
// top-level one, so the limit on top-level groups cannot answer before the limit on all groups.
std::vector<RepoGroup> many(int n, bool nested) {
  std::vector<RepoGroup> out;
  for (int i = 0; i < n; ++i) out.push_back(nested && i > 0 ? sub("g" + std::to_string(i), "g0") : top("g" + std::to_string(i)));
  return out;
}

TEST(SetGroups, RefusalsInOrder) {
  World w;
  const std::string before = w.file();
  // Each row's list holds its own problem and every later one.
  auto with_all_later = [&](std::vector<RepoGroup> groups) {
    // This last group brings a relative path, a missing parent and a bad hue. A check that ran too
    // late would let one of these answer first and change the expected code.
    RepoGroup bad = top("late", {"rel"});
    bad.parent = "nowhere";
    bad.color = GroupColor::of_hue(999);
    groups.push_back(bad);
    return groups;
  };
  std::vector<RepoGroup> unknown_sub = {top("p"), sub("s", "p")};
  // A blank profile counts as unknown, and that is found before the rule that subgroups set no
  // profile. The row using w.w passes the first check and so reaches the second.
  unknown_sub[1].profile = " ";
  std::vector<RepoGroup> too_many_repos = {top("r")};
  for (int i = 0; i < 201; ++i) too_many_repos[0].repos.push_back("/r/" + std::to_string(i));
  std::vector<RepoGroup> profile_on_sub = {top("p"), sub("s", "p")};
  profile_on_sub[1].profile = w.w;
  struct Row {
    std::string name;
    std::vector<RepoGroup> groups;
    ErrorCode code;
  };
  auto one = [](RepoGroup g) { return std::vector<RepoGroup>{std::move(g)}; };
  auto named = [](std::string id, std::string name) {
    RepoGroup g = top(std::move(id));
    g.name = std::move(name);
    return g;
  };
  RepoGroup no_color = top("c");
  no_color.color.reset();
  RepoGroup hue = top("h");
  hue.color = GroupColor::of_hue(360);
  // The three parent rows leave out the extra group, since its own missing parent gives the same
  // code and would hide whether the row's fault was found. In the trailing slash row the extra
  // relative path comes after the clashing pair, so the clash still answers first.
  const std::vector<Row> rows = {
      {"unknown profile", with_all_later(one(top("u", {}, "/nowhere"))), ErrorCode::unknownProfile},
      {"blank profile on a subgroup", with_all_later(unknown_sub), ErrorCode::unknownProfile},
      {"33 top-level", with_all_later(many(33, false)), ErrorCode::tooManyGroups},
      {"257 groups", with_all_later(many(257, true)), ErrorCode::tooManyAllGroups},
      {"empty id", with_all_later(one(top(""))), ErrorCode::invalidGroupId},
      {"65 id", with_all_later(one(top(std::string(65, 'i')))), ErrorCode::invalidGroupId},
      {"tab id", with_all_later(one(top("a\tb"))), ErrorCode::invalidGroupId},
      {"U+0085 id", with_all_later(one(top("a\xC2\x85"))), ErrorCode::invalidGroupId},
      {"duplicate id", with_all_later({top("d"), top("d")}), ErrorCode::duplicateGroupId},
      {"blank name", with_all_later(one(named("n", "  "))), ErrorCode::nameEmpty},
      {"long name", with_all_later(one(named("n", std::string(65, 'n')))), ErrorCode::nameTooLong},
      {"tab name", with_all_later(one(named("n", "a\tb"))), ErrorCode::nameControlChar},
      {"no colour", with_all_later(one(no_color)), ErrorCode::topGroupNeedsColor},
      {"hue 360", with_all_later(one(hue)), ErrorCode::groupHueInvalid},
      {"profile on a subgroup", with_all_later(profile_on_sub), ErrorCode::subgroupSetsProfile},
      {"201 repositories", with_all_later(too_many_repos), ErrorCode::tooManyGroupRepos},
      {"relative repository", with_all_later(one(top("r", {"rel"}))), ErrorCode::pathNotAbsolute},
      {"trailing slash", with_all_later({top("a", {"/w/a"}), top("b", {"/w/a/"})}), ErrorCode::repoInTwoGroups},
      {"own parent", {top("t"), sub("x", "x")}, ErrorCode::groupParentInvalid},
      {"a pair", {top("t"), sub("x", "y"), sub("y", "x")}, ErrorCode::groupParentInvalid},
      {"missing parent", {top("t"), sub("x", "gone")}, ErrorCode::groupParentInvalid},
  };
  for (const Row& row : rows) {
    auto st = w.set(row.groups);
    ASSERT_FALSE(st) << row.name;
    EXPECT_TRUE(st.error().is(row.code)) << row.name;
    // A refusal must leave the file byte for byte as it was, so no part of a list is stored before
    // the whole has passed.
    EXPECT_EQ(w.file(), before) << row.name;
  }
  EXPECT_TRUE(w.pending().empty());
}

TEST(SetGroups, AcceptedListsAreStoredAsSent) {
  World w;
  // The two paths differ only in case and stay two repositories. The profile is registered by its
  // full path but named here with a tilde: it is matched all the same and stored as written.
  RepoGroup team = top("t", {"/w/A", "/w/a"}, "~/.gitconfig-w");
  team.name = "  Work  ";
  RepoGroup child = sub("c", "t");
  child.color = GroupColor::of_hue(10);
  RepoGroup wide = top(std::string(), {});
  wide.name = "Wide";
  // The id reaches 64 characters but 128 bytes in UTF-8. It is accepted while 65 plain letters are
  // refused, so the length is not counted in bytes.
  for (int i = 0; i < 64; ++i) wide.id += "é";
  ASSERT_TRUE(w.set({team, child, wide}));
  auto stored = w.store.read().value().groups;
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].name, "Work");
  EXPECT_EQ(stored[0].repos, (std::vector<std::string>{"/w/A", "/w/a"}));
  EXPECT_EQ(stored[0].profile, "~/.gitconfig-w");
  // A subgroup's colour is dropped on storing, not refused.
  EXPECT_FALSE(stored[1].color);
  EXPECT_EQ(w.pending(), (std::vector<std::string>{"/w/A", "/w/a"}));
  EXPECT_EQ(*w.sync.assignments(), (ProfileSync::Assignments{{"/w/A", "~/.gitconfig-w"}, {"/w/a", "~/.gitconfig-w"}}));

  // Emptied so that the last check shows only what removing the groups adds: both repositories
  // lose their profile and are queued again.
  w.sync.queue()->pending.clear();
  ASSERT_TRUE(w.set({}));
  EXPECT_NE(w.file().find("\"groups\": []"), std::string::npos) << w.file();
  EXPECT_EQ(w.pending(), (std::vector<std::string>{"/w/A", "/w/a"}));
}

TEST(SetGroups, CancelsAiJobsWhoseToolGoes) {
  World w;
  GitRepo repo, off;
  ASSERT_TRUE(w.store.update([&](settings::Settings& s) -> Status {
    // The override is keyed by the canonical path, the same form the job's key uses below.
    s.aiOverrides[fs::canonical(off.path()).string()] = settings::AiOverride::none;
    return {};
  }));
  auto job = [&](const GitRepo& r) {
    auto reg = w.net.begin(git::OpKey::ai(fs::canonical(r.path())), profiles::ai_tag(AiProvider::claude));
    EXPECT_TRUE(reg);
    return std::move(*reg);
  };
  auto off_job = job(off);
  EXPECT_FALSE(w.set({top("", {})}));
  EXPECT_TRUE(off_job.cancelled());  // a refused change still runs the re-check

  auto moved = job(repo);
  // The profile w sets vorn.ai to none, so joining this group takes Claude away from the
  // repository and its running job must end.
  ASSERT_TRUE(w.set({top("t", {repo.path().string()}, w.w)}));
  EXPECT_TRUE(moved.cancelled());
}

// The group's profile gave the repository Copilot; once the profile is removed, the
// re-check's resolution takes the group include out and the repository falls back to
// Claude, so the Copilot job is cancelled.
TEST(RemoveProfile, CancelsTheJobWhoseToolTheGroupsProfileGave) {
  World w;
  GitRepo repo;
  const std::string path = fs::canonical(repo.path()).string();
  const std::string c = (w.home.home() / ".gitconfig-c").string();
  run({"git", "config", "-f", c, "vorn.ai", "copilot"});
  ASSERT_TRUE(w.store.update([&](settings::Settings& s) -> Status {
    s.profileFiles.push_back(c);
    return {};
  }));
  ASSERT_TRUE(w.set({top("t", {path}, c)}));
  // The starting state is proved first: without Copilot and the include in place now, their
  // absence after the removal would show nothing.
  ASSERT_EQ(profiles::repo_resolution(w.store, w.locks, path).value(), git::identity::AiChoice::copilot);
  ASSERT_NE(repo.try_git({"config", "--local", "--get-all", "include.path"}).out.find(".gitconfig-c"), std::string::npos);

  auto reg = w.net.begin(git::OpKey::ai(fs::canonical(repo.path())), profiles::ai_tag(AiProvider::copilot));
  ASSERT_TRUE(reg);
  TempDir lists;
  github::cache::GithubCache github(lists.path());
  ASSERT_TRUE(remove_profile(w.store, w.sync, w.locks, w.net, github, c));
  EXPECT_TRUE(reg->cancelled());
  // Looked at before the next call to repo_resolution, so the include's removal can only come from
  // remove_profile.
  EXPECT_EQ(repo.try_git({"config", "--local", "--get-all", "include.path"}).out.find(".gitconfig-c"), std::string::npos);
  EXPECT_EQ(profiles::repo_resolution(w.store, w.locks, path).value(), git::identity::AiChoice::claude);
}

TEST(Relocate, SettingsFollowThePath) {
  World w;
  ASSERT_TRUE(w.store.update([&](settings::Settings& s) -> Status {
    s.groups = {top("a", {"/w/a", "/w/x"}, w.w), top("b", {"/w/b"})};
    // "/w/a/" is a key of its own beside "/w/a". Moving "/w/a" to "/w/n" renames only the exact
    // key and leaves "slash" where it is.
    s.aliases = {{"/w/a", "old"}, {"/w/b", "kept"}, {"/w/a/", "slash"}};
    s.baseBranches = {{"/w/a", "main"}};
    return {};
  }));
  ASSERT_TRUE(relocate_settings(w.store, w.sync, "/w/a", "/w/n"));
  auto s = w.store.read().value();
  EXPECT_EQ(s.groups[0].repos, (std::vector<std::string>{"/w/n", "/w/x"}));
  EXPECT_EQ(s.aliases, (std::map<std::string, std::string>{{"/w/n", "old"}, {"/w/b", "kept"}, {"/w/a/", "slash"}}));
  EXPECT_EQ(s.baseBranches.at("/w/n"), "main");
  // The old path, the new one and the other member of the group are queued. "/w/b" is not, as its
  // group has no profile.
  EXPECT_EQ(w.pending(), (std::vector<std::string>{"/w/a", "/w/n", "/w/x"}));

  // Onto a grouped path: the old one leaves every group; an alias of both keeps the new one's.
  ASSERT_TRUE(relocate_settings(w.store, w.sync, "/w/n", "/w/b/"));
  s = w.store.read().value();
  // "/w/b/" is the same repository as "/w/b" in the second group, so "/w/n" is taken out of the
  // first group instead of being renamed there.
  EXPECT_EQ(s.groups[0].repos, (std::vector<std::string>{"/w/x"}));
  ASSERT_TRUE(relocate_settings(w.store, w.sync, "/w/b", "/w/a/"));
  // Both "/w/b" (kept) and "/w/a/" (slash) had an alias before this move.
  EXPECT_EQ(w.store.read().value().aliases.at("/w/a/"), "slash");
  // Only trailing separators differ: renamed in place.
  ASSERT_TRUE(relocate_settings(w.store, w.sync, "/w/a/", "/w/a"));
  EXPECT_EQ(w.store.read().value().groups[1].repos, (std::vector<std::string>{"/w/a"}));

  const std::string before = w.file();
  auto st = relocate_settings(w.store, w.sync, "rel", "/w/z");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorCode::pathNotAbsolute));
  EXPECT_EQ(w.file(), before);

  // The same path: rewritten unchanged, every group-profile repository asked about.
  w.sync.queue()->pending.clear();
  ASSERT_TRUE(relocate_settings(w.store, w.sync, "/w/x", "/w/x"));
  EXPECT_EQ(w.file(), before);
  // Only the first group has a profile, and "/w/x" is all it still holds.
  EXPECT_EQ(w.pending(), (std::vector<std::string>{"/w/x"}));
}

TEST(Relocate, LibraryEntry) {
  TempDir folder, worktrees;
  GitRepo main;
  main.commit("one");
  const fs::path linked = worktrees.path() / "linked";
  // A linked worktree has its own folder but belongs to main, which the last relocation below
  // relies on.
  main.git({"worktree", "add", "-q", linked.string()});
  library::LibraryData data;
  auto entry = [](std::string path, std::string added) {
    library::LibraryEntry e;
    e.path = std::move(path);
    e.addedAt = std::move(added);
    return e;
  };
  data.entries = {entry("/w/a", "2024-01-01T00:00:00Z"), entry("/w/b", "2025-01-01T00:00:00Z"),
                  entry("/w/c", "2023-01-01T00:00:00Z")};
  int changes = 0;
  library::LibraryState state(folder.path(), std::move(data), [&](const library::LibraryView&) { ++changes; });
  // No entry has this old path, so nothing changes and the callback stays silent.
  library::relocate_entry(state, "/w/gone", "/w/z");
  EXPECT_EQ(changes, 0);
  // The target need not exist on disk; the entry is renamed anyway.
  library::relocate_entry(state, "/w/a", "/w/missing");
  // "/w/b" already has an entry, so the two become one, which ends up with the 2023 date of "/w/c"
  // instead of its own from 2025.
  library::relocate_entry(state, "/w/c", "/w/b");
  library::relocate_entry(state, "/w/missing", linked.string());
  EXPECT_EQ(changes, 3);
  auto lock = state.lock();
  ASSERT_EQ(lock->entries.size(), 2u);
  // The worktree's path was given, yet the entry holds the main repository's canonical path, and
  // it keeps its first place through both renames.
  EXPECT_EQ(lock->entries[0].path, fs::canonical(main.path()).string());
  EXPECT_EQ(lock->entries[1].path, "/w/b");
  EXPECT_EQ(lock->entries[1].addedAt, "2023-01-01T00:00:00Z");
}

}  // namespace
}  // namespace vorn::profile_sync
