// The repository include writer and the repository keys, on real repositories made
// by git, with profile files written by git and an isolated home.

#include "profiles/repo_includes.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git/identity/config_edit.hpp"
#include "git/store/repo_keys.hpp"
#include "settings/repo_ai.hpp"
#include "support/fixtures.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::identity {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;
using profiles::Profile;
using Kind = RepoScope::Kind;

// A profile file written with git, and its record as the settings would list it.
Profile make_profile(const fs::path& file, const std::string& name, const std::string& email) {
  // Fixture builds its home before calling this, because both git and the getenv call below rely
  // on HOME being set.
  run({"git", "config", "-f", file.string(), "vorn.name", name});
  run({"git", "config", "-f", file.string(), "user.email", email});
  // The full path is passed in, so the record's file text is the same text the tests later expect
  // after "path = ".
  return profiles::read_profile(file.string(), fs::path(std::getenv("HOME")));
}

// The member order matters: home comes first, so that creating the repository and the profile
// files happens inside the isolated home, and listed copies the two finished records. A test may
// add to listed before it writes.
struct Fixture {
  IsolatedHome home;
  GitRepo repo;
  fs::path config = repo.path() / ".git" / "config";
  Profile w = make_profile(home.home() / ".gitconfig-w", "Work", "w@x");
  Profile d = make_profile(home.home() / ".gitconfig-d", "Dev", "d@x");
  std::vector<Profile> listed{w, d};

  // A path in file sets the choice for the scope, and nullopt takes it away. The writer learns
  // from listed which includes belong to profiles; includes of other files are left to the user.
  Status write(RepoScope scope, std::optional<std::string> file) {
    return write_repo_includes(repo.path(), scope, file, listed, {});
  }
  std::string text() const { return read_file(config); }
  // Section names and values as git reads the file: "key=value" lines.
  std::string listing() const { return repo.git({"config", "--local", "--list"}); }
};

// The mask drops the file type and keeps the permission bits, so the result compares directly with
// values such as 0600. If stat fails, the expectation fails and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(RepoIncludes, EachScopeAddsReplacesAndRemovesItsOwnEntries) {
  Fixture f;
  ASSERT_TRUE(f.write({Kind::branch, "main"}, f.w.file));
  ASSERT_TRUE(f.write({Kind::repo, {}}, f.d.file));
  // The repository's include was written second but stands first. Git lets the later value win, so
  // the branch rule has to follow it to override the general choice.
  EXPECT_TRUE(f.text().starts_with("[include]\n\tpath = " + f.d.file + "\n[includeIf \"onbranch:main\"]\n\tpath = " +
                                   f.w.file + "\n"))
      << f.text();
  // The branch choice goes again; the repository's own include stays.
  ASSERT_TRUE(f.write({Kind::branch, "main"}, std::nullopt));
  EXPECT_EQ(f.text().find("onbranch"), std::string::npos);
  EXPECT_NE(f.text().find("path = " + f.d.file), std::string::npos);

  // group null over an unmarked include: nothing; group W marks it.
  std::string before = f.text();
  // Without the scope marker the include counts as the repository's own choice, so clearing the
  // group's choice must not touch it.
  ASSERT_TRUE(f.write({Kind::group, {}}, std::nullopt));
  EXPECT_EQ(f.text(), before);
  ASSERT_TRUE(f.write({Kind::group, {}}, f.w.file));
  EXPECT_TRUE(f.text().starts_with("[include]\n\tpath = " + f.w.file + "\n[vorn]\n\tscope = group\n")) << f.text();

  // repo null removes the plain include, the marker and every branch include of a
  // profile; an include of an unlisted file stays.
  ASSERT_TRUE(f.write({Kind::branch, "dev"}, f.d.file));
  f.repo.git({"config", "--add", "include.path", "/elsewhere/.gitconfig-x"});
  ASSERT_TRUE(f.write({Kind::repo, {}}, std::nullopt));
  EXPECT_EQ(f.text().find(f.w.file), std::string::npos);
  EXPECT_EQ(f.text().find(f.d.file), std::string::npos);
  // The bare word would also match a section header, so [vorn] has to go together with its scope
  // key.
  EXPECT_EQ(f.text().find("vorn"), std::string::npos);
  EXPECT_NE(f.listing().find("include.path=/elsewhere/.gitconfig-x"), std::string::npos);
}

