#include "git/objects/pack_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <map>
#include <sstream>
#include <thread>

#include "support/fixtures.hpp"

namespace {

using namespace vorn;
using git::objects::Kind;
using git::objects::PackCounts;
using git::objects::PackReader;
using git::objects::PackSet;
using test::fs::path;

// One history of commits with long, nearly equal messages and files, so repacking
// makes deltas of commits, trees and blobs alike. Its objects are all loose.
const test::GitRepo& history() {
  static const test::GitRepo repo = [] {
    test::GitRepo r;
    std::string shared;
    for (int line = 0; line < 40; ++line)
      shared += "Line " + std::to_string(line) + " of the text every commit of this history shares.\n";
    for (int i = 0; i < 40; ++i)
      r.commit("Change number " + std::to_string(i) + "\n\n" + shared + "Ends with " + std::to_string(i) + ".\n",
               {{"notes.txt", shared + "entry " + std::to_string(i) + "\n"}});
    return r;
  }();
  return repo;
}

// The objects git lists; none when git cannot read the repository.
std::vector<git::ObjectId> all_objects(const path& repo) {
  std::vector<git::ObjectId> ids;
  std::istringstream listing(test::run({"git", "-C", repo.string(), "rev-list", "--objects", "--all"}).out);
  for (std::string line; std::getline(listing, line);) {
    auto id = git::parse_sha(line.substr(0, 40));
    if (id) ids.push_back(*id);
  }
  return ids;
}

std::vector<path> files_with(const path& folder, const std::string& extension) {
  std::vector<path> found;
  for (const auto& entry : test::fs::directory_iterator(folder))
    if (entry.path().extension() == extension) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

path pack_folder(const path& repo) { return repo / ".git" / "objects" / "pack"; }

// The only pack of the repository (its .pack file).
path only_pack(const path& repo) {
  const auto packs = files_with(pack_folder(repo), ".pack");
  EXPECT_EQ(packs.size(), 1u);
  return packs.empty() ? path() : packs.front();
}

void overwrite(const path& file, std::uint64_t at, const std::string& bytes) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(at));
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good()) << file;
}

