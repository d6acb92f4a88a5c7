/*
 * Refuses a commit message that holds a NUL byte or has a blank first line.
 */
#include "git/ops/message.hpp"

#include "base/text.hpp"

namespace vorn::git::message {

Status check(std::string_view message) {
  if (message.find('\0') != std::string_view::npos) return std::unexpected(CommandError::refused(ErrorCode::nulInMessage));
  // Without a line feed the whole message is the first line; "\r\nbody" leaves nothing and is
  // refused.
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (text::trim(first).empty()) return std::unexpected(CommandError::refused(ErrorCode::emptySummary));
  return {};
}

}  // namespace vorn::git::message