TEST(RepoIncludes, TheChoiceInPlaceWritesNothing) {
  Fixture f;
  ASSERT_TRUE(f.write({Kind::repo, {}}, f.w.file));
  auto stamp = fs::last_write_time(f.config);
  // With the time set an hour back, a rewrite shows even where file times are coarse. Reading it
  // back on the next line gives the value as the file system stored it.
  fs::last_write_time(f.config, stamp - std::chrono::hours(1));
  stamp = fs::last_write_time(f.config);
  // Recording starts after the first write, so the calls seen belong to the repeated one alone.
  RecordingGit git;
  auto path = git.on_path();
  ASSERT_TRUE(f.write({Kind::repo, {}}, f.w.file));
  EXPECT_EQ(fs::last_write_time(f.config), stamp);
  // Neither a lock file nor an unset may appear: the choice must be recognised as already in place
  // before an edit begins.
  EXPECT_FALSE(git.mentioned(".lock")) << git.calls();
  EXPECT_FALSE(git.mentioned("--unset-all")) << git.calls();
}

TEST(RepoIncludes, AStrayScopeValueIsReplaced) {
  Fixture f;
  // "team" is not a marker the group scope writes, and it stands there without any include.
  f.repo.git({"config", "vorn.scope", "team"});
  ASSERT_TRUE(f.write({Kind::group, {}}, f.w.file));
  // With --get-all git prints one line per value, so a lone "group" proves that the old value was
  // replaced and not joined by a second.
  EXPECT_EQ(f.repo.git({"config", "--local", "--get-all", "vorn.scope"}), "group\n");
}

TEST(RepoIncludes, EscapesPatternsAndQuotesPaths) {
  Fixture f;
  // In an unquoted git value "#" and ";" start a comment and a backslash starts an escape, so this
  // path survives only if it is quoted and escaped.
  Profile odd = make_profile(f.home.home() / ".gitconfig-a#b;c\\d", "Odd", "o@x");
  f.listed.push_back(odd);
  ASSERT_TRUE(f.write({Kind::branch, "fe\"a\\b"}, odd.file));
  // Inside a quoted section name both the quote and the backslash need a backslash before them:
  // fe"a\b is stored as fe\"a\\b.
  EXPECT_NE(f.text().find("[includeIf \"onbranch:fe\\\"a\\\\b\"]"), std::string::npos) << f.text();
  // Git itself reads the entry back. It prints section and key names in lower case but leaves the
  // branch pattern as it was given.
  std::string back = f.repo.git({"config", "--get-regexp", "includeif"});
  EXPECT_EQ(back, "includeif.onbranch:fe\"a\\b.path " + odd.file + "\n");
  EXPECT_EQ(quote_value(""), "\"\"");
  // Git trims blanks around an unquoted value, so the leading space needs quotes, while a plain
  // path is written bare.
  EXPECT_EQ(quote_value(" lead"), "\" lead\"");
  EXPECT_EQ(quote_value("/plain/path"), "/plain/path");
}

TEST(RepoIncludes, KeepsTheUsersBytesAroundTheManagedSections) {
  Fixture f;
  // W and D stand for the paths of the two fixture profiles, which are known only at run time;
  // fill puts them in.
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      // Byte-order mark and CR LF: sections right after the mark, in CR LF.
      {"\xEF\xBB\xBF[core]\r\n\tbare = false\r\n",
       "\xEF\xBB\xBF[include]\r\n\tpath = D\r\n[core]\r\n\tbare = false\r\n"},
      // A profile include in the middle goes; the new one stands at the top.
      {"[core]\n\tbare = false\n[include]\n\tpath = W\n[user]\n\tname = U\n",
       "[include]\n\tpath = D\n[core]\n\tbare = false\n[user]\n\tname = U\n"},
      // A user comment keeps its place, the emptied header goes; an empty section stays.
      {"[include]\n\t# mine\n\tpath = W\n[include]\n[core]\n\tbare = false\n",
       "[include]\n\tpath = D\n\t# mine\n[include]\n[core]\n\tbare = false\n"},
      // No final line feed stays without one.
      {"[core]\n\tbare = false", "[include]\n\tpath = D\n[core]\n\tbare = false"},
  };
  for (auto& c : cases) {
    auto fill = [&](std::string t) {
      for (auto [token, file] : {std::pair{"= W", f.w.file}, {"= D", f.d.file}})
        for (std::size_t at; (at = t.find(token)) != std::string::npos;) t.replace(at + 2, 1, file);
      return t;
    };
    write_file(f.config, fill(c.before));
    // Taken before the write, as the reference for the user's own entries.
    const std::string users = f.repo.git({"config", "--local", "--list"});
    ASSERT_TRUE(f.write({Kind::repo, {}}, f.d.file));
    EXPECT_EQ(f.text(), fill(c.after));
    // The user's own entries, in order and value, are what they were.
    auto own = [](std::string list) {
      std::string out;
      for (std::string_view rest = list; !rest.empty();) {
        // Each line is taken with its line feed, so the loop relies on a list that ends in one, as
        // git's listing does.
        std::string_view line = rest.substr(0, rest.find('\n') + 1);
        rest.remove_prefix(line.size());
        // Plain includes are left out because the write is meant to change them, from W to D or
        // from none to D.
        if (!line.starts_with("include.path=")) out += line;
      }
      return out;
    };
    // The byte comparison above covers layout; this one shows that git still reads the same user
    // entries in the same order.
    EXPECT_EQ(own(f.repo.git({"config", "--local", "--list"})), own(users));
  }
}

