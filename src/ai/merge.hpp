#pragma once
// The AI merge of one whole conflicted file while a squash preview or a branch rebase
// replays commits in memory: a size gate asked before the contents are read, then the
// merge itself, run as the repository's AI job, checked for stray marker lines and
// given the line ends and the final newline of the side built so far.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/regions.hpp"
#include "ai/runner.hpp"
#include "ai/tools.hpp"
#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/replay/replay.hpp"
#include "git/run/net_ops.hpp"

namespace vorn::ai::merge {

extern const AiTask MERGE_TASK;

inline constexpr std::uint64_t max_side_bytes = 40'000;
inline constexpr std::uint64_t max_total_bytes = 300'000;
inline constexpr std::size_t zero_byte_window = 8000;

// The tool's reply, and what a merge answers.
struct Answer {
  std::string merged;
  std::string explanation;
};
// {"merged", "explanation"} or ["merged", "explanation"]; throws when it does not fit.
void from_json(const nlohmann::json& value, Answer& answer);

// The header, then the base (or the note that there is none), ours and theirs under
// their headings, each copied byte for byte.
std::string merge_payload(std::string_view file, const regions::ConflictLabels& labels,
                          const std::optional<std::string>& base, std::string_view ours, std::string_view theirs);

// With `crlf`, every "\n" not directly after a "\r" becomes "\r\n"; otherwise the text
// as it is.
std::string adapt_line_endings(std::string_view merged, bool crlf);

// The result ends with a line end exactly when ours does (an empty ours changes
// nothing): one is added ("\r\n" for a CRLF ours) or one is taken off.
void match_final_newline(std::string& result, std::string_view ours, bool crlf);

class Resolver final : public git::squash::MergeResolver {
 public:
  // Resolves the repository's tool (its failure is the answer) and writes the ours
  // label: "<short base> with earlier commits of <short branch>".
  static Result<std::unique_ptr<Resolver>> create(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                                                  Bins& bins, std::string_view path, std::string_view base_name,
                                                  std::string_view branch_name);

  bool fits(std::uint64_t ours, std::uint64_t theirs, bool has_base, std::uint64_t base) override;
  // `cancel` is the replay's flag: when it is already set once the AI job is
  // registered, the tool never starts. cancel_rebase sets that flag before it looks
  // for the AI step, and the job registers before reading it, so one of the two sees
  // the other.
  Result<Merged> resolve(std::string_view file, const std::optional<std::string>& base, const std::string& ours,
                         const std::string& theirs, std::string_view commit, std::string_view summary,
                         const git::CancelFlag& cancel) override;

  const std::string& ours_label() const { return ours_label_; }
  AiProvider tool() const { return resolved_.tool; }

 private:
  Resolver(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins, ResolvedAiTool resolved,
           std::string ours_label)
      : store_(store), locks_(locks), net_(net), bins_(bins), resolved_(std::move(resolved)),
        ours_label_(std::move(ours_label)) {}
  settings::Store& store_;
  RepoLocks& locks_;
  git::NetOps& net_;
  Bins& bins_;
  ResolvedAiTool resolved_;
  std::string ours_label_;
};

}  // namespace vorn::ai::merge

namespace vorn::git::squash {

// The resolver a replay hands conflicted files to; the error of the repository's tool
// resolution (`aiOff`, `aiNotAllowed`, ...) when the repository cannot have one.
Result<std::unique_ptr<MergeResolver>> replay_resolver(settings::Store& store, RepoLocks& locks, NetOps& net,
                                                       ai::Bins& bins, std::string_view path,
                                                       std::string_view base_name, std::string_view branch_name);

}  // namespace vorn::git::squash
