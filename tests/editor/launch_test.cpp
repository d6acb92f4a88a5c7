/*
 * Checks that launch turns an editor choice and a target into a running process, and that failures
 * come back as editorMissing. The choice picks a built-in kind, looked up through the search
 * variables, or a custom editor from the list passed in. Its template is expanded into arguments,
 * and the process starts in the given folder with the environment from launch_env. Stub programs
 * record how they were started, and the tests read that back with starts(n), n being the number of
 * launches expected.
 */
#include "editor/launch.hpp"

#include <gtest/gtest.h>

#include "support/editor_stub.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::editor {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
namespace fs = std::filesystem;

TEST(EditorTemplate, Expands) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> line;
    std::vector<std::string> args;
  } cases[] = {
      {"-g {path}:{line}", 12, {"-g", "/r/a b.txt:12"}},
      {"{path}:{line}", 12, {"/r/a b.txt:12"}},
      {"{path}", std::nullopt, {"/r/a b.txt"}},
      {"--line={line} '' \"x\\\"y\" {path}", 7, {"--line=7", "", "x\"y", "/r/a b.txt"}},
  };
  for (const Case& c : cases) {
    auto args = template_::expand(c.text, "/r/a b.txt", c.line);
    ASSERT_TRUE(args) << c.text;
    EXPECT_EQ(*args, c.args) << c.text;
  }
  // Without a line (a folder), {line} does not parse; nor does a blank template.
  for (auto [text, line] : {std::pair<const char*, std::optional<std::uint32_t>>{"{path}:{line}", std::nullopt},
                            {"   ", 1}, {"{line}", 1}, {"'{path}", 1}}) {
    auto args = template_::expand(text, "/r", line);
    ASSERT_FALSE(args) << text;
    EXPECT_TRUE(args.error().is(ErrorKind::editorMissing)) << text;
  }
}

TEST(EditorLaunchEnv, DropsTerminalAndRepositoryVariables) {
  // Names on Linux are case-sensitive, so git_dir and GIT_DIR are two variables here and both can
  // be set at once. The odd spellings check that dropping a name does not depend on its case.
  test::ScopedEnv term("TERM", "dumb"), colorterm("colorterm", "x"), claude("CLAUDECODE", "1"),
      git_dir("git_dir", "/elsewhere"), git_dir2("GIT_DIR", "/elsewhere"), work("GIT_WORK_TREE", "/w"),
      params("GIT_CONFIG_PARAMETERS", "'a.b'='c'"), mine("VORN_TEST_KEEP", "kept");
  terminal::EnvList env = launch_env();
  auto has = [&](std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const auto& p) { return terminal::same_env_name(p.first, name); });
  };
  for (const char* name : {"TERM", "COLORTERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION", "CLAUDECODE", "GIT_DIR",
                           "GIT_WORK_TREE"})
    EXPECT_FALSE(has(name)) << name;
  auto value = [&](std::string_view name) {
    for (const auto& [n, v] : env)
      if (n == name) return v;
    return std::string("<none>");
  };
  EXPECT_EQ(value("GIT_CONFIG_PARAMETERS"), "'a.b'='c'");
  EXPECT_EQ(value("VORN_TEST_KEEP"), "kept");
}

class EditorLaunch : public ::testing::Test {
 protected:
  // Must stay above work, whose initializer reads it: members are built in declaration order.
  TempDir dir;
  fs::path work = dir / "work folder";
  void SetUp() override { fs::create_directories(work); }
  // No home, a PATH of one folder and a root under the temporary folder keep editors installed on
  // the machine out of the search.
  EditorSearchVars vars(const fs::path& bin) { return EditorSearchVars{std::nullopt, bin.string(), dir / "root"}; }
  static CustomEditor custom(std::string id, std::string program, std::string file_args = "{path}",
                             std::string folder_args = "{path}") {
    return CustomEditor{std::move(id), "Editor", std::move(program), std::move(file_args), std::move(folder_args)};
  }
};

TEST_F(EditorLaunch, BuiltInKindsGetTheirTemplates) {
  test::EditorStub code(dir / "bin", "code"), zed(dir / "bin", "zed");
  auto file = EditorTarget::file("/r/a b.txt", 12);
  ASSERT_TRUE(launch(EditorChoice::builtin(EditorKind::vsCode), {}, file, work, vars(dir / "bin"), launch_env()));
  ASSERT_TRUE(launch(EditorChoice::builtin(EditorKind::zed), {}, file, work, vars(dir / "bin"), launch_env()));
  ASSERT_TRUE(launch(EditorChoice::builtin(EditorKind::zed), {}, EditorTarget::folder("/r"), work, vars(dir / "bin"),
                     launch_env()));
  auto code_starts = code.starts(1);
  ASSERT_EQ(code_starts.size(), 1u);
  EXPECT_EQ(code_starts[0].args, (std::vector<std::string>{"-g", "/r/a b.txt:12"}));
  // The folder a process reports has its links resolved, so the expected path is made canonical
  // too.
  EXPECT_EQ(code_starts[0].cwd, fs::canonical(work).string());
  auto zed_starts = zed.starts(2);
  ASSERT_EQ(zed_starts.size(), 2u);
  // The two starts may be recorded in either order, as launch does not wait, so the lists are
  // sorted. The one holding /r comes first because /r is a prefix of the other path.
  std::vector<std::vector<std::string>> zed_args{zed_starts[0].args, zed_starts[1].args};
  std::sort(zed_args.begin(), zed_args.end());
  EXPECT_EQ(zed_args, (std::vector<std::vector<std::string>>{{"/r"}, {"/r/a b.txt:12"}}));
  // Not installed: editorMissing.
  auto missing = launch(EditorChoice::builtin(EditorKind::cursor), {}, file, work, vars(dir / "bin"), launch_env());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::editorMissing));
}

