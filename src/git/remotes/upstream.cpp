/*
 * Asks git for a ref's upstream in one NUL-separated line and splits that line into a record.
 * upstream_of() runs the command, and parse_upstream() decides whether the answer is about the ref
 * asked for.
 */
#include "git/remotes/upstream.hpp"

#include <vector>

#include "base/text.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::squash {

std::optional<UpstreamRecord> parse_upstream(std::string_view output, std::string_view ref) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t nul = output.find('\0', start);
    // The piece after the last NUL is kept as well, so four NULs give five fields, empty ones
    // included.
    fields.push_back(output.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  // A for-each-ref pattern also matches refs below it, as "refs/heads/a" does "refs/heads/a/b",
  // hence the name comparison.
  if (fields.size() != 5 || fields[0] != ref || fields[1].empty()) return std::nullopt;
  return UpstreamRecord{std::string(fields[1]), std::string(fields[2]), std::string(fields[3]), std::string(fields[4])};
}

Result<std::optional<UpstreamRecord>> upstream_of(const std::filesystem::path& dir, std::string_view ref) {
  const std::string name = text::utf8_lossy(ref);
  auto output = cli::collect(
      {.folder = dir,
       .args =
           {"for-each-ref", "--count=1",
            "--format=%(refname)%00%(upstream)%00%(upstream:lstrip=2)%00%(upstream:remotename)%00%(upstream:remoteref)",
            name},
       .failure = cli::exit_failure,
       .text = true});
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_upstream(output->out, name);
}

}  // namespace vorn::git::squash
