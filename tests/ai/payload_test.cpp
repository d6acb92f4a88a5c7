// The change payloads on fixture repositories: how each changed file is shown in
// both read modes, the size gate, the streamed read's budgets and its stop, and the
// range, commit and commit-id layouts, byte for byte.

#include "ai/payload.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "ai/explain.hpp"
#include "base/text.hpp"
#include "support/fake_ai.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "support/range_history.hpp"
#include "support/recording_git.hpp"

namespace vorn::ai::payload {
namespace {

using namespace vorn::test;

// A git fast-import stream of commits on the branch HEAD names, each adding or replacing
// files; the work tree is left alone.
struct Import {
  // The commands gather here and reach the repository only when into() feeds them to git, so many
  // commits cost a single process.
  std::string stream;
  // Adds one second per commit, from 1700000000 upwards, so that no two commits of a stream share
  // a date.
  int count = 0;
  // The data lengths are in bytes, since fast-import reads exactly that many; this is what lets a
  // content hold zero bytes or line ends. No parent is named: within one stream each commit
  // follows the one before it on the branch.
  void commit(const std::string& message, const std::vector<std::pair<std::string, std::string>>& files,
              const std::string& mode = "100644") {
    stream += "commit refs/heads/main\ncommitter A <a@example.com> " + std::to_string(1700000000 + count++) +
              " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
    for (const auto& [path, content] : files)
      stream += "M " + mode + " inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  // ASSERT_EQ needs a function returning void and leaves only this one, so after a failed import
  // the calling test still runs on.
  void into(const GitRepo& repo) const {
    ASSERT_EQ(run({"git", "-C", repo.path().string(), "fast-import", "--quiet"}, {}, {}, stream).status, 0);
  }
};

// The line end comes on top of the width: lines_of(850, 99) is 850 lines of 100 bytes, 85,000 in
// all.
std::string lines_of(std::size_t count, std::size_t width, char fill = 'x') {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += std::string(width, fill) + "\n";
  return out;
}

// Has a text and no note, which is how a file looks before fit() decides about it.
PayloadFile text_file(const std::string& path, std::size_t size) {
  PayloadFile file;
  file.path = path;
  file.text = std::string(size, 't');
  return file;
}

// The start value sets the type of the sum, so it has to be a std::size_t; files reduced to a note
// add nothing.
std::size_t kept_text(const std::vector<PayloadFile>& files) {
  return std::accumulate(files.begin(), files.end(), std::size_t(0),
                         [](std::size_t sum, const PayloadFile& f) { return sum + (f.text ? f.text->size() : 0); });
}

TEST(PayloadDiff, NotesAndSectionsInBothReadModes) {
  GitRepo repo;
  const std::string first = repo.commit("one", {{"a.txt", "a\n"}, {"t", "plain\n"}});
  // The lock file holds a zero byte as well, so its name has to win over the binary note. The
  // .min.js file is plain text that is held back for its name and keeps its count of three lines.
  repo.commit("two", {{"a.txt", "a\nb\n"},
                      {"f.bin", std::string("\0\1\2", 3)},
                      {"web/package-lock.json", std::string("{\0}", 3)},
                      {"x.min.js", "1\n2\n3\n"}});
  // The file has to go first because create_symlink fails on an existing path. Git then reports
  // the path as a type change from file to link.
  fs::remove(repo.path() / "t");
  fs::create_symlink("a.txt", repo.path() / "t");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "three"});
  const std::string head = repo.head();
  // Both read modes must give the same files, notes and texts.
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    auto files = diff(repo.path(), {first, head}, streamed);
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(files->size(), 5u);
    std::string out;
    for (const auto& file : *files) {
      // A file carries either a text or a note, not both and not neither.
      EXPECT_NE(file.text.has_value(), file.note.has_value()) << file.path;
      if (!file.text) write_file_stat(file, out);
    }
    EXPECT_EQ(out,
              "stat: f.bin | +0 -0 (binary)\n"
              "stat: web/package-lock.json | +0 -0 (lockfile)\n"
              "stat: x.min.js | +3 -0 (generated)\n");
    // The files come in git's path order, a.txt, f.bin, t, web/package-lock.json, x.min.js, which
    // the indexes 0 and 2 rely on.
    EXPECT_TRUE((*files)[0].text->starts_with("diff --git a/a.txt b/a.txt\n")) << *(*files)[0].text;
    // The type change is one file: both of git's patches under the one header.
    const std::string& type_change = *(*files)[2].text;
    EXPECT_EQ((*files)[2].path, "t");
    EXPECT_TRUE(type_change.starts_with("diff --git a/t b/t\n"));
    // The leading line end makes this find the second header, as the first one opens the text.
    EXPECT_NE(type_change.find("\ndiff --git a/t b/t\n"), std::string::npos) << type_change;
    EXPECT_TRUE(type_change.ends_with("\n"));
  }
}

