// The direct reader of git's index file against indexes git itself wrote (versions
// 2, 3 and 4, conflicts, intent-to-add entries, long names, a split index) and
// against the Git library's own reading of the same files.

#include "git/store/index_file.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/allocations.hpp"

#include "base/sha1dc.hpp"
#include "git/store/handles.hpp"
#include "git/ops/ops.hpp"
#include "git/store/repo.hpp"
#include "support/deep_tree.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::index_file {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

fs::path index_path(const GitRepo& repo) { return repo.path() / ".git" / "index"; }

std::uint32_t field_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The file with its trailing checksum written anew over everything before it, as a
// writer that cut or changed the file on purpose would leave it.
std::string resealed(std::string body) {
  sha1dc::Hasher hasher;
  hasher.update(body);
  const auto digest = hasher.finish().digest;
  body.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return body;
}
std::string body_of(const std::string& bytes) { return bytes.substr(0, bytes.size() - 20); }

// What the Git library itself reads from the repository's index: whether an entry
// is at a conflict stage, or the library's failure text.
std::expected<bool, std::string> library_answer(const GitRepo& repo) {
  auto opened = repo::open(repo.path());
  if (!opened) return std::unexpected(opened.error().message());
  IndexPtr index;
  if (git_repository_index(out(index), opened->get()) != 0) return std::unexpected(git_error_last()->message);
  for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i)
    if (git_index_entry_stage(git_index_get_byindex(index.get(), i)) != 0) return true;
  return false;
}

// The answer of the busy checks' reader, with a failure as its message.
std::expected<bool, std::string> checked_answer(const GitRepo& repo) {
  auto opened = repo::open(repo.path());
  if (!opened) return std::unexpected(opened.error().message());
  auto conflicts = ops::index_has_conflicts(opened->get());
  if (!conflicts) return std::unexpected(conflicts.error().message());
  return *conflicts;
}

std::string library_failure_message(const std::string& text) {
  return CommandError::from_display(text.c_str()).message();
}

// Two branches that change one line differently, merged into a conflict.
void conflicted_merge(GitRepo& repo) {
  repo.commit("base", {{"f.txt", "base\n"}, {"dir/a.txt", "a\n"}, {"dir/sub/b.txt", "b\n"}});
  repo.branch("other");
  repo.commit("ours", {{"f.txt", "ours\n"}});
  repo.checkout("other");
  repo.commit("theirs", {{"f.txt", "theirs\n"}, {"zz.txt", "z\n"}});
  repo.checkout("main");
  ASSERT_NE(repo.try_git({"merge", "other"}).status, 0);
}

void clean_tree(GitRepo& repo) {
  repo.commit("files", {{"a.txt", "a\n"}, {"dir/a", "1\n"}, {"dir/ab", "2\n"}, {"dir/abc", "3\n"},
                        {"dir/sub/x", "4\n"}, {"e", "5\n"}});
}

void index_version(GitRepo& repo, int version) {
  repo.git({"update-index", "--index-version", std::to_string(version)});
}

void intent_to_add(GitRepo& repo) {
  test::write_file(repo.path() / "new.txt", "new\n");
  repo.git({"add", "-N", "new.txt"});
}

// Entries with names of 0xfff bytes, which is as much as the entry's flags can
// hold, and longer (`beyond`), entered without work-tree files; then a name that
// shares most of the first.
void long_names(GitRepo& repo, bool beyond) {
  repo.commit("base", {{"a.txt", "a\n"}});
  const std::string blob = test::run({"git", "hash-object", "-w", "--stdin"}, repo.path(), {}, "long\n").out.substr(0, 40);
  const std::string exact = std::string(2047, 'd') + "/" + std::string(2047, 'e');
  std::vector<std::string> names = {exact, exact.substr(0, 4000)};
  if (beyond) names.push_back(std::string(2047, 'd') + "/" + std::string(3000, 'f'));
  for (const std::string& name : names)
    repo.git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + name});
}

// A conflicted name entered at stages 1 to 3 after every other entry.
void staged_last(GitRepo& repo) {
  const std::string blob = test::run({"git", "hash-object", "-w", "--stdin"}, repo.path(), {}, "x\n").out.substr(0, 40);
  std::string info;
  for (int stage = 1; stage <= 3; ++stage) info += "100644 " + blob + " " + std::to_string(stage) + "\tzzz.txt\n";
  ASSERT_EQ(test::run({"git", "update-index", "--index-info"}, repo.path(), {}, info).status, 0);
}