TEST(RepoIncludes, RefusalsLeaveTheFileAlone) {
  Fixture f;
  const std::string before = f.text();
  // Neither text belongs to a listed profile, so nothing is included, whether the path is absolute
  // or relative.
  EXPECT_TRUE(f.write({Kind::repo, {}}, "/nowhere/.gitconfig-n").error().is(ErrorCode::unknownProfile));
  EXPECT_TRUE(f.write({Kind::repo, {}}, "relative").error().is(ErrorCode::unknownProfile));
  // A branch made of blanks or holding a tab is refused even though the profile itself is known.
  EXPECT_TRUE(f.write({Kind::branch, "  "}, f.w.file).error().is(ErrorCode::includeValueInvalid));
  EXPECT_TRUE(f.write({Kind::branch, "a\tb"}, f.w.file).error().is(ErrorCode::includeValueInvalid));
  EXPECT_EQ(f.text(), before);

  // Git locks a configuration file through a neighbour with the suffix .lock. One that already
  // exists belongs to someone else, so the writer reports busy and neither removes nor overwrites
  // it.
  write_file(f.config.string() + ".lock", "stale");
  EXPECT_TRUE(f.write({Kind::repo, {}}, f.w.file).error().is(ErrorKind::repoBusy));
  EXPECT_EQ(read_file(f.config.string() + ".lock"), "stale");
  EXPECT_EQ(f.text(), before);
}

TEST(RepoIncludes, TooManyLinksIsAnIoError) {
  Fixture f;
  TempDir links;
  fs::path real = links / "real";
  fs::copy_file(f.config, real);
  fs::path next = real;
  // l0 points to the real file and each later link to the one before, so opening l39 passes 40
  // links and opening l38 passes 39.
  for (int i = 0; i < 40; ++i) {
    fs::path link = links / ("l" + std::to_string(i));
    fs::create_symlink(next, link);
    next = link;
  }
  // The error handed in is repoBusy but io comes back, so too long a chain is not mistaken for a
  // held lock.
  auto edit = global_rules::open_edit(next, CommandError(ErrorKind::repoBusy));
  ASSERT_FALSE(edit);
  EXPECT_TRUE(edit.error().is(ErrorKind::io));
  EXPECT_EQ(edit.error().text(), "too many symbolic links");
  // 39 links are followed to the real file.
  auto ok = global_rules::open_edit(links / "l38", CommandError(ErrorKind::repoBusy));
  ASSERT_TRUE(ok);
  // The edit names the file at the end of the chain, not the link it was opened through.
  EXPECT_EQ(ok->config, real);
  ok->abandon();
}

TEST(RepoIncludes, TheEditKeepsAPrivateFilePrivate) {
  Fixture f;
  ::chmod(f.config.c_str(), 0600);
  // The wrapper records the mode of every "-f" file it is given.
  RecordingGit git(R"(for a in "$@"; do if [ "$prev" = -f ]; then stat -c %a "$a" >> ")" +
                   (f.home.home() / "modes").string() + R"("; fi; prev="$a"; done
)");
  auto path = git.on_path();
  ASSERT_TRUE(f.write({Kind::branch, "main"}, f.w.file));
  EXPECT_EQ(mode_of(f.config), 0600u);
  // One octal mode per line, for the files git was given after "-f" during the write. A working
  // copy readable by others would show up here even if the final file were private again.
  std::string modes = read_file(f.home.home() / "modes");
  // Without this check an empty record would skip the loop and prove nothing.
  EXPECT_FALSE(modes.empty());
  for (std::string_view rest = modes; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    EXPECT_EQ(rest.substr(0, nl), "600");
    rest.remove_prefix(nl + 1);
  }
  // A read-only file is edited and stays read-only.
  ::chmod(f.config.c_str(), 0444);
  // An ordinary user cannot open a 0444 file for writing, so the edit must not depend on write
  // permission for the file itself.
  ASSERT_TRUE(f.write({Kind::branch, "main"}, std::nullopt));
  EXPECT_EQ(mode_of(f.config), 0444u);
  EXPECT_EQ(f.text().find("onbranch"), std::string::npos);
}

