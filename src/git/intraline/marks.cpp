/*
 * Pairs the old lines of a changed block with its new lines and marks the parts that differ inside
 * each pair, as ranges counted in UTF-16 units. mark_block splits the lines into tokens, scores
 * candidate pairs with similarity, picks pairs that keep the line order and passes them to
 * mark_pair, which compares their tokens. The work is charged to a budget shared across calls;
 * once a charge fails the budget is zero, and further blocks and pairs get no marks. The scratch
 * lists are reused between calls and carry no results from one to the next.
 */
#include "git/intraline/marks.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vorn::git::intraline {

namespace {

// One more than max_marked_tokens, so a line cut off here still shows as too long to mark. Its
// first 401 tokens still count when lines are paired.
constexpr std::size_t max_tokens = 401;
constexpr std::size_t max_marked_tokens = 400;
constexpr float pair_threshold = 0.5f;
constexpr std::uint64_t fuzzy_limit = 256;
// Compared with old lines times new lines: 50 by 50 is still aligned freely, while 51 by 50 gives
// 2550 and pairs lines by position.
constexpr std::size_t positional_above = 2500;

struct Decoded {
  char32_t c;
  std::size_t length;
};

// The character at the front of valid UTF-8; a stray byte reads as U+FFFD of one byte.
Decoded decode_front(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length; a continuation byte in front gives 0. That, a sequence cut off
  // by the end and a wrong continuation byte all read as one stray byte, so callers always
  // advance. The text must not be empty.
  std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (length == 0 || length > s.size()) return {0xFFFD, 1};
  // The shift leaves the payload bits of the lead byte: for C3 A9 the mask is 0x1F, giving 3, and
  // 3 * 64 + 0x29 is U+00E9.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, length};
}

// The byte length of the last character.
std::size_t back_length(std::string_view s) {
  // Steps back over at most three continuation bytes, then decodes forward to confirm that the
  // character ends exactly at the end of the text. For "a" followed by a stray 0x80 the forward
  // length is 1, not 2, so only the stray byte is taken. The text must not be empty.
  std::size_t i = s.size() - 1;
  std::size_t steps = 0;
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  const std::size_t length = s.size() - i;
  return decode_front(s.substr(i)).length == length ? length : 1;
}

// Characters above U+FFFF take a surrogate pair in UTF-16, so U+1F600 moves positions by 2.
std::uint32_t units_of(char32_t c) { return c > 0xFFFF ? 2 : 1; }

constexpr TokenClass ascii_class_of(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return TokenClass::word;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return TokenClass::space;
  return TokenClass::other;
}

constexpr auto ascii_classes = [] {
  std::array<TokenClass, 128> table{};
  for (unsigned c = 0; c < 128; ++c) table[c] = ascii_class_of(static_cast<unsigned char>(c));
  return table;
}();

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decode_front(s).length);
    ++n;
  }
  return n;
}

std::uint32_t units_of_first(std::string_view s, std::size_t chars) {
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < chars && !s.empty(); ++i) {
    const Decoded d = decode_front(s);
    units += units_of(d.c);
    s.remove_prefix(d.length);
  }
  return units;
}

