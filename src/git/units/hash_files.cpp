/*
 * Pipes every path through a single git run and pairs the printed ids with the paths by position.
 */
#include "git/units/hash_files.hpp"

#include "base/text.hpp"
#include "git/diff/quote_path.hpp"

namespace vorn::git::units {

Result<HashedFiles> hash_files(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                               WriteBlobs write) {
  std::string input;
  // Git reads one path per line here, so the quoted form goes in.
  for (const std::string& path : paths) input += quote_path(path) + "\n";
  cli::Args args{"hash-object"};
  if (write == WriteBlobs::yes) args.push_back("-w");
  args.push_back("--stdin-paths");
  auto output = cli::collect({.folder = folder, .args = std::move(args), .input = std::move(input), .accepted = {.any = true}});
  if (!output) return std::unexpected(std::move(output.error()));
  std::vector<std::string> ids;
  for (std::string_view rest = output->out; !rest.empty();)
    if (std::string_view line = text::take_line(rest); !line.empty()) ids.emplace_back(line);
  HashedFiles hashed{.ids = std::nullopt, .run = std::move(*output)};
  // A short list would pair ids with wrong paths, so a failed status or differing count drops them
  // all.
  if (hashed.run.status == 0 && ids.size() == paths.size()) hashed.ids = std::move(ids);
  return hashed;
}

}  // namespace vorn::git::units
