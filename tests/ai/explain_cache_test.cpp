// The explanation cache in process, on a real folder: which keys touch the disk, the
// stems, entries that a read deletes or leaves, the writer's permission check and its
// logged failures, the sweep's limit and order, the preparation's loose files, the
// two tools apart; and the JSON forms of the explanation and review records.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/explain.hpp"
#include "ai/explain_cache.hpp"
#include "ai/review.hpp"
#include "settings/store.hpp"
#include "base/replace_file.hpp"
#include "support/fixtures.hpp"
#include "support/flush_log.hpp"
#include "support/log_lines.hpp"
#include "support/processes.hpp"

namespace vorn::test {
namespace explain_cache_test {

using ai::CacheKey;
using ai::ExplainCache;
using ai::explain::BranchExplanation;
using ai::explain::BranchRange;
using ai::explain::CommitExplanation;
using nlohmann::json;
namespace cache = ai::explain_cache;

// Two different well-formed ids of 40 hexadecimal digits; they also serve as file names of
// entries.
const std::string kA = std::string(40, 'a');
const std::string kB = std::string(40, 'b');

// Members are built in the order of their declaration: the store needs `home` and the cache needs
// `root_parent`, so both must stay above them. The cache's root is a path not yet created, which
// lets a test tell from its existence whether the cache touched the disk.
struct CacheWorld {
  IsolatedHome home;
  TempDir root_parent;
  TempDir folder;  // stands for the repository: the writer only canonicalises it
  settings::Store store{home.config(), false};
  ExplainCache explain{root_parent / "explain"};

  // The same canonical path is the key of the permission in the settings and of the entries in the
  // cache; with two spellings a write would not find its permission.
  std::string repo() const { return fs::canonical(folder.path()).string(); }
  void allow(std::vector<AiProvider> tools) {
    ASSERT_TRUE(store.update([&](settings::Settings& s) -> Status {
      // An empty list removes the repository's key instead of storing a list with no tools.
      if (tools.empty()) s.aiRepos.erase(repo());
      else s.aiRepos[repo()] = tools;
      return {};
    }));
  }
  fs::path tool_dir(AiProvider tool = AiProvider::claude) const { return explain.tool_dir(repo(), tool); }
  CommitExplanation note(const std::string& summary) const { return {summary, {{"a.txt", "n"}}}; }
  // Takes no settings store: reading an entry asks for no permission, unlike writing one.
  std::optional<CommitExplanation> read(const std::string& sha, AiProvider tool = AiProvider::claude) {
    return cache::read<CommitExplanation>(explain, repo(), tool, CacheKey::commit(sha));
  }
  // Gives no result, as the cache's write reports none; a test has to look at the files or the log
  // to see what happened.
  void write(const std::string& sha, const std::string& summary, AiProvider tool = AiProvider::claude) {
    cache::write(explain, store, repo(), tool, CacheKey::commit(sha), note(summary));
  }
};

// Sets access and modification time to a whole second with no nanoseconds, so that two files can
// be given exactly the same time.
void set_mtime(const fs::path& file, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST(ExplainCache, MalformedIdsReadNothingAndTouchNoDisk) {
  CacheWorld w;
  // One digit short of 40, 40 characters of which one is no hexadecimal digit, and one digit short
  // of 64.
  for (const std::string& id : {std::string(39, 'a'), std::string(39, 'a') + "g", std::string(63, 'a')}) {
    EXPECT_FALSE(w.read(id)) << id;
  }
  EXPECT_FALSE(fs::exists(w.explain.root()));
  // One malformed id of the pair is enough to make the key invalid; a ref name such as HEAD does
  // not pass for an id.
  EXPECT_FALSE(CacheKey::branch_explain({kA, "HEAD"}).is_valid());
}

TEST(ExplainCache, StemsAndLongIds) {
  // A commit's explanation has the bare id as its stem and the other kinds carry a prefix, so an
  // explanation and a review of one commit lie side by side in the same folder.
  EXPECT_EQ(CacheKey::commit(kA).file_stem(), kA);
  EXPECT_EQ(CacheKey::review(kA).file_stem(), "review-" + kA);
  EXPECT_EQ(CacheKey::branch_explain({kA, kB}).file_stem(), "branch-explain-" + kA + "-" + kB);
  EXPECT_EQ(CacheKey::branch_review({kA, kB}).file_stem(), "branch-review-" + kA + "-" + kB);

  CacheWorld w;
  w.allow({AiProvider::claude});
  // 64 digits are accepted as well, and the upper-case half stays as it is in the file name.
  const std::string long_id = std::string(32, 'c') + std::string(32, 'D');
  w.write(long_id, "kept");
  EXPECT_TRUE(fs::is_regular_file(w.tool_dir() / (long_id + ".json")));
  // The exact bytes matter: the version wraps the value, the keys keep this order, and there is no
  // space or final newline.
  EXPECT_EQ(read_file(w.tool_dir() / (long_id + ".json")),
            R"({"v":2,"value":{"summary":"kept","files":[{"path":"a.txt","note":"n"}]}})");
  EXPECT_EQ(w.read(long_id), w.note("kept"));
  EXPECT_EQ(w.tool_dir().parent_path().filename().string().size(), 40u);
}

TEST(ExplainCache, UnusableEntriesAreDeletedByTheFirstRead) {
  CacheWorld w;
  const std::string valid = R"({"v":2,"value":{"summary":"s","files":[]}})";
  // Each case is stored under the same name in turn. The repeated key is refused although both
  // values agree, and the cut one ends inside a key, at `{"v":2,"value":{"sum`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"version 1", R"({"v":1,"value":{"summary":"s","files":[]}})"},
      {"wrong shape", R"({"v":2,"value":{"summary":"s"}})"},
      {"repeated key", R"({"v":2,"v":2,"value":{"summary":"s","files":[]}})"},
      {"empty", ""},
      {"cut", valid.substr(0, 20)},
      {"trailing text", valid + "x"},
  };
  fs::create_directories(w.tool_dir());
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_file(w.tool_dir() / (kA + ".json"), bytes);
    EXPECT_FALSE(w.read(kA));
    EXPECT_FALSE(fs::exists(w.tool_dir() / (kA + ".json")));
  }
  write_file(w.tool_dir() / (kA + ".json"), valid + "\n ");
  // White space after the value is accepted, where the "x" in the last case was not.
  EXPECT_EQ(w.read(kA), (CommitExplanation{"s", {}}));

