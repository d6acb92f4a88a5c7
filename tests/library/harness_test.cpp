// The library's commands through vorn-harness, as the user interface calls them:
// real repositories, the "library-changed" event, the start-up load of
// "library.json", and the folder scan's channel.

#include <algorithm>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "library/file.hpp"
#include "library/mod.hpp"
#include "library_fixture.hpp"
#include "settings/keys.hpp"
#include "support/harness_client.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

std::string text(const fs::path& p) { return p.string(); }

// Returns a set because the tests ask which subcommands ran, not how often or in what order.
std::set<std::string> subcommands(const std::vector<std::string>& calls) {
  std::set<std::string> out;
  for (const auto& c : calls) out.insert(subcommand(c));
  return out;
}

TEST(LibraryHarness, InitThenOpenAnswersSummaries) {
  IsolatedHome home;
  TempDir dir;
  GitRepo repo = committed_repo();
  fs::create_directories(repo.path() / "src/deep");
  LinkedWorktree wt = add_worktree(repo, "feature");
  GitRepo detached = committed_repo();
  detached.git({"checkout", "-q", "--detach"});
  GitRepo bare = GitRepo::bare();
  fs::create_directories(dir / "fresh");
  fs::create_directories(dir / "plain");
  // Must come before HarnessProcess: the child inherits PATH when it starts, and only then does it
  // find the logging git first.
  GitCallLog calls;
  HarnessProcess h;

  // A folder becomes a repository, then opens on its unborn branch.
  EXPECT_EQ(h.ok(h.call("init_repo", {{"path", text(dir / "fresh")}})),
            (json{{"path", text(dir / "fresh")}, {"name", "fresh"}}));
  EXPECT_EQ(subcommands(calls.calls()), (std::set<std::string>{"rev-parse", "config", "init", "symbolic-ref"}));
  // Drops the calls made by init_repo, so that the later check on what opening runs does not see
  // "init" and "config".
  calls.clear();
  json fresh = h.ok(h.call("open_repo", {{"path", text(dir / "fresh")}}));
  EXPECT_EQ(fresh.dump(), json({{"path", text(dir / "fresh")}, {"name", "fresh"}, {"alias", nullptr},
                                {"headBranch", "main"}, {"isDetached", false}, {"mainPath", text(dir / "fresh")}})
                              .dump());

  // This folder is a repository already, so the command only adds it; a "git init" here would fail
  // the check of the call log below.
  ASSERT_EQ(h.ok(h.call("init_repo", {{"path", text(repo.path())}}))["name"], "repo");
  // A folder deep inside the repository opens the repository's top folder.
  json sub = h.ok(h.call("open_repo", {{"path", text(repo.path() / "src/deep")}}));
  EXPECT_EQ(sub["path"], text(repo.path()));
  EXPECT_EQ(sub["headBranch"], "main");

  // A detached HEAD has no branch: the name is null and the flag tells why.
  json det = h.ok(h.call("open_repo", {{"path", text(detached.path())}}));
  EXPECT_EQ(det["headBranch"], nullptr);
  EXPECT_EQ(det["isDetached"], true);

  // The summary keeps the worktree's own path and branch, and mainPath points to the repository it
  // belongs to.
  json linked = h.ok(h.call("open_repo", {{"path", text(wt.path)}}));
  EXPECT_EQ(linked["path"], text(wt.path));
  EXPECT_EQ(linked["headBranch"], "feature");
  EXPECT_EQ(linked["mainPath"], text(repo.path()));

  // A bare repository has no working tree and is refused just like a plain or a missing folder,
  // with the path as given in the message.
  for (const fs::path& p : {bare.path(), dir / "plain", dir / "missing"}) {
    json e = h.err(h.call("open_repo", {{"path", text(p)}}));
    EXPECT_EQ(e["kind"], "notARepo") << p;
    EXPECT_EQ(e["message"], "not a git repository: " + text(p));
  }

  // Opening asks git only for the top folder and the branch (and, afterwards, the
  // tracking counts); the main working tree and the remote are read in-process.
  h.answer(h.call("load_library"));
  std::set<std::string> used = subcommands(calls.calls());
  for (const auto& s : used) EXPECT_TRUE(s == "rev-parse" || s == "symbolic-ref" || s == "for-each-ref") << s;
  for (const auto& c : calls.calls()) {
    if (subcommand(c) == "rev-parse") {
      EXPECT_NE(c.find("--show-toplevel"), std::string::npos) << c;
    }
  }

  // One "library-changed" per change, in revision order: two inits, four opens.
  json view = h.ok(h.call("load_library"));
  auto changes = h.events("library-changed");
  // Opening a repository that is already listed counts as a change too, while the three refused
  // opens announce nothing.
  ASSERT_EQ(changes.size(), 6u);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i]["payload"]["revision"], i + 1);
    EXPECT_EQ(changes[i]["target"], nullptr);
  }
  EXPECT_EQ(view["revision"], 6);
  EXPECT_EQ(view, changes.back()["payload"]);
  std::vector<std::string> paths;
  for (const auto& e : view["entries"]) paths.push_back(e["path"]);
  // Six changes leave three entries: the subfolder and the worktree were both booked on the main
  // repository's entry.
  EXPECT_EQ(paths, (std::vector<std::string>{text(dir / "fresh"), text(repo.path()), text(detached.path())}));
  EXPECT_EQ(view["entries"][0]["addedBy"], "created");
  // Added by init_repo, yet "opened": "created" is kept for a folder that the command really
  // turned into a repository.
  EXPECT_EQ(view["entries"][1]["addedBy"], "opened");
  EXPECT_EQ(view["entries"][1]["lastBranch"], "main");  // the worktree left its main tree's branch alone
  EXPECT_EQ(h.finish(), 0);
  auto on_disk = library::parse_file(read_file(home.config() / "library.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->entries.size(), 3u);
}

TEST(LibraryHarness, UnparsableFileIsCopiedAsideAndReplaced) {
  IsolatedHome home;
  // The entry itself is fine; the comma after it makes the whole text unreadable.
  const std::string bad = R"({"entries":[{"path":"/a","addedBy":"opened","addedAt":"t"},]})";
  write_file(home.config() / "library.json", bad);
  HarnessProcess h;
  json view = h.ok(h.call("load_library"));
  // Replacing the file is not a change to the library, so the revision is still 0.
  EXPECT_EQ(view, (json{{"revision", 0}, {"entries", json::array()}, {"hintHidden", false}}));
  EXPECT_EQ(h.finish(), 0);
  // The copy's name ends in a time stamp the test cannot know, so copies are looked up by their
  // prefix.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(home.config()))
    if (e.path().filename().string().starts_with("library.json.bak-")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  // The copy must hold the old text byte for byte, since library.json itself is overwritten.
  EXPECT_EQ(read_file(copies[0]), bad);
  EXPECT_EQ(read_file(home.config() / "library.json"), "{\n  \"version\": 1,\n  \"entries\": [],\n  \"hintHidden\": false\n}");
}

TEST(LibraryHarness, FailedCopyAsideMeansTheFileIsNeverWritten) {
  IsolatedHome home;
  const std::string bad = "{ unparsable";
  write_file(home.config() / "library.json", bad);
  // Folders where every copy made in the next minute would go: the copy fails.
  const auto now = std::chrono::system_clock::now();
  // Covers two seconds before now to 59 seconds after it. If the process took longer to reach its
  // backup, it would find a free name, the copy would succeed and the test would fail.
  for (int s = -2; s < 60; ++s)
    fs::create_directories(home.config() / ("library.json.bak-" + settings::backup_stamp(now + std::chrono::seconds(s))));
  GitRepo repo;
  HarnessProcess h;
  h.ok(h.call("init_repo", {{"path", text(repo.path())}}));
  h.answer(h.call("hide_library_hint"));
  json view = h.ok(h.call("load_library"));
  // The library still works in memory: init_repo makes revision 1 and hiding the hint revision 2,
  // though neither may reach the disk.
  EXPECT_EQ(view["revision"], 2);
  EXPECT_EQ(view["hintHidden"], true);
  EXPECT_EQ(view["entries"].size(), 1u);
  EXPECT_EQ(h.events("library-changed").size(), 2u);
  EXPECT_EQ(h.finish(), 0);
  // With no copy made, this file is the only place that holds the old text, so it must stay as it
  // was.
  EXPECT_EQ(read_file(home.config() / "library.json"), bad);
  EXPECT_FALSE(fs::exists(home.config() / "library.json.tmp"));
  EXPECT_NE(read_file(home.log() / "vorn.log").find("library backup failed"), std::string::npos);
}

TEST(LibraryHarness, RemoveRestoreAndMissingPaths) {
  IsolatedHome home;
  GitRepo a = committed_repo();
  GitRepo b = committed_repo();
  TempDir gone_dir;
  fs::path gone = gone_dir / "gone";
  // Runs before GitCallLog is set up, so that this call does not show in a log that is expected to
  // be empty.
  test::git(gone_dir.path(), {"init", "-q", gone.string()});
  GitCallLog calls;
  HarnessProcess h;
  // Three of four paths are added: the trailing slash on the second does no harm, and "rel" is
  // left out because it is not absolute.
  EXPECT_EQ(h.ok(h.call("add_to_library", {{"paths", {text(a.path()), text(b.path()) + "/", text(gone), "rel"}}})), 3);
  EXPECT_TRUE(calls.calls().empty()) << "adding reads repositories in-process";
  // Deleted only after it was added, so that the library has an entry whose folder is gone.
  fs::remove_all(gone);
  EXPECT_EQ(h.ok(h.call("missing_library_paths")), (json{text(gone)}));

  // The answer holds the removed entries in full, which is what restore_library_entries needs to
  // bring them back.
  json removed = h.ok(h.call("remove_from_library", {{"paths", {text(a.path()) + "/"}}}));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["path"], text(a.path()));
  EXPECT_EQ(removed[0]["addedBy"], "imported");
  EXPECT_TRUE(removed[0].contains("tracking"));
  EXPECT_EQ(h.ok(h.call("restore_library_entries", {{"entries", removed}})), nullptr);
  // Restoring an entry that is there again succeeds but changes nothing, hence only three events
  // below.
  EXPECT_EQ(h.ok(h.call("restore_library_entries", {{"entries", removed}})), nullptr);
  json view = h.ok(h.call("load_library"));
  std::vector<std::string> paths;
  for (const auto& e : view["entries"]) paths.push_back(e["path"]);
  // A restored entry goes to the end instead of its old first place.
  EXPECT_EQ(paths, (std::vector<std::string>{text(b.path()), text(gone), text(a.path())}));
  EXPECT_EQ(view["entries"][2], removed[0]);
  EXPECT_EQ(h.events("library-changed").size(), 3u);  // add, remove, first restore

  // Refused as a whole: the event count at the end is still 3, so not even one "/x" was added.
  json too_many = h.err(h.call("add_to_library", {{"paths", json(std::vector<std::string>(10001, "/x"))}}));
  EXPECT_EQ(too_many["kind"], "tooManyLibraryPaths");
  // Arguments that cannot be read are answered with "reject", whereas a command that ran and
  // failed answers with "err".
  json bad_entry = h.answer(h.call("restore_library_entries", {{"entries", {{{"path", "/x"}, {"addedBy", "someone"}}}}}));
  EXPECT_TRUE(bad_entry.contains("reject")) << bad_entry.dump();
  // Below zero, 2^32 and a string: none of them is an unsigned 32-bit number.
  for (json id : {json(-1), json(4294967296ull), json("1")}) {
    json r = h.answer(h.call("forget_failed_clone", {{"id", id}}));
    EXPECT_TRUE(r.contains("reject")) << r.dump();
  }
  // The largest 32-bit id is read without trouble; the answer is false because no entry carries
  // it.
  EXPECT_EQ(h.ok(h.call("forget_failed_clone", {{"id", 4294967295ull}})), false);
  EXPECT_EQ(h.ok(h.call("folder_exists", {{"path", text(b.path())}})), true);
  EXPECT_EQ(h.ok(h.call("folder_exists", {{"path", "relative"}})), false);
  EXPECT_EQ(h.events("library-changed").size(), 3u);
  EXPECT_EQ(h.finish(), 0);
}

TEST(LibraryHarness, ScanStreamsItsMessagesInOrder) {
  IsolatedHome home;
  TempDir dir;
  fs::path root = dir / "root";
  std::set<std::string> expected;
  // Both must be found; "b/c/d/e4" lies four levels below the root.
  for (const char* rel : {"a", "b/c/d/e4"}) {
    fs::create_directories(root / rel / ".git");
    expected.insert(text(root / rel));
  }
  // None of these may be found: the first lies five levels down, the second below a dot folder,
  // the others in node_modules at two different depths.
  for (const char* rel : {"b/c/d/e4x/f5", ".dot/r", "node_modules/r", "x/node_modules/r"})
    fs::create_directories(root / rel / ".git");
  HarnessProcess h;
  json summary = h.ok(h.call("scan_folder", {{"root", text(root)}, {"events", "__CHANNEL__:7"}}));
  auto messages = h.channel(7);
  ASSERT_GE(messages.size(), 4u);  // two found, the last progress, the end marker
  // The index counts on without gaps and includes the end marker.
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i]["index"], i);
  EXPECT_EQ(messages.back()["end"], true);
  // Collected as a set, so the test does not depend on the order in which the scan visits folders.
  std::set<std::string> found;
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    const json& p = messages[i]["payload"];
    if (p["kind"] == "found") found.insert(p["path"].get<std::string>());
  }
  EXPECT_EQ(found, expected);
  const json& last = messages[messages.size() - 2]["payload"];
  // Dumps are compared because they tell 2 from 2.0, which json's own == treats as equal. The
  // folder count is taken from the summary, so this checks that both agree.
  EXPECT_EQ(last.dump(), json({{"kind", "progress"}, {"folders", summary["folders"]}, {"repos", 2}}).dump());
  EXPECT_EQ(summary.dump(), json({{"folders", summary["folders"]}, {"repos", 2}, {"cancelled", false}}).dump());

  json refused = h.err(h.call("scan_folder", {{"root", "relative"}, {"events", "__CHANNEL__:8"}}));
  EXPECT_EQ(refused["kind"], "pathNotAbsolute");
  refused = h.err(h.call("scan_folder", {{"root", text(dir / "missing")}, {"events", "__CHANNEL__:9"}}));
  EXPECT_EQ(refused["kind"], "scanRootMissing");
  // With no scan running there is nothing to cancel, and that is an answer of false, not an error.
  EXPECT_EQ(h.ok(h.call("cancel_scan")), false);
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.channel(8).size(), 1u);  // only the end marker
}

