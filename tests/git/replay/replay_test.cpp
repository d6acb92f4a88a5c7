// The in-memory replay: merge-tree runs, the AI merge of conflicted files into a new
// tree, and the AI-step set that lets a cancel reach the AI job.

#include "git/replay/replay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "git/run/net_ops.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/newer_git.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::squash {
namespace replay_test {

using namespace std::string_literals;

// Removes the line end from git's output so that it can be parsed as an id or compared; a text of
// nothing but line ends becomes empty.
std::string line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// git 2.47 first on PATH for the process's own git runs.
std::unique_ptr<test::ScopedEnv> newer_git_on_path() {
  const std::string folder = std::filesystem::path(test::newer_git()).parent_path().string();
  return std::make_unique<test::ScopedEnv>("PATH", folder + ":" + std::getenv("PATH"));
}

// Answers merged text from a table by file, or `aiUnsupported` for one named file;
// records every call and whether the AI-step set held the key meanwhile.
class TableResolver : public MergeResolver {
 public:
  std::map<std::string, std::string> merged;
  std::string unsupported;
  // The largest size fits() accepts for either side or the base, the limit itself included.
  // Lowering it makes ordinary small blobs count as too large.
  std::uint64_t max_size = 1 << 20;
  struct Call {
    std::string file;
    std::optional<std::string> base;
    std::string ours, theirs, commit, summary;
    bool in_step = false;
  };
  std::vector<Call> calls;
  // Set both net and key to have in_step recorded; if either is missing, in_step stays false for
  // every call.
  NetOps* net = nullptr;
  std::optional<OpKey> key;

  bool fits(std::uint64_t ours, std::uint64_t theirs, bool, std::uint64_t base) override {
    return ours <= max_size && theirs <= max_size && base <= max_size;
  }
  Result<Merged> resolve(std::string_view file, const std::optional<std::string>& base, const std::string& ours,
                         const std::string& theirs, std::string_view commit, std::string_view summary,
                         const CancelFlag&) override {
    // Recorded before the check for the unsupported file, so a refused file still counts as a
    // call.
    calls.push_back({std::string(file), base, ours, theirs, std::string(commit), std::string(summary),
                     net && key && net->in_ai_step(*key)});
    if (file == unsupported) return std::unexpected(CommandError::ai(ErrorKind::aiUnsupported, AiProvider::claude));
    auto found = merged.find(std::string(file));
    return Merged{found == merged.end() ? "merged " + std::string(file) + "\n" : found->second,
                  "why " + std::string(file)};
  }
};

class ReplayFixture : public ::testing::Test {
 protected:
  test::IsolatedHome home;
  test::GitRepo repo;
  // Declared after home and repo, so those two are set up before PATH changes, and PATH is put
  // back before they are torn down.
  std::unique_ptr<test::ScopedEnv> path_env = newer_git_on_path();
  NetOps net;
  RepositoryPtr handle;

