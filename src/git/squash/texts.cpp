/*
 * Gets names, e-mails and messages of chosen commits in UTF-8 by letting git convert them, and
 * supplies the hash under which ids are kept in maps and sets. One git log run serves the whole
 * list, and its output is accepted only as a complete match for the ids asked. The version and
 * path helpers at the end are independent of this.
 */
#include "git/squash/texts.hpp"

#include <cstring>
#include <unordered_set>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/ancestry/merge_tree.hpp"

namespace vorn::git::squash {

std::size_t ObjectIdHash::operator()(const ObjectId& id) const noexcept {
  // An object id is itself a hash, so its leading bytes are spread well enough without more
  // mixing; memcpy avoids an unaligned read.
  std::size_t value;
  std::memcpy(&value, id.bytes.data(), sizeof value);
  return value;
}

bool is_foreign_encoded(const CommitRecord& record) {
  // git takes a commit without an encoding header as UTF-8.
  if (!record.encoding) return false;
  std::string lowered = *record.encoding;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered != "utf8" && lowered != "utf-8";
}

Result<CommitTexts> parse_commit_texts(std::string_view output, const std::vector<ObjectId>& ids) {
  const auto refused = [] { return std::unexpected(CommandError::refused(ErrorCode::unconvertibleEncoding)); };
  const std::unordered_set<ObjectId, ObjectIdHash> asked(ids.begin(), ids.end());
  CommitTexts texts;
  texts.reserve(ids.size());
  const auto next = [&output]() -> std::optional<std::string_view> {
    const std::size_t nul = output.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    const std::string_view token = output.substr(0, nul);
    output.remove_prefix(nul + 1);
    return token;
  };
  for (;;) {
    // The four reads follow the order of fields in the --format of read_commit_texts, and -z ends
    // the message with a zero byte, so line feeds inside it do no harm.
    auto id = next();
    auto name = next();
    auto email = next();
    auto message = next();
    if (!id || !name || !email || !message) break;
    if (!text::is_utf8(*name) || !text::is_utf8(*email) || !text::is_utf8(*message)) return refused();
    auto parsed = parse_sha(*id);
    if (!parsed || !asked.contains(*parsed) || texts.contains(*parsed)) return refused();
    texts.emplace(*parsed, CommitText{std::string(*name), std::string(*email), std::string(*message)});
  }
  // Catches ids that git left out or whose fields were cut short. A list naming one id twice is
  // refused as well, since the map holds it once.
  if (texts.size() != ids.size()) return refused();
  return texts;
}

Result<CommitTexts> read_commit_texts(const std::filesystem::path& dir, const std::vector<ObjectId>& ids) {
  if (ids.empty()) return CommitTexts{};
  std::string input;
  // 40 hex digits and a line feed for each id.
  input.reserve(ids.size() * 41);
  for (const ObjectId& id : ids) input += id.hex() + "\n";
  auto run = cli::collect({.folder = dir,
                           .args = {"--no-replace-objects", "log", "--stdin", "--no-walk=unsorted", "--no-use-mailmap",
                                    "--no-show-signature", "--encoding=UTF-8", "-z", "--format=%H%x00%an%x00%ae%x00%B"},
                           .input = std::string(input),
                           .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  // The runner was told to accept any exit status, so failure is judged here, before the output is
  // parsed.
  if (run->status != 0) return std::unexpected(cli::failure_error(*run));
  return parse_commit_texts(run->out, ids);
}

Result<bool> git_is_new_enough() {
  auto installed = version::installed();
  if (!installed) return std::unexpected(std::move(installed.error()));
  return version::at_least(*installed, 2, 40);
}

std::optional<std::filesystem::path> canonical_repo_path(std::string_view path) {
  // A relative path would depend on the process's current folder.
  if (!path.starts_with('/')) return std::nullopt;
  auto canonical = paths::canonicalize(std::filesystem::path(path));
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

}  // namespace vorn::git::squash
