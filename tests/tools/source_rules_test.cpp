// The one-place rules of the back end's sources, run on small trees of their own: each
// rule refuses a planted file that breaks it and lets its own home do the same thing.

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace vorn::test {
namespace {

// Gives the built checker the tree's root as its only argument. The tests read its status, 0 when
// the rules hold and 1 when one is broken, and its findings from standard output.
RunResult check(const TempDir& dir) { return run({(build_dir() / "vorn_source_rules").string(), dir.path().string()}); }

// A tree whose files do each thing only where it belongs.
void plant_clean_tree(const TempDir& dir) {
  // The first three files each do, in the place allowed for it, something the rules forbid
  // elsewhere: io.cpp opens a file stream and makes a system error, fields.cpp words a decoder
  // text, and replace_file.cpp calls the system's rename.
  write_file(dir / "src/base/io.cpp", "std::ifstream in(path);\nreturn {errno, std::generic_category()};\n");
  write_file(dir / "src/base/fields.cpp", "return \"missing field `\" + key + \"`\";\n");
  write_file(dir / "src/base/replace_file.cpp", "if (::rename(temp, target) != 0) return io::last_error();\n");
  // Near misses that must pass: forbidden words inside a comment, and a rename that is a function
  // of git::branch, not the system's.
  write_file(dir / "src/git/run/cli.cpp", "// strerror( in a comment, or git's `x` must be y, names nothing\n"
                                          "auto moved = git::branch::rename(repo, from, to);\n");
}

TEST(SourceRules, AcceptsATreeThatKeepsEachThingInItsPlace) {
  TempDir dir;
  plant_clean_tree(dir);
  RunResult r = check(dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The count matches the files planted above, so a checker that skipped one would fail here even
  // with status 0.
  EXPECT_NE(r.out.find("every one-place rule holds in 4 files"), std::string::npos) << r.out;
}

TEST(SourceRules, RefusesEachRuleBrokenOutsideItsHome) {
  struct Case {
    const char* file;
    const char* text;
    // The start of the expected report: path, line and rule. The line is counted within `text`, so
    // crash.cpp, with strerror on its second line, is reported at 2.
    const char* finding;
  };
  const Case cases[] = {
      {"src/platform/pty.cpp", "std::error_code last_error() { return {errno, std::system_category()}; }\n",
       "src/platform/pty.cpp:1: system-error texts"},
      {"src/app/crash.cpp", "x();\nlog(std::strerror(e));\n", "src/app/crash.cpp:2: system-error texts"},
      {"src/terminal/open.cpp", "throw std::invalid_argument(\"`cols` must be a whole number\");\n",
       "src/terminal/open.cpp:1: decoder texts"},
      {"src/git/sync/pull.cpp", "fail(\"unknown variant `\" + name + \"`, expected `a` or `b`\");\n",
       "src/git/sync/pull.cpp:1: decoder texts"},
      {"src/library/clone.cpp", "  int rc = ::rename(a.c_str(), b.c_str());\n", "src/library/clone.cpp:1: renames"},
      {"src/avatar/disk.cpp", "std::filesystem::rename(a, b, ec);\n", "src/avatar/disk.cpp:1: renames"},
      {"src/settings/store.cpp", "renameat2(AT_FDCWD, a, AT_FDCWD, b, 0);\n", "src/settings/store.cpp:1: renames"},
      {"src/git/store/pack_reader.cpp", "std::ifstream alternates(path);\n", "src/git/store/pack_reader.cpp:1: file streams"},
      {"src/carriers/picks.cpp", "std::ofstream out(file);\n", "src/carriers/picks.cpp:1: file streams"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new tree for each case keeps an earlier planted file from causing the finding. The clean
    // tree passes by itself, so status 1 comes from the one file added.
    TempDir dir;
    plant_clean_tree(dir);
    write_file(dir / c.file, c.text);
    RunResult r = check(dir);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
  }
}

TEST(SourceRules, RefusesAModuleOfGitOverItsLimitAndCountsEachModuleApart) {
  TempDir dir;
  plant_clean_tree(dir);
  std::string lines;
  // One declaration a line gives 1600 lines: one such file stays under the limit of 3000, two in
  // the same module go over it.
  for (int i = 0; i < 1600; ++i) lines += "int x" + std::to_string(i) + ";\n";
  write_file(dir / "src/git/diff/a.cpp", lines);
  write_file(dir / "src/git/sync/b.cpp", lines);
  RunResult apart = check(dir);
  EXPECT_EQ(apart.status, 0) << apart.out;  // 1,600 lines in each of two modules

  // A header counts towards its module like a source file: diff now has 1600 + 1600 = 3200 lines.
  write_file(dir / "src/git/diff/c.hpp", lines);
  RunResult over = check(dir);
  EXPECT_EQ(over.status, 1) << over.out;
  EXPECT_NE(over.out.find("src/git/diff/: module size: 3200 lines, over 3000"), std::string::npos) << over.out;
  // sync still has 1600 lines, so the report must not name it.
  EXPECT_EQ(over.out.find("src/git/sync/"), std::string::npos) << over.out;
}

}  // namespace
}  // namespace vorn::test
