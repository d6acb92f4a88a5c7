#include "platform/user_registry.hpp"

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "base/io.hpp"
#include "base/json_file.hpp"

namespace vorn::platform::user_registry {
namespace {

// The file is read, changed and written back whole; two changes in this process at
// once would each keep the other's old value and use the same temporary file.
std::mutex& change_lock() {
  static std::mutex lock;
  return lock;
}

// The stored object; an empty one when the file is missing or does not hold an
// object, an error when it exists but cannot be read.
std::expected<nlohmann::json, std::error_code> load(const std::filesystem::path& path) {
  auto text = io::read_regular_file(path.c_str(), json_file::max_read_bytes);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return nlohmann::json::object();
    return std::unexpected(text.error());
  }
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return nlohmann::json::object();
  return value;
}

template <class Change>
std::error_code change(Change&& apply) {
  const std::filesystem::path path = file();
  // A configuration folder that is not absolute would land wherever the process happens to run.
  if (!path.is_absolute()) return std::make_error_code(std::errc::invalid_argument);
  std::lock_guard lock(change_lock());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return ec;
  auto value = load(path);
  if (!value) return value.error();
  bool existed = std::filesystem::exists(path, ec);
  if (!apply(*value) && existed) return {};
  return json_file::write_atomic(path, *value);
}

}  // namespace

std::filesystem::path file() { return app_dirs::config() / "registry.json"; }

std::optional<std::int64_t> read_integer(std::string_view name) {
  auto value = load(file());
  if (!value) return std::nullopt;
  auto at = value->find(name);
  if (at == value->end() || !at->is_number_integer()) return std::nullopt;
  return at->is_number_unsigned() && at->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
             ? std::optional<std::int64_t>(INT64_MAX)
             : std::optional<std::int64_t>(at->get<std::int64_t>());
}

std::error_code set_integer(std::string_view name, std::int64_t number) {
  return change([&](nlohmann::json& value) {
    auto at = value.find(name);
    if (at != value.end() && at->is_number_integer() && at->get<std::int64_t>() == number) return false;
    value[std::string(name)] = number;
    return true;
  });
}

std::error_code remove_value(std::string_view name) {
  return change([&](nlohmann::json& value) { return value.erase(std::string(name)) > 0; });
}

}  // namespace vorn::platform::user_registry
