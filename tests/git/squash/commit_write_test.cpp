// Commit records read from git's own objects and written back, signed and unsigned,
// on real repositories; and the guarded branch move.

#include <gtest/gtest.h>

#include <string>

#include "git/store/repo.hpp"
#include "git/squash/commit_record.hpp"
#include "git/squash/write.hpp"
#include "support/fixtures.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::squash {
namespace {

using test::GitRepo;
using test::IsolatedHome;

// Drops the whole run of line endings at the end, so git's printed ids can be compared and passed
// on as arguments: "ab\r\n\n" becomes "ab". Blanks stay, and empty text comes back empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Holds the counts and sizes of loose and packed objects as text, so two equal results around a
// write mean that it stored nothing new.
std::string object_count(const GitRepo& repo) { return repo.git({"count-objects", "-v"}); }

// Stores the body as a commit object byte for byte, which lets a test choose headers and endings
// that `git commit` would not produce. A failure is recorded but does not stop the test; the
// caller still gets whatever was printed.
std::string write_raw(const GitRepo& repo, const std::string& body) {
  const auto r = test::run({"git", "-C", repo.path().string(), "hash-object", "-t", "commit", "-w", "--stdin"}, {}, {},
                           body);
  EXPECT_EQ(r.status, 0) << r.err;
  return trimmed(r.out);
}

// A repository with an identity of its own (git var needs one) and a signing key for
// ssh signatures that `git verify-commit` accepts.
struct SigningRepo {
  // Members are built in this order and destroyed in reverse, so the home is in place before the
  // first git command and outlives the repository and the keys.
  IsolatedHome home;
  GitRepo repo;
  test::TempDir keys;
  SigningRepo() {
    repo.git({"config", "user.name", "Cara Writer"});
    repo.git({"config", "user.email", "cara@example.com"});
    // The empty passphrase lets git sign without a prompt. ssh-keygen writes the private key to
    // "key" and the public one beside it as "key.pub".
    const auto made = test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f",
                                 (keys / "key").string()});
    EXPECT_EQ(made.status, 0) << made.err;
    // An allowed signers line is a principal followed by a public key. Without it git could make
    // ssh signatures but verify-commit would reject them.
    test::write_file(keys / "allowed", "cara@example.com " + test::read_file(keys / "key.pub"));
    repo.git({"config", "gpg.format", "ssh"});
    repo.git({"config", "user.signingkey", (keys / "key").string()});
    repo.git({"config", "gpg.ssh.allowedSignersFile", (keys / "allowed").string()});
  }
  // verify-commit also fails on a commit with no signature, so false covers both unsigned and
  // badly signed commits.
  bool verifies(const std::string& id) const {
    return test::run({"git", "-C", repo.path().string(), "verify-commit", id}).status == 0;
  }
};

