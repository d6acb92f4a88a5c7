// Updates through the test harness: the commands as a page calls them, a release from
// a loopback manifest, and the install that restarts into the new version.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/minisign_signer.hpp"
#include "support/processes.hpp"
#include "support/update_package.hpp"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything under `root`: a folder as "/", a link as its target, a file as its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[name] = "/";
    else
      out[name] = slurp(it->path());
  }
  return out;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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
    fs::copy_file(test::build_dir() / "vorn-harness", root_ / "versions" / "1.0.0" / "vorn-harness");
    std::ofstream(root_ / "versions" / "1.0.0" / "notes.txt") << "the running version's own file";
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");
    return root_ / "versions" / "1.0.0" / "vorn-harness";
  }
  // Checks and waits for the download to end in ready.
  void reach_ready(HarnessProcess& h) { reach_settled(h, "ready"); }
  // Checks and waits for the phase it settles in, past checking and downloading.
  void reach_settled(HarnessProcess& h, const std::string& phase) {
    auto settled = [](const nlohmann::json& m) {
      return m.value("event", "") == "update-state" && m["payload"]["phase"] != "checking" &&
             m["payload"]["phase"] != "downloading";
    };
    h.ok(h.call("check_for_updates"));
    // The check's own "checking" goes out before its answer. An event carries the state
    // of its sending, so one that an earlier task sent late (after its change, before this
    // check) can say "available" or "ready"; every event after "checking" was sent once
    // this check had begun, so the first settled one after it is this check's end.
    std::size_t start = 0;
    for (std::size_t i = 0; i < h.seen.size(); ++i)
      if (h.seen[i].value("event", "") == "update-state" && h.seen[i]["payload"]["phase"] == "checking") start = i;
    auto ready = h.read_until([&, i = std::size_t(0)](const nlohmann::json& m) mutable {
      return i++ > start && settled(m);
    });
    ASSERT_TRUE(ready);
    ASSERT_EQ((*ready)["payload"]["phase"], phase) << ready->dump();
  }

  IsolatedHome home_;
  TempDir dir_;
  fs::path root_ = dir_ / "R";
  MinisignKey key_;
  std::mutex lock_;
  std::string manifest_ = "{}";
  std::string package_;
  std::optional<std::size_t> stall_package_after_;
  FakeHttpServer server_{[this](const HttpRequest& r) {
    std::lock_guard g(lock_);
    if (r.path == "/vorn/latest.json") return HttpResponse::json(manifest_);
    if (r.path == "/p.tar.gz") {
      HttpResponse package{200, "", package_, {}};
      package.stall_after = stall_package_after_;
      return package;
    }
    // A git remote that answers with headers and then nothing more.
    if (r.path.starts_with("/slow.git/")) {
      HttpResponse stalled{200, "Content-Type: application/x-git-upload-pack-advertisement\r\n", std::string(64, '0'), {}};
      stalled.stall_after = 0;
      return stalled;
    }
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
  EXPECT_EQ(h.finish(), 0) << h.errors();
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
  EXPECT_EQ(slurp(root_ / "versions" / "1.0.0" / "vorn-harness"), slurp(test::build_dir() / "vorn-harness"));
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

TEST_F(UpdateHarnessTest, AFetchAgainstASlowRemoteMakesTheInstallBusyAndChangesNothing) {
  serve("2.0.0", release_package("2.0.0"));
  GitRepo repo;
  repo.commit("base");
  repo.git({"remote", "add", "origin", server_.base() + "/slow.git"});
  HarnessProcess h(env());
  reach_ready(h);
  const int fetching = h.call("fetch", {{"path", repo.path().string()}, {"remote", "origin"}, {"background", false}});
  ASSERT_TRUE(server_.wait_stalled(1));  // git is waiting on the remote: the fetch is registered
  const std::string marker = slurp(home_.log() / "vorn.running");
  ASSERT_FALSE(marker.empty());
  const std::size_t events = h.events("update-state").size();

  EXPECT_EQ(h.err(h.call("install_update"))["kind"], "repoBusy");
  // A synchronous call answered after it: any event the refusal sent has arrived by now.
  auto state = nlohmann::json::parse(h.raw_ok(h.call("update_state")));
  EXPECT_EQ(state["phase"], "ready");
  EXPECT_EQ(state["release"]["version"], "2.0.0");
  EXPECT_EQ(h.events("update-state").size(), events);
  EXPECT_EQ(slurp(home_.log() / "vorn.running"), marker);

  // Once the fetch has ended the install goes ahead (and fails here: no layout).
  EXPECT_TRUE(h.ok(h.call("cancel_network", {{"path", repo.path().string()}})).get<bool>());
  EXPECT_EQ(h.err(fetching)["kind"], "cancelled");
  EXPECT_EQ(h.err(h.call("install_update"))["kind"], "updateFailed");
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(UpdateHarnessTest, OfTwoInstallsAtOnceOneProceedsAndTheOtherHasNothingReady) {
  serve("2.0.0", release_package("2.0.0"));
  HarnessProcess h(env());
  reach_ready(h);
  const std::size_t events = h.events("update-state").size();
  // Both lines in one write: the harness hands both calls on before either has ended.
  h.send_line(nlohmann::json{{"id", 901}, {"cmd", "install_update"}, {"args", nlohmann::json::object()}}.dump() + "\n" +
              nlohmann::json{{"id", 902}, {"cmd", "install_update"}, {"args", nlohmann::json::object()}}.dump());
  std::vector<std::string> kinds{h.err(901)["kind"].get<std::string>(), h.err(902)["kind"].get<std::string>()};
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"noUpdateReady", "updateFailed"}));
  h.raw_ok(h.call("update_state"));
  ASSERT_EQ(h.events("update-state").size(), events + 1);
  EXPECT_EQ(h.events("update-state").back()["payload"]["phase"], "available");
  EXPECT_EQ(h.finish(), 0);
  // Only one reached the updater.
  EXPECT_EQ(count(slurp(home_.log() / "vorn.log"), "update install failed"), 1u);
}

