#include "git/ancestry/stash.hpp"

#include <git2.h>

#include <charconv>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "base/io.hpp"
#include "base/text.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::stash {

namespace {

// The seconds of a committer line: the first field after the e-mail's closing '>', a
// signed decimal number; 0 when it is none.
std::int64_t committer_seconds(std::string_view line) {
  const std::size_t close = line.rfind('>');
  std::string_view rest = close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
  while (!rest.empty() && text::is_ascii_space(rest.front())) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of(" \t"));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
  if (ec != std::errc() || end != rest.data() + rest.size()) return 0;
  return seconds;
}

struct StashHeaders {
  ObjectId first_parent;
  std::int64_t committer_time = 0;
};

// The first parent and the committer time from a commit object's header lines.
std::expected<StashHeaders, std::string> read_headers(std::string_view commit) {
  std::optional<ObjectId> parent;
  while (!commit.empty()) {
    const std::string_view line = text::take_line(commit);
    if (line.empty()) break;  // the message follows
    if (line.starts_with("parent ") && !parent) {
      auto id = parse_sha(line.substr(7));
      if (!id) return std::unexpected("stash commit has a malformed parent");
      parent = *id;
    } else if (line.starts_with("committer ")) {
      if (!parent) return std::unexpected("stash commit has no parent");
      return StashHeaders{*parent, committer_seconds(line)};
    }
  }
  if (!parent) return std::unexpected("stash commit has no parent");
  return std::unexpected("stash commit has no committer");
}

// Branch and summary as git words a stash's reflog message: "On <branch>: <message>"
// for a stash with a message, "WIP on <branch>: <commit line>" for one without.
void split_message(StashRecord& record) {
  const std::string_view message = record.message;
  const std::size_t colon = message.find(": ");
  if (colon == std::string_view::npos) {
    record.summary = record.message;
    return;
  }
  const std::string_view before = message.substr(0, colon);
  if (before.starts_with("On ")) {
    record.branch = std::string(before.substr(3));
    record.summary = std::string(message.substr(colon + 2));
  } else if (before.starts_with("WIP on ")) {
    record.branch = std::string(before.substr(7));
  } else {
    record.summary = record.message;
  }
  if (record.branch == "(no branch)") record.branch.reset();
}

// One reflog line: "<old id> <new id> <name> <<e-mail>> <time> <zone>", then a tab and
// the message when there is one.
struct ReflogLine {
  ObjectId id;
  std::string_view message;
};
std::optional<ReflogLine> parse_reflog_line(std::string_view line) {
  if (line.size() < 83 || line[40] != ' ' || line[81] != ' ') return std::nullopt;
  if (!parse_sha(line.substr(0, 40))) return std::nullopt;
  auto id = parse_sha(line.substr(41, 40));
  if (!id) return std::nullopt;
  std::string_view who = line.substr(82);
  std::string_view message;
  if (const std::size_t tab = who.find('\t'); tab != std::string_view::npos) {
    message = who.substr(tab + 1);
    who = who.substr(0, tab);
  }
  const std::size_t open = who.find('<');
  const std::size_t close = who.find('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return ReflogLine{*id, message};
}

}  // namespace

Result<std::vector<ReflogEntry>> read_reflog(git_repository* repo) {
  init_library();
  ReferencePtr ref;
  if (const int status = git_reference_lookup(out(ref), repo, "refs/stash"); status != 0) {
    if (status == GIT_ENOTFOUND) return std::vector<ReflogEntry>{};
    return std::unexpected(library_failure());
  }
  // Read here rather than through the library, which passes over lines it cannot parse.
  const char* common = git_repository_commondir(repo);
  const std::filesystem::path reflog = std::filesystem::path(common ? common : git_repository_path(repo)) / "logs" /
                                       "refs" / "stash";
  auto content = io::read_file(reflog.c_str());
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory) return std::vector<ReflogEntry>{};
    return std::unexpected(CommandError::from_error_code(content.error()));
  }
  std::vector<std::string_view> lines;
  for (std::string_view rest = *content; !rest.empty();) lines.push_back(text::take_line(rest));
  std::vector<ReflogEntry> entries;
  entries.reserve(lines.size());
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    auto entry = parse_reflog_line(*line);
    if (!entry) return std::unexpected(CommandError::repo_read("unparsable line in the stash reflog"));
    entries.push_back({entry->id, text::utf8_lossy(entry->message)});
  }
  return entries;
}

Result<std::vector<StashRecord>> list(git_repository* repo) {
  auto entries = read_reflog(repo);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (entries->empty()) return std::vector<StashRecord>{};
  OdbPtr objects;
  if (git_repository_odb(out(objects), repo) != 0) return std::unexpected(library_failure());
  std::vector<StashRecord> stashes;
  stashes.reserve(entries->size());
  for (auto& entry : *entries) {
    StashRecord record;
    record.index = static_cast<std::uint32_t>(stashes.size());
    record.id = entry.id;
    git_oid id;
    to_git(entry.id, id);
    OdbObjectPtr object;
    if (git_odb_read(out(object), objects.get(), &id) != 0) return std::unexpected(library_failure());
    if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT)
      return std::unexpected(CommandError::repo_read("stash entry is not a commit"));
    // The headers are read here: the library refuses a whole commit over a committer
    // time it cannot read, which counts as 0.
    auto headers = read_headers(
        std::string_view(static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get())));
    if (!headers) return std::unexpected(CommandError::repo_read(headers.error()));
    record.base = headers->first_parent;
    record.time = headers->committer_time;
    record.message = std::move(entry.message);
    split_message(record);
    stashes.push_back(std::move(record));
  }
  return stashes;
}

}  // namespace vorn::git::stash
