/*
 * Turns the text of git's trace2 event file into hook start and exit events. Each line is screened
 * as text, parsed from JSON into a flat record, checked against the run's sid, and then becomes an
 * event or is dropped. The caller's TraceState carries the sid and the open hooks from one call to
 * the next, so chunks must come in file order with the same state. A line that fails a check is
 * skipped and does not stop the lines after it.
 */
#include "git/hooks/trace.hpp"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/utc_time.hpp"

namespace vorn::git::hooks::trace {

namespace {

struct Line {
  std::string event;
  std::string sid;
  std::optional<std::string> time;
  std::optional<std::uint32_t> child_id;
  std::optional<std::string> child_class;
  std::optional<std::string> hook_name;
  std::optional<std::int32_t> code;
};

bool valid_utf8(std::string_view bytes) { return text::utf8_lossy(bytes) == bytes; }

// A string member, absent, or null; false for any other type.
bool read_text(const nlohmann::json& object, const char* key, std::optional<std::string>& into) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

// Fits the number into Int or refuses it: for a 32-bit unsigned child_id both 4294967296 and -1
// give false. The unsigned case comes first because the library counts such numbers as integers
// too. Fractions are refused like any other type.
template <class Int>
bool read_integer(const nlohmann::json& object, const char* key, std::optional<Int>& into) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > std::uint64_t(std::numeric_limits<Int>::max())) return false;
    into = Int(v);
    return true;
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < std::int64_t(std::numeric_limits<Int>::min()) || v > std::int64_t(std::numeric_limits<Int>::max()))
      return false;
    into = Int(v);
    return true;
  }
  return false;
}

std::optional<Line> parse_line(std::string_view text) {
  bool duplicate = false;
  std::set<std::string> keys;
  // The finished object holds each key once, so repeats have to be caught while parsing. Depth 1
  // is the outermost object; repeats deeper down are let through.
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  nlohmann::json object = nlohmann::json::parse(text, watch, false);
  if (object.is_discarded() || !object.is_object() || duplicate) return std::nullopt;
  Line line;
  std::optional<std::string> event, sid;
  if (!read_text(object, "event", event) || !read_text(object, "sid", sid) || !event || !sid) return std::nullopt;
  line.event = std::move(*event);
  line.sid = std::move(*sid);
  if (!read_text(object, "time", line.time) || !read_integer(object, "child_id", line.child_id) ||
      !read_text(object, "child_class", line.child_class) || !read_text(object, "hook_name", line.hook_name) ||
      !read_integer(object, "code", line.code))
    return std::nullopt;
  return line;
}

}  // namespace

Ticks time_of(const TraceEvent& event) {
  return std::visit([](const auto& e) { return e.time; }, event);
}

std::optional<Ticks> parse_time(std::string_view text) {
  std::string seconds;
  std::string_view fraction;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    if (!text.ends_with('Z') || dot == text.size() - 1) return std::nullopt;
    seconds = std::string(text.substr(0, dot)) + "Z";
    fraction = text.substr(dot + 1, text.size() - dot - 2);
    if (fraction.size() > 9) return std::nullopt;
    for (char c : fraction)
      if (c < '0' || c > '9') return std::nullopt;
  } else {
    seconds = std::string(text);
  }
  auto whole = time::parse_utc_timestamp(seconds);
  if (!whole || *whole < 0) return std::nullopt;
  std::int64_t nanos = 0;
  // Pads the fraction to nine digits, then cuts it to ticks of 100 ns: ".25" gives 250000000 ns,
  // so 2500000 ticks.
  for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return *whole * 10'000'000 + nanos / 100;
}

std::vector<TraceEvent> read_lines(TraceState& state, std::string_view chunk) {
  std::vector<TraceEvent> events;
  while (!chunk.empty()) {
    const std::size_t end = chunk.find('\n');
    const std::string_view line = chunk.substr(0, end);
    chunk = end == std::string_view::npos ? std::string_view{} : chunk.substr(end + 1);
    if (!valid_utf8(line)) continue;
    // This text search spares other processes' lines a full parse. It may also match inside a
    // nested object, so the parsed sid is compared again below.
    if (state.sid && line.find(state.needle) == std::string_view::npos) continue;
    auto parsed = parse_line(line);
    if (!parsed) continue;
    // The first line that parses fixes the sid, even when it is no hook event or has no time.
    if (!state.sid) {
      state.sid = parsed->sid;
      state.needle = "\"sid\":" + nlohmann::json(parsed->sid).dump();
    } else if (parsed->sid != *state.sid) {
      continue;
    }
    if (!parsed->time) continue;
    auto time = parse_time(*parsed->time);
    if (!time || !parsed->child_id) continue;
    const std::uint32_t child = *parsed->child_id;
    if (parsed->event == "child_exit") {
      // The map holds hook children only, so the exit of another child ends here, as does a second
      // exit for the same id.
      if (state.open_hooks.erase(child) == 0) continue;
      events.push_back(HookExit{child, parsed->code.value_or(-1), *time});
    } else if (parsed->event == "child_start" && parsed->child_class == "hook" && parsed->hook_name) {
      state.open_hooks[child] = *parsed->hook_name;
      events.push_back(HookStart{*parsed->hook_name, child, *time});
    }
  }
  return events;
}

}  // namespace vorn::git::hooks::trace
