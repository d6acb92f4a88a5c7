// The global configuration edits through vorn-harness with an isolated home: rules
// and the default profile written by set_global_rules, the consent, and moving the
// global identity into a profile; read back with git.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace global_harness {

using nlohmann::json;

// An isolated home with two profile files, w and q, both listed in the settings, and a global
// configuration that holds just a name. Tests change the file directly, call the harness and
// compare the exact bytes through text.
struct Global {
  IsolatedHome home;
  // The paths below are built from home, so home has to stay declared first.
  fs::path config = home.home() / ".gitconfig";
  std::string w = (home.home() / ".gitconfig-w").string();
  std::string q = (home.home() / ".gitconfig-q").string();
  Global(bool consent = true) {
    run({"git", "config", "-f", w, "user.email", "w@x"});
    run({"git", "config", "-f", q, "user.email", "q@x"});
    write_file(config, "[user]\n\tname = Me\n");
    settings::Store store(home.config(), false);
    EXPECT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.profileFiles = {w, q};
      s.globalConfigConsent = consent;
      return {};
    }));
  }
  std::string text() const { return read_file(config); }
  // Opens the store anew on each call, so it sees what the harness process has written since.
  settings::Settings settings() const { return settings::Store(home.config(), true).read().value(); }
};

json folder(const std::string& pattern, const std::string& file) {
  return {{"condition", {{"kind", "folder"}, {"pattern", pattern}}}, {"file", file}};
}
json branch(const std::string& pattern, const std::string& file) {
  return {{"condition", {{"kind", "branch"}, {"pattern", pattern}}}, {"file", file}};
}
// raw is the whole condition as it stands between the quotes of includeIf, prefix included, as in
// gitdir/i:~/d/.
json other(const std::string& raw, const std::string& file) {
  return {{"condition", {{"kind", "other"}, {"raw", raw}}}, {"file", file}};
}

TEST(GlobalRulesHarness, ConsentAndLocating) {
  Global g(false);
  HarnessProcess p;
  auto before = g.settings().profileFiles;
  // The new default would be a file that is not yet listed. Without consent neither the
  // configuration nor the list of profiles may change.
  EXPECT_EQ(p.err(p.call("set_global_rules", {{"default", "~/new"}, {"rules", json::array()}}))["kind"],
            "globalConsentNeeded");
  EXPECT_EQ(g.text(), "[user]\n\tname = Me\n");
  EXPECT_EQ(g.settings().profileFiles, before);
  EXPECT_EQ(p.raw_ok(p.call("grant_global_consent")), "null");
  EXPECT_TRUE(g.settings().globalConfigConsent);

  HarnessProcess off(std::map<std::string, std::string>{{"GIT_CONFIG_GLOBAL", ""}});
  EXPECT_EQ(off.err(off.call("set_global_rules", {{"default", nullptr}, {"rules", json::array()}}))["kind"],
            "globalConfigOff");
}

TEST(GlobalRulesHarness, DefaultAndRulesReachGit) {
  Global g;
  fs::create_directories(g.home.home() / "work");
  GitRepo in_work;
  // The folder rule matches by location, so the repository is moved under ~/work. in_work.path()
  // is stale from here on, and r takes its place.
  fs::rename(in_work.path(), g.home.home() / "work/r");
  const fs::path r = g.home.home() / "work/r";
  GitRepo remote;
  remote.git({"remote", "add", "origin", "https://example.com/acme/x.git"});
  HarnessProcess p;
  json rules = {folder("~/work/", g.q), json{{"condition", {{"kind", "remote"}, {"pattern", "https://example.com/acme/**"}}},
                                              {"file", g.q}}};
  p.ok(p.call("set_global_rules", {{"default", g.w}, {"rules", rules}}));
  std::string text = g.text();
  // The default goes to the top and the rules to the end because git lets the last value win: in
  // ~/work/r it reads w@x first and then q@x, which is the answer expected below.
  EXPECT_TRUE(text.starts_with("[include]\n\tpath = " + g.w + "\n")) << text;
  EXPECT_TRUE(text.ends_with("[includeIf \"hasconfig:remote.*.url:https://example.com/acme/**\"]\n\tpath = " + g.q + "\n"))
      << text;
  EXPECT_EQ(run({"git", "config", "user.email"}, r).out, "q@x\n");
  EXPECT_EQ(run({"git", "config", "user.email"}, remote.path()).out, "q@x\n");

  // The same request again: nothing removed or appended, the same bytes.
  RecordingGit git;
  HarnessProcess recorded(git.env());
  // The default is written with a tilde this time, while the file has the full path. Both name the
  // same file, so the line keeps its present form.
  recorded.ok(recorded.call("set_global_rules", {{"default", "~/.gitconfig-w"}, {"rules", rules}}));
  EXPECT_EQ(g.text(), text);
  EXPECT_FALSE(git.mentioned("--unset-all")) << git.calls();

  // A default-kind rule in the list is checked and writes nothing.
  json with_default = rules;
  // A default-kind rule has no section of its own to write, but its file is still validated: a
  // lone tab is refused, and a proper path is accepted without changing a byte.
  with_default.push_back({{"condition", {{"kind", "default"}}}, {"file", "\t"}});
  EXPECT_EQ(p.err(p.call("set_global_rules", {{"default", g.w}, {"rules", with_default}}))["kind"], "includeValueInvalid");
  with_default.back()["file"] = g.q;
  p.ok(p.call("set_global_rules", {{"default", g.w}, {"rules", with_default}}));
  EXPECT_EQ(g.text(), text);
}