TEST(PayloadDiff, TextsOfExactlyTheLimitAreKept) {
  GitRepo repo;
  const std::string seed = repo.commit("seed", {{"seed", "s\n"}});
  // Measures how long a section is for ten lines of 9000 characters. Header lines and the plus
  // signs add to the content, so the size is read back instead of being worked out by hand.
  const std::string measure = repo.commit("measure", {{"k.txt", lines_of(10, 9000)}, {"l.txt", lines_of(10, 9000)}});
  auto measured = diff(repo.path(), {seed, measure}, false);
  ASSERT_TRUE(measured);
  const std::size_t base = (*measured)[0].text->size();
  // The two names are equally long, so one measured size serves both files.
  ASSERT_EQ((*measured)[1].text->size(), base);
  // The same ten lines with the first one longer: the section grows by as many bytes.
  const auto padded = [&](std::size_t size) { return std::string(9000 + size - base, 'x') + "\n" + lines_of(9, 9000); };
  const std::string sized = repo.commit("sized", {{"k.txt", padded(100000)}, {"l.txt", padded(100001)}});

  // Diffed from the seed and not from the measuring commit: both files are then wholly added
  // again, with the same header size as measured.
  auto whole = diff(repo.path(), {seed, sized}, false);
  ASSERT_TRUE(whole);
  ASSERT_EQ((*whole)[0].text->size(), 100000u);
  ASSERT_EQ((*whole)[1].text->size(), 100001u);
  std::string out;
  // The whole read leaves the text of 100,001 bytes in place; the limit takes effect when the
  // changes are written, where l.txt becomes a stat line and k.txt stays.
  write_changes(out, *whole);
  EXPECT_EQ((*whole)[0].text->size(), 100000u);
  EXPECT_TRUE(out.ends_with("stat: l.txt | +10 -0 (large)\n")) << out.substr(out.size() - 60);

  auto streamed = diff(repo.path(), {seed, sized}, true);
  ASSERT_TRUE(streamed);
  EXPECT_EQ((*streamed)[0].text->size(), 100000u);
  // The streamed read applies the limit itself, so the text is already gone when diff() returns.
  EXPECT_EQ((*streamed)[1].note, "large");
  EXPECT_FALSE((*streamed)[1].text);
}

TEST(PayloadDiff, MoreSectionsThanRecordsCannotBeRead) {
  GitRepo repo;
  const std::string first = repo.commit("one", {{"a.txt", "a\n"}});
  const std::string second = repo.commit("two", {{"a.txt", "b\n"}});
  // The text run gains a section the numstat run did not list.
  RecordingGit wrapper("case \" $* \" in *\" -U3 \"*) '" + real_git() +
                       "' \"$@\"; printf 'diff --git a/zz b/zz\\n+z\\n'; exit 0;; esac\n");
  auto on_path = wrapper.on_path();
  for (bool streamed : {false, true}) {
    // Sections are matched to the listed files. One section too many means the match cannot be
    // relied on, so the whole read fails, although the section of a.txt is sound.
    auto files = diff(repo.path(), {first, second}, streamed);
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().is(ErrorKind::io));
    EXPECT_NE(files.error().message().find("the diff could not be read"), std::string::npos);
  }
}

