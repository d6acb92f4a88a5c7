/*
 * Turns stored git commit objects into records that can be edited, and records back into commit
 * objects. Reading goes from the object database through the header splitter and the signature and
 * time parsers into a CommitRecord; writing serializes the record and hands the bytes to the
 * database, which returns the id. Since that id is a hash of the bytes, parser and serializer must
 * agree on header order, continuation lines and time format. Parsing and serializing report
 * failures as plain text, which the functions reading from a repository wrap in a CommandError
 * naming the commit.
 */
#include "git/squash/commit_record.hpp"

#include <git2.h>

#include <charconv>

#include "base/text.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/objects.hpp"

namespace vorn::git::squash {

namespace {

constexpr std::string_view malformed = "malformed commit object";

bool time_char(char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '+' || c == '-'; }

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

}  // namespace

// Reads seconds, then an optional zone, with blanks allowed around both. "1700000000 +0530" gives
// 1700000000 and 19800; without a zone the offset is 0. Blank text, negative or overflowing
// seconds, a sign without digits and trailing text all give nullopt.
std::optional<std::pair<std::int64_t, std::int32_t>> parse_raw_time(std::string_view text) {
  if (text::trim(text).empty()) return std::nullopt;
  skip_blanks(text);
  std::int64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || seconds < 0) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  skip_blanks(text);
  if (text.empty()) return std::pair{seconds, 0};
  const char sign = text.front();
  if (sign != '+' && sign != '-') return std::nullopt;
  text.remove_prefix(1);
  std::uint32_t hhmm = 0;
  auto [zone_end, zone_error] = std::from_chars(text.data(), text.data() + text.size(), hhmm);
  if (zone_error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(zone_end - text.data()));
  skip_blanks(text);
  if (!text.empty()) return std::nullopt;
  // The zone was read as one decimal number, so "0530" arrives as 530 and splits into 5 hours and
  // 30 minutes.
  const std::uint32_t hours = hhmm / 100, minutes = hhmm % 100;
  // A zone out of range does not reject the commit: "+1500" or "+0560" keeps the seconds and falls
  // back to offset 0.
  if (hours > 14 || minutes > 59) return std::pair{seconds, 0};
  const auto offset = static_cast<std::int32_t>((hours * 60 + minutes) * 60);
  return std::pair{seconds, sign == '-' ? -offset : offset};
}

namespace {

void append_signature(std::string& out, const Signature& sig) {
  out += sig.name;
  out += " <";
  out += sig.email;
  out += "> ";
  out += raw_time(sig.time, sig.offset);
}

// These characters delimit the parts of a signature line, so one inside a name or e-mail would
// make split_signature cut elsewhere or end the header early.
bool fits_signature(std::string_view text) { return text.find_first_of("<>\n") == std::string_view::npos; }

}  // namespace

// The inverse of parse_raw_time for offsets in whole minutes: -19800 becomes 330 minutes and
// prints as " -0530". Seconds beyond a whole minute are dropped, and the hours must stay below 100
// to fit two digits.
std::string raw_time(std::int64_t time, std::int32_t offset) {
  const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  std::string out = std::to_string(time) + (offset < 0 ? " -" : " +");
  const int hours = minutes / 60, rest = minutes % 60;
  out += char('0' + hours / 10);
  out += char('0' + hours % 10);
  out += char('0' + rest / 10);
  out += char('0' + rest % 10);
  return out;
}

