/*
 * Covers what surrounds a clone run: checking the folder name beforehand, turning git's progress
 * output into events, and explaining and cleaning up after a failure. Progress text arrives in
 * arbitrary chunks, so parse_progress keeps the unfinished line and the last event in the
 * CloneProgress it is handed, and the same object must see all chunks in order. After a failure
 * classify_failure picks the error and then calls remove_failed_destination, except when git found
 * the destination already in use. Removal is best effort: it retries, reports nothing, and never
 * replaces the error of the clone.
 */
#include "git/sync/clone.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/run/cli.hpp"
#include "git/net/failure.hpp"
#include "git/net/sso.hpp"
#include "git/remotes/url.hpp"
#include "base/logging.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/run/failure_texts.hpp"

namespace vorn::git::clone {
namespace {

namespace fs = std::filesystem;

// Touches ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The superscript digits one, two and three in UTF-8.
constexpr std::array<std::string_view, 3> superscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

// Exactly one digit from 1 to 9, or one superscript, may follow the prefix: "COM1" matches, "COM0"
// and "COM10" do not. The comparison is case-sensitive, so callers pass upper-case names.
bool is_numbered_device(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
  return std::find(superscripts.begin(), superscripts.end(), rest) != superscripts.end();
}

// Windows reserves device names whatever extension follows, so only the part before the first dot
// counts: "nul .txt" is cut to "nul ", trimmed to "nul", and matched as "NUL". A name such as
// ".con" has an empty stem and is not reserved.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  if (stem.empty()) return false;
  std::string upper(stem);
  for (char& c : upper) c = ascii_upper(c);
  static constexpr std::string_view plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(std::begin(plain), std::end(plain), upper) != std::end(plain)) return true;
  return is_numbered_device(upper, "COM") || is_lpt_device_name(upper);
}

struct Label {
  std::string_view text;
  ClonePhase phase;
};
// Git's English progress titles. Both counting and compressing report as preparing, so the
// percentage can fall back within that phase.
constexpr Label labels[] = {
    {"Counting objects", ClonePhase::preparing},  {"Compressing objects", ClonePhase::preparing},
    {"Receiving objects", ClonePhase::receiving}, {"Resolving deltas", ClonePhase::resolving},
    {"Updating files", ClonePhase::checkingOut},
};

// ---- removal ---------------------------------------------------------------------

constexpr int removal_tries = 6;
// Six tries have five pauses between them, so one stubborn entry costs about a second of waiting,
// on the calling thread.
constexpr std::chrono::milliseconds removal_pause{200};

// Tries a removal until it succeeds, the entry is gone or the tries run out.
template <class Remove>
void with_retries(Remove&& remove) {
  for (int attempt = 1; attempt <= removal_tries; ++attempt) {
    std::error_code ec = remove();
    // An entry that is already gone is the wanted result, so it ends the tries like a success.
    if (!ec || ec == std::errc::no_such_file_or_directory) return;
    if (attempt < removal_tries) std::this_thread::sleep_for(removal_pause);
  }
}

// symlink_status does not follow links, so a link to a folder is not a real folder here. Following
// it would let a removal reach files outside the destination.
bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(st);
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

// A file or link; when unlinking fails, an empty folder.
std::error_code remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int unlink_error = errno;
  if (unlink_error == ENOENT) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (::rmdir(path.c_str()) == 0) return {};
  // When both calls fail, the unlink error is reported, unless rmdir found the entry gone in the
  // meantime, which with_retries takes as done.
  return std::error_code(errno == ENOENT ? ENOENT : unlink_error, std::generic_category());
}

}  // namespace

// ---- folder names ----------------------------------------------------------------

bool is_lpt_device_name(std::string_view name) { return is_numbered_device(name, "LPT"); }

// Accepts a single path component that is also usable on Windows: no separators, control
// characters, reserved punctuation, device names, or trailing space or dot.
bool check_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Where char is signed, UTF-8 bytes would be negative and fail the test below 32; as unsigned
  // char, names such as "é" are accepted.
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return false;
    if (std::string_view("<>\":/?\\|*").find(char(c)) != std::string_view::npos) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  // A clone named ".git" (in any letter case) would make the parent folder a repository
  // whose configuration, hooks included, the clone's source wrote.
  std::string upper(name);
  for (char& c : upper) c = ascii_upper(c);
  if (upper == ".GIT") return false;
  return !is_reserved_device_name(name);
}

// ---- progress ----------------------------------------------------------------------

std::string_view phase_name(ClonePhase phase) {
  switch (phase) {
    case ClonePhase::preparing: return "preparing";
    case ClonePhase::receiving: return "receiving";
    case ClonePhase::resolving: return "resolving";
    case ClonePhase::checkingOut: return "checkingOut";
  }
  // Reached only by a value outside the enumerators; leaving default out of the switch lets the
  // compiler warn when a phase is added.
  return "preparing";
}

nlohmann::ordered_json progress_json(const ProgressEvent& event) {
  nlohmann::ordered_json j;
  j["id"] = event.id;
  j["phase"] = phase_name(event.phase);
  j["percent"] = event.percent;
  return j;
}

