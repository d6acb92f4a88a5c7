/*
 * Checks the log from the name of a record's module down to the bytes and permissions on disk. A
 * source path gives a target, write_record filters by target and level and joins the fields to the
 * message, and RotatingFile appends to vorn.log and moves a full file to a dated name. install
 * sets logging up for the whole process, so its tests call it in a child process, while the
 * rotation tests drive RotatingFile directly with a clock that stands still.
 */
#include "base/logging.hpp"

#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace vorn;
using namespace vorn::logging;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

// A leading src and the extension are dropped, both separators count, and a closing mod, lib or
// main adds nothing. A path with a part that cannot stand in a target, such as an empty part, a
// capital, a hyphen or a drive, gives the bare vorn_lib and not a partial target.
TEST(LogTarget, FromSourceFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"src/git/net.cpp", "vorn_lib::git::net"},
      {"src\\git\\net.cpp", "vorn_lib::git::net"},
      {"src/git/net", "vorn_lib::git::net"},
      {"src/quit/mod.cpp", "vorn_lib::quit"},
      {"src/commands", "vorn_lib::commands"},
      {"src/lib", "vorn_lib"},
      {"src/main.cpp", "vorn_lib"},
      {"src/mod", "vorn_lib"},
      {"src", "vorn_lib"},
      {"src/", "vorn_lib"},
      {"C:/repo/src/app", "vorn_lib"},
      {"/src/a", "vorn_lib"},
      {"/work/main/src/git/net.cpp", "vorn_lib"},
      {"build/gen", "vorn_lib::build::gen"},
      {"src/a/src/b", "vorn_lib::a::src::b"},
      {"src/Git/net", "vorn_lib"},
      {"src/my-mod", "vorn_lib"},
      {"src/git//net", "vorn_lib"},
  };
  for (const auto& [file, target] : cases) EXPECT_EQ(target_for_source(file), target) << file;
}

TEST(LogTarget, EachModuleLogsUnderItsOwnTarget) {
  namespace m = vorn::logging::modules;
  // The first member is a reference, so the program's own Module objects are asked and not copies
  // of them.
  const std::pair<const Module&, const char*> cases[] = {
      {m::app, "vorn_lib::app"},
      {m::lib, "vorn_lib"},
      {m::client, "vorn_lib::client"},
      {m::logging, "vorn_lib::logging"},
      {m::commands, "vorn_lib::commands"},
      {m::launch, "vorn_lib::launch"},
      {m::crash, "vorn_lib::crash"},
      {m::appearance, "vorn_lib::appearance"},
      {m::file_menu, "vorn_lib::file_menu"},
      {m::settings, "vorn_lib::settings"},
      {m::profile_sync, "vorn_lib::profile_sync"},
      {m::profiles, "vorn_lib::profiles"},
      {m::github_cache, "vorn_lib::github::cache"},
      {m::avatar_disk, "vorn_lib::avatar::disk"},
      {m::avatar_fetch, "vorn_lib::avatar::fetch"},
      {m::library, "vorn_lib::library"},
      {m::library_ops, "vorn_lib::library::ops"},
      {m::quit, "vorn_lib::quit"},
      {m::cli, "vorn_lib::cli"},
      {m::git_net, "vorn_lib::git::net"},
      {m::git_global_rules, "vorn_lib::git::global_rules"},
      {m::git_hooks_tracer, "vorn_lib::git::hooks::tracer"},
      {m::watch, "vorn_lib::watch"},
      {m::watch_debounce, "vorn_lib::watch::debounce"},
      {m::askpass_server, "vorn_lib::askpass::server"},
      {m::bridge, "vorn_lib::bridge"},
      {m::shell, "vorn_lib::shell"},
      {m::ai_explain_cache, "vorn_lib::ai::explain_cache"},
  };
  for (const auto& [module, target] : cases) EXPECT_EQ(module.target(), target) << module.source();
}

TEST(LogFields, PrintedForms) {
  struct Case {
    LogField field;
    const char* printed;
  };
  // 4294967295 is the largest unsigned 32-bit value and would print as -1 if it passed through a
  // signed int. Byte 250 names no error kind and still gives a printable word.
  const Case cases[] = {
      {LogField::millis(0), "0 ms"},
      {LogField::millis(1500), "1500 ms"},
      {LogField::count(4294967295u), "4294967295"},
      {LogField::status(404), "status 404"},
      {LogField::text_of("as is"), "as is"},
      {LogField::io(IoErrorKind::NotFound), "NotFound"},
      {LogField::io(IoErrorKind::Uncategorized), "Uncategorized"},
      {LogField::kind(VornErrorKind(ErrorKind::repoBusy)), "repoBusy"},
      {LogField::kind(VornErrorKind(ErrorCode::noSuchBranch)), "noSuchBranch"},
      {LogField::kind(VornErrorKind::from_byte(250)), "unknown"},
  };
  for (const auto& c : cases) {
    std::string line;
    format_value(c.field, line);
    EXPECT_EQ(line, c.printed);
  }
  EXPECT_EQ(io_error_kind(ENOENT), IoErrorKind::NotFound);
  EXPECT_EQ(io_error_kind(EACCES), IoErrorKind::PermissionDenied);
  EXPECT_EQ(io_error_name(IoErrorKind::ExecutableFileBusy), "ExecutableFileBusy");
}

