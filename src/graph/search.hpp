#pragma once
// Matching search terms against chunks of graph rows. The search command prepares the
// terms and the label index once, and runs chunks on its worker threads, each with a
// scratch of its own.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"
#include "git/objects/pack_reader.hpp"
#include "git/refs/refs.hpp"
#include "graph/walk.hpp"

namespace vorn::graph::search {

enum class Field : std::uint8_t { message, author, sha, branch, any };

// The bits of a match's mask, one per field that matched.
inline constexpr std::uint8_t mask_message = 1;
inline constexpr std::uint8_t mask_author = 2;
inline constexpr std::uint8_t mask_sha = 4;
inline constexpr std::uint8_t mask_branch = 8;

// The text with case folded away for matching: plain ASCII has A-Z lowered; anything
// else is read as UTF-8 (invalid bytes as U+FFFD) and lowered by Unicode's rules, so
// its length may change. `out` is replaced.
void lower_into(std::string_view text, std::string& out);
std::string lower(std::string_view text);

// A prefix of an object id written in 4 to 40 hexadecimal digits.
struct HexPrefix {
  std::array<unsigned char, 20> bytes{};
  std::uint8_t digits = 0;

  // The lower-cased text as a prefix, or none when it is not 4 to 40 hex digits.
  static std::optional<HexPrefix> parse(std::string_view lowered);
  bool matches(const git::ObjectId& id) const;
};

class SearchPattern {
 public:
  // `text` is a term's text as the user gave it; it is lower-cased here. Sha and
  // untagged terms also get the text as an id prefix when it reads as one.
  SearchPattern(Field field, std::string_view text);

  const std::string& text() const { return *text_; }
  const std::optional<HexPrefix>& prefix() const { return prefix_; }
  // Whether the pattern's bytes occur in the text; linear in the text.
  bool found_in(std::string_view haystack) const;

 private:
  // The finder keeps pointers into the text, so copies and moves share the text
  // where it was made.
  std::shared_ptr<const std::string> text_;
  std::optional<HexPrefix> prefix_;
  std::boyer_moore_searcher<std::string::const_iterator> finder_;
};

struct SearchTerm {
  Field field = Field::any;
  std::vector<SearchPattern> patterns;  // 1 to 8
};

// A label branch terms may match: its lower-cased name and the label itself.
struct LabeledRef {
  std::string lowered;
  git::refs::GraphRef ref;
};
// Commit id to its branch and tag labels, in the snapshot's label order: the matcher
// reads the lower-cased names, the hits copy the labels that matched.
using LabelIndex = std::unordered_map<git::ObjectId, std::vector<LabeledRef>, walk::IdHash>;

// One thread's state, reused from chunk to chunk.
struct SearchScratch {
  git::OdbPtr odb;
  git::objects::PackReader packs;  // reads through `odb` what the packs do not answer
  std::string object;
  bool wants_message = false;
  bool wants_author = false;
  std::string message;
  std::string author_name;
  std::string author_email;
  std::string folded;  // the lossy reading of a field with invalid UTF-8
  std::optional<git::ObjectId> loaded;

  // A scratch on a database handle of its own, with the text buffers the terms need;
  // commits are read from `packs` where they hold them.
  static Result<SearchScratch> open(const std::filesystem::path& objects_folder, std::span<const SearchTerm> terms,
                                    std::shared_ptr<const git::objects::PackSet> packs = nullptr);
};

// A consecutive run of rows: the first row's number is index x size.
struct Chunk {
  std::span<const git::ObjectId> rows;
  std::uint32_t index = 0;
  std::uint32_t size = 0;
};

struct SearchMatch {
  std::uint32_t row = 0;
  std::uint8_t mask = 0;
  bool operator==(const SearchMatch&) const = default;
};

// The chunk's rows whose commits match every term, in row order. The caller puts sha
// and branch terms first so most rows are rejected before an object is read. Rows in
// `excluded` (ascending) are not looked up in the label index. `repoRead` when a commit
// the texts need cannot be read or parsed; the chunk's matches are dropped then.
Result<std::vector<SearchMatch>> match_chunk(SearchScratch& scratch, std::span<const SearchTerm> terms,
                                             const LabelIndex& labels, std::span<const std::uint32_t> excluded,
                                             const Chunk& chunk);

}  // namespace vorn::graph::search
