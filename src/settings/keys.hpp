#pragma once
// Small pure helpers of the settings and the library: the comparison key of
// repository paths, the stamp in backup names, and the test of a profile path.

#include <chrono>
#include <string>
#include <string_view>

namespace vorn::settings {

// The key under which two repository paths are the same repository. Paths here
// are case-sensitive and '\' is an ordinary name character, so the key keeps both;
// it only drops trailing '/', and an empty or all-'/' path is "/".
std::string normalize_path(std::string_view path);

// "YYYYMMDDTHHMMSSZ", the UTC date and time to the second; a time at or before
// 1970-01-01 gives 19700101T000000Z.
std::string backup_stamp(std::chrono::system_clock::time_point when);
std::string backup_stamp();

// A stored profile file path is usable when it is not blank, holds no control
// character, and is absolute or starts with "~/".
bool is_usable_profile_path(std::string_view path);

}  // namespace vorn::settings