TEST(CommitRecord, CommitsGitWroteReadAndWriteBackToTheirIds) {
  SigningRepo s;
  GitRepo& repo = s.repo;
  const std::string plain = repo.commit("plain");
  // The side branch starts at the first commit and main then gets a commit of its own, so the
  // later merge joins two diverged lines and has two parents.
  repo.branch("side");
  repo.commit("main work");
  repo.checkout("side");
  repo.commit("side work", {{"side.txt", "x\n"}});
  // Only a signed tag leaves a mergetag header in the merge.
  const auto tagged = test::run({"git", "-C", repo.path().string(), "tag", "-s", "v1", "-m", "signed off"});
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge tag", "v1"});
  const std::string mergetag = repo.head();
  // The setting makes git add an encoding header. The byte e9 is valid ISO-8859-1 but not valid
  // UTF-8 here, so the message survives only if it is handled as raw bytes.
  const auto latin = test::run({"git", "-C", repo.path().string(), "-c", "i18n.commitEncoding=ISO-8859-1", "commit",
                                "-q", "--allow-empty", "-F", "-"},
                               {}, {}, "caf\xe9\n");
  ASSERT_EQ(latin.status, 0) << latin.err;
  const std::string encoded = repo.head();
  const auto tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string bare_message = trimmed(
      test::run({"git", "-C", repo.path().string(), "commit-tree", tree, "-m", "x"}, {}, {}).out);
  // commit-tree always ends the message with a line feed; this one has none.
  const std::string no_newline = write_raw(repo, "tree " + tree +
                                                     "\nauthor A <a@x> 1700000000 -0430\n"
                                                     "committer B <b@x> 1700000000 +0000\n\nno end");
  const auto signing = test::run({"git", "-C", repo.path().string(), "commit", "-q", "-S", "--allow-empty", "-m", "signed"});
  ASSERT_EQ(signing.status, 0) << signing.err;
  const std::string signed_id = repo.head();
  ASSERT_TRUE(s.verifies(signed_id));

  auto opened = repo::open(repo.path());
  ASSERT_TRUE(opened);
  // An id is the hash of the object's content, so an equal id shows that every byte came back,
  // including header order and the ending of the message.
  for (const std::string& id : {plain, mergetag, encoded, bare_message, no_newline, signed_id}) {
    auto record = read_commit(opened->get(), *parse_sha(id));
    ASSERT_TRUE(record) << record.error().message();
    auto written = write_commit_object(opened->get(), *record);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->hex(), id);
  }
  auto merge = read_commit(opened->get(), *parse_sha(mergetag));
  ASSERT_EQ(merge->extra_headers.size(), 1u);
  EXPECT_EQ(merge->extra_headers[0].first, "mergetag");
  EXPECT_EQ(merge->parents.size(), 2u);
  auto latin_record = read_commit(opened->get(), *parse_sha(encoded));
  EXPECT_EQ(latin_record->encoding, "ISO-8859-1");
  EXPECT_EQ(latin_record->message, "caf\xe9\n");
  auto odd = read_commit(opened->get(), *parse_sha(no_newline));
  // The sign covers hours and minutes alike: -0430 is -(14400 + 1800), or -16200 seconds.
  EXPECT_EQ(odd->author.offset, -(4 * 3600 + 30 * 60));
  EXPECT_EQ(odd->message, "no end");

  // A signed commit written unsigned loses its signature and nothing else.
  auto was_signed = read_commit(opened->get(), *parse_sha(signed_id));
  // The signature is the only extra header in this commit, so dropping it should leave the
  // ordinary headers and the message.
  ASSERT_EQ(was_signed->extra_headers.size(), 1u);
  drop_signature_headers(*was_signed);
  auto unsigned_id = write_commit_object(opened->get(), *was_signed);
  ASSERT_TRUE(unsigned_id);
  const std::string raw = repo.git({"cat-file", "commit", unsigned_id->hex()});
  EXPECT_EQ(raw.find("gpgsig"), std::string::npos);
  EXPECT_NE(raw.find("author Cara Writer <cara@example.com>"), std::string::npos);
  // A branch makes the new commit reachable. The raw commits written above have no ref, and
  // --no-dangling keeps them out of the report.
  repo.git({"update-ref", "refs/heads/kept", unsigned_id->hex()});
  const auto fsck = test::run({"git", "-C", repo.path().string(), "fsck", "--strict", "--no-dangling"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;

  // The same record twice is one object.
  const std::string before = object_count(repo);
  EXPECT_EQ(write_commit_object(opened->get(), *was_signed), unsigned_id);
  EXPECT_EQ(object_count(repo), before);
}

TEST(CommitRecord, MalformedCommitsAreRepoReadErrors) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base");
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  auto opened = repo::open(repo.path());
  // In turn: a time that is not a number, a name without an email in brackets, and text left over
  // after the zone. The committer line is valid each time, so only the author can cause the error.
  for (const char* author : {"A <a@x> soon +0000", "no brackets 1 +0000", "A <a@x> 12 +0000 x"}) {
    const std::string id =
        write_raw(repo, "tree " + tree + "\nauthor " + author + "\ncommitter B <b@x> 1 +0000\n\nm\n");
    auto record = read_commit(opened->get(), *parse_sha(id));
    ASSERT_FALSE(record) << author;
    EXPECT_TRUE(record.error().is(ErrorKind::repoRead)) << author;
  }
  const std::string blob = trimmed(repo.git({"rev-parse", "HEAD:file.txt"}));
  // The blob exists but is not a commit; the second id is well formed but names no object. Both
  // must give the same kind of error.
  for (const std::string& id : {blob, std::string(40, 'e')}) {
    auto record = read_commit(opened->get(), *parse_sha(id));
    ASSERT_FALSE(record);
    EXPECT_TRUE(record.error().is(ErrorKind::repoRead));
  }
  // Blanks and tabs in a time are git's own: they read.
  const std::string spaced =
      write_raw(repo, "tree " + tree + "\nauthor A <a@x>  12\t+0100\ncommitter B <b@x> 1 +0000\n\nm\n");
  auto record = read_commit(opened->get(), *parse_sha(spaced));
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->author.time, 12);
  EXPECT_EQ(record->author.offset, 3600);
}

