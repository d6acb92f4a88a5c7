/*
 * Runs the commit-graph reader over files written by git and holds its answers against git's own
 * log. A typical test builds a history, imports it, has git write a single file or a chain of
 * layers, opens the result and hands it to expect_log, which checks parents, times and keys. The
 * expected keys are worked out again from the log, so they do not depend on the file being read.
 * Other tests patch, swap or shorten the bytes on disk and look for a missing graph or missing
 * generation data. The last two tests need no git: they give hand-made bytes to the corrected-date
 * lookup and to the range read.
 */
#include "graph/commit_graph.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/io.hpp"
#include "graph/corrected_dates.hpp"
#include "graph/history.hpp"

namespace vorn::graph {
namespace {

using commit_graph::CommitGraph;
using test::graph::History;
using test::graph::LogEntry;
namespace fs = std::filesystem;

using Log = std::map<std::string, LogEntry>;

// The corrected commit date (larger of the commit time and one more than the parents'
// largest), or with `levels` the topological level, of every commit of the log.
std::map<std::string, std::uint64_t> expected_keys(const Log& log, bool levels) {
  std::map<std::string, std::uint64_t> keys;
  // The lambda calls itself through the std::function it is stored in, which a plain auto variable
  // would not allow. Finished values stay in keys, so a commit reached through several children is
  // worked out once.
  std::function<std::uint64_t(const std::string&)> key = [&](const std::string& id) -> std::uint64_t {
    if (auto it = keys.find(id); it != keys.end()) return it->second;
    const LogEntry& entry = log.at(id);
    std::uint64_t above = 0;
    for (const auto& parent : entry.parents) above = std::max(above, key(parent) + 1);
    // A root at time 100 has above 0 and gets the date 100; its child at time 50 has above 101 and
    // gets 101. With levels the same two get 1 and 2, as the floor of 1 applies to roots.
    const std::uint64_t value = levels ? std::max<std::uint64_t>(above, 1) : std::max(above, std::uint64_t(entry.time));
    keys[id] = value;
    return value;
  };
  for (const auto& [id, entry] : log) key(id);
  return keys;
}

// Every commit of the log has the parents and the time git prints, and the key the
// generation data (or their absence) give.
void expect_log(const CommitGraph& graph, const Log& log, const corrected_dates::GenerationList* data) {
  // Together with the lookups below, equal counts mean that the graph holds no commit the log
  // lacks.
  EXPECT_EQ(graph.size(), log.size());
  // Null data selects levels here because key_of falls back to the record's level without
  // generation data; the two sides must switch together.
  const auto keys = expected_keys(log, data == nullptr);
  std::vector<std::uint32_t> parents;
  for (const auto& [hex, entry] : log) {
    auto position = graph.find(test::graph::oid(hex));
    ASSERT_TRUE(position) << hex;
    EXPECT_EQ(graph.id_at(*position).hex(), hex);
    auto record = graph.read(*position, parents);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->time, entry.time) << hex;
    std::vector<std::string> read;
    for (const std::uint32_t p : parents) read.push_back(graph.id_at(p).hex());
    // The comparison includes the order of the parents, so a merge with its first and second
    // parent exchanged fails.
    EXPECT_EQ(read, entry.parents) << hex;
    EXPECT_EQ(corrected_dates::key_of(*record, data, *position), keys.at(hex)) << hex;
  }
}

// The chunk ids of a commit-graph file, read from its table directly.
std::vector<std::string> chunk_names(const std::string& bytes) {
  // Byte 6 of the 8-byte header is the chunk count, and the table follows it with 12 bytes an
  // entry: a 4-byte id, then an 8-byte offset. The cast keeps a count above 127 from turning
  // negative where char is signed.
  std::vector<std::string> names;
  for (int i = 0; i < static_cast<unsigned char>(bytes[6]); ++i) names.push_back(bytes.substr(8 + 12 * i, 4));
  return names;
}
// Answers where the named chunk starts, counted from the beginning of the file. If the chunk is
// missing the test is marked as failed but goes on, with 0 as the offset.
std::uint64_t chunk_offset(const std::string& bytes, const std::string& name) {
  for (int i = 0; i < static_cast<unsigned char>(bytes[6]); ++i)
    if (bytes.substr(8 + 12 * i, 4) == name) {
      std::uint64_t offset = 0;
      // The offset is big-endian, so each byte pushes the earlier ones up: final bytes 04 44 give
      // 4 * 256 + 68 = 1092.
      for (int b = 0; b < 8; ++b) offset = offset << 8 | static_cast<unsigned char>(bytes[8 + 12 * i + 4 + b]);
      return offset;
    }
  ADD_FAILURE() << "no chunk " << name;
  return 0;
}

// Changes the id alone and leaves the offset and the chunk's bytes in place, so the table stays
// well formed and only a lookup by that id fails. A name that is not in the table leaves the bytes
// as they were.
void rename_chunk(std::string& bytes, const std::string& name) {
  for (int i = 0; i < static_cast<unsigned char>(bytes[6]); ++i)
    if (bytes.substr(8 + 12 * i, 4) == name) bytes.replace(8 + 12 * i, 4, "XXXX");
}

// A main line with a side branch merged back and a branch left open.
std::vector<int> branchy(History& history, int first_time) {
  // Makes 16 commits: 12 on the main line, two on the side, the merge and the open one. Only the
  // 13 of main are returned, with the merge last, so callers can extend the branch from
  // main.back().
  std::vector<int> main{history.commit("refs/heads/main", first_time)};
  for (int i = 1; i < 12; ++i) main.push_back(history.commit("refs/heads/main", first_time + 10 * i, {main.back()}));
  // With first_time 1000 this commit is dated 1025 but its parent main[3] is dated 1030, so its
  // corrected date is 1031. The next side commit, dated 1005, gets 1032. Neither date can be had
  // from the commit's own time.
  int side = history.commit("refs/heads/side", first_time + 25, {main[3]});
  side = history.commit("refs/heads/side", first_time + 5, {side});  // older than its parent
  main.push_back(history.commit("refs/heads/main", first_time + 200, {main.back(), side}));
  history.commit("refs/heads/open", first_time + 300, {main[6]});
  return main;
}

using Repo = test::graph::HistoryRepo;

// Imports what the history holds, has git write its single commit-graph file (git's
// options before the command in `options`) and answers the file's chunk names.
std::vector<std::string> write_single(Repo& repo, const std::vector<std::string>& options = {}) {
  repo.history.import(repo.path);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"commit-graph", "write", "--reachable"});
  repo.git(args);
  return chunk_names(test::read_file(repo.objects() / "info/commit-graph"));
}

