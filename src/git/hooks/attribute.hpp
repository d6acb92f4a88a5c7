#pragma once
// Which hook a chunk of git's error output belongs to, and how its bytes become the
// clean text pieces the user sees: whole characters, no terminal control, line breaks
// as line feeds, at most 65536 bytes per hook name and git run.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::git::hooks {

// System time in ticks of 100 ns since the Unix epoch: trace events and output chunks
// are stamped on this one clock.
using Ticks = std::int64_t;
inline constexpr Ticks ticks_per_ms = 10'000;

}  // namespace vorn::git::hooks

namespace vorn::git::hooks::attribute {

inline constexpr Ticks grace = 50 * ticks_per_ms;  // output still taken after a clean exit
inline constexpr std::uint64_t budget = 65536;      // emitted bytes per hook name and run
inline constexpr std::size_t longest_held_escape = 4096;
inline constexpr std::string_view cut_marker = "\n\u2026 output cut";

struct HookWindow {
  std::string hook;
  std::uint32_t child = 0;
  Ticks start = 0;
  std::optional<Ticks> end;
  bool exited = false;
};

struct HookOutputState {
  std::string pending;  // bytes held for the next chunk
  std::uint64_t emitted = 0;
  bool cut = false;
  bool pending_cr = false;  // the last flushed text ended with a carriage return
};
using OutputStates = std::map<std::string, HookOutputState, std::less<>>;

using Piece = std::pair<std::string, std::string>;  // hook name, text

// The newest window that had started at `at` and is open or ended at most 50 ms
// before; the chunk's ready text for that hook, or none.
std::optional<Piece> attribute_output(const std::vector<HookWindow>& windows, OutputStates& states,
                                      std::string_view chunk, Ticks at);
// What is held back for the hook name, cleaned and counted.
std::optional<Piece> flush_pending(OutputStates& states, const std::string& hook);
// Drops escape sequences and control characters other than tab and line feed; stops
// once more than `limit` bytes are written (so it may pass it by one character).
std::string clean_output(std::string_view text, std::optional<std::size_t> limit = std::nullopt);

}  // namespace vorn::git::hooks::attribute
