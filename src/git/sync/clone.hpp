#pragma once
// What a clone needs around its git run: the folder-name rule, the observer that
// turns git's "--progress" output into throttled "clone-progress" events, the
// failure a failed run becomes, the removal of what a failed run left, and the
// recording of a finished clone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "git/run/net_run.hpp"
#include "git/remotes/url.hpp"

namespace vorn::git::sso {
struct CloneProbe;
}

namespace vorn::git::clone {

// ---- folder names ------------------------------------------------------------------

// "LPT" followed by 1 to 9 or by a superscript one, two or three, byte for byte; the
// caller upper-cases the ASCII letters first.
bool is_lpt_device_name(std::string_view name);

// Whether the name can be a folder on every platform: not empty, "." or "..", none of
// <>":*/?\| nor a control character, not ending in a space or full stop, not ".git" in
// any letter case, and not a reserved device name (judged on the part before the first
// full stop).
bool check_folder_name(std::string_view name);

// ---- progress ------------------------------------------------------------------------

enum class ClonePhase : std::uint8_t { preparing, receiving, resolving, checkingOut };
std::string_view phase_name(ClonePhase phase);

struct ProgressEvent {
  std::uint32_t id = 0;
  ClonePhase phase = ClonePhase::preparing;
  std::uint8_t percent = 0;
  bool operator==(const ProgressEvent&) const = default;
};
// {"id", "phase", "percent"}, in this order.
nlohmann::ordered_json progress_json(const ProgressEvent& event);

// Sends one event; false when it could not be sent.
using ProgressEmit = std::function<bool(const ProgressEvent&)>;

// One progress line reduced to its phase and percent; nothing for any other line.
std::optional<std::pair<ClonePhase, std::uint8_t>> parse_progress_line(std::string_view line);

// The observer of one clone's error output. Fed from the run's one reader thread, so
// it holds no lock. A line never ended by CR or LF is dropped with the observer.
class CloneProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t max_line = 4096;
  static constexpr std::chrono::milliseconds min_gap{100};

  CloneProgress(std::uint32_t id, ProgressEmit emit) : id_(id), emit_(std::move(emit)) {}

 private:
  friend void parse_progress(CloneProgress& observer, std::string_view chunk, Clock::time_point now);
  std::uint32_t id_;
  ProgressEmit emit_;
  std::string line_;
  std::optional<Clock::time_point> last_time_;
  ClonePhase last_phase_ = ClonePhase::preparing;
  std::uint8_t last_percent_ = 0;
};

// Takes one chunk of error output: the last progress line it ends counts, and is
// sent unless it repeats the last event's phase below 100 % within 100 ms. A failed
// send is logged and the clone goes on.
void parse_progress(CloneProgress& observer, std::string_view chunk,
                    CloneProgress::Clock::time_point now = CloneProgress::Clock::now());

// ---- after the run -------------------------------------------------------------------

// The error a failed clone answers. A failed run (start failure, cancel, stall) is
// returned as it is; otherwise git's error output decides, the sign-in diagnosis
// explaining single sign-on and authentication failures. Except when git said the
// destination is not empty, what the run left is removed first.
CommandError classify_failure(const std::filesystem::path& parent, const std::filesystem::path& destination,
                              bool created, const Result<net_run::NetRunOutput>& run, const sso::CloneProbe& probe);

// Removes what a failed clone left: the whole destination when the clone created it,
// else only its contents. Only a real folder (no link) whose canonical parent is
// `parent` is touched; each removal is tried up to six times, 200 ms apart. Never fails.
void remove_failed_destination(const std::filesystem::path& parent, const std::filesystem::path& destination,
                               bool created);

// What recording a finished clone needs of the settings and the library, which the
// library supplies: the new repository's summary, the remembered parent folder, and
// the library entry.
template <class Summary>
class CloneLedger {
 public:
  virtual ~CloneLedger() = default;
  virtual Result<Summary> summarise(const std::filesystem::path& destination) = 0;
  // Saves "cloneParent"; a failure leaves the library untouched.
  virtual Status remember_parent(const std::filesystem::path& parent) = 0;
  // Records the repository, clearing its clone mark.
  virtual void record(const Summary& summary, std::optional<std::string> clone_url) = 0;
};

// After a successful run: remembers the canonical parent and records the repository
// with its remote's URL. `destination` is canonical. A failure leaves the folder and
// the mark as they are.
template <class Summary>
Result<Summary> record_clone(const std::filesystem::path& parent, CloneLedger<Summary>& ledger,
                             const std::filesystem::path& destination) {
  auto canonical_parent = paths::canonicalize(parent);
  if (!canonical_parent) return std::unexpected(canonical_parent.error());
  auto summary = ledger.summarise(destination);
  if (!summary) return std::unexpected(summary.error());
  if (auto saved = ledger.remember_parent(*canonical_parent); !saved) return std::unexpected(saved.error());
  ledger.record(*summary, url::remote_url(destination));
  return summary;
}

}  // namespace vorn::git::clone
