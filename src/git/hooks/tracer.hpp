#pragma once
// Following git's hooks while a commit or push runs: git's trace2 events say when each
// hook started and ended, the stamped chunks of its error output say what it printed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/io.hpp"
#include "git/hooks/attribute.hpp"
#include "git/hooks/events.hpp"
#include "git/hooks/trace.hpp"
#include "git/run/net_run.hpp"

namespace vorn::git::hooks::tracer {

// One hook start and what it printed; no code until its exit was seen (-1 when git
// reported none).
struct HookRun {
  std::string hook;
  std::string output;
  std::optional<std::int32_t> code;
  bool operator==(const HookRun&) const = default;
};

struct OutputChunk {
  Ticks at = 0;
  std::string bytes;
};

Ticks now();

class HookTracker final : public net_run::HookTrace {
 public:
  HookTracker(HookEventSink sink, std::filesystem::path run_folder, io::UniqueFd file);
  ~HookTracker() override;

  // net_run::HookTrace: the run's side.
  std::filesystem::path trace_file() const override { return run_folder_ / "trace.json"; }
  bool wants_stdout() const override { return false; }
  // Stamps the chunk with the system time now and queues it; safe from any thread.
  void record(bool from_stderr, std::string_view chunk, std::chrono::milliseconds at) override;
  void poll() override { pump(); }
  bool hook_open() const override { return !running_.empty(); }
  void finish() override;

  // Queues a chunk with a given arrival time (what record() does with the time now).
  void send(Ticks at, std::string bytes);
  // One live pass; `t1` and `t2` are the pass's start and the moment the events were read.
  void pump();
  void pump_at(Ticks t1, Ticks t2);
  // Applies one trace event.
  void on_event(const trace::TraceEvent& event);
  void emit(const std::string& hook, const std::string& text);
  // The runs seen, in start order; complete after finish().
  const std::vector<HookRun>& runs() const { return runs_; }
  const std::filesystem::path& run_folder() const { return run_folder_; }

 private:
  void walk(std::vector<trace::TraceEvent> events, std::vector<OutputChunk> chunks, std::optional<std::pair<Ticks, Ticks>> hold);
  std::vector<OutputChunk> take_chunks();
  std::vector<trace::TraceEvent> read_events();
  void handle(const OutputChunk& chunk);

  HookEventSink sink_;
  std::filesystem::path run_folder_;
  io::UniqueFd file_;
  std::string partial_line_;
  trace::TraceState state_;
  std::mutex chunk_mutex_;
  std::vector<OutputChunk> incoming_;
  std::vector<trace::TraceEvent> pending_events_;
  std::vector<OutputChunk> pending_chunks_;
  std::vector<attribute::HookWindow> windows_;
  attribute::OutputStates outputs_;
  std::vector<HookRun> runs_;
  std::vector<std::pair<std::uint32_t, std::size_t>> running_;
  bool finished_ = false;
};

// The trace root: "vorn-trace" in the user's private temporary folder.
std::filesystem::path trace_root();
// Makes a run folder with its "trace.json" under the root and the tracker for it; none
// (after the warning "hook tracer failed") when that cannot be done. Without a sink
// events are discarded.
std::shared_ptr<HookTracker> create_trace_file(HookEventSink sink = {});
std::shared_ptr<HookTracker> create_trace_file_in(const std::filesystem::path& root, HookEventSink sink,
                                                  std::error_code* error = nullptr);
// Removes run folders under the root last written more than a day before `now`.
void sweep_stale_folders(const std::filesystem::path& root, std::filesystem::file_time_type now);

namespace testing {
// Sets the process-wide counter for run folder names.
void set_counter(std::uint64_t value);
}

}  // namespace vorn::git::hooks::tracer