  // A branch explanation entry without its range is of the wrong shape too.
  write_file(w.tool_dir() / ("branch-explain-" + kA + "-" + kB + ".json"), valid);
  // The bytes are a good commit explanation, so it is the type asked for that makes them unusable.
  EXPECT_FALSE(cache::read<BranchExplanation>(w.explain, w.repo(), AiProvider::claude,
                                              CacheKey::branch_explain({kA, kB})));
  EXPECT_FALSE(fs::exists(w.tool_dir() / ("branch-explain-" + kA + "-" + kB + ".json")));

  // An entry that cannot be read at all is left where it is.
  fs::create_directories(w.tool_dir() / (kB + ".json"));
  // The directory has the entry's name, so the read fails without any bytes to judge. Deletion is
  // for content that was read and refused.
  EXPECT_FALSE(w.read(kB));
  EXPECT_TRUE(fs::is_directory(w.tool_dir() / (kB + ".json")));
}

TEST(ExplainCache, WritesCheckThePermissionAndLogTheirFailures) {
  CacheWorld w;
  LogLines log;
  // A missing permission is no failure: the write ends without a log line and before any folder is
  // made. Below, a permission for the other tool counts as none.
  w.write(kA, "withdrawn");
  EXPECT_FALSE(fs::exists(w.explain.root()));
  EXPECT_TRUE(log.texts().empty());

  w.allow({AiProvider::copilot});
  w.write(kA, "other tool");
  EXPECT_FALSE(fs::exists(w.explain.root()));
  EXPECT_TRUE(log.texts().empty());

  w.allow({AiProvider::claude});
  cache::write(w.explain, w.store, w.repo(), AiProvider::claude, CacheKey::branch_explain({kA, "tip"}),
               BranchExplanation{{kA, "tip"}, w.note("s")});
  // The error's kind follows the message after the byte 0x1f. A hexadecimal escape takes in every
  // hexadecimal digit after it, so this spelling works because "m" and "i" are none; a kind
  // beginning with a to f would need a split literal.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"explain cache write failed\x1fmalformedSha"});
  EXPECT_EQ(log.lines().at(0).target, "vorn_lib::ai::explain_cache");
  EXPECT_FALSE(fs::exists(w.explain.root()));
  // Empties the log, so that the next comparison sees the next failure alone.
  log.take();

  // A file where the cache's root belongs: the write fails as io.
  write_file(w.explain.root(), "in the way");
  w.write(kA, "blocked");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"explain cache write failed\x1fio"});
  fs::remove(w.explain.root());
  log.take();

  // A folder where the entry goes: the rename fails and the temporary file goes.
  fs::create_directories(w.tool_dir() / (kA + ".json") / "inside");
  w.write(kA, "renamed");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"explain cache write failed\x1fio"});
  // The entry is written under a temporary name first and then renamed; when the rename fails, no
  // half-finished file may stay behind.
  EXPECT_FALSE(fs::exists(w.tool_dir() / (kA + ".tmp")));
  EXPECT_TRUE(fs::is_directory(w.tool_dir() / (kA + ".json")));
}

