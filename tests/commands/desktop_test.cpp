// The desktop-integration commands through vorn-harness, on real repositories, with
// a fake editor, a fake opener on PATH and a fake file manager on a private bus.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/store.hpp"
#include "support/editor_stub.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/session_bus.hpp"

namespace vorn::test {
namespace {

using nlohmann::json;

// The error's kind, or its whole answer when the call did not fail.
std::string failure(HarnessProcess& h, int id) {
  // An unexpected success returns its full text, so the failed comparison shows what the command
  // answered.
  json a = h.answer(id);
  if (!a.contains("err")) return a.dump();
  return a["err"]["kind"].get<std::string>();
}

// Members are built in the order they are declared, and some use earlier ones: root needs repo,
// and store needs home. Moving them would read a member before it exists.
class DesktopCommands : public ::testing::Test {
 protected:
  IsolatedHome home;
  TempDir dir;
  GitRepo repo;
  // The path with links resolved, which is the form the commands pass on. Expected arguments are
  // built from it because the temporary folder itself may be reached through a link.
  std::string root = fs::canonical(repo.path()).string();
  settings::Store store{home.config(), false};

  void SetUp() override { fs::create_directories(home.config()); }

  // Registers one custom editor and selects it by its id "t". The file template gets path and
  // line, the second template the path alone. The default joins both into one argument, such as
  // "/repo/a.txt:1".
  void choose_custom(const fs::path& program, const std::string& file_args = "{path}:{line}") {
    ASSERT_TRUE(store.update([&](settings::Settings& doc) -> Status {
      doc.preferences.customEditors = {{"t", "T", program.string(), file_args, "{path}"}};
      doc.preferences.editor = editor::EditorChoice::custom_editor("t");
      return {};
    }));
  }
  void choose_builtin(editor::EditorKind kind) {
    ASSERT_TRUE(store.update([&](settings::Settings& doc) -> Status {
      doc.preferences.editor = editor::EditorChoice::builtin(kind);
      return {};
    }));
  }
  // A login shell whose PATH starts with the folder, as a terminal's would.
  std::unique_ptr<ScopedEnv> login_path_with(const fs::path& folder) {
    // Stands in for the user's shell: it puts the folder first on PATH, drops a leading -l and
    // then -c, and has /bin/sh run the command that remains.
    write_script(dir / "login-shell", "export PATH='" + folder.string() + "':\"$PATH\"\n[ \"$1\" = -l ] && shift\n"
                                      "[ \"$1\" = -c ] && shift\nexec /bin/sh -c \"$1\"\n");
    // The caller has to keep the returned object, since SHELL goes back to its old value when it
    // is destroyed.
    return std::make_unique<ScopedEnv>("SHELL", (dir / "login-shell").string());
  }
};

TEST_F(DesktopCommands, DetectEditorsSearchesTheLoginPathAndTheInstallRoots) {
  write_script(dir / "login-bin/code", "exit 0\n");
  write_script(dir / "login-bin/zed", "exit 0\n");
  // This one is only in an install folder under the home, not on the login PATH, so finding it
  // proves that the second place is searched.
  write_script(home.home() / ".local/bin/cursor", "exit 0\n");
  // SHELL must be set before the harness starts, because a process takes its environment at that
  // moment.
  auto shell = login_path_with(dir / "login-bin");
  HarnessProcess h;
  EXPECT_EQ(h.ok(h.call("detect_editors")), (json{"vsCode", "cursor", "zed"}));
}

TEST_F(DesktopCommands, OpenRepoInEditorPassesTheCanonicalFolder) {
  EditorStub zed(dir / "login-bin", "zed");
  auto shell = login_path_with(dir / "login-bin");
  choose_builtin(editor::EditorKind::zed);
  // The request goes through this link, so an editor started with root shows that the command
  // resolved it.
  fs::create_symlink(repo.path(), dir / "through-link");
  HarnessProcess h;
  h.ok(h.call("open_repo_in_editor", {{"path", (dir / "through-link").string()}}));
  auto starts = zed.starts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, std::vector<std::string>{root});
  EXPECT_EQ(starts[0].cwd, root);
  // The editor gets the login shell's PATH too.
  EXPECT_TRUE(starts[0].env["PATH"].starts_with((dir / "login-bin").string() + ":")) << starts[0].env["PATH"];
  // The folder exists but holds no repository of its own, so the path alone isn't enough.
  EXPECT_EQ(failure(h, h.call("open_repo_in_editor", {{"path", dir.path().string()}})), "notARepo");
}

TEST_F(DesktopCommands, OpenInEditorOpensFilesAtTheirFirstMarker) {
  EditorStub stub(dir / "bin", "ed");
  choose_custom(stub.program());
  std::string body;
  for (int i = 1; i < 40; ++i) body += "line\n";
  write_file(repo.path() / "src/conflict.txt", body + "<<<<<<< HEAD\na\n=======\nb\n>>>>>>> theirs\n");
  write_file(repo.path() / "plain.txt", "plain\n");
  // A shell that saw this name would split it and run the command inside, leaving a file called
  // pwned. The checks at the end look for that file.
  write_file(repo.path() / "a;$(touch pwned) b.txt", "x\n");
  // Passed on by itself this name would read as an option; with the folder in front it can only be
  // a path.
  write_file(repo.path() / "--version", "x\n");
  HarnessProcess h;
  for (const char* file : {"src/conflict.txt", "plain.txt", "a;$(touch pwned) b.txt", "--version"})
    h.ok(h.call("open_in_editor", {{"path", repo.path().string()}, {"file", file}}));
  auto starts = stub.starts(4);
  ASSERT_EQ(starts.size(), 4u);
  // Four editors are started as separate processes and may record in any order, so the arguments
  // are compared as a set.
  std::set<std::string> args;
  for (const auto& s : starts) {
    // A single argument each, even for the name with spaces: the template is split before the path
    // is filled in, or not through a shell at all.
    ASSERT_EQ(s.args.size(), 1u);
    args.insert(s.args[0]);
    EXPECT_EQ(s.cwd, root);
  }
  EXPECT_EQ(args, (std::set<std::string>{root + "/src/conflict.txt:40", root + "/plain.txt:1",
                                         root + "/a;$(touch pwned) b.txt:1", root + "/--version:1"}));
  EXPECT_FALSE(fs::exists(repo.path() / "pwned"));
  EXPECT_FALSE(fs::exists(root + "/pwned"));
}

TEST_F(DesktopCommands, OpenInEditorRefusals) {
  EditorStub stub(dir / "bin", "ed");
  choose_custom(stub.program());
  fs::create_directories(repo.path() / "src");
  write_file(repo.path() / "src/a.txt", "a\n");
  // The target is an ordinary file of the same repository, so the refusal comes from the entry
  // being a link.
  fs::create_symlink(repo.path() / "src/a.txt", repo.path() / "link");
  fs::create_directories(dir / "outside");
  write_file(dir / "outside/x.txt", "x\n");
  // Here the link is a folder in the middle of the path, and the file behind it lies outside the
  // repository.
  fs::create_symlink(dir / "outside", repo.path() / "linked");
  ASSERT_EQ(::mkfifo((repo.path() / "fifo").c_str(), 0600), 0);
  // The .git folder lies inside the repository, yet its files are treated as outside. Entries that
  // are missing or aren't regular files share one kind of error.
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {
      {"../x.txt", "pathOutsideRepo"}, {".git/config", "pathOutsideRepo"}, {"src", "notARepoFile"},
      {"link", "notARepoFile"},        {"linked/x.txt", "notARepoFile"},   {"fifo", "notARepoFile"},
      {"missing.txt", "notARepoFile"},
  };
  HarnessProcess h;
  for (const Case& c : cases)
    EXPECT_EQ(failure(h, h.call("open_in_editor", {{"path", repo.path().string()}, {"file", c.file}})), c.kind)
        << c.file;
  EXPECT_EQ(failure(h, h.call("open_in_editor", {{"path", dir.path().string()}, {"file", "a.txt"}})), "notARepo");
  // No usable editor.
  choose_custom(dir / "no-such-editor");
  EXPECT_EQ(failure(h, h.call("open_in_editor", {{"path", repo.path().string()}, {"file", "src/a.txt"}})),
            "editorMissing");
  // The editor would have recorded a start, so an empty record covers all the refusals above.
  EXPECT_TRUE(stub.read().empty());
}

TEST_F(DesktopCommands, OpenFileVersionWritesTheCopyAndOpensIt) {
  EditorStub stub(dir / "bin", "ed");
  choose_custom(stub.program());
  std::string sha = repo.commit("one", {{"docs/a.md", "# stored\n"}});
  // The working copy now differs from the commit, so the text of the opened copy tells which of
  // the two was used.
  write_file(repo.path() / "docs/a.md", "# changed since\n");
  HarnessProcess h;
  h.ok(h.call("open_file_version", {{"path", repo.path().string()}, {"req", {{"sha", sha}, {"file", "docs/a.md"}}}}));
  auto starts = stub.starts(1);
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(starts[0].args.size(), 1u);
  std::string copy = starts[0].args[0].substr(0, starts[0].args[0].size() - 2);
  // The copy goes under the cache folder, in a place named after the first 12 digits of the commit
  // id.
  EXPECT_TRUE(copy.starts_with((home.home() / ".cache/com.tamsk.vorn/versions" / sha.substr(0, 12)).string())) << copy;
  EXPECT_EQ(read_file(copy), "# stored\n");
  EXPECT_EQ(failure(h, h.call("open_file_version",
                              {{"path", repo.path().string()}, {"req", {{"sha", "ABC"}, {"file", "docs/a.md"}}}})),
            "malformedSha");
}

class FileManagerCommands : public DesktopCommands {
 protected:
  StubPrograms stubs{{}, /*keep_path=*/true};
  // Scripts written next to the record file take their place among the stubs. It is initialized
  // from stubs and so has to be declared after it.
  fs::path stub_dir = stubs.record().parent_path();
  // The base step comes first, because it creates the folder the settings are kept in.
  void SetUp() override {
    DesktopCommands::SetUp();
    // One "[argument]" per argument, so a path that was split would show.
    write_script(stub_dir / "xdg-open",
                 "{ printf 'xdg-open'; printf ' [%s]' \"$@\"; echo; } >> '" + stubs.record().string() + "'\n");
    fs::create_directories(repo.path() / "src");
    // Space, # and % all have a meaning in a file URI, so a path that was encoded wrongly would
    // come back changed.
    write_file(repo.path() / "src/a b#1%.txt", "a\n");
    // Three links for three outcomes: one stays in the repository, one leads out of it, and one
    // points at nothing.
    fs::create_symlink(repo.path() / "src/a b#1%.txt", repo.path() / "inside-link");
    write_file(dir / "outside.txt", "x\n");
    fs::create_symlink(dir / "outside.txt", repo.path() / "outside-link");
    fs::create_symlink(repo.path() / "gone.txt", repo.path() / "dangling");
  }
  json args(const std::string& file) { return {{"path", repo.path().string()}, {"file", file}}; }
};

TEST_F(FileManagerCommands, ResolveRefusals) {
  HarnessProcess h;
  // A missing entry gives notARepoFile, but a dangling link gives io: the entry is there and only
  // its target can't be reached. Folders are refused for opening only, since revealing "src" is
  // expected to work.
  struct Case {
    const char* command;
    const char* file;
    const char* kind;
  } cases[] = {
      {"open_file_default", ".", "notARepoFile"},       {"open_file_default", "src", "notARepoFile"},
      {"open_file_default", "deleted.txt", "notARepoFile"}, {"reveal_file", "deleted.txt", "notARepoFile"},
      {"open_file_default", "outside-link", "notARepoFile"}, {"reveal_file", "outside-link", "notARepoFile"},
      {"open_file_default", "dangling", "io"},           {"reveal_file", "dangling", "io"},
      {"open_file_default", "..\\x", "pathOutsideRepo"}, {"reveal_file", "/etc/passwd", "pathOutsideRepo"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(h, h.call(c.command, args(c.file))), c.kind) << c.command << " " << c.file;
  // None of the refusals may have started the opener.
  EXPECT_TRUE(stubs.lines().empty());
}

TEST_F(FileManagerCommands, OpenFileDefaultHandsOverTheJoinedPath) {
  HarnessProcess h;
  write_file(repo.path() / "a;$(touch pwned) b.txt", "x\n");
  write_file(repo.path() / "--version", "x\n");
  for (const char* file : {"src/a b#1%.txt", "inside-link", "a;$(touch pwned) b.txt", "--version"})
    h.ok(h.call("open_file_default", args(file)));
  // The link is handed over under its own name, not as its target. Each name stays inside one pair
  // of brackets, so it arrived as one argument.
  EXPECT_EQ(stubs.calls(4), (std::vector<std::string>{
                                "xdg-open [" + root + "/src/a b#1%.txt]", "xdg-open [" + root + "/inside-link]",
                                "xdg-open [" + root + "/a;$(touch pwned) b.txt]", "xdg-open [" + root + "/--version]"}));
  EXPECT_FALSE(fs::exists(repo.path() / "pwned"));
  // Replaces the recording opener with one that fails, to show that its exit status comes back as
  // an error instead of being lost.
  write_script(stub_dir / "xdg-open", "exit 4\n");
  json a = h.answer(h.call("open_file_default", args("src/a b#1%.txt")));
  ASSERT_TRUE(a.contains("err")) << a.dump();
  EXPECT_EQ(a["err"]["kind"], "io");
  EXPECT_NE(a["err"]["message"].get<std::string>().find("the default program didn't open"), std::string::npos);
}

TEST_F(FileManagerCommands, RevealShowsTheEntryInTheFileManager) {
  // (A name that is not UTF-8 cannot travel in the page's JSON; the opener's own test has one.)
  PrivateSessionBus bus;
  // The bus and the manager come before the harness, so both are in place when it starts and when
  // the first request arrives.
  FakeFileManager manager(bus);
  HarnessProcess h;
  // "." stands for the repository folder itself and is expected back as root, without a trailing
  // part.
  for (std::string file : std::vector<std::string>{".", "src/a b#1%.txt", "inside-link", "src"}) {
    json a = h.answer(h.call("reveal_file", args(file)));
    EXPECT_TRUE(a.contains("ok")) << file << ": " << a.dump();
  }
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{root, root + "/src/a b#1%.txt", root + "/inside-link",
                                                       root + "/src"}));
  // While the file manager answers on the bus, the fallback through xdg-open must not run as well.
  EXPECT_TRUE(stubs.lines().empty());
}

TEST_F(FileManagerCommands, RevealWithoutABusOpensTheParentFolder) {
  // Removes the variable instead of emptying it, before the harness starts, so the process has no
  // bus address from there.
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  HarnessProcess h;
  h.ok(h.call("reveal_file", args("src/a b#1%.txt")));
  // The opener is given the folder "src" rather than the file, because opening the file would
  // start its default program instead of showing where it is.
  EXPECT_EQ(stubs.calls(1), std::vector<std::string>{"xdg-open [" + root + "/src]"});
  fs::remove(stub_dir / "xdg-open");
  // Removing the stub isn't enough, as the system may have its own xdg-open. PATH is cut down to
  // the stub folder, and a new harness is started to pick that up.
  ScopedEnv no_opener("PATH", stub_dir.string());
  HarnessProcess without;
  json a = without.answer(without.call("reveal_file", args("src/a b#1%.txt")));
  ASSERT_TRUE(a.contains("err")) << a.dump();
  EXPECT_EQ(a["err"]["kind"], "io");
  // The message names the file manager, which tells this failure apart from that of
  // open_file_default, although both have the kind io.
  EXPECT_NE(a["err"]["message"].get<std::string>().find("the file manager didn't open"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