std::uint32_t object_count(const path& idx) {
  const std::string bytes = test::read_file(idx);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 8 + 255 * 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void repack_with_deltas(const path& repo) {
  test::git(repo, {"repack", "-adf", "-q", "--depth=50", "--window=250"});
}

// Packs every loose object anew with deltas that name their base by id.
void pack_with_ref_deltas(const path& repo) {
  const std::string objects = test::git(repo, {"rev-list", "--objects", "--all"});
  const auto made = test::run({"git", "pack-objects", "-q", "--no-reuse-delta", "--window=250", "--depth=50",
                               (pack_folder(repo) / "pack").string()},
                              repo, {}, objects);
  ASSERT_EQ(made.status, 0) << made.err;
  test::git(repo, {"prune-packed"});
}

// Repacks with deltas, then replaces the index's 4-byte offset of each object i of n.
void rewrite_offsets(const path& repo, const std::function<std::string(std::uint32_t i, std::uint32_t n)>& offset) {
  repack_with_deltas(repo);
  path idx = only_pack(repo);
  idx.replace_extension(".idx");
  const std::uint32_t n = object_count(idx);
  std::string offsets;
  for (std::uint32_t i = 0; i < n; ++i) offsets += offset(i, n);
  overwrite(idx, 8 + 1024 + std::uint64_t{n} * 24, offsets);
}

// A commit of a new file content: a new commit, tree and blob.
void commit(const path& repo, const std::string& message) {
  test::write_file(repo / "file.txt", message + "\n");
  test::git(repo, {"add", "-A"});
  test::git(repo, {"-c", "user.name=Tester", "-c", "user.email=tester@example.com", "commit", "-q", "-m", message});
}

struct Case {
  std::string name;
  std::function<void(const path& repo)> prepare;
  // What the reader must have met, given the number of objects read.
  std::function<void(const PackCounts& met, std::size_t objects)> check;
};
// Test names and failures show the case by its name (the default prints its bytes).
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case cases[] = {
    {"deltas by offset", [](const path& r) { repack_with_deltas(r); },
     [](const PackCounts& met, std::size_t n) {
       EXPECT_GT(met.ofs_deltas, 0u);
       EXPECT_EQ(met.from_pack, n);
       EXPECT_EQ(met.fallback, 0u);
     }},
    {"deltas by id", [](const path& r) { pack_with_ref_deltas(r); },
     [](const PackCounts& met, std::size_t n) {
       EXPECT_GT(met.ref_deltas, 0u);
       EXPECT_EQ(met.ofs_deltas, 0u);
       EXPECT_EQ(met.from_pack, n);
     }},
    {"several packs and loose objects",
     [](const path& r) {
       repack_with_deltas(r);
       commit(r, "second pack one");
       commit(r, "second pack two");
       test::git(r, {"repack", "-d", "-q"});
       commit(r, "still loose");
       ASSERT_EQ(files_with(pack_folder(r), ".pack").size(), 2u);
     },
     [](const PackCounts& met, std::size_t n) {
       EXPECT_EQ(met.fallback, 3u);  // the last commit, its tree and its blob
       EXPECT_EQ(met.from_pack, n - 3);
     }},
    {"offsets in the 64-bit table",
     [](const path& r) {
       repack_with_deltas(r);
       const path pack = only_pack(r);
       path idx = pack;
       idx.replace_extension(".idx");
       const auto small = test::fs::file_size(idx);
       test::fs::remove(idx);
       test::git(r, {"index-pack", "--index-version=2,64", "-o", idx.string(), pack.string()});
       ASSERT_GT(test::fs::file_size(idx), small);
     },
     [](const PackCounts& met, std::size_t n) {
       EXPECT_EQ(met.from_pack, n);
       EXPECT_GT(met.ofs_deltas, 0u);
     }},
    {"truncated pack",
     [](const path& r) {
       repack_with_deltas(r);
       const path pack = only_pack(r);
       test::fs::resize_file(pack, test::fs::file_size(pack) / 2);
     },
     [](const PackCounts& met, std::size_t n) { EXPECT_EQ(met.fallback, n); }},
    {"damaged pack body",
     [](const path& r) {
       repack_with_deltas(r);
       const path pack = only_pack(r);
       overwrite(pack, test::fs::file_size(pack) / 2, std::string(64, '\x5a'));
     },
     [](const PackCounts& met, std::size_t) {
       EXPECT_GT(met.fallback, 0u);
       EXPECT_GT(met.from_pack, 0u);
     }},
    {"index offsets out of the pack",
     [](const path& r) {
       // The first half beyond the pack's end, the second half into the 64-bit table it lacks.
       rewrite_offsets(r, [](std::uint32_t i, std::uint32_t n) {
         return i < n / 2 ? std::string("\x7f\xff\xff\xf0", 4) : "\xff\xff\xff\xff";
       });
     },
     [](const PackCounts& met, std::size_t n) { EXPECT_EQ(met.fallback, n); }},
    {"index offsets at the wrong object",
     [](const path& r) {
       rewrite_offsets(r, [](std::uint32_t, std::uint32_t) { return std::string("\0\0\0\x0c", 4); });
     },
     [](const PackCounts& met, std::size_t) { EXPECT_LE(met.from_pack, 1u); }},
    {"index fan-out out of order",
     [](const path& r) {
       repack_with_deltas(r);
       path idx = only_pack(r);
       idx.replace_extension(".idx");
       overwrite(idx, 8 + 100 * 4, std::string("\xff\xff\xff\xff", 4));
     },
     [](const PackCounts& met, std::size_t n) { EXPECT_EQ(met.fallback, n); }},
};

class PackReaderCase : public ::testing::TestWithParam<Case> {};

// Every object of the copy read three ways: the pack reader on the copy, the library
// on the copy, the library on the intact history. Where the library answers on the copy
// the pack reader gives the same bytes; whatever the pack reader answers is the object.
TEST_P(PackReaderCase, ReadsWhatTheLibraryReads) {
  const Case& c = GetParam();
  test::TempDir dir;
  test::fs::copy(history().path(), dir / "r", test::fs::copy_options::recursive);
  // The history's objects and any the case adds.
  std::vector<git::ObjectId> ids = all_objects(history().path());
  c.prepare(dir / "r");
  if (HasFatalFailure()) return;
  for (const auto& id : all_objects(dir / "r"))
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);

  const path objects = dir / "r" / ".git" / "objects";
  auto truth = git::objects::open(history().path() / ".git" / "objects");
  auto fallback = git::objects::open(objects);
  auto library = git::objects::open(objects);
  ASSERT_TRUE(truth && fallback && library);
  PackReader reader(PackSet::open(objects));

  ASSERT_GE(ids.size(), 120u);
  std::string ours, theirs, intact;
  for (const git::ObjectId& id : ids) {
    auto read = reader.read(**fallback, id, ours);
    auto expected = git::objects::read(**library, id, theirs);
    if (expected) {
      ASSERT_TRUE(read) << id.hex();
      EXPECT_EQ(*read, *expected) << id.hex();
      EXPECT_EQ(ours, theirs) << id.hex();
    }
    if (read) {
      auto original = git::objects::read(**truth, id, intact);
      if (!original) continue;  // made after the copy
      EXPECT_EQ(*read, *original) << id.hex();
      EXPECT_EQ(ours, intact) << id.hex();
    }
  }
  c.check(reader.counts(), ids.size());

  auto missing = git::parse_sha("0123456789abcdef0123456789abcdef01234567");
  EXPECT_FALSE(reader.read(**fallback, *missing, ours));
}

INSTANTIATE_TEST_SUITE_P(Packs, PackReaderCase, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name;
  for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Readers on several threads share one set of packs.
TEST(PackReader, ThreadsShareOneSet) {
  test::TempDir dir;
  test::fs::copy(history().path(), dir / "r", test::fs::copy_options::recursive);
  repack_with_deltas(dir / "r");
  const path objects = dir / "r" / ".git" / "objects";
  const auto packs = PackSet::open(objects);
  ASSERT_EQ(packs->size(), 1u);
  const auto ids = all_objects(dir / "r");

  auto library = git::objects::open(objects);
  ASSERT_TRUE(library);
  std::map<git::ObjectId, std::string> expected;
  for (const auto& id : ids) ASSERT_TRUE(git::objects::read(**library, id, expected[id]));

  constexpr int threads = 4;
  std::vector<int> wrong(threads, 0);
  std::vector<std::uint64_t> from_pack(threads, 0);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        auto odb = git::objects::open(objects);
        if (!odb) return;
        PackReader reader(packs);
        std::string buffer;
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const auto& id = ids[(i + static_cast<std::size_t>(t) * 37) % ids.size()];
          if (!reader.read(**odb, id, buffer) || buffer != expected.at(id)) ++wrong[t];
        }
        from_pack[t] = reader.counts().from_pack;
      });
    }
  }
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_EQ(from_pack[t], ids.size()) << t;
  }
}

}  // namespace
