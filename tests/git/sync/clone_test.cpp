// The clone's helpers: the folder-name rule, the progress observer, the failure a
// failed run becomes and the removal of what it left.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "git/sync/clone.hpp"
#include "git/net/sso.hpp"
#include "support/fixtures.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using git::clone::ClonePhase;
using git::clone::CloneProgress;
using git::clone::ProgressEvent;

TEST(CloneFolderName, RefusesWhatSomePlatformRejects) {
  // Device names are refused in any letter case and with any extension, even with a space before
  // it as in "con .txt". The bytes C2 B9 and C2 B3 are the superscripts one and three, which count
  // as device digits. The spellings of .git that end in a dot or space are refused by the
  // trailing-character rule as well.
  for (std::string name : {"", ".", "..", "a/b", "a:b", "x?", "a<b", "a>b", "a\"b", "a*b", "a\\b", "a|b", "name.",
                           "name ", "con", "CON.txt", "Aux", "con .txt", "COM1", "lpt9.log", "COM\xC2\xB9",
                           "LPT\xC2\xB3.x", "CONIN$", "conout$.x", "prn", "nul.tar.gz", "a\tb", "a\x7f", "a\x01", ".git", ".GIT", ".Git", ".git.",
                           ".gIt ", ".git. ."}) {
    // The quotes make an empty name or a trailing space visible in the failure text.
    EXPECT_FALSE(git::clone::check_folder_name(name)) << "'" << name << "'";
  }
}

TEST(CloneFolderName, AcceptsOrdinaryAndNearMissNames) {
  // Each near miss differs from a refused name by little: COM0 and COM10 lie outside the digits
  // one to nine, CONSOLE and auxiliary merely begin with a device name, and C2 B4 is an accent
  // that shares its first byte with the superscripts. Leading dots are fine; only trailing ones
  // are refused.
  for (std::string name : {"...a", "COM0", "COM10", "LPT", "CONSOLE", "con_", ".gitx", "x.git", ".git.git", "git", ".hidden", "my repo",
                           "r\xC3\xA9po", "COM\xC2\xB4", "LPT0.txt", "auxiliary"}) {
    EXPECT_TRUE(git::clone::check_folder_name(name)) << "'" << name << "'";
  }
}

// The helper compares exactly: "lpt1" and "LPT1 " are not matches here, although check_folder_name
// refuses "lpt9.log". A caller has to upper-case the name and strip extension and spaces before
// asking.
TEST(CloneFolderName, LptDeviceNamesAreUpperCaseDigitsOneToNineOrSuperscripts) {
  struct Case {
    std::string name;
    bool device;
  };
  for (const Case& c : std::vector<Case>{{"LPT1", true},
                                         {"LPT9", true},
                                         {"LPT\xC2\xB2", true},
                                         {"LPT\xC2\xB9", true},
                                         {"LPT0", false},
                                         {"LPT10", false},
                                         {"LPT", false},
                                         {"lpt1", false},
                                         {"LPT1 ", false},
                                         {"COM1", false}}) {
    EXPECT_EQ(git::clone::is_lpt_device_name(c.name), c.device) << c.name;
  }
}