TEST(GlobalRulesHarness, ReorderedRulesMoveToTheEnd) {
  Global g;
  // The known rules stand in the order a, b, while the request below wants b, a, keep. The keep
  // section has a comment and no path, and the first section is a condition of the other kind.
  write_file(g.config, "[includeIf \"gitdir/i:~/c/\"]\n\tpath = " + g.w + "\n"
                       "[includeIf \"onbranch:a\"]\n\tpath = " + g.w + "\n[includeIf \"onbranch:keep\"]\n# mine\n"
                       "[includeIf \"onbranch:b\"]\n\tpath = " + g.q + "\n[user]\n\tname = Me\n");
  HarnessProcess p;
  p.ok(p.call("set_global_rules", {{"default", nullptr},
                                   {"rules", {branch("b", g.q), branch("a", g.w), branch("keep", g.w)}}}));
  // Known rules are taken out and appended in the requested order. The emptied sections of a and b
  // vanish, but the keep header remains because it holds the user's comment, and its path gets a
  // new section at the end. The other rule does not move.
  EXPECT_EQ(g.text(), "[includeIf \"gitdir/i:~/c/\"]\n\tpath = " + g.w + "\n"
                      "[includeIf \"onbranch:keep\"]\n# mine\n[user]\n\tname = Me\n"
                      "[includeIf \"onbranch:b\"]\n\tpath = " + g.q + "\n"
                      "[includeIf \"onbranch:a\"]\n\tpath = " + g.w + "\n"
                      "[includeIf \"onbranch:keep\"]\n\tpath = " + g.w + "\n");
  // The other rule left out stays; one added is appended once (the known list unchanged).
  p.ok(p.call("set_global_rules", {{"default", nullptr},
                                   {"rules", {branch("b", g.q), branch("a", g.w), branch("keep", g.w),
                                              other("gitdir/i:~/d/", g.q)}}}));
  std::string text = g.text();
  EXPECT_NE(text.find("gitdir/i:~/c/"), std::string::npos);
  EXPECT_TRUE(text.ends_with("[includeIf \"gitdir/i:~/d/\"]\n\tpath = " + g.q + "\n")) << text;
  json listed = p.ok(p.call("list_profiles"));
  // Rules are listed in file order, so the rule the requests never mentioned comes first.
  EXPECT_EQ(listed["global"]["rules"][0]["condition"], json({{"kind", "other"}, {"raw", "gitdir/i:~/c/"}}));

  // Empty rules and no default: every known rule goes, other rules and the user's lines stay.
  p.ok(p.call("set_global_rules", {{"default", nullptr}, {"rules", json::array()}}));
  EXPECT_EQ(g.text(), "[includeIf \"gitdir/i:~/c/\"]\n\tpath = " + g.w + "\n"
                      "[includeIf \"onbranch:keep\"]\n# mine\n[user]\n\tname = Me\n"
                      "[includeIf \"gitdir/i:~/d/\"]\n\tpath = " + g.q + "\n");
}

