/*
 * Matches what git prints on its error output to the hook that was running, by comparing arrival
 * times with the times in the trace file. Chunks are queued under a mutex; each pass takes them,
 * reads the new trace lines and walks both in time order, updating windows and runs and telling
 * the sink. Only the incoming queue is locked, so passes and finish() must not overlap. A live
 * pass may put back a recent exit with all that follows it; finish() settles everything. The
 * tracker owns its run folder and deletes it at the end.
 */
#include "git/hooks/tracer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/io.hpp"
#include "base/app_dirs.hpp"
#include "base/logging.hpp"

namespace vorn::git::hooks::tracer {

namespace fs = std::filesystem;
using attribute::grace;

namespace {

std::atomic<std::uint64_t> folder_counter{0};
std::once_flag sweep_once;

// Stands for a walk without an end, and in pump_at for a `t2` still to be read from the clock.
constexpr Ticks no_limit = std::numeric_limits<Ticks>::max();

}  // namespace

Ticks now() {
  using namespace std::chrono;
  return duration_cast<duration<Ticks, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch()).count();
}

HookTracker::HookTracker(HookEventSink sink, fs::path run_folder, io::UniqueFd file)
    : sink_(std::move(sink)), run_folder_(std::move(run_folder)), file_(std::move(file)) {}

// Covers a tracker dropped without finish(); after finish() the folder is already gone and the
// removal does nothing.
HookTracker::~HookTracker() {
  file_.reset();
  std::error_code ignored;
  fs::remove_all(run_folder_, ignored);
}

void HookTracker::record(bool, std::string_view chunk, std::chrono::milliseconds) { send(now(), std::string(chunk)); }

void HookTracker::send(Ticks at, std::string bytes) {
  std::lock_guard lock(chunk_mutex_);
  incoming_.push_back({at, std::move(bytes)});
}

std::vector<OutputChunk> HookTracker::take_chunks() {
  std::vector<OutputChunk> chunks = std::move(pending_chunks_);
  pending_chunks_.clear();
  {
    std::lock_guard lock(chunk_mutex_);
    for (auto& chunk : incoming_) chunks.push_back(std::move(chunk));
    incoming_.clear();
  }
  // Chunks put back by the last pass stand before the new ones, and the stable sort keeps that
  // order for equal stamps.
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return chunks;
}

std::vector<trace::TraceEvent> HookTracker::read_events() {
  std::vector<trace::TraceEvent> events = std::move(pending_events_);
  pending_events_.clear();
  // A failed read keeps what came before it; the next pass reads on.
  (void)io::read_chunks(
      file_.get(),
      [&](std::string_view chunk) {
        partial_line_.append(chunk);
        return true;
      },
      8192);
  // Only text up to the last line feed is parsed. A line git has half written stays in
  // partial_line_ until a later pass reads the rest.
  const std::size_t last = partial_line_.rfind('\n');
  if (last == std::string::npos) return events;
  for (auto& event : trace::read_lines(state_, std::string_view(partial_line_).substr(0, last + 1)))
    events.push_back(std::move(event));
  partial_line_.erase(0, last + 1);
  return events;
}

void HookTracker::handle(const OutputChunk& chunk) {
  if (auto piece = attribute::attribute_output(windows_, outputs_, chunk.bytes, chunk.at)) emit(piece->first, piece->second);
}

// Hands on the output up to each event's cut before applying the event, so that output is judged
// by the windows as they stood before it. A start cuts at its own time. After an exit at 1000 with
// the next event at 5000, a failed hook's cut is 5000, a successful one's is 1000 + grace but no
// later than 5000. With no next event, a failed hook's cut is open.
void HookTracker::walk(std::vector<trace::TraceEvent> events, std::vector<OutputChunk> chunks,
                       std::optional<std::pair<Ticks, Ticks>> hold) {
  std::size_t next_chunk = 0;
  auto handle_until = [&](Ticks limit) {
    while (next_chunk < chunks.size() && chunks[next_chunk].at <= limit) handle(chunks[next_chunk++]);
  };
  for (std::size_t k = 0; k < events.size(); ++k) {
    const trace::TraceEvent& event = events[k];
    const Ticks t = trace::time_of(event);
    const std::optional<Ticks> next = k + 1 < events.size() ? std::optional(trace::time_of(events[k + 1])) : std::nullopt;
    Ticks cut = t;
    if (const auto* exit = std::get_if<trace::HookExit>(&event)) {
      // True for an exit within `grace` of the pass. It is put back with all later events and
      // chunks, so their order holds, and goes through once a pass starts more than `grace` after
      // it. An exit stamped further ahead than that is not held, so a clock out of step cannot
      // block the queue.
      if (hold && t + grace >= hold->first && t <= hold->second + grace) {
        // The hook's late output may still be on its way: finish it in a later pass.
        handle_until(t);
        pending_events_.assign(std::make_move_iterator(events.begin() + std::ptrdiff_t(k)),
                               std::make_move_iterator(events.end()));
        pending_chunks_.assign(std::make_move_iterator(chunks.begin() + std::ptrdiff_t(next_chunk)),
                               std::make_move_iterator(chunks.end()));
        return;
      }
      if (exit->code == 0) cut = std::max(t, next ? std::min(t + grace, *next) : t + grace);
      else cut = next ? std::max(t, *next) : no_limit;
    }
    handle_until(cut);
    on_event(event);
  }
  handle_until(no_limit);
}

void HookTracker::pump() {
  const Ticks t1 = now();
  pump_at(t1, no_limit);
}

void HookTracker::pump_at(Ticks t1, Ticks t2) {
  if (finished_) return;
  // Chunks are taken before the file is read, so the start lines git wrote before those chunks
  // arrived can be seen in the same pass. The other way round, a chunk could come up before its
  // hook is known.
  auto chunks = take_chunks();
  auto events = read_events();
  if (t2 == no_limit) t2 = now();
  walk(std::move(events), std::move(chunks), std::pair{t1, t2});
}

