#include "base/json_file.hpp"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/io.hpp"

namespace vorn::json_file {

std::error_code write_text_atomic(const std::filesystem::path& path, std::string_view text, io::Access access) {
  // A FIFO or a device at the path (or a link to one) is never replaced.
  if (std::error_code ec = io::check_replaceable(path.c_str())) return ec;
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  std::error_code ec = io::write_new_file(tmp.c_str(), text, io::Sync::yes, access);
  if (!ec && ::rename(tmp.c_str(), path.c_str()) != 0) ec = {errno, std::generic_category()};
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

std::error_code write_atomic(const std::filesystem::path& path, const nlohmann::json& value) {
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

std::optional<std::filesystem::path> copy_aside(const std::filesystem::path& path, std::error_code& ec) {
  std::filesystem::path aside = path;
  aside += ".bak-" + utc_stamp();
  std::filesystem::copy_file(path, aside, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  return aside;
}

}  // namespace vorn::json_file