struct Written {
  const char* name;
  std::function<void(GitRepo&)> build;
  std::uint32_t version;
  Stages answer;
};

TEST(IndexFile, ReadsWhatGitWritesAsTheLibraryDoes) {
  const std::vector<Written> cases = {
      {"version 2", [](GitRepo& r) { clean_tree(r); index_version(r, 2); }, 2, Stages::none},
      {"version 3 for an intent-to-add entry", [](GitRepo& r) { clean_tree(r); intent_to_add(r); }, 3, Stages::none},
      {"version 4, names sharing prefixes", [](GitRepo& r) { clean_tree(r); index_version(r, 4); }, 4, Stages::none},
      {"a merge conflict, version 2", [](GitRepo& r) { conflicted_merge(r); index_version(r, 2); }, 2, Stages::conflicts},
      {"a merge conflict with an intent-to-add entry",
       [](GitRepo& r) { conflicted_merge(r); index_version(r, 2); intent_to_add(r); }, 3, Stages::conflicts},
      {"a merge conflict, version 4", [](GitRepo& r) { conflicted_merge(r); index_version(r, 4); }, 4, Stages::conflicts},
      {"long names, version 2", [](GitRepo& r) { long_names(r, true); index_version(r, 2); }, 2, Stages::none},
      {"long names then stages, version 2",
       [](GitRepo& r) { long_names(r, true); staged_last(r); index_version(r, 2); }, 2, Stages::conflicts},
      {"names of 0xfff bytes then stages, version 4",
       [](GitRepo& r) { long_names(r, false); staged_last(r); index_version(r, 4); }, 4, Stages::conflicts},
      // The library refuses these; the check then fails as it does.
      {"a longer name, version 4", [](GitRepo& r) { long_names(r, true); index_version(r, 4); }, 4, Stages::undecided},
      {"no entries", [](GitRepo& r) { clean_tree(r); r.git({"rm", "-r", "-q", "--cached", "."}); }, 2, Stages::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    c.build(repo);
    const std::string bytes = test::read_file(index_path(repo));
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(field_at(bytes, 4), c.version);
    EXPECT_EQ(scan(bytes), c.answer);
    EXPECT_EQ(read(index_path(repo)), c.answer);
    const auto library = library_answer(repo);
    if (c.answer == Stages::undecided) {
      ASSERT_FALSE(library);
      EXPECT_EQ(checked_answer(repo), std::unexpected(library_failure_message(library.error())));
    } else {
      EXPECT_EQ(library, c.answer == Stages::conflicts);
      EXPECT_EQ(checked_answer(repo), c.answer == Stages::conflicts);
    }
  }
}

TEST(IndexFile, AnIndexWithoutItsChecksumIsTaken) {
  // git 2.40 and later leave the checksum as zeros with index.skipHash.
  for (int version : {2, 4}) {
    GitRepo repo;
    conflicted_merge(repo);
    index_version(repo, version);
    std::string bytes = test::read_file(index_path(repo));
    bytes.replace(bytes.size() - 20, 20, std::string(20, '\0'));
    EXPECT_EQ(scan(bytes), Stages::conflicts) << version;
    repo.git({"checkout", "-q", "--theirs", "f.txt"});
    repo.git({"add", "f.txt"});
    bytes = test::read_file(index_path(repo));
    bytes.replace(bytes.size() - 20, 20, std::string(20, '\0'));
    EXPECT_EQ(scan(bytes), Stages::none) << version;
  }
}

TEST(IndexFile, NoIndexFileHoldsNoConflicts) {
  GitRepo fresh;
  ASSERT_FALSE(fs::exists(index_path(fresh)));
  EXPECT_EQ(read(index_path(fresh)), Stages::none);
  EXPECT_EQ(checked_answer(fresh), false);
}

// A cut file is never taken: cut anywhere, or cut and given a fresh checksum
// anywhere but at the end of its entries, where it is a whole index without its
// extensions.
TEST(IndexFile, CutFilesAreLeftToTheLibrary) {
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    GitRepo repo;
    clean_tree(repo);
    staged_last(repo);
    index_version(repo, version);
    if (version == 3) intent_to_add(repo);
    const std::string bytes = test::read_file(index_path(repo));
    ASSERT_EQ(field_at(bytes, 4), std::uint32_t(version));
    ASSERT_EQ(scan(bytes), Stages::conflicts);
    const std::size_t entries_end = bytes.find("TREE", 12);
    ASSERT_NE(entries_end, std::string::npos);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      ASSERT_EQ(scan(bytes.substr(0, cut)), Stages::undecided) << cut;
    const std::string body = body_of(bytes);
    for (std::size_t cut = 12; cut < body.size(); ++cut)
      ASSERT_EQ(scan(resealed(body.substr(0, cut))), cut == entries_end ? Stages::conflicts : Stages::undecided)
          << cut;
  }
}

