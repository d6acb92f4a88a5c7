/*
 * Turns a JSON report from the page into one log line. from_json picks the report type by its
 * "source" tag and throws on a missing or mistyped field; line_for then builds the text from
 * checked words only. ClientLogger::report puts that line through one of two limiters, kept apart
 * so that a burst of debug reports cannot use up the allowance of errors and warnings. The
 * detailed-logs switch, shared with the logging module, decides whether debug reports are
 * considered at all.
 */
#include "app/client_log.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "base/error.hpp"
#include "base/fields.hpp"
#include "platform/opener.hpp"

namespace vorn::client_log {
namespace {

using nlohmann::json;

[[noreturn]] void fail(std::string message) { throw std::invalid_argument(std::move(message)); }

const json& field(const json& o, const char* key) {
  return *fields::or_throw(fields::required(o, key));
}

std::string text_field(const json& o, const char* key) {
  const json& v = field(o, key);
  if (!v.is_string()) fail(fields::wrong_type_shown(v, "a string"));
  return v.get<std::string>();
}

bool bool_field(const json& o, const char* key) {
  const json& v = field(o, key);
  if (!v.is_boolean()) fail(fields::wrong_type_shown(v, "a boolean"));
  return v.get<bool>();
}

// "at" may be missing or null.
std::optional<std::string> location_field(const json& o) {
  auto it = o.find("at");
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(fields::wrong_type_shown(*it, "a string"));
  return it->get<std::string>();
}

ClientLogArea area_field(const json& o) {
  const json& v = field(o, "area");
  if (!v.is_string()) fail(fields::wrong_type_shown(v, "a string"));
  const auto& name = v.get_ref<const std::string&>();
  // The match is exact, so "App" is refused. A new area has to be added to this list and to the
  // message below as well as to area_name, or reports naming it will be rejected.
  for (auto a : {ClientLogArea::app, ClientLogArea::graph, ClientLogArea::diff, ClientLogArea::terminal})
    if (area_name(a) == name) return a;
  fail(fields::unknown_variant(name, "one of `app`, `graph`, `diff`, `terminal`"));
}

// The length counts bytes. One digit, punctuation mark or non-ASCII byte refuses the whole text
// instead of being cut out: "TypeError" passes as a name, while "Error2" becomes plain "Error".
bool allowed_word(std::string_view text, std::size_t longest) {
  return !text.empty() && text.size() <= longest && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '_';
  });
}

std::string safe_name(const std::string& name) { return allowed_word(name, 32) ? name : "Error"; }
std::string safe_what(const std::string& what) { return allowed_word(what, 48) ? what : "unnamed"; }

std::string safe_kind(const std::string& kind) {
  if (kind == "local" || VornErrorKind::deserialize(json(kind))) return kind;
  return "unknown";
}

// A location that fails the check is dropped, not replaced by a word, so line_for must then choose
// a pattern without "at".
std::optional<std::string> safe_location(const std::optional<std::string>& at) {
  if (!at || !logging::script_location(*at)) return std::nullopt;
  return at;
}