TEST(CommitWriting, SigningFollowsCommitGpgsign) {
  SigningRepo s;
  const std::string base = s.repo.commit("base");
  auto opened = repo::open(s.repo.path());
  auto record = read_commit(opened->get(), *parse_sha(base));
  ASSERT_TRUE(record);
  // Only the zone changes, not the time, so the author line expected below keeps its seconds and
  // ends in -0430.
  record->author.offset = -(4 * 3600 + 30 * 60);
  record->message = "rewritten\n";
  // No value means the key is unset; the others are git's spellings of a boolean.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, false}, {"false", false}, {"no", false}, {"0", false},
      {"true", true},        {"yes", true},    {"on", true},  {"1", true}};
  for (const auto& [value, sign] : cases) {
    if (value) s.repo.git({"config", "commit.gpgsign", *value});
    else s.repo.try_git({"config", "--unset", "commit.gpgsign"});
    auto wanted = signing_wanted(s.repo.path());
    ASSERT_TRUE(wanted) << wanted.error().message();
    EXPECT_EQ(*wanted, sign) << value.value_or("unset");
    auto ident = committer_ident(s.repo.path());
    ASSERT_TRUE(ident) << ident.error().message();
    // Each case starts from the same unsigned record, whatever the write does to the one it is
    // given.
    CommitRecord copy = *record;
    auto id = write_commit(opened->get(), s.repo.path(), copy, *ident, *wanted);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(s.verifies(id->hex()), sign) << value.value_or("unset");
    const std::string raw = s.repo.git({"cat-file", "commit", id->hex()});
    // The author comes from the record, while the committer comes from the identity passed in.
    EXPECT_NE(raw.find("author Test User <test@example.com> 1767225600 -0430\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("committer Cara Writer <cara@example.com>"), std::string::npos) << raw;
    // diff-tree prints nothing when both commits have the same tree, so the rewrite changed only
    // metadata and message.
    EXPECT_EQ(trimmed(s.repo.git({"diff-tree", base, id->hex()})), "");
  }
  // Not a boolean, so git itself fails; its exit code 128 is carried in the error instead of being
  // read as "unsigned".
  s.repo.git({"config", "commit.gpgsign", "maybe"});
  auto refused = signing_wanted(s.repo.path());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::git));
  EXPECT_EQ(refused.error().exit_code(), 128);

  EXPECT_EQ(raw_time(5, -(4 * 3600 + 30 * 60)), "5 -0430");
  EXPECT_EQ(raw_time(5, 0), "5 +0000");
  // Zones are written in whole minutes: 3659 seconds is 60 minutes and 59 seconds, and the rest is
  // dropped.
  EXPECT_EQ(raw_time(5, 3600 + 59), "5 +0100");
}

TEST(CommitWriting, AuthorsThatCannotBeWritten) {
  SigningRepo s;
  const std::string base = s.repo.commit("base");
  auto opened = repo::open(s.repo.path());
  auto ident = committer_ident(s.repo.path());
  ASSERT_TRUE(ident);
  CommitRecord latin = *read_commit(opened->get(), *parse_sha(base));
  // A lone e9 byte is not valid UTF-8. The unsigned write keeps it as it is, while the signed one
  // is refused.
  latin.author.name = "Jos\xe9";
  CommitRecord copy = latin;
  auto plain = write_commit(opened->get(), s.repo.path(), copy, *ident, false);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_NE(s.repo.git({"cat-file", "commit", plain->hex()}).find("author Jos\xe9 <"), std::string::npos);
  copy = latin;
  auto signed_id = write_commit(opened->get(), s.repo.path(), copy, *ident, true);
  ASSERT_FALSE(signed_id);
  EXPECT_TRUE(signed_id.error().is(ErrorCode::unconvertibleEncoding));

  copy = latin;
  // Angle brackets mark off the email in an author line, so a name containing them could not be
  // read back. This fails even without signing, and as an io error.
  copy.author.name = "A <b>";
  auto angled = write_commit(opened->get(), s.repo.path(), copy, *ident, false);
  ASSERT_FALSE(angled);
  EXPECT_TRUE(angled.error().is(ErrorKind::io));
}