TEST(GlobalRulesHarness, OrderBlockedLineEndingsAndQuoting) {
  Global g;
  const std::string blocked = "[includeIf \"onbranch:a\"]\n\tpath = " + g.w + "\n[include]\n\tpath = ~/mine\n";
  write_file(g.config, blocked);
  HarnessProcess p;
  // Replacing a by b would append b after the user's own include, where its values would win over
  // those of ~/mine. The edit is refused rather than change that precedence.
  EXPECT_EQ(p.err(p.call("set_global_rules", {{"default", nullptr}, {"rules", {branch("b", g.w)}}}))["kind"],
            "globalRuleOrderBlocked");
  EXPECT_EQ(g.text(), blocked);
  // The same rule as in the file needs no move, so the order that blocked the last request does no
  // harm here.
  p.ok(p.call("set_global_rules", {{"default", nullptr}, {"rules", {branch("a", g.w)}}}));
  EXPECT_EQ(g.text(), blocked);

  write_file(g.config, "[user]\r\n\tname = Me");
  p.ok(p.call("set_global_rules", {{"default", nullptr}, {"rules", {branch("a", g.w)}}}));
  // The file's last line had no ending. One is added before the new section, and the lines added
  // follow the file's carriage return and newline style.
  EXPECT_EQ(g.text(), "[user]\r\n\tname = Me\r\n[includeIf \"onbranch:a\"]\r\n\tpath = " + g.w + "\r\n");

  write_file(g.config, "\xEF\xBB\xBF[includeIf \"onbranch:a\"]\n\tpath = " + g.w + "\n[user]\n\tname = Me\n");
  p.ok(p.call("set_global_rules", {{"default", nullptr}, {"rules", {branch("b", g.w)}}}));
  // The byte order mark is no part of the first section: that section is removed, and the mark
  // must still be at the very start.
  EXPECT_TRUE(g.text().starts_with("\xEF\xBB\xBF[user]\n")) << g.text();

  const std::string odd = g.home.home().string() + "/a\"b\\c";
  run({"git", "config", "-f", odd, "user.email", "odd@x"});
  p.ok(p.call("set_global_rules", {{"default", nullptr}, {"rules", {branch("x\"y\\z", odd)}}}));
  // In the header only the quote and the backslash are escaped. The path needs the same escapes
  // and quotes around the whole value as well, or git would misread it.
  EXPECT_NE(g.text().find("[includeIf \"onbranch:x\\\"y\\\\z\"]\n\tpath = \"" + g.home.home().string() + "/a\\\"b\\\\c\"\n"),
            std::string::npos)
      << g.text();
  json rules = p.ok(p.call("list_profiles"))["global"]["rules"];
  EXPECT_EQ(rules.back(), branch("x\"y\\z", odd));
}

// Each row replaces default w by q, and the expected text shows what removing the old line may
// take with it.
TEST(GlobalRulesHarness, DefaultSectionForms) {
  Global g;
  HarnessProcess p;
  struct Row {
    std::string before;
    std::string after;  // empty: globalDefaultUneditable and unchanged
  };
  const std::string q_section = std::string("[include]\n\tpath = ~/.gitconfig-q\n");
  // A comment inside the removed section stays, and so does a header that still has another path
  // below it. A path on the header line itself, or one continued by a backslash, cannot be taken
  // out as a line of its own, so the file is left as it was.
  const std::vector<Row> rows = {
      {"# top\n[include]\n# c\n\tpath = ~/.gitconfig-w\n[user]\n\tname = Me\n",
       q_section + "# top\n# c\n[user]\n\tname = Me\n"},
      {"[include]\n\tpath = ~/.gitconfig-w\n\tpath = ~/mine\n", q_section + "[include]\n\tpath = ~/mine\n"},
      {"[include] path = ~/.gitconfig-w\n", ""},
      {"[include]\n\tpath = ~/.gitconfig-w\\\n\n", ""},
  };
  for (const Row& row : rows) {
    write_file(g.config, row.before);
    if (row.after.empty()) {
      EXPECT_EQ(p.err(p.call("set_global_rules", {{"default", "~/.gitconfig-q"}, {"rules", json::array()}}))["kind"],
                "globalDefaultUneditable")
          << row.before;
      EXPECT_EQ(g.text(), row.before);
    } else {
      p.ok(p.call("set_global_rules", {{"default", "~/.gitconfig-q"}, {"rules", json::array()}}));
      EXPECT_EQ(g.text(), row.after);
    }
  }
  // The same default written in full: nothing removed or inserted.
  write_file(g.config, "[include]\n\tpath = ~/.gitconfig-w\n");
  p.ok(p.call("set_global_rules", {{"default", g.w}, {"rules", json::array()}}));
  EXPECT_EQ(g.text(), "[include]\n\tpath = ~/.gitconfig-w\n");

  // Paths that need quoting come back from git as given.
  for (std::string name : {"a#b", " lead", "back\\slash"}) {
    // Unquoted, git would start a comment at the hash sign, trim the leading blank and read the
    // backslash as an escape. Reading the value back through git shows that the quoting holds.
    const std::string file = g.home.home().string() + "/" + name;
    write_file(file, "");
    write_file(g.config, "");
    p.ok(p.call("set_global_rules", {{"default", file}, {"rules", json::array()}}));
    EXPECT_EQ(run({"git", "config", "-f", g.config.string(), "include.path"}).out, file + "\n");
  }
}