// The branchy history as a chain of two layers: git's options for the top layer's
// write in `top_options`.
void write_two_layers(Repo& repo, const std::vector<std::string>& top_options = {}) {
  const auto main = branchy(repo.history, 1000);
  repo.history.import(repo.path);
  repo.git({"commit-graph", "write", "--reachable", "--split"});
  repo.history.commit("refs/heads/main", 7000, {main.back()});
  repo.history.import(repo.path);
  std::vector<std::string> args = top_options;
  // Without no-merge git may fold the small new layer into the one below, and the tests that count
  // two layers would find one.
  args.insert(args.end(), {"commit-graph", "write", "--reachable", "--split=no-merge"});
  repo.git(args);
}

TEST(CommitGraphReader, SingleFileWithGenerationData) {
  Repo repo;
  branchy(repo.history, 1000);
  write_single(repo);
  auto graph = CommitGraph::open(repo.objects());
  ASSERT_TRUE(graph);
  // A single file counts as one layer that holds every commit.
  EXPECT_EQ(graph->file_counts(), std::vector<std::uint32_t>{graph->size()});
  auto data = corrected_dates::read_generation_data(repo.objects(), *graph);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 1u);
  expect_log(*graph, test::graph::git_log(repo.path), &*data);
}

TEST(CommitGraphReader, GenerationVersionOneHasLevelsOnly) {
  Repo repo;
  branchy(repo.history, 1000);
  const auto names = write_single(repo, {"-c", "commitGraph.generationVersion=1"});
  // This shows that git followed the option; if it had written the dates anyway, the test would
  // not exercise the fallback to levels.
  EXPECT_EQ(std::count(names.begin(), names.end(), "GDA2"), 0);
  auto graph = CommitGraph::open(repo.objects());
  ASSERT_TRUE(graph);
  EXPECT_FALSE(corrected_dates::read_generation_data(repo.objects(), *graph));
  expect_log(*graph, test::graph::git_log(repo.path), nullptr);
}

