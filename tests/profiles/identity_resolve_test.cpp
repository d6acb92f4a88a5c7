// Where a repository's identity comes from, through the command bodies, on real
// repositories with an isolated home, profiles written by git and listed in the
// settings.

#include "profiles/identity_resolve.hpp"

#include <future>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/store/repo_keys.hpp"
#include "profiles/repo_identity_commands.hpp"
#include "settings/repo_ai.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"

namespace vorn::profiles {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;
using nlohmann::json;
using git::identity::RepoScope;
using Kind = RepoScope::Kind;

// Sets up a home with a global name and three listed profiles, and a repository that includes none
// of them. Tests write includes with choose or with plain git, then ask identity which source
// wins.
struct World {
  IsolatedHome home;
  settings::Store store{home.config(), false};
  RepoLocks locks;
  git::NetOps net;
  GitRepo repo;
  // Must be declared after repo, whose path it copies while the members are initialised.
  std::string path = repo.path().string();

  World() {
    // A name without an email: the tests can then tell a repository with no email from one that
    // gets it through the global file.
    write_file(home.home() / ".gitconfig", "[user]\n\tname = Global\n");
    profile("w", "Work", "w@x");
    profile("d", "Dev", "d@x");
    profile("m", "Main", "m@x");
    list({"~/.gitconfig-w", "~/.gitconfig-d", "~/.gitconfig-m"});
    repo.commit("one");
  }
  fs::path file(const std::string& slug) const { return home.home() / (".gitconfig-" + slug); }
  void profile(const std::string& slug, const std::string& name, const std::string& email) {
    run({"git", "config", "-f", file(slug).string(), "vorn.name", name});
    run({"git", "config", "-f", file(slug).string(), "user.email", email});
  }
  void list(std::vector<std::string> files) {
    ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.profileFiles = files;
      return {};
    }));
  }
  // Changes the settings and leaves the repository's own configuration as it was, so the two can
  // disagree until choose or identity writes the include.
  void group(std::optional<std::string> profile, std::vector<std::string> repos) {
    ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.groups = {{"g1", "Team", {}, {}, repos, profile}};
      return {};
    }));
  }
  json identity(const std::string& at) {
    auto got = repo_identity(store, locks, at);
    EXPECT_TRUE(got) << got.error().message();
    // The answer is turned into text and parsed again as plain json, whose keys are sorted, so the
    // comparisons in the tests do not depend on key order.
    return got ? json::parse(nlohmann::ordered_json(*got).dump()) : json();
  }
  json identity() { return identity(path); }
  // Goes through the real command. Passing no file takes the profile of that scope away.
  Status choose(RepoScope scope, std::optional<std::string> file) {
    return set_repo_profile(store, locks, net, path, scope, file,
                            [&] { return locks.acquire(git::identity::lock_key(path)); });
  }
  // The path is checked before the lock is asked for, so a relative path is refused without
  // touching a lock. The removal takes the held lock as an argument and cannot be called without
  // one.
  Status remove_hand_set(const std::string& at) {
    if (auto checked = check_identity_path(at); !checked) return checked;
    auto held = locks.acquire(git::identity::lock_key(at));
    if (!held) return std::unexpected(std::move(held.error()));
    return remove_hand_set_identity(*held, at);
  }
};

TEST(RepoIdentity, NoEmailAnywhereAnswersEveryKey) {
  World w;
  auto got = repo_identity(w.store, w.locks, w.path);
  ASSERT_TRUE(got);
  // Compared as ordered text, so the order of the keys counts here, and a key without a value has
  // to appear as null instead of being left out.
  EXPECT_EQ(nlohmann::ordered_json(*got).dump(),
            R"({"name":"Global","email":null,"profile":null,"source":{"kind":"none"},"overridden":null,)"
            R"("repoProfile":null,"branchProfile":null,"branchLines":false,"missing":[]})");
  EXPECT_TRUE(repo_identity(w.store, w.locks, "relative/path").error().is(ErrorCode::pathNotAbsolute));
  EXPECT_TRUE(w.remove_hand_set("relative").error().is(ErrorCode::pathNotAbsolute));
}

