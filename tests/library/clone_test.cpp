// clone_repo and cancel_clone as the user interface calls them: real git cloning
// a bare repository over file://, the "clone-progress" events, the library's clone
// mark, "cloneParent", the clean-up of failed and cancelled clones, and refusals.

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "app/app.hpp"
#include "bridge/hub.hpp"
#include "commands/table.hpp"
#include "git/run/net_run.hpp"
#include "library/clone.hpp"
#include "library/record.hpp"
#include "library_fixture.hpp"
#include "settings/store.hpp"
#include "support/bridge_recorder.hpp"
#include "support/processes.hpp"
#include "support/racy_index.hpp"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A source with enough files and deltas for git to show every progress phase.
GitRepo source_with_history() {
  GitRepo repo;
  std::map<std::string, std::string> files;
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
  files["big.txt"] = big;
  for (int i = 0; i < 200; ++i) files["f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i) + "\n";
  repo.commit("first", files);
  for (int k = 0; k < 3; ++k) {
    big += "change " + std::to_string(k) + "\n";
    repo.commit("change", {{"big.txt", big}});
  }
  repo.add_bare_remote();
  return repo;
}

struct CloneTest : ::testing::Test {
  IsolatedHome home;
  ScopedEnv no_delay{"GIT_PROGRESS_DELAY", "0"};  // git shows checkout progress at once
  TempDir dir;
  fs::path parent = fs::canonical(dir.path());
  RecordedLibrary lib;
  App app{commands::dispatcher(commands::product_table())};
  std::shared_ptr<git::NetOps> net = std::make_shared<git::NetOps>();
  std::shared_ptr<settings::Store> store;
  std::shared_ptr<RecordingSink> page = std::make_shared<RecordingSink>();
  std::shared_ptr<bridge::Port> port;
  int next_id = 0;

  CloneTest() {
    fs::create_directories(home.config());
    store = std::make_shared<settings::Store>(home.config(), false);
    app.manage(net);
    app.manage(store);
    app.manage(lib.state);
    port = app.hub().attach("main", page);
  }

  int send(const std::string& cmd, const json& args) {
    int id = ++next_id;
    app.hub().receive(port, call_text(id, cmd, args));
    return id;
  }
  json answer(int id) { return page->answer(id, 60s); }
  json call(const std::string& cmd, const json& args) { return answer(send(cmd, args)); }
  json clone(std::uint32_t id, const std::string& url, const std::string& name, const json& extra = json::object()) {
    json req = {{"id", id}, {"url", url}, {"name", name}, {"parent", parent.string()}};
    req.update(extra);
    return call("clone_repo", {{"req", req}});
  }
  std::vector<json> progress() const { return page->events("clone-progress"); }
  settings::Settings settings_now() { return store->read().value(); }
  void list_profiles(const std::vector<std::string>& files) {
    ASSERT_TRUE(store->update([&](settings::Settings& doc) -> Status {
      doc.profileFiles = files;
      return {};
    }));
  }
};

std::string file_url(const fs::path& p) { return "file://" + p.string(); }

TEST_F(CloneTest, ClonesWithProgressAndRecordsTheRepository) {
  GitRepo source = source_with_history();
  const std::string url = file_url(source.remote()->path());

  json a = clone(5, "  " + url + "\t", "copy");
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(a["ok"].dump(), json({{"path", (parent / "copy").string()}, {"name", "copy"}}).dump());
  EXPECT_EQ(git(parent / "copy", {"rev-parse", "HEAD"}), git(source.path(), {"rev-parse", "HEAD"}));

  // Progress: ids, ranges and the four phases in git's order, thinned out.
  std::vector<json> events = progress();
  ASSERT_FALSE(events.empty());
  std::vector<std::string> phases;
  for (const json& e : events) {
    EXPECT_EQ(e["id"], 5);
    ASSERT_TRUE(e["percent"].is_number_unsigned()) << e.dump();
    EXPECT_LE(e["percent"].get<int>(), 100);
    if (phases.empty() || phases.back() != e["phase"]) phases.push_back(e["phase"]);
  }
  // Only the last progress line of each piece of output counts, so a short phase can
  // pass unseen (on a busy machine the reads gather more of git's lines, and two phases
  // were all a run saw); those seen come in git's order, each once. The phases' texts
  // and the thinning are held down by the progress parser's tables.
  const std::vector<std::string> order = {"preparing", "receiving", "resolving", "checkingOut"};
  auto at = order.begin();
  for (const std::string& phase : phases) {
    at = std::find(at, order.end(), phase);
    ASSERT_NE(at, order.end()) << "out of order: " << phase;
    ++at;
  }
  EXPECT_GE(phases.size(), 2u);
  EXPECT_EQ(events.back()["phase"], "checkingOut");
  EXPECT_EQ(events.back()["percent"], 100);
  // git wrote several hundred progress lines; a fast clone passes a handful of them.
  EXPECT_LT(events.size(), 80u);
  // The library: marked while git ran, then recorded with the mark cleared.
  auto views = lib.views();
  ASSERT_GE(views.size(), 2u);
  ASSERT_EQ(views.front().entries.size(), 1u);
  EXPECT_EQ(views.front().entries[0].cloning, (library::CloneMark{5, true}));
  EXPECT_EQ(views.front().entries[0].cloneUrl, url);
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, (parent / "copy").string());
  EXPECT_EQ(entries[0].addedBy, library::AddedBy::cloned);
  EXPECT_EQ(entries[0].cloneUrl, url);
  EXPECT_EQ(entries[0].lastBranch, "main");
  EXPECT_EQ(entries[0].lastOpened, std::nullopt);
  EXPECT_EQ(entries[0].cloning, std::nullopt);
  EXPECT_EQ(settings_now().cloneParent, parent.string());
  EXPECT_TRUE(net->snapshot().empty());
}