TEST(CommitGraphReader, SplitChainOfTwoLayers) {
  Repo repo;
  const auto main = branchy(repo.history, 1000);
  repo.history.import(repo.path);
  repo.git({"commit-graph", "write", "--reachable", "--split"});
  int tip = main.back();
  for (int i = 0; i < 5; ++i) tip = repo.history.commit("refs/heads/main", 5000 + i, {tip});
  // Its parents lie in different layers, the tip in the new one and main[2] in the base, so parent
  // positions have to be resolved across the whole chain. With the five commits above it makes the
  // 6 expected in the top layer.
  repo.history.commit("refs/heads/late", 6000, {tip, main[2]});
  repo.history.import(repo.path);
  repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  // A single file beside the chain could be opened in its place, and the layers would go untested.
  ASSERT_FALSE(fs::exists(repo.objects() / "info/commit-graph"));

  auto graph = CommitGraph::open(repo.objects());
  ASSERT_TRUE(graph);
  const auto counts = graph->file_counts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[1], 6u);
  auto data = corrected_dates::read_generation_data(repo.objects(), *graph);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 2u);
  // The second layer's positions go on where the first one's end, so its base equals the number of
  // commits below it.
  EXPECT_EQ((*data)[1].base, counts[0]);
  expect_log(*graph, test::graph::git_log(repo.path), &*data);
}

TEST(CommitGraphReader, ChainWhoseTopLayerLacksGenerationDataUsesLevels) {
  Repo repo;
  write_two_layers(repo, {"-c", "commitGraph.generationVersion=1"});

  auto graph = CommitGraph::open(repo.objects());
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->file_counts().size(), 2u);
  // The checks below rely on the files being listed from the base upwards.
  const auto chain = commit_graph::list_files(repo.objects());
  ASSERT_EQ(chain.files.size(), 2u);
  const auto base_names = chunk_names(test::read_file(chain.files[0]));
  const auto top_names = chunk_names(test::read_file(chain.files[1]));
  EXPECT_EQ(std::count(base_names.begin(), base_names.end(), "GDA2"), 1);
  EXPECT_EQ(std::count(top_names.begin(), top_names.end(), "GDA2"), 0);
  // One layer without dates turns them off for the whole chain: dates and levels are on different
  // scales and cannot be compared with each other.
  EXPECT_FALSE(corrected_dates::read_generation_data(repo.objects(), *graph));
  expect_log(*graph, test::graph::git_log(repo.path), nullptr);
}

TEST(CommitGraphReader, OctopusMergeFollowsTheEdgeList) {
  Repo repo;
  const int root = repo.history.commit("refs/heads/main", 100);
  std::vector<int> parents;
  // A commit record has room for two parent positions. With more parents the second slot points
  // into the EDGE chunk, where the remaining ones are listed.
  for (int i = 0; i < 5; ++i)
    parents.push_back(repo.history.commit("refs/heads/b" + std::to_string(i), 200 + i, {root}));
  const int octopus = repo.history.commit("refs/heads/main", 300, parents);
  std::reverse(parents.begin(), parents.end());
  // A second octopus, with four parents, adds another list to the chunk. One of the two lists must
  // therefore start past entry 0, which tests the starting index as well as the end mark.
  repo.history.commit("refs/heads/other", 301, {parents[0], parents[1], parents[2], octopus});
  const auto names = write_single(repo);
  EXPECT_EQ(std::count(names.begin(), names.end(), "EDGE"), 1);
  auto graph = CommitGraph::open(repo.objects());
  ASSERT_TRUE(graph);
  auto data = corrected_dates::read_generation_data(repo.objects(), *graph);
  ASSERT_TRUE(data);
  expect_log(*graph, test::graph::git_log(repo.path), &*data);
}

