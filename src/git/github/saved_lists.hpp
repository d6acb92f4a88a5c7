#pragma once
// Deleting the saved GitHub repository list of a login: the file "<login in lower
// case>.json" in the lists folder. Until the GitHub cache keeps these lists, removing
// a profile deletes them through this.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::github {

// The list file's name without ".json": "_default" without a login, the login in
// lower case when it is a valid login, none otherwise.
std::optional<std::string> list_file_name(std::optional<std::string_view> login);

// Deletes the login's list file; a missing file is no failure, any other is logged as
// "github list delete failed". Never fails.
void forget_saved_list(const std::filesystem::path& folder, std::string_view login);

}  // namespace vorn::github