TEST_F(EditorLaunch, CustomEditorsThatCannotStart) {
  test::EditorStub stub(dir / "bin", "ed");
  test::write_file(dir / "bin/noexec", "#!/bin/sh\n");
  fs::permissions(dir / "bin/noexec", fs::perms::owner_read | fs::perms::owner_write);
  // Absolute, as a custom program must be: the first case names the bare ed, which lies in the
  // PATH folder, and is still refused.
  std::string program = stub.program().string();
  struct Case {
    const char* name;
    std::vector<CustomEditor> editors;
    std::string choice;
    EditorTarget target;
  } cases[] = {
      {"relative program on PATH", {custom("a", "ed")}, "a", EditorTarget::file("/r/x", 1)},
      {"unknown id", {custom("a", program)}, "b", EditorTarget::file("/r/x", 1)},
      {"blank file template", {custom("a", program, "   ")}, "a", EditorTarget::file("/r/x", 1)},
      {"folder template with a line", {custom("a", program, "{path}", "{path}:{line}")}, "a",
       EditorTarget::folder("/r")},
      {"no execute bit", {custom("a", (dir / "bin/noexec").string())}, "a", EditorTarget::file("/r/x", 1)},
      {"missing program", {custom("a", (dir / "bin/none").string())}, "a", EditorTarget::file("/r/x", 1)},
  };
  for (const Case& c : cases) {
    auto r = launch(EditorChoice::custom_editor(c.choice), c.editors, c.target, work, vars(dir / "bin"), launch_env());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::editorMissing)) << c.name;
  }
  // A working folder that is gone: the start fails.
  auto gone = launch(EditorChoice::custom_editor("a"), {custom("a", program)}, EditorTarget::file("/r/x", 1),
                     dir / "gone", vars(dir / "bin"), launch_env());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorKind::editorMissing));
  // The stub exists and can run, so an empty record shows that the refusals came without starting
  // it.
  EXPECT_TRUE(stub.read().empty());
}

TEST_F(EditorLaunch, CustomEditorGetsItsWordsByteForByte) {
  // Two programs share the id same; the one listed first is launched and the second stays unused.
  test::EditorStub first(dir / "one", "ed"), second(dir / "two", "ed");
  std::vector<CustomEditor> editors{
      custom("same", first.program().string(), "--goto \"{path}:{line}\" 'say \"hi\"' $HOME `x` ;"),
      custom("same", second.program().string())};
  test::ScopedEnv gitdir("Git_Dir", "/x"), params("GIT_CONFIG_PARAMETERS", "'core.x'='1'"), term("TERM", "dumb"),
      claude("CLAUDECODE", "1");
  ASSERT_TRUE(launch(EditorChoice::custom_editor("same"), editors, EditorTarget::file("/r/a;$(touch pwned) b.txt", 3),
                     work, vars(dir / "bin"), launch_env()));
  auto starts = first.starts(1);
  ASSERT_EQ(starts.size(), 1u);
  // Quotes group words and are removed, so 'say "hi"' arrives as one argument. No shell reads the
  // result: $HOME, the backticks and the semicolon arrive as plain text.
  EXPECT_EQ(starts[0].args,
            (std::vector<std::string>{"--goto", "/r/a;$(touch pwned) b.txt:3", "say \"hi\"", "$HOME", "`x`", ";"}));
  // A shell would have run the command inside the file name and left this file in the working
  // folder.
  EXPECT_FALSE(fs::exists(work / "pwned"));
  const auto& env = starts[0].env;
  for (const char* name : {"TERM", "COLORTERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION", "CLAUDECODE", "Git_Dir"})
    EXPECT_EQ(env.count(name), 0u) << name;
  EXPECT_EQ(env.at("GIT_CONFIG_PARAMETERS"), "'core.x'='1'");
  EXPECT_TRUE(second.read().empty());
}

TEST_F(EditorLaunch, AnswersWithoutWaitingAndReapsTheEditor) {
  // The gate keeps the stub alive, so the checks below meet a running process.
  test::EditorStub slow(dir / "bin", "code", /*gated=*/true);
  ASSERT_TRUE(launch(EditorChoice::builtin(EditorKind::vsCode), {}, EditorTarget::folder("/r"), work,
                     vars(dir / "bin"), launch_env()));
  auto starts = slow.starts(1);
  ASSERT_EQ(starts.size(), 1u);
  pid_t pid = starts[0].pid;
  // The launch answered while the editor still waits at its gate.
  EXPECT_FALSE(test::process_gone(pid));
  // A session id equal to the process id means the editor leads a session of its own, apart from
  // the one the tests run in.
  EXPECT_EQ(starts[0].sid, pid);
  slow.open_gate();
  // Reaped by its own thread: not even a zombie stays.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 10s));
}

}  // namespace
}  // namespace vorn::editor
