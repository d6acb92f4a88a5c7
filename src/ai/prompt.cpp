/*
 * Vets a prompt in a fixed order of checks and returns the first refusal.
 */
#include "ai/prompt.hpp"

#include "base/text.hpp"

namespace vorn::ai {

Status check_prompt(std::string_view prompt) {
  auto refuse = [](ErrorCode code) { return std::unexpected(CommandError::refused(code)); };
  if (text::trim_start(prompt).empty()) return refuse(ErrorCode::promptEmpty);
  if (text::char_count(prompt) > max_prompt_chars) return refuse(ErrorCode::promptTooLong);
  if (text::has_control_char(prompt)) return refuse(ErrorCode::promptControlChar);
  // front() needs a character here, which the blank check has ensured.
  if (prompt.front() == '-') return refuse(ErrorCode::promptLeadingDash);
  return {};
}

}  // namespace vorn::ai
