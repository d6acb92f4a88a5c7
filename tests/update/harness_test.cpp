// Updates through the test harness: the commands as a page calls them, a release from
// a loopback manifest, and the install that restarts into the new version.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/minisign_signer.hpp"
#include "support/update_package.hpp"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> phases(const HarnessProcess& h) {
  std::vector<std::string> out;
  for (const auto& e : h.events("update-state")) out.push_back(e["payload"]["phase"].get<std::string>());
  return out;
}

class UpdateHarnessTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() {
    nlohmann::json services{{"api", server_.base()},
                            {"graphql", server_.base() + "/graphql"},
                            {"avatars", server_.base()},
                            {"gravatar", server_.base() + "/avatar"},
                            {"updates", server_.base() + "/vorn/latest.json"},
                            {"updateKey", key_.public_key_text()},
                            {"updateSchedule", {{"firstMs", 3'600'000}}}};
    return {{"VORN_TEST_SERVICES", services.dump()}, {"VORN_TEST_RECORD", (dir_ / "record").string()}};
  }
  void serve(const std::string& version, std::string package) {
    std::lock_guard g(lock_);
    manifest_ = nlohmann::json{{"version", version},
                               {"notes", "Notes"},
                               {"pub_date", "2025-03-04T09:05:07.250+05:30"},
                               {"platforms",
                                {{"linux-x86_64", {{"url", server_.base() + "/p.tar.gz"}, {"signature", key_.signature_text(package)}}},
                                 {"linux-aarch64", {{"url", server_.base() + "/p.tar.gz"}, {"signature", key_.signature_text(package)}}}}}}
                    .dump();
    package_ = std::move(package);
  }
  // The harness copied into R/versions/1.0.0 with R/current pointing there.
  fs::path install_layout() {
    fs::create_directories(root_ / "versions" / "1.0.0");
    fs::copy_file(fs::path(VORN_TEST_BINARY_DIR) / "vorn-harness", root_ / "versions" / "1.0.0" / "vorn-harness");
    std::ofstream(root_ / "versions" / "1.0.0" / "notes.txt") << "the running version's own file";
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");
    return root_ / "versions" / "1.0.0" / "vorn-harness";
  }
  // Checks and waits for the download to end in ready.
  void reach_ready(HarnessProcess& h) {
    h.ok(h.call("check_for_updates"));
    auto ready = h.read_until([](const nlohmann::json& m) {
      return m.value("event", "") == "update-state" && m["payload"]["phase"] != "checking" &&
             m["payload"]["phase"] != "downloading";
    });
    ASSERT_TRUE(ready);
    ASSERT_EQ((*ready)["payload"]["phase"], "ready") << ready->dump();
  }

  IsolatedHome home_;
  TempDir dir_;
  fs::path root_ = dir_ / "R";
  MinisignKey key_;
  std::mutex lock_;
  std::string manifest_ = "{}";
  std::string package_;
  FakeHttpServer server_{[this](const HttpRequest& r) {
    std::lock_guard g(lock_);
    if (r.path == "/vorn/latest.json") return HttpResponse::json(manifest_);
    if (r.path == "/p.tar.gz") return HttpResponse{200, "", package_, {}};
    return HttpResponse{404};
  }};
};

TEST_F(UpdateHarnessTest, WithoutConfigurationEveryCommandButCancelIsOff) {
  HarnessProcess h;
  for (const char* cmd : {"update_state", "check_for_updates", "download_update", "install_update"})
    EXPECT_EQ(h.err(h.call(cmd))["kind"], "updatesOff") << cmd;
  EXPECT_TRUE(h.ok(h.call("cancel_update_download")).is_null());
  EXPECT_EQ(h.finish(), 0);
  EXPECT_TRUE(h.events("update-state").empty());
}

