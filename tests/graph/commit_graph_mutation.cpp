// The commit-graph reader over corrupted files: a fixed number of mutations of real
// files written by git, each read in every way the graph engine reads them. Built with
// the address and undefined-behaviour sanitizers from the reader's own sources (its
// own executable, see tests/CMakeLists.txt), so a read outside a file or a bad
// shift ends the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graph/commit_graph.hpp"
#include "graph/corrected_dates.hpp"

namespace vorn::graph {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// Reads everything the graph engine reads; the answers do not matter, only that the
// reads stay inside the file.
std::size_t read_all(const fs::path& objects) {
  auto graph = commit_graph::CommitGraph::open(objects);
  if (!graph) return 0;
  auto data = corrected_dates::read_generation_data(objects, *graph);
  std::vector<std::uint32_t> parents;
  std::size_t seen = 0;
  for (std::uint32_t p = 0; p < graph->size(); ++p) {
    const git::ObjectId id = graph->id_at(p);
    if (graph->find(id)) ++seen;
    if (auto record = graph->read(p, parents)) {
      seen += parents.size();
      corrected_dates::key_of(*record, data ? &*data : nullptr, p);
      for (std::uint32_t q : parents) corrected_dates::key_of(graph->record(q), data ? &*data : nullptr, q);
    }
  }
  git::ObjectId absent;
  absent.bytes.fill(0xFF);
  graph->find(absent);
  return seen;
}

// One random change: mostly in the header and chunk table, where a single byte
// moves whole chunks, else anywhere; sometimes a cut.
void mutate(std::string& bytes, std::mt19937& random) {
  const std::size_t table_end = std::min<std::size_t>(bytes.size(), 8 + 12 * 10);
  switch (random() % 6) {
    case 0:
    case 1: bytes[random() % table_end] = char(random());
      break;
    case 2: bytes[random() % bytes.size()] = char(random());
      break;
    case 3: {  // a 32-bit word of all ones or a big value, as positions and offsets would be
      const std::size_t at = random() % (bytes.size() - 4);
      const std::uint32_t value = random() % 2 ? 0xFFFFFFFFu : 0x80000000u | (random() % 64);
      for (int b = 0; b < 4; ++b) bytes[at + b] = char(value >> (24 - 8 * b));
      break;
    }
    case 4: bytes.resize(random() % bytes.size());
      break;
    default: bytes[random() % bytes.size()] ^= char(1 << (random() % 8));
  }
}

class CommitGraphMutation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vorn-cg-mutation-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const std::string repo = (root_ / "repo").string();
    // Merges, an octopus, a child far older than its parent (an overflow entry), and
    // a chain of two layers beside a single file.
    std::ostringstream stream;
    stream << "commit refs/heads/main\nmark :1\ncommitter C <c@x> 8589934592 +0000\ndata 1\na\n\n";
    for (int i = 2; i <= 12; ++i) {
      stream << "commit refs/heads/b" << i % 4 << "\nmark :" << i << "\ncommitter C <c@x> " << 1000 * i
             << " +0000\ndata 1\nb\nfrom :" << (i - 1) << "\n";
      if (i % 5 == 0) stream << "merge :" << (i - 2) << "\nmerge :" << (i - 3) << "\n";
      stream << "\n";
    }
    write(root_ / "history", stream.str());
    ASSERT_EQ(sh("git init -q " + repo + " && git -C " + repo + " fast-import --quiet < " +
                 (root_ / "history").string() + " && git -C " + repo + " commit-graph write --reachable --split"),
              0);
    ASSERT_EQ(sh("printf 'commit refs/heads/main\\ncommitter C <c@x> 99999 +0000\\ndata 1\\nc\\nfrom refs/heads/b3\\n\\n' | "
                 "git -C " + repo + " fast-import --quiet && git -C " + repo +
                 " commit-graph write --reachable --split=no-merge"),
              0);
    ASSERT_EQ(sh("git init -q " + (root_ / "single").string() + " && git -C " + (root_ / "single").string() +
                 " fast-import --quiet < " + (root_ / "history").string() + " && git -C " +
                 (root_ / "single").string() + " commit-graph write --reachable"),
              0);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  static inline fs::path root_;
};

TEST_F(CommitGraphMutation, CorruptedSingleFilesNeverCrash) {
  const fs::path objects = root_ / "single/.git/objects";
  const fs::path file = objects / "info/commit-graph";
  const std::string good = read(file);
  ASSERT_GT(read_all(objects), 0u);
  std::mt19937 random(22);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good;
    for (unsigned n = 1 + random() % 3; n > 0 && !bytes.empty(); --n) mutate(bytes, random);
    write(file, bytes);
    read_all(objects);
  }
  write(file, good);
  EXPECT_GT(read_all(objects), 0u);
}

TEST_F(CommitGraphMutation, CorruptedChainLayersNeverCrash) {
  const fs::path objects = root_ / "repo/.git/objects";
  const fs::path folder = objects / "info/commit-graphs";
  std::vector<fs::path> layers;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".graph") layers.push_back(entry.path());
  std::sort(layers.begin(), layers.end());
  ASSERT_EQ(layers.size(), 2u);
  ASSERT_GT(read_all(objects), 0u);
  std::vector<std::string> good;
  for (const auto& layer : layers) good.push_back(read(layer));
  std::mt19937 random(22);
  for (int round = 0; round < 1000; ++round) {
    const std::size_t which = random() % layers.size();
    std::string bytes = good[which];
    for (unsigned n = 1 + random() % 3; n > 0 && !bytes.empty(); --n) mutate(bytes, random);
    write(layers[which], bytes);
    read_all(objects);
    write(layers[which], good[which]);
  }
  EXPECT_GT(read_all(objects), 0u);
}

}  // namespace
}  // namespace vorn::graph
