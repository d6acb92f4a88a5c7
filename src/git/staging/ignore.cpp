/*
 * Turns picked paths and extensions into pattern lines, appends the missing ones to the top ignore
 * file and can take matching tracked files out of the index. checked_lines judges a request as a
 * whole and builds its lines, both for the early check and for the locked run. The locked run goes
 * from the checks to the search for tracked matches, then to the file, the index and at last the
 * status. Refusals for the request, a paused operation or unconfirmed tracked files therefore come
 * before the first write.
 */
#include "git/staging/ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/io.hpp"
#include "base/paths.hpp"
#include "base/replace_file.hpp"
#include "base/text.hpp"
#include "git/run/chunks.hpp"
#include "git/run/cli.hpp"
#include "git/ops/ops.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::ignore {

namespace {

using Failure = std::unexpected<std::string>;

// The most rules one request may hold: checked_lines takes 500 and refuses 501, just as it refuses
// an empty list.
constexpr std::size_t max_rules = 500;

CommandError invalid_rule() { return CommandError::refused(ErrorCode::invalidIgnoreRule); }

// The tag has to be known first, because it decides which field holds the value. Only the shape of
// the JSON is judged here; whether the path or extension makes a usable pattern is left to
// checked_lines.
std::expected<IgnoreRule, std::string> rule_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return Failure(fields::not_a("an ignore rule tagged by `kind`"));
  auto kind = fields::string(value, "kind");
  if (!kind) return Failure(kind.error());
  IgnoreRule rule;
  if (*kind == "file") rule.kind = RuleKind::file;
  else if (*kind == "extension") rule.kind = RuleKind::extension;
  else if (*kind == "folder") rule.kind = RuleKind::folder;
  else return Failure(fields::unknown_variant(*kind, "one of `file`, `extension`, `folder`"));
  auto text = fields::string(value, rule.kind == RuleKind::extension ? "ext" : "path");
  if (!text) return Failure(text.error());
  rule.value = std::move(*text);
  return rule;
}

bool is_valid_extension(std::string_view ext) {
  // The explicit length 5 is needed because the set starts with a NUL, where a plain C string
  // would end and leave nothing to search for. A slash would turn "*.ext" into a path pattern.
  // Dots may stay, so "tar.gz" becomes "*.tar.gz".
  return !ext.empty() && ext.find_first_of(std::string_view("\0\r\n/\\", 5)) == std::string_view::npos;
}

// Tracked files that any of the lines would ignore, each once, ordered by bytes.
Result<std::set<std::string>> tracked_matches(const std::filesystem::path& folder,
                                              const std::vector<std::string>& lines) {
  std::set<std::string> tracked;
  // The patterns travel as arguments, so a long list is split over several runs. That gives the
  // same files as one run, because the lines start with "/" or "*." and so none can negate
  // another. Only these patterns count, as the standard exclude files are not asked for.
  for (auto chunk : chunk_by_bytes(lines)) {
    cli::Args args{"ls-files", "-z", "--cached", "--ignored"};
    for (const auto& line : chunk) args.push_back("--exclude=" + line);
    auto listed = cli::collect(
        {.folder = folder, .args = args, .env = {{"GIT_OPTIONAL_LOCKS", "0"}}, .failure = cli::exit_failure});
    if (!listed) return std::unexpected(listed.error());
    bool all_utf8 = true;
    for_each_name(listed->out, [&](std::string_view name) {
      all_utf8 = all_utf8 && text::is_utf8(name);
      tracked.emplace(name);
    });
    if (!all_utf8) return std::unexpected(CommandError::repo_read("a tracked path isn't valid UTF-8"));
  }
  return tracked;
}

// The file's bytes; empty when it does not exist. Refuses anything but a regular file.
Result<std::string> read_gitignore(const std::string& path) {
  // lstat describes a link itself, so a linked ".gitignore" is refused below instead of being read
  // through.
  struct stat metadata {};
  if (::lstat(path.c_str(), &metadata) != 0) {
    if (errno == ENOENT) return std::string();
    return std::unexpected(CommandError::from_errno(errno));
  }
  // Nor a FIFO or a device: reading one could block while the repository is locked.
  if (!S_ISREG(metadata.st_mode)) return std::unexpected(CommandError::refused(ErrorCode::gitignoreNotAFile));
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat.
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(CommandError::from_errno(errno));
  auto content = io::read_all(fd.get());
  if (!content) return std::unexpected(CommandError::from_error_code(content.error()));
  return std::move(*content);
}