TEST_F(UpdateHarnessTest, SignedPackagesWithUnsafeNamesDownloadButNeverInstall) {
  const fs::path program = install_layout();
  const TarEntry vorn{"2.0.0/vorn", "#!/bin/sh\n", 0755};
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    const char* reason;
  } cases[] = {
      {"a name that climbs out", {vorn, {"../x", "x"}}, "other"},
      {"an absolute name", {vorn, {"/etc/x", "x"}}, "other"},
      {"a link", {vorn, {"2.0.0/l", "", 0777, '2', "/etc/passwd"}}, "other"},
      {"no program at the top", {{"2.0.0/README", "r"}, {"2.0.0/bin/vorn", "#!/bin/sh\n", 0755}}, "other"},
      {"another version's folder", {{"2.0.1/vorn", "#!/bin/sh\n", 0755}}, "signature"},
  };
  const auto before = tree(root_);
  HarnessProcess h(env(), program);
  for (const auto& c : cases) {
    serve("2.0.0", gzip(ustar(c.entries)));
    reach_ready(h);  // the signature holds, so each downloads
    EXPECT_EQ(h.err(h.call("install_update"))["kind"], "updateFailed") << c.what;
    EXPECT_EQ(tree(root_), before) << c.what;
  }
  EXPECT_EQ(h.finish(), 0);
  // The reasons logged, in the order of the cases.
  const std::string log = slurp(home_.log() / "vorn.log");
  const std::string line = "update install failed\x1F";
  std::vector<std::string> logged, expected;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    const auto from = at + line.size();
    logged.push_back(log.substr(from, log.find_first_of("\x1F\n", from) - from));
  }
  for (const auto& c : cases) expected.push_back(c.reason);
  EXPECT_EQ(logged, expected);
  EXPECT_EQ(tree(root_), before);
}

TEST_F(UpdateHarnessTest, TheLauncherStartsTheNewProgramAfterAnInstall) {
  const fs::path program = install_layout();
  write_script(root_ / "versions" / "1.0.0" / "vorn", "echo 1.0.0 > \"$VORN_TEST_RECORD\"\n");
  serve("2.0.0", release_package("2.0.0"));
  const fs::path link = home_.home() / ".local" / "bin" / "vorn";
  const fs::path record = dir_ / "launched";
  // Runs the `vorn` command through the link; answers the process id it ran under.
  auto launch = [&] {
    RunResult r = run({"sh", "-c", "echo $$; exec \"$0\" \"$@\"", link.string(), "one", "two words"}, {},
                      {{"VORN_TEST_RECORD", record.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  };

  HarnessProcess h(env(), program);
  EXPECT_EQ(h.ok(h.call("install_cli"))["state"], "installed");
  EXPECT_EQ(fs::read_symlink(link), root_ / "current" / "vorn");  // through current, not the version
  launch();
  EXPECT_EQ(slurp(record), "1.0.0\n");

  reach_ready(h);
  EXPECT_TRUE(h.ok(h.call("install_update")).is_null());
  EXPECT_EQ(h.finish(), 0);
  const std::string pid = launch();
  EXPECT_EQ(slurp(record), pid + "\none\ntwo words\n");
}

TEST_F(UpdateHarnessTest, CancelDuringAStalledDownloadEndsItAndKeepsTheReleaseAvailable) {
  serve("2.0.0", release_package("2.0.0"));
  {
    std::lock_guard g(lock_);
    stall_package_after_ = 64;  // a part of the package, then nothing
  }
  HarnessProcess h(env());
  h.ok(h.call("check_for_updates"));
  ASSERT_TRUE(server_.wait_stalled(1));
  const auto available = nlohmann::json::parse(
      R"({"phase":"available","release":{"version":"2.0.0","notes":"Notes","date":"2025-03-04T09:05:07+05:30"}})");
  EXPECT_TRUE(h.ok(h.call("cancel_update_download")).is_null());
  EXPECT_EQ(h.events("update-state").back()["payload"], available);  // sent before the answer
  EXPECT_TRUE(server_.wait_closed_by_client(1));
  // A chunk the task took just before the cancel is still followed by its event, which
  // carries the state of its sending ("available" by then). The task sends it before it
  // lets go of the connection, so one round trip after the close has read it.
  h.ok(h.call("update_state"));
  const std::size_t after_cancel = h.events("update-state").size();

  // A check that finds the cancelled version again leaves it available, with no download.
  reach_settled(h, "available");
  auto events = h.events("update-state");
  ASSERT_EQ(events.size(), after_cancel + 2);  // checking, available: nothing from the stopped task now
  EXPECT_EQ(events[after_cancel]["payload"]["phase"], "checking");
  EXPECT_EQ(events.back()["payload"], available);
  EXPECT_EQ(server_.requests_to("/p.tar.gz").size(), 1u);

  // Another version downloads at once.
  {
    std::lock_guard g(lock_);
    stall_package_after_.reset();
  }
  serve("2.1.0", release_package("2.1.0"));
  reach_settled(h, "ready");
  EXPECT_EQ(h.events("update-state").back()["payload"]["release"]["version"], "2.1.0");
  EXPECT_EQ(server_.requests_to("/p.tar.gz").size(), 2u);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vorn::test
