// The `vorn` command's four commands through the test harness, whose program (the
// `vorn` beside it) is what the link points at.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"

using namespace vorn;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test gets its own home folder. The members are initialised in the order they are declared,
// and the paths are built from home, so it has to stay first.
struct LauncherCommands : ::testing::Test {
  test::IsolatedHome home;
  // The log stays out of ~/.local, which the tests turn into a file.
  test::ScopedEnv state{"XDG_STATE_HOME", (home.home() / "state").string()};
  fs::path log_file = home.home() / "state/com.tamsk.vorn/logs/vorn.log";
  fs::path link = home.home() / ".local/bin/vorn";
  fs::path registry = home.config() / "registry.json";
  fs::path built = test::build_dir() / "vorn";

  json status(const std::string& state) const { return {{"state", state}, {"location", link.string()}}; }
  // Null stands for no stored refusal; a refusal is the number 1.
  json declined() const { return json::parse(test::read_file(registry)).value("CliPathDeclined", json()); }
  // A log that does not exist yet reads as empty text.
  std::string log_text() const {
    std::error_code ec;
    return fs::exists(log_file, ec) ? test::read_file(log_file) : std::string();
  }
  // A unit separator, 0x1f, stands between the message and the error kind in the log.
  static std::string failure(const std::string& kind) { return "cli path edit failed\x1f" + kind; }
  static json cli_failed() { return {{"kind", "cliFailed"}}; }
  // Reduces an error to its kind, so comparisons do not depend on other fields it may carry.
  static json kind_of(const json& error) { return {{"kind", error.value("kind", "")}}; }
};

TEST_F(LauncherCommands, InstallAndUninstallRoundTrip) {
  test::HarnessProcess h;
  const std::string location = link.string();
  // Compares the raw text, which also fixes the order of the fields; the parsed comparisons below
  // would not notice a change there.
  EXPECT_EQ(h.raw_ok(h.call("cli_status")), R"({"state":"notInstalled","location":")" + location + R"("})");

  EXPECT_EQ(h.ok(h.call("install_cli")), status("installed"));
  EXPECT_EQ(fs::read_symlink(link), fs::canonical(built));
  EXPECT_EQ(declined(), json());
  struct stat first {};
  ASSERT_EQ(::lstat(link.c_str(), &first), 0);
  EXPECT_EQ(h.ok(h.call("install_cli")), status("installed"));
  struct stat again {};
  ASSERT_EQ(::lstat(link.c_str(), &again), 0);
  // The same inode shows that a second install left the link in place instead of making it anew.
  // lstat is needed because stat would follow the link to the program.
  EXPECT_EQ(again.st_ino, first.st_ino);

  EXPECT_EQ(h.ok(h.call("uninstall_cli")), status("notInstalled"));
  // symlink_status looks at the link itself. Plain exists follows it and would also report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // Uninstalling records the refusal, and repeating it with no link present keeps the record.
  EXPECT_EQ(declined(), 1);
  EXPECT_EQ(h.ok(h.call("uninstall_cli")), status("notInstalled"));
  EXPECT_EQ(declined(), 1);

  // A dangling link to an old copy is replaced, or removed.
  fs::create_symlink("/old/place/vorn", link);
  EXPECT_EQ(h.ok(h.call("cli_status")), status("stale"));
  EXPECT_EQ(h.ok(h.call("install_cli")), status("installed"));
  fs::remove(link);
  fs::create_symlink("/old/place/vorn", link);
  EXPECT_EQ(h.ok(h.call("uninstall_cli")), status("notInstalled"));
  EXPECT_EQ(h.finish(), 0);
  ASSERT_TRUE(fs::exists(log_file));
  EXPECT_EQ(log_text().find("cli path edit failed"), std::string::npos);
}

TEST_F(LauncherCommands, SomethingElseAtThePlaceIsNeverReplaced) {
  fs::create_directories(link.parent_path());
  for (bool script : {true, false}) {
    // Clears what the previous round left; in the first round there is nothing to remove. Only the
    // link goes, not the /usr/bin/env it points to.
    fs::remove(link);
    if (script) test::write_file(link, "#!/bin/sh\necho mine\n");
    else fs::create_symlink("/usr/bin/env", link);
    auto same = [&] { return script ? test::read_file(link) == "#!/bin/sh\necho mine\n" : fs::read_symlink(link) == "/usr/bin/env"; };
    test::HarnessProcess h;
    EXPECT_EQ(h.ok(h.call("cli_status")), status("blocked"));
    EXPECT_EQ(kind_of(h.err(h.call("install_cli"))), cli_failed());
    EXPECT_TRUE(same());
    // Uninstalling at a blocked place is not an error: it answers with the state, leaves the entry
    // alone and still stores the refusal.
    EXPECT_EQ(h.ok(h.call("uninstall_cli")), status("blocked"));
    EXPECT_TRUE(same());
    EXPECT_EQ(declined(), 1);
    EXPECT_EQ(h.finish(), 0);
  }
  std::string log = log_text();
  EXPECT_NE(log.find(failure("AlreadyExists")), std::string::npos) << log;
}

