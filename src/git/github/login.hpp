#pragma once
// The syntax check of GitHub login names, used wherever a login reaches git, a
// command-line tool or a file name.

#include <string_view>

#include "base/error.hpp"

namespace vorn::github {

// 1 to 39 bytes of ASCII letters, digits and '-', not beginning or ending with '-'
// and without "--"; anything else is refused with githubLoginInvalid.
Status validate_login(std::string_view login);

}  // namespace vorn::github