std::uint32_t units_of_last(std::string_view s, std::size_t chars) {
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < chars && !s.empty(); ++i) {
    const std::size_t length = back_length(s);
    units += units_of(decode_front(s.substr(s.size() - length)).c);
    s.remove_suffix(length);
  }
  return units;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char b : bytes) {
    hash ^= static_cast<unsigned char>(b);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Takes `cost` from the budget; a budget that cannot pay is spent for the whole diff.
bool charge(IntralineBudget& budget, std::uint64_t cost) {
  if (budget.remaining < cost) {
    // Emptying the budget keeps later, cheaper work from slipping through: with 10 left, a cost of
    // 12 fails, and so does a cost of 3 after it.
    budget.remaining = 0;
    return false;
  }
  budget.remaining -= cost;
  return true;
}

// Byte order, a shorter prefix first; tokens are short, so a plain loop beats memcmp.
bool bytes_before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The hash only rejects unequal tokens quickly; the text decides, so a hash collision cannot make
// two tokens equal.
bool same(const Token& a, const Token& b) { return a.hash == b.hash && a.text == b.text; }

// The per-pair lists of mark_pair, kept across the pairs of a block.
struct PairScratch {
  // Pointers into the token lists of the current pair, refilled for each pair.
  std::vector<const Token*> o, n;
  std::vector<char> old_changed, new_changed;
  // None where narrowing leaves nothing to mark on that side.
  std::vector<std::optional<Mark>> old_ranges, new_ranges;
};

// The marks of one pair of lines, or none when the budget refuses the token table.
void mark_pair(IntralineBudget& budget, const TokenizedLine& old_line, const TokenizedLine& new_line,
               MarkedPair& pair, PairScratch& scratch) {
  // Leaving here, or at the refused charge below, keeps the pair in the result with empty mark
  // lists.
  if (budget.remaining == 0 || old_line.tokens.size() > max_marked_tokens ||
      new_line.tokens.size() > max_marked_tokens)
    return;
  auto& o = scratch.o;
  auto& n = scratch.n;
  o.clear();
  n.clear();
  for (const Token& t : old_line.tokens)
    if (!budget.ignore_whitespace || t.cls != TokenClass::space) o.push_back(&t);
  for (const Token& t : new_line.tokens)
    if (!budget.ignore_whitespace || t.cls != TokenClass::space) n.push_back(&t);
  auto& old_changed = scratch.old_changed;
  auto& new_changed = scratch.new_changed;
  // Tokens start as changed (1) and are cleared to 0 once matched.
  old_changed.assign(o.size(), 1);
  new_changed.assign(n.size(), 1);

  const std::size_t shorter = std::min(o.size(), n.size());
  std::size_t lead = 0;
  while (lead < shorter && same(*o[lead], *n[lead])) {
    old_changed[lead] = new_changed[lead] = 0;
    ++lead;
  }
  std::size_t trail = 0;
  // The limit keeps a token from being matched from both ends. For one token x against x x, the
  // lead takes it, no trail is left, and the second x stays marked.
  while (trail < shorter - lead && same(*o[o.size() - 1 - trail], *n[n.size() - 1 - trail])) {
    old_changed[o.size() - 1 - trail] = new_changed[n.size() - 1 - trail] = 0;
    ++trail;
  }
  const std::size_t om = o.size() - lead - trail;
  const std::size_t nm = n.size() - lead - trail;
  // Only the middle needs the table. If one side's middle is empty, the other side's middle is
  // purely added or removed and stays marked.
  if (om > 0 && nm > 0) {
    const std::size_t width = nm + 1;
    // Ten and twenty middle tokens cost 11 * 21 = 231 cells.
    if (!charge(budget, std::uint64_t(om + 1) * width)) return;
    auto& table = budget.scratch;
    table.assign((om + 1) * width, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * width + j]; };
    // Filled from the end, so each cell holds the length of the longest common token sequence of
    // the two remainders; the extra row and column of zeros stand for an empty remainder. The
    // token limit keeps the lengths within 16 bits.
    for (std::size_t i = om; i-- > 0;) {
      for (std::size_t j = nm; j-- > 0;) {
        at(i, j) = same(*o[lead + i], *n[lead + j]) ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                                     : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    // Walks forward along a longest common sequence; on a tie the old token is skipped first. For
    // a b against b a both skips are worth 1, so the old a is passed over, b matches, and a stays
    // marked on both sides.
    std::size_t i = 0, j = 0;
    while (i < om && j < nm) {
      if (same(*o[lead + i], *n[lead + j])) {
        old_changed[lead + i] = new_changed[lead + j] = 0;
        ++i;
        ++j;
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }

  auto& old_ranges = scratch.old_ranges;
  auto& new_ranges = scratch.new_ranges;
  old_ranges.clear();
  new_ranges.clear();
  for (const Token* t : o) old_ranges.push_back(Mark{t->start, t->end});
  for (const Token* t : n) new_ranges.push_back(Mark{t->start, t->end});

  // Both lines hold as many unchanged tokens, so the gaps between them correspond; a
  // single word replaced by a single word is narrowed to what differs inside it.
  std::size_t oi = 0, ni = 0;
  while (true) {
    std::size_t oe = oi, ne = ni;
    while (oe < o.size() && old_changed[oe]) ++oe;
    while (ne < n.size() && new_changed[ne]) ++ne;
    if (oe - oi == 1 && ne - ni == 1 && o[oi]->cls == TokenClass::word && n[ni]->cls == TokenClass::word) {
      // For "colour" and "color" the shared prefix has 4 characters and the suffix 1, so the old
      // side marks only the "u" and the new side nothing.
      if (auto affix = common_affix(o[oi]->text, n[ni]->text)) {
        old_ranges[oi] = narrow(*o[oi], affix->first, affix->second);
        new_ranges[ni] = narrow(*n[ni], affix->first, affix->second);
      }
    }
    // With equally many unchanged tokens on both sides, both scans run out in the same gap, the
    // last one.
    if (oe >= o.size() || ne >= n.size()) break;
    oi = oe + 1;
    ni = ne + 1;
  }

  const auto collect = [](const std::vector<char>& changed, const std::vector<std::optional<Mark>>& ranges) {
    std::vector<Mark> marks;
    for (std::size_t k = 0; k < changed.size(); ++k) {
      if (!changed[k] || !ranges[k]) continue;
      // Marks that touch are joined: 0 to 3 and 3 to 4 become 0 to 4. A skipped white space token
      // leaves a gap that keeps its neighbours apart.
      if (!marks.empty() && marks.back().second == ranges[k]->first) marks.back().second = ranges[k]->second;
      else marks.push_back(*ranges[k]);
    }
    return marks;
  };
  pair.old_marks = collect(old_changed, old_ranges);
  pair.new_marks = collect(new_changed, new_ranges);
}

}  // namespace

TokenClass char_class(char32_t c) {
  if (c < 0x80) return ascii_classes[c];
  const auto cp = static_cast<UChar32>(c);
  // Letters are tested before numbers and white space, so a run of characters from a script
  // written without spaces forms one word. The number categories also make a superscript two part
  // of a word.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return TokenClass::word;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return TokenClass::word;
    default:
      break;
  }
  if (u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE)) return TokenClass::space;
  return TokenClass::other;
}

TokenizedLine tokenize(std::string_view line) {
  TokenizedLine out;
  // A token takes at least one byte: one allocation per list instead of regrowing.
  out.tokens.reserve(std::min(line.size(), max_tokens));
  out.bag.reserve(out.tokens.capacity());
  std::size_t pos = 0;
  std::uint32_t unit = 0;
  while (pos < line.size() && out.tokens.size() < max_tokens) {
    const auto first = static_cast<unsigned char>(line[pos]);
    Decoded d = first < 0x80 ? Decoded{first, 1} : decode_front(line.substr(pos));
    const TokenClass cls = first < 0x80 ? ascii_classes[first] : char_class(d.c);
    Token token;
    token.start = unit;
    token.cls = cls;
    const std::size_t begin = pos;
    pos += d.length;
    unit += units_of(d.c);
    // Words and white space grow into runs, while any other character stands alone: "a  ==" gives
    // a, one token of two spaces, and two single equals signs.
    if (cls != TokenClass::other) {
      while (pos < line.size()) {
        // Most text is ASCII: classify those bytes without decoding.
        if (const auto byte = static_cast<unsigned char>(line[pos]); byte < 0x80) {
          if (ascii_classes[byte] != cls) break;
          ++pos;
          ++unit;
          continue;
        }
        d = decode_front(line.substr(pos));
        if (char_class(d.c) != cls) break;
        pos += d.length;
        unit += units_of(d.c);
      }
    }
    token.end = unit;
    token.text = line.substr(begin, pos - begin);
    token.hash = fnv1a(token.text);
    out.tokens.push_back(token);
  }

  // The bag is built in place: one entry per token, sorted, then equal entries merged.
  for (const Token& t : out.tokens) {
    // White space has no weight and no bag entry, so a change of indentation does not make two
    // lines less similar.
    if (t.cls == TokenClass::space) continue;
    out.weight += t.end - t.start;
    out.bag.push_back({t.text, 1, t.end - t.start, t.cls == TokenClass::word});
  }
  // similarity walks two bags side by side and relies on both being in the order of bytes_before.
  std::sort(out.bag.begin(), out.bag.end(),
            [](const BagEntry& a, const BagEntry& b) { return bytes_before(a.text, b.text); });
  // Entries are packed to the front; the write position never passes the read position. Tokens a,
  // b, a sort to a, a, b and end as a twice and b once.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < out.bag.size(); ++k) {
    if (kept > 0 && out.bag[kept - 1].text == out.bag[k].text) ++out.bag[kept - 1].count;
    else out.bag[kept++] = out.bag[k];
  }
  out.bag.resize(kept);
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> common_affix(std::string_view x, std::string_view y) {
  // Counted in characters rather than bytes, and bounded by the shorter word.
  const std::size_t k = std::min(char_count(x), char_count(y));
  std::size_t p = 0;
  {
    std::string_view a = x, b = y;
    while (p < k) {
      const Decoded da = decode_front(a), db = decode_front(b);
      if (da.c != db.c) break;
      a.remove_prefix(da.length);
      b.remove_prefix(db.length);
      ++p;
    }
  }
  std::size_t s = 0;
  {
    std::string_view a = x, b = y;
    // The suffix may only use what the prefix left of the shorter word. For "aa" and "aaa" the
    // prefix takes both characters and the suffix gets none, so nothing is counted twice.
    while (s < k - p) {
      const std::size_t la = back_length(a), lb = back_length(b);
      if (decode_front(a.substr(a.size() - la)).c != decode_front(b.substr(b.size() - lb)).c) break;
      a.remove_suffix(la);
      b.remove_suffix(lb);
      ++s;
    }
  }
  // At least half of the shorter word, rounded up, has to be shared: 3 of 5 characters, 2 of 4.
  if (p + s < k - k / 2) return std::nullopt;
  return std::pair{p, s};
}

std::optional<Mark> narrow(const Token& token, std::size_t prefix, std::size_t suffix) {
  const std::uint32_t u = units_of_first(token.text, prefix);
  const std::uint32_t v = units_of_last(token.text, suffix);
  // Empty when prefix and suffix cover the whole word. For "getName" and "getNames" the prefix of
  // 7 leaves nothing of the first word and 7 to 8 of the second.
  if (token.start + u < token.end - v) return Mark{token.start + u, token.end - v};
  return std::nullopt;
}

Similarity similarity(const TokenizedLine& a, const TokenizedLine& b, SimilarityScratch& scratch) {
  // Blank lines have no weight and would divide by zero: two of them count as equal, one against a
  // line with text as unlike.
  if (a.weight == 0 || b.weight == 0) return {1, a.weight == 0 && b.weight == 0 ? 1.0f : 0.0f};
  auto& ua = scratch.unmatched_a;
  auto& ub = scratch.unmatched_b;
  ua.clear();
  ub.clear();
  std::uint64_t matched = 0;
  std::size_t i = 0, j = 0;
  // Both bags are sorted, so one merge pass finds the equal texts. Only surplus words go on to the
  // comparison by shared prefix and suffix; surplus punctuation stays unmatched.
  while (i < a.bag.size() || j < b.bag.size()) {
    const BagEntry* ea = i < a.bag.size() ? &a.bag[i] : nullptr;
    const BagEntry* eb = j < b.bag.size() ? &b.bag[j] : nullptr;
    if (ea && eb && ea->text == eb->text) {
      const std::uint32_t common = std::min(ea->count, eb->count);
      matched += std::uint64_t(common) * ea->units;
      if (ea->is_word && ea->count > common) ua.emplace_back(ea, ea->count - common);
      if (eb->is_word && eb->count > common) ub.emplace_back(eb, eb->count - common);
      ++i;
      ++j;
    } else if (ea && (!eb || bytes_before(ea->text, eb->text))) {
      if (ea->is_word) ua.emplace_back(ea, ea->count);
      ++i;
    } else {
      if (eb->is_word) ub.emplace_back(eb, eb->count);
      ++j;
    }
  }

  const std::uint64_t n = ua.size(), m = ub.size();
  std::uint64_t cost = a.bag.size() + b.bag.size();
  // Skipped when either side has no words left or there are too many combinations: 16 by 16 is
  // still compared, 17 by 16 is not.
  if (n * m >= 1 && n * m <= fuzzy_limit) {
    std::uint64_t bytes_a = 0, bytes_b = 0;
    for (const auto& [entry, count] : ua) bytes_a += entry->text.size();
    for (const auto& [entry, count] : ub) bytes_b += entry->text.size();
    // Each word is compared with every word of the other side, so its bytes count that many times.
    // The caller charges the returned cost after the work is done.
    cost += 4 * n * m + m * bytes_a + n * bytes_b;
    auto& candidates = scratch.candidates;
    for (auto& [entry, remaining] : ua) {
      candidates.clear();
      for (std::size_t k = 0; k < ub.size(); ++k) {
        if (ub[k].second == 0) continue;
        auto affix = common_affix(entry->text, ub[k].first->text);
        if (!affix) continue;
        const std::uint32_t score =
            units_of_first(entry->text, affix->first) + units_of_last(entry->text, affix->second);
        if (score > 0) candidates.emplace_back(score, k);
      }
      // Each word takes its best partners first, and the stable sort leaves equal scores in bag
      // order. Used-up counts are subtracted in the scratch lists, so no occurrence is matched
      // twice.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const auto& x, const auto& y) { return x.first > y.first; });
      for (const auto& [score, k] : candidates) {
        if (remaining == 0) break;
        const std::uint32_t taken = std::min(remaining, ub[k].second);
        remaining -= taken;
        ub[k].second -= taken;
        matched += std::uint64_t(taken) * score;
      }
    }
  }
  // Twice the matched units over both weights, from 0 to 1. For "foo(a)" and "foo(b)" five of six
  // units match on each side, giving 10 / 12, about 0.83.
  const float value = static_cast<float>(2 * matched) / static_cast<float>(a.weight + b.weight);
  return {cost, value};
}

std::vector<MarkedPair> mark_block(IntralineBudget& budget, const std::vector<std::string>& old_lines,
                                   const std::vector<std::string>& new_lines) {
  std::vector<MarkedPair> pairs;
  if (old_lines.empty() || new_lines.empty() || budget.remaining == 0) return pairs;

  std::uint64_t bytes = 0;
  for (const auto& line : old_lines) bytes += line.size();
  for (const auto& line : new_lines) bytes += line.size();
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The comparison avoids overflow in the multiplication; a byte count too large for it asks for
  // the maximum instead.
  if (!charge(budget, bytes > most / 8 ? most : bytes * 8)) return pairs;

  std::vector<TokenizedLine> o, n;
  o.reserve(old_lines.size());
  n.reserve(new_lines.size());
  for (const auto& line : old_lines) o.push_back(tokenize(line));
  for (const auto& line : new_lines) n.push_back(tokenize(line));

  SimilarityScratch scratch;
  const std::size_t rows = o.size(), cols = n.size();
  if (rows * cols > positional_above) {
    // Line i is only compared with line i, and surplus lines of the longer side get no pair.
    for (std::size_t i = 0; i < std::min(rows, cols); ++i) {
      const Similarity sim = similarity(o[i], n[i], scratch);
      // A refused charge drops the pairs found so far, so the block gets no pairs rather than some
      // of them.
      if (!charge(budget, sim.cost)) return {};
      if (sim.value >= pair_threshold) pairs.push_back({{}, {}, i, i});
    }
  } else {
    if (!charge(budget, std::uint64_t(rows) * cols)) return pairs;
    std::vector<float> sim(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < cols; ++j) {
        const Similarity s = similarity(o[i], n[j], scratch);
        if (!charge(budget, s.cost)) return {};
        sim[i * cols + j] = s.value;
      }
    }
    const std::size_t width = cols + 1;
    std::vector<float> best((rows + 1) * width, 0.0f);
    const auto b = [&](std::size_t i, std::size_t j) -> float& { return best[i * width + j]; };
    // Each cell holds the highest total similarity that pairs of the remaining lines can reach
    // without crossing. Pairs below the threshold add nothing, so unlike lines stay unpaired.
    for (std::size_t i = rows; i-- > 0;) {
      for (std::size_t j = cols; j-- > 0;) {
        float v = std::max(b(i + 1, j), b(i, j + 1));
        const float s = sim[i * cols + j];
        if (s >= pair_threshold) v = std::max(v, s + b(i + 1, j + 1));
        b(i, j) = v;
      }
    }
    std::size_t i = 0, j = 0;
    while (i < rows && j < cols) {
      const float s = sim[i * cols + j];
      // A pair is taken only where it yields the stored best total. One old line with similarities
      // 0.6 and 0.9 to two new lines has a best of 0.9, so the first new line is skipped and the
      // second paired.
      if (s >= pair_threshold && b(i, j) == s + b(i + 1, j + 1)) {
        pairs.push_back({{}, {}, i, j});
        ++i;
        ++j;
      } else if (b(i + 1, j) >= b(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  PairScratch pair_scratch;
  // Pairs are marked in line order, so when the budget runs out the later ones stay in the list
  // without marks.
  for (MarkedPair& pair : pairs) mark_pair(budget, o[pair.old_index], n[pair.new_index], pair, pair_scratch);
  return pairs;
}

}  // namespace vorn::git::intraline