TEST(CloneProgressLine, ReadsLabelsSpacesAndPercent) {
  using Parsed = std::optional<std::pair<ClonePhase, std::uint8_t>>;
  struct Case {
    std::string line;
    Parsed parsed;
  };
  // A line counts when a known label with its colon is followed by whitespace, digits and a
  // percent sign directly after them. One "remote: " prefix is allowed, not two, and letter case
  // matters. Three digits above 100 are clamped, so 999 becomes 100, while 1000 makes the line no
  // progress at all. Counting and compressing both fall under the preparing phase.
  for (const Case& c : std::vector<Case>{
           {"Receiving objects:  45% (450/1000), 1.20 MiB | 2.00 MiB/s", Parsed{{ClonePhase::receiving, 45}}},
           {"remote: Counting objects: 100% (12/12), done.", Parsed{{ClonePhase::preparing, 100}}},
           {"remote: Compressing objects:   3% (1/30)", Parsed{{ClonePhase::preparing, 3}}},
           {"Updating files:   7% (70/1000)", Parsed{{ClonePhase::checkingOut, 7}}},
           {"Resolving deltas:\t\f 0%", Parsed{{ClonePhase::resolving, 0}}},
           {"Receiving objects: 999%", Parsed{{ClonePhase::receiving, 100}}},
           {"remote: Enumerating objects: 12, done.", std::nullopt},
           {"Receiving objects:45%", std::nullopt},
           {"Cloning into 'x'...", std::nullopt},
           {"Receiving objects: 1000%", std::nullopt},
           {"Receiving objects: 12 %", std::nullopt},
           {"Receiving objects: %", std::nullopt},
           {"Receiving objects:   ", std::nullopt},
           {"Receiving objects: 12", std::nullopt},
           {"Receiving objects: -5%", std::nullopt},
           {"remote: remote: Counting objects: 5%", std::nullopt},
           {"Remote: Counting objects: 5%", std::nullopt},
           {"receiving objects: 5%", std::nullopt},
           {"Receiving objects 5%", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(git::clone::parse_progress_line(c.line), c.parsed) << c.line;
  }
}

// An observer whose events are recorded; the clock is the test's.
struct Observed {
  std::vector<ProgressEvent> events;
  bool accept = true;
  // The callback captures this, so an Observed must stay where it was built; a copy would still
  // write to the first one's events. The 7 is the id that each emitted event has to carry.
  CloneProgress observer{7, [this](const ProgressEvent& e) {
                           // The event is recorded before the answer is given, so a refused send
                           // appears in events too.
                           events.push_back(e);
                           return accept;
                         }};
  CloneProgress::Clock::time_point start = CloneProgress::Clock::now();
  // Times are offsets from a fixed start, which lets the tests cross the throttle limit without
  // sleeping.
  void feed(std::string_view chunk, std::chrono::milliseconds at) { git::clone::parse_progress(observer, chunk, start + at); }
};

TEST(CloneProgressEvents, ThrottlesRepeatsButPassesPhaseChangesAndHundred) {
  struct Step {
    std::string chunk;
    std::chrono::milliseconds at;
    std::optional<ProgressEvent> emitted;
  };
  // The steps share one observer, so their order matters: each is judged against the last event
  // sent. After the event at 51 ms, 150 ms is 99 ms later and held back, while 151 ms is exactly
  // 100 and passes. Where one chunk carries two finished lines, 10% and 11%, a single event goes
  // out with the later value.
  const std::vector<Step> steps = {
      {"Receiving objects:  40% (4/10)\r", 0ms, ProgressEvent{7, ClonePhase::receiving, 40}},  // the first always passes
      {"Receiving objects:  41% (4/10)\r", 50ms, std::nullopt},                                  // too soon
      {"Resolving deltas:   0% (0/3)\r", 51ms, ProgressEvent{7, ClonePhase::resolving, 0}},      // phase change
      {"Resolving deltas:  10% (0/3)\r", 150ms, std::nullopt},                                   // 99 ms later
      {"Resolving deltas:  20% (0/3)\r", 151ms, ProgressEvent{7, ClonePhase::resolving, 20}},    // 100 ms later
      {"Resolving deltas:  99% (2/3)\r", 160ms, std::nullopt},
      {"Resolving deltas: 100% (3/3), done.\n", 170ms, ProgressEvent{7, ClonePhase::resolving, 100}},  // 100 passes
      {"Resolving deltas: 100% (3/3), done.\n", 171ms, ProgressEvent{7, ClonePhase::resolving, 100}},  // even twice
      {"Resolving deltas:  50%\r", 100ms, std::nullopt},  // a clock reading before the last event counts as too soon
      {"Cloning into 'x'...\n", 900ms, std::nullopt},     // no progress line: nothing at all
      {"Receiving objects:  10%\rReceiving objects:  11%\r", 1000ms, ProgressEvent{7, ClonePhase::receiving, 11}},
      {"Receiving objects:  12", 2000ms, std::nullopt},  // not ended yet
      {"% (1/9)\r", 2001ms, ProgressEvent{7, ClonePhase::receiving, 12}},  // examined once, when its CR arrives
  };
  Observed o;
  std::size_t expected_count = 0;
  for (const Step& s : steps) {
    o.feed(s.chunk, s.at);
    if (s.emitted) {
      ++expected_count;
      // Has to stop the test, since back() on an empty list is undefined.
      ASSERT_EQ(o.events.size(), expected_count) << s.chunk;
      EXPECT_EQ(o.events.back(), *s.emitted) << s.chunk;
    } else {
      EXPECT_EQ(o.events.size(), expected_count) << s.chunk;
    }
  }
}

TEST(CloneProgressEvents, AHundredPercentTenMillisecondsLaterIsSent) {
  Observed o;
  o.feed("Receiving objects:  99% (8/9)\r", 0ms);
  // Ten milliseconds is well inside the 100 ms limit, so only the rule for 100 percent lets this
  // through.
  o.feed("Receiving objects: 100% (9/9), done.\n", 10ms);
  ASSERT_EQ(o.events.size(), 2u);
  EXPECT_EQ(o.events[1].percent, 100);
}

TEST(CloneProgressEvents, AnOverlongLineIsCutAndStillExamined) {
  Observed o;
  // The text before the padding is 29 bytes long, which brings the line to exactly 5000.
  std::string line = "Receiving objects:  33% (1/3)" + std::string(5000 - 29, 'x');
  ASSERT_EQ(line.size(), 5000u);
  // Neither half ends the line, so the first 2500 bytes must be held over and the second half
  // crosses the limit. Nothing may be sent until the newline arrives.
  o.feed(line.substr(0, 2500), 0ms);
  o.feed(line.substr(2500), 0ms);
  o.feed("\n", 0ms);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].percent, 33);

  // The cut keeps the first 4096 bytes: a percent sign after them is never seen.
  Observed late;
  // The label and its space take 19 bytes and the padding fills up to 4096, so the "5%" begins
  // just past the cut.
  late.feed("Receiving objects: " + std::string(4096 - 19, ' ') + "5%\n", 0ms);
  EXPECT_TRUE(late.events.empty());
  // And the buffer starts empty again after the cut line.
  late.feed("Receiving objects:  6%\n", 0ms);
  ASSERT_EQ(late.events.size(), 1u);
  EXPECT_EQ(late.events[0].percent, 6);
}

