#pragma once
// A path as git writes it in patch headers: unchanged, or in double quotes with C-style
// escapes when it holds a control byte, a double quote or a backslash.

#include <string>
#include <string_view>

namespace vorn::git::units {

// Bytes of 0x80 and above never cause quoting (git is run with core.quotepath=false).
std::string quote_path(std::string_view path);

}  // namespace vorn::git::units
