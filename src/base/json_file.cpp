/*
 * Writes JSON files by composing the whole text in memory and handing it to io::replace_file, both
 * write_atomic overloads going through write_text_atomic with its default access and flush.
 * Setting a file aside is a separate path that copies it to a time-stamped sibling and leaves the
 * original in place.
 */
#include "base/json_file.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "base/replace_file.hpp"

namespace vorn::json_file {

std::error_code write_text_atomic(const std::filesystem::path& path, std::string_view text, io::Access access,
                                  io::Flush flush) {
  // The caller's lock keeps writers of the file apart: a temporary file already there
  // is what a write that ended abruptly left.
  return io::replace_file(path, text, {.mode = io::mode_of(access), .leftover = io::Leftover::remove, .flush = flush});
}

std::error_code write_atomic(const std::filesystem::path& path, const nlohmann::json& value) {
  // dump throws on a string that is not valid UTF-8, before the file is touched.
  return write_text_atomic(path, value.dump(2));
}

std::error_code write_atomic(const std::filesystem::path& path, const nlohmann::ordered_json& value) {
  return write_text_atomic(path, value.dump(2));
}

std::string utc_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// The stamp counts whole seconds, so a second copy of one path within the same second overwrites
// the first.
std::optional<std::filesystem::path> copy_aside(const std::filesystem::path& path, std::error_code& ec) {
  std::filesystem::path aside = path;
  aside += ".bak-" + utc_stamp();
  std::filesystem::copy_file(path, aside, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  return aside;
}

}  // namespace vorn::json_file