TEST(IndexFile, DamagedOrForeignFilesAreLeftToTheLibrary) {
  GitRepo repo;
  clean_tree(repo);
  intent_to_add(repo);
  const std::string bytes = test::read_file(index_path(repo));
  ASSERT_EQ(field_at(bytes, 4), 3u);
  ASSERT_EQ(scan(bytes), Stages::none);
  const std::string body = body_of(bytes);
  auto changed = [&body](std::size_t at, std::string_view with) {
    std::string copy = body;
    copy.replace(at, with.size(), with);
    return resealed(copy);
  };
  std::string flipped = bytes;
  flipped[12 + 40] ^= 1;  // inside the first entry's object id
  const std::string one_more = changed(8, std::string("\0\0\0", 3) + char(field_at(bytes, 8) + 1));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a checksum that does not match", flipped},
      {"another signature", changed(0, "DIRX")},
      {"version 1", changed(4, std::string("\0\0\0\1", 4))},
      {"version 5", changed(4, std::string("\0\0\0\5", 4))},
      {"extended flags in version 2", changed(4, std::string("\0\0\0\2", 4))},
      {"more entries than the file holds", one_more},
      {"a mandatory extension", changed(body.find("TREE"), "tree")},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.bytes), Stages::undecided) << c.name;
}

// Names that the library refuses when it reads them, written into a real index where
// git would not write them: the check then fails as the library does. Look-alikes
// the reader is unsure of are left to the library too, which then reads them.
TEST(IndexFile, NamesTheLibraryRefusesAreLeftToIt) {
  const struct {
    const char* stand_in;  // what git writes, as long as the name
    const char* name;
    bool refused;
    Stages answer;
  } cases[] = {
      {"p/ZZ/q", "p/../q", true, Stages::undecided},
      {"p/Z/q", "p/./q", true, Stages::undecided},
      {"ZZZZ/q", ".GiT/q", true, Stages::undecided},
      {"ZZZZZ/q", ".git./q", true, Stages::undecided},
      {"ZZZZZZ/q", ".git:x/q", true, Stages::undecided},
      {"p/ZZZZ", "p/.git", true, Stages::undecided},
      {"ZZZZZ", "GIT~1", true, Stages::undecided},
      {"ZZZZZZZ/q", ".g\xe2\x80\x8cit/q", false, Stages::undecided},
      {"ZZZZZ", "git~2", false, Stages::undecided},
      {"ZZZZZZZ/w", ".github/w", false, Stages::none},
      {"ZZZZZZZZZZ", ".gitignore", false, Stages::none},
  };
  GitRepo repo;
  const std::string blob = test::run({"git", "hash-object", "-w", "--stdin"}, repo.path(), {}, "x\n").out.substr(0, 40);
  for (int version : {2, 4}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
      repo.git({"read-tree", "--empty"});
      repo.git({"update-index", "--index-version", std::to_string(version), "--add", "--cacheinfo",
                std::string("100644,") + blob + "," + c.stand_in});
      const std::string bytes = test::read_file(index_path(repo));
      ASSERT_EQ(field_at(bytes, 4), std::uint32_t(version));
      std::string body = body_of(bytes);
      const std::size_t at = body.find(c.stand_in);
      ASSERT_NE(at, std::string::npos);
      body.replace(at, std::strlen(c.name), c.name);
      test::write_file(index_path(repo), resealed(body));

      EXPECT_EQ(read(index_path(repo)), c.answer);
      const auto library = library_answer(repo);
      EXPECT_EQ(!library, c.refused);
      if (library) EXPECT_EQ(checked_answer(repo), *library);
      else EXPECT_EQ(checked_answer(repo), std::unexpected(library_failure_message(library.error())));
    }
  }
}

