// The Linux updater's parts: versions, dates, minisign signatures, the package rules,
// the versioned layout, and checks and downloads against a loopback server.

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/minisign_signer.hpp"
#include "support/update_package.hpp"
#include "update/layout.hpp"
#include "update/linux_facility.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"
#include "update/semver.hpp"

namespace vorn::update {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// Checking neighbours is enough, since the list rises from one entry to the next; both directions
// are asked, so a comparison that is not antisymmetric fails too.
TEST(SemVer, PrecedenceFollowsTheStandardAndIgnoresBuildMetadata) {
  // The steps cover the rules that are easy to get wrong: alpha.1 < alpha.beta because a numeric
  // identifier ranks below a word, beta < beta.2 because the longer list wins when the shorter is
  // its beginning, beta.2 < beta.11 because numbers compare as numbers and not as text, and rc.1 <
  // 1.0.0 because a pre-release comes before its release.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(compare_precedence(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_precedence(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+build.7"), *parse_semver("1.0.0")), 0);
  // Parsing is strict and takes the full string: a leading v, missing parts, leading zeros in a
  // number (01.0.0, -01), an empty pre-release or build part, a trailing space and an underscore
  // are refused rather than repaired.
  for (const char* bad : {"v2", "2.0", "2", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0", "1.0.0 ", "1.0.0-a_b"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The fields keep the local time as it was written and carry the offset beside it in seconds;
// nothing is converted to UTC.
TEST(PublishedDates, ReadRfc3339WithItsOffset) {
  auto at = parse_published("2025-03-04T09:05:07.250+05:30");
  ASSERT_TRUE(at);
  // The fraction .250 is held in nanoseconds, 250'000'000, and +05:30 becomes 5 * 3600 + 30 * 60 =
  // 19800 seconds.
  EXPECT_EQ(*at, (PublishedAt{2025, 3, 4, 9, 5, 7, 250'000'000, 19800}));
  EXPECT_EQ(parse_published("2025-03-04T09:05:07Z")->offset_seconds, 0);
  EXPECT_EQ(parse_published("2025-03-04T09:05:07-08:00")->offset_seconds, -8 * 3600);
  // The shape alone does not make a date: 30 February and hour 25 fit the pattern and are still
  // refused. The offset is required, and its hour needs two digits.
  for (const char* bad : {"2025-03-04", "2025-02-30T00:00:00Z", "2025-03-04T09:05:07", "2025-03-04T25:00:00Z",
                          "2025-03-04T09:05:07+5:30", "yesterday"})
    EXPECT_FALSE(parse_published(bad)) << bad;
}

TEST(Minisign, VerifiesBothAlgorithmsAndRefusesEveryAlteredPart) {
  // Two separate key pairs; the second exists to make a well-formed signature that belongs to the
  // wrong key.
  test::MinisignKey key, other;
  const std::string data = "the package bytes";
  EXPECT_TRUE(minisign_verify(key.public_key_text(), key.signature_text(data), data));
  // Minisign knows two algorithms: Ed signs the bytes themselves, and the prehashed form signs
  // their BLAKE2b hash. The verifier has to read the kind from the signature and accept both.
  EXPECT_TRUE(minisign_verify(key.public_key_text(), key.signature_text(data, {.algorithm = "Ed"}), data));

  std::string changed = data;
  changed[3] ^= 1;
  // Each row spoils one input and leaves the others good, so a row that verifies points at the
  // check that did not happen. In the last row the search for a newline starts one character
  // before the end, skips the file's final newline and finds the one closing the trusted comment;
  // cutting after it drops the fourth line, the global signature.
  struct Case {
    const char* what;
    std::string key, signature, data;
  } cases[] = {
      {"one byte changed", key.public_key_text(), key.signature_text(data), changed},
      {"another key", key.public_key_text(), other.signature_text(data), data},
      {"key id changed", key.public_key_text(), key.signature_text(data, {.other_key_id = true}), data},
      {"signature not base64", key.public_key_text(), "not base64!", data},
      {"algorithm Eq", key.public_key_text(), key.signature_text(data, {.algorithm = "Eq"}), data},
      {"key not base64", "@@@@", key.signature_text(data), data},
      {"trusted comment altered", key.public_key_text(),
       base64_encode([&] {
         std::string file = key.signature_file(data);
         // The search text is 18 characters long with its newline, so at lands on the first
         // character of the comment's own text. The leading newline keeps the search off the
         // untrusted comment, which opens the file. The signature over the data still fits after
         // this change; the global signature, which also covers the trusted comment, no longer
         // does.
         auto at = file.find("\ntrusted comment: ") + 18;
         file[at] = 'T';
         return file;
       }()),
       data},
      {"global signature missing", key.public_key_text(),
       base64_encode(key.signature_file(data).substr(0, key.signature_file(data).rfind('\n', key.signature_file(data).size() - 2) + 1)),
       data},
  };
  for (const auto& c : cases) EXPECT_FALSE(minisign_verify(c.key, c.signature, c.data)) << c.what;
}

TEST(Minisign, Base64RoundTripsAndIsStrict) {
  // Lengths 0 to 4 go through every padding: "a" gives YQ==, "ab" gives YWI=, "abc" needs none.
  // The last string is given its length of 3, since its first byte is a NUL that would otherwise
  // end it.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  // In order: a length that is no multiple of four, data after padding, three padding signs, a
  // space inside, and two padded texts joined together.
  for (const char* bad : {"abc", "ab=c", "a===", "ab c", "YQ==YQ=="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Packages, OnlyFoldersAndFilesUnderTheVersionWithAProgram) {
  // Packs the entries as a gzipped ustar archive and reads it as the package of 2.0.0, so the
  // tests below differ just in their entries.
  auto read = [](std::vector<TarEntry> entries) { return read_package(test::gzip(test::ustar(entries)), "2.0.0"); };
  const TarEntry program{"2.0.0/vorn", "#!/bin/sh\n", 0755};
  // An entry is name, content, mode, type flag and link target; in ustar the flag '5' marks a
  // folder and '2' a symbolic link.
  auto good = read({{"2.0.0/", "", 0755, '5'}, program, {"2.0.0/lib/x.so", "elf", 0644}});
  ASSERT_TRUE(good);
  // Three entries go in and two come out: the version's own folder yields none. The paths that
  // remain are relative to it, so 2.0.0/vorn is read as vorn.
  ASSERT_EQ(good->entries.size(), 2u);
  EXPECT_EQ(good->entries[0].path, "vorn");
  EXPECT_TRUE(good->entries[0].executable);
  EXPECT_EQ(good->data(good->entries[1]), "elf");

  // Most rows hold the valid program beside the odd entry, so the refusal comes from that entry
  // and not from a missing program. A well-formed package of another version is told apart from
  // the rest: it fails with Failure::signature, as the bytes are not those of the release that was
  // asked for.
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    Failure failure;
  } cases[] = {
      {"climbs out", {program, {"2.0.0/../x", "x"}}, Failure::other},
      {"absolute", {program, {"/etc/x", "x"}}, Failure::other},
      {"a link", {program, {"2.0.0/l", "", 0777, '2', "/etc/passwd"}}, Failure::other},
      {"no program", {{"2.0.0/README", "r"}}, Failure::other},
      {"program is a folder", {{"2.0.0/vorn/", "", 0755, '5'}}, Failure::other},
      {"a name twice", {program, {"2.0.0/a", "1"}, {"2.0.0/a", "2"}}, Failure::other},
      {"an empty component", {program, {"2.0.0//a", "1"}}, Failure::other},
      {"another version", {{"2.0.1/vorn", "#!/bin/sh\n", 0755}}, Failure::signature},
  };
  for (const auto& c : cases) {
    auto r = read(c.entries);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.failure) << c.what;
  }
  EXPECT_FALSE(read_package("not gzip", "2.0.0"));
  // The limit is passed as the third argument: one file of 1 << 20 = 1,048,576 bytes against a
  // limit of 1 << 19 = 524,288 has to be refused.
  const std::string big = test::gzip(test::ustar({program, {"2.0.0/big", std::string(1 << 20, 'x')}}));
  EXPECT_EQ(read_package(big, "2.0.0", 1 << 19).error(), Failure::other);
}

// R/versions/1.0.0 (running) with R/current pointing at it.
struct LayoutFixture {
  // dir has to stay above root, because members are initialised in the order of their declaration
  // and root is built from dir.
  test::TempDir dir;
  fs::path root = dir / "R";
  // The link's target is written relative to R, so it reads versions/1.0.0 wherever the temporary
  // folder lies; the tests compare current() with that text.
  LayoutFixture() {
    fs::create_directories(root / "versions" / "1.0.0");
    std::ofstream(root / "versions" / "1.0.0" / "vorn") << "old program";
    fs::create_directory_symlink("versions/1.0.0", root / "current");
  }
  // Worked out anew on each call from the path of the 1.0.0 program, so running stays 1.0.0 even
  // after current has moved on. It dereferences the result, so call it just while the layout is a
  // valid one, with current a link.
  Layout layout() const { return *layout_of(root / "versions" / "1.0.0" / "vorn"); }
  // Returns the link's stored text without following it, so it shows a relative target as such and
  // works even if the target is gone.
  std::string current() const { return fs::read_symlink(root / "current").string(); }
  // Lists hidden entries too, so a leftover such as .2.0.0.partial-abc makes a comparison fail.
  // Sorted, because a directory iterator promises no order.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Reads the bytes unchanged, whitespace included. A file that cannot be opened reads as "", so
// comparing with a text that is not empty also proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Layout, OnlyAProgramInVersionsWithACurrentLinkIsUpdatable) {
  LayoutFixture f;
  EXPECT_EQ(f.layout().running, "1.0.0");
  EXPECT_EQ(f.layout().root, f.root);
  // A program run from a build folder has no versions folder above it, so there is nothing to
  // update.
  EXPECT_FALSE(layout_of(f.dir / "build" / "vorn"));
  // A real folder in the link's place is not enough: an install switches versions by pointing the
  // link elsewhere, which a folder does not allow.
  fs::remove(f.root / "current");
  fs::create_directory(f.root / "current");
  EXPECT_FALSE(layout_of(f.root / "versions" / "1.0.0" / "vorn"));
}

TEST(Layout, InstallSwitchesCurrentAndLeavesTheRunningVersionAlone) {
  LayoutFixture f;
  auto package = read_package(test::release_package("2.0.0"), "2.0.0");
  ASSERT_TRUE(package);
  ASSERT_TRUE(install_into(f.layout(), *package, "2.0.0"));
  EXPECT_EQ(f.current(), "versions/2.0.0");
  EXPECT_EQ(slurp(f.root / "versions" / "1.0.0" / "vorn"), "old program");
  // The modes are compared exactly. Had the install left them to the umask, one of 077 would turn
  // 0755 into 0700 and fail here. The mask 07777 removes the file type from st_mode and keeps the
  // permission and special bits.
  struct stat st {};
  ASSERT_EQ(::stat((f.root / "versions" / "2.0.0" / "vorn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((f.root / "versions" / "2.0.0" / "README").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(slurp(f.root / "versions" / "2.0.0" / "README"), "release 2.0.0\n");
  // The exact listings show that the install leaves no temporary folder in versions and no
  // temporary link beside current.
  EXPECT_EQ(f.names(f.root / "versions"), (std::vector<std::string>{"1.0.0", "2.0.0"}));
  EXPECT_EQ(f.names(f.root), (std::vector<std::string>{"current", "versions"}));
}

TEST(Layout, AFileInTheVersionsPlaceFailsWithIoAndLeavesNothing) {
  LayoutFixture f;
  // A plain file where the version's folder should go, which the install must not treat like an
  // unfinished folder.
  std::ofstream(f.root / "versions" / "2.0.0") << "in the way";
  auto package = read_package(test::release_package("2.0.0"), "2.0.0");
  auto r = install_into(f.layout(), *package, "2.0.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Failure::io);
  // The failure has to come before the link is switched, so the program that runs now is still the
  // one started next time.
  EXPECT_EQ(f.current(), "versions/1.0.0");
  EXPECT_EQ(f.names(f.root / "versions"), (std::vector<std::string>{"1.0.0", "2.0.0"}));
  EXPECT_EQ(slurp(f.root / "versions" / "2.0.0"), "in the way");
}

TEST(Layout, AnEarlierUnfinishedFolderOfThatVersionIsReplaced) {
  LayoutFixture f;
  fs::create_directories(f.root / "versions" / "2.0.0");
  // The stale file is in no package, so it tells replacing from merging: if the new files were
  // merely written into the old folder, it would survive in the listing below.
  std::ofstream(f.root / "versions" / "2.0.0" / "stale") << "x";
  auto package = read_package(test::release_package("2.0.0"), "2.0.0");
  ASSERT_TRUE(install_into(f.layout(), *package, "2.0.0"));
  EXPECT_EQ(f.names(f.root / "versions" / "2.0.0"), (std::vector<std::string>{"README", "vorn"}));
  EXPECT_EQ(f.names(f.root / "versions"), (std::vector<std::string>{"1.0.0", "2.0.0"}));
}

TEST(Layout, CleaningRemovesLeftoversAndVersionsNeitherCurrentNorRunning) {
  LayoutFixture f;
  // Two leftover folders with hidden names and a complete-looking older version that is neither
  // running nor current; all three have to go.
  for (auto name : {".2.0.0.partial-abc", ".2.0.0.aside-def", "0.9.0"}) fs::create_directories(f.root / "versions" / name);
  // A leftover link beside current, pointing at the version that is about to be removed.
  fs::create_directory_symlink("versions/0.9.0", f.root / ".current.new-123");
  fs::create_directories(f.root / "versions" / "2.0.0");  // current's target after an install
  // Removing a symbolic link leaves its target alone. It has to go first, as creating a link fails
  // when the name is taken.
  fs::remove(f.root / "current");
  fs::create_directory_symlink("versions/2.0.0", f.root / "current");
  // At this point current is 2.0.0 and the running version is 1.0.0, the state between an install
  // and the next start. Both must stay: one is in use and the other is needed next.
  clean_layout(f.layout());
  EXPECT_EQ(f.names(f.root / "versions"), (std::vector<std::string>{"1.0.0", "2.0.0"}));
  EXPECT_EQ(f.names(f.root), (std::vector<std::string>{"current", "versions"}));
}

// The start cleans the layout on a thread of its own, which a busy machine may run at any
// moment of an install: cleaning over and over beside installs never touches one.
TEST(Layout, CleaningBesideAnInstallLeavesTheInstallWhole) {
  // Read once, outside the rounds, so the rounds repeat just the install and the cleaning. Twenty
  // rounds give the two threads different interleavings.
  auto package = read_package(test::release_package("2.0.0"), "2.0.0");
  ASSERT_TRUE(package);
  for (int round = 0; round < 20; ++round) {
    LayoutFixture f;
    std::atomic<bool> installed{false};
    std::atomic<int> cleanings{0};
    // The layout is taken afresh for every pass, so a cleaning may see current before or after the
    // install switches it.
    std::thread cleaner([&] {
      while (!installed.load()) {
        clean_layout(f.layout());
        // Counted after the cleaning has returned, so when the main thread goes on, at least one
        // full pass is done and the cleaner is surely running.
        cleanings.fetch_add(1);
        std::this_thread::yield();
      }
    });
    while (cleanings.load() == 0) std::this_thread::yield();  // the install starts among cleanings
    auto r = install_into(f.layout(), *package, "2.0.0");
    // Must be set before the join, or the cleaner would loop forever and the join would never
    // return.
    installed = true;
    cleaner.join();
    // The fatal checks wait until the cleaner is joined: an ASSERT returns from the test at once,
    // and destroying a thread that is still joinable ends the process.
    ASSERT_TRUE(r) << "round " << round << ": " << failure_reason(r.error());
    ASSERT_EQ(f.current(), "versions/2.0.0") << "round " << round;
    ASSERT_EQ(f.names(f.root / "versions" / "2.0.0"), (std::vector<std::string>{"README", "vorn"})) << "round " << round;
    ASSERT_EQ(f.names(f.root / "versions"), (std::vector<std::string>{"1.0.0", "2.0.0"})) << "round " << round;
    ASSERT_EQ(f.names(f.root), (std::vector<std::string>{"current", "versions"})) << "round " << round;
  }
}

// The Linux facility against a manifest and packages on 127.0.0.1.
class LinuxFacilityTest : public ::testing::Test {
 protected:
  // Plain http to the loopback address has to be switched on for the fake server. The switch is
  // not tied to one facility, so the destructor turns it off again for the tests that follow.
  LinuxFacilityTest() { http::allow_loopback_http(true); }
  ~LinuxFacilityTest() override { http::allow_loopback_http(false); }

  // The machine is fixed to x86_64, so the manifest's linux-x86_64 entry fits whatever machine
  // runs the tests. The fields not named here keep their defaults; tests that need a limit or a
  // layout change their own copy.
  FacilityConfig config() {
    return FacilityConfig{.endpoint = server_.base() + "/vorn/latest.json", .public_key = key_.public_key_text(),
                          .running_version = "1.0.0", .machine = "x86_64"};
  }
  void serve_manifest(std::string body, int status = 200) {
    manifest_ = {status, "Content-Type: application/json\r\n", std::move(body), {}};
  }
  // A complete, valid manifest. The signature is made over the text given as package, which need
  // not be an archive, since a check passes the signature on without verifying it.
  std::string manifest_for(const std::string& version, const std::string& package) {
    nlohmann::json m{{"version", version},
                     {"notes", "New things"},
                     {"pub_date", "2025-03-04T09:05:07.250+05:30"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", server_.base() + "/p.tar.gz"}, {"signature", key_.signature_text(package)}}}}}};
    return m.dump();
  }
  // Three outcomes: a Failure when the check went wrong, an empty optional when there is no newer
  // release, and an Answer otherwise. Callers therefore test both layers, r and *r.
  std::expected<std::optional<Answer>, Failure> check() {
    LinuxFacility facility(config());
    return facility.check(stop_);
  }

  test::MinisignKey key_;
  std::atomic<bool> stop_{false};
  test::HttpResponse manifest_;
  test::HttpResponse package_;
  // The handler runs while the test's own thread waits in a check or a download, so it copies its
  // answer out under this lock.
  std::mutex lock_;
  // Declared last, so it is built after the answers and the lock its handler uses, and is
  // destroyed before them. Paths other than the two known ones get a 404.
  test::FakeHttpServer server_{[this](const test::HttpRequest& r) {
    std::lock_guard g(lock_);
    return r.path == "/vorn/latest.json" ? manifest_ : r.path == "/p.tar.gz" ? package_ : test::HttpResponse{404};
  }};
};

TEST_F(LinuxFacilityTest, NewerReleaseIsAnsweredWithItsPlatformEntry) {
  serve_manifest(manifest_for("2.0.0", "pkg"));
  auto r = check();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->version, "2.0.0");
  EXPECT_EQ((*r)->notes, "New things");
  EXPECT_EQ((*r)->date, (PublishedAt{2025, 3, 4, 9, 5, 7, 250'000'000, 19800}));
  EXPECT_EQ((*r)->url, server_.base() + "/p.tar.gz");
}

TEST_F(LinuxFacilityTest, SameOrOlderVersionIsNoRelease) {
  // The comparison goes by precedence: 1.0.0+rebuilt equals the running 1.0.0 because build
  // metadata does not count, and 1.0.0-rc.1 lies below it. Having no newer release is a success
  // with an empty answer, not a failure.
  for (auto v : {"1.0.0", "0.9.0", "1.0.0+rebuilt", "1.0.0-rc.1"}) {
    serve_manifest(manifest_for(v, "pkg"));
    auto r = check();
    ASSERT_TRUE(r) << v;
    EXPECT_FALSE(*r) << v;
  }
}

TEST_F(LinuxFacilityTest, EachBrokenManifestFailsWithItsReason) {
  // Starts from a manifest that would pass and applies one edit, so the failure that comes back
  // belongs to that edit.
  auto with = [&](std::function<void(nlohmann::json&)> edit) {
    auto m = nlohmann::json::parse(manifest_for("2.0.0", "pkg"));
    edit(m);
    return m.dump();
  };
  // The rows also fix which check speaks. A version of the wrong JSON type is a serialization
  // failure, while a string that is no version is a semver one. An entry without a signature
  // counts as no entry for this machine. A well-formed http address on another host is refused
  // with Failure::other, since just loopback was opened.
  struct Case {
    const char* what;
    std::string body;
    int status;
    Failure failure;
  } cases[] = {
      {"404", "{}", 404, Failure::releaseNotFound},
      {"not JSON", "{", 200, Failure::serialization},
      {"version a number", with([](auto& m) { m["version"] = 2; }), 200, Failure::serialization},
      {"unreadable date", with([](auto& m) { m["pub_date"] = "soon"; }), 200, Failure::serialization},
      {"version v2", with([](auto& m) { m["version"] = "v2"; }), 200, Failure::semver},
      {"no entry, no top-level url", with([](auto& m) { m["platforms"].erase("linux-x86_64"); }), 200,
       Failure::targetNotFound},
      {"entry without signature", with([](auto& m) { m["platforms"]["linux-x86_64"].erase("signature"); }), 200,
       Failure::targetNotFound},
      {"url not a url", with([](auto& m) { m["platforms"]["linux-x86_64"]["url"] = "not a url"; }), 200,
       Failure::urlParse},
      {"http on another host", with([](auto& m) { m["platforms"]["linux-x86_64"]["url"] = "http://example.com/p"; }),
       200, Failure::other},
  };
  for (const auto& c : cases) {
    serve_manifest(c.body, c.status);
    auto r = check();
    ASSERT_FALSE(r) << c.what;
    // The reasons are compared as text, so a mismatch prints words instead of bare enum values.
    EXPECT_EQ(failure_reason(r.error()), failure_reason(c.failure)) << c.what;
  }
}

TEST_F(LinuxFacilityTest, TopLevelUrlServesWhenNoPlatformEntryAndOtherMachinesAreUnsupported) {
  // There is no platforms object here, so url and signature are taken from the top level; notes
  // and date are left out and must come back empty instead of failing the check.
  nlohmann::json m{{"version", "2.0.0"}, {"url", server_.base() + "/p.tar.gz"}, {"signature", "s"}};
  serve_manifest(m.dump());
  auto r = check();
  ASSERT_TRUE(r && *r);
  // The signature comes through as it stands, though "s" could never verify: a check does not
  // judge it, that is left to the download and the install.
  EXPECT_EQ((*r)->signature, "s");
  EXPECT_FALSE((*r)->notes);
  EXPECT_FALSE((*r)->date);
  auto c = config();
  // The manifest still offers a top-level url, yet an unknown machine is refused.
  c.machine = "riscv64";
  EXPECT_EQ(LinuxFacility(c).check(stop_).error(), Failure::unsupportedArch);
  // The machine is still riscv64 here, so both faults are present, and the empty endpoint is the
  // one reported.
  c.endpoint.clear();
  EXPECT_EQ(LinuxFacility(c).check(stop_).error(), Failure::emptyEndpoints);
}

TEST_F(LinuxFacilityTest, ServerDownIsANetworkFailure) {
  auto c = config();
  // A port that nobody listens on, so the connection itself fails and no HTTP status ever arrives.
  c.endpoint = "http://127.0.0.1:" + std::to_string(test::FakeHttpServer::closed_port()) + "/vorn/latest.json";
  EXPECT_EQ(LinuxFacility(c).check(stop_).error(), Failure::network);
}

// What one download showed: the progress reports in their order, as the size of the piece and the
// total if known, and the final result.
struct Download {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
  std::expected<std::string, Failure> result;
};

class DownloadTest : public LinuxFacilityTest {
 protected:
  // Builds the answer by hand, with no manifest or check involved. The signature is made over
  // signed_bytes and not over what the server sends, so a test can serve something else and see it
  // refused.
  Download download(FacilityConfig c, const std::string& signed_bytes) {
    Download d;
    LinuxFacility facility(std::move(c));
    Answer a{"2.0.0", {}, {}, server_.base() + "/p.tar.gz", key_.signature_text(signed_bytes)};
    // The first number is the size of this piece, not a running sum. cancel_ is set from another
    // thread in the cancelling test, while this call is still waiting.
    d.result = facility.download(a, [&](std::uint64_t n, std::optional<std::uint64_t> t) { d.chunks.emplace_back(n, t); },
                                 cancel_);
    return d;
  }
  void serve_package(test::HttpResponse r) {
    std::lock_guard g(lock_);
    package_ = std::move(r);
  }
  std::atomic<bool> cancel_{false};
  std::string bytes_ = test::release_package("2.0.0", {{"2.0.0/filler", std::string(300'000, 'f')}});
};

TEST_F(DownloadTest, VerifiedBytesComeWithTheAnnouncedSize) {
  serve_package({200, "", bytes_, {}, 4096});
  auto d = download(config(), bytes_);
  ASSERT_TRUE(d.result);
  EXPECT_EQ(*d.result, bytes_);
  std::uint64_t sum = 0;
  // The total must be the same announced size in every report, and the pieces must add up to it,
  // so a progress bar ends exactly at its end.
  for (auto [n, t] : d.chunks) {
    sum += n;
    EXPECT_EQ(t, bytes_.size());
  }
  EXPECT_EQ(sum, bytes_.size());
}

TEST_F(DownloadTest, WithoutContentLengthTheTotalStaysUnknown) {
  test::HttpResponse r{200, "", bytes_, {}, 4096};
  // The response goes out without a Content-Length, so the size is not known beforehand and every
  // report carries an empty total.
  r.no_length = true;
  serve_package(r);
  auto d = download(config(), bytes_);
  ASSERT_TRUE(d.result);
  // Without this check the loop below would pass even if nothing had been reported.
  ASSERT_FALSE(d.chunks.empty());
  for (auto [n, t] : d.chunks) EXPECT_FALSE(t);
}

TEST_F(DownloadTest, FailuresMapToNetworkOrSignature) {
  // Announces 1,000,000 bytes and closes after 100,000, so the end of the connection must not be
  // taken for the end of the file.
  test::HttpResponse cut{200, "Content-Length: 1000000\r\n", std::string(1'000'000, 'x'), {}};
  cut.close_after = 100'000;
  auto lowered = config();
  lowered.package_limit = 100;  // the package is some 600 bytes
  test::HttpResponse unannounced{200, "", bytes_, {}};
  unannounced.no_length = true;
  // One bit flipped in the middle keeps the length the same; the transfer succeeds and the
  // signature alone can tell the difference.
  std::string changed = bytes_;
  changed[changed.size() / 2] ^= 1;

  // The chunks column says whether progress was reported before the failure. An announced size
  // past the limit is refused from the header, and an unannounced body before its oversized piece
  // is reported, so both show none. A wrong signature can be found just when the last byte is in,
  // so there the reports have already been made.
  struct Case {
    const char* what;
    test::HttpResponse response;
    FacilityConfig config;
    Failure failure;
    bool chunks;
  } cases[] = {
      {"404", {404, "", "gone", {}}, config(), Failure::network, false},
      {"cut short", cut, config(), Failure::network, true},
      {"announced past the cap", {200, "", bytes_, {}}, lowered, Failure::network, false},
      {"body past the cap", unannounced, lowered, Failure::network, false},
      {"one byte changed", {200, "", changed, {}}, config(), Failure::signature, true},
  };
  for (auto& c : cases) {
    serve_package(c.response);
    auto d = download(c.config, bytes_);
    ASSERT_FALSE(d.result) << c.what << " limit " << c.config.package_limit << " chunks " << d.chunks.size()
                           << " size " << (d.result ? d.result->size() : 0);
    EXPECT_EQ(d.result.error(), c.failure) << c.what;
    EXPECT_EQ(!d.chunks.empty(), c.chunks) << c.what;
  }
}

TEST_F(DownloadTest, CancelEndsAStalledTransferAndClosesTheConnection) {
  test::HttpResponse r{200, "", std::string(100'000, 'x'), {}};
  // The server sends 1,000 of 100,000 bytes and then falls silent, so the download waits for data
  // that does not come.
  r.stall_after = 1000;
  serve_package(r);
  std::thread canceller([&] {
    // Cancelling waits for the stall, so it hits a transfer under way and not one that has yet to
    // start.
    ASSERT_TRUE(server_.wait_stalled(1));
    cancel_ = true;
  });
  auto d = download(config(), bytes_);
  canceller.join();
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), Failure::stopped);
  // Returning to the caller is not enough: the client must also have closed its connection, or the
  // server would keep holding a dead transfer.
  EXPECT_TRUE(server_.wait_closed_by_client(1));
}

TEST_F(DownloadTest, AStalledServerPastTheLimitIsANetworkFailure) {
  test::HttpResponse r{200, "", std::string(100'000, 'x'), {}};
  r.stall_after = 10;
  serve_package(r);
  auto c = config();
  // Nobody cancels here, so the time limit alone ends the wait, and it is reported as a network
  // failure and not as Failure::stopped.
  c.time_limit = std::chrono::seconds(1);
  auto d = download(c, bytes_);
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), Failure::network);
}

TEST_F(DownloadTest, InstallVerifiesAgainThenPutsTheReleaseInPlace) {
  LayoutFixture f;
  auto c = config();
  // The layout is a function that the facility calls, so it sees the state of the folder at that
  // time. It refers to f, which has to outlive the facility.
  c.layout = [&] { return std::optional(f.layout()); };
  LinuxFacility facility(c);
  Answer a{"2.0.0", {}, {}, server_.base() + "/p.tar.gz", key_.signature_text(bytes_)};
  std::string changed = bytes_;
  changed[10] ^= 1;
  // The bytes are handed to install directly, without a download before, so the refusal shows that
  // install checks the signature itself and does not rely on an earlier check. Nothing may have
  // been switched by then.
  EXPECT_EQ(facility.install(a, changed).error(), Failure::signature);
  EXPECT_EQ(f.current(), "versions/1.0.0");
  ASSERT_TRUE(facility.install(a, bytes_));
  EXPECT_EQ(f.current(), "versions/2.0.0");

  // The bytes and the signature are good this time; an install without an updatable layout still
  // has to fail.
  auto outside = config();
  outside.layout = [] { return std::optional<Layout>(); };
  EXPECT_EQ(LinuxFacility(outside).install(a, bytes_).error(), Failure::other);
}

}  // namespace
}  // namespace vorn::update

namespace vorn::update {
namespace {

// A file that cannot be opened reads as "", which is why the archive below is checked for being
// empty before it is used.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Debian's minisign and this verifier and test signer agree, both ways.
TEST(Minisign, AgreesWithTheMinisignTool) {
  test::TempDir dir;
  const std::string data = test::release_package("2.0.0");
  // The stream is a temporary, closed at the end of this statement, so the tool finds the complete
  // file on disk.
  std::ofstream(dir / "p.tar.gz", std::ios::binary) << data;

  // The tool's key and signature, read by the updater.
  auto made = test::run({"minisign", "-G", "-W", "-p", (dir / "tool.pub").string(), "-s", (dir / "tool.key").string()},
                        dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  auto signed_ = test::run({"minisign", "-S", "-s", (dir / "tool.key").string(), "-m", (dir / "p.tar.gz").string(), "-x",
                            (dir / "tool.minisig").string()},
                           dir.path());
  ASSERT_EQ(signed_.status, 0) << signed_.out;
  // The updater takes the complete public key file in base64, comment line included, and the
  // signature file in the same way.
  const std::string tool_key = base64_encode(read_file(dir / "tool.pub"));
  EXPECT_TRUE(minisign_verify(tool_key, base64_encode(read_file(dir / "tool.minisig")), data));
  // One extra byte at the end must be refused, so the acceptance above is not one that would take
  // anything.
  EXPECT_FALSE(minisign_verify(tool_key, base64_encode(read_file(dir / "tool.minisig")), data + "x"));

  // The test signer's key and signature, read by the tool.
  test::MinisignKey key;
  // The tool reads the plain files, so key and signature are written here without the base64
  // wrapping the updater expects.
  std::ofstream(dir / "test.pub") << key.public_file();
  std::ofstream(dir / "test.minisig") << key.signature_file(data);
  auto verified = test::run({"minisign", "-V", "-p", (dir / "test.pub").string(), "-m", (dir / "p.tar.gz").string(), "-x",
                             (dir / "test.minisig").string()},
                            dir.path());
  EXPECT_EQ(verified.status, 0) << verified.out;
}

}  // namespace
}  // namespace vorn::update

namespace vorn::update {
namespace {

// scripts/package's archive, signature and manifest entry go through this updater.
TEST(PackageScript, MakesWhatTheUpdaterDownloadsVerifiesAndInstalls) {
  test::TempDir dir;
  fs::create_directories(dir / "build");
  std::ofstream(dir / "build" / "vorn") << "#!/bin/sh\necho new\n";
  std::ofstream(dir / "build" / "vorn-shell.so") << "shell module";
  std::ofstream(dir / "build" / "vorn-first-frame.so") << "first frame module";
  // The option -W makes a key without a password; otherwise the tool and the script would stop to
  // ask for one.
  ASSERT_EQ(test::run({"minisign", "-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()}).status, 0);

  std::mutex lock;
  std::map<std::string, std::string> files;
  // The server starts before there is anything to serve, because the script needs its address to
  // write the download url. The map is filled afterwards, under the lock, and until then requests
  // get a 404.
  test::FakeHttpServer server([&](const test::HttpRequest& r) {
    std::lock_guard g(lock);
    auto it = files.find(r.path);
    return it == files.end() ? test::HttpResponse{404} : test::HttpResponse{200, "", it->second, {}};
  });
  // The arguments are the build folder, the secret key, the address the archive will be downloaded
  // from, the output folder and the version.
  auto made = test::run({"bash", (test::source_dir() / "scripts/package").string(), (dir / "build").string(),
                         (dir / "k.key").string(), server.base() + "/dl", (dir / "out").string(), "2.0.0"});
  ASSERT_EQ(made.status, 0) << made.out;
  // The archive's name carries the machine as uname prints it. That output ends in a newline, so
  // it is cut there: "x86_64\n" becomes x86_64.
  const std::string archive = read_file(dir / "out" / ("vorn-2.0.0-linux-" + test::run({"uname", "-m"}).out.substr(0, test::run({"uname", "-m"}).out.find('\n')) + ".tar.gz"));
  ASSERT_FALSE(archive.empty());
  {
    std::lock_guard g(lock);
    // The script's manifest entry is served unchanged as the complete manifest, so it must be one
    // that a check accepts. The archive goes under /dl/, the address given to the script.
    files["/vorn/latest.json"] = read_file(dir / "out" / "manifest-entry.json");
    for (auto& e : fs::directory_iterator(dir / "out"))
      if (e.path().extension() == ".gz") files["/dl/" + e.path().filename().string()] = archive;
  }

  LayoutFixture layout;
  http::allow_loopback_http(true);
  // The machine is left at its default, which has to fit the platform entry the script wrote for
  // this machine.
  LinuxFacility facility(FacilityConfig{.endpoint = server.base() + "/vorn/latest.json",
                                        .public_key = base64_encode(read_file(dir / "k.pub")),
                                        .running_version = "1.0.0",
                                        .layout = [&] { return std::optional(layout.layout()); }});
  std::atomic<bool> stop{false};
  // The calls build on each other: the check yields the url and the signature, the download uses
  // both, and the install verifies the same answer against the downloaded bytes again.
  auto answer = facility.check(stop);
  ASSERT_TRUE(answer && *answer);
  auto bytes = facility.download(**answer, [](std::uint64_t, std::optional<std::uint64_t>) {}, stop);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(facility.install(**answer, *bytes));
  http::allow_loopback_http(false);
  EXPECT_EQ(layout.current(), "versions/2.0.0");
  // Both modules have to arrive beside the program; a package holding the program alone would
  // still install and switch current.
  EXPECT_EQ(read_file(layout.root / "versions" / "2.0.0" / "vorn-shell.so"), "shell module");
  EXPECT_EQ(read_file(layout.root / "versions" / "2.0.0" / "vorn-first-frame.so"), "first frame module");
}

}  // namespace
}  // namespace vorn::update