TEST(CloneProgressEvents, AFailedSendIsLoggedAndTheNextStillGoesOut) {
  LogLines log;
  Observed o;
  o.accept = false;
  o.feed("Receiving objects:  1%\r", 0ms);
  EXPECT_EQ(log.count("could not emit clone-progress"), 1);
  o.accept = true;
  // The changed phase lets this through only 1 ms later, so the test does not depend on whether a
  // refused send counts for the throttle.
  o.feed("Resolving deltas:  1%\r", 1ms);
  EXPECT_EQ(o.events.size(), 2u);
  EXPECT_EQ(log.count("could not emit clone-progress"), 1);
}

TEST(CloneProgressEvents, PayloadKeysInOrder) {
  // The id is the largest unsigned 32-bit value, which would show up as negative if it were
  // written as signed. Comparing the dumped text also fixes the key order and the spelling of the
  // phase.
  EXPECT_EQ(git::clone::progress_json(ProgressEvent{4294967295u, ClonePhase::checkingOut, 100}).dump(),
            R"({"id":4294967295,"phase":"checkingOut","percent":100})");
}

// ---- removal of a failed clone -------------------------------------------------------

struct Destination {
  // These members are initialised in the order they are declared, and each path is built from the
  // one before it. The parent is made canonical because the removal checks the destination's
  // canonical parent against it.
  TempDir dir;
  fs::path parent = fs::canonical(dir.path());
  fs::path path = parent / "dest";
  TempDir outside;  // what links inside the destination point at
  // Fills the destination with nested folders, files and two links that lead outside. A removal
  // that followed either link would destroy kept.txt, which the tests read back afterwards.
  Destination() {
    fs::create_directories(path / "sub/deeper");
    write_file(path / "file.txt", "x");
    write_file(path / "sub/deeper/f", "y");
    write_file(outside / "kept.txt", "kept");
    fs::create_directory_symlink(outside.path(), path / "link-to-folder");
    fs::create_symlink(outside / "kept.txt", path / "link-to-file");
  }
};

TEST(CloneRemoval, ACreatedDestinationGoesWithEverythingInIt) {
  Destination d;
  // The last argument says whether the clone created the folder: true removes the folder itself,
  // false only empties it.
  git::clone::remove_failed_destination(d.parent, d.path, true);
  // symlink_status looks at the entry itself, so even a dangling link left at this path would
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.path)));
  EXPECT_EQ(read_file(d.outside / "kept.txt"), "kept");  // links are not followed
}

TEST(CloneRemoval, AnExistingDestinationIsEmptiedAndKept) {
  Destination d;
  git::clone::remove_failed_destination(d.parent, d.path, false);
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(d.path)));
  EXPECT_TRUE(fs::is_empty(d.path));
  EXPECT_EQ(read_file(d.outside / "kept.txt"), "kept");
}