  ObjectId id(const std::string& rev) const { return *parse_sha(line(repo.git({"rev-parse", rev}))); }
  // Writes the content straight into the object database. Neither the index nor the work tree
  // changes, so tests can build conflicts by hand from blobs that no commit holds.
  ObjectId blob(const std::string& content) const {
    return *parse_sha(line(test::run({"git", "-C", repo.path().string(), "hash-object", "-w", "--stdin"}, {}, {},
                                     content).out));
  }
  // Opens the repository on first use and keeps the handle in the fixture, so the raw pointer
  // stays valid until the test ends.
  git_repository* open() {
    if (!handle) handle = std::move(*repo::open(repo.path()));
    return handle.get();
  }
  NetRegistration registration() { return std::move(*net.begin(OpKey::rebase(repo.path()))); }
  // The entry at the path in the tree: "<mode> <type> <id>".
  std::string entry(const ObjectId& tree, const std::string& path) const {
    return line(repo.git({"ls-tree", tree.hex(), "--", path}).substr(0, 53));
  }
  // Runs the code under test with a made-up commit id of forty "c" and a fixed summary, which
  // tests look for in the answer and in the recorded calls. If progress is given, it collects the
  // file names in the order they are reported.
  Result<ConflictResolution> resolve(TableResolver& resolver, const MergeTreeResult& merge,
                                     std::vector<std::string>* progress = nullptr) {
    auto reg = registration();
    return resolve_conflicted_tree(open(), resolver, std::string(40, 'c'), "the summary", merge, reg,
                                   [&](std::string file) {
                                     if (progress) progress->push_back(std::move(file));
                                   });
  }
};

TEST_F(ReplayFixture, BothSidesAddedMergesWithoutBaseAndKeepsTheExecutableBit) {
  // new.txt is left out here, so both sides add it later and its conflict has no base entry;
  // run.sh is present and gets one.
  repo.commit("base", {{"keep.txt", "k\n"}, {"run.sh", "base\n"}});
  std::filesystem::permissions(repo.path() / "run.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  repo.git({"commit", "-q", "-a", "-m", "exec"});
  // Taken after the second commit, so the base already has run.sh as an executable file.
  const ObjectId base = id("HEAD");
  repo.branch("side");
  const ObjectId ours = id(repo.commit("ours", {{"new.txt", "ours\n"}, {"run.sh", "ours\n"}}));
  repo.checkout("side");
  const ObjectId theirs = id(repo.commit("theirs", {{"new.txt", "theirs\n"}, {"run.sh", "theirs\n"}}));
  auto merge = merge_tree(repo.path(), base, ours, theirs);
  ASSERT_TRUE(merge) << merge.error().message();
  ASSERT_FALSE(merge->clean);
  TableResolver resolver;
  std::vector<std::string> progress;
  auto done = resolve(resolver, *merge, &progress);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(done->resolved);
  EXPECT_EQ(progress, (std::vector<std::string>{"new.txt", "run.sh"}));
  ASSERT_EQ(resolver.calls.size(), 2u);
  // A file added on both sides reaches the resolver with no base at all, which differs from an
  // empty base text. The second call, for run.sh, does carry one.
  EXPECT_EQ(resolver.calls[0].base, std::nullopt);
  EXPECT_EQ(resolver.calls[0].ours, "ours\n");
  EXPECT_EQ(resolver.calls[0].theirs, "theirs\n");
  EXPECT_EQ(resolver.calls[1].base, "base\n");
  EXPECT_EQ(resolver.calls[1].summary, "the summary");
  EXPECT_EQ(done->files.size(), 2u);
  EXPECT_EQ(done->files[1].explanation, "why run.sh");
  EXPECT_EQ(repo.git({"cat-file", "blob", done->tree.hex() + ":new.txt"}), "merged new.txt\n");
  // The merged blob takes over the mode of the conflicting sides, here 100755. Writing every
  // merged file as 100644 would lose the executable bit.
  EXPECT_EQ(entry(done->tree, "run.sh").substr(0, 6), "100755");
  EXPECT_EQ(entry(done->tree, "keep.txt").substr(0, 6), "100644");
}

TEST_F(ReplayFixture, PathsTheAiCannotTakeStopBeforeAnyAiCall) {
  repo.commit("base", {{"a.txt", "base\n"}, {"z.txt", "base\n"}});
  const ObjectId base = id("HEAD");
  repo.branch("side");
  const ObjectId ours = id(repo.commit("ours", {{"a.txt", "ours\n"}, {"z.txt", "ours\n"}}));
  repo.checkout("side");
  // Deleting z.txt on one side while the other edits it leaves a conflict with one side missing.
  // a.txt is an ordinary conflict that sorts before it.
  repo.git({"rm", "-q", "z.txt"});
  const ObjectId theirs = id(repo.commit("theirs", {{"a.txt", "theirs\n"}}));
  auto merge = merge_tree(repo.path(), base, ours, theirs);
  ASSERT_TRUE(merge);
  TableResolver resolver;
  auto deleted = resolve(resolver, *merge);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->resolved);
  EXPECT_EQ(deleted->file, "z.txt");
  EXPECT_EQ(deleted->commit, std::string(40, 'c'));
  // a.txt could have been merged, yet it was not sent either: every conflicted path is checked
  // before the first call, so no AI work is spent on a commit that must stop anyway.
  EXPECT_TRUE(resolver.calls.empty());

  // Modes: only regular files, the same on both sides; a base may differ.
  const ObjectId tree = id("HEAD^{tree}"), x = blob("x\n"), y = blob("y\n");
  struct Case {
    std::string base, ours, theirs;
    bool in_the_way;
  };
  // An empty base mode leaves out stage 1. Git's modes are 100644 for a plain file, 100755 for an
  // executable one, 120000 for a symbolic link and 160000 for a submodule. The fourth row passes
  // because its base differs in the executable bit alone; the fifth stops because its base is a
  // link.
  const Case cases[] = {{"", "100644", "100755", true},       {"", "120000", "120000", true},
                        {"", "160000", "160000", true},       {"100644", "100755", "100755", false},
                        {"120000", "100644", "100644", true}, {"", "100755", "100644", true}};
  for (const Case& c : cases) {
    MergeTreeResult made{tree, false, {}};
    // Stage 1 is the base, 2 is ours and 3 is theirs, as in git's index.
    if (!c.base.empty()) made.conflicts.push_back({c.base, x, 1, "f.txt"});
    made.conflicts.push_back({c.ours, x, 2, "f.txt"});
    made.conflicts.push_back({c.theirs, y, 3, "f.txt"});
    TableResolver fresh;
    auto outcome = resolve(fresh, made);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(!outcome->resolved, c.in_the_way) << c.base << " " << c.ours << " " << c.theirs;
    EXPECT_EQ(fresh.calls.size(), c.in_the_way ? 0u : 1u);
  }
  // Too large for the resolver's gate: in the way, no call.
  TableResolver small;
  // Both blobs are two bytes long, a letter and a newline, so a limit of one refuses them.
  small.max_size = 1;
  auto large = resolve(small, MergeTreeResult{tree, false, {{"100644", x, 2, "f.txt"}, {"100644", y, 3, "f.txt"}}});
  ASSERT_TRUE(large);
  EXPECT_FALSE(large->resolved);
  EXPECT_TRUE(small.calls.empty());
}

TEST_F(ReplayFixture, TreeEditsKeepPathBytesBuildSubtreesAndReuseBlobs) {
  repo.commit("base", {{"top.txt", "top\n"}});
  const ObjectId tree = id("HEAD^{tree}");
  const ObjectId first = blob("first\n"), second = blob("second\n"), theirs = blob("theirs\n");
  // The byte \xe9 on its own is not valid UTF-8. Progress and the answer show U+FFFD in its place,
  // while the tree must keep the original byte.
  const std::string latin = "caf\xe9.txt";
  const ObjectId existing = blob("already here\n");
  // Six entries describe two files. The second stage 2 entry of the first file and its late stage
  // 3 entry must both be ignored, so its sides are "first" and "theirs".
  MergeTreeResult made{tree, false,
                       {{"100644", first, 2, latin},
                        {"100644", second, 2, latin},  // only the first entry of a stage counts
                        {"100644", theirs, 3, latin},
                        {"100644", first, 2, "deep/er/x.txt"},
                        {"100644", theirs, 3, "deep/er/x.txt"},
                        {"100644", first, 3, latin}}};
  TableResolver resolver;
  // The same text as the blob written above. Git names a blob by its content, so the merged file
  // must get that blob's id in the listing below.
  resolver.merged["deep/er/x.txt"] = "already here\n";
  std::vector<std::string> progress;
  auto done = resolve(resolver, made, &progress);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(done->resolved);
  EXPECT_EQ(progress, (std::vector<std::string>{"caf\uFFFD.txt", "deep/er/x.txt"}));
  ASSERT_EQ(resolver.calls.size(), 2u);
  EXPECT_EQ(resolver.calls[0].ours, "first\n");
  EXPECT_EQ(resolver.calls[0].theirs, "theirs\n");
  EXPECT_EQ(done->files[0].file, "caf\uFFFD.txt");
  // With -z git prints names byte for byte and ends them with NUL; without it an unusual name
  // could come out quoted. The s suffix on the literals keeps that NUL in the searched text.
  const std::string listing = repo.git({"ls-tree", "-r", "-z", done->tree.hex()});
  EXPECT_NE(listing.find("\t" + latin + "\0"s), std::string::npos) << listing;
  // The starting tree holds top.txt alone, so finding this path shows that both missing folder
  // levels were built.
  EXPECT_NE(listing.find(existing.hex() + "\tdeep/er/x.txt\0"s), std::string::npos) << listing;
  EXPECT_NE(listing.find("\ttop.txt\0"s), std::string::npos);
}

TEST_F(ReplayFixture, UnsupportedThirdFileDropsTheMergedOnes) {
  repo.commit("base", {{"top.txt", "top\n"}});
  const ObjectId tree = id("HEAD^{tree}"), a = blob("a\n"), b = blob("b\n");
  MergeTreeResult made{tree, false, {}};
  // The refused file comes last, so the resolver has already merged two files when it turns down
  // the third.
  for (const char* file : {"one.txt", "two.txt", "three.txt"}) {
    made.conflicts.push_back({"100644", a, 2, file});
    made.conflicts.push_back({"100644", b, 3, file});
  }
  TableResolver resolver;
  resolver.unsupported = "three.txt";
  resolver.net = &net;
  // Must equal the key that registration() uses, or in_step would be false for every call.
  resolver.key = OpKey::rebase(repo.path());
  auto done = resolve(resolver, made);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->resolved);
  EXPECT_EQ(done->file, "three.txt");
  // One refused file makes the whole commit unresolved, and the two finished merges are not handed
  // out as a partial result.
  EXPECT_TRUE(done->files.empty());
  ASSERT_EQ(resolver.calls.size(), 3u);
  // The AI-step set holds the key exactly while the resolver runs.
  for (const auto& call : resolver.calls) EXPECT_TRUE(call.in_step) << call.file;
  EXPECT_FALSE(net.in_ai_step(OpKey::rebase(repo.path())));
  // Any other resolver failure passes through unchanged.
  class Failing : public TableResolver {
    Result<Merged> resolve(std::string_view, const std::optional<std::string>&, const std::string&,
                           const std::string&, std::string_view, std::string_view, const CancelFlag&) override {
      return std::unexpected(CommandError::ai(ErrorKind::aiTimedOut, AiProvider::claude));
    }
  } failing;
  auto failed = this->resolve(failing, made);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::aiTimedOut));
  // The key leaves the AI-step set on the error path too; if it stayed, the operation would still
  // look as if it were in an AI step.
  EXPECT_FALSE(net.in_ai_step(OpKey::rebase(repo.path())));
}