// Each "{}" of the template, left to right, replaced by the next value.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Inserted values are not scanned again, so braces inside a value stay as they are. With "{}
    // failed ({})" and the values "open" and "local" the result is "open failed (local)". Once the
    // values run out, a further "{}" is copied as text.
    if (pattern.compare(i, 2, "{}") == 0 && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

std::string_view area_name(ClientLogArea area) {
  switch (area) {
    case ClientLogArea::app: return "app";
    case ClientLogArea::graph: return "graph";
    case ClientLogArea::diff: return "diff";
    case ClientLogArea::terminal: return "terminal";
  }
  return "app";
}

void from_json(const json& value, ClientLog& entry) {
  if (!value.is_object()) fail(fields::wrong_type_shown(value, "internally tagged enum ClientLog"));
  const json& source = field(value, "source");
  if (!source.is_string()) fail(fields::wrong_type_shown(source, "a string"));
  const auto& tag = source.get_ref<const std::string&>();
  // The branches fill a local report and assign it only after its last field has been read, so a
  // throw leaves the caller's entry as it was.
  if (tag == "failure") {
    FailureReport r;
    r.what = text_field(value, "what");
    r.kind = text_field(value, "kind");
    r.debug = bool_field(value, "debug");
    entry.report = std::move(r);
  } else if (tag == "uncaught") {
    UncaughtReport r;
    r.name = text_field(value, "name");
    r.at = location_field(value);
    r.rejection = bool_field(value, "rejection");
    entry.report = std::move(r);
  } else if (tag == "render") {
    RenderReport r;
    r.name = text_field(value, "name");
    r.at = location_field(value);
    r.area = area_field(value);
    entry.report = std::move(r);
  } else {
    fail(fields::unknown_variant(tag, "one of `failure`, `uncaught`, `render`"));
  }
}

ClientLine line_for(const ClientLog& entry) {
  using logging::LogLevel;
  if (const auto* f = std::get_if<FailureReport>(&entry.report)) {
    return {f->debug ? LogLevel::debug : LogLevel::warn,
            fill("{} failed ({})", {safe_what(f->what), safe_kind(f->kind)}), f->debug};
  }
  if (const auto* u = std::get_if<UncaughtReport>(&entry.report)) {
    std::string name = safe_name(u->name);
    auto at = safe_location(u->at);
    std::string_view pattern = u->rejection ? (at ? "unhandled rejection {} at {}" : "unhandled rejection {}")
                                            : (at ? "uncaught {} at {}" : "uncaught {}");
    return {LogLevel::error, at ? fill(pattern, {name, *at}) : fill(pattern, {name}), false};
  }
  // The two other alternatives are ruled out above. A fourth report type without a branch of its
  // own would make this std::get throw.
  const auto& r = std::get<RenderReport>(entry.report);
  std::string name = safe_name(r.name);
  auto at = safe_location(r.at);
  return {LogLevel::error,
          at ? fill("render error {} in {} at {}", {name, area_name(r.area), *at})
             : fill("render error {} in {}", {name, area_name(r.area)}),
          false};
}

ClientLogger::ClientLogger(Clock now) : now_(std::move(now)) {}

// Fixed windows, not a sliding one: a window opens with the first report after the previous one
// has run out. The caller must hold the mutex, since the counters are changed here without a lock.
bool ClientLogger::admit(Limiter& limiter, std::chrono::steady_clock::time_point now,
                         std::string_view dropped_message) {
  // A clock that reads earlier than the window's start cannot end the window.
  bool window_over = !limiter.start || (now >= *limiter.start && now - *limiter.start >= window);
  if (window_over) {
    // No timer reports the losses; they are logged when the next report on this limiter arrives
    // after the window. With 75 reports in one window, 60 are written and the first report of the
    // next window is preceded by a line with the count 15. That line does not use up the
    // allowance.
    if (limiter.dropped > 0) {
      logging::LogField count = logging::LogField::count(limiter.dropped);
      logging::log(logging::modules::logging, logging::LogLevel::warn, dropped_message, {&count, 1});
    }
    limiter.start = now;
    // The report that opens the window counts as its first, which leaves room for 59 more.
    limiter.written = 1;
    limiter.dropped = 0;
    return true;
  }
  if (limiter.written >= per_window) {
    // The count stops at its maximum, because wrapping to 0 would make the loss look like none.
    if (limiter.dropped < std::numeric_limits<std::uint32_t>::max()) ++limiter.dropped;
    return false;
  }
  ++limiter.written;
  return true;
}

void ClientLogger::report(const ClientLog& entry) {
  // Read before the lock is taken, so a call that waited can carry a time earlier than the start
  // set by another thread; admit treats such a time as still inside the window.
  auto now = now_();
  std::lock_guard lock(mutex_);
  ClientLine line = line_for(entry);
  // Tested before admit, so debug reports discarded by the switch neither use the debug allowance
  // nor count as dropped.
  if (line.debug && !logging::detailed_logs.load()) return;
  bool write = line.debug ? admit(debug_, now, "page debug lines dropped") : admit(ordinary_, now, "page lines dropped");
  if (write) logging::log(logging::modules::client, line.level, line.text);
}

ClientLogger& process_logger() {
  static ClientLogger logger;
  return logger;
}

void set_detailed_logs(bool on) {
  // The exchange reads and sets the switch in one step, so of two calls turning it on at once only
  // one sees a change and logs it.
  if (logging::detailed_logs.exchange(on) != on)
    logging::info(logging::modules::commands, on ? "detailed logs on" : "detailed logs off");
}

Status show_logs(const std::filesystem::path& log_folder) {
  CommandError failed(ErrorKind::logsFailed);
  if (logging::log_unavailable.load() || log_folder.empty()) return std::unexpected(failed);
  // A true result means failure here, the reverse of open_folder below.
  if (app_dirs::make_private_folder(log_folder)) return std::unexpected(failed);
  if (!platform::opener::open_folder(log_folder)) return std::unexpected(failed);
  return {};
}

}  // namespace vorn::client_log