// git checks out the files and writes the index within the same second, and every
// status would hash them again: a clone ends with an index that trusts them all.
TEST_F(CloneTest, TheClonesIndexTrustsTheFilesItCheckedOut) {
  GitRepo source;
  source.commit("files", {{"a.txt", "a\n"}, {"dir/b.txt", "b\n"}, {"c.txt", "c\n"}});
  source.add_bare_remote();
  json a = clone(7, file_url(source.remote()->path()), "fresh");
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(read_file(parent / "fresh" / "dir" / "b.txt"), "b\n");
  EXPECT_EQ(racy_paths(parent / "fresh"), std::vector<std::string>{});
  EXPECT_EQ(git(parent / "fresh", {"status", "--porcelain"}), "");
}

TEST_F(CloneTest, AFailedCloneRemovesTheFolderItCreatedAndKeepsTheMark) {
  json a = clone(9, file_url(parent / "no-such.git"), "gone");
  ASSERT_TRUE(a.contains("err")) << a.dump();
  EXPECT_EQ(a["err"]["kind"], "repoNotFound");
  EXPECT_FALSE(fs::exists(fs::symlink_status(parent / "gone")));
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, (parent / "gone").string());
  EXPECT_EQ(entries[0].cloning, (library::CloneMark{9, true}));
  EXPECT_FALSE(settings_now().cloneParent.has_value());

  // A retry with a new id keeps "fresh"; an address with credentials is listed without them.
  fs::create_directory(parent / "kept");
  json b = clone(10, "http://user:secret@127.0.0.1:1/x.git", "kept");
  ASSERT_TRUE(b.contains("err")) << b.dump();
  EXPECT_EQ(b["err"]["kind"], "networkFailed");
  EXPECT_TRUE(fs::is_directory(parent / "kept"));  // it existed before: emptied, not removed
  EXPECT_TRUE(fs::is_empty(parent / "kept"));
  json c = clone(11, file_url(parent / "no-such.git"), "gone");
  ASSERT_TRUE(c.contains("err"));
  entries = lib.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].cloning, (library::CloneMark{11, true}));
  EXPECT_EQ(entries[1].cloneUrl, "http://127.0.0.1:1/x.git");
  EXPECT_EQ(entries[1].cloning, (library::CloneMark{10, true}));
}

TEST_F(CloneTest, AnExistingEntryGetsTheMarkWithoutFresh) {
  library::touch(*lib.state, (parent / "old").string(), library::AddedBy::opened, std::nullopt,
                 library::keep_branch, std::nullopt, library::Clock::now());
  json a = clone(3, file_url(parent / "no-such.git"), "old");
  ASSERT_TRUE(a.contains("err"));
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].addedBy, library::AddedBy::opened);
  EXPECT_EQ(entries[0].cloning, (library::CloneMark{3, false}));
}