// Splits the object at its first empty line: headers before it, in their order and with repeats
// kept, and the untouched rest as message. At least one header is required.
std::expected<CommitHeaders, std::string> parse_commit_headers(std::string_view bytes) {
  CommitHeaders out;
  for (;;) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    // Advancing before the empty-line test leaves the message alone in bytes when the loop stops.
    // If no line feed is left, the message is empty.
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (line.empty()) break;
    // A leading space continues the previous header's value. Only that one space is removed,
    // matching the one serialize_commit puts in after each line feed.
    if (line.front() == ' ' && !out.headers.empty()) {
      out.headers.back().second += '\n';
      out.headers.back().second += line.substr(1);
    } else {
      const std::size_t space = line.find(' ');
      out.headers.emplace_back(line.substr(0, space),
                               space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1)));
    }
    if (end == std::string_view::npos) break;
  }
  if (out.headers.empty()) return std::unexpected(std::string(malformed));
  out.message = bytes;
  return out;
}

std::optional<SignatureParts> split_signature(std::string_view value) {
  const std::size_t open = value.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = value.find('>', open);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view name = value.substr(0, open);
  // Drops just the separator that append_signature writes back, so further spaces in the name
  // survive.
  if (name.ends_with(' ')) name.remove_suffix(1);
  return SignatureParts{name, value.substr(open + 1, close - open - 1), value.substr(close + 1)};
}

std::optional<Signature> parse_signature(std::string_view value) {
  auto parts = split_signature(value);
  if (!parts) return std::nullopt;
  std::string_view rest = parts->rest;
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  for (char c : rest)
    if (!time_char(c)) return std::nullopt;
  Signature sig{std::string(parts->name), std::string(parts->email), 0, 0};
  // A signature with nothing after the e-mail is accepted with time 0 and offset 0, while text
  // that is there but does not parse is refused.
  if (rest.empty()) return sig;
  auto when = parse_raw_time(rest);
  if (!when) return std::nullopt;
  sig.time = when->first;
  sig.offset = when->second;
  return sig;
}

// Walks the headers with one index in the fixed order tree, parents, author, committer, and fails
// at the first that is absent or malformed. Whatever follows is kept, not judged.
std::expected<CommitRecord, std::string> parse_commit(std::string_view bytes) {
  auto parsed = parse_commit_headers(bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto& headers = parsed->headers;
  CommitRecord record;
  std::size_t at = 0;
  const auto fail = [](std::string_view why) { return std::unexpected(std::string(why)); };
  // Index 0 exists because parse_commit_headers refuses input without headers.
  if (headers[at].first != "tree") return fail(malformed);
  auto tree = parse_sha(headers[at++].second);
  if (!tree) return fail("malformed tree id in commit");
  record.tree = *tree;
  for (; at < headers.size() && headers[at].first == "parent"; ++at) {
    auto parent = parse_sha(headers[at].second);
    if (!parent) return fail("malformed parent id in commit");
    record.parents.push_back(*parent);
  }
  if (at == headers.size() || headers[at].first != "author") return fail(malformed);
  auto author = parse_signature(headers[at++].second);
  if (!author) return fail("malformed author signature");
  if (at == headers.size() || headers[at].first != "committer") return fail(malformed);
  auto committer = parse_signature(headers[at++].second);
  if (!committer) return fail("malformed committer signature");
  record.author = std::move(*author);
  record.committer = std::move(*committer);
  for (; at < headers.size(); ++at) {
    // Only an encoding header directly after the committer fills the field, because
    // serialize_commit writes it there. A later or second one stays among the extra headers and so
    // keeps its place.
    if (headers[at].first == "encoding" && !record.encoding && record.extra_headers.empty())
      record.encoding = headers[at].second;
    else
      record.extra_headers.emplace_back(std::string(headers[at].first), headers[at].second);
  }
  record.message = std::string(parsed->message);
  return record;
}

// Emits the headers in the order parse_commit expects, then an empty line and the message as it
// is, adding no final line feed.
std::expected<std::string, std::string> serialize_commit(const CommitRecord& record) {
  for (const Signature* sig : {&record.author, &record.committer})
    if (!fits_signature(sig->name) || !fits_signature(sig->email))
      return std::unexpected(std::string("a signature's name or e-mail holds \"<\", \">\" or a line feed"));
  std::string out = "tree " + record.tree.hex() + "\n";
  for (const ObjectId& parent : record.parents) out += "parent " + parent.hex() + "\n";
  out += "author ";
  append_signature(out, record.author);
  out += "\ncommitter ";
  append_signature(out, record.committer);
  out += '\n';
  if (record.encoding) out += "encoding " + *record.encoding + "\n";
  for (const auto& [name, value] : record.extra_headers) {
    out += name;
    out += ' ';
    for (char c : value) {
      out += c;
      // Indents each further line of a value, so that "a\nb" is read back as one header and not as
      // two.
      if (c == '\n') out += ' ';
    }
    out += '\n';
  }
  out += '\n';
  out += record.message;
  return out;
}

namespace {

// Tells four failures apart: the database could not be read, the object is missing, it is of
// another kind, or its text does not parse.
Result<CommitRecord> read_from(git_odb& odb, const ObjectId& id) {
  std::string bytes;
  auto kind = objects::read_if_present(odb, id, bytes);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!*kind) return std::unexpected(CommandError::repo_read("commit " + id.hex() + " is missing"));
  if (**kind != objects::Kind::commit) return std::unexpected(CommandError::repo_read(id.hex() + " is no commit"));
  auto record = parse_commit(bytes);
  if (!record) return std::unexpected(CommandError::repo_read(record.error() + " " + id.hex()));
  return std::move(*record);
}

}  // namespace