TEST(LibraryHarness, PathsWithANulAreRefusedBeforeAnythingIsTouched) {
  using namespace std::string_literals;
  IsolatedHome home;
  TempDir dir;
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "scanned" / "r" / ".git");
  GitRepo repo = committed_repo();
  // The text before the NUL names a usable folder; the whole text names none.
  auto cut = [](const fs::path& p) { return text(p) + "\0/x"s; };
  // The .invalid domain is reserved and never resolves, so even a clone that did start could fetch
  // nothing.
  const json clone_req = {{"id", 1}, {"url", "https://example.invalid/r.git"}, {"name", "r"}, {"parent", cut(dir / "folder")}};
  struct Case {
    const char* command;
    json args;
    const char* kind;  // the error's kind; none for a command that answers false
  };
  // The s suffix on the alias keeps the text after the NUL, which a plain literal would lose. In
  // the second set_tabs row the open tab is a good path and only the active one has the tail, so
  // the two must be compared at full length.
  const Case cases[] = {
      {"folder_exists", {{"path", cut(dir / "folder")}}, nullptr},
      {"init_repo", {{"path", cut(dir / "folder")}}, "notARepo"},
      {"open_repo", {{"path", cut(repo.path())}}, "notARepo"},
      {"scan_folder", {{"root", cut(dir / "scanned")}, {"events", "__CHANNEL__:3"}}, "pathNotAbsolute"},
      {"clone_repo", {{"req", clone_req}}, "cloneParentMissing"},
      {"set_tabs", {{"tabs", {cut(repo.path())}}, {"active", nullptr}}, "pathNotAbsolute"},
      {"set_tabs", {{"tabs", {text(repo.path())}}, {"active", cut(repo.path())}}, "activeTabNotOpen"},
      {"set_alias", {{"path", cut(repo.path())}, {"alias", "w"}}, "pathNotAbsolute"},
      {"set_alias", {{"path", text(repo.path())}, {"alias", "a\0b"s}}, "nameControlChar"},
  };
  HarnessProcess h;
  for (const Case& c : cases) {
    json answer = h.answer(h.call(c.command, c.args));
    // If the command succeeds instead, indexing the missing "err" yields null, and the check fails
    // with the answer printed.
    if (c.kind) EXPECT_EQ(answer["err"]["kind"], c.kind) << c.command << ": " << answer.dump();
    else EXPECT_EQ(answer["ok"], false) << c.command << ": " << answer.dump();
  }
  // Had the path been used up to its NUL, init_repo would have left a .git here.
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_TRUE(h.events("library-changed").empty());
  EXPECT_EQ(h.channel(3).size(), 1u);  // only the end marker: nothing was found
  EXPECT_FALSE(fs::exists(home.config() / "settings.json"));

  // The same commands on the whole paths still work.
  EXPECT_EQ(h.ok(h.call("folder_exists", {{"path", text(dir / "folder")}})), true);
  EXPECT_EQ(h.ok(h.call("init_repo", {{"path", text(dir / "folder")}}))["path"], text(dir / "folder"));
  EXPECT_EQ(h.ok(h.call("open_repo", {{"path", text(repo.path())}}))["path"], text(repo.path()));
  EXPECT_EQ(h.ok(h.call("set_alias", {{"path", text(repo.path())}, {"alias", "w"}})), nullptr);
  // Finding one repository shows that the refused scan of the cut path had something to find.
  EXPECT_EQ(h.ok(h.call("scan_folder", {{"root", text(dir / "scanned")}, {"events", "__CHANNEL__:4"}}))["repos"], 1);
  EXPECT_EQ(h.finish(), 0);
  EXPECT_TRUE(fs::is_directory(dir / "folder" / ".git"));
}