// An entry tells what a repository's commits hold, private ones too: it is the
// owner's alone, whatever the umask allows.
// An explanation is asked again when its entry is lost: its write waits for no flush
// to the disk, where a file that must survive a power cut, written beside it, does.
TEST(ExplainCache, WritesWaitForNoFlush) {
  CacheWorld w;
  w.allow({AiProvider::claude});
  FlushLog flushes;
  w.write(kA, "first");
  // The second write replaces an existing entry, which must not wait for a flush either.
  w.write(kA, "again");
  // Resolved after the writes because the canonical form needs a folder that exists.
  const fs::path folder = fs::canonical(w.tool_dir());
  ASSERT_FALSE(io::replace_file(folder / "kept", "x"));
  // The flush of "kept.tmp" proves that the log does record this folder, which gives the absence
  // of the two entry writes its meaning.
  EXPECT_EQ(flushes.under(folder), std::vector<fs::path>{folder / "kept.tmp"});
  ASSERT_TRUE(w.read(kA));
  EXPECT_EQ(w.read(kA)->summary, "again");
}

TEST(ExplainCache, EntriesAreTheOwnersAlone) {
  CacheWorld w;
  w.allow({AiProvider::claude});
  // The umask belongs to the whole process, so it is put back right after the write. Under 022 a
  // file created with mode 0666 would come out as 0644 and be readable by others.
  const mode_t old_mask = ::umask(022);
  w.write(kA, "private");
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat((w.tool_dir() / (kA + ".json")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(w.read(kA)->summary, "private");
}

// The folders name the repositories explained: they are the owner's alone whatever
// the umask, and older ones open to others are mended.
TEST(ExplainCache, ItsFoldersAreTheOwnersAlone) {
  for (bool older : {false, true}) {
    for (mode_t mask : {000, 022}) {
      // The mask is printed in decimal, so 022 appears as 18 in a failure message.
      SCOPED_TRACE(std::to_string(mask) + (older ? " older folders" : ""));
      CacheWorld w;
      w.allow({AiProvider::claude});
      // The parent is opened to others on purpose: if they cannot list the root below it, that is
      // due to the root's own mode. The check on the parent further down confirms this.
      ASSERT_EQ(::chmod(w.root_parent.path().c_str(), 0755), 0);
      {
        ScopedUmask umask(mask);
        // Made by hand under the mask, the older folders start as 0777 or 0755, and the write has
        // to bring them to 0700.
        if (older) fs::create_directories(w.tool_dir());
        w.write(kA, "private");
      }
      for (const fs::path& folder : {w.explain.root(), w.explain.repo_dir(w.repo()), w.tool_dir()}) {
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        // 07777 takes in the set-id and sticky bits too, so none of those may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
      }
      EXPECT_EQ(another_user_can_list(w.root_parent.path()), true);
      EXPECT_EQ(another_user_can_list(w.explain.root()), false);
      EXPECT_EQ(w.read(kA)->summary, "private");
    }
  }
}

TEST(ExplainCache, TheSweepKeepsTheNewest2000ByTimeThenName) {
  CacheWorld w;
  w.allow({AiProvider::claude});
  w.write(kA, "first");
  const fs::path dir = w.tool_dir();
  set_mtime(dir / (kA + ".json"), 1'000'000'000);
  // 1999 more entries, all newer; "0…" and "1…" share the oldest time.
  for (int k = 0; k < 1999; ++k) {
    char id[41];
    std::snprintf(id, sizeof id, "%040x", k);
    write_file(dir / (std::string(id) + ".json"), "{}");
    set_mtime(dir / (std::string(id) + ".json"), 1'100'000'000 + k);
  }
  char first_tie[41], second_tie[41];
  std::snprintf(first_tie, sizeof first_tie, "%040x", 0);
  std::snprintf(second_tie, sizeof second_tie, "%040x", 1);
  // Both now are older than kA's entry and equal in time, which leaves the name to decide between
  // them.
  set_mtime(dir / (std::string(first_tie) + ".json"), 900'000'000);
  set_mtime(dir / (std::string(second_tie) + ".json"), 900'000'000);
  // Neither counted nor deleted: a file of another extension and a temporary file.
  write_file(dir / "notes.txt", "mine");
  write_file(dir / (kB + ".tmp"), "half");
  // A time of one second after the epoch would make these two the first to go if the sweep looked
  // at them.
  set_mtime(dir / "notes.txt", 1);
  set_mtime(dir / (kB + ".tmp"), 1);

  // The new entry is the 2001st, so the sweep that follows the write deletes one: the oldest time
  // is 900,000,000, shared by two, and the name ending in 0 comes before the one ending in 1.
  w.write(std::string(40, 'e'), "2001st");
  EXPECT_FALSE(fs::exists(dir / (std::string(first_tie) + ".json")));
  EXPECT_TRUE(fs::exists(dir / (std::string(second_tie) + ".json")));
  EXPECT_TRUE(fs::exists(dir / (kA + ".json")));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / (kB + ".tmp")));
  EXPECT_EQ(cache::list_entries(dir).size(), 2000u);

  // Over the limit by one again: the second of the pair is now the oldest, and kA's entry with
  // 1,000,000,000 still stays.
  w.write(std::string(40, 'f'), "2001st again");
  EXPECT_FALSE(fs::exists(dir / (std::string(second_tie) + ".json")));
  EXPECT_TRUE(fs::exists(dir / (kA + ".json")));
  EXPECT_EQ(cache::list_entries(dir).size(), 2000u);
}

TEST(ExplainCache, PreparationDeletesLooseFilesOfTheRepositoryFolderOnce) {
  CacheWorld w;
  w.allow({AiProvider::claude});
  const fs::path repo_dir = w.explain.repo_dir(w.repo());
  fs::create_directories(w.tool_dir());
  fs::create_directories(repo_dir / "other");
  write_file(repo_dir / "notes.txt", "stray");
  write_file(w.tool_dir() / "notes.txt", "kept");
  // Links to a folder and to a file, to show that the preparation neither follows links nor
  // removes them.
  fs::create_symlink(w.folder.path(), repo_dir / "folder-link");
  fs::create_symlink(w.tool_dir() / "notes.txt", repo_dir / "file-link");

  // A malformed id never reaches the preparation.
  EXPECT_FALSE(w.read("x"));
  EXPECT_TRUE(fs::exists(repo_dir / "notes.txt"));

  // The read finds no entry, but its well-formed id starts the preparation. Loose files go from
  // the repository's folder alone; those inside a tool's folder stay.
  EXPECT_FALSE(w.read(kA));
  EXPECT_FALSE(fs::exists(repo_dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(w.tool_dir() / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(repo_dir / "other"));
  EXPECT_TRUE(fs::is_symlink(repo_dir / "folder-link"));
  EXPECT_TRUE(fs::is_symlink(repo_dir / "file-link"));

  // Prepared once per run: a later stray file stays.
  write_file(repo_dir / "later.txt", "stray");
  w.write(kA, "s");
  EXPECT_TRUE(fs::exists(repo_dir / "later.txt"));
  // Which folders are prepared is remembered by the cache object, so a second one on the same root
  // acts like a new run: it removes the later stray file and still finds the entry written before.
  ExplainCache fresh(w.explain.root());
  EXPECT_TRUE(cache::read<CommitExplanation>(fresh, w.repo(), AiProvider::claude, CacheKey::commit(kA)));
  EXPECT_FALSE(fs::exists(repo_dir / "later.txt"));
}

TEST(ExplainCache, ToolsKeepTheirOwnEntries) {
  CacheWorld w;
  w.allow({AiProvider::claude, AiProvider::copilot});
  w.write(kA, "by claude");
  // The entry exists under the same id in the other tool's folder and must not be handed out as
  // this tool's answer.
  EXPECT_FALSE(w.read(kA, AiProvider::copilot));
  w.write(kA, "by copilot", AiProvider::copilot);
  EXPECT_EQ(w.read(kA)->summary, "by claude");
  EXPECT_EQ(w.read(kA, AiProvider::copilot)->summary, "by copilot");
  EXPECT_TRUE(fs::exists(w.tool_dir(AiProvider::copilot) / (kA + ".json")));
}

TEST(ExplainRecords, BranchExplanationIsOneLineInKeyOrder) {
  const BranchExplanation value{{kA, kB}, {"sum", {{"p", "n"}}}};
  EXPECT_EQ(nlohmann::ordered_json(value).dump(), R"({"range":{"mergeBase":")" + kA + R"(","tip":")" + kB +
                                                      R"("},"explanation":{"summary":"sum","files":[{"path":"p","note":"n"}]}})");
  EXPECT_EQ(json::parse(nlohmann::ordered_json(value).dump()).get<BranchExplanation>(), value);
  // The records are also read from arrays, where the position takes the place of the key.
  EXPECT_EQ(json::parse(R"([["m","t"],["s",[["p","n"]]]])").get<BranchExplanation>(),
            (BranchExplanation{{"m", "t"}, {"s", {{"p", "n"}}}}));
  // A range without its tip, no range at all, and a value that is neither object nor array.
  for (const char* bad : {R"({"range":{"mergeBase":"m"},"explanation":{"summary":"s","files":[]}})",
                          R"({"explanation":{"summary":"s","files":[]}})", R"("text")"}) {
    EXPECT_ANY_THROW(json::parse(bad).get<BranchExplanation>()) << bad;
  }
}

TEST(ReviewRecords, FindingsLinesAndTargets) {
  using ai::review::CodeReview;
  using ai::review::ReviewFinding;
  using ai::review::ReviewTarget;
  // An unknown key is passed over and a missing line reads as none, which is written back as an
  // explicit null.
  const auto finding = json::parse(R"({"kind":"risk","path":"a.c","text":"t","extra":1})").get<ReviewFinding>();
  EXPECT_FALSE(finding.line);
  EXPECT_EQ(nlohmann::ordered_json(finding).dump(), R"({"kind":"risk","path":"a.c","line":null,"text":"t"})");
  // 4294967295 is the largest 32-bit unsigned number; the next one up heads the refused list
  // below.
  EXPECT_EQ(json::parse(R"({"kind":"test","path":"a","line":4294967295,"text":"t"})").get<ReviewFinding>().line,
            4294967295u);
  // A line must be written as an integer, so 12.0 is refused like 3.5. Kinds are matched by exact
  // case, and the array form needs all four elements, with null for a missing line.
  for (const char* bad : {R"({"kind":"bug","path":"a","line":4294967296,"text":"t"})",
                          R"({"kind":"bug","path":"a","line":-1,"text":"t"})",
                          R"({"kind":"bug","path":"a","line":3.5,"text":"t"})",
                          R"({"kind":"bug","path":"a","line":12.0,"text":"t"})",
                          R"({"kind":"Bug","path":"a","line":1,"text":"t"})",
                          R"({"kind":"note","path":"a","line":1,"text":"t"})", R"(["bug","a",1])"}) {
    EXPECT_ANY_THROW(json::parse(bad).get<ReviewFinding>()) << bad;
  }

  const CodeReview empty{"s", {}, std::nullopt};
  EXPECT_EQ(nlohmann::ordered_json(empty).dump(), R"({"summary":"s","findings":[],"range":null})");
  // A missing range reads the same as the null that is written.
  EXPECT_EQ(json::parse(R"({"summary":"s","findings":[]})").get<CodeReview>(), empty);
  EXPECT_EQ(json::parse(R"(["s",[["bug","a",null,"t"]],{"mergeBase":"m","tip":"t"}])").get<CodeReview>(),
            (CodeReview{"s", {{ai::review::FindingKind::bug, "a", std::nullopt, "t"}}, BranchRange{"m", "t"}}));

  // The kind is required and matched by exact case, and a commit target needs its sha.
  EXPECT_ANY_THROW(json::parse(R"({"kind":"Commit","sha":"x"})").get<ReviewTarget>());
  EXPECT_ANY_THROW(json::parse(R"({"kind":"commit"})").get<ReviewTarget>());
  EXPECT_ANY_THROW(json::parse(R"({"sha":"x"})").get<ReviewTarget>());
  // A changes target has no use for a sha, so the extra key does no harm.
  const auto changes = json::parse(R"({"kind":"changes","sha":"x"})").get<ReviewTarget>();
  EXPECT_TRUE(std::holds_alternative<ai::review::ChangesTarget>(changes.value));
  const auto branch = json::parse(R"({"kind":"branch","branch":"refs/heads/a","base":"refs/heads/b"})").get<ReviewTarget>();
  ASSERT_TRUE(std::holds_alternative<ai::review::BranchTarget>(branch.value));
  EXPECT_EQ(std::get<ai::review::BranchTarget>(branch.value).base, "refs/heads/b");
}

}  // namespace explain_cache_test
}  // namespace vorn::test