TEST_F(ReplayFixture, MergeTreeWordsAndItsFailures) {
  const ObjectId root = id(repo.commit("root", {{"a.txt", "a\n"}}));
  const ObjectId next = id(repo.commit("next", {{"a.txt", "b\n"}}));
  test::RecordingGit recorder({}, test::newer_git());
  {
    auto on_path = recorder.on_path();
    // Without a base the command allows unrelated histories and names no merge base; the sides
    // follow in the order ours, theirs.
    auto unrelated = merge_tree(repo.path(), std::nullopt, next, root);
    ASSERT_TRUE(unrelated) << unrelated.error().message();
    EXPECT_TRUE(recorder.ran("-C " + repo.path().string() + " merge-tree --write-tree -z --allow-unrelated-histories " +
                             next.hex() + " " + root.hex()))
        << recorder.calls();
    ASSERT_TRUE(merge_tree(repo.path(), root, root, next));
    EXPECT_TRUE(recorder.mentioned("--merge-base=" + root.hex()));
  }
  // Exit 1 without records: a conflict that names no file.
  test::RecordingGit bare_conflict("case \"$*\" in *merge-tree*) printf '%s' " + next.hex() + "; exit 1;; esac\n");
  {
    auto on_path = bare_conflict.on_path();
    auto reg = registration();
    auto record = read_commit(open(), next);
    ReplayContext context{open(), repo.path(), &reg, {}, nullptr, 1, 0};
    auto step = replay_commit(context, next, *record, root);
    ASSERT_TRUE(step) << step.error().message();
    EXPECT_EQ(step->kind, ReplayStep::Kind::conflict);
    // Even with no file to name, the step must be a conflict and not a success, since the exit
    // status decides.
    EXPECT_TRUE(step->files.empty());
    EXPECT_EQ(step->summary, "next");
  }
  // merge-tree exits with 0 or 1 when the merge itself ran; 2 is a failure, so the result is an
  // error with git's message, without its line end, and the exit code.
  test::RecordingGit broken("case \"$*\" in *merge-tree*) echo 'fatal: no merging here' >&2; exit 2;; esac\n");
  auto on_path = broken.on_path();
  auto failed = merge_tree(repo.path(), root, root, next);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::git));
  EXPECT_EQ(failed.error().text(), "fatal: no merging here");
  EXPECT_EQ(failed.error().exit_code(), 2);
}