Result<CommitRecord> read_commit(git_repository* repo, const ObjectId& id) {
  auto odb = objects::of(*repo);
  if (!odb) return std::unexpected(std::move(odb.error()));
  return read_from(**odb, id);
}

// Opens the database once for the whole list and returns the records in the order of ids. The
// first failure discards those already read.
Result<std::vector<std::pair<ObjectId, CommitRecord>>> read_commits(git_repository* repo,
                                                                     const std::vector<ObjectId>& ids) {
  std::vector<std::pair<ObjectId, CommitRecord>> out;
  if (ids.empty()) return out;
  auto odb = objects::of(*repo);
  if (!odb) return std::unexpected(std::move(odb.error()));
  out.reserve(ids.size());
  for (const ObjectId& id : ids) {
    auto record = read_from(**odb, id);
    if (!record) return std::unexpected(std::move(record.error()));
    out.emplace_back(id, std::move(*record));
  }
  return out;
}

std::vector<ObjectId> first_ids(const std::vector<ObjectId>& ids, std::size_t n) {
  // The bound lets n exceed the list, which then comes back whole; without it the end iterator
  // would run past the data.
  return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(n, ids.size()))};
}

// A signature covers the commit's content, so it no longer matches once the record changes.
// write_commit_object does not call this, so a caller changing a signed commit must do so first.
void drop_signature_headers(CommitRecord& record) {
  std::erase_if(record.extra_headers,
                [](const auto& header) { return header.first == "gpgsig" || header.first == "gpgsig-sha256"; });
}

std::expected<ObjectId, std::string> write_commit_object(git_repository* repo, const CommitRecord& record) {
  auto bytes = serialize_commit(record);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  OdbPtr odb;
  git_oid id;
  // The database hashes with collision detection and skips an object it holds.
  int rc = git_repository_odb(out(odb), repo);
  // Runs only if the database opened, so rc holds the first failure and id is read only after a
  // successful write.
  if (rc == 0) rc = git_odb_write(&id, odb.get(), bytes->data(), bytes->size(), GIT_OBJECT_COMMIT);
  if (rc != 0) {
    // The message belongs to libgit2 and may be replaced by a later call, so it is copied into the
    // result at once, with a fixed text when there is none.
    const git_error* error = git_error_last();
    return std::unexpected(std::string(error && error->message ? error->message : "could not store the commit"));
  }
  return from_git(id);
}

CommandError write_error(std::string reason) { return CommandError::io(std::move(reason)); }

}  // namespace vorn::git::squash