// A child dated more than 2^31 s before its parent needs an overflow entry; the
// parent's time needs all 34 bits.
TEST(CommitGraphReader, ChildFarOlderThanItsParentUsesTheOverflowChunk) {
  Repo repo;
  const std::int64_t parent_time = std::int64_t(1) << 33;
  const int parent = repo.history.commit("refs/heads/main", parent_time);
  // Its corrected date is 2^33 + 1, which is 8589933593 s after its own time of 1000. That does
  // not fit in the 31 bits an ordinary offset has.
  const int child = repo.history.commit("refs/heads/main", 1000, {parent});
  // This is the largest time that 34 bits can hold. It is later than the parent's corrected date,
  // so its offset is 0 and the overflow chunk keeps its one 8-byte entry.
  repo.history.commit("refs/heads/main", (std::int64_t(1) << 34) - 1, {child});
  const auto names = write_single(repo);
  EXPECT_EQ(std::count(names.begin(), names.end(), "GDO2"), 1);
  auto graph = CommitGraph::open(repo.objects());
  ASSERT_TRUE(graph);
  auto data = corrected_dates::read_generation_data(repo.objects(), *graph);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)[0].overflow.size(), 8u);
  const auto log = test::graph::git_log(repo.path);
  expect_log(*graph, log, &*data);
  // The child's corrected date is one more than its parent's time.
  for (const auto& [hex, entry] : log) {
    if (entry.time != 1000) continue;
    const std::uint32_t position = *graph->find(test::graph::oid(hex));
    EXPECT_EQ(corrected_dates::key_of(graph->record(position), &*data, position), std::uint64_t(parent_time) + 1);
  }
}

TEST(CommitGraphReader, ReplacedFileGivesNoGenerationData) {
  Repo repo;
  const auto main = branchy(repo.history, 1000);
  write_single(repo);
  const auto before = test::graph::git_log(repo.path);
  auto graph = CommitGraph::open(repo.objects());
  ASSERT_TRUE(graph);

  // The file on disk grows from 16 commits to 17 while graph still stands for the old one. Dates
  // read from the new file would belong to other positions.
  repo.history.commit("refs/heads/main", 9000, {main.back()});
  write_single(repo);
  EXPECT_FALSE(corrected_dates::read_generation_data(repo.objects(), *graph)) << "more commits";
  // The graph opened before goes on answering from the file it mapped.
  expect_log(*graph, before, nullptr);

  // A file of as many commits, but other ones: its first and last ids give it away.
  Repo other;
  branchy(other.history, 2000);
  other.history.commit("refs/heads/extra", 9000, {1});
  write_single(other);
  auto same_size = CommitGraph::open(other.objects());
  ASSERT_TRUE(same_size);
  // Both repositories now have 17 commits, so the count alone cannot tell their files apart.
  ASSERT_EQ(same_size->size(), graph->size() + 1);
  fs::copy_file(repo.objects() / "info/commit-graph", other.objects() / "info/commit-graph",
                fs::copy_options::overwrite_existing);
  auto now = CommitGraph::open(other.objects());
  ASSERT_TRUE(now);
  // The copied file does have usable dates for a graph opened from it, so the refusal below comes
  // from the mismatch and not from the file.
  EXPECT_TRUE(corrected_dates::read_generation_data(other.objects(), *now));
  EXPECT_FALSE(corrected_dates::read_generation_data(other.objects(), *same_size)) << "as many commits";
}

// Files the reader refuses: no commit graph, not an error.
TEST(CommitGraphReader, RefusedFilesGiveNoGraph) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
  };
  // Each case breaks one thing. The first five change single header bytes or the count of base
  // layers. Byte 8 + 4 is the top byte of the first chunk's offset, so 0x7F there puts the chunk
  // far past any real end. The fan-out counts commits up to each first id byte and may not fall;
  // 0xFF in the top byte of entry 200 lifts it above entry 201, as there are only 16 commits.
  const std::vector<Case> cases{
      {"signature", [](std::string& b) { b[0] = 'X'; }},
      {"version", [](std::string& b) { b[4] = 2; }},
      {"hash version", [](std::string& b) { b[5] = 2; }},
      {"no chunks", [](std::string& b) { b[6] = 0; }},
      {"base layers in a single file", [](std::string& b) { b[7] = 1; }},
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
      {"chunk offset past the end", [](std::string& b) { b[8 + 4] = 0x7F; }},
      {"fan-out out of order",
       [](std::string& b) { b[chunk_offset(b, "OIDF") + 4 * 200] = char(0xFF); }},
      {"id list missing", [](std::string& b) { rename_chunk(b, "OIDL"); }},
      {"commit data missing", [](std::string& b) { rename_chunk(b, "CDAT"); }},
  };
  Repo repo;
  branchy(repo.history, 1000);
  write_single(repo);
  const fs::path file = repo.objects() / "info/commit-graph";
  const std::string good = test::read_file(file);
  // The untouched file has to open, or the refusals below would prove nothing.
  ASSERT_TRUE(CommitGraph::open(repo.objects()));
  for (const Case& c : cases) {
    // Every case starts from the good bytes, so damage does not add up from one case to the next.
    std::string bytes = good;
    c.spoil(bytes);
    test::write_file(file, bytes);
    EXPECT_FALSE(CommitGraph::open(repo.objects())) << c.name;
  }
  fs::remove(file);
  EXPECT_FALSE(CommitGraph::open(repo.objects())) << "no file";
  fs::create_directories(file);
  EXPECT_FALSE(CommitGraph::open(repo.objects())) << "a folder, and no chain";
  fs::remove(file);
  test::write_file(repo.objects() / "info/commit-graphs/commit-graph-chain", std::string(40, 'a') + "\n");
  EXPECT_FALSE(CommitGraph::open(repo.objects())) << "a chain naming a missing file";
}

