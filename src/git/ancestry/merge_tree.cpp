/*
 * Parses two kinds of git text: version numbers, to tell whether the installed git is new enough,
 * and the NUL-separated output of merge-tree. at_least builds on parse_part and answers false for
 * text it cannot read. parse_merge_tree reads the tree id and, for a conflicted run, the conflict
 * records after it, and fails as a whole on one malformed record.
 */
#include "git/ancestry/merge_tree.hpp"

#include <mutex>

#include "base/text.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::version {

std::optional<std::uint32_t> parse_part(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    // Tested after each digit, so value stays below 2^32 before the next multiplication and cannot
    // overflow 64 bits.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool at_least(std::string_view text, std::uint32_t major, std::uint32_t minor) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view rest = text.substr(dot + 1);
  auto have_major = parse_part(text.substr(0, dot));
  // Without a second dot the whole rest is taken, so "2.40" works like "2.40.1".
  auto have_minor = parse_part(rest.substr(0, rest.find('.')));
  if (!have_major || !have_minor) return false;
  // A higher major wins whatever the minor: "3.0" meets 2.38, while "2.9" does not, as 9 is
  // compared with 38 as a number.
  return *have_major > major || (*have_major == major && *have_minor >= minor);
}

Result<std::string> installed() {
  const auto text = cli::process_version();
  if (!text) return std::unexpected(CommandError(ErrorKind::gitMissing));
  return *text;
}

}  // namespace vorn::git::version

namespace vorn::git::squash {
namespace {

CommandError unexpected_output() { return CommandError::repo_read("unexpected merge-tree output"); }

}  // namespace

Result<MergeTreeResult> parse_merge_tree(std::string_view output, bool conflicted) {
  // When there is no NUL, substr takes the whole output as the id.
  const std::size_t nul = output.find('\0');
  auto tree = parse_sha(output.substr(0, nul));
  if (!tree) return std::unexpected(unexpected_output());
  MergeTreeResult result{*tree, !conflicted, {}};
  if (!conflicted || nul == std::string_view::npos) return result;
  std::string_view rest = output.substr(nul + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // An empty record is the extra NUL that ends the conflict list; git's messages follow it and
    // are not read.
    if (record.empty()) break;
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return std::unexpected(unexpected_output());
    const std::string_view head = record.substr(0, tab);
    const std::size_t s1 = head.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : head.find(' ', s1 + 1);
    // Exactly two spaces must stand before the tab: mode, id, stage. The path comes after the
    // first tab, so it may hold spaces and further tabs.
    if (s2 == std::string_view::npos || head.find(' ', s2 + 1) != std::string_view::npos)
      return std::unexpected(unexpected_output());
    const std::string_view mode = head.substr(0, s1), stage = head.substr(s2 + 1);
    auto id = parse_sha(head.substr(s1 + 1, s2 - s1 - 1));
    if (!id || !text::is_utf8(mode) || stage.size() != 1 || stage[0] < '1' || stage[0] > '3')
      return std::unexpected(unexpected_output());
    result.conflicts.push_back({std::string(mode), *id, static_cast<std::uint8_t>(stage[0] - '0'),
                                std::string(record.substr(tab + 1))});
  }
  return result;
}

}  // namespace vorn::git::squash