TEST(RepoIdentity, RepoProfileThenHandSetValuesOverrideIt) {
  World w;
  ASSERT_TRUE(w.choose({Kind::repo, {}}, "~/.gitconfig-w"));
  json got = w.identity();
  EXPECT_EQ(got["source"], json({{"kind", "repo"}}));
  EXPECT_EQ(got["profile"], json({{"file", "~/.gitconfig-w"}, {"name", "Work"}}));
  EXPECT_EQ(got["repoProfile"], "~/.gitconfig-w");
  EXPECT_EQ(got["email"], "w@x");

  // The value in the repository's own file beats the profile's w@x. The source turns to the
  // repository's configuration, and the profile is reported as overridden, with the key that did
  // it.
  w.repo.git({"config", "user.email", "me@x"});
  got = w.identity();
  EXPECT_EQ(got["source"], json({{"kind", "repoConfig"}}));
  EXPECT_EQ(got["overridden"],
            json({{"file", "~/.gitconfig-w"}, {"name", "Work"}, {"handSet", "email"}, {"ownLine", true}}));

  // The same value in the per-work-tree file: overridden, but nothing set by hand in
  // the shared file.
  ASSERT_TRUE(w.remove_hand_set(w.path));
  // Git gives the work tree a file of its own only with this extension on. Without it --worktree
  // would write to the shared file, and the email would count as set by hand there.
  w.repo.git({"config", "core.repositoryformatversion", "1"});
  w.repo.git({"config", "extensions.worktreeConfig", "true"});
  w.repo.git({"config", "--worktree", "user.email", "me@x"});
  got = w.identity();
  EXPECT_EQ(got["email"], "me@x");
  EXPECT_EQ(got["overridden"],
            json({{"file", "~/.gitconfig-w"}, {"name", "Work"}, {"handSet", nullptr}, {"ownLine", true}}));
}

TEST(RepoIdentity, RemoveHandSetIdentity) {
  World w;
  w.repo.git({"config", "user.name", "Me"});
  ASSERT_TRUE(w.remove_hand_set(w.path));
  // Git exits with 1 when the key is not there, which tells a removed value from a failed call.
  EXPECT_EQ(w.repo.try_git({"config", "--local", "user.name"}).status, 1);
  ASSERT_TRUE(w.remove_hand_set(w.path));  // nothing set: success
  w.repo.git({"config", "user.email", "me@x"});
  // Git creates this lock file itself while it writes a configuration, so finding one makes its
  // write fail. That has to come back as busy, with the email still in place.
  write_file(w.repo.path() / ".git" / "config.lock", "");
  EXPECT_TRUE(w.remove_hand_set(w.path).error().is(ErrorKind::repoBusy));
  EXPECT_EQ(w.repo.git({"config", "--local", "user.email"}), "me@x\n");
}

TEST(RepoIdentity, GroupBranchAndGlobalSources) {
  World w;
  w.group("~/.gitconfig-w", {w.path});
  ASSERT_TRUE(w.choose({Kind::group, {}}, "~/.gitconfig-w"));
  json got = w.identity();
  // The repository's include holds just the file; the name Team is taken from the group in the
  // settings.
  EXPECT_EQ(got["source"], json({{"kind", "group"}, {"name", "Team"}}));
  EXPECT_TRUE(got["repoProfile"].is_null());

  ASSERT_TRUE(w.choose({Kind::branch, "main"}, "~/.gitconfig-m"));
  ASSERT_TRUE(w.choose({Kind::branch, "dev"}, "~/.gitconfig-d"));
  // Both branch includes are in the file, but git applies the one for the branch that is checked
  // out, so the answer moves to dev.
  w.repo.git({"checkout", "-q", "-b", "dev"});
  got = w.identity();
  EXPECT_EQ(got["source"], json({{"kind", "branch"}, {"branch", "dev"}}));
  EXPECT_EQ(got["branchProfile"], "~/.gitconfig-d");
  EXPECT_EQ(got["branchLines"], true);

  // A branch include of a file that is no profile counts for nothing.
  World o;
  write_file(o.home.home() / "plain", "[user]\n\temail = p@x\n");
  // The file supplies an email, but the settings do not list it as a profile, so no branch profile
  // is named.
  o.repo.git({"config", "includeIf.onbranch:main.path", (o.home.home() / "plain").string()});
  got = o.identity();
  EXPECT_TRUE(got["branchProfile"].is_null());
  EXPECT_EQ(got["branchLines"], false);
  EXPECT_EQ(got["source"], json({{"kind", "global"}}));
}

