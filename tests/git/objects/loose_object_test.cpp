#include "git/objects/loose_object.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>

#include "support/fixtures.hpp"

namespace {

using namespace vorn;
using git::objects::Kind;
using git::objects::LooseReader;
using test::fs::path;

path loose_file(const path& objects, const std::string& hex) { return objects / hex.substr(0, 2) / hex.substr(2); }

std::string deflate_all(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                     static_cast<uLong>(bytes.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// Every object of the repository, with the kind git names.
std::vector<std::pair<git::ObjectId, std::string>> listed_objects(const path& repo) {
  std::vector<std::pair<git::ObjectId, std::string>> found;
  std::istringstream lines(test::git(repo, {"cat-file", "--batch-all-objects", "--batch-check"}));
  for (std::string line; std::getline(lines, line);) {
    auto id = git::parse_sha(line.substr(0, 40));
    if (id) found.emplace_back(*id, line.substr(41, line.find(' ', 41) - 41));
  }
  return found;
}

// A history with every kind of object loose: commits, trees of files and folders, blobs
// (one empty, one large enough to take several inflate rounds) and an annotated tag.
const test::GitRepo& every_kind() {
  static const test::GitRepo repo = [] {
    test::GitRepo r;
    std::string large;
    for (int i = 0; i < 20000; ++i) large += "line " + std::to_string(i * 7919 % 10007) + "\n";
    r.commit("first", {{"a.txt", "alpha\n"}, {"empty", ""}, {"sub/deep/b.txt", "beta\n"}});
    r.commit("second", {{"large.txt", large}});
    r.tag("v1", "tagged");
    return r;
  }();
  return repo;
}

// Whatever the reader takes is what the library reads, kind and bytes, for every kind.
TEST(LooseReader, ReadsEveryKindAsTheLibraryDoes) {
  const path objects = every_kind().path() / ".git" / "objects";
  auto library = git::objects::open(objects);
  ASSERT_TRUE(library);
  LooseReader reader(objects);
  std::set<std::string> kinds;
  std::string bytes, expected;
  const auto all = listed_objects(every_kind().path());
  ASSERT_GE(all.size(), 9u);
  for (const auto& [id, kind] : all) {
    auto found = reader.read(id, bytes);
    ASSERT_TRUE(found) << id.hex();
    auto truth = git::objects::read(**library, id, expected);
    ASSERT_TRUE(truth);
    EXPECT_EQ(*found, *truth) << id.hex();
    EXPECT_EQ(bytes, expected) << id.hex();
    kinds.insert(kind);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"commit", "tree", "blob", "tag"}));
}

struct Damage {
  std::string name;
  // Spoils the loose file of the object `id` (its hex) in the objects folder.
  std::function<void(const path& objects, const std::string& id)> spoil;
};
// Test names and failures show the case by its name (the default prints its bytes).
void PrintTo(const Damage& c, std::ostream* out) { *out << c.name; }

const Damage loose_damages[] = {
    {"missing file", [](const path& o, const std::string& id) { test::fs::remove(loose_file(o, id)); }},
    {"folder in place of the file",
     [](const path& o, const std::string& id) {
       test::fs::remove(loose_file(o, id));
       test::fs::create_directory(loose_file(o, id));
     }},
    {"damaged stream",
     [](const path& o, const std::string& id) {
       std::string bytes = test::read_file(loose_file(o, id));
       for (std::size_t i = 2; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5a);
       test::write_file(loose_file(o, id), bytes);
     }},
    {"truncated stream",
     [](const path& o, const std::string& id) {
       const std::string bytes = test::read_file(loose_file(o, id));
       test::write_file(loose_file(o, id), bytes.substr(0, bytes.size() / 2));
     }},
    {"another object under its name",
     [](const path& o, const std::string& id) {
       test::write_file(loose_file(o, id), deflate_all(std::string("blob 5\0other", 12)));
     }},
    {"more bytes than its header says",
     [](const path& o, const std::string& id) {
       test::write_file(loose_file(o, id), deflate_all(std::string("blob 6\0alpha\nmore", 17)));
     }},
    {"fewer bytes than its header says",
     [](const path& o, const std::string& id) {
       test::write_file(loose_file(o, id), deflate_all(std::string("blob 9\0alpha\n", 13)));
     }},
    {"a kind git does not have",
     [](const path& o, const std::string& id) {
       test::write_file(loose_file(o, id), deflate_all(std::string("blub 6\0alpha\n", 13)));
     }},
    {"a size that is no number",
     [](const path& o, const std::string& id) {
       test::write_file(loose_file(o, id), deflate_all(std::string("blob 6x\0alpha\n", 14)));
     }},
    {"no header end",
     [](const path& o, const std::string& id) {
       test::write_file(loose_file(o, id), deflate_all("blob 6" + std::string(64, ' ')));
     }},
};

class LooseReaderDamage : public ::testing::TestWithParam<Damage> {};

// A file the reader cannot vouch for is left to the library: no answer, never a wrong one.
TEST_P(LooseReaderDamage, LeavesTheObjectToTheLibrary) {
  test::GitRepo repo;
  repo.commit("first", {{"a.txt", "alpha\n"}});
  const std::string id = test::git(repo.path(), {"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  const path objects = repo.path() / ".git" / "objects";
  LooseReader reader(objects);
  std::string bytes;
  const auto blob = git::parse_sha(id);
  ASSERT_TRUE(blob);
  ASSERT_EQ(reader.read(*blob, bytes), Kind::blob);
  ASSERT_EQ(bytes, "alpha\n");
  GetParam().spoil(objects, id);
  bytes = "left over";
  EXPECT_FALSE(reader.read(*blob, bytes));
  // The same reader still reads what is sound after a failure.
  const auto commit = git::parse_sha(test::git(repo.path(), {"rev-parse", "HEAD"}).substr(0, 40));
  ASSERT_TRUE(commit);
  EXPECT_EQ(reader.read(*commit, bytes), Kind::commit);
}

INSTANTIATE_TEST_SUITE_P(Cases, LooseReaderDamage, ::testing::ValuesIn(loose_damages), [](const auto& info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
