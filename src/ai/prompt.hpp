#pragma once
// The check of a prompt handed to an AI tool on its command line.

#include <string_view>

#include "base/error.hpp"

namespace vorn::ai {

inline constexpr std::size_t max_prompt_chars = 4000;

// In this order: blank after leading white space (promptEmpty), more than 4,000
// characters (promptTooLong), a control character, line breaks and tabs included
// (promptControlChar), a first character '-' that the tool would read as an option
// (promptLeadingDash).
Status check_prompt(std::string_view prompt);

}  // namespace vorn::ai