TEST(PayloadFit, DropsTheLongestTextsThenTheLastFiles) {
  {
    // The texts add up to 410,000 bytes, which is too much. Dropping the longest, 99,000, leaves
    // 311,000, so the other four stay.
    std::vector<PayloadFile> files = {text_file("a", 99000), text_file("b", 98000), text_file("c", 97000),
                                      text_file("d", 96000), text_file("e", 20000)};
    // Zero means that no file had to leave the list; giving up a text was enough.
    EXPECT_EQ(fit(files, 500), 0u);
    EXPECT_EQ(files[0].note, "large");
    for (std::size_t k = 1; k < 5; ++k) EXPECT_TRUE(files[k].text) << k;
  }
  {
    std::vector<PayloadFile> files;
    // Five equal texts make 450,000 bytes and one must go. On a tie it is the last file that loses
    // its text.
    for (const char* name : {"a", "b", "c", "d", "e"}) files.push_back(text_file(name, 90000));
    EXPECT_EQ(fit(files, 500), 0u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(files[k].text) << k;
    EXPECT_EQ(files[4].note, "large");
  }
  {
    // The limit per file holds even when the total would fit: 100,001 bytes is dropped and 100,000
    // is kept.
    std::vector<PayloadFile> files = {text_file("big", 100001), text_file("ok", 100000)};
    EXPECT_EQ(fit(files, 0), 0u);
    EXPECT_EQ(files[0].note, "large");
    EXPECT_EQ(files[1].text->size(), 100000u);
  }
}

TEST(PayloadCommit, TwentyThousandBinaryFilesKeepEveryPath) {
  GitRepo repo;
  Import import;
  std::vector<std::pair<std::string, std::string>> files;
  // The length is given because a plain literal would end at its zero byte. That byte makes each
  // file binary, so there are no texts to drop and files have to leave the listing.
  for (int k = 0; k < 20000; ++k) files.emplace_back("bin/file" + std::to_string(k) + ".dat", std::string("\0b", 2));
  import.commit("many", files);
  import.into(repo);
  auto payload = commit(repo.path(), repo.head());
  ASSERT_TRUE(payload) << payload.error().message();
  // The list of paths stays complete even though the text names fewer files.
  ASSERT_EQ(payload->paths.size(), 20000u);
  EXPECT_EQ(payload->paths.back(), "bin/file9999.dat");  // git's order
  const std::string& text = payload->text;
  const std::size_t last = text.rfind("stat: ");
  ASSERT_NE(last, std::string::npos);
  const std::string closing = text.substr(last);
  ASSERT_TRUE(closing.ends_with(" more files not shown\n")) << closing;
  // Skips the six characters of "stat: "; stoul then stops at the space after the number.
  const std::size_t removed = std::stoul(closing.substr(6));
  // The longest stat line here is 41 bytes, such as the one for bin/file10000.dat. The slack of 50
  // therefore leaves no room for one more file.
  EXPECT_LE(last, 399936u);
  EXPECT_GT(last + 50, 399936u);  // removal stops as soon as it fits
  std::size_t shown = 0;
  // The leading line end and "bin/" keep the closing line out of the count. Files shown and files
  // removed must add up to the full number.
  for (std::size_t at = 0; (at = text.find("\nstat: bin/", at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown + removed, 20000u);
  EXPECT_TRUE(text.starts_with("Branch: main\nRecent subjects:\n- many\nMessage:\nmany\nChanges:\nstat: bin/file0.dat | +0 -0 (binary)\n"))
      << text.substr(0, 200);
}

TEST(PayloadDiff, StreamedReadStopsAtItsBudgetAndEndsGit) {
  GitRepo repo;
  Import import;
  import.commit("base", {{"seed", "s\n"}});
  std::vector<std::pair<std::string, std::string>> files;
  const std::string block = lines_of(850, 99);  // 85,000 bytes a file, about 51 MB in all
  // Starting at 1000 gives every name four digits, so git's order is the order of the loop.
  for (int k = 0; k < 600; ++k) files.emplace_back("f" + std::to_string(1000 + k) + ".txt", block);
  import.commit("big", files);
  import.into(repo);
  // The cut to 40 characters takes off the line end of git's output.
  const std::string base = repo.git({"rev-parse", "main~1"}).substr(0, 40);

  // Each run of the wrapper notes its process id in a file beside the repository, so the test can
  // later ask whether any run is still alive.
  RecordingGit wrapper("echo $$ >> '" + (repo.path().parent_path() / "pids").string() + "'\n");
  auto on_path = wrapper.on_path();
  auto read = diff(repo.path(), {base, "main"}, true);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 600u);
  // A section is about 86,000 bytes: 850 lines of 101 with their plus signs, and a header. Eleven
  // fit into 1,000,000 and a twelfth does not, so the unused rest is below 90,000.
  EXPECT_LE(kept_text(*read), 1000000u);
  EXPECT_GT(kept_text(*read), 1000000u - 90000u);
  std::size_t with_text = 0;
  while (with_text < read->size() && (*read)[with_text].text) ++with_text;
  EXPECT_GT(with_text, 5u);
  // Once the budget is spent no later file gets a text, so the files with one form an unbroken run
  // at the front.
  for (std::size_t k = with_text; k < read->size(); ++k) EXPECT_EQ((*read)[k].note, "large") << k;
  const std::string pids = read_file(repo.path().parent_path() / "pids");
  std::size_t runs = 0;
  for (std::size_t at = 0; at < pids.size(); ++runs) {
    const std::size_t nl = pids.find('\n', at);
    // Ending the read early must not leave git running, blocked on a pipe that nobody reads.
    EXPECT_TRUE(FakeAi::ended(pid_t(std::stol(pids.substr(at, nl - at)))));
    at = nl + 1;
  }
  EXPECT_GE(runs, 4u);  // the listing, the counts, the attributes and the text: every one ended
}

TEST(PayloadDiff, StreamedReadStopsWhenNoLaterTextCanBeKept) {
  GitRepo repo;
  Import import;
  import.commit("base", {{"seed", "s\n"}});
  // After a.txt every file's counted lines alone pass the per-file limit.
  std::vector<std::pair<std::string, std::string>> files = {{"a.txt", "a\n"}};
  // The line count is enough to rule these files out: 60,000 added lines need at least a plus sign
  // and a line end each, which is 120,000 bytes against a limit of 100,000.
  for (int k = 0; k < 4; ++k) files.emplace_back("big" + std::to_string(k) + ".txt", lines_of(60000, 16));
  import.commit("big", files);
  import.into(repo);
  const std::string base = repo.git({"rev-parse", "main~1"}).substr(0, 40);
  // Takes the files by value, so writing them cannot change the list that was read.
  const auto rendered = [](std::vector<PayloadFile> files) {
    std::string out;
    write_changes(out, files);
    return out;
  };
  // This read has to come before the wrapper is put in place, because a whole read would fail on
  // the added section.
  auto whole = diff(repo.path(), {base, "main"}, false);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->size(), 5u);
  const std::string expected = rendered(*whole);
  EXPECT_NE(expected.find("stat: big3.txt | +60000 -0 (large)\n"), std::string::npos) << expected;

  // A section that no file matches, written after git's: a read to the end fails on it.
  RecordingGit wrapper("case \" $* \" in *\" -U3 \"*) '" + real_git() +
                       "' \"$@\"; printf 'diff --git a/zz b/zz\\n+z\\n'; exit 0;; esac\n");
  auto on_path = wrapper.on_path();
  auto streamed = diff(repo.path(), {base, "main"}, true);
  // Success shows that the read stopped before the added section, as
  // MoreSectionsThanRecordsCannotBeRead fails on the same output.
  ASSERT_TRUE(streamed) << streamed.error().message();
  // Stopping early may save time but must not change a byte of the payload.
  EXPECT_EQ(rendered(*streamed), expected);
}

TEST(PayloadDiff, StreamedLinesAreCut) {
  LineSplitter splitter(kStreamLineCap);
  std::vector<std::size_t> lengths;
  const std::string text = std::string(200000, 'a') + "\nshort\n" + std::string(5, 'z');
  // Blocks of 8192 bytes make the long line span many calls, so the splitter has to carry its
  // state from one to the next.
  for (std::size_t at = 0; at < text.size(); at += 8192)
    splitter.feed(std::string_view(text).substr(at, 8192), [&](std::string_view line) {
      lengths.push_back(line.size());
      return true;
    });
  // The last five characters have no line end, so they are delivered only by finish().
  splitter.finish([&](std::string_view line) {
    lengths.push_back(line.size());
    return true;
  });
  // The long line is cut to 100,001 bytes, one more than a file's text may have, so a cut line
  // still marks its file as large. The rest of it is thrown away and does not show up as a further
  // line.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{100001, 5, 5}));

  GitRepo repo;
  const std::string first = repo.commit("one", {{"seed", "s\n"}});
  const std::string second = repo.commit("two", {{"long.txt", std::string(200000, 'l') + "\n"}, {"z.txt", "z\n"}});
  auto read = diff(repo.path(), {first, second}, true);
  ASSERT_TRUE(read);
  // The file after the cut line is still read normally, so the cut does not disturb the sections
  // that follow.
  EXPECT_EQ((*read)[0].note, "large");
  EXPECT_TRUE((*read)[1].text);
}

TEST(PayloadBranch, CommitLinesLabelsAndEmptyRanges) {
  GitRepo repo;
  Import import;
  // Makes 52 commits, subjects 0 to 51. With main~51 as the base the range holds 51, one more than
  // the list shows.
  for (int k = 0; k <= 51; ++k) import.commit("subject " + std::to_string(k), {{"f.txt", std::to_string(k) + "\n"}});
  import.into(repo);
  const std::string base = repo.git({"rev-parse", "main~51"}).substr(0, 40);
  const std::string tip = repo.head();

  // The name serves only as a label here; the range comes from the two ids, and the repository has
  // no branch x.
  auto payload = branch(repo.path(), "refs/heads/x", base, tip);
  ASSERT_TRUE(payload) << payload.error().message();
  const std::string& text = payload->text;
  // Git is asked for the short id because its length depends on the repository.
  const std::string short_tip(text::trim(repo.git({"rev-parse", "--short", "main"})));
  ASSERT_TRUE(text.starts_with("Branch: x\nCommits:\n" + short_tip + " subject 51\n"))
      << text.substr(0, 80);
  const std::size_t changes = text.find("… and 1 more commits\nChanges:\ndiff --git a/f.txt b/f.txt\n");
  ASSERT_NE(changes, std::string::npos) << text;
  // Two heading lines and 50 commit lines stand before the line that counts the rest.
  EXPECT_EQ(std::count(text.begin(), text.begin() + changes, '\n'), 52);
  EXPECT_EQ(payload->paths, std::vector<std::string>{"f.txt"});

  // The label is cut after 200 characters, here 202 bytes, so both "é" stay whole and "tail" goes.
  const std::string long_label = std::string(198, 'b') + "éé" + "tail";
  // A prefix is removed only at the start of the name, and only for branches, remotes and tags;
  // "refs/x" stays as it is.
  for (const auto& [label, shown] : std::vector<std::pair<std::string, std::string>>{
           {"refs/remotes/o/x", "o/x"},
           {"refs/tags/v1", "v1"},
           {"x", "x"},
           {"feature/refs/heads/x", "feature/refs/heads/x"},
           {"refs/x", "refs/x"},
           {long_label, std::string(198, 'b') + "éé"}}) {
    auto labelled = branch(repo.path(), label, base, tip);
    ASSERT_TRUE(labelled);
    EXPECT_TRUE(labelled->text.starts_with("Branch: " + shown + "\nCommits:\n")) << label;
  }

  // A commit after the tip that puts back the tip's parent's tree: commits, no change.
  const std::string undone(text::trim(repo.git({"commit-tree", tip + "~1^{tree}", "-p", tip, "-m", "undo"})));
  RecordingGit recording;
  auto on_path = recording.on_path();
  auto empty = branch(repo.path(), "x", tip + "~1", undone);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(ErrorCode::nothingToReview));
  // The diff is read first. As it is empty, the request is refused without spending a run on the
  // commit list.
  EXPECT_TRUE(recording.mentioned("diff"));
  EXPECT_FALSE(recording.mentioned("log"));
  EXPECT_FALSE(recording.mentioned("rev-list"));
}