TEST_F(LauncherCommands, FailuresOfTheRefusalAndOfTheFolder) {
  test::HarnessProcess h;
  // The refusal cannot be stored: the link is not touched.
  fs::create_directories(registry);
  // A folder stands where the registry file belongs. Install has to clear the refusal before it
  // makes the link, so it stops there.
  EXPECT_EQ(kind_of(h.err(h.call("install_cli"))), cli_failed());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  fs::create_directories(link.parent_path());
  fs::create_symlink("/old/place/vorn", link);
  // Uninstall stores the refusal before it removes the link, so a failed store leaves the link as
  // it was.
  EXPECT_EQ(kind_of(h.err(h.call("uninstall_cli"))), cli_failed());
  EXPECT_EQ(fs::read_symlink(link), "/old/place/vorn");
  fs::remove(registry);
  fs::remove_all(home.home() / ".local");

  // The folder cannot be made: the refusal is already cleared.
  test::write_file(registry, R"({"CliPathDeclined":1})");
  test::write_file(home.home() / ".local/bin", "x");
  EXPECT_EQ(kind_of(h.err(h.call("install_cli"))), cli_failed());
  EXPECT_EQ(declined(), json());
  fs::remove_all(home.home() / ".local");
  test::write_file(home.home() / ".local", "x");
  // With .local itself a plain file, the status reads as not installed rather than failing.
  EXPECT_EQ(h.ok(h.call("cli_status")), status("notInstalled"));
  EXPECT_EQ(kind_of(h.err(h.call("install_cli"))), cli_failed());
  EXPECT_EQ(h.finish(), 0);
  std::string log = log_text();
  // Callers see just cliFailed; the log tells the causes apart. This one comes from the folder at
  // the registry's path.
  EXPECT_NE(log.find(failure("IsADirectory")), std::string::npos) << log;
  EXPECT_NE(log.find(failure("NotADirectory")), std::string::npos) << log;
}

TEST_F(LauncherCommands, ARelativeHomeIsUnsupported) {
  test::HarnessProcess h(std::map<std::string, std::string>{{"HOME", "rel"}});
  EXPECT_EQ(h.raw_ok(h.call("cli_status")), R"({"state":"unsupported","location":null})");
  EXPECT_EQ(kind_of(h.err(h.call("install_cli"))), cli_failed());
  EXPECT_EQ(declined(), json());  // cleared before the link was looked at
  EXPECT_EQ(h.finish(), 0);
  ASSERT_TRUE(fs::exists(log_file));
  // An unsupported home is an expected answer, so install fails without a line in the log.
  EXPECT_EQ(log_text().find("cli path edit failed"), std::string::npos);
}

TEST_F(LauncherCommands, OfferingReadsAndWritesNothing) {
  test::write_file(registry, R"({"CliPathDeclined":1})");
  // A whole settings file before the start: the start's own readers load it while the
  // test looks, and a file written under them (or an empty one) is one they replace.
  const fs::path settings = home.config() / "settings.json";
  test::write_file(settings, R"({"cliOffered":false})");
  test::HarnessProcess h;
  const std::string settings_before = test::read_file(settings), registry_before = test::read_file(registry);
  // The times are compared as well as the contents, since rewriting a file with the same bytes
  // would otherwise go unnoticed.
  auto settings_time = fs::last_write_time(settings), registry_time = fs::last_write_time(registry);
  EXPECT_EQ(h.raw_ok(h.call("offer_cli")), "null");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(test::read_file(settings), settings_before);
  EXPECT_EQ(test::read_file(registry), registry_before);
  EXPECT_EQ(fs::last_write_time(settings), settings_time);
  EXPECT_EQ(fs::last_write_time(registry), registry_time);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Run from the updater's versioned layout, the link names the `current` path.
TEST_F(LauncherCommands, AnUpdatedProgramIsLinkedThroughCurrent) {
  test::TempDir root;
  fs::create_directories(root / "versions/1.0.0");
  // Only the harness is copied, so no vorn lies beside it. The link is made and reported as
  // installed although its target does not exist.
  fs::copy_file(test::build_dir() / "vorn-harness", root / "versions/1.0.0/vorn-harness");
  fs::create_directory_symlink("versions/1.0.0", root / "current");
  test::HarnessProcess h({}, root / "versions/1.0.0/vorn-harness");
  EXPECT_EQ(h.ok(h.call("install_cli")), status("installed"));
  // The link goes through current, not versions/1.0.0, so it keeps working when current is pointed
  // at another version.
  EXPECT_EQ(fs::read_symlink(link), root.path() / "current/vorn");
  EXPECT_EQ(h.finish(), 0);
}

// Calls racing each other leave a whole link or none, and no temporary link.
TEST_F(LauncherCommands, InstallsAndUninstallsTogether) {
  test::HarnessProcess h;
  std::vector<int> calls;
  for (int round = 0; round < 20; ++round) {
    // The ids are collected and the answers read later, so up to 40 calls can be under way while
    // the loop looks at the link.
    for (const char* cmd : {"install_cli", "uninstall_cli"}) calls.push_back(h.call(cmd));
    auto type = fs::symlink_status(link).type();
    EXPECT_TRUE(type == fs::file_type::not_found || type == fs::file_type::symlink);
  }
  for (int id : calls) {
    // Neither command may fail in the race, whichever of the two runs first.
    auto answer = h.ok(id);
    EXPECT_TRUE(answer == status("installed") || answer == status("notInstalled")) << answer.dump();
  }
  auto type = fs::symlink_status(link).type();
  ASSERT_TRUE(type == fs::file_type::not_found || type == fs::file_type::symlink);
  // The last call to take effect is not fixed, so both endings are accepted; a link that remains
  // must name the real program.
  if (type == fs::file_type::symlink) {
    EXPECT_EQ(fs::read_symlink(link), fs::canonical(built));
  }
  // A temporary link left behind would show up here under another name.
  for (const auto& entry : fs::directory_iterator(link.parent_path()))
    EXPECT_EQ(entry.path().filename(), "vorn") << entry.path();
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
