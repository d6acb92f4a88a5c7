#pragma once
// Intraline change marks: which removed line a diff's added line replaces, and which
// characters of the two changed. Ranges count UTF-16 code units, the unit the user
// interface indexes its strings in. All work of one diff is charged to one budget;
// once it is spent, the rest of the diff gets no pairs and no marks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::git::intraline {

struct IntralineBudget {
  std::uint64_t remaining = 20'000'000;  // work units; once 0, it stays 0
  std::vector<std::uint16_t> scratch;    // the token tables' memory, reused
  bool ignore_whitespace = false;        // drop white-space tokens before aligning
};

enum class TokenClass : std::uint8_t { word, space, other };

// A range [start, end) in UTF-16 code units.
using Mark = std::pair<std::uint32_t, std::uint32_t>;

struct Token {
  std::string_view text;  // into the tokenized line
  std::uint64_t hash = 0;  // FNV-1a of the bytes
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  TokenClass cls = TokenClass::other;
};

struct BagEntry {
  std::string_view text;
  std::uint32_t count = 0;
  std::uint32_t units = 0;
  bool is_word = false;
};

struct TokenizedLine {
  std::vector<Token> tokens;   // at most 401: the rest of a longer line is not read
  std::vector<BagEntry> bag;   // the distinct word and other tokens, sorted by their bytes
  std::uint64_t weight = 0;    // UTF-16 units of all word and other tokens, repeats included
};

struct Similarity {
  std::uint64_t cost = 0;
  float value = 0;
};

// Lists the similarity reuses from call to call.
struct SimilarityScratch {
  std::vector<std::pair<const BagEntry*, std::uint32_t>> unmatched_a, unmatched_b;
  std::vector<std::pair<std::uint32_t, std::size_t>> candidates;
};

struct MarkedPair {
  std::vector<Mark> old_marks;
  std::vector<Mark> new_marks;
  std::size_t old_index = 0;
  std::size_t new_index = 0;
};

// Word tokens are runs of letters, digits (Nd, Nl, No) and '_'; space tokens runs of
// White_Space characters; every other character is a token of its own. The tokens
// point into `line`, which must outlive the result.
TokenizedLine tokenize(std::string_view line);

TokenClass char_class(char32_t c);

// How much of the two lines' word and other tokens they share, from 0 to 1, with a
// fuzzy pass that credits words sharing most of their characters at either end.
Similarity similarity(const TokenizedLine& a, const TokenizedLine& b, SimilarityScratch& scratch);

// The common prefix and suffix of two texts in characters (the suffix never reaching
// into the prefix), or none when together they cover less than half, rounded up, of
// the shorter text.
std::optional<std::pair<std::size_t, std::size_t>> common_affix(std::string_view x, std::string_view y);

// The token's range without the UTF-16 units of its first `prefix` and last `suffix`
// characters; none when nothing is left.
std::optional<Mark> narrow(const Token& token, std::size_t prefix, std::size_t suffix);

// Pairs the block's removed lines with its added lines and marks what changed in each
// pair. Pairs come in ascending old and new index. Work the budget cannot pay is
// skipped: fewer pairs, or pairs without marks.
std::vector<MarkedPair> mark_block(IntralineBudget& budget, const std::vector<std::string>& old_lines,
                                   const std::vector<std::string>& new_lines);

}  // namespace vorn::git::intraline