// A graph keeps answering from the files it opened, mapped or read, when the file on
// disk is replaced by a folder; one cut short in place under it changes answers but
// never takes a read outside the file's chunks.
TEST(CommitGraphReader, FileReplacedOrCutShortUnderAnOpenGraph) {
  using Mode = io::MappedFile::Mode;
  // Both modes must outlive the file's removal, but they differ once the file is cut in place: a
  // mapping shares the file's bytes, while a read copy does not.
  for (const Mode mode : {Mode::map, Mode::read}) {
    Repo repo;
    branchy(repo.history, 1000);
    write_single(repo);
    const fs::path file = repo.objects() / "info/commit-graph";
    const auto log = test::graph::git_log(repo.path);

    auto graph = CommitGraph::open(repo.objects(), mode);
    ASSERT_TRUE(graph);
    fs::remove(file);
    fs::create_directories(file);
    // The levels are part of the graph's own records, so null data lets the keys be checked
    // without going back to the path, which is now a folder.
    expect_log(*graph, log, nullptr);
    EXPECT_FALSE(CommitGraph::open(repo.objects(), mode)) << "a folder, and no chain";
    fs::remove(file);

    write_single(repo);
    auto cut = CommitGraph::open(repo.objects(), mode);
    ASSERT_TRUE(cut);
    const std::uint32_t size = cut->size();
    // The cut leaves less than the header and chunk table. Keep this history small: bytes past the
    // end within a mapped file's last page read as zero, but touching a page wholly beyond the end
    // raises SIGBUS.
    fs::resize_file(file, 64);
    std::vector<std::uint32_t> parents;
    std::size_t found = 0;
    for (const auto& [hex, entry] : log) {
      const auto position = cut->find(test::graph::oid(hex));
      if (position) ++found;
      // An id that is not found counts as 0 and passes; only a position that was answered can
      // break the bound.
      EXPECT_LT(position.value_or(0), size);
    }
    for (std::uint32_t p = 0; p < size; ++p) {
      // A refused record is a valid answer here. Only the parents of records that are given must
      // lie inside the graph.
      if (!cut->read(p, parents)) continue;
      for (const std::uint32_t q : parents) EXPECT_LT(q, size);
    }
    // The copy still finds every commit, and the mapping must lose at least one, which shows that
    // the cut really reached it.
    EXPECT_EQ(found == log.size(), mode == Mode::read) << "a mapped file reads as cut";
    EXPECT_FALSE(CommitGraph::open(repo.objects(), mode)) << "the cut file is refused when opened again";
  }
}

// The layers of a chain must name the files below them.
TEST(CommitGraphReader, ChainOutOfOrderGivesNoGraph) {
  Repo repo;
  write_two_layers(repo);
  const fs::path chain = repo.objects() / "info/commit-graphs/commit-graph-chain";
  std::istringstream lines(test::read_file(chain));
  std::string first, second;
  lines >> first >> second;
  // Git lists the lowest layer first. After the swap the layer that expects one file below it
  // stands at the bottom, and the one that expects none stands on top.
  test::write_file(chain, second + "\n" + first + "\n");
  EXPECT_FALSE(CommitGraph::open(repo.objects()));
}

