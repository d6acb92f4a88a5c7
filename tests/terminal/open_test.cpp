/*
 * Checks the way from a request to a running shell: the JSON is parsed, a shell is picked with its
 * title and arguments, and the terminal starts in the repository with the child's environment. The
 * picking and listing tests pass a handmade environment; the opening tests use the process's own.
 * The shells named here have to be installed, since a program that cannot be run is passed over.
 */
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "terminal/open.hpp"
#include "terminal/shells.hpp"
#include "terminal/terminal_support.hpp"

namespace vorn::terminal {
namespace {

namespace fs = std::filesystem;
using test::Terms;

// The last fallback, used when SHELL is missing or relative. The user needs an entry in the
// password database. The text is copied because a later getpwuid call may overwrite its storage.
std::string password_shell() { return ::getpwuid(::getuid())->pw_shell; }

TEST(ShellChoice, ChosenProgramOrTheLoginShell) {
  test::TempDir dir;
  test::write_file(dir / "plain", "data");
  const EnvList zsh_login{{"SHELL", "/usr/bin/zsh"}};
  struct Case {
    std::optional<std::string> chosen;
    EnvList env;
    std::string program, title;
    std::vector<std::string> args;
  };
  // The order is the chosen program, then SHELL, then the password database. An unusable choice
  // beside zsh_login therefore gives /usr/bin/zsh, whatever the user's own shell is.
  const Case cases[] = {
      {"/bin/sh", zsh_login, "/bin/sh", "sh", {}},
      {"/usr/bin/zsh", {}, "/usr/bin/zsh", "zsh", {}},
      {"/bin/bash", {}, "/bin/bash", "bash", {"--login", "-i"}},
      {std::nullopt, zsh_login, "/usr/bin/zsh", "zsh", {}},
      {std::nullopt, {}, password_shell(), program_title(password_shell()), shell_args(program_title(password_shell()))},
      // A relative SHELL does not count.
      {std::nullopt, {{"SHELL", "zsh"}}, password_shell(), program_title(password_shell()),
       shell_args(program_title(password_shell()))},
      // Unusable choices fall back to the login shell, silently.
      {"sh", zsh_login, "/usr/bin/zsh", "zsh", {}},
      {(dir / "missing").string(), zsh_login, "/usr/bin/zsh", "zsh", {}},
      {(dir / "plain").string(), zsh_login, "/usr/bin/zsh", "zsh", {}},
      {dir.path().string(), zsh_login, "/usr/bin/zsh", "zsh", {}},
  };
  for (const Case& c : cases) {
    auto picked = pick_shell(c.chosen, c.env);
    ASSERT_TRUE(picked) << c.chosen.value_or("default");
    EXPECT_EQ(picked->program, c.program) << c.chosen.value_or("default");
    EXPECT_EQ(picked->title, c.title);
    EXPECT_EQ(picked->args, c.args);
  }
}

TEST(ShellChoice, TitlesAndArguments) {
  // The last extension goes, so a.b.c gives a.b, but a leading dot begins a name and .profile
  // stays whole.
  EXPECT_EQ(program_title("/x/pwsh.exe"), "pwsh");
  EXPECT_EQ(program_title("/x/.profile"), ".profile");
  EXPECT_EQ(program_title("/x/a.b.c"), "a.b");
  EXPECT_EQ(shell_args("PWSH"), std::vector<std::string>{"-NoLogo"});
  EXPECT_EQ(shell_args("powershell"), std::vector<std::string>{"-NoLogo"});
  EXPECT_EQ(shell_args("Bash"), (std::vector<std::string>{"--login", "-i"}));
  EXPECT_EQ(shell_args("cmd"), std::vector<std::string>{});
}

TEST(ShellList, SystemListThenTheLoginShellOncePerProgram) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  // Two of these eight lines remain. /usr/bin/sh and /usr/bin/bash lead to programs already
  // listed; the comment, the bare name, the missing path and the folder are passed over. SHELL
  // then adds zsh as the third entry.
  test::write_file(dir / "shells", "/bin/sh\n/usr/bin/sh\n/bin/bash\n/usr/bin/bash\n# note\nfish\n/nonexistent/fish\n" +
                                       (dir / "folder").string() + "\n");
  auto list = list_shells(dir / "shells", {{"SHELL", "/usr/bin/zsh"}});
  nlohmann::ordered_json got = list;
  EXPECT_EQ(got.dump(), R"([{"path":"/bin/sh","name":"sh"},{"path":"/bin/bash","name":"bash"},)"
                        R"({"path":"/usr/bin/zsh","name":"zsh"}])");
  // Without a list file: the login shell alone.
  nlohmann::ordered_json alone = list_shells(dir / "missing", {{"SHELL", "/bin/sh"}});
  EXPECT_EQ(alone.dump(), R"([{"path":"/bin/sh","name":"sh"}])");
}

TEST(TerminalOpen, ShellGetsTheChildEnvironmentInTheCanonicalRepository) {
  test::GitRepo repo;
  fs::create_directory_symlink(repo.path(), repo.path().parent_path() / "link");
  // The child must get a new TERM, lose both Git locations and keep GIT_CONFIG_COUNT. SHELL is
  // fixed so that the title is sh on any machine.
  test::ScopedEnv term("TERM", "dumb"), dir("GIT_DIR", "/elsewhere"), tree("Git_Work_Tree", "/elsewhere"),
      count("GIT_CONFIG_COUNT", "2"), shell("SHELL", "/bin/sh");
  Terms terms;
  test::Recorder rec;
  TerminalOpenRequest req;
  auto opened = open(terms.t, repo.path().parent_path() / "link", req, std::nullopt, rec.outlet(), terms.t.epoch());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->title, "sh");
  std::string script = "echo \"[$TERM $COLORTERM $TERM_PROGRAM]\" \"<${GIT_DIR-no}${Git_Work_Tree-ne}>\" "
                       "\"($GIT_CONFIG_COUNT)\"; pwd -P; exit\r";
  ASSERT_EQ(write(terms.t, opened->id, script, false), true);
  ASSERT_TRUE(rec.wait_exit());
  // The terminal may echo the typed line too, but with its $ names unexpanded, so the text
  // searched for has to be the shell's answer.
  std::string out = rec.text();
  EXPECT_NE(out.find("[xterm-256color truecolor VORN] <none> (2)\r\n" + fs::canonical(repo.path()).string() + "\r\n"),
            std::string::npos)
      << out;
}