TEST(PayloadCommit, RootCommitAndLongMessage) {
  GitRepo repo;
  // Byte 2000 falls inside the "é" that starts at byte 1999.
  const std::string message = std::string(1999, 'm') + "é" + std::string(999, 'n');
  ASSERT_EQ(message.size(), 3000u);
  const std::string root = repo.commit(message, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  auto payload = commit(repo.path(), root);
  ASSERT_TRUE(payload) << payload.error().message();
  // The message is cut at 2000 bytes, and a cut inside a character moves back to its start, which
  // leaves 1999 bytes. Having no parent, the commit shows each file as new.
  const std::string expected_head = "Message:\n" + std::string(1999, 'm') + "\nChanges:\ndiff --git a/a.txt b/a.txt\nnew file mode 100644\n";
  EXPECT_NE(payload->text.find(expected_head), std::string::npos) << payload->text.substr(0, 300);
  EXPECT_NE(payload->text.find("diff --git a/b.txt b/b.txt\nnew file mode 100644\n"), std::string::npos);
  EXPECT_EQ(payload->paths, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(payload->text.starts_with("Branch: main\nRecent subjects:\n- "));

  auto empty_tree = parent_or_empty_tree(repo.path(), root);
  ASSERT_TRUE(empty_tree);
  // This is the id git gives the empty tree under SHA-1; it takes the place of the parent a root
  // commit lacks.
  EXPECT_EQ(*empty_tree, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  const std::string child = repo.commit("child", {{"a.txt", "c\n"}});
  EXPECT_EQ(parent_or_empty_tree(repo.path(), child).value(), root);
}

TEST(PayloadResolveCommit, ShapesAndUnknownIds) {
  GitRepo repo;
  const std::string id = repo.commit("one", {{"a", "a\n"}});
  std::string mixed = id;
  // Upper-case digits are accepted, and the id comes back in git's lower-case form.
  for (std::size_t k = 0; k < mixed.size(); k += 2) mixed[k] = char(std::toupper(mixed[k]));
  EXPECT_EQ(resolve_commit(repo.path(), mixed).value(), id);
  // One character short, one too many, a letter outside the hex digits, and nothing at all. These
  // are refused for their shape, apart from the well-formed but unknown id below.
  for (const std::string& bad : {id.substr(0, 39), id + "a", "g" + id.substr(1), std::string()}) {
    auto refused = resolve_commit(repo.path(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().is(ErrorCode::malformedSha)) << bad;
  }
  auto unknown = resolve_commit(repo.path(), std::string(40, 'e'));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(ErrorCode::noSuchCommit));
  // The object exists but is a tree, so it gets the same refusal as an unknown id.
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  EXPECT_TRUE(resolve_commit(repo.path(), tree).error().is(ErrorCode::noSuchCommit));
}

// The range of a branch against its base, answered in-process or by git, is git's
// answer: the peeled tip and the merge base git names, or git's refusal.
TEST(BranchRange, GitsAnswerWithOrWithoutGitRunning) {
  GitRepo repo;
  const RangeHistory h(repo);
  const std::string &root = h.root, &ahead = h.ahead, &tip = h.tip;
  // No branch ghost exists. Git also tries a name under refs/tags/, so "refs/heads/ghost" finds
  // this tag, and the answer has to come from git.
  repo.git({"update-ref", "refs/tags/refs/heads/ghost", tip});
  // These branches have two merge bases and git names one of them, so the expected value is taken
  // from git itself.
  const std::string picked(text::trim(repo.git({"merge-base", "refs/heads/y", "refs/heads/x"})));
  const std::string x_tip(text::trim(repo.git({"rev-parse", "refs/heads/x"})));

  struct Case {
    const char* name;
    std::string branch, base;
    std::optional<explain::BranchRange> range;  // none: refused with `code`
    ErrorCode code;
    bool git_runs;
  };
  // Git is not run where both names resolve directly and there is at most one merge base, and that
  // includes two of the refusals. The branch is looked up before the base, so with both wrong the
  // error is noSuchRef.
  const std::vector<Case> cases = {
      {"in-process", "refs/heads/topic", "refs/heads/main", explain::BranchRange{root, tip}, {}, false},
      {"ids", tip, ahead, explain::BranchRange{root, tip}, {}, false},
      {"a name git finds under refs/tags/", "refs/heads/ghost", "refs/heads/main", explain::BranchRange{root, tip}, {},
       true},
      {"two merge bases", "refs/heads/x", "refs/heads/y",
       explain::BranchRange{picked, x_tip}, {}, true},
      {"no such ref", "refs/heads/nope", "refs/heads/main", std::nullopt, ErrorCode::noSuchRef, true},
      {"no such ref before a malformed base", "refs/heads/nope", "main", std::nullopt, ErrorCode::noSuchRef, true},
      {"a malformed base", "refs/heads/topic", "main", std::nullopt, ErrorCode::malformedRevision, true},
      {"the same commit", "refs/heads/main", "refs/heads/main", std::nullopt, ErrorCode::nothingToReview, false},
      {"unrelated histories", "refs/heads/lonely", "refs/heads/main", std::nullopt, ErrorCode::noMergeBase, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recording for each case keeps the calls of earlier cases out of the check at the end.
    RecordingGit recording;
    auto on_path = recording.on_path();
    auto range = branch_range(repo.path(), c.branch, c.base);
    if (c.range) {
      ASSERT_TRUE(range) << range.error().message();
      EXPECT_EQ(range->mergeBase, c.range->mergeBase);
      EXPECT_EQ(range->tip, c.range->tip);
    } else {
      ASSERT_FALSE(range);
      EXPECT_TRUE(range.error().is(c.code)) << range.error().message();
    }
    // A rev-parse call is the sign that git was asked; its absence shows that the answer was found
    // in-process.
    EXPECT_EQ(recording.mentioned("rev-parse"), c.git_runs) << recording.calls();
  }
}

}  // namespace
}  // namespace vorn::ai::payload