TEST_F(ReplayFixture, ReplayStepProgressCancelAndSummaries) {
  const ObjectId base = id(repo.commit("base", {{"a.txt", "1\n"}}));
  // The message has a Windows line end after its first line. The commit's parent is base, so
  // replaying it onto base must give back its own tree.
  const ObjectId change = id(repo.commit("change\r\nbody", {{"b.txt", "b\n"}}));
  std::vector<SquashProgress> sent;
  auto reg = registration();
  auto record = read_commit(open(), change);
  // The last two values are the total and the number already done: 5 and 2, so the first report
  // says 3 of 5.
  ReplayContext context{open(), repo.path(), &reg, [&](const SquashProgress& p) { sent.push_back(p); }, nullptr, 5, 2};
  auto step = replay_commit(context, change, *record, base);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, ReplayStep::Kind::replayed);
  EXPECT_EQ(step->tree, id(change.hex() + "^{tree}"));
  EXPECT_EQ(sent, (std::vector<SquashProgress>{{3, 5, change.hex(), std::nullopt}}));
  reg.cancel_flag()->store(true);
  // Put on PATH after the flag is set, so an empty record proves that the cancelled step started
  // no git process.
  test::RecordingGit recorder;
  auto on_path = recorder.on_path();
  auto cancelled = replay_commit(context, change, *record, base);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled));
  // The step reports its progress before it notices the cancel. The counter lives in the context
  // and rises with each call, from 2 to 3 and then to 4.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back().done, 4u);
  EXPECT_EQ(recorder.calls(), "");

  CommitRecord message_of;
  // The summary is the text before the first newline without a trailing carriage return. A message
  // that starts with a newline has an empty summary, not its next line, and a byte that is not
  // UTF-8 becomes U+FFFD.
  for (const auto& [message, summary] : std::vector<std::pair<std::string, std::string>>{
           {"\nbody", ""}, {"sum\r\nbody", "sum"}, {"whole", "whole"}, {"", ""}, {"bad \xff\n", "bad \uFFFD"}}) {
    message_of.message = message;
    EXPECT_EQ(commit_summary(message_of), summary) << message;
  }
  const ObjectId x = blob("x\n");
  // Three stages of one path give a single file name, in order of first appearance. Space and tab
  // stay as they are, and just the invalid byte is replaced.
  const auto outcome = conflict_outcome("c", "s", MergeTreeResult{x, false,
                                                                  {{"100644", x, 1, "p q\tr"},
                                                                   {"100644", x, 2, "p q\tr"},
                                                                   {"100644", x, 3, "p q\tr"},
                                                                   {"100644", x, 2, "b\xff"}}});
  EXPECT_EQ(outcome.files, (std::vector<std::string>{"p q\tr", "b\uFFFD"}));
  std::vector<AiMergedFile> merged;
  // Adds one entry per merged file to the list; both share the commit and the id of the commit
  // they ended up in.
  ai_merged_entries("c", "s", {{"f1", "e1"}, {"f2", "e2"}}, x, false, merged);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].rebased, x.hex());
  EXPECT_EQ(merged[0].commit, merged[1].commit);
}

}  // namespace replay_test
}  // namespace vorn::git::squash