// The content with the lines it does not know yet appended; none when it knows all.
std::optional<std::string> with_new_lines(std::string content, const std::vector<std::string>& lines) {
  std::unordered_set<std::string> known;
  std::size_t start = 0;
  // The bound includes the size itself, so the piece after a final newline is visited too: "a\n"
  // gives "a" and an empty piece, then start is 3 and the loop ends.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view piece(content.data() + start, end - start);
    // A file with CRLF line ends is compared without the CR, or "/a" would be added again beside
    // an existing "/a\r".
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    known.emplace(piece);
    start = end + 1;
  }
  bool appended = false;
  for (const auto& line : lines) {
    // The insert both tests and remembers, so a line that stands twice in the request is written
    // once.
    if (!known.insert(line).second) continue;
    // Old content without a final newline gets one first, or "*.o" and a new "/a" would join into
    // "*.o/a". Later lines need no such step, as each brings its own newline.
    if (!appended && !content.empty() && content.back() != '\n') content += '\n';
    appended = true;
    content += line;
    content += '\n';
  }
  if (!appended) return std::nullopt;
  return content;
}

// Writes the content beside the file and renames it over; never in place, so a
// failure leaves the old file whole. The temporary file is a new file of the user's,
// as git would make it.
Status replace_gitignore(const std::filesystem::path& folder, std::string_view content) {
  auto replacement = io::Replacement::begin(folder / ".gitignore", {.temporary = ".gitignore.vorn-tmp", .mode = 0666});
  if (!replacement) {
    if (replacement.error() == std::errc::file_exists) return std::unexpected(CommandError::refused(ErrorCode::gitignoreTempExists));
    return std::unexpected(CommandError::from_error_code(replacement.error()));
  }
  if (std::error_code ec = replacement->write(content)) return std::unexpected(CommandError::from_error_code(ec));
  if (std::error_code ec = replacement->commit()) return std::unexpected(CommandError::from_error_code(ec));
  return {};
}

