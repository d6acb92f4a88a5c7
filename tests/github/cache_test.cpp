/*
 * Checks the saved repository lists in a real temporary folder, by the files' text, their
 * permission bits and the log as well as by what is read back. Saving takes two steps: begin hands
 * out a ticket for a login, and save takes a listing with that ticket, writes it unless a later
 * begin or a forget has overtaken it, and returns the listing to show. The fixture gives each test
 * its own folder, which does not exist until a save or the test makes it. Trouble with the disk
 * shows in the log and not in the returned listing, so several tests end by expecting an empty
 * log.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "github/cache.hpp"
#include "base/json_file.hpp"
#include "support/fixtures.hpp"
#include "support/flush_log.hpp"
#include "support/log_lines.hpp"
#include "support/processes.hpp"

namespace vorn::github::cache {
namespace {

namespace fs = std::filesystem;

GithubRepo row(std::string name, std::uint64_t owner_id, std::optional<std::int64_t> pushed) {
  GithubRepo r;
  r.fullName = std::move(name);
  r.cloneUrl = "https://x/" + r.fullName + ".git";
  r.ownerId = owner_id;
  r.pushed = pushed;
  return r;
}

// Each listing carries a credential, so a saved list that comes back without one shows that it
// does not survive the round trip.
Listed listed(std::vector<GithubRepo> rows, std::vector<HiddenOrg> hidden = {}) {
  Listed l;
  l.repos = std::move(rows);
  l.hiddenOrgs = std::move(hidden);
  l.credential = TokenSource::gh;
  return l;
}

// Throws when the listing is not a Listed, so a wrong alternative fails the test instead of
// passing as an empty list.
std::vector<std::string> names(const GithubListing& listing) {
  std::vector<std::string> out;
  for (const auto& r : std::get<Listed>(listing).repos) out.push_back(r.fullName);
  return out;
}

class SavedLists : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return folder_ / (name + ".json"); }

  // The order of the members matters: folder_ is made from dir_, and cache_ from folder_.
  // Destruction runs the other way, so the temporary folder outlives the cache.
  test::TempDir dir_;
  fs::path folder_ = dir_.path() / "data" / "github";
  GithubCache cache_{folder_};
  test::LogLines log_;
};

// A login of 39 letters passes and one of 40 does not, and the name is lower-cased, so that
// spellings differing in case share one file. "_default" is refused as a login, which keeps it for
// the list saved without one.
TEST(ListFileName, OfALogin) {
  EXPECT_EQ(file_name(std::nullopt), "_default");
  EXPECT_EQ(file_name("Dev-Team"), "dev-team");
  EXPECT_FALSE(file_name("a--b"));
  EXPECT_FALSE(file_name(std::string(40, 'a')));
  EXPECT_EQ(file_name(std::string(39, 'A')), std::string(39, 'a'));
  EXPECT_FALSE(file_name("_default"));
}

TEST_F(SavedLists, SaveWritesCompactJsonAndReadsItBack) {
  auto t = cache_.begin("Dev-Team");
  // Taken before the save and cut to whole seconds, so savedAt may equal it but not be less. The
  // upper bound of an hour would also catch a time written in milliseconds.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  cache_.save("Dev-Team", listed({row("o/a", 1, 5), row("o/b", 2, std::nullopt)}, {{3, "org"}}), t);
  ASSERT_TRUE(fs::exists(file("dev-team")));
  // The text is written beside the target under this name first; a finished save leaves no such
  // file behind.
  EXPECT_FALSE(fs::exists(folder_ / "dev-team.json.tmp"));
  std::string text = test::read_file(file("dev-team"));
  EXPECT_TRUE(text.starts_with(R"({"version":1,"repos":[{"fullName":"o/a","cloneUrl":"https://x/o/a.git","private":false,)"))
      << text;
  EXPECT_NE(text.find(R"("truncated":false,"hiddenOrgs":[{"id":3,"login":"org"}],"savedAt":)"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // Saved as "Dev-Team" and read as "dev-TEAM": both lead to dev-team.json.
  auto saved = cache_.read("dev-TEAM");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->repos.size(), 2u);
  EXPECT_EQ(saved->repos[1].pushed, std::nullopt);
  EXPECT_FALSE(saved->credential);
  EXPECT_GE(std::int64_t(saved->savedAt), before);
  EXPECT_LT(std::int64_t(saved->savedAt), before + 3600);
  EXPECT_EQ(saved_list_json(*saved)["credential"], nullptr);
  EXPECT_TRUE(log_.texts().empty());
}

// A saved list is fetched again when it is lost: its save waits for no flush to the
// disk, where a file that must survive a power cut, written beside it, does.
TEST_F(SavedLists, ASaveWaitsForNoFlush) {
  test::FlushLog flushes;
  cache_.save("octo", listed({row("o/a", 1, 1)}), cache_.begin("octo"));
  // canonical throws on a path that does not exist, so it has to come after the save that makes
  // the folder.
  const fs::path folder = fs::canonical(folder_);
  ASSERT_FALSE(json_file::write_text_atomic(folder / "kept.json", "{}"));
  // The second write is the control: its flush is recorded, so the recorder does see this folder,
  // and the list's absence from the result means that its save made none.
  EXPECT_EQ(flushes.under(folder), std::vector<fs::path>{folder / "kept.json.tmp"});
  EXPECT_EQ(cache_.read("octo")->repos.at(0).fullName, "o/a");
}

// The list names private repositories: it is its owner's alone, also where an older
// save left one that others could read.
TEST_F(SavedLists, TheSavedListIsTheOwnersAlone) {
  // Under this mask a file created with the usual 0666 would end up as 0644, so the 0600 below has
  // to come from the save itself. "octo" replaces a file that others could read, "dev" makes a new
  // one. The old mask is put back before the assertions, since a failed one leaves the function
  // early.
  const mode_t old_mask = ::umask(022);
  test::write_file(file("octo"), "{}");
  fs::permissions(file("octo"), fs::perms(0644));
  cache_.save("octo", listed({row("o/private", 1, 1)}), cache_.begin("octo"));
  cache_.save("dev", listed({row("o/a", 1, 1)}), cache_.begin("dev"));
  ::umask(old_mask);
  for (const char* name : {"octo", "dev"}) {
    struct stat st{};
    ASSERT_EQ(::stat(file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(cache_.read("octo")->repos.at(0).fullName, "o/private");
}

// The folder names the logins, the lists their repositories: another user lists
// neither, whatever the umask the program runs under; an older folder open to others
// is mended, and a list another user put in it goes.
TEST_F(SavedLists, TheListsFolderIsTheOwnersAlone) {
  // Others must be able to list the parent, or the later check that they cannot list the folder
  // would say nothing about the folder's own mode.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const fs::path data = dir_.path() / "data";
  // The folders made or mended, the first of them the one next to what others may list.
  auto expect_private = [&](const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
      struct stat st{};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
      // The mask 07777 takes in the setuid, setgid and sticky bits too, so these must be clear as
      // well.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(test::another_user_can_list(folders.front().parent_path()), true);
    EXPECT_EQ(test::another_user_can_list(folders.front()), false);
  };
  // A folder made with the usual 0777 would get 0777 under the first mask and 0755 under the
  // second, so neither gives 0700 by itself. Removing data each time makes the save create both
  // levels again.
  for (mode_t mask : {000, 022}) {
    SCOPED_TRACE(mask);
    fs::remove_all(data);
    {
      test::ScopedUmask umask(mask);
      cache_.save("octo", listed({row("o/private", 1, 1)}), cache_.begin("octo"));
    }
    expect_private({data, folder_});
  }
  fs::remove_all(data);
  {
    // With no mask, both levels start open to everyone. The save is expected to mend only the
    // lists' own folder; data stays open and serves as the listable parent in the check.
    test::ScopedUmask umask(000);
    fs::create_directories(folder_);
    test::write_file(file("dev"), R"({"version":1,"repos":[]})");
    // Giving a file to another user needs root's rights, so this assertion fails when the tests
    // run as an ordinary user.
    ASSERT_EQ(::chown(file("dev").c_str(), 4242, 4242), 0);
    cache_.save("octo", listed({row("o/private", 1, 1)}), cache_.begin("octo"));
  }
  expect_private({folder_});
  // The foreign file goes although the save was for another login.
  EXPECT_FALSE(fs::exists(file("dev")));
  EXPECT_EQ(cache_.read("octo")->repos.at(0).fullName, "o/private");
}

TEST_F(SavedLists, HiddenOrganisationsKeepTheirEarlierRows) {
  auto t1 = cache_.begin("octo");
  cache_.save("octo", listed({row("o/A", 7, 100), row("o/B", 9, 300), row("o/c", 7, 400)}), t1);
  auto t2 = cache_.begin("octo");
  // Organisation 7 is hidden this time, so its earlier rows are candidates: o/A is kept, while o/c
  // gives way to the new o/C. o/B belongs to 9 and is dropped. The result is ordered by pushed,
  // latest first: 200, 100, 50.
  auto merged = cache_.save("octo", listed({row("o/C", 1, 200), row("o/D", 1, 50)}, {{7, std::nullopt}}), t2);
  // o/c is listed again (letter case aside), o/B's organisation is not hidden.
  EXPECT_EQ(names(merged), (std::vector<std::string>{"o/C", "o/A", "o/D"}));
  // The merged rows are also what the file holds, so they can be carried over again by a later
  // save.
  auto saved = cache_.read("octo");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->repos.size(), 3u);
  EXPECT_EQ(saved->repos[1].fullName, "o/A");

  // Without hidden organisations the new rows are written as they are.
  auto t3 = cache_.begin("octo");
  EXPECT_EQ(names(cache_.save("octo", listed({row("o/E", 1, 1)}), t3)), std::vector<std::string>{"o/E"});
}

TEST_F(SavedLists, AnOlderTicketNeverWrites) {
  auto old_rows = listed({row("o/old", 7, 1)});
  auto first = cache_.begin("octo");
  // The second begin alone makes the first ticket out of date, before anything is saved under it.
  // A save with the old ticket still returns its rows to the caller but leaves the disk as it was.
  auto second = cache_.begin("octo");
  auto returned = cache_.save("octo", old_rows, first);
  EXPECT_EQ(names(returned), std::vector<std::string>{"o/old"});
  EXPECT_FALSE(fs::exists(file("octo")));
  cache_.save("octo", listed({row("o/new", 7, 1)}), second);
  ASSERT_TRUE(cache_.read("octo"));

  auto third = cache_.begin("octo");
  // forget outdates the tickets handed out before it; otherwise a fetch still under way would
  // bring the deleted list back.
  cache_.forget("octo");
  EXPECT_FALSE(fs::exists(file("octo")));
  cache_.save("octo", old_rows, third);
  EXPECT_FALSE(fs::exists(file("octo")));
  EXPECT_TRUE(log_.texts().empty());
}

TEST_F(SavedLists, SignedOutForgetsTheList) {
  auto t = cache_.begin(std::nullopt);
  cache_.save(std::nullopt, listed({row("o/a", 1, 1)}), t);
  ASSERT_TRUE(fs::exists(file("_default")));
  // Saving a SignedOut deletes the earlier list and passes the value through unchanged.
  auto out = cache_.save(std::nullopt, SignedOut{true}, cache_.begin(std::nullopt));
  EXPECT_TRUE(std::get<SignedOut>(out).canSignIn);
  EXPECT_FALSE(fs::exists(file("_default")));
  // The file is already gone here: forgetting a list that does not exist is no error and logs
  // nothing.
  cache_.forget(std::nullopt);
  EXPECT_TRUE(log_.texts().empty());
}

TEST_F(SavedLists, AnInvalidLoginHasNoFile) {
  // Ticket 0 stands for a login that has no file name. Saving with it returns the rows and does
  // not even create the folder.
  EXPECT_EQ(cache_.begin("a--b"), 0u);
  auto out = cache_.save("a--b", listed({row("o/a", 1, 1)}), 0);
  EXPECT_EQ(names(out), std::vector<std::string>{"o/a"});
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_FALSE(cache_.read("a--b"));
}

TEST_F(SavedLists, ReadingRules) {
  const std::string good_row =
      R"({"fullName":"o/a","cloneUrl":"u","private":false,"fork":false,"archived":false,"owner":"o","ownerId":1,"sizeKb":0})";
  struct Case {
    std::string name;
    std::string content;
    bool read;
    bool kept;
    bool corrupt_logged;
  };
  // There are three outcomes. A well-formed file of version 1 is read. JSON whose version is not
  // the integer 1, or is absent, is left in place without a log line; the version is judged first,
  // so the "repos" string in the version 2 case does not matter. Text that is not JSON, or a
  // version 1 file with a wrong or missing field, is logged as corrupt and deleted.
  const std::vector<Case> cases = {
      {"valid", R"({"version":1,"repos":[)" + good_row + R"(],"truncated":true,"savedAt":5})", true, true, false},
      {"credential gh", R"({"version":1,"repos":[],"truncated":false,"credential":"gh","savedAt":5})", true, true, false},
      {"not JSON", "{", false, false, true},
      {"version 2", R"({"version":2,"repos":"x"})", false, true, false},
      {"version 1.0", R"({"version":1.0,"repos":[],"truncated":false,"savedAt":5})", false, true, false},
      {"no version", R"({"repos":[],"truncated":false,"savedAt":5})", false, true, false},
      {"an array", "[]", false, true, false},
      {"row without ownerId",
       R"({"version":1,"repos":[{"fullName":"o/a","cloneUrl":"u","private":false,"fork":false,"archived":false,"owner":"o","sizeKb":0}],"truncated":false,"savedAt":5})",
       false, false, true},
      {"credential other", R"({"version":1,"repos":[],"truncated":false,"credential":"other","savedAt":5})", false, false, true},
      {"savedAt fractional", R"({"version":1,"repos":[],"truncated":false,"savedAt":5.5})", false, false, true},
      {"hidden org without id", R"({"version":1,"repos":[],"truncated":false,"hiddenOrgs":[{"login":"x"}],"savedAt":5})",
       false, false, true},
  };
  fs::create_directories(folder_);
  for (const auto& c : cases) {
    test::write_file(file("octo"), c.content);
    // Empties the log, so that the count below covers this case alone.
    log_.take();
    auto got = cache_.read("octo");
    EXPECT_EQ(got.has_value(), c.read) << c.name;
    EXPECT_EQ(fs::exists(file("octo")), c.kept) << c.name;
    // The literal is split because a hex escape takes in every hex digit that follows: joined, the
    // "c" of "corrupt" would become part of \x1F.
    EXPECT_EQ(log_.count("github list corrupt\x1F" "corrupt"), c.corrupt_logged ? 1 : 0) << c.name;
    if (c.read) {
      // Holds for the file that names "gh" as well: a credential in the file is checked but not
      // handed on. A file without hiddenOrgs reads as having none.
      EXPECT_FALSE(got->credential) << c.name;
      EXPECT_TRUE(got->hiddenOrgs.empty()) << c.name;
    }
  }
}

TEST_F(SavedLists, AFileWhereTheFolderBelongs) {
  fs::create_directories(folder_.parent_path());
  // A plain file at the folder's path makes the save fail even for root, whom permission bits
  // would not stop. The caller still gets its rows, and the failure is logged once.
  test::write_file(folder_, "in the way");
  auto t = cache_.begin("octo");
  auto out = cache_.save("octo", listed({row("o/a", 1, 1)}), t);
  EXPECT_EQ(names(out), std::vector<std::string>{"o/a"});
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_TRUE(log_.lines()[0].text.starts_with("github list save failed\x1F")) << log_.lines()[0];
  EXPECT_EQ(log_.lines()[0].target, "vorn_lib::github::cache");
  // A folder where the file belongs cannot be deleted as a file.
  fs::remove(folder_);
  fs::create_directories(file("octo"));
  log_.take();
  cache_.forget("octo");
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_TRUE(log_.lines()[0].text.starts_with("github list delete failed\x1F")) << log_.lines()[0];
}

}  // namespace
}  // namespace vorn::github::cache