TEST(RepoIncludes, TwoEntriesForOnePatternLeaveOneRule) {
  Fixture f;
  IdentityContext context = resolve_profile_paths(f.repo.path(), f.listed, {});
  // The listing is built by hand, in file order. The second entry for "main" wins, as a later
  // value does in git, and the gitdir entry is no branch, so it stays out of the branch rules.
  ConfigListing listing{{"includeif.onbranch:main.path", f.w.file},
                        {"includeif.onbranch:main.path", f.d.file},
                        {"includeif.gitdir:/x/.path", f.w.file},
                        {"include.path", "relative"},
                        {"vorn.scope", "group"}};
  RepoIncludes got = include_paths(context, listing);
  EXPECT_EQ(got.branchRules, (BranchRules{{"main", f.d.file}}));
  ASSERT_EQ(got.matches.size(), 2u);
  EXPECT_EQ(got.matches[0].second, f.w.file);
  // "relative" names no listed profile, so no repository profile is found, although the group
  // marker is still noticed.
  EXPECT_FALSE(got.repoProfile);
  EXPECT_TRUE(got.scopeSeen && got.scopeGroup);
}

TEST(RepoKeys, LinkedWorktreesShareTheMainKeyAndBareRepositoriesTheirFolder) {
  IsolatedHome home;
  GitRepo repo;
  // The new work tree needs a commit to check out.
  repo.commit("one");
  TempDir other;
  fs::path linked = other / "linked";
  repo.git({"worktree", "add", "-q", linked.string()});
  const std::string main = fs::canonical(repo.path()).string();
  EXPECT_EQ(repo_key(linked.string()).value(), main);
  EXPECT_EQ(repo_key(repo.path().string() + "/").value(), main);
  // lock_key leads a linked work tree to the main one, but returns the text of a main or bare
  // repository as it was given, while repo_key resolves it.
  EXPECT_EQ(lock_key(linked.string()), main);
  EXPECT_EQ(lock_key(repo.path().string()), repo.path().string());
  GitRepo bare = GitRepo::bare();
  EXPECT_EQ(repo_key(bare.path().string()).value(), fs::canonical(bare.path()).string());
  EXPECT_EQ(lock_key(bare.path().string()), bare.path().string());
  EXPECT_TRUE(repo_key("/no/such/folder").error().is(ErrorKind::notARepo));
  // From the linked work tree the shared configuration file is the main one's.
  EXPECT_EQ(fs::canonical(git_common_dir(linked).value()), fs::canonical(repo.path() / ".git" / "config"));
}

TEST(TopGroup, FollowsParentsAndStopsOnCycles) {
  using settings::RepoGroup;
  // "c" sits below "t", "x" and "y" name each other as parent, and the parent of "o" is not in the
  // list.
  std::vector<RepoGroup> groups{
      {"t", "Top", {}, {}, {}, "/p"},
      {"c", "Child", {}, std::string("t"), {"/w/a"}, {}},
      {"x", "X", {}, std::string("y"), {"/w/b"}, {}},
      {"y", "Y", {}, std::string("x"), {}, {}},
      {"o", "Orphan", {}, std::string("gone"), {"/w/c"}, {}},
  };
  // The trailing slash is ignored: "/w/a/" is found in "c", whose parent "t" has no parent itself
  // and is the answer.
  EXPECT_EQ(settings::top_group_of_repo(groups, "/w/a/")->id, "t");
  // Letter case counts in paths, so "/w/A" belongs to no group.
  EXPECT_FALSE(settings::top_group_of_repo(groups, "/w/A"));
  // The walk from "x" to "y" comes back to "x" and gives no group instead of running on; the
  // missing parent of "o" below ends the same way.
  EXPECT_FALSE(settings::top_group_of_repo(groups, "/w/b"));
  EXPECT_FALSE(settings::top_group_of_repo(groups, "/w/c"));
}

}  // namespace
}  // namespace vorn::git::identity