TEST(LogLines, FieldsFollowTheSeparatorAndFiltersApply) {
  std::vector<std::tuple<LogLevel, std::string, std::string>> seen;
  // The target and the line arrive as views, which own nothing, so they are copied into strings
  // before the callback returns.
  vorn::logging::testing::Capture capture([&](LogLevel l, std::string_view t, std::string_view line) {
    seen.emplace_back(l, std::string(t), std::string(line));
  });
  write_record("vorn_lib::x", LogLevel::warn, "a", std::vector{LogField::text_of("x"), LogField::text_of("y")});
  write_record("vorn_lib", LogLevel::info, "alone");
  // Sharing the first letters is not enough: a target passes when it is vorn_lib itself or goes on
  // with "::", so vorn_library and vorn_lib_x are both dropped.
  write_record("vorn_library", LogLevel::warn, "dropped");
  write_record("vorn_lib_x", LogLevel::warn, "dropped");
  write_record("vorn_lib::x", LogLevel::trace, "dropped");
  write_record("vorn_lib::x", LogLevel::debug, "debug passes whatever the switch");
  // Of six records three remain: the warn on vorn_lib::x, the info on vorn_lib and the debug one.
  // The check has to stop the test on failure, because the lines below index up to seen[2].
  ASSERT_EQ(seen.size(), 3u);
  // The byte 0x1f parts the message from its fields, and a comma and a space part the fields. The
  // escape ends before the x only because x is no hex digit; a field starting with a digit or a to
  // f would be read as part of it.
  EXPECT_EQ(std::get<2>(seen[0]), "a\x1fx, y");
  EXPECT_EQ(std::get<2>(seen[1]), "alone");
  EXPECT_EQ(std::get<1>(seen[2]), "vorn_lib::x");
  EXPECT_EQ(std::get<0>(seen[2]), LogLevel::debug);
}

