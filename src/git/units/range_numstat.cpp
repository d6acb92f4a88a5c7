#include "git/units/range_numstat.hpp"

#include <algorithm>
#include <future>
#include <thread>
#include <unordered_map>

#include "base/text.hpp"
#include "git/units/patch_text.hpp"

namespace vorn::git::units {

namespace {

// Shares below this many files cost more in git starts than they save.
constexpr std::size_t kLeastShare = 32;
constexpr unsigned kMostRuns = 8;
// A share's paths go on git's command line, which the system bounds.
constexpr std::size_t kShareArgBytes = 256 << 10;

// A file's numstat record and its raw entry name it alike: old and new path for a
// rename or a copy, the one path otherwise.
std::string key_of(const std::optional<std::string>& old_path, const std::string& path) {
  return old_path.value_or(std::string()) + '\0' + path;
}

cli::Args with_format(const cli::Args& diff_args, std::initializer_list<const char*> format) {
  cli::Args args = diff_args;
  args.insert(args.end(), format.begin(), format.end());
  return args;
}

Result<std::vector<FileStat>> whole_run(const std::filesystem::path& folder, const cli::Args& diff_args) {
  auto output = cli::collect({.folder = folder, .args = with_format(diff_args, {"--numstat", "-z"}),
                              .failure = cli::exit_failure});
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_numstat(output->out);
}

Result<std::vector<FileStat>> share_run(const std::filesystem::path& folder, const cli::Args& diff_args,
                                        const std::vector<std::string>& paths) {
  // "--literal-pathspecs" before the command: a name is never a pattern.
  cli::Args args = {"--literal-pathspecs"};
  args.insert(args.end(), diff_args.begin(), diff_args.end());
  args.insert(args.end(), {"--numstat", "-z", "--"});
  args.insert(args.end(), paths.begin(), paths.end());
  auto output = cli::collect({.folder = folder, .args = std::move(args), .failure = cli::exit_failure});
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_numstat(output->out);
}

}  // namespace

std::optional<std::vector<RawEntry>> parse_raw(std::string_view output) {
  std::vector<RawEntry> entries;
  std::size_t at = 0;
  const auto field = [&]() -> std::optional<std::string_view> {
    const std::size_t nul = output.find('\0', at);
    if (nul == std::string_view::npos) return std::nullopt;
    std::string_view value = output.substr(at, nul - at);
    at = nul + 1;
    return value;
  };
  while (at < output.size()) {
    auto meta = field();
    if (!meta || meta->size() < 2 || meta->front() != ':') return std::nullopt;
    const std::size_t space = meta->rfind(' ');
    if (space == std::string_view::npos || space + 1 >= meta->size()) return std::nullopt;
    RawEntry entry;
    entry.status = (*meta)[space + 1];
    auto first = field();
    if (!first) return std::nullopt;
    if (entry.status == 'R' || entry.status == 'C') {
      auto second = field();
      if (!second) return std::nullopt;
      entry.old_path = std::string(*first);
      entry.path = std::string(*second);
    } else {
      entry.path = std::string(*first);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

NumstatShares share_files(const std::vector<RawEntry>& entries, unsigned runs, std::size_t least) {
  // Rename detection pairs deleted files with added ones: without both, or with none
  // paired, additions and deletions may be counted apart too.
  bool deleted = false, added = false;
  for (const auto& entry : entries) {
    deleted = deleted || entry.status == 'D' || entry.status == 'R' || entry.status == 'C';
    added = added || entry.status == 'A' || entry.status == 'R' || entry.status == 'C';
  }
  const auto apart = [&](char status) {
    return status == 'M' || status == 'T' || ((status == 'A' || status == 'D') && !(deleted && added));
  };
  std::vector<std::string> paired;
  std::vector<const RawEntry*> dealt;
  for (const auto& entry : entries) {
    if (apart(entry.status)) {
      dealt.push_back(&entry);
      continue;
    }
    if (!entry.old_path.empty()) paired.push_back(entry.old_path);
    paired.push_back(entry.path);
  }
  const std::size_t dealt_runs = std::min<std::size_t>(runs, least ? dealt.size() / least : dealt.size());
  NumstatShares out;
  if (dealt_runs + (paired.empty() ? 0 : 1) < 2) {
    out.shares.emplace_back();
    return out;
  }
  if (!paired.empty()) out.shares.push_back(std::move(paired));
  const std::size_t first = out.shares.size();
  out.shares.resize(first + dealt_runs);
  // Dealt in turn, not in blocks: neighbouring files are often alike in size.
  for (std::size_t k = 0; k < dealt.size(); ++k) out.shares[first + k % dealt_runs].push_back(dealt[k]->path);
  return out;
}

Result<std::vector<FileStat>> range_numstat(const std::filesystem::path& folder, const cli::Args& diff_args,
                                            const std::function<void(const std::vector<std::string>&)>& listed) {
  // A listing git cannot give is left to the whole run, whose error is the answer.
  auto raw = cli::collect({.folder = folder, .args = with_format(diff_args, {"--raw", "-z"}),
                           .failure = cli::exit_failure});
  std::optional<std::vector<RawEntry>> entries = raw ? parse_raw(raw->out) : std::nullopt;
  if (!entries) return whole_run(folder, diff_args);
  if (entries->empty()) return std::vector<FileStat>{};
  std::vector<std::string> paths;
  paths.reserve(entries->size());
  for (const auto& entry : *entries) paths.push_back(text::utf8_lossy(entry.path));
  if (listed) listed(paths);

  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  NumstatShares plan = share_files(*entries, std::min(processors, kMostRuns), kLeastShare);
  const auto too_long = [](const std::vector<std::string>& share) {
    std::size_t bytes = 0;
    for (const auto& path : share) bytes += path.size() + 1;
    return bytes > kShareArgBytes;
  };
  if (plan.shares.size() < 2 || std::any_of(plan.shares.begin(), plan.shares.end(), too_long))
    return whole_run(folder, diff_args);

  std::vector<std::future<Result<std::vector<FileStat>>>> runs;
  for (std::size_t k = 1; k < plan.shares.size(); ++k)
    runs.push_back(std::async(std::launch::async, [&, k] { return share_run(folder, diff_args, plan.shares[k]); }));
  std::vector<Result<std::vector<FileStat>>> counted;
  counted.push_back(share_run(folder, diff_args, plan.shares[0]));
  for (auto& run : runs) counted.push_back(run.get());

  // Put back in the listing's order; anything that does not match it exactly is
  // counted again by one run.
  std::unordered_map<std::string, FileStat> by_key;
  for (auto& share : counted) {
    if (!share) return whole_run(folder, diff_args);
    for (auto& stat : *share) by_key.emplace(key_of(stat.old_path, stat.path), std::move(stat));
  }
  if (by_key.size() != entries->size()) return whole_run(folder, diff_args);
  std::vector<FileStat> stats;
  stats.reserve(entries->size());
  for (const auto& entry : *entries) {
    const auto found =
        by_key.find(key_of(entry.old_path.empty() ? std::nullopt : std::optional(text::utf8_lossy(entry.old_path)),
                           text::utf8_lossy(entry.path)));
    if (found == by_key.end()) return whole_run(folder, diff_args);
    stats.push_back(std::move(found->second));
  }
  return stats;
}

}  // namespace vorn::git::units
