// The repository identity commands and the profile-sync worker through vorn-harness,
// with an isolated home, profiles written by git and listed in "settings.json".

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings/store.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace identity_harness {

using nlohmann::json;

// A home with a global identity and one profile file listed in the settings. The home member is
// built before the constructor's body runs, so the files written there land in it. Tests create
// this before they start the harness.
struct Listed {
  IsolatedHome home;
  Listed() {
    // There is no email here on purpose of the first test, which expects "email":null beside the
    // global name.
    write_file(home.home() / ".gitconfig", "[user]\n\tname = Global\n");
    fs::path w = home.home() / ".gitconfig-w";
    // vorn.name is the name repo_identity answers for the profile, "Work"; the file sets no
    // user.name.
    run({"git", "config", "-f", w.string(), "vorn.name", "Work"});
    run({"git", "config", "-f", w.string(), "user.email", "w@x"});
    settings({});
  }
  // Replaces the whole list of groups and lists the profile again. ASSERT_TRUE returns from the
  // function it stands in, so it needs a void one and can't be used in the constructor itself; a
  // failure here doesn't stop the calling test.
  void settings(std::vector<settings::RepoGroup> groups) {
    settings::Store store(home.config(), false);
    ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.profileFiles = {"~/.gitconfig-w"};
      s.groups = groups;
      return {};
    }));
  }
};

TEST(IdentityHarness, RepoIdentityAndSetRepoProfile) {
  Listed l;
  GitRepo repo;
  RecordingGit git;
  // The recording wrapper reaches the program through its environment, so it has to exist before
  // the process starts.
  HarnessProcess h(git.env());
  const std::string path = repo.path().string();

  // The raw text is compared because parsed JSON objects would hide the order of the keys.
  EXPECT_EQ(h.raw_ok(h.call("repo_identity", {{"path", path}})),
            R"({"name":"Global","email":null,"profile":null,"source":{"kind":"none"},"overridden":null,)"
            R"("repoProfile":null,"branchProfile":null,"branchLines":false,"missing":[]})");

  // Forgets what the call above ran, so the empty record below shows that a relative path is
  // refused before git runs on a repository.
  git.clear();
  EXPECT_EQ(h.err(h.call("repo_identity", {{"path", "rel"}}))["kind"], "pathNotAbsolute");
  EXPECT_EQ(h.err(h.call("set_repo_profile", {{"path", "rel"}, {"scope", {{"kind", "repo"}}}}))["kind"],
            "pathNotAbsolute");
  EXPECT_EQ(h.err(h.call("remove_hand_set_identity", {{"path", "rel"}}))["kind"], "pathNotAbsolute");
  EXPECT_EQ(git.repo_calls(), "");

  h.ok(h.call("set_repo_profile", {{"path", path}, {"scope", {{"kind", "repo"}}}, {"file", "~/.gitconfig-w"}}));
  json got = h.ok(h.call("repo_identity", {{"path", path}}));
  EXPECT_EQ(got["source"], json({{"kind", "repo"}}));
  EXPECT_EQ(got["profile"], json({{"file", "~/.gitconfig-w"}, {"name", "Work"}}));
  EXPECT_EQ(got["repoProfile"], "~/.gitconfig-w");
  // The path is well formed, but the settings don't list it as a profile.
  EXPECT_EQ(h.err(h.call("set_repo_profile", {{"path", path}, {"scope", {{"kind", "repo"}}}, {"file", "/x/y"}}))["kind"],
            "unknownProfile");

  // A scope of no known kind, or a branch scope without its branch, is not read.
  for (json scope : {json{{"kind", "folder"}}, json{{"kind", "branch"}}}) {
    json got = h.answer(h.call("set_repo_profile", {{"path", path}, {"scope", scope}, {"file", "~/.gitconfig-w"}}));
    // Either form of refusal passes, "err" or "reject"; only a success would be wrong.
    EXPECT_FALSE(got.contains("ok")) << got.dump();
  }

  // Without "file" the repository's choice goes.
  h.ok(h.call("set_repo_profile", {{"path", path}, {"scope", {{"kind", "repo"}}}}));
  EXPECT_EQ(h.ok(h.call("repo_identity", {{"path", path}}))["source"], json({{"kind", "none"}}));
}