TEST(CommitWriting, OneCommitterTimePerRunAndGitsIdentityChecked) {
  SigningRepo s;
  const std::string base = s.repo.commit("base");
  auto opened = repo::open(s.repo.path());
  auto ident = committer_ident(s.repo.path());
  ASSERT_TRUE(ident);
  CommitRecord first = *read_commit(opened->get(), *parse_sha(base));
  CommitRecord second = first;
  second.message = "other\n";
  // Both writes share one identity read beforehand, so their committer times match even if the
  // clock moves on between them.
  auto a = write_commit(opened->get(), s.repo.path(), first, *ident, false);
  auto b = write_commit(opened->get(), s.repo.path(), second, *ident, false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(read_commit(opened->get(), *a)->committer, read_commit(opened->get(), *b)->committer);
  EXPECT_EQ(read_commit(opened->get(), *a)->committer.name, "Cara Writer");

  // Answers the identity query with "x" and exit status 0. The command succeeds, so the error has
  // to come from parsing its output.
  test::RecordingGit wrapper("case \"$*\" in *' var GIT_COMMITTER_IDENT') echo x; exit 0;; esac\n");
  auto path = wrapper.on_path();
  auto bad = committer_ident(s.repo.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::repoRead));
  EXPECT_EQ(bad.error().text(), "unexpected committer identity");
}

TEST(CommitWriting, CommitterIdentityParsing) {
  auto ident = parse_committer_ident("Ann Lee <ann@x.org> 1700000000 -0430\n");
  ASSERT_TRUE(ident);
  EXPECT_EQ(ident->name, "Ann Lee");
  EXPECT_EQ(ident->email, "ann@x.org");
  EXPECT_EQ(ident->time, 1700000000);
  EXPECT_EQ(ident->offset, -(4 * 3600 + 30 * 60));
  // In turn: no email or time, no time, a time that is not a number, and an email without
  // brackets.
  for (std::string_view bad : {"x", "Ann <a@x>", "Ann <a@x> soon", "Ann a@x 1 +0000"})
    EXPECT_FALSE(parse_committer_ident(bad)) << bad;
}

TEST(MoveRef, MovesOnlyFromTheExpectedValue) {
  IsolatedHome home;
  GitRepo repo;
  const std::string one = repo.commit("one");
  const std::string two = repo.commit("two");
  repo.branch("topic", one);
  // The new value comes first, then the value the ref must still have. Here topic is at the first
  // commit, so it moves and the message lands in its reflog.
  ASSERT_TRUE(move_ref(repo.path(), "refs/heads/topic", two, one, "vorn: edit commits"));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "topic"})), two);
  EXPECT_EQ(trimmed(repo.git({"reflog", "-1", "--format=%gs", "topic"})), "vorn: edit commits");

  // Topic is now at the second commit, so expecting the first fails and the branch stays where it
  // is.
  auto moved = move_ref(repo.path(), "refs/heads/topic", one, one, "vorn: edit commits");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().is(ErrorCode::branchMoved));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "topic"})), two);

  repo.git({"branch", "-D", "topic"});
  // A deleted branch has no value to match, so it is reported as moved and not created again.
  auto gone = move_ref(repo.path(), "refs/heads/topic", one, two, "vorn: edit commits");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorCode::branchMoved));

  // Git locks a ref by creating this file and gives up if it exists. Main is at the expected
  // second commit, so the lock alone causes the failure.
  test::write_file(repo.path() / ".git/refs/heads/main.lock", "");
  auto busy = move_ref(repo.path(), "refs/heads/main", one, two, "vorn: edit commits");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(ErrorKind::repoBusy)) << busy.error().message();
  EXPECT_EQ(repo.head(), two);
}

}  // namespace
}  // namespace vorn::git::squash
