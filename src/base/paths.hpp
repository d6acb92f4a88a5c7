#pragma once
// Path forms the program compares, stores and shows, and the user's home folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::paths {

// The canonical absolute path of an existing file or folder: links, "." and ".."
// resolved. A missing or unreachable path answers the io error with the system's text;
// a path that is not whole (below) the io error "Invalid argument".
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);

// A text the system's calls take whole as a path: it holds no NUL byte. They read a
// NUL as the path's end and would act on the shorter path before it.
bool is_whole_path(std::string_view path);

// A path this system treats as absolute: it starts with "/", and is whole, so that a
// check of it also refuses a text that would reach the system cut short.
bool is_absolute_path(std::string_view path);

// A repository-relative path from the user interface, checked as text before it
// reaches git or the file system: refused with `pathOutsideRepo` when it is empty,
// holds a NUL, starts with a drive prefix or a separator, has a ".." component, names
// the git folder as its first component (".git" or its short name "git~1", any case,
// trailing dots and blanks ignored) or starts with a "." component. Both '/' and '\'
// separate here, so a name that would mean something else on another system is
// refused rather than acted on.
Status check_relative(std::string_view path);

// Whether the path is the folder or lies below it, compared whole component by whole
// component ("/r/ab" does not lie in "/r/a"). Both are taken as they are: callers
// pass canonical forms.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// "HOME" when it is set and not empty, else the home folder of the user's entry
// in the password database, else none. Values are taken as they are.
std::optional<std::filesystem::path> home_dir();

// The home folder of the user's entry in the password database, or none.
std::optional<std::filesystem::path> account_home();
// The home folder of the named user's entry in the password database, or none.
std::optional<std::filesystem::path> user_home(const std::string& name);

}  // namespace vorn::paths
