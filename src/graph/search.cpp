/*
 * Folds text to lower case and tests chunks of commit rows against search terms. Patterns are
 * lowered when built, so match_chunk can compare bytes with texts folded the same way. For each
 * row it takes the terms in order, testing ids and labels from memory and calling load only when a
 * term reads the message or author. The scratch keeps the last commit's lowered texts with its id,
 * so several text terms share one read. Each load overwrites those buffers, so two threads must
 * not share a scratch.
 */
#include "graph/search.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>

#include "base/text.hpp"
#include "git/store/objects.hpp"

namespace vorn::graph::search {

namespace {

struct CaseMapClose {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale's case map; ICU allows a map that is not changed to be shared
// between threads.
const UCaseMap* case_map() {
  // Opened once, on first use. A failed open is kept as null for the life of the process and is
  // not tried again.
  static const std::unique_ptr<UCaseMap, CaseMapClose> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapClose> made(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return map.get();
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void lower_utf8(std::string_view text, std::string& out) {
  const UCaseMap* map = case_map();
  // Lowering can lengthen UTF-8, so the first try gets half as much again plus 16: 10 bytes of
  // text get 31.
  out.resize(text.size() + text.size() / 2 + 16);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                static_cast<int32_t>(text.size()), &status);
    // On overflow ICU returns the full length needed, so the second pass fits. A buffer filled to
    // its last byte gives only a warning about the missing terminator, which U_FAILURE does not
    // count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || map == nullptr) {
      // Without ICU's tables ASCII folding is what is left.
      out.assign(text);
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return;
    }
    out.resize(static_cast<std::size_t>(length));
    return;
  }
}

// Lowers `text` into `out`, reading invalid UTF-8 through `spare`.
void fold(std::string_view text, std::string& out, std::string& spare) {
  if (is_ascii(text)) {
    out.assign(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return;
  }
  if (text::is_utf8(text)) return lower_utf8(text, out);
  // The repaired copy must live outside `out`, because lower_utf8 writes `out` while it still
  // reads its input.
  spare = text::utf8_lossy(text);
  lower_utf8(spare, out);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool wants_texts(Field field) { return field == Field::message || field == Field::author || field == Field::any; }

CommandError malformed() { return CommandError::repo_read("malformed commit object"); }

// Reads the commit into the scratch's lower-cased text buffers.
Result<void> load(SearchScratch& s, const git::ObjectId& id) {
  // Cleared before anything can fail and set again only at the end, so half-filled buffers are
  // never taken for a loaded commit.
  s.loaded.reset();
  s.message.clear();
  s.author_name.clear();
  s.author_email.clear();
  auto kind = s.packs.read(*s.odb, id, s.object);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != git::objects::Kind::commit) return std::unexpected(CommandError::repo_read("object is not a commit"));

  std::string_view rest(s.object);
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (first) {
      if (!line.starts_with("tree ") || !git::parse_sha(line.substr(5))) return std::unexpected(malformed());
      first = false;
      continue;
    }
    // The blank line ends the headers and the rest is the message. Stopping here keeps a message
    // line that begins with "author " from being read as a header.
    if (line.empty()) {
      if (s.wants_message) fold(rest, s.message, s.folded);
      break;
    }
    if (line.starts_with("author ") && s.wants_author) {
      // "author NAME <EMAIL> TIME ZONE"
      const std::string_view who = line.substr(7);
      const std::size_t open = who.find('<');
      // The search for '>' starts at '<', so a '>' inside the name does no harm. In "A B <c> 1
      // +0000" the brackets are at 4 and 6, giving the name "A B" once its trailing space is cut,
      // and the email "c".
      const std::size_t close = who.find('>', open == std::string_view::npos ? 0 : open);
      if (open == std::string_view::npos || close == std::string_view::npos) return std::unexpected(malformed());
      std::string_view name = who.substr(0, open);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      fold(name, s.author_name, s.folded);
      fold(who.substr(open + 1, close - open - 1), s.author_email, s.folded);
    }
  }
  // Still set only when the object was empty and the loop never ran.
  if (first) return std::unexpected(malformed());
  s.loaded = id;
  return {};
}

// A term's patterns are alternatives, so one hit is enough. The length test spares a search that
// cannot succeed.
bool any_found(const SearchTerm& term, std::string_view text) {
  for (const SearchPattern& p : term.patterns)
    if (p.text().size() <= text.size() && p.found_in(text)) return true;
  return false;
}

}  // namespace

void lower_into(std::string_view text, std::string& out) {
  std::string spare;
  fold(text, out, spare);
}

std::string lower(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

// Packs two digits to a byte, high half first: "abc12" becomes ab c1 20 with `digits` 5. Capital
// digits are refused, hence the lowered input.
std::optional<HexPrefix> HexPrefix::parse(std::string_view lowered) {
  if (lowered.size() < 4 || lowered.size() > 40) return std::nullopt;
  HexPrefix prefix;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const int v = hex_value(lowered[i]);
    if (v < 0) return std::nullopt;
    prefix.bytes[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? v << 4 : v);
  }
  prefix.digits = static_cast<std::uint8_t>(lowered.size());
  return prefix;
}

// Compares whole bytes, then the high half of the next one when the count is odd: 5 digits compare
// two bytes and half of the third. At 40 digits the even count returns before bytes[20] could be
// read.
bool HexPrefix::matches(const git::ObjectId& id) const {
  const std::size_t whole = digits / 2;
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole), id.bytes.begin())) return false;
  return digits % 2 == 0 || (id.bytes[whole] & 0xF0) == bytes[whole];
}

