#pragma once
// Opening a file as one commit stored it: a read-only copy under "versions" in the
// cache folder, opened in the user's editor. Copies stay for the run; the next
// start removes the folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/handles.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::file_menu {

// The largest file version that is copied, in bytes (50 MiB; this size itself passes).
inline constexpr std::uint64_t max_version_bytes = 52'428'800;

struct VersionRequest {
  std::string sha;   // the commit: 40 lower-case hexadecimal digits
  std::string file;  // repository-relative, parts separated by '/'
};
void from_json(const nlohmann::json& j, VersionRequest& out);

// The copy step, under VERSIONS_LOCK: makes the folder (and missing parents, 0700),
// keeps an identical plain file already there, else removes what is there (a link,
// a changed copy; a folder fails) and writes a new file that is then made read-only.
// Answers the copy's path; file-system failures are io with the system's text.
Result<std::filesystem::path> write_version_copy(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view bytes);

// open_file_version: the copy of `file` as commit `sha` stored it, under
// <cache>/versions/<sha[0,12)>/<blob id[0,12)>/<name>, opened at line 1 with the
// canonical repository folder as the editor's folder. A failed launch keeps the copy.
// The request is refused before the repository is opened (check_file_version), then
// the body gets the repository open at `path`.
Status check_file_version(const std::filesystem::path& cache, const std::string& path, const VersionRequest& req);
Status open_file_version(settings::Store& store, const std::filesystem::path& cache, const git::RepositoryPtr& repo,
                         const std::string& path, const VersionRequest& req);

}  // namespace vorn::file_menu
