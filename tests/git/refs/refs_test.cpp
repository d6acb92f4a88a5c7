// Refs peeled to commits, listed from real repositories with packed and loose refs,
// tags of every kind, symbolic refs, remotes and linked worktrees.

#include "git/refs/refs.hpp"

#include <git2.h>

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::refs {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;

std::string line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

ObjectId id_of(const std::string& hex) { return *parse_sha(hex); }

std::vector<PeeledRef> listed(const fs::path& folder, const KnownCommits* commit_graph = nullptr) {
  auto repo = repo::open(folder);
  EXPECT_TRUE(repo.has_value());
  if (!repo) return {};
  auto worktrees = worktree::list(repo->get());
  EXPECT_TRUE(worktrees.has_value());
  auto refs = list_peeled(repo->get(), worktrees ? *worktrees : std::vector<worktree::WorktreeInfo>{}, commit_graph);
  EXPECT_TRUE(refs.has_value()) << refs.error().text();
  return refs ? *refs : std::vector<PeeledRef>{};
}

class AllIds : public KnownCommits {
 public:
  explicit AllIds(ObjectId id) : id_(id) {}
  bool contains(const ObjectId& id) const override { return id == id_; }

 private:
  ObjectId id_;
};

struct Peeling {
  RepositoryPtr repo;
  OdbPtr objects;
};
Peeling open_objects(const fs::path& folder) {
  Peeling p;
  auto repo = repo::open(folder);
  EXPECT_TRUE(repo.has_value());
  p.repo = std::move(*repo);
  EXPECT_EQ(git_repository_odb(out(p.objects), p.repo.get()), 0);
  return p;
}

TEST(PeelToCommit, FollowsTagsToCommitsAndRefusesEverythingElse) {
  IsolatedHome home;
  GitRepo repo;
  const std::string commit = repo.commit("first");
  repo.tag("annotated", "a tag");
  repo.git({"tag", "-a", "-m", "outer", "outer", "annotated"});
  const std::string tree = line(repo.git({"rev-parse", "HEAD^{tree}"}));
  repo.git({"tag", "-a", "-m", "of a tree", "tree-tag", tree});
  const std::string blob = line(repo.git({"rev-parse", "HEAD:file.txt"}));
  const std::string empty_tree = line(repo.git({"hash-object", "-w", "-t", "tree", "/dev/null"}));
  const std::string broken_tag =
      line(test::run({"git", "-C", repo.path().string(), "hash-object", "-w", "--literally", "-t", "tag", "--stdin"},
                     {}, {}, "no object line here\n")
               .out);
  const std::string dangling_tag_text = "object " + std::string(40, 'e') + "\ntype commit\ntag gone\n\n";
  const std::string dangling_tag =
      line(test::run({"git", "-C", repo.path().string(), "hash-object", "-w", "--literally", "-t", "tag", "--stdin"},
                     {}, {}, dangling_tag_text)
               .out);
  auto rev = [&](const char* name) { return line(repo.git({"rev-parse", name})); };

  Peeling p = open_objects(repo.path());
  std::string buffer;
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> commit;
  } cases[] = {
      {"commit", commit, commit},
      {"annotated tag", rev("annotated"), commit},
      {"tag of a tag", rev("outer"), commit},
      {"tag of a tree", rev("tree-tag"), std::nullopt},
      {"tree", tree, std::nullopt},
      {"blob", blob, std::nullopt},
      {"the empty tree", empty_tree, std::nullopt},
      {"missing object", std::string(40, 'd'), std::nullopt},
      {"tag that does not parse", broken_tag, std::nullopt},
      {"tag of a missing object", dangling_tag, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ObjectId> expected;
    if (c.commit) expected = id_of(*c.commit);
    EXPECT_EQ(peel_to_commit(p.objects.get(), nullptr, id_of(c.id), buffer), expected) << c.name;
  }
}

TEST(PeelToCommit, AnIdTheCommitGraphHoldsIsACommitWithoutReadingIt) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  const ObjectId unknown = id_of(std::string(40, 'c'));
  Peeling p = open_objects(repo.path());
  std::string buffer;
  AllIds graph(unknown);
  EXPECT_EQ(peel_to_commit(p.objects.get(), &graph, unknown, buffer), unknown);
  EXPECT_EQ(peel_to_commit(p.objects.get(), nullptr, unknown, buffer), std::nullopt);
}