void HookTracker::on_event(const trace::TraceEvent& event) {
  if (const auto* start = std::get_if<trace::HookStart>(&event)) {
    // Output state is kept by hook name, so a carriage return left from an earlier run of the same
    // hook must not reach into this one.
    if (auto found = outputs_.find(start->hook); found != outputs_.end()) found->second.pending_cr = false;
    // A failed hook's window has no end at its exit; the next hook's start closes it.
    for (auto& window : windows_)
      if (window.exited && !window.end) window.end = start->time;
    windows_.push_back({start->hook, start->child, start->time, std::nullopt, false});
    runs_.push_back({start->hook, {}, std::nullopt});
    // Holds an index, not a pointer, because runs_ may move its elements as it grows.
    running_.emplace_back(start->child, runs_.size() - 1);
    if (sink_) sink_(HookStarted{start->hook});
    return;
  }
  const auto& exit = std::get<trace::HookExit>(event);
  // Searches from the newest window, since that is the one still open for the child. Text still
  // pending is sent before HookFinished.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->child != exit.child || it->end) continue;
    it->exited = true;
    if (exit.code == 0) it->end = exit.time;
    const std::string hook = it->hook;
    if (auto piece = attribute::flush_pending(outputs_, hook)) emit(piece->first, piece->second);
    break;
  }
  auto running = std::find_if(running_.begin(), running_.end(), [&](const auto& r) { return r.first == exit.child; });
  if (running == running_.end()) return;
  HookRun& run = runs_[running->second];
  running_.erase(running);
  run.code = exit.code;
  if (sink_) sink_(HookFinished{run.hook, exit.code});
}

void HookTracker::emit(const std::string& hook, const std::string& text) {
  // A hook may run more than once under one name; the text belongs to its latest run.
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
    if (it->hook == hook) {
      it->output += text;
      break;
    }
  }
  if (sink_) sink_(HookOutput{hook, text});
}

void HookTracker::finish() {
  if (finished_) return;
  auto chunks = take_chunks();
  auto events = read_events();
  // Without a hold no exit is put back, so this walk uses up all events and chunks.
  walk(std::move(events), std::move(chunks), std::nullopt);
  std::vector<std::string> names;
  for (const auto& window : windows_)
    if (std::find(names.begin(), names.end(), window.hook) == names.end()) names.push_back(window.hook);
  for (const auto& name : names)
    if (auto piece = attribute::flush_pending(outputs_, name)) emit(piece->first, piece->second);
  finished_ = true;
  sink_ = nullptr;
  file_.reset();
  std::error_code ignored;
  fs::remove_all(run_folder_, ignored);
}

fs::path trace_root() { return app_dirs::temp() / "vorn-trace"; }

void sweep_stale_folders(const fs::path& root, fs::file_time_type now) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // The status of the entry itself is asked for, so a link to a folder is left alone.
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec || status.type() != fs::file_type::directory) continue;
    const auto written = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || written > now || now - written <= std::chrono::hours(24)) continue;
    fs::remove_all(it->path(), entry_ec);
  }
}

std::shared_ptr<HookTracker> create_trace_file_in(const fs::path& root, HookEventSink sink, std::error_code* error) {
  auto fail = [&](std::error_code ec) -> std::shared_ptr<HookTracker> {
    logging::warn(logging::modules::git_hooks_tracer, "hook tracer failed", {logging::LogField::io(ec)});
    if (error) *error = ec;
    return nullptr;
  };
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return fail(io::last_error());
  struct stat st{};
  // lstat does not follow links, so a root that is a symbolic link is refused even if it leads to
  // a folder.
  if (::lstat(root.c_str(), &st) != 0) return fail(io::last_error());
  if (!S_ISDIR(st.st_mode)) return fail(std::make_error_code(std::errc::not_a_directory));
  std::call_once(sweep_once, [&] { sweep_stale_folders(root, fs::file_time_type::clock::now()); });

  fs::path run_folder;
  std::error_code taken;
  // A name can be taken by a folder left from an earlier process with the same id, so the next
  // number is tried, 16 times at most.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::uint64_t number = folder_counter.fetch_add(1);
    fs::path candidate = root / (std::to_string(::getpid()) + "-" + std::to_string(number));
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      run_folder = std::move(candidate);
      break;
    }
    if (errno != EEXIST) return fail(io::last_error());
    taken = io::last_error();
  }
  if (run_folder.empty()) return fail(taken);
  const fs::path file = run_folder / "trace.json";
  io::UniqueFd fd(::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) {
    // Read before the cleanup, which could overwrite errno. No tracker owns the folder yet, so it
    // is removed here.
    const auto ec = io::last_error();
    std::error_code ignored;
    fs::remove_all(run_folder, ignored);
    return fail(ec);
  }
  return std::make_shared<HookTracker>(std::move(sink), std::move(run_folder), std::move(fd));
}

std::shared_ptr<HookTracker> create_trace_file(HookEventSink sink) {
  // The root lives in the user's private temporary folder, never the shared /tmp.
  if (auto ec = app_dirs::make_private_folder(app_dirs::temp())) {
    logging::warn(logging::modules::git_hooks_tracer, "hook tracer failed", {logging::LogField::io(ec)});
    return nullptr;
  }
  return create_trace_file_in(trace_root(), std::move(sink));
}

namespace testing {
// Going back to a number whose folder still exists sends the next creation into its retry loop.
void set_counter(std::uint64_t value) { folder_counter.store(value); }
}  // namespace testing

}  // namespace vorn::git::hooks::tracer