TEST(LibraryHarness, ACloneNamedLikeAGitFolderIsRefusedAndNothingRuns) {
  IsolatedHome home;
  TempDir dir;
  // A stranger's repository whose files form a git folder: cloned into "P/.git" it
  // would make P a repository whose configuration runs the stranger's command.
  const fs::path ran = dir / "ran";
  // When run, the script creates the file "ran", so the test can tell later whether it was
  // started.
  write_script(dir / "monitor", ": > '" + ran.string() + "'\n");
  GitRepo source;
  // HEAD, config, objects and refs are what git looks for in a git folder. The "keep" files are
  // needed because git does not track empty folders, and core.fsmonitor names a program that git
  // status starts.
  source.commit("a git folder", {{"HEAD", "ref: refs/heads/main\n"},
                                 {"config", "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = " +
                                                (dir / "monitor").string() + "\n"},
                                 {"objects/info/keep", ""},
                                 {"refs/keep", ""}});
  const fs::path served = dir / "evil.git.git";
  git(dir.path(), {"clone", "-q", "--bare", source.path().string(), served.string()});
  fs::create_directories(dir / "P");
  HarnessProcess h;
  // On a file system that ignores case all three spellings name the same folder, so the refusal
  // must ignore case as well.
  for (std::string name : {".git", ".GIT", ".Git"}) {
    json req = {{"id", 7}, {"url", "file://" + served.string()}, {"name", name}, {"parent", text(dir / "P")}};
    json answer = h.answer(h.call("clone_repo", {{"req", req}}));
    EXPECT_EQ(answer["err"]["kind"], "invalidFolderName") << name << ": " << answer.dump();
  }
  EXPECT_TRUE(fs::is_empty(dir / "P"));
  // A status query is what would start the monitor if P had become a repository; the error shows
  // it has not.
  EXPECT_TRUE(h.answer(h.call("get_status", {{"path", text(dir / "P")}})).contains("err"));
  EXPECT_EQ(h.finish(), 0);
  // Looked up after the process has ended, so that everything it did until then counts.
  EXPECT_FALSE(fs::exists(ran));
}