// The listing for comparisons: every entry walk() visits, in order, from indexes of
// each version, also under a checksum that does not match (git reads those); none
// for what walk() refuses otherwise or for entries out of git's order.
TEST(IndexFile, ListsEveryEntryAsGitReadsThem) {
  const auto visited = [](std::string_view bytes) {
    std::vector<std::string> names;
    walk(bytes, [&](const Entry& entry) { names.push_back(std::string(entry.name) + ":" + std::to_string(entry.stage)); });
    return names;
  };
  const auto listed = [](const Listing& listing) {
    std::vector<std::string> names;
    for (const Entry& entry : listing.entries) names.push_back(std::string(entry.name) + ":" + std::to_string(entry.stage));
    return names;
  };
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    GitRepo repo;
    conflicted_merge(repo);
    index_version(repo, version);
    if (version == 3) intent_to_add(repo);
    const std::string bytes = test::read_file(index_path(repo));
    ASSERT_EQ(field_at(bytes, 4), std::uint32_t(version));
    auto listing = list(bytes);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listed(*listing), visited(bytes));
    EXPECT_EQ(listing->entries.size(), field_at(bytes, 8));
    // The views outlive a move of the listing.
    const Listing moved = std::move(*listing);
    EXPECT_EQ(listed(moved), visited(bytes));

    std::string flipped = bytes;
    flipped.back() ^= 1;
    ASSERT_EQ(scan(flipped), Stages::undecided);
    auto unchecked = list(flipped);
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(listed(*unchecked), visited(bytes));
    EXPECT_FALSE(list(bytes.substr(0, bytes.size() - 30)));
  }
  // Two entries swapped by hand, the file sealed again.
  GitRepo repo;
  repo.commit("files", {{"aaaa", "1\n"}, {"bbbb", "2\n"}});
  std::string body = body_of(test::read_file(index_path(repo)));
  const std::size_t first = body.find("aaaa"), second = body.find("bbbb");
  ASSERT_TRUE(first != std::string::npos && second != std::string::npos);
  body.replace(first, 4, "bbbb");
  body.replace(second, 4, "aaaa");
  const std::string swapped = resealed(body);
  ASSERT_EQ(scan(swapped), Stages::none);
  EXPECT_FALSE(list(swapped));
}