TEST(RepoIdentity, GlobalIncludesDefaultsRulesAndMissingFiles) {
  World w;
  const fs::path global = w.home.home() / ".gitconfig";
  const std::string d = w.file("d").string();
  // Git reads an included file at the place of its include line, and the last value wins. Above
  // the user section the profile is a default that later lines can override; below it, as in the
  // next step, the profile has the last word and the source is global.
  write_file(global, "[include]\n\tpath = " + d + "\n[user]\n\tname = Global\n");
  EXPECT_EQ(w.identity()["source"], json({{"kind", "default"}}));
  write_file(global, "[user]\n\tname = Global\n[include]\n\tpath = " + d + "\n");
  EXPECT_EQ(w.identity()["source"], json({{"kind", "global"}}));
  const std::string folder = fs::canonical(w.repo.path()).parent_path().string();
  // The slash at the end makes the condition match everything under the folder, so the repository
  // is covered through its parent. The condition comes back exactly as it is written here.
  write_file(global, "[includeIf \"gitdir:" + folder + "/\"]\n\tpath = " + d + "\n");
  EXPECT_EQ(w.identity()["source"], json({{"kind", "globalRule"}, {"condition", "gitdir:" + folder + "/"}}));

  // A subfolder answers as the top folder.
  fs::create_directories(w.repo.path() / "sub" / "deeper");
  ASSERT_TRUE(w.choose({Kind::repo, {}}, "~/.gitconfig-w"));
  EXPECT_EQ(w.identity((w.repo.path() / "sub" / "deeper").string()), w.identity());

  // With the global configuration off neither source is possible.
  {
    write_file(global, "[include]\n\tpath = " + d + "\n");
    ScopedEnv off("GIT_CONFIG_GLOBAL", "");
    // The repository's own profile has to go too, or its include would still supply an email and
    // hide the effect.
    ASSERT_TRUE(w.choose({Kind::repo, {}}, std::nullopt));
    json got = w.identity();
    EXPECT_EQ(got["source"], json({{"kind", "none"}}));
  }

  // A listed profile deleted while two entries include it is missing once.
  ASSERT_TRUE(w.choose({Kind::repo, {}}, "~/.gitconfig-w"));
  ASSERT_TRUE(w.choose({Kind::branch, "main"}, "~/.gitconfig-w"));
  fs::remove(w.file("w"));
  EXPECT_EQ(w.identity()["missing"], json({"~/.gitconfig-w"}));
}

