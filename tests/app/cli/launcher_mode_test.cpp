// `vorn --cli-path add|remove`: the launcher's steps run by the real executable,
// which opens no window and prints nothing; and the link it makes starting the
// program as the `vorn` command.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/bridge_recorder.hpp"
#include "support/fixtures.hpp"
#include "support/headless_client.hpp"
#include "support/headless_process.hpp"

using namespace vorn;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct LauncherMode : ::testing::Test {
  test::IsolatedHome home;
  fs::path link = home.home() / ".local/bin/vorn";
  fs::path registry = home.config() / "registry.json";

  // Runs `vorn --cli-path <word>` and answers its exit status, expecting no output.
  int cli_path(const std::string& word) {
    auto run = test::run({test::vorn_executable().string(), "--cli-path", word});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return run.status;
  }
  bool linked() const {
    std::error_code ec;
    return fs::read_symlink(link, ec) == fs::canonical(test::vorn_executable());
  }
};

TEST_F(LauncherMode, AddHonoursOnlyAnIntegerRefusal) {
  EXPECT_EQ(cli_path("add"), 0);
  EXPECT_TRUE(linked());
  // No log: the launcher mode never reaches the set-up that opens it.
  EXPECT_FALSE(fs::exists(home.log() / "vorn.log"));

  const std::pair<const char*, bool> cases[] = {
      {R"({"CliPathDeclined":1})", false},
      {R"({"CliPathDeclined":0})", true},
      {R"({"CliPathDeclined":"1"})", true},
      {"{malformed", true},
  };
  for (const auto& [stored, adds] : cases) {
    fs::remove(link);
    test::write_file(registry, stored);
    EXPECT_EQ(cli_path("add"), 0) << stored;
    EXPECT_EQ(linked(), adds) << stored;
    EXPECT_EQ(test::read_file(registry), stored);
  }
}

TEST_F(LauncherMode, RemoveForgetsTheRefusalSoALaterAddAdds) {
  ASSERT_EQ(cli_path("add"), 0);
  test::write_file(registry, R"({"CliPathDeclined":1,"Other":2})");
  EXPECT_EQ(cli_path("remove"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(json::parse(test::read_file(registry)), (json{{"Other", 2}}));
  EXPECT_EQ(cli_path("add"), 0);
  EXPECT_TRUE(linked());
}

TEST_F(LauncherMode, AnInstalledLinkIsLeftAloneAndAFailureExitsWithOne) {
  ASSERT_EQ(cli_path("add"), 0);
  struct stat before {};
  ASSERT_EQ(::lstat(link.c_str(), &before), 0);
  EXPECT_EQ(cli_path("add"), 0);
  struct stat after {};
  ASSERT_EQ(::lstat(link.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(registry));  // add only reads the refusal

  fs::remove_all(home.home() / ".local");
  test::write_file(home.home() / ".local/bin", "x");
  EXPECT_EQ(cli_path("add"), 1);
  EXPECT_EQ(test::read_file(home.home() / ".local/bin"), "x");
}

// The link starts the program as any start does: a running instance gets the path.
TEST_F(LauncherMode, TheLinkHandsAPathToTheRunningProgram) {
  ASSERT_EQ(cli_path("add"), 0);
  test::GitRepo repo;
  test::HeadlessProcess vorn;
  test::PageClient page;
  ASSERT_EQ(page.open_page(test::parse_page_address(vorn.main_url)), std::nullopt);

  auto second = test::run({link.string(), repo.path().string()});
  EXPECT_EQ(second.status, 0) << second.err;
  bool announced = false;
  while (!announced) {
    auto message = page.read();
    ASSERT_TRUE(message) << message.error();
    announced = message->value("event", "") == "launch-path";
    if (announced) {
      EXPECT_EQ((*message)["payload"], true);
    }
  }
  page.send(test::call_text(1, "take_launch_paths"));
  for (;;) {
    auto message = page.read();
    ASSERT_TRUE(message) << message.error();
    if (message->value("id", 0) != 1) continue;
    EXPECT_EQ((*message)["ok"], json{repo.path().string()});
    break;
  }
}

}  // namespace