TEST(GlobalRulesHarness, WhichFileIsEdited) {
  Global g;
  HarnessProcess p;
  const json request = {{"default", nullptr}, {"rules", {branch("a", "~/.gitconfig-w")}}};
  const std::string section = "[includeIf \"onbranch:a\"]\n\tpath = ~/.gitconfig-w\n";

  write_file(g.config.string() + ".lock", "x");
  EXPECT_EQ(p.err(p.call("set_global_rules", request))["kind"], "globalConfigLocked");
  // The lock belongs to whoever made it, so a refused edit must leave it in place.
  EXPECT_TRUE(fs::exists(g.config.string() + ".lock"));
  fs::remove(g.config.string() + ".lock");

  // Modes are kept, and the copy is private while git edits it.
  for (mode_t mode : {mode_t(0444), mode_t(0600)}) {
    write_file(g.config, "");
    ::chmod(g.config.c_str(), mode);
    const fs::path modes = g.home.home() / "modes";
    fs::remove(modes);
    // The extra shell line runs with each git call and notes the mode of the lock file, the copy
    // being edited, whenever it exists.
    RecordingGit git("[ -e \"$HOME/.gitconfig.lock\" ] && stat -c %a \"$HOME/.gitconfig.lock\" >> '" + modes.string() + "'\n");
    HarnessProcess recorded(git.env());
    recorded.ok(recorded.call("set_global_rules", {{"default", nullptr}, {"rules", {branch("m", "~/.gitconfig-w")}}}));
    struct stat st {};
    ::stat(g.config.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_NE(read_file(g.config).find("onbranch:m"), std::string::npos);
    const std::string seen = read_file(modes);
    // Without this the next check would pass even if no git call had ever seen the copy.
    EXPECT_FALSE(seen.empty());
    // Accepts just the characters 6, 0 and newline, so a mode such as 444 or 644 would be caught,
    // also in the round where the file itself is 0444.
    EXPECT_EQ(seen.find_first_not_of("600\n"), std::string::npos) << seen;
  }
  fs::remove(g.config);

  // A link: the target is edited and the link stays.
  write_file(g.home.home() / "real", "");
  fs::create_symlink("real", g.config);
  // The link is relative and resolves inside the home; replacing it by a regular file would cut
  // the user's configuration off from its real place.
  p.ok(p.call("set_global_rules", request));
  EXPECT_TRUE(fs::is_symlink(g.config));
  EXPECT_EQ(read_file(g.home.home() / "real"), section);
  fs::remove(g.config);

  // Only the XDG file: it is edited, and no .gitconfig is made.
  const fs::path xdg = g.home.home() / ".config/git/config";
  fs::create_directories(xdg.parent_path());
  write_file(xdg, "");
  p.ok(p.call("set_global_rules", request));
  EXPECT_EQ(read_file(xdg), section);
  EXPECT_FALSE(fs::exists(g.config));
  fs::remove(xdg);

  // GIT_CONFIG_GLOBAL names the file.
  const fs::path named = g.home.home() / "named";
  HarnessProcess env(std::map<std::string, std::string>{{"GIT_CONFIG_GLOBAL", named.string()}});
  // The named file does not exist yet, so this also shows that it is created.
  env.ok(env.call("set_global_rules", request));
  EXPECT_EQ(read_file(named), section);
  EXPECT_FALSE(fs::exists(g.config));

  // No file at all: .gitconfig is created.
  p.ok(p.call("set_global_rules", request));
  EXPECT_EQ(read_file(g.config), section);
}

TEST(GlobalRulesHarness, MoveGlobalUser) {
  Global g;
  write_file(g.config, "[user]\n\tname = Me\n\temail = me@x\n\tsigningkey = KEY\n[gpg]\n\tformat = x509\n"
                       "[commit]\n\tgpgsign = true\n[core]\n\tpager = less\n");
  GitRepo plain;
  // Taken before the move and compared after it: a repository with no settings of its own must see
  // the same identity, now through the include.
  const std::string email = run({"git", "config", "user.email"}, plain.path()).out;
  HarnessProcess p;
  json moved = p.ok(p.call("move_global_user", {{"name", "Me"}}));
  const fs::path me = g.home.home() / ".gitconfig-me";
  EXPECT_EQ(moved["file"], me.string());
  // The signing settings move along with the user section, since the identity would sign
  // differently without them. The file name is the profile's name in lower case.
  EXPECT_EQ(run({"git", "config", "-f", me.string(), "--list"}).out,
            "gpg.format=x509\ncommit.gpgsign=true\nvorn.name=Me\nuser.name=Me\nuser.email=me@x\nuser.signingkey=KEY\n");
  EXPECT_EQ(g.text(), "[include]\n\tpath = " + me.string() + "\n[core]\n\tpager = less\n");
  EXPECT_EQ(run({"git", "config", "user.email"}, plain.path()).out, email);
  EXPECT_EQ(g.settings().profileFiles.back(), me.string());

  // The include of a listed profile at the top is replaced; that profile stays listed.
  write_file(g.config, "[include]\n\tpath = " + g.w + "\n[user]\n\temail = two@x\n[commit]\n\tgpgsign = maybe\n"
                       "[user]\n\tsigningkey = K2\n");
  // This time the identity is spread over two user sections, and gpgsign has a value that is not a
  // boolean. It is copied as text, and nothing but the new include remains in the global file.
  p.ok(p.call("move_global_user", {{"name", "Two"}}));
  const fs::path two = g.home.home() / ".gitconfig-two";
  EXPECT_EQ(run({"git", "config", "-f", two.string(), "commit.gpgsign"}).out, "maybe\n");
  EXPECT_EQ(run({"git", "config", "-f", g.config.string(), "--list"}).out, "include.path=" + two.string() + "\n");
  // Replacing the include of w takes it out of the global file only; the profile itself is still
  // offered.
  EXPECT_NE(std::find(g.settings().profileFiles.begin(), g.settings().profileFiles.end(), g.w),
            g.settings().profileFiles.end());

  // No global file: it is created with the include alone.
  fs::remove(g.config);
  p.ok(p.call("move_global_user", {{"name", "Three"}}));
  const fs::path three = g.home.home() / ".gitconfig-three";
  EXPECT_EQ(g.text(), "[include]\n\tpath = " + three.string() + "\n");
  // There was no identity to move, so the new profile holds its name and nothing else.
  EXPECT_EQ(run({"git", "config", "-f", three.string(), "--list"}).out, "vorn.name=Three\n");
}

TEST(GlobalRulesHarness, MoveGlobalUserRefusals) {
  Global g;
  HarnessProcess p;
  const std::string bad = "[user]\n\tname = A <b>\n";
  write_file(g.config, bad);
  // Angle brackets delimit the address in a commit's author line, so a name containing them is
  // refused before any file is made or changed.
  EXPECT_EQ(p.err(p.call("move_global_user", {{"name", "Me"}}))["kind"], "identityInvalid");
  EXPECT_FALSE(fs::exists(g.home.home() / ".gitconfig-me"));
  EXPECT_EQ(g.text(), bad);

  write_file(g.config, "[user]\n\tname = Me\n");
  // The name W leads to .gitconfig-w, which the fixture has already written, and an existing file
  // is not overwritten.
  EXPECT_EQ(p.err(p.call("move_global_user", {{"name", "W"}}))["kind"], "profileFileExists");
  write_file(g.config.string() + ".lock", "");
  EXPECT_EQ(p.err(p.call("move_global_user", {{"name", "Me"}}))["kind"], "globalConfigLocked");
  // The failure on the lock must not leave a half-finished move behind, such as a profile file
  // that nothing includes.
  EXPECT_FALSE(fs::exists(g.home.home() / ".gitconfig-me"));
  EXPECT_TRUE(fs::exists(g.config.string() + ".lock"));

  settings::Store store(g.home.config(), true);
  ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
    // Fourteen more entries beside w and q make 16, and one more is then refused.
    for (int i = 0; i < 14; ++i) s.profileFiles.push_back("/p/" + std::to_string(i));
    return {};
  }));
  // The lock and .gitconfig-w are both still there, so this answer also shows that the number of
  // profiles is checked before either of them.
  EXPECT_EQ(p.err(p.call("move_global_user", {{"name", "W"}}))["kind"], "tooManyProfiles");
}

}  // namespace global_harness
}  // namespace vorn::test