TEST(GroupRepair, FollowsTheGroupsProfileUnlessTheRepositoryIsBusy) {
  World w;
  w.group("~/.gitconfig-w", {w.path});
  // Writes the include with the group's mark. The mark is what later lets identity replace or
  // remove it.
  ASSERT_TRUE(w.choose({Kind::group, {}}, "~/.gitconfig-w"));
  const fs::path config = w.repo.path() / ".git" / "config";

  // Changed to D in the settings: while the repository is locked the old state stands.
  w.group("~/.gitconfig-d", {w.path});
  {
    auto held = w.locks.acquire(w.path);
    ASSERT_TRUE(held);
    // The time is moved back so that a rewrite would show even if it left the same bytes; the
    // content is compared as well.
    fs::last_write_time(config, fs::last_write_time(config) - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(config);
    const std::string bytes = read_file(config);
    // With the lock taken the repair is skipped, and the answer comes from what the file holds,
    // Work, though the settings already say Dev.
    EXPECT_EQ(w.identity()["profile"]["name"], "Work");
    EXPECT_EQ(read_file(config), bytes);
    EXPECT_EQ(fs::last_write_time(config), stamp);
  }
  // Asking for the identity repairs the include first when the lock is free, so this read can
  // write to the repository's configuration.
  json got = w.identity();
  EXPECT_EQ(got["profile"]["name"], "Dev");
  EXPECT_EQ(got["source"]["kind"], "group");

  // Without a profile the marked include goes; an unmarked one is never touched.
  w.group(std::nullopt, {w.path});
  EXPECT_EQ(w.identity()["source"], json({{"kind", "none"}}));
  // Written for the repository itself and so without the group's mark. The group still has no
  // profile, and the repair that runs with the next question has to leave this include in place.
  ASSERT_TRUE(w.choose({Kind::repo, {}}, "~/.gitconfig-w"));
  EXPECT_EQ(w.identity()["source"], json({{"kind", "repo"}}));
}

TEST(RepoAiEntry, OverrideConfigAndDefault) {
  World w;
  // Overrides are stored under the canonical path, while the lookups below pass the path as the
  // fixture gives it.
  const std::string key = fs::canonical(w.repo.path()).string();
  using Src = git::identity::ConfigSource;
  using git::identity::AiChoice;
  // The two values are passed in directly, so the rules can be tested without writing them to a
  // repository.
  auto entry = [&](std::optional<Src> ai, std::optional<Src> login) {
    auto got = settings::repo_entry(w.store, w.path, ai, login);
    EXPECT_TRUE(got);
    return *got;
  };
  auto e = entry(std::nullopt, std::nullopt);
  EXPECT_EQ(e.choice, AiChoice::claude);
  EXPECT_EQ(e.source, settings::RepoAiEntry::Source::default_);
  // The match is case-sensitive: Claude is not claude. The choice becomes none instead of the
  // default, and the text is kept so it can be shown.
  e = entry(Src{"Claude", "/f", "P"}, std::nullopt);
  EXPECT_EQ(e.choice, AiChoice::none);
  EXPECT_EQ(e.unknown, "Claude");
  // With both values present, the file comes from the AI setting and the profile name from the
  // login.
  e = entry(Src{"copilot", "/a", "AiProfile"}, Src{"octo", "/l", "LoginProfile"});
  EXPECT_EQ(e.choice, AiChoice::copilot);
  EXPECT_EQ(e.file, "/a");
  EXPECT_EQ(e.login, "octo");
  EXPECT_EQ(e.profile, "LoginProfile");
  ASSERT_TRUE(w.store.update([&](settings::Settings& s) -> Status {
    s.aiOverrides[key] = settings::AiOverride::none;
    return {};
  }));
  // The override in the settings wins over the configuration, and the source says so.
  e = entry(Src{"copilot", "/a", "AiProfile"}, std::nullopt);
  EXPECT_EQ(e.choice, AiChoice::none);
  EXPECT_EQ(e.source, settings::RepoAiEntry::Source::override_);
  EXPECT_FALSE(e.unknown);
}

TEST(ResolveWithSettings, AnswersNoneForEveryFailure) {
  World w;
  // The returned function reads the settings when it is called, so it notices the broken settings
  // file further down without being made again.
  auto choice_of = git::identity::resolve_with_settings(w.store, {}, {});
  EXPECT_EQ(choice_of(w.path), git::identity::AiChoice::claude);
  // The byte 0xff cannot occur in valid UTF-8, so this path fails as text before any folder comes
  // into it.
  EXPECT_EQ(choice_of(std::string("/bad\xff")), std::nullopt);
  EXPECT_EQ(choice_of("/no/such/folder"), std::nullopt);
  write_file(w.home.config() / "settings.json", "");
  fs::remove(w.home.config() / "settings.json");
  // A folder under this name cannot be read as a file. The answer has to be empty then, not the
  // default of claude.
  fs::create_directories(w.home.config() / "settings.json");
  EXPECT_EQ(choice_of(w.path), std::nullopt);
}

}  // namespace
}  // namespace vorn::profiles