// The cache-tree as git writes it: the root's tree is what write-tree answers, each
// folder counts the entries under it, a staged change leaves the folders on its way
// unknown and the others known, and an index built entry by entry has none.
TEST(IndexFile, ReadsTheCacheTreeGitWrites) {
  GitRepo repo;
  repo.commit("files", {{"a.txt", "a\n"}, {"dir/a", "1\n"}, {"dir/sub/x", "2\n"}, {"dir/sub/y", "3\n"}, {"e/f", "4\n"}});
  const std::size_t room = cache_tree_room(5);
  const std::string root = repo.git({"write-tree"}).substr(0, 40);
  const auto hex = [](std::string_view id) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : id) out += {digits[c >> 4], digits[c & 15]};
    return out;
  };
  {
    const std::string bytes = test::read_file(index_path(repo));
    auto listing = list(bytes);
    ASSERT_TRUE(listing);
    auto tree = parse_cache_tree(listing->cache_tree, room);
    ASSERT_TRUE(tree);
    const CacheTree::Node& top = tree->root();
    EXPECT_EQ(top.entries, 5);
    EXPECT_EQ(hex(top.id), root);
    const auto children = tree->children(top);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->name, "dir");
    EXPECT_EQ(children[1]->name, "e");
    const CacheTree::Node* dir = tree->child(top, "dir");
    ASSERT_TRUE(dir && tree->child(*dir, "sub"));
    EXPECT_EQ(dir->entries, 3);
    EXPECT_EQ(hex(tree->child(*dir, "sub")->id), repo.git({"rev-parse", "HEAD:dir/sub"}).substr(0, 40));
    EXPECT_EQ(tree->child(top, "dir/sub"), nullptr);
    EXPECT_EQ(tree->child(top, "x"), nullptr);

    // The extension's own faults: cut, trailing bytes, a count that is no number, a
    // root with a name, more folders than the index could hold.
    const std::string extension(listing->cache_tree);
    EXPECT_FALSE(parse_cache_tree(extension.substr(0, extension.size() - 1), room));
    EXPECT_FALSE(parse_cache_tree(extension + "x", room));
    EXPECT_FALSE(parse_cache_tree(std::string("\0") + "x1 0\n" + std::string(20, 'i'), room));
    EXPECT_FALSE(parse_cache_tree(std::string("dir\0") + "1 0\n" + std::string(20, 'i'), room));
    EXPECT_EQ(tree->size(), 4u);
    EXPECT_TRUE(parse_cache_tree(extension, 4));
    EXPECT_FALSE(parse_cache_tree(extension, 3));
  }
  test::write_file(repo.path() / "dir" / "sub" / "x", "changed\n");
  repo.git({"add", "dir/sub/x"});
  {
    const std::string bytes = test::read_file(index_path(repo));
    auto listing = list(bytes);
    ASSERT_TRUE(listing);
    auto tree = parse_cache_tree(listing->cache_tree, room);
    ASSERT_TRUE(tree);
    const CacheTree::Node& top = tree->root();
    const CacheTree::Node* dir = tree->child(top, "dir");
    const CacheTree::Node* e = tree->child(top, "e");
    EXPECT_LT(top.entries, 0);
    ASSERT_TRUE(dir && tree->child(*dir, "sub") && e);
    EXPECT_LT(dir->entries, 0);
    EXPECT_LT(tree->child(*dir, "sub")->entries, 0);
    EXPECT_EQ(e->entries, 1);
    EXPECT_EQ(hex(e->id), repo.git({"rev-parse", "HEAD:e"}).substr(0, 40));
  }
  const std::string entries = repo.git({"ls-files", "-s"});
  fs::remove(index_path(repo));
  ASSERT_EQ(test::run({"git", "update-index", "--index-info"}, repo.path(), {}, entries).status, 0);
  const std::string rebuilt_bytes = test::read_file(index_path(repo));
  auto rebuilt = list(rebuilt_bytes);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->entries.size(), 5u);
  EXPECT_TRUE(rebuilt->cache_tree.empty());
}

// Where the direct reader does not decide, the busy checks fail exactly as the
// library does.
// A cache-tree that claims far more folders than it holds takes no room for them: a
// folder takes room only once its bytes are read.
TEST(IndexFile, ACacheTreeClaimingManyFoldersTakesNoRoomForThem) {
  constexpr std::size_t claimed = 1'000'000;
  // Enough bytes after the root that the claim passes the first check.
  const std::string extension = std::string("\0", 1) + "-1 " + std::to_string(claimed) + "\n" + std::string(claimed * 4, 'x');
  std::optional<CacheTree> tree;
  const std::size_t bytes = test::allocated_bytes_in([&] { tree = parse_cache_tree(extension, claimed + 1); });
  EXPECT_FALSE(tree);
  EXPECT_LT(bytes, std::size_t(1) << 20);
}

// A cache-tree nested deeper than any thread's stack would hold, read and dropped.
TEST(IndexFile, ADeepCacheTreeIsReadWithoutRecursion) {
  constexpr std::size_t depth = 200'000;
  std::string extension = std::string("\0", 1) + "-1 1\n";
  for (std::size_t level = 1; level < depth; ++level) extension += std::string("d\0", 2) + "-1 1\n";
  extension += std::string("d\0", 2) + "-1 0\n";
  auto tree = parse_cache_tree(extension, depth + 1);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->size(), depth + 1);
  const CacheTree::Node* node = &tree->root();
  for (std::size_t level = 0; level < depth && node; ++level) node = tree->child(*node, "d");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->count, 0u);
}

