// The profile commands through vorn-harness with an isolated home: profiles made by the
// commands or by git, outcomes read back with git and from "settings.json".

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace profiles_harness {

using nlohmann::json;

// Drives the profile commands against a throwaway home directory and checks three things after
// each step: the answer, the files on disk and the stored settings. Home reads and edits the
// settings directly through a Store, beside the running program, and reads profile files back with
// git. Tests set up files and settings through it, start a HarnessProcess, send commands and then
// compare. A profile may be spelled with its full path or with "~/", and several tests mix the two
// to show that both mean the same file.
struct Home {
  IsolatedHome home;
  fs::path at(const std::string& name) const { return home.home() / name; }
  // Opens a new Store for each call, so a test sees the settings as they are after the command it
  // has just awaited.
  settings::Settings settings() const {
    settings::Store store(home.config(), true);
    return store.read().value();
  }
  // Returns void because ASSERT_TRUE needs that. A failed update ends edit but not the calling
  // test, which goes on with a recorded failure.
  void edit(const std::function<void(settings::Settings&)>& change) const {
    settings::Store store(home.config(), false);
    ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
      change(s);
      return {};
    }));
  }
  // git lists the keys in file order, so comparing this text also checks the order in which they
  // were written.
  std::string list(const fs::path& file) const { return run({"git", "config", "-f", file.string(), "--list"}).out; }
  // Directory order is unspecified, so comparing the result with a fixed list works for a single
  // file; more would need sorting.
  std::vector<std::string> profile_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home.home()))
      if (e.path().filename().string().starts_with(".gitconfig-")) out.push_back(e.path().filename().string());
    return out;
  }
};

json fields(const std::string& name, json email = "a@x") {
  return {{"name", name}, {"userName", "Ann"}, {"email", email}};
}