TEST_F(CloneTest, ANonEmptyOrLinkedDestinationIsRefusedAndLeftAlone) {
  // Every call is refused before git runs: the source need not exist.
  const std::string url = file_url(parent / "source.git");
  write_file(parent / "full/keep.txt", "mine");
  write_file(parent / "afile", "file");
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), parent / "link");

  for (std::string name : {"full", "afile", "link"}) {
    json a = clone(1, url, name);
    ASSERT_TRUE(a.contains("err")) << name;
    EXPECT_EQ(a["err"]["kind"], "destinationExists") << name;
  }
  EXPECT_EQ(read_file(parent / "full/keep.txt"), "mine");
  EXPECT_EQ(read_file(parent / "afile"), "file");
  EXPECT_TRUE(fs::is_symlink(parent / "link"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(lib.entries().empty());
  EXPECT_EQ(lib.events(), 0u);
}

TEST_F(CloneTest, RefusalsChangeNothing) {
  // Should a refusal ever let an address through, git may still only use local files.
  ScopedEnv local_only("GIT_ALLOW_PROTOCOL", "file");
  // Every call is refused before git runs: the source need not exist.
  const std::string url = file_url(parent / "source.git");
  write_file(parent / "plain-file", "x");
  struct Case {
    std::string url;
    std::string name;
    std::string parent;
    std::string kind;
  };
  const std::string p = parent.string();
  for (const Case& c : std::vector<Case>{
           {"", "a", p, "invalidCloneUrl"},
           {"   ", "a", p, "invalidCloneUrl"},
           {"-uhttps://127.0.0.1:1/x", "a", p, "invalidCloneUrl"},
           {"https://127.0.0.1:1/x\nhttps://127.0.0.1:1/y", "a", p, "invalidCloneUrl"},
           {"https://127.0.0.1:1/x\r/y", "a", p, "invalidCloneUrl"},
           {"ftp://127.0.0.1:1/x.git", "a", p, "invalidCloneUrl"},
           {"FTP://127.0.0.1:1/x.git", "a", p, "invalidCloneUrl"},
           {"ext::sh -c touch% /x", "a", p, "invalidCloneUrl"},
           {"fd::3", "a", p, "invalidCloneUrl"},
           {"ssh://-oProxyCommand=x/y", "a", p, "invalidCloneUrl"},
           {"ssh://user@-bad/y", "a", p, "invalidCloneUrl"},
           {"relative/path.git", "a", p, "invalidCloneUrl"},
           {"c:/x.git", "a", p, "invalidCloneUrl"},
           {"-host:x.git", "a", p, "invalidCloneUrl"},
           {"a/b:x.git", "a", p, "invalidCloneUrl"},
           {url, "", p, "invalidFolderName"},
           {url, "..", p, "invalidFolderName"},
           {url, "a/b", p, "invalidFolderName"},
           {url, "name.", p, "invalidFolderName"},
           {url, "LPT1", p, "invalidFolderName"},
           {url, "com\xC2\xB2.txt", p, "invalidFolderName"},
           {url, "a\tb", p, "invalidFolderName"},
           {url, "a", "relative/parent", "cloneParentMissing"},
           {url, "a", p + "/missing", "cloneParentMissing"},
           {url, "a", p + "/plain-file", "cloneParentMissing"},
       }) {
    json req = {{"id", 1}, {"url", c.url}, {"name", c.name}, {"parent", c.parent}, {"profile", nullptr}};
    json a = call("clone_repo", {{"req", req}});
    ASSERT_TRUE(a.contains("err")) << c.url << " " << c.name << " " << a.dump();
    EXPECT_EQ(a["err"]["kind"], c.kind) << c.url << " | " << c.name << " | " << c.parent;
  }
  EXPECT_EQ(lib.events(), 0u);
  EXPECT_TRUE(net->snapshot().empty());
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(parent)) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<fs::path>{"plain-file"}));
  EXPECT_TRUE(progress().empty());
}

TEST_F(CloneTest, ANamedProfileMustBeListedAndReadable) {
  // Every call is refused before git runs: the source need not exist.
  const std::string url = file_url(parent / "source.git");
  fs::path listed_missing = home.home() / "gone.gitconfig";
  list_profiles({listed_missing.string()});
  for (std::string profile : {listed_missing.string(), (home.home() / "unlisted.gitconfig").string()}) {
    json a = clone(2, url, "copy", {{"profile", profile}});
    ASSERT_TRUE(a.contains("err")) << a.dump();
    EXPECT_EQ(a["err"]["kind"], "profileFileMissing") << profile;
  }
  EXPECT_FALSE(fs::exists(parent / "copy"));
  EXPECT_EQ(lib.events(), 0u);
}