// The initialisers rely on `text_` being declared first, since the prefix and the finder are both
// made from the lowered text.
SearchPattern::SearchPattern(Field field, std::string_view text)
    : text_(std::make_shared<const std::string>(lower(text))),
      prefix_(field == Field::sha || field == Field::any ? HexPrefix::parse(*text_) : std::nullopt),
      finder_(text_->begin(), text_->end()) {}

bool SearchPattern::found_in(std::string_view haystack) const {
  const std::string_view p(*text_);
  if (p.empty()) return true;
  if (p.size() == 1) return haystack.find(p[0]) != std::string_view::npos;
  return finder_(haystack.begin(), haystack.end()).first != haystack.end();
}

Result<SearchScratch> SearchScratch::open(const std::filesystem::path& objects_folder,
                                          std::span<const SearchTerm> terms,
                                          std::shared_ptr<const git::objects::PackSet> packs) {
  auto odb = git::objects::open(objects_folder);
  if (!odb) return std::unexpected(odb.error());
  SearchScratch s;
  s.odb = std::move(*odb);
  s.packs = git::objects::PackReader(std::move(packs));
  for (const SearchTerm& t : terms) {
    // load fills only the buffers flagged here, so match_chunk must be given the same terms;
    // otherwise a message or author term would be tested against empty text.
    s.wants_message = s.wants_message || t.field == Field::message || t.field == Field::any;
    s.wants_author = s.wants_author || t.field == Field::author || t.field == Field::any;
  }
  return s;
}

Result<std::vector<SearchMatch>> match_chunk(SearchScratch& scratch, std::span<const SearchTerm> terms,
                                             const LabelIndex& labels, std::span<const std::uint32_t> excluded,
                                             const Chunk& chunk) {
  std::vector<SearchMatch> out;
  // Uses the nominal size, not rows.size(), so a shorter last chunk is still numbered right: index
  // 3 of size 1000 starts at row 3000.
  const std::uint32_t base = chunk.index * chunk.size;
  for (std::size_t i = 0; i < chunk.rows.size(); ++i) {
    const git::ObjectId& id = chunk.rows[i];
    const auto row = static_cast<std::uint32_t>(base + i);
    const std::vector<LabeledRef>* names = nullptr;
    // The binary search needs `excluded` in ascending order. An excluded row keeps `names` null,
    // so a branch term cannot match it.
    if (!std::binary_search(excluded.begin(), excluded.end(), row)) {
      if (auto it = labels.find(id); it != labels.end()) names = &it->second;
    }

    std::uint8_t mask = 0;
    bool matched = true;
    for (const SearchTerm& term : terms) {
      // Collects every field in which this one term matched. An untagged term found in both the id
      // and the message gives 4 | 1 = 5, so it reads the commit even after the id has matched.
      std::uint8_t m = 0;
      if (term.field == Field::sha || term.field == Field::any) {
        for (const SearchPattern& p : term.patterns)
          if (p.prefix() && p.prefix()->matches(id)) {
            m |= mask_sha;
            break;
          }
      }
      if ((term.field == Field::branch || term.field == Field::any) && names) {
        for (const LabeledRef& name : *names)
          if (any_found(term, name.lowered)) {
            m |= mask_branch;
            break;
          }
      }
      if (wants_texts(term.field)) {
        // An empty `loaded` differs from every id, so a fresh scratch, or one whose last load
        // failed, reads the commit.
        if (scratch.loaded != id) {
          if (auto loaded = load(scratch, id); !loaded) return std::unexpected(loaded.error());
        }
        if ((term.field == Field::message || term.field == Field::any) && any_found(term, scratch.message))
          m |= mask_message;
        if ((term.field == Field::author || term.field == Field::any) &&
            (any_found(term, scratch.author_name) || any_found(term, scratch.author_email)))
          m |= mask_author;
      }
      // Every term must match, so the first miss drops the row along with the bits of earlier
      // terms, and later terms cost no read. Without terms every row would match with mask 0.
      if (m == 0) {
        matched = false;
        break;
      }
      mask |= m;
    }
    if (matched) out.push_back(SearchMatch{row, mask});
  }
  return out;
}

}  // namespace vorn::graph::search