// One repository with every kind of ref, part packed and part loose.
TEST(ListPeeled, EveryKindOfRefInListingOrder) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first");
  const std::string second = repo.commit("second");
  repo.branch("topic", first);
  repo.branch("release/next");
  repo.git({"tag", "light", first});
  repo.git({"tag", "-a", "-m", "packed annotated", "packed-annotated", first});
  repo.git({"tag", "-a", "-m", "outer", "outer", "packed-annotated"});
  repo.git({"tag", "tree-light", "HEAD^{tree}"});
  repo.git({"tag", "-a", "-m", "of a tree", "tree-annotated", "HEAD^{tree}"});
  repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
  repo.git({"symbolic-ref", "refs/tags/alias-tag", "refs/tags/light"});
  repo.git({"update-ref", "refs/remotes/origin/main", second});
  repo.git({"update-ref", "refs/remotes/origin/feature/HEAD", first});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  repo.git({"remote", "add", "up/stream", "/nowhere"});
  repo.git({"update-ref", "refs/remotes/up/stream/HEAD", second});
  repo.git({"update-ref", "refs/remotes/up/stream/main", first});
  // A ref to an object the repository does not have (git itself refuses to write one).
  test::write_file(repo.path() / ".git" / "refs" / "remotes" / "gone" / "branch", std::string(40, 'd') + "\n");
  repo.git({"pack-refs", "--all"});
  // Loose refs after packing: a new tag, and a branch that now differs from its packed line.
  repo.git({"tag", "-a", "-m", "loose annotated", "loose-annotated", second});
  repo.git({"update-ref", "refs/heads/topic", second});

  TempDir place;
  const fs::path linked = place / "linked";
  const fs::path detached = place / "detached";
  repo.git({"worktree", "add", "-q", linked.string(), "release/next"});
  repo.git({"worktree", "add", "-q", "--detach", detached.string(), first});
  const std::string linked_path = paths::canonicalize(linked)->string();
  const std::string detached_path = paths::canonicalize(detached)->string();

  const ObjectId a = id_of(first), b = id_of(second);
  const std::vector<PeeledRef> expected{
      {"main", std::nullopt, b, RefKind::currentBranch},
      {"release/next", linked_path, b, RefKind::local},
      {"topic", std::nullopt, b, RefKind::local},
      {"detached", detached_path, a, RefKind::worktreeHead},
      {"origin/feature/HEAD", std::nullopt, a, RefKind::remote},
      {"origin/main", std::nullopt, b, RefKind::remote},
      {"up/stream/main", std::nullopt, a, RefKind::remote},
      {"light", std::nullopt, a, RefKind::tag},
      {"loose-annotated", std::nullopt, b, RefKind::tag},
      {"outer", std::nullopt, a, RefKind::tag},
      {"packed-annotated", std::nullopt, a, RefKind::tag},
  };
  EXPECT_EQ(listed(repo.path()), expected);
}

TEST(ListPeeled, DetachedHeadBesideTheBranchOnTheSameCommit) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  repo.git({"checkout", "-q", "--detach"});
  const std::vector<PeeledRef> expected{
      {"HEAD", std::nullopt, id_of(head), RefKind::head},
      {"main", std::nullopt, id_of(head), RefKind::local},
  };
  EXPECT_EQ(listed(repo.path()), expected);
}

