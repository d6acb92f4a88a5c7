#include "git/remotes/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "git/remotes/git_urls.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::url {
namespace {

TEST(ValidRemoteUrl, AcceptsWhatGitMayBeGiven) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  https://host/owner/repo.git  ", "https://host/owner/repo.git"},
      {"\xC2\xA0https://host/x\xE3\x80\x80", "https://host/x"},  // Unicode white space is trimmed too
      {"HTTPS://Host/x", "HTTPS://Host/x"},
      {"ssh://git@host:22/x", "ssh://git@host:22/x"},
      {"git+ssh://host/x", "git+ssh://host/x"},
      {"ssh+git://host/x", "ssh+git://host/x"},
      {"git://host/x", "git://host/x"},
      {"http://host/x", "http://host/x"},
      {"file:///srv/x.git", "file:///srv/x.git"},
      {"https://", "https://"},                              // an empty host part is not refused
      {"ssh://host/a::b", "ssh://host/a::b"},                // "::" after "://" is a path
      {"https://a@b@host/x", "https://a@b@host/x"},          // the host follows the last "@"
      {"https://host/x\tand", "https://host/x\tand"},        // a tab is not refused here
      {"/srv/x.git", "/srv/x.git"},                          // absolute local paths
      {"/srv/a:b", "/srv/a:b"},
      {"git@host:owner/repo", "git@host:owner/repo"},
      {"host:repo", "host:repo"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-u", std::nullopt},
      {"-", std::nullopt},
      {"--upload-pack=x", std::nullopt},
      {"https://host/x\ny", std::nullopt},
      {"https://host/x\ry", std::nullopt},
      {std::string("https://host/x\0y", 16), std::nullopt},
      {"ext::sh -c x", std::nullopt},                       // remote helpers run programs
      {"git::https://host/x", std::nullopt},
      {"fd::3", std::nullopt},
      {"ftp://host/x", std::nullopt},
      {"://host/x", std::nullopt},
      {"ssh://-oProxyCommand=x/y", std::nullopt},
      {"ssh://user@-host/y", std::nullopt},
      {"C:\\repos\\x", std::nullopt},                        // no drive letters here
      {"C:/repos/x", std::nullopt},
      {"C:repos", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"repos\\x", std::nullopt},
      {"./x", std::nullopt},
      {"../x", std::nullopt},
      {"x", std::nullopt},
      {"a/b:c", std::nullopt},
      {"user@-host:repo", std::nullopt},
      {":repo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_remote_url(c.in), c.out) << c.in;
}

TEST(StripCredentials, PerScheme) {
  struct Case {
    std::string in, out;
    bool removed;
  } cases[] = {
      {"https://user:secret@host/o/r.git", "https://host/o/r.git", true},
      {"https://token@host/o/r.git", "https://host/o/r.git", true},
      {"HTTPS://u:p@Host/x", "HTTPS://Host/x", true},
      {"http://u:p@host:8080/x?q#f", "http://host:8080/x?q#f", true},
      {"https://a@b@host/x", "https://host/x", true},
      {"ssh://git:secret@host/x", "ssh://git@host/x", true},
      {"git+ssh://u:p:q@host/x", "git+ssh://u@host/x", true},
      {"ssh://git@host/x", "ssh://git@host/x", false},
      {"git@host:x", "git@host:x", false},
      {"https://host/p@q", "https://host/p@q", false},
      {"https://host/x", "https://host/x", false},
      {"/srv/x", "/srv/x", false},
      {"://u:p@host/x", "://u@host/x", true},
  };
  for (const auto& c : cases) {
    auto [out, removed] = strip_credentials(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(removed, c.removed) << c.in;
  }
}

TEST(TransportOf, SshOrHttps) {
  struct Case {
    std::string in;
    Transport t;
  } cases[] = {
      {"SSH://h/x", Transport::ssh},     {"git+ssh://h/x", Transport::ssh}, {"Ssh+Git://h/x", Transport::ssh},
      {"git@h:x", Transport::ssh},       {"host:x", Transport::ssh},       {"h:x", Transport::https},         {"git://h/x", Transport::https},
      {"file:///x", Transport::https},   {"https://h/x", Transport::https}, {"sshx://h/x", Transport::https},
      {"C:\\x", Transport::https},       {"./a:b", Transport::https},       {"plain", Transport::https},
      {"/srv/x", Transport::https},      {":x", Transport::https},
  };
  for (const auto& c : cases) EXPECT_EQ(transport(c.in), c.t) << c.in;
}

TEST(IsGithubHost, ComparesTheBareHost) {
  struct Case {
    std::string url;
    Transport t;
    bool github;
  } cases[] = {
      {"https://github.com/o/r.git", Transport::https, true},
      {"https://user:tok@GitHub.com:443/o/r", Transport::https, true},
      {"ssh://git@github.com/o/r", Transport::ssh, true},
      {"git@GITHUB.COM:o/r", Transport::ssh, true},
      {"git@[github.com]:o/r", Transport::ssh, true},
      {"me@host:github.com/x", Transport::ssh, false},
      {"ssh://git@[github.com]:22/o/r", Transport::ssh, true},
      {"github.com:o/r", Transport::https, false},  // an https-transport text without "://"
      {"https://github.com.evil/o/r", Transport::https, false},
      {"https://gist.github.com/x", Transport::https, false},
      {"https:///x", Transport::https, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_github_host(c.url, c.t), c.github) << c.url;
}

class RemoteUrl : public ::testing::Test {
 protected:
  test::IsolatedHome home;
  test::GitRepo repo;
};

TEST_F(RemoteUrl, PrefersOriginThenTheFirstNameAndStripsCredentials) {
  repo.git({"remote", "add", "upstream", "https://host/upstream.git"});
  repo.git({"remote", "add", "fork", "https://me:secret@host/fork.git"});
  EXPECT_EQ(remote_url(repo.path()), std::optional<std::string>("https://host/fork.git"));
  repo.git({"remote", "add", "origin", "ssh://git:pw@host/origin.git"});
  EXPECT_EQ(remote_url(repo.path()), std::optional<std::string>("ssh://git@host/origin.git"));
}

TEST_F(RemoteUrl, AppliesInsteadOf) {
  repo.git({"remote", "add", "origin", "gh:owner/repo"});
  repo.git({"config", "url.https://github.com/.insteadOf", "gh:"});
  EXPECT_EQ(remote_url(repo.path()), std::optional<std::string>("https://github.com/owner/repo"));
}

TEST_F(RemoteUrl, InvalidBytesBecomeReplacementCharacters) {
  // Every place that stores the URL (opening, adding, cloning) writes it into JSON.
  repo.git({"remote", "add", "origin", "https://host/caf\xe9.git"});
  EXPECT_EQ(remote_url(repo.path()), std::optional<std::string>("https://host/caf\uFFFD.git"));
}

TEST_F(RemoteUrl, NothingForHelpersMissingRemotesAndNonRepositories) {
  EXPECT_EQ(remote_url(repo.path()), std::nullopt);
  repo.git({"remote", "add", "origin", "ext::sh -c x"});
  EXPECT_EQ(remote_url(repo.path()), std::nullopt);
  test::TempDir plain;
  EXPECT_EQ(remote_url(plain.path()), std::nullopt);
}

struct GitUrlCase {
  const char* name;
  const char* global;  // appended to the user's global configuration
  const char* local;   // appended to the repository's own
  std::vector<std::string> remotes;
  // Whether git 2.47 reads it as Debian's git does; the program runs Debian's.
  bool newer_git_agrees = true;
};

// Each remote's URL compared with git's own answer for the same repository, so the
// table holds git's rules, not the program's.
const GitUrlCase git_url_cases[] = {
    {"two url lines: git fetches from the first", "",
     "[remote \"origin\"]\n\turl = https://host/first.git\n\turl = https://host/second.git\n", {"origin"}},
    {"a remote in the global file and the local one: the global line comes first",
     "[remote \"origin\"]\n\turl = /srv/global\n", "[remote \"origin\"]\n\turl = /srv/local\n", {"origin"}},
    {"equal prefixes: the base whose first rule comes first, not the first matching line", "",
     "[url \"https://a.example/\"]\n\tinsteadOf = zz:\n[url \"https://b.example/\"]\n\tinsteadOf = gh:\n"
     "[url \"https://a.example/\"]\n\tinsteadOf = gh:\n[remote \"origin\"]\n\turl = gh:o/r\n",
     {"origin"}},
    {"equal prefixes over two levels: the global base", "[url \"https://global.example/\"]\n\tinsteadOf = gh:\n",
     "[url \"https://local.example/\"]\n\tinsteadOf = gh:\n[remote \"origin\"]\n\turl = gh:o/r\n", {"origin"}},
    {"the longest prefix wins over an earlier base", "",
     "[url \"https://short.example/\"]\n\tinsteadOf = gh:\n[url \"https://long.example/\"]\n\tinsteadOf = gh:o/\n"
     "[remote \"origin\"]\n\turl = gh:o/r\n[remote \"other\"]\n\turl = gh:x/r\n",
     {"origin", "other"}},
    {"an empty prefix goes before every URL", "",
     "[url \"https://mirror.example/\"]\n\tinsteadOf =\n[remote \"origin\"]\n\turl = o/r\n", {"origin"}},
    {"pushInsteadOf leaves fetching alone", "",
     "[url \"ssh://push.example/\"]\n\tpushInsteadOf = gh:\n[remote \"origin\"]\n\turl = gh:o/r\n", {"origin"}},
    {"a rewrite included on the remotes' URLs",
     "[includeIf \"hasconfig:remote.*.url:work:*/*\"]\n\tpath = rewrite.inc\n",
     "[remote \"origin\"]\n\turl = work:team/repo\n[remote \"other\"]\n\turl = https://host/x.git\n",
     {"origin", "other"}},
    {"an include on the remotes' URLs that none matches",
     "[includeIf \"hasconfig:remote.*.url:elsewhere:*/*\"]\n\tpath = rewrite.inc\n",
     "[remote \"origin\"]\n\turl = work:team/repo\n", {"origin"}},
    {"a url line without a value: git refuses every remote", "",
     "[remote \"origin\"]\n\turl = /srv/o\n[remote \"v\"]\n\turl\n", {"origin", "v"}},
    {"an insteadOf without a value: git refuses every remote", "",
     "[url \"https://x.example/\"]\n\tinsteadOf\n[remote \"origin\"]\n\turl = /srv/o\n", {"origin"}},
    {"a pushInsteadOf without a value: git refuses every remote", "",
     "[url \"https://x.example/\"]\n\tpushInsteadOf\n[remote \"origin\"]\n\turl = /srv/o\n", {"origin"}},
    {"a broken refspec of another remote: git refuses every remote", "",
     "[remote \"origin\"]\n\turl = /srv/o\n[remote \"b\"]\n\turl = /srv/b\n\tfetch = a:b:c\n", {"origin", "b"}},
    // Debian's git keeps the empty line and has nothing to fetch from; 2.46 and later
    // read it as clearing the lines before.
    {"an empty first url", "", "[remote \"origin\"]\n\turl =\n\turl = /srv/o\n", {"origin"}, false},
};

TEST(RemoteUrls, AreTheUrlsGitFetchesFrom) {
  test::IsolatedHome home;
  const std::string global_base = test::library_global_base(home);
  const std::filesystem::path global = home.home() / ".gitconfig";
  test::write_file(home.home() / "rewrite.inc", "[url \"https://rewritten.example/\"]\n\tinsteadOf = work:\n");
  for (const GitUrlCase& c : git_url_cases) {
    test::write_file(global, global_base + c.global);
    test::GitRepo repo;
    std::ofstream(repo.path() / ".git/config", std::ios::app) << c.local;
    std::map<std::string, std::string> found;
    for (auto& [name, url] : fetch_urls(repo.path())) found.emplace(name, url);
    std::vector<std::string> gits{"git"};
    if (c.newer_git_agrees) gits.push_back(test::newer_git());
    for (const std::string& git : gits) {
      for (const std::string& name : c.remotes) {
        const auto it = found.find(name);
        const std::optional<std::string> ours = it == found.end() ? std::nullopt : std::optional(it->second);
        EXPECT_EQ(ours, test::git_fetch_url(git, repo.path(), name)) << c.name << ": " << name << " with " << git;
      }
      EXPECT_EQ(remote_url(repo.path()), test::git_fetch_url(git, repo.path(), "origin")) << c.name << " with " << git;
    }
  }
}

}  // namespace
}  // namespace vorn::git::url
