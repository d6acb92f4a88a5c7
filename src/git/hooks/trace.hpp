#pragma once
// git's trace2 event file, read as it grows: hook children starting and ending.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/hooks/attribute.hpp"

namespace vorn::git::hooks::trace {

struct HookStart {
  std::string hook;
  std::uint32_t child = 0;
  Ticks time = 0;
  bool operator==(const HookStart&) const = default;
};
struct HookExit {
  std::uint32_t child = 0;
  std::int32_t code = -1;
  Ticks time = 0;
  bool operator==(const HookExit&) const = default;
};
using TraceEvent = std::variant<HookStart, HookExit>;
Ticks time_of(const TraceEvent& event);

// One git run's reader state: the run's own process id (sid), fixed by the first
// parsable line, and the hook children started and not yet ended.
struct TraceState {
  std::optional<std::string> sid;
  std::string needle;  // "sid":"<sid>" as git writes it
  std::map<std::uint32_t, std::string> open_hooks;
};

// The hook events of complete lines (split at line feeds), in line order. Lines of
// other processes, other events and anything unreadable are passed over.
std::vector<TraceEvent> read_lines(TraceState& state, std::string_view chunk);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in ticks since the epoch; none before it or when
// the text does not fit.
std::optional<Ticks> parse_time(std::string_view text);

}  // namespace vorn::git::hooks::trace