// A cache-tree nested deeper than the Git library reads on its stack is kept from it:
// the program's readers take the file, the library's readers answer an error.
TEST(IndexFile, ACacheTreeTooDeepForTheLibraryIsKeptFromIt) {
  GitRepo repo;
  clean_tree(repo);
  EXPECT_EQ(library_refusal(test::read_file(index_path(repo))), std::nullopt);
  for (const std::size_t depth : {deepest_cache_tree, deepest_cache_tree + 1, std::size_t(200'000)}) {
    SCOPED_TRACE(depth);
    test::give_deep_cache_tree(repo, depth);
    const std::string bytes = test::read_file(index_path(repo));
    ASSERT_EQ(scan(bytes), Stages::none);
    EXPECT_EQ(library_refusal(bytes).has_value(), depth > deepest_cache_tree);
  }
  auto opened = repo::open(repo.path());
  ASSERT_TRUE(opened);
  auto index = repo::library_index(opened->get());
  ASSERT_FALSE(index);
  EXPECT_TRUE(index.error().is(ErrorKind::repoRead)) << index.error().message();

  // A large file that holds no index whole is refused too, not read by the library;
  // a small one is the library's to report.
  GitRepo plain;
  clean_tree(plain);
  const std::string whole = test::read_file(index_path(plain));
  std::string padded = whole.substr(0, whole.size() - 20);
  padded.resize(largest_unchecked, '\0');
  EXPECT_EQ(library_refusal(padded + std::string(20, '\0')), "the index file is damaged");
  EXPECT_EQ(library_refusal(whole.substr(0, whole.size() - 20) + std::string(64, '\0')), std::nullopt);
}

// The library reads the index only where the program has looked at the file first.
TEST(IndexFile, OnlyTheCheckedReadAsksTheLibraryForTheIndex) {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(test::source_dir() / "src")) {
    if (!item.is_regular_file()) continue;
    const std::string text = test::read_file(item.path());
    for (const char* name : {"git_repository_index(", "git_index_open(", "git_repository_index__weakptr("})
      if (text.find(name) != std::string::npos)
        found.push_back(item.path().lexically_relative(test::source_dir()).string() + ": " + name);
  }
  EXPECT_EQ(found, std::vector<std::string>{"src/git/store/repo.cpp: git_repository_index("});
}

// An index that is no regular file or larger than any reader takes is handed to none:
// a FIFO would hold its reader for ever, and a sparse file of gigabytes is read by no
// one. Reading it answers at once.
TEST(IndexFile, FilesNoReaderTakesAreRefusedBeforeAnyRead) {
  GitRepo repo;
  clean_tree(repo);
  EXPECT_EQ(refusal(index_path(repo)), std::nullopt);
  EXPECT_EQ(refusal(repo.path() / ".git" / "no-index"), std::nullopt);
  fs::resize_file(index_path(repo), largest_index + 1);
  EXPECT_NE(refusal(index_path(repo)).value_or("").find("index file too large"), std::string::npos);
  EXPECT_FALSE(load(index_path(repo)));
  EXPECT_EQ(read(index_path(repo)), Stages::undecided);
  fs::remove(index_path(repo));
  ASSERT_EQ(::mkfifo(index_path(repo).c_str(), 0600), 0);
  EXPECT_NE(refusal(index_path(repo)).value_or("").find("not a regular file"), std::string::npos);
  EXPECT_FALSE(load(index_path(repo)));
  fs::remove(index_path(repo));
  fs::create_directory(index_path(repo));
  EXPECT_EQ(refusal(index_path(repo)), std::nullopt);  // its reader fails at once and says so
}

TEST(IndexHasConflicts, UnreadableIndexesFailWithTheLibrarysText) {
  GitRepo split;
  clean_tree(split);
  split.git({"update-index", "--split-index"});
  ASSERT_EQ(read(index_path(split)), Stages::undecided);

  // A sparse index keeps a folder outside the cone as one entry.
  GitRepo sparse;
  clean_tree(sparse);
  sparse.git({"sparse-checkout", "set", "--cone", "--sparse-index", "dir"});
  ASSERT_EQ(read(index_path(sparse)), Stages::undecided);

  GitRepo cut;
  clean_tree(cut);
  const std::string bytes = test::read_file(index_path(cut));
  test::write_file(index_path(cut), bytes.substr(0, 100));

  GitRepo folder;
  clean_tree(folder);
  fs::remove(index_path(folder));
  fs::create_directory(index_path(folder));

  for (const GitRepo* repo : {&split, &sparse, &cut, &folder}) {
    auto library = library_answer(*repo);
    ASSERT_FALSE(library);
    EXPECT_EQ(checked_answer(*repo), std::unexpected(library_failure_message(library.error())));
  }
  EXPECT_NE(library_answer(split).error().find("'link'"), std::string::npos);
  EXPECT_NE(library_answer(sparse).error().find("'sdir'"), std::string::npos);
}

}  // namespace
}  // namespace vorn::git::index_file