TEST(ProfilesHarness, SaveNewProfiles) {
  Home h;
  HarnessProcess p;
  const std::string work = h.at(".gitconfig-work").string();
  // A null file asks for a new profile. " Work " is trimmed for the stored name and gives the file
  // name ".gitconfig-work".
  json saved = p.ok(p.call("save_profile", {{"file", nullptr}, {"fields", fields(" Work ")}}));
  EXPECT_EQ(saved["file"], work);
  EXPECT_EQ(saved["name"], "Work");
  EXPECT_EQ(saved["email"], "a@x");
  EXPECT_EQ(h.list(work), "vorn.name=Work\nuser.name=Ann\nuser.email=a@x\n");
  EXPECT_EQ(h.settings().profileFiles, std::vector<std::string>{work});

  // Both names below lead to ".gitconfig-work" again: the case, the spaces and the "!" make no
  // difference to the file name. The existing file must stay byte for byte the same.
  const std::string before = read_file(work);
  for (const char* name : {" Work ", "work!"})
    EXPECT_EQ(p.err(p.call("save_profile", {{"file", nullptr}, {"fields", fields(name)}}))["kind"], "profileFileExists");
  EXPECT_EQ(read_file(work), before);

  struct Row {
    json fields;
    std::string kind;
  };
  // Each row breaks one rule: a space within the email, a name with nothing left for a file name,
  // a name of 65 characters, and a tab in the name.
  const std::vector<Row> rows = {
      {fields("Other", "a b@x"), "identityInvalid"},
      {fields("--!"), "nameEmpty"},
      {fields(std::string(65, 'x')), "nameTooLong"},
      {fields("O\tther"), "nameControlChar"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(p.err(p.call("save_profile", {{"file", nullptr}, {"fields", row.fields}}))["kind"], row.kind);
  // None of the refused rows may leave a file or a list entry behind.
  EXPECT_EQ(h.profile_files(), std::vector<std::string>{".gitconfig-work"});
  EXPECT_EQ(h.settings().profileFiles.size(), 1u);

  // Named by "~/" while the list holds the full path: found, only changed keys written.
  json renamed = fields("Work");
  renamed["email"] = "b@x";
  json again = p.ok(p.call("save_profile", {{"file", "~/.gitconfig-work"}, {"fields", renamed}}));
  EXPECT_EQ(again["file"], work);
  EXPECT_EQ(h.list(work), "vorn.name=Work\nuser.name=Ann\nuser.email=b@x\n");
  EXPECT_EQ(p.err(p.call("save_profile", {{"file", "/nowhere/p"}, {"fields", renamed}}))["kind"], "unknownProfile");
}

TEST(ProfilesHarness, SixteenListed) {
  Home h;
  std::vector<std::string> listed;
  // Empty files are enough here, since the limit counts list entries and not what the files hold.
  for (int i = 0; i < 16; ++i) {
    fs::path file = h.at(".gitconfig-" + std::to_string(i));
    write_file(file, "");
    listed.push_back(file.string());
  }
  h.edit([&](settings::Settings& s) { s.profileFiles = listed; });
  // A readable profile file, so the full list is the one reason left to refuse it.
  write_file(h.at("extra"), "[vorn]\n\tname = Extra\n");
  HarnessProcess p;
  EXPECT_EQ(p.err(p.call("save_profile", {{"file", nullptr}, {"fields", fields("New")}}))["kind"], "tooManyProfiles");
  EXPECT_EQ(p.err(p.call("add_profile_file", {{"path", h.at("extra").string()}}))["kind"], "tooManyProfiles");
  // This file is already listed by its full path, so adding it takes no new place and succeeds
  // with sixteen entries. The answer repeats the caller's spelling while the list keeps its own.
  EXPECT_EQ(p.ok(p.call("add_profile_file", {{"path", "~/.gitconfig-3"}}))["file"], "~/.gitconfig-3");
  EXPECT_EQ(h.settings().profileFiles, listed);
  EXPECT_FALSE(fs::exists(h.at(".gitconfig-new")));
}

TEST(ProfilesHarness, AddProfileFile) {
  Home h;
  fs::create_directories(h.at("folder"));
  write_file(h.at("p"), "[vorn]\n\tname = P\n");
  HarnessProcess p;
  struct Row {
    std::string path;
    std::string kind;
  };
  // A folder counts as a missing file, and "~\\p" is not taken as a home path because the
  // separator is a backslash.
  for (const Row& row : std::vector<Row>{{h.at("folder").string(), "profileFileMissing"},
                                         {h.at("none").string(), "profileFileMissing"},
                                         {"rel/p", "pathNotAbsolute"},
                                         {"~\\p", "pathNotAbsolute"},
                                         {" ", "includeValueInvalid"}})
    EXPECT_EQ(p.err(p.call("add_profile_file", {{"path", row.path}}))["kind"], row.kind) << row.path;
  EXPECT_TRUE(h.settings().profileFiles.empty());

  // A file git cannot read is refused with git's words and not listed, so the list never
  // shows it as a missing profile.
  write_file(h.at("broken"), "[vorn\n\tname = B\n");
  json broken = p.err(p.call("add_profile_file", {{"path", "~/broken"}}));
  EXPECT_EQ(broken["kind"], "git") << broken.dump();
  EXPECT_TRUE(h.settings().profileFiles.empty());
  EXPECT_EQ(p.ok(p.call("list_profiles"))["profiles"], json::array());

  EXPECT_EQ(p.ok(p.call("add_profile_file", {{"path", h.at("p").string()}}))["name"], "P");
  // The second add finds the entry made from the full path: the answer has the new spelling, the
  // list still has one entry.
  json again = p.ok(p.call("add_profile_file", {{"path", "~/p"}}));
  EXPECT_EQ(again["file"], "~/p");
  EXPECT_EQ(h.settings().profileFiles, std::vector<std::string>{h.at("p").string()});
}

TEST(ProfilesHarness, RemoveProfile) {
  Home h;
  GitRepo member;
  const std::string w = h.at(".gitconfig-w").string();
  // The two logins differ in case but share the list file "octo.json", which may go when neither
  // profile is left.
  for (auto [file, login] : {std::pair{w, "Octo"}, {h.at(".gitconfig-o").string(), "octo"}}) {
    run({"git", "config", "-f", file, "user.email", "x@x"});
    run({"git", "config", "-f", file, "credential.https://github.com.username", login});
  }
  const fs::path lists = h.home.home() / ".local/share/com.tamsk.vorn/github";
  write_file(lists / "octo.json", "{}");
  h.edit([&](settings::Settings& s) { s.profileFiles = {w, "~/.gitconfig-o"}; });
  HarnessProcess p;
  p.ok(p.call("list_profiles"));  // the program is up
  // Changes the settings while the program runs, so the group and its member are not known from
  // startup.
  h.edit([&](settings::Settings& s) {
    s.groups = {{"t", "Team", settings::GroupColor::of_hue(10), {}, {member.path().string()}, w}};
  });
  GitRepo other;
  // The worker gives the member the group's include first.
  auto wait_for = [&](const std::function<bool(const std::string&)>& done) {
    // The config is changed in the background, so it is polled every 50 ms for up to a minute. On
    // timeout the last list is returned and the caller's check fails with it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string list;
    while (std::chrono::steady_clock::now() < until) {
      list = member.git({"config", "--local", "--list"});
      if (done(list)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return list;
  };
  p.ok(p.call("add_to_library", {{"paths", {other.path().string()}}}));
  EXPECT_NE(wait_for([](const std::string& l) { return l.find("vorn.scope=group") != std::string::npos; })
                .find("vorn.scope=group"),
            std::string::npos);

  // Listed by its full path but removed by its "~/" name. Removal takes the entry off the list and
  // clears the group's profile, yet leaves the profile file itself on disk.
  EXPECT_EQ(p.raw_ok(p.call("remove_profile", {{"file", "~/.gitconfig-w"}})), "null");
  auto s = h.settings();
  EXPECT_EQ(s.profileFiles, std::vector<std::string>{"~/.gitconfig-o"});
  EXPECT_FALSE(s.groups.at(0).profile);
  EXPECT_TRUE(fs::exists(w));
  EXPECT_TRUE(fs::exists(lists / "octo.json"));  // "octo" still has a profile
  // The scope mark going away shows that the worker has handled the member; the include must be
  // gone by then too.
  std::string after = wait_for([](const std::string& l) { return l.find("vorn.scope=group") == std::string::npos; });
  EXPECT_EQ(after.find("include.path="), std::string::npos) << after;

  // With the last "octo" profile removed, its list file is deleted as well.
  EXPECT_EQ(p.raw_ok(p.call("remove_profile", {{"file", "~/.gitconfig-o"}})), "null");
  EXPECT_FALSE(fs::exists(lists / "octo.json"));
  // Removing a path that is not listed succeeds and changes nothing the caller must handle.
  EXPECT_EQ(p.raw_ok(p.call("remove_profile", {{"file", "/not/listed"}})), "null");
}

TEST(ProfilesHarness, ListProfiles) {
  Home h;
  // Without a global config the answer still has every key, with empty lists, null and false.
  fs::remove(h.at(".gitconfig"));
  HarnessProcess p;
  EXPECT_EQ(p.raw_ok(p.call("list_profiles")),
            R"({"profiles":[],"global":{"default":null,"rules":[],"includes":[],"setsUser":false},"consent":false})");
  const std::string w = h.at(".gitconfig-w").string();
  run({"git", "config", "-f", w, "vorn.name", "W"});
  run({"git", "config", "-f", h.at("other").string(), "vorn.name", "Other"});
  // Names one profile by "~/" and by full path, and the other relative to the folder of
  // .gitconfig, which is how git resolves it.
  write_file(h.at(".gitconfig"), "[include]\n\tpath = ~/.gitconfig-w\n\tpath = other\n\tpath = " + w +
                                     "\n[user]\n\temail = g@x\n[includeIf \"gitdir/i:~/w/\"]\n\tpath = " + w + "\n");
  h.edit([&](settings::Settings& s) { s.profileFiles = {w}; });
  json got = p.ok(p.call("list_profiles"));
  EXPECT_EQ(got["global"]["default"], "~/.gitconfig-w");
  // The relative path comes back absolute, and the full path of the first profile comes back in
  // its "~/" form. Repeated includes are kept, in file order.
  EXPECT_EQ(got["global"]["includes"], json({"~/.gitconfig-w", h.at("other").string(), "~/.gitconfig-w"}));
  EXPECT_EQ(got["global"]["rules"],
            json::parse(R"([{"condition":{"kind":"other","raw":"gitdir/i:~/w/"},"file":"~/.gitconfig-w"}])"));
  EXPECT_EQ(got["global"]["setsUser"], true);
  // Two profiles, although the first is in the settings and included three times; "other" is found
  // through its include alone.
  ASSERT_EQ(got["profiles"].size(), 2u);
  EXPECT_EQ(got["profiles"][0]["file"], "~/.gitconfig-w");
  EXPECT_EQ(got["profiles"][1]["name"], "Other");
}

}  // namespace profiles_harness
}  // namespace vorn::test