TEST_F(UpdateHarnessTest, FreshStartIsIdleAndACheckOfTheSameVersionIsUpToDate) {
  serve("1.0.0", "unused");
  HarnessProcess h(env());
  EXPECT_EQ(h.raw_ok(h.call("update_state")), R"({"phase":"idle"})");
  const auto before = std::chrono::system_clock::now();
  h.ok(h.call("check_for_updates"));
  auto done = h.read_until([](const nlohmann::json& m) {
    return m.value("event", "") == "update-state" && m["payload"]["phase"] == "upToDate";
  });
  ASSERT_TRUE(done);
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds((*done)["payload"]["checkedAt"].get<std::int64_t>()));
  EXPECT_GE(at, std::chrono::time_point_cast<std::chrono::seconds>(before) - std::chrono::seconds(2));
  EXPECT_LE(at, std::chrono::system_clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(phases(h), (std::vector<std::string>{"checking", "upToDate"}));
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(UpdateHarnessTest, InstallOutsideALayoutFailsPutsTheMarkerBackAndNeedsADownloadAgain) {
  serve("2.0.0", release_package("2.0.0"));
  HarnessProcess h(env());
  reach_ready(h);
  EXPECT_EQ(h.err(h.call("download_update"))["kind"], "noUpdateToDownload");
  const std::size_t before = h.events("update-state").size();
  const auto start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(h.err(h.call("install_update"))["kind"], "updateFailed");
  auto events = h.events("update-state");
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back()["payload"]["phase"], "available");
  EXPECT_EQ(events.back()["payload"]["release"]["version"], "2.0.0");
  const std::string marker = slurp(home_.log() / "vorn.running");
  ASSERT_FALSE(marker.empty());
  EXPECT_GE(std::stoll(marker), start_ms);
  EXPECT_EQ(h.err(h.call("install_update"))["kind"], "noUpdateReady");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_NE(slurp(home_.log() / "vorn.log").find("update install failed\x1F" "other"), std::string::npos);
}

TEST_F(UpdateHarnessTest, InstallInTheLayoutSwitchesCurrentAndRestartsIntoTheNewProgram) {
  const fs::path program = install_layout();
  const std::string package = release_package("2.0.0", {{"2.0.0/lib/data.bin", std::string(5000, 'd'), 0600}});
  serve("2.0.0", package);
  HarnessProcess h(env(), program);
  reach_ready(h);
  const pid_t pid = h.pid();
  const int id = h.call("install_update");
  EXPECT_TRUE(h.ok(id).is_null());
  EXPECT_EQ(h.finish(), 0);  // the new program's status: the script ran in the harness's place

  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/2.0.0");
  EXPECT_EQ(slurp(root_ / "versions" / "1.0.0" / "notes.txt"), "the running version's own file");
  EXPECT_EQ(slurp(root_ / "versions" / "1.0.0" / "vorn-harness"), slurp(fs::path(VORN_TEST_BINARY_DIR) / "vorn-harness"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "versions" / "2.0.0" / "vorn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((root_ / "versions" / "2.0.0" / "lib" / "data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The script recorded its process id and its (no) arguments: the harness's own.
  EXPECT_EQ(slurp(dir_ / "record"), std::to_string(pid) + "\n");
  EXPECT_FALSE(fs::exists(home_.log() / "vorn.running"));
}

TEST_F(UpdateHarnessTest, LeftoversOfAnInterruptedInstallAreRemovedAtStart) {
  const fs::path program = install_layout();
  fs::create_directories(root_ / "versions" / ".2.0.0.partial-0123");
  std::ofstream(root_ / "versions" / ".2.0.0.partial-0123" / "vorn") << "half";
  fs::create_directory_symlink("versions/1.0.0", root_ / ".current.new-4567");
  serve("2.0.0", release_package("2.0.0"));
  HarnessProcess h(env(), program);
  EXPECT_EQ(h.raw_ok(h.call("update_state")), R"({"phase":"idle"})");  // the old version runs
  reach_ready(h);
  // The clean-up runs beside the start; once it is done only the running version is left.
  for (int i = 0; i < 6000 && (fs::exists(root_ / ".current.new-4567") ||
                               fs::exists(root_ / "versions" / ".2.0.0.partial-0123"));
       ++i)
    ::usleep(10'000);
  EXPECT_FALSE(fs::exists(root_ / ".current.new-4567"));
  EXPECT_FALSE(fs::exists(root_ / "versions" / ".2.0.0.partial-0123"));
  EXPECT_TRUE(h.ok(h.call("install_update")).is_null());
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/2.0.0");
}

}  // namespace
}  // namespace vorn::test