TEST(LibraryHarness, CancelScanStopsTheScan) {
  IsolatedHome home;
  TempDir dir;
  // More found messages than an output pipe holds: the scan is still running when
  // this test stops reading after the first one.
  constexpr int total = 3000;
  // Spreads the repositories over 30 folders of 100 each; i = 1234 becomes d12/r34.
  for (int i = 0; i < total; ++i)
    fs::create_directories(dir / ("d" + std::to_string(i / 100)) / ("r" + std::to_string(i % 100)) / ".git");
  HarnessProcess h;
  // Only the handle is kept here: waiting for the answer now would let the scan run to its end.
  int scan = h.call("scan_folder", {{"root", text(dir.path())}, {"events", "__CHANNEL__:1"}});
  // A first message proves that the scan is running; a cancel that came before it would answer
  // false.
  ASSERT_TRUE(h.read_until([](const json& m) { return m.contains("channel") && m.contains("payload"); }));
  int cancel = h.call("cancel_scan");
  EXPECT_EQ(h.ok(cancel), true);
  json summary = h.ok(scan);
  EXPECT_EQ(summary["cancelled"], true);
  EXPECT_LT(summary["repos"].get<int>(), total);
  EXPECT_EQ(h.ok(h.call("cancel_scan")), false);
  EXPECT_EQ(h.finish(), 0);
  auto messages = h.channel(1);
  int found = 0;
  for (const auto& m : messages)
    if (m.contains("payload") && m["payload"]["kind"] == "found") ++found;
  // Even when cancelled, the summary counts exactly the repositories that were sent as found.
  EXPECT_EQ(found, summary["repos"].get<int>());
  ASSERT_GE(messages.size(), 2u);
  // A cancelled scan still sends its last progress message right before the end marker, with the
  // same count.
  EXPECT_EQ(messages[messages.size() - 2]["payload"]["repos"], summary["repos"]);
}

}  // namespace
}  // namespace vorn::test