TEST(CloneRemoval, LinksFilesAndForeignParentsAreLeftAlone) {
  Destination d;
  // The destination is a link to a real folder.
  fs::path link = d.parent / "link";
  // The link lies in the right parent, so the parent check cannot be what protects it; the removal
  // has to notice that the destination is a link. Both values of the flag are tried.
  fs::create_directory_symlink(d.path, link);
  git::clone::remove_failed_destination(d.parent, link, true);
  git::clone::remove_failed_destination(d.parent, link, false);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(d.path / "file.txt"));

  // Its canonical parent is not the clone's parent.
  TempDir other;
  // Here the folder is real and marked as created, so the mismatched parent is the sole reason to
  // leave it alone.
  git::clone::remove_failed_destination(fs::canonical(other.path()), d.path, true);
  EXPECT_TRUE(fs::exists(d.path / "file.txt"));

  // A file, and a destination that does not exist.
  write_file(d.parent / "plain", "p");
  // Neither call has a folder to clean, and both must return quietly without touching the file.
  git::clone::remove_failed_destination(d.parent, d.parent / "plain", true);
  git::clone::remove_failed_destination(d.parent, d.parent / "missing", false);
  EXPECT_EQ(read_file(d.parent / "plain"), "p");
}

// ---- the failure of a failed run --------------------------------------------------------

TEST(CloneFailure, GitsErrorOutputDecidesAndTheDestinationIsCleaned) {
  struct Case {
    std::string err;
    ErrorKind kind;
  };
  // Git's wording decides the kind, wherever in the output it stands: a missing repository wins
  // over the authentication failure printed after it. Text that matches nothing known becomes the
  // general git kind, which keeps the message without its newline and the exit code.
  for (const Case& c : std::vector<Case>{
           {"fatal: repository 'https://h/x/' not found\nremote: Repository not found.\n", ErrorKind::repoNotFound},
           {"remote: Repository not found.\nfatal: Authentication failed for 'https://h/x/'\n",
            ErrorKind::repoNotFound},
           {"fatal: '/srv/x' does not appear to be a git repository\n", ErrorKind::repoNotFound},
           {"fatal: unable to access 'https://h/x/': The requested URL returned error: 404\n",
            ErrorKind::repoNotFound},
           {"fatal: Could not resolve host: nowhere.invalid\n", ErrorKind::networkFailed},
           {"fatal: something odd happened\n", ErrorKind::git},
       }) {
    // Built anew for each case, because classify_failure removes the folder as part of its work.
    Destination d;
    git::sso::CloneProbe probe;
    // A loopback URL, so a connection made with this probe would stay on the machine.
    probe.url = "https://127.0.0.1:1/x";
    Result<git::net_run::NetRunOutput> run = git::net_run::NetRunOutput{"", c.err, 128};
    CommandError e = git::clone::classify_failure(d.parent, d.path, true, run, probe);
    EXPECT_TRUE(e.is(c.kind)) << c.err << " -> " << e.message();
    EXPECT_FALSE(fs::exists(d.path)) << c.err;
    if (c.kind == ErrorKind::git) {
      EXPECT_EQ(e.text(), "fatal: something odd happened");
      EXPECT_EQ(e.exit_code(), 128);
    }
  }
}

TEST(CloneFailure, AFullDestinationIsReportedAndNotTouched) {
  Destination d;
  git::sso::CloneProbe probe;
  // With the flag false, other failures empty the folder, as the next test shows. This message
  // means the contents were there before the clone, so cleaning must be skipped or the user's
  // files would be lost.
  Result<git::net_run::NetRunOutput> run =
      git::net_run::NetRunOutput{"", "fatal: destination path 'dest' already exists and is not an empty directory.\n", 128};
  EXPECT_TRUE(git::clone::classify_failure(d.parent, d.path, false, run, probe).is(ErrorKind::destinationExists));
  EXPECT_TRUE(fs::exists(d.path / "file.txt"));
  EXPECT_TRUE(fs::exists(d.path / "sub/deeper/f"));
}

TEST(CloneFailure, ARunFailureIsReturnedAsItIsAndStillCleansUp) {
  // In these cases the run has no output to examine, so its own error is handed back with the kind
  // unchanged. The cleanup still happens: the folder existed before, so it is emptied and kept.
  for (ErrorKind kind : {ErrorKind::cancelled, ErrorKind::timedOut, ErrorKind::gitMissing}) {
    Destination d;
    git::sso::CloneProbe probe;
    Result<git::net_run::NetRunOutput> run = std::unexpected(CommandError(kind));
    EXPECT_TRUE(git::clone::classify_failure(d.parent, d.path, false, run, probe).is(kind));
    EXPECT_TRUE(fs::is_directory(d.path));
    EXPECT_TRUE(fs::is_empty(d.path));
  }
}

}  // namespace
}  // namespace vorn::test
