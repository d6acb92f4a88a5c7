#include "library/load.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/io.hpp"
#include "base/json_file.hpp"
#include "library/file.hpp"
#include "library/import.hpp"
#include "library/query.hpp"
#include "base/logging.hpp"
#include "settings/keys.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;
using logging::LogField;

// Copies the file's bytes to a new file in place of whatever had the name; the
// system's error otherwise.
std::error_code copy_bytes(const fs::path& from, const fs::path& to) {
  auto bytes = io::read_regular_file(from.c_str(), json_file::max_read_bytes);
  if (!bytes) return bytes.error();
  return io::write_new_file(to.c_str(), *bytes);
}

}  // namespace

LibraryData load(const fs::path& folder, settings::Store& store, Clock::time_point now) {
  LibraryData data;
  const fs::path file = folder / file_name;
  // A FIFO, a device or an oversized file there is unreadable: saving stays blocked.
  auto bytes = io::read_regular_file(file.c_str(), json_file::max_read_bytes);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      data.entries = import_from_settings(store, now);
      save(folder, data);
    } else {
      logging::warn(logging::modules::library, "library load failed", {LogField::io(bytes.error())});
      data.write_blocked = true;
    }
    data.dirty = false;
    return data;
  }

  auto parsed = parse_file(*bytes);
  if (!parsed) {
    std::string aside_name(file_name);
    aside_name.append(".bak-").append(settings::backup_stamp(now));
    fs::path aside = folder / aside_name;
    std::error_code ec = copy_bytes(file, aside);
    if (!ec) {
      logging::warn(logging::modules::library, "library file unreadable, copied aside", {LogField::text_of("parse")});
      save(folder, data);
    } else {
      logging::warn(logging::modules::library, "library backup failed", {LogField::io(ec)});
      data.write_blocked = true;
    }
    data.dirty = false;
    return data;
  }

  data.version = parsed->version;
  data.hintHidden = parsed->hintHidden;
  bool repaired = false;
  EntryKeys taken(data.entries);
  for (LibraryEntry& e : parsed->entries) {
    // A clone that created its entry never finished; its folder is left alone.
    if (e.cloning && e.cloning->fresh) {
      repaired = true;
      continue;
    }
    if (!taken.add(e.path)) {
      repaired = true;
      continue;
    }
    if (e.cloning) {
      e.cloning.reset();
      repaired = true;
    }
    data.entries.push_back(std::move(e));
  }
  if (repaired) save(folder, data);
  data.dirty = false;
  return data;
}

}  // namespace vorn::library