TEST(CommitGraphReader, OverflowIndexBeyondTheChunkRefusesGenerationData) {
  Repo repo;
  const int parent = repo.history.commit("refs/heads/main", std::int64_t(1) << 33);
  repo.history.commit("refs/heads/main", 1000, {parent});
  write_single(repo);
  const fs::path file = repo.objects() / "info/commit-graph";
  std::string bytes = test::read_file(file);
  // The chunk holds one big-endian 32-bit word for each commit. A set top bit means that the other
  // 31 bits are an index into the overflow chunk.
  const std::uint64_t dates = chunk_offset(bytes, "GDA2");
  bool patched = false;
  // Positions follow the sorted ids, so the child may be at 0 or 1. Its word is the one that
  // starts with 0x80; the parent's offset is 0.
  for (int i = 0; i < 2; ++i)
    if (static_cast<unsigned char>(bytes[dates + 4 * i]) == 0x80) {
      bytes[dates + 4 * i + 3] = 1;  // 0x80000001 with one 8-byte entry
      patched = true;
    }
  ASSERT_TRUE(patched);
  test::write_file(file, bytes);
  auto graph = CommitGraph::open(repo.objects());
  // The damage is limited to the dates, so the graph itself still opens.
  ASSERT_TRUE(graph);
  EXPECT_FALSE(corrected_dates::read_generation_data(repo.objects(), *graph));
}

TEST(CorrectedDates, OffsetsComeFromTheRightFileAndEntry) {
  // Writes each word as width big-endian bytes. The loop variable is wider than the list's type
  // because a width of 8 starts with a shift by 56 bits, which a 32-bit unsigned does not allow.
  const auto be = [](std::initializer_list<unsigned> words, int width) {
    std::vector<unsigned char> out;
    for (unsigned long long w : words)
      for (int b = width - 1; b >= 0; --b) out.push_back((w >> (8 * b)) & 0xFF);
    return out;
  };
  // Each entry gives the offset words, the overflow values and the position of the layer's first
  // commit: positions 0 and 1 are in the first layer, 2 to 4 in the second.
  corrected_dates::GenerationList data{
      {be({5, 0x80000001}, 4), be({0, 0}, 8), 0},
      {be({7, 0x80000001, 0x80000009}, 4), be({111, 222}, 8), 2},
  };
  EXPECT_EQ(corrected_dates::offset_at(data, 0), 5u);
  // The word asks for overflow entry 1, which is 0 in this layer; taking it from the other layer
  // would give 222.
  EXPECT_EQ(corrected_dates::offset_at(data, 1), 0u);
  EXPECT_EQ(corrected_dates::offset_at(data, 2), 7u);
  EXPECT_EQ(corrected_dates::offset_at(data, 3), 222u);  // the second overflow value
  // The word asks for overflow entry 9, but the layer has two.
  EXPECT_EQ(corrected_dates::offset_at(data, 4), 0u);    // outside the chunk
  EXPECT_EQ(corrected_dates::offset_at(data, 9), 0u);

  // A corrected date past the largest key saturates.
  corrected_dates::GenerationList huge{{be({0x80000000}, 4), {}, 0}};
  huge[0].overflow.assign(8, 0xFF);
  // The overflow value is 2^64 - 1, and adding the time 100 would wrap round to 99, a small key
  // for a commit that must sort as the largest.
  EXPECT_EQ(corrected_dates::key_of({100, 1}, &huge, 0), corrected_dates::unknown_key);
  // Without generation data the answer is the level, 7, and the time has no part in it.
  EXPECT_EQ(corrected_dates::key_of({100, 7}, nullptr, 0), 7u);
}

TEST(CorrectedDates, ReadRangeIsExact) {
  test::TempDir dir;
  test::write_file(dir / "f", "0123456789");
  io::UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY));
  const auto text = [](const std::optional<std::vector<unsigned char>>& b) {
    return b ? std::string(b->begin(), b->end()) : std::string("none");
  };
  EXPECT_EQ(text(corrected_dates::read_range(fd.get(), 10, 2, 3)), "234");
  EXPECT_EQ(text(corrected_dates::read_range(fd.get(), 10, 7, 3)), "789");
  // The range would end at 11 in a file of 10 bytes, and it is refused whole instead of being cut
  // to the two bytes that exist.
  EXPECT_EQ(text(corrected_dates::read_range(fd.get(), 10, 8, 3)), "none");
  // An empty range at the very end is a valid, empty answer, distinct from a refusal.
  EXPECT_EQ(text(corrected_dates::read_range(fd.get(), 10, 10, 0)), "");
  // The sum of offset and length wraps round to 1, so a bounds check that simply adds them would
  // let this through.
  EXPECT_EQ(text(corrected_dates::read_range(fd.get(), 10, ~0ull, 2)), "none");
  EXPECT_EQ(text(corrected_dates::read_range(fd.get(), 12, 8, 4)), "none");  // the file is shorter than said
}

}  // namespace
}  // namespace vorn::graph