TEST(TerminalOpen, RequestsAndTheKindsNotAvailable) {
  auto req = nlohmann::json::parse(R"({"kind":{"kind":"shell"},"cols":100,"rows":30})").get<TerminalOpenRequest>();
  EXPECT_EQ(req.kind.kind, TerminalKind::Tag::shell);
  EXPECT_EQ(req.cols, 100);
  auto ai = nlohmann::json::parse(R"({"kind":{"kind":"ai","resume":true,"prompt":null},"cols":2,"rows":1})")
                .get<TerminalOpenRequest>();
  EXPECT_EQ(ai.kind.kind, TerminalKind::Tag::ai);
  EXPECT_TRUE(ai.kind.resume);
  // Refused in parsing: a kind that is no object, an unknown kind, -1 and 70000 columns, and an ai
  // kind without a prompt key, although a null prompt was accepted above.
  for (const char* bad : {R"({"kind":"shell","cols":1,"rows":1})", R"({"kind":{"kind":"fish"},"cols":1,"rows":1})",
                          R"({"kind":{"kind":"shell"},"cols":-1,"rows":1})",
                          R"({"kind":{"kind":"shell"},"cols":70000,"rows":1})",
                          R"({"kind":{"kind":"ai","resume":true},"cols":1,"rows":1})"}) {
    EXPECT_THROW(nlohmann::json::parse(bad).get<TerminalOpenRequest>(), std::exception) << bad;
  }

  test::GitRepo repo;
  Terms terms;
  test::Recorder rec;
  auto refused = open(terms.t, repo.path(), ai, std::nullopt, rec.outlet(), terms.t.epoch());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::terminalFailed));
  // A bad size is refused for a shell.
  TerminalOpenRequest tiny;
  tiny.cols = 1;
  auto small = open(terms.t, repo.path(), tiny, std::nullopt, rec.outlet(), terms.t.epoch());
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().is(ErrorCode::terminalSize));
  // The parent folder exists but is no repository, and the default request asks for a shell, so
  // the folder is the reason for the refusal.
  auto not_repo = open(terms.t, repo.path().parent_path(), TerminalOpenRequest{}, std::nullopt, rec.outlet(),
                       terms.t.epoch());
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().is(ErrorKind::notARepo));
}

}  // namespace
}  // namespace vorn::terminal