// The form and place checks of the request, in the order that decides which refusal
// a request with several faults gets; the lines on success.
Result<std::vector<std::string>> checked_lines(const IgnoreRequest& request) {
  if (request.rules.empty() || request.rules.size() > max_rules) return std::unexpected(invalid_rule());
  std::vector<std::string_view> paths;
  for (const auto& rule : request.rules)
    if (rule.kind != RuleKind::extension) paths.push_back(rule.value);
  // A path that starts at a root is left to the place check, which names it outside.
  for (std::string_view path : paths)
    if (!is_valid_path(path) && !(!path.empty() && (path[0] == '/' || path[0] == '\\')))
      return std::unexpected(invalid_rule());
  // Starts only when all paths have passed the form check, so with "../x" followed by "a//b" the
  // request is refused as `invalidIgnoreRule` for the second path, whatever this check says of the
  // first.
  for (std::string_view path : paths)
    if (auto checked = paths::check_relative(path); !checked) return std::unexpected(checked.error());
  std::vector<std::string> lines;
  lines.reserve(request.rules.size());
  for (const auto& rule : request.rules) {
    // Extensions are first judged here, so a faulty path is reported ahead of a faulty extension
    // wherever the two stand in the request.
    auto line = rule_line(rule);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

std::expected<IgnoreRequest, std::string> request_from_json(const nlohmann::json& value) {
  auto f = fields::Record::read(value, {"rules", "untrack"}, "struct IgnoreRequest");
  if (!f) return Failure(std::move(f.error()));
  // Positions follow the name list given to read: 0 is "rules" and 1 is "untrack".
  if (!f->at(0).is_array()) return Failure(fields::wrong_type("rules", "a sequence"));
  auto untrack = f->boolean(1);
  if (!untrack) return Failure(std::move(untrack.error()));
  IgnoreRequest request;
  request.untrack = *untrack;
  for (const auto& item : f->at(0)) {
    auto rule = rule_from_json(item);
    if (!rule) return Failure(rule.error());
    request.rules.push_back(std::move(*rule));
  }
  return request;
}

// The hook nlohmann::json calls for a conversion such as get<IgnoreRequest>(). It returns nothing,
// so a failed read has to be thrown; the target is assigned only after a successful read.
void from_json(const nlohmann::json& value, IgnoreRequest& request) {
  auto read = request_from_json(value);
  if (!read) throw std::invalid_argument(read.error());
  request = std::move(*read);
}

// A line break would split one rule into two lines of the file. The empty-component test refuses
// "", "/a", "a/" and "a//b", so rule_line can add its own slashes without doubling them. A ".."
// component passes here.
bool is_valid_path(std::string_view path) {
  if (path.find_first_of("\r\n") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view component = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (component.empty() || component == ".") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string escape_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool special = c == '*' || c == '?' || c == '[' || c == ']' || c == '\\';
    // '!' and '#' have a meaning only at the start of a pattern, so elsewhere they stay bare:
    // "#a#*" becomes "\#a#\*".
    if (special || (i == 0 && (c == '!' || c == '#'))) out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> rule_line(const IgnoreRule& rule) {
  std::string line;
  switch (rule.kind) {
    case RuleKind::file:
    case RuleKind::folder:
      if (!is_valid_path(rule.value)) return std::unexpected(invalid_rule());
      // The leading slash ties the pattern to the folder of the ignore file; without it "a.txt"
      // would match at any depth. The closing slash of a folder rule keeps it from matching a
      // plain file of that name.
      line = "/" + escape_pattern(rule.value);
      if (rule.kind == RuleKind::folder) line += '/';
      break;
    case RuleKind::extension:
      if (!is_valid_extension(rule.value)) return std::unexpected(invalid_rule());
      line = "*." + escape_pattern(rule.value);
      break;
  }
  // git drops unescaped trailing blanks from a pattern.
  std::size_t blanks = 0;
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
    ++blanks;
  }
  for (std::size_t i = 0; i < blanks; ++i) line += "\\ ";
  return line;
}

Status check_request(const IgnoreRequest& request) {
  auto lines = checked_lines(request);
  if (!lines) return std::unexpected(lines.error());
  return {};
}

Result<RepoStatus> ignore_files(const LockedRepo& repo, const IgnoreRequest& request) {
  const std::filesystem::path folder = repo.folder;
  auto lines = checked_lines(request);
  if (!lines) return std::unexpected(lines.error());
  if (auto idle = ops::require_idle(repo.handle.get()); !idle) return std::unexpected(idle.error());
  // Searched before the file is written, and kept, since the same set decides on the refusal and
  // later names the files to untrack.
  auto tracked = tracked_matches(folder, *lines);
  if (!tracked) return std::unexpected(tracked.error());
  // An ignore rule has no effect on a file that git already tracks, so without leave to untrack it
  // the request is refused.
  if (!tracked->empty() && !request.untrack) return std::unexpected(CommandError::refused(ErrorCode::ignoreTracked));

  auto content = read_gitignore((folder / ".gitignore").string());
  if (!content) return std::unexpected(content.error());
  // When all lines are known already the file stays untouched, but tracked matches are still
  // removed from the index below.
  if (auto updated = with_new_lines(std::move(*content), *lines)) {
    if (auto replaced = replace_gitignore(folder, *updated); !replaced) return std::unexpected(replaced.error());
  }
  if (!tracked->empty()) {
    // The same run as staging a list of paths: names on standard input, taken literally.
    std::vector<std::string> paths(tracked->begin(), tracked->end());
    // --cached keeps the files on disk. -f is needed for an entry whose staged content differs
    // from both the file and HEAD, which git rm would otherwise refuse.
    if (auto removed = cli::collect({.folder = folder, .args = {"rm", "-q", "--cached", "-f"}, .pathspecs = paths});
        !removed)
      return std::unexpected(removed.error());
  }
  return status::read_status(folder);
}

}  // namespace vorn::git::ignore