TEST_F(CloneTest, ANamedProfileIsIncludedByTheNewRepository) {
  GitRepo source = source_with_history();
  const std::string url = file_url(source.remote()->path());
  fs::path work_profile = home.home() / "work.gitconfig";
  write_file(work_profile, "[user]\n\tname = Work Person\n\temail = work@example.com\n");
  list_profiles({work_profile.string()});
  json a = clone(4, url, "with-profile", {{"profile", work_profile.string()}});
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  fs::path repo = parent / "with-profile";
  EXPECT_EQ(git(repo, {"config", "--local", "--get", "include.path"}), work_profile.string() + "\n");
  EXPECT_EQ(git(repo, {"config", "user.name"}), "Work Person\n");
}

TEST_F(CloneTest, CancelStopsARunningCloneCleansUpAndKeepsTheMark) {
  GitRepo source = source_with_history();
  const std::string url = file_url(source.remote()->path());
  // A git that clones for real, then hangs before it exits: the cancel lands
  // while the destination holds a whole repository.
  TempDir bin;
  const std::string real = real_git();
  fs::path marker = bin / "cloned";
  write_script(bin / "git", "if [ \"$3\" = clone ]; then '" + real + "' \"$@\" || exit $?; touch '" +
                                marker.string() + "'; exec sleep 60; fi\nexec '" + real + "' \"$@\"\n");
  const char* old_path = std::getenv("PATH");
  ScopedEnv path("PATH", bin.path().string() + ":" + (old_path ? old_path : ""));

  int call_id = send("clone_repo", {{"req", {{"id", 21}, {"url", url}, {"name", "slow"}, {"parent", parent.string()}}}});
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }, 60s));
  EXPECT_TRUE(fs::exists(parent / "slow/.git"));

  // A second clone with the running id is refused and makes no folder.
  json busy = clone(21, url, "second");
  ASSERT_TRUE(busy.contains("err")) << busy.dump();
  EXPECT_EQ(busy["err"]["kind"], "repoBusy");
  EXPECT_FALSE(fs::exists(parent / "second"));

  EXPECT_EQ(call("cancel_clone", {{"id", 22}})["ok"], false);
  EXPECT_EQ(call("cancel_clone", {{"id", 21}})["ok"], true);
  json a = answer(call_id);
  ASSERT_TRUE(a.contains("err")) << a.dump();
  EXPECT_EQ(a["err"]["kind"], "cancelled");
  EXPECT_FALSE(fs::exists(fs::symlink_status(parent / "slow")));
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].cloning, (library::CloneMark{21, true}));
  EXPECT_TRUE(net->snapshot().empty());
  EXPECT_EQ(call("cancel_clone", {{"id", 21}})["ok"], false);
}

TEST(CloneRequestJson, ReadsTheFieldsAndRefusesWrongOnes) {
  library::CloneRequest r = json{{"id", 4294967295u}, {"url", "u"}, {"name", "n"}, {"parent", "/p"}};
  EXPECT_EQ(r, (library::CloneRequest{4294967295u, "u", "n", "/p", std::nullopt}));
  r = json{{"id", 1}, {"url", "u"}, {"name", "n"}, {"parent", "/p"}, {"profile", "/f"}};
  EXPECT_EQ(r.profile, "/f");
  for (json bad : {json{{"id", -1}, {"url", "u"}, {"name", "n"}, {"parent", "/p"}},
                   json{{"id", 4294967296u}, {"url", "u"}, {"name", "n"}, {"parent", "/p"}},
                   json{{"id", 1.5}, {"url", "u"}, {"name", "n"}, {"parent", "/p"}},
                   json{{"id", 1}, {"name", "n"}, {"parent", "/p"}},
                   json{{"id", 1}, {"url", 3}, {"name", "n"}, {"parent", "/p"}},
                   json{{"id", 1}, {"url", "u"}, {"name", "n"}, {"parent", "/p"}, {"profile", 2}}, json::array()}) {
    EXPECT_THROW((void)bad.get<library::CloneRequest>(), std::invalid_argument) << bad.dump();
  }
}

}  // namespace
}  // namespace vorn::test