TEST(IdentityHarness, TheWorkerStartsWithTheProgram) {
  Listed l;
  GitRepo member, other;
  HarnessProcess h;
  h.ok(h.call("repo_identity", {{"path", member.path().string()}}));  // the program is up
  // Written straight to the settings while the program is running. The group holds the member
  // repository and names the profile file; the other repository stays outside it.
  l.settings({{"g", "Team", {}, {}, {member.path().string()}, std::string("~/.gitconfig-w")}});
  h.ok(h.call("add_to_library", {{"paths", {other.path().string()}}}));
  // The worker runs on its own: look at the file until it changes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string list;
  // Looks every 50 ms for at most a minute. If the time runs out, the expectations below fail and
  // print the last listing.
  while (std::chrono::steady_clock::now() < until) {
    list = member.git({"config", "--local", "--list"});
    // The loop ends as soon as the scope shows, and the include is then looked for in that same
    // listing. The include must therefore be in place by the time the scope is written.
    if (list.find("vorn.scope=group") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(list.find("include.path=~/.gitconfig-w\n"), std::string::npos) << list;
  EXPECT_NE(list.find("vorn.scope=group\n"), std::string::npos) << list;
}

// A commit through the harness of a staged change.
json commit_once(HarnessProcess& h, GitRepo& repo, const std::string& content, int channel) {
  // The content serves as the commit message too. It must differ from what is committed already,
  // or there would be nothing to commit.
  write_file(repo.path() / "a.txt", content);
  repo.git({"add", "a.txt"});
  return h.ok(h.call("commit", {{"path", repo.path().string()},
                                {"req", {{"message", content}, {"amend", false}, {"skipHooks", false}}},
                                {"onHook", "__CHANNEL__:" + std::to_string(channel)}}));
}

TEST(IdentityHarness, ProfilesSignCommitsThroughTheirIncludes) {
  Listed l;
  // Replaces the fixture's file with one that has an email as well, since the commit on a branch
  // without a profile uses the global identity.
  write_file(l.home.home() / ".gitconfig", "[user]\n\tname = Global\n\temail = g@x\n");
  const fs::path key = l.home.home() / "signing";
  ASSERT_EQ(run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "s@x", "-f", key.string()}).status, 0);
  const fs::path ssh = l.home.home() / ".gitconfig-ssh";
  for (auto [k, v] : {std::pair{"user.email", "s@x"}, {"gpg.format", "ssh"}, {"commit.gpgsign", "true"}})
    run({"git", "config", "-f", ssh.string(), k, v});
  // Git takes the public key's path here, and ssh-keygen finds the private key beside it under the
  // same name without ".pub".
  run({"git", "config", "-f", ssh.string(), "user.signingkey", key.string() + ".pub"});
  const fs::path signers = l.home.home() / "allowed";
  // An allowed-signers line is a principal followed by a public key. The principal is the
  // profile's email.
  write_file(signers, "s@x " + read_file(key.string() + ".pub"));

  // A private keyring for the openpgp profile.
  TempDir gnupg;
  // Key generation, the harness and the later check all get this map, so they work on one keyring.
  const std::map<std::string, std::string> gpg_env{{"GNUPGHOME", gnupg.path().string()}};
  ASSERT_EQ(run({"gpg", "--batch", "--passphrase", "", "--quick-gen-key", "P <p@x>", "ed25519", "sign", "never"}, {},
                gpg_env)
                .status,
            0);
  const fs::path pgp = l.home.home() / ".gitconfig-pgp";
  for (auto [k, v] : {std::pair{"user.email", "p@x"}, {"user.signingkey", "p@x"}, {"commit.gpgsign", "true"}})
    run({"git", "config", "-f", pgp.string(), k, v});
  {
    // set_repo_profile refuses files that aren't listed, so both signing profiles go into the
    // settings first. The block closes the store before the harness starts.
    settings::Store store(l.home.config(), false);
    ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
      s.profileFiles = {"~/.gitconfig-w", "~/.gitconfig-ssh", "~/.gitconfig-pgp"};
      return {};
    }));
  }
  GitRepo repo, branchy;
  repo.commit("first", {{"a.txt", "0\n"}});
  branchy.commit("first", {{"a.txt", "0\n"}});
  HarnessProcess h(gpg_env);
  // "%G?" prints G for a good signature and N for none. The signers file is given for this one
  // command, so the repositories' own configuration stays untouched.
  auto verdict = [&](const GitRepo& r) {
    return r.git({"-c", "gpg.ssh.allowedSignersFile=" + signers.string(), "log", "-1", "--format=%G?"});
  };

  h.ok(h.call("set_repo_profile",
              {{"path", repo.path().string()}, {"scope", {{"kind", "repo"}}}, {"file", "~/.gitconfig-ssh"}}));
  commit_once(h, repo, "1\n", 1);
  EXPECT_EQ(verdict(repo), "G\n");

  // Only the ssh profile sets gpg.format. Were its include left behind, this commit would be
  // signed with ssh and the check through the keyring would fail.
  h.ok(h.call("set_repo_profile",
              {{"path", repo.path().string()}, {"scope", {{"kind", "repo"}}}, {"file", "~/.gitconfig-pgp"}}));
  commit_once(h, repo, "2\n", 2);
  EXPECT_EQ(run({"git", "-C", repo.path().string(), "verify-commit", "HEAD"}, {}, gpg_env).status, 0);

  // A branch profile signs on its branch only.
  h.ok(h.call("set_repo_profile", {{"path", branchy.path().string()},
                                   {"scope", {{"kind", "branch"}, {"branch", "side"}}},
                                   {"file", "~/.gitconfig-ssh"}}));
  // branchy is still on main and "side" doesn't exist yet, so this commit must come out unsigned.
  commit_once(h, branchy, "1\n", 3);
  EXPECT_EQ(verdict(branchy), "N\n");
  branchy.git({"checkout", "-q", "-b", "side"});
  commit_once(h, branchy, "2\n", 4);
  EXPECT_EQ(verdict(branchy), "G\n");
  // gpg leaves an agent running for its keyring folder. It is stopped before the temporary folder
  // goes.
  run({"gpgconf", "--kill", "gpg-agent"}, {}, gpg_env);
}

}  // namespace identity_harness
}  // namespace vorn::test