TEST(ListPeeled, OpenedAtALinkedWorktreeItsBranchIsCurrentAndMainIsElsewhere) {
  IsolatedHome home;
  GitRepo repo;
  const ObjectId head = id_of(repo.commit("first"));
  TempDir place;
  repo.git({"worktree", "add", "-q", "-b", "side", (place / "side").string()});
  const std::vector<PeeledRef> expected{
      {"main", paths::canonicalize(repo.path())->string(), head, RefKind::local},
      {"side", std::nullopt, head, RefKind::currentBranch},
  };
  EXPECT_EQ(listed(place / "side"), expected);
}

TEST(ListPeeled, UnbornRepositoryHasNoRefs) {
  IsolatedHome home;
  GitRepo repo;
  EXPECT_EQ(listed(repo.path()), std::vector<PeeledRef>{});
}

TEST(ListPeeled, UnreadableHeadFailsAsRepoRead) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  auto opened = repo::open(repo.path());
  ASSERT_TRUE(opened.has_value());
  // HEAD turned into a folder after the repository was opened.
  fs::remove(repo.path() / ".git" / "HEAD");
  fs::create_directory(repo.path() / ".git" / "HEAD");
  auto refs = list_peeled(opened->get(), {}, nullptr);
  ASSERT_FALSE(refs.has_value());
  EXPECT_TRUE(refs.error().is(ErrorKind::repoRead));
}

TEST(CheckRevision, FullRefNamesUnderThreePrefixesAndFullIds) {
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  for (const std::string text : {"refs/heads/main", "refs/remotes/origin/main", "refs/tags/release", "refs/heads/a/b",
                                 id.c_str()})
    EXPECT_TRUE(check_revision(text)) << text;
  std::string upper = id;
  upper[10] = 'A';
  for (const std::string& text : {std::string("main"), std::string("HEAD"), std::string("origin/main"),
                                 std::string("refs/heads/"), std::string("refs/tags/"), std::string("refs/heads/a..b"),
                                 std::string("refs/notes/x"), std::string("refs/stash"), upper, id.substr(0, 39),
                                 id + "0", id + "\n", " " + id, std::string("refs/heads/ma\0in", 16), std::string()}) {
    auto checked = check_revision(text);
    ASSERT_FALSE(checked) << text;
    EXPECT_TRUE(checked.error().is(ErrorCode::malformedRevision)) << text;
  }
}

TEST(CheckRevision, AgreesWithGitOnRefNameRulesUnderEachPrefix) {
  const std::vector<std::string> tails = {"x.lock", "a/.b", "a/", "@{", "a@{b", std::string("a\x01") + "b", "a\x7f",
                                          "a\tb", "a b", "a~1", "a:b", "a?b", "a*b", "a[b", "a\\b", "a//b", "a..b",
                                          "a/b/", "a.", ".a", "a/.", "ok-name", "a.b", "@", "x/y.lock/z", "caf\xc3\xa9",
                                          "\xff", "a/b.lock"};
  int refused = 0;
  for (const char* prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
    for (const std::string& tail : tails) {
      const std::string name = prefix + tail;
      const bool git_accepts = test::run({"git", "check-ref-format", name}).status == 0;
      refused += git_accepts ? 0 : 1;
      EXPECT_EQ(check_revision(name).has_value(), git_accepts) << name;
    }
  }
  // The table holds both answers: most names are refused, a few accepted.
  EXPECT_GT(refused, 40);
  EXPECT_LT(refused, 3 * static_cast<int>(tails.size()));
}

TEST(RefKind, DisplayRanks) {
  EXPECT_EQ(display_rank(RefKind::head), 0);
  EXPECT_EQ(display_rank(RefKind::currentBranch), 1);
  EXPECT_EQ(display_rank(RefKind::local), 2);
  EXPECT_EQ(display_rank(RefKind::worktreeHead), 3);
  EXPECT_EQ(display_rank(RefKind::remote), 4);
  EXPECT_EQ(display_rank(RefKind::tag), 5);
  EXPECT_EQ(display_rank(RefKind::stash), 6);
}

}  // namespace
}  // namespace vorn::git::refs