TEST(LogInstall, WritesTheLineFormatToVornLog) {
  TempDir dir;
  // The block runs in a child process, so the logger it installs does not stay on for the other
  // tests. The parent then reads the file that the child left.
  EXPECT_EXIT(
      {
        bool ok = install(dir.path() / "logs");
        log(modules::library, LogLevel::warn, "library save failed", {LogField::io(IoErrorKind::NotFound)});
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = read_file(dir.path() / "logs" / "vorn.log");
  // regex_match has to match the whole text, so this also proves that install writes no line of
  // its own.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[WARN\]\[vorn_lib::library\] library save failed\x1fNotFound\n)")))
      << text;
}

TEST(LogInstall, UnusableFolderLeavesLoggingOffWithAWarning) {
  TempDir dir;
  // A plain file in the folder's place makes the set-up fail for root too, which permission bits
  // would not do.
  write_file(dir.path() / "logs", "a file where the log folder should be");
  // The child exits with 0 only if install returned false, the flag is set, and the error() call
  // between them came back. The last argument is looked for in the child's standard error.
  EXPECT_EXIT(
      {
        bool ok = install(dir.path() / "logs");
        error(modules::lib, "still fine");
        std::exit(!ok && log_unavailable.load() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "warning: log file unavailable");
}

namespace {

// Lists whatever is in the folder besides vorn.log, so stray files show up in the comparisons too.
// Sorting is needed because directory_iterator promises no order.
std::vector<std::string> dated_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "vorn.log") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// With a clock that does not move, two rotations fall in the same second and meet over the same
// file name. tm_year counts from 1900 and tm_mon from 0, so month 11 is December.
std::tm fixed_time() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 15;
  tm.tm_hour = 6;
  tm.tm_min = 19;
  tm.tm_sec = 40;
  return tm;
}

}  // namespace

TEST(LogRotation, FullFileIsRotatedAtStart) {
  TempDir dir;
  write_file(dir / "vorn.log", std::string(1'000'000, 'x'));
  RotatingFile file(dir.path(), RotatingFile::default_limit, fixed_time);
  // At open a file of exactly 1'000'000 bytes already counts as full, whereas a write may still
  // bring the file up to exactly that size.
  ASSERT_FALSE(file.open());
  EXPECT_EQ(fs::file_size(dir / "vorn.log"), 0u);
  EXPECT_EQ(dated_files(dir.path()), std::vector<std::string>{"vorn_2026-12-15_06-19-40.log"});
}

TEST(LogRotation, RotatesOnTheWriteThatPassesTheLimit) {
  TempDir dir;
  write_file(dir / "vorn.log", std::string(999'999, 'x'));
  RotatingFile file(dir.path(), RotatingFile::default_limit, fixed_time);
  ASSERT_FALSE(file.open());
  EXPECT_TRUE(dated_files(dir.path()).empty());
  ASSERT_FALSE(file.write("y"));  // exactly at the limit: still fits
  EXPECT_TRUE(dated_files(dir.path()).empty());
  // 1'000'000 bytes and 2 more pass the limit, so the old content is moved away first and the new
  // text goes whole into an empty file.
  ASSERT_FALSE(file.write("z\n"));
  EXPECT_EQ(read_file(dir / "vorn.log"), "z\n");
  // 2 + 999'999 is 1'000'001, one byte too many, so the file rotates again. The dated name is
  // already taken in this second, hence the suffix _1.
  ASSERT_FALSE(file.write(std::string(999'999, 'w')));
  EXPECT_EQ(dated_files(dir.path()),
            (std::vector<std::string>{"vorn_2026-12-15_06-19-40.log", "vorn_2026-12-15_06-19-40_1.log"}));
}

TEST(LogRotation, OneLongWriteIntoAnEmptyFileIsNotRotated) {
  TempDir dir;
  RotatingFile file(dir.path(), RotatingFile::default_limit, fixed_time);
  ASSERT_FALSE(file.open());
  // The write alone is over the limit, but rotating an empty file would only leave an empty dated
  // file, so the text goes in unsplit.
  ASSERT_FALSE(file.write(std::string(2'000'000, 'x')));
  EXPECT_TRUE(dated_files(dir.path()).empty());
  EXPECT_EQ(fs::file_size(dir / "vorn.log"), 2'000'000u);
}

TEST(LogRotation, KeepsTheNewestFourDatedFiles) {
  TempDir dir;
  for (const char* name : {"vorn_2026-01-01_00-00-00.log", "vorn_2026-02-01_00-00-00.log.bak",
                           "vorn_2026-03-01_00-00-00.log", "vorn_2026-04-01_00-00-00.log",
                           "vorn_2026-05-01_00-00-00.log", "other.log"})
    write_file(dir / name, "old\n");
  RotatingFile file(dir.path(), 10, fixed_time);
  // Opening prunes as well. The .bak file counts as dated because its name begins like the others,
  // so there are five and the oldest, from January, goes. other.log does not count and stays.
  ASSERT_FALSE(file.open());
  EXPECT_EQ(dated_files(dir.path()),
            (std::vector<std::string>{"other.log", "vorn_2026-02-01_00-00-00.log.bak", "vorn_2026-03-01_00-00-00.log",
                                      "vorn_2026-04-01_00-00-00.log", "vorn_2026-05-01_00-00-00.log"}));
  // The first 6 bytes fit under the limit of 10; 6 more would make 12.
  ASSERT_FALSE(file.write("12345\n"));
  ASSERT_FALSE(file.write("12345\n"));  // passes 10 bytes: rotation keeps 3 older plus the new one
  EXPECT_EQ(dated_files(dir.path()),
            (std::vector<std::string>{"other.log", "vorn_2026-03-01_00-00-00.log", "vorn_2026-04-01_00-00-00.log",
                                      "vorn_2026-05-01_00-00-00.log", "vorn_2026-12-15_06-19-40.log"}));
}

TEST(LogRotation, TheFolderAndEveryLogFileAreTheUsersAlone) {
  TempDir dir;
  const fs::path folder = dir / "state" / "logs";
  // An earlier run's file readable by all is tightened when it is opened again.
  write_file(folder / "vorn.log", "old\n");
  // The modes are set outright, since those of a newly made file or folder depend on the umask of
  // whoever runs the test.
  ASSERT_EQ(::chmod((folder / "vorn.log").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits, so the result
  // compares directly with 0700 or 0600.
  auto mode = [](const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  RotatingFile file(folder, 12, fixed_time);
  ASSERT_FALSE(file.open());
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "vorn.log"), 0600u);
  // "old\n" and these 7 bytes make 11, which fits under 12; the next 7 make 18 and force the
  // rotation.
  ASSERT_FALSE(file.write("123456\n"));
  ASSERT_FALSE(file.write("123456\n"));  // rotates
  ASSERT_EQ(dated_files(folder), std::vector<std::string>{"vorn_2026-12-15_06-19-40.log"});
  EXPECT_EQ(mode(folder / "vorn_2026-12-15_06-19-40.log"), 0600u);
  EXPECT_EQ(mode(folder / "vorn.log"), 0600u);

  // A fresh folder and file are made private from the start.
  RotatingFile fresh(dir / "new" / "logs", 10, fixed_time);
  // Under the common umask of 022, default modes would leave 0755 and 0644 here.
  ASSERT_FALSE(fresh.open());
  EXPECT_EQ(mode(dir / "new" / "logs"), 0700u);
  EXPECT_EQ(mode(dir / "new" / "logs" / "vorn.log"), 0600u);
}