// Takes "remote: Counting objects:  45% (9/20)" apart into prefix, title, colon, spaces and
// number, and returns preparing with 45. Text after the percent sign is ignored, and a line
// without a percentage yields nothing.
std::optional<std::pair<ClonePhase, std::uint8_t>> parse_progress_line(std::string_view line) {
  if (line.starts_with("remote: ")) line.remove_prefix(8);
  const Label* found = nullptr;
  for (const Label& label : labels) {
    // The size test comes first, so the colon is never looked up past the end of a line holding
    // just the title.
    if (line.starts_with(label.text) && line.size() > label.text.size() && line[label.text.size()] == ':') {
      found = &label;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::string_view rest = line.substr(found->text.size() + 1);
  std::size_t spaces = 0;
  while (spaces < rest.size() && text::is_ascii_space(rest[spaces])) ++spaces;
  if (spaces == 0) return std::nullopt;
  rest.remove_prefix(spaces);
  std::size_t digits = 0;
  unsigned value = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    value = value * 10 + unsigned(rest[digits] - '0');
    // Stopping at a fourth digit also bounds value to 999 before the check, so it cannot overflow;
    // results above 100 are lowered to 100 below.
    if (++digits > 3) return std::nullopt;
  }
  if (digits == 0 || digits >= rest.size() || rest[digits] != '%') return std::nullopt;
  return std::pair{found->phase, std::uint8_t(std::min(value, 100u))};
}

// A chunk may end in the middle of a line, so the rest waits in line_ for the next call. Of
// several complete lines in a chunk only the last that parses counts, and at most one event goes
// out per call.
void parse_progress(CloneProgress& o, std::string_view chunk, CloneProgress::Clock::time_point now) {
  std::optional<std::pair<ClonePhase, std::uint8_t>> latest;
  for (char c : chunk) {
    if (c == '\r' || c == '\n') {
      // Git redraws a progress line with a carriage return, so "\r" ends a line just as "\n" does.
      // For "\r\n" the second character meets an empty line, which does not parse.
      if (auto match = parse_progress_line(o.line_)) latest = match;
      o.line_.clear();
    } else if (o.line_.size() < CloneProgress::max_line) {
      o.line_.push_back(c);
    }
  }
  if (!latest) return;
  auto [phase, percent] = *latest;
  // A clock reading before the last event counts as too soon.
  if (o.last_time_ && phase == o.last_phase_ && percent != 100 && now - *o.last_time_ < CloneProgress::min_gap) {
    return;
  }
  // Reached only for events let through, so the gap runs from the last of those: after 10% a quick
  // 12% is dropped and moves nothing, while 100% or a new phase passes at once. The state is set
  // before emitting and stands even if that fails.
  o.last_time_ = now;
  o.last_phase_ = phase;
  o.last_percent_ = percent;
  if (!o.emit_ || !o.emit_(ProgressEvent{o.id_, phase, percent})) {
    logging::warn(logging::modules::commands, "could not emit clone-progress");
  }
}

// ---- after the run -------------------------------------------------------------------

namespace {

// The error of a git run that exited with a failure (the "already exists" case aside).
CommandError failed_run_error(const net_run::NetRunOutput& run, const std::string& text, const sso::CloneProbe& probe) {
  // The order of the checks decides the result: blocked single sign-on first, then a missing
  // repository, then the remaining network errors. Text that no rule recognises falls back to the
  // general git failure with status and output.
  std::optional<CommandError> network = net::classify_failure(text);
  if (network && network->is(ErrorKind::ssoBlocked)) return sso::diagnose(*network, probe, text);
  // Before the authentication rule: a missing repository often also reads as refused credentials.
  if (failures::mentions(text, failures::repo_not_found)) {
    return CommandError(ErrorKind::repoNotFound);
  }
  if (!network) return cli::failure_error(cli::GitOutput{run.status, run.out, run.err});
  if (network->is(ErrorKind::authFailed)) return sso::diagnose(*network, probe, text);
  return *network;
}

}  // namespace

CommandError classify_failure(const fs::path& parent, const fs::path& destination, bool created,
                              const Result<net_run::NetRunOutput>& run, const sso::CloneProbe& probe) {
  std::string text = run ? cli::to_text(run->err) : std::string();
  // This test has to come before the removal below, which would otherwise delete files that were
  // there before the clone.
  if (run && failures::mentions(text, failures::clone_destination_exists)) {
    // The folder holds something this clone did not write: leave it.
    return CommandError(ErrorKind::destinationExists);
  }
  // A run without output, for example one that could not be started, carries its own error, and
  // its destination is still cleaned up.
  CommandError result = run ? failed_run_error(*run, text, probe) : run.error();
  remove_failed_destination(parent, destination, created);
  return result;
}

// The flag created says whether the destination folder itself belongs to this clone: if so it is
// removed whole, otherwise it was there before and only its contents go.
void remove_failed_destination(const fs::path& parent, const fs::path& destination, bool created) {
  if (!is_real_folder(destination)) return;
  auto canonical = paths::canonicalize(destination);
  // The destination must lie directly in parent once links are resolved. Since parent is compared
  // as given, it has to be canonical already, or nothing is removed.
  if (!canonical || canonical->parent_path() != parent) return;

  if (created) {
    with_retries([&] { return remove_tree(destination); });
    return;
  }
  // The entries are collected before the first removal, because whether a directory iterator sees
  // changes made during the walk is unspecified. If listing stops with an error, those found so
  // far are still removed.
  std::vector<fs::path> entries;
  {
    std::error_code ec;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
  }
  for (const fs::path& entry : entries) {
    // A link to a folder goes to remove_entry, which unlinks the link and leaves its target alone.
    if (is_real_folder(entry)) {
      with_retries([&] { return remove_tree(entry); });
    } else {
      with_retries([&] { return remove_entry(entry); });
    }
  }
}

}  // namespace vorn::git::clone
